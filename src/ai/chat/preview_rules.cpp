/*
 * Turns a proposed call into a title and detail lines for approval, choosing the wording by tool
 * name. rules_preview_handles tells the caller whether a name belongs here, and rules_preview then
 * picks the builder; short cases are answered in place. The builders read optional arguments one
 * at a time and skip the line for an absent one, so the details list what the call really sets.
 * Labels for accounts, folders and rules are looked up through the connection passed in.
 */
#include "ai/chat/preview_rules.h"

#include <algorithm>
#include <array>
#include <optional>

#include <nlohmann/json.hpp>

#include "agent_tools/tool_args.h"
#include "agent_tools/tool_json.h"
#include "ai/chat/preview_labels.h"
#include "ai/chat/screen.h"
#include "ai/chat/tools.h"
#include "i18n/i18n.h"
#include "lib/json.h"
#include "mail/mail_categories.h"

namespace torvelle::chat {

namespace {

// Has to agree with the branches in rules_preview. The three mail category names have no branch
// there and reach category_preview as the remaining case, so a new name added here needs its own
// branch or it would be worded as a category deletion.
constexpr std::array<std::string_view, 9> kRuleTools{
    "add_rule",   "apply_rule", "remove_rule",          "set_account_rules",   "create_folder",
    "sync_now",   "create_mail_category", "update_mail_category", "delete_mail_category"};

// Accepts only a JSON boolean: the text "true" or the number 1 counts as false. The type test
// comes before get<bool>, which throws on other types.
bool arg_is_true(const Json& args, std::string_view key) {
  auto it = args.find(key);
  return it != args.end() && it->is_boolean() && it->get<bool>();
}

// Returns a pointer into `args`, valid only while `args` lives and is unchanged. An absent key
// gives nullptr, but a key holding JSON null gives a pointer to that null, which lets a caller
// tell "not sent" from "sent as null".
const Json* arg_member(const Json& args, std::string_view key) {
  auto it = args.find(key);
  return it == args.end() ? nullptr : &*it;
}

std::string add_rule_preview(store::Connection& conn, const Json& args, std::vector<std::string>& details) {
  details.push_back(i18n::trf("Warunek: {}", "Condition: {}",
                              {i18n::FmtArg(rule_condition_text(call_arg_text(args, "field").value_or("?"),
                                                                call_arg_text(args, "pattern").value_or("")))}));
  if (auto p = call_arg_int(args, "priority")) {
    // The pairs stand in the order of the Polish "{}" fields, while their keys match the fields of
    // the English text. Reordering them for one language would upset the other.
    details.push_back(pair_text("Nadaje priorytet: {} ({})", "Sets priority: {p} ({})",
                                {{"p", std::to_string(*p)}, {"", priority_label(*p)}}));
  }
  if (auto f = call_arg_int(args, "move_to_folder_id")) {
    details.push_back(i18n::trf("Przenosi nową pocztę do folderu {}", "Moves new mail to folder {}",
                                {i18n::FmtArg(folder_label(conn, *f))}));
  }
  if (const Json* sources = arg_member(args, "source_folder_ids"); sources && sources->is_array()) {
    details.push_back(i18n::trf("Obserwuje foldery: {}", "Watches folders: {}",
                                {i18n::FmtArg(comma_join(folder_labels(conn, *sources)))}));
  }
  if (arg_is_true(args, "create_ticket")) {
    details.push_back(
        i18n::tr("Pasująca poczta zawsze staje się zgłoszeniem", "Matching mail always becomes a ticket"));
  }
  // Stays empty when the argument is absent, which drops the line below; the note on new
  // categories is still asked for, with the empty list.
  std::vector<std::string> names;
  if (const Json* cats = arg_member(args, "set_categories")) names = json_string_items(*cats);
  if (!names.empty()) {
    details.push_back(i18n::trf("Nadaje kategorie poczty: {}", "Assigns mail categories: {}",
                                {i18n::FmtArg(quoted_name_list(names))}));
  }
  new_categories_note(conn, names, details);
  return i18n::trf("Założyć regułę na koncie {}", "Create a rule on account {}",
                   {i18n::FmtArg(account_label(conn, call_arg_int(args, "account_id")))});
}

std::string account_rules_preview(store::Connection& conn, const Json& args, std::vector<std::string>& details) {
  if (auto text = tool_arg_quoted(args, "instructions", 20'000)) {
    details.push_back(pair_text("Wskazówki do oceny (zastąpią obecne): {}",
                                "Assessment instructions (replace the current ones): {text}", {{"text", *text}}));
  }
  // Like the other settings here, the list is shown only if it was sent with the expected type; a
  // setting left out gets no line, since only the ones sent are described as replacing the current
  // ones.
  if (const Json* cats = arg_member(args, "categories"); cats && cats->is_array()) {
    details.push_back(i18n::trf("Kategorie (zastąpią obecne): {}", "Categories (replace the current ones): {}",
                                {i18n::FmtArg(comma_join(json_string_items(*cats)))}));
  }
  if (const Json* sla = arg_member(args, "sla"); sla && sla->is_object()) {
    std::vector<std::string> keys;
    for (auto it = sla->begin(); it != sla->end(); ++it) keys.push_back(it.key());
    // Sorting makes the line independent of the order in which the JSON object yields its keys.
    // The order is by bytes, not by number: "a10" comes before "a2".
    std::sort(keys.begin(), keys.end());  // std::string compares bytes
    details.push_back(i18n::trf("Czasy reakcji (zastąpią obecne): {}", "Response times (replace the current ones): {}",
                                {i18n::FmtArg(comma_join(sla_minutes_lines(keys, *sla)))}));
  }
  return i18n::trf("Zmienić ustawienia oceny konta {}", "Change assessment settings of account {}",
                   {i18n::FmtArg(account_label(conn, call_arg_int(args, "account_id")))});
}

std::string category_preview(store::Connection& conn, std::string_view name, const Json& args,
                             std::vector<std::string>& details) {
  // The name is clipped because it goes into the title; "?" stands in when the call has none.
  const std::string shown = call_arg_text(args, "name").has_value()
                                ? agent_tools::tool_text_clip(*call_arg_text(args, "name"), 60)
                                : std::string("?");
  // Creation returns before the lookup below, which is for a category that already exists.
  if (name == "create_mail_category") {
    if (auto color = call_arg_text(args, "color")) {
      details.push_back(i18n::trf("Kolor: {}", "Color: {}", {i18n::FmtArg(color_label(*color))}));
    }
    return i18n::trf("Założyć kategorię poczty „{}”", "Create the mail category “{}”", {i18n::FmtArg(shown)});
  }
  // Shared by update and delete. The result may be a failure, so each use of its fields is guarded
  // by ok().
  auto found = mail_categories::mail_category_args_parse(conn, args);
  if (name == "update_mail_category") {
    if (auto new_name = call_arg_text(args, "new_name")) {
      details.push_back(i18n::trf("Nowa nazwa: „{}”", "New name: “{}”",
                                  {i18n::FmtArg(agent_tools::tool_text_clip(*new_name, 60))}));
      details.push_back(i18n::trf("Zmieni się na {} (na serwerze pocztowym też) i w regułach, które ją nadają",
                                  "It will change on {} (on the mail server too) and in the rules that assign it",
                                  {i18n::FmtArg(message_count_text(found.ok() ? found->messages : 0))}));
    }
    // The colour has three readable states: absent gives no line, null means the default, and a
    // string is shown by its label. Any other type gives no line. The is_string test must precede
    // get_ref, which throws on a type mismatch.
    if (const Json* color = arg_member(args, "color")) {
      if (color->is_null()) {
        details.push_back(i18n::tr("Kolor: domyślny", "Color: default"));
      } else if (color->is_string()) {
        details.push_back(
            i18n::trf("Kolor: {}", "Color: {}", {i18n::FmtArg(color_label(color->get_ref<const std::string&>()))}));
      }
    }
    return pair_text("Zmienić kategorię poczty „{}”", "Change the mail category “{name}”", {{"name", shown}});
  }
  // Only a category that was found has a message count and an id for the rule lookup. Without it
  // these lines are left out, but the warning below and the title still appear.
  if (found.ok()) {
    details.push_back(i18n::trf("Zniknie z {} (na serwerze pocztowym też)",
                                "It will be removed from {} (on the mail server too)",
                                {i18n::FmtArg(message_count_text(found->messages))}));
    auto uses = mail_categories::mail_category_rule_uses(conn, found->id);
    // Rules are mentioned only when the count is known and above zero, so a failed count adds
    // nothing.
    if (uses.ok() && *uses > 0) {
      details.push_back(pair_text("Reguły, które ją nadają, przestaną to robić: {}",
                                  "Rules that assign it will stop doing so: {rules}",
                                  {{"rules", std::to_string(*uses)}}));
    }
  }
  details.push_back(i18n::tr("Tego nie da się cofnąć", "This can't be undone"));
  return pair_text("Usunąć kategorię poczty „{}”", "Delete the mail category “{name}”", {{"name", shown}});
}

}  // namespace

bool rules_preview_handles(std::string_view name) {
  return std::find(kRuleTools.begin(), kRuleTools.end(), name) != kRuleTools.end();
}

// Expects a name accepted by rules_preview_handles, because whatever matches no branch goes to
// category_preview. Some tools, such as remove_rule and sync_now, return a title and leave
// `details` as it was.
std::string rules_preview(store::Connection& conn, std::string_view name, const Json& args,
                          std::vector<std::string>& details) {
  if (name == "add_rule") return add_rule_preview(conn, args, details);
  if (name == "apply_rule") {
    details.push_back(
        i18n::tr("Działa na poczcie, która już jest w skrzynce; reguła przenosząca przenosi wiadomości na serwerze.",
                 "Works on mail already in the mailbox; a moving rule moves messages on the server."));
    return i18n::trf("Zastosować teraz regułę {}", "Apply rule {} now",
                     {i18n::FmtArg(rule_label(conn, call_arg_int(args, "rule_id")))});
  }
  if (name == "remove_rule") {
    return i18n::trf("Usunąć regułę {}", "Delete rule {}", {i18n::FmtArg(rule_label(conn, call_arg_int(args, "rule_id")))});
  }
  if (name == "set_account_rules") return account_rules_preview(conn, args, details);
  if (name == "create_folder") {
    return i18n::trf("Założyć folder „{}” na serwerze konta {}", "Create the folder “{}” on the server of account {}",
                     {i18n::FmtArg(call_arg_text(args, "path").value_or("?")),
                      i18n::FmtArg(account_label(conn, call_arg_int(args, "account_id")))});
  }
  if (name == "sync_now") return i18n::tr("Uruchomić synchronizację wszystkich kont", "Sync all accounts now");
  return category_preview(conn, name, args, details);
}

}  // namespace torvelle::chat
