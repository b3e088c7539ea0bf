#include "mail/TNetMessageClient.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <random>

#include "mail/InternetDate.h"
#include "mail/MailText.h"
#include "mail/MessageFormat.h"
#include "mail/TNetEncoderQuotedPrintable.h"
#include "mail/TNetMessageEncoderInfo.h"
#include "net/MachineName.h"
#include "net/NetExceptions.h"
#include "net/TNetTCPStream.h"

namespace tesk {

namespace {

constexpr std::size_t kMaxLineBytes = 998;  // RFC 5322, 2.1.1

bool Has8BitByte(const std::string& line) {
  for (char c : line)
    if (static_cast<unsigned char>(c) >= 0x80) return true;
  return false;
}

std::string StuffedLine(const std::string& line) { return !line.empty() && line[0] == '.' ? "." + line : line; }

// The inside of a quoted parameter value (RFC 2045, 5.1 with RFC 5322, 3.2.4): a double quote
// or backslash is escaped, and a line break, which would end the header line, becomes a blank.
std::string QuotedParameter(std::string_view value) {
  std::string out;
  for (char c : value) {
    if (c == '\r' || c == '\n') {
      out += ' ';
      continue;
    }
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

}  // namespace

std::string TNetMessageClient::TBodyForm::ContentType() const {
  return EightBit ? "text/plain; charset=" + CharSet : "text/plain";
}

std::string TNetMessageClient::TBodyForm::TransferEncoding() const {
  return QuotedPrintable ? "quoted-printable" : EightBit ? "8bit" : "7bit";
}

TNetMessageClient::TBodyForm TNetMessageClient::BodyForm(const TNetMessage& message,
                                                         const THeaderCharset& choice) const {
  TBodyForm form;
  form.CharSet = message.CharSet.empty() ? choice.CharSet : message.CharSet;
  // In a multipart mail a text line that starts like a boundary delimiter would end the text
  // part there (the alert mail's text comes from the log): such a text goes out
  // quoted-printable, where "=_" cannot occur (RFC 2045, 6.7; RFC 2046, 5.1.1).
  const bool multipart = !message.Parts.Empty();
  for (const std::string& line : message.Body) {
    form.EightBit = form.EightBit || Has8BitByte(line);
    form.QuotedPrintable = form.QuotedPrintable || line.size() > kMaxLineBytes ||
                           (multipart && std::string_view(line).starts_with("--=_"));
  }
  if (choice.Transfer == TTransfer::iso2022jp) form.QuotedPrintable = false;  // converted lines are 7-bit
  return form;
}

std::string TNetMessageClient::NewMessageId(const TNetMessage& message) const {
  // RFC 5322, 3.6.4: unique for this host by time, process and a per-process counter, and
  // across hosts by the domain; the random part covers clock resets. The domain is never a
  // bare host name, which would say nothing outside this network.
  static std::atomic<unsigned> counter{0};
  static const unsigned long long salt = std::random_device{}() | (static_cast<unsigned long long>(std::random_device{}()) << 32);
  const std::string& address = message.From.Address;
  const std::size_t at = address.rfind('@');
  const std::string fromDomain = at == std::string::npos ? std::string() : address.substr(at + 1);
  std::string domain = IsFullyQualifiedDomainName(MessageIdDomain) ? MessageIdDomain
                       : IsFullyQualifiedDomainName(fromDomain)    ? fromDomain
                                                                   : "localhost.localdomain";
  if (domain.back() == '.') domain.pop_back();
  char unique[96];
  std::snprintf(unique, sizeof unique, "%lld.%ld.%u.%016llx", static_cast<long long>(std::time(nullptr)),
                static_cast<long>(getpid()), ++counter, salt);
  return "<" + std::string(unique) + "@" + domain + ">";
}

TNetHeaderList TNetMessageClient::BuildHeader(TNetMessage& message) {
  TNetMessageParts& parts = message.Parts;
  parts.RecountParts();
  const bool mime = message.Encoding() == TNetMessageEncoding::meMIME;
  if (mime) {
    parts.EncoderEntry->PrepareMessageHeaders(message);
    if (!message.CharSet.empty()) {
      const std::string parameter = "charset=\"" + message.CharSet + "\"";
      message.ContentType = message.ContentType.empty() ? parameter : message.ContentType + ";\r\n\t" + parameter;
    }
  } else if (parts.NumTextParts > 0 || parts.NumRelatedParts > 0) {
    throw ENetMessageException();
  }

  THeaderCharset choice = ChooseHeaderCharset();
  const TBodyForm body = BodyForm(message, ChooseHeaderCharset());
  message.NotifyInitializeIso(choice);

  // A plain body of 8-bit text or with over-long lines is declared for this write only, so a
  // reused message does not keep the declaration.
  std::string contentType = message.ContentType;
  std::string transferEncoding = message.ContentTransferEncoding;
  bool declareBody = false;
  if (mime && parts.Empty() && contentType.empty() && transferEncoding.empty() &&
      (body.EightBit || body.QuotedPrintable)) {
    declareBody = true;
    contentType = body.ContentType();
    transferEncoding = body.TransferEncoding();
  }

  TNetHeaderList header;
  header.AddLines(message.RawHeaders.Lines);
  header.SetHeader("From", RenderAddressItem(message.From, choice));
  header.SetHeader("Subject", EncodeHeaderWords(message.Subject, "", choice));
  header.SetHeader("To", RenderAddressList(message.Recipients, choice));
  header.SetHeader("Cc", RenderAddressList(message.CCList, choice));
  std::string newsGroups;
  for (const std::string& group : message.NewsGroups) newsGroups += (newsGroups.empty() ? "" : ",") + group;
  header.SetHeader("Newsgroups", newsGroups);
  if (mime) {
    header.SetHeader("Content-Type", contentType);
    if (!parts.Empty() || declareBody) header.SetHeader("MIME-Version", "1.0");
    header.SetHeader("Content-Transfer-Encoding", transferEncoding);
  }
  header.SetHeader("Sender", message.Sender.Text());
  header.SetHeader("Reply-To", RenderAddressList(message.ReplyTo, choice));
  header.SetHeader("Organization", EncodeHeaderWords(message.Organization, "", choice));
  header.SetHeader("Disposition-Notification-To", RenderAddressItem(message.ReceiptRecipient, choice));
  header.SetHeader("References", message.References);
  header.SetHeader("Date", FormatInternetDate(false, message.UseNowForDate() ? std::time(nullptr) : message.Date));
  header.SetHeader("Message-ID", message.MessageId.empty() ? NewMessageId(message) : message.MessageId);
  header.SetHeader("X-Priority", std::to_string(static_cast<int>(message.Priority) + 1));
  header.SetHeader("X-Library", kLibraryName);
  header.AddLines(message.ExtraHeaders.Lines);
  return header;
}

void TNetMessageClient::WriteHeader(TNetMessage& message) { WriteLines(BuildHeader(message).Lines); }

void TNetMessageClient::WriteMessage(TNetMessage& message, bool headersOnly) {
  if (message.NoEncode) {
    WriteLines(message.RawHeaders.Lines);
    WriteLine("");
    if (!headersOnly) WriteLines(message.Body);
    return;
  }
  WriteHeader(message);
  WriteLine("");
  if (!headersOnly) WriteBody(message);
}

void TNetMessageClient::WriteBodyText(TNetMessage& message) {
  for (const std::string& line : message.Body) WriteLine(StuffedLine(line));
}

void TNetMessageClient::WriteStuffedText(const std::string& text) {
  std::string stuffed;
  stuffed.reserve(text.size() + 8);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '.' && (i == 0 || text[i - 1] == '\n')) stuffed += '.';
    stuffed += text[i];
  }
  WriteText(stuffed);
}

void TNetMessageClient::WritePlainBody(TNetMessage& message, const THeaderCharset& choice, const TBodyForm& form) {
  ReportStatus(TNetStatus::hsStatusText, "Encoding text");
  if (choice.Transfer == TTransfer::iso2022jp) {
    for (const std::string& line : message.Body) {
      const std::string converted = ToIso2022Jp(line);
      WriteLine(!line.empty() && line[0] == '.' ? "." + converted : converted);
    }
  } else if (form.QuotedPrintable) {
    for (const std::string& line : message.Body)
      WriteStuffedText(EncodeTextOnce<TNetEncoderQuotedPrintable>(line + "\r\n"));
  } else {
    WriteBodyText(message);
  }
}

void TNetMessageClient::WriteTextPart(TNetText& part) {
  if (part.ContentType().empty()) part.SetContentType("text/plain");
  if (part.ContentTransfer().empty()) part.SetContentTransfer("quoted-printable");
  WriteLine("Content-Type: " + part.ContentType());
  WriteLine("Content-Transfer-Encoding: " + part.ContentTransfer());
  WriteLines(part.ExtraHeaders.Lines);
  WriteLine("");
  if (SameText(part.ContentTransfer(), "quoted-printable")) {
    // The full stops are doubled on the wire only, so the part's text stays as given and a
    // second write of the same message sends the same text.
    const bool iso2022jp = ChooseHeaderCharset().Transfer == TTransfer::iso2022jp;
    for (const std::string& line : part.TextLines) {
      const std::string text = iso2022jp ? ToIso2022Jp(line) : line;
      WriteStuffedText(EncodeTextOnce<TNetEncoderQuotedPrintable>(text + "\r\n"));
    }
  } else {
    WriteLines(part.TextLines);
  }
  WriteLine("");
}

void TNetMessageClient::WriteAttachment(TNetMessage& message, TNetAttachment& part, const std::string& boundary,
                                        bool mime) {
  ReportStatus(TNetStatus::hsStatusText, "Encoding attachment");
  if (mime) {
    WriteLine("");
    WriteLine("--" + boundary);
    if (part.ContentTransfer().empty()) part.SetContentTransfer("base64");
    if (part.Disposition().empty()) part.SetDisposition("attachment");
    if (part.ContentTransfer() == "base64" && part.ContentType().empty())
      part.SetContentType("application/octet-stream");
    const std::string fileName = QuotedParameter(FileNameOfPath(part.PartFileName));
    WriteLine("Content-Type: " + part.ContentType() + ";");
    WriteLine("        name=\"" + fileName + "\"");
    WriteLine("Content-Transfer-Encoding: " + part.ContentTransfer());
    WriteLine("Content-Disposition: " + part.Disposition() + ";");
    WriteLine("        filename=\"" + fileName + "\"");
    WriteLines(part.ExtraHeaders.Lines);
    WriteLine("");
  }
  TNetTCPStream stream(*this);
  const std::unique_ptr<TNetMessageEncoder> encoder = message.Parts.EncoderEntry->CreateEncoder();
  encoder->Filename = part.PartFileName;
  encoder->EncodeFile(part.SourcePath, stream);
  WriteLine("");
}

void TNetMessageClient::WriteBody(TNetMessage& message) {
  const bool mime = message.Encoding() == TNetMessageEncoding::meMIME;
  const THeaderCharset choice = ChooseHeaderCharset();
  const TBodyForm form = BodyForm(message, choice);
  TNetMessageParts& parts = message.Parts;

  if (parts.NumAttachments == 0) {
    if (parts.NumTextParts <= 1) {
      // A single text part is not written; the message's Body is.
      WritePlainBody(message, choice, form);
      return;
    }
    WriteLine(kMultipartPreamble);
    WriteLine("");
    for (int i = 0; i < parts.Count(); ++i) {
      if (auto* text = dynamic_cast<TNetText*>(&parts[i])) {
        WriteLine(std::string("--") + kMixedBoundary);
        ReportStatus(TNetStatus::hsStatusText, "Encoding text");
        WriteTextPart(*text);
      }
    }
    WriteLine(std::string("--") + kMixedBoundary + "--");
    return;
  }

  const std::string boundary = parts.NumRelatedParts > 0 ? kRelatedBoundary : kMixedBoundary;
  if (mime) {
    WriteLine(kMultipartPreamble);
    WriteLine("");
    WriteLine("--" + boundary);
  } else {
    WriteBodyText(message);
    WriteLine("");
  }
  if (parts.NumTextParts >= 2) {
    WriteLine("Content-Type: multipart/alternative; ");
    WriteLine(std::string("        boundary=\"") + kAlternativeBoundary + "\"");
    WriteLine("");
    for (int i = 0; i < parts.Count(); ++i) {
      if (auto* text = dynamic_cast<TNetText*>(&parts[i])) {
        WriteLine(std::string("--") + kAlternativeBoundary);
        ReportStatus(TNetStatus::hsStatusText, "Encoding text");
        WriteTextPart(*text);
        WriteLine("");
      }
    }
    WriteLine(std::string("--") + kAlternativeBoundary + "--");
  } else if (mime) {
    WriteLine("Content-Type: " + form.ContentType());
    WriteLine("Content-Transfer-Encoding: " + form.TransferEncoding());
    WriteLine("");
    WritePlainBody(message, choice, form);
  }
  for (int i = 0; i < parts.Count(); ++i) {
    if (auto* attachment = dynamic_cast<TNetAttachment*>(&parts[i])) WriteAttachment(message, *attachment, boundary, mime);
  }
  if (mime) WriteLine("--" + boundary + "--");
}

}  // namespace tesk
