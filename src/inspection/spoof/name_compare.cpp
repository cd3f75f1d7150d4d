/*
 * Reduces addresses, domains and display names to forms that can be compared directly. A domain is
 * cut from its address, turned into Unicode and shortened to the organisation's part; a display
 * name becomes a key of sorted words; the skeleton and the edit distance then tell how close two
 * texts are. The functions share only constant tables, whose entries are lower-case, so text is
 * lower-cased before it is looked up in them.
 */
#include "inspection/spoof/name_compare.h"
#include "lib/text_replace.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "lib/unicode.h"

namespace torvelle::spoof {
namespace {

// Labels under which names are registered beneath a two-letter ending, as in example.co.uk;
// org_domain keeps one label more when it meets one.
constexpr std::string_view kSecondLevelAny[] = {"co",  "ac",  "or",  "ne",  "go",  "gv",  "com", "net", "org",
                                                "gov", "edu", "biz", "ltd", "plc", "mil", "nom", "sch", "info"};
// These count under pl only: example.waw.pl stays whole, while example.waw.de is cut to waw.de.
constexpr std::string_view kSecondLevelPl[] = {
    "waw",    "gda",     "lodz",    "shop",     "auto",     "agro",     "torun",    "opole",     "slask",
    "media",  "krakow",  "poznan",  "gdansk",   "lublin",   "kielce",   "wroclaw",  "olsztyn",   "rzeszow",
    "pomorze", "warszawa", "szczecin", "katowice", "mazowsze", "bialystok", "nieruchomosci"};
// One of these words anywhere in a display name makes person_name_key give none, since it points
// to a desk or a mailbox, not a person. Several Polish words stand here both with and without
// their diacritics, because the comparison is exact.
constexpr std::string_view kStopWords[] = {
    "biuro",     "office",     "info",       "kontakt",       "contact",      "support",    "team",
    "zespół",    "zespol",     "service",    "obsługa",       "obsluga",      "klienta",    "customer",
    "sales",     "sprzedaż",   "sprzedaz",   "admin",         "administrator", "noreply",   "reply",
    "newsletter", "faktury",   "invoices",   "invoice",       "księgowość",   "ksiegowosc", "accounting",
    "marketing", "help",       "helpdesk",   "poczta",        "mail",         "notification", "notifications",
    "powiadomienia", "system", "serwis",     "dział",         "dzial",        "department", "kundenservice",
    "rechnung",  "buchhaltung", "vertrieb",  "the",           "firma",        "company",    "shop",
    "sklep"};

template <std::size_t N>
bool in_list(const std::string_view (&list)[N], std::string_view w) {
  return std::find(std::begin(list), std::end(list), w) != std::end(list);
}

std::string_view trim_trailing_dots(std::string_view s) {
  while (!s.empty() && s.back() == '.') s.remove_suffix(1);
  return s;
}

// Gives the ASCII letter that a lower-case accented Latin, Greek or Cyrillic character resembles,
// or 0 when the character is to be kept as it is. A range must cover letters only: the one for o
// ends at 0x00F6 because 0x00F7 is the division sign.
char fold_char(char32_t c) {
  struct Range {
    char32_t lo, hi;
    char letter;
  };
  static constexpr Range kFold[] = {
      {0x00E0, 0x00E5, 'a'}, {0x0101, 0x0101, 'a'}, {0x0105, 0x0105, 'a'}, {0x03B1, 0x03B1, 'a'}, {0x0430, 0x0430, 'a'},
      {0x03B2, 0x03B2, 'b'}, {0x0432, 0x0432, 'b'}, {0x00E7, 0x00E7, 'c'}, {0x0107, 0x0107, 'c'}, {0x010D, 0x010D, 'c'},
      {0x0441, 0x0441, 'c'}, {0x010F, 0x010F, 'd'}, {0x0501, 0x0501, 'd'}, {0x00E8, 0x00EB, 'e'}, {0x0113, 0x0113, 'e'},
      {0x0119, 0x0119, 'e'}, {0x011B, 0x011B, 'e'}, {0x03B5, 0x03B5, 'e'}, {0x0435, 0x0435, 'e'}, {0x0451, 0x0451, 'e'},
      {0x0261, 0x0261, 'g'}, {0x043D, 0x043D, 'h'}, {0x00EC, 0x00EF, 'i'}, {0x03B9, 0x03B9, 'i'}, {0x0456, 0x0457, 'i'},
      {0x0458, 0x0458, 'j'}, {0x03BA, 0x03BA, 'k'}, {0x043A, 0x043A, 'k'}, {0x013A, 0x013A, 'l'}, {0x013E, 0x013E, 'l'},
      {0x0142, 0x0142, 'l'}, {0x04CF, 0x04CF, 'l'}, {0x043C, 0x043C, 'm'}, {0x00F1, 0x00F1, 'n'}, {0x0144, 0x0144, 'n'},
      {0x0148, 0x0148, 'n'}, {0x00F2, 0x00F6, 'o'}, {0x00F8, 0x00F8, 'o'}, {0x014D, 0x014D, 'o'}, {0x03BF, 0x03BF, 'o'},
      {0x043E, 0x043E, 'o'}, {0x03C1, 0x03C1, 'p'}, {0x0440, 0x0440, 'p'}, {0x051B, 0x051B, 'q'}, {0x0159, 0x0159, 'r'},
      {0x00DF, 0x00DF, 's'}, {0x015B, 0x015B, 's'}, {0x015F, 0x015F, 's'}, {0x0161, 0x0161, 's'}, {0x0455, 0x0455, 's'},
      {0x0165, 0x0165, 't'}, {0x03C4, 0x03C4, 't'}, {0x0442, 0x0442, 't'}, {0x00F9, 0x00FC, 'u'}, {0x016B, 0x016B, 'u'},
      {0x016F, 0x016F, 'u'}, {0x03C5, 0x03C5, 'u'}, {0x03BD, 0x03BD, 'v'}, {0x03C9, 0x03C9, 'w'}, {0x051D, 0x051D, 'w'},
      {0x03C7, 0x03C7, 'x'}, {0x0445, 0x0445, 'x'}, {0x00FD, 0x00FD, 'y'}, {0x00FF, 0x00FF, 'y'}, {0x0443, 0x0443, 'y'},
      {0x017A, 0x017A, 'z'}, {0x017C, 0x017C, 'z'}, {0x017E, 0x017E, 'z'},
  };
  for (const auto& r : kFold) {
    if (c >= r.lo && c <= r.hi) return r.letter;
  }
  return 0;
}


// One element per character, so that a letter stored in several bytes counts as one edit in
// edit_distance.
std::vector<char32_t> scalars(std::string_view s) {
  std::vector<char32_t> out;
  std::size_t pos = 0;
  while (pos < s.size()) out.push_back(unicode::next_char(s, pos));
  return out;
}

}  // namespace

// Cuts after the last "@"; text without one is taken as a domain already, so callers may pass
// either. A trailing root dot is dropped, making "example.com." equal to "example.com".
std::string address_domain(std::string_view text) {
  const std::size_t at = text.rfind('@');
  std::string_view rest = at == std::string_view::npos ? text : text.substr(at + 1);
  rest = trim_trailing_dots(unicode::trim(rest));
  return unicode::to_lower(rest);
}

std::string unicode_domain(std::string_view domain) {
  // Only a domain with a punycode label needs the IDNA conversion; others are just lower-cased.
  if (domain.find("xn--") == std::string_view::npos) return unicode::to_lower(domain);
  return unicode::to_lower(unicode::idna_to_unicode(domain));
}

// Keeps the last two labels, or three when the label before the ending is a registry's:
// mail.example.com gives example.com, and mail.example.co.uk gives example.co.uk. The label views
// point into d, which must therefore stay unchanged until the result is built.
std::string org_domain(std::string_view domain) {
  const std::string d = unicode::to_lower(trim_trailing_dots(unicode::trim(domain)));
  std::vector<std::string_view> labels;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = d.find('.', start);
    labels.push_back(std::string_view(d).substr(start, dot == std::string::npos ? std::string::npos : dot - start));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  // One or two labels are already as short as they get; this also covers empty text and makes the
  // access to the second-last label below valid.
  if (labels.size() <= 2) return d;
  const std::string_view t = labels.back(), l = labels[labels.size() - 2];
  const bool three = (unicode::char_count(t) == 2 && in_list(kSecondLevelAny, l)) || (t == "pl" && in_list(kSecondLevelPl, l));
  const std::size_t keep = three ? 3 : 2;
  std::string out;
  for (std::size_t i = labels.size() - keep; i < labels.size(); ++i) {
    if (i != labels.size() - keep) out += '.';
    out.append(labels[i]);
  }
  return out;
}

// Makes the key independent of word order, case and punctuation: "Doe, Jane" and "jane doe" both
// give "doe jane". Gives none when the name is an address, has fewer than two or more than four
// words, or holds a one-letter word, a stop word or an ASCII digit, as such names would match too
// many senders.
std::optional<std::string> person_name_key(std::string_view name) {
  std::string_view t = unicode::trim(name);
  while (!t.empty() && (t.front() == '\'' || t.front() == '"')) t.remove_prefix(1);
  while (!t.empty() && (t.back() == '\'' || t.back() == '"')) t.remove_suffix(1);
  const std::string lower = unicode::to_lower(t);
  if (lower.find('@') != std::string::npos) return std::nullopt;
  std::vector<std::string> words;
  std::string current;
  std::size_t pos = 0;
  // The loop runs once more at the end of the text, where nothing is consumed; that pass stores
  // the last word and then breaks.
  while (pos <= lower.size()) {
    const std::size_t here = pos;
    const char32_t c = pos < lower.size() ? unicode::next_char(lower, pos) : 0;
    const bool alnum = pos > here && (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC) ||
                                      u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NUMERIC_TYPE) != U_NT_NONE);
    if (alnum) {
      current.append(lower, here, pos - here);
    } else {
      if (!current.empty()) words.push_back(std::move(current));
      current.clear();
      if (pos == here) break;
    }
  }
  if (words.size() < 2 || words.size() > 4) return std::nullopt;
  for (const auto& w : words) {
    if (unicode::char_count(w) < 2 || in_list(kStopWords, w)) return std::nullopt;
    if (w.find_first_of("0123456789") != std::string::npos) return std::nullopt;
  }
  std::sort(words.begin(), words.end());
  std::string key;
  for (const auto& w : words) {
    if (!key.empty()) key += ' ';
    key += w;
  }
  return key;
}

// Two texts that look the same on screen should get the same skeleton: "rnode1" becomes "mode1"
// and then "model". It is a comparison form only, as genuine letters are folded too, so that
// "clock" and "dock" share one.
std::string confusable_skeleton(std::string_view text) {
  const std::string lower = unicode::to_lower(text);
  std::string folded;
  std::size_t pos = 0;
  while (pos < lower.size()) {
    const std::size_t here = pos;
    const char32_t c = unicode::next_char(lower, pos);
    if (const char f = fold_char(c)) {
      folded += f;
    } else {
      folded.append(lower, here, pos - here);
    }
  }
  folded = replace_all(folded, "rn", "m");
  folded = replace_all(folded, "vv", "w");
  folded = replace_all(folded, "cl", "d");
  for (char& c : folded) {
    if (c == '0') c = 'o';
    if (c == '1' || c == 'i' || c == '|') c = 'l';
  }
  return folded;
}

// Lets numbered siblings such as shop1 and shop2 compare as equal.
std::string strip_digits(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c < '0' || c > '9') out += c;
  }
  return out;
}

// Fills a table in which d[i][j] is the cost of turning the first i characters of one text into
// the first j of the other; time and memory grow with the product of the lengths.
std::size_t edit_distance(std::string_view a_text, std::string_view b_text) {
  const auto a = scalars(a_text), b = scalars(b_text);
  const std::size_t n = a.size(), m = b.size();
  std::vector<std::vector<std::size_t>> d(n + 1, std::vector<std::size_t>(m + 1, 0));
  for (std::size_t i = 0; i <= n; ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= m; ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= n; ++i) {
    for (std::size_t j = 1; j <= m; ++j) {
      const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      // Two swapped neighbours cost one edit instead of two substitutions: "exmaple" is at
      // distance 1 from "example".
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[n][m];
}

}  // namespace torvelle::spoof
