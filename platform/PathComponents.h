#pragma once

#include <deque>
#include <string>
#include <string_view>

namespace tesk {

// The names of `path` in order, without the empty ones that a leading, a repeated or a
// trailing '/' would make: "/a//b/" and "a/b" both give "a", "b". A deque, because following a
// symbolic link puts the names of its text in front of those still to go.
std::deque<std::string> PathComponents(std::string_view path);

}  // namespace tesk
