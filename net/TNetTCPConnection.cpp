#include "net/TNetTCPConnection.h"

#include <arpa/inet.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "net/NetExceptions.h"
#include "net/SocketErrors.h"
#include "net/TNetIOHandlerTLS.h"
#include "net/TNetStack.h"
#include "platform/WipeString.h"

namespace tesk {
namespace {

using Clock = std::chrono::steady_clock;

// What is left until `end` in whole ms, rounded up so that a wait of that length reaches it;
// at least 0.
int MsUntil(Clock::time_point end) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
}

TNetTCPConnection::TLimit LimitFromNow(int timeoutMs) {
  if (timeoutMs < 0) return std::nullopt;
  return Clock::now() + std::chrono::milliseconds(timeoutMs);
}

TNetTCPConnection::TLimit Earlier(TNetTCPConnection::TLimit a, TNetTCPConnection::TLimit b) {
  if (!a) return b;
  if (!b) return a;
  return std::min(*a, *b);
}

}  // namespace

TNetTCPConnection::TNetTCPConnection() = default;

TNetTCPConnection::~TNetTCPConnection() { ReleaseSocket(); }

bool TNetTCPConnection::Connected() {
  DetectDisconnect(false, false);
  return IOHandler_ && IOHandler_->Connected();
}

void TNetTCPConnection::Disconnect() {
  ReportStatus(TNetStatus::hsDisconnecting);
  try {
    Flush();
  } catch (...) {
    // The close still happens; the failed send is what the caller hears of.
    Disconnect();
    throw;
  }
  ReleaseSocket();
  if (OwnsIOHandler) {
    IOHandler_.reset();
    OwnsIOHandler = false;
  }
  FireDisconnected();
  ReportStatus(TNetStatus::hsDisconnected);
}

void TNetTCPConnection::SetIOHandler(std::unique_ptr<TNetIOHandler> handler) {
  IOHandler_ = std::move(handler);
  OwnsIOHandler = false;
}

void TNetTCPConnection::ClearConnectionState() {
  InputQueue_.Clear();
  WriteBuffer_.clear();
  PeerClosed_ = false;
}

void TNetTCPConnection::StartTLS(const TNetTLSOptions& options) {
  if (!Connected()) throw ENetNotConnected();
  Flush();
  InputQueue_.Clear();
  try {
    auto* tls = dynamic_cast<TNetIOHandlerTLS*>(IOHandler_.get());
    if (tls == nullptr) {
      auto* plain = dynamic_cast<TNetIOHandlerSocket*>(IOHandler_.get());
      if (plain == nullptr) throw ENetTLSNotSupported();
      auto upgraded = std::make_unique<TNetIOHandlerTLS>(*plain);
      tls = upgraded.get();
      IOHandler_ = std::move(upgraded);
    }
    const int readLimit = ReadTimeout != 0 ? ReadTimeout : -2;
    const int deadlineLeft = DeadlineLeft();
    const bool deadlineFirst = deadlineLeft != -2 && (readLimit == -2 || deadlineLeft < readLimit);
    try {
      tls->StartTLS(options, deadlineFirst ? deadlineLeft : readLimit);
    } catch (const ENetTLSHandshakeTimeout&) {
      if (deadlineFirst) DeadlinePassed();
      throw;
    }
  } catch (...) {
    ReleaseSocket();
    throw;
  }
}

bool TNetTCPConnection::Encrypted() const { return IOHandler_ && IOHandler_->Encrypted(); }

std::string TNetTCPConnection::PeerAddress() const { return IOHandler_ ? IOHandler_->PeerAddress() : std::string(); }

std::string TNetTCPConnection::LocalAddress() const { return IOHandler_ ? IOHandler_->LocalAddress() : std::string(); }

void TNetTCPConnection::SetDeadline(int limitMs) {
  Deadline_ = limitMs > 0 ? LimitFromNow(limitMs) : std::nullopt;
  DeadlineLength_ = limitMs > 0 ? limitMs : 0;
}

void TNetTCPConnection::ExtendDeadline(int ms) {
  if (!Deadline_ || ms <= 0) return;
  *Deadline_ += std::chrono::milliseconds(ms);
  DeadlineLength_ += ms;
}

int TNetTCPConnection::DeadlineLeft() const { return Deadline_ ? MsUntil(*Deadline_) : -2; }

void TNetTCPConnection::DeadlinePassed() {
  ReleaseSocket();
  RaiseDeadlinePassed();
}

void TNetTCPConnection::RaiseDeadlinePassed() {
  throw ENetDeadlinePassed("Time limit of " + SecondsText(DeadlineLength_) + " s passed.");
}

TNetTCPConnection::TReadWindow::TReadWindow(TNetTCPConnection& connection, int timeoutMs)
    : Connection_(connection), Outer_(connection.ReadWindow_) {
  const TLimit own = timeoutMs == -1 ? LimitFromNow(connection.ReadTimeout != 0 ? connection.ReadTimeout : -2)
                                     : LimitFromNow(timeoutMs);
  connection.ReadWindow_ = Outer_ ? Earlier(*Outer_, own) : own;
}

TNetTCPConnection::TReadWindow::~TReadWindow() { Connection_.ReadWindow_ = Outer_; }

TNetTCPConnection::TLimit TNetTCPConnection::ReadLimit(int timeoutMs) const {
  if (timeoutMs != -1) return LimitFromNow(timeoutMs);
  if (ReadWindow_) return *ReadWindow_;
  return LimitFromNow(ReadTimeout != 0 ? ReadTimeout : -2);
}

bool TNetTCPConnection::WaitForHandler(bool forWrite, TLimit limit) {
  const bool deadlineFirst = Deadline_ && (!limit || *Deadline_ <= *limit);
  const TLimit end = deadlineFirst ? Deadline_ : limit;
  const int wait = end ? MsUntil(*end) : -2;
  if (forWrite ? IOHandler_->WaitWritable(wait) : IOHandler_->WaitReadable(wait)) return true;
  if (deadlineFirst && Clock::now() >= *Deadline_) DeadlinePassed();
  return false;
}

void TNetTCPConnection::DetectDisconnect(bool raise, bool ignoreBuffer) {
  if (!IOHandler_) return;
  bool gone;
  if (PeerClosed_) {
    gone = true;
    if (IOHandler_->Connected()) {
      ReleaseSocket();
      ReportStatus(TNetStatus::hsDisconnected);
      FireDisconnected();
    }
  } else {
    gone = !IOHandler_->Connected();
  }
  if (gone && raise && (ignoreBuffer || InputQueue_.Empty())) throw ENetConnClosedGracefully();
}

void TNetTCPConnection::ReleaseSocket() {
  WriteBuffer_.clear();
  if (!IOHandler_) return;
  PeerClosed_ = true;
  IOHandler_->CloseHandler();
}

void TNetTCPConnection::FireDisconnected() {
  if (OnDisconnected) OnDisconnected(*this);
}

long TNetTCPConnection::FillInputQueue(bool raise, TLimit limit, bool raiseOnTimeout) {
  // A reply can only come once the peer has the whole command.
  Flush();
  DetectDisconnect(raise, false);
  if (!Connected()) {
    if (raise) throw ENetNotConnected();
    return 0;
  }
  long result;
  do {
    if (!WaitForHandler(false, limit)) {
      if (raiseOnTimeout) throw ENetReadTimeout();
      return -1;
    }
    ReceiveBlock_.resize(static_cast<std::size_t>(std::max(RecvBufferSize, 1)));
    result = IOHandler_->ReceiveBytes(ReceiveBlock_.data(), ReceiveBlock_.size());
    PeerClosed_ = result == 0;
    if (result == -1) {
      TNetStack& stack = SharedStack();
      // A socket shut down or aborted is released rather than left as it was.
      stack.CheckSocketResult(-1, {kSocketErrorShutdown, kSocketErrorAborted});
      const int number = stack.LastSocketError();
      ReleaseSocket();
      if (InputQueue_.Empty()) stack.ThrowSocketError(number);
      return 0;
    }
    if (result > 0) {
      char* bytes = ReceiveBlock_.data();
      if (ASCIIFilter) {
        for (long i = 0; i < result; ++i) bytes[i] = static_cast<char>(bytes[i] & 0x7F);
      }
      InputQueue_.Append(bytes, static_cast<std::size_t>(result));
    }
    DetectDisconnect(raise, false);
  } while (result == 0 && Connected());
  return result;
}

std::string TNetTCPConnection::ReadLine(std::string_view terminator, int timeoutMs, int maxLength) {
  if (maxLength < 0) maxLength = MaxLineLength;
  if (terminator.empty()) terminator = "\n";
  LineWasSplit_ = false;
  LineNotRead_ = false;
  const std::size_t maximum = maxLength > 0 ? static_cast<std::size_t>(maxLength) : 0;
  // The whole line within the limit: a peer that trickles bytes must not hold the read forever.
  const TLimit limit = ReadLimit(timeoutMs);

  // Each queued byte is searched once per call, however many receives the line takes; the
  // search resumes a terminator's length early so that one split across receives is found.
  std::size_t found = std::string_view::npos;
  std::size_t scanned = 0;
  for (;;) {
    const std::string_view queued = InputQueue_.View();
    const std::size_t from = scanned >= terminator.size() ? scanned - (terminator.size() - 1) : 0;
    found = queued.find(terminator, from);
    scanned = queued.size();
    if (found != std::string_view::npos) {
      if (maximum != 0 && found > maximum) return TakeOverlongLine(maximum);
      break;
    }
    if (maximum != 0 && scanned > maximum) return TakeOverlongLine(maximum);
    // A connection closed in the middle of a line fails here, queued bytes or not.
    DetectDisconnect(true, true);
    if (FillInputQueue(true, limit, timeoutMs == -1) <= 0) {
      LineNotRead_ = true;
      return {};
    }
  }
  std::string line = InputQueue_.TakeBytes(found + terminator.size());
  line.resize(found);
  if (terminator == "\n" && !line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

std::string TNetTCPConnection::TakeOverlongLine(std::size_t maximum) {
  if (MaxLineAction == TNetMaxLineAction::maException) throw ENetReadLnMaxLineLengthExceeded();
  LineWasSplit_ = true;
  return InputQueue_.TakeBytes(maximum);
}

std::string TNetTCPConnection::ReadBytes(std::size_t count) {
  if (count == 0) return {};
  const TLimit limit = ReadLimit(-1);
  while (InputQueue_.Size() < count) {
    FillInputQueue(true, limit, true);
    DetectDisconnect(true, true);
  }
  return InputQueue_.TakeBytes(count);
}

void TNetTCPConnection::WriteBytes(const void* data, std::size_t count) {
  if (data == nullptr || count == 0) return;
  DetectDisconnect(true, true);
  if (!Connected()) throw ENetNotConnected();
  // One send per line would cost a system call per 76-byte attachment line and, with Nagle's
  // algorithm, a delayed-ACK stall before each reply.
  const auto size = static_cast<std::size_t>(std::max(SendBufferSize, 1));
  if (WriteBuffer_.size() + count > size) Flush();
  if (count >= size) {
    SendAll(static_cast<const char*>(data), count);
    return;
  }
  WriteBuffer_.append(static_cast<const char*>(data), count);
}

void TNetTCPConnection::Flush() {
  if (WriteBuffer_.empty()) return;
  if (!IOHandler_ || !IOHandler_->Connected()) {
    WriteBuffer_.clear();
    throw ENetNotConnected();
  }
  std::string pending;
  pending.swap(WriteBuffer_);
  SendAll(pending.data(), pending.size());
}

void TNetTCPConnection::SendAll(const char* data, std::size_t count) {
  TNetStack& stack = SharedStack();
  std::size_t position = 0;
  while (position < count) {
    const long sent = IOHandler_->SendBytes(data + position, count - position);
    if (sent == -1 && stack.LastSocketError() == kSocketErrorWouldBlock) {
      // The peer takes nothing more for now. One that stops reading (while we send a mail,
      // say) would hold the send forever: the wait is bounded like a read, and what it left
      // half sent cannot be continued.
      if (!WaitForHandler(true, LimitFromNow(ReadTimeout != 0 ? ReadTimeout : -2))) {
        // A server that refused the mail may have said so before it stopped reading.
        SalvageInput();
        ReleaseSocket();
        throw ENetWriteTimeout();
      }
      continue;
    }
    PeerClosed_ = sent == 0;
    DetectDisconnect(true, false);
    // For a send, a reset by the peer also releases the socket.
    if (stack.CheckSocketResult(sent, {kSocketErrorShutdown, kSocketErrorAborted, kSocketErrorReset})) {
      const int number = stack.LastSocketError();
      SalvageInput();
      ReleaseSocket();
      stack.ThrowSocketError(number);
    }
    position += static_cast<std::size_t>(sent);
  }
}

void TNetTCPConnection::SalvageInput() {
  // A server that refuses a mail in the middle of DATA answers and closes, or stops reading,
  // while we still send (RFC 5321, 3.8); its reply arrived before the send failed, so it is
  // already here or nearly. Bounded in time and bytes; a failure here must not hide the send's own.
  constexpr int kFirstWaitMs = 100;
  constexpr std::size_t kMostBytes = 65536;
  try {
    std::size_t taken = 0;
    int wait = kFirstWaitMs;
    while (taken < kMostBytes && IOHandler_->WaitReadable(wait)) {
      ReceiveBlock_.resize(static_cast<std::size_t>(std::max(RecvBufferSize, 1)));
      const long n = IOHandler_->ReceiveBytes(ReceiveBlock_.data(), ReceiveBlock_.size());
      if (n <= 0) break;
      char* bytes = ReceiveBlock_.data();
      if (ASCIIFilter) {
        for (long i = 0; i < n; ++i) bytes[i] = static_cast<char>(bytes[i] & 0x7F);
      }
      InputQueue_.Append(bytes, static_cast<std::size_t>(n));
      taken += static_cast<std::size_t>(n);
      wait = 0;
    }
  } catch (const std::exception&) {
  }
}

void TNetTCPConnection::WriteText(std::string_view text) { WriteBytes(text.data(), text.size()); }

void TNetTCPConnection::WriteLine(std::string_view text) {
  std::string line;
  line.reserve(text.size() + 2);
  line.append(text).append("\r\n");
  WriteBytes(line.data(), line.size());
}

void TNetTCPConnection::WriteSecretLine(std::string_view text) {
  Flush();
  DetectDisconnect(true, true);
  if (!Connected()) throw ENetNotConnected();
  std::string line;
  line.reserve(text.size() + 2);  // one allocation: a reallocation would leave a copy behind
  line.append(text).append("\r\n");
  try {
    SendAll(line.data(), line.size());
  } catch (...) {
    WipeString(line);
    throw;
  }
  WipeString(line);
}

void TNetTCPConnection::WriteLines(const std::vector<std::string>& lines, bool writeCount) {
  if (writeCount) WriteInt32(static_cast<std::int32_t>(lines.size()), true);
  for (const std::string& line : lines) WriteLine(line);
}

void TNetTCPConnection::WriteInt32(std::int32_t value, bool toNetworkOrder) {
  std::uint32_t bits = static_cast<std::uint32_t>(value);
  if (toNetworkOrder) bits = htonl(bits);
  char bytes[4];
  std::memcpy(bytes, &bits, 4);
  WriteBytes(bytes, 4);
}

}  // namespace tesk
