// Who is on the customer side of a ticket (its client and company, the company's mail domains),
// what that customer wrote, and the outside customer and contact numbers remembered per connector;
// linking a ticket to a task that exists already; and the framework's side of matching tickets
// with open outside tasks (candidates, word filters, orderings). The Zeltra connector builds on
// them. Reads and writes run on a connection the caller holds under the Store lock; the filters
// and orderings are pure.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_set>
#include <utility>
#include <vector>

#include "connectors/records.h"
#include "lib/error.h"

namespace torvelle::store {
class Connection;
class Store;
}  // namespace torvelle::store

namespace torvelle::connectors {

struct TicketClient {
  std::optional<std::int64_t> company_id;
  std::optional<std::int64_t> client_id;
  std::string company_name;
  std::vector<std::string> domains;
  std::string client_name;
  std::string client_email;
};

Result<TicketClient> ticket_client_info(store::Connection& conn, std::int64_t ticket_id);
// (first incoming time, latest incoming text of at most 20,000 characters)
Result<std::pair<std::optional<std::int64_t>, std::string>> ticket_client_dates(store::Connection& conn,
                                                                                 std::int64_t ticket_id);
Result<std::optional<std::pair<std::string, std::string>>> connector_map_get(store::Connection& conn,
                                                                             std::int64_t connector_id,
                                                                             std::string_view kind, std::int64_t local_id);
Result<std::optional<std::int64_t>> connector_map_lookup(store::Connection& conn, std::int64_t connector_id,
                                                         const TicketClient& client);
Result<std::optional<std::int64_t>> connector_map_contact(store::Connection& conn, std::int64_t connector_id,
                                                          std::optional<std::int64_t> client_id, std::int64_t customer);

// ---- linking an existing task -------------------------------------------------------------

Status link_existing_task(store::Connection& conn, const ConnectorRow& connector, std::string_view base_address,
                          std::int64_t ticket_id, const ZeltraOpenTask& task, std::string_view actor);
Result<std::unordered_set<std::string>> linked_external_ids(store::Connection& conn, std::int64_t connector_id);
// Without the Store lock held.
Result<std::map<std::string, std::int64_t>> zeltra_task_map_refresh(store::Store& store, std::int64_t connector_id);
void zeltra_task_map_set(ZeltraConnector& connection, std::map<std::string, std::int64_t> map);

// ---- match candidates ---------------------------------------------------------------------

struct MatchCandidate {
  std::optional<std::int64_t> customer_id;
  std::string subject;
  std::string name;
  std::vector<std::string> domains;
  std::int64_t ticket_id = 0;
  std::int64_t created_at = 0;
};

// A candidate row: (ticket id, subject, creation time).
using CandidateRow = std::tuple<std::int64_t, std::string, std::int64_t>;

Result<std::vector<MatchCandidate>> match_candidates_enrich(store::Connection& conn, std::int64_t connector_id,
                                                            const std::vector<CandidateRow>& rows);
// Words of at least 3 characters that are not stop words.
std::vector<std::string> match_word_keep(const std::vector<std::string>& words);
// The next word from `pos` on of at least 4 bytes with an ASCII digit and a letter; advances `pos`.
std::optional<std::string> code_token_next(const std::vector<std::string>& words, std::size_t& pos);

struct ScoredTask {
  ZeltraOpenTask task;
  std::optional<int> score;
};
struct CustomerRow {
  std::int64_t id = 0;
  std::string symbol;
  std::string name;
};
struct MatchSuggestion {
  std::int64_t ticket_id = 0;
  std::string task;
  int score = 0;
};

// Stable sorts: score highest first (no score last); symbol by lower-cased bytes; score highest
// first, then ticket id lowest first.
void order_scored_tasks(std::vector<ScoredTask>& tasks);
void order_customers(std::vector<CustomerRow>& customers);
void order_match_suggestions(std::vector<MatchSuggestion>& suggestions);

}  // namespace torvelle::connectors
