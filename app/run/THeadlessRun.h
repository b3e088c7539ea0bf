#pragma once

#include <cstdio>
#include <string>

#include "app/common/CmdLin.h"

namespace tesk {

// A whole run without a window, for cron jobs and timers on machines without a display: the
// run (TRun) starts as always and no clicks happen; the message lines go to `out` (see below)
// and are not kept, every status line to `err` as it is written, every message box and error
// to `err` as "Error: " and its text; a stream that is a terminal gets control bytes in caret
// notation (see TerminalText.h). Then the run saves as a window's close would (the settings
// are saved when the log file exists). Returns the exit status, read from the kinds of the
// status lines (see TExitStatus): 0 when no error line and no box occurred; 75 (EX_TEMPFAIL)
// when every failure was a mail left waiting in the outbox; 78 (EX_CONFIG) when the settings
// keep mails waiting and every other failure was a mail left waiting; 1 otherwise, or when the
// lines could not be written to `out` for another reason than a reader that has gone (which
// only ends the output).
// With `dryRun` the run sends, runs and writes nothing and says instead what it would do.
// `out` gets the records new to this run as they are read (the log read from the position the
// last run remembered, when it still holds); with `allRecords` every record of the log.
int RunHeadless(const TCmdLin& commandLine, const std::string& settingsFileName, std::FILE* out, std::FILE* err,
                bool dryRun = false, bool allRecords = false);

}  // namespace tesk
