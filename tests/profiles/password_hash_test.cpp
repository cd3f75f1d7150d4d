/*
 * Pins down which Argon2 strings match a password and which are refused. New hashes are checked
 * for their exact shape, then strings from libsodium and libargon2 must verify here and libsodium
 * must accept one made here, so the format is tested in both directions. The parameterised cases
 * feed malformed or oversized strings to both the parser and the verifier, which must answer with
 * an empty result and with false. The last test holds the accepted side of those limits.
 */
#include "profiles/password_hash.h"

#include <argon2.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include <regex>

namespace torvelle::profiles {
namespace {

TEST(PasswordHash, MadeHereVerifiesAndHasTheFixedParameters) {
  auto a = password_hash_make("hasło-ąę");
  auto b = password_hash_make("hasło-ąę");
  ASSERT_TRUE(a.ok() && b.ok());
  // The unpadded Base64 lengths fix the sizes: 22 characters carry 132 bits, a 16-byte salt plus 4
  // spare bits, and 43 carry 258, a 32-byte hash plus 2.
  EXPECT_TRUE(
      std::regex_match(*a, std::regex(R"(\$argon2id\$v=19\$m=19456,t=2,p=1\$[A-Za-z0-9+/]{22}\$[A-Za-z0-9+/]{43})")))
      << *a;
  EXPECT_NE(*a, *b);  // fresh salt each time
  EXPECT_TRUE(password_hash_verify("hasło-ąę", *a));
  EXPECT_TRUE(password_hash_verify("hasło-ąę", *b));
  EXPECT_FALSE(password_hash_verify("hasło-ąe", *a));
  EXPECT_FALSE(password_hash_verify("", *a));
}

// Strings made by libsodium, a second Argon2 implementation, when this test was written.
TEST(PasswordHash, HashesFromAnotherImplementationVerify) {
  EXPECT_TRUE(password_hash_verify(
      "zażółć gęślą",
      "$argon2id$v=19$m=19456,t=2,p=1$QPkV9F1C6Z/eb+cn8uyXJw$RxLbKGuDR+pHdbQjcVCk37lwOzphZDcGChDV+8+5si4"));
  EXPECT_TRUE(password_hash_verify(
      "correct horse",
      "$argon2i$v=19$m=8192,t=3,p=1$tkTh5JZhNpj7syknw82Tdg$xmBVKzgz6w8mSNdqNcpm4y1rLz6DwxJEEYzALUq43U8"));
  EXPECT_FALSE(password_hash_verify(
      "zażółć gęśla",
      "$argon2id$v=19$m=19456,t=2,p=1$QPkV9F1C6Z/eb+cn8uyXJw$RxLbKGuDR+pHdbQjcVCk37lwOzphZDcGChDV+8+5si4"));
}

TEST(PasswordHash, LibsodiumStringWithTheSameParametersVerifies) {
  ASSERT_GE(sodium_init(), 0);
  char out[crypto_pwhash_STRBYTES];
  const std::string pw = "Tajne 🔑 hasło";
  // libsodium takes its memory limit in bytes while the string states KiB, hence the factor of
  // 1024; the prefix check below needs it to come out as m=19456.
  ASSERT_EQ(crypto_pwhash_str_alg(out, pw.data(), pw.size(), kArgonPasses, std::size_t{kArgonMemoryKib} * 1024,
                                  crypto_pwhash_ALG_ARGON2ID13),
            0);
  std::string phc = out;
  ASSERT_TRUE(phc.starts_with("$argon2id$v=19$m=19456,t=2,p=1$")) << phc;
  EXPECT_TRUE(password_hash_verify(pw, phc));
  EXPECT_FALSE(password_hash_verify(pw + " ", phc));
  // And the other way round: libsodium accepts what this program makes.
  auto ours = password_hash_make(pw);
  ASSERT_TRUE(ours.ok());
  EXPECT_EQ(crypto_pwhash_str_verify(ours->c_str(), pw.data(), pw.size()), 0);
}

// Builds a cheap hash with 2 passes, 1024 KiB and 1 lane, so verification has to take its costs
// from the string and not from the program's own constants. The check inside is EXPECT_EQ because
// gtest's ASSERT macros work only in functions returning void.
std::string libargon2_encoded(argon2_type type, std::uint32_t version, std::string_view pw) {
  const std::string salt = "saltsaltsaltsalt";
  std::uint8_t hash[32];
  char encoded[256];
  int rc = argon2_hash(2, 1024, 1, pw.data(), pw.size(), salt.data(), salt.size(), hash, sizeof hash, encoded,
                       sizeof encoded, type, version);
  EXPECT_EQ(rc, ARGON2_OK);
  return encoded;
}

TEST(PasswordHash, VersionSixteenAndAMissingVersion) {
  auto v16 = libargon2_encoded(Argon2_id, ARGON2_VERSION_10, "pw");
  ASSERT_NE(v16.find("$v=16$"), std::string::npos);
  EXPECT_TRUE(password_hash_verify("pw", v16));
  auto v19 = libargon2_encoded(Argon2_d, ARGON2_VERSION_13, "pw");
  EXPECT_TRUE(password_hash_verify("pw", v19));

  // No "$v=" means version 19 (libargon2's own decoder would read 16).
  auto strip = [](std::string s, std::string_view v) { return s.replace(s.find(v), v.size(), ""); };
  // The v19 hash still matches once its marker is gone. The v16 one was computed with the older
  // algorithm, so reading it as 19 yields other bytes and the same password fails.
  EXPECT_TRUE(password_hash_verify("pw", strip(v19, "$v=19")));
  EXPECT_FALSE(password_hash_verify("pw", strip(v16, "$v=16")));
}

struct BadPhc {
  const char* name;
  std::string phc;
};

void PrintTo(const BadPhc& c, std::ostream* os) { *os << c.name; }

class PhcRefuses : public testing::TestWithParam<BadPhc> {};

TEST_P(PhcRefuses, AsAMismatch) {
  EXPECT_FALSE(phc_parse(GetParam().phc)) << GetParam().phc;
  EXPECT_FALSE(password_hash_verify("pw", GetParam().phc));
}

const std::string kSalt = "c2FsdHNhbHRzYWx0c2FsdA";
const std::string kHash = "aGFzaGhhc2hoYXNoaGFzaGhhc2hoYXNoaGFzaGhhc2g";

// The head brings its own leading $ and the version, so a case can bend one part while the default
// salt and hash stay well formed.
std::string phc(std::string_view head, std::string_view params, std::string_view salt = kSalt,
                std::string_view hash = kHash) {
  return std::string(head) + "$" + std::string(params) + "$" + std::string(salt) + "$" + std::string(hash);
}

// Several cases sit close to a limit. With p=2 Argon2 needs at least 16 KiB, so m=8 is refused.
// Adding AAA to the 22-character salt gives 25, and 25 mod 4 leaves one character, which can't
// form a byte. The salt ending in B sets bits that belong to no byte, so accepting it would give
// one salt two spellings. A hash of 12 characters is 9 bytes and one of 87 is 65.
INSTANTIATE_TEST_SUITE_P(
    Cases, PhcRefuses,
    testing::Values(BadPhc{"Empty", ""}, BadPhc{"NotPhc", "hunter2"},
                    BadPhc{"UnknownAlgorithm", phc("$argon2$v=19", "m=19456,t=2,p=1")},
                    BadPhc{"Scrypt", phc("$scrypt$v=19", "m=19456,t=2,p=1")},
                    BadPhc{"VersionSeventeen", phc("$argon2id$v=17", "m=19456,t=2,p=1")},
                    BadPhc{"VersionLeadingZero", phc("$argon2id$v=019", "m=19456,t=2,p=1")},
                    BadPhc{"MemoryFarAboveOurs", phc("$argon2id$v=19", "m=4194304,t=2,p=1")},
                    BadPhc{"MemoryJustAboveTheCap", phc("$argon2id$v=19", "m=262145,t=2,p=1")},
                    BadPhc{"MemoryOverflow", phc("$argon2id$v=19", "m=99999999999,t=2,p=1")},
                    BadPhc{"PassesFarAboveOurs", phc("$argon2id$v=19", "m=19456,t=1000,p=1")},
                    BadPhc{"NoPasses", phc("$argon2id$v=19", "m=19456,t=0,p=1")},
                    BadPhc{"NoLanes", phc("$argon2id$v=19", "m=19456,t=2,p=0")},
                    BadPhc{"TooManyLanes", phc("$argon2id$v=19", "m=19456,t=2,p=64")},
                    BadPhc{"MemoryBelowLanes", phc("$argon2id$v=19", "m=8,t=2,p=2")},
                    BadPhc{"MissingPasses", phc("$argon2id$v=19", "m=19456,p=1")},
                    BadPhc{"RepeatedParameter", phc("$argon2id$v=19", "m=19456,m=8,t=2,p=1")},
                    BadPhc{"SecretKeyParameter", phc("$argon2id$v=19", "m=19456,t=2,p=1,keyid=abc")},
                    BadPhc{"SignedValue", phc("$argon2id$v=19", "m=+19456,t=2,p=1")},
                    BadPhc{"LeadingZero", phc("$argon2id$v=19", "m=019456,t=2,p=1")},
                    BadPhc{"NoHash", "$argon2id$v=19$m=19456,t=2,p=1$" + kSalt},
                    BadPhc{"ExtraField", phc("$argon2id$v=19", "m=19456,t=2,p=1") + "$x"},
                    BadPhc{"PaddedBase64", phc("$argon2id$v=19", "m=19456,t=2,p=1", kSalt + "==")},
                    BadPhc{"UrlSafeBase64", phc("$argon2id$v=19", "m=19456,t=2,p=1", "c2FsdHNhbHRz-_x0c2FsdA")},
                    BadPhc{"DanglingBase64Char", phc("$argon2id$v=19", "m=19456,t=2,p=1", kSalt + "AAA")},
                    BadPhc{"NonZeroTrailingBits", phc("$argon2id$v=19", "m=19456,t=2,p=1", "c2FsdHNhbHRzYWx0c2FsdB")},
                    BadPhc{"SaltTooShort", phc("$argon2id$v=19", "m=19456,t=2,p=1", "c2FsdA")},
                    BadPhc{"HashNineBytes", phc("$argon2id$v=19", "m=19456,t=2,p=1", kSalt, "aGFzaGhhc2ho")},
                    BadPhc{"HashSixtyFiveBytes",
                           phc("$argon2id$v=19", "m=19456,t=2,p=1", kSalt, std::string(87, 'A'))}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PhcParse, ReadsWhatItAccepts) {
  // Parameters come in the order p, t, m here, so the parser can't rely on a fixed order. The
  // 14-character hash is 10 bytes, one more than the refused nine.
  auto p = phc_parse(phc("$argon2i$v=16", "p=2,t=3,m=65536", kSalt, "aGFzaGhhc2hoYQ"));
  ASSERT_TRUE(p);
  EXPECT_EQ(p->algorithm, PhcHash::Algorithm::Argon2i);
  EXPECT_EQ(p->version, 16u);
  EXPECT_EQ(p->memory_kib, 65536u);
  EXPECT_EQ(p->passes, 3u);
  EXPECT_EQ(p->lanes, 2u);
  EXPECT_EQ(p->salt.size(), 16u);
  EXPECT_EQ(p->hash.size(), 10u);
  // m=262144 is the highest memory accepted, as 262145 is refused above, and 86 characters make 64
  // bytes, one short of the refused 65.
  EXPECT_TRUE(phc_parse(phc("$argon2id$v=19", "m=262144,t=16,p=16", kSalt, std::string(86, 'A'))));
}

}  // namespace
}  // namespace torvelle::profiles
