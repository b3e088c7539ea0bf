// The TLS handler under a TCP client, against a real TLS server (the capture SMTP server with
// TLS from the first byte) and against scripted peers that do not speak TLS at all.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "net/NetExceptions.h"
#include "net/TNetIOHandlerTLS.h"
#include "net/TNetTCPClient.h"
#include "tests/net/ExpectFailure.h"
#include "tests/support/LoopbackPeer.h"
#include "tests/support/SmtpCaptureServer.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestCertificates.h"

using namespace tesk;
using namespace tesk::test;

namespace {

// Gives each test its own folder and certificates, with the test CA as the only trusted root, so
// the outcome of a verification does not depend on the certificates installed on the machine.
class TNetIOHandlerTLSTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The certificates must exist before the trust is set up, as TrustOnlyTestCA works from them.
    certs_ = MakeTestCertificates(dir_);
    TrustOnlyTestCA(certs_, dir_);
  }

  // A client aimed at an implicit-TLS server presenting `cert`.
  void Aim(TNetTCPClient& client, const SmtpCaptureServer& server, const std::string& host = "localhost") {
    // Only sets the target and a read limit of ten seconds; the test connects by itself, so it can
    // still change settings such as RecvBufferSize first.
    client.Host = host;
    client.Port = server.Port();
    client.ReadTimeout = 10000;
  }

  SmtpCaptureServer::Options ImplicitTls(const std::string& cert, const std::string& key) {
    // With implicit TLS the greeting comes only after the handshake, so a test must call StartTLS
    // right after Connect and before its first ReadLine.
    return {.tlsCert = cert, .tlsKey = key, .implicitTls = true};
  }

  TempDir dir_;
  TestCertificates certs_;
};

TEST_F(TNetIOHandlerTLSTest, LinesCrossAVerifiedConnectionAndTheCloseIsNoticed) {
  SmtpCaptureServer server(ImplicitTls(certs_.serverCert, certs_.serverKey));
  TNetTCPClient client;
  Aim(client, server);
  client.Connect(1000);
  // Connect alone gives a plain TCP connection; encryption begins with StartTLS, which takes the
  // host name to check and whether to verify it.
  EXPECT_FALSE(client.Encrypted());
  client.StartTLS({"localhost", true});
  // This has to stop the test on failure, because the unchecked cast below is valid only when the
  // client's handler really is the TLS one.
  ASSERT_TRUE(client.Encrypted());
  EXPECT_TRUE(static_cast<TNetIOHandlerTLS*>(client.IOHandler())->PeerVerified());
  EXPECT_EQ(client.PeerAddress(), "127.0.0.1");

  EXPECT_EQ(client.ReadLine().substr(0, 4), "220 ");
  client.WriteLine("EHLO client.test");
  EXPECT_EQ(client.ReadLine(), "250-capture.test");
  // Drains the rest of the EHLO reply: "250-" marks a line with more to follow and "250 " the last
  // one. A line left over here would be taken for the answer to QUIT.
  while (client.ReadLine().substr(0, 4) != "250 ") {
  }
  client.WriteLine("QUIT");
  EXPECT_EQ(client.ReadLine().substr(0, 3), "221");
  // The server closes after its 221. The read that meets this close raises the failure, and the
  // client counts as disconnected afterwards.
  ExpectFailure<ENetConnClosedGracefully>([&] { client.ReadLine(); }, "Connection Closed Gracefully.");
  EXPECT_FALSE(client.Connected());
}

// A receive block far smaller than a TLS record leaves decrypted bytes inside OpenSSL that
// the socket no longer shows; waiting on the socket alone would end in "Read Timeout".
TEST_F(TNetIOHandlerTLSTest, BytesHeldByTlsAreReadWithoutWaitingOnTheSocket) {
  SmtpCaptureServer server(ImplicitTls(certs_.serverCert, certs_.serverKey));
  TNetTCPClient client;
  Aim(client, server);
  // With three bytes per receive, even the four characters "220 " need two reads, while OpenSSL
  // has already decrypted the whole record.
  client.RecvBufferSize = 3;
  client.Connect(1000);
  client.StartTLS({"localhost", true});
  EXPECT_EQ(client.ReadLine().substr(0, 4), "220 ");
  client.WriteLine("EHLO client.test");
  std::string last;
  int lines = 0;
  // Counts the lines of the reply up to the first one without the "250-" mark. Requiring more than
  // two makes sure that reading went on well past the first few bytes.
  do {
    last = client.ReadLine();
    ++lines;
  } while (last.substr(0, 4) == "250-");
  EXPECT_EQ(last.substr(0, 4), "250 ");
  EXPECT_GT(lines, 2);
  client.Disconnect();
}

TEST_F(TNetIOHandlerTLSTest, CertificatesThatDoNotProveTheServerAreRefused) {
  struct Case {
    const char* name;
    std::string cert, key, host;
    bool verify;
    std::string error;  // empty: the handshake succeeds
  };
  const Case cases[] = {
      {"CA-signed for the name", certs_.serverCert, certs_.serverKey, "localhost", true, ""},
      {"CA-signed for the address, checked as an address", certs_.serverCert, certs_.serverKey, "127.0.0.1", true, ""},
      {"self-signed", certs_.selfSignedCert, certs_.selfSignedKey, "localhost", true,
       "TLS handshake failed: certificate verify failed (self-signed certificate)"},
      {"another name", certs_.otherNameCert, certs_.otherNameKey, "localhost", true,
       "TLS handshake failed: certificate verify failed (hostname mismatch)"},
      {"another name, checked as an address", certs_.otherNameCert, certs_.otherNameKey, "127.0.0.1", true,
       "TLS handshake failed: certificate verify failed (IP address mismatch)"},
      {"self-signed, not verified", certs_.selfSignedCert, certs_.selfSignedKey, "localhost", false, ""},
      {"another name, not verified", certs_.otherNameCert, certs_.otherNameKey, "localhost", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SmtpCaptureServer server(ImplicitTls(c.cert, c.key));
    TNetTCPClient client;
    Aim(client, server, c.host);
    client.Connect(1000);
    if (c.error.empty()) {
      client.StartTLS({c.host, c.verify});
      // Without verification the handshake succeeds with a certificate that would otherwise be
      // refused, but PeerVerified must then stay false: encrypted does not imply verified.
      EXPECT_EQ(static_cast<TNetIOHandlerTLS*>(client.IOHandler())->PeerVerified(), c.verify);
      EXPECT_EQ(client.ReadLine().substr(0, 4), "220 ");
    } else {
      ExpectFailure<ENetTLSHandshakeFailed>([&] { client.StartTLS({c.host, c.verify}); }, c.error);
      EXPECT_FALSE(client.Connected()) << "a failed handshake closes the connection";
      EXPECT_FALSE(client.Encrypted());
    }
    // Also runs after a refused handshake, so Disconnect has to accept a connection that is
    // already closed.
    client.Disconnect();
  }
}

TEST_F(TNetIOHandlerTLSTest, PeersThatDoNotSpeakTls) {
  {
    SCOPED_TRACE("silent peer: the handshake has the read time limit");
    LoopbackPeer peer({StaySilent()});
    TNetTCPClient client;
    client.Host = "localhost";
    client.Port = peer.Port();
    // The 300 ms limit is what ends the handshake. The limit of 1000 given to Connect covers only
    // the TCP connect, which succeeds here.
    client.ReadTimeout = 300;
    client.Connect(1000);
    ExpectFailure<ENetTLSHandshakeTimeout>([&] { client.StartTLS({"localhost", true}); }, "TLS handshake timed out.");
    EXPECT_FALSE(client.Connected());
  }
  {
    SCOPED_TRACE("a plain text server");
    LoopbackPeer peer({SendLine("220 plain text only"), ExpectClosed()});
    TNetTCPClient client;
    client.Host = "localhost";
    client.Port = peer.Port();
    client.ReadTimeout = 5000;
    client.Connect(1000);
    try {
      client.StartTLS({"localhost", true});
      ADD_FAILURE() << "a handshake with a plain text server must fail";
    } catch (const ENetTLSHandshakeFailed& e) {
      // Only the prefix is compared, since the rest is OpenSSL's own wording, which differs
      // between its versions.
      EXPECT_EQ(std::string(e.what()).rfind("TLS handshake failed: ", 0), 0u) << e.what();
    }
    EXPECT_FALSE(client.Connected());
    // The peer's script ends with ExpectClosed, so an empty result also shows that the client
    // really closed its socket.
    EXPECT_EQ(peer.Finish(), "");
  }
  {
    SCOPED_TRACE("a peer that closes at once");
    LoopbackPeer peer({Close()});
    TNetTCPClient client;
    client.Host = "localhost";
    client.Port = peer.Port();
    client.ReadTimeout = 5000;
    client.Connect(1000);
    try {
      client.StartTLS({"localhost", true});
      ADD_FAILURE() << "a handshake with a closed peer must fail";
    } catch (const ENetException& e) {
      SUCCEED() << e.what();
    }
    EXPECT_FALSE(client.Connected());
  }
}

TEST_F(TNetIOHandlerTLSTest, StartTlsSendsGatheredWritesFirstAndDropsReceivedPlainBytes) {
  // The peer answers STARTTLS with a line pipelined behind the reply, then expects the
  // gathered NOOP in plain before any TLS bytes; it cannot answer the hello that follows.
  LoopbackPeer peer({ExpectLine("STARTTLS"), Send("220 go ahead\r\n250 slipped in\r\n"), ExpectLine("NOOP")});
  TNetTCPClient client;
  client.Host = "localhost";
  client.Port = peer.Port();
  client.ReadTimeout = 5000;
  client.Connect(1000);
  client.WriteLine("STARTTLS");
  EXPECT_EQ(client.ReadLine(), "220 go ahead");
  // Both lines were sent together, so after the first is read the 16 bytes of "250 slipped in" and
  // its CR LF must still be queued. Without them the later check for an empty queue would prove
  // nothing.
  ASSERT_GT(client.InputQueue().Size(), 0u) << "the pipelined line arrived with the reply";
  // The line is only gathered here; StartTLS has to send it before the handshake begins, or the
  // peer would find TLS bytes where it expects NOOP.
  client.WriteLine("NOOP");
  EXPECT_THROW(client.StartTLS({"localhost", true}), ENetException);
  // Bytes received in plain must not be read later as if they had come over the encrypted
  // connection, so they are gone even though the handshake failed.
  EXPECT_EQ(client.InputQueue().Size(), 0u);
  EXPECT_FALSE(client.Connected());
  EXPECT_EQ(peer.Finish(), "");
}

}  // namespace
