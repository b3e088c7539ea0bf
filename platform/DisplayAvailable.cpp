/*
 * Treats an empty variable as unset; either display variable settles the answer before the Qt
 * platform is considered.
 */
#include "platform/DisplayAvailable.h"

#include <cstdlib>
#include <string_view>

namespace tesk {
namespace {

bool IsSet(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

}  // namespace

bool DisplayAvailable() {
  if (IsSet("DISPLAY") || IsSet("WAYLAND_DISPLAY")) return true;
  if (!IsSet("QT_QPA_PLATFORM")) return false;
  // Not null, since IsSet passed; prefixes are compared, so "wayland-egl" is refused like
  // "wayland".
  const std::string_view platform = std::getenv("QT_QPA_PLATFORM");
  return !platform.starts_with("xcb") && !platform.starts_with("wayland");
}

}  // namespace tesk
