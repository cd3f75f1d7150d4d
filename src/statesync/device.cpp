/*
 * Keeps this device's sync identity and clock value in the settings table and finds a name to show
 * for it. The id is created on first use and then read back, the clock is stored as decimal text,
 * and the name falls back from the setting to the computer's own.
 */
#include "statesync/device.h"

#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <vector>

#include "lib/unicode.h"
#include "store/settings.h"

namespace torvelle::statesync {

namespace {

void fill_random(unsigned char* out, std::size_t n) {
  std::size_t done = 0;
  while (done < n) {
    // getrandom may return fewer bytes than asked for or be interrupted by a signal, so the loop
    // goes on from the bytes already filled.
    const ssize_t got = getrandom(out + done, n - done, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      // getrandom only fails for bad arguments or on kernels before 3.17; there is no secure
      // fallback to take, and an id from anything weaker would collide across computers.
      std::abort();
    }
    done += static_cast<std::size_t>(got);
  }
}

}  // namespace

bool device_id_valid(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  for (unsigned char c : id) {
    const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::string random_hex(std::size_t n) {
  std::vector<unsigned char> bytes(n);
  fill_random(bytes.data(), n);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * n);
  for (unsigned char b : bytes) {
    // High half first: the byte 0xa7 becomes "a7", so n bytes give 2n digits.
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

Result<std::string> statesync_device_id(store::Connection& conn) {
  auto stored = TV_TRY(store::settings_get(conn, "statesync.device"));
  // A stored id that fails the check is replaced like a missing one, by 16 new hex digits.
  if (stored && device_id_valid(*stored)) return std::move(*stored);
  std::string id = random_hex(8);
  TV_TRY(store::settings_set(conn, "statesync.device", id));
  return id;
}

std::int64_t hlc_parse(std::string_view text) {
  std::string_view digits = text;
  // std::from_chars does not accept a plus sign, so one is removed here. "+5" gives 5, while
  // "++5", "+-5", "5x" and a number beyond int64 all give 0.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty() || digits.front() == '+') return 0;
  if (digits.front() == '-' && digits.size() == 1) return 0;
  std::int64_t v = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (ec != std::errc() || end != digits.data() + digits.size()) return 0;
  if (text.front() == '+' && digits.front() == '-') return 0;
  return v;
}

Result<std::int64_t> statesync_hlc_get(store::Connection& conn) {
  auto stored = TV_TRY(store::settings_get(conn, "statesync.hlc"));
  return stored ? hlc_parse(*stored) : 0;
}

Status statesync_hlc_set(store::Connection& conn, std::int64_t value) {
  return store::settings_set(conn, "statesync.hlc", std::to_string(value));
}

// Worked out once per process; later changes to the environment or host name are not seen.
const std::optional<std::string>& computer_name() {
  static const std::optional<std::string> name = []() -> std::optional<std::string> {
    if (const char* env = std::getenv("COMPUTERNAME")) {
      std::string v(env);
      if (unicode::is_valid_utf8(v) && !unicode::trim(v).empty()) return v;
    }
    char buf[HOST_NAME_MAX + 1] = {};
    // The last byte stays zero because gethostname may leave a truncated name unterminated.
    if (gethostname(buf, sizeof buf - 1) != 0) return std::nullopt;
    std::string host(buf);
    if (!unicode::is_valid_utf8(host) || unicode::trim(host).empty()) return std::nullopt;
    return host;
  }();
  return name;
}

std::optional<std::string> statesync_device_name(store::Connection& conn) {
  auto stored = store::settings_get(conn, "statesync.name");
  // A failed read counts as no name set, so this function reports no database error.
  if (stored.ok() && *stored && !unicode::trim(**stored).empty()) return **stored;
  return computer_name();
}

}  // namespace torvelle::statesync
