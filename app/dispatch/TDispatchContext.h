#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "app/common/StatusLine.h"
#include "app/common/TextPieces.h"
#include "app/log/TLogFindings.h"
#include "app/outbox/TOutbox.h"
#include "app/send/TMailRoad.h"
#include "app/send/TPushRoad.h"
#include "app/settings/TSettings.h"
#include "platform/THeldFile.h"

namespace tesk {

// What the dispatch of a run works with, all of it given from outside: the settings and what
// the log reading found, the message list, the roads to the servers, the outbox and where the
// status lines go. A test gives scripted roads and a folder of its own.
struct TDispatchContext {
  const TSettings& Settings;
  const TLogFindings& Findings;
  // The log file this run read: its name as given, and the bytes it read through the
  // descriptor it opened (null when it could not be read), which the alert mail attaches; and
  // the message list of the alert mail.
  const std::string& LogFile;
  std::shared_ptr<const THeldFile> Log;
  TTextPieces Messages;
  std::function<std::size_t()> MessagesSize;
  TMailRoad& Mail;
  TPushRoad& Pushes;
  TOutbox& Outbox;
  TStatusSink& Sink;
  // Show what would be sent, as status lines, but send and write nothing.
  bool DryRun = false;
};

}  // namespace tesk
