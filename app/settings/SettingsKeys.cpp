/*
 * Maps each key of the settings file to the place in the form or its run state where the value
 * lives, and carries values both ways by walking one table. Loading fills each place, with the
 * default where the file gives nothing usable. Saving turns a place into text with ValueText and
 * compares it with FileText, which reads the file by the same rules as loading, so these two and
 * LoadSettings have to agree for each kind. A second save writes just the message time and the
 * keys tied to it.
 */
#include "app/settings/SettingsKeys.h"

#include <array>

#include "app/run/TForm1.h"
#include "platform/TIniFile.h"
#include "platform/WipeString.h"

namespace tesk {
namespace {

constexpr auto kSaved = TSettingSave::Saved;
constexpr std::string_view kLastMessageTime = "LastMessageTime";
constexpr auto kFileOnly = TSettingSave::FileOnly;
constexpr auto kWithMessageTime = TSettingSave::WithMessageTime;

// The first twenty keys in the order the Windows program read them; a save writes the ones
// marked kSaved in this order too.
const std::array kKeys = {
    TSettingKey{"LogFile", &TForm1::LogFileName, "", kSaved},
    TSettingKey{"EmailFrom", &TForm1::EditMailFrom, "", kSaved},
    TSettingKey{"EmailTo", &TForm1::EditMailTo, "", kSaved},
    TSettingKey{"SMSTo", &TForm1::SMSMailTo, "", kSaved},
    TSettingKey{"SMSTo2", &TForm1::SMSMailTo2, "", kSaved},
    TSettingKey{"EmailSubj", &TForm1::EditMailSubject, "", kSaved},
    TSettingKey{"EmailHost", &TForm1::EditMailHost, "", kSaved},
    TSettingKey{"Autosend", &TRunState::AutoSend, "0", kSaved},
    TSettingKey{kLastMessageTime, &TRunState::LastMessageTime, "0", kSaved},
    TSettingKey{"MinPri", &TRunState::MinPri, "0", kSaved},
    TSettingKey{"MinPriSMS", &TRunState::MinPriSMS, "0", kSaved},
    TSettingKey{"MinPriStay", &TRunState::MinPriStay, "0", kSaved},
    TSettingKey{"UseAuthentication", &TRunState::UseAuthentication, "0", kFileOnly},
    TSettingKey{"UserName", &TRunState::UserName, "", kFileOnly},
    TSettingKey{"Password", &TRunState::Password, "", kFileOnly, {}, true},
    TSettingKey{"UseAltPort", &TRunState::UseAltPort, "0", kFileOnly},
    TSettingKey{"ExtCommand", &TRunState::ExtCommand, "", kSaved},
    TSettingKey{"MatchText", &TForm1::MatchText, "", kSaved},
    TSettingKey{"AwayFile", &TForm1::AwayFile, "", kSaved},
    TSettingKey{"RunExtProg", &TForm1::RunExtProg, "0", kSaved},
    TSettingKey{"ReadTimeout", &TRunState::ReadTimeout, "60000", kFileOnly, 0},
    TSettingKey{"TLS", &TRunState::TLS, "auto", kFileOnly},
    TSettingKey{"TLSVerify", &TRunState::TLSVerify, "1", kFileOnly},
    TSettingKey{"AllowPlainAuth", &TRunState::AllowPlainAuth, "0", kFileOnly},
    TSettingKey{"PasswordCommand", &TRunState::PasswordCommand, "", kFileOnly},
    TSettingKey{"HeloName", &TRunState::HeloName, "", kFileOnly},
    TSettingKey{"MailTimeout", &TRunState::MailTimeout, "600000", kFileOnly, 0},
    TSettingKey{"Outbox", &TRunState::Outbox, "", kFileOnly},
    TSettingKey{"OutboxMaxAge", &TRunState::OutboxMaxAge, "7", kFileOnly, 0},
    TSettingKey{"OutboxMaxMB", &TRunState::OutboxMaxMB, "200", kFileOnly, 0},
    TSettingKey{"AuthMethod", &TRunState::AuthMethod, "auto", kFileOnly},
    TSettingKey{"LogDevice", &TRunState::LogDevice, "0", kWithMessageTime},
    TSettingKey{"LogInode", &TRunState::LogInode, "0", kWithMessageTime},
    TSettingKey{"LogPosition", &TRunState::LogPosition, "0", kWithMessageTime},
    TSettingKey{"LogChecksum", &TRunState::LogChecksum, "0", kWithMessageTime},
    TSettingKey{"LogPositionState", &TRunState::LogPositionState, "", kWithMessageTime},
    TSettingKey{"PushTo", &TRunState::PushTo, "", kFileOnly, {}, true},
    TSettingKey{"AlertInterval", &TRunState::AlertInterval, "0", kFileOnly, 0},
    TSettingKey{"LastAlertTime", &TRunState::LastAlertTime, "0", kWithMessageTime},
};

// Builds the number digit by digit, so "200" goes 2, 20, 200, and an empty default gives 0. A
// sign, blanks or overflow are not handled: an integer key's Default has to be plain decimal
// digits that fit its type.
std::int64_t DefaultNumber(const TSettingKey& key) {
  std::int64_t value = 0;
  for (char c : key.Default) value = value * 10 + (c - '0');
  return value;
}

// Both the range of the kind and the key's own Minimum apply, and a value outside them is replaced
// by the default, not clamped: ReadTimeout=-5 gives 60000, while 0 is accepted. The default itself
// is not checked against the range.
std::int64_t ReadNumber(const TIniFile& file, const TSettingKey& key, std::int64_t lowest, std::int64_t highest) {
  const std::int64_t fallback = DefaultNumber(key);
  const std::int64_t value = file.ReadInteger(SettingsSection, key.Name, fallback);
  return value < lowest || value < key.Minimum || value > highest ? fallback : value;
}

// The value in the form the file holds it: text as it is, booleans as "1" or "0", integers
// in decimal.
std::string ValueText(const TForm1& form, const TSettingKey& key) {
  return std::visit(
      [&](auto place) -> std::string {
        using Place = decltype(place);
        // The lambda takes place by value, so Place is the bare pointer-to-member type; taken by
        // reference, none of these comparisons would match.
        if constexpr (std::is_same_v<Place, TEdit TForm1::*>) {
          return (form.*place).Text();
        } else if constexpr (std::is_same_v<Place, TCheckBox TForm1::*>) {
          return (form.*place).Checked() ? "1" : "0";
        } else if constexpr (std::is_same_v<Place, std::string TRunState::*>) {
          return form.State.*place;
        } else if constexpr (std::is_same_v<Place, bool TRunState::*>) {
          return form.State.*place ? "1" : "0";
        } else {
          return std::to_string(form.State.*place);
        }
      },
      key.Place);
}

// The key's value as loading would take it from the file, in the form ValueText gives.
std::string FileText(const TIniFile& file, const TSettingKey& key) {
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

// The numbers are positions in TSettingPlace: 0 and 2 are the edit box and the string, 1 and 3 the
// tick box and the bool, then come the two integers. Reordering the alternatives there changes the
// kinds here without a compile error.
TSettingKind TSettingKey::Kind() const {
  switch (Place.index()) {
    case 0:
    case 2:
      return TSettingKind::Text;
    case 1:
    case 3:
      return TSettingKind::Bool;
    case 4:
      return TSettingKind::Int32;
    default:
      return TSettingKind::Int64;
  }
}

std::span<const TSettingKey> SettingsKeys() { return kKeys; }

void LoadSettings(const TIniFile& file, TForm1& form) {
  for (const TSettingKey& key : kKeys) {
    std::visit(
        [&](auto place) {
          using Place = decltype(place);
          if constexpr (std::is_same_v<Place, TEdit TForm1::*>) {
            (form.*place).SetText(file.ReadString(SettingsSection, key.Name, key.Default));
          } else if constexpr (std::is_same_v<Place, TCheckBox TForm1::*>) {
            (form.*place).SetChecked(file.ReadBool(SettingsSection, key.Name, key.Default == "1"));
          } else if constexpr (std::is_same_v<Place, std::string TRunState::*>) {
            std::string value = file.ReadString(SettingsSection, key.Name, key.Default);
            form.State.*place = value;
            WipeString(value);  // a secret is kept once
          } else if constexpr (std::is_same_v<Place, bool TRunState::*>) {
            form.State.*place = file.ReadBool(SettingsSection, key.Name, key.Default == "1");
          } else if constexpr (std::is_same_v<Place, std::int32_t TRunState::*>) {
            // The cast loses nothing: ReadNumber returns a value within the 32-bit limits or the
            // table's default, which has to fit as well.
            form.State.*place = static_cast<std::int32_t>(ReadNumber(file, key, std::numeric_limits<std::int32_t>::min(),
                                                                     std::numeric_limits<std::int32_t>::max()));
          } else {
            form.State.*place = ReadNumber(file, key, std::numeric_limits<std::int64_t>::min(),
                                           std::numeric_limits<std::int64_t>::max());
          }
        },
        key.Place);
  }
}

// A value the file already holds, in whatever form the user wrote it ("0x10" for 16, "yes" for
// false), stays as it is: a save changes only what the run changed.
void SaveSettings(const TForm1& form, TIniFile& file) {
  for (const TSettingKey& key : kKeys) {
    // FileOnly and WithMessageTime keys are left alone here, so this save neither touches the
    // entries that are the user's to write nor stores a log position. LastMessageTime is marked
    // Saved and is written here too.
    if (key.Save != TSettingSave::Saved) continue;
    const std::string value = ValueText(form, key);
    // Without the ValueExists test, a key missing from the file whose value equals its default
    // would count as unchanged, since FileText returns the default for it, and would not be
    // written.
    if (file.ValueExists(SettingsSection, key.Name) && FileText(file, key) == value) continue;
    file.WriteString(SettingsSection, key.Name, value);
  }
}

// LastMessageTime carries the mark Saved, so it is picked by name and the others by their mark.
// They are written without a comparison with the file, and from the same form, so that the time
// and the log position stay in step.
void SaveLastMessageTime(const TForm1& form, TIniFile& file) {
  for (const TSettingKey& key : kKeys)
    if (key.Name == kLastMessageTime || key.Save == kWithMessageTime)
      file.WriteString(SettingsSection, key.Name, ValueText(form, key));
}

// Reads the file directly, past the table and the form, so the fallback 0 here has to match the
// default in the LastMessageTime row.
std::int64_t ReadLastMessageTime(const TIniFile& file) { return file.ReadInteger(SettingsSection, kLastMessageTime, 0); }

std::string SettingsInEffect(const TForm1& form) {
  std::string text;
  for (const TSettingKey& key : kKeys) {
    std::string value = ValueText(form, key);
    // An empty secret is not replaced, so it appears as "Password=", and a set one as
    // "Password=(set, not shown)".
    if (key.Secret && !value.empty()) {
      WipeString(value);  // the shorter text would overwrite only the start of it
      value = "(set, not shown)";
    }
    if (!text.empty()) text += "\r\n";
    text.append("  ").append(key.Name).append("=").append(value);
  }
  return text;
}

}  // namespace tesk
