// PushTo: the pushes of a run and of the outbox, against a scripted HTTPS peer on 127.0.0.1
// with a certificate of a throwaway authority.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "FormTest.h"
#include "tests/support/HttpsPeer.h"
#include "tests/support/LoopbackPeer.h"
#include "tests/support/TestCertificates.h"

using namespace tesk;
using namespace tesk::test;

namespace {

// Priority 5, at 2023-11-14 22:13:20 UTC, holding the match phrase "Disk".
constexpr const char* kLog = "pri=5;src;time=1700000000000;msg=Disk full on /var;end=;id=1\n";
constexpr const char* kTime = "2023-11-14T22:13:20Z";

std::string ThisHost() {
  char name[256] = "";
  ::gethostname(name, sizeof name - 1);
  return name;
}

class PushTest : public FormTest {
 protected:
  void SetUp() override {
    FormTest::SetUp();
    certs = MakeTestCertificates(dir);
    TrustOnlyTestCA(certs, dir);
    ::setenv("no_proxy", "127.0.0.1,localhost", 1);  // whatever proxy the machine names
    dir.Write("messages.log", kLog);
  }

  // Pushes only: no mail address anywhere. `extra` comes first, so its keys win.
  void PushSettings(const std::string& pushTo, const std::string& extra = "") {
    Settings("[Settings]\n" + extra + "PushTo=" + pushTo +
             "\nEmailSubj=Tesk alert\nAutosend=1\nLastMessageTime=1600000000\nMinPri=3\nMinPriSMS=3\n"
             "MinPriStay=5\nMatchText=Disk\nReadTimeout=10000\n");
  }
  HttpsPeer Peer(std::vector<std::string> replies, std::uint16_t port = 0) {
    return HttpsPeer({certs.serverCert, certs.serverKey, std::move(replies), port});
  }
  std::vector<std::string> Run() { return Create({logPath}).StatusMemo.Lines(); }
  // As --dry-run has it.
  std::vector<std::string> DryRun() {
    TRunOptions options;
    options.DryRun = true;
    form = std::make_unique<TForm1>(host, TCmdLin({logPath}), settingsPath, options);
    form->FormCreate();
    return form->StatusMemo.Lines();
  }
  std::vector<std::string> OutboxFiles() const {
    std::vector<std::string> names;
    const std::string folder = dir.File("TeskSysMessage.outbox");
    if (!std::filesystem::exists(folder)) return names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
      if (entry.is_regular_file()) names.push_back(entry.path().string());
    return names;
  }

  TestCertificates certs;
};

// Each service's request, as its published API has it; the login or token only in a header.
TEST_F(PushTest, EachServiceGetsItsRequest) {
  struct Case {
    const char* name;
    std::string url;  // "PORT" is the peer's
    std::string settings;
    std::string path;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::string sent;
  };
  const std::string json = "{\"title\":\"Tesk alert\",\"message\":\"Disk full on /var\",\"priority\":";
  const Case cases[] = {
      {"ntfy with a login, urgent",
       "ntfys://alice:pw%40x@localhost:PORT/alerts",
       "",
       "/alerts",
       {{"Title", "Tesk alert"}, {"Priority", "5"}, {"Authorization", "Basic YWxpY2U6cHdAeA=="}},
       "Disk full on /var",
       "Push Sent: ntfy localhost:PORT/alerts"},
      {"ntfy with a token, high",
       "ntfys://tk_s3cret@localhost:PORT/alerts",
       "MinPriStay=9\n",
       "/alerts",
       {{"Title", "Tesk alert"}, {"Priority", "4"}, {"Authorization", "Bearer tk_s3cret"}},
       "Disk full on /var",
       "Push Sent: ntfy localhost:PORT/alerts"},
      {"gotify",
       "gotifys://localhost:PORT/AppTok3n",
       "",
       "/message",
       {{"X-Gotify-Key", "AppTok3n"}, {"Content-Type", "application/json"}, {"Authorization", ""}},
       json + "10}",
       "Push Sent: gotify localhost:PORT"},
      {"gotify below a path, high",
       "gotifys://localhost:PORT/gotify/AppTok3n",
       "MinPriStay=9\n",
       "/gotify/message",
       {{"X-Gotify-Key", "AppTok3n"}},
       json + "8}",
       "Push Sent: gotify localhost:PORT/gotify"},
      {"gotify when no message matched: a text all the same",
       "gotifys://localhost:PORT/AppTok3n",
       "MatchText=no such phrase\n",
       "/message",
       {{"X-Gotify-Key", "AppTok3n"}},
       "{\"title\":\"Tesk alert\",\"message\":\"New message of priority 5\",\"priority\":10}",
       "Push Sent: gotify localhost:PORT"},
      {"json webhook with a login",
       "jsons://bob:pw@localhost:PORT/hooks/abc123",
       "",
       "/hooks/abc123",
       {{"Content-Type", "application/json"}, {"Authorization", "Basic Ym9iOnB3"}},
       json + "\"urgent\",\"time\":\"" + kTime + "\",\"host\":\"" + ThisHost() + "\"}",
       "Push Sent: json localhost:PORT/hooks/***"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpsPeer peer = Peer({"200"});
    const std::string port = std::to_string(peer.Port());
    const auto withPort = [&](std::string text) { return text.replace(text.find("PORT"), 4, port); };
    PushSettings(withPort(c.url), c.settings);
    EXPECT_EQ(Run(), (std::vector<std::string>{withPort(c.sent)}));
    const auto requests = peer.WaitForRequests(1);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, c.path);
    for (const auto& [name, value] : c.headers) EXPECT_EQ(requests[0].Header(name), value) << name;
    EXPECT_EQ(requests[0].body, c.body);
    EXPECT_TRUE(OutboxFiles().empty());
  }
}

// No connection: the push waits, and the next run delivers it once the server is up; the run
// after that sends nothing again.
TEST_F(PushTest, AServerDownThenUpGetsThePushOnce) {
  const std::uint16_t port = ClosedLoopbackPort();
  const std::string name = "ntfy localhost:" + std::to_string(port) + "/alerts";
  PushSettings("ntfys://tk_s3cret@localhost:" + std::to_string(port) + "/alerts");
  const std::vector<std::string> first = Run();
  ASSERT_EQ(first.size(), 2u);
  EXPECT_TRUE(first[0].starts_with("Queued for the next run: push to " + name + " (")) << first[0];
  EXPECT_TRUE(first[1].starts_with("ERROR: push to " + name + ": ")) << first[1];
  EXPECT_EQ(OutboxFiles().size(), 2u);

  HttpsPeer peer = Peer({"200", "200"}, port);
  EXPECT_EQ(Run(), (std::vector<std::string>{"Sent queued push of " + std::string(kTime) + " to " + name}));
  const auto requests = peer.WaitForRequests(1);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].body, "Disk full on /var");
  EXPECT_EQ(requests[0].Header("Authorization"), "Bearer tk_s3cret");
  EXPECT_EQ(requests[0].Header("Priority"), "5");
  EXPECT_TRUE(OutboxFiles().empty());

  EXPECT_EQ(Run(), (std::vector<std::string>{}));
  EXPECT_EQ(peer.Requests().size(), 1u) << "delivered once";
}

// 429 (and 5xx) ask for later: the push waits and the next run sends the same request.
// Any other 4xx refuses it for good: an ERROR with the server's text, and nothing waits.
TEST_F(PushTest, TooManyRequestsWaitsForbiddenDoesNot) {
  {
    HttpsPeer peer = Peer({"429:slow down", "200"});
    const std::string name = "gotify localhost:" + std::to_string(peer.Port());
    PushSettings("gotifys://localhost:" + std::to_string(peer.Port()) + "/AppTok3n");
    EXPECT_EQ(Run(), (std::vector<std::string>{"Queued for the next run: push to " + name + " (HTTP 429: slow down)",
                                               "ERROR: push to " + name + ": HTTP 429: slow down"}));
    EXPECT_EQ(Run(), (std::vector<std::string>{"Sent queued push of " + std::string(kTime) + " to " + name}));
    const auto requests = peer.WaitForRequests(2);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].body, requests[0].body);
    EXPECT_EQ(requests[1].Header("X-Gotify-Key"), "AppTok3n");
    EXPECT_TRUE(OutboxFiles().empty());
  }
  {
    HttpsPeer peer = Peer({"403:{\"error\":\"forbidden\"}\n"});
    const std::string name = "ntfy localhost:" + std::to_string(peer.Port()) + "/alerts";
    PushSettings("ntfys://localhost:" + std::to_string(peer.Port()) + "/alerts");
    EXPECT_EQ(Run(), (std::vector<std::string>{"ERROR: push to " + name + ": HTTP 403: {\"error\":\"forbidden\"}"}));
    EXPECT_TRUE(OutboxFiles().empty());
  }
}

// A certificate that does not verify stops the push before a byte of it is sent, and it
// waits; TLSVerify=0 sends it with the mail's warning.
TEST_F(PushTest, ACertificateThatDoesNotVerify) {
  HttpsPeer peer({certs.selfSignedCert, certs.selfSignedKey, {"200"}});
  const std::string name = "ntfy localhost:" + std::to_string(peer.Port()) + "/alerts";
  PushSettings("ntfys://localhost:" + std::to_string(peer.Port()) + "/alerts");
  const std::vector<std::string> refused = Run();
  ASSERT_EQ(refused.size(), 2u);
  EXPECT_TRUE(refused[1].starts_with("ERROR: push to " + name + ": SSL certificate problem")) << refused[1];
  EXPECT_TRUE(refused[0].starts_with("Queued for the next run: push to " + name)) << refused[0];
  EXPECT_EQ(peer.WaitForHandshakeFailures(1), 1u);
  EXPECT_TRUE(peer.Requests().empty());

  std::filesystem::remove_all(dir.File("TeskSysMessage.outbox"));
  PushSettings("ntfys://localhost:" + std::to_string(peer.Port()) + "/alerts", "TLSVerify=0\n");
  EXPECT_EQ(Run(), (std::vector<std::string>{"Push Sent: " + name, "WARNING: TLS certificate not verified"}));
  EXPECT_EQ(peer.WaitForRequests(1).size(), 1u);
}

// Tokens and passwords never show: not in the status lines of a failure or a dry run, not in
// the settings a dry run lists, not in the outbox's files.
TEST_F(PushTest, SecretsAreMaskedInEveryOutput) {
  HttpsPeer peer = Peer({"503", "503"});
  const std::string port = std::to_string(peer.Port());
  const std::string pushTo = "ntfys://alice:s3cretA@localhost:" + port + "/alerts, gotifys://localhost:" + port +
                             "/s3cretB, jsons://localhost:" + port +
                             "/hooks/s3cretC, ntfys://alice:s3cretD@localhost/bad topic";
  PushSettings(pushTo);
  std::vector<std::string> lines = Run();
  PushSettings(pushTo);  // the message new again
  for (const std::string& dryRun : DryRun()) lines.push_back(dryRun);
  for (const std::string& file : OutboxFiles()) lines.push_back(ReadFile(file));
  std::string all;
  for (const std::string& line : lines) all += line + "\n";
  for (const char* secret : {"s3cretA", "s3cretB", "s3cretC", "s3cretD"})
    EXPECT_EQ(all.find(secret), std::string::npos) << secret << " in:\n" << all;
  // What is shown instead.
  for (const std::string& shown : std::vector<std::string>{
           "ERROR: the 4th PushTo URL (ntfys) is not valid: no topic",
           "Queued for the next run: push to gotify localhost:" + port,
           // The run's own push to the same URL stands for the waiting one.
           "This run's push to json localhost:" + port + "/hooks/*** would stand for 1 waiting",
           "To: ntfys://alice:***@localhost:" + port + "/alerts", "To: gotifys://localhost:" + port + "/***",
           "Would push to ntfy localhost:" + port +
               "/alerts: \"Tesk alert\", priority urgent, text \"Disk full on /var\"",
           "PushTo=(set, not shown)"})
    EXPECT_NE(all.find(shown), std::string::npos) << shown << " in:\n" << all;
}

// PushTo falls under the settings file's trust rule: from a file others may change, no push.
TEST_F(PushTest, NoPushFromAFileOthersMayChange) {
  HttpsPeer peer = Peer({"200"});
  PushSettings("ntfys://localhost:" + std::to_string(peer.Port()) + "/alerts");
  ASSERT_EQ(::chmod(dir.Path().c_str(), 0777), 0);
  const std::vector<std::string> lines = Run();
  ASSERT_EQ(::chmod(dir.Path().c_str(), 0700), 0);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].ends_with("PushTo is not used: " + lines[0].substr(lines[0].rfind(": ") + 2))) << lines[0];
  EXPECT_TRUE(peer.Requests().empty());
}

}  // namespace
