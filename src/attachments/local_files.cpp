/*
 * Writes a list of files as one compact JSON array, straight into the caller's string and without
 * building a JSON tree. The list function emits brackets, commas and keys itself and passes the
 * path and the name through the escaper; the size is a plain number and needs none.
 */
#include "attachments/local_files.h"

#include <string_view>

#include "lib/unicode.h"

namespace torvelle::attachments {
namespace {

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (std::size_t pos = 0; pos < text.size();) {
    // next_char moves pos past the character it read, which is why the loop header has no step.
    char32_t c = unicode::next_char(text, pos);
    switch (c) {
      case U'"': out.append("\\\""); break;
      case U'\\': out.append("\\\\"); break;
      case U'\b': out.append("\\b"); break;
      case U'\f': out.append("\\f"); break;
      case U'\n': out.append("\\n"); break;
      case U'\r': out.append("\\r"); break;
      case U'\t': out.append("\\t"); break;
      default:
        if (c < 0x20) {
          out.append("\\u00");
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
        } else {
          unicode::append_utf8(out, c);
        }
    }
  }
  out.push_back('"');
}

}  // namespace

void attachment_files_json(const std::vector<LocalFile>& files, std::string& out) {
  out.push_back('[');
  bool first = true;
  for (const auto& f : files) {
    if (!first) out.push_back(',');
    first = false;
    out.append("{\"path\":");
    append_json_string(out, f.path);
    out.append(",\"name\":");
    append_json_string(out, f.name);
    out.append(",\"size\":");
    out.append(std::to_string(f.size));
    out.push_back('}');
  }
  out.push_back(']');
}

}  // namespace torvelle::attachments
