#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mail/BodyText.h"
#include "mail/HeaderCoding.h"
#include "mail/TNetHeaderList.h"
#include "net/TNetOutputStream.h"

namespace tesk {

class TNetMessage;
class TNetText;
class TNetAttachment;

struct TMessageWriteOptions {
  // The way to the server takes 8-bit text (it announced 8BITMIME, RFC 6152); without it, 8-bit
  // text goes out quoted-printable and the mail holds no 8-bit byte.
  bool EightBitMime = true;
  // The right side of a Message-ID the writer makes (RFC 5322, 3.6.4): this machine's fully
  // qualified name. When it is empty or no such name, the domain of the sender's address;
  // lacking both, "localhost.localdomain". Never a bare host name, which says nothing outside
  // this network.
  std::string MessageIdDomain;
  // Told "Encoding text" and "Encoding attachment" as each part begins.
  std::function<void(const char*)> OnStatus;
};

// A fresh Message-ID value (RFC 5322, 3.6.4), "<unique@domain>", on the right side `domain`
// when it is a fully qualified name, else the domain of `sender`, else "localhost.localdomain".
std::string NewMessageId(std::string_view domain, std::string_view sender);

// Writes a TNetMessage as an Internet mail (RFC 5322 with MIME, RFC 2045-2047): the header
// block, an empty line, and the plain or multipart body, every line ended by CR LF and nothing
// dot-stuffed (that is the DATA phase's business). One writer stands for one send: the date
// and a fresh Message-ID are fixed when it is made, and the attachments are measured by
// Size(), so that every pass writes the same mail. Attachments are read and encoded while
// they are written, and a body held in pieces is never copied whole.
class TMessageWriter {
 public:
  explicit TMessageWriter(TNetMessage& message, TMessageWriteOptions options = {});
  TMessageWriter(const TMessageWriter&) = delete;
  TMessageWriter& operator=(const TMessageWriter&) = delete;

  // The whole mail, or with `headersOnly` the header block and the empty line after it.
  void Write(TNetOutputStream& out, bool headersOnly = false);
  // The bytes Write() writes (RFC 1870, 3); an attachment is measured here and from then on
  // sent as long as it was then.
  std::uint64_t Size();
  // The mail holds 8-bit text (RFC 6152: BODY=8BITMIME).
  bool EightBitBody();

  // The header block. Stores in the message the multipart ContentType (with the charset
  // parameter when CharSet is set) and recounts its parts.
  TNetHeaderList BuildHeader();
  const std::string& MessageId() const { return messageId_; }

 private:
  // How the plain text goes out: 8-bit text must be declared with its charset, a line longer
  // than 998 bytes (RFC 5322, 2.1.1) only survives quoted-printable, and so does 8-bit text on
  // a way without 8BITMIME.
  struct TBodyForm {
    bool EightBit = false;
    bool QuotedPrintable = false;
    bool ToIso2022Jp = false;  // Shift_JIS text converted line by line
    std::string CharSet;
    char NulReplacement = '?';  // or the first byte of U+FFFD in UTF-8 text
    bool Nul = false;
    std::string ContentType() const;
    std::string TransferEncoding() const;
  };
  const TBodyForm& BodyForm();
  THeaderCharset HeaderCharsetFor(std::string_view text) const;

  void WriteBody();
  void WritePlainBody();
  void WriteTextPart(TNetText& part);
  void WriteAttachment(int index, TNetAttachment& part, const std::string& boundary, bool mime);
  std::uint64_t AttachmentLimit(int index) const;

  void Status(const char* text) const;
  void Put(std::string_view bytes);
  void PutLine(std::string_view text);
  void PutLines(const std::vector<std::string>& lines);
  void Flush();

  TNetMessage& message_;
  TMessageWriteOptions options_;
  std::time_t date_;
  std::string messageId_;
  THeaderCharset localeCharset_;
  std::optional<TBodyForm> bodyForm_;
  std::optional<TNetHeaderList> header_;
  std::vector<std::optional<std::uint64_t>> attachmentSizes_;
  TNetOutputStream* out_ = nullptr;
  bool countOnly_ = false;  // Size() is counting: attachments are not read
  std::string pending_;
};

}  // namespace tesk
