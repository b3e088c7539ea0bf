#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/outbox/OutboxEnvelope.h"
#include "app/outbox/OutboxError.h"
#include "net/TNetOutputStream.h"
#include "platform/OpenFolder.h"
#include "platform/TFileLock.h"

namespace tesk {

// The folder of the outbox for a settings file: the "Outbox" setting when it is not empty (a
// relative name is taken from the settings file's directory), otherwise beside the settings
// file and named after it, its extension replaced: "TeskSysMessage.outbox" for
// "TeskSysMessage.INI", "settings.outbox" for "settings".
std::string OutboxFolderFor(const std::string& settingsPath, const std::string& outboxSetting);
// Where the newest message time of a settings file waits when neither that file nor its outbox
// can take it (a folder the user cannot write): a folder of the user's state directory named
// after the settings file, which keeps only that time.
std::string KeptTimeFolderFor(const std::string& settingsPath);

// How long and how much the outbox keeps; 0 means no limit.
struct TOutboxLimits {
  std::int32_t MaxAgeDays = 7;  // counted from the first failure
  // The files of the queued mails and of those in "failed" together, in MiB (1048576 bytes).
  std::int32_t MaxMB = 200;
};

// One queued mail.
struct TOutboxEntry {
  std::string Id;  // names its files; sorts oldest first
  TOutboxEnvelope Envelope;
  std::string MessagePath;  // the message as it goes on the wire, before dot-stuffing
  std::uint64_t MessageSize = 0;
};

// A queued mail that cannot be used: its envelope cannot be read, or its message is missing.
// Its files were moved to the "failed" folder (or, when even that failed, left where they were).
struct TOutboxProblem {
  std::string Id;
  std::string Reason;
  std::string Folder;  // where its files are now
};

struct TOutboxListing {
  std::vector<TOutboxEntry> Entries;  // still queued, oldest first
  std::vector<TOutboxEntry> GaveUp;   // moved to "failed" by ApplyLimits, oldest first
  // Removed from "failed" by ApplyLimits, oldest first; the envelope is empty when it could
  // not be read, MessagePath is where the message was.
  std::vector<TOutboxEntry> Deleted;
  std::vector<TOutboxProblem> Problems;  // found while listing
};

// Writes a message's bytes; called once by Enqueue.
using TWriteMessage = std::function<void(TNetOutputStream&)>;

// Mails that could not be sent yet, kept on disk until a later run sends them. Nothing in it
// is ever deleted except by Remove (the mail was sent) and the clearing of a crash's debris:
// a mail the outbox gives up on moves to the subfolder "failed", which gives up its oldest
// mails in turn when the two folders together pass MaxMB (ApplyLimits).
//
// Each mail is two files named after its id, "<20-digit microseconds>-<8 hex digits>": the
// message "<id>.eml" and the envelope "<id>.env" (see OutboxEnvelope.h). Both are written under a
// temporary name (".tmp-XXXXXX"), fsynced and renamed into place, the message first, so that an
// envelope always has its message. The folders are mode 0700 and the files 0600: alerts may
// hold private text.
//
// The folder is opened once, name by name, never through a link that another user owns (see
// OpenFolder), and everything after is done in the folder so opened. A folder that the outbox
// did not create is used as it is: one that another user owns, one shared on purpose (sticky,
// as /tmp) or one open to group or others is refused, never narrowed.
//
// One process at a time flushes or changes the queued mails: the outbox locks its folder
// (flock, held until the object goes) before it lists with List or ApplyLimits, or changes a
// mail; the settings files of two runs may name one outbox. Enqueue needs no lock: a new mail
// gets a name of its own and appears whole. All operations throw EOutboxError for a folder or
// file they cannot use, or an outbox that another process holds.
class TOutbox {
 public:
  explicit TOutbox(std::string folder, TOutboxLimits limits = {});

  const std::string& Folder() const { return folder_; }
  std::string FailedFolder() const { return folder_ + "/failed"; }

  // Queues a mail: creates the folder when missing (parents too, 0700), streams the message
  // that `writeMessage` writes into its file, then writes the envelope; returns the id. An
  // existing folder must be ours and private (see above). An exception of the writer passes
  // through; nothing is left queued then.
  std::string Enqueue(const TOutboxEnvelope& envelope, const TWriteMessage& writeMessage);

  // The queued mails, oldest first. Clears a crash's debris older than a minute (`now`, in
  // seconds since 1970, against the files' change times): temporary files, and messages
  // without an envelope. An envelope that cannot be read, or whose message is missing, moves
  // with its message to "failed" and is reported as a problem. A missing folder lists empty.
  TOutboxListing List(std::int64_t now);
  // The queued mails as List finds them, changing nothing, for a dry run: no debris is
  // cleared, an unusable mail is reported where it is, and the folder's mode is left as it is.
  TOutboxListing Peek() const;
  // List, then applies the limits: moves to "failed" the mails whose first failure is more
  // than MaxAgeDays before `now`; then, while the files of the queued mails and of "failed"
  // together are over MaxMB, deletes the oldest mail in "failed", and when "failed" holds none
  // any more, moves the oldest queued mail there (and so on). Only mails that `mayGiveUp`
  // allows (all when it is empty) are moved; the others still count towards MaxMB.
  TOutboxListing ApplyLimits(std::int64_t now, const std::function<bool(const TOutboxEntry&)>& mayGiveUp = {});

  // The mail was sent: its files go. Removing a mail that is not there does nothing.
  void Remove(const std::string& id);
  // Another attempt failed: one more attempt, its error and time (seconds since 1970).
  void RecordFailure(const std::string& id, const std::string& errorText, std::int64_t now);
  // Some recipients were served: the envelope keeps the others; with none left, Remove.
  void UpdateRecipients(const std::string& id, const std::vector<std::string>& remaining);
  // The server refused the mail for good, or a newer one carries it: it moves to "failed",
  // like a mail beyond the limits.
  void GiveUp(const std::string& id);
  // The queued mail's message replaced by what `writeMessage` writes, its envelope kept: the
  // new message is written whole and fsynced under a temporary name, then renamed over the
  // old one, so that a crash leaves the one or the other. An exception of the writer passes
  // through; the old message stays then.
  void ReplaceMessage(const std::string& id, const TWriteMessage& writeMessage);

  // What a run must remember when the settings file cannot take it: the newest message time
  // it reported, in the file "LastMessageTime" of the folder (created when missing).
  void KeepMessageTime(std::int64_t time);
  // That time; 0 when none is kept or the folder is not one the program may use.
  std::int64_t KeptMessageTime() const;
  // The settings file took the time again: the kept one goes.
  void ForgetMessageTime();
  // Lets the folder's lock go once a run's step with the outbox is over (its flush, the reduction
  // of older alerts): another run, of another settings file, may send from it meanwhile. The
  // next call that needs the lock takes it again.
  void ReleaseLock() { lock_.reset(); }

 private:
  bool OpenFolder(bool create) const;
  // The folder's anchor for calls that take names (see TFolderHandle::Anchor); opens it
  // when it is not open yet (its name when it is missing).
  const std::string& At() const;
  // Takes the folder's lock, or throws when another process holds it.
  void Lock() const;
  // `text` with the anchor replaced by the folder's name.
  std::string Shown(std::string text) const;
  bool FolderExists() const;
  void DropRemovedFolder() const;
  // List (`change`) or Peek.
  TOutboxListing Scan(std::int64_t now, bool change) const;
  void OpenFailedFolder() const;
  std::string NewId() const;
  TOutboxEnvelope ReadEnvelope(const std::string& id) const;
  void WriteEnvelope(const std::string& id, const TOutboxEnvelope& envelope) const;
  // Moves what there is of a mail to "failed"; the text of the failure, or empty.
  std::string MoveToFailed(const std::string& id) const;
  // The mails in "failed", oldest first, each with the size of its files together (as
  // MessageSize) and without its envelope; none when there is no such folder.
  std::vector<TOutboxEntry> FailedEntries() const;
  // Removes a mail's files from "failed"; the text of the failure, or empty.
  std::string DeleteFailed(const std::string& id) const;
  // The bytes of a queued mail's files.
  std::uint64_t QueuedSize(const TOutboxEntry& entry) const;
  // For calls: in the opened folder.
  std::string PathOf(const std::string& name) const { return At() + "/" + name; }
  // For texts.
  std::string ShownPath(const std::string& name) const { return folder_ + "/" + name; }

  std::string folder_;
  TOutboxLimits limits_;
  mutable std::shared_ptr<TFolderHandle> handle_;
  mutable std::string at_;
  mutable std::shared_ptr<TFileLock> lock_;
};

}  // namespace tesk
