// The built program never shows a PushTo URL's password or token, however the URL is mangled:
// not on its standard error or output, in a dry run or in real runs whose pushes find a closed
// loopback port and wait, nor in any file of the outbox they wait in.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "ProgramFixture.h"
#include "tests/support/HttpsPeer.h"

namespace tesk::test {
namespace {

namespace fs = std::filesystem;

// PushTo values whose login or path token, the secret S3CR3T, holds a character that ends or
// splits a part of the URL; all to `host`. The first as they were once shown; then, for each of
// "/?#@:,%", one value of every such URL with that character for `{c}`.
std::vector<std::string> MangledPushTo(const std::string& host) {
  const auto listed = [&host](const auto& forms, std::string_view c) {
    std::string list;
    for (const std::string_view form : forms) {
      std::string url(form);
      url.replace(url.find("HOST"), 4, host);
      if (const auto place = url.find("{c}"); place != std::string::npos) url.replace(place, 3, c);
      list += (list.empty() ? "" : ", ") + url;
    }
    return list;
  };
  const std::string_view seen[] = {
      "ntfy://user:S3CR3T/x@HOST/topic", "ntfy://user:S3CR3T#x@HOST/topic", "ntfy://S3CR3T?x@HOST/topic",
      "ntfy://us:S3,CR3T@HOST/topic",    "ntfy://S3CR3T:@HOST/topic",       "json://HOST/S3CR3T",
      "json://us:9753,8642@HOST/hook",
  };
  const std::string_view templates[] = {
      "ntfy://us{c}er:S3CR3T@HOST/topic",
      "json://us{c}er:S3CR3T@HOST/hook",
      "ntfy://user:S3C{c}R3T@HOST/topic",
      "jsons://user:S3C{c}R3T@HOST/a/b",
      "ntfy://S3CR3T{c}@HOST/topic",
      "json://S3CR3T{c}@HOST/hook",
      "json://HOST/S3CR3T{c}",
      "json://HOST/{c}S3CR3T",
      "json://HOST/hooks/S3C{c}R3T",
      "gotify://HOST/S3CR3T{c}",
      "gotify://HOST/{c}S3CR3T",
      "gotify://HOST/app/S3C{c}R3T?x",
  };
  std::vector<std::string> values = {listed(seen, "")};
  for (const char c : std::string_view("/?#@:,%")) values.push_back(listed(templates, std::string_view(&c, 1)));
  return values;
}

// Pieces of the secrets above, any of which would give them away.
constexpr const char* kSecretPieces[] = {"S3C", "R3T", "9753", "8642"};

// Whether `piece` shows in `text` other than inside a longer number: the outbox's file names
// and the message times are long numbers that may hold any four digits.
bool Shows(const std::string& text, const std::string& piece) {
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) {
    const bool before = at > 0 && digit(text[at - 1]);
    const bool after = at + piece.size() < text.size() && digit(text[at + piece.size()]);
    if (!before && !after) return true;
  }
  return false;
}

class PushSecret : public ProgramFixture {
 protected:
  // Every file of the outbox folder, "failed" included, by name and text.
  std::string OutboxFiles() const {
    std::string text;
    std::error_code error;
    for (const auto& entry : fs::recursive_directory_iterator(outbox, error))
      if (entry.is_regular_file()) text += "== " + entry.path().string() + "\n" + ReadFile(entry.path().string());
    return text;
  }
};

// A dry run, a run whose pushes wait, a run that tries the waiting ones again, and a dry run
// that lists them.
TEST_F(PushSecret, ShowsInNoOutputOfAnyRun) {
  const std::string host = "127.0.0.1:" + std::to_string(ClosedLoopbackPort());
  for (const std::string& pushTo : MangledPushTo(host)) {
    SCOPED_TRACE(pushTo);
    fs::remove_all(outbox);
    WriteSettings(ClosedLoopbackPort(), "PushTo=" + pushTo + "\nEmailTo=\nSMSTo=\nSMSTo2=\n");
    std::string shown;
    const auto run = [&](const std::vector<std::string>& args) {
      const ProgramResult result = Run(args);
      EXPECT_NE(result.status, -1) << result.err;
      shown += result.out + result.err;
      return result.err;
    };
    const std::string dryRun = run({"--dry-run"});
    const bool pushes = dryRun.find("Would push to ") != std::string::npos;
    EXPECT_TRUE(pushes || dryRun.find("PushTo URL") != std::string::npos) << dryRun;
    const std::string first = run({});
    const std::string again = run({});
    const std::string listed = run({"--dry-run"});
    const std::string files = OutboxFiles();
    // Those that parse waited, and were tried again.
    if (pushes) {
      EXPECT_NE(first.find("Queued for the next run: push to "), std::string::npos) << first;
      EXPECT_NE(again.find("ERROR: push to "), std::string::npos) << again;
      EXPECT_NE(listed.find("Would send queued push of "), std::string::npos) << listed;
      EXPECT_NE(files.find("Kind: push"), std::string::npos) << files;
    }
    shown += files;
    for (const char* piece : kSecretPieces) EXPECT_FALSE(Shows(shown, piece)) << piece << " in:\n" << shown;
  }
}

// A URL that does not parse is named by its place in PushTo and, when it is a service's, its
// scheme; the reason quotes none of it.
TEST_F(PushSecret, AUrlThatDoesNotParseIsNamedByItsPlace) {
  const std::string host = "127.0.0.1:" + std::to_string(ClosedLoopbackPort());
  std::string pushTo = "ntfy://user:S3CR3T/x@" + host + "/topic, S3CR3T, https://u:S3CR3T@" + host +
                       "/x, ntfy://S3CR3T:@" + host + "/topic";
  for (int i = 5; i <= 22; ++i) pushTo += ", jsons://" + host + "/a b";
  WriteSettings(ClosedLoopbackPort(), "PushTo=" + pushTo + "\nEmailTo=\nSMSTo=\nSMSTo2=\n");
  std::vector<std::string> expected = {
      "ERROR: the 1st PushTo URL (ntfy) is not valid: an '@' after the host (write '/', '?' and '#' in a login as "
      "%2F, %3F and %23, and '@' after the login as %40)",
      "ERROR: the 2nd PushTo URL is not valid: not a URL (scheme://host/...)",
      "ERROR: the 3rd PushTo URL is not valid: unknown push service (ntfy, ntfys, gotify, gotifys, json or jsons)",
      "ERROR: the 4th PushTo URL (ntfy) is not valid: a login without its password or token",
  };
  for (const char* place : {"5th", "6th", "7th", "8th", "9th", "10th", "11th", "12th", "13th", "14th", "15th", "16th",
                            "17th", "18th", "19th", "20th", "21st", "22nd"})
    expected.push_back("ERROR: the " + std::string(place) +
                       " PushTo URL (jsons) is not valid: a path with characters that must be %-escaped");
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--dry-run"}, std::vector<std::string>{}}) {
    const ProgramResult run = Run(args);
    std::vector<std::string> errors;
    for (const std::string& line : Lines(run.err))
      if (line.starts_with("ERROR: ")) errors.push_back(line);
    EXPECT_EQ(errors, expected) << run.err;
  }
  EXPECT_TRUE(Queued().empty());
}

// An earlier version kept a json webhook's only path segment, its token, in the envelope: the
// push still goes to the PushTo URL it was queued for, the token leaves the envelope at the next
// attempt, and no line shows it.
TEST_F(PushSecret, APushQueuedShowingItsTokenStillGoesAndNoLongerShowsIt) {
  HttpsPeer peer({{}, {}, {"503", "503", "200"}});
  const std::string host = "127.0.0.1:" + std::to_string(peer.Port());
  WriteSettings(ClosedLoopbackPort(), "PushTo=json://" + host + "/S3CR3T\nEmailTo=\nSMSTo=\nSMSTo2=\n");
  const ProgramResult queued = Run();
  ASSERT_EQ(Queued().size(), 1u) << queued.err;
  const std::string envelope = outbox + "/" + Queued()[0].id + ".env";
  std::string text = ReadFile(envelope);
  const std::string masked = "To: json://" + host + "/***\n";
  ASSERT_NE(text.find(masked), std::string::npos) << text;
  WriteFile(envelope, text.replace(text.find(masked), masked.size(), "To: json://" + host + "/S3CR3T\n"));

  const ProgramResult again = Run();
  EXPECT_EQ(Lines(again.err), (std::vector<std::string>{"ERROR: push to json " + host + "/***: HTTP 503"}));
  ASSERT_EQ(Queued().size(), 1u);
  EXPECT_EQ(Queued()[0].Recipients(), (std::vector<std::string>{"json://" + host + "/***"}));
  const ProgramResult sent = Run();
  ASSERT_EQ(Lines(sent.err).size(), 1u);
  EXPECT_TRUE(Lines(sent.err)[0].starts_with("Sent queued push of ")) << sent.err;
  EXPECT_TRUE(Lines(sent.err)[0].ends_with(" to json " + host + "/***")) << sent.err;
  EXPECT_TRUE(Queued().empty());
  EXPECT_TRUE(Failed().empty());

  const std::vector<HttpRequestRecord> requests = peer.Requests();
  ASSERT_EQ(requests.size(), 3u);
  for (const HttpRequestRecord& request : requests) EXPECT_EQ(request.path, "/S3CR3T");
  for (const ProgramResult* run : {&queued, &again, &sent})
    EXPECT_EQ((run->out + run->err).find("S3CR3T"), std::string::npos) << run->err;
}

}  // namespace
}  // namespace tesk::test
