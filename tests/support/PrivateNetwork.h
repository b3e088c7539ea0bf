#pragma once

#include <string>
#include <string_view>

namespace tesk::test {

// Moves this process, and every process it starts afterwards, into a network namespace and a
// mount namespace of its own: only a loopback interface (127.0.0.1 and ::1), brought up, and
// system files that ReplaceSystemFile() can change without touching the machine's. Without
// root it first enters a user namespace of its own. Must run before the process starts a
// thread (a mount namespace is entered by a whole process). Returns "" when the process is in
// them now, otherwise why it is not (the tests that need them skip).
std::string EnterPrivateNetwork();

// Puts `text` in place of the system file at `path` (/etc/hosts, /etc/resolv.conf,
// /etc/nsswitch.conf) for this process and the ones it starts: a bind mount in the private
// mount namespace, so the machine's own file is never changed. Throws std::runtime_error.
void ReplaceSystemFile(const std::string& path, std::string_view text);

// A name server that never answers: a UDP socket on 127.0.0.1:53 (in the private network)
// that takes queries and reads none of them.
class SilentNameServer {
 public:
  SilentNameServer();  // throws std::runtime_error
  ~SilentNameServer();
  SilentNameServer(const SilentNameServer&) = delete;
  SilentNameServer& operator=(const SilentNameServer&) = delete;

 private:
  int fd_ = -1;
};

}  // namespace tesk::test
