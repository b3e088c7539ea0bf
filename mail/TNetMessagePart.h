#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "mail/TNetHeaderList.h"
#include "platform/THeldFile.h"

namespace tesk {

// A part of a multipart message. Only its descendants TNetText and TNetAttachment exist.
class TNetMessagePart {
 public:
  TNetHeaderList ExtraHeaders;  // written after the part's own headers
  TNetHeaderList PartHeaders;   // Content-Type, Content-Transfer-Encoding, Content-Disposition
  std::string SourcePath;       // an attachment's file, opened when the message is written
  // An attachment's bytes from a file held open (its first Size() bytes): SourcePath is then
  // never opened.
  std::shared_ptr<const THeldFile> SourceFile;

  virtual ~TNetMessagePart() = default;

  std::string ContentType() const { return PartHeaders.ValueOf("Content-Type"); }
  void SetContentType(std::string_view value) { PartHeaders.SetHeader("Content-Type", value); }
  std::string ContentTransfer() const { return PartHeaders.ValueOf("Content-Transfer-Encoding"); }
  void SetContentTransfer(std::string_view value) { PartHeaders.SetHeader("Content-Transfer-Encoding", value); }

 protected:
  TNetMessagePart() = default;
  TNetMessagePart(const TNetMessagePart&) = default;
  TNetMessagePart& operator=(const TNetMessagePart&) = default;
  void AssignPart(const TNetMessagePart& source);
};

// A text part, written in quoted-printable unless its ContentTransfer says otherwise.
class TNetText : public TNetMessagePart {
 public:
  std::vector<std::string> TextLines;

  explicit TNetText(std::vector<std::string> lines = {}) : TextLines(std::move(lines)) {}
  void Assign(const TNetText& source);
};

// A file sent with the message. The file is read only when the message is written, and
// never deleted by the attachment.
class TNetAttachment : public TNetMessagePart {
 public:
  std::string PartFileName;  // the file name written into the part's headers

  explicit TNetAttachment(std::string path);
  // The bytes of `file`, named after `name`'s last part.
  TNetAttachment(std::string_view name, std::shared_ptr<const THeldFile> file);

  std::string Disposition() const { return PartHeaders.ValueOf("Content-Disposition"); }
  void SetDisposition(std::string_view value) { PartHeaders.SetHeader("Content-Disposition", value); }
  void Assign(const TNetAttachment& source);
};

// The text of `path` after its last directory separator ('/', '\\' or ':').
std::string FileNameOfPath(std::string_view path);

}  // namespace tesk
