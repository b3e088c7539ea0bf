#include "mail/TMessageWriter.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <random>

#include "mail/InternetDate.h"
#include "mail/MailText.h"
#include "mail/MessageFormat.h"
#include "mail/TNetEncoderQuotedPrintable.h"
#include "mail/TNetMessage.h"
#include "mail/TNetMessageEncoderInfo.h"
#include "mail/Utf8Text.h"
#include "net/MachineName.h"
#include "net/NetExceptions.h"
#include "platform/PlatformErrors.h"
#include "platform/Utf8.h"

namespace tesk {
namespace {

// Pieces are gathered to this size before they go out: one write per block, not per line.
constexpr std::size_t kGatherBytes = 64 * 1024;
constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";  // U+FFFD

// The inside of a quoted parameter value (RFC 2045, 5.1 with RFC 5322, 3.2.4): a double quote
// or backslash is escaped, and a line break, which would end the header line, becomes a blank.
std::string QuotedParameter(std::string_view value) {
  std::string out;
  for (char c : value) {
    // Each of the two bytes gives its own blank, so a CR LF in the value becomes two.
    if (c == '\r' || c == '\n') {
      out += ' ';
      continue;
    }
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// The text of all display names of a list, to choose one charset for the list.
std::string DisplayNames(const TNetEMailAddressList& list) {
  std::string names;
  // The blank keeps the last byte of one name from joining the first of the next into a false
  // UTF-8 character. One name that is not UTF-8 puts the whole list in the locale's charset.
  for (const TNetEMailAddressItem& item : list) names.append(item.Name).append(" ");
  return names;
}

}  // namespace

// Unique for this host by time, process and a per-process counter, and across hosts by the
// domain; the random part covers clock resets. Never a bare host name, which says nothing
// outside this network.
std::string NewMessageId(std::string_view domain, std::string_view sender) {
  static std::atomic<unsigned> counter{0};
  // Drawn once per process, on the first call; later calls differ by the counter, which is atomic
  // so that threads never share a value.
  static const unsigned long long salt =
      std::random_device{}() | (static_cast<unsigned long long>(std::random_device{}()) << 32);
  // The last '@' is the separator, since a quoted local part may hold one itself.
  const std::size_t at = sender.rfind('@');
  const std::string_view senderDomain = at == std::string_view::npos ? std::string_view() : sender.substr(at + 1);
  std::string right(IsFullyQualifiedDomainName(domain)         ? domain
                    : IsFullyQualifiedDomainName(senderDomain) ? senderDomain
                                                               : "localhost.localdomain");
  // An absolute name such as "mail.example.org." loses its final full stop, which may not end the
  // right side of a Message-ID.
  if (right.back() == '.') right.pop_back();
  // Room for the longest case with 64-bit numbers: 20 + 20 + 10 + 16 characters, three full stops
  // and the NUL make 70.
  char unique[96];
  std::snprintf(unique, sizeof unique, "%lld.%ld.%u.%016llx", static_cast<long long>(std::time(nullptr)),
                static_cast<long>(getpid()), ++counter, salt);
  return "<" + std::string(unique) + "@" + right + ">";
}

// Pure ASCII text names no charset, even when long lines make it quoted-printable.
std::string TMessageWriter::TBodyForm::ContentType() const {
  return EightBit ? "text/plain; charset=" + CharSet : "text/plain";
}

// Quoted-printable is tested first: 8-bit text that goes out encoded must not be declared as 8bit.
std::string TMessageWriter::TBodyForm::TransferEncoding() const {
  return QuotedPrintable ? "quoted-printable" : EightBit ? "8bit" : "7bit";
}

// Members are initialised in the order the class declares them, so options_ is already filled when
// messageId_ reads the domain from it. Moving messageId_ above options_ in the class would break
// that.
TMessageWriter::TMessageWriter(TNetMessage& message, TMessageWriteOptions options)
    : message_(message),
      options_(std::move(options)),
      date_(message.UseNowForDate() ? std::time(nullptr) : message.Date),
      messageId_(message.MessageId.empty() ? NewMessageId(options_.MessageIdDomain, message.From.Address)
                                           : message.MessageId),
      localeCharset_(ChooseHeaderCharset()) {
  message_.NotifyInitializeIso(localeCharset_);
}

// Text that is well-formed UTF-8 is declared as such whatever the locale says: cron and
// services run in the C locale, whose charset would garble it. Other 8-bit text keeps the
// locale's charset.
THeaderCharset TMessageWriter::HeaderCharsetFor(std::string_view text) const {
  if (!HasEightBitByte(text) || !IsValidUtf8(text)) return localeCharset_;
  // CJK text takes Base64 because it is shorter: a character of three UTF-8 bytes needs nine
  // characters in Q ("=E3=81=82") but four in B.
  return {TTransfer::bit8, HoldsCjkCharacter(text) ? 'B' : 'Q', "UTF-8"};
}

const TMessageWriter::TBodyForm& TMessageWriter::BodyForm() {
  if (bodyForm_) return *bodyForm_;
  const TBodyScan scan = ScanBody(message_);
  TBodyForm form;
  const bool utf8 = scan.EightBit && scan.Utf8;
  form.EightBit = scan.EightBit;
  form.CharSet = !message_.CharSet.empty() ? message_.CharSet : utf8 ? "UTF-8" : localeCharset_.CharSet;
  form.ToIso2022Jp = !utf8 && localeCharset_.Transfer == TTransfer::iso2022jp;
  // In a multipart mail a text line that starts like a boundary delimiter would end the text
  // part there (the alert mail's text comes from the log): such a text goes out
  // quoted-printable, where "=_" cannot occur (RFC 2045, 6.7; RFC 2046, 5.1.1).
  form.QuotedPrintable =
      scan.LongLine || (!message_.Parts.Empty() && scan.BoundaryLike) || (scan.EightBit && !options_.EightBitMime);
  if (form.ToIso2022Jp) form.QuotedPrintable = false;  // converted lines are 7-bit
  form.Nul = scan.Nul;
  form.NulReplacement = utf8 || SameText(form.CharSet, "UTF-8") ? kReplacementCharacter[0] : '?';
  bodyForm_ = std::move(form);
  return *bodyForm_;
}

// True only when 8-bit bytes really reach the wire. Without EightBitMime the same text is
// quoted-printable and this returns false.
bool TMessageWriter::EightBitBody() {
  const TBodyForm& form = BodyForm();
  return form.EightBit && !form.QuotedPrintable && !form.ToIso2022Jp;
}

TNetHeaderList TMessageWriter::BuildHeader() {
  if (header_) return *header_;
  TNetMessageParts& parts = message_.Parts;
  parts.RecountParts();
  const bool mime = message_.Encoding() == TNetMessageEncoding::meMIME;
  if (mime) {
    parts.EncoderEntry->PrepareMessageHeaders(message_);
    if (!message_.CharSet.empty()) {
      const std::string parameter = "charset=\"" + message_.CharSet + "\"";
      message_.ContentType = message_.ContentType.empty() ? parameter : message_.ContentType + ";\r\n\t" + parameter;
    }
  } else if (parts.NumTextParts > 0 || parts.NumRelatedParts > 0) {
    throw ENetMessageException();
  }
  const TBodyForm& body = BodyForm();

  // A plain body of 8-bit text or with over-long lines is declared for this write only, so a
  // reused message does not keep the declaration.
  std::string contentType = message_.ContentType;
  std::string transferEncoding = message_.ContentTransferEncoding;
  bool declareBody = false;
  if (mime && parts.Empty() && contentType.empty() && transferEncoding.empty() &&
      (body.EightBit || body.QuotedPrintable)) {
    declareBody = true;
    contentType = body.ContentType();
    transferEncoding = body.TransferEncoding();
  }

  TNetHeaderList header;
  header.AddLines(message_.RawHeaders.Lines);
  header.SetHeader("From", RenderAddressItem(message_.From, HeaderCharsetFor(message_.From.Name)));
  header.SetHeader("Subject", EncodeHeaderWords(message_.Subject, "", HeaderCharsetFor(message_.Subject)));
  header.SetHeader("To", RenderAddressList(message_.Recipients, HeaderCharsetFor(DisplayNames(message_.Recipients))));
  header.SetHeader("Cc", RenderAddressList(message_.CCList, HeaderCharsetFor(DisplayNames(message_.CCList))));
  std::string newsGroups;
  for (const std::string& group : message_.NewsGroups) newsGroups += (newsGroups.empty() ? "" : ",") + group;
  header.SetHeader("Newsgroups", newsGroups);
  if (mime) {
    header.SetHeader("Content-Type", contentType);
    if (!parts.Empty() || declareBody) header.SetHeader("MIME-Version", "1.0");
    header.SetHeader("Content-Transfer-Encoding", transferEncoding);
  }
  header.SetHeader("Sender", message_.Sender.Text());
  header.SetHeader("Reply-To", RenderAddressList(message_.ReplyTo, HeaderCharsetFor(DisplayNames(message_.ReplyTo))));
  header.SetHeader("Organization",
                   EncodeHeaderWords(message_.Organization, "", HeaderCharsetFor(message_.Organization)));
  header.SetHeader("Disposition-Notification-To",
                   RenderAddressItem(message_.ReceiptRecipient, HeaderCharsetFor(message_.ReceiptRecipient.Name)));
  header.SetHeader("References", message_.References);
  header.SetHeader("Date", message_.DateText.empty() ? FormatInternetDate(false, date_) : message_.DateText);
  header.SetHeader("Message-ID", messageId_);
  header.SetHeader("X-Priority", std::to_string(static_cast<int>(message_.Priority) + 1));
  header.SetHeader("X-Library", kLibraryName);
  header.AddLines(message_.ExtraHeaders.Lines);
  header_ = header;
  return header;
}

// out_ is set only while this runs and is null again on both ways out, so no pointer to the
// caller's stream outlives the call.
void TMessageWriter::Write(TNetOutputStream& out, bool headersOnly) {
  out_ = &out;
  pending_.clear();
  try {
    // The caller has prepared this mail: raw headers and body lines go out unencoded, and
    // BuildHeader() is not called, so the message's other fields have no effect.
    if (message_.NoEncode) {
      PutLines(message_.RawHeaders.Lines);
      PutLine("");
      if (!headersOnly) ForEachBodyLine(message_, [this](std::string_view line) { PutLine(line); });
    } else {
      PutLines(BuildHeader().Lines);
      PutLine("");
      if (!headersOnly) WriteBody();
    }
    Flush();
  } catch (...) {
    // What was written before the failure still goes out, so the peer sees where it stopped.
    try {
      // An error here is swallowed so that the caller gets the first one, which is rethrown below.
      Flush();
    } catch (...) {
    }
    out_ = nullptr;
    throw;
  }
  out_ = nullptr;
}

std::uint64_t TMessageWriter::Size() {
  TNetMessageParts& parts = message_.Parts;
  attachmentSizes_.assign(static_cast<std::size_t>(parts.Count()), std::nullopt);
  std::uint64_t attachments = 0;
  for (int i = 0; i < parts.Count(); ++i) {
    const auto* attachment = dynamic_cast<const TNetAttachment*>(&parts[i]);
    if (attachment == nullptr) continue;
    std::uint64_t bytes = 0;
    if (attachment->SourceFile) {
      bytes = attachment->SourceFile->Size();
    } else {
      struct stat st {};
      if (::stat(attachment->SourcePath.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        throw EFOpenError(attachment->SourcePath, std::strerror(errno != 0 ? errno : EISDIR));
      bytes = static_cast<std::uint64_t>(st.st_size);
    }
    attachmentSizes_[static_cast<std::size_t>(i)] = bytes;
    attachments += parts.EncoderEntry->CreateEncoder()->EncodedSize(bytes);
  }
  TNetCountingStream counter;
  // Attachments are counted from their sizes above, not read: Write() knows it counts.
  countOnly_ = true;
  try {
    Write(counter);
  } catch (...) {
    countOnly_ = false;
    throw;
  }
  countOnly_ = false;
  return counter.Count + attachments;
}

// Without an earlier Size(), or for a part it did not measure, the file is sent whole.
std::uint64_t TMessageWriter::AttachmentLimit(int index) const {
  const auto i = static_cast<std::size_t>(index);
  return i < attachmentSizes_.size() && attachmentSizes_[i] ? *attachmentSizes_[i] : TNetMessageEncoder::kWhole;
}

// Chooses the body's layout from the part counts, so it must run after BuildHeader() has recounted
// them.
void TMessageWriter::WriteBody() {
  const bool mime = message_.Encoding() == TNetMessageEncoding::meMIME;
  const TBodyForm& form = BodyForm();
  TNetMessageParts& parts = message_.Parts;

  if (parts.NumAttachments == 0) {
    if (parts.NumTextParts <= 1) {
      // A single text part is not written; the message's Body is.
      WritePlainBody();
      return;
    }
    PutLine(kMultipartPreamble);
    PutLine("");
    for (int i = 0; i < parts.Count(); ++i) {
      if (auto* text = dynamic_cast<TNetText*>(&parts[i])) {
        PutLine(std::string("--") + kMixedBoundary);
        WriteTextPart(*text);
      }
    }
    PutLine(std::string("--") + kMixedBoundary + "--");
    return;
  }

  // One related part is enough to put all attachments under the related boundary.
  const std::string boundary = parts.NumRelatedParts > 0 ? kRelatedBoundary : kMixedBoundary;
  if (mime) {
    PutLine(kMultipartPreamble);
    PutLine("");
    PutLine("--" + boundary);
  } else {
    // Outside MIME the text stands in front of the attachments without headers, delimiters or
    // encoding.
    ForEachBodyLine(message_, [this](std::string_view line) { PutLine(line); });
    PutLine("");
  }
  // Two or more text parts are nested as one multipart with its own boundary inside the first
  // outer part. The message's Body is not written then.
  if (parts.NumTextParts >= 2) {
    PutLine("Content-Type: multipart/alternative; ");
    PutLine(std::string("        boundary=\"") + kAlternativeBoundary + "\"");
    PutLine("");
    for (int i = 0; i < parts.Count(); ++i) {
      if (auto* text = dynamic_cast<TNetText*>(&parts[i])) {
        PutLine(std::string("--") + kAlternativeBoundary);
        WriteTextPart(*text);
        PutLine("");
      }
    }
    PutLine(std::string("--") + kAlternativeBoundary + "--");
  } else if (mime) {
    // These must describe exactly what WritePlainBody() does, so both take the same cached form.
    PutLine("Content-Type: " + form.ContentType());
    PutLine("Content-Transfer-Encoding: " + form.TransferEncoding());
    PutLine("");
    WritePlainBody();
  }
  // The index counts all parts, since attachmentSizes_ is looked up by it.
  for (int i = 0; i < parts.Count(); ++i) {
    if (auto* attachment = dynamic_cast<TNetAttachment*>(&parts[i])) WriteAttachment(i, *attachment, boundary, mime);
  }
  if (mime) PutLine("--" + boundary + "--");
}

void TMessageWriter::WritePlainBody() {
  Status("Encoding text");
  const TBodyForm& form = BodyForm();
  std::string cleaned;
  ForEachBodyLine(message_, [&](std::string_view line) {
    if (form.Nul && std::memchr(line.data(), '\0', line.size()) != nullptr) {
      // No NUL may travel in mail text (RFC 5322, 2.3; RFC 5321, 4.5.2 counts it as a fault).
      cleaned.clear();
      for (char c : line) {
        if (c != '\0')
          cleaned += c;
        else if (form.NulReplacement == '?')
          cleaned += '?';
        else
          cleaned += kReplacementCharacter;
      }
      line = cleaned;
    }
    if (form.ToIso2022Jp) {
      PutLine(ToIso2022Jp(line));
    } else if (form.QuotedPrintable) {
      // This appends to pending_ directly, past PutLine(), so the size check has to be made here.
      AppendQuotedPrintableLine(line, pending_);
      if (pending_.size() >= kGatherBytes) Flush();
    } else {
      PutLine(line);
    }
  });
}

void TMessageWriter::WriteTextPart(TNetText& part) {
  Status("Encoding text");
  if (part.ContentType().empty()) part.SetContentType("text/plain");
  if (part.ContentTransfer().empty()) part.SetContentTransfer("quoted-printable");
  PutLine("Content-Type: " + part.ContentType());
  PutLine("Content-Transfer-Encoding: " + part.ContentTransfer());
  PutLines(part.ExtraHeaders.Lines);
  PutLine("");
  if (SameText(part.ContentTransfer(), "quoted-printable")) {
    const bool iso2022jp = localeCharset_.Transfer == TTransfer::iso2022jp;
    for (const std::string& line : part.TextLines)
      AppendQuotedPrintableLine(iso2022jp ? ToIso2022Jp(line) : line, pending_);
  } else {
    PutLines(part.TextLines);
  }
  PutLine("");
}

void TMessageWriter::WriteAttachment(int index, TNetAttachment& part, const std::string& boundary, bool mime) {
  Status("Encoding attachment");
  if (mime) {
    PutLine("");
    PutLine("--" + boundary);
    if (part.ContentTransfer().empty()) part.SetContentTransfer("base64");
    if (part.Disposition().empty()) part.SetDisposition("attachment");
    if (part.ContentTransfer() == "base64" && part.ContentType().empty())
      part.SetContentType("application/octet-stream");
    const std::string fileName = QuotedParameter(FileNameOfPath(part.PartFileName));
    PutLine("Content-Type: " + part.ContentType() + ";");
    PutLine("        name=\"" + fileName + "\"");
    PutLine("Content-Transfer-Encoding: " + part.ContentTransfer());
    PutLine("Content-Disposition: " + part.Disposition() + ";");
    PutLine("        filename=\"" + fileName + "\"");
    PutLines(part.ExtraHeaders.Lines);
    PutLine("");
  }
  if (!countOnly_) {
    Flush();
    const std::unique_ptr<TNetMessageEncoder> encoder = message_.Parts.EncoderEntry->CreateEncoder();
    encoder->Filename = part.PartFileName;
    if (part.SourceFile) {
      encoder->EncodeHeldFile(*part.SourceFile, *out_, AttachmentLimit(index));
    } else {
      encoder->EncodeFile(part.SourcePath, *out_, AttachmentLimit(index));
    }
  }
  PutLine("");
}

// Silent while counting, or the caller would be told of each part twice.
void TMessageWriter::Status(const char* text) const {
  if (options_.OnStatus && !countOnly_) options_.OnStatus(text);
}

void TMessageWriter::Put(std::string_view bytes) {
  pending_.append(bytes);
  if (pending_.size() >= kGatherBytes) Flush();
}

void TMessageWriter::PutLine(std::string_view text) {
  pending_.append(text).append("\r\n");
  if (pending_.size() >= kGatherBytes) Flush();
}

void TMessageWriter::PutLines(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) PutLine(line);
}

// With nothing gathered no empty write reaches the stream.
void TMessageWriter::Flush() {
  if (pending_.empty() || out_ == nullptr) return;
  out_->Write(pending_);
  pending_.clear();
}

}  // namespace tesk
