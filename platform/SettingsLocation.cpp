/*
 * Chooses the path of the settings file. An explicit override wins; next comes a file already
 * beside the program, then the program's own folder if it is writable and not a system one, and
 * last a folder under the user's configuration home. Nothing is created here, so the path returned
 * may not exist yet.
 */
#include "platform/SettingsLocation.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "platform/FileExists.h"

namespace tesk {
namespace {

std::string HomeDirectory() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  std::vector<char> buffer(16384);
  struct passwd pw {};
  struct passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &pw, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr) {
    // pw_dir points into the local buffer; returning a std::string copies it before the buffer is
    // freed.
    return found->pw_dir;
  }
  return ".";
}

// XDG base directory rules: a relative $XDG_CONFIG_HOME is invalid and ignored.
std::string ConfigHome() {
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') return xdg;
  return HomeDirectory() + "/.config";
}

// Where installed programs live (FHS 3.0: /usr, /bin, /sbin, /opt); a build tree or a copy
// in one's own directory is elsewhere.
bool IsSystemProgramDirectory(const std::string& dir) {
  // The closing '/' keeps a folder such as "/optional/" from matching "/opt/".
  for (const char* prefix : {"/usr/", "/bin/", "/sbin/", "/opt/"})
    if (dir.starts_with(prefix)) return true;
  return false;
}

}  // namespace

std::string ExeDir() {
  std::vector<char> buffer(256);
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return "";
    if (static_cast<std::size_t>(n) < buffer.size()) {
      const std::string path(buffer.data(), static_cast<std::size_t>(n));
      const auto slash = path.rfind('/');
      // Keeps the last '/', so "/opt/x/prog" gives "/opt/x/" and SettingsFilePathIn can append the
      // file name directly. An empty result there means the current directory.
      return slash == std::string::npos ? "" : path.substr(0, slash + 1);
    }
    buffer.resize(buffer.size() * 2);
  }
}

std::string SettingsFilePath(const std::optional<std::string>& overridePath) {
  return SettingsFilePathIn(ExeDir(), overridePath);
}

std::string SettingsFilePathIn(const std::string& dir, const std::optional<std::string>& overridePath) {
  if (overridePath) return *overridePath;
  const std::string beside = dir + SettingsBaseName;
  // Tested before the folder's kind, so an existing file is used even in a system folder.
  if (FileExists(beside)) return beside;
  if (!IsSystemProgramDirectory(dir) && ::access(dir.empty() ? "." : dir.c_str(), W_OK) == 0) return beside;
  return ConfigHome() + "/tesk-sysmsg/" + SettingsBaseName;
}

bool IsPrivateFile(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  return (st.st_mode & (S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH)) == 0;
}

}  // namespace tesk
