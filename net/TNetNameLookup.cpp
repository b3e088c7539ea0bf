#include "net/TNetNameLookup.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <sstream>

#include "net/SocketErrors.h"

extern char** environ;

namespace tesk {
namespace {

using Clock = std::chrono::steady_clock;

// libc-bin is essential on this system: getent is always there, at this path, not found
// through a PATH that someone else may have set.
constexpr const char* kGetentPath = "/usr/bin/getent";
// Far more than any real answer; a child that writes more is not listened to further.
constexpr std::size_t kMostAnswerBytes = 65536;

void AddOnce(std::vector<std::string>& addresses, std::string address) {
  if (std::find(addresses.begin(), addresses.end(), address) == addresses.end())
    addresses.push_back(std::move(address));
}

bool IsAddressText(const std::string& text) {
  unsigned char bytes[16];
  return inet_pton(AF_INET, text.c_str(), bytes) == 1 || inet_pton(AF_INET6, text.c_str(), bytes) == 1;
}

TNetLookupResult LookUpInProcess(const std::string& host) {
  TNetLookupResult result;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_ADDRCONFIG | AI_CANONNAME;
  addrinfo* found = nullptr;
  const int code = getaddrinfo(host.c_str(), nullptr, &hints, &found);
  const int errnoValue = errno;
  if (code != 0) {
    result.ErrorNumber = SocketErrorFromLookup(code, errnoValue);
    return result;
  }
  if (found != nullptr && found->ai_canonname != nullptr) result.CanonicalName = found->ai_canonname;
  for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
    char text[INET6_ADDRSTRLEN] = {};
    const void* bytes =
        entry->ai_family == AF_INET6
            ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in6*>(entry->ai_addr)->sin6_addr)
            : static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr);
    if ((entry->ai_family == AF_INET || entry->ai_family == AF_INET6) &&
        inet_ntop(entry->ai_family, bytes, text, sizeof text) != nullptr)
      AddOnce(result.Addresses, text);
  }
  freeaddrinfo(found);
  if (result.Addresses.empty()) result.ErrorNumber = kSocketErrorHostNotFound;
  return result;
}

// getent's "ahosts" lines: address, socket type, and on the first line the canonical name.
// Only the stream lines count; each address comes once per socket type.
void ReadAnswer(const std::string& answer, TNetLookupResult& result) {
  std::istringstream lines(answer);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string address, type, name;
    fields >> address >> type >> name;
    if (type != "STREAM" || !IsAddressText(address)) continue;
    if (result.Addresses.empty() && !name.empty()) result.CanonicalName = name;
    AddOnce(result.Addresses, address);
  }
}

// The child's output until it ends or `deadline` passes (false).
bool ReadUntil(int fd, Clock::time_point deadline, std::string& answer) {
  char block[4096];
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd entry{fd, POLLIN, 0};
    const int ready = ::poll(&entry, 1, static_cast<int>(std::min<long long>(left, INT_MAX)));
    if (ready == -1 && errno == EINTR) continue;
    if (ready <= 0) return ready == -1;  // a failed wait ends the read like an end of output
    const ssize_t n = ::read(fd, block, sizeof block);
    if (n == -1 && errno == EINTR) continue;
    if (n <= 0) return true;
    if (answer.size() < kMostAnswerBytes) answer.append(block, static_cast<std::size_t>(n));
  }
}

void Reap(pid_t child) {
  int status = 0;
  while (::waitpid(child, &status, 0) == -1 && errno == EINTR) {
  }
}

TNetLookupResult LookUpInChild(const std::string& host, int timeoutMs) {
  TNetLookupResult result;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) == -1) {
    result.ErrorNumber = SocketErrorFromErrno(errno);
    return result;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  // "--": a name is never read as an option, whatever it starts with.
  std::string arguments[] = {"getent", "ahosts", "--", host};
  char* argv[] = {arguments[0].data(), arguments[1].data(), arguments[2].data(), arguments[3].data(), nullptr};
  pid_t child = -1;
  const int spawned = posix_spawn(&child, kGetentPath, &actions, &attributes, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(fds[1]);
  if (spawned != 0) {
    ::close(fds[0]);
    result.ErrorNumber = SocketErrorFromErrno(spawned);
    return result;
  }
  std::string answer;
  const bool ended = ReadUntil(fds[0], deadline, answer);
  ::close(fds[0]);
  // Killed whether or not it has ended: once its output is closed it has nothing more to say,
  // and a child that closed its output early must not linger either.
  ::kill(child, SIGKILL);
  Reap(child);
  if (!ended) {
    result.TimedOut = true;
    return result;
  }
  ReadAnswer(answer, result);
  // getent says only found (0) or not (2); which failure the resolver had is not told.
  if (result.Addresses.empty()) result.ErrorNumber = kSocketErrorHostNotFound;
  return result;
}

}  // namespace

TNetLookupResult LookUpHost(const std::string& host, int timeoutMs) {
  if (host.empty()) return {{}, {}, kSocketErrorHostNotFound, false};
  return timeoutMs > 0 ? LookUpInChild(host, timeoutMs) : LookUpInProcess(host);
}

}  // namespace tesk
