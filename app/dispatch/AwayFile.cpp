/*
 * Turns a file's existence and trust into one yes or no, reading none of its content.
 */
#include "app/dispatch/AwayFile.h"

#include "app/common/AppTexts.h"
#include "platform/FileExists.h"
#include "platform/FileTrust.h"

namespace tesk {

bool AwayFileInForce(const std::string& path, TStatusSink* sink) {
  if (path.empty() || !FileExists(path)) return false;
  const TFileTrust trust = CheckFileTrust(path);
  if (trust.trusted) return true;
  // Without a sink the answer is still false, just unexplained.
  if (sink != nullptr) sink->Report(WarningLine(AwayFileNotTrustedText(path, trust.reason, trust.fix)));
  return false;
}

}  // namespace tesk
