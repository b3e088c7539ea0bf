#pragma once

#include <cstddef>
#include <string_view>

namespace tesk {

// Text from the log shown on a terminal: a byte the terminal would act on instead of showing
// it (ESC starts an escape sequence that may move the cursor, clear the screen or set the
// window title; CR overwrites the line) is shown in caret notation instead.

// The C0 controls but TAB and LF (which ends lines), and DEL.
inline bool IsTerminalControl(char c) {
  return (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n') || c == 0x7F;
}

// The position of the first terminal control in `text`, or text.size() when there is none.
std::size_t FindTerminalControl(std::string_view text);

// The caret notation of a terminal control: "^@" for NUL, "^A" to "^_" for the others of C0
// ("^[" for ESC), "^?" for DEL.
std::string_view CaretNotation(char control);

// Hands `text` to `write(std::string_view)` as a terminal should show it: the runs between
// terminal controls as they are, each control as its caret notation. Text without controls
// goes in one call, not copied.
template <typename Write>
void WriteForTerminal(std::string_view text, Write&& write) {
  for (std::size_t control = FindTerminalControl(text); control < text.size(); control = FindTerminalControl(text)) {
    if (control > 0) write(text.substr(0, control));
    write(CaretNotation(text[control]));
    text.remove_prefix(control + 1);
  }
  if (!text.empty()) write(text);
}

}  // namespace tesk
