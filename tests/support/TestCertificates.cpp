/*
 * Builds a small certificate set by running the openssl command several times over one
 * configuration file written into the test's directory. The CA comes first, then two server
 * certificates signed by it through a request file, then one that signs itself. Helpers assemble
 * argument lists, and a single runner executes them and turns a non-zero exit code into an
 * exception.
 */
#include "tests/support/TestCertificates.h"

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"

namespace tesk::test {
namespace {

// A configuration of our own, so that nothing in the system's openssl.cnf changes the result.
constexpr const char* kConfig = R"([req]
distinguished_name = dn
prompt = no
[dn]
CN = tesk test
[ca]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
[localhost]
basicConstraints = CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = serverAuth
subjectAltName = DNS:localhost,IP:127.0.0.1
[other]
basicConstraints = CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = serverAuth
subjectAltName = DNS:mail.other.test
)";

void RunOpenssl(std::vector<std::string> args) {
  // The program path becomes element 0, so args.at(1) in the error message is the subcommand, such
  // as "req" or "x509".
  args.insert(args.begin(), "/usr/bin/openssl");
  // stderr goes to a file: openssl chatters there even when it succeeds.
  ChildProcess process(args, {}, "/dev/null");
  // With stdin closed, an openssl that tries to read input meets EOF and does not wait for it.
  process.CloseStdin();
  const int code = process.Wait(std::chrono::steady_clock::now() + std::chrono::seconds(20));
  if (code != 0) throw std::runtime_error("openssl " + args.at(1) + " failed with " + std::to_string(code));
}

// Returns arguments only; the key file appears when "req" runs with them. -nodes leaves the key
// unencrypted, so no passphrase is asked for.
std::vector<std::string> NewKey(const std::string& keyPath) {
  return {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", keyPath};
}

// <name>.pem and <name>.key for `subject` with the config section `extensions`, signed by the CA.
void IssueFromCA(const TempDir& dir, const std::string& config, const std::string& name, const std::string& subject,
                 const std::string& extensions, const TestCertificates& certs) {
  std::vector<std::string> request = {"req",   "-new",           "-config", config,
                                      "-subj", "/CN=" + subject, "-out",    dir.File(name + ".csr")};
  const auto key = NewKey(dir.File(name + ".key"));
  request.insert(request.end(), key.begin(), key.end());
  RunOpenssl(request);
  // The extensions are passed at signing time, since the request carries none. The two
  // certificates need different serial numbers because they share an issuer: "server" gets 2, any
  // other name 3.
  RunOpenssl({"x509", "-req", "-in", dir.File(name + ".csr"), "-CA", certs.caCert, "-CAkey", dir.File("ca.key"),
              "-set_serial", name == "server" ? "2" : "3", "-days", "2", "-extfile", config, "-extensions", extensions,
              "-out", dir.File(name + ".pem")});
}

std::vector<std::string> SelfSigned(const std::string& config, const std::string& subject,
                                    const std::string& extensions, const std::string& certPath,
                                    const std::string& keyPath) {
  std::vector<std::string> args = {"req",   "-x509",          "-config", config, "-extensions", extensions,
                                   "-subj", "/CN=" + subject, "-days",   "2",    "-out",        certPath};
  const auto key = NewKey(keyPath);
  args.insert(args.end(), key.begin(), key.end());
  return args;
}

}  // namespace

TestCertificates MakeTestCertificates(const TempDir& dir) {
  const std::string config = dir.Write("openssl.cnf", kConfig);
  TestCertificates certs;
  certs.caCert = dir.File("ca.pem");
  certs.serverCert = dir.File("server.pem");
  certs.serverKey = dir.File("server.key");
  certs.selfSignedCert = dir.File("self.pem");
  certs.selfSignedKey = dir.File("self.key");
  certs.otherNameCert = dir.File("other.pem");
  certs.otherNameKey = dir.File("other.key");

  // Has to run first, because both IssueFromCA calls sign with ca.pem and ca.key.
  RunOpenssl(SelfSigned(config, "Tesk Test CA", "ca", certs.caCert, dir.File("ca.key")));
  IssueFromCA(dir, config, "server", "localhost", "localhost", certs);
  IssueFromCA(dir, config, "other", "mail.other.test", "other", certs);
  // Same name and extensions as the server certificate, so a client's differing verdict comes down
  // to the signer.
  RunOpenssl(SelfSigned(config, "localhost", "localhost", certs.selfSignedCert, certs.selfSignedKey));
  return certs;
}

// Overwrites values already set, and the change lasts beyond this call for the whole process. The
// files must still exist when a connection is made, so `dir` has to outlive its use.
void TrustOnlyTestCA(const TestCertificates& certs, const TempDir& dir) {
  ::setenv("SSL_CERT_FILE", certs.caCert.c_str(), 1);
  ::setenv("SSL_CERT_DIR", dir.Path().c_str(), 1);
}

}  // namespace tesk::test
