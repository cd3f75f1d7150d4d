/*
 * Implements text and domain-name helpers on top of ICU. The ASCII functions work byte by byte and
 * leave the bytes of longer characters alone, while the functions that look at characters decode
 * with next_char, which moves the position past what it read. Lower-casing goes through UTF-16 and
 * back, because ICU's case functions work on it, and fold_diacritics builds on that result. The
 * domain functions share one UTS #46 instance through idna_run, which turns ICU failures and
 * refused names into an empty optional.
 */
#include "lib/unicode.h"

#include <unicode/uchar.h>
#include <unicode/uidna.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <vector>

namespace torvelle::unicode {

// is_white_space sends only code points from U+1680 up here, so the ICU lookup is not paid for
// common text.
bool white_space_beyond_ascii(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE); }

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool has_white_space(std::string_view s) {
  for (std::size_t pos = 0; pos < s.size();) {
    if (is_white_space(next_char(s, pos))) return true;
  }
  return false;
}

std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// Folding A to Z never changes a length, so texts of different sizes are told apart at once. Bytes
// from 0x80 up must match exactly: "É" and "é" are not equal here.
bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string to_lower(std::string_view s) {
  // ASCII-only input is common (addresses, keys): skip ICU for it.
  bool ascii = true;
  for (unsigned char c : s) {
    if (c >= 0x80) {
      ascii = false;
      break;
    }
  }
  if (ascii) {
    std::string out(s);
    for (auto& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
  }
  // If one of the three ICU steps below fails, the input comes back unchanged, so a caller cannot
  // tell a failure from a text that was already lower-case.
  UErrorCode status = U_ZERO_ERROR;
  // UTF-16 never needs more units than UTF-8 has bytes, so the byte count is enough; the extra
  // unit leaves room for the terminator.
  std::vector<UChar> src(s.size() + 1);
  int32_t src_len = 0;
  u_strFromUTF8WithSub(src.data(), static_cast<int32_t>(src.size()), &src_len, s.data(),
                       static_cast<int32_t>(s.size()), 0xFFFD, nullptr, &status);
  if (U_FAILURE(status)) return std::string(s);
  // Lower-casing can lengthen a text ("İ" is one unit and becomes two), hence the room for three
  // units per source unit.
  std::vector<UChar> lower(static_cast<std::size_t>(src_len) * 3 + 1);
  status = U_ZERO_ERROR;
  int32_t lower_len = u_strToLower(lower.data(), static_cast<int32_t>(lower.size()), src.data(), src_len, "", &status);
  if (U_FAILURE(status)) return std::string(s);
  std::string out;
  // One UTF-16 unit takes at most three bytes in UTF-8; the string is cut to the real length after
  // the conversion.
  out.resize(static_cast<std::size_t>(lower_len) * 3 + 1);
  int32_t out_len = 0;
  status = U_ZERO_ERROR;
  u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &out_len, lower.data(), lower_len, &status);
  if (U_FAILURE(status)) return std::string(s);
  out.resize(static_cast<std::size_t>(out_len));
  return out;
}

std::string_view trim_start(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    // A copy of the position is advanced, so that `begin` still points at the character when it
    // turns out not to be white space.
    std::size_t next = begin;
    if (!is_white_space(next_char(s, next))) break;
    begin = next;
  }
  return s.substr(begin);
}

std::string_view trim(std::string_view whole) {
  const std::string_view s = trim_start(whole);
  // The end from the back while the bytes there are ASCII, which the decoder always reads as
  // characters of their own: a line of a long text is then not decoded to its end.
  std::size_t back = s.size();
  while (back > 0 && static_cast<unsigned char>(s[back - 1]) < 0x80) {
    if (!is_white_space(static_cast<char32_t>(s[back - 1]))) return s.substr(0, back);
    --back;
  }
  // Reached only when nothing is left after trim_start, since otherwise the text begins with a
  // character that stops the loop above.
  if (back == 0) return s.substr(0, 0);
  // A non-ASCII byte near the end may belong to a white-space character, so the text is decoded
  // from the front and `end` follows the last character that is not white space. For "aé " the
  // backward loop stops at the last byte of "é", and `end` becomes 3.
  std::size_t end = 0;
  std::size_t pos = 0;
  while (pos < s.size()) {
    char32_t c = next_char(s, pos);
    if (!is_white_space(c)) end = pos;
  }
  return s.substr(0, end);
}

bool is_alphanumeric(char32_t c) {
  const auto u = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(u, UCHAR_ALPHABETIC)) return true;
  const auto type = u_charType(u);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

bool is_combining_mark(char32_t c) {
  const auto type = u_charType(static_cast<UChar32>(c));
  return type == U_NON_SPACING_MARK || type == U_COMBINING_SPACING_MARK || type == U_ENCLOSING_MARK;
}

namespace {

// The base letter of a lower-case accented Latin letter, or 0.
char base_letter(char32_t c) {
  switch (c) {
    case U'ß': case U'ś': case U'ş': case U'š':
      return 's';
    case U'à': case U'á': case U'â': case U'ã': case U'ä': case U'å': case U'ā': case U'ă': case U'ą':
      return 'a';
    case U'ç': case U'ć': case U'č':
      return 'c';
    case U'è': case U'é': case U'ê': case U'ë': case U'ē': case U'ę': case U'ě':
      return 'e';
    case U'ì': case U'í': case U'î': case U'ï': case U'ī':
      return 'i';
    case U'ñ': case U'ń': case U'ň':
      return 'n';
    case U'ò': case U'ó': case U'ô': case U'õ': case U'ö': case U'ø': case U'ō': case U'ő':
      return 'o';
    case U'ù': case U'ú': case U'û': case U'ü': case U'ū': case U'ů': case U'ű':
      return 'u';
    case U'ý': case U'ÿ':
      return 'y';
    case U'ď': case U'đ':
      return 'd';
    case U'ĺ': case U'ľ': case U'ł':
      return 'l';
    case U'ŕ': case U'ř':
      return 'r';
    case U'ţ': case U'ť':
      return 't';
    case U'ź': case U'ż': case U'ž':
      return 'z';
    default:
      return 0;
  }
}

}  // namespace

// Works on the lower-cased text, so the table needs no capitals: "Łódź" becomes "łódź" and then
// "lodz". Only precomposed letters are in the table; an "e" followed by a separate combining
// accent keeps that accent.
std::string fold_diacritics(std::string_view s) {
  const std::string lower = to_lower(s);
  std::string out;
  out.reserve(lower.size());
  for (std::size_t pos = 0; pos < lower.size();) {
    const char32_t c = next_char(lower, pos);
    if (const char b = base_letter(c)) {
      out += b;
    } else {
      append_utf8(out, c);
    }
  }
  return out;
}

std::string capitalize_first(std::string_view text) {
  if (text.empty()) return {};
  std::size_t pos = 0;
  const char32_t first = next_char(text, pos);
  // One code point takes at most two UTF-16 units, so the unchecked append macro cannot run past
  // the array.
  UChar src[2];
  int32_t src_len = 0;
  U16_APPEND_UNSAFE(src, src_len, static_cast<UChar32>(first));
  UChar upper[16];
  UErrorCode status = U_ZERO_ERROR;
  const int32_t n = u_strToUpper(upper, 16, src, src_len, "", &status);
  if (U_FAILURE(status) || n > 16) return std::string(text);
  std::string out;
  for (int32_t i = 0; i < n;) {
    UChar32 c;
    U16_NEXT(upper, i, n, c);
    append_utf8(out, static_cast<char32_t>(c));
  }
  // `pos` stands behind the decoded first character, so the other bytes are copied untouched: for
  // "élan" it is 2 and "lan" follows "É".
  out.append(text.substr(pos));
  return out;
}

namespace {

// The UTS #46 instance is immutable once opened and ICU allows using it from many threads.
const UIDNA* uts46() {
  // Opened once, on first use, and never closed. A failed opening is remembered as null, after
  // which idna_run refuses each name.
  static const UIDNA* idna = [] {
    UErrorCode err = U_ZERO_ERROR;
    UIDNA* p = uidna_openUTS46(UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE, &err);
    return U_SUCCESS(err) ? p : nullptr;
  }();
  return idna;
}

// Runs one of ICU's UTF-8 IDNA functions, passed as `fn`, with the buffer and error handling they
// share. ICU reports trouble in two places: `err` for a failed call, such as a buffer that is too
// small, and `info.errors` for a name that breaks the IDNA rules.
template <class Fn>
std::optional<std::string> idna_run(std::string_view domain, Fn fn, bool allow_errors) {
  const UIDNA* idna = uts46();
  if (idna == nullptr || domain.size() > 1024) return std::nullopt;
  std::string out(domain.size() * 4 + 64, '\0');
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  UErrorCode err = U_ZERO_ERROR;
  const int32_t n = fn(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                       static_cast<int32_t>(out.size()), &info, &err);
  if (U_FAILURE(err) || n < 0) return std::nullopt;
  if (!allow_errors && info.errors != 0) return std::nullopt;
  out.resize(static_cast<std::size_t>(n));
  return out;
}

}  // namespace

std::optional<std::string> idna_to_ascii(std::string_view domain) {
  return idna_run(domain, uidna_nameToASCII_UTF8, false);
}

std::string idna_to_unicode(std::string_view domain) {
  // Convert label by label so that one refused label keeps its written form.
  std::string out;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = domain.find('.', start);
    // Empty labels skip the conversion and the dots are put back by hand, so "a..b" and a trailing
    // dot keep their shape.
    std::string_view label = domain.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    auto converted = label.empty() ? std::nullopt : idna_run(label, uidna_labelToUnicodeUTF8, false);
    out.append(converted ? std::string_view(*converted) : label);
    if (dot == std::string_view::npos) break;
    out += '.';
    start = dot + 1;
  }
  return out;
}

// `start` is npos between words and the offset of the word's first byte inside one. For " a  bc"
// it becomes 1 and then 4, giving "a" and "bc". The views are valid only as long as the text
// behind `s`.
std::vector<std::string_view> white_space_words(std::string_view s) {
  std::vector<std::string_view> words;
  std::size_t pos = 0;
  std::size_t start = std::string_view::npos;
  while (pos < s.size()) {
    const std::size_t at = pos;
    const char32_t c = next_char(s, pos);
    if (is_white_space(c)) {
      if (start != std::string_view::npos) words.push_back(s.substr(start, at - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = at;
    }
  }
  // A word that runs to the end of the text has no white space after it to close it.
  if (start != std::string_view::npos) words.push_back(s.substr(start));
  return words;
}

}  // namespace torvelle::unicode
