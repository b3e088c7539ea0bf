#pragma once

#include <chrono>
#include <stdexcept>
#include <string>

namespace tesk {

// The "PasswordCommand" setting could not give a password. The text is for a status line and
// never holds anything the command printed.
class EPasswordCommandFailed : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Runs `commandLine` with /bin/sh -c (the user's own setting, from a private settings file),
// standard input from /dev/null and standard error left to ours, and returns the first line of
// its standard output without the line end: the password, kept in a keyring or an encrypted
// store rather than in the settings file. The line is taken as soon as its LF arrives (or the
// command ends, or its output does); the command then has one more second to end, its further
// output read and dropped. Either way its process group is then ended with SIGKILL, so that
// neither the command nor a child it left holding the pipe delays the send; a command that
// was still running then has answered all the same. A failed start, an exit status other
// than 0 or an end by a signal before that second is up, no line within `limit` or an empty
// first line raise EPasswordCommandFailed.
inline constexpr std::chrono::milliseconds kPasswordCommandLimit = std::chrono::seconds(60);
std::string RunPasswordCommand(const std::string& commandLine, std::chrono::milliseconds limit = kPasswordCommandLimit);

}  // namespace tesk
