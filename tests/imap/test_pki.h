// Server certificates for the scripted TLS server: for localhost and 127.0.0.1 and for another
// host name, both from the test process's CA (support/test_certs.h), which the process trusts
// through SSL_CERT_FILE (never through a setting of the client), and a self-signed one for
// localhost that nothing trusts.
#pragma once

struct ssl_ctx_st;
using SSL_CTX = ssl_ctx_st;

namespace torvelle::test {

enum class ServerCert { Localhost, OtherName, UntrustedCa };

// Points SSL_CERT_FILE at the test CA for the rest of the process.
void trust_test_ca();
// A TLS server context with the chosen certificate (the caller frees it).
SSL_CTX* make_server_ctx(ServerCert which);

}  // namespace torvelle::test
