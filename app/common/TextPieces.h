#pragma once

#include <functional>
#include <string_view>

namespace tesk {

// A long text handed over in consecutive pieces, never copied whole: the message list of a
// log of a million records, read from the window's list or again from the log.
using TPieceSink = std::function<void(std::string_view)>;
using TTextPieces = std::function<void(const TPieceSink&)>;

}  // namespace tesk
