// unique_token and new_message_id: the unique token and the Message-ID form of everything the
// program sends. A token is four lower-case hexadecimal numbers joined by dots: the wall time in
// nanoseconds, the process id, a process-wide counter (atomic) and 64 random bits (the time stamp
// mixed with a key that each thread draws once from the system's random source, zero-padded to
// 16 digits). Tests replace the four parts with ScopedTokenSource to get byte-stable output.
// Any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace torvelle::compose {

inline constexpr std::string_view kFallbackIdDomain = "quillmar.local";

struct TokenParts {
  std::uint64_t nanos = 0;
  std::uint64_t pid = 0;
  std::uint64_t counter = 0;
  std::uint64_t random = 0;
};

std::string unique_token();
// Text after the last "@" of the address, or the fallback domain when there is none.
std::string message_id_domain(std::string_view account_email);
// A fresh token, "@", the id domain (without angle brackets).
std::string new_message_id(std::string_view account_email);

// Installs a source of token parts for the lifetime of the object (tests only; not nested
// across threads).
class ScopedTokenSource {
 public:
  explicit ScopedTokenSource(std::function<TokenParts()> source);
  ~ScopedTokenSource();
  ScopedTokenSource(const ScopedTokenSource&) = delete;
  ScopedTokenSource& operator=(const ScopedTokenSource&) = delete;
};

// A source that counts: nanos fixed, pid 4242, counter from 0, random = counter * a constant.
std::function<TokenParts()> counting_token_source(std::uint64_t nanos);

}  // namespace torvelle::compose
