#pragma once

#include <cstdint>
#include <string>

namespace tesk {

// The keys of the settings file, section "Settings", with their defaults.
struct TSettings {
  std::string LogFile;
  std::string EmailFrom;
  std::string EmailTo;
  std::string SMSTo;
  std::string SMSTo2;
  std::string EmailSubj;
  std::string EmailHost;
  bool Autosend = false;
  std::int64_t LastMessageTime = 0;
  std::int32_t MinPri = 0;
  std::int32_t MinPriSMS = 0;
  std::int32_t MinPriStay = 0;
  bool UseAuthentication = false;  // read only: the user's own, never written
  std::string UserName;            // read only
  std::string Password;            // read only; never shown, logged or written
  bool UseAltPort = false;         // read only
  std::string ExtCommand;
  std::string MatchText;
  std::string AwayFile;
  bool RunExtProg = false;
  int ReadTimeout = 60000;         // read only, optional: ms to wait for an SMTP reply, 0 = no limit
  // Read only, optional: how the mail connection is encrypted ("auto", "starttls", "tls",
  // "off"; see ParseTLSSetting), whether the server's certificate is checked, whether a
  // password may cross an unencrypted connection to another machine, and a command that
  // prints the password (used instead of "Password" when set).
  std::string TLS = "auto";
  bool TLSVerify = true;
  bool AllowPlainAuth = false;
  std::string PasswordCommand;
};

inline constexpr const char* SettingsSection = "Settings";

// Reads every key; a missing file, section or key, or a value that is not a number where one
// is expected, gives the default.
TSettings LoadSettings(const std::string& path);

// Writes the keys the window lets the user change, in one atomic replacement of the file;
// "UseAuthentication", "UserName", "Password", "UseAltPort", "ReadTimeout", "TLS", "TLSVerify",
// "AllowPlainAuth" and "PasswordCommand" stay as the user wrote them. Throws EIniFileException ("Unable to write to <path>").
void SaveSettings(const std::string& path, const TSettings& settings);

// Writes "LastMessageTime" alone. Throws EIniFileException.
void SaveLastMessageTime(const std::string& path, std::int64_t lastMessageTime);

// The note of a run that found no settings file where an installed program keeps it: where
// the file is expected and the keys that make a run send its alert mail.
std::string NoSettingsFileText(const std::string& path);

// The status line of a send that would log in while the password sits in a file that others
// may read or change.
std::string PasswordNotPrivateText(const std::string& path);

}  // namespace tesk
