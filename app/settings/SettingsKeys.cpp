/*
 * Loads, saves and prints the settings from one table, kKeys, so a new setting needs a field and a
 * row here and no change to the functions. A row's Place points to a TSettings field, and the type
 * of that field decides how the file's text is read and written. Numbers pass through ReadNumber,
 * which puts the default in place of a value out of range. ValueText and FileText give the value
 * in memory and the value in the file in the same form, which lets SaveSettings compare them.
 */
#include "app/settings/SettingsKeys.h"

#include <array>

#include "platform/TIniFile.h"
#include "platform/WipeString.h"

namespace tesk {
namespace {

constexpr auto kSaved = TSettingSave::Saved;
// Named once because SaveLastMessageTime picks this row by its name and ReadLastMessageTime reads
// the key without the table; the three uses have to spell it alike.
constexpr std::string_view kLastMessageTime = "LastMessageTime";
constexpr auto kFileOnly = TSettingSave::FileOnly;
constexpr auto kWithMessageTime = TSettingSave::WithMessageTime;

// The first twenty keys in the order the Windows program read them; a save writes the ones
// marked kSaved in this order too.
const std::array kKeys = {
    TSettingKey{"LogFile", &TSettings::LogFile, "", kSaved},
    TSettingKey{"EmailFrom", &TSettings::EmailFrom, "", kSaved},
    TSettingKey{"EmailTo", &TSettings::EmailTo, "", kSaved},
    TSettingKey{"SMSTo", &TSettings::SMSTo, "", kSaved},
    TSettingKey{"SMSTo2", &TSettings::SMSTo2, "", kSaved},
    TSettingKey{"EmailSubj", &TSettings::EmailSubj, "", kSaved},
    TSettingKey{"EmailHost", &TSettings::EmailHost, "", kSaved},
    TSettingKey{"Autosend", &TSettings::AutoSend, "0", kSaved},
    TSettingKey{kLastMessageTime, &TSettings::LastMessageTime, "0", kSaved},
    TSettingKey{"MinPri", &TSettings::MinPri, "0", kSaved},
    TSettingKey{"MinPriSMS", &TSettings::MinPriSMS, "0", kSaved},
    TSettingKey{"MinPriStay", &TSettings::MinPriStay, "0", kSaved},
    TSettingKey{"UseAuthentication", &TSettings::UseAuthentication, "0", kFileOnly},
    TSettingKey{"UserName", &TSettings::UserName, "", kFileOnly},
    TSettingKey{"Password", &TSettings::Password, "", kFileOnly, {}, true},
    TSettingKey{"UseAltPort", &TSettings::UseAltPort, "0", kFileOnly},
    TSettingKey{"ExtCommand", &TSettings::ExtCommand, "", kSaved},
    TSettingKey{"MatchText", &TSettings::MatchText, "", kSaved},
    TSettingKey{"AwayFile", &TSettings::AwayFile, "", kSaved},
    TSettingKey{"RunExtProg", &TSettings::RunExtProg, "0", kSaved},
    TSettingKey{"ReadTimeout", &TSettings::ReadTimeout, "60000", kFileOnly, 0},
    TSettingKey{"TLS", &TSettings::TLS, "auto", kFileOnly},
    TSettingKey{"TLSVerify", &TSettings::TLSVerify, "1", kFileOnly},
    TSettingKey{"AllowPlainAuth", &TSettings::AllowPlainAuth, "0", kFileOnly},
    TSettingKey{"PasswordCommand", &TSettings::PasswordCommand, "", kFileOnly},
    TSettingKey{"HeloName", &TSettings::HeloName, "", kFileOnly},
    TSettingKey{"MailTimeout", &TSettings::MailTimeout, "600000", kFileOnly, 0},
    TSettingKey{"Outbox", &TSettings::Outbox, "", kFileOnly},
    TSettingKey{"OutboxMaxAge", &TSettings::OutboxMaxAge, "7", kFileOnly, 0},
    TSettingKey{"OutboxMaxMB", &TSettings::OutboxMaxMB, "200", kFileOnly, 0},
    TSettingKey{"AuthMethod", &TSettings::AuthMethod, "auto", kFileOnly},
    TSettingKey{"LogDevice", &TSettings::LogDevice, "0", kWithMessageTime},
    TSettingKey{"LogInode", &TSettings::LogInode, "0", kWithMessageTime},
    TSettingKey{"LogPosition", &TSettings::LogPosition, "0", kWithMessageTime},
    TSettingKey{"LogChecksum", &TSettings::LogChecksum, "0", kWithMessageTime},
    TSettingKey{"LogPositionState", &TSettings::LogPositionState, "", kWithMessageTime},
    TSettingKey{"PushTo", &TSettings::PushTo, "", kFileOnly, {}, true},
    TSettingKey{"AlertInterval", &TSettings::AlertInterval, "0", kFileOnly, 0},
    TSettingKey{"LastAlertTime", &TSettings::LastAlertTime, "0", kWithMessageTime},
};

// Folds the digits from the left: "200" goes 2, 20, 200. There is no test for a sign or a letter,
// so the Default of an integer row must be plain digits; an empty one would give 0.
std::int64_t DefaultNumber(const TSettingKey& key) {
  std::int64_t value = 0;
  for (char c : key.Default) value = value * 10 + (c - '0');
  return value;
}

// A value out of range falls back to the default and is not clamped to the nearest bound:
// ReadTimeout=-5 is under its Minimum of 0 and gives 60000, and MinPri=3000000000 is over the
// 32-bit maximum and gives 0. The caller passes the range of the field's type; the row can narrow
// it from below.
std::int64_t ReadNumber(const TIniFile& file, const TSettingKey& key, std::int64_t lowest, std::int64_t highest) {
  const std::int64_t fallback = DefaultNumber(key);
  const std::int64_t value = file.ReadInteger(SettingsSection, key.Name, fallback);
  return value < lowest || value < key.Minimum || value > highest ? fallback : value;
}

// The value in the form the file holds it: text as it is, booleans as "1" or "0", integers
// in decimal.
std::string ValueText(const TSettings& settings, const TSettingKey& key) {
  return std::visit(
      [&](auto place) -> std::string {
        using Place = decltype(place);
        if constexpr (std::is_same_v<Place, std::string TSettings::*>) {
          return settings.*place;
        } else if constexpr (std::is_same_v<Place, bool TSettings::*>) {
          return settings.*place ? "1" : "0";
        } else {
          return std::to_string(settings.*place);
        }
      },
      key.Place);
}

// The key's value as loading would take it from the file, in the form ValueText gives.
std::string FileText(const TIniFile& file, const TSettingKey& key) {
  // Reads with the same defaults and ranges as LoadSettings. If the two differed, SaveSettings
  // would compare against a value the run never loaded.
  switch (key.Kind()) {
    case TSettingKind::Text:
      return file.ReadString(SettingsSection, key.Name, key.Default);
    case TSettingKind::Bool:
      return file.ReadBool(SettingsSection, key.Name, key.Default == "1") ? "1" : "0";
    case TSettingKind::Int32:
      return std::to_string(
          ReadNumber(file, key, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
    case TSettingKind::Int64:
      break;
  }
  return std::to_string(
      ReadNumber(file, key, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()));
}

}  // namespace

TSettingKind TSettingKey::Kind() const {
  // The numbers are positions in TSettingPlace, so a change to the order of that variant's types
  // has to be made here too.
  switch (Place.index()) {
    case 0:
      return TSettingKind::Text;
    case 1:
      return TSettingKind::Bool;
    case 2:
      return TSettingKind::Int32;
    default:
      return TSettingKind::Int64;
  }
}

std::span<const TSettingKey> SettingsKeys() { return kKeys; }

TSettings LoadSettings(const TIniFile& file) {
  TSettings settings;
  for (const TSettingKey& key : kKeys) {
    std::visit(
        [&](auto place) {
          using Place = decltype(place);
          if constexpr (std::is_same_v<Place, std::string TSettings::*>) {
            std::string value = file.ReadString(SettingsSection, key.Name, key.Default);
            settings.*place = value;
            WipeString(value);  // a secret is kept once
          } else if constexpr (std::is_same_v<Place, bool TSettings::*>) {
            settings.*place = file.ReadBool(SettingsSection, key.Name, key.Default == "1");
          } else if constexpr (std::is_same_v<Place, std::int32_t TSettings::*>) {
            // ReadNumber has already kept the value within 32 bits, so the cast loses nothing.
            settings.*place = static_cast<std::int32_t>(ReadNumber(file, key, std::numeric_limits<std::int32_t>::min(),
                                                                   std::numeric_limits<std::int32_t>::max()));
          } else {
            settings.*place = ReadNumber(file, key, std::numeric_limits<std::int64_t>::min(),
                                         std::numeric_limits<std::int64_t>::max());
          }
        },
        key.Place);
  }
  return settings;
}

// A value the file already holds, in whatever form the user wrote it ("0x10" for 16, "yes" for
// false), stays as it is: a save changes only what the run changed.
void SaveSettings(const TSettings& settings, TIniFile& file) {
  for (const TSettingKey& key : kKeys) {
    if (key.Save != TSettingSave::Saved) continue;
    const std::string value = ValueText(settings, key);
    // ValueExists is needed because FileText gives the default for a missing key: with MinPri
    // absent and 0 in memory both sides are "0", yet MinPri=0 is still written.
    if (file.ValueExists(SettingsSection, key.Name) && FileText(file, key) == value) continue;
    file.WriteString(SettingsSection, key.Name, value);
  }
}

void SaveLastMessageTime(const TSettings& settings, TIniFile& file) {
  // LastMessageTime is marked kSaved, so that SaveSettings writes it as well, and has to be picked
  // here by name. Unlike SaveSettings, this writes without first comparing with the file.
  for (const TSettingKey& key : kKeys)
    if (key.Name == kLastMessageTime || key.Save == kWithMessageTime)
      file.WriteString(SettingsSection, key.Name, ValueText(settings, key));
}

std::int64_t ReadLastMessageTime(const TIniFile& file) {
  // Asks the file and not a loaded TSettings, whose value may have moved on during the run; a
  // missing key gives 0.
  return file.ReadInteger(SettingsSection, kLastMessageTime, 0);
}

std::string SettingsInEffect(const TSettings& settings) {
  std::string text;
  for (const TSettingKey& key : kKeys) {
    std::string value = ValueText(settings, key);
    // An empty secret is left as it is, so that "Password=" tells the reader that none is set.
    if (key.Secret && !value.empty()) {
      WipeString(value);  // the shorter text would overwrite only the start of it
      value = "(set, not shown)";
    }
    // The break goes before each line but the first, so the text does not end in CR LF.
    if (!text.empty()) text += "\r\n";
    text.append("  ").append(key.Name).append("=").append(value);
  }
  return text;
}

}  // namespace tesk
