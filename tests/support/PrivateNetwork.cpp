/*
 * Gives the calling process a network and mount table of its own, then lets it swap system files
 * and occupy the DNS port there. EnterPrivateNetwork has to succeed first: it keeps the bind
 * mounts of ReplaceSystemFile away from the rest of the machine, and makes the process root where
 * it was not. Setup steps report failure as text, empty meaning success, while the later ones
 * throw.
 */
#include "tests/support/PrivateNetwork.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "tests/support/TempDir.h"

namespace tesk::test {
namespace {

// Reads errno, so call it before anything else can overwrite that.
std::string Reason(const std::string& what) { return what + ": " + std::strerror(errno); }

bool WriteProcFile(const std::string& path, const std::string& text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd == -1) return false;
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return written;
}

// Root inside a user namespace of our own, as the user we are outside it.
std::string EnterUserNamespace() {
  // Read before unshare(), since inside the new namespace the ids stay unmapped until the maps are
  // written.
  const uid_t uid = ::geteuid();
  const gid_t gid = ::getegid();
  if (::unshare(CLONE_NEWUSER) != 0) return Reason("unshare(CLONE_NEWUSER)");
  // The order matters: without privilege outside, the kernel refuses gid_map until setgroups is
  // denied. For uid 1000 the map is "0 1000 1": id 0 inside is 1000 outside, for a range of one.
  if (!WriteProcFile("/proc/self/setgroups", "deny") ||
      !WriteProcFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
      !WriteProcFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
    return Reason("user namespace maps");
  return {};
}

std::string BringLoopbackUp() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd == -1) return Reason("socket");
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  // Fetches the current flags first, so that setting IFF_UP keeps the others.
  bool up = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
  if (up) {
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    up = ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
  }
  const std::string reason = up ? std::string() : Reason("bringing lo up");
  ::close(fd);
  return reason;
}

// The files that stand in for the system's, for the life of the process (mounted over them).
TempDir& Replacements() {
  static TempDir dir;
  return dir;
}

}  // namespace

std::string EnterPrivateNetwork() {
  if (::geteuid() != 0) {
    if (std::string reason = EnterUserNamespace(); !reason.empty()) return reason;
  }
  if (::unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) return Reason("unshare(CLONE_NEWNET | CLONE_NEWNS)");
  // Mounts made here must not reach the machine's mount namespace.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return Reason("making / private");
  return BringLoopbackUp();
}

void ReplaceSystemFile(const std::string& path, std::string_view text) {
  // Numbers the sources (file1, file2, ...), so a later call does not overwrite a file that is
  // already mounted.
  static int count = 0;
  const std::string source = Replacements().Write("file" + std::to_string(++count), text);
  ::chmod(source.c_str(), 0644);
  if (::mount(source.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) != 0)
    throw std::runtime_error(Reason("bind mount over " + path));
}

// Holding the port without reading makes queries go unanswered; on an unbound port they would be
// refused at once.
SilentNameServer::SilentNameServer() {
  fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd_ == -1) throw std::runtime_error(Reason("socket"));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(53);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    const std::string reason = Reason("bind 127.0.0.1:53");
    ::close(fd_);
    throw std::runtime_error(reason);
  }
}

SilentNameServer::~SilentNameServer() { ::close(fd_); }

}  // namespace tesk::test
