/*
 * Cuts a path at each '/' and keeps the pieces between; "/" alone gives none.
 */
#include "platform/PathComponents.h"

namespace tesk {

std::deque<std::string> PathComponents(std::string_view path) {
  std::deque<std::string> names;
  std::size_t start = 0;
  // After a trailing '/' start equals the size: one empty, skipped piece.
  while (start <= path.size()) {
    const auto slash = path.find('/', start);
    const std::size_t end = slash == std::string_view::npos ? path.size() : slash;
    if (end > start) names.emplace_back(path.substr(start, end - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return names;
}

}  // namespace tesk
