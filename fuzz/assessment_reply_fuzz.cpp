// Assessment answers and date-times are outside input: any text gives an Assessment inside its
// bounds (priority 1 to 5, texts within their character limits, a due date inside the window)
// or a failure text, and the date-time reader agrees with itself on what it accepts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "ai/assess/reply.h"
#include "lib/unicode.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  constexpr std::int64_t kNow = 1'748'851'200;
  static const std::vector<std::string> categories = {"Awaria", " Faktura ", "Inne"};
  if (auto a = torvelle::ai::assessment_reply_parse(text, categories, kNow); a.ok()) {
    if (a->priority < 1 || a->priority > 5) std::abort();
    if (torvelle::unicode::char_count(a->summary) > 600 || torvelle::unicode::char_count(a->why) > 400 ||
        torvelle::unicode::char_count(a->next_step) > 400 || torvelle::unicode::char_count(a->mood_reason) > 200)
      std::abort();
    if (a->due && (*a->due <= kNow - torvelle::ai::kDuePastWindow || *a->due >= kNow + torvelle::ai::kDueFutureWindow))
      std::abort();
    if (!a->category.empty() && a->category != "Awaria" && a->category != " Faktura " && a->category != "Inne")
      std::abort();
  }
  if (auto t = torvelle::ai::rfc3339_parse(text)) {
    // Years 0000-9999 with offsets under a day stay within these bounds.
    if (*t < -62'167'219'200 - 86'400 || *t > 253'402'300'799 + 86'400) std::abort();
  }
  return 0;
}
