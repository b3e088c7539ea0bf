/*
 * Words each status for the user and hands status and text together to the OnStatus callback, if
 * one is set.
 */
#include "net/TNetComponent.h"

namespace tesk {

std::string StatusText(TNetStatus status, std::string_view argument) {
  const std::string arg(argument);
  switch (status) {
    case TNetStatus::hsResolving:
      return "Resolving hostname " + arg + ".";
    case TNetStatus::hsConnecting:
      return "Connecting to " + arg + ".";
    case TNetStatus::hsConnected:
      return "Connected.";
    case TNetStatus::hsDisconnecting:
      return "Disconnecting.";
    case TNetStatus::hsDisconnected:
      return "Disconnected.";
    // No wording of its own: the argument is returned as it came, so "Sending" stays "Sending".
    case TNetStatus::hsStatusText:
      break;
  }
  return arg;
}

void TNetComponent::ReportStatus(TNetStatus status, std::string_view argument) {
  if (OnStatus) OnStatus(*this, status, StatusText(status, argument));
}

}  // namespace tesk
