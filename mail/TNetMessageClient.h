#pragma once

#include <string>
#include <vector>

#include "mail/TNetHeaderList.h"
#include "mail/TNetMessage.h"
#include "net/TNetTCPClient.h"

namespace tesk {

// A connection that can write a TNetMessage as an Internet mail (RFC 5322 with MIME,
// RFC 2045-2047): the header block, an empty line, and the plain or multipart body. Lines
// are sent as they are produced; an attachment is read and encoded while it is sent.
// Body lines are dot-stuffed for the SMTP DATA phase (RFC 5321, 4.5.2).
class TNetMessageClient : public TNetTCPClient {
 public:
  // The right side of new Message-IDs: this machine's fully qualified domain name (the SMTP
  // client sets it when it connects). When it is empty or not such a name, the domain of the
  // message's From address; lacking both, "localhost.localdomain".
  std::string MessageIdDomain;

  // The whole mail, or with `headersOnly` the header block and the empty line after it.
  virtual void WriteMessage(TNetMessage& message, bool headersOnly = false);
  virtual void WriteHeader(TNetMessage& message);
  virtual void WriteBody(TNetMessage& message);
  // The lines of Body, dot-stuffed, unchanged otherwise.
  virtual void WriteBodyText(TNetMessage& message);

  // The header block. Stores in the message the multipart ContentType (with the charset
  // parameter when CharSet is set) and recounts its parts.
  TNetHeaderList BuildHeader(TNetMessage& message);
  // Headers and text of one text part; quoted-printable unless the part says otherwise.
  void WriteTextPart(TNetText& part);

 private:
  // How the message text goes out: 8-bit text must be declared with its charset, and a line
  // longer than 998 bytes (RFC 5322, 2.1.1) only survives quoted-printable.
  struct TBodyForm {
    bool EightBit = false;
    bool QuotedPrintable = false;
    std::string CharSet;
    std::string ContentType() const;
    std::string TransferEncoding() const;
  };
  TBodyForm BodyForm(const TNetMessage& message, const THeaderCharset& choice) const;
  void WritePlainBody(TNetMessage& message, const THeaderCharset& choice, const TBodyForm& form);
  // Sends encoded text, doubling a full stop at the start of any of its lines.
  void WriteStuffedText(const std::string& text);
  void WriteAttachment(TNetMessage& message, TNetAttachment& part, const std::string& boundary, bool mime);
  std::string NewMessageId(const TNetMessage& message) const;
};

}  // namespace tesk
