// Test certificates: one CA per test process and server certificates signed by it, made with
// OpenSSL at test time (ECDSA P-256, valid from a day ago for 30 days). Every fixture server
// of a process chains to the same CA, so one SSL_CERT_FILE (test_ca_file()) makes all of them
// trusted at once, and nothing of the system's trust store is needed. Thread-safe.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace torvelle::test {

// The PEM file of the process's test CA (created on first use, removed at exit).
const std::filesystem::path& test_ca_file();

struct ServerCertificateFiles {
  std::filesystem::path cert;  // PEM certificate
  std::filesystem::path key;   // PEM private key, unencrypted
};

// Issues a server certificate for `names` and writes "<stem>.pem" and "<stem>.key" into `dir`.
// Names that parse as IP addresses become IP subject alternative names, the others DNS names;
// the first name is also the subject's common name. Throws std::runtime_error on failure.
ServerCertificateFiles issue_server_certificate(const std::filesystem::path& dir,
                                                const std::vector<std::string>& names,
                                                const std::string& stem = "server");

}  // namespace torvelle::test
