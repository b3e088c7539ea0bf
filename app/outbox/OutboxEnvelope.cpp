/*
 * Turns an outbox envelope into the text of its file and back. FormatEnvelope writes the version
 * line and then "Key: value" lines, passing free text through Escape. ParseEnvelope hands the text
 * to a TEnvelopeReader, which takes it line by line, undoes the escapes and fills an envelope. The
 * reader keeps the current line number and the single-value keys met so far, so that a failure can
 * name its line and a second value is refused. Missing required keys show only after the last
 * line.
 */
#include "app/outbox/OutboxEnvelope.h"

#include <charconv>
#include <limits>
#include <set>

#include "app/outbox/OutboxError.h"
#include "platform/PercentDecoding.h"

namespace tesk {
namespace {

constexpr std::string_view kVersionLine = "Tesk-Outbox-Envelope: 1";
constexpr std::string_view kVersionKey = "Tesk-Outbox-Envelope";
constexpr std::string_view kHexDigits = "0123456789ABCDEF";

// Bytes from 0x80 up pass unescaped, so UTF-8 text stays readable in the file.
bool NeedsEscape(unsigned char c, bool atEnd) { return c < 0x20 || c == 0x7F || c == '%' || (atEnd && c == ' '); }

// Each escaped byte becomes three characters: "5%" with a blank at both ends gives "%205%25%20".
// Escaping '%' itself keeps a literal "%20" in a value from being decoded as a blank.
std::string Escape(std::string_view value) {
  std::string text;
  text.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    const auto c = static_cast<unsigned char>(value[i]);
    if (NeedsEscape(c, i == 0 || i + 1 == value.size())) {
      text += '%';
      text += kHexDigits[c >> 4];
      text += kHexDigits[c & 0x0F];
    } else {
      text += static_cast<char>(c);
    }
  }
  return text;
}

// The reading of one file: each failure names the line it was found on.
class TEnvelopeReader {
 public:
  explicit TEnvelopeReader(std::string_view text) : text_(text) {}

  TOutboxEnvelope Read() {
    if (text_.empty()) throw EOutboxError("empty envelope");
    // This also guarantees that the search for a line end below succeeds each time, so
    // remove_prefix never goes past the text.
    if (text_.back() != '\n') throw EOutboxError("envelope ends in the middle of a line");
    // Flags of their own, because 0 is an accepted value for these fields and cannot stand for a
    // missing key.
    bool firstFailure = false;
    bool attempts = false;
    bool lastAttempt = false;
    while (!text_.empty()) {
      std::string_view line = text_.substr(0, text_.find('\n'));
      text_.remove_prefix(line.size() + 1);
      ++lineNumber_;
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);  // an editor's line end
      if (lineNumber_ == 1) {
        if (line != kVersionLine) {
          Fail(line.starts_with(kVersionKey) ? "unknown envelope version" : "not an envelope");
        }
        continue;
      }
      if (line.empty()) continue;
      const auto colon = line.find(':');
      if (colon == std::string_view::npos) Fail("no \":\" in the line");
      const std::string_view key = line.substr(0, colon);
      std::string_view rest = line.substr(colon + 1);
      // Just the one blank that FormatEnvelope puts after the colon; a further one belongs to the
      // value.
      if (rest.starts_with(' ')) rest.remove_prefix(1);
      // Decoded before the key is looked at, so a bad escape fails the file even under an unknown
      // key.
      const std::string value = Unescape(rest);
      if (key == "To") {
        envelope_.Recipients.push_back(value);
      } else if (key == "From") {
        Single(key, envelope_.From, value);
      } else if (key == "First-Failure") {
        envelope_.FirstFailure = Number(key, value);
        firstFailure = true;
      } else if (key == "Last-Attempt") {
        envelope_.LastAttempt = Number(key, value);
        lastAttempt = true;
      } else if (key == "Attempts") {
        const std::int64_t n = Number(key, value);
        if (n < 0 || n > std::numeric_limits<std::int32_t>::max()) Fail("Attempts out of range");
        envelope_.Attempts = static_cast<std::int32_t>(n);
        attempts = true;
      } else if (key == "Last-Error") {
        Single(key, envelope_.LastError, value);
      } else if (key == "Subject") {
        Single(key, envelope_.Subject, value);
      } else if (key == "Date") {
        Single(key, envelope_.DateHeader, value);
      } else if (key == "Kind") {
        Single(key, envelope_.Kind, value);
      } else if (key == "Push-Priority") {
        Single(key, envelope_.Priority, value);
      } else if (key == "New-Messages") {
        Single(key, envelope_.NewMessages, value);
      } else if (key == "Log") {
        Single(key, envelope_.Log, value);
      }
    }
    // A missing key belongs to no line; at 0, Fail leaves the line number out.
    lineNumber_ = 0;
    if (envelope_.Recipients.empty()) Fail("no recipient (To)");
    if (!firstFailure) Fail("no First-Failure");
    if (!attempts) Fail("no Attempts");
    if (!lastAttempt) envelope_.LastAttempt = envelope_.FirstFailure;
    return std::move(envelope_);
  }

 private:
  [[noreturn]] void Fail(std::string_view reason) const {
    std::string text(reason);
    if (lineNumber_ > 0) text = "line " + std::to_string(lineNumber_) + ": " + text;
    throw EOutboxError(text);
  }

  std::string Unescape(std::string_view value) const {
    std::string bytes;
    if (!PercentDecode(value, bytes)) Fail("bad %-escape");
    return bytes;
  }

  // A key that may be given once; a second value means the file was not written by us.
  void Single(std::string_view key, std::string& field, std::string value) {
    if (!seen_.emplace(key).second) Fail(std::string(key) + " given twice");
    field = std::move(value);
  }

  // from_chars stops at the first character it cannot use, so the test of ptr refuses "12x"; a
  // leading blank or '+' fails too. Negative numbers pass: a narrower range, as for Attempts, is
  // the caller's to check.
  std::int64_t Number(std::string_view key, const std::string& value) {
    if (!seen_.emplace(key).second) Fail(std::string(key) + " given twice");
    std::int64_t n = 0;
    const char* end = value.data() + value.size();
    const auto [ptr, ec] = std::from_chars(value.data(), end, n);
    if (value.empty() || ec != std::errc() || ptr != end) Fail(std::string(key) + " is not a number");
    return n;
  }

  std::string_view text_;
  int lineNumber_ = 0;
  // Shared by Single and Number. "To" is not entered, as it may repeat, nor are unknown keys.
  std::set<std::string, std::less<>> seen_;
  TOutboxEnvelope envelope_;
};

}  // namespace

// The envelope needs at least one recipient: with none, no "To" line is written and ParseEnvelope
// refuses the text.
std::string FormatEnvelope(const TOutboxEnvelope& envelope) {
  std::string text(kVersionLine);
  text += '\n';
  const auto line = [&text](std::string_view key, std::string_view value) {
    text.append(key).append(":");
    if (!value.empty()) text.append(" ").append(value);
    text += '\n';
  };
  line("From", Escape(envelope.From));
  for (const std::string& recipient : envelope.Recipients) line("To", Escape(recipient));
  line("First-Failure", std::to_string(envelope.FirstFailure));
  line("Last-Attempt", std::to_string(envelope.LastAttempt));
  line("Attempts", std::to_string(envelope.Attempts));
  line("Last-Error", Escape(envelope.LastError));
  line("Subject", Escape(envelope.Subject));
  line("Date", Escape(envelope.DateHeader));
  // Left out when empty, as are the three below; the reader then leaves the field empty, so the
  // envelope comes back equal.
  if (!envelope.Kind.empty()) line("Kind", Escape(envelope.Kind));
  if (!envelope.Priority.empty()) line("Push-Priority", Escape(envelope.Priority));
  if (!envelope.Log.empty()) line("Log", Escape(envelope.Log));
  if (!envelope.NewMessages.empty()) line("New-Messages", Escape(envelope.NewMessages));
  return text;
}

TOutboxEnvelope ParseEnvelope(std::string_view text) { return TEnvelopeReader(text).Read(); }

}  // namespace tesk
