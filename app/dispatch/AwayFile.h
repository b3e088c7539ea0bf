#pragma once

#include <string>

#include "app/common/StatusLine.h"

namespace tesk {

// Whether the AwayFile setting holds the SMS mails and pushes back: a file of that name exists
// that only the user or root could have put there and that others cannot remove (the trust
// rule of the settings file, see CheckFileTrust). One that another user could have created, in
// a folder others may write, decides nothing: who is woken must not be another user's choice.
// Such a file gets a warning line in `sink`, when given.
bool AwayFileInForce(const std::string& path, TStatusSink* sink = nullptr);

}  // namespace tesk
