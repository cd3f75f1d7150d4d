#include "attachments/transfer.h"

namespace torvelle::attachments {
namespace {

int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

std::string base64_lenient(std::string_view data) {
  std::string out;
  out.reserve(data.size() / 4 * 3 + 3);
  std::size_t kept = 0;
  for (char c : data)
    if (base64_value(c) >= 0) ++kept;
  // A single character left over after full groups carries fewer than 8 bits: drop it.
  const std::size_t usable = kept % 4 == 1 ? kept - 1 : kept;
  unsigned acc = 0;
  int bits = 0;
  std::size_t used = 0;
  for (char c : data) {
    const int v = base64_value(c);
    if (v < 0) continue;
    if (used++ == usable) break;
    acc = (acc << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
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

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

std::string transfer_decode(std::string_view encoding, std::string_view data) {
  if (iequals(encoding, "base64")) return base64_lenient(data);
  if (iequals(encoding, "quoted-printable")) return quoted_printable_lenient(data);
  return std::string(data);
}

}  // namespace torvelle::attachments
