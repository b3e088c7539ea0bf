#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/dispatch/TRunAlert.h"
#include "app/log/TLogFindings.h"
#include "app/settings/TSettings.h"

namespace tesk {

// The log this run read, for an envelope's "Log"; empty when it could not be read.
std::string QueuedLogIdentity(const TLogFindings& findings);

TRunAlert RunAlert(std::string_view kind, std::vector<std::string> recipients, std::string what, std::string priority,
                   const TLogFindings& findings);

// What the run is about to send, as the dispatch sends them: the SMS mails and pushes, then the
// alert mail. A URL or an address text that cannot be read sends nothing.
std::vector<TRunAlert> PlannedAlerts(const TSettings& settings, const TLogFindings& findings, bool smsDue,
                                     bool mailDue);

}  // namespace tesk
