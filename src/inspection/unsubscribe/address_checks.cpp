/*
 * Judges by text alone, with no lookup, whether a host name is local, tells whether a textual
 * address is public, and decodes percent escapes. The three entry points keep no state and can be
 * called in any order. An address is turned into binary first, and an IPv4-mapped IPv6 address
 * goes through the same range test as a plain IPv4 one.
 */
#include "inspection/unsubscribe/address_checks.h"

#include <arpa/inet.h>

#include <array>
#include <cstdint>

#include "lib/unicode.h"

namespace torvelle::unsubscribe {

namespace {

int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool public_v4(std::uint32_t a) {
  // Shifting a 32-bit value by 32 is undefined, hence the separate case for zero bits.
  auto in = [a](std::uint32_t net, int bits) { return bits == 0 || (a >> (32 - bits)) == (net >> (32 - bits)); };
  return !(in(0x00000000, 8) || in(0x0A000000, 8) || in(0x64400000, 10) || in(0x7F000000, 8) ||
           in(0xA9FE0000, 16) || in(0xAC100000, 12) || in(0xC0000000, 24) || in(0xC0000200, 24) ||
           in(0xC0A80000, 16) || in(0xC6120000, 15) || in(0xC6336400, 24) || in(0xCB007100, 24) || a >= 0xE0000000);
}

}  // namespace

bool is_local_host_name(std::string_view host) {
  while (host.ends_with('.')) host.remove_suffix(1);
  if (host.empty()) return true;
  std::string h(host);
  for (char& c : h)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (h.find('.') == std::string::npos) return true;
  // The leading dot makes only whole labels match: "nas.lan" is local, "nas.wlan" is not.
  static constexpr std::array<std::string_view, 12> kSuffixes = {
      ".localhost", ".local", ".internal", ".lan", ".home", ".home.arpa",
      ".corp",      ".intranet", ".onion",  ".test", ".invalid", ".example"};
  for (std::string_view s : kSuffixes)
    if (std::string_view(h).ends_with(s)) return true;
  return false;
}

bool is_public_ip(std::string_view address) {
  const std::string text(address);
  in_addr v4{};
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) return public_v4(ntohl(v4.s_addr));
  in6_addr v6{};
  if (inet_pton(AF_INET6, text.c_str(), &v6) != 1) return false;
  const unsigned char* b = v6.s6_addr;
  bool zero10 = true;
  for (int i = 0; i < 10; ++i) zero10 = zero10 && b[i] == 0;
  if (zero10 && b[10] == 0xFF && b[11] == 0xFF)
    return public_v4((std::uint32_t{b[12]} << 24) | (std::uint32_t{b[13]} << 16) | (std::uint32_t{b[14]} << 8) | b[15]);
  bool zero15 = zero10 && b[10] == 0 && b[11] == 0 && b[12] == 0 && b[13] == 0 && b[14] == 0;
  if (zero15 && (b[15] == 0 || b[15] == 1)) return false;  // :: and ::1
  if (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) return false;  // fe80::/10
  if ((b[0] & 0xFE) == 0xFC) return false;                   // fc00::/7
  if (b[0] == 0xFF) return false;                            // ff00::/8
  if (b[0] == 0x20 && b[1] == 0x01 && b[2] == 0x0D && b[3] == 0xB8) return false;  // 2001:db8::/32
  if (b[0] == 0x00 && b[1] == 0x64) return false;            // first group 64 (64:ff9b::/96)
  return true;
}

std::string percent_decode_lossy(std::string_view text) {
  std::string bytes;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie inside the text, so a trailing "%4" stays. Decoding is done once:
    // "%2540" becomes "%40".
    if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      bytes += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
      i += 2;
    } else {
      bytes += text[i];
    }
  }
  // Repaired only after the loop, so a character spread over several escapes is whole by then.
  return unicode::to_valid_utf8(bytes);
}

}  // namespace torvelle::unsubscribe
