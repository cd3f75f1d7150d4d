/*
 * Turns a list of numbered objects into a binary property list held in a string. The build method
 * writes the header and the objects, noting where each one starts, then the table of those offsets
 * and a trailer with the sizes, the top object and the table's position. Numbers are written high
 * byte first through one helper, and lengths through another.
 */
#include "clients/plist_writer.h"

#include "lib/unicode.h"

namespace torvelle::clients::test {

namespace {

void be(std::string& out, std::uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// A length below 15 fits in the low four bits. From 15 on those bits are 0xF and the length
// follows as a four-byte integer: 20 gives 0x12 and 00 00 00 14.
void marker(std::string& out, unsigned type, std::uint64_t length) {
  if (length < 15) {
    out += static_cast<char>((type << 4) | length);
    return;
  }
  out += static_cast<char>((type << 4) | 0xF);
  out += static_cast<char>(0x12);
  be(out, length, 4);
}

}  // namespace

std::string BplistWriter::build(std::uint32_t top) const {
  std::string out = "bplist00";
  std::vector<std::uint64_t> offsets;
  for (const auto& o : objects_) {
    offsets.push_back(out.size());
    switch (o.kind) {
      case Kind::Ascii:
        marker(out, 0x5, o.text.size());
        out += o.text;
        break;
      case Kind::Utf16: {
        std::string units;
        for (std::size_t pos = 0; pos < o.text.size();) {
          char32_t c = unicode::next_char(o.text, pos);
          if (c >= 0x10000) {
            // Split into a surrogate pair: U+1F600 leaves 0xF600, which gives 0xD83D and 0xDE00.
            c -= 0x10000;
            be(units, 0xD800 + (c >> 10), 2);
            be(units, 0xDC00 + (c & 0x3FF), 2);
          } else {
            be(units, c, 2);
          }
        }
        marker(out, 0x6, units.size() / 2);
        out += units;
        break;
      }
      case Kind::Int:
        out += static_cast<char>(0x13);
        be(out, static_cast<std::uint64_t>(o.value), 8);
        break;
      case Kind::Bool:
        out += static_cast<char>(o.value ? 0x09 : 0x08);
        break;
      case Kind::Array:
        marker(out, 0xA, o.refs.size());
        for (auto r : o.refs) be(out, r, 2);
        break;
      case Kind::Dict:
        // The count covers the values alone, so keys and values must be equally many.
        marker(out, 0xD, o.refs.size());
        for (auto k : o.keys) be(out, k, 2);
        for (auto r : o.refs) be(out, r, 2);
        break;
    }
  }
  const std::uint64_t table = out.size();
  for (auto off : offsets) be(out, off, 4);
  // Padding that brings the trailer to 32 bytes: 6 + 2 + 3 * 8.
  out.append(6, '\0');
  out += static_cast<char>(4);  // offset size
  out += static_cast<char>(2);  // reference size
  be(out, objects_.size(), 8);
  be(out, top, 8);
  be(out, table, 8);
  return out;
}

}  // namespace torvelle::clients::test
