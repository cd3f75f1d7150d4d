/*
 * Makes a certificate authority once per process and signs server certificates with it. The first
 * call to either public function builds the static TestCa, which signs itself and writes its
 * certificate, without the key, into a temporary directory that lives until exit. Both kinds of
 * certificate take the same path: new_cert fills in the basic fields, the caller sets the issuer,
 * add_ext adds the extensions, and X509_sign comes last because the signature covers all of them.
 */
#include "support/test_certs.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "support/temp_dir.h"

namespace torvelle::test {
namespace {

struct Deleter {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  void operator()(X509* p) const { X509_free(p); }
  void operator()(FILE* p) const { fclose(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Deleter>;
using Cert = std::unique_ptr<X509, Deleter>;

// Empties OpenSSL's error queue for this thread into the message, so a later failure does not
// report these errors again.
[[noreturn]] void fail(const std::string& what) {
  std::string text = "test certificate: " + what;
  while (unsigned long e = ERR_get_error()) {
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    text += ": ";
    text += buf;
  }
  throw std::runtime_error(text);
}

Key new_key() {
  Key key(EVP_EC_gen("P-256"));
  if (!key) fail("EVP_EC_gen");
  return key;
}

// Values such as "hash" and "keyid:always" are worked out from the certificates in the context, so
// the subject's public key must already be set, and the issuer must already carry its key
// identifier.
void add_ext(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (ext == nullptr) fail("extension " + value);
  // X509_add_ext stores a copy, so the extension is still ours to free.
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

Cert new_cert(EVP_PKEY* key, const std::string& common_name) {
  Cert cert(X509_new());
  if (!cert) fail("X509_new");
  // Versions count from zero: 2 means X.509 v3, the version that allows extensions.
  X509_set_version(cert.get(), 2);
  unsigned char serial[16];
  RAND_bytes(serial, sizeof serial);
  // Clearing the top bit keeps the serial within 16 bytes when encoded, as a set bit would need a
  // leading zero byte to stay positive.
  serial[0] &= 0x7f;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
  BN_free(bn);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -24L * 3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 30L * 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>("Torvelle tests"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1, 0);
  return cert;
}

// A null cert or key is left out, which is how the callers put each in its own file. The key is
// written without a passphrase.
void write_pem(const std::filesystem::path& path, X509* cert, EVP_PKEY* key) {
  std::unique_ptr<FILE, Deleter> f(fopen(path.c_str(), "w"));
  if (!f) fail("cannot write " + path.string());
  if (cert != nullptr && PEM_write_X509(f.get(), cert) != 1) fail("PEM_write_X509");
  if (key != nullptr && PEM_write_PrivateKey(f.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    fail("PEM_write_PrivateKey");
  }
}

bool is_ip(const std::string& name) {
  unsigned char buf[16];
  return inet_pton(AF_INET, name.c_str(), buf) == 1 || inet_pton(AF_INET6, name.c_str(), buf) == 1;
}

// Member order matters: cert is made from key, so key must be declared first.
struct TestCa {
  TempDir dir{"torvelle-ca"};
  Key key;
  Cert cert;
  std::filesystem::path file;

  TestCa() : key(new_key()), cert(new_cert(key.get(), "Torvelle test CA")) {
    X509_set_issuer_name(cert.get(), X509_get_subject_name(cert.get()));
    add_ext(cert.get(), cert.get(), NID_basic_constraints, "critical,CA:TRUE");
    add_ext(cert.get(), cert.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
    // The server certificates' authority key identifier is taken from this extension.
    add_ext(cert.get(), cert.get(), NID_subject_key_identifier, "hash");
    if (X509_sign(cert.get(), key.get(), EVP_sha256()) == 0) fail("signing the CA");
    file = dir / "ca.pem";
    write_pem(file, cert.get(), nullptr);
  }
};

TestCa& test_ca() {
  // Initialisation of a static local runs once even with several threads calling; if the
  // constructor throws, the next call tries again.
  static TestCa ca;
  return ca;
}

}  // namespace

const std::filesystem::path& test_ca_file() { return test_ca().file; }

ServerCertificateFiles issue_server_certificate(const std::filesystem::path& dir,
                                                const std::vector<std::string>& names,
                                                const std::string& stem) {
  if (names.empty()) throw std::runtime_error("test certificate: no names given");
  TestCa& ca = test_ca();
  // The CA's key and certificate are shared; one issuer at a time.
  static std::mutex mu;
  std::lock_guard lock(mu);
  Key key = new_key();
  Cert cert = new_cert(key.get(), names.front());
  X509_set_issuer_name(cert.get(), X509_get_subject_name(ca.cert.get()));
  std::string san;
  for (const auto& n : names) {
    if (!san.empty()) san += ",";
    san += (is_ip(n) ? "IP:" : "DNS:") + n;
  }
  add_ext(cert.get(), ca.cert.get(), NID_basic_constraints, "critical,CA:FALSE");
  add_ext(cert.get(), ca.cert.get(), NID_key_usage, "critical,digitalSignature");
  add_ext(cert.get(), ca.cert.get(), NID_ext_key_usage, "serverAuth");
  add_ext(cert.get(), ca.cert.get(), NID_subject_alt_name, san);
  add_ext(cert.get(), ca.cert.get(), NID_authority_key_identifier, "keyid:always");
  if (X509_sign(cert.get(), ca.key.get(), EVP_sha256()) == 0) fail("signing the server certificate");
  // A second call with the same directory and stem overwrites the earlier pair.
  ServerCertificateFiles files{dir / (stem + ".pem"), dir / (stem + ".key")};
  write_pem(files.cert, cert.get(), nullptr);
  write_pem(files.key, nullptr, key.get());
  return files;
}

}  // namespace torvelle::test
