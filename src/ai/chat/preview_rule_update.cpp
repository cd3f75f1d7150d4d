/*
 * Builds the approval text for a changed mail rule by setting the stored rule beside the parsed
 * request. A line appears when the request carries that setting, and each "before → after" line is
 * put together by the small label helpers at the top. The title is made first because every exit
 * returns it. When the rule id is missing, or the rule or the arguments can't be read, the raw
 * argument lines take the place of the comparison.
 */
#include "ai/chat/preview_rule_update.h"

#include <nlohmann/json.hpp>

#include "ai/chat/preview_labels.h"
#include "ai/chat/screen.h"
#include "ai/chat/tools.h"
#include "i18n/i18n.h"
#include "lib/unicode.h"
#include "mail/mail_rules.h"
#include "mcp/tools/rule_tools.h"

namespace torvelle::chat {

namespace {

std::string rule_move_label(store::Connection& conn, std::optional<std::int64_t> folder_id) {
  if (folder_id) return folder_label(conn, *folder_id);
  return i18n::tr("nie przenosi", "doesn't move");
}

std::string rule_categories_label(const std::vector<std::string>& names) {
  if (names.empty()) return i18n::tr("brak", "none");
  return quoted_name_list(names);
}

std::string rule_yes_no(bool value) { return value ? i18n::tr("tak", "yes") : i18n::tr("nie", "no"); }

// Both wordings have two plain "{}" fields filled in the order before, after, so a translation has
// to keep the old value first.
std::string rule_change_line(std::string_view pl, std::string_view en, std::string before, std::string after) {
  return i18n::trf(pl, en, {i18n::FmtArg(std::move(before)), i18n::FmtArg(std::move(after))});
}

}  // namespace

std::string rule_priority_label(std::optional<std::int64_t> priority) {
  if (!priority) return i18n::tr("bez priorytetu", "no priority");
  return std::to_string(*priority) + " (" + priority_label(*priority) + ")";
}

// Keeps the order of the ids and looks up one label for each; the empty list is answered before
// any lookup.
std::string watched_folders_label(store::Connection& conn, const std::vector<std::int64_t>& folder_ids) {
  if (folder_ids.empty()) return i18n::tr("skrzynka odbiorcza", "inbox");
  std::vector<std::string> labels;
  labels.reserve(folder_ids.size());
  for (const std::int64_t id : folder_ids) labels.push_back(folder_label(conn, id));
  return comma_join(labels);
}

std::string rule_update_preview(store::Connection& conn, const Json& args, std::vector<std::string>& details) {
  const auto rule_id = call_arg_int(args, "rule_id");
  std::string title =
      i18n::trf("Zmienić regułę {}", "Change rule {}", {i18n::FmtArg(rule_label(conn, rule_id))});
  if (!rule_id) {
    details = tool_args_lines(args);
    return title;
  }
  auto rule = mail::mail_rule_get(conn, *rule_id);
  auto request = mcp::tools::rule_update_args_parse(conn, args);
  // Both results must be good before either is dereferenced below. This exit assigns to `details`,
  // replacing what the caller had there, while the normal path appends.
  if (!rule.ok() || !request.ok()) {
    details = tool_args_lines(args);
    return title;
  }
  const mail::MailRule& old = *rule;
  const mail::RulePatch& patch = request->patch;
  // Remembers where this call's lines start, so that lines already in `details` don't hide the "No
  // changes" case at the end.
  const std::size_t first = details.size();

  // Field and pattern form one condition, so a change to either shows the whole of it. The half
  // not sent comes from the stored rule: with old pattern "abc" and only a new pattern " xyz "
  // sent, the field stays the same on both sides and the pattern goes from abc to xyz.
  if (patch.field || patch.pattern) {
    const std::string field = patch.field.value_or(old.field);
    const std::string pattern = patch.pattern ? std::string(unicode::trim(*patch.pattern)) : old.pattern;
    details.push_back(rule_change_line("Warunek: {} → {}", "Condition: {} → {}",
                                       rule_condition_text(old.field, old.pattern),
                                       rule_condition_text(field, pattern)));
  }
  // Being present in the patch is what counts, not being different: a stored 2 sent again as 2
  // still gives a line with 2 on both sides.
  if (patch.priority) {
    details.push_back(rule_change_line("Priorytet: {} → {}", "Priority: {} → {}", rule_priority_label(old.priority),
                                       rule_priority_label(*patch.priority)));
  }
  if (patch.move_to) {
    details.push_back(rule_change_line("Przenoszenie: {} → {}", "Moving: {} → {}", rule_move_label(conn, old.move_to),
                                       rule_move_label(conn, *patch.move_to)));
  }
  if (patch.sources) {
    details.push_back(rule_change_line("Obserwowane foldery: {} → {}", "Watched folders: {} → {}",
                                       watched_folders_label(conn, old.sources),
                                       watched_folders_label(conn, *patch.sources)));
  }
  if (patch.create_ticket) {
    details.push_back(rule_change_line("Zawsze zgłoszenie: {} → {}", "Always a ticket: {} → {}",
                                       rule_yes_no(old.create_ticket), rule_yes_no(*patch.create_ticket)));
  }
  if (request->categories) {
    // A failed name lookup shows the rule as assigning none rather than hiding the change.
    auto current = mcp::tools::mail_category_name_get(conn, old.categories);
    const std::vector<std::string> before = current.ok() ? std::move(current).value() : std::vector<std::string>{};
    details.push_back(rule_change_line("Kategorie poczty: {} → {}", "Mail categories: {} → {}",
                                       rule_categories_label(before), rule_categories_label(*request->categories)));
    new_categories_note(conn, *request->categories, details);
  }
  if (details.size() == first) details.push_back(i18n::tr("Bez zmian", "No changes"));
  details.push_back(i18n::tr("Dotyczy nowej poczty; na poczcie, która już jest, działa dopiero po „Zastosuj teraz” "
                             "(apply_rule).",
                             "Applies to new mail; for mail already there, it works only after “Apply now” "
                             "(apply_rule)."));
  return title;
}

}  // namespace torvelle::chat
