#pragma once

#include <stdexcept>
#include <string>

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
};

}  // namespace tesk
