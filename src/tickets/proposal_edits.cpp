/*
 * Turns the JSON form of the owner's corrections into ProposalEdits. Text goes through the strict
 * parser first, then proposal_edits_read picks the object or the array form, and both forms use
 * the same per-value helpers. The first value of a wrong type ends the read with its error, so no
 * half-read edits reach the caller. Neither the range of the priority nor the existence of the
 * category is checked here.
 */
#include "tickets/proposal_edits.h"

#include <nlohmann/json.hpp>

#include "i18n/i18n.h"
#include "lib/json.h"

namespace torvelle::tickets {

namespace {

// Null reads as no value, the same as a missing key, so a priority can be left alone but not
// removed.
Result<std::optional<std::int64_t>> optional_int(const Json& v, std::string_view key) {
  if (v.is_null()) return std::optional<std::int64_t>();
  auto r = json_as<std::int64_t>(v, key);
  if (!r) return r.error().to_error();
  return std::optional<std::int64_t>(*r);
}

Result<std::optional<std::string>> optional_text(const Json& v, std::string_view key) {
  if (v.is_null()) return std::optional<std::string>();
  auto r = json_as<std::string>(v, key);
  if (!r) return r.error().to_error();
  return std::optional<std::string>(std::move(*r));
}

// Here null differs from a missing key: {"due": null} removes the date, while {} never gets here
// and leaves e.due absent, which keeps it.
Result<Change<std::int64_t>> due_change(const Json& v) {
  if (v.is_null()) return Change<std::int64_t>::cleared();
  auto r = json_as<std::int64_t>(v, "due");
  if (!r) return r.error().to_error();
  return Change<std::int64_t>::set(*r);
}

}  // namespace

Result<ProposalEdits> proposal_edits_read(const Json& value) {
  ProposalEdits e;
  if (value.is_object()) {
    if (auto it = value.find("priority"); it != value.end()) e.priority = TV_TRY(optional_int(*it, "priority"));
    if (auto it = value.find("category"); it != value.end()) e.category = TV_TRY(optional_text(*it, "category"));
    if (auto it = value.find("due"); it != value.end()) e.due = TV_TRY(due_change(*it));
    return e;
  }
  if (value.is_array()) {
    if (value.size() != 2 && value.size() != 3) {
      return msg_error("poprawki: oczekiwano tablicy 2 albo 3 wartości (priorytet, kategoria, termin)",
                       "edits: expected an array of 2 or 3 values (priority, category, due)");
    }
    e.priority = TV_TRY(optional_int(value[0], "priority"));
    e.category = TV_TRY(optional_text(value[1], "category"));
    // With two values the due date stays absent and is kept; [2, null, null] removes it and
    // changes only the priority besides.
    if (value.size() == 3) e.due = TV_TRY(due_change(value[2]));
    return e;
  }
  return msg_error("poprawki: oczekiwano obiektu albo tablicy", "edits: expected an object or an array");
}

Result<ProposalEdits> proposal_edits_parse(std::string_view text) {
  const Json value = TV_TRY(json_parse_strict(text));
  return proposal_edits_read(value);
}

}  // namespace torvelle::tickets
