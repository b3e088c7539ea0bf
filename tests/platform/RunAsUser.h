#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

namespace tesk::test {

// The unprivileged user the tests use as "another user" (nobody on Debian).
inline constexpr uid_t kOtherUid = 65534;
inline constexpr gid_t kOtherGid = 65534;

// Runs `body` in a forked child that has dropped root for `uid`/`gid` (real, effective and
// saved ids, no supplementary groups) and returns the text it returned. A child that cannot
// drop root, throws, dies or runs past its deadline gives a text starting "child: ".
// Needs root.
std::string RunAsUser(uid_t uid, gid_t gid, const std::function<std::string()>& body);

}  // namespace tesk::test
