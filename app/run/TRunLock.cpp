// The run lock: two runs on one settings file would read the same log and send the same
// alerts. It is named after the settings file's real path (see RunLockPathFor), so that a link
// to the file takes the same lock.
#include <cstdint>

#include "app/common/AppTexts.h"
#include "app/run/TRun.h"
#include "app/settings/SettingsLocation.h"
#include "platform/PlatformErrors.h"
#include "platform/TIniFile.h"

namespace tesk {

// The wait for another run is as long as for a server's reply; the limit is read before the
// settings are, since they are read under the lock. A lock file that cannot be made (a folder
// that cannot be written) leaves the run unguarded rather than stopping its alerts.
bool TRun::LockRun() {
  if (options_.DryRun || runLockRefused_) return true;
  try {
    if (!runLock_) runLock_.emplace(RunLockPathFor(settingsFileName_));
  } catch (const ELockFileRefused& e) {
    // A lock that another user controls is not taken: it could keep every run out.
    Report(ErrorLine(LockFileRefusedText(e.what())));
    runLockRefused_ = true;
    return true;
  } catch (const EPlatformError&) {
    return true;
  }
  const std::int64_t timeout = TIniFile(settingsFileName_).ReadInteger("Settings", "ReadTimeout", 60000);
  return runLock_->Acquire(timeout >= 0 && timeout <= INT32_MAX ? static_cast<int>(timeout) : 60000);
}

void TRun::UnlockRun() {
  if (runLock_) runLock_->Release();
}

}  // namespace tesk
