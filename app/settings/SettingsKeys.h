#pragma once

#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "app/settings/TSettings.h"

namespace tesk {

class TIniFile;

inline constexpr const char* SettingsSection = "Settings";

// Where a key's value lives while the program runs: a field of TSettings, whose type is the
// key's kind: text, boolean, 32-bit or 64-bit integer.
using TSettingPlace =
    std::variant<std::string TSettings::*, bool TSettings::*, std::int32_t TSettings::*, std::int64_t TSettings::*>;

enum class TSettingKind { Text, Bool, Int32, Int64 };

// Whether a save writes the key, or only the user does (in the file), or the program writes it
// with LastMessageTime alone (where the log was read up to, when the last alert went).
enum class TSettingSave { Saved, FileOnly, WithMessageTime };

struct TSettingKey {
  std::string_view Name;  // as written in the file, where it is compared without regard to case
  TSettingPlace Place;
  std::string_view Default;  // in the form the file holds it
  TSettingSave Save;
  // Integers below this read as the default (a limit in ms: negative numbers mean something
  // else further down).
  std::int64_t Minimum = std::numeric_limits<std::int64_t>::min();
  bool Secret = false;  // never shown, not even by a dry run

  TSettingKind Kind() const;
};

// Every key, in the order of reading and of saving.
std::span<const TSettingKey> SettingsKeys();

// Reads every key into its place; a missing key, or a value that is not of the key's kind,
// gives its default.
TSettings LoadSettings(const TIniFile& file);
// Writes the keys a save writes, in the table's order, from their places.
void SaveSettings(const TSettings& settings, TIniFile& file);
// Writes "LastMessageTime" and the keys kept with it (the log position, LastAlertTime).
void SaveLastMessageTime(const TSettings& settings, TIniFile& file);
// "LastMessageTime" as the file holds it now.
std::int64_t ReadLastMessageTime(const TIniFile& file);

// The settings as the run uses them, one indented "Key=value" line each (CR LF between
// them); a secret shows only whether it is set.
std::string SettingsInEffect(const TSettings& settings);

}  // namespace tesk
