/*
 * Turns text into the forms that composing needs: an address field into entries, plain text into
 * HTML paragraphs, HTML without its style blocks, and stored JSON into attachment records. The
 * functions share no state and do not call one another; trim_end serves only the paragraph form.
 * The scanners work byte by byte, which suits UTF-8 because an ASCII character never occurs inside
 * a longer sequence.
 */
#include "compose/text.h"

#include <nlohmann/json.hpp>

#include "html/html_escape.h"
#include "i18n/i18n.h"
#include "lib/json.h"
#include "lib/unicode.h"

namespace torvelle::compose {
namespace {

using unicode::ascii_lower;

std::string_view trim_end(std::string_view s) {
  // Trailing white space only: trim() of the reversed question would also eat the front.
  while (!s.empty()) {
    // Steps back over continuation bytes (10xxxxxx) to the first byte of the last character, so
    // that a white space of several bytes, such as U+2003, is tested and cut as a whole.
    std::size_t start = s.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    std::size_t pos = start;
    if (!unicode::is_white_space(unicode::next_char(s, pos))) break;
    s = s.substr(0, start);
  }
  return s;
}

}  // namespace

std::vector<std::string> split_address_field(std::string_view field) {
  std::vector<std::string> out;
  std::string current;
  bool in_quotes = false, in_angle = false, escaped = false;
  auto finish = [&] {
    std::string_view t = unicode::trim(current);
    if (!t.empty()) out.emplace_back(t);
    current.clear();
  };
  // Quotes, brackets and backslashes stay in the entry. The field "A, B" <x>; y gives two entries,
  // "A, B" <x> and y: the comma stands inside quotes, the semicolon does not.
  for (char c : field) {
    if (escaped) {
      escaped = false;
      current += c;
      continue;
    }
    if (in_quotes && c == '\\') {
      escaped = true;
      current += c;
      continue;
    }
    if (c == '"') {
      in_quotes = !in_quotes;
    } else if (!in_quotes && c == '<') {
      in_angle = true;
    } else if (!in_quotes && c == '>') {
      in_angle = false;
    } else if (!in_quotes && !in_angle && (c == ',' || c == ';')) {
      finish();
      continue;
    }
    current += c;
  }
  finish();
  return out;
}

std::string text_to_html(std::string_view text) {
  std::string out;
  std::size_t start = 0;
  while (true) {
    const std::size_t cut = text.find("\n\n", start);
    std::string_view piece = text.substr(start, cut == std::string_view::npos ? std::string_view::npos : cut - start);
    // Escaping comes before the line break tags are put in; the other way round the tags
    // themselves would be escaped.
    std::string escaped = html::html_escape(trim_end(piece));
    out += "<p>";
    for (char c : escaped) {
      if (c == '\n') {
        out += "<br>";
      } else {
        out += c;
      }
    }
    out += "</p>";
    if (cut == std::string_view::npos) break;
    start = cut + 2;
  }
  return out;
}

std::string strip_style_blocks(std::string_view html) {
  // Lowering only ASCII letters keeps each byte at its place, so offsets found in this copy can
  // cut the original.
  const std::string lower = ascii_lower(html);
  std::string out;
  std::size_t pos = 0;
  while (true) {
    const std::size_t open = lower.find("<style", pos);
    if (open == std::string::npos) {
      out.append(html.substr(pos));
      break;
    }
    out.append(html.substr(pos, open - pos));
    const std::size_t close = lower.find("</style>", open);
    if (close == std::string::npos) break;
    pos = close + 8;
  }
  return std::string(unicode::trim(out));
}

Result<std::vector<mime::Attachment>> attachments_meta_json(std::string_view text) {
  auto parsed = TV_TRY(json_parse_strict(text));
  if (!parsed.is_array()) return msg_error("nieprawidłowa lista załączników", "invalid attachment list");
  std::vector<mime::Attachment> list;
  list.reserve(parsed.size());
  for (std::size_t i = 0; i < parsed.size(); ++i) {
    const Json& e = parsed[i];
    auto name = json_get_string(e, "name");
    auto size = json_get_u64(e, "size");
    auto mime_type = json_get_opt_string(e, "mime");
    auto part = json_get_opt_string(e, "part");
    // One bad entry fails the whole list. The values are taken out of their results only after
    // this test has passed.
    if (!e.is_object() || !name.ok() || !size.ok() || !mime_type.ok() || !part.ok()) {
      return AppError::msg(i18n::trf("nieprawidłowa lista załączników (pozycja {})",
                                     "invalid attachment list (entry {})", {i}));
    }
    mime::Attachment a;
    a.name = std::move(*name);
    a.size = *size;
    a.mime = mime_type->value_or("");
    a.part = std::move(*part);
    list.push_back(std::move(a));
  }
  return list;
}

}  // namespace torvelle::compose
