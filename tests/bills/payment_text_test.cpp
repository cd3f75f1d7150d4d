/*
 * Checks the functions that read payment details out of free text: amounts, dates, document
 * numbers and bank accounts. All tests but the last pair inputs with expected answers in a table
 * and call a function for each row, printing the input when a row fails. Amounts are whole
 * hundredths, so "12,50" is 1250. The UI language and the local zone are settings outside the
 * called functions' arguments, so a test that depends on one sets it before its first expectation.
 */
#include "bills/payment_text.h"

#include <gtest/gtest.h>

#include "i18n/i18n.h"
#include "runtime/local_time.h"

namespace torvelle::bills {
namespace {

TEST(PaymentText, NumberTokens) {
  struct Case {
    const char* token;
    // In hundredths: "1234" gives 123400. Empty when the token must be refused.
    std::optional<std::int64_t> value;
    // Compared only for tokens that parse, so the false in the refused rows says nothing.
    bool decimals;
  };
  // The digits after the last separator decide its meaning: one or two make a fraction, three make
  // a thousands group. The largest amount accepted is 100'000'000'000 hundredths, and one
  // hundredth more is refused. The row of 21 digits would not fit into 64 bits and must be refused
  // too, not wrapped round. The literals with \x escapes are split because a hex escape would
  // otherwise swallow the digits that follow it.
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
    // The previous expectation has already reported a row where only one side has a value, so the
    // flag is compared only when both exist.
    if (r && c.value) {
      EXPECT_EQ(r->has_decimals, c.decimals) << c.token;
    }
  }
}

TEST(PaymentText, TypedAmountsAndCurrencies) {
  // The error texts below are compared word for word, so the language has to be fixed first.
  i18n::set_ui_language(i18n::kEnglish);
  // Blank input is a success without an amount, which is different from an error. A currency sign
  // or code on either side is dropped.
  const std::pair<const char*, std::optional<std::int64_t>> amounts[] = {
      {"  ", std::nullopt}, {"€ 12,50", 1250}, {"1 234,56 zł", 123456}, {"PLN 100", 10000}, {"$1,234.56", 123456},
      {"12 EUR", 1200}, {"  7  ", 700},
  };
  for (const auto& [text, want] : amounts) {
    auto r = amount_input_parse(text);
    ASSERT_TRUE(r.ok()) << text;
    // The result holds an optional: failure is the outer layer, "nothing typed" the inner one.
    EXPECT_EQ(*r, want) << text;
  }
  for (const char* bad : {"0", "abc", "-5", "0,00", "zł"}) {
    auto r = amount_input_parse(bad);
    // A currency sign with no digits counts as nothing typed, so this row succeeds with an empty
    // value. The comparison goes through string_view because comparing the two pointers would not
    // compare the text.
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

  // Surrounding blanks and letter case do not matter, and known signs map to their code. Three
  // letters pass as a code, as "btc" does, while a longer word such as "euro" or text with digits
  // such as "12a" gives the empty string.
  const std::pair<const char*, const char*> currencies[] = {
      {" Zł ", "PLN"}, {"btc", "BTC"}, {"euro", ""}, {"", ""}, {"€", "EUR"}, {"us$", "USD"}, {"Kč", "CZK"},
      {"EURO", ""}, {"12a", ""}, {"usd", "USD"},
  };
  for (const auto& [text, code] : currencies) EXPECT_EQ(currency_normalize(text), code) << text;
}

// Turns a missing date into "none", so the tables can hold plain strings for both outcomes.
std::string text_of(const std::optional<date::year_month_day>& d) { return d ? iso_date_text(*d) : "none"; }
// Builds a day count instead of calendar fields, the form in which the reference day is passed and
// message days are compared.
date::sys_days day(int y, unsigned m, unsigned d) { return date::sys_days{date::year{y} / date::month{m} / date::day{d}}; }

TEST(PaymentText, NormalisedText) {
  // Each run of characters that are neither letters nor digits becomes one space, and the result
  // starts and ends with a space even for empty input. A search for " suma " can therefore match a
  // whole word at either end of the text. The "abc" literal stands apart because its letters are
  // hex digits and would join the escape before it.
  const std::pair<const char*, const char*> cases[] = {
      {"Termin  płatności: 14.05.2024", " termin płatności 14 05 2024 "},
      {"", " "},
      {"---", " "},
      {"ÀÉÎ×ÕÞ", " àéî õþ "},            // the multiplication sign is no letter
      {"ŁÓDŹ Straße", " łódź straße "},
      {"\xFF\xFE" "abc", " abc "},        // invalid bytes are no letters
      {"Pro-Forma 12", " pro forma 12 "},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(match_normalize(in), want) << in;
}

TEST(PaymentText, AmountsOnALine) {
  struct Case {
    const char* line;
    // Currency, hundredths and whether decimals were written, in the order of the line. An empty
    // currency means that none was recognised beside the number.
    std::vector<std::tuple<std::string, std::int64_t, bool>> hits;
  };
  // When a whole run of digit groups is no valid amount, the part after its last space is tried.
  // "2024 1 234,56" has a malformed grouping and leaves "234,56", or 23456. In the last row the
  // full number is one hundredth above the limit, so "000,01" remains and gives 1.
  const Case cases[] = {
      {"Do zapłaty: 1 234,56 zł", {{"PLN", 123456, true}}},
      {"PLN 1 000", {{"PLN", 100000, false}}},
      {"1 000 PLN", {{"PLN", 100000, false}}},
      {"1 000PLN", {}},                                  // a letter other than z runs on
      {"100zł i 100 złotych", {{"PLN", 10000, false}, {"PLN", 10000, false}}},
      {"12,50€ oraz $100 oraz € 12,50", {{"EUR", 1250, true}, {"USD", 10000, false}, {"EUR", 1250, true}}},
      {"FV12 2024/05 -100 2024-05-12", {}},              // glued to a word or code, or a date
      {"2024 1 234,56 zł", {{"PLN", 23456, true}}},      // the part after the last space, currency after it only
      {"suma 12 usd", {{"USD", 1200, false}}},
      {"12 zlotych", {{"", 1200, false}}},               // "zl" runs into a word
      {"total 99.00\xC2\xA0" "EUR", {{"EUR", 9900, true}}},
      {"1 000 000 000,01 zł", {{"PLN", 1, true}}},
  };
  for (const Case& c : cases) {
    std::vector<std::tuple<std::string, std::int64_t, bool>> got;
    // Reduces the hits to tuples, which compare as whole lists, so a missing, extra or reordered
    // hit fails the row.
    for (const AmountHit& h : line_amounts(c.line)) got.emplace_back(h.currency, h.value, h.has_decimals);
    EXPECT_EQ(got, c.hits) << c.line;
  }
}

TEST(PaymentText, AmountToPay) {
  struct Case {
    const char* text;
    std::optional<std::pair<std::string, std::int64_t>> want;
  };
  // An amount after a payment phrase wins, and if the phrase's line has no number the next line is
  // read. "Do zapłaty" outranks "razem", hence 100 zł and not 120,50 zł. Of two numbers after one
  // phrase, the one with decimals is taken: 120,50 over 100. Without a phrase, a repeated 12,00 zł
  // is accepted because the amounts agree, while 12,00 and 15,00 together give nothing.
  const Case cases[] = {
      {"Do zapłaty: 1 234,56 zł", std::pair<std::string, std::int64_t>{"PLN", 123456}},
      {"Razem: 99,00 EUR", std::pair<std::string, std::int64_t>{"EUR", 9900}},
      {"Do zapłaty:\n1 230,00 PLN", std::pair<std::string, std::int64_t>{"PLN", 123000}},
      {"Koszt 12,00 zł\r\nponownie 12,00 zł", std::pair<std::string, std::int64_t>{"PLN", 1200}},
      {"Koszt 12,00 zł\nponownie 15,00 zł", std::nullopt},
      {"Do zapłaty 100 zł, razem 120,50 zł", std::pair<std::string, std::int64_t>{"PLN", 10000}},
      {"Do zapłaty 100 i 120,50", std::pair<std::string, std::int64_t>{"", 12050}},
      {"Sumaryczna kwota 5 zł\nsuma 7,00", std::pair<std::string, std::int64_t>{"PLN", 500}},  // "kwota" is a word
      {"sumaryczna 7,00", std::nullopt},  // "suma" only as a whole word
      {"Amount due: $1,234.56", std::pair<std::string, std::int64_t>{"USD", 123456}},
      {"   \n  ", std::nullopt},
      {"", std::nullopt},
      // Lower-casing "İ" takes a byte more each: the word's offset in the lower-cased line lies
      // beyond the line itself, so the whole line is read.
      {"İİİİİİİİİİİİİİİİİİİİ razem 5,00 zł", std::pair<std::string, std::int64_t>{"PLN", 500}},
      {"Zu zahlen: 1.234,56 €", std::pair<std::string, std::int64_t>{"EUR", 123456}},
  };
  for (const Case& c : cases) {
    const auto got = amount_due_find(c.text);
    std::optional<std::pair<std::string, std::int64_t>> pair;
    if (got) pair = std::pair<std::string, std::int64_t>{got->currency, got->value};
    EXPECT_EQ(pair, c.want) << c.text;
  }
}

TEST(PaymentText, WrittenAndDueDates) {
  // Dates with the year last are read day first, so "05/12/2024" is 5 December. The year needs
  // four digits, both separators must match, the day must exist in the calendar, and a digit
  // directly before the date spoils it. A refused candidate does not end the search: "12.5.24" is
  // passed over and "1.2.2024" after it is found.
  const std::pair<const char*, const char*> written[] = {
      {"2024-05-20", "2024-05-20"}, {"05/12/2024", "2024-12-05"}, {"12.5.24", "none"},
      {"2024-02-30", "none"},       {"2024-02-29", "2024-02-29"}, {"2023-02-29", "none"},
      {"2024-05.20", "none"},       {"nr 12.5.24, data 1.2.2024", "2024-02-01"},
      {"12024-05-20", "none"},      {"2024-99999999999999999999-01", "none"},
  };
  for (const auto& [text, want] : written) EXPECT_EQ(text_of(text_date_find(text)), want) << text;

  // Dates and day counts are judged against this day. Accepted dates reach from 366 days before it
  // to 731 days after it, and "14 dni" gives 1 + 14, the 15th of May.
  const date::sys_days ref = day(2024, 5, 1);
  const std::pair<const char*, const char*> due[] = {
      {"Termin płatności: 2024-05-20", "2024-05-20"},
      {"Termin płatności: 20.05.2027", "none"},              // outside the window, no day count
      {"Płatne do: 14 dni", "2024-05-15"},
      {"płatne w terminie 14 dni", "none"},                  // no due phrase
      {"Termin płatności:\n2024-06-01", "2024-06-01"},
      {"Termin płatności: 2023-05-01", "2023-05-01"},        // 366 days before
      {"Termin płatności: 2023-04-30", "none"},
      {"Termin płatności: 2026-05-02", "2026-05-02"},        // 731 days after
      {"Termin płatności: 2026-05-03", "none"},
      {"Zahlbar innerhalb 121 Tagen", "none"},
      {"Zahlbar innerhalb 30 Tagen", "2024-05-31"},
      {"Faktura z 2024-04-01\nTermin zapłaty 2024-05-08", "2024-05-08"},
  };
  for (const auto& [text, want] : due) EXPECT_EQ(text_of(due_date_find(text, ref)), want) << text;
}

TEST(PaymentText, DocumentNumbers) {
  struct Case {
    const char* subject;
    const char* text;
    const char* want;
  };
  // A number may follow a label, with "nr", "#", quotes and a closing full stop stripped, or stand
  // alone when it starts with "FV". A word without a digit, such as "brak", is no number.
  const Case cases[] = {
      {"Faktura VAT nr FV/12/2024", "", "FV/12/2024"},
      {"Faktura nr: 12.05.2024", "", "none"},                      // a bare date
      {"Re: FV-2024-77 do opłacenia", "", "FV-2024-77"},
      {"", "Invoice #INV-0042.", "INV-0042"},
      {"", "Rechnungsnummer: „RE-2024-55”", "RE-2024-55"},
      {"", "Faktura nr Nr 77/A", "77/A"},
      {"", "Faktura: brak", "none"},
      {"", "Faktura nr ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789ABCDEFG", "none"},  // more than 40
      {"", "Faktura nr 12+34", "none"},
      {"Twoja faktura", "Faktura za usługi", "none"},
      {"FV2024113", "", "FV2024113"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(doc_number_find(c.subject, c.text).value_or("none"), c.want) << c.subject << " | " << c.text;
  }
}

TEST(PaymentText, BankAccounts) {
  // A bare 26-digit Polish account is taken as an IBAN without its country code, so the answer
  // gains "PL". Answers are in capitals and groups of four, whatever the input spacing. The second
  // row changes the last digit from 4 to 5, which breaks the IBAN check digits.
  const std::pair<const char*, const char*> cases[] = {
      {"Nr konta: 61 1090 1014 0000 0712 1981 2874", "PL61 1090 1014 0000 0712 1981 2874"},
      {"Nr konta: 61 1090 1014 0000 0712 1981 2875", "none"},
      {"IBAN: DE89 3704 0044 0532 0130 00.", "DE89 3704 0044 0532 0130 00"},
      {"iban gb29nwbk60161331926819", "GB29 NWBK 6016 1331 9268 19"},
      {"(61109010140000071219812874)", "PL61 1090 1014 0000 0712 1981 2874"},
      {"61 1090-1014 0000 0712 1981 2874", "none"},          // a hyphen inside a piece
      {"tel. 600 700 800", "none"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(bank_account_find(text).value_or("none"), want) << text;
}

TEST(PaymentText, MessageDayIsLocal) {
  // Fixes the zone, so the expected day does not depend on the machine that runs the test.
  runtime::local_zone_override("Europe/Warsaw");
  EXPECT_EQ(message_local_date(1714604400), day(2024, 5, 2));  // 2024-05-01 23:00 UTC is the 2nd in Warsaw
  // A time far beyond the calendar's range falls back to the epoch day.
  EXPECT_EQ(message_local_date(INT64_MAX), day(1970, 1, 1));
  runtime::local_zone_override("");
}

}  // namespace
}  // namespace torvelle::bills
