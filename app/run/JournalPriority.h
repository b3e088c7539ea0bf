#pragma once

#include <string_view>

#include "app/common/StatusLine.h"

namespace tesk {

// Standard error of a systemd service goes to the journal, which takes a line's priority from
// a prefix such as "<3>" (sd-daemon(3)), so that "journalctl -p err" finds the failures.

// Whether `fd` is the stream the journal reads. systemd names that stream's device and inode
// in JOURNAL_STREAM ("<device>:<inode>", decimal; systemd.exec(5)). Programs the service starts
// inherit the variable with their own, redirected, descriptors, so only the very stream counts.
bool IsJournalStream(int fd, const char* journalStream);

// The journal's priority prefix for a status line of this kind: "<3>" (error) for an error,
// a mail left waiting and a setting that keeps the mails waiting included, "<4>" (warning) for a warning, "<6>" (info)
// otherwise.
std::string_view JournalPriorityPrefix(TStatusKind kind);

}  // namespace tesk
