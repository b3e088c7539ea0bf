#pragma once

#include <string>

namespace tesk {

// Overwrites every byte `text` holds, up to its capacity (bytes past the end may hold an
// earlier longer content, such as a line end removed from a password), and empties it. The
// write is one the compiler may not drop as a dead store (explicit_bzero), so a secret does
// not linger in memory that is freed or reused later. The buffer stays with `text`.
void WipeString(std::string& text);

}  // namespace tesk
