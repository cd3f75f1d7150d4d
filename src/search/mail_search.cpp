#include "search/mail_search.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <unordered_set>
#include <nlohmann/json.hpp>

#include "api/message_list.h"
#include "api/search_text.h"
#include "clients/history/correspondence.h"
#include "lib/unicode.h"
#include "search/index_text.h"
#include "search/snippet.h"
#include "store/settings.h"
#include "store/sqlite.h"
#include "store/store.h"

namespace torvelle::search {
namespace {

constexpr std::array<std::string_view, 5> kTierNames = {"", "address", "subject", "body", "attachment"};

template <class T>
Result<T> read(JsonResult<T> r) {
  return r;
}

Result<SearchCursor> cursor_from_json(const Json& v) {
  auto number = [](const Json& x, std::string_view what) -> Result<std::int64_t> {
    if (!x.is_number_integer()) return AppError::msg("invalid type: " + std::string(what) + " must be an integer");
    if (x.is_number_unsigned() && x.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
      return AppError::msg("invalid value: " + std::string(what) + " out of range");
    }
    return x.get<std::int64_t>();
  };
  std::int64_t tier = 0;
  SearchCursor c;
  if (v.is_array()) {
    if (v.size() != 3) return AppError::msg("invalid length, expected a SearchCursor of 3 elements");
    tier = TV_TRY(number(v[0], "tier"));
    c.date = TV_TRY(number(v[1], "date"));
    c.id = TV_TRY(number(v[2], "id"));
  } else if (v.is_object()) {
    for (std::string_view key : {"tier", "date", "id"}) {
      if (!json_find(v, key)) return AppError::msg("missing field `" + std::string(key) + "`");
    }
    tier = TV_TRY(number(v["tier"], "tier"));
    c.date = TV_TRY(number(v["date"], "date"));
    c.id = TV_TRY(number(v["id"], "id"));
  } else {
    return AppError::msg("invalid type, expected struct SearchCursor");
  }
  if (tier < 0 || tier > 255) return AppError::msg("invalid value: tier must be between 0 and 255");
  c.tier = static_cast<std::uint8_t>(tier);
  return c;
}

struct Bindings {
  std::string m, x, like, t;
  std::int64_t d = 0, i = 0, n = 0;
};

Status bind_present(store::Statement& st, const Bindings& b) {
  auto has = [&](std::string_view name) { return st.parameter_index(name) != 0; };
  if (has(":m")) st.bind(":m", b.m);
  if (has(":x")) st.bind(":x", b.x);
  if (has(":like")) st.bind(":like", b.like);
  if (has(":t")) st.bind(":t", b.t);
  if (has(":d")) st.bind(":d", b.d);
  if (has(":i")) st.bind(":i", b.i);
  if (has(":n")) st.bind(":n", b.n);
  return {};
}

// The pattern is read through a subquery: SQLite marks a statement whose LIKE has a bound
// parameter as its right side to be prepared again after every new binding of it (for an index
// that the pattern's prefix might use), which cost a new preparation per search.
constexpr std::string_view kLikeClause =
    "(m.from_addr LIKE (SELECT :like) ESCAPE '\\' OR m.from_name LIKE (SELECT :like) ESCAPE '\\' OR m.to_addrs LIKE "
    "(SELECT :like) ESCAPE '\\' OR m.cc_addrs LIKE (SELECT :like) ESCAPE '\\')";
// A tier first orders its hits by date and only then reads the list rows of the page's messages:
// the hits' dates come from the narrow index messages_search_order, never from the wide message
// rows, whose list columns (has_body, flagged and the others added later) sit behind the bodies
// and cost a walk through every overflow page.
constexpr std::string_view kPageSource =
    " h CROSS JOIN messages m ON m.id = h.hit CROSS JOIN folders f ON f.id = m.folder_id CROSS JOIN accounts a ON a.id = "
    "f.account_id";

// The word as one string of the trigram index: every substring of three or more characters is
// found as the run of its trigrams.
std::string trigram_phrase(std::string_view word) {
  std::string out = "\"";
  for (char ch : word) {
    if (ch == '"') out += '"';
    out += ch;
  }
  return out + '"';
}

// The attachment tier: messages of which only an attachment text matches, one row per message
// with the text and name of one of its matching attachments. The inner query orders the hits
// through messages_search_order and keeps the page's ids; the outer one reads their rows.
std::string attachment_tier_sql(const std::string& base, bool on_cursor_tier, bool like_case) {
  std::string conds = base;
  if (on_cursor_tier) conds += " AND (m.date < :d OR (m.date = :d AND m.id < :i))";
  conds += " AND attachment_index MATCH :m AND m.id NOT IN (SELECT rowid FROM mail_index WHERE mail_index MATCH :x)";
  if (like_case) conds += " AND NOT " + std::string(kLikeClause);
  constexpr std::string_view kOrder = " ORDER BY m.date DESC, m.id DESC";
  return "SELECT " + std::string(api::kMessageRowColumns) +
         ", f.name, a.email, substr(t.text, 1, 200000), NULL, t.name FROM (SELECT m.id AS hit, t.id AS att FROM "
         "attachment_index CROSS JOIN attachment_texts t ON t.id = attachment_index.rowid CROSS JOIN messages m INDEXED BY "
         "messages_search_order ON m.id = t.message_id CROSS JOIN folders f ON f.id = m.folder_id WHERE " +
         conds + " GROUP BY m.id" + std::string(kOrder) + " LIMIT :n)" + std::string(kPageSource) +
         " CROSS JOIN attachment_texts t ON t.id = h.att" + std::string(kOrder);
}

std::string match_text(int tier, const std::string& q) {
  switch (tier) {
    case 1:
      return "{addrs} : (" + q + ")";
    case 2:
      return "({addrs subject} : (" + q + ")) NOT ({addrs} : (" + q + "))";
    case 3:
      return "(" + q + ") NOT ({addrs subject} : (" + q + "))";
    default:
      return q;
  }
}

std::optional<std::string> optional_text(const store::Statement& st, int i) {
  if (st.column_is_null(i)) return std::nullopt;
  return std::string(st.column_text(i));
}


// ---- tiers 1 to 3 in one read of the index --------------------------------------------------

struct Hit {
  std::int64_t date = 0;
  std::int64_t id = 0;
};
bool newer_first(const Hit& a, const Hit& b) { return a.date != b.date ? a.date > b.date : a.id > b.id; }

// How the tier read finds the dates and the scope of its hits in messages_search_order: one
// lookup per hit, or one pass over the entries from the lowest to the highest id hit, merged with
// the hits, which costs about a quarter of a lookup per entry. The pass is taken when the hits
// are at least a quarter of the ids in their span.
constexpr std::int64_t kScanSpanPerHit = 4;

// Every message in scope whose index entry matches, sorted into its tier (index 1 to 3) by
// search_tier (store/fts.h), which reads the tiers from the one position list of the query
// instead of decoding the same lists once per tier query. The index is read once, in id order,
// for the hits and their tiers; their count and id span then decide between lookups and a pass
// (kScanSpanPerHit). The dates and the scope (`hit_base`) come from messages_search_order, not
// from the wide message rows, unless a filter names another column; such a filter also rules out
// the pass (`pass_allowed`). The statements of both ways run every time, the way not taken on no
// ids, so that what the search runs does not depend on what the words find.
Result<std::array<std::vector<Hit>, 4>> index_hits(store::Connection& conn, const std::string& hit_base, const Bindings& b,
                                                   bool pass_allowed) {
  struct Found {
    std::int64_t id;
    std::int64_t tier;
  };
  std::vector<Found> found;
  {
    auto st = TV_TRY(conn.prepare_cached(
        "SELECT rowid, search_tier(mail_index) FROM mail_index WHERE mail_index MATCH :x ORDER BY rowid"));
    TV_TRY(bind_present(st, b));
    while (TV_TRY(st.step())) found.push_back(Found{st.column_int64(0), st.column_int64(1)});
  }
  const auto count = static_cast<std::int64_t>(found.size());
  const std::int64_t lowest = found.empty() ? 1 : found.front().id;
  const std::int64_t highest = found.empty() ? 0 : found.back().id;
  const bool pass = pass_allowed && count > 0 && highest - lowest + 1 <= count * kScanSpanPerHit;
  std::array<std::vector<Hit>, 4> out;
  auto add = [&](std::int64_t tier, std::int64_t date, std::int64_t id) {
    if (tier >= 1 && tier <= 3) out[static_cast<std::size_t>(tier)].push_back(Hit{date, id});
  };
  // The tier of a hit by its id.
  auto tier_of = [&](std::int64_t id) -> std::int64_t {
    const auto at = std::lower_bound(found.begin(), found.end(), id, [](const Found& f, std::int64_t v) { return f.id < v; });
    return at != found.end() && at->id == id ? at->tier : 0;
  };
  {
    std::string ids = "[";
    if (!pass) {
      for (const Found& f : found) {
        if (ids.size() > 1) ids += ',';
        ids += std::to_string(f.id);
      }
    }
    ids += ']';
    auto st = TV_TRY(conn.prepare_cached("SELECT m.id, m.date FROM messages m INDEXED BY messages_search_order WHERE "
                                         "m.id IN (SELECT value FROM json_each(:ids)) AND " + hit_base));
    st.bind(":ids", ids);
    while (TV_TRY(st.step())) add(tier_of(st.column_int64(0)), st.column_int64(1), st.column_int64(0));
  }
  {
    auto st = TV_TRY(conn.prepare_cached("SELECT m.id, m.date FROM messages m INDEXED BY messages_search_order WHERE "
                                         "m.id BETWEEN :lo AND :hi AND " + hit_base + " ORDER BY m.id"));
    st.bind(":lo", pass ? lowest : std::int64_t{1});
    st.bind(":hi", pass ? highest : std::int64_t{0});
    std::size_t next = 0;
    while (TV_TRY(st.step())) {
      const std::int64_t id = st.column_int64(0);
      while (next < found.size() && found[next].id < id) ++next;
      if (next < found.size() && found[next].id == id) add(found[next].tier, st.column_int64(1), id);
    }
  }
  return out;
}

// The messages in scope whose address columns may hold the query word: those the trigrams name,
// with their dates from messages_search_order. Whether a column really holds it (the ASCII-only
// LIKE) is asked of a row only when the row is up for a page, so a word that most messages hold,
// such as a part of the own domain, costs a page of rows and not every row.
Result<std::vector<Hit>> address_candidates(store::Connection& conn, const std::string& base, const Bindings& b) {
  auto st = TV_TRY(conn.prepare_cached(
      "SELECT m.id, m.date FROM address_index CROSS JOIN messages m INDEXED BY messages_search_order ON m.id = "
      "address_index.rowid CROSS JOIN folders f ON f.id = m.folder_id WHERE " +
      base + " AND address_index MATCH :t"));
  TV_TRY(bind_present(st, b));
  std::vector<Hit> out;
  while (TV_TRY(st.step())) out.push_back(Hit{st.column_int64(1), st.column_int64(0)});
  return out;
}

// The first `n` of the hits, in their order, that a tier of the substring case keeps: in the
// address tier the candidates whose sender name, sender address, To or Cc holds the word, in the
// later tiers every hit but those. Only candidates are read, and reading stops at `n`. One
// statement per tier, so the statements a search runs never depend on what the words find.
Result<std::vector<std::int64_t>> substring_filter(store::Connection& conn, int tier, const std::vector<Hit>& hits,
                                                   const std::unordered_set<std::int64_t>& candidates, std::size_t n,
                                                   const Bindings& b) {
  Json list = Json::array();
  std::size_t skippable = 0;
  for (const Hit& h : hits) {
    const bool candidate = candidates.count(h.id) != 0;
    if (tier == 1) {
      if (candidate) list.push_back(h.id);
    } else {
      // Past `n` plain hits plus every candidate seen so far nothing more can be needed.
      if (list.size() >= n + skippable) break;
      if (candidate) ++skippable;
      list.push_back(Json::array({h.id, candidate ? 1 : 0}));
    }
  }
  const std::string holds = "EXISTS (SELECT 1 FROM messages m WHERE m.id = " +
                            std::string(tier == 1 ? "j.value" : "j.value ->> 0") + " AND " + std::string(kLikeClause) + ")";
  auto st = TV_TRY(conn.prepare_cached(
      tier == 1 ? "SELECT j.value FROM json_each(:ids) j WHERE " + holds + " LIMIT :n"
                : "SELECT j.value ->> 0 FROM json_each(:ids) j WHERE j.value ->> 1 = 0 OR NOT " + holds + " LIMIT :n"));
  st.bind(":ids", list.dump());
  st.bind(":like", b.like);
  st.bind(":n", static_cast<std::int64_t>(n));
  std::vector<std::int64_t> out;
  while (TV_TRY(st.step())) out.push_back(st.column_int64(0));
  return out;
}

// The list rows of a page of one tier, newest first; ?1 is the JSON array of their ids.
std::string page_rows_sql(int tier) {
  std::string select = "SELECT " + std::string(api::kMessageRowColumns) + ", f.name, a.email, ";
  if (tier <= 2) {
    select += "NULL, NULL, NULL";
  } else {
    select += "m.body_text, CASE WHEN m.body_text = '' THEN substr(m.body_html, 1, 1000000) ELSE '' END, NULL";
  }
  return select +
         " FROM messages m CROSS JOIN folders f ON f.id = m.folder_id CROSS JOIN accounts a ON a.id = f.account_id "
         "WHERE m.id IN (SELECT value FROM json_each(?1)) ORDER BY m.date DESC, m.id DESC";
}

}  // namespace

Result<SearchOptions> search_options_from_json(const Json& value) {
  if (!value.is_object()) return AppError::msg("invalid type, expected struct SearchOptions");
  SearchOptions o;
  if (const Json* f = json_find(value, "filter"); f && !f->is_null()) {
    o.filter = TV_TRY(api::mail_filter_arg_from_json(*f));
  }
  if (auto t = TV_TRY(read(json_get_opt<bool>(value, "includeTrash")))) o.include_trash = *t;
  if (const Json* l = json_find(value, "limit"); l && !l->is_null()) {
    if (!l->is_number_integer() || (l->is_number_integer() && !l->is_number_unsigned() && l->get<std::int64_t>() < 0)) {
      return AppError::msg("invalid value: limit must be a non-negative integer");
    }
    o.limit = l->is_number_unsigned() ? static_cast<std::int64_t>(std::min<std::uint64_t>(l->get<std::uint64_t>(), INT64_MAX))
                                      : l->get<std::int64_t>();
  }
  if (const Json* a = json_find(value, "after"); a && !a->is_null()) o.after = TV_TRY(cursor_from_json(*a));
  return o;
}

Result<Json> mail_search_run(store::Connection& conn, std::string_view query, const SearchOptions& options) {
  // A NUL separates words as a blank does: the index never holds one, and the full-text query
  // syntax would take it for the end of the text.
  std::string text(query);
  std::replace(text.begin(), text.end(), '\0', ' ');
  const std::vector<api::SearchTerm> terms = api::parse_search_query(text, false);
  const std::int64_t pending = TV_TRY(clients::index_coverage_check(conn));
  Json out = Json::object();
  const std::optional<std::string> q = api::quote_fts_terms(terms);
  if (!q) {
    out["rows"] = Json::array();
    out["next"] = nullptr;
    out["withoutBody"] = nullptr;
    out["indexPending"] = pending;
    return out;
  }
  const std::int64_t page = std::clamp<std::int64_t>(options.limit.value_or(kSearchPageMax), 1, kSearchPageMax);
  const std::string base = std::string(options.include_trash ? "1" : "coalesce(f.role, '') NOT IN ('trash', 'junk')") +
                           " AND " + api::mail_filter_sql(options.filter);
  // The same scope without the folder row, for the statements that read messages_search_order
  // alone.
  const std::string hit_base =
      std::string(options.include_trash ? "1" : "m.folder_id NOT IN (SELECT id FROM folders WHERE role IN ('trash', 'junk'))") +
      " AND " + api::mail_filter_sql(options.filter);
  // Filters on other columns than the date and seen make every entry of a pass read its row.
  const api::MailFilter& filter = options.filter;
  const bool narrow_filter = !filter.flagged && !filter.label && !filter.important && !filter.attachments && !filter.vip;

  int first = 1;
  if (options.after) first = std::clamp<int>(options.after->tier, 1, 4);
  int last = 4;
  {
    auto setting = store::settings_get(conn, "search.attachments");
    if (setting.ok() && setting.value() && *setting.value() == "0") last = 3;
  }

  Bindings b;
  b.x = *q;
  const bool like_possible = terms.size() == 1 && !terms[0].phrase && unicode::char_count(terms[0].text) >= 3;
  if (like_possible) {
    b.like = api::escape_like(terms[0].text);
    b.t = trigram_phrase(unicode::trim(terms[0].text));
  }

  // Tiers 1 to 3 from one read of the index: every hit in scope with its tier.
  std::array<std::vector<Hit>, 4> by_tier;
  std::unordered_set<std::int64_t> candidates;  // the substring case's address candidates
  bool like_case = false;
  if (first <= 3) {
    by_tier = TV_TRY(index_hits(conn, hit_base, b, narrow_filter));
    like_case = like_possible && by_tier[1].empty();
    if (like_case) {
      // No address holds the word whole: the address tier is the messages whose address columns
      // hold it, and those leave the later tiers.
      by_tier[1] = TV_TRY(address_candidates(conn, base, b));
      for (const Hit& h : by_tier[1]) candidates.insert(h.id);
    }
  } else if (like_possible) {
    auto st = TV_TRY(conn.prepare(
        "SELECT EXISTS (SELECT 1 FROM mail_index CROSS JOIN messages m ON m.id = mail_index.rowid CROSS JOIN folders f "
        "ON f.id = m.folder_id\n         WHERE mail_index MATCH ?1 AND " +
        base + ")"));
    st.bind(1, match_text(1, *q));
    if (!TV_TRY(st.step())) return store::no_row_error();
    like_case = st.column_int64(0) == 0;
  }

  Json rows = Json::array();
  std::optional<SearchCursor> last_row;
  std::int64_t collected = 0;
  auto append = [&](int tier, store::Statement& st) -> Status {
    while (TV_TRY(st.step())) {
      api::MessageListRow row = TV_TRY(api::message_list_row_read(st));
      Json j = api::to_json(row);
      j["snoozedUntil"] = nullptr;
      j["reminder"] = false;
      j["matched"] = kTierNames[static_cast<std::size_t>(tier)];
      j["folderName"] = std::string(st.column_text(26));
      j["accountEmail"] = std::string(st.column_text(27));
      // The texts are read in place; the excerpt looks at their first 200,000 characters only.
      std::optional<Snippet> snip;
      const std::string_view text = st.column_is_null(28) ? std::string_view() : st.column_text(28);
      const std::string_view html = st.column_is_null(29) ? std::string_view() : st.column_text(29);
      if (!text.empty()) {
        snip = search_snippet(text, terms);
      } else if (!html.empty()) {
        snip = search_snippet(html_to_index_text(html), terms);
      }
      if (snip) {
        j["snippet"] = Json{{"before", snip->before}, {"hit", snip->hit}, {"after", snip->after}};
      } else {
        j["snippet"] = nullptr;
      }
      const auto attachment = optional_text(st, 30);
      j["attachment"] = attachment ? Json(*attachment) : Json(nullptr);
      last_row = SearchCursor{static_cast<std::uint8_t>(tier), row.date, row.id};
      rows.push_back(std::move(j));
      ++collected;
    }
    return {};
  };
  for (int tier = first; tier <= last && collected < page; ++tier) {
    const bool on_cursor = options.after && options.after->tier == tier;
    if (tier <= 3) {
      std::vector<Hit>& hits = by_tier[static_cast<std::size_t>(tier)];
      if (on_cursor) {
        const SearchCursor c = *options.after;
        std::erase_if(hits, [&](const Hit& h) { return !(h.date < c.date || (h.date == c.date && h.id < c.id)); });
      }
      // An empty tier still runs its page statement, so the statements a search runs depend on
      // the terms' shapes and the cursor only, never on what the words find.
      const auto need = static_cast<std::size_t>(page - collected);
      Json ids = Json::array();
      if (!like_case) {
        const std::size_t take = std::min(need, hits.size());
        std::partial_sort(hits.begin(), hits.begin() + static_cast<std::ptrdiff_t>(take), hits.end(), newer_first);
        for (std::size_t i = 0; i < take; ++i) ids.push_back(hits[i].id);
      } else {
        // The address tier keeps the candidates whose columns hold the word; the later tiers
        // leave those out.
        std::sort(hits.begin(), hits.end(), newer_first);
        for (std::int64_t id : TV_TRY(substring_filter(conn, tier, hits, candidates, need, b))) ids.push_back(id);
      }
      auto st = TV_TRY(conn.prepare_cached(page_rows_sql(tier)));
      st.bind(1, ids.dump());
      TV_TRY(append(tier, st));
      continue;
    }
    auto st = TV_TRY(conn.prepare_cached(attachment_tier_sql(base, on_cursor, like_case)));
    b.m = match_text(tier, *q);
    if (on_cursor) {
      b.d = options.after->date;
      b.i = options.after->id;
    }
    b.n = page - collected;
    TV_TRY(bind_present(st, b));
    TV_TRY(append(tier, st));
  }

  out["rows"] = std::move(rows);
  if (collected == page && last_row) {
    out["next"] = Json{{"tier", last_row->tier}, {"date", last_row->date}, {"id", last_row->id}};
  } else {
    out["next"] = nullptr;
  }
  if (!options.after) {
    auto st = TV_TRY(
        conn.prepare_cached("SELECT count(*) FROM messages m JOIN folders f ON f.id = m.folder_id WHERE m.has_body = 0 AND " + base));
    if (!TV_TRY(st.step())) return store::no_row_error();
    out["withoutBody"] = st.column_int64(0);
  } else {
    out["withoutBody"] = nullptr;
  }
  out["indexPending"] = pending;
  return out;
}

Result<Json> mail_search(store::Store& store, std::string query, Json options) {
  const SearchOptions parsed = TV_TRY(search_options_from_json(options));
  auto g = TV_TRY(store::store_lock(store));
  return mail_search_run(g.conn(), query, parsed);
}

Result<std::int64_t> count_query_bound(store::Connection& conn, std::string_view sql, const std::vector<BoundValue>& values) {
  auto st = TV_TRY(conn.prepare(sql));
  if (st.parameter_count() != static_cast<int>(values.size())) {
    return AppError::db(SQLITE_RANGE, "column index out of range");
  }
  int idx = 0;
  for (const auto& v : values) {
    ++idx;
    if (std::holds_alternative<std::monostate>(v)) st.bind(idx, store::kNull);
    else if (const auto* i = std::get_if<std::int64_t>(&v)) st.bind(idx, *i);
    else if (const auto* d = std::get_if<double>(&v)) st.bind(idx, *d);
    else if (const auto* s = std::get_if<std::string>(&v)) st.bind(idx, *s);
    else if (const auto* blob = std::get_if<std::vector<std::byte>>(&v)) st.bind(idx, store::Blob(blob->data(), blob->size()));
  }
  if (!TV_TRY(st.step())) return AppError::db(SQLITE_DONE, "query returned no rows");
  return st.column_int64(0);
}

}  // namespace torvelle::search
