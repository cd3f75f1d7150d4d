#include "bills/payment_text.h"

#include <vector>

#include "lib/unicode.h"

namespace torvelle::bills {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The separators, each as its UTF-8 bytes.
constexpr std::string_view kNbsp = "\xC2\xA0";
constexpr std::string_view kNarrowNbsp = "\xE2\x80\xAF";

// The separator at `pos` (its length, 0 when none).
std::size_t separator_at(std::string_view s, std::size_t pos) {
  const char c = s[pos];
  if (c == ' ' || c == '\'' || c == ',' || c == '.') return 1;
  if (s.substr(pos).starts_with(kNbsp)) return kNbsp.size();
  if (s.substr(pos).starts_with(kNarrowNbsp)) return kNarrowNbsp.size();
  return 0;
}

std::string_view trim_end(std::string_view s) {
  const std::string_view t = unicode::trim(s);
  return s.substr(0, static_cast<std::size_t>(t.data() - s.data()) + t.size());
}

}  // namespace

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
  for (std::string_view g : groups)
    if (g.empty()) return std::nullopt;

  std::string_view decimals;
  if (!separators.empty() && (separators.back() == "," || separators.back() == ".") && groups.back().size() <= 2) {
    decimals = groups.back();
    groups.pop_back();
  }
  const std::size_t thousands = groups.size() - 1;  // separators inside the integer part
  std::int64_t integer = 0;
  if (thousands == 0) {
    if (groups[0].size() > 10) return std::nullopt;
  } else {
    const std::string_view sep = separators[0];
    for (std::size_t k = 0; k < thousands; ++k)
      if (separators[k] != sep) return std::nullopt;
    if (groups[0].size() > 3) return std::nullopt;
    for (std::size_t k = 1; k < groups.size(); ++k)
      if (groups[k].size() != 3) return std::nullopt;
    if (!decimals.empty() && separators.back() == sep) return std::nullopt;
  }
  for (std::string_view g : groups) {
    for (char c : g) {
      if (integer > (kMaxAmount / 100)) return std::nullopt;  // already past the largest amount
      integer = integer * 10 + (c - '0');
    }
  }
  std::int64_t fraction = 0;
  if (decimals.size() == 1) fraction = (decimals[0] - '0') * 10;
  if (decimals.size() == 2) fraction = (decimals[0] - '0') * 10 + (decimals[1] - '0');
  if (integer > kMaxAmount / 100) return std::nullopt;
  const std::int64_t value = integer * 100 + fraction;
  if (value > kMaxAmount) return std::nullopt;
  return AmountNumber{value, !decimals.empty()};
}

Result<std::optional<std::int64_t>> amount_input_parse(std::string_view text) {
  std::string_view t = unicode::trim(text);
  for (const CurrencyToken& token : kCurrencyTokens) {
    std::string lowered = unicode::to_lower(t);
    if (lowered.size() != t.size()) continue;
    if (lowered.ends_with(token.form)) {
      t = trim_end(t.substr(0, t.size() - token.form.size()));
      lowered = unicode::to_lower(t);
      if (lowered.size() != t.size()) continue;
    }
    if (lowered.starts_with(token.form)) t = unicode::trim_start(t.substr(token.form.size()));
  }
  if (t.empty()) return std::optional<std::int64_t>();
  const auto number = amount_number_parse(t);
  if (!number || number->value == 0)
    return msg_error("Kwota musi być liczbą większą od zera (np. 1234,56).",
                     "The amount must be a number greater than zero (e.g. 1234.56).");
  return std::optional<std::int64_t>(number->value);
}

std::string currency_normalize(std::string_view text) {
  const std::string t = unicode::to_lower(unicode::trim(text));
  if (t.empty()) return {};
  for (const CurrencyToken& token : kCurrencyTokens)
    if (t == token.form) return std::string(token.code);
  if (t.size() == 3 && t[0] >= 'a' && t[0] <= 'z' && t[1] >= 'a' && t[1] <= 'z' && t[2] >= 'a' && t[2] <= 'z') {
    std::string code = t;
    for (char& c : code) c = static_cast<char>(c - 'a' + 'A');
    return code;
  }
  return {};
}

}  // namespace torvelle::bills
