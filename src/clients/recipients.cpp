#include "clients/recipients.h"

#include <sqlite3.h>

#include <algorithm>
#include <mutex>
#include <nlohmann/json.hpp>
#include <unordered_map>

#include "lib/unicode.h"

namespace torvelle::clients {

namespace {

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

bool word_starts_with(std::string_view name, std::string_view q) {
  std::size_t pos = 0;
  std::size_t word = std::string_view::npos;
  while (pos < name.size()) {
    const std::size_t at = pos;
    const bool space = unicode::is_white_space(unicode::next_char(name, pos));
    if (space) {
      word = std::string_view::npos;
    } else if (word == std::string_view::npos) {
      word = at;
      if (starts_with(name.substr(at), q)) return true;
    }
  }
  return false;
}

}  // namespace

namespace {

// One contact as the matching sees it: stored texts for the answer, folded ones for comparing.
struct Candidate {
  std::int64_t id = 0;
  std::string name, email;
  std::optional<std::string> company;
  bool vip = false;
  std::string f_name, f_email, f_company;
};

// The editor asks on every keystroke, and folding every contact and looking up every contact's
// newest ticket mail would cost far more than a keystroke allows with tens of thousands of them.
// So each connection keeps the folded contacts (rebuilt when contacts or companies change) and
// each contact's newest incoming time (kept up by the ticket writes themselves, rebuilt when a
// write could lower it). Temporary triggers on the connection report its own writes, PRAGMA
// data_version other connections'. What is built or changed inside a transaction is trusted only
// once the file shows the commit; a rollback drops it.
struct SuggestCache {
  std::uint64_t contacts_gen = 0;  // bumped by every write to clients or companies
  bool contacts_valid = false;
  std::uint64_t contacts_built_gen = 0;
  std::vector<Candidate> contacts;
  bool last_valid = false;
  bool tentative = false;  // the map holds changes of a transaction not seen committed yet
  unsigned tentative_at = 0;
  std::unordered_map<std::int64_t, std::int64_t> last;
  std::int64_t other_version = -1;
};

std::mutex g_suggest_mutex;
std::unordered_map<sqlite3*, SuggestCache*> g_suggest;

unsigned change_counter(sqlite3* db) {
  unsigned v = 0;
  (void)sqlite3_file_control(db, "main", SQLITE_FCNTL_DATA_VERSION, &v);
  return v;
}

SuggestCache* cache_of(sqlite3_context* ctx) { return static_cast<SuggestCache*>(sqlite3_user_data(ctx)); }

void contacts_changed(sqlite3_context* ctx, int, sqlite3_value**) { ++cache_of(ctx)->contacts_gen; }

// (old client, old time, new client, new time); NULLs for the side an insert or delete lacks.
void ticket_changed(sqlite3_context* ctx, int, sqlite3_value** v) {
  SuggestCache* c = cache_of(ctx);
  if (!c->last_valid) return;
  auto opt = [](sqlite3_value* x) -> std::optional<std::int64_t> {
    if (sqlite3_value_type(x) == SQLITE_NULL) return std::nullopt;
    return sqlite3_value_int64(x);
  };
  const auto old_client = opt(v[0]), old_time = opt(v[1]), new_client = opt(v[2]), new_time = opt(v[3]);
  // A row that leaves a contact, or whose time goes down, may lower that contact's newest time.
  if (old_client && old_time) {
    const bool stays = new_client == old_client && new_time && *new_time >= *old_time;
    if (!stays) {
      auto it = c->last.find(*old_client);
      if (it != c->last.end() && it->second <= *old_time) {
        c->last_valid = false;
        return;
      }
    }
  }
  if (new_client && new_time) {
    auto& slot = c->last[*new_client];
    slot = std::max(slot, *new_time);
  }
  c->tentative = true;
  c->tentative_at = change_counter(sqlite3_context_db_handle(ctx));
}

void cache_destroy(void* p) {
  auto* c = static_cast<SuggestCache*>(p);
  {
    std::lock_guard lock(g_suggest_mutex);
    for (auto it = g_suggest.begin(); it != g_suggest.end();) it = it->second == c ? g_suggest.erase(it) : std::next(it);
  }
  delete c;
}

SuggestCache* suggest_cache_for(store::Connection& conn) {
  sqlite3* db = conn.raw();
  {
    std::lock_guard lock(g_suggest_mutex);
    if (auto it = g_suggest.find(db); it != g_suggest.end()) return it->second;
  }
  auto* c = new SuggestCache();
  // The ticket function's destructor owns the cache: it runs when the connection closes.
  if (sqlite3_create_function_v2(db, "torvelle_suggest_contacts", 0, SQLITE_UTF8, c, contacts_changed, nullptr,
                                 nullptr, nullptr) != SQLITE_OK ||
      sqlite3_create_function_v2(db, "torvelle_suggest_ticket", 4, SQLITE_UTF8, c, ticket_changed, nullptr, nullptr,
                                 cache_destroy) != SQLITE_OK) {
    delete c;
    return nullptr;
  }
  Status st = conn.exec(
      "CREATE TEMP TRIGGER IF NOT EXISTS torvelle_suggest_c1 AFTER INSERT ON main.clients "
      "BEGIN SELECT torvelle_suggest_contacts(); END;"
      "CREATE TEMP TRIGGER IF NOT EXISTS torvelle_suggest_c2 AFTER UPDATE ON main.clients "
      "BEGIN SELECT torvelle_suggest_contacts(); END;"
      "CREATE TEMP TRIGGER IF NOT EXISTS torvelle_suggest_c3 AFTER DELETE ON main.clients "
      "BEGIN SELECT torvelle_suggest_contacts(); END;"
      "CREATE TEMP TRIGGER IF NOT EXISTS torvelle_suggest_o1 AFTER UPDATE OF name ON main.companies "
      "BEGIN SELECT torvelle_suggest_contacts(); END;"
      "CREATE TEMP TRIGGER IF NOT EXISTS torvelle_suggest_o2 AFTER DELETE ON main.companies "
      "BEGIN SELECT torvelle_suggest_contacts(); END;"
      "CREATE TEMP TRIGGER IF NOT EXISTS torvelle_suggest_t1 AFTER INSERT ON main.tickets "
      "BEGIN SELECT torvelle_suggest_ticket(NULL, NULL, NEW.client_id, NEW.last_incoming_at); END;"
      "CREATE TEMP TRIGGER IF NOT EXISTS torvelle_suggest_t2 AFTER UPDATE OF client_id, last_incoming_at ON "
      "main.tickets BEGIN SELECT torvelle_suggest_ticket(OLD.client_id, OLD.last_incoming_at, NEW.client_id, "
      "NEW.last_incoming_at); END;"
      "CREATE TEMP TRIGGER IF NOT EXISTS torvelle_suggest_t3 AFTER DELETE ON main.tickets "
      "BEGIN SELECT torvelle_suggest_ticket(OLD.client_id, OLD.last_incoming_at, NULL, NULL); END;");
  {
    std::lock_guard lock(g_suggest_mutex);
    g_suggest[db] = c;
  }
  if (!st.ok()) return nullptr;  // without its triggers the cache could go stale; it is never used
  return c;
}

Status contacts_rebuild(store::Connection& conn, SuggestCache& c) {
  c.contacts.clear();
  c.contacts_valid = false;
  auto st = TV_TRY(conn.prepare(
      "SELECT c.id, c.name, c.email, co.name, c.vip FROM clients c LEFT JOIN companies co ON co.id = c.company_id "
      "WHERE c.ignored = 0 AND c.email LIKE '%@%'"));
  while (TV_TRY(st.step())) {
    Candidate k;
    k.id = TV_TRY(st.get<std::int64_t>(0));
    k.name = TV_TRY(st.get<std::string>(1));
    k.email = TV_TRY(st.get<std::string>(2));
    k.company = TV_TRY(st.get<std::optional<std::string>>(3));
    k.vip = TV_TRY(st.get<bool>(4));
    k.f_name = unicode::fold_diacritics(k.name);
    k.f_email = unicode::fold_diacritics(k.email);
    if (k.company) k.f_company = unicode::fold_diacritics(*k.company);
    c.contacts.push_back(std::move(k));
  }
  c.contacts_valid = true;
  c.contacts_built_gen = c.contacts_gen;
  return {};
}

Status last_rebuild(store::Connection& conn, SuggestCache& c) {
  c.last.clear();
  c.last_valid = false;
  auto st = TV_TRY(conn.prepare(
      "SELECT client_id, max(last_incoming_at) FROM tickets WHERE client_id IS NOT NULL GROUP BY client_id"));
  while (TV_TRY(st.step())) {
    if (auto t = TV_TRY(st.get<std::optional<std::int64_t>>(1))) c.last[TV_TRY(st.get<std::int64_t>(0))] = *t;
  }
  c.last_valid = true;
  c.tentative = false;
  return {};
}

// The contacts and their newest incoming times straight from the database, as one statement.
Result<std::vector<std::pair<Candidate, std::int64_t>>> read_uncached(store::Connection& conn) {
  auto st = TV_TRY(conn.prepare_cached(
      "SELECT c.name, c.email, co.name, c.vip, coalesce((SELECT max(t.last_incoming_at) FROM tickets t WHERE "
      "t.client_id = c.id), 0)\n"
      "FROM clients c LEFT JOIN companies co ON co.id = c.company_id WHERE c.ignored = 0 AND c.email LIKE '%@%'"));
  std::vector<std::pair<Candidate, std::int64_t>> out;
  while (TV_TRY(st.step())) {
    Candidate k;
    k.name = TV_TRY(st.get<std::string>(0));
    k.email = TV_TRY(st.get<std::string>(1));
    k.company = TV_TRY(st.get<std::optional<std::string>>(2));
    k.vip = TV_TRY(st.get<bool>(3));
    k.f_name = unicode::fold_diacritics(k.name);
    k.f_email = unicode::fold_diacritics(k.email);
    if (k.company) k.f_company = unicode::fold_diacritics(*k.company);
    out.emplace_back(std::move(k), TV_TRY(st.get<std::int64_t>(4)));
  }
  return out;
}

// 0, 1 or 2 (see the header), or none when the contact does not match.
std::optional<unsigned> match_class(const Candidate& k, std::string_view q) {
  if (starts_with(k.f_name, q) || starts_with(k.f_email, q) || word_starts_with(k.f_name, q)) return 0u;
  if (k.f_name.find(q) != std::string::npos || k.f_email.find(q) != std::string::npos) return 1u;
  if (k.company && k.f_company.find(q) != std::string::npos) return 2u;
  return std::nullopt;
}

struct Ranked {
  const Candidate* k = nullptr;
  unsigned cls = 0;
  std::int64_t last_incoming = 0;
};

std::vector<RecipientSuggestion> rank(std::vector<Ranked>& matched) {
  std::stable_sort(matched.begin(), matched.end(), [](const Ranked& a, const Ranked& b) {
    if (a.cls != b.cls) return a.cls < b.cls;
    if (a.k->vip != b.k->vip) return a.k->vip;
    if (a.last_incoming != b.last_incoming) return a.last_incoming > b.last_incoming;
    return a.k->email < b.k->email;
  });
  std::vector<RecipientSuggestion> out;
  for (std::size_t i = 0; i < matched.size() && i < kRecipientSuggestionsMax; ++i) {
    out.push_back(RecipientSuggestion{matched[i].k->name, matched[i].k->email, matched[i].k->company, matched[i].k->vip});
  }
  return out;
}

}  // namespace

Result<std::vector<RecipientSuggestion>> recipients_suggest_read(store::Connection& conn, std::string_view query) {
  const std::string q = unicode::fold_diacritics(unicode::trim(query));
  if (q.empty()) return std::vector<RecipientSuggestion>{};
  SuggestCache* c = sqlite3_get_autocommit(conn.raw()) ? suggest_cache_for(conn) : nullptr;
  if (!c) {
    const auto rows = TV_TRY(read_uncached(conn));
    std::vector<Ranked> matched;
    for (const auto& [k, last] : rows) {
      if (auto cls = match_class(k, q)) matched.push_back(Ranked{&k, *cls, last});
    }
    return rank(matched);
  }
  const auto other = TV_TRY(store::query_one<std::int64_t>(conn, "PRAGMA data_version"));
  if (other != c->other_version) {
    c->contacts_valid = false;
    c->last_valid = false;
    c->other_version = other;
  }
  if (c->tentative) {
    // Outside any transaction now: a change counter that moved means the writes were committed.
    if (change_counter(conn.raw()) == c->tentative_at) c->last_valid = false;
    c->tentative = false;
  }
  if (!c->contacts_valid || c->contacts_built_gen != c->contacts_gen) TV_TRY(contacts_rebuild(conn, *c));
  if (!c->last_valid) TV_TRY(last_rebuild(conn, *c));
  std::vector<Ranked> matched;
  for (const auto& k : c->contacts) {
    if (auto cls = match_class(k, q)) {
      auto it = c->last.find(k.id);
      matched.push_back(Ranked{&k, *cls, it == c->last.end() ? 0 : it->second});
    }
  }
  return rank(matched);
}

Json recipient_suggestions_json(const std::vector<RecipientSuggestion>& list) {
  Json arr = Json::array();
  for (const auto& s : list) {
    Json o = Json::object();
    o["name"] = s.name;
    o["email"] = s.email;
    o["company"] = s.company ? Json(*s.company) : Json(nullptr);
    o["vip"] = s.vip;
    arr.push_back(std::move(o));
  }
  return arr;
}

}  // namespace torvelle::clients
