// Which open Zeltra task belongs to which ticket: the normalised form of a text, the key of a
// company name, the word list of a title, the score of one (ticket, task) pair with its reasons,
// and the one-to-one pairing of a connector's open tickets with its open tasks; and the commands
// that list, propose and link existing tasks.
// The text functions and scores are pure (apart from the local time zone); everything here only
// reads, except the linking, which writes through link_existing_task.
#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "connectors/client.h"
#include "connectors/zeltra/access.h"
#include "lib/error.h"
#include "lib/json_fwd.h"

namespace torvelle {
struct App;
}
namespace torvelle::store {
class Connection;
class Store;
}  // namespace torvelle::store

namespace torvelle::connectors {

std::string match_text_normalize(std::string_view text);
std::string company_name_key(std::string_view name);
// Sorted by bytes, without duplicates.
std::vector<std::string> title_tokens(std::string_view text);
std::vector<std::string> identifier_tokens(const std::vector<std::string>& tokens);

struct TaskScore {
  std::string task_number;
  std::vector<std::string> reasons;
  std::int64_t ticket_id = 0;
  std::int64_t score = 0;
};

// A task or a ticket with what scoring needs of it worked out once.
struct ScoringTask {
  const ZeltraOpenTask* task = nullptr;
  std::vector<std::string> tokens;
  std::vector<std::string> ids;
  std::string customer_key;
  std::optional<std::int64_t> entered;  // the instant of the local entry time
};
struct ScoringTicket {
  const MatchCandidate* candidate = nullptr;
  std::vector<std::string> tokens;
  std::vector<std::string> ids;
  std::string company_key;
  std::vector<std::string> domain_keys;
};
ScoringTask scoring_task(const ZeltraOpenTask& task);
ScoringTicket scoring_ticket(const MatchCandidate& candidate);
std::optional<TaskScore> ticket_task_score(const ScoringTask& task, const ScoringTicket& ticket);
std::optional<TaskScore> ticket_task_score(const ZeltraOpenTask& task, const MatchCandidate& candidate);
// A local "%Y-%m-%d %H:%M:%S": the earlier instant of a doubled time, none for a missing one.
std::optional<std::int64_t> zeltra_local_instant(std::string_view text);

// Open, unlinked tickets of the connector's account, newest message first, at most 1000.
Result<std::vector<MatchCandidate>> zeltra_match_candidates(store::Connection& conn, const ConnectorRow& connector,
                                                            std::optional<std::int64_t> ticket_id);

struct TaskMatch {
  ZeltraOpenTask task;
  std::optional<std::int64_t> score;
  std::vector<std::string> reasons;
};
Result<std::vector<TaskMatch>> zeltra_tasks_for_ticket(store::Store& store, std::int64_t ticket_id,
                                                       std::int64_t connector_id, std::stop_token stop = {});
// The selected pairs, best first; each ticket and task at most once.
std::vector<TaskScore> zeltra_match_pairs(const std::vector<ZeltraOpenTask>& tasks,
                                          const std::vector<MatchCandidate>& candidates);

Result<TicketLink> zeltra_link_by_number(store::Store& store, std::int64_t connector_id, std::int64_t ticket_id,
                                         std::string_view task_number, std::string_view actor,
                                         std::stop_token stop = {});

Json zeltra_open_task_json(const ZeltraOpenTask& task);

struct ZeltraPair {
  std::int64_t ticket_id = 0;
  std::string task_number;
};
Result<ZeltraPair> zeltra_pair_from_json(const Json& value);

// ---- commands -----------------------------------------------------------------------------

Result<Json> zeltra_ticket_tasks(store::Store& store, std::int64_t ticket_id, std::int64_t connector_id);
Result<Json> zeltra_match_suggest(store::Store& store, std::int64_t connector_id);
Result<Json> zeltra_link_task(App& app, store::Store& store, std::int64_t ticket_id, std::int64_t connector_id,
                              std::string task_number);
Result<Json> zeltra_link_tasks(App& app, store::Store& store, std::int64_t connector_id, std::vector<ZeltraPair> pairs);

}  // namespace torvelle::connectors
