/*
 * Describes a proposed marking of messages as a title that names the change and the number of
 * messages, with detail lines saying which ones. mark_messages_preview words the change from the
 * raw arguments, has mark_plan_build work out the messages, and then describes them by the
 * filter's conditions or one by one by id, as the plan's filter_mode tells. The title's wording
 * needs no plan, so it still appears when the plan is refused, above the plain argument lines.
 */
#include "ai/chat/preview_marking.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <tuple>

#include <nlohmann/json.hpp>

#include "agent_tools/tool_json.h"
#include "ai/chat/preview_labels.h"
#include "ai/chat/tools.h"
#include "i18n/i18n.h"
#include "lib/json.h"
#include "lib/unicode.h"
#include "mcp/tools/mail_filter.h"
#include "mime/message_helpers.h"

namespace torvelle::chat {

namespace {

// Messages beyond this number are summed up: 12 targets give 10 lines and "…and 2 more".
constexpr std::size_t kMarkListed = 10;

// None and false differ: false asks for the opposite state, such as unread, while a missing key or
// a value of another type leaves that state out of the text.
std::optional<bool> mark_arg_bool(const Json& args, std::string_view key) {
  auto it = args.find(key);
  if (it == args.end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

std::vector<std::string> mark_arg_names(const Json& args, std::string_view key) {
  auto it = args.find(key);
  if (it == args.end()) return {};
  return json_string_items(*it);
}

// "Mark as read, unflag": the requested changes joined, the first letter upper-cased.
std::string mark_action_text(const Json& args, const std::vector<std::string>& added) {
  // The order is fixed, whatever the order of the arguments: read state, flag, added categories,
  // removed categories. The parts start in lower case because the capital is set once, on the
  // joined text.
  std::vector<std::string> parts;
  if (auto read = mark_arg_bool(args, "read")) {
    parts.push_back(*read ? i18n::tr("oznaczyć jako przeczytane", "mark as read")
                          : i18n::tr("oznaczyć jako nieprzeczytane", "mark as unread"));
  }
  if (auto flagged = mark_arg_bool(args, "flagged")) {
    parts.push_back(*flagged ? i18n::tr("dodać flagę", "flag") : i18n::tr("zdjąć flagę", "unflag"));
  }
  if (!added.empty()) {
    parts.push_back(i18n::trf("nadać kategorie {}", "add categories {}", {i18n::FmtArg(quoted_name_list(added))}));
  }
  if (const auto removed = mark_arg_names(args, "remove_categories"); !removed.empty()) {
    parts.push_back(
        i18n::trf("zdjąć kategorie {}", "remove categories {}", {i18n::FmtArg(quoted_name_list(removed))}));
  }
  const std::string joined = comma_join(parts);
  // Without a usable change there is nothing to join, and the general wording keeps the title from
  // starting with a bare colon.
  if (joined.empty()) return i18n::tr("Zmienić stan", "Change state");
  return unicode::capitalize_first(joined);
}

void mark_ids_lines(store::Connection& conn, const mcp::tools::MarkPlan& plan, std::vector<std::string>& details) {
  const std::size_t n = plan.targets.size();
  for (std::size_t i = 0; i < std::min(n, kMarkListed); ++i) {
    auto row = store::query_optional<std::tuple<std::string, std::string, std::string>>(
        conn,
        "SELECT m.subject, m.from_addr, f.path FROM messages m JOIN folders f ON f.id = m.folder_id WHERE m.id = ?1",
        plan.targets[i]);
    // A message that can't be read, or whose folder row is missing, gets no line. It still counts
    // towards n, so the line with the rest and the title don't change.
    if (!row.ok() || !row->has_value()) continue;
    const auto& [subject, from, path] = **row;
    details.push_back(pair_text("„{}” od {} ({})", "“{}” from {from} ({folder})",
                                {{"", agent_tools::tool_text_clip(subject, 80)}, {"from", from}, {"folder", path}}));
  }
  if (n > kMarkListed) {
    details.push_back(i18n::trf("…i {} więcej", "…and {} more",
                                {i18n::FmtArg(static_cast<unsigned long long>(n - kMarkListed))}));
  }
  // Unknown ids are listed in full, without the limit of 10 that holds for the targets.
  if (!plan.unknown.empty()) {
    std::vector<std::string> ids;
    ids.reserve(plan.unknown.size());
    for (const std::int64_t id : plan.unknown) ids.push_back("#" + std::to_string(id));
    details.push_back(i18n::trf("Pominięte (nie ma takich wiadomości): {}", "Skipped (no such messages): {}",
                                {i18n::FmtArg(comma_join(ids))}));
  }
}

void mark_filter_lines(store::Connection& conn, const mcp::tools::MarkPlan& plan, std::vector<std::string>& details) {
  using agent_tools::tool_text_clip;
  const mcp::tools::ToolMailFilter& f = plan.filter;
  if (f.account_id) {
    details.push_back(i18n::trf("Konto: {}", "Account: {}", {i18n::FmtArg(account_label(conn, f.account_id))}));
  }
  if (f.folder_id) details.push_back("Folder: " + folder_label(conn, *f.folder_id));
  // A role without an account reaches into the folders of all accounts, and the text then says so;
  // with an account, the line above has already named it.
  if (f.folder_role) {
    const std::string role = folder_role_label(*f.folder_role);
    details.push_back(f.account_id ? i18n::trf("Foldery: {}", "Folders: {}", {i18n::FmtArg(role)})
                                   : i18n::trf("Foldery: {} (wszystkie konta)", "Folders: {} (all accounts)",
                                               {i18n::FmtArg(role)}));
  }
  if (f.from) {
    details.push_back(
        i18n::trf("Nadawca zawiera „{}”", "Sender contains “{}”", {i18n::FmtArg(tool_text_clip(*f.from, 100))}));
  }
  if (f.query) {
    details.push_back(
        i18n::trf("Szukane słowa: „{}”", "Search words: “{}”", {i18n::FmtArg(tool_text_clip(*f.query, 100))}));
  }
  if (!f.categories.empty()) {
    std::vector<std::string> names;
    names.reserve(f.categories.size());
    for (const auto& [_, name] : f.categories) names.push_back(name);
    details.push_back(
        i18n::trf("Z kategorią poczty: {}", "With mail category: {}", {i18n::FmtArg(quoted_name_list(names))}));
  }
  // Tests whether the condition is set, then its value: false is a condition of its own and reads
  // "Read only".
  if (f.unread) {
    details.push_back(*f.unread ? i18n::tr("Tylko nieprzeczytane", "Unread only")
                                : i18n::tr("Tylko przeczytane", "Read only"));
  }
  if (f.flagged) {
    details.push_back(*f.flagged ? i18n::tr("Tylko oflagowane", "Flagged only")
                                 : i18n::tr("Tylko bez flagi", "Unflagged only"));
  }
  if (f.date_from) {
    details.push_back(i18n::trf("Od: {}", "From: {}", {i18n::FmtArg(mime::format_local_minutes(*f.date_from))}));
  }
  if (f.date_to) {
    details.push_back(
        i18n::trf("Starsze niż: {}", "Older than: {}", {i18n::FmtArg(mime::format_local_minutes(*f.date_to))}));
  }
  const auto now = static_cast<std::int64_t>(plan.targets.size());
  // The targets may be just part of what matches. With matched at 1250 and 500 targets the line
  // says 1250 match, 500 change now and 750 on the next call; with equal numbers the other wording
  // applies.
  if (now < plan.matched) {
    details.push_back(i18n::trf("Pasuje {}; teraz zmieni się {} najnowszych, pozostałe {} przy kolejnym wywołaniu",
                                "{} match; the {} newest will change now, the other {} on the next call",
                                {i18n::FmtArg(message_count_text(plan.matched)), i18n::FmtArg(static_cast<long long>(now)),
                                 i18n::FmtArg(static_cast<long long>(plan.matched - now))}));
  } else {
    details.push_back(i18n::trf("Zmieni się {} (pomijane są te, które już mają ten stan)",
                                "{} will change (those already in this state are skipped)",
                                {i18n::FmtArg(message_count_text(now))}));
  }
}

}  // namespace

std::string folder_role_label(std::string_view role) {
  if (role == "inbox") return i18n::tr("Odebrane", "Inbox");
  if (role == "sent") return i18n::tr("Wysłane", "Sent");
  if (role == "drafts") return i18n::tr("Szkice", "Drafts");
  if (role == "trash") return i18n::tr("Kosz", "Trash");
  if (role == "junk") return "Spam";
  if (role == "archive") return i18n::tr("Archiwum", "Archive");
  return std::string(role);
}

std::string mark_messages_preview(store::Connection& conn, const Json& args, std::vector<std::string>& details) {
  const std::vector<std::string> added = mark_arg_names(args, "add_categories");
  // The note goes in before the plan is built, so it stands above the lines on the messages.
  new_categories_note(conn, added, details);
  const std::string action = mark_action_text(args, added);

  auto plan = mcp::tools::mark_plan_build(conn, args);
  if (!plan.ok()) {
    // Assigning drops the category note added above, so the refused case shows the arguments
    // alone.
    details = tool_args_lines(args);
    return pair_text("{}: wiadomości", "{action}: messages", {{"action", action}});
  }
  if (plan->filter_mode) {
    mark_filter_lines(conn, *plan, details);
  } else {
    mark_ids_lines(conn, *plan, details);
  }
  details.push_back(i18n::tr("Zmiana trafi też na serwer pocztowy; bez połączenia przy następnej synchronizacji.",
                             "The change also goes to the mail server; if offline, on the next sync."));
  // The count is that of the targets, those this call changes, and not of all matches: with 1250
  // matches and 500 targets the title says 500 messages.
  return action + ": " + message_count_text(static_cast<std::int64_t>(plan->targets.size()));
}

}  // namespace torvelle::chat
