#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tesk {

// What the outbox keeps beside a queued message: whom it goes to and how its sending went,
// plus its subject and Date header for the status lines.
struct TOutboxEnvelope {
  std::string From;                     // the sender of MAIL FROM; may be empty (the null sender)
  std::vector<std::string> Recipients;  // those not yet served, one address each
  // Whole seconds since 1970-01-01 00:00 UTC.
  std::int64_t FirstFailure = 0;
  std::int64_t LastAttempt = 0;
  std::int32_t Attempts = 0;
  std::string LastError;
  std::string Subject;
  std::string DateHeader;  // the message's "Date" field as written in it
  // What the run queued: "alert" for the alert mail (the whole message list as its body, the
  // log attached), "sms" for an SMS mail (the matched message alone), "push" for a push
  // notification: its one recipient is the target's URL with the secrets masked, the message
  // file holds its text, Subject its title, DateHeader the time of the newest message, and
  // Priority "urgent" or "high" ("Push-Priority"). Empty for any other mail (one queued by an
  // older version, or an alert queued in a form made smaller for a server's limit), which is
  // never taken for one of the others.
  std::string Kind;
  std::string Priority;
  // For an alert mail: its new messages (the newest of them when they are many), for the
  // smaller form sent when a later server will not take the whole mail.
  std::string NewMessages;
  // The log the run read, as LogIdentityText writes it: a later alert from the same log, not
  // truncated since, carries this one's records. Empty when the log could not be read, or for
  // an older version.
  std::string Log;

  bool operator==(const TOutboxEnvelope&) const = default;
};

inline constexpr std::string_view kPushEnvelopeKind = "push";
inline constexpr std::string_view kAlertEnvelopeKind = "alert";
inline constexpr std::string_view kSmsEnvelopeKind = "sms";
inline bool IsQueuedPush(const TOutboxEnvelope& envelope) { return envelope.Kind == kPushEnvelopeKind; }

// A waiting push's Priority, as its envelope keeps it.
inline constexpr std::string_view kUrgentPush = "urgent";
inline constexpr std::string_view kHighPush = "high";
inline std::string PushPriority(bool urgent) { return std::string(urgent ? kUrgentPush : kHighPush); }

// The envelope file: UTF-8 or any other bytes, one "Key: value" line each, LF line ends:
//
//   Tesk-Outbox-Envelope: 1
//   From: alert@example.com
//   To: ops@example.com
//   To: oncall@example.com
//   First-Failure: 1765904012
//   Last-Attempt: 1765904612
//   Attempts: 2
//   Last-Error: 421 4.3.2 Service not available
//   Subject: Tesk system message
//   Date: Tue, 16 Dec 2026 16:53:32 +0100
//
// A mail of the dispatch adds "Kind: alert" or "Kind: sms", a push "Kind: push" and
// "Push-Priority: urgent" (or high); all three add "Log", the device, inode and size of the
// log they came from and the checksum of its first bytes ("Log: 2049 1835012 40960
// -6129484611666145821"). An alert mail adds "New-Messages", its new messages' lines. An
// envelope written by an older version lacks "Log" (or its checksum) and, for a mail, "Kind".
//
// An empty value is written "Key:". In a value, '%', the control bytes (CR and LF among
// them), DEL, and a blank at either end are written as '%' and two upper-case hexadecimal
// digits, so that every byte comes back as it was and an editor that trims lines changes
// nothing.
std::string FormatEnvelope(const TOutboxEnvelope& envelope);

// Reads an envelope file. The first line must name version 1; "To", "First-Failure" and
// "Attempts" are required, the other keys default to empty (Last-Attempt to First-Failure);
// unknown keys are ignored, so that a later version may add some. Anything else (a line
// without ':', a bad escape or number, a key given twice, no line end at the end) makes the
// file unusable: EOutboxError says why, with the line's number.
TOutboxEnvelope ParseEnvelope(std::string_view text);

}  // namespace tesk
