/*
 * Fills message templates and reads filled-in texts back out. split_template cuts a template into
 * literals and placeholder specs, format_split resolves each spec to an argument and appends its
 * text while recording byte ranges as pieces, and message_text uses those ranges to drop a doubled
 * full stop; format_template runs the three in that order. The placeholder_texts functions go the
 * other way, from a result to one text per placeholder. A template that cannot be read comes back
 * as none, and no state is kept between calls.
 */
#include "i18n/format.h"

#include <charconv>
#include <cmath>
#include <system_error>

#include "i18n/utf8.h"

namespace torvelle::i18n {
namespace {

// Widths and precisions above this are refused rather than padded: a typo such as "{:99999999}"
// would otherwise allocate without bound.
constexpr std::size_t kMaxCount = 65535;

struct FormatSpec {
  std::string_view fill = " ";
  char align = 0;  // '<', '^', '>', or 0 for the value's own default
  bool plus = false;
  bool zero = false;
  std::size_t width = 0;
  std::optional<std::size_t> precision;
};

bool is_align(char c) { return c == '<' || c == '^' || c == '>'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::size_t utf8_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 1;
}

// Reads a run of decimal digits at the front of `s`; none when there is none or it is too large.
std::optional<std::size_t> take_count(std::string_view& s) {
  // Testing the limit after each digit keeps value at 655359 or less, so a long run of digits
  // cannot overflow it. On failure s is left as it was.
  std::size_t i = 0;
  std::size_t value = 0;
  while (i < s.size() && is_digit(s[i])) {
    value = value * 10 + static_cast<std::size_t>(s[i] - '0');
    if (value > kMaxCount) return std::nullopt;
    ++i;
  }
  if (i == 0) return std::nullopt;
  s.remove_prefix(i);
  return value;
}

// [[fill]align][sign]['#']['0'][width]['.' precision]; argument-taken counts ("$", "*") and
// type letters are not part of this template language.
std::optional<FormatSpec> parse_format_spec(std::string_view s) {
  FormatSpec fmt_spec;
  if (!s.empty()) {
    // A fill is tried first, so an alignment sign can itself be the fill: "<>5" fills with "<" and
    // aligns right. In ">5" a digit follows, so ">" is the alignment. The min keeps a cut-off
    // multi-byte character inside s.
    std::size_t fill_len = std::min(utf8_length(static_cast<unsigned char>(s[0])), s.size());
    if (s.size() > fill_len && is_align(s[fill_len])) {
      fmt_spec.fill = s.substr(0, fill_len);
      fmt_spec.align = s[fill_len];
      s.remove_prefix(fill_len + 1);
    } else if (is_align(s[0])) {
      fmt_spec.align = s[0];
      s.remove_prefix(1);
    }
  }
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    fmt_spec.plus = s[0] == '+';
    s.remove_prefix(1);
  }
  if (!s.empty() && s[0] == '#') s.remove_prefix(1);  // no alternate form for plain display
  // The leading zero is a flag, not part of the width: "05" gives zero and width 5, while "0"
  // alone gives zero and width 0, which pads nothing.
  if (!s.empty() && s[0] == '0') {
    fmt_spec.zero = true;
    s.remove_prefix(1);
  }
  if (!s.empty() && is_digit(s[0])) {
    auto width = take_count(s);
    if (!width) return std::nullopt;
    fmt_spec.width = *width;
  }
  if (!s.empty() && s[0] == '.') {
    s.remove_prefix(1);
    auto precision = take_count(s);
    if (!precision) return std::nullopt;
    fmt_spec.precision = *precision;
  }
  if (!s.empty()) return std::nullopt;
  return fmt_spec;
}

void append_fill(std::string& out, std::string_view fill, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) out += fill;
}

void append_padded(std::string& out, std::string_view body, const FormatSpec& fmt_spec, char default_align) {
  // Width is compared with characters, not bytes, so accented text lines up too. A body already
  // wide enough is written whole.
  std::size_t chars = unicode::char_count(body);
  if (chars >= fmt_spec.width) {
    out += body;
    return;
  }
  std::size_t pad = fmt_spec.width - chars;
  char align = fmt_spec.align ? fmt_spec.align : default_align;
  // Centring puts the odd fill on the right: 5 spare characters give 2 before and 3 after.
  std::size_t before = align == '>' ? pad : align == '^' ? pad / 2 : 0;
  append_fill(out, fmt_spec.fill, before);
  out += body;
  append_fill(out, fmt_spec.fill, pad - before);
}

// A number as sign and digits: the "0" flag pads between them and ignores fill and alignment.
void append_number(std::string& out, std::string_view sign, std::string_view digits, const FormatSpec& fmt_spec) {
  if (fmt_spec.zero) {
    out += sign;
    std::size_t len = sign.size() + digits.size();
    // The zeros follow the sign, so -5 at width 4 becomes "-005". Byte lengths serve as widths
    // here because signs and digits are ASCII.
    if (len < fmt_spec.width) out.append(fmt_spec.width - len, '0');
    out += digits;
    return;
  }
  std::string body;
  body.reserve(sign.size() + digits.size());
  body += sign;
  body += digits;
  append_padded(out, body, fmt_spec, '>');
}

// to_chars writes the minus itself, so the smallest long long needs no negation, which would
// overflow; the sign is then split off for append_number. Precision has no effect on integers.
template <class Int>
void append_integer(std::string& out, Int value, const FormatSpec& fmt_spec) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  (void)ec;  // the buffer fits every 64-bit value
  std::string_view digits(buf, static_cast<std::size_t>(end - buf));
  std::string_view sign = fmt_spec.plus ? "+" : "";
  if (!digits.empty() && digits[0] == '-') {
    sign = "-";
    digits.remove_prefix(1);
  }
  append_number(out, sign, digits, fmt_spec);
}

// Shortest round-trip digits without an exponent ("8", "10.5", "0.0000001"), or exactly
// `precision` decimals, correctly rounded.
void append_double(std::string& out, double value, const FormatSpec& fmt_spec) {
  if (std::isnan(value)) {
    append_padded(out, "NaN", fmt_spec, '>');
    return;
  }
  std::string_view sign = fmt_spec.plus ? "+" : "";
  // signbit also catches negative zero, which a comparison with 0 would miss: -0.0 is written as
  // "-0".
  if (std::signbit(value)) sign = "-";
  if (std::isinf(value)) {
    append_number(out, sign, "inf", fmt_spec);
    return;
  }
  // The largest double has 309 digits before the point, and the longest form without a precision
  // is "0." with 324 decimals, 326 characters. So 330 plus the precision always leaves to_chars
  // enough room.
  std::string buf(330 + fmt_spec.precision.value_or(0), '\0');
  double magnitude = std::fabs(value);
  auto res = fmt_spec.precision
                 ? std::to_chars(buf.data(), buf.data() + buf.size(), magnitude, std::chars_format::fixed,
                                 static_cast<int>(*fmt_spec.precision))
                 : std::to_chars(buf.data(), buf.data() + buf.size(), magnitude, std::chars_format::fixed);
  buf.resize(static_cast<std::size_t>(res.ptr - buf.data()));
  append_number(out, sign, buf, fmt_spec);
}

void append_value(std::string& out, const FmtArg::Value& value, const FormatSpec& fmt_spec) {
  if (const auto* s = std::get_if<std::string>(&value)) {
    std::string_view text = *s;
    // Cutting comes before padding: "abcdef" under "5.3" becomes "abc" and two spaces.
    if (fmt_spec.precision) text = unicode::cut_chars(text, *fmt_spec.precision);
    append_padded(out, text, fmt_spec, '<');
  } else if (const auto* i = std::get_if<long long>(&value)) {
    append_integer(out, *i, fmt_spec);
  } else if (const auto* u = std::get_if<unsigned long long>(&value)) {
    append_integer(out, *u, fmt_spec);
  } else {
    append_double(out, std::get<double>(value), fmt_spec);
  }
}

// The digit test refuses "1a"; from_chars then reports a number too large for size_t, which is
// refused as well instead of wrapping.
std::optional<std::size_t> parse_index(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::size_t value = 0;
  for (char c : s) {
    if (!is_digit(c)) return std::nullopt;
  }
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

// Positional references count the unnamed arguments in order and then the named ones, so a named
// argument placed after the positional ones can also be used by position.
const FmtArg* positional_arg(FmtArgs args, std::size_t index) {
  // n runs on through both loops and grows only on arguments of the kind each loop looks for. With
  // a named "x" followed by unnamed "y" and "z", index 0 is "y", 1 is "z" and 2 is "x".
  std::size_t n = 0;
  for (const auto& a : args) {
    if (a.name().empty() && n++ == index) return &a;
  }
  for (const auto& a : args) {
    if (!a.name().empty() && n++ == index) return &a;
  }
  return nullptr;
}

// The first argument with the name wins. An empty name would match an unnamed argument, so
// format_split sends only non-empty ones here.
const FmtArg* named_arg(FmtArgs args, std::string_view name) {
  for (const auto& a : args) {
    if (a.name() == name) return &a;
  }
  return nullptr;
}

}  // namespace

// Each placeholder opens a new segment, even if that stays empty: "Hi {name}!" gives "Hi " and "!"
// with the spec "name". The specs view tpl, so its text must outlive the result.
std::optional<SplitTemplate> split_template(std::string_view tpl) {
  SplitTemplate out;
  out.segments.emplace_back();
  std::size_t i = 0;
  while (i < tpl.size()) {
    char c = tpl[i];
    if (c == '{') {
      // Doubled braces are read first, from left to right, so "{{{0}}}" is a literal brace,
      // placeholder 0 and a literal brace.
      if (i + 1 < tpl.size() && tpl[i + 1] == '{') {
        out.segments.back() += '{';
        i += 2;
        continue;
      }
      // The first closing brace ends the placeholder, so a spec cannot contain one, not even as
      // its fill.
      std::size_t close = tpl.find('}', i + 1);
      if (close == std::string_view::npos) return std::nullopt;
      out.fmt_specs.push_back(tpl.substr(i + 1, close - i - 1));
      out.segments.emplace_back();
      i = close + 1;
    } else if (c == '}') {
      if (i + 1 < tpl.size() && tpl[i + 1] == '}') {
        out.segments.back() += '}';
        i += 2;
        continue;
      }
      return std::nullopt;
    } else {
      std::size_t next = tpl.find_first_of("{}", i);
      if (next == std::string_view::npos) next = tpl.size();
      out.segments.back().append(tpl.substr(i, next - i));
      i = next;
    }
  }
  return out;
}

std::optional<Formatted> format_split(const SplitTemplate& tpl, FmtArgs args) {
  Formatted out;
  out.pieces.reserve(tpl.fmt_specs.size() * 2 + 1);
  auto literal = [&out](const std::string& segment) {
    if (segment.empty()) return;
    std::size_t begin = out.text.size();
    out.text += segment;
    out.pieces.push_back({begin, out.text.size(), true});
  };
  literal(tpl.segments[0]);
  std::size_t next_positional = 0;
  for (std::size_t i = 0; i < tpl.fmt_specs.size(); ++i) {
    std::string_view fmt_spec = tpl.fmt_specs[i];
    // Only the first colon splits, so a colon can be the fill: "{::>5}" has an empty reference and
    // the directive ":>5".
    std::size_t colon = fmt_spec.find(':');
    std::string_view ref = fmt_spec.substr(0, colon);
    std::string_view format = colon == std::string_view::npos ? std::string_view() : fmt_spec.substr(colon + 1);

    const FmtArg* a = nullptr;
    // Only an empty reference advances next_positional, so in "{1}{}" the second placeholder takes
    // argument 0.
    if (ref.empty()) {
      a = positional_arg(args, next_positional++);
    } else if (is_digit(ref[0])) {
      auto index = parse_index(ref);
      if (!index) return std::nullopt;
      a = positional_arg(args, *index);
    } else {
      a = named_arg(args, ref);
    }
    if (!a) return std::nullopt;
    auto fs = parse_format_spec(format);
    if (!fs) return std::nullopt;

    std::size_t begin = out.text.size();
    append_value(out.text, a->value(), *fs);
    out.pieces.push_back({begin, out.text.size(), false});
    literal(tpl.segments[i + 1]);
  }
  return out;
}

// Copies the text in stretches and leaves out single stops: "Failed: {error}. Retry" with
// "Timeout!" gives "Failed: Timeout! Retry". The pieces' offsets fit formatted.text, not the
// returned text.
std::string message_text(const Formatted& formatted) {
  const std::string& text = formatted.text;
  const auto& pieces = formatted.pieces;
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;
  for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
    const Piece& value = pieces[i];
    const Piece& next = pieces[i + 1];
    // Reading text[next.begin] stays in range because format_split records no empty literal.
    if (value.literal || !next.literal || next.begin != value.end || text[next.begin] != '.') continue;
    const std::size_t after = next.begin + 1;
    const bool stop_ends =
        after == text.size() || std::string_view(" \t\r\n").find(text[after]) != std::string_view::npos;
    if (!stop_ends || !ends_sentence(std::string_view(text).substr(value.begin, value.end - value.begin))) continue;
    out.append(text, copied, next.begin - copied);
    copied = after;
  }
  out.append(text, copied, std::string::npos);
  return out;
}

std::optional<std::vector<std::string>> placeholder_texts_by_pieces(const SplitTemplate& tpl,
                                                                    const Formatted& result) {
  const auto& pieces = result.pieces;
  const std::size_t n = tpl.fmt_specs.size();
  // Only a literal piece can close a placeholder, so an argument whose text equals the following
  // literal is not mistaken for it.
  auto literal_at = [&](std::size_t j, const std::string& segment) {
    const Piece& p = pieces[j];
    return p.literal && std::string_view(result.text).substr(p.begin, p.end - p.begin) == segment;
  };
  // pos is the first piece not yet used. Each placeholder but the last runs up to the next literal
  // piece equal to its following segment, so it may span several pieces; the last one takes what
  // remains before the closing literal.
  std::size_t pos = 0;
  if (!tpl.segments[0].empty()) {
    if (pieces.empty() || !literal_at(0, tpl.segments[0])) return std::nullopt;
    pos = 1;
  }
  std::vector<std::string> texts;
  texts.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    std::size_t start = pos < pieces.size() ? pieces[pos].begin : result.text.size();
    if (i + 1 < n) {
      const std::string& following = tpl.segments[i + 1];
      if (following.empty()) return std::nullopt;
      std::size_t j = pos;
      while (j < pieces.size() && !literal_at(j, following)) ++j;
      if (j == pieces.size()) return std::nullopt;
      texts.push_back(result.text.substr(start, pieces[j].begin - start));
      pos = j + 1;
    } else if (tpl.segments[n].empty()) {
      texts.push_back(result.text.substr(start));
    } else {
      // The closing literal must lie at or after pos; otherwise the literal that closed the
      // previous placeholder could serve twice.
      if (pieces.empty() || pieces.size() - 1 < pos || !literal_at(pieces.size() - 1, tpl.segments[n]))
        return std::nullopt;
      texts.push_back(result.text.substr(start, pieces.back().begin - start));
    }
  }
  return texts;
}

std::optional<std::vector<std::string>> placeholder_texts_by_search(const SplitTemplate& tpl,
                                                                    std::string_view result) {
  const std::size_t n = tpl.fmt_specs.size();
  if (!result.starts_with(tpl.segments[0])) return std::nullopt;
  // cur is the first byte not yet used. For "{} of {}" and "3 of 4 of 5" the first cut gives "3",
  // and the last placeholder takes the rest, "4 of 5".
  std::size_t cur = tpl.segments[0].size();
  std::vector<std::string> texts;
  texts.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (i + 1 < n) {
      const std::string& following = tpl.segments[i + 1];
      if (following.empty()) return std::nullopt;
      std::size_t at = result.find(following, cur);
      if (at == std::string_view::npos) return std::nullopt;
      texts.emplace_back(result.substr(cur, at - cur));
      cur = at + following.size();
    } else {
      std::string_view rest = result.substr(cur);
      // Testing only the rest keeps literals from overlapping: "ab{}bc" on "abc" leaves "c", which
      // does not end in "bc", so the answer is none.
      if (!rest.ends_with(tpl.segments[n])) return std::nullopt;
      texts.emplace_back(rest.substr(0, rest.size() - tpl.segments[n].size()));
    }
  }
  return texts;
}

std::optional<std::string> format_template(std::string_view tpl, FmtArgs args) {
  auto split = split_template(tpl);
  if (!split) return std::nullopt;
  auto formatted = format_split(*split, args);
  if (!formatted) return std::nullopt;
  return message_text(*formatted);
}

// The ellipsis takes several bytes in UTF-8, so it is compared as a suffix and not through the
// last byte. Empty text ends no sentence, which makes end_sentence turn it into a lone ".".
bool ends_sentence(std::string_view text) {
  if (text.empty()) return false;
  const char last = text.back();
  return last == '.' || last == '!' || last == '?' || text.ends_with("…");
}

std::string end_sentence(std::string text) {
  if (!ends_sentence(text)) text += '.';
  return text;
}

}  // namespace torvelle::i18n
