#pragma once

#include <QString>
#include <string>
#include <string_view>

namespace tesk {

// The model holds text as bytes; the window shows it in the locale's code set, UTF-8 (the
// one Debian sets up and the one Qt 6 assumes on Linux). A byte that does not start a valid
// UTF-8 sequence is shown as the Latin-1 character of the same value, so a log written in a
// single-byte code page still reads sensibly and nothing disappears.
QString ToDisplayText(std::string_view bytes);

// What the user typed, as UTF-8 bytes for the model.
std::string ToModelText(const QString& text);

}  // namespace tesk
