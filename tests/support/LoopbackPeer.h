#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tesk::test {

// One step of a scripted peer; built with the factory functions below.
struct PeerStep {
  enum class Kind {
    Send,
    SendByteByByte,
    ExpectLine,
    ReadData,
    ExpectClosed,
    Close,
    Reset,
    StaySilent,
    Trickle,
    Flood,
    StopReading,
    Hold,
  };
  Kind kind;
  std::string text;                       // bytes to send, or the line pattern to expect
  std::chrono::milliseconds interval{0};  // Trickle and Flood: the pause between sends
};

PeerStep Send(std::string bytes);            // raw bytes
PeerStep SendLine(std::string text);         // text + "\r\n"
PeerStep SendByteByByte(std::string bytes);  // one send() per byte
// Reads one line (up to LF; a CR right before the LF is dropped). Matches when equal, or, when the
// pattern ends in '*', when the line starts with the rest of the pattern.
PeerStep ExpectLine(std::string pattern);
// Reads lines up to a line "." and keeps them as received (still dot-stuffed; see DataLines()).
PeerStep ReadData();
PeerStep ExpectClosed();  // reads until the client closes (EOF or reset)
PeerStep Close();         // orderly close of our side
PeerStep Reset();         // SO_LINGER 0, then close: the client sees a reset
PeerStep StaySilent();    // sends nothing; reads and discards until the client closes
// A server that holds the client with a slow or endless reply. Both steps end, without a
// failure, as soon as the client closes or resets (what it sends meanwhile is collected).
// One byte, then `interval`, then the next, until all are sent.
PeerStep Trickle(std::string bytes, std::chrono::milliseconds interval);
// `bytes` again and again, `interval` apart; 0 sends as fast as the client takes them.
PeerStep Flood(std::string bytes, std::chrono::milliseconds interval);
// Shrinks the receive buffer and reads nothing more, so that a client sending a big mail
// stalls; holds the connection until the peer is destroyed (the script does not end).
PeerStep StopReading();
// Sends nothing until the test calls Release() (each call lets one Hold go), while collecting
// what the client sends; ends without a failure when released, or as soon as the client
// closes or resets (a client killed while it waits for a reply).
PeerStep Hold();

using PeerScript = std::vector<PeerStep>;

// "S: text" -> SendLine(text); "C: pattern" -> ExpectLine(pattern). Leading blanks and blank
// lines are ignored; any other line throws std::invalid_argument.
std::vector<PeerStep> Transcript(std::string_view text);

// Where a loopback server listens: 127.0.0.1, or ::1 with `ipv6`; on a port the kernel chooses,
// or on `port` (the port another server already has on the other family).
struct LoopbackEndpoint {
  bool ipv6 = false;
  std::uint16_t port = 0;
};

// A port free on 127.0.0.1 and on ::1 alike, for two servers that share one. The kernel chooses
// a port for one family only: on the other it may still be held, by an earlier connection's
// TIME_WAIT among others, and then a second server on it would fail. Throws std::runtime_error.
std::uint16_t PortFreeOnBothFamilies();

// A scripted TCP server on 127.0.0.1 (port 0; or as LoopbackEndpoint says) that runs its steps for the first accepted
// connection on its own thread. Every blocking call is bounded by the deadline, measured from
// construction. When the script ends, our side of the connection is shut down (the client sees
// EOF) and later bytes from the client are still collected into Received().
class LoopbackPeer {
 public:
  explicit LoopbackPeer(std::vector<PeerStep> steps, std::chrono::milliseconds deadline = std::chrono::seconds(10));
  // One connection after another, each with its own script, for a client that connects once
  // per mail. A connection whose script has ended is read until the client closes it before
  // the next is accepted; the listener closes once the last one is accepted.
  LoopbackPeer(std::vector<PeerScript> sessions, std::chrono::milliseconds deadline);
  LoopbackPeer(std::vector<PeerScript> sessions, std::chrono::milliseconds deadline, LoopbackEndpoint where);
  ~LoopbackPeer();  // never hangs: wakes the thread, joins it, closes the sockets
  LoopbackPeer(const LoopbackPeer&) = delete;
  LoopbackPeer& operator=(const LoopbackPeer&) = delete;

  std::uint16_t Port() const { return port_; }

  // Waits (bounded by the deadline) for the script to end. Returns "" when every step ran and
  // every expectation matched; otherwise a description of the first mismatch, which also names
  // the steps left unused.
  std::string Finish();

  // Waits (bounded by the deadline) until the peer runs a Hold step it has not yet returned for,
  // even one that has ended already; true when it does.
  bool WaitUntilHolding();
  void Release();  // lets the current or the next Hold step go on
  // Waits (bounded by the deadline) until `count` connections have been accepted.
  bool WaitForConnections(std::size_t count);

  std::string Received() const;  // all bytes received from the client
  // Received() split at LF, a CR before the LF dropped; a last unterminated line is kept.
  std::vector<std::string> ReceivedLines() const;
  // Lines collected by ReadData steps, as sent (still dot-stuffed), without the final ".".
  std::vector<std::string> DataLines() const;

 private:
  enum class Wait { Ready, Deadline, Stopped, Later };

  void Run();
  std::string RunSessions();
  std::string RunSteps(const PeerScript& steps, bool last);
  std::string HoldUntilReleased();
  std::string RunStep(const PeerStep& step);
  Wait WaitFor(int fd, short events);
  // The same, also ending with Later when `until` (before the deadline) passes first.
  Wait WaitFor(int fd, short events, std::chrono::steady_clock::time_point until);
  // Reads once into the buffer; returns bytes read (0 on EOF), or -1 with the reason in `error`.
  long ReadSome(std::string& error);
  std::string ReadLine(std::string& line);
  std::string SendBytes(std::string_view bytes);
  // Sends as SendBytes() does, or sets `*gone` when the client has closed or reset first
  // (with `gone` null that is an error like any other).
  std::string SendUnlessGone(std::string_view bytes, bool* gone);
  // Collects what the client sends for `interval`, or until it has closed or reset (`gone`).
  std::string Pause(std::chrono::milliseconds interval, bool& gone);
  void CloseConnection(bool reset);
  void DrainUntilClosed();

  std::vector<PeerScript> sessions_;
  std::chrono::steady_clock::time_point deadline_;
  std::chrono::milliseconds deadlineLength_;
  std::uint16_t port_ = 0;
  int listenFd_ = -1;
  int connFd_ = -1;
  int wakeRead_ = -1;
  int wakeWrite_ = -1;
  int releaseRead_ = -1;
  int releaseWrite_ = -1;
  std::size_t consumed_ = 0;  // bytes of received_ already taken by steps

  mutable std::mutex mutex_;
  std::condition_variable changed_;  // finished_, holdsBegun_ or connections_
  bool finished_ = false;
  // Holds begun, and those a WaitUntilHolding has returned for: a hold that the client ends
  // at once (by closing) still counts, however briefly it lasted.
  std::size_t holdsBegun_ = 0;
  std::size_t holdsSeen_ = 0;
  std::size_t connections_ = 0;
  std::string result_;
  std::string received_;
  std::vector<std::string> dataLines_;
  std::thread thread_;
};

// A listener on 127.0.0.1 (or as LoopbackEndpoint says) whose accept queue is full (filled by
// connections that are never accepted), so a further connect to Port() gets no answer and
// times out: a route that swallows what is sent.
class FullBacklogListener {
 public:
  explicit FullBacklogListener(LoopbackEndpoint where = {});
  ~FullBacklogListener();
  FullBacklogListener(const FullBacklogListener&) = delete;
  FullBacklogListener& operator=(const FullBacklogListener&) = delete;

  std::uint16_t Port() const { return port_; }

 private:
  void Fill();

  int listenFd_ = -1;
  std::vector<int> fillers_;
  bool ipv6_ = false;
  std::uint16_t port_ = 0;
};

// A port on 127.0.0.1 that nothing listens on (bound, then closed), for refused connects.
std::uint16_t ClosedLoopbackPort();

}  // namespace tesk::test
