#pragma once

#include <string>
#include <string_view>

#include "app/TLogSink.h"
#include "app/TRunState.h"
#include "platform/LocalTime.h"

namespace tesk {

// Reads the whole message log once: sets LogSize (-1 when the file cannot be opened), empties
// MessageMemo and MatchedMessage, then parses every line. A file that cannot be opened, or a
// read that fails part-way, ends the reading with sink.LogUnreadable(); what was read before
// stays. Errors thrown by the sink (a close that cannot save the settings) pass through.
void ReadLog(const std::string& path, std::string_view matchText, TRunState& state, TLogSink& sink,
             TLocalTimeFormatter& formatter);

}  // namespace tesk
