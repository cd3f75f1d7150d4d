// Ticket rules: user-defined condition-and-action records that run on tickets after each sync,
// on demand for chosen tickets, and as a preview. Here: the records and their JSON forms (the
// stored texts are read leniently, the editor's input strictly), the three checks every writer
// runs before storing a rule, the store reads, the facts of one ticket that conditions test, the
// matching, the run over one ticket, and the application of one rule's actions with its history
// line. Checks, matching and change lines are pure; everything else runs on a connection the
// caller holds under the Store lock and opens no transaction of its own. Any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/error.h"
#include "lib/json_fwd.h"
#include "store/store.h"

namespace torvelle {
template <class T>
class JsonResult;
}
namespace torvelle::store {
class Connection;
}

namespace torvelle::tickets {

inline constexpr std::size_t kRuleNameMax = 120;
inline constexpr std::size_t kRuleMaxConditions = 20;
inline constexpr std::size_t kRuleValueMax = 500;
inline constexpr std::size_t kRuleCategoryMax = 200;
// The actor of rule history lines and the assessor of the priorities rules set.
inline constexpr std::string_view kRuleActor = "trule";

struct RuleCondition {
  std::string kind;
  std::string value;
  bool operator==(const RuleCondition&) const = default;
};

struct RuleActions {
  std::optional<std::int64_t> priority;
  std::optional<std::string> category;
  std::optional<std::string> status;
  std::optional<std::string> template_name;
  std::optional<std::string> snooze;
  bool stop = false;
  bool operator==(const RuleActions&) const = default;
};

struct TicketRule {
  std::int64_t id = 0;
  std::string name;
  bool enabled = true;
  bool match_all = true;
  std::vector<RuleCondition> conditions;
  RuleActions actions;
  std::int64_t position = 0;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
};

// A rule as the editor (or another device) sends it.
struct RuleInput {
  std::string name;
  bool enabled = true;
  bool match_all = true;
  std::vector<RuleCondition> conditions;
  RuleActions actions;
};

// ---- text keys and checks -----------------------------------------------------------------
// The key of the name column: collapsed, then fold_diacritics (lower case, accents off).
std::string name_key_folded(std::string_view name);

Result<std::string> validate_ticket_rule_name(std::string_view name);
Result<std::vector<RuleCondition>> validate_ticket_rule_conditions(std::vector<RuleCondition> conditions);
Result<RuleActions> validate_ticket_rule_actions(RuleActions actions);
// Name, then conditions, then actions; the first failure wins.
Result<RuleInput> validate_rule_input(RuleInput input);

// ---- JSON ---------------------------------------------------------------------------------
Json conditions_json(const std::vector<RuleCondition>& conditions);
Json actions_json(const RuleActions& actions);
// Compact texts, keys in their fixed order: what the columns hold.
std::string conditions_to_json(const std::vector<RuleCondition>& conditions);
std::string actions_to_json(const RuleActions& actions);
Json ticket_rule_to_json(const TicketRule& rule);

// Readers of JSON values: "kind" required, a missing "value" is ''; every action optional,
// a missing "stop" false; other members ignored; a wrong type fails naming the member.
JsonResult<std::vector<RuleCondition>> conditions_read(const Json& value, std::string_view key);
JsonResult<RuleActions> actions_read(const Json& value, std::string_view key);
// The editor's rule under `key` of the command arguments, strictly.
JsonResult<RuleInput> rule_input_read(const Json& args, std::string_view key);
// Stored column texts: an unreadable text gives no conditions, or no actions with stop false.
std::vector<RuleCondition> conditions_from_text(std::string_view text);
RuleActions actions_from_text(std::string_view text);

// ---- store --------------------------------------------------------------------------------
// Every rule, enabled or not, by "position, coalesce(sync_key, ''), id".
Result<std::vector<TicketRule>> ticket_rules_load(store::Connection& conn);
std::vector<TicketRule> ticket_rules_enabled_only(std::vector<TicketRule> rules);
// "No such rule." without a row.
Result<TicketRule> ticket_rule_get(store::Connection& conn, std::int64_t id);
// The rule whose name key equals the folded key of `name`.
Result<std::optional<TicketRule>> ticket_rule_find_by_name(store::Connection& conn, std::string_view name);

struct WireRule {
  RuleInput rule;
  std::int64_t position = 0;
};
// A rule read from its synced fields and checked. `field(name)` gives the stored value of each of
// "name", "on", "all", "conds", "acts" and "pos", or the field's default when none is stored; a
// value of the wrong type reads as an edit's default, then the whole rule passes an edit's checks.
using WireFieldReader = std::function<Result<Json>(std::string_view field)>;
Result<WireRule> ticket_rule_from_wire(const WireFieldReader& field);

// ---- facts and matching -------------------------------------------------------------------
struct TicketRuleFacts {
  std::string sender;                 // forwarded-from address or sender, trimmed, ASCII lower case
  std::vector<std::string> subjects;  // the message's subject, then the ticket's when it differs
  std::string body;                   // text body, else the HTML as text, else the preview
  std::string account_email;          // ASCII lower case
  std::string mood;
  std::optional<std::string> company;
  bool has_attachments = false;
};

struct TicketFactsRead {
  std::string message_key;  // trimmed Message-ID, or "#" and the row id
  std::int64_t message_date = 0;
  TicketRuleFacts facts;
};

// The facts of the ticket's newest customer message; none without one (or without the ticket).
Result<std::optional<TicketFactsRead>> ticket_rule_facts(store::Connection& conn, std::int64_t ticket_id);
bool ticket_rule_condition_matches(const RuleCondition& condition, const TicketRuleFacts& facts);
// The rule's conditions over the facts (all or any, lazily); the enabled flag is not consulted
// and a rule without conditions never matches.
bool ticket_rule_matches(const TicketRule& rule, const TicketRuleFacts& facts);
// The enabled rules in the order given; the names of those applied, until one with stop.
Result<std::vector<std::string>> run_ticket_rules(store::Connection& conn, std::int64_t ticket_id,
                                                  const std::vector<TicketRule>& rules,
                                                  const TicketRuleFacts& facts, std::int64_t now);

// ---- actions ------------------------------------------------------------------------------
struct TicketRuleState {
  std::int64_t priority = 0;
  std::string assessed_by;
  std::string status;
  std::string category;
  std::string rule_template;
};

Result<TicketRuleState> ticket_rule_state_load(store::Connection& conn, std::int64_t ticket_id);
// user, sync, mcp, assistant, connector.
bool priority_set_manually(std::string_view assessed_by);
// One line per action that would change something, plus the manual-priority, snooze and stop
// lines, in the UI language.
std::vector<std::string> ticket_rule_change_lines(const TicketRuleState& state, const TicketRule& rule);
// The history line of one application.
std::string ticket_rule_event_text(std::string_view rule_name, const std::vector<std::string>& lines);
// Applies the rule's actions and writes its history line; true when something was written.
Result<bool> apply_ticket_rule_actions(store::Connection& conn, std::int64_t ticket_id, const TicketRule& rule,
                                       std::int64_t reference_time);

// ---- the run after each sync --------------------------------------------------------------
// For work over every ticket in steps: the ids of up to `limit` candidates, looked for over
// kCandidateScanStep tickets per step by id, each step under its own lock taken through `lock`.
// `find(conn, after, upto, left)` gives the ids of the candidates, at most `left`, among the
// tickets with ids in (after, upto].
inline constexpr std::int64_t kCandidateScanStep = 2000;
using TicketCandidateFinder =
    std::function<Result<std::vector<std::int64_t>>(store::Connection&, std::int64_t, std::int64_t, std::int64_t)>;
Result<std::vector<std::int64_t>> ticket_candidates_in_steps(const store::StoreLocker& lock, std::int64_t limit,
                                                             const TicketCandidateFinder& find);

// Told of each ticket some rule was applied to, inside the transaction that applied it, with the
// ticket's account and the stamp for what changed (the causing message's date, at most now, in
// ms). An error rolls the change back with the rest of its transaction. The account run passes
// state sync's capture here, so a rule's change and its record for other computers land together.
using RuleChangeRecorder = std::function<Status(store::Connection& conn, std::int64_t account_id,
                                                std::int64_t ticket_id, std::int64_t stamp_ms)>;

inline constexpr std::int64_t kRuleSyncCandidates = 480;
// Tickets (of the account, or of all) whose newest customer message the rules have not seen,
// up to `limit` by id, in one transaction rolled back whole on error. Gives the ids of the
// tickets some rule was applied to; each is told to `record` (when set) as it changes.
Result<std::vector<std::int64_t>> ticket_rules_sync_run(store::Connection& conn,
                                                        std::optional<std::int64_t> account_id,
                                                        std::int64_t limit = kRuleSyncCandidates,
                                                        const RuleChangeRecorder& record = {});
// The same in steps, each under its own lock taken through `lock`: the tickets are looked at a
// range of ids per step, then the candidates found get the rules in transactions of about
// `budget` each (one ticket at least), each candidate read again in its step, so a ticket changed
// between the steps is judged as it is. Looking at every ticket in one hold took about 60 ms at
// 20,000 tickets after every sync, with nothing to do. An error rolls back its step; the tickets
// of the steps before keep their rules and marks, which are written together.
Result<std::vector<std::int64_t>> ticket_rules_sync_run_steps(const store::StoreLocker& lock,
                                                              std::optional<std::int64_t> account_id,
                                                              std::chrono::milliseconds budget,
                                                              std::int64_t limit = kRuleSyncCandidates,
                                                              const RuleChangeRecorder& record = {});

}  // namespace torvelle::tickets
