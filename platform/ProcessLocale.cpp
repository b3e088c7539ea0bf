/*
 * Sets the process-wide locale; a failed setlocale changes nothing before the second try.
 */
#include "platform/ProcessLocale.h"

#include <clocale>

namespace tesk {

bool InitProcessLocale() {
  if (std::setlocale(LC_ALL, "") != nullptr) return true;
  return std::setlocale(LC_ALL, "C.UTF-8") != nullptr;
}

}  // namespace tesk
