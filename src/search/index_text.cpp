#include "search/index_text.h"

#include <array>
#include <optional>

#include "lib/text_replace.h"
#include "lib/unicode.h"
#include "store/fts.h"

namespace torvelle::search {
namespace {

bool ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

std::string tag_name(std::string_view tag) {
  std::size_t i = 0;
  while (i < tag.size() && tag[i] == '/') ++i;
  std::string name;
  while (i < tag.size() && ascii_alnum(tag[i])) {
    char c = tag[i++];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    name += c;
  }
  return name;
}

bool breaks_line(std::string_view name) {
  static constexpr std::array<std::string_view, 10> kBreaks = {"p",  "br", "tr", "li",  "h1",
                                                               "h2", "h3", "h4", "div", "blockquote"};
  for (auto b : kBreaks) {
    if (name == b) return true;
  }
  return false;
}

bool skipped_element(std::string_view name) { return name == "head" || name == "style" || name == "script"; }

}  // namespace

std::string fold_l_stroke(std::string_view text) { return store::index_fold(text); }

std::string html_to_index_text(std::string_view html) {
  std::string out;
  std::string tag;
  bool in_tag = false;
  std::optional<std::string> skipping;
  // Tags and their names are ASCII, so the walk can go byte by byte: "<" and ">" never occur
  // inside a multi-byte UTF-8 sequence.
  for (char c : html) {
    if (!in_tag) {
      if (c == '<') {
        in_tag = true;
        tag.clear();
      } else if (!skipping) {
        out += c;
      }
      continue;
    }
    if (c != '>') {
      tag += c;
      continue;
    }
    in_tag = false;
    const bool closing = !tag.empty() && tag[0] == '/';
    const std::string name = tag_name(tag);
    if (skipping) {
      if (closing && name == *skipping) skipping.reset();
      continue;
    }
    if (breaks_line(name)) {
      out += '\n';
    } else if (!closing && skipped_element(name)) {
      skipping = name;
    }
  }

  out = replace_all(out, "&nbsp;", " ");
  out = replace_all(out, "\xC2\xA0", " ");
  out = replace_all(out, "&lt;", "<");
  out = replace_all(out, "&gt;", ">");
  out = replace_all(out, "&quot;", "\"");
  out = replace_all(out, "&#39;", "'");
  out = replace_all(out, "&amp;", "&");

  std::string result;
  bool any = false;
  bool pending_blank = false;
  std::size_t start = 0;
  while (start <= out.size()) {
    std::size_t end = out.find('\n', start);
    if (end == std::string::npos) end = out.size();
    const std::string_view line = unicode::trim(std::string_view(out).substr(start, end - start));
    if (line.empty()) {
      if (any) pending_blank = true;
    } else {
      if (any) result += pending_blank ? "\n\n" : "\n";
      result += line;
      any = true;
      pending_blank = false;
    }
    start = end + 1;
  }
  return result;
}

}  // namespace torvelle::search
