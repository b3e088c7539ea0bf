#pragma once

#include <string>

namespace tesk::test {

class TempDir;

// Certificates made for one test with the openssl command, in PEM files of a TempDir: a test CA,
// and servers that a client checking "localhost" against that CA accepts or refuses. EC keys,
// valid for two days, so nothing here is slow or can expire during a run.
struct TestCertificates {
  std::string caCert;      // the test CA; point SSL_CERT_FILE here to trust it
  std::string serverCert;  // CA-signed, subjectAltName DNS:localhost and IP:127.0.0.1
  std::string serverKey;
  std::string selfSignedCert;  // DNS:localhost too, but signed by its own key
  std::string selfSignedKey;
  std::string otherNameCert;  // CA-signed for DNS:mail.other.test only
  std::string otherNameKey;
};

// Throws std::runtime_error when openssl fails or does not finish in time.
TestCertificates MakeTestCertificates(const TempDir& dir);

// Makes the test CA the only one this process trusts: OpenSSL reads SSL_CERT_FILE and
// SSL_CERT_DIR (here the test's own directory) when each connection's context is made.
void TrustOnlyTestCA(const TestCertificates& certs, const TempDir& dir);

}  // namespace tesk::test
