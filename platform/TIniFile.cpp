#include "platform/TIniFile.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "platform/AsciiCase.h"
#include "platform/IntegerText.h"
#include "platform/PlatformErrors.h"
#include "platform/ReadRegularFile.h"
#include "platform/ReplaceFileAtomically.h"
#include "platform/WipeString.h"

namespace tesk {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// "[name]" (blanks allowed around the brackets and the name); a missing ']' ends the name at
// the line end.
bool SectionName(std::string_view content, std::string_view& name) {
  content = Trim(content);
  if (content.empty() || content.front() != '[') return false;
  content.remove_prefix(1);
  const auto close = content.find(']');
  name = Trim(content.substr(0, close));
  return true;
}

// "key=value": the key is what stands before the first '='.
bool KeyAndValue(std::string_view content, std::string_view& key, std::string_view& value) {
  const auto eq = content.find('=');
  if (eq == std::string_view::npos) return false;
  key = Trim(content.substr(0, eq));
  value = Trim(content.substr(eq + 1));
  return true;
}

std::string OneLine(std::string_view text) {
  std::string s(text);
  for (char& c : s) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return s;
}

}  // namespace

TIniFile::TIniFile(std::string path) : path_(std::move(path)) {
  TFileContents contents = ReadRegularFile(path_, kMaxFileSize, true, true);
  switch (contents.status) {
    case TFileContents::Status::Read:
      break;
    case TFileContents::Status::CannotOpen:
      // A missing file reads as empty.
      if (contents.error == ENOENT || contents.error == ENOTDIR) break;
      [[fallthrough]];
    case TFileContents::Status::NotRegular:
    case TFileContents::Status::ReadFailed:
      unreadable_ = true;
      return;
    case TFileContents::Status::TooLarge:
      throw EIniFileTooLarge(path_, std::to_string(kMaxFileSize >> 20) + " MiB");
  }
  trust_ = std::move(contents.trust);
  mode_ = contents.mode;
  std::string& data = contents.data;
  // Every line at once: a vector that grew while filled would leave short values (held
  // within their string) behind in the memory it let go.
  lines_.reserve(static_cast<std::size_t>(std::count(data.begin(), data.end(), '\n')) + 1);
  std::size_t start = 0;
  while (start < data.size()) {
    const auto lf = data.find('\n', start);
    Line line;
    if (lf == std::string::npos) {
      line.text.assign(data, start);
      start = data.size();
      // A last line that ends in CR has half a line end, not a CR in its value: a line
      // added behind it completes the CR LF, and the value must read the same before and after.
      if (!line.text.empty() && line.text.back() == '\r') {
        line.text.pop_back();
        line.eol = "\r";
      }
    } else {
      line.text.assign(data, start, lf - start);
      line.eol = "\n";
      start = lf + 1;
      if (!line.text.empty() && line.text.back() == '\r') {
        line.text.pop_back();
        line.eol = "\r\n";
      }
    }
    lines_.push_back(std::move(line));
    WipeString(line.text);  // a short line is copied by the move, not taken
  }
  WipeString(data);
}

TIniFile::~TIniFile() {
  for (Line& line : lines_) WipeString(line.text);
}

bool TIniFile::IsPrivate() const { return mode_ != 0 && (mode_ & (S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH)) == 0; }

std::string_view TIniFile::Content(std::size_t index) const {
  std::string_view text = lines_[index].text;
  if (index == 0 && text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);  // UTF-8 BOM
  return text;
}

bool TIniFile::FindSection(std::string_view section, Range& range) const {
  section = Trim(section);
  std::string_view name;
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    if (!SectionName(Content(i), name) || !EqualsIgnoringAsciiCase(name, section)) continue;
    range.header = i;
    range.end = i + 1;
    while (range.end < lines_.size() && !SectionName(Content(range.end), name)) ++range.end;
    return true;
  }
  return false;
}

bool TIniFile::FindKey(const Range& range, std::string_view key, std::size_t& index) const {
  key = Trim(key);
  std::string_view name;
  std::string_view value;
  for (std::size_t i = range.header + 1; i < range.end; ++i) {
    if (KeyAndValue(Content(i), name, value) && EqualsIgnoringAsciiCase(name, key)) {
      index = i;
      return true;
    }
  }
  return false;
}

bool TIniFile::ValueExists(std::string_view section, std::string_view key) const {
  Range range{};
  std::size_t index = 0;
  return FindSection(section, range) && FindKey(range, key, index);
}

std::string TIniFile::ReadString(std::string_view section, std::string_view key, std::string_view def) const {
  Range range{};
  std::size_t index = 0;
  if (!FindSection(section, range) || !FindKey(range, key, index)) return std::string(def);
  std::string_view name;
  std::string_view value;
  KeyAndValue(Content(index), name, value);
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
    value = value.substr(1, value.size() - 2);
  }
  return std::string(value);
}

std::int64_t TIniFile::ReadInteger(std::string_view section, std::string_view key, std::int64_t def) const {
  std::string text = ReadString(section, key, "");
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text = "$" + text.substr(2);
  }
  const IntegerText parsed = ParseInt64(text);
  return parsed.ok ? parsed.value : def;
}

bool TIniFile::ReadBool(std::string_view section, std::string_view key, bool def) const {
  return ReadInteger(section, key, def ? 1 : 0) != 0;
}

const std::string& TIniFile::LineEnd() const {
  static const std::string kLf = "\n";
  for (const Line& line : lines_) {
    if (!line.eol.empty() && line.eol != "\r") return line.eol;
  }
  return kLf;
}

void TIniFile::InsertLine(std::size_t at, std::string text) {
  if (at > 0) {
    // A half line end is completed as it was begun: "\n" alone would join a CR left at the end
    // of the text to the line end.
    std::string& before = lines_[at - 1].eol;
    if (before == "\r") before = "\r\n";
    if (before.empty()) before = LineEnd();
  }
  const std::string eol = LineEnd();
  if (lines_.size() == lines_.capacity()) {
    // Grown by hand, so that the lines left behind are wiped (see the constructor).
    std::vector<Line> larger;
    larger.reserve(lines_.capacity() * 2 + 8);
    for (Line& line : lines_) {
      larger.push_back(line);
      WipeString(line.text);
    }
    lines_.swap(larger);
  }
  lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(at), Line{std::move(text), eol});
}

void TIniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
  const std::string cleanSection = OneLine(Trim(section));
  const std::string cleanKey = OneLine(Trim(key));
  const std::string cleanValue = OneLine(value);

  Range range{};
  if (!FindSection(cleanSection, range)) {
    dirty_ = true;
    InsertLine(lines_.size(), "[" + cleanSection + "]");
    InsertLine(lines_.size(), cleanKey + "=" + cleanValue);
    return;
  }
  std::size_t index = 0;
  if (FindKey(range, cleanKey, index)) {
    // The key's own spelling and the spacing around '=' stay; only the value changes. A value
    // that stays the same leaves the file alone: a close that changed nothing writes nothing.
    std::string& text = lines_[index].text;
    std::size_t start = text.find('=') + 1;
    while (start < text.size() && IsBlank(text[start])) ++start;
    if (std::string_view(text).substr(start) == cleanValue) return;
    dirty_ = true;
    text.replace(start, std::string::npos, cleanValue);
    return;
  }
  dirty_ = true;
  std::size_t after = range.header;
  std::string_view name;
  std::string_view old;
  for (std::size_t i = range.header + 1; i < range.end; ++i) {
    if (KeyAndValue(Content(i), name, old)) after = i;
  }
  InsertLine(after + 1, cleanKey + "=" + cleanValue);
}

void TIniFile::WriteInteger(std::string_view section, std::string_view key, std::int64_t value) {
  WriteString(section, key, std::to_string(value));
}

void TIniFile::WriteBool(std::string_view section, std::string_view key, bool value) {
  WriteString(section, key, value ? "1" : "0");
}

void TIniFile::UpdateFile() {
  if (!dirty_) return;
  if (unreadable_) throw EIniFileException(path_);
  std::size_t size = 0;
  for (const Line& line : lines_) size += line.text.size() + line.eol.size();
  std::string data;
  data.reserve(size);  // one buffer, wiped below
  for (const Line& line : lines_) {
    data += line.text;
    data += line.eol;
  }
  struct TWipe {
    std::string& text;
    ~TWipe() { WipeString(text); }
  } wipe{data};
  ReplaceFileAtomically(path_, data);
  dirty_ = false;
}

}  // namespace tesk
