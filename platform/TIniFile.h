#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/FileTrust.h"

namespace tesk {

// A settings file in the profile (INI) format, read the way the profile functions of the
// original platform read it: section and key names without regard to (ASCII) case, blanks
// around a key and a value dropped, one pair of surrounding double quotes dropped, CR LF and
// LF lines alike, the first of duplicate sections or keys wins. A value is read whole, however
// long: a value cut on reading would be saved cut.
//
// The file is read once, by the constructor; writes change the text held in memory, where a
// key's line is replaced in place or a new line is added at the end of its section (a missing
// section is appended to the file). Every other line is kept byte for byte. UpdateFile()
// replaces the file on disk atomically.
class TIniFile {
 public:
  // No settings file is this large; one that is, is refused whole instead of read in part.
  static constexpr std::size_t kMaxFileSize = std::size_t{2} << 20;

  // Reads the file when it exists; a missing file reads as empty, and so does one that cannot
  // be read (which is then never overwritten). Throws EIniFileTooLarge for a file of more
  // than kMaxFileSize bytes.
  explicit TIniFile(std::string path);
  // The text held, a password's line included, is wiped.
  ~TIniFile();
  TIniFile(const TIniFile&) = delete;
  TIniFile& operator=(const TIniFile&) = delete;

  const std::string& FileName() const { return path_; }
  // The trust rule applied to the file as it was read (CheckOpenFileTrust); a missing file,
  // from which nothing was read, is trusted.
  const TFileTrust& Trust() const { return trust_; }
  // Neither group nor others may read or write the file that was read (a missing one is not
  // private: it holds nothing either way).
  bool IsPrivate() const;

  std::string ReadString(std::string_view section, std::string_view key, std::string_view def) const;
  // The file holds the key in the section.
  bool ValueExists(std::string_view section, std::string_view key) const;
  // A value of more than two characters that begins "0x" or "0X" is hexadecimal; otherwise
  // the run-time integer conversion applies. Missing or invalid values give the default.
  std::int64_t ReadInteger(std::string_view section, std::string_view key, std::int64_t def) const;
  // The value read as an integer with the default 0 or 1; non-zero is true.
  bool ReadBool(std::string_view section, std::string_view key, bool def) const;

  // A line break in a name or value would split the line and change the file's structure,
  // so CR and LF are written as blanks.
  void WriteString(std::string_view section, std::string_view key, std::string_view value);
  void WriteInteger(std::string_view section, std::string_view key, std::int64_t value);
  void WriteBool(std::string_view section, std::string_view key, bool value);  // "1" / "0"

  // Writes pending changes, if any, with ReplaceFileAtomically (see there: modes, owners,
  // links). On failure throws EIniFileException(FileName()), or its subclass
  // EIniFileLinkRefused, and the old file is left as it was; the changes stay pending, so a
  // later call tries again.
  void UpdateFile();

 private:
  struct Line {
    std::string text;  // without the line end
    std::string eol;   // "\r\n", "\n", or "" for a last line without line end
  };
  struct Range {
    std::size_t header;  // index of the section line
    std::size_t end;     // one past the section's last line
  };

  std::string_view Content(std::size_t index) const;
  bool FindSection(std::string_view section, Range& range) const;
  bool FindKey(const Range& range, std::string_view key, std::size_t& index) const;
  const std::string& LineEnd() const;
  void InsertLine(std::size_t at, std::string text);

  std::string path_;
  TFileTrust trust_;
  mode_t mode_ = 0;  // 0: nothing was read
  std::vector<Line> lines_;
  bool dirty_ = false;
  bool unreadable_ = false;  // exists but could not be read: never overwrite it
};

}  // namespace tesk
