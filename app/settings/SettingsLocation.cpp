/*
 * Chooses where the settings file is and which lock file belongs to it, from the path's text and a
 * few questions to the file system. SettingsFilePath yields the path, and RunLockPathFor turns
 * such a path into one lock name however the file was reached.
 */
#include "app/settings/SettingsLocation.h"

#include <unistd.h>

#include "platform/FileExists.h"
#include "platform/PathWalk.h"
#include "platform/UserDirectories.h"

namespace tesk {
namespace {

// Where installed programs live (FHS 3.0: /usr, /bin, /sbin, /opt); a build tree or a copy
// in one's own directory is elsewhere.
bool IsSystemProgramDirectory(const std::string& dir) {
  // The prefixes and dir both end in '/', so "/opt/x/" matches and "/optional/" does not.
  for (const char* prefix : {"/usr/", "/bin/", "/sbin/", "/opt/"})
    if (dir.starts_with(prefix)) return true;
  return false;
}

}  // namespace

std::string RunLockPathFor(const std::string& settingsPath) {
  const TPathWalk walk = WalkPath(settingsPath);
  if (walk.outcome == TPathWalk::Outcome::Found) return walk.target + ".lock";
  const auto slash = settingsPath.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : settingsPath.substr(0, slash == 0 ? 1 : slash);
  const TPathWalk folderWalk = WalkPath(folder);
  // A bare name leaves slash at npos, and npos + 1 wraps to 0, so the second test holds just for
  // an empty path or one that ends in '/'.
  if (folderWalk.outcome != TPathWalk::Outcome::Found || slash + 1 == settingsPath.size())
    return settingsPath + ".lock";
  const std::string base = slash == std::string::npos ? settingsPath : settingsPath.substr(slash + 1);
  return (folderWalk.target == "/" ? "" : folderWalk.target) + "/" + base + ".lock";
}

std::string SettingsFilePath(const std::optional<std::string>& overridePath) {
  return SettingsFilePathIn(ExeDir(), overridePath);
}

std::string SettingsFilePathIn(const std::string& dir, const std::optional<std::string>& overridePath) {
  if (overridePath) return *overridePath;
  const std::string beside = dir + SettingsBaseName;
  if (FileExists(beside)) return beside;
  if (!IsSystemProgramDirectory(dir) && ::access(dir.empty() ? "." : dir.c_str(), W_OK) == 0) return beside;
  return ConfigHome() + "/tesk-sysmsg/" + SettingsBaseName;
}

}  // namespace tesk
