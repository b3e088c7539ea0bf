#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "net/TNetTCPClient.h"

using namespace tesk;

namespace {

// Sends back every byte it receives, on 127.0.0.1 with a port of the system's choosing. It
// never blocks on either direction: what it cannot send yet waits in memory, so a client
// that writes a batch before reading it can never deadlock against it. Everything is bounded
// by a deadline, and the destructor wakes and joins the thread.
class EchoPeer {
 public:
  explicit EchoPeer(std::chrono::seconds deadline) : Deadline_(std::chrono::steady_clock::now() + deadline) {
    Listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (Listen_ < 0 || ::bind(Listen_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(Listen_, 1) != 0 || ::getsockname(Listen_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        ::pipe(Wake_) != 0) {
      throw std::runtime_error("echo peer: cannot listen");
    }
    Port_ = ntohs(address.sin_port);
    Thread_ = std::thread([this] { Run(); });
  }

  ~EchoPeer() {
    (void)!::write(Wake_[1], "x", 1);
    Thread_.join();
    ::close(Listen_);
    ::close(Wake_[0]);
    ::close(Wake_[1]);
  }

  int Port() const { return Port_; }

 private:
  // Waits for `fd` to be ready for `events`, or for the wake pipe or the deadline.
  bool WaitFor(pollfd& entry) {
    pollfd entries[2] = {entry, {Wake_[0], POLLIN, 0}};
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(Deadline_ - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    if (::poll(entries, 2, static_cast<int>(left.count())) <= 0 || entries[1].revents != 0) return false;
    entry.revents = entries[0].revents;
    return true;
  }

  void Run() {
    pollfd listening{Listen_, POLLIN, 0};
    if (!WaitFor(listening)) return;
    const int connection = ::accept4(Listen_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (connection < 0) return;
    std::string pending;
    std::size_t sentUpTo = 0;
    std::vector<char> chunk(65536);
    for (;;) {
      pollfd entry{connection, static_cast<short>(POLLIN | (sentUpTo < pending.size() ? POLLOUT : 0)), 0};
      if (!WaitFor(entry)) break;
      if (entry.revents & (POLLIN | POLLHUP | POLLERR)) {
        const ssize_t received = ::recv(connection, chunk.data(), chunk.size(), 0);
        if (received == 0 || (received < 0 && errno != EAGAIN && errno != EINTR)) break;
        if (received > 0) pending.append(chunk.data(), static_cast<std::size_t>(received));
      }
      if ((entry.revents & POLLOUT) && sentUpTo < pending.size()) {
        const ssize_t sent = ::send(connection, pending.data() + sentUpTo, pending.size() - sentUpTo, MSG_NOSIGNAL);
        if (sent < 0 && errno != EAGAIN && errno != EINTR) break;
        if (sent > 0) sentUpTo += static_cast<std::size_t>(sent);
        if (sentUpTo == pending.size()) {
          pending.clear();
          sentUpTo = 0;
        }
      }
    }
    ::close(connection);
  }

  std::chrono::steady_clock::time_point Deadline_;
  int Listen_ = -1;
  int Wake_[2] = {-1, -1};
  int Port_ = 0;
  std::thread Thread_;
};

// Every byte value but LF can be part of a line, CR and NUL included, and a line may end in
// CR: only the CR of the CR LF that WriteLine appends is dropped again.
TEST(LineRoundTrip, HundredThousandLinesComeBackByteForByte) {
  constexpr int kLines = 100000;
  constexpr std::size_t kLongest = 16384;
  constexpr int kBatch = 64;

  std::mt19937 random(20240611);
  std::string pool(65536 + kLongest, '\0');
  for (char& c : pool) {
    c = static_cast<char>(random() % 255);
    if (c == '\n') c = '\xff';
  }
  auto lineAt = [&](int i) {
    const std::size_t length = i == 0 ? 0 : i == 1 ? kLongest : random() % (kLongest + 1);
    return pool.substr(random() % 65536, length);
  };

  EchoPeer peer(std::chrono::seconds(100));
  TNetTCPClient client;
  client.Host = "127.0.0.1";
  client.Port = peer.Port();
  client.ReadTimeout = 10000;
  // The CR of CR LF counts towards the limit, so a line of kLongest bytes needs one more.
  client.MaxLineLength = kLongest + 1;
  client.Connect(1000);

  std::vector<std::string> batch;
  int mismatches = 0;
  for (int first = 0; first < kLines; first += kBatch) {
    batch.clear();
    for (int i = first; i < std::min(first + kBatch, kLines); ++i) {
      batch.push_back(lineAt(i));
      client.WriteLine(batch.back());
    }
    for (std::size_t j = 0; j < batch.size(); ++j) {
      const std::string line = client.ReadLine();
      if (line != batch[j] && ++mismatches <= 5) {
        ADD_FAILURE() << "line " << first + static_cast<int>(j) << ": sent " << batch[j].size() << " bytes, got "
                      << line.size();
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
  client.Disconnect();
}

}  // namespace
