/*
 * Pairs open Zeltra tasks with tickets by comparing titles, customers and dates, and links the
 * pairs that are chosen. Titles and company names are first reduced to folded tokens and keys,
 * held in ScoringTask and ScoringTicket, and ticket_task_score turns two of these into a score
 * with its reasons or into nothing. One path lists the unlinked tasks for a single ticket, another
 * proposes one-to-one pairs for many tickets, and linking takes task numbers and looks them up in
 * a freshly read list. Zeltra is asked before the Store lock is taken, so a slow reply doesn't
 * hold up the Store.
 */
#include "connectors/zeltra/match.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <nlohmann/json.hpp>
#include <set>

#include "lib/mail_changed.h"
#include "connectors/zeltra/form.h"
#include "connectors/zeltra/tasks.h"
#include "i18n/i18n.h"
#include "lib/unicode.h"
#include "store/sqlite.h"
#include "store/store.h"
#include "runtime/local_time.h"

namespace torvelle::connectors {

namespace {

// Compared with words that are already lower-cased, folded and split at dots, so entries must have
// that form: "Sp. z o.o." arrives as "sp", "z", "o", "o", and "spółka" as "spolka".
constexpr std::string_view kLegalWords[] = {"o",  "z",     "sp",      "oo",      "sa",          "sj",
                                            "sc", "zoo",   "spka",    "spolka",  "akcyjna",     "ograniczona",
                                            "odpowiedzialnoscia"};
// Reply and forward prefixes, also in folded lower case. title_tokens drops them only at the start
// of a title; later in the text they count as ordinary words.
constexpr std::string_view kMarkers[] = {"re", "fw", "fwd", "odp", "pd", "aw", "wg", "tr", "sv"};

// Returns 0 for a character without a replacement. Replacements must stay ASCII, because
// match_text_normalize casts them to a single char. Capitals are absent since the text is
// lower-cased first.
char32_t fold(char32_t c) {
  switch (c) {
    case U'ą': case U'ä': return 'a';
    case U'ę': case U'é': return 'e';
    case U'ó': case U'ö': return 'o';
    case U'ü': return 'u';
    case U'ć': return 'c';
    case U'ł': return 'l';
    case U'ń': return 'n';
    case U'ś': return 's';
    case U'ź': case U'ż': return 'z';
    default: return 0;
  }
}

// Works byte by byte, so `chars` must hold ASCII only; the bytes of a multi-byte UTF-8 character
// then can't match and stay whole.
std::string blank_out(std::string_view text, std::string_view chars) {
  std::string s(text);
  for (char& c : s)
    if (chars.find(c) != std::string_view::npos) c = ' ';
  return s;
}

// Returns owned copies, because the callers pass a temporary string that is gone once the call's
// expression ends.
std::vector<std::string> words_of(std::string_view text) {
  std::vector<std::string> out;
  for (auto w : unicode::white_space_words(text))
    if (!w.empty()) out.emplace_back(w);
  return out;
}

// Binary search, so the list must be sorted; title_tokens returns it that way.
bool contains(const std::vector<std::string>& sorted, const std::string& w) {
  return std::binary_search(sorted.begin(), sorted.end(), w);
}

// Gives 0 to 1: twice the number of shared words over the sum of both lengths, which relies on
// lists without duplicates. Two titles of three words with two in common give 4/6, about 0.67. A
// title without tokens matches nothing.
double title_similarity(const std::vector<std::string>& a, const std::vector<std::string>& ia,
                        const std::vector<std::string>& b, const std::vector<std::string>& ib) {
  if (a.empty() || b.empty()) return 0;
  // When both titles carry identifiers, these alone decide: one in common gives 0.95, none gives 0
  // however alike the words are. If only one side has them, the words are compared.
  if (!ia.empty() && !ib.empty()) {
    for (const auto& t : ia)
      if (std::find(ib.begin(), ib.end(), t) != ib.end()) return 0.95;
    return 0;
  }
  std::size_t common = 0;
  for (const auto& t : a)
    if (contains(b, t)) ++common;
  double h = 2.0 * static_cast<double>(common) / static_cast<double>(a.size() + b.size());
  const bool a_in_b = a.size() >= 3 && common == a.size();
  const bool b_in_a = b.size() >= 3 && common == b.size();
  // A title wholly contained in a longer one is raised to 0.9: three words all found among five
  // give 6/8 = 0.75 before this. Under three words it isn't raised, since short titles are easily
  // contained by chance. Identical sets keep their 1.
  if (h < 0.9 && (a_in_b || b_in_a)) h = 0.9;
  return h;
}

// Takes the text before the first dot, so "abc-serwis.pl" becomes "abcserwis" and can equal a
// company key. A domain without a dot is used whole.
std::string domain_label_key(std::string_view domain) {
  return company_name_key(domain.substr(0, domain.find('.')));
}

}  // namespace

// Lower-cases first because fold knows only small letters. Characters that are neither letters,
// digits nor white space vanish without leaving a gap, so "abc!def" becomes one word; callers
// blank out the separators they care about beforehand.
std::string match_text_normalize(std::string_view text) {
  const std::string lower = unicode::to_lower(text);
  std::string out;
  out.reserve(lower.size());
  std::size_t pos = 0;
  while (pos < lower.size()) {
    const char32_t c = unicode::next_char(lower, pos);
    if (char32_t f = fold(c)) out += static_cast<char>(f);
    else if (unicode::is_alphanumeric(c) || unicode::is_white_space(c)) unicode::append_utf8(out, c);
  }
  return out;
}

// Joins the remaining words without spaces, so spacing and hyphens don't matter: "ABC-Serwis Sp. z
// o.o." and "abc serwis" both give "abcserwis". A name made only of legal words gives an empty
// key.
std::string company_name_key(std::string_view name) {
  std::string out;
  for (auto& w : words_of(match_text_normalize(blank_out(name, "&,-./")))) {
    if (std::find(std::begin(kLegalWords), std::end(kLegalWords), w) != std::end(kLegalWords)) continue;
    out += w;
  }
  return out;
}

std::vector<std::string> title_tokens(std::string_view text) {
  std::vector<std::string> words = words_of(match_text_normalize(blank_out(text, "_,-./:;()[]")));
  std::size_t skip = 0;
  // Must run before sorting, while the words are still in title order. "RE: FW: Awaria drukarki"
  // skips two words and keeps "awaria" and "drukarki".
  while (skip < words.size() && std::find(std::begin(kMarkers), std::end(kMarkers), words[skip]) != std::end(kMarkers))
    ++skip;
  words.erase(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(skip));
  std::vector<std::string> kept = match_word_keep(words);
  // Sorting serves both the binary search in `contains` and the next step, as std::unique removes
  // only neighbouring duplicates. Repeated words would distort the share computed by
  // title_similarity.
  std::sort(kept.begin(), kept.end());
  kept.erase(std::unique(kept.begin(), kept.end()), kept.end());
  return kept;
}

// code_token_next keeps its place in `pos`, so the loop collects the codes one after another until
// it returns nothing.
std::vector<std::string> identifier_tokens(const std::vector<std::string>& tokens) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (auto t = code_token_next(tokens, pos)) out.push_back(std::move(*t));
  return out;
}

// zeltra_wall_seconds reads the text as if it were UTC; local_info then turns that wall time into
// a real instant comparable with created_at. A time skipped by a clock change gives nothing, and
// one that occurs twice gives m.first.
std::optional<std::int64_t> zeltra_local_instant(std::string_view text) {
  const auto local = zeltra_wall_seconds(unicode::trim(text));
  if (!local) return std::nullopt;
  const auto m = runtime::local_info(*local);
  if (m.kind == runtime::LocalMatch::Nonexistent) return std::nullopt;
  return m.first;
}

// Does the costly text work once per task so that it can be scored against many tickets. The
// result points at `task`, which must outlive it; `ids` are taken from `tokens`, so the order of
// these lines matters.
ScoringTask scoring_task(const ZeltraOpenTask& task) {
  ScoringTask s;
  s.task = &task;
  s.tokens = title_tokens(task.name);
  s.ids = identifier_tokens(s.tokens);
  s.customer_key = company_name_key(task.customer_name);
  s.entered = zeltra_local_instant(task.entered);
  return s;
}

// Holds a pointer to `candidate`, which must stay in place while the result is used.
ScoringTicket scoring_ticket(const MatchCandidate& candidate) {
  ScoringTicket s;
  s.candidate = &candidate;
  s.tokens = title_tokens(candidate.subject);
  s.ids = identifier_tokens(s.tokens);
  s.company_key = company_name_key(candidate.name);
  for (const auto& d : candidate.domains) s.domain_keys.push_back(domain_label_key(d));
  return s;
}

// Title counts up to 70, customer 25 and date 5, so 100 is the top. A title likeness of 2/3 gives
// 46.67; with the same company and a close date it reaches 76.67 and is stored as 77.
std::optional<TaskScore> ticket_task_score(const ScoringTask& task, const ScoringTicket& ticket) {
  const double h = title_similarity(ticket.tokens, ticket.ids, task.tokens, task.ids);
  TaskScore out;
  out.reasons.push_back("tytuł zgodny w " + std::to_string(static_cast<long long>(std::round(100 * h))) + "%");
  double u = 70 * h;
  bool customer_match = false;
  // A remembered customer settles the question and names are not compared. With a different one,
  // even a perfect title and a close date give 70 - 30 + 5 = 45, below the threshold of 50, so
  // such a pair is refused.
  if (ticket.candidate->customer_id) {
    if (*ticket.candidate->customer_id == task.task->customer) {
      out.reasons.push_back("zapamiętany klient");
      u += 25;
      customer_match = true;
    } else {
      u -= 30;
    }
  } else if (task.customer_key.size() > 2) {
    bool same = ticket.company_key == task.customer_key;
    for (std::size_t i = 0; !same && i < ticket.domain_keys.size(); ++i) same = ticket.domain_keys[i] == task.customer_key;
    if (same) {
      out.reasons.push_back("ta sama firma");
      u += 25;
      customer_match = true;
    }
  }
  // The distance counts in both directions, up to and including three days. A task whose entry
  // time couldn't be read simply gets no bonus.
  if (task.entered &&
      std::fabs(static_cast<double>(*task.entered - ticket.candidate->created_at)) / 86400.0 <= 3.0) {
    out.reasons.push_back("data zbliżona");
    u += 5;
  }
  // Without a customer match the title must reach about 0.71, or 0.64 with a close date, to make
  // 50 points. With a match, 0.4 is the real limit: 28 + 25 = 53 passes, while 0.36 would have
  // enough points but is stopped here.
  if (!(u >= 50 && (h >= 0.5 || (customer_match && h >= 0.4)))) return std::nullopt;
  out.task_number = task.task->number;
  out.ticket_id = ticket.candidate->ticket_id;
  out.score = static_cast<std::int64_t>(std::round(u));
  return out;
}

std::optional<TaskScore> ticket_task_score(const ZeltraOpenTask& task, const MatchCandidate& candidate) {
  return ticket_task_score(scoring_task(task), scoring_ticket(candidate));
}

// A connector without an account covers tickets of all accounts, and a null `ticket_id` means no
// restriction to one ticket. Closed tickets and those already linked to this connector are left
// out; links to other connectors don't matter. Tickets without a last message sort to the end, so
// the limit of 1,000 keeps the most recent ones.
Result<std::vector<MatchCandidate>> zeltra_match_candidates(store::Connection& conn, const ConnectorRow& connector,
                                                            std::optional<std::int64_t> ticket_id) {
  // The extra parentheses keep the commas of the template arguments from splitting the argument of
  // TV_TRY.
  const auto rows = TV_TRY((store::query_all<std::tuple<std::int64_t, std::string, std::int64_t>>(
      conn,
      "SELECT t.id, t.subject, t.created_at FROM tickets t WHERE t.status != 'closed' AND (?1 IS NULL OR "
      "t.account_id = ?1) AND (?2 IS NULL OR t.id = ?2) AND NOT EXISTS (SELECT 1 FROM ticket_links l WHERE "
      "l.ticket_id = t.id AND l.connector_id = ?3) ORDER BY t.last_message_at IS NULL, t.last_message_at DESC "
      "LIMIT 1000",
      connector.account_id, ticket_id, connector.id)));
  return match_candidates_enrich(conn, connector.id, rows);
}

Result<std::vector<TaskMatch>> zeltra_tasks_for_ticket(store::Store& store, std::int64_t ticket_id,
                                                       std::int64_t connector_id, std::stop_token stop) {
  const ZeltraLoaded z = TV_TRY(zeltra_connector_load(store, connector_id));
  const auto tasks = TV_TRY(zeltra_open_tasks(z.client, std::move(stop)));
  auto g = TV_TRY(store::store_lock(store));
  const auto linked = TV_TRY(linked_external_ids(g.conn(), connector_id));
  const auto candidates = TV_TRY(zeltra_match_candidates(g.conn(), z.row, ticket_id));
  std::optional<ScoringTicket> ticket;
  // The list is empty when the ticket is closed, already linked or outside the connector's
  // account. The tasks are then still returned, only without scores. `ticket` points into
  // `candidates`, which must not change from here on.
  if (!candidates.empty()) ticket = scoring_ticket(candidates.front());
  std::vector<TaskMatch> out;
  for (const auto& t : tasks) {
    if (linked.contains(t.number)) continue;
    TaskMatch m;
    m.task = t;
    if (ticket)
      if (auto s = ticket_task_score(scoring_task(t), *ticket)) {
        m.score = s->score;
        m.reasons = std::move(s->reasons);
      }
    out.push_back(std::move(m));
  }
  // Accepted scores are at least 50, so -1 puts the unscored tasks last. The stable sort keeps
  // Zeltra's order among equals.
  std::stable_sort(out.begin(), out.end(),
                   [](const TaskMatch& a, const TaskMatch& b) { return a.score.value_or(-1) > b.score.value_or(-1); });
  return out;
}

// Greedy choice: the best pair wins and uses up its ticket and its task. With ticket 1 and task A
// at 90, ticket 1 and B at 85, and ticket 2 and A at 80, only the first pair remains, and ticket 2
// gets no proposal.
std::vector<TaskScore> zeltra_match_pairs(const std::vector<ZeltraOpenTask>& tasks,
                                          const std::vector<MatchCandidate>& candidates) {
  std::vector<ScoringTask> scored_tasks;
  scored_tasks.reserve(tasks.size());
  for (const auto& t : tasks) scored_tasks.push_back(scoring_task(t));
  std::vector<TaskScore> matches;
  for (const auto& c : candidates) {
    const ScoringTicket ticket = scoring_ticket(c);
    for (const auto& t : scored_tasks)
      if (auto s = ticket_task_score(t, ticket)) matches.push_back(std::move(*s));
  }
  // Equal scores go to the lower ticket id and then, by the stable sort, to the task that came
  // earlier in `tasks`, so the same input gives the same pairs.
  std::stable_sort(matches.begin(), matches.end(), [](const TaskScore& a, const TaskScore& b) {
    if (a.score != b.score) return a.score > b.score;
    return a.ticket_id < b.ticket_id;
  });
  std::set<std::int64_t> tickets;
  std::set<std::string> numbers;
  std::vector<TaskScore> out;
  for (auto& m : matches) {
    if (tickets.contains(m.ticket_id) || numbers.contains(m.task_number)) continue;
    tickets.insert(m.ticket_id);
    numbers.insert(m.task_number);
    out.push_back(std::move(m));
  }
  return out;
}

Result<TicketLink> zeltra_link_by_number(store::Store& store, std::int64_t connector_id, std::int64_t ticket_id,
                                         std::string_view task_number, std::string_view actor, std::stop_token stop) {
  const ZeltraLoaded z = TV_TRY(zeltra_connector_load(store, connector_id));
  const auto tasks = TV_TRY(zeltra_open_tasks(z.client, std::move(stop)));
  const std::string wanted(unicode::trim(task_number));
  // Searching the list just read from Zeltra ensures that only a task open there gets linked, and
  // supplies the full task that link_existing_task needs.
  auto it = std::find_if(tasks.begin(), tasks.end(), [&](const ZeltraOpenTask& t) { return t.number == wanted; });
  if (it == tasks.end())
    return AppError::msg(i18n::trf("zadania {wanted} nie ma wśród otwartych zadań w Zeltra",
                                   "task {wanted} isn't among the open tasks in Zeltra", {i18n::arg("wanted", wanted)}));
  auto g = TV_TRY(store::store_lock(store));
  TV_TRY(link_existing_task(g.conn(), z.row, z.client.config.base_url, ticket_id, *it, actor));
  return ticket_link_get(g.conn(), ticket_id, connector_id);
}

Json zeltra_open_task_json(const ZeltraOpenTask& t) {
  Json j = Json::object();
  j["number"] = t.number;
  j["title"] = t.name;
  j["customerId"] = t.customer;
  j["customerName"] = t.customer_name;
  j["status"] = t.status;
  j["entered"] = t.entered;
  return j;
}

// Takes an object or a two-element array in field order, such as [12, "345"]. Unlike
// zeltra_finish_from_json it ignores unknown keys, but both fields are required.
Result<ZeltraPair> zeltra_pair_from_json(const Json& value) {
  ZeltraPair p;
  auto read_id = [&](const Json& v) -> std::optional<std::string> {
    // Has to precede the integer test, because nlohmann::json counts unsigned numbers as integers
    // and reading one above INT64_MAX as int64 would change its value.
    if (v.is_number_unsigned() && v.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
      return "invalid value: integer `" + v.dump() + "`, expected i64";
    if (!v.is_number_integer()) return "invalid type: " + json_unexpected(v) + ", expected i64";
    p.ticket_id = v.get<std::int64_t>();
    return std::nullopt;
  };
  auto read_number = [&](const Json& v) -> std::optional<std::string> {
    if (!v.is_string()) return "invalid type: " + json_unexpected(v) + ", expected a string";
    p.task_number = v.get<std::string>();
    return std::nullopt;
  };
  if (value.is_array()) {
    if (value.size() != 2)
      return AppError::msg("invalid length " + std::to_string(value.size()) + ", expected struct ZeltraPair with 2 elements");
    if (auto e = read_id(value[0])) return AppError::msg(*e);
    if (auto e = read_number(value[1])) return AppError::msg(*e);
    return p;
  }
  if (!value.is_object()) return AppError::msg("invalid type: " + json_unexpected(value) + ", expected struct ZeltraPair");
  const auto id = value.find("ticketId");
  if (id == value.end()) return AppError::msg("missing field `ticketId`");
  const auto number = value.find("taskNumber");
  if (number == value.end()) return AppError::msg("missing field `taskNumber`");
  if (auto e = read_id(*id)) return AppError::msg(*e);
  if (auto e = read_number(*number)) return AppError::msg(*e);
  return p;
}

// ---- commands -----------------------------------------------------------------------------

Result<Json> zeltra_ticket_tasks(store::Store& store, std::int64_t ticket_id, std::int64_t connector_id) {
  const auto list = TV_TRY(zeltra_tasks_for_ticket(store, ticket_id, connector_id));
  Json out = Json::array();
  for (const auto& m : list) {
    Json e = Json::object();
    e["task"] = zeltra_open_task_json(m.task);
    // Null marks a task that did not reach the threshold, as distinct from a low score.
    e["score"] = m.score ? Json(*m.score) : Json(nullptr);
    e["reasons"] = m.reasons;
    out.push_back(std::move(e));
  }
  return out;
}

Result<Json> zeltra_match_suggest(store::Store& store, std::int64_t connector_id) {
  const ZeltraLoaded z = TV_TRY(zeltra_connector_load(store, connector_id));
  auto tasks = TV_TRY(zeltra_open_tasks(z.client));
  std::vector<MatchCandidate> candidates;
  {
    auto g = TV_TRY(store::store_lock(store));
    const auto linked = TV_TRY(linked_external_ids(g.conn(), connector_id));
    // Linked tasks go before pairing; otherwise one could take a ticket in the greedy choice and
    // push out a task that is still free.
    std::erase_if(tasks, [&](const ZeltraOpenTask& t) { return linked.contains(t.number); });
    candidates = TV_TRY(zeltra_match_candidates(g.conn(), z.row, std::nullopt));
  }
  // Scoring works on what was read: the rows do not change meaning once the lock is let go, and
  // 1,000 tickets against hundreds of tasks must not keep every other command waiting.
  const auto pairs = zeltra_match_pairs(tasks, candidates);
  Json out = Json::array();
  for (const auto& p : pairs) {
    // Neither search is checked against end(): the pairs were built from these two lists, which
    // haven't changed since.
    const auto c = std::find_if(candidates.begin(), candidates.end(),
                                [&](const MatchCandidate& m) { return m.ticket_id == p.ticket_id; });
    const auto t = std::find_if(tasks.begin(), tasks.end(),
                                [&](const ZeltraOpenTask& x) { return x.number == p.task_number; });
    Json e = Json::object();
    e["ticketId"] = p.ticket_id;
    e["ticketSubject"] = c->subject;
    e["companyName"] = c->name;
    e["task"] = zeltra_open_task_json(*t);
    e["score"] = p.score;
    e["reasons"] = p.reasons;
    out.push_back(std::move(e));
  }
  return out;
}

Result<Json> zeltra_link_task(App& app, store::Store& store, std::int64_t ticket_id, std::int64_t connector_id,
                              std::string task_number) {
  auto link = zeltra_link_by_number(store, connector_id, ticket_id, task_number, "user");
  emit_mail_changed(app);
  if (!link.ok()) return std::move(link).error();
  return ticket_link_json(*link);
}

// Handles the pairs independently: a failure adds a message and the loop goes on. Only a failure
// to load the connector or the task list ends the whole command.
Result<Json> zeltra_link_tasks(App& app, store::Store& store, std::int64_t connector_id, std::vector<ZeltraPair> pairs) {
  const ZeltraLoaded z = TV_TRY(zeltra_connector_load(store, connector_id));
  const auto tasks = TV_TRY(zeltra_open_tasks(z.client));
  std::int64_t linked = 0;
  Json errors = Json::array();
  for (const auto& pair : pairs) {
    auto it = std::find_if(tasks.begin(), tasks.end(),
                           [&](const ZeltraOpenTask& t) { return t.number == pair.task_number; });
    if (it == tasks.end()) {
      errors.push_back("Zadania " + pair.task_number + " nie ma już wśród otwartych zadań w Zeltra.");
      continue;
    }
    // Taken anew for each pair and released at the end of the turn, so other commands can get in
    // during a long batch.
    auto g = store::store_lock(store);
    if (!g.ok()) {
      errors.push_back("Zadanie " + pair.task_number + ": " + error_display(g.error()));
      continue;
    }
    auto st = link_existing_task(g->conn(), z.row, z.client.config.base_url, pair.ticket_id, *it, "user");
    if (st.ok()) ++linked;
    else errors.push_back("Zadanie " + pair.task_number + ": " + error_display(st.error()));
  }
  // Sent once after the whole batch, whether or not anything was linked.
  emit_mail_changed(app);
  Json out = Json::object();
  // A pair adds either to this count or to `errors`, so the two together equal the number of pairs
  // received.
  out["linked"] = linked;
  out["errors"] = std::move(errors);
  return out;
}

}  // namespace torvelle::connectors
