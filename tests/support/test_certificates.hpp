#pragma once

#include <string>

namespace tavik::testing {

// A certificate authority made for one test run and a server certificate it
// signed for 127.0.0.1 and localhost, all in PEM form. Nothing is trusted by
// the system, so only a client told to trust ca_pem accepts the server.
struct TestCertificates {
  std::string ca_pem;
  std::string server_certificate_pem;
  std::string server_key_pem;
};

// Throws std::runtime_error when OpenSSL fails.
TestCertificates make_test_certificates();

}  // namespace tavik::testing
