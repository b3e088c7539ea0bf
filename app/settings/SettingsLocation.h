#pragma once

#include <optional>
#include <string>

namespace tesk {

// The settings file's name in the program's directory.
inline constexpr const char* SettingsBaseName = "TeskSysMessage.INI";

// The settings file: `overridePath` when given (--settings=PATH); otherwise
// "TeskSysMessage.INI" beside the program file when that file exists, or when its directory
// is writable and is not one of the system's program directories (/usr/..., /bin, /sbin,
// /opt/...: root may write there, but an installed program keeps no settings there);
// otherwise the user's configuration directory + "/tesk-sysmsg/TeskSysMessage.INI".
// Nothing is created here: TIniFile::UpdateFile creates missing directories.
std::string SettingsFilePath(const std::optional<std::string>& overridePath);
// The same choice for a given program directory (with its trailing '/').
std::string SettingsFilePathIn(const std::string& exeDir, const std::optional<std::string>& overridePath);

// The file a run locks (TFileLock) while it uses the settings file and the outbox:
// "<settings file>.lock", the settings file named by its real path (links followed), so that
// runs through a link and through the file itself take the same lock. A name that finds no
// file yet is taken with its folder's real path.
std::string RunLockPathFor(const std::string& settingsPath);

}  // namespace tesk
