// Reading money out of text for the "To pay" list: number tokens as bills write them (thousands
// grouped by one separator, a decimal part of one or two digits), an amount the user types with a
// currency around it, and currency codes from the signs and names mail uses. Amounts are
// hundredths of the unit, at most 100,000,000,000. Pure, no regular expressions, any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lib/error.h"

namespace torvelle::bills {

inline constexpr std::int64_t kMaxAmount = 100'000'000'000;

struct CurrencyToken {
  std::string_view form;  // as it is matched against lower-cased text
  std::string_view code;
};
// Searched in this order.
inline constexpr std::array<CurrencyToken, 18> kCurrencyTokens = {{
    {"pln", "PLN"}, {"zł", "PLN"}, {"zl", "PLN"}, {"eur", "EUR"}, {"€", "EUR"}, {"usd", "USD"},
    {"us$", "USD"}, {"$", "USD"}, {"gbp", "GBP"}, {"£", "GBP"}, {"chf", "CHF"}, {"czk", "CZK"},
    {"kč", "CZK"}, {"sek", "SEK"}, {"nok", "NOK"}, {"dkk", "DKK"}, {"huf", "HUF"}, {"uah", "UAH"},
}};

struct AmountNumber {
  std::int64_t value = 0;     // hundredths
  bool has_decimals = false;  // written with a decimal part
};
// A token of ASCII digits and the separators space, apostrophe, comma, period, no-break space and
// narrow no-break space: "1 234,56", "1,234.56", "1'234.56", "12,5"; "1.234.56" and "12.05.2024"
// are none.
std::optional<AmountNumber> amount_number_parse(std::string_view token);

// An amount as the user types it: a currency sign, code or name at either end is dropped; nothing
// left is no amount; anything else but a number above zero fails with the amount message.
Result<std::optional<std::int64_t>> amount_input_parse(std::string_view text);

// The code of a currency sign or name, any other three ASCII letters in upper case, else "".
std::string currency_normalize(std::string_view text);

}  // namespace torvelle::bills
