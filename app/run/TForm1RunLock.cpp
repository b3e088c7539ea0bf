// The run lock: two runs on one settings file would read the same log and send the same
// alerts. It is named after the settings file's real path (see RunLockPathFor), so that a link
// to the file takes the same lock.
#include <cstdint>

#include "app/run/AppTexts.h"
#include "app/settings/SettingsLocation.h"
#include "app/run/TForm1.h"
#include "platform/PlatformErrors.h"
#include "platform/TIniFile.h"

namespace tesk {

// The wait for another run is as long as for a server's reply; the limit is read before the
// settings are, since they are read under the lock. A lock file that cannot be made (a folder
// that cannot be written) leaves the run unguarded rather than stopping its alerts.
bool TForm1::LockRun() {
  if (State.DryRun || runLockRefused_) return true;
  try {
    if (!runLock_) runLock_.emplace(RunLockPathFor(State.SettingsFileName));
  } catch (const ELockFileRefused& e) {
    // A lock that another user controls is not taken: it could keep every run out.
    StatusMemo.InsertAtTop(LockFileRefusedText(e.what()), TStatusKind::Error);
    runLockRefused_ = true;
    return true;
  } catch (const EPlatformError&) {
    return true;
  }
  const std::int64_t timeout = TIniFile(State.SettingsFileName).ReadInteger("Settings", "ReadTimeout", 60000);
  return runLock_->Acquire(timeout >= 0 && timeout <= INT32_MAX ? static_cast<int>(timeout) : 60000);
}

void TForm1::UnlockRun() {
  if (runLock_) runLock_->Release();
}

}  // namespace tesk
