// The model's answer to an assessment or triage request, read into an Assessment. Strict only
// about the priority; every other field that is missing, mistyped or out of range becomes empty
// or absent, and texts are cut to what the interface shows. The answer is outside input: any
// text, however large or deeply nested, gives an Assessment or a failure text, never a crash.
// Pure, any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/error.h"
#include "inspection/mood/mood.h"

namespace torvelle::ai {

inline constexpr std::int64_t kDuePastWindow = 31'536'000;     // 365 days
inline constexpr std::int64_t kDueFutureWindow = 157'680'000;  // 1,825 days

inline constexpr std::string_view kReplyNotObject = "odpowiedź modelu nie jest obiektem JSON";
inline constexpr std::string_view kReplyNoPriority = "w odpowiedzi modelu brak priorytetu";
inline constexpr std::string_view kReplyPriorityNotNumber = "priorytet nie jest liczbą";

struct Assessment {
  std::int64_t priority = 1;  // 1..5
  std::string category;       // one of the account's, as stored, or empty
  std::optional<std::int64_t> due;
  std::string summary;
  std::string why;
  std::string next_step;
  bool needs_reply = false;
  std::optional<mood::Mood> mood;
  std::string mood_reason;
  std::optional<bool> resolved;
};

// An RFC 3339 date-time with a time offset ("2026-03-01T10:00:00+01:00", "...Z", fractions
// allowed and dropped) as Unix seconds; none for anything else, a bare date included.
std::optional<std::int64_t> rfc3339_parse(std::string_view text);

// Fails with a Msg error holding one of the fixed Polish texts (or the JSON reader's).
Result<Assessment> assessment_reply_parse(std::string_view text, const std::vector<std::string>& categories,
                                          std::int64_t now);

}  // namespace torvelle::ai
