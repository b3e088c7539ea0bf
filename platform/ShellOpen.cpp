#include "platform/ShellOpen.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

extern char** environ;

namespace tesk {
namespace {

// What the launching processes report through the pipe when they fail.
struct LaunchFailure {
  int stage;  // kStageFork or kStageExec
  int error;  // errno
};
constexpr int kStageFork = 1;
constexpr int kStageExec = 2;

// Upper bound for the file descriptor sweep when close_range is not available.
constexpr int kMaxFdSweep = 65536;

std::string ErrorText(int error) {
  char buffer[256];
  return ::strerror_r(error, buffer, sizeof buffer);  // GNU variant: returns the text
}

bool IsExecutableFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::optional<std::string> FindOnPath(const std::string& name) {
  std::string path;
  if (const char* env = std::getenv("PATH"); env != nullptr) {
    path = env;
  } else {
    const std::size_t n = ::confstr(_CS_PATH, nullptr, 0);
    path.resize(n);
    if (n > 0) ::confstr(_CS_PATH, path.data(), n);
    path.resize(std::strlen(path.c_str()));
  }
  std::size_t start = 0;
  while (start <= path.size()) {
    auto end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    // An empty entry means the current directory; an item is never run from there by accident.
    if (end > start) {
      const std::string candidate = path.substr(start, end - start) + "/" + name;
      if (IsExecutableFile(candidate)) return candidate;
    }
    start = end + 1;
  }
  return std::nullopt;
}

// RFC 3986, 3.1: scheme = ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ), followed by ':'.
bool IsUrl(const std::string& item) {
  auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (item.empty() || !alpha(item[0])) return false;
  for (std::size_t i = 1; i < item.size(); ++i) {
    const char c = item[i];
    if (c == ':') return true;
    if (!alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return false;
  }
  return false;
}

bool ValidEnvName(const std::string& name) { return !name.empty() && name.find('=') == std::string::npos; }

std::vector<std::string> BuildEnvironment(const std::vector<std::pair<std::string, std::string>>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string entry(*e);
    const std::string name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const auto& [key, value] : extra) replaced = replaced || key == name;
    if (!replaced) env.push_back(entry);
  }
  for (const auto& [key, value] : extra) env.push_back(key + "=" + value);
  return env;
}

std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (std::string& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

void Report(int fd, int stage) {
  const LaunchFailure failure{stage, errno};
  (void)!::write(fd, &failure, sizeof failure);
}

// Starts the program as a grandchild: the child forks it and exits at once, so the program
// is adopted by init (or the nearest subreaper) and never becomes our zombie. A pipe with
// close-on-exec reports an exec failure; end of file without a report means exec succeeded.
// Only async-signal-safe calls happen between fork and exec.
ShellOpenResult Launch(const std::string& program, std::vector<std::string> args, std::vector<std::string> env) {
  std::vector<char*> argv = Pointers(args);
  std::vector<char*> envp = Pointers(env);
  sigset_t noSignals;
  sigemptyset(&noSignals);
  struct sigaction defaultAction {};
  defaultAction.sa_handler = SIG_DFL;
  sigemptyset(&defaultAction.sa_mask);

  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return {false, "cannot create a pipe: " + ErrorText(errno)};

  const pid_t child = ::fork();
  if (child < 0) {
    const int error = errno;
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    return {false, "cannot create a process: " + ErrorText(error)};
  }
  if (child == 0) {
    ::close(pipeFds[0]);
    const pid_t grandchild = ::fork();
    if (grandchild < 0) {
      Report(pipeFds[1], kStageFork);
      ::_exit(1);
    }
    if (grandchild > 0) ::_exit(0);

    // The program lives on its own: not killed with our terminal or process group, and
    // free of the signal mask and ignored signals of this process.
    ::setsid();
    ::sigprocmask(SIG_SETMASK, &noSignals, nullptr);
    for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &defaultAction, nullptr);
    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
      for (int fd = 3; fd < kMaxFdSweep; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    ::execve(program.c_str(), argv.data(), envp.data());
    Report(pipeFds[1], kStageExec);
    ::_exit(127);
  }

  ::close(pipeFds[1]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  LaunchFailure failure{};
  std::size_t got = 0;
  while (got < sizeof failure) {
    const ssize_t n = ::read(pipeFds[0], reinterpret_cast<char*>(&failure) + got, sizeof failure - got);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  ::close(pipeFds[0]);
  if (got == 0) return {true, ""};
  if (got < sizeof failure) return {false, "cannot start " + program};
  if (failure.stage == kStageFork) return {false, "cannot create a process: " + ErrorText(failure.error)};
  return {false, "cannot start " + program + ": " + ErrorText(failure.error)};
}

ShellOpenResult HandToXdgOpen(const std::string& argument, std::vector<std::string> env) {
  const auto opener = FindOnPath("xdg-open");
  if (!opener) return {false, "xdg-open is not installed"};
  return Launch(*opener, {"xdg-open", argument}, std::move(env));
}

// A relative file name is given as "./name", so that a name beginning with '-' is never
// taken for an option of xdg-open.
std::string FileArgument(const std::string& item) { return item[0] == '/' ? item : "./" + item; }

}  // namespace

ShellOpenResult ShellOpen(const std::string& item, const std::vector<std::pair<std::string, std::string>>& extraEnv) {
  if (item.empty()) return {false, "nothing to open"};
  if (item.find('\0') != std::string::npos) return {false, "not found"};
  for (const auto& entry : extraEnv) {
    if (!ValidEnvName(entry.first)) return {false, "invalid environment variable name: " + entry.first};
  }
  std::vector<std::string> env = BuildEnvironment(extraEnv);

  struct stat st {};
  if (item.find('/') != std::string::npos) {
    if (IsExecutableFile(item)) return Launch(item, {item}, std::move(env));
    if (::stat(item.c_str(), &st) == 0) return HandToXdgOpen(FileArgument(item), std::move(env));
  } else {
    if (const auto program = FindOnPath(item)) return Launch(*program, {item}, std::move(env));
    if (::stat(item.c_str(), &st) == 0) return HandToXdgOpen(FileArgument(item), std::move(env));
  }
  if (IsUrl(item)) return HandToXdgOpen(item, std::move(env));
  return {false, "not found"};
}

}  // namespace tesk
