#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/TNetComponent.h"
#include "net/TNetIOHandler.h"
#include "net/TNetManagedBuffer.h"

namespace tesk {

struct TNetTLSOptions;

enum class TNetMaxLineAction { maException, maSplit };

// The byte and line layer of one TCP connection: received bytes wait in an input queue from
// which lines and blocks are taken; writes go to the socket before they return. Bytes are
// never converted. A close by the peer is noticed on the next read or check; bytes that
// arrived before it can still be read.
class TNetTCPConnection : public TNetComponent {
 public:
  // When a wait must end; none: it may wait without limit.
  using TLimit = std::optional<std::chrono::steady_clock::time_point>;

  TNetTCPConnection();
  ~TNetTCPConnection() override;

  // Longest line ReadLine() accepts, counting the bytes before the LF (so a CR before it
  // counts too); 0 means no limit.
  int MaxLineLength = 16384;
  TNetMaxLineAction MaxLineAction = TNetMaxLineAction::maException;
  // Limit in ms, 0 none, for each read: a line must arrive whole within it however its bytes
  // trickle in (a read window, see TReadWindow, stretches that over several lines). Also the
  // longest a send waits for the peer to take more data.
  int ReadTimeout = 0;
  // Most bytes taken from the socket by one receive.
  int RecvBufferSize = 32768;
  // Piece size for writing streams.
  int SendBufferSize = 32768;
  // Masks every received byte with 0x7F.
  bool ASCIIFilter = false;
  // Called after the socket has been released (Disconnect, or a close noticed).
  std::function<void(TNetTCPConnection&)> OnDisconnected;

  // Notices a close first; true while the handler's socket is open.
  virtual bool Connected();
  virtual void Disconnect();

  // The last ReadLine() returned the first part of an over-long line (maSplit).
  bool LineWasSplit() const { return LineWasSplit_; }
  // The last ReadLine() returned "" because nothing more could be read.
  bool LineNotRead() const { return LineNotRead_; }

  TNetIOHandler* IOHandler() const { return IOHandler_.get(); }
  // Received bytes not yet read.
  const TNetManagedBuffer& InputQueue() const { return InputQueue_; }
  // The connection keeps an assigned handler across Disconnect(); one it made itself for a
  // connect is released by Disconnect().
  void SetIOHandler(std::unique_ptr<TNetIOHandler> handler);

  // Before each connect: forget queued bytes and an earlier close.
  void ClearConnectionState();

  // An overall limit for everything the connection waits for from now on (a connect, the TLS
  // handshake, reads, sends): `limitMs` from now, 0 none. When it passes, the socket is
  // released and the wait raises through RaiseDeadlinePassed(). Kept across connects until
  // set again.
  void SetDeadline(int limitMs);
  // Moves a running limit later by `ms`; nothing without one.
  void ExtendDeadline(int ms);
  // The running limit's whole length in ms, extensions included; 0 without one.
  long long DeadlineLength() const { return Deadline_ ? DeadlineLength_ : 0; }

  // The reads made while it lives are one read for the time limit: together they must be done
  // within `timeoutMs` (-1 ReadTimeout, -2 none) from its making, or ENetReadTimeout. A window
  // made inside another ends no later than that one.
  class TReadWindow {
   public:
    explicit TReadWindow(TNetTCPConnection& connection, int timeoutMs = -1);
    ~TReadWindow();
    TReadWindow(const TReadWindow&) = delete;
    TReadWindow& operator=(const TReadWindow&) = delete;

   private:
    TNetTCPConnection& Connection_;
    std::optional<TLimit> Outer_;
  };

  // Encrypts the open connection on the same socket: right after the connect (RFC 8314) or
  // after the peer has agreed to STARTTLS (RFC 3207). Gathered writes are sent first; bytes
  // already received are dropped, since they arrived in plain and cannot be told from ones a
  // third party slipped in (RFC 3207, 5). The handshake has the read time limit (and the
  // deadline). Any failure closes the connection: nothing more goes out unencrypted.
  void StartTLS(const TNetTLSOptions& options);
  // What is sent and received is encrypted.
  bool Encrypted() const;
  // The dotted address the socket is connected to; empty when not connected.
  std::string PeerAddress() const;
  // The dotted address of this end of the connection; empty when not connected.
  std::string LocalAddress() const;

  // A line without its terminator. With the LF terminator a CR before the LF is dropped too.
  // `timeoutMs` -1 uses ReadTimeout (or the open read window) and raises ENetReadTimeout when
  // it passes; an explicit limit that passes returns "" with LineNotRead() set. Either limit
  // counts from the call. `maxLength` -1 uses MaxLineLength.
  std::string ReadLine(std::string_view terminator = "\n", int timeoutMs = -1, int maxLength = -1);
  // Exactly `count` bytes, within ReadTimeout (or the open read window) from the call.
  std::string ReadBytes(std::size_t count);

  // Writes are gathered (up to SendBufferSize bytes) and reach the socket, in order, before
  // the connection next waits for input, when the buffer fills, at Flush() and at
  // Disconnect(). A failed send raises from whichever of these sent it. A peer that takes
  // nothing for ReadTimeout ends the send with ENetWriteTimeout and the socket released.
  void WriteBytes(const void* data, std::size_t count);
  void Flush();
  // Nothing, not even a connection check, for an empty text.
  void WriteText(std::string_view text);
  // text + CR LF; the text is not changed (no dot doubling).
  void WriteLine(std::string_view text);
  // WriteLine() for a line that holds a password or a token: the gathered writes go first,
  // then the line is sent at once from one buffer of its own, which is wiped afterwards however
  // the send ends. Gathered, it would be left behind in the write buffers this layer lets go.
  void WriteSecretLine(std::string_view text);
  // With `writeCount` the number of lines first, as four bytes in network order.
  void WriteLines(const std::vector<std::string>& lines, bool writeCount = false);
  void WriteInt32(std::int32_t value, bool toNetworkOrder);

 protected:
  // Whether the connection is gone; releases the socket the first time a close is noticed.
  // Raises ENetConnClosedGracefully when it is gone and `raise` is set, unless bytes are still
  // queued and `ignoreBuffer` is false.
  void DetectDisconnect(bool raise = true, bool ignoreBuffer = false);
  // Waits for data until `limit` and takes one receive's worth into the input queue: the
  // bytes received, 0 when nothing could be read, -1 when the limit passed without
  // `raiseOnTimeout`.
  long FillInputQueue(bool raise, TLimit limit, bool raiseOnTimeout);
  // Closes the handler's socket and records the connection as closed.
  void ReleaseSocket();
  void FireDisconnected();

  // What is left of the deadline in ms, at least 0; -2 without one.
  int DeadlineLeft() const;
  // Releases the socket and raises through RaiseDeadlinePassed(); never returns.
  void DeadlinePassed();
  // ENetDeadlinePassed "Time limit of N s passed."; a protocol on top names its own limit.
  [[noreturn]] virtual void RaiseDeadlinePassed();

  // The handler was made by a connect and goes with Disconnect().
  bool OwnsIOHandler = false;

 private:
  // When a read with `timeoutMs` (as for ReadLine()) that starts now must end.
  TLimit ReadLimit(int timeoutMs) const;
  // Waits for the handler to be readable or writable until `limit` or the deadline, whichever
  // comes first: false when `limit` passed (or the wait failed); the deadline raises.
  bool WaitForHandler(bool forWrite, TLimit limit);
  std::string TakeOverlongLine(std::size_t maximum);
  void SendAll(const char* data, std::size_t count);
  // Before a failed send releases the socket: takes into the input queue what the peer sent
  // before it went, so that a reply left there can still be read.
  void SalvageInput();

  std::string WriteBuffer_;
  TLimit Deadline_;
  long long DeadlineLength_ = 0;
  // The end of the open read window; unset while none is open.
  std::optional<TLimit> ReadWindow_;

  std::unique_ptr<TNetIOHandler> IOHandler_;
  bool PeerClosed_ = false;
  TNetManagedBuffer InputQueue_;
  bool LineWasSplit_ = false;
  bool LineNotRead_ = false;
  std::vector<char> ReceiveBlock_;
};

}  // namespace tesk
