// Body text decoding over ICU converters.
#include "mime/charset.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/ustring.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "lib/unicode.h"
#include "mime/text_util.h"

namespace torvelle::mime {
namespace {

// Strips only the two ends and returns a view into the caller's text: ' "UTF-8" ' gives 'UTF-8'.
std::string_view trim_label(std::string_view s) {
  auto is_junk = [](char c) { return c == ' ' || c == '\t' || c == '"' || c == '\'' || c == '\r' || c == '\n'; };
  while (!s.empty() && is_junk(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_junk(s.back())) s.remove_suffix(1);
  return s;
}

// Labels read as UTF-8 with the legacy fallback.
bool is_utf8_like(std::string_view label) {
  // Matched byte for byte, so the label must already be trimmed and in lower case, as
  // decode_charset makes it.
  static constexpr std::array<std::string_view, 12> kLabels = {
      "",         "utf-8",   "utf8",          "unicode-1-1-utf-8", "us-ascii", "ascii",
      "us_ascii", "ansi_x3.4-1968", "x-unknown", "unknown",          "default",  "none"};
  for (auto l : kLabels)
    if (label == l) return true;
  return false;
}

// Legacy labels whose real-world encoding is a superset that ICU knows under another name.
std::string_view superset_of(std::string_view label) {
  // The wider table matters for bytes the narrow one leaves as controls: 0x93 is a control code in
  // ISO-8859-1 but a curly quote in windows-1252. A label without a row comes back unchanged, as a
  // view of the argument.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 22> kMap = {{
      {"iso-8859-1", "windows-1252"},     {"iso8859-1", "windows-1252"},
      {"iso_8859-1", "windows-1252"},     {"latin1", "windows-1252"},
      {"l1", "windows-1252"},             {"cp819", "windows-1252"},
      {"iso-8859-9", "windows-1254"},     {"latin5", "windows-1254"},
      {"gb2312", "gb18030"},              {"gbk", "gb18030"},
      {"x-gbk", "gb18030"},               {"euc-cn", "gb18030"},
      {"cp936", "gb18030"},               {"ks_c_5601-1987", "windows-949"},
      {"euc-kr", "windows-949"},          {"ks_c_5601", "windows-949"},
      {"tis-620", "windows-874"},         {"iso-8859-11", "windows-874"},
      {"shift_jis", "windows-31j"},       {"sjis", "windows-31j"},
      {"x-sjis", "windows-31j"},          {"iso-8859-8-i", "iso-8859-8"},
  }};
  for (const auto& [from, to] : kMap)
    if (label == from) return to;
  return label;
}

struct ConverterClose {
  void operator()(UConverter* c) const { ucnv_close(c); }
};
using Converter = std::unique_ptr<UConverter, ConverterClose>;

// Bytes a converter cannot read become U+FFFD; ICU's own substitute is U+001A for some tables.
void replace_with_fffd(const void*, UConverterToUnicodeArgs* args, const char*, int32_t,
                       UConverterCallbackReason reason, UErrorCode* err) {
  // Higher reasons are reset, close and clone notices, not bad input, and must write nothing. For
  // the others, clearing the error lets the conversion go on after the bad bytes.
  if (reason > UCNV_IRREGULAR) return;
  *err = U_ZERO_ERROR;
  static const UChar kReplacement = 0xFFFD;
  ucnv_cbToUWriteUChars(args, &kReplacement, 1, 0, err);
}

// Null means that ICU has no usable converter of this name; callers then take a fallback. Each
// call opens a fresh converter, so no shift state passes from one text to another.
Converter open_converter(const std::string& name) {
  UErrorCode err = U_ZERO_ERROR;
  UConverter* c = ucnv_open(name.c_str(), &err);
  if (U_FAILURE(err)) {
    if (c) ucnv_close(c);
    return nullptr;
  }
  ucnv_setToUCallBack(c, replace_with_fffd, nullptr, nullptr, nullptr, &err);
  if (U_FAILURE(err)) {
    ucnv_close(c);
    return nullptr;
  }
  return Converter(c);
}

// Converts with ICU; nothing when the conversion itself fails (not for unmappable bytes, which
// become U+FFFD).
std::optional<std::string> convert(UConverter* conv, std::string_view bytes) {
  if (bytes.empty()) return std::string();
  // Keeps the buffer size below within int32_t: at the limit of 1073741807 bytes it is 2147483630
  // units.
  if (bytes.size() > static_cast<std::size_t>(INT32_MAX / 2 - 16)) return std::nullopt;
  const auto in_len = static_cast<int32_t>(bytes.size());
  std::vector<UChar> wide(static_cast<std::size_t>(in_len) * 2 + 16);
  UErrorCode err = U_ZERO_ERROR;
  int32_t n = ucnv_toUChars(conv, wide.data(), static_cast<int32_t>(wide.size()), bytes.data(), in_len, &err);
  // On overflow n holds the full length needed, so one retry with room for the terminator is
  // enough. It starts again from the first byte, hence the reset.
  if (err == U_BUFFER_OVERFLOW_ERROR) {
    err = U_ZERO_ERROR;
    wide.resize(static_cast<std::size_t>(n) + 1);
    ucnv_reset(conv);
    n = ucnv_toUChars(conv, wide.data(), static_cast<int32_t>(wide.size()), bytes.data(), in_len, &err);
  }
  if (U_FAILURE(err)) return std::nullopt;
  std::string out;
  int32_t out_len = 0;
  err = U_ZERO_ERROR;
  // Measuring pass: with no buffer ICU reports the byte count in out_len and signals overflow,
  // which is the expected outcome here. Unpaired surrogates count as U+FFFD.
  u_strToUTF8WithSub(nullptr, 0, &out_len, wide.data(), n, 0xFFFD, nullptr, &err);
  if (err != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(err)) return std::nullopt;
  out.resize(static_cast<std::size_t>(out_len));
  err = U_ZERO_ERROR;
  // The string has exactly out_len bytes, leaving ICU no room for a terminator; that yields a
  // warning, not a failure.
  u_strToUTF8WithSub(out.data(), out_len, &out_len, wide.data(), n, 0xFFFD, nullptr, &err);
  if (U_FAILURE(err) && err != U_STRING_NOT_TERMINATED_WARNING) return std::nullopt;
  return out;
}

// Last resort of the fallback chain, so it has no error result.
std::string windows_1252(std::string_view bytes) {
  Converter c = open_converter("windows-1252");
  if (c) {
    if (auto text = convert(c.get(), bytes)) return std::move(*text);
  }
  // ICU without its converter data: Latin-1 maps every byte one to one.
  std::string out;
  // A byte from 0x80 up takes two bytes in UTF-8 (0xE9 becomes C3 A9), so twice the input is the
  // upper bound.
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) unicode::append_utf8(out, b);
  return out;
}

// Whether the text holds a well-formed multi-byte UTF-8 sequence.
bool has_utf8_sequence(std::string_view s) {
  std::size_t pos = 0;
  while (pos < s.size()) {
    unsigned char b = static_cast<unsigned char>(s[pos]);
    if (b < 0x80) {
      ++pos;
      continue;
    }
    std::size_t start = pos;
    char32_t c = unicode::next_char(s, pos);
    // U+FFFD normally marks a malformed sequence, but the text may really contain that character;
    // its three literal bytes EF BF BD therefore count as well formed.
    if (c != 0xFFFD || (pos - start == 3 && s.compare(start, 3, "\xEF\xBF\xBD") == 0)) return true;
  }
  return false;
}

// The order decides mixed input. C3 A9 followed by a stray FF is invalid as a whole but holds a
// real sequence, so it is repaired as UTF-8 and keeps its "é"; windows-1252 would turn that into
// "Ã©". A lone E9 among ASCII has no such sequence and is read as windows-1252, giving "é".
std::string utf8_or_legacy(std::string_view bytes) {
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  if (unicode::is_valid_utf8(bytes)) return std::string(bytes);
  if (has_utf8_sequence(bytes)) return unicode::to_valid_utf8(bytes);
  return windows_1252(bytes);
}

}  // namespace

// Gives text for every input: an unknown label or a failed conversion ends in the same UTF-8 or
// windows-1252 guess as a missing label, without telling the caller.
std::string decode_charset(std::string_view bytes, std::string_view charset) {
  std::string label = detail::ascii_lower(trim_label(charset));
  if (is_utf8_like(label)) return utf8_or_legacy(bytes);
  Converter conv = open_converter(std::string(superset_of(label)));
  if (!conv) return utf8_or_legacy(bytes);
  std::optional<std::string> text = convert(conv.get(), bytes);
  if (!text) return utf8_or_legacy(bytes);
  if (!unicode::is_valid_utf8(*text)) return unicode::to_valid_utf8(*text);
  return std::move(*text);
}

}  // namespace torvelle::mime
