/*
 * Builds unique tokens and the message ids made from them. A token is printed from a TokenParts,
 * which comes either from real_parts or from a replacement that ScopedTokenSource puts into
 * g_source. The mutex guards only that pointer; the counter is atomic and the random key belongs
 * to one thread, so neither needs the lock.
 */
#include "compose/unique_token.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <random>

#include "runtime/clock.h"

namespace torvelle::compose {
namespace {

std::atomic<std::uint64_t> g_counter{0};
std::mutex g_source_mutex;
std::shared_ptr<std::function<TokenParts()>> g_source;

std::uint64_t mix(std::uint64_t x) {
  // splitmix64 finaliser: every input bit affects every output bit.
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

std::uint64_t thread_key() {
  thread_local const std::uint64_t key = [] {
    std::random_device rd;
    return (static_cast<std::uint64_t>(rd()) << 32) ^ rd();
  }();
  return key;
}

TokenParts real_parts() {
  TokenParts p;
  const auto since = runtime::clock().wall().time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  // A clock set before 1970 gives a negative count, which would otherwise turn into a huge
  // unsigned number.
  p.nanos = ns < 0 ? 0 : static_cast<std::uint64_t>(ns);
  p.pid = static_cast<std::uint64_t>(::getpid());
  // Relaxed order is enough: only the distinctness of the fetched values matters, and no other
  // data is published through the counter.
  p.counter = g_counter.fetch_add(1, std::memory_order_relaxed);
  p.random = mix(p.nanos ^ mix(thread_key()));
  return p;
}

}  // namespace

std::string unique_token() {
  TokenParts p;
  std::shared_ptr<std::function<TokenParts()>> source;
  {
    // The lock is held just long enough to copy the pointer. The copy keeps the source alive if
    // its ScopedTokenSource ends meanwhile, and the source then runs unlocked.
    std::lock_guard lock(g_source_mutex);
    source = g_source;
  }
  p = source ? (*source)() : real_parts();
  // Four numbers of at most 16 digits, three dots and the closing zero need 68 bytes at most.
  char buf[96];
  std::snprintf(buf, sizeof buf, "%llx.%llx.%llx.%016llx", static_cast<unsigned long long>(p.nanos),
                static_cast<unsigned long long>(p.pid), static_cast<unsigned long long>(p.counter),
                static_cast<unsigned long long>(p.random));
  return buf;
}

std::string message_id_domain(std::string_view account_email) {
  const std::size_t at = account_email.rfind('@');
  if (at == std::string_view::npos || at + 1 == account_email.size()) return std::string(kFallbackIdDomain);
  std::string_view domain = account_email.substr(at + 1);
  // The id goes into header lines: a stored address with line breaks, blanks or brackets in its
  // domain must not reach them.
  for (char c : domain) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u >= 0x7F || c == '<' || c == '>') return std::string(kFallbackIdDomain);
  }
  return std::string(domain);
}

std::string new_message_id(std::string_view account_email) {
  return unique_token() + "@" + message_id_domain(account_email);
}

ScopedTokenSource::ScopedTokenSource(std::function<TokenParts()> source) {
  std::lock_guard lock(g_source_mutex);
  g_source = std::make_shared<std::function<TokenParts()>>(std::move(source));
}

ScopedTokenSource::~ScopedTokenSource() {
  // Goes back to the real parts, not to a source installed earlier.
  std::lock_guard lock(g_source_mutex);
  g_source.reset();
}

std::function<TokenParts()> counting_token_source(std::uint64_t nanos) {
  auto counter = std::make_shared<std::atomic<std::uint64_t>>(0);
  return [counter, nanos] {
    TokenParts p;
    p.nanos = nanos;
    p.pid = 4242;
    p.counter = counter->fetch_add(1);
    // One is added before multiplying, so the first token ends in 0000000001000193 and not in
    // zeros.
    p.random = (p.counter + 1) * 0x1000193ull;
    return p;
  };
}

}  // namespace torvelle::compose
