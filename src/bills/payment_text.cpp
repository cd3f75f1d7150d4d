/*
 * Finds the amount due, the due date, the document number and the bank account in message text,
 * and parses typed amounts, currencies and dates. The searches for amounts and due dates cut the
 * text into lines, bring each to a common form with match_normalize, and let a PhraseSet say which
 * known phrase a line holds. The raw or lower-cased line is then scanned from that phrase on,
 * since normalising drops the punctuation that numbers and dates need. Amounts are whole numbers
 * of hundredths. The phrase sets and the Latin table are built once on first use and only read
 * afterwards. A search that finds nothing returns an empty optional.
 */
#include "bills/payment_text.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <vector>

#include "lib/unicode.h"
#include "runtime/local_time.h"

namespace torvelle::bills {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The separators, each as its UTF-8 bytes.
constexpr std::string_view kNbsp = "\xC2\xA0";
constexpr std::string_view kNarrowNbsp = "\xE2\x80\xAF";

// The separator at `pos` (its length, 0 when none).
std::size_t separator_at(std::string_view s, std::size_t pos) {
  // Reads s[pos] directly, so `pos` must lie inside the text.
  const char c = s[pos];
  if (c == ' ' || c == '\'' || c == ',' || c == '.') return 1;
  if (s.substr(pos).starts_with(kNbsp)) return kNbsp.size();
  if (s.substr(pos).starts_with(kNarrowNbsp)) return kNarrowNbsp.size();
  return 0;
}

// Trims both ends, then puts the leading blanks back by measuring from the start of `s`. This
// needs unicode::trim to return a view into the same bytes.
std::string_view trim_end(std::string_view s) {
  const std::string_view t = unicode::trim(s);
  return s.substr(0, static_cast<std::size_t>(t.data() - s.data()) + t.size());
}


// The order is a priority: PhraseSet::first returns the lowest index that matches, and phrase_pass
// uses that index to look the phrase up here again.
constexpr std::array<std::string_view, 14> kAmountPhrases = {
    "do zapłaty", "pozostało do zapłaty", "kwota do zapłaty", "razem do zapłaty", "należność",
    "kwota należności", "amount due", "balance due", "total due", "amount to pay", "zu zahlen",
    "zahlbetrag", "offener betrag", "fälliger betrag",
};
// Weaker hints, tried only after the phrases above have given no amount, and matched as whole
// words.
constexpr std::array<std::string_view, 12> kAmountWords = {
    "razem", "suma", "brutto", "kwota", "wartość", "total", "amount", "gesamtbetrag", "gesamt",
    "rechnungsbetrag", "betrag", "summe",
};
constexpr std::array<std::string_view, 7> kDayWords = {"dni", "dnia", "days", "day", "tage", "tagen", "tag"};
// Tried from first to last on each line, so a longer form must stand before a shorter one that
// begins it. With "rechnung" ahead of "rechnungsnummer", the text left to read would start with
// "snummer".
constexpr std::array<std::string_view, 24> kDocNumberPhrases = {
    "faktura vat nr", "faktura vat numer", "faktura korygująca nr", "faktura proforma nr", "faktura nr",
    "faktury nr", "fakturę nr", "faktura numer", "nr faktury", "numer faktury", "nr dokumentu",
    "numer dokumentu", "proforma nr", "invoice no", "invoice number", "invoice nr", "invoice #",
    "invoice id", "rechnung nr", "rechnungsnummer", "rechnungs-nr", "rechnung", "invoice", "faktura",
};

bool is_ascii_alnum(char32_t c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool letter_or_digit(char32_t c) { return c < 0x80 ? is_ascii_alnum(c) : unicode::is_alphanumeric(c); }

// The character that ends just before byte `pos` (0 at the start).
char32_t char_before(std::string_view s, std::size_t pos) {
  // Steps back over at most three continuation bytes to the lead byte, then decodes from there.
  // The view is cut at `pos` so that decoding can't run past it.
  if (pos == 0) return 0;
  std::size_t start = pos - 1;
  while (start > 0 && pos - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
  std::size_t at = start;
  return unicode::next_char(s.substr(0, pos), at);
}
char32_t char_at(std::string_view s, std::size_t pos) {
  std::size_t at = pos;
  return unicode::next_char(s, at);
}
bool at_char_boundary(std::string_view s, std::size_t pos) {
  // Guards offsets that were found in a lower-cased copy. Lower-casing can change the byte length,
  // so such an offset may fall inside a character of the original or past its end.
  return pos <= s.size() && (pos == s.size() || (static_cast<unsigned char>(s[pos]) & 0xC0) != 0x80);
}
// The byte offset `n` characters back from `pos`.
std::size_t chars_back(std::string_view s, std::size_t pos, std::size_t n) {
  // Counts whole characters, not bytes, and stops at the start of the text when there are fewer
  // than `n`.
  while (n > 0 && pos > 0) {
    --pos;
    while (pos > 0 && (static_cast<unsigned char>(s[pos]) & 0xC0) == 0x80) --pos;
    --n;
  }
  return pos;
}

// Spaces and no-break spaces, the blanks between a number and its currency.
std::size_t blank_at(std::string_view s, std::size_t pos) {
  // `pos` may equal the size, which gives 0, but must not exceed it, or substr throws.
  if (pos < s.size() && s[pos] == ' ') return 1;
  if (s.substr(pos).starts_with(kNbsp)) return kNbsp.size();
  return 0;
}

// Gives at least one line, even for empty text, and a final newline adds an empty last line. A
// carriage return is dropped only in front of a newline.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (true) {
    const std::size_t lf = text.find('\n', start);
    std::string_view line = text.substr(start, lf == std::string_view::npos ? std::string_view::npos : lf - start);
    if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (lf == std::string_view::npos) break;
    start = lf + 1;
  }
  return lines;
}

// An amount with a currency wins over one with decimals, wherever they stand: from 12, 45.00 and
// 30 EUR it takes 30 EUR. A bare whole number is never picked, as it could be a quantity or a day.
std::optional<AmountHit> pick_hit(const std::vector<AmountHit>& hits) {
  for (const AmountHit& h : hits)
    if (!h.currency.empty()) return h;
  for (const AmountHit& h : hits)
    if (h.has_decimals) return h;
  return std::nullopt;
}

// Goes through the lines in order and returns the first usable amount at or after a phrase.
// `normalised` must run parallel to `lines`, and `forms` must be built from `table` alone, so that
// its indexes fit both.
template <std::size_t N>
std::optional<AmountHit> phrase_pass(const std::vector<std::string_view>& lines, const std::vector<std::string>& normalised,
                                     const std::array<std::string_view, N>& table, const PhraseSet& forms) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const auto k = forms.first(normalised[i]);
    if (!k) continue;
    const std::string_view line = lines[i];
    const std::string lower = unicode::to_lower(line);
    // Starting at the phrase leaves out numbers that stand before it. The phrase can be absent
    // here although it matched, because normalising turns punctuation between its words into a
    // space; the whole line is then scanned.
    const std::size_t pos = lower.find(table[*k]);
    const std::string_view from =
        pos != std::string::npos && at_char_boundary(line, pos) ? line.substr(pos) : line;
    std::vector<AmountHit> hits = line_amounts(from);
    // Covers a label with its figure underneath. The next line is read only when this one holds no
    // amount at all, not when its amounts were merely unfit to pick.
    if (hits.empty() && i + 1 < lines.size()) hits = line_amounts(lines[i + 1]);
    if (auto hit = pick_hit(hits)) return hit;
  }
  return std::nullopt;
}

// Checking the limit after each digit also keeps a long run of digits from overflowing. Leading
// zeros are fine: "007" gives 7.
std::optional<std::int64_t> small_number(std::string_view digits, std::int64_t limit) {
  if (digits.empty()) return std::nullopt;
  std::int64_t v = 0;
  for (char c : digits) {
    if (!is_digit(c)) return std::nullopt;
    v = v * 10 + (c - '0');
    if (v > limit) return std::nullopt;
  }
  return v;
}

// The IBAN check: the first four characters go to the end, letters count as 10 to 35, and the
// number so formed must leave 1 when divided by 97. Letters must already be upper case. The lower
// length bound also keeps substr(4) in range.
bool mod97_valid(std::string_view candidate) {
  if (candidate.size() < 15 || candidate.size() > 34) return false;
  std::string rotated(candidate.substr(4));
  rotated += candidate.substr(0, 4);
  int rem = 0;
  for (char c : rotated) {
    if (is_digit(c)) {
      // Keeping only the remainder at each step avoids a number of up to 68 digits.
      rem = (rem * 10 + (c - '0')) % 97;
    } else if (c >= 'A' && c <= 'Z') {
      const int v = c - 'A' + 10;
      // A letter stands for two digits, hence the factor 100: with remainder 5, P (25) gives 525,
      // which leaves 40.
      rem = (rem * 100 + v) % 97;
    } else {
      return false;
    }
  }
  return rem == 1;
}

std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

}  // namespace

// Reads one number written with optional thousands separators and up to two decimals. "1 234,56"
// splits into 1, 234 and 56; the last group becomes the decimals, the others make 1234, and the
// value is 123456.
std::optional<AmountNumber> amount_number_parse(std::string_view token) {
  // Cut into digit groups and the separators between them.
  std::vector<std::string_view> groups, separators;
  std::size_t i = 0, start = 0;
  while (i < token.size()) {
    if (is_digit(token[i])) {
      ++i;
      continue;
    }
    const std::size_t n = separator_at(token, i);
    if (n == 0) return std::nullopt;
    groups.push_back(token.substr(start, i - start));
    separators.push_back(token.substr(i, n));
    i += n;
    start = i;
  }
  groups.push_back(token.substr(start));
  // Refuses an empty token and a separator that comes first, last or twice in a row.
  for (std::string_view g : groups)
    if (g.empty()) return std::nullopt;

  std::string_view decimals;
  // One or two digits after a last comma or point are decimals, while three make it a thousands
  // separator: "1.23" is 123 hundredths, "1.234" is 123400.
  if (!separators.empty() && (separators.back() == "," || separators.back() == ".") && groups.back().size() <= 2) {
    decimals = groups.back();
    groups.pop_back();
  }
  // Can't wrap below zero: a group is removed only when there was a separator, so at least one
  // group remains.
  const std::size_t thousands = groups.size() - 1;  // separators inside the integer part
  std::int64_t integer = 0;
  if (thousands == 0) {
    if (groups[0].size() > 10) return std::nullopt;
  } else {
    const std::string_view sep = separators[0];
    // The thousands separators must all be the same, the first group at most three digits long and
    // the others exactly three, so "12 34" is no number.
    for (std::size_t k = 0; k < thousands; ++k)
      if (separators[k] != sep) return std::nullopt;
    if (groups[0].size() > 3) return std::nullopt;
    for (std::size_t k = 1; k < groups.size(); ++k)
      if (groups[k].size() != 3) return std::nullopt;
    // One sign can't serve both purposes: "1,234,56" is refused, "1,234.56" is read.
    if (!decimals.empty() && separators.back() == sep) return std::nullopt;
  }
  for (std::string_view g : groups) {
    for (char c : g) {
      // Testing before the multiplication keeps `integer` small enough not to overflow. The last
      // digit can still carry it past the bound, so the test is repeated after the loop.
      if (integer > (kMaxAmount / 100)) return std::nullopt;  // already past the largest amount
      integer = integer * 10 + (c - '0');
    }
  }
  std::int64_t fraction = 0;
  // A single decimal digit means tenths: "12,5" is 1250.
  if (decimals.size() == 1) fraction = (decimals[0] - '0') * 10;
  if (decimals.size() == 2) fraction = (decimals[0] - '0') * 10 + (decimals[1] - '0');
  if (integer > kMaxAmount / 100) return std::nullopt;
  const std::int64_t value = integer * 100 + fraction;
  if (value > kMaxAmount) return std::nullopt;
  return AmountNumber{value, !decimals.empty()};
}

// Empty input is a valid result without a value, while an unreadable number or zero is an error.
// Callers must tell these two apart.
Result<std::optional<std::int64_t>> amount_input_parse(std::string_view text) {
  std::string_view t = unicode::trim(text);
  for (const CurrencyToken& token : kCurrencyTokens) {
    std::string lowered = unicode::to_lower(t);
    // The length of a form is cut from the original text, which is right only while the
    // lower-cased copy has the same number of bytes.
    if (lowered.size() != t.size()) continue;
    if (lowered.ends_with(token.form)) {
      t = trim_end(t.substr(0, t.size() - token.form.size()));
      // `t` has just become shorter, so the copy must be made again before the test at the front.
      lowered = unicode::to_lower(t);
      if (lowered.size() != t.size()) continue;
    }
    if (lowered.starts_with(token.form)) t = unicode::trim_start(t.substr(token.form.size()));
  }
  // Also reached when the text held nothing but a currency.
  if (t.empty()) return std::optional<std::int64_t>();
  const auto number = amount_number_parse(t);
  if (!number || number->value == 0)
    return msg_error("Kwota musi być liczbą większą od zera (np. 1234,56).",
                     "The amount must be a number greater than zero (e.g. 1234.56).");
  return std::optional<std::int64_t>(number->value);
}

// Turns a known form into its code and returns an empty string for text it can't use.
std::string currency_normalize(std::string_view text) {
  const std::string t = unicode::to_lower(unicode::trim(text));
  if (t.empty()) return {};
  for (const CurrencyToken& token : kCurrencyTokens)
    if (t == token.form) return std::string(token.code);
  // Any other three ASCII letters pass as a code in upper case, without a check that such a
  // currency exists.
  if (t.size() == 3 && t[0] >= 'a' && t[0] <= 'z' && t[1] >= 'a' && t[1] <= 'z' && t[2] >= 'a' && t[2] <= 'z') {
    std::string code = t;
    for (char& c : code) c = static_cast<char>(c - 'a' + 'A');
    return code;
  }
  return {};
}

namespace {

// What normalising does to each character below U+0180 (ASCII, Latin-1 and Latin Extended-A:
// Polish, German, Czech and most European mail): its lower case with every non-letter as a space,
// worked out once with the Unicode tables, so such text is normalised without them.
struct LatinTable {
  std::array<std::string, 0x180> normalised;
  LatinTable() {
    for (char32_t c = 0; c < 0x180; ++c) {
      std::string one;
      unicode::append_utf8(one, c);
      const std::string lower = unicode::to_lower(one);
      std::size_t pos = 0;
      // A loop, because lower-casing one character can give several, as the dotted capital İ does.
      while (pos < lower.size()) {
        const std::size_t start = pos;
        const char32_t l = unicode::next_char(lower, pos);
        if (letter_or_digit(l)) {
          normalised[c].append(lower, start, pos - start);
        } else if (normalised[c].empty() || normalised[c].back() != ' ') {
          normalised[c] += ' ';
        }
      }
    }
  }
};
const LatinTable& latin_table() {
  // Built on the first call; the language makes this initialisation safe when several threads
  // arrive at once.
  static const LatinTable table;
  return table;
}

// Whether the text holds only well-formed characters below U+0180.
bool latin_only(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    const unsigned char b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) continue;
    // Lead bytes C2 to C5 cover exactly U+0080 to U+017F. Requiring the continuation byte here is
    // what lets match_normalize read text[i + 1] without a check of its own.
    if (b < 0xC2 || b > 0xC5 || i + 1 >= s.size() || (static_cast<unsigned char>(s[i + 1]) & 0xC0) != 0x80) return false;
    ++i;
  }
  return true;
}

}  // namespace

// Gives lower-case words with one space before, between and after them: "Do zapłaty: 12,50"
// becomes " do zapłaty 12 50 ". Text without letters or digits, empty text included, gives a
// single space. PhraseSet depends on this shape.
std::string match_normalize(std::string_view text) {
  std::string out;
  if (latin_only(text)) {
    // Written through a pointer into a buffer of the largest size (a two-byte character lowers
    // to at most three bytes), since this runs over every message the bill scan reads.
    const LatinTable& table = latin_table();
    // Room for the worst case including both outer spaces: five bytes can be two two-byte
    // characters and one ASCII character, 6 + 1 + 2 = 9, and 5 / 2 * 3 + 3 is 9 as well.
    out.resize(text.size() / 2 * 3 + 3);
    char* w = out.data();
    *w++ = ' ';
    for (std::size_t i = 0; i < text.size(); ++i) {
      const unsigned char b = static_cast<unsigned char>(text[i]);
      if ((b >= 'a' && b <= 'z') || (b >= '0' && b <= '9')) {
        *w++ = static_cast<char>(b);
      } else if (b >= 'A' && b <= 'Z') {
        *w++ = static_cast<char>(b - 'A' + 'a');
      } else if (b < 0x80) {
        // Looking back one byte is valid even for the first character, as the leading space is
        // already written.
        if (w[-1] != ' ') *w++ = ' ';
      } else {
        // Joins the low five bits of the lead byte with the low six of the next: "ł" is C5 82,
        // which gives 0x142, an index below the table's 0x180.
        const char32_t c = (static_cast<char32_t>(b & 0x1F) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3F);
        ++i;
        // The table works on single characters, so spaces that meet at the edge of two characters
        // are merged here.
        for (char ch : table.normalised[c]) {
          if (ch != ' ' || w[-1] != ' ') *w++ = ch;
        }
      }
    }
    // The closing space lets a whole-word form match the last word of the text.
    if (w[-1] != ' ') *w++ = ' ';
    out.resize(static_cast<std::size_t>(w - out.data()));
    return out;
  }
  out.reserve(text.size() + 2);
  out += ' ';
  {
    // The same steps for other scripts and malformed text, through the Unicode functions.
    const std::string lower = unicode::to_lower(text);
    std::size_t pos = 0;
    while (pos < lower.size()) {
      const std::size_t start = pos;
      const char32_t c = unicode::next_char(lower, pos);
      if (letter_or_digit(c)) {
        out.append(lower, start, pos - start);
      } else if (out.back() != ' ') {
        out += ' ';
      }
    }
  }
  if (out.back() != ' ') out += ' ';
  return out;
}

// Takes a year of exactly four digits and a month and day of one or two, with nothing around them:
// "2024-3-5" is read, "24-03-05" is not.
std::optional<date::year_month_day> iso_date_parse(std::string_view s) {
  int parts[3] = {0, 0, 0};
  std::size_t widths[3] = {0, 0, 0};
  std::size_t part = 0;
  for (char c : s) {
    if (c == '-') {
      if (++part > 2) return std::nullopt;
      continue;
    }
    // The width limit also keeps the numbers small, so the sums below can't overflow.
    if (c < '0' || c > '9' || ++widths[part] > (part == 0 ? 4u : 2u)) return std::nullopt;
    parts[part] = parts[part] * 10 + (c - '0');
  }
  if (part != 2 || widths[0] != 4 || widths[1] == 0 || widths[2] == 0) return std::nullopt;
  const date::year_month_day ymd{date::year{parts[0]}, date::month{static_cast<unsigned>(parts[1])},
                                 date::day{static_cast<unsigned>(parts[2])}};
  // Refuses days the calendar lacks, such as 2023-02-29.
  if (!ymd.ok()) return std::nullopt;
  return ymd;
}

std::string iso_date_text(const date::year_month_day& d) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(d.year()), static_cast<unsigned>(d.month()),
                static_cast<unsigned>(d.day()));
  return buf;
}

// Stores the normalised phrases in the order given, numbered across all groups, and builds an
// index by first byte. Each group gets one bit of an unsigned, so there can be no more groups than
// it has bits, and the form numbers must fit in 16 bits.
PhraseSet::PhraseSet(std::initializer_list<Group> groups) {
  std::uint8_t g = 0;
  std::vector<std::pair<unsigned char, Entry>> keyed;
  for (const Group& group : groups) {
    for (std::string_view phrase : group.phrases) {
      const std::string n = match_normalize(phrase);
      std::string_view form(n);
      // The leading space goes because the searches compare from just after a space.
      form.remove_prefix(1);
      // Without the closing space a form also matches the beginning of a longer word; with it the
      // word must end there. "suma" as a whole word is kept as "suma ", which doesn't match
      // "sumaryczny".
      if (!group.whole_words && !form.empty()) form.remove_suffix(1);
      // A phrase of no letters never stands at a word start.
      std::string stored(form.empty() ? std::string_view(" ") : form);
      // The size is taken before the phrase is added, so it is the phrase's own index. The second
      // byte lets a search dismiss most entries without comparing strings.
      const Entry e{static_cast<std::uint16_t>(forms_.size()), g, stored.size() > 1 ? stored[1] : '\0'};
      keyed.emplace_back(static_cast<unsigned char>(stored[0]), e);
      forms_.push_back(std::move(stored));
    }
    all_ |= 1u << g;
    ++g;
  }
  // The sort must be stable: entries with the same first byte stay in ascending form order, which
  // the early exits in first() rely on.
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
  std::size_t k = 0;
  for (unsigned b = 0; b < 256; ++b) {
    // The entries for byte b run from start_[b] up to start_[b + 1]. The extra slot at 256 closes
    // the range of byte 255.
    start_[b] = static_cast<std::uint16_t>(entries_.size());
    while (k < keyed.size() && keyed[k].first == b) entries_.push_back(keyed[k++].second);
  }
  start_[256] = static_cast<std::uint16_t>(entries_.size());
}

// Returns the lowest form number found, not the earliest place in the text: with the amount
// phrases, "balance due, do zapłaty" gives 0, not 7.
std::optional<std::size_t> PhraseSet::first(std::string_view normalised) const {
  std::optional<std::size_t> best;
  // Normalised text has a space before every word, so a word starts after each space.
  for (std::size_t i = normalised.find(' '); i != std::string_view::npos && i + 1 < normalised.size();
       i = normalised.find(' ', i + 1)) {
    const std::string_view rest = normalised.substr(i + 1);
    const unsigned char b = static_cast<unsigned char>(rest[0]);
    for (std::size_t e = start_[b]; e < start_[b + 1]; ++e) {
      const Entry& entry = entries_[e];
      // The later entries of this byte have higher numbers still, so none of them can improve on
      // `best`.
      if (best && *best <= entry.form) break;
      if (entry.second != '\0' && (rest.size() < 2 || rest[1] != entry.second)) continue;
      if (!rest.starts_with(forms_[entry.form])) continue;
      best = entry.form;
      // No form can come before number 0, so the rest of the text needn't be read.
      if (*best == 0) return best;
      break;
    }
  }
  return best;
}

// Returns the bits of those wanted groups that have a phrase in the text, with bit 0 for the first
// group given to the constructor.
unsigned PhraseSet::groups(std::string_view normalised, unsigned wanted) const {
  return walk(normalised, wanted, false);
}

// Unlike first(), this doesn't care which form matched. It skips groups already found or not
// wanted and stops once the answer can't change.
unsigned PhraseSet::walk(std::string_view normalised, unsigned wanted, bool stop_at_first) const {
  unsigned found = 0;
  for (std::size_t i = normalised.find(' '); i != std::string_view::npos && i + 1 < normalised.size();
       i = normalised.find(' ', i + 1)) {
    const std::string_view rest = normalised.substr(i + 1);
    const unsigned char b = static_cast<unsigned char>(rest[0]);
    for (std::size_t e = start_[b]; e < start_[b + 1]; ++e) {
      const Entry& entry = entries_[e];
      const unsigned bit = 1u << entry.group;
      if ((found & bit) || !(wanted & bit)) continue;
      if (entry.second != '\0' && (rest.size() < 2 || rest[1] != entry.second)) continue;
      if (!rest.starts_with(forms_[entry.form])) continue;
      found |= bit;
      if (stop_at_first || (found & wanted) == wanted) return found;
    }
  }
  return found;
}

bool PhraseSet::any(std::string_view normalised) const { return walk(normalised, all_, true) != 0; }

date::sys_days message_local_date(std::int64_t unix_seconds) {
  constexpr std::int64_t kMin = -62167219200;  // 0000-01-01T00:00:00Z
  constexpr std::int64_t kMax = 253402300799;  // 9999-12-31T23:59:59Z
  // Times outside the years 0000 to 9999 give the epoch day, 1970-01-01, instead of an error.
  if (unix_seconds < kMin || unix_seconds > kMax) return date::sys_days{};
  return date::sys_days{date::days{runtime::local_day_of(unix_seconds)}};
}

// Expects the text right after a number and allows blanks before the currency. The first form in
// table order that fits decides the code.
std::optional<std::string> currency_after(std::string_view rest) {
  std::size_t pos = 0;
  while (const std::size_t n = blank_at(rest, pos)) pos += n;
  // The longest form is three characters; the character after it decides, so a few characters
  // of the rest suffice (lower-casing the whole rest for every number would be quadratic).
  const std::string_view head = rest.substr(pos, unicode::byte_offset_of_char(rest.substr(pos), 8));
  const std::string lower = unicode::to_lower(head);
  for (const CurrencyToken& token : kCurrencyTokens) {
    if (!std::string_view(lower).starts_with(token.form)) continue;
    const std::string_view after = std::string_view(lower).substr(token.form.size());
    // A form made of letters must not run on into a longer word, but a symbol may touch what
    // follows. Any ASCII character other than a to z in the form counts as a symbol; the euro and
    // pound signs aren't ASCII and are named separately.
    bool glued_ok = false;
    for (char ch : token.form)
      if (!(ch >= 'a' && ch <= 'z') && static_cast<unsigned char>(ch) < 0x80) glued_ok = true;
    if (token.form == "€" || token.form == "£") glued_ok = true;
    // The exception for "ot" lets inflected forms such as "złotych" count as the currency.
    if (after.empty() || !letter_or_digit(char_at(after, 0)) || glued_ok ||
        (token.form == "zł" && after.starts_with("ot")))
      return std::string(token.code);
  }
  return std::nullopt;
}

// Collects the numbers of a line that can be amounts, from left to right, each with the currency
// after it or else before it. Numbers that belong to codes, dates or words are passed over.
std::vector<AmountHit> line_amounts(std::string_view line) {
  std::vector<AmountHit> hits;
  std::size_t i = 0;
  char32_t prev = 0;
  while (i < line.size()) {
    if (!is_digit(line[i])) {
      const std::size_t start = i;
      prev = unicode::next_char(line, i);
      // Makes sure the scan moves on even if decoding consumed nothing.
      if (i == start) ++i;
      continue;
    }
    // In "12/2024" the 12 is dropped for the slash after it, and 2024 is dropped here for the
    // slash before it.
    if (letter_or_digit(prev) || prev == ',' || prev == '-' || prev == '.' || prev == '/' || prev == '_') {
      // Glued to a word or a code: the whole run of digits and , - . / goes.
      while (i < line.size() &&
             (is_digit(line[i]) || line[i] == ',' || line[i] == '-' || line[i] == '.' || line[i] == '/')) {
        prev = static_cast<unsigned char>(line[i]);
        ++i;
      }
      continue;
    }
    const std::size_t start = i;
    std::size_t j = i;
    while (j < line.size()) {
      if (is_digit(line[j])) {
        ++j;
        continue;
      }
      const std::size_t n = separator_at(line, j);
      // A separator belongs to the number only if a digit follows, so the full stop in "12,50."
      // stays outside.
      if (n > 0 && j + n < line.size() && is_digit(line[j + n])) {
        j += n;
        continue;
      }
      break;
    }
    const std::string_view token = line.substr(start, j - start);
    i = j;
    prev = static_cast<unsigned char>(line[j - 1]);
    bool accept = true;
    if (j < line.size()) {
      const char32_t next = char_at(line, j);
      if (next == '-' || next == '/' || next == '_') {
        accept = false;
      } else if (next < 0x80 && is_ascii_alnum(next)) {
        // A letter touching the number rules it out, as in "5kg", except for the first letter of
        // "zł", so that "100zł" is kept.
        accept = next == 'z';
      } else if (next >= 0x80 && unicode::is_alphanumeric(next)) {
        accept = next == U'ł';
      }
    }
    if (!accept) continue;
    bool whole = true;
    std::optional<AmountNumber> number = amount_number_parse(token);
    // A space may join two separate numbers. "24 12,50" is no valid number as a whole, so only the
    // part after the last blank is tried, which gives 1250.
    if (!number) {
      std::size_t cut = std::string_view::npos;
      for (std::size_t k = 0; k < token.size(); ++k) {
        if (token[k] == ' ') cut = k + 1;
        if (token.substr(k).starts_with(kNbsp)) cut = k + kNbsp.size();
      }
      if (cut != std::string_view::npos) number = amount_number_parse(token.substr(cut));
      whole = false;
    }
    if (!number) continue;
    std::optional<std::string> currency = currency_after(line.substr(j));
    // Looked for only when the whole token was used; otherwise a currency in front would belong to
    // the part that was cut off.
    if (!currency && whole) {
      std::size_t end = start;
      while (end > 0 && line[end - 1] == ' ') --end;
      while (end >= kNbsp.size() && line.substr(end - kNbsp.size(), kNbsp.size()) == kNbsp) {
        end -= kNbsp.size();
        while (end > 0 && line[end - 1] == ' ') --end;
      }
      // A few characters are enough for a currency form and the character before it, and keep the
      // cost per number constant.
      const std::size_t from = chars_back(line, end, 6);
      const std::string tail = unicode::to_lower(line.substr(from, end - from));
      const bool whole_prefix = from == 0;
      for (const CurrencyToken& t : kCurrencyTokens) {
        if (!std::string_view(tail).ends_with(t.form)) continue;
        const std::size_t at = tail.size() - t.form.size();
        // The form must be a word of its own: "EUR 12" at the start of the line counts, "NEUR 12"
        // does not.
        if ((at == 0 && whole_prefix) || (at > 0 && !letter_or_digit(char_before(tail, at)))) {
          currency = std::string(t.code);
          break;
        }
      }
    }
    hits.push_back(AmountHit{currency.value_or(std::string()), number->value, number->has_decimals});
  }
  return hits;
}

// Tries the sure phrases over the whole text first, then the general words, and last a lone amount
// with a currency. A general word near the top therefore can't win over a phrase further down.
std::optional<AmountDue> amount_due_find(std::string_view text) {
  if (unicode::trim(text).empty()) return std::nullopt;
  static const PhraseSet phrases(kAmountPhrases, false);
  static const PhraseSet words(kAmountWords, true);
  const std::vector<std::string_view> lines = split_lines(text);
  std::vector<std::string> normalised;
  normalised.reserve(lines.size());
  for (std::string_view line : lines) normalised.push_back(match_normalize(line));
  auto hit = phrase_pass(lines, normalised, kAmountPhrases, phrases);
  if (!hit) hit = phrase_pass(lines, normalised, kAmountWords, words);
  if (hit) return AmountDue{std::move(hit->currency), hit->value};
  std::optional<AmountHit> single;
  for (std::string_view line : lines) {
    for (AmountHit& h : line_amounts(line)) {
      // Without a phrase to support it, an amount needs a currency and must be above zero.
      if (h.currency.empty() || h.value <= 0) continue;
      if (!single) {
        single = std::move(h);
      } else if (single->value != h.value || single->currency != h.currency) {
        return std::nullopt;
      }
    }
  }
  if (!single) return std::nullopt;
  return AmountDue{std::move(single->currency), single->value};
}

// Returns the first real date written as year-month-day or day-month-year with "-", "." or "/".
// The month is always in the middle.
std::optional<date::year_month_day> text_date_find(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    // Begins only at the start of a run of digits, so a date is never read out of the middle of a
    // longer number.
    if (!is_digit(text[i]) || (i > 0 && is_digit(text[i - 1]))) {
      ++i;
      continue;
    }
    std::array<std::string_view, 3> groups;
    std::size_t count = 0;
    char sep = 0;
    std::size_t j = i;
    while (true) {
      const std::size_t g = j;
      while (j < text.size() && is_digit(text[j])) ++j;
      groups[count++] = text.substr(g, j - g);
      if (count == 3 || j + 1 >= text.size()) break;
      const char c = text[j];
      // Both separators must be the same, and a digit must follow each one.
      if ((c != '-' && c != '.' && c != '/') || (sep != 0 && c != sep) || !is_digit(text[j + 1])) break;
      sep = c;
      ++j;
    }
    i = j;
    if (count != 3) continue;
    std::string_view ys, ms = groups[1], ds;
    // The four-digit group tells the year, and thereby the order. A date with a two-digit year is
    // passed over, as its order would be unclear.
    if (groups[0].size() == 4 && groups[2].size() <= 2) {
      ys = groups[0];
      ds = groups[2];
    } else if (groups[0].size() <= 2 && groups[2].size() == 4) {
      ds = groups[0];
      ys = groups[2];
    } else {
      continue;
    }
    const auto y = small_number(ys, 9999), m = small_number(ms, 12), d = small_number(ds, 31);
    if (!y || !m || !d) continue;
    const date::year_month_day ymd{date::year{static_cast<int>(*y)}, date::month{static_cast<unsigned>(*m)},
                                   date::day{static_cast<unsigned>(*d)}};
    // An impossible date such as 31.02.2024 doesn't end the search.
    if (ymd.ok()) return ymd;
  }
  return std::nullopt;
}

// On each line with a due phrase, looks for a date after the phrase, then on the next line, then
// for a number of days. `reference` is the day such a number is counted from.
std::optional<date::year_month_day> due_date_find(std::string_view text, date::sys_days reference) {
  static const PhraseSet forms(kDuePhrases, false);
  const std::vector<std::string_view> lines = split_lines(text);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const auto k = forms.first(match_normalize(lines[i]));
    if (!k) continue;
    // The date is read from the lower-cased copy itself, so the offset needs no mapping back to
    // the original line.
    const std::string lower = unicode::to_lower(lines[i]);
    const std::size_t pos = lower.find(kDuePhrases[*k]);
    const std::string_view rest = pos == std::string::npos ? std::string_view(lower) : std::string_view(lower).substr(pos);
    auto found = text_date_find(rest);
    if (!found && i + 1 < lines.size()) found = text_date_find(lines[i + 1]);
    if (found) {
      const date::sys_days day{*found};
      // Allows from 366 days before the reference to 731 days after it. A date outside this range
      // is ignored, and the number of days on the same line gets its turn.
      if (day >= reference - date::days{366} && day <= reference + date::days{731}) return found;
    }
    const std::string normalised_rest = match_normalize(rest);
    const std::vector<std::string_view> words = unicode::white_space_words(normalised_rest);
    for (std::size_t w = 0; w + 1 < words.size(); ++w) {
      // Accepts 1 to 120 days directly followed by a word for day: "14 dni" with reference
      // 2024-03-01 gives 2024-03-15. Normalising makes "14-dni" read the same.
      const auto n = small_number(words[w], 120);
      if (!n || *n < 1) continue;
      for (std::string_view day_word : kDayWords) {
        if (words[w + 1] == day_word) return date::year_month_day{reference + date::days{*n}};
      }
    }
  }
  return std::nullopt;
}

// Strips surrounding punctuation and returns the rest only if it looks like a document number: at
// most 40 characters, at least one digit, and nothing but letters, digits and # - . / _.
std::optional<std::string> doc_number_clean(std::string_view candidate) {
  static constexpr std::array<std::string_view, 13> kStrip = {"\"", "'", "(", ")", ",", ".", ":", ";",
                                                              "«", "»", "“", "”", "„"};
  bool changed = true;
  // Repeats until nothing changes, because marks can be nested: "(FV/1/2024)." loses the bracket
  // and the full stop in the first round and the closing bracket in the second.
  while (changed && !candidate.empty()) {
    changed = false;
    for (std::string_view c : kStrip) {
      if (candidate.starts_with(c)) {
        candidate.remove_prefix(c.size());
        changed = true;
      }
      if (candidate.ends_with(c)) {
        candidate.remove_suffix(c.size());
        changed = true;
      }
    }
  }
  if (unicode::char_count(candidate) > 40) return std::nullopt;
  bool digit = false, letter = false;
  std::size_t pos = 0;
  while (pos < candidate.size()) {
    const std::size_t start = pos;
    const char32_t c = unicode::next_char(candidate, pos);
    if (c >= '0' && c <= '9') {
      digit = true;
    } else if (letter_or_digit(c)) {
      // An invalid byte decodes to U+FFFD, which is neither.
      letter = true;
    } else if (c != '#' && c != '-' && c != '.' && c != '/' && c != '_') {
      return std::nullopt;
    }
    if (pos == start) return std::nullopt;
  }
  // Turns away ordinary words that follow a phrase, and an empty candidate too.
  if (!digit) return std::nullopt;
  // After "faktura" often comes the date of issue; digits that read as a date are not taken for a
  // number.
  if (!letter && text_date_find(candidate)) return std::nullopt;
  while (candidate.starts_with('#')) candidate.remove_prefix(1);
  return std::string(candidate);
}

// The subject goes before the body. Only when no phrase in either leads to a number is a subject
// word starting with FV tried.
std::optional<std::string> doc_number_find(std::string_view subject, std::string_view text) {
  auto search = [](std::string_view block) -> std::optional<std::string> {
    for (std::string_view line : split_lines(block)) {
      const std::string lower = unicode::to_lower(line);
      for (std::string_view phrase : kDocNumberPhrases) {
        const std::size_t pos = lower.find(phrase);
        if (pos == std::string::npos) continue;
        const std::size_t after = pos + phrase.size();
        // The offset comes from the lower-cased copy; if it doesn't fit the original line, this
        // phrase is skipped. The original is needed to keep the number's upper and lower case.
        if (!at_char_boundary(line, after)) continue;
        std::string_view rest = line.substr(after);
        auto skip = [&rest](bool dash) {
          while (!rest.empty()) {
            const char c = rest[0];
            if (c == ' ' || c == '#' || c == '.' || c == ':' || (dash && c == '-')) {
              rest.remove_prefix(1);
            } else if (rest.starts_with(kNbsp)) {
              rest.remove_prefix(kNbsp.size());
            } else {
              break;
            }
          }
        };
        skip(true);
        // Handles a "Nr" that is split from the phrase by punctuation: in "Rechnung: Nr. 55" the
        // phrase "rechnung" leaves ": Nr. 55", and the two skips around this line bring it down to
        // "55".
        if (rest.starts_with("nr") || rest.starts_with("Nr") || rest.starts_with("NR")) rest.remove_prefix(2);
        skip(false);
        std::size_t end = 0;
        while (end < rest.size()) {
          std::size_t next = end;
          if (unicode::is_white_space(unicode::next_char(rest, next))) break;
          end = next;
        }
        // A refused candidate isn't the end: the remaining phrases and lines are still tried.
        if (auto clean = doc_number_clean(rest.substr(0, end))) return clean;
      }
    }
    return std::nullopt;
  };
  if (auto found = search(subject)) return found;
  if (auto found = search(text)) return found;
  for (std::string_view word : unicode::white_space_words(subject)) {
    // The length is tested first, so both characters exist when they are read.
    if (word.size() <= 3 || (word[0] != 'f' && word[0] != 'F') || (word[1] != 'v' && word[1] != 'V')) continue;
    if (auto clean = doc_number_clean(word)) return clean;
  }
  return std::nullopt;
}

// Strips punctuation from both ends of each word. A word made only of punctuation stays as an
// empty token, which stops bank_account_find from joining the tokens on either side of it.
std::vector<std::string> account_tokens(std::string_view text) {
  std::vector<std::string> out;
  for (std::string_view piece : unicode::white_space_words(text)) {
    std::size_t a = 0, b = piece.size();
    while (a < b && !is_ascii_alnum(static_cast<unsigned char>(piece[a]))) ++a;
    while (b > a && !is_ascii_alnum(static_cast<unsigned char>(piece[b - 1]))) --b;
    out.emplace_back(piece.substr(a, b - a));
  }
  return out;
}

// Joins neighbouring tokens, since accounts are often printed in groups, and returns the first
// candidate that passes the checksum, in upper case and in groups of four.
std::optional<std::string> bank_account_find(std::string_view text) {
  const std::vector<std::string> tokens = account_tokens(text);
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    std::string candidate;
    // Nine tokens are enough for the longest IBAN, 34 characters in groups of four.
    for (std::size_t k = i; k < tokens.size() && k < i + 9; ++k) {
      const std::string& t = tokens[k];
      if (t.empty()) break;
      bool plain = true;
      for (char c : t) plain = plain && is_ascii_alnum(static_cast<unsigned char>(c));
      if (!plain) break;
      candidate += t;
      if (candidate.size() > 34) break;
      std::string tested;
      bool all_digits = true;
      for (char c : candidate) all_digits = all_digits && is_digit(c);
      // A bare number of 26 digits is taken as a Polish account, which lacks only its country code
      // for the check.
      if (candidate.size() == 26 && all_digits) {
        tested = "PL" + candidate;
      } else if (candidate.size() >= 15 && !is_digit(candidate[0]) && !is_digit(candidate[1]) && is_digit(candidate[2]) &&
                 is_digit(candidate[3])) {
        tested = ascii_upper(candidate);
      } else {
        continue;
      }
      // On failure the loop goes on, as the account may continue in the next token.
      if (!mod97_valid(tested)) continue;
      std::string grouped;
      for (std::size_t g = 0; g < tested.size(); ++g) {
        if (g > 0 && g % 4 == 0) grouped += ' ';
        grouped += tested[g];
      }
      return grouped;
    }
  }
  return std::nullopt;
}

}  // namespace torvelle::bills
