// Modified UTF-7 (folder names) in both directions.
#include "imap/imap_utf7.h"

#include <cstdint>
#include <optional>
#include <vector>

#include "lib/unicode.h"

namespace torvelle::imap {
namespace {

// Indexed by six-bit value in flush_run; base64_value is the inverse, so the two must change
// together.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+,";

int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == ',') return 63;
  return -1;
}

// "&" lies in this range too: the encoder escapes it as "&-", and a run that spells it is refused.
bool is_direct(char32_t c) { return c >= 0x20 && c <= 0x7e; }

// The characters of one run's base64 text (between "&" and "-"), or none when it is not valid.
std::optional<std::string> decode_run(std::string_view b64) {
  std::vector<std::uint16_t> units;
  std::uint32_t bits = 0;
  int nbits = 0;
  for (char c : b64) {
    int v = base64_value(c);
    if (v < 0) return std::nullopt;
    // For "AOk" the values 0, 14 and 36 make 18 bits: the upper 16 give the unit 0x00E9, and the
    // two left over are zero padding.
    bits = (bits << 6) | static_cast<std::uint32_t>(v);
    nbits += 6;
    if (nbits >= 16) {
      nbits -= 16;
      units.push_back(static_cast<std::uint16_t>((bits >> nbits) & 0xFFFF));
      bits &= (1u << nbits) - 1;
    }
  }
  // Whatever is left must be padding: fewer than six bits, all zero.
  if (nbits >= 6 || (bits & ((1u << nbits) - 1)) != 0 || units.empty()) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < units.size(); ++i) {
    char32_t c = units[i];
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 >= units.size() || units[i + 1] < 0xDC00 || units[i + 1] > 0xDFFF) return std::nullopt;
      // The pair 0xD83D 0xDE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return std::nullopt;
    }
    // A run never spells what could have been written directly.
    if (is_direct(c)) return std::nullopt;
    unicode::append_utf8(out, c);
  }
  return out;
}

// Does nothing without pending units, so the encoder can call it before every direct character.
void flush_run(std::string& out, std::vector<std::uint16_t>& units) {
  if (units.empty()) return;
  out += '&';
  std::uint32_t bits = 0;
  int nbits = 0;
  for (std::uint16_t u : units) {
    // At most four bits are left over from the unit before, so no more than 20 of the 32 are in
    // use.
    bits = (bits << 16) | u;
    nbits += 16;
    while (nbits >= 6) {
      nbits -= 6;
      out += kAlphabet[(bits >> nbits) & 0x3F];
    }
    bits &= (1u << nbits) - 1;
  }
  // Fills the last character with zero bits on the right: a lone unit gives two full characters
  // and four bits, hence a third with two zeros.
  if (nbits > 0) out += kAlphabet[(bits << (6 - nbits)) & 0x3F];
  out += '-';
  units.clear();
}

}  // namespace

std::string imap_utf7_decode(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  std::size_t i = 0;
  while (i < name.size()) {
    char c = name[i];
    if (c != '&') {
      out += c;
      ++i;
      continue;
    }
    std::size_t end = name.find('-', i + 1);
    // With no closing "-" the rest of the name, "&" included, is copied and decoding ends.
    if (end == std::string_view::npos) {
      out.append(name.substr(i));
      break;
    }
    if (end == i + 1) {
      out += '&';
    } else if (auto run = decode_run(name.substr(i + 1, end - i - 1))) {
      out += *run;
    } else {
      // The refused run keeps its "&" and "-".
      out.append(name.substr(i, end - i + 1));
    }
    i = end + 1;
  }
  if (!unicode::is_valid_utf8(out)) return unicode::to_valid_utf8(out);
  return out;
}

std::string imap_utf7_encode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::vector<std::uint16_t> units;
  std::size_t pos = 0;
  while (pos < text.size()) {
    char32_t c = unicode::next_char(text, pos);
    if (is_direct(c)) {
      flush_run(out, units);
      if (c == '&') {
        out += "&-";
      } else {
        out += static_cast<char>(c);
      }
      continue;
    }
    if (c >= 0x10000) {
      // The reverse of the decoder's step: 0x1F600 leaves 0xF600, whose upper part 0x3D gives
      // 0xD83D and lower ten bits 0x200 give 0xDE00.
      char32_t v = c - 0x10000;
      units.push_back(static_cast<std::uint16_t>(0xD800 + (v >> 10)));
      units.push_back(static_cast<std::uint16_t>(0xDC00 + (v & 0x3FF)));
    } else {
      units.push_back(static_cast<std::uint16_t>(c));
    }
  }
  // A run at the end of the text has no direct character after it to close it.
  flush_run(out, units);
  return out;
}

}  // namespace torvelle::imap
