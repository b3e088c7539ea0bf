#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "mail/HeaderCoding.h"
#include "mail/InternetDate.h"
#include "mail/TNetEMailAddressItem.h"
#include "mail/TNetEMailAddressList.h"
#include "mail/TNetHeaderList.h"
#include "mail/TNetMessageParts.h"

namespace tesk {

enum class TNetMessageEncoding { meMIME, meUU };
enum class TNetMessagePriority { mpHighest, mpHigh, mpNormal, mpLow, mpLowest };

// May change the charset choice used for the headers of one message.
using TNetInitializeIsoEvent = std::function<void(TTransfer& transfer, char& encoding, std::string& charSet)>;

// One mail in memory: addresses, subject, body lines, extra header lines, and parts.
class TNetMessage {
 public:
  TNetEMailAddressList BccList;   // envelope only, never a header
  std::vector<std::string> Body;  // one entry per line
  std::string CharSet;            // appended to ContentType when the header is built
  TNetEMailAddressList CCList;
  std::string ContentType;  // overwritten by the header builder for a message with parts
  std::string ContentTransferEncoding;
  std::string ContentDisposition;  // kept, not written
  TUnixTime Date = 0;              // 0: the time the header is built
  TNetHeaderList ExtraHeaders;     // appended unchanged after the built headers
  TNetEMailAddressItem From;
  TNetHeaderList RawHeaders;  // copied first into every built header
  TNetMessageParts Parts;
  std::vector<std::string> BoundaryStack;
  std::vector<std::string> NewsGroups;
  bool NoEncode = false;  // write RawHeaders and Body unchanged
  bool NoDecode = false;
  TNetInitializeIsoEvent OnInitializeISO;
  std::string Organization;
  TNetMessagePriority Priority = TNetMessagePriority::mpNormal;
  std::string Subject;
  TNetEMailAddressItem ReceiptRecipient;
  TNetEMailAddressList Recipients;
  std::string References;
  TNetEMailAddressList ReplyTo;
  TNetEMailAddressItem Sender;
  // Where the body's text comes from instead of Body when set: consecutive pieces of text read
  // where they are kept (a window's memo), not copied, in which lines end at CR LF, a lone CR
  // or a lone LF as with SetBodyText. Called once for every pass over the body.
  std::function<void(const std::function<void(std::string_view)>& piece)> BodyPieces;
  // The "Message-ID" value written after "Date"; when empty, the writer makes a fresh one
  // for every write (not stored, so a reused message never repeats an identifier).
  std::string MessageId;
  // The "Date" value written as it is instead of one made from Date, when not empty: a mail
  // sent again in another form keeps the date it was first written with.
  std::string DateText;

  TNetMessage() { Clear(); }
  TNetMessage(const TNetMessage&) = delete;
  TNetMessage& operator=(const TNetMessage&) = delete;
  virtual ~TNetMessage() = default;

  // Calls OnInitializeISO, if set, with the three header-encoding choices.
  virtual void NotifyInitializeIso(THeaderCharset& choice);
  // ResetHeaderFields, then ResetContent.
  virtual void Clear();
  void ResetHeaderFields();
  void ResetContent();

  // Splits `text` into Body lines at CR LF, lone CR and lone LF; a break at the very end
  // adds no empty line.
  void SetBodyText(std::string_view text);

  const std::string& AttachmentEncoding() const { return Parts.EncodingName; }
  // Throws "Message encoder not found: <name>" and keeps the old encoding for an unknown name.
  void SetAttachmentEncoding(std::string_view name);
  TNetMessageEncoding Encoding() const { return EncodingValue; }
  void SetEncoding(TNetMessageEncoding encoding);

  bool UseNowForDate() const { return Date == 0; }
  void SetUseNowForDate(bool useNow) {
    if (useNow) Date = 0;
  }

 private:
  TNetMessageEncoding EncodingValue = TNetMessageEncoding::meMIME;
};

}  // namespace tesk
