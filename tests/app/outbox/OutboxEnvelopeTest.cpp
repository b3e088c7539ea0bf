// The envelope file of a queued mail: its exact form, every byte of a value coming back, and
// files that are not envelopes refused with a reason.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "app/outbox/OutboxEnvelope.h"
#include "app/outbox/OutboxError.h"

using namespace tesk;
using namespace std::string_literals;

namespace {

// A plain mail with two recipients. Kind, Log and NewMessages keep their defaults, which write no
// line, so tests can add them and see just what they contribute.
TOutboxEnvelope Sample() {
  TOutboxEnvelope envelope;
  envelope.From = "alert@example.com";
  envelope.Recipients = {"ops@example.com", "oncall@example.com"};
  envelope.FirstFailure = 1765904012;
  envelope.LastAttempt = 1765904612;
  envelope.Attempts = 2;
  envelope.LastError = "421 4.3.2 Service not available";
  envelope.Subject = "Tesk system message";
  envelope.DateHeader = "Tue, 16 Dec 2026 16:53:32 +0100";
  return envelope;
}

TEST(OutboxEnvelope, FileFormat) {
  EXPECT_EQ(FormatEnvelope(Sample()),
            "Tesk-Outbox-Envelope: 1\n"
            "From: alert@example.com\n"
            "To: ops@example.com\n"
            "To: oncall@example.com\n"
            "First-Failure: 1765904012\n"
            "Last-Attempt: 1765904612\n"
            "Attempts: 2\n"
            "Last-Error: 421 4.3.2 Service not available\n"
            "Subject: Tesk system message\n"
            "Date: Tue, 16 Dec 2026 16:53:32 +0100\n");
  TOutboxEnvelope alert = Sample();
  alert.Kind = "alert";
  alert.Log = "2049 1835012 40960";
  alert.NewMessages = "pri=5;msg=Disk full\n";
  // The optional lines come after Date, so cutting off as many characters as the plain sample's
  // text has leaves just those lines. The line end inside NewMessages is written as %0A, which
  // keeps the value on one line.
  EXPECT_EQ(FormatEnvelope(alert).substr(FormatEnvelope(Sample()).size()),
            "Kind: alert\n"
            "Log: 2049 1835012 40960\n"
            "New-Messages: pri=5;msg=Disk full%0A\n");
}

// Every value may hold any byte: each comes back, and none breaks the file's lines.
TEST(OutboxEnvelope, EveryByteRoundTrips) {
  std::string allBytes;
  // The counter is an int because an unsigned char would wrap from 255 to 0 and the loop would not
  // end.
  for (int c = 0; c < 256; ++c) allBytes += static_cast<char>(c);
  const struct {
    const char* name;
    std::string value;
  } cases[] = {
      {"empty", ""},
      {"blanks at both ends", "  padded  "},
      {"one blank", " "},
      {"escape-like text", "100%25 sure %zz %"},
      {"line ends", "first\r\nsecond\nthird\rfourth\r\n"},
      {"a line that looks like a key", "x\nTo: intruder@example.com"},
      {"NUL, controls and DEL", "a\0b\x01\x1f\x7f"s},
      {"UTF-8",
       "Gr\xC3\xBC\xC3\x9F"
       "e \xE2\x9C\x93"},
      {"bytes that are not UTF-8", "\xFF\xFE\x80 end"},
      {"colons", "Key: value: more"},
      {"all 256 bytes", allBytes},
      {"long", std::string(5000, 'x') + "\n" + std::string(5000, 'y')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TOutboxEnvelope envelope = Sample();
    envelope.From = c.value;
    // The same value stands first and last, so the round trip also shows that duplicate recipients
    // and their order are kept.
    envelope.Recipients = {c.value, "plain@example.com", c.value};
    envelope.LastError = c.value;
    envelope.Subject = c.value;
    envelope.DateHeader = c.value;
    // The fixed prefix keeps this value, and Log below, from being empty in the "empty" case. An
    // empty one would write no line and upset the count of 13, whereas From, To and the other
    // texts write their line even when empty.
    envelope.NewMessages = "new\n" + c.value;
    envelope.Log = "log " + c.value;
    const std::string text = FormatEnvelope(envelope);
    // 1 + From + 3 To + 3 numbers + 5 texts
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 13);
    for (const char ch : text) {
      // A plain char may be signed, so a byte such as 0xC3 could be negative and fail the
      // comparison with 0x20. Bytes from 0x80 up may stand unescaped.
      const auto byte = static_cast<unsigned char>(ch);
      EXPECT_TRUE(ch == '\n' || (byte >= 0x20 && byte != 0x7F)) << static_cast<int>(byte);
    }
    EXPECT_EQ(text.find(" \n"), std::string::npos) << "a trailing blank an editor might trim";
    EXPECT_EQ(text.find(": \n"), std::string::npos);
    EXPECT_EQ(ParseEnvelope(text), envelope);
  }
}

// What another version or a hand with an editor may leave is read; the rest is as written.
TEST(OutboxEnvelope, ReadsWhatALaterVersionOrAnEditorLeaves) {
  // Lines may end in CR LF, an empty line is skipped, and unknown keys such as Priority are
  // ignored rather than refused, so a later writer can add keys under the same version number.
  const TOutboxEnvelope read = ParseEnvelope(
      "Tesk-Outbox-Envelope: 1\r\n"
      "Priority: 5\r\n"
      "\r\n"
      "To: ops@example.com\r\n"
      "First-Failure: 1700000000\r\n"
      "Attempts: 1\r\n"
      "X-Later: %41%42\r\n");
  TOutboxEnvelope expected;
  expected.Recipients = {"ops@example.com"};
  expected.FirstFailure = 1700000000;
  expected.LastAttempt = 1700000000;  // not given: the first failure
  expected.Attempts = 1;
  EXPECT_EQ(read, expected);
  // The blank after the colon is optional and hex digits may be lower case: "a%3ab" gives "a:b". A
  // first failure before 1970 and zero attempts are both accepted; negative attempts are not, as
  // the next test shows.
  const TOutboxEnvelope terse =
      ParseEnvelope("Tesk-Outbox-Envelope: 1\nTo:a%3ab\nFirst-Failure: -5\nAttempts: 0\nSubject:\n");
  EXPECT_EQ(terse.Recipients, std::vector<std::string>{"a:b"});
  EXPECT_EQ(terse.FirstFailure, -5);
}

TEST(OutboxEnvelope, FilesThatAreNotEnvelopesSayWhy) {
  const std::string head = "Tesk-Outbox-Envelope: 1\n";
  const std::string body = "To: ops@example.com\nFirst-Failure: 1700000000\nAttempts: 1\n";
  const struct {
    const char* name;
    std::string text;
    // The whole message, compared exactly. A fault in one line is reported with its number,
    // counted from 1; a missing key, an empty file or a cut-off end concerns the file as a whole
    // and has no number. A number too big for 64 bits gets the same text as one with letters in
    // it, and is not clamped.
    std::string error;
  } cases[] = {
      {"empty", "", "empty envelope"},
      {"cut off", head + body + "Subject: Disk fu", "envelope ends in the middle of a line"},
      {"another file", "[Settings]\nLogFile=x\n", "line 1: not an envelope"},
      {"a later version", "Tesk-Outbox-Envelope: 2\n" + body, "line 1: unknown envelope version"},
      {"no recipient", head + "First-Failure: 1\nAttempts: 1\n", "no recipient (To)"},
      {"no first failure", head + "To: a@b\nAttempts: 1\n", "no First-Failure"},
      {"no attempts", head + "To: a@b\nFirst-Failure: 1\n", "no Attempts"},
      {"a line without key", head + body + "garbage\n", "line 5: no \":\" in the line"},
      {"a bad escape", head + body + "Subject: 50%\n", "line 5: bad %-escape"},
      {"a bad hex digit", head + body + "Subject: %G0\n", "line 5: bad %-escape"},
      {"a number with text", head + "To: a@b\nFirst-Failure: 12x\nAttempts: 1\n",
       "line 3: First-Failure is not a number"},
      {"an empty number", head + "To: a@b\nFirst-Failure: \nAttempts: 1\n", "line 3: First-Failure is not a number"},
      {"a number too big", head + "To: a@b\nFirst-Failure: 99999999999999999999\nAttempts: 1\n",
       "line 3: First-Failure is not a number"},
      {"negative attempts", head + "To: a@b\nFirst-Failure: 1\nAttempts: -1\n", "line 4: Attempts out of range"},
      {"a key twice", head + body + "Subject: a\nSubject: b\n", "line 6: Subject given twice"},
      {"a number twice", head + body + "Attempts: 2\n", "line 5: Attempts given twice"},
      {"a log twice", head + body + "Log: 1 2 3\nLog: 1 2 4\n", "line 6: Log given twice"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      ParseEnvelope(c.text);
      // Reached only if the parser accepted the text. Without it, a case that throws nothing would
      // pass unnoticed.
      ADD_FAILURE() << "read as an envelope";
    } catch (const EOutboxError& e) {
      EXPECT_EQ(std::string(e.what()), c.error);
    }
  }
}

}  // namespace
