#pragma once

// The names and files of an outbox folder, for TOutbox (TOutbox.cpp and TOutboxLimits.cpp).
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tesk::outbox_files {

inline constexpr std::string_view kMessageSuffix = ".eml";
inline constexpr std::string_view kEnvelopeSuffix = ".env";
// "<20-digit microseconds>-<8 hex digits>"
inline constexpr std::size_t kTimeDigits = 20;
inline constexpr std::size_t kRandomDigits = 8;
inline constexpr std::size_t kIdLength = kTimeDigits + 1 + kRandomDigits;
inline constexpr std::int64_t kSecondsPerDay = 24 * 60 * 60;
inline constexpr std::uint64_t kBytesPerMB = 1024 * 1024;

// strerror(errno)
std::string SystemText();
bool IsId(std::string_view name);
// The id of a file name "<id><suffix>", or empty.
std::string_view IdOf(std::string_view name, std::string_view suffix);
// The names in the folder at `at` (shown as `folder`); throws EOutboxError.
std::vector<std::string> FolderNames(const std::string& at, const std::string& folder);
// The file's size and change time; false when it is not a regular file (or not there).
bool RegularFile(const std::string& path, struct stat& st);
// A file no bigger than an envelope may be, read whole; throws EOutboxError.
std::string ReadSmallFile(const std::string& path);

}  // namespace tesk::outbox_files
