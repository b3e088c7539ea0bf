#pragma once

#include <sys/types.h>

#include <string>

namespace tesk {

// The login name of `uid` for a message ("owned by eve"); the number when it has none.
std::string UserName(uid_t uid);

}  // namespace tesk
