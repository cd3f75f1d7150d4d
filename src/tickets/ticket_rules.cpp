/*
 * Checks, stores and runs user-defined rules that change support tickets according to their newest
 * incoming message. Input from JSON or from synced fields is read for shape first and then
 * normalized by the validators, while stored rows are read leniently, with broken text turning
 * into empty lists. A run picks tickets whose newest customer message differs from the one noted
 * in rules_msg, gathers facts, tests the enabled rules in order, applies the matching ones and
 * notes the message key. The two sync entry points share that per-ticket step and differ in how
 * long they hold the store.
 */
#include "tickets/ticket_rules.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <limits>
#include <tuple>

#include <nlohmann/json.hpp>

#include "knowledge/reply_templates.h"
#include "i18n/i18n.h"
#include "lib/json.h"
#include "lib/name_key.h"
#include "lib/unicode.h"
#include "mail/snooze.h"
#include "mime/html_to_text.h"
#include "runtime/clock.h"
#include "store/sqlite.h"
#include "tickets/ticket_patch.h"
#include "tickets/ticket_status.h"

namespace torvelle::tickets {
namespace {

using i18n::arg;

// The order here is the order of RuleRow, and rule_from_row reads by index, so a column added or
// moved has to change in all three places.
constexpr std::string_view kColumns =
    "id, name, enabled, match_all, conditions, actions, position, created_at, updated_at";

// A kind listed here also needs a branch in ticket_rule_condition_matches; without one it passes
// validation but matches no ticket.
constexpr std::array<std::string_view, 7> kKinds = {"sender", "subject", "body",      "company",
                                                    "account", "mood",   "attachment"};
constexpr std::array<std::string_view, 4> kStatuses = {"new", "open", "waiting", "closed"};
// The keys that apply_ticket_rule_actions turns into a time. A key added only here would pass
// validation and then leave the ticket's snooze unchanged.
constexpr std::array<std::string_view, 5> kSnoozes = {"later", "evening", "tomorrow", "monday", "week"};

template <std::size_t N>
bool one_of(std::string_view v, const std::array<std::string_view, N>& set) {
  return std::find(set.begin(), set.end(), v) != set.end();
}

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// Works on decoded characters, not bytes: "ł" is stored as C5 82, and a bytewise test would take
// 82 for a control character from the 7F to 9F range.
bool has_control(std::string_view s) {
  std::size_t pos = 0;
  while (pos < s.size()) {
    if (is_control(unicode::next_char(s, pos))) return true;
  }
  return false;
}

bool rule_text_blank(std::string_view s) { return unicode::trim(s).empty(); }

using unicode::ascii_lower;

// White space is collapsed before folding, so two texts that differ only in line breaks, repeated
// spaces or diacritics compare equal. Rule names, company names and the text searches all go
// through this one form.
std::string folded(std::string_view s) { return unicode::fold_diacritics(unicode::collapse_white_space(s)); }

// The default branch takes the three numeric types of nlohmann (signed, unsigned, float) together,
// as the user needs no finer distinction.
std::string found_text(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return i18n::tr("wartość logiczna", "a boolean");
    case Json::value_t::string: return i18n::tr("tekst", "a string");
    case Json::value_t::object: return i18n::tr("obiekt", "an object");
    case Json::value_t::array: return i18n::tr("tablica", "an array");
    default: return i18n::tr("liczba", "a number");
  }
}

// In the words of the JSON member readers, so the dispatcher answers it like theirs.
JsonFieldError wrong_type(std::string_view key, std::string_view expected_en, std::string_view expected_pl,
                          const Json& found) {
  // The parameters come English first, but i18n::tr takes the Polish text first, hence the swapped
  // order below.
  JsonFieldError e;
  e.key = std::string(key);
  e.reason = JsonFieldError::Reason::WrongType;
  e.expected = i18n::tr(expected_pl, expected_en);
  e.text = i18n::trf("klucz \"{}\": oczekiwano: {}; otrzymano: {}", "key \"{}\": expected {}, found {}",
                     {key, e.expected, found_text(found)});
  return e;
}

// Nothing is validated on this path. Conditions that can't be parsed come back as an empty list,
// and ticket_rule_matches refuses such a rule, so a damaged row stays visible in the list but
// changes no ticket.
TicketRule rule_from_row(std::tuple<std::int64_t, std::string, std::int64_t, std::int64_t, std::string, std::string,
                                    std::int64_t, std::int64_t, std::int64_t>&& r) {
  TicketRule t;
  t.id = std::get<0>(r);
  t.name = std::move(std::get<1>(r));
  t.enabled = std::get<2>(r) != 0;
  t.match_all = std::get<3>(r) != 0;
  t.conditions = conditions_from_text(std::get<4>(r));
  t.actions = actions_from_text(std::get<5>(r));
  t.position = std::get<6>(r);
  t.created_at = std::get<7>(r);
  t.updated_at = std::get<8>(r);
  return t;
}

using RuleRow = std::tuple<std::int64_t, std::string, std::int64_t, std::int64_t, std::string, std::string,
                           std::int64_t, std::int64_t, std::int64_t>;

// A blank value has to be refused explicitly, because find() locates an empty string at position 0
// and the condition would then hold for any text.
bool folded_text_contains(std::string_view text, std::string_view value) {
  const std::string v = folded(value);
  if (v.empty()) return false;
  return folded(text).find(v) != std::string::npos;
}

// A value with text before the "@" is a full address and must be equal to the sender. Otherwise it
// is a domain, written as "example.com" or "@example.com", which matches that host and its
// subdomains.
bool sender_matches(std::string_view value, std::string_view sender) {
  const std::string v = unicode::fold_diacritics(unicode::trim(value));
  const std::string s = unicode::fold_diacritics(unicode::trim(sender));
  if (v.empty() || s.empty()) return false;
  const auto at = v.find('@');
  if (at != std::string::npos && at != 0) return v == s;
  // Leading "@" signs are dropped. For a value made only of them, the offset becomes v.size(),
  // which gives an empty domain rather than an out-of-range substr.
  const std::string_view domain = std::string_view(v).substr(v.find_first_not_of('@') == std::string::npos
                                                                 ? v.size()
                                                                 : v.find_first_not_of('@'));
  if (domain.empty()) return false;
  const auto last_at = s.rfind('@');
  const std::string_view host = last_at == std::string::npos ? std::string_view(s) : std::string_view(s).substr(last_at + 1);
  if (host == domain) return true;
  // The character before the suffix must be a dot. For "example.com" (11 characters),
  // "mail.example.com" has 16, and index 16 - 11 - 1 = 4 is the dot, so it matches;
  // "notexample.com" has "t" at index 2 and doesn't.
  return host.size() > domain.size() && host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.';
}

}  // namespace

// ---- text keys and checks -----------------------------------------------------------------


std::string name_key_folded(std::string_view name) { return folded(name); }

// Returns the collapsed name, which is what should be stored, not the raw input. The limit counts
// characters rather than bytes, so Polish letters don't shorten the allowed name.
Result<std::string> validate_ticket_rule_name(std::string_view name) {
  std::string n = unicode::collapse_white_space(name);
  if (n.empty()) return msg_error("Podaj nazwę reguły.", "Enter a name for the rule.");
  if (has_control(n) || unicode::char_count(n) > kRuleNameMax) {
    return AppError::msg(i18n::trf("Nazwa reguły może mieć najwyżej {NAME_MAX} znaków.",
                                   "The rule name can have at most {NAME_MAX} characters.",
                                   {arg("NAME_MAX", static_cast<long long>(kRuleNameMax))}));
  }
  return n;
}

// Takes the list by value and returns it normalized, so callers must go on with the result. The
// first bad condition ends the check, and none of the list is returned then.
Result<std::vector<RuleCondition>> validate_ticket_rule_conditions(std::vector<RuleCondition> conditions) {
  if (conditions.empty()) return msg_error("Dodaj co najmniej jeden warunek.", "Add at least one condition.");
  if (conditions.size() > kRuleMaxConditions) {
    return AppError::msg(i18n::trf("Reguła może mieć najwyżej {MAX_CONDITIONS} warunków.",
                                   "A rule can have at most {MAX_CONDITIONS} conditions.",
                                   {arg("MAX_CONDITIONS", static_cast<long long>(kRuleMaxConditions))}));
  }
  for (auto& c : conditions) {
    std::string v = unicode::collapse_white_space(c.value);
    // The kind is checked before the value, so a rule holding an unfamiliar kind gets the message
    // about that and not one about its value.
    if (!one_of(c.kind, kKinds)) {
      return msg_error("Nieznany rodzaj warunku (reguła z nowszej wersji programu?).",
                       "Unknown condition type (a rule from a newer version of the app?).");
    }
    if (c.kind == "mood") {
      // The moods must match exactly, in lower case, since the value is later compared with the
      // ticket's mood by plain equality.
      if (v != "calm" && v != "worried" && v != "upset") {
        return msg_error("Wybierz nastrój klienta w warunku.", "Pick the customer's mood in the condition.");
      }
    } else if (c.kind == "attachment") {
      // This kind only asks whether there are attachments, so a value sent along is dropped and
      // equal conditions are stored alike.
      v.clear();
    } else {
      if (v.empty()) return msg_error("Uzupełnij wartość każdego warunku.", "Fill in the value of every condition.");
      if (unicode::char_count(v) > kRuleValueMax || has_control(v)) {
        return AppError::msg(i18n::trf("Wartość warunku może mieć najwyżej {VALUE_MAX} znaków.",
                                       "A condition value can have at most {VALUE_MAX} characters.",
                                       {arg("VALUE_MAX", static_cast<long long>(kRuleValueMax))}));
      }
      // Addresses are stored in lower case; the other free-text kinds keep the spelling the user
      // typed, because it is shown back and folded only when matching.
      if (c.kind == "sender" || c.kind == "account") v = unicode::to_lower(v);
    }
    c.value = std::move(v);
  }
  return conditions;
}

// Blank texts count as "not chosen" and are reset rather than refused, so a form can send empty
// fields for unused actions. Values that are present but unknown or too long are errors.
Result<RuleActions> validate_ticket_rule_actions(RuleActions a) {
  if (a.priority && (*a.priority < 1 || *a.priority > 5)) {
    return msg_error("Nieznany priorytet w działaniu reguły.", "Unknown priority in the rule action.");
  }
  if (a.category) {
    std::string c = unicode::collapse_white_space(*a.category);
    if (c.empty()) {
      a.category.reset();
    } else if (unicode::char_count(c) > kRuleCategoryMax || has_control(c)) {
      return msg_error("Za długa nazwa kategorii.", "The category name is too long.");
    } else {
      a.category = std::move(c);
    }
  }
  if (a.status) {
    if (a.status->empty()) {
      a.status.reset();
    } else if (!one_of(*a.status, kStatuses)) {
      return msg_error("Nieznany status w działaniu reguły.", "Unknown status in the rule action.");
    }
  }
  if (a.template_name) {
    if (unicode::collapse_white_space(*a.template_name).empty()) {
      a.template_name.reset();
    } else {
      a.template_name = TV_TRY(knowledge::validate_template_name(*a.template_name));
    }
  }
  if (a.snooze) {
    if (a.snooze->empty()) {
      a.snooze.reset();
    } else if (!one_of(*a.snooze, kSnoozes)) {
      return msg_error("Nieznany czas odłożenia w działaniu reguły.", "Unknown snooze time in the rule action.");
    }
  }
  // Has to come after the resets above: with a category of only spaces, no other action and stop
  // off, the category is cleared first and the rule is then refused as having nothing to do. Stop
  // alone is enough.
  if (!a.priority && !a.category && !a.status && !a.template_name && !a.snooze && !a.stop) {
    return msg_error("Wybierz co najmniej jedno działanie.", "Pick at least one action.");
  }
  return a;
}

// The parts are checked in the order name, conditions, actions, and the first failure is the one
// reported. Each part is replaced by its normalized form.
Result<RuleInput> validate_rule_input(RuleInput input) {
  input.name = TV_TRY(validate_ticket_rule_name(input.name));
  input.conditions = TV_TRY(validate_ticket_rule_conditions(std::move(input.conditions)));
  input.actions = TV_TRY(validate_ticket_rule_actions(std::move(input.actions)));
  return input;
}

// ---- JSON ---------------------------------------------------------------------------------

Json conditions_json(const std::vector<RuleCondition>& conditions) {
  Json a = Json::array();
  for (const auto& c : conditions) {
    Json o = Json::object();
    o["kind"] = c.kind;
    o["value"] = c.value;
    a.push_back(std::move(o));
  }
  return a;
}

Json actions_json(const RuleActions& a) {
  Json o = Json::object();
  // Unset actions are written as null instead of being left out, so the object has the same six
  // keys for any rule; actions_read takes null and a missing key alike.
  o["priority"] = a.priority ? Json(*a.priority) : Json(nullptr);
  o["category"] = a.category ? Json(*a.category) : Json(nullptr);
  o["status"] = a.status ? Json(*a.status) : Json(nullptr);
  o["template"] = a.template_name ? Json(*a.template_name) : Json(nullptr);
  o["snooze"] = a.snooze ? Json(*a.snooze) : Json(nullptr);
  o["stop"] = a.stop;
  return o;
}

// The texts come from checked or stored values; invalid UTF-8 is replaced rather than dropped.
std::string conditions_to_json(const std::vector<RuleCondition>& conditions) {
  return conditions_json(conditions).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string actions_to_json(const RuleActions& actions) {
  return actions_json(actions).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

Json ticket_rule_to_json(const TicketRule& r) {
  Json o = Json::object();
  o["id"] = r.id;
  o["name"] = r.name;
  o["enabled"] = r.enabled;
  o["matchAll"] = r.match_all;
  o["conditions"] = conditions_json(r.conditions);
  o["actions"] = actions_json(r.actions);
  o["position"] = r.position;
  o["createdAt"] = r.created_at;
  o["updatedAt"] = r.updated_at;
  return o;
}

// Checks only the shape: the kind may be any string here and the value may be missing, which reads
// as an empty text. Meaning is left to validate_ticket_rule_conditions. One malformed item fails
// the whole list, so a rule isn't silently widened or narrowed by losing a condition.
JsonResult<std::vector<RuleCondition>> conditions_read(const Json& value, std::string_view key) {
  if (!value.is_array()) return wrong_type(key, "an array", "tablica", value);
  std::vector<RuleCondition> out;
  out.reserve(value.size());
  for (const auto& item : value) {
    if (!item.is_object()) return wrong_type(key, "an object", "obiekt", item);
    RuleCondition c;
    c.kind = TV_TRY(json_get_string(item, "kind"));
    c.value = TV_TRY(json_get_opt_string(item, "value")).value_or(std::string());
    out.push_back(std::move(c));
  }
  return out;
}

// Ranges and allowed words aren't checked here, so a priority of 9 is read without an error and is
// refused only by validate_ticket_rule_actions.
JsonResult<RuleActions> actions_read(const Json& value, std::string_view key) {
  if (!value.is_object()) return wrong_type(key, "an object", "obiekt", value);
  RuleActions a;
  a.priority = TV_TRY(json_get_opt_i64(value, "priority"));
  a.category = TV_TRY(json_get_opt_string(value, "category"));
  a.status = TV_TRY(json_get_opt_string(value, "status"));
  a.template_name = TV_TRY(json_get_opt_string(value, "template"));
  a.snooze = TV_TRY(json_get_opt_string(value, "snooze"));
  // "stop" is never null in what we write; a null reads as false like a missing one.
  a.stop = TV_TRY(json_get_opt_bool(value, "stop")).value_or(false);
  return a;
}

// Name, conditions and actions are required, while a missing or null "enabled" or "matchAll" reads
// as true. The result is unchecked input and still has to pass validate_rule_input before it is
// stored.
JsonResult<RuleInput> rule_input_read(const Json& args, std::string_view key) {
  const Json* rule = TV_TRY(json_get_object(args, key));
  RuleInput in;
  in.name = TV_TRY(json_get_string(*rule, "name"));
  in.enabled = TV_TRY(json_get_opt_bool(*rule, "enabled")).value_or(true);
  in.match_all = TV_TRY(json_get_opt_bool(*rule, "matchAll")).value_or(true);
  const Json* conds = TV_TRY(json_get_array(*rule, "conditions"));
  in.conditions = TV_TRY(conditions_read(*conds, "conditions"));
  const Json* acts = TV_TRY(json_get_object(*rule, "actions"));
  in.actions = TV_TRY(actions_read(*acts, "actions"));
  return in;
}

// For stored text, where there is no user to answer: a parse or shape error gives an empty list
// instead of failing the load of all the rules.
std::vector<RuleCondition> conditions_from_text(std::string_view text) {
  auto parsed = json_parse_strict(text);
  if (!parsed.ok()) return {};
  auto read = conditions_read(*parsed, "conditions");
  return read.ok() ? std::move(read).value() : std::vector<RuleCondition>{};
}

// As with the conditions, unreadable text gives a value with no actions set, so one bad row can't
// block loading the rest.
RuleActions actions_from_text(std::string_view text) {
  auto parsed = json_parse_strict(text);
  if (!parsed.ok()) return {};
  auto read = actions_read(*parsed, "actions");
  return read.ok() ? std::move(read).value() : RuleActions{};
}

// ---- store --------------------------------------------------------------------------------

Result<std::vector<TicketRule>> ticket_rules_load(store::Connection& conn) {
  std::string sql = "SELECT ";
  sql += kColumns;
  // The order decides results, since later rules overwrite earlier ones and a stop ends the run.
  // Equal positions are settled by sync_key, with NULL sorting as an empty text, and then by id,
  // which makes the order complete.
  sql += " FROM ticket_rules ORDER BY position, coalesce(sync_key, ''), id";
  auto rows = TV_TRY(store::query_all<RuleRow>(conn, sql));
  std::vector<TicketRule> out;
  out.reserve(rows.size());
  for (auto& r : rows) out.push_back(rule_from_row(std::move(r)));
  return out;
}

std::vector<TicketRule> ticket_rules_enabled_only(std::vector<TicketRule> rules) {
  std::erase_if(rules, [](const TicketRule& r) { return !r.enabled; });
  return rules;
}

Result<TicketRule> ticket_rule_get(store::Connection& conn, std::int64_t id) {
  std::string sql = "SELECT ";
  sql += kColumns;
  sql += " FROM ticket_rules WHERE id = ?1";
  auto row = TV_TRY(store::query_optional<RuleRow>(conn, sql, id));
  // A missing id is an error for the user here, unlike the lookup by name below, where finding
  // nothing is a normal answer.
  if (!row) return msg_error("Nie ma takiej reguły.", "No such rule.");
  return rule_from_row(std::move(*row));
}

// The search uses the folded form, so a name that differs only in spacing or diacritics finds the
// same rule. It relies on name_key being filled with name_key_folded.
Result<std::optional<TicketRule>> ticket_rule_find_by_name(store::Connection& conn, std::string_view name) {
  std::string sql = "SELECT ";
  sql += kColumns;
  sql += " FROM ticket_rules WHERE name_key = ?1";
  auto row = TV_TRY(store::query_optional<RuleRow>(conn, sql, name_key_folded(name)));
  if (!row) return std::optional<TicketRule>();
  return std::optional<TicketRule>(rule_from_row(std::move(*row)));
}

// A field of the wrong type takes its default instead of failing, and the validation at the end
// decides. A bad "on" thus reads as true, but a bad name or "conds" becomes empty and the rule is
// refused. Errors from the field reader itself are passed on at once.
Result<WireRule> ticket_rule_from_wire(const WireFieldReader& field) {
  std::array<Json, 6> f;
  constexpr std::array<std::string_view, 6> kFields = {"name", "on", "all", "conds", "acts", "pos"};
  for (std::size_t i = 0; i < kFields.size(); ++i) f[i] = TV_TRY(field(kFields[i]));
  WireRule w;
  w.rule.name = f[0].is_string() ? f[0].get<std::string>() : std::string();
  w.rule.enabled = f[1].is_boolean() ? f[1].get<bool>() : true;
  w.rule.match_all = f[2].is_boolean() ? f[2].get<bool>() : true;
  if (auto c = conditions_read(f[3], "conds"); c.ok()) w.rule.conditions = std::move(c).value();
  if (auto a = actions_read(f[4], "acts"); a.ok()) w.rule.actions = std::move(a).value();
  // Only a whole number from 0 up: nlohmann keeps non-negative integers as unsigned, negative
  // ones as signed and fractions as floats.
  if (f[5].is_number_unsigned() && f[5].get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX)) {
    // Larger unsigned values fall through to the next test, because is_number_integer is also true
    // for them. There 2^63 converts to a negative int64 and is refused too, so the position keeps
    // its initial value.
    w.position = static_cast<std::int64_t>(f[5].get<std::uint64_t>());
  } else if (f[5].is_number_integer() && f[5].get<std::int64_t>() >= 0) {
    w.position = f[5].get<std::int64_t>();
  }
  w.rule = TV_TRY(validate_rule_input(std::move(w.rule)));
  return w;
}

// ---- facts and matching -------------------------------------------------------------------

Result<std::optional<TicketFactsRead>> ticket_rule_facts(store::Connection& conn, std::int64_t ticket_id) {
  using FactsRow = std::tuple<std::int64_t, std::optional<std::string>, std::int64_t, std::string, std::string,
                              std::string, std::string, std::string, std::int64_t, std::string, std::string,
                              std::optional<std::string>>;
  // The join picks the newest incoming message by date, with the higher id winning a tie. A ticket
  // without one gives no row, while a missing account or company keeps the row thanks to the LEFT
  // JOINs. For a forwarded message the original sender and subject take the place of the
  // forwarder's.
  constexpr std::string_view kSql =
      "SELECT m.id, m.message_id, m.date,\n"
      "       lower(trim(CASE WHEN coalesce(m.fwd_addr, '') != '' THEN m.fwd_addr ELSE m.from_addr END)),\n"
      "       CASE WHEN coalesce(m.fwd_subject, '') != '' THEN m.fwd_subject ELSE m.subject END,\n"
      "       m.body_text, m.body_html,\n"
      "       t.subject, (m.has_attachments = 1 OR m.attachments NOT IN ('', '[]')),\n"
      "       lower(coalesce(a.email, '')), t.mood, c.name\n"
      "  FROM tickets t\n"
      "  JOIN messages m ON m.id = (SELECT x.id FROM messages x WHERE x.ticket_id = t.id AND x.outgoing = 0\n"
      "                              ORDER BY x.date DESC, x.id DESC LIMIT 1)\n"
      "  LEFT JOIN accounts a ON a.id = t.account_id\n"
      "  LEFT JOIN companies c ON c.id = t.company_id\n"
      " WHERE t.id = ?1";
  auto row = TV_TRY(store::query_optional<FactsRow>(conn, kSql, ticket_id));
  if (!row) return std::optional<TicketFactsRead>();
  auto& r = *row;
  TicketFactsRead out;
  const std::int64_t message_row = std::get<0>(r);
  const std::string_view mid = std::get<1>(r) ? unicode::trim(*std::get<1>(r)) : std::string_view();
  // Without a Message-ID the row id is used, so message 42 becomes "#42". This must give the same
  // key as the SQL in sync_candidates.
  out.message_key = mid.empty() ? "#" + std::to_string(message_row) : std::string(mid);
  out.message_date = std::get<2>(r);
  TicketRuleFacts& f = out.facts;
  f.sender = std::move(std::get<3>(r));
  f.subjects.push_back(std::move(std::get<4>(r)));
  // The ticket's own subject can differ from that of the newest message, and a subject condition
  // may match either; an identical one isn't listed twice.
  if (std::get<7>(r) != f.subjects.front()) f.subjects.push_back(std::move(std::get<7>(r)));
  // The plain text is preferred, then the HTML converted to text, and only when both are blank the
  // stored preview, which costs a second query.
  if (!rule_text_blank(std::get<5>(r))) {
    f.body = std::move(std::get<5>(r));
  } else if (!rule_text_blank(std::get<6>(r))) {
    f.body = mime::html_to_text(std::get<6>(r));
  } else {
    f.body = TV_TRY(store::query_one<std::string>(conn, "SELECT preview FROM messages WHERE id = ?1", message_row));
  }
  f.has_attachments = std::get<8>(r) != 0;
  f.account_email = std::move(std::get<9>(r));
  f.mood = std::move(std::get<10>(r));
  f.company = std::move(std::get<11>(r));
  return std::optional<TicketFactsRead>(std::move(out));
}

bool ticket_rule_condition_matches(const RuleCondition& c, const TicketRuleFacts& f) {
  if (c.kind == "body") return folded_text_contains(f.body, c.value);
  if (c.kind == "subject") {
    return std::any_of(f.subjects.begin(), f.subjects.end(),
                       [&](const std::string& s) { return folded_text_contains(s, c.value); });
  }
  // An empty mood means there is none to compare, so such a ticket fails the condition.
  if (c.kind == "mood") return !f.mood.empty() && f.mood == c.value;
  if (c.kind == "sender") return sender_matches(c.value, f.sender);
  if (c.kind == "company") {
    if (!f.company || rule_text_blank(*f.company)) return false;
    // Equality of the whole folded name, not a search: a condition "Nova" doesn't match the
    // company "Nova Plus".
    return folded(*f.company) == folded(c.value);
  }
  if (c.kind == "account") return unicode::ascii_iequals(unicode::trim(f.account_email), unicode::trim(c.value));
  if (c.kind == "attachment") return f.has_attachments;
  // An unfamiliar kind counts as not met. In a match-all rule that blocks the rule, and in a
  // match-any rule the other conditions can still trigger it.
  return false;
}

bool ticket_rule_matches(const TicketRule& rule, const TicketRuleFacts& facts) {
  // Needed because all_of over an empty list is true, which would apply a rule without conditions
  // to any ticket.
  if (rule.conditions.empty()) return false;
  auto test = [&](const RuleCondition& c) { return ticket_rule_condition_matches(c, facts); };
  return rule.match_all ? std::all_of(rule.conditions.begin(), rule.conditions.end(), test)
                        : std::any_of(rule.conditions.begin(), rule.conditions.end(), test);
}

// The facts are fixed for the whole run, so what one rule changes doesn't affect whether the next
// one matches. The ticket's state is reloaded for each applied rule, though: if the first sets
// status "waiting" and the second "open", the second sees "waiting" and writes "open". The
// returned names include rules that matched but changed nothing.
Result<std::vector<std::string>> run_ticket_rules(store::Connection& conn, std::int64_t ticket_id,
                                                  const std::vector<TicketRule>& rules,
                                                  const TicketRuleFacts& facts, std::int64_t now) {
  std::vector<std::string> applied;
  for (const auto& rule : rules) {
    if (!rule.enabled || !ticket_rule_matches(rule, facts)) continue;
    TV_TRY(apply_ticket_rule_actions(conn, ticket_id, rule, now));
    applied.push_back(rule.name);
    // Reached only by a rule that matched, so a stop on a rule that doesn't match leaves the later
    // ones running.
    if (rule.actions.stop) break;
  }
  return applied;
}

// ---- actions ------------------------------------------------------------------------------

Result<TicketRuleState> ticket_rule_state_load(store::Connection& conn, std::int64_t ticket_id) {
  using Row = std::tuple<std::int64_t, std::string, std::string, std::string, std::string>;
  auto r = TV_TRY(store::query_one<Row>(
      conn, "SELECT priority, assessed_by, status, category, rule_template FROM tickets WHERE id = ?1", ticket_id));
  TicketRuleState s;
  s.priority = std::get<0>(r);
  s.assessed_by = std::move(std::get<1>(r));
  s.status = std::move(std::get<2>(r));
  s.category = std::move(std::get<3>(r));
  s.rule_template = std::move(std::get<4>(r));
  return s;
}

// Sources in assessed_by whose priority a rule must not overwrite. Both the change lines and the
// write itself ask this function, so the history text and the stored value agree.
bool priority_set_manually(std::string_view a) {
  return a == "user" || a == "sync" || a == "mcp" || a == "assistant" || a == "connector";
}

// Describes the changes against the state before any write, so it must run on the state loaded
// beforehand. Its comparisons mirror those in apply_ticket_rule_actions; change them together, or
// the event text will tell something other than what was written.
std::vector<std::string> ticket_rule_change_lines(const TicketRuleState& s, const TicketRule& rule) {
  const RuleActions& a = rule.actions;
  std::vector<std::string> lines;
  if (a.priority) {
    if (priority_set_manually(s.assessed_by)) {
      lines.push_back(i18n::tr("priorytet bez zmian (ustawiony ręcznie)", "priority unchanged (set manually)"));
    } else if (*a.priority != s.priority) {
      lines.push_back(i18n::trf("priorytet: {}", "priority: {}", {priority_label(clamp_priority(*a.priority))}));
    }
  }
  if (a.category && *a.category != s.category) {
    lines.push_back(i18n::trf("kategoria: {c}", "category: {c}", {arg("c", *a.category)}));
  }
  if (a.status && *a.status != s.status) {
    lines.push_back(i18n::trf("status: {}", "status: {}", {ticket_status_label(*a.status)}));
  }
  if (a.template_name && *a.template_name != s.rule_template) {
    lines.push_back(i18n::trf("proponowana odpowiedź: {t}", "suggested reply: {t}", {arg("t", *a.template_name)}));
  }
  // Not compared with the present state, since the snooze time is worked out anew from the
  // reference time on each application.
  if (a.snooze) lines.push_back(i18n::trf("odłożone {}", "snoozed {}", {mail::snooze_preset_label(*a.snooze)}));
  if (a.stop) lines.push_back(i18n::tr("dalsze reguły pominięte", "further rules skipped"));
  return lines;
}

// Lines are joined with "; ", so a rule "VIP" with two changes reads like "Rule: VIP — category:
// Billing; further rules skipped", and with none "Rule: VIP (no changes)".
std::string ticket_rule_event_text(std::string_view rule_name, const std::vector<std::string>& lines) {
  if (lines.empty()) return i18n::trf("Reguła: {} (bez zmian)", "Rule: {} (no changes)", {rule_name});
  std::string joined;
  for (const auto& l : lines) {
    if (!joined.empty()) joined += "; ";
    joined += l;
  }
  return i18n::trf("Reguła: {} — {}", "Rule: {} — {}", {rule_name, joined});
}

// Runs several statements without opening a transaction, so the caller should hold one; otherwise
// an error midway leaves the ticket partly changed. Returns whether a ticket field was written,
// while the event is recorded in either case.
Result<bool> apply_ticket_rule_actions(store::Connection& conn, std::int64_t ticket_id, const TicketRule& rule,
                                       std::int64_t reference_time) {
  // State and lines are taken before the first UPDATE; loaded later, the new values would equal
  // the rule's and the event would report no changes.
  const TicketRuleState s = TV_TRY(ticket_rule_state_load(conn, ticket_id));
  const std::vector<std::string> lines = ticket_rule_change_lines(s, rule);
  const RuleActions& a = rule.actions;
  bool wrote = false;
  if (a.priority && *a.priority != s.priority && !priority_set_manually(s.assessed_by)) {
    // The rule becomes the recorded source of the priority along with the value, so a later run
    // can tell it from one set by hand.
    TV_TRY(store::execute(conn, "UPDATE tickets SET priority = ?2, assessed_by = ?3, mood_raised = 0 WHERE id = ?1",
                          ticket_id, *a.priority, kRuleActor));
    wrote = true;
  }
  if (a.category && *a.category != s.category) {
    TV_TRY(store::execute(conn, "UPDATE tickets SET category = ?2 WHERE id = ?1", ticket_id, *a.category));
    wrote = true;
  }
  if (a.status && *a.status != s.status) {
    TV_TRY(store::execute(conn, "UPDATE tickets SET status = ?2, trashed_status = NULL WHERE id = ?1", ticket_id,
                          *a.status));
    // The new status differs from the old one, so a ticket that was closed is being reopened here.
    // Its unfinished close jobs are removed so that they don't act on an open ticket; finished
    // ones stay as they are.
    if (s.status == kStatusClosed) {
      TV_TRY(store::execute(conn, "DELETE FROM close_jobs WHERE ticket_id = ?1 AND done_at IS NULL", ticket_id));
    }
    wrote = true;
  }
  if (a.template_name && *a.template_name != s.rule_template) {
    TV_TRY(store::execute(conn, "UPDATE tickets SET rule_template = ?2 WHERE id = ?1", ticket_id, *a.template_name));
    wrote = true;
  }
  if (a.snooze) {
    // Stays empty for a key that none of the branches knows, which is possible because stored
    // actions are read without validation; the snooze columns are then left alone.
    std::optional<std::int64_t> until;
    const std::string& k = *a.snooze;
    if (k == "later") {
      until = mail::snooze_until_preset(mail::SnoozePreset::Later, reference_time).until;
    } else if (k == "evening") {
      const mail::SnoozeUntil e = mail::snooze_until_preset(mail::SnoozePreset::Evening, reference_time);
      // When the evening preset isn't available for the reference time, the ticket is snoozed
      // until the time of the tomorrow preset instead.
      until = e.available ? e.until : mail::snooze_until_preset(mail::SnoozePreset::Tomorrow, reference_time).until;
    } else if (k == "tomorrow") {
      until = mail::snooze_until_preset(mail::SnoozePreset::Tomorrow, reference_time).until;
    } else if (k == "monday") {
      until = mail::snooze_until_preset(mail::SnoozePreset::Monday, reference_time).until;
    } else if (k == "week") {
      until = mail::snooze_week_instant(reference_time);
    }
    if (until) {
      // Clearing snooze_notified belongs with the new time, so a mark left by an earlier snooze
      // doesn't carry over to this one.
      TV_TRY(store::execute(conn, "UPDATE tickets SET snoozed_until = ?2, snooze_notified = NULL WHERE id = ?1",
                            ticket_id, *until));
      wrote = true;
    }
  }
  if (wrote) {
    // Uses the current clock and not reference_time, which serves only to work out the snooze.
    TV_TRY(store::execute(conn, "UPDATE tickets SET updated_at = ?2 WHERE id = ?1", ticket_id,
                          runtime::clock().unix_seconds()));
    // Comes after all the field updates so that it works from the new priority, status and snooze.
    TV_TRY(refresh_ticket_due(conn, ticket_id));
  }
  // Recorded even when nothing was written, so the history shows that the rule matched.
  TV_TRY(record_ticket_event(conn, ticket_id, kRuleActor, ticket_rule_event_text(rule.name, lines)));
  return wrote;
}

// ---- the run after each sync --------------------------------------------------------------

namespace {

// (ticket, account, status, rules_sync, newest customer message's key)
using SyncCandidate = std::tuple<std::int64_t, std::int64_t, std::string, std::string, std::string>;

// The candidates among the tickets with ids in (after, upto], by id. The message key as the
// migration and the facts compute it: trimmed Message-ID, else "#id".
Result<std::vector<SyncCandidate>> sync_candidates(store::Connection& conn, std::optional<std::int64_t> account_id,
                                                   std::int64_t after, std::int64_t upto, std::int64_t limit) {
  // A ticket qualifies when its newest incoming message has a key other than the one in rules_msg,
  // with NULL there counting as not yet handled. Tickets without incoming mail have a NULL key and
  // drop out. A NULL account takes in all accounts.
  constexpr std::string_view kSql =
      "SELECT id, account_id, status, rules_sync, msg_key FROM (\n"
      "  SELECT t.id, t.account_id, t.status, t.rules_sync, t.rules_msg,\n"
      "         (SELECT coalesce(nullif(trim(m.message_id), ''), '#' || m.id) FROM messages m\n"
      "           WHERE m.ticket_id = t.id AND m.outgoing = 0 ORDER BY m.date DESC, m.id DESC LIMIT 1) AS msg_key\n"
      "    FROM tickets t WHERE (?1 IS NULL OR t.account_id = ?1) AND t.id > ?2 AND t.id <= ?3)\n"
      " WHERE msg_key IS NOT NULL AND coalesce(rules_msg, '') != msg_key\n"
      " ORDER BY id LIMIT ?4";
  return store::query_all<SyncCandidate>(conn, kSql, account_id, after, upto, limit);
}

// The rules for one candidate, inside the caller's transaction; its id goes to `changed` (and to
// `record`) when some rule was applied.
Status sync_candidate_apply(store::Connection& conn, const SyncCandidate& candidate,
                            const std::vector<TicketRule>& rules, std::int64_t now,
                            const RuleChangeRecorder& record, std::vector<std::int64_t>& changed) {
  const auto& [id, account, status, rules_sync, key] = candidate;
  // With no rules, or on a closed ticket, nothing runs, but the message is still marked at the
  // end. Rules added later therefore don't reach back to it; they wait for the next customer
  // message.
  bool run = !rules.empty() && status != kStatusClosed;
  // A "#" key is a row id of this database and means nothing elsewhere, so it is neither looked up
  // in the synced fields nor written to rules_sync.
  const bool local_key = key.starts_with('#');
  if (run && !local_key) {
    if (rules_sync == key) {
      run = false;
    } else {
      // The synced values are held as JSON text, so the key is looked up with its quotes: abc is
      // searched as "abc", quotes included. The search covers the whole account and not just this
      // ticket, and a hit means the rules have already been run for this message.
      auto quoted = Json(key).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
      run = !TV_TRY(store::query_optional<std::int64_t>(
                         conn,
                         "SELECT 1 FROM sync_fields WHERE account_id = ?1 AND kind = 't' AND field = 'rmsg'"
                         " AND value = ?2 LIMIT 1",
                         account, quoted))
                 .has_value();
    }
  }
  if (run) {
    auto facts = TV_TRY(ticket_rule_facts(conn, id));
    if (facts) {
      auto applied = TV_TRY(run_ticket_rules(conn, id, rules, facts->facts, now));
      if (!applied.empty()) {
        if (!local_key) {
          TV_TRY(store::execute(conn, "UPDATE tickets SET rules_sync = ?2 WHERE id = ?1", id, key));
        }
        // Seconds become milliseconds, and a message dated in the future is held to the present:
        // date 1000 with now 900 gives 900000, not 1000000.
        const std::int64_t stamp = std::min(facts->message_date, now) * 1000;
        if (record) TV_TRY(record(conn, account, id, stamp));
        changed.push_back(id);
      }
    }
  }
  // Done whether or not a rule ran, as otherwise the ticket would be picked again on each run. It
  // shares the caller's transaction with the rule's changes, so an error before the commit leaves
  // the message unmarked and it can be tried again.
  TV_TRY(store::execute(conn, "UPDATE tickets SET rules_msg = ?2 WHERE id = ?1", id, key));
  return {};
}

// The end of the next range of up to `count` tickets after `after`, by id, and whether it is the
// last; nothing when no ticket is left.
struct TicketRange {
  std::int64_t upto = 0;
  bool last = false;
};
Result<std::optional<TicketRange>> ticket_range_next(store::Connection& conn, std::int64_t after, std::int64_t count) {
  // The inner query is limited first, so max(id) is the end of this range and not of the table.
  // With a count of 500 and 120 tickets left, seen is 120 and the range is the last; with exactly
  // 500 left it isn't, and the next call finds NULL and returns nothing.
  const auto [upto, seen] = TV_TRY((store::query_one<std::tuple<std::optional<std::int64_t>, std::int64_t>>(
      conn, "SELECT max(id), count(*) FROM (SELECT id FROM tickets WHERE id > ?1 ORDER BY id LIMIT ?2)", after,
      count)));
  if (!upto) return std::optional<TicketRange>{};
  return std::optional<TicketRange>{TicketRange{*upto, seen < count}};
}

}  // namespace

// Searches the tickets in id ranges and takes the lock anew for each, so other work can reach the
// store in between. The finder must keep to its range and to the number still wanted. A limit of
// zero or less returns an empty list without locking.
Result<std::vector<std::int64_t>> ticket_candidates_in_steps(const store::StoreLocker& lock, std::int64_t limit,
                                                             const TicketCandidateFinder& find) {
  std::vector<std::int64_t> found;
  for (std::int64_t after = 0; static_cast<std::int64_t>(found.size()) < limit;) {
    auto g = TV_TRY(lock());
    const auto range = TV_TRY(ticket_range_next(g.conn(), after, kCandidateScanStep));
    if (!range) break;
    const auto part = TV_TRY(find(g.conn(), after, range->upto, limit - static_cast<std::int64_t>(found.size())));
    found.insert(found.end(), part.begin(), part.end());
    if (range->last) break;
    // Moves on by the scanned range, not by the last id found, so stretches without candidates are
    // passed over too.
    after = range->upto;
  }
  return found;
}

// Handles up to limit tickets in one transaction under the caller's connection: an error on one
// returns before the commit, so none of them is kept. Suited to small limits; the variant in steps
// below splits the work.
Result<std::vector<std::int64_t>> ticket_rules_sync_run(store::Connection& conn,
                                                        std::optional<std::int64_t> account_id,
                                                        std::int64_t limit, const RuleChangeRecorder& record) {
  auto candidates = TV_TRY(sync_candidates(conn, account_id, 0, std::numeric_limits<std::int64_t>::max(), limit));
  std::vector<std::int64_t> changed;
  if (candidates.empty()) return changed;
  const std::vector<TicketRule> rules = ticket_rules_enabled_only(TV_TRY(ticket_rules_load(conn)));
  auto tx = TV_TRY(store::begin_transaction(conn));
  // Read once, so all tickets of the run share one reference time for their snoozes.
  const std::int64_t now = runtime::clock().unix_seconds();
  for (const SyncCandidate& c : candidates) TV_TRY(sync_candidate_apply(conn, c, rules, now, record, changed));
  TV_TRY(tx.commit());
  return changed;
}

// First collects candidate ids under short locks, then applies the rules in steps of about the
// given budget, each with its own lock and transaction. Steps already committed stay in place when
// a later one fails.
Result<std::vector<std::int64_t>> ticket_rules_sync_run_steps(const store::StoreLocker& lock,
                                                              std::optional<std::int64_t> account_id,
                                                              std::chrono::milliseconds budget,
                                                              std::int64_t limit, const RuleChangeRecorder& record) {
  const std::vector<std::int64_t> found = TV_TRY(ticket_candidates_in_steps(
      lock, limit,
      [&](store::Connection& conn, std::int64_t after, std::int64_t upto,
          std::int64_t left) -> Result<std::vector<std::int64_t>> {
        std::vector<std::int64_t> ids;
        for (const SyncCandidate& c : TV_TRY(sync_candidates(conn, account_id, after, upto, left)))
          ids.push_back(std::get<0>(c));
        return ids;
      }));
  std::vector<std::int64_t> changed;
  for (std::size_t next = 0; next < found.size();) {
    auto g = TV_TRY(lock());
    store::Connection& conn = g.conn();
    // Loaded again in each step, because the rules may have been edited while the lock was free.
    const std::vector<TicketRule> rules = ticket_rules_enabled_only(TV_TRY(ticket_rules_load(conn)));
    auto tx = TV_TRY(store::begin_transaction(conn));
    const std::int64_t now = runtime::clock().unix_seconds();
    const auto started = std::chrono::steady_clock::now();
    std::vector<std::int64_t> step_changed;
    // The budget is tested after each ticket, so a step handles at least one even with a budget of
    // zero and the outer loop moves forward. A step can overrun by the time of its last ticket.
    do {
      const std::int64_t id = found[next++];
      // Asks again for this one ticket, since it may have been handled, changed or deleted since
      // the search. The range is open at the bottom, so for id 42 it is (41, 42], which yields one
      // candidate or none.
      for (const SyncCandidate& c : TV_TRY(sync_candidates(conn, account_id, id - 1, id, 1)))
        TV_TRY(sync_candidate_apply(conn, c, rules, now, record, step_changed));
    } while (next < found.size() && std::chrono::steady_clock::now() - started < budget);
    TV_TRY(tx.commit());
    // Joined to the result only after the commit, so the list holds ids whose changes are really
    // stored.
    changed.insert(changed.end(), step_changed.begin(), step_changed.end());
  }
  return changed;
}

}  // namespace torvelle::tickets
