/*
 * Moves settings between the [Settings] section of an INI file and a TSettings, and words two
 * messages about that file. LoadSettings fills each field, with a default for a key that is
 * missing. The two save functions open the same path afresh, set values and finish with
 * UpdateFile; the keys the header marks read only are loaded but not saved. Nothing is kept
 * between calls, so the file is the only shared state.
 */
#include "app/TSettings.h"

#include <limits>

#include "platform/TIniFile.h"

namespace tesk {
namespace {

// Reads 64 bits first so that the range test sees the real number: 3000000000 gives 0, like a
// missing key, where a bare cast would wrap to -1294967296.
std::int32_t ReadInt32(const TIniFile& ini, const char* key) {
  const std::int64_t v = ini.ReadInteger(SettingsSection, key, 0);
  if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max()) return 0;
  return static_cast<std::int32_t>(v);
}

}  // namespace

TSettings LoadSettings(const std::string& path) {
  const TIniFile ini(path);
  TSettings s;
  s.LogFile = ini.ReadString(SettingsSection, "LogFile", "");
  s.EmailFrom = ini.ReadString(SettingsSection, "EmailFrom", "");
  s.EmailTo = ini.ReadString(SettingsSection, "EmailTo", "");
  s.SMSTo = ini.ReadString(SettingsSection, "SMSTo", "");
  s.SMSTo2 = ini.ReadString(SettingsSection, "SMSTo2", "");
  s.EmailSubj = ini.ReadString(SettingsSection, "EmailSubj", "");
  s.EmailHost = ini.ReadString(SettingsSection, "EmailHost", "");
  s.Autosend = ini.ReadBool(SettingsSection, "Autosend", false);
  // Read at full width, not through ReadInt32, which would turn a time above 2147483647 into 0.
  s.LastMessageTime = ini.ReadInteger(SettingsSection, "LastMessageTime", 0);
  s.MinPri = ReadInt32(ini, "MinPri");
  s.MinPriSMS = ReadInt32(ini, "MinPriSMS");
  s.MinPriStay = ReadInt32(ini, "MinPriStay");
  s.UseAuthentication = ini.ReadBool(SettingsSection, "UseAuthentication", false);
  s.UserName = ini.ReadString(SettingsSection, "UserName", "");
  s.Password = ini.ReadString(SettingsSection, "Password", "");
  s.UseAltPort = ini.ReadBool(SettingsSection, "UseAltPort", false);
  s.ExtCommand = ini.ReadString(SettingsSection, "ExtCommand", "");
  s.MatchText = ini.ReadString(SettingsSection, "MatchText", "");
  s.AwayFile = ini.ReadString(SettingsSection, "AwayFile", "");
  s.RunExtProg = ini.ReadBool(SettingsSection, "RunExtProg", false);
  // Negative values mean "the object's default" or "no limit" further down; 0 is the
  // documented way to ask for no limit, so anything below it keeps the default.
  const std::int64_t timeout = ini.ReadInteger(SettingsSection, "ReadTimeout", 60000);
  // -5 or 3000000000 leaves the initializer of TSettings standing, while a missing key takes the
  // 60000 passed above; the two must stay equal for there to be one default. The upper bound keeps
  // the cast lossless.
  if (timeout >= 0 && timeout <= std::numeric_limits<int>::max()) s.ReadTimeout = static_cast<int>(timeout);
  s.TLS = ini.ReadString(SettingsSection, "TLS", "auto");
  // A file without this key or the next gets the stricter choice in both: the certificate is
  // checked and a plain password is not allowed.
  s.TLSVerify = ini.ReadBool(SettingsSection, "TLSVerify", true);
  s.AllowPlainAuth = ini.ReadBool(SettingsSection, "AllowPlainAuth", false);
  s.PasswordCommand = ini.ReadString(SettingsSection, "PasswordCommand", "");
  return s;
}

// LastMessageTime is among the keys written, so s must carry the newest value: a TSettings loaded
// before a SaveLastMessageTime call would put the earlier time back.
void SaveSettings(const std::string& path, const TSettings& s) {
  TIniFile ini(path);
  ini.WriteString(SettingsSection, "LogFile", s.LogFile);
  ini.WriteString(SettingsSection, "EmailFrom", s.EmailFrom);
  ini.WriteString(SettingsSection, "EmailTo", s.EmailTo);
  ini.WriteString(SettingsSection, "SMSTo", s.SMSTo);
  ini.WriteString(SettingsSection, "SMSTo2", s.SMSTo2);
  ini.WriteString(SettingsSection, "EmailSubj", s.EmailSubj);
  ini.WriteString(SettingsSection, "EmailHost", s.EmailHost);
  ini.WriteBool(SettingsSection, "Autosend", s.Autosend);
  ini.WriteInteger(SettingsSection, "LastMessageTime", s.LastMessageTime);
  ini.WriteInteger(SettingsSection, "MinPri", s.MinPri);
  ini.WriteInteger(SettingsSection, "MinPriSMS", s.MinPriSMS);
  ini.WriteInteger(SettingsSection, "MinPriStay", s.MinPriStay);
  ini.WriteString(SettingsSection, "ExtCommand", s.ExtCommand);
  ini.WriteString(SettingsSection, "MatchText", s.MatchText);
  ini.WriteString(SettingsSection, "AwayFile", s.AwayFile);
  ini.WriteBool(SettingsSection, "RunExtProg", s.RunExtProg);
  // Keep this last: a value set after it would not be part of the replacement.
  ini.UpdateFile();
}

// Takes the time alone rather than a TSettings, so no other key can be overwritten with a value
// loaded earlier.
void SaveLastMessageTime(const std::string& path, std::int64_t lastMessageTime) {
  TIniFile ini(path);
  ini.WriteInteger(SettingsSection, "LastMessageTime", lastMessageTime);
  ini.UpdateFile();
}

// Autosend=1 has to be named because LoadSettings takes a missing Autosend as false.
std::string NoSettingsFileText(const std::string& path) {
  return "No settings file, so no mail is sent: put EmailHost, EmailFrom, EmailTo and Autosend=1 under [Settings] in " +
         path + " (man tesk-sysmsg)";
}

std::string PasswordNotPrivateText(const std::string& path) {
  return "ERROR: settings file " + path + " holds a password and must be private: chmod 600 " + path;
}

}  // namespace tesk
