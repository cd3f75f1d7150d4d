// Reading bills out of plain mail text for the "To pay" list: the amount to pay with its currency,
// the due date, the document number and the bank account; number tokens as bills write them
// (thousands grouped by one separator, a decimal part of one or two digits), an amount the user
// types with a currency around it, and currency codes from the signs and names mail uses.
// Amounts are hundredths of the unit, at most 100,000,000,000. Phrases are matched on the
// normalised text (lower case, letters and digits only, single spaces), so a phrase starts at a
// word start. Every finder is linear in its input and never fails: malformed text is passed
// over. Pure, no regular expressions, any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <date/date.h>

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

// The phrases that put a due date on their line; bill detection counts them as a signal too.
inline constexpr std::array<std::string_view, 25> kDuePhrases = {
    "termin płatności", "termin zapłaty", "do zapłaty", "płatne do", "płatność do", "zapłaty do", "należność",
    "należności", "payment due", "due date", "amount due", "balance due", "total due", "pay by", "payable by",
    "due by", "due on", "zahlbar bis", "zahlbar innerhalb", "fällig am", "fällig bis", "zahlungsziel",
    "fälligkeit", "zu zahlen", "zahlbetrag",
};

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

// Lower case, every run of characters that are neither letters nor digits as one space, and one
// space at each end: " termin płatności 14 05 2024 ". An empty text gives " ".
std::string match_normalize(std::string_view text);

// "YYYY-MM-DD" naming a calendar day (month and day may have one digit), and the zero-padded
// form every stored due date has.
std::optional<date::year_month_day> iso_date_parse(std::string_view text);
std::string iso_date_text(const date::year_month_day& day);

// Tables of phrases looked for in normalised text, each from a word start: "faktur" runs on into
// "faktura", a whole-word entry keeps its trailing space (" fv "). One walk over the text's word
// starts, with the phrases bucketed by their first two letters, instead of one search per phrase;
// several tables (groups) can share the walk.
class PhraseSet {
 public:
  struct Group {
    std::span<const std::string_view> phrases;
    bool whole_words = false;
  };
  PhraseSet(std::span<const std::string_view> phrases, bool whole_words)
      : PhraseSet({Group{phrases, whole_words}}) {}
  PhraseSet(std::initializer_list<Group> groups);
  // The lowest index (counted over all groups in order) of a phrase that occurs, or none.
  std::optional<std::size_t> first(std::string_view normalised) const;
  bool any(std::string_view normalised) const;
  // Bit g set when a phrase of group g occurs; the walk ends once every bit of `wanted` is found.
  unsigned groups(std::string_view normalised, unsigned wanted) const;

 private:
  unsigned walk(std::string_view normalised, unsigned wanted, bool stop_at_first) const;
  struct Entry {
    std::uint16_t form;
    std::uint8_t group;
    char second;  // the form's second byte, or 0 for a one-byte form
  };
  std::vector<std::string> forms_;  // normalised, without the leading space
  std::vector<Entry> entries_;      // by first byte, then index
  std::array<std::uint16_t, 257> start_{};  // entries_ of first byte b: [start_[b], start_[b + 1])
  unsigned all_ = 0;                         // the bits of every group
};

// The local calendar day of a Unix time; out of range counts as 1970-01-01.
date::sys_days message_local_date(std::int64_t unix_seconds);

struct AmountHit {
  std::string currency;  // a code, or "" when no currency stands next to the number
  std::int64_t value = 0;
  bool has_decimals = false;
};
// The amounts on one line, in their order; numbers glued to words or codes ("FV12", "2024/05",
// "-100") and numbers running into a letter are none.
std::vector<AmountHit> line_amounts(std::string_view line);
// The currency written at the start of `rest` (the text right after a number).
std::optional<std::string> currency_after(std::string_view rest);

struct AmountDue {
  std::string currency;
  std::int64_t value = 0;
};
// The amount to pay: on the first line with a strong phrase ("do zapłaty", "amount due"), else on
// the first with a word ("razem", "total"), else the one amount with a currency the text holds.
std::optional<AmountDue> amount_due_find(std::string_view text);

// The first valid written date: year-month-day or day-month-year, one of - . / throughout.
std::optional<date::year_month_day> text_date_find(std::string_view text);
// The due date on the first line with a due phrase: a written date within a year before and two
// after `reference`, or a count of days from it ("płatne w terminie 14 dni").
std::optional<date::year_month_day> due_date_find(std::string_view text, date::sys_days reference);

// The document number after a phrase ("Faktura VAT nr"), else a word of the subject that begins
// with FV.
std::optional<std::string> doc_number_find(std::string_view subject, std::string_view text);
// A candidate as a document number: quotes and punctuation around it dropped, at most 40
// characters of letters, digits and # - . / _, with a digit, not a bare date; leading # dropped.
std::optional<std::string> doc_number_clean(std::string_view candidate);

// The text's white-space pieces, each cut to its first to last ASCII letter or digit.
std::vector<std::string> account_tokens(std::string_view text);
// The first IBAN (a bare 26-digit number as a Polish one) passing the mod-97 check, in groups of
// four: "PL61 1090 1014 0000 0712 1981 2874".
std::optional<std::string> bank_account_find(std::string_view text);

}  // namespace torvelle::bills
