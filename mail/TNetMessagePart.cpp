#include "mail/TNetMessagePart.h"

namespace tesk {

void TNetMessagePart::AssignPart(const TNetMessagePart& source) {
  SetContentTransfer(source.ContentTransfer());
  SetContentType(source.ContentType());
  ExtraHeaders = source.ExtraHeaders;
}

void TNetText::Assign(const TNetText& source) {
  AssignPart(source);
  TextLines = source.TextLines;
}

TNetAttachment::TNetAttachment(std::string path) : PartFileName(FileNameOfPath(path)) { SourcePath = std::move(path); }

TNetAttachment::TNetAttachment(std::string_view name, std::shared_ptr<const THeldFile> file)
    : PartFileName(FileNameOfPath(name)) {
  SourceFile = std::move(file);
}

void TNetAttachment::Assign(const TNetAttachment& source) {
  AssignPart(source);
  SetDisposition(source.Disposition());
  PartFileName = source.PartFileName;
}

std::string FileNameOfPath(std::string_view path) {
  // "C:\logs\a.txt" gives "a.txt"; a path ending in a separator gives an empty name.
  const std::size_t cut = path.find_last_of("/\\:");
  return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

}  // namespace tesk
