/*
 * Turns a password into a storable string and later checks a typed password against it. Making one
 * draws a salt, runs Argon2 and joins costs, salt and hash into text. Checking goes the other way:
 * the parser splits the text at the dollar signs, decodes the pieces and bounds them, then the
 * hash is computed again with the salt and costs found in the text, so strings made under other
 * settings still verify. The parser reports a refusal as an empty optional, which the check turns
 * into a plain false.
 */
#include "profiles/password_hash.h"

#include <argon2.h>
#include <openssl/crypto.h>

#include <array>
#include <charconv>

#include "profiles/secure_random.h"

namespace torvelle::profiles {
namespace {

// Limits on the decoded sizes, in bytes rather than Base64 characters. The 16-byte salt and
// 32-byte hash made here lie inside them.
constexpr std::size_t kMinSaltBytes = 8;
constexpr std::size_t kMaxSaltBytes = 1024;
constexpr std::size_t kMinHashBytes = 10;
constexpr std::size_t kMaxHashBytes = 64;

constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Inverse of kB64: 'b' gives 27 and '0' gives 52. Anything outside the alphabet gives -1, '='
// included, which is how the decoder comes to refuse padded text.
int b64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Three bytes become four characters; one or two bytes left over become two or three. A 16-byte
// salt is five groups and one byte, so 5 * 4 + 2 = 22 characters, and a 32-byte hash takes 43.
std::string b64_encode(std::span<const std::uint8_t> in) {
  std::string out;
  out.reserve((in.size() * 4 + 2) / 3);
  std::size_t i = 0;
  for (; i + 3 <= in.size(); i += 3) {
    // For example 4d 61 6e (hex) splits into the six-bit values 19, 22, 5, 46, giving "TWFu".
    std::uint32_t v = (in[i] << 16) | (in[i + 1] << 8) | in[i + 2];
    out += kB64[(v >> 18) & 63];
    out += kB64[(v >> 12) & 63];
    out += kB64[(v >> 6) & 63];
    out += kB64[v & 63];
  }
  // The low bits that no input byte fills stay zero, as b64_decode demands of them.
  if (in.size() - i == 1) {
    std::uint32_t v = in[i] << 16;
    out += kB64[(v >> 18) & 63];
    out += kB64[(v >> 12) & 63];
  } else if (in.size() - i == 2) {
    std::uint32_t v = (in[i] << 16) | (in[i + 1] << 8);
    out += kB64[(v >> 18) & 63];
    out += kB64[(v >> 12) & 63];
    out += kB64[(v >> 6) & 63];
  }
  return out;
}

// Unpadded standard Base64; a dangling sixth of a byte or non-zero left-over bits are refused.
std::optional<std::vector<std::uint8_t>> b64_decode(std::string_view in) {
  // Whole bytes never leave a remainder of one character, since six bits cannot hold a byte.
  if (in.size() % 4 == 1) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(in.size() * 3 / 4);
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : in) {
    int v = b64_value(c);
    if (v < 0) return std::nullopt;
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      // Emits the top eight bits and keeps only the rest, so acc ends up holding just the
      // left-over bits for the final test. "AB" leaves 0001 and is refused, while "AA" decodes to
      // one zero byte.
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>(acc >> bits));
      acc &= (1u << bits) - 1;
    }
  }
  if (acc != 0) return std::nullopt;
  return out;
}

// A PHC decimal: digits only, no sign, no leading zero, within 32 bits.
std::optional<std::uint32_t> phc_decimal(std::string_view s) {
  // A lone "0" passes here; the range checks in phc_parse deal with it.
  if (s.empty() || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  for (char c : s)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint32_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Catches overflow: 4294967296 is all digits but does not fit.
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

// Keeps empty parts, so a leading or doubled separator shows up in the count. The parts are views
// into `s` and must not outlive it.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t pos = s.find(sep, start);
    if (pos == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, pos - start));
    start = pos + 1;
  }
}

argon2_type to_argon2(PhcHash::Algorithm a) {
  switch (a) {
    case PhcHash::Algorithm::Argon2d:
      return Argon2_d;
    case PhcHash::Algorithm::Argon2i:
      return Argon2_i;
    case PhcHash::Algorithm::Argon2id:
      return Argon2_id;
  }
  return Argon2_id;
}

}  // namespace

std::optional<PhcHash> phc_parse(std::string_view phc) {
  // "$id[$v=N]$m=..,t=..,p=..$salt$hash"
  auto parts = split(phc, '$');
  // Five parts is the form without a version: the empty text before the first '$', then id, costs,
  // salt and hash.
  if (parts.size() < 5 || !parts[0].empty()) return std::nullopt;
  PhcHash out;
  if (parts[1] == "argon2id")
    out.algorithm = PhcHash::Algorithm::Argon2id;
  else if (parts[1] == "argon2i")
    out.algorithm = PhcHash::Algorithm::Argon2i;
  else if (parts[1] == "argon2d")
    out.algorithm = PhcHash::Algorithm::Argon2d;
  else
    return std::nullopt;

  std::size_t next = 2;
  if (parts[next].starts_with("v=")) {
    auto v = phc_decimal(parts[next].substr(2));
    if (!v || (*v != ARGON2_VERSION_13 && *v != ARGON2_VERSION_10)) return std::nullopt;
    out.version = *v;
    ++next;
  }
  // An exact count, five parts without a version and six with one, so trailing fields are refused.
  if (parts.size() != next + 3) return std::nullopt;

  bool have_m = false, have_t = false, have_p = false;
  for (std::string_view param : split(parts[next], ',')) {
    std::size_t eq = param.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    std::string_view key = param.substr(0, eq);
    auto value = phc_decimal(param.substr(eq + 1));
    if (!value) return std::nullopt;
    bool* seen = nullptr;
    std::uint32_t* field = nullptr;
    if (key == "m")
      seen = &have_m, field = &out.memory_kib;
    else if (key == "t")
      seen = &have_t, field = &out.passes;
    else if (key == "p")
      seen = &have_p, field = &out.lanes;
    else
      return std::nullopt;  // keyid or data would change the result: not ours to guess
    // The costs may come in any order, but a repeated one is refused rather than letting the last
    // win.
    if (*seen) return std::nullopt;
    *seen = true;
    *field = *value;
  }
  if (!have_m || !have_t || !have_p) return std::nullopt;
  if (out.lanes < 1 || out.lanes > kArgonMaxLanes) return std::nullopt;
  if (out.passes < 1 || out.passes > kArgonMaxPasses) return std::nullopt;
  // Argon2 needs at least 8 KiB per lane. The lanes are already bounded to 16, so the product
  // cannot wrap.
  if (out.memory_kib < 8 * out.lanes || out.memory_kib > kArgonMaxMemoryKib) return std::nullopt;

  auto salt = b64_decode(parts[next + 1]);
  auto hash = b64_decode(parts[next + 2]);
  if (!salt || salt->size() < kMinSaltBytes || salt->size() > kMaxSaltBytes) return std::nullopt;
  if (!hash || hash->size() < kMinHashBytes || hash->size() > kMaxHashBytes) return std::nullopt;
  out.salt = std::move(*salt);
  out.hash = std::move(*hash);
  return out;
}

Result<std::string> password_hash_make(std::string_view password) {
  std::array<std::uint8_t, kArgonSaltBytes> salt{};
  TV_TRY(secure_random(salt));
  std::array<std::uint8_t, kArgonHashBytes> hash{};
  // Passes come before memory in this call. The null pointer and zero length ask for the raw hash
  // only, without libargon2's own encoded text.
  int rc = argon2_hash(kArgonPasses, kArgonMemoryKib, kArgonLanes, password.data(), password.size(), salt.data(),
                       salt.size(), hash.data(), hash.size(), nullptr, 0, Argon2_id, ARGON2_VERSION_13);
  if (rc != ARGON2_OK) return AppError::msg(std::string("Argon2: ") + argon2_error_message(rc));
  // The algorithm and version written here must match the Argon2_id and ARGON2_VERSION_13 passed
  // above (hex 13 is 19), or verification would compute a different hash.
  std::string phc = "$argon2id$v=19$m=" + std::to_string(kArgonMemoryKib) + ",t=" + std::to_string(kArgonPasses) +
                    ",p=" + std::to_string(kArgonLanes) + "$" + b64_encode(salt) + "$" + b64_encode(hash);
  OPENSSL_cleanse(hash.data(), hash.size());
  return phc;
}

bool password_hash_verify(std::string_view password, std::string_view phc) {
  auto parsed = phc_parse(phc);
  if (!parsed) return false;
  // The output length is itself an input to Argon2, so it must equal that of the stored hash.
  std::vector<std::uint8_t> computed(parsed->hash.size());
  int rc = argon2_hash(parsed->passes, parsed->memory_kib, parsed->lanes, password.data(), password.size(),
                       parsed->salt.data(), parsed->salt.size(), computed.data(), computed.size(), nullptr, 0,
                       to_argon2(parsed->algorithm), parsed->version);
  // A failed computation is a mismatch and its buffer is never compared. The result is kept in a
  // variable so that the buffer is wiped on both outcomes.
  bool match = rc == ARGON2_OK && CRYPTO_memcmp(computed.data(), parsed->hash.data(), computed.size()) == 0;
  OPENSSL_cleanse(computed.data(), computed.size());
  return match;
}

}  // namespace torvelle::profiles
