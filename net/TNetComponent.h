#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace tesk {

enum class TNetStatus { hsResolving, hsConnecting, hsConnected, hsDisconnecting, hsDisconnected, hsStatusText };

// "Resolving hostname %s.", "Connecting to %s.", ... filled with `argument`.
std::string StatusText(TNetStatus status, std::string_view argument);

class TNetComponent;
using TNetStatusEvent = std::function<void(TNetComponent& sender, TNetStatus status, const std::string& text)>;

// Common base of the transport and SMTP classes: the status notification. Components are not
// copied; they own sockets or are owned by a window.
class TNetComponent {
 public:
  TNetComponent() = default;
  TNetComponent(const TNetComponent&) = delete;
  TNetComponent& operator=(const TNetComponent&) = delete;
  virtual ~TNetComponent() = default;

  TNetStatusEvent OnStatus;

  // Calls OnStatus, when set, with the status text filled with `argument`.
  void ReportStatus(TNetStatus status, std::string_view argument = {});
};

}  // namespace tesk
