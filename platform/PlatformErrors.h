#pragma once

#include <stdexcept>
#include <string>
#include <utility>

namespace tesk {

// Errors of the run-time services that stand in for the platform's own. Their texts are
// what the user sees in the error box or after "ERROR: ".
class EPlatformError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A text that should hold a number does not.
class EConvertError : public EPlatformError {
 public:
  using EPlatformError::EPlatformError;
};

// A file cannot be opened: "Cannot open file \"<full path>\". <system text>".
class EFOpenError : public EPlatformError {
 public:
  EFOpenError(const std::string& fullPath, const std::string& systemText)
      : EPlatformError("Cannot open file \"" + fullPath + "\". " + systemText) {}
};

// A lock file that is not used because another user may control it: "lock file <path> is a
// link", "... is owned by <user>", "... is not a regular file".
class ELockFileRefused : public EPlatformError {
 public:
  ELockFileRefused(const std::string& path, const std::string& what)
      : EPlatformError("lock file " + path + " " + what) {}
};

// A file cannot be written: "Cannot write file \"<path>\". <system text>".
class EFWriteError : public EPlatformError {
 public:
  EFWriteError(const std::string& path, const std::string& systemText)
      : EPlatformError("Cannot write file \"" + path + "\". " + systemText) {}
};

// The settings file cannot be written: "Unable to write to <path>".
class EIniFileException : public EPlatformError {
 public:
  explicit EIniFileException(const std::string& path) : EPlatformError("Unable to write to " + path) {}

 protected:
  struct Text {
    std::string text;
  };
  explicit EIniFileException(Text text) : EPlatformError(text.text) {}
};

// The settings file was not written because its name leads through a symbolic link that
// another user controls: the save would change their file, or a file they chose.
class EIniFileLinkRefused : public EIniFileException {
 public:
  // A link that leads to a file that is not the program user's own (or to no regular file).
  static EIniFileLinkRefused ToFileOfAnotherUser(const std::string& path) {
    return EIniFileLinkRefused(
        Text{"settings file " + path + " is a link to a file owned by another user; not written"});
  }
  // A link that is owned neither by the program's user nor by root: its owner may point it anywhere.
  static EIniFileLinkRefused OwnedByAnotherUser(const std::string& path) {
    return EIniFileLinkRefused(Text{"settings file " + path + " is a link owned by another user; not written"});
  }

 private:
  explicit EIniFileLinkRefused(Text text) : EIniFileException(std::move(text)) {}
};

// A settings file too large to be one: refused whole rather than read in part, since a part
// would be saved back as the whole.
class EIniFileTooLarge : public EPlatformError {
 public:
  EIniFileTooLarge(const std::string& path, const std::string& limitText)
      : EPlatformError("settings file " + path + " is larger than " + limitText + "; not read") {}
};

}  // namespace tesk
