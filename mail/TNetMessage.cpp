/*
 * Resets a mail's fields and content, splits body text into lines and selects the attachment
 * encoder. The body has two sources, and BodyPieces takes the place of Body when set, so the
 * methods here that empty Body drop BodyPieces too. The encoder choice is stored in Parts, with
 * the matching enum value kept in the message.
 */
#include "mail/TNetMessage.h"

#include "mail/TNetMessageEncoderInfo.h"

namespace tesk {

void TNetMessage::NotifyInitializeIso(THeaderCharset& choice) {
  if (OnInitializeISO) OnInitializeISO(choice.Transfer, choice.Encoding, choice.CharSet);
}

void TNetMessage::Clear() {
  ResetHeaderFields();
  ResetContent();
}

// NoEncode, NoDecode and OnInitializeISO keep their values, so these settings survive reuse of the
// message.
void TNetMessage::ResetHeaderFields() {
  CCList.Clear();
  BccList.Clear();
  Date = 0;
  From = {};
  NewsGroups.clear();
  Organization.clear();
  References.clear();
  ReplyTo.Clear();
  Subject.clear();
  Recipients.Clear();
  Priority = TNetMessagePriority::mpNormal;
  ReceiptRecipient = {};
  ContentType.clear();
  CharSet.clear();
  ContentTransferEncoding.clear();
  ContentDisposition.clear();
  Sender = {};
  RawHeaders.Clear();
  ExtraHeaders.Clear();
  BoundaryStack.clear();
  MessageId.clear();
  DateText.clear();
}

void TNetMessage::ResetContent() {
  Parts.Clear();
  Body.clear();
  BodyPieces = nullptr;
}

// `text` must not view a line of Body, since Body is emptied first. "a\r\n\nb" gives "a", "" and
// "b".
void TNetMessage::SetBodyText(std::string_view text) {
  Body.clear();
  BodyPieces = nullptr;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r' && text[i] != '\n') continue;
    Body.emplace_back(text.substr(start, i - start));
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  if (start < text.size()) Body.emplace_back(text.substr(start));
}

void TNetMessage::SetAttachmentEncoding(std::string_view name) {
  const TNetMessageEncoderInfo& entry = FindEncoder(name);
  // Parts keeps the entry's address, so the entry must live as long as Parts refers to it.
  Parts.EncoderEntry = &entry;
  Parts.EncodingName = std::string(name);
}

// SetAttachmentEncoding called directly does not change what Encoding() returns; this method keeps
// the two in step.
void TNetMessage::SetEncoding(TNetMessageEncoding encoding) {
  // Looked up first, so an unregistered encoding leaves the message as it was.
  SetAttachmentEncoding(encoding == TNetMessageEncoding::meMIME ? "MIME" : "UUE");
  EncodingValue = encoding;
}

}  // namespace tesk
