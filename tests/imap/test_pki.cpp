/*
 * Builds the TLS server contexts of the IMAP tests around one of three certificates, two issued as
 * files by the test CA and one self-signed in memory. The certificates are made on first use and
 * then shared by later contexts, while each call creates a new context. A mutex in make_server_ctx
 * serialises callers. SSL_CERT_FILE is read when OpenSSL loads its default trust paths, so
 * trust_test_ca has to run before a client does that.
 */
#include "test_pki.h"

#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cstdlib>
#include <mutex>
#include <stdexcept>

#include "support/temp_dir.h"
#include "support/test_certs.h"

namespace torvelle::test {
namespace {

struct Files {
  // Declared first because both initialisers below write into this directory.
  TempDir dir{"torvelle-imap-certs"};
  ServerCertificateFiles localhost = issue_server_certificate(dir.path(), {"localhost", "127.0.0.1"}, "localhost");
  ServerCertificateFiles other = issue_server_certificate(dir.path(), {"mail.other.example"}, "other");
};

Files& files() {
  static Files f;
  return f;
}

void add_ext(X509* cert, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext) throw std::runtime_error("X509V3_EXT_conf_nid");
  X509_add_ext(cert, ext, -1);
  // X509_add_ext stores a copy, so the extension made here is still ours to free.
  X509_EXTENSION_free(ext);
}

// A self-signed certificate for localhost: right name, but no trusted root behind it.
struct SelfSigned {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();
  SelfSigned() {
    // The field counts from zero: 2 means X.509 v3, the version that allows extensions.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 77);
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600L * 24 * 30);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
    X509_set_issuer_name(cert, name);
    add_ext(cert, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1");
    // The signature covers the fields set above, so signing comes last.
    X509_sign(cert, key, EVP_sha256());
  }
};

SelfSigned& self_signed() {
  static SelfSigned* s = new SelfSigned();
  return *s;
}

}  // namespace

void trust_test_ca() { ::setenv("SSL_CERT_FILE", test_ca_file().c_str(), 1); }

SSL_CTX* make_server_ctx(ServerCert which) {
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (which == ServerCert::UntrustedCa) {
    // The context takes its own reference, so freeing it leaves the shared certificate alive.
    SSL_CTX_use_certificate(ctx, self_signed().cert);
    SSL_CTX_use_PrivateKey(ctx, self_signed().key);
    return ctx;
  }
  const ServerCertificateFiles& f = which == ServerCert::Localhost ? files().localhost : files().other;
  SSL_CTX_use_certificate_chain_file(ctx, f.cert.c_str());
  SSL_CTX_use_PrivateKey_file(ctx, f.key.c_str(), SSL_FILETYPE_PEM);
  return ctx;
}

}  // namespace torvelle::test
