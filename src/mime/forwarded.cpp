// Separator lines, header blocks and subject prefixes of forwarded mail.
#include "mime/forwarded.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>

#include "lib/unicode.h"

namespace torvelle::mime {
namespace {

constexpr std::size_t kWindow = 20;
constexpr std::size_t kMaxLeadingBlanks = 3;

bool is_letter(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC); }
bool is_digit(char32_t c) {
  auto t = u_charType(static_cast<UChar32>(c));
  return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}

// The scalar value that ends right before `end`, and its start.
char32_t char_before(std::string_view s, std::size_t end, std::size_t& start) {
  start = end - 1;
  while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && end - start < 4) --start;
  std::size_t p = start;
  char32_t c = unicode::next_char(s, p);
  if (p != end) {
    start = end - 1;
    return 0xFFFD;
  }
  return c;
}

std::string_view trim_chars(std::string_view s, std::string_view set) {
  while (!s.empty() && set.find(s.front()) != std::string_view::npos) s.remove_prefix(1);
  while (!s.empty() && set.find(s.back()) != std::string_view::npos) s.remove_suffix(1);
  return s;
}


enum class Separator { None, Forward, Original };

Separator separator_kind(std::string_view line) {
  std::string_view t = unicode::trim(trim_quote_markers(line));
  if (t.size() > 9 && t.find_first_not_of('_') == std::string_view::npos) return Separator::Original;
  std::string text = unicode::to_lower(trim_chars(t, " \t*-:=_"));
  static constexpr std::array<std::string_view, 9> kForward = {
      "forwarded message",
      "begin forwarded message",
      "wiadomość przekazana",
      "przekazana wiadomość",
      "wiadomość przekazana dalej",
      "początek przekazanej wiadomości",
      "początek przekazywanej wiadomości",
      "weitergeleitete nachricht",
      "anfang der weitergeleiteten nachricht",
  };
  static constexpr std::array<std::string_view, 5> kOriginal = {
      "original message", "oryginalna wiadomość", "wiadomość oryginalna", "originalnachricht",
      "ursprüngliche nachricht",
  };
  for (auto s : kForward)
    if (text == s) return Separator::Forward;
  for (auto s : kOriginal)
    if (text == s) return Separator::Original;
  return Separator::None;
}

bool is_blank(std::string_view line) { return unicode::trim(trim_quote_markers(line)).empty(); }

bool starts_with_space_or_tab(std::string_view line) {
  return !line.empty() && (line.front() == ' ' || line.front() == '\t');
}

bool is_local_char(char32_t c) {
  return is_letter(c) || is_digit(c) || c == '.' || c == '_' || c == '%' || c == '+' || c == '-' || c == '\'';
}
bool is_domain_char(char32_t c) { return is_letter(c) || is_digit(c) || c == '.' || c == '-'; }

// The sender address and display name of a From value.
std::optional<std::pair<std::string, std::string>> sender_of(std::string_view value) {
  const std::size_t at = value.find('@');
  if (at == std::string_view::npos) return std::nullopt;
  std::size_t local_start = at;
  while (local_start > 0) {
    std::size_t start;
    char32_t c = char_before(value, local_start, start);
    if (!is_local_char(c)) break;
    local_start = start;
  }
  std::size_t domain_end = at + 1;
  while (domain_end < value.size()) {
    std::size_t next = domain_end;
    if (!is_domain_char(unicode::next_char(value, next))) break;
    domain_end = next;
  }
  std::string_view local = value.substr(local_start, at - local_start);
  std::string_view domain = value.substr(at + 1, domain_end - at - 1);
  while (!domain.empty() && domain.back() == '.') domain.remove_suffix(1);
  if (local.empty() || domain.find('.') == std::string_view::npos) return std::nullopt;
  std::string addr = unicode::to_lower(std::string(local) + "@" + std::string(domain));

  std::string_view before = value.substr(0, local_start);
  std::size_t bracket = before.find_last_of("(<[");
  std::string_view name = bracket == std::string_view::npos ? before : before.substr(0, bracket);
  // White space, quotes and asterisks around the name.
  for (;;) {
    std::string_view t = unicode::trim(name);
    t = trim_chars(t, "\"'*");
    if (t.size() == name.size()) break;
    name = t;
  }
  std::string display(name);
  if (display.find('@') != std::string::npos) display.clear();
  return std::make_pair(std::move(addr), std::move(display));
}

std::optional<std::pair<std::string_view, std::string_view>> split_prefix(std::string_view text) {
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view before = unicode::trim(text.substr(0, colon));
  std::size_t pos = 0;
  while (pos < before.size()) {
    std::size_t next = pos;
    if (!is_letter(unicode::next_char(before, next))) break;
    pos = next;
  }
  std::string_view word = before.substr(0, pos);
  std::string_view rest = unicode::trim(before.substr(pos));
  if (rest.find_first_not_of("0123456789()[]") != std::string_view::npos) return std::nullopt;
  return std::make_pair(word, unicode::trim_start(text.substr(colon + 1)));
}

enum class PrefixKind { None, Reply, Forward };

PrefixKind prefix_kind(std::string_view lower_word) {
  static constexpr std::array<std::string_view, 5> kReply = {"re", "aw", "sv", "odp", "antw"};
  static constexpr std::array<std::string_view, 6> kForward = {"fw", "fwd", "pd", "wg", "tr", "wd"};
  for (auto w : kReply)
    if (lower_word == w) return PrefixKind::Reply;
  for (auto w : kForward)
    if (lower_word == w) return PrefixKind::Forward;
  return PrefixKind::None;
}

}  // namespace

std::string_view trim_quote_markers(std::string_view line) {
  std::size_t pos = 0;
  while (pos < line.size()) {
    if (line[pos] == '>') {
      ++pos;
      continue;
    }
    std::size_t next = pos;
    if (!unicode::is_white_space(unicode::next_char(line, next))) break;
    pos = next;
  }
  return line.substr(pos);
}

std::optional<std::pair<std::string, std::string>> subject_prefix_split(std::string_view subject) {
  auto split = split_prefix(subject);
  if (!split) return std::nullopt;
  std::string word = unicode::to_lower(split->first);
  if (prefix_kind(word) == PrefixKind::None) return std::nullopt;
  return std::make_pair(std::move(word), std::string(split->second));
}

bool subject_has_forward_prefix(std::string_view subject) {
  std::string_view s = unicode::trim(subject);
  for (;;) {
    auto split = split_prefix(s);
    if (!split) return false;
    // Prefix words are short; a long run of letters is no prefix and needs no lower-casing.
    if (split->first.size() > 8) return false;
    PrefixKind kind = prefix_kind(unicode::to_lower(split->first));
    if (kind == PrefixKind::None) return false;
    if (kind == PrefixKind::Forward) return true;
    s = split->second;
  }
}

std::optional<std::pair<ForwardedHeaderKind, std::string>> forwarded_header_line(std::string_view line) {
  std::string_view l = trim_quote_markers(line);
  const std::size_t colon = l.find(':');
  if (colon == std::string_view::npos || colon > 30) return std::nullopt;
  std::string_view raw_name = unicode::trim(trim_chars(unicode::trim(l.substr(0, colon)), "*"));
  std::string name = unicode::to_lower(raw_name);
  std::string_view value = unicode::trim(l.substr(colon + 1));
  while (!value.empty() && value.front() == '*') value.remove_prefix(1);
  value = unicode::trim(value);

  struct Entry {
    std::string_view name;
    ForwardedHeaderKind kind;
  };
  using K = ForwardedHeaderKind;
  static constexpr std::array<Entry, 33> kNames = {{
      {"from", K::From},          {"od", K::From},           {"von", K::From},
      {"nadawca", K::From},       {"absender", K::From},     {"date", K::Date},
      {"sent", K::Date},          {"data", K::Date},         {"datum", K::Date},
      {"wysłano", K::Date},       {"wysłane", K::Date},      {"gesendet", K::Date},
      {"data wysłania", K::Date}, {"subject", K::Subject},   {"temat", K::Subject},
      {"betreff", K::Subject},    {"to", K::To},             {"do", K::To},
      {"an", K::To},              {"adresat", K::To},        {"empfänger", K::To},
      {"cc", K::Other},           {"dw", K::Other},          {"bcc", K::Other},
      {"udw", K::Other},          {"kopia", K::Other},       {"kopie", K::Other},
      {"reply-to", K::Other},     {"priorytet", K::Other},   {"antwort an", K::Other},
      {"importance", K::Other},   {"wichtigkeit", K::Other}, {"odpowiedź do", K::Other},
  }};
  for (const auto& e : kNames)
    if (name == e.name) return std::make_pair(e.kind, std::string(value));
  return std::nullopt;
}

std::optional<ForwardedBlock> forwarded_block_parse(const std::vector<std::string_view>& lines, std::size_t start) {
  const std::size_t n = lines.size();
  const std::size_t window_end = std::min(n, start + kWindow);
  std::size_t i = start;
  for (std::size_t skipped = 0; i < n && skipped < kMaxLeadingBlanks && is_blank(lines[i]); ++skipped) ++i;

  ForwardedBlock block;
  bool found = false;
  std::optional<ForwardedHeaderKind> previous;
  std::size_t stop = window_end;
  while (i < window_end) {
    std::string_view line = lines[i];
    if (auto header = forwarded_header_line(line)) {
      auto& [kind, value] = *header;
      if (kind == ForwardedHeaderKind::From && !found) {
        if (auto sender = sender_of(value)) {
          block.fields.addr = std::move(sender->first);
          block.fields.name = std::move(sender->second);
          found = true;
        }
      } else if (kind == ForwardedHeaderKind::Date && block.fields.date.empty()) {
        block.fields.date = std::move(value);
      } else if (kind == ForwardedHeaderKind::Subject && block.fields.subject.empty()) {
        block.fields.subject = std::move(value);
      }
      ++block.header_count;
      previous = kind;
      ++i;
      continue;
    }
    if (is_blank(line)) {
      if (block.header_count == 0) {
        stop = i;
        break;
      }
      // Only the next two lines matter: a header line further away ends the block anyway.
      std::size_t next = i + 1;
      while (next < n && next <= i + 2 && is_blank(lines[next])) ++next;
      if (next >= n || next > i + 2 || !forwarded_header_line(lines[next])) {
        stop = i;
        break;
      }
      if (next >= window_end) break;
      i = next;
      continue;
    }
    if (block.header_count == 0 || !starts_with_space_or_tab(line)) {
      stop = i;
      break;
    }
    if (previous == ForwardedHeaderKind::Subject) {
      block.fields.subject += ' ';
      block.fields.subject += unicode::trim(trim_quote_markers(line));
    }
    ++i;
  }
  if (!found) return std::nullopt;
  block.has_date_or_subject = !block.fields.date.empty() || !block.fields.subject.empty();
  block.next_line = std::max(start + 1, stop);
  return block;
}

std::vector<Forwarded> forwarded_original_sender(std::string_view text, bool loose) {
  std::string normalised;
  normalised.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    normalised += text[i];
  }
  std::vector<std::string_view> lines;
  std::string_view all(normalised);
  for (std::size_t pos = 0;;) {
    std::size_t lf = all.find('\n', pos);
    lines.push_back(all.substr(pos, lf == std::string_view::npos ? std::string_view::npos : lf - pos));
    if (lf == std::string_view::npos) break;
    pos = lf + 1;
  }

  std::vector<Forwarded> found;
  std::size_t i = 0;
  while (i < lines.size()) {
    std::optional<ForwardedBlock> block;
    bool counts = false;
    switch (separator_kind(lines[i])) {
      case Separator::Forward:
        block = forwarded_block_parse(lines, i + 1);
        counts = block.has_value();
        break;
      case Separator::Original:
        if (loose) {
          block = forwarded_block_parse(lines, i + 1);
          counts = block.has_value();
        }
        break;
      case Separator::None:
        if (loose) {
          auto header = forwarded_header_line(lines[i]);
          if (header && header->first == ForwardedHeaderKind::From) {
            block = forwarded_block_parse(lines, i);
            counts = block && block->header_count >= 3 && block->has_date_or_subject;
          }
        }
        break;
    }
    if (counts) {
      found.push_back(std::move(block->fields));
      i = block->next_line;
    } else {
      ++i;
    }
  }
  return found;
}

}  // namespace torvelle::mime
