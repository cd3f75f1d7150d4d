/*
 * Finds out who stands behind a ticket and which outside customer that is, links tickets to tasks
 * that exist already, and prepares and orders the data for matching the two. ticket_client_info
 * gathers client, company and domains; connector_map_lookup turns that result into a customer
 * number remembered in connector_maps. link_existing_task and match_candidates_enrich are both
 * built on this pair. The functions given a Connection use it as it is, while
 * zeltra_task_map_refresh takes the Store lock itself.
 */
#include "connectors/client.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <unicode/uchar.h>

#include "connectors/http.h"
#include "i18n/i18n.h"
#include "lib/unicode.h"
#include "runtime/clock.h"
#include "store/sqlite.h"
#include "store/store.h"
#include "tickets/ticket_status.h"

namespace torvelle::connectors {

namespace {

// Reads the whole string as a decimal number with an optional sign. Anything else, such as blanks,
// an empty string or a lone sign, gives nothing.
std::optional<std::int64_t> decimal_i64(std::string_view s) {
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  unsigned long long v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const unsigned d = static_cast<unsigned>(c - '0');
    // The limit here is 2^63, the magnitude of the lowest int64. With v = 922337203685477580 and d
    // = 8 the right side equals v and the digit is taken; with d = 9 it is one lower and the
    // number is refused.
    if (v > (9223372036854775808ULL - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  if (!neg && v > 9223372036854775807ULL) return std::nullopt;
  // Negating while still unsigned avoids signed overflow for -2^63, whose positive counterpart
  // does not fit in int64.
  return neg ? static_cast<std::int64_t>(0 - v) : static_cast<std::int64_t>(v);
}

// Compared byte by byte, so a word is caught only if it arrives in lower case and, as with sie or
// sredni, without Polish diacritics.
constexpr std::string_view kStopWords[] = {"ze",     "dla",     "nie",      "sie",      "jak",      "lub",
                                           "pod",    "nad",     "the",      "and",      "for",      "oraz",
                                           "przy",   "przez",   "niski",    "niska",    "pilne",    "wysoki",
                                           "wysoka", "sredni",  "srednia",  "normalny", "normalna", "krytyczny"};

}  // namespace

Result<TicketClient> ticket_client_info(store::Connection& conn, std::int64_t ticket_id) {
  // The LEFT JOIN keeps a ticket that has no client: its client texts become empty instead of the
  // row vanishing. The ticket's own company wins over the client's.
  auto row = TV_TRY((store::query_optional<std::tuple<std::optional<std::int64_t>, std::optional<std::int64_t>,
                                                       std::string, std::string, std::string>>(
      conn,
      "SELECT t.client_id, coalesce(t.company_id, c.company_id), coalesce(c.name, ''), coalesce(c.email, ''), "
      "coalesce(c.domain, '') FROM tickets t LEFT JOIN clients c ON c.id = t.client_id WHERE t.id = ?1",
      ticket_id)));
  if (!row) return AppError::msg("nie ma takiego zgłoszenia");
  TicketClient out;
  std::string domain;
  std::tie(out.client_id, out.company_id, out.client_name, out.client_email, domain) = std::move(*row);
  if (out.company_id) {
    auto company = TV_TRY((store::query_optional<std::tuple<std::string, std::string>>(
        conn, "SELECT name, domains FROM companies WHERE id = ?1", *out.company_id)));
    if (company) {
      out.company_name = std::get<0>(*company);
      // The list counts as a whole: text that is not JSON, or an array with one element that is no
      // string, adds no domain, and the call still succeeds.
      try {
        const auto list = nlohmann::json::parse(std::get<1>(*company));
        if (list.is_array() && std::all_of(list.begin(), list.end(), [](const auto& d) { return d.is_string(); }))
          for (const auto& d : list) out.domains.push_back(d.template get<std::string>());
      } catch (...) {
      }
    }
  }
  if (!domain.empty() && std::find(out.domains.begin(), out.domains.end(), domain) == out.domains.end())
    out.domains.push_back(domain);
  return out;
}

Result<std::pair<std::optional<std::int64_t>, std::string>> ticket_client_dates(store::Connection& conn,
                                                                                 std::int64_t ticket_id) {
  const auto first = TV_TRY(store::query_one<std::optional<std::int64_t>>(
      conn, "SELECT min(date) FROM messages WHERE ticket_id = ?1 AND outgoing = 0", ticket_id));
  // The id decides between messages of the same date, so the pick does not vary from call to call.
  auto latest = TV_TRY((store::query_optional<std::tuple<std::string, std::string>>(
      conn,
      "SELECT body_text, preview FROM messages WHERE ticket_id = ?1 AND outgoing = 0 ORDER BY date DESC, id DESC "
      "LIMIT 1",
      ticket_id)));
  std::string text;
  if (latest) {
    const auto& [body, preview] = *latest;
    // A body of nothing but white space is replaced by the preview.
    text = std::string(unicode::cut_chars(unicode::trim(body).empty() ? preview : body, 20000));
  }
  return std::pair<std::optional<std::int64_t>, std::string>{first, std::move(text)};
}

Result<std::optional<std::pair<std::string, std::string>>> connector_map_get(store::Connection& conn,
                                                                             std::int64_t connector_id,
                                                                             std::string_view kind, std::int64_t local_id) {
  auto row = TV_TRY((store::query_optional<std::tuple<std::string, std::string>>(
      conn, "SELECT external_id, parent FROM connector_maps WHERE connector_id = ?1 AND kind = ?2 AND local_id = ?3",
      connector_id, kind, local_id)));
  if (!row) return std::optional<std::pair<std::string, std::string>>();
  return std::optional<std::pair<std::string, std::string>>(
      std::pair<std::string, std::string>{std::get<0>(*row), std::get<1>(*row)});
}

Result<std::optional<std::int64_t>> connector_map_lookup(store::Connection& conn, std::int64_t connector_id,
                                                         const TicketClient& client) {
  std::optional<std::pair<std::string, std::string>> found;
  // The company's entry goes before the person's. Once one is found the person is not asked for,
  // even if the entry's text is no decimal number and the result is therefore empty.
  if (client.company_id) found = TV_TRY(connector_map_get(conn, connector_id, "company", *client.company_id));
  if (!found && client.client_id) found = TV_TRY(connector_map_get(conn, connector_id, "person", *client.client_id));
  if (!found) return std::optional<std::int64_t>();
  return decimal_i64(found->first);
}

Result<std::optional<std::int64_t>> connector_map_contact(store::Connection& conn, std::int64_t connector_id,
                                                          std::optional<std::int64_t> client_id, std::int64_t customer) {
  if (!client_id) return std::optional<std::int64_t>();
  auto found = TV_TRY(connector_map_get(conn, connector_id, "contact", *client_id));
  // A contact counts only under the customer stored as its parent. If it was stored under 12 and
  // customer 15 is asked for, the result is empty rather than a contact of the wrong customer.
  if (!found || found->second != std::to_string(customer)) return std::optional<std::int64_t>();
  return decimal_i64(found->first);
}

Status link_existing_task(store::Connection& conn, const ConnectorRow& connector, std::string_view base_address,
                          std::int64_t ticket_id, const ZeltraOpenTask& task, std::string_view actor) {
  // Four refusals come before the first write: an unknown ticket, a connector bound to another
  // account, a task already linked through this connector, and a ticket that already has a task
  // there. A connector without an account takes tickets of any account.
  auto account = TV_TRY(store::query_optional<std::int64_t>(conn, "SELECT account_id FROM tickets WHERE id = ?1", ticket_id));
  if (!account) return msg_error("nie ma takiego zgłoszenia", "no such ticket");
  if (connector.account_id && *connector.account_id != *account)
    return msg_error("ta wtyczka jest przypisana do innego konta pocztowego",
                     "this connector is assigned to a different mail account");
  const auto linked = TV_TRY(linked_external_ids(conn, connector.id));
  if (linked.contains(task.number))
    return AppError::msg(i18n::trf("zadanie {} jest już połączone z innym zgłoszeniem",
                                   "task {} is already linked to another ticket", {task.number}));
  auto has = TV_TRY(store::query_optional<std::int64_t>(
      conn, "SELECT 1 FROM ticket_links WHERE ticket_id = ?1 AND connector_id = ?2", ticket_id, connector.id));
  if (has)
    return msg_error("to zgłoszenie ma już zadanie w tej wtyczce", "this ticket already has a task in this connector");
  TV_TRY(store::execute(conn,
                        "INSERT INTO ticket_links (ticket_id, connector_id, external_id, url, status, done, "
                        "last_checked, last_error) VALUES (?1, ?2, ?3, ?4, ?5, 0, ?6, NULL)",
                        ticket_id, connector.id, task.number, zeltra_url(base_address, ""),
                        zeltra_status_label(task.status), runtime::clock().unix_seconds()));
  if (task.customer > 0) {
    const std::string customer = std::to_string(task.customer);
    TV_TRY(connector_map_put(conn, connector.id, "task", ticket_id, "", customer));
    const TicketClient client = TV_TRY(ticket_client_info(conn, ticket_id));
    const auto known = TV_TRY(connector_map_lookup(conn, connector.id, client));
    // A number already known is kept. A new one goes to the company if there is one, so that
    // tickets of its other clients find it too; the person's entry is written only when there is
    // no company.
    if (!known) {
      if (client.company_id) TV_TRY(connector_map_put(conn, connector.id, "company", *client.company_id, customer, ""));
      else if (client.client_id) TV_TRY(connector_map_put(conn, connector.id, "person", *client.client_id, customer, ""));
    }
  }
  const std::string name(unicode::cut_chars(task.name, 120));
  TV_TRY(tickets::record_ticket_event(
      conn, ticket_id, actor,
      i18n::trf("Połączono z istniejącym zadaniem {} w „{}”: {}", "Linked to the existing task {} in “{}”: {}",
                {task.number, connector.name, name})));
  return {};
}

Result<std::unordered_set<std::string>> linked_external_ids(store::Connection& conn, std::int64_t connector_id) {
  auto rows = TV_TRY(store::query_all<std::string>(conn, "SELECT external_id FROM ticket_links WHERE connector_id = ?1",
                                                    connector_id));
  return std::unordered_set<std::string>(rows.begin(), rows.end());
}

Result<std::map<std::string, std::int64_t>> zeltra_task_map_refresh(store::Store& store, std::int64_t connector_id) {
  // The guard lives until the function returns, so the map is loaded with the lock held.
  auto g = TV_TRY(store::store_lock(store));
  return connector_task_map_load(g.conn(), connector_id);
}

void zeltra_task_map_set(ZeltraConnector& connection, std::map<std::string, std::int64_t> map) {
  connection.task_map = std::move(map);
}

Result<std::vector<MatchCandidate>> match_candidates_enrich(store::Connection& conn, std::int64_t connector_id,
                                                            const std::vector<CandidateRow>& rows) {
  std::vector<MatchCandidate> out;
  out.reserve(rows.size());
  // The order of the rows is kept. A ticket that does not exist fails the whole call, because
  // ticket_client_info reports it as an error; a customer without a remembered number only leaves
  // customer_id empty.
  for (const auto& [ticket, subject, created] : rows) {
    const TicketClient client = TV_TRY(ticket_client_info(conn, ticket));
    MatchCandidate m;
    m.customer_id = TV_TRY(connector_map_lookup(conn, connector_id, client));
    m.subject = subject;
    m.name = client.company_name.empty() ? client.client_name : client.company_name;
    m.domains = client.domains;
    m.ticket_id = ticket;
    m.created_at = created;
    out.push_back(std::move(m));
  }
  return out;
}

std::vector<std::string> match_word_keep(const std::vector<std::string>& words) {
  std::vector<std::string> out;
  for (const auto& w : words) {
    // Characters count here, not bytes: a two-letter word with one Polish letter takes three bytes
    // and is still dropped.
    if (unicode::char_count(w) < 3) continue;
    if (std::find(std::begin(kStopWords), std::end(kStopWords), w) != std::end(kStopWords)) continue;
    out.push_back(w);
  }
  return out;
}

std::optional<std::string> code_token_next(const std::vector<std::string>& words, std::size_t& pos) {
  while (pos < words.size()) {
    // pos moves on before the tests, so the next call starts behind the word returned. From pos 0
    // in {pilne, fv2024, abc} the first call gives fv2024 and leaves pos at 2; the second gives
    // nothing and leaves it at 3.
    const std::string& w = words[pos++];
    if (w.size() < 4) continue;
    bool digit = false, letter = false;
    std::size_t i = 0;
    while (i < w.size()) {
      const char32_t c = unicode::next_char(w, i);
      if (c >= '0' && c <= '9') digit = true;
      else if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC)) letter = true;
    }
    if (digit && letter) return w;
  }
  return std::nullopt;
}

void order_scored_tasks(std::vector<ScoredTask>& tasks) {
  // A missing score counts as -1 and so lands behind scores of 0 and more.
  std::stable_sort(tasks.begin(), tasks.end(),
                   [](const ScoredTask& a, const ScoredTask& b) { return a.score.value_or(-1) > b.score.value_or(-1); });
}

void order_customers(std::vector<CustomerRow>& customers) {
  std::vector<std::pair<std::string, CustomerRow>> keyed;
  keyed.reserve(customers.size());
  // std::move is only a cast at this point: the key is computed before the pair's constructor
  // takes the contents of the row. Making the keys first also spares lowering the symbols again in
  // the comparisons.
  for (auto& c : customers) keyed.emplace_back(unicode::to_lower(c.symbol), std::move(c));
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  customers.clear();
  for (auto& [key, c] : keyed) customers.push_back(std::move(c));
}

void order_match_suggestions(std::vector<MatchSuggestion>& suggestions) {
  std::stable_sort(suggestions.begin(), suggestions.end(), [](const MatchSuggestion& a, const MatchSuggestion& b) {
    if (a.score != b.score) return a.score > b.score;
    return a.ticket_id < b.ticket_id;
  });
}

}  // namespace torvelle::connectors
