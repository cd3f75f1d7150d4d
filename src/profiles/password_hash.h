// Profile password hashes: Argon2id in the PHC string format
// ("$argon2id$v=19$m=19456,t=2,p=1$<salt>$<hash>", salt and hash in unpadded standard Base64).
// The PHC string is parsed here rather than by libargon2's decoder, which reads a missing
// version as 16 and has other length limits: a missing version means 19, the version must be
// 16 or 19, the hash 10 to 64 bytes. The costs are bounded because profiles.json may be edited
// by hand: a string asking for far more memory or passes than this program uses never runs.
// Pure functions; each hash computation needs about 19 MiB and tens of milliseconds, so callers
// run them on a blocking thread. Thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/error.h"

namespace torvelle::profiles {

inline constexpr std::uint32_t kArgonMemoryKib = 19456;
inline constexpr std::uint32_t kArgonPasses = 2;
inline constexpr std::uint32_t kArgonLanes = 1;
inline constexpr std::size_t kArgonSaltBytes = 16;
inline constexpr std::size_t kArgonHashBytes = 32;

// Upper bounds accepted when verifying (well above what any sane hash of a desktop password
// uses, far below what could exhaust memory or hang the unlock).
inline constexpr std::uint32_t kArgonMaxMemoryKib = 262144;  // 256 MiB
inline constexpr std::uint32_t kArgonMaxPasses = 16;
inline constexpr std::uint32_t kArgonMaxLanes = 16;

struct PhcHash {
  enum class Algorithm { Argon2d, Argon2i, Argon2id };
  Algorithm algorithm = Algorithm::Argon2id;
  std::uint32_t version = 19;
  std::uint32_t memory_kib = 0;
  std::uint32_t passes = 0;
  std::uint32_t lanes = 0;
  std::vector<std::uint8_t> salt;
  std::vector<std::uint8_t> hash;
};

// Parses and bounds-checks a PHC string; none when it is not one this program will compute.
std::optional<PhcHash> phc_parse(std::string_view phc);

// A new PHC string for `password` with a fresh random salt (Argon2id v19, m=19456, t=2, p=1,
// 32-byte output). Fails only when the random source or the hash computation fails.
Result<std::string> password_hash_make(std::string_view password);

// Whether `password` matches the PHC string; any parse failure is a mismatch. Constant-time
// comparison of the hashes.
bool password_hash_verify(std::string_view password, std::string_view phc);

}  // namespace torvelle::profiles
