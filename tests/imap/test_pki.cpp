#include "test_pki.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace torvelle::test {
namespace {

struct Issued {
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
};

void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext) throw std::runtime_error("X509V3_EXT_conf_nid");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

Issued issue(const char* cn, const char* san, const Issued* ca, long serial) {
  Issued out;
  out.key = EVP_EC_gen("P-256");
  out.cert = X509_new();
  X509_set_version(out.cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(out.cert), serial);
  X509_gmtime_adj(X509_getm_notBefore(out.cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(out.cert), 3600L * 24 * 365);
  X509_set_pubkey(out.cert, out.key);
  X509_NAME* name = X509_get_subject_name(out.cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
  X509* issuer = ca ? ca->cert : out.cert;
  X509_set_issuer_name(out.cert, X509_get_subject_name(issuer));
  if (!ca) {
    add_ext(out.cert, issuer, NID_basic_constraints, "critical,CA:TRUE");
    add_ext(out.cert, issuer, NID_key_usage, "critical,keyCertSign,cRLSign");
    add_ext(out.cert, issuer, NID_subject_key_identifier, "hash");
  } else {
    add_ext(out.cert, issuer, NID_basic_constraints, "critical,CA:FALSE");
    add_ext(out.cert, issuer, NID_key_usage, "critical,digitalSignature");
    add_ext(out.cert, issuer, NID_ext_key_usage, "serverAuth");
    add_ext(out.cert, issuer, NID_subject_alt_name, san);
    add_ext(out.cert, issuer, NID_authority_key_identifier, "keyid");
  }
  X509_sign(out.cert, ca ? ca->key : out.key, EVP_sha256());
  return out;
}

struct Pki {
  Issued ca = issue("Torvelle Test CA", nullptr, nullptr, 1);
  Issued other_ca = issue("Untrusted Test CA", nullptr, nullptr, 2);
  Issued localhost = issue("localhost", "DNS:localhost,IP:127.0.0.1", &ca, 10);
  Issued other_name = issue("mail.other.example", "DNS:mail.other.example", &ca, 11);
  Issued untrusted = issue("localhost", "DNS:localhost,IP:127.0.0.1", &other_ca, 12);
  std::string ca_file;
};

Pki& pki() {
  static Pki* p = new Pki();
  return *p;
}

}  // namespace

const std::string& test_ca_file() {
  static std::once_flag once;
  std::call_once(once, [] {
    auto dir = std::filesystem::temp_directory_path() / ("torvelle-imap-ca-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    pki().ca_file = (dir / "ca.pem").string();
    FILE* f = std::fopen(pki().ca_file.c_str(), "w");
    PEM_write_X509(f, pki().ca.cert);
    std::fclose(f);
  });
  return pki().ca_file;
}

void trust_test_ca() { ::setenv("SSL_CERT_FILE", test_ca_file().c_str(), 1); }

SSL_CTX* make_server_ctx(ServerCert which) {
  const Issued& id = which == ServerCert::Localhost   ? pki().localhost
                     : which == ServerCert::OtherName ? pki().other_name
                                                      : pki().untrusted;
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  SSL_CTX_use_certificate(ctx, id.cert);
  SSL_CTX_use_PrivateKey(ctx, id.key);
  return ctx;
}

}  // namespace torvelle::test
