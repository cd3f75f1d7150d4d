#include "bills/payment_text.h"

#include <gtest/gtest.h>

#include "i18n/i18n.h"

namespace torvelle::bills {
namespace {

TEST(PaymentText, NumberTokens) {
  struct Case {
    const char* token;
    std::optional<std::int64_t> value;
    bool decimals;
  };
  const Case cases[] = {
      {"1234", 123400, false},
      {"1,234", 123400, false},        // three digits after the last separator: thousands
      {"1,23", 123, true},
      {"1,5", 150, true},              // one decimal digit counts as tenths
      {"1.234,56", 123456, true},
      {"1,234.56", 123456, true},
      {"1 234,56", 123456, true},
      {"1\xC2\xA0" "234,56", 123456, true},
      {"1\xE2\x80\xAF" "234,56", 123456, true},
      {"1'234.56", 123456, true},
      {"1 000 000 000,00", 100'000'000'000, true},
      {"1000000000", 100'000'000'000, false},
      {"1000000000,01", std::nullopt, false},  // above the largest amount
      {"12345678901", std::nullopt, false},    // eleven digits without grouping
      {"1.234.56", std::nullopt, false},
      {"12.05.2024", std::nullopt, false},
      {"1.234.567", 123456700, false},
      {"1,234 567", std::nullopt, false},      // mixed thousands separators
      {"1234,567", std::nullopt, false},       // a first group of four before a group of three
      {"1,,5", std::nullopt, false},
      {",5", std::nullopt, false},
      {"5,", std::nullopt, false},
      {"1-5", std::nullopt, false},
      {"", std::nullopt, false},
      {"999 999 999 999 999 999 999", std::nullopt, false},
  };
  for (const Case& c : cases) {
    const auto r = amount_number_parse(c.token);
    EXPECT_EQ(r ? std::optional<std::int64_t>(r->value) : std::nullopt, c.value) << c.token;
    if (r && c.value) {
      EXPECT_EQ(r->has_decimals, c.decimals) << c.token;
    }
  }
}

TEST(PaymentText, TypedAmountsAndCurrencies) {
  i18n::set_ui_language(i18n::kEnglish);
  const std::pair<const char*, std::optional<std::int64_t>> amounts[] = {
      {"  ", std::nullopt}, {"€ 12,50", 1250}, {"1 234,56 zł", 123456}, {"PLN 100", 10000}, {"$1,234.56", 123456},
      {"12 EUR", 1200}, {"  7  ", 700},
  };
  for (const auto& [text, want] : amounts) {
    auto r = amount_input_parse(text);
    ASSERT_TRUE(r.ok()) << text;
    EXPECT_EQ(*r, want) << text;
  }
  for (const char* bad : {"0", "abc", "-5", "0,00", "zł"}) {
    auto r = amount_input_parse(bad);
    if (std::string_view(bad) == "zł") {
      ASSERT_TRUE(r.ok());
      EXPECT_EQ(*r, std::nullopt);
      continue;
    }
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(error_display(r.error()), "The amount must be a number greater than zero (e.g. 1234.56).") << bad;
  }
  i18n::set_ui_language(i18n::kPolish);
  EXPECT_EQ(error_display(amount_input_parse("abc").error()), "Kwota musi być liczbą większą od zera (np. 1234,56).");

  const std::pair<const char*, const char*> currencies[] = {
      {" Zł ", "PLN"}, {"btc", "BTC"}, {"euro", ""}, {"", ""}, {"€", "EUR"}, {"us$", "USD"}, {"Kč", "CZK"},
      {"EURO", ""}, {"12a", ""}, {"usd", "USD"},
  };
  for (const auto& [text, code] : currencies) EXPECT_EQ(currency_normalize(text), code) << text;
}

}  // namespace
}  // namespace torvelle::bills
