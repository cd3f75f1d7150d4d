/*
 * Turns the encoded bytes of a message part back into its content. transfer_decode picks a decoder
 * by the encoding name: the Base64 one looks characters up in a table built at compile time, the
 * quoted-printable one walks the text from one "=" to the next.
 */
#include "attachments/transfer.h"

#include <cstdint>

#include "lib/unicode.h"

namespace torvelle::attachments {
namespace {

// 0 to 63 for the standard alphabet, -1 for everything else.
struct Base64Table {
  signed char v[256];
  constexpr Base64Table() : v() {
    for (int i = 0; i < 256; ++i) v[i] = -1;
    for (int i = 0; i < 26; ++i) {
      v['A' + i] = static_cast<signed char>(i);
      v['a' + i] = static_cast<signed char>(26 + i);
    }
    for (int i = 0; i < 10; ++i) v['0' + i] = static_cast<signed char>(52 + i);
    v[static_cast<unsigned char>('+')] = 62;
    v[static_cast<unsigned char>('/')] = 63;
  }
};
constexpr Base64Table kBase64;

// Works in two passes: the first counts alphabet characters to size the output exactly, the second
// writes through a bare pointer, so both must agree on which characters count. 7 kept characters
// give 3 + 2 = 5 bytes; 5 are cut to 4 and give 3. Padding is not in the table and is skipped like
// any stray character.
std::string base64_lenient(std::string_view data) {
  std::size_t kept = 0;
  for (char c : data) kept += kBase64.v[static_cast<unsigned char>(c)] >= 0;
  // A single character left over after full groups carries fewer than 8 bits: drop it.
  const std::size_t usable = kept % 4 == 1 ? kept - 1 : kept;
  std::string out(usable / 4 * 3 + (usable % 4 ? usable % 4 - 1 : 0), '\0');
  char* w = out.data();
  std::uint32_t acc = 0;
  int bits = 0;
  std::size_t used = 0;
  for (char c : data) {
    const int v = kBase64.v[static_cast<unsigned char>(c)];
    if (v < 0) continue;
    if (used++ == usable) break;
    // acc is never cleared: older bits shift out at the top of the unsigned value, and the mask
    // below takes just the 8 wanted.
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      *w++ = static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  // Leftover bits of the last character are ignored, set or not.
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string quoted_printable_lenient(std::string_view data) {
  std::string out;
  out.reserve(data.size());
  std::size_t i = 0;
  while (i < data.size()) {
    const char c = data[i];
    if (c != '=') {
      out.push_back(c);
      ++i;
      continue;
    }
    // Looks past blanks first, because a line break may follow "=" with spaces between: "a= \r\nb"
    // gives "ab".
    std::size_t j = i + 1;
    while (j < data.size() && (data[j] == ' ' || data[j] == '\t')) ++j;
    if (j == data.size()) {  // "=" (and blanks) at the very end: dropped
      i = j;
      continue;
    }
    if (data[j] == '\n') {  // soft line break
      i = j + 1;
      continue;
    }
    if (data[j] == '\r') {
      i = (j + 1 < data.size() && data[j + 1] == '\n') ? j + 2 : j + 1;
      continue;
    }
    // An escape needs its two hex digits directly after the "=": "=3D" gives 3 * 16 + 13 = 61,
    // while "= 3D" is copied as it stands.
    if (j == i + 1 && i + 2 < data.size() && hex_value(data[i + 1]) >= 0 && hex_value(data[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(data[i + 1]) * 16 + hex_value(data[i + 2])));
      i += 3;
      continue;
    }
    out.push_back('=');
    ++i;
  }
  return out;
}


}  // namespace

std::string transfer_decode(std::string_view encoding, std::string_view data) {
  if (unicode::ascii_iequals(encoding, "base64")) return base64_lenient(data);
  if (unicode::ascii_iequals(encoding, "quoted-printable")) return quoted_printable_lenient(data);
  return std::string(data);
}

}  // namespace torvelle::attachments
