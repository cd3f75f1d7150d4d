// The bill text finders over arbitrary text: whatever the input (invalid UTF-8, megabyte lines),
// every finder returns within the time limit and only values of their stated shape: amounts in
// range with a known code or none, due dates inside the window around the reference, document
// numbers of allowed characters with a digit, IBANs that pass the mod-97 check in groups of four,
// normalised text with single spaces and one at each end.
//   ninja -C build-fuzz fuzz_payment_text
//   build-fuzz/fuzz/fuzz_payment_text -max_len=1100000 -timeout=10
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "bills/payment_text.h"

namespace {

using namespace torvelle::bills;

void require(bool ok) {
  if (!ok) std::abort();
}

bool known_code(std::string_view code) {
  if (code.empty()) return true;
  for (const CurrencyToken& t : kCurrencyTokens)
    if (t.code == code) return true;
  return false;
}

bool iban_ok(const std::string& grouped) {
  std::string plain;
  for (std::size_t i = 0; i < grouped.size(); ++i) {
    if (i % 5 == 4) {
      if (grouped[i] != ' ') return false;
      continue;
    }
    plain += grouped[i];
  }
  if (plain.size() < 15 || plain.size() > 34 || grouped.back() == ' ') return false;
  const std::string rotated = plain.substr(4) + plain.substr(0, 4);
  int rem = 0;
  for (char c : rotated) {
    if (c >= '0' && c <= '9') {
      rem = (rem * 10 + (c - '0')) % 97;
    } else if (c >= 'A' && c <= 'Z') {
      rem = (rem * 100 + (c - 'A' + 10)) % 97;
    } else {
      return false;
    }
  }
  return rem == 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const date::sys_days reference = date::sys_days{date::year{2025} / 6 / 15};

  const std::string n = match_normalize(text);
  require(n.size() >= 1 && n.front() == ' ' && n.back() == ' ' && n.find("  ") == std::string::npos);

  for (const AmountHit& h : line_amounts(text)) require(h.value >= 0 && h.value <= kMaxAmount && known_code(h.currency));
  if (const auto a = amount_due_find(text)) require(a->value >= 0 && a->value <= kMaxAmount && known_code(a->currency));
  if (const auto c = currency_after(text)) require(known_code(*c) && !c->empty());

  if (const auto d = due_date_find(text, reference)) {
    require(d->ok());
    const date::sys_days day{*d};
    require(day >= reference - date::days{366} && day <= reference + date::days{731});
  }
  if (const auto d = text_date_find(text)) require(d->ok());

  const std::size_t half = size / 2;
  if (const auto number = doc_number_find(text.substr(0, half), text.substr(half))) {
    bool digit = false;
    std::size_t chars = 0;
    for (std::size_t i = 0; i < number->size(); ++i) {
      const unsigned char c = static_cast<unsigned char>((*number)[i]);
      digit = digit || (c >= '0' && c <= '9');
      chars += (c & 0xC0) != 0x80;
    }
    require(digit && chars <= 40 && !number->starts_with('#'));
  }
  if (const auto iban = bank_account_find(text)) require(iban_ok(*iban));

  if (auto typed = amount_input_parse(text); typed.ok() && *typed) require(**typed >= 1 && **typed <= kMaxAmount);
  const std::string code = currency_normalize(text);
  require(code.empty() || code.size() == 3);
  return 0;
}
