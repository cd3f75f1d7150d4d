// Certificates made in memory for the scripted TLS server: a test CA that the process trusts
// through SSL_CERT_FILE (never through a setting of the client), server certificates for
// localhost and 127.0.0.1, one for another host name, and one from a CA nobody trusts.
#pragma once

#include <string>

struct ssl_ctx_st;
using SSL_CTX = ssl_ctx_st;

namespace torvelle::test {

enum class ServerCert { Localhost, OtherName, UntrustedCa };

// Writes the trusted CA to a file once per process and points SSL_CERT_FILE at it.
void trust_test_ca();
// The PEM file of the trusted test CA.
const std::string& test_ca_file();
// A TLS server context with the chosen certificate (the caller frees it).
SSL_CTX* make_server_ctx(ServerCert which);

}  // namespace torvelle::test
