/*
 * Turns a user id into a login name through the password database.
 */
#include "platform/UserName.h"

#include <pwd.h>

#include <vector>

namespace tesk {

std::string UserName(uid_t uid) {
  std::vector<char> buffer(16384);
  struct passwd pw {};
  struct passwd* found = nullptr;
  if (::getpwuid_r(uid, &pw, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_name != nullptr && found->pw_name[0] != '\0') {
    return found->pw_name;
  }
  // A failed lookup, a missing entry and an empty name all end here.
  return std::to_string(uid);
}

}  // namespace tesk
