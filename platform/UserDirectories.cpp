/*
 * Works out directory names from the environment, the password database and /proc. ConfigHome and
 * StateHome take an absolute XDG variable as it stands and otherwise build on HomeDirectory.
 * Nothing is cached, created or checked for existence.
 */
#include "platform/UserDirectories.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace tesk {
namespace {

std::string HomeDirectory() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  std::vector<char> buffer(16384);
  struct passwd pw {};
  struct passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &pw, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr) {
    return found->pw_dir;
  }
  return ".";
}

}  // namespace

std::string ExeDir() {
  std::vector<char> buffer(256);
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return "";
    // readlink cuts a long target silently and adds no terminating NUL, so a completely filled
    // buffer counts as cut: 256 bytes read into 256 lead to a retry with 512.
    if (static_cast<std::size_t>(n) < buffer.size()) {
      const std::string path(buffer.data(), static_cast<std::size_t>(n));
      const auto slash = path.rfind('/');
      return slash == std::string::npos ? "" : path.substr(0, slash + 1);
    }
    buffer.resize(buffer.size() * 2);
  }
}

// A relative $XDG_CONFIG_HOME is invalid and ignored.
std::string ConfigHome() {
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') return xdg;
  return HomeDirectory() + "/.config";
}

std::string StateHome() {
  if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg != nullptr && xdg[0] == '/') return xdg;
  return HomeDirectory() + "/.local/state";
}

}  // namespace tesk
