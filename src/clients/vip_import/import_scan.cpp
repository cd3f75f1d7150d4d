#include "clients/vip_import/import_scan.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "clients/vip_import/property_list.h"
#include "lib/unicode.h"

namespace torvelle::clients {

namespace {

constexpr std::u32string_view kSpecials = U"._%+-'!#$&*/=?^`{|}~";

bool is_letter(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC) != 0;
}

bool is_letter_or_digit(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
  return unicode::is_alphanumeric(c);
}

bool is_local_char(char32_t c) { return is_letter_or_digit(c) || kSpecials.find(c) != std::u32string_view::npos; }
bool is_domain_char(char32_t c) { return is_letter_or_digit(c) || c == '-' || c == '.'; }
bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

std::u32string decode(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  for (std::size_t pos = 0; pos < s.size();) out.push_back(unicode::next_char(s, pos));
  return out;
}

std::string encode(std::u32string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char32_t c : s) unicode::append_utf8(out, c);
  return out;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto fold = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

// One domain label: 1 to 63 bytes of letters, digits and inner hyphens.
bool label_ok(std::string_view label) {
  if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
  for (std::size_t pos = 0; pos < label.size();) {
    const char32_t c = unicode::next_char(label, pos);
    if (c != '-' && !is_letter_or_digit(c)) return false;
  }
  return true;
}

// ---- free text ---------------------------------------------------------------------------

bool is_name_separator(char32_t c) { return c == '\t' || c == '\n' || c == '\r' || c == ',' || c == ';' || c == '>'; }

// The nearest separator and double quote to the left of a position. Positions asked for mostly
// grow through a scan, so a forward cursor answers them in linear time overall; a position
// behind the cursor is answered by looking back directly.
class LeftMarks {
 public:
  explicit LeftMarks(const std::u32string& text) : text_(text) {}
  // The last index below `pos` holding a separator (or a double quote), or npos.
  std::size_t separator_before(std::size_t pos) { return find(pos, false); }
  std::size_t quote_before(std::size_t pos) { return find(pos, true); }

 private:
  std::size_t find(std::size_t pos, bool quote) {
    if (pos < cursor_) {
      for (std::size_t i = pos; i-- > 0;) {
        if (quote ? text_[i] == '"' : is_name_separator(text_[i])) return i;
      }
      return npos;
    }
    for (; cursor_ < pos; ++cursor_) {
      if (text_[cursor_] == '"') last_quote_ = cursor_;
      if (is_name_separator(text_[cursor_])) last_sep_ = cursor_;
    }
    return quote ? last_quote_ : last_sep_;
  }

  static constexpr std::size_t npos = std::u32string::npos;
  const std::u32string& text_;
  std::size_t cursor_ = 0;
  std::size_t last_sep_ = npos;
  std::size_t last_quote_ = npos;
};

// The display name before "<": `lt` is the index of that "<".
std::optional<std::string> free_text_name(const std::u32string& text, std::size_t lt, LeftMarks& marks) {
  std::size_t i = lt;
  while (i > 0 && text[i - 1] == ' ') --i;
  if (i == 0) return std::nullopt;
  const std::size_t reached = i - 1;
  const char32_t c = text[reached];
  if (is_name_separator(c)) return std::nullopt;
  if (c == '"') {
    const std::size_t open = marks.quote_before(reached);
    if (open == std::u32string::npos) return std::nullopt;
    return encode(std::u32string_view(text).substr(open + 1, reached - open - 1));
  }
  const std::size_t sep = marks.separator_before(reached);
  const std::size_t from = sep == std::u32string::npos ? 0 : sep + 1;
  std::string name = encode(std::u32string_view(text).substr(from, reached + 1 - from));
  if (unicode::trim(name).empty() || name.find('@') != std::string::npos) return std::nullopt;
  return name;
}

// ---- vCard -------------------------------------------------------------------------------

struct Card {
  std::optional<std::string> fn;
  std::optional<std::string> n;
  std::vector<std::string> addresses;
};

void vcard_flush_card(ImportScan& run, Card& card) {
  std::optional<std::string_view> name;
  if (card.fn) {
    name = *card.fn;
  } else if (card.n) {
    name = *card.n;
  }
  for (const auto& a : card.addresses) {
    if (is_valid_email_address(a)) {
      import_collect_address(run, a, name);
    } else {
      ++run.invalid;
    }
  }
  card = Card{};
}

std::string vcard_unescape(std::string_view v) {
  std::string out;
  out.reserve(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (v[i] != '\\') {
      out += v[i];
      continue;
    }
    if (i + 1 == v.size()) break;  // a trailing backslash is dropped
    const char next = v[++i];
    out += (next == 'n' || next == 'N') ? ' ' : next;
  }
  return out;
}

std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// ---- property lists ----------------------------------------------------------------------

std::optional<std::string> property_list_address(std::string_view text) {
  std::string_view t = unicode::trim(text);
  if (t.starts_with("mailto:")) t.remove_prefix(7);
  std::string a = unicode::to_lower(unicode::trim(t));
  if (!is_valid_email_address(a)) return std::nullopt;
  return a;
}

std::optional<std::string> property_list_dict_text(const PropertyList& list, const PlistNode& dict, std::string_view key) {
  for (std::uint32_t i = 0; i < dict.count; ++i) {
    if (!equals_ignoring_ascii_case(list.key(dict, i), key)) continue;
    const PlistNode& value = list.node(list.child(dict, i));
    if (value.kind != PlistKind::String) return std::nullopt;
    const std::string_view t = unicode::trim(list.text(value));
    if (t.empty() || t.find('@') != std::string_view::npos) return std::nullopt;
    return std::string(t);
  }
  return std::nullopt;
}

std::optional<std::string> property_list_person_name(const PropertyList& list, const PlistNode& dict) {
  for (std::string_view key : {"name", "displayName", "fullName", "display name", "full name", "realName", "personName"}) {
    if (auto t = property_list_dict_text(list, dict, key)) return t;
  }
  auto first = property_list_dict_text(list, dict, "firstName");
  if (!first) first = property_list_dict_text(list, dict, "first");
  auto last = property_list_dict_text(list, dict, "lastName");
  if (!last) last = property_list_dict_text(list, dict, "last");
  if (first || last) {
    const std::string joined = first.value_or("") + " " + last.value_or("");
    return std::string(unicode::trim(joined));
  }
  for (std::uint32_t i = 0; i < dict.count; ++i) {
    if (unicode::to_lower(list.key(dict, i)).find("name") == std::string::npos) continue;
    const PlistNode& value = list.node(list.child(dict, i));
    if (value.kind != PlistKind::String) continue;
    const std::string_view t = unicode::trim(list.text(value));
    if (t.empty() || t.find('@') != std::string_view::npos) continue;
    return std::string(t);
  }
  return std::nullopt;
}

// The walk is cut at 64 levels, so plain recursion stays shallow whatever the tree holds; the
// reader has bounded the values below the root, shared ones counted at each place.
void walk_value(ImportScan& run, const PropertyList& list, std::uint32_t index, const std::optional<std::string>& inherited,
                std::size_t level) {
  if (level > kPropertyListWalkLevels || run.truncated) return;
  const PlistNode& node = list.node(index);
  switch (node.kind) {
    case PlistKind::Array:
      for (std::uint32_t i = 0; i < node.count; ++i) walk_value(run, list, list.child(node, i), inherited, level + 1);
      return;
    case PlistKind::Dict: {
      const std::optional<std::string> own = property_list_person_name(list, node);
      for (std::uint32_t i = 0; i < node.count; ++i) {
        if (run.truncated) return;
        const std::uint32_t child = list.child(node, i);
        const PlistNode& value = list.node(child);
        if (auto address = property_list_address(list.key(node, i))) {
          std::optional<std::string> name;
          if (value.kind == PlistKind::Dict) name = property_list_person_name(list, value);
          if (!name) name = own;
          import_collect_address(run, *address, name);
        }
        walk_value(run, list, child, own, level + 1);
      }
      return;
    }
    case PlistKind::String: {
      const std::string& text = list.text(node);
      if (auto address = property_list_address(text)) {
        import_collect_address(run, *address, inherited);
        return;
      }
      const std::string_view t = unicode::trim(text);
      if (t.find('@') != std::string_view::npos && t.size() <= 320 && !unicode::has_white_space(t)) ++run.invalid;
      return;
    }
    case PlistKind::Other:
      return;
  }
}

}  // namespace

Json vip_item_json(const VipItem& item) {
  Json o = Json::object();
  o["email"] = item.email;
  o["name"] = item.name ? Json(*item.name) : Json(nullptr);
  return o;
}

bool is_valid_email_address(std::string_view text) {
  const std::size_t at = text.rfind('@');
  if (at == std::string_view::npos) return false;
  const std::string_view local = text.substr(0, at);
  const std::string_view domain = text.substr(at + 1);
  if (text.size() > 254 || local.empty() || local.size() > 64 || domain.size() > 253) return false;
  if (local.front() == '.' || local.back() == '.' || local.find("..") != std::string_view::npos) return false;
  for (std::size_t pos = 0; pos < local.size();) {
    if (!is_local_char(unicode::next_char(local, pos))) return false;
  }
  std::vector<std::string_view> labels;
  for (std::size_t start = 0;;) {
    const std::size_t dot = domain.find('.', start);
    labels.push_back(domain.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (labels.size() < 2) return false;
  for (const auto label : labels) {
    if (!label_ok(label)) return false;
  }
  const std::string_view last = labels.back();
  std::size_t chars = 0;
  for (std::size_t pos = 0; pos < last.size(); ++chars) {
    if (!is_letter(unicode::next_char(last, pos))) return false;
  }
  return chars >= 2;
}

std::string clean_import_name(std::string_view text) {
  std::string_view t = unicode::trim(text);
  while (!t.empty() && (t.front() == '\'' || t.front() == '"')) t.remove_prefix(1);
  while (!t.empty() && (t.back() == '\'' || t.back() == '"')) t.remove_suffix(1);
  t = unicode::trim(t);
  std::string out;
  out.reserve(t.size());
  std::size_t chars = 0;
  bool pending_space = false;
  for (std::size_t pos = 0; pos < t.size() && chars < kImportNameChars;) {
    const char32_t c = unicode::next_char(t, pos);
    if (is_control(c) && !unicode::is_white_space(c)) continue;
    // Tabs and line breaks are control characters too, yet they separate words: a name broken
    // over two lines keeps one blank between its words instead of gluing them.
    if (unicode::is_white_space(c)) {
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) {
      out += ' ';
      ++chars;
      pending_space = false;
      if (chars == kImportNameChars) break;
    }
    unicode::append_utf8(out, c);
    ++chars;
  }
  return out;
}

void import_collect_address(ImportScan& run, std::string_view address, std::optional<std::string_view> name) {
  std::string a = unicode::to_lower(unicode::trim(address));
  if (!run.met.insert(a).second) return;
  if (run.items.size() >= kMaxImportItems) {
    run.truncated = true;
    return;
  }
  std::optional<std::string> cleaned;
  if (name) {
    std::string c = clean_import_name(*name);
    if (!c.empty() && !equals_ignoring_ascii_case(c, a)) cleaned = std::move(c);
  }
  run.items.push_back(VipItem{std::move(a), std::move(cleaned)});
}

ImportScan scan_text_addresses(std::string_view input) {
  ImportScan run;
  const std::u32string text = decode(input);
  LeftMarks marks(text);
  const std::size_t n = text.size();
  for (std::size_t search = 0; search < n;) {
    const std::size_t at = text.find(U'@', search);
    if (at == std::u32string::npos) break;
    std::size_t begin = at;
    while (begin > 0 && is_local_char(text[begin - 1])) --begin;
    std::size_t end = at + 1;
    while (end < n && is_domain_char(text[end])) ++end;
    while (end > at + 1 && text[end - 1] == '.') --end;

    const bool joined = (begin > 0 && text[begin - 1] == '@') || (end < n && text[end] == '@');
    const std::string candidate = encode(std::u32string_view(text).substr(begin, end - begin));
    if (joined || !is_valid_email_address(candidate)) {
      ++run.invalid;
    } else {
      std::optional<std::string> name;
      if (begin > 0 && text[begin - 1] == '<' && end < n && text[end] == '>') name = free_text_name(text, begin - 1, marks);
      import_collect_address(run, candidate, name);
    }
    search = std::max(at + 1, end);
  }
  return run;
}

ImportScan read_vcard_addresses(std::string_view text) {
  std::vector<std::string> lines;
  for (std::size_t start = 0; start <= text.size();) {
    std::size_t lf = text.find('\n', start);
    const bool last = lf == std::string_view::npos;
    std::string_view line = text.substr(start, last ? std::string_view::npos : lf - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!lines.empty() && !line.empty() && (line.front() == ' ' || line.front() == '\t')) {
      lines.back().append(line.substr(1));
    } else {
      lines.emplace_back(line);
    }
    if (last) break;
    start = lf + 1;
  }

  ImportScan run;
  Card card;
  for (const auto& line : lines) {
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string_view name = std::string_view(line).substr(0, colon);
    name = name.substr(0, name.find(';'));
    if (const std::size_t dot = name.rfind('.'); dot != std::string_view::npos) name.remove_prefix(dot + 1);
    const std::string property = ascii_upper(unicode::trim(name));
    const std::string value = vcard_unescape(unicode::trim(std::string_view(line).substr(colon + 1)));

    if (property == "N") {
      std::vector<std::string_view> parts;
      for (std::size_t s = 0;;) {
        const std::size_t semi = value.find(';', s);
        parts.push_back(std::string_view(value).substr(s, semi == std::string::npos ? std::string::npos : semi - s));
        if (semi == std::string::npos) break;
        s = semi + 1;
      }
      const std::string joined = parts.size() >= 2 ? std::string(parts[1]) + " " + std::string(parts[0]) : std::string(parts[0]);
      const std::string_view t = unicode::trim(joined);
      card.n = t.empty() ? std::nullopt : std::optional<std::string>(std::string(t));
    } else if (property == "FN") {
      const std::string_view t = unicode::trim(value);
      card.fn = t.empty() ? std::nullopt : std::optional<std::string>(value);
    } else if (property == "EMAIL") {
      std::string_view v = unicode::trim(value);
      while (v.starts_with("mailto:")) v.remove_prefix(7);
      card.addresses.push_back(unicode::to_lower(unicode::trim(v)));
    } else if ((property == "BEGIN" || property == "END") && equals_ignoring_ascii_case(value, "vcard")) {
      vcard_flush_card(run, card);
    }
  }
  vcard_flush_card(run, card);
  return run;
}

ImportScan walk_property_list(const PropertyList& list) {
  ImportScan run;
  if (!list.nodes.empty()) walk_value(run, list, list.root, std::nullopt, 0);
  return run;
}

}  // namespace torvelle::clients
