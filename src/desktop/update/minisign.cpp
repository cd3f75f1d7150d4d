/*
 * Parses minisign keys and signature files, verifies a package with libsodium and decides whether
 * its signed identity permits installing it. A setting passes through minisign_key_from_setting()
 * to a MinisignKey, minisign_verify() uses that key and returns the trusted comment, and
 * update_package_acceptable() compares the comment with the manifest. That last step must be given
 * only a comment minisign_verify() returned, because it checks no signature itself. No state is
 * kept between calls.
 */
#include "desktop/update/minisign.h"

#include <sodium.h>

#include <charconv>
#include <cstring>
#include <vector>

#include "i18n/i18n.h"

namespace torvelle::update {

namespace {

AppError bad(std::string_view pl, std::string_view en) { return AppError::msg(i18n::tr(pl, en)); }

std::optional<std::string> base64_decode(std::string_view text) {
  // Four characters decode to three bytes, and the extra 3 covers a partial group: a 56-character
  // key line gets 45 bytes for its 42.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t len = 0;
  // Line breaks and blanks are skipped. With no end pointer given, sodium fails unless the whole
  // input was consumed, so trailing garbage is refused.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), " \t\r\n",
                        &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
    return std::nullopt;
  }
  out.resize(len);
  return out;
}

std::string_view trim_line_end(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
  return line;
}

// The views point into `text`, which must outlive them. Blank lines in the middle are kept, so
// line positions stay meaningful, while a final newline adds no extra line.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    lines.push_back(trim_line_end(text.substr(0, nl)));
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

bool ed25519_ok(const std::uint8_t* sig, std::string_view message, const MinisignKey& key) {
  return crypto_sign_verify_detached(sig, reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                                     key.public_key.data()) == 0;
}

// Each part must be a complete non-negative number, so "1.2-beta", "1..2" and a value too large
// for long give nullopt. Trailing zeros are dropped to make "1.2.0" and "1.2" both {1, 2}; the
// first part always stays, so "0.0" is {0}.
std::optional<std::vector<long>> version_parts(std::string_view v) {
  std::vector<long> parts;
  while (true) {
    const std::size_t dot = v.find('.');
    const std::string_view part = v.substr(0, dot);
    long n = 0;
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), n);
    if (part.empty() || ec != std::errc() || end != part.data() + part.size() || n < 0) return std::nullopt;
    parts.push_back(n);
    if (dot == std::string_view::npos) break;
    v.remove_prefix(dot + 1);
  }
  while (parts.size() > 1 && parts.back() == 0) parts.pop_back();
  return parts;
}

}  // namespace

Result<MinisignKey> minisign_key_parse(std::string_view key_file) {
  // Repeated calls are harmless: sodium_init() returns 1 when already initialised, and only a
  // negative result is a failure.
  if (sodium_init() < 0) return bad("biblioteka kryptograficzna nie działa", "the crypto library failed to start");
  const auto lines = lines_of(key_file);
  std::string_view key_line;
  for (std::string_view l : lines) {
    if (!l.empty() && l.rfind("untrusted comment:", 0) != 0) {
      key_line = l;
      break;
    }
  }
  const auto raw = base64_decode(key_line);
  // The layout is 2 bytes of algorithm, 8 of key id and 32 of key, 42 in all. When no key line was
  // found, the empty text decodes to nothing and fails this size test.
  if (!raw || raw->size() != 42 || raw->compare(0, 2, "Ed") != 0) {
    return bad("nieprawidłowy klucz publiczny aktualizacji", "invalid update public key");
  }
  MinisignKey key;
  std::memcpy(key.key_id.data(), raw->data() + 2, 8);
  std::memcpy(key.public_key.data(), raw->data() + 10, 32);
  return key;
}

Result<MinisignKey> minisign_key_from_setting(std::string_view setting) {
  const auto file = base64_decode(setting);
  if (!file) return bad("nieprawidłowy klucz publiczny aktualizacji", "invalid update public key");
  return minisign_key_parse(*file);
}

Result<std::string> minisign_verify(const MinisignKey& key, std::string_view data, std::string_view signature_file) {
  if (sodium_init() < 0) return bad("biblioteka kryptograficzna nie działa", "the crypto library failed to start");
  const auto lines = lines_of(signature_file);
  constexpr std::string_view kTrusted = "trusted comment: ";
  // Lines are taken by position: comment, signature, trusted comment, global signature. Since
  // lines_of() trims trailing blanks, an empty trusted comment loses the space in the prefix and
  // is refused.
  if (lines.size() < 4 || lines[0].rfind("untrusted comment:", 0) != 0 || lines[2].rfind(kTrusted, 0) != 0) {
    return bad("nieprawidłowy plik podpisu", "invalid signature file");
  }
  const auto sig = base64_decode(lines[1]);
  const auto global = base64_decode(lines[3]);
  // 74 is 2 bytes of algorithm, 8 of key id and 64 of signature; the global signature is the bare
  // 64 bytes.
  if (!sig || sig->size() != 74 || !global || global->size() != 64) {
    return bad("nieprawidłowy plik podpisu", "invalid signature file");
  }
  const std::string algorithm = sig->substr(0, 2);
  if (algorithm != "Ed" && algorithm != "ED") {
    return bad("nieznany algorytm podpisu", "unknown signature algorithm");
  }
  // Comparing ids only gives a clearer message for a wrong key; the proof is the signature check
  // below.
  if (std::memcmp(sig->data() + 2, key.key_id.data(), 8) != 0) {
    return bad("podpis złożono innym kluczem", "the signature was made with another key");
  }
  const auto* signature = reinterpret_cast<const std::uint8_t*>(sig->data() + 10);
  bool ok = false;
  if (algorithm == "ED") {
    // The maximum is 64 bytes, the BLAKE2b-512 length that "ED" signatures cover; another length
    // would make each of them fail.
    unsigned char hash[crypto_generichash_BYTES_MAX];
    crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr, 0);
    ok = ed25519_ok(signature, std::string_view(reinterpret_cast<const char*>(hash), sizeof hash), key);
  } else {
    ok = ed25519_ok(signature, data, key);
  }
  if (!ok) return bad("podpis pakietu się nie zgadza", "the package signature does not match");

  // The global signature covers the package signature and the trusted comment together.
  const std::string_view trusted = lines[2].substr(kTrusted.size());
  // Starts at byte 10, so algorithm and key id are left out, and the comment follows without its
  // prefix. A trusted comment copied from another package's signature file therefore fails.
  std::string covered(sig->data() + 10, 64);
  covered.append(trusted);
  if (!ed25519_ok(reinterpret_cast<const std::uint8_t*>(global->data()), covered, key)) {
    return bad("podpis zaufanego komentarza się nie zgadza", "the trusted comment signature does not match");
  }
  return std::string(trusted);
}

bool version_newer(std::string_view candidate, std::string_view running) {
  const auto a = version_parts(candidate);
  const auto b = version_parts(running);
  if (!a || !b) return false;
  // Vectors compare part by part, and a longer one wins on a tie: {1, 10} > {1, 9, 3} and {1, 2,
  // 1} > {1, 2}.
  return *a > *b;
}

std::optional<std::string> trusted_field(std::string_view trusted_comment, std::string_view name) {
  std::size_t i = 0;
  while (i < trusted_comment.size()) {
    while (i < trusted_comment.size() && (trusted_comment[i] == ' ' || trusted_comment[i] == '\t')) ++i;
    std::size_t end = i;
    while (end < trusted_comment.size() && trusted_comment[end] != ' ' && trusted_comment[end] != '\t') ++end;
    const std::string_view field = trusted_comment.substr(i, end - i);
    // The colon must directly follow the name, so "versions:1" does not answer to "version". The
    // first match wins, and its value may be empty.
    if (field.size() > name.size() && field.compare(0, name.size(), name) == 0 && field[name.size()] == ':') {
      return std::string(field.substr(name.size() + 1));
    }
    i = end;
  }
  return std::nullopt;
}

Status update_package_acceptable(std::string_view trusted_comment, std::string_view manifest_version,
                                 std::string_view file_name, std::string_view running_version) {
  const auto version = trusted_field(trusted_comment, "version");
  const auto file = trusted_field(trusted_comment, "file");
  // Compared as exact text: "1.2" signed against "1.2.0" in the manifest is refused, although
  // version_newer() treats them as equal.
  if (!version || *version != manifest_version || !file || *file != file_name) {
    return bad("pakiet podpisano jako inną wersję", "the package was signed as another version");
  }
  // Tested again at install time, so a correctly signed but older package cannot bring about a
  // downgrade.
  if (!version_newer(manifest_version, running_version)) {
    return bad("ta wersja nie jest nowsza od zainstalowanej", "this version is not newer than the installed one");
  }
  return {};
}

}  // namespace torvelle::update
