#include "search/mail_search.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <unordered_map>
#include <unordered_set>
#include <nlohmann/json.hpp>

#include "lib/unicode.h"
#include "search/backfill_mark.h"
#include "search/index_text.h"
#include "search/message_list.h"
#include "search/search_text.h"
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
// that the pattern's prefix might use), which cost a new preparation per search. A bound LIMIT
// is marked the same way (its value may shape the plan), so every LIMIT below reads its
// parameter through a subquery too.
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
  return "SELECT " + std::string(kMessageRowColumns) +
         ", f.name, a.email, substr(t.text, 1, 200000), NULL, t.name FROM (SELECT m.id AS hit, t.id AS att FROM "
         "attachment_index CROSS JOIN attachment_texts t ON t.id = attachment_index.rowid CROSS JOIN messages m INDEXED BY "
         "messages_search_order ON m.id = t.message_id CROSS JOIN folders f ON f.id = m.folder_id WHERE " +
         conds + " GROUP BY m.id" + std::string(kOrder) + " LIMIT (SELECT :n))" + std::string(kPageSource) +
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

// A JSON object whose members are appended in their final order. The object keeps its members
// in insertion order in a vector, and setting a member by name first looks through the ones
// already there; a row's thirty-odd members are known to be distinct, so they are appended
// without that search.
class ObjectWriter {
 public:
  explicit ObjectWriter(std::size_t members) : json_(Json::value_t::object) {
    json_.get_ref<Json::object_t&>().reserve(members);
  }
  void add(const char* key, Json value) { json_.get_ref<Json::object_t&>().emplace_back(key, std::move(value)); }
  void add_text(const char* key, std::string_view text) { add(key, Json(std::string(text))); }
  void add_optional_text(const char* key, const store::Statement& st, int i) {
    add(key, st.column_is_null(i) ? Json(nullptr) : Json(std::string(st.column_text(i))));
  }
  Json take() { return std::move(json_); }

 private:
  Json json_;
};

// One row of a page: the list row of the message (the columns of kMessageRowColumns, members
// as to_json writes them, not snoozed, no reminder), then the tier, the folder and account,
// the excerpt (made by the caller, from the body or the attachment's text) and the attachment's
// name (column 30).
Json search_row_json(const store::Statement& st, std::string_view matched, std::optional<Snippet> snip) {
  ObjectWriter j(33);
  j.add("id", st.column_int64(0));
  j.add_text("subject", st.column_text(1));
  j.add_text("fromName", st.column_text(2));
  j.add_text("fromAddr", st.column_text(3));
  j.add("date", st.column_int64(4));
  j.add("seen", st.column_int64(5) != 0);
  j.add_text("preview", st.column_text(6));
  j.add("ticketId", st.column_is_null(8) ? Json(nullptr) : Json(st.column_int64(8)));
  j.add("hasBody", st.column_int64(9) != 0);
  j.add("localOnly", st.column_int64(10) != 0);
  j.add("readElsewhere", st.column_int64(11) != 0);
  j.add_optional_text("noTicketReason", st, 12);
  j.add_optional_text("noTicketNote", st, 13);
  j.add("folderId", st.column_int64(14));
  j.add("accountId", st.column_int64(15));
  j.add_text("toAddrs", st.column_text(16));
  j.add("vip", st.column_int64(25) != 0);
  const MessageMarks marks = marks_read(st, 17);
  j.add("flagged", marks.flagged);
  j.add("answered", marks.answered);
  j.add("forwarded", marks.forwarded);
  j.add("label", marks.label);
  j.add("labelLocal", marks.label_local);
  j.add("importance", marks.importance);
  j.add("hasAttachments", marks.has_attachments);
  j.add("categories", marks.categories);
  j.add("categoriesLocal", marks.categories_local);
  j.add("snoozedUntil", nullptr);
  j.add("reminder", false);
  j.add_text("matched", matched);
  j.add_text("folderName", st.column_text(26));
  j.add_text("accountEmail", st.column_text(27));
  if (snip) {
    ObjectWriter s(3);
    s.add("before", std::move(snip->before));
    s.add("hit", std::move(snip->hit));
    s.add("after", std::move(snip->after));
    j.add("snippet", s.take());
  } else {
    j.add("snippet", nullptr);
  }
  j.add_optional_text("attachment", st, 30);
  return j.take();
}


// The first `max_chars` characters of a text column's value as substr(x, 1, max_chars) gives
// them: a text ends at its first NUL byte and a character is a byte of 0xC0 or more with the
// continuation bytes after it (any other byte counts alone); a blob is cut by bytes.
std::string_view substr_head(std::string_view value, bool blob, std::size_t max_chars) {
  if (blob) return value.substr(0, std::min(value.size(), max_chars));
  const auto* z = reinterpret_cast<const unsigned char*>(value.data());
  const std::size_t size = value.size();
  if (size <= max_chars) {
    // No more characters than bytes: only a NUL can end it early.
    const void* nul = std::memchr(z, 0, size);
    return nul ? value.substr(0, static_cast<std::size_t>(static_cast<const unsigned char*>(nul) - z)) : value;
  }
  std::size_t p = 0;
  for (std::size_t n = 0; p < size && z[p] != 0 && n < max_chars; ++n) {
    if (z[p++] >= 0xC0) {
      while (p < size && (z[p] & 0xC0) == 0x80) ++p;
    }
  }
  return value.substr(0, p);
}

constexpr std::size_t kHtmlExcerptChars = 1000000;

// The excerpts of a page's bodies, read through one blob handle on a body column of messages: a
// body's bytes are read from the start in growing pieces until the excerpt is settled, so a hit
// near the start costs a few pages of the body rather than all of them.
class BodyExcerpts {
 public:
  BodyExcerpts(store::Connection& conn, const char* column) : db_(conn.raw()), column_(column) {}
  ~BodyExcerpts() {
    if (blob_ != nullptr) sqlite3_blob_close(blob_);
  }
  BodyExcerpts(const BodyExcerpts&) = delete;
  BodyExcerpts& operator=(const BodyExcerpts&) = delete;

  // The excerpt of a text body.
  Result<std::optional<Snippet>> of(std::int64_t id, const SnippetFinder& finder) {
    return grow(id, [&](std::string_view head, bool whole, SnippetFinder::Progress& progress) -> Settled {
      if (!whole) {
        // Cut before the last character's first byte, which the rest of the body may continue.
        std::size_t cut = head.size();
        while (cut > 0 && (static_cast<unsigned char>(head[cut - 1]) & 0xC0) == 0x80) --cut;
        if (cut > 0) --cut;
        head = head.substr(0, cut);
      }
      auto answer = finder.on_prefix(head, whole, &progress);
      if (answer.settled) return std::move(answer.snippet);
      return std::nullopt;
    });
  }

  // The excerpt of an HTML body (a text value unless `blob`): that of html_to_index_text of its
  // first kHtmlExcerptChars characters, as substr() takes them. The text of a piece's complete
  // lines is the start of the whole body's text.
  Result<std::optional<Snippet>> of_html(std::int64_t id, bool blob, const SnippetFinder& finder) {
    return grow(id, [&](std::string_view piece, bool whole, SnippetFinder::Progress& progress) -> Settled {
      const std::string_view html = substr_head(piece, blob, kHtmlExcerptChars);
      if (whole || html.size() < piece.size()) {
        if (html.empty()) return std::optional<Snippet>();
        return finder.on_prefix(html_to_index_text(html), true, &progress).snippet;
      }
      auto answer = finder.on_prefix(html_head_to_index_text(html), false, &progress);
      if (answer.settled) return std::move(answer.snippet);
      return std::nullopt;
    });
  }

 private:
  // A settled excerpt (which may be none), or nothing while a longer piece is needed.
  using Settled = std::optional<std::optional<Snippet>>;

  // Hands `step` the body's first bytes, 4 KiB and then four times more each time, with whether
  // they are the whole value, until it settles the excerpt; the scan's progress carries over.
  template <typename Step>
  Result<std::optional<Snippet>> grow(std::int64_t id, Step step) {
    const std::size_t size = TV_TRY(open(id));
    SnippetFinder::Progress progress;
    for (std::size_t want = kFirstRead;; want *= 4) {
      const std::size_t upto = std::min(want, size);
      TV_TRY(read_upto(upto));
      if (Settled done = step(std::string_view(buf_), upto == size, progress)) return std::move(*done);
    }
  }

  // The handle on the row's value; its size in bytes.
  Result<std::size_t> open(std::int64_t id) {
    const int rc = blob_ == nullptr ? sqlite3_blob_open(db_, "main", "messages", column_, id, 0, &blob_)
                                    : sqlite3_blob_reopen(blob_, id);
    if (rc != SQLITE_OK) return store::db_error(db_, rc);
    buf_.clear();
    return static_cast<std::size_t>(sqlite3_blob_bytes(blob_));
  }
  // The value's first `upto` bytes in buf_, of which it holds a start.
  Status read_upto(std::size_t upto) {
    const std::size_t have = buf_.size();
    if (upto <= have) return {};
    buf_.resize(upto);
    const int r = sqlite3_blob_read(blob_, buf_.data() + have, static_cast<int>(upto - have), static_cast<int>(have));
    if (r != SQLITE_OK) return store::db_error(db_, r);
    return {};
  }

  static constexpr std::size_t kFirstRead = 4096;
  sqlite3* db_;
  const char* column_;
  sqlite3_blob* blob_ = nullptr;
  std::string buf_;
};

// ---- tiers 1 to 3 in one read of the index --------------------------------------------------

struct Hit {
  std::int64_t date = 0;
  std::int64_t id = 0;
};
bool newer_first(const Hit& a, const Hit& b) { return a.date != b.date ? a.date > b.date : a.id > b.id; }

// The hits the date walk looks for, by id: their tier, 0 for every other id. Handed to
// search_hit(:hits, id) as a bound pointer of type kWalkHitsType.
struct WalkHits {
  std::int64_t lowest = 1;
  std::vector<std::uint8_t> tier;  // at id - lowest
  // Tiers the walk still looks for: one that has a page's worth of rows needs no more.
  std::array<bool, 4> wanted{false, true, true, true};
};
constexpr const char* kWalkHitsType = "torvelle_walk_hits";

void search_hit(sqlite3_context* ctx, int, sqlite3_value** argv) {
  const auto* hits = static_cast<const WalkHits*>(sqlite3_value_pointer(argv[0], kWalkHitsType));
  std::int64_t tier = 0;
  if (hits != nullptr && sqlite3_value_type(argv[1]) == SQLITE_INTEGER) {
    const std::int64_t at = sqlite3_value_int64(argv[1]) - hits->lowest;
    if (at >= 0 && at < static_cast<std::int64_t>(hits->tier.size())) tier = hits->tier[static_cast<std::size_t>(at)];
    if (!hits->wanted[static_cast<std::size_t>(tier)]) tier = 0;
  }
  sqlite3_result_int64(ctx, tier);
}

// search_hit on the connection, made once per connection.
Status search_hit_register(store::Connection& conn) {
  return store::function_register_once(conn, "search_hit", 2, SQLITE_UTF8, search_hit);
}

// What the lookup of one hit in messages_search_order costs in steps of the date walk (an entry
// of messages_date and the check of its id).
constexpr std::int64_t kLookupPerWalkStep = 8;

// Every message in scope whose index entry matches, sorted into its tier (index 1 to 3) by
// search_tier (store/fts.h), which reads the tiers from the one position list of the query
// instead of decoding the same lists once per tier query; each tier newest first, and complete
// as far as the page can need it. The index is read once, in id order, for the hits and their
// tiers. The hits' dates and scope (`hit_base`) then come from messages_search_order, never from
// the wide message rows unless a filter names another column, in one of two ways:
// - lookups by id (`lookups`): every hit of a tier, for a small tier or one the page needs whole;
// - a walk of messages_date from the newest message down (`walk`), which looks up only the ids
//   that are hits and stops once the page is settled: for a tier with more hits than the page
//   needs, so dense that the walk reaches the page's last hit before the lookups would be done.
// The walk takes every tier from the first one given to it on; the lookups' tiers are complete.
// Tier 1 takes the lookups when `address_tier_whole`, since the substring case asks whether it
// holds any hit in scope. Both statements run every time, the way not taken on no ids, so that
// what the search runs does not depend on what the words find. The hits of the cursor's tier
// from the cursor up are kept but do not count for the page.
class TierHits {
 public:
  TierHits(std::int64_t page, int first, bool address_tier_whole, std::optional<SearchCursor> cursor)
      : page_(page), first_(first), address_tier_whole_(address_tier_whole), cursor_(cursor) {}

  // The index read and the lookups; tier 1 is complete afterwards when `address_tier_whole`.
  Status lookups(store::Connection& conn, const std::string& hit_base, const Bindings& b) {
    {
      auto st = TV_TRY(conn.prepare_cached(
          "SELECT rowid, search_tier(mail_index) FROM mail_index WHERE mail_index MATCH :x ORDER BY rowid"));
      TV_TRY(bind_present(st, b));
      while (TV_TRY(st.step())) {
        const std::int64_t tier = st.column_int64(1);
        if (tier < 1 || tier > 3) continue;
        found_.push_back(Found{st.column_int64(0), tier});
        ++count_[static_cast<std::size_t>(tier)];
      }
    }
    std::int64_t messages = 0;
    {
      auto st = TV_TRY(conn.prepare_cached("SELECT coalesce(max(id), 0) FROM messages"));
      if (!TV_TRY(st.step())) return store::no_row_error();
      messages = st.column_int64(0);
    }
    std::int64_t need = page_;
    for (int t = first_; t <= 3; ++t) {
      const std::int64_t c = count_[static_cast<std::size_t>(t)];
      if (need <= 0) {
        // Full from the tiers before, unless some of their hits are out of scope.
        walk_from_ = t;
        break;
      }
      if (c == 0 || (t == 1 && address_tier_whole_)) continue;
      const std::int64_t walk_steps = c > need ? need * messages / c : messages;
      if (walk_steps < c * kLookupPerWalkStep) {
        walk_from_ = t;
        break;
      }
      need -= c;
    }
    std::string ids = "[";
    for (const Found& f : found_) {
      if (!looked_up(f.tier)) continue;
      if (ids.size() > 1) ids += ',';
      ids += std::to_string(f.id);
    }
    ids += ']';
    // The ids, each once, are walked and looked up one by one (an IN over them would first build
    // a temporary index of the list); the hits are sorted below.
    auto st = TV_TRY(conn.prepare_cached("SELECT m.id, m.date FROM json_each(:ids) j CROSS JOIN messages m INDEXED BY "
                                         "messages_search_order ON m.id = j.value WHERE " + hit_base));
    st.bind(":ids", ids);
    while (TV_TRY(st.step())) keep(tier_of(st.column_int64(0)), st.column_int64(1), st.column_int64(0));
    for (auto& hits : tiers_) std::sort(hits.begin(), hits.end(), newer_first);
    return {};
  }

  const std::vector<Hit>& tier(int t) const { return tiers_[static_cast<std::size_t>(t)]; }

  // The walk, after the lookups. `plain(id)` tells whether a hit of tiers 2 and 3 surely stays in
  // its tier's page (the substring case may take some of them out); the walk goes on until every
  // tier before the page's end is complete and that one has enough of those.
  Result<std::array<std::vector<Hit>, 4>> walk(store::Connection& conn, const std::string& hit_base,
                                               const std::function<bool(std::int64_t)>& plain) {
    WalkHits hits;
    std::int64_t lowest = 0;
    std::int64_t highest = -1;
    for (const Found& f : found_) {
      if (!walked(f.tier)) continue;
      if (highest < lowest) lowest = f.id;
      highest = f.id;
    }
    if (highest >= lowest) {
      hits.lowest = lowest;
      hits.tier.assign(static_cast<std::size_t>(highest - lowest + 1), 0);
      for (const Found& f : found_) {
        if (walked(f.tier)) hits.tier[static_cast<std::size_t>(f.id - lowest)] = static_cast<std::uint8_t>(f.tier);
      }
    }
    std::array<std::int64_t, 4> sure{};
    for (int t = 1; t <= 3; ++t) {
      for (const Hit& h : tiers_[static_cast<std::size_t>(t)]) {
        if (below_cursor(t, h) && (t == 1 || plain(h.id))) ++sure[static_cast<std::size_t>(t)];
      }
    }
    auto settled = [&] {
      std::int64_t need = page_;
      for (int t = first_; t <= 3 && need > 0; ++t) {
        const std::int64_t s = sure[static_cast<std::size_t>(t)];
        if (walked(t)) return s >= need;
        need -= s;
      }
      return true;
    };
    auto st = TV_TRY(conn.prepare_cached(
        "SELECT d.id, d.date, search_hit(:hits, d.id) FROM messages d INDEXED BY messages_date CROSS JOIN messages m "
        "INDEXED BY messages_search_order ON m.id = d.id WHERE search_hit(:hits, d.id) > 0 AND " + hit_base +
        " ORDER BY d.date DESC, d.id DESC LIMIT (SELECT :walk)"));
    const int at = st.parameter_index(":hits");
    if (at == 0) return AppError::db(SQLITE_RANGE, "no :hits parameter");
    sqlite3_bind_pointer(st.raw(), at, &hits, kWalkHitsType, nullptr);
    st.bind(":walk", hits.tier.empty() || settled() ? std::int64_t{0} : std::int64_t{-1});
    while (TV_TRY(st.step())) {
      const std::int64_t id = st.column_int64(0);
      const std::int64_t date = st.column_int64(1);
      const std::int64_t t = st.column_int64(2);
      if (!walked(t) || !keep(t, date, id)) continue;
      if (t == 1 || plain(id)) ++sure[static_cast<std::size_t>(t)];
      if (settled()) break;
      if (sure[static_cast<std::size_t>(t)] >= page_) hits.wanted[static_cast<std::size_t>(t)] = false;
    }
    return std::move(tiers_);
  }

 private:
  struct Found {
    std::int64_t id;
    std::int64_t tier;
  };

  bool walked(std::int64_t t) const { return t >= walk_from_ && t >= first_ && t <= 3; }
  bool looked_up(std::int64_t t) const {
    return t >= 1 && t <= 3 && !walked(t) && (t >= first_ || (t == 1 && address_tier_whole_));
  }
  std::int64_t tier_of(std::int64_t id) const {
    const auto at = std::lower_bound(found_.begin(), found_.end(), id, [](const Found& f, std::int64_t v) { return f.id < v; });
    return at != found_.end() && at->id == id ? at->tier : 0;
  }
  // Adds a hit in scope to its tier; true when it can be on the page, below the cursor.
  bool keep(std::int64_t t, std::int64_t date, std::int64_t id) {
    if (t < 1 || t > 3) return false;
    tiers_[static_cast<std::size_t>(t)].push_back(Hit{date, id});
    return below_cursor(t, Hit{date, id});
  }
  bool below_cursor(std::int64_t t, const Hit& h) const {
    return !cursor_ || cursor_->tier != t || h.date < cursor_->date || (h.date == cursor_->date && h.id < cursor_->id);
  }

  std::int64_t page_;
  int first_;
  bool address_tier_whole_;
  std::optional<SearchCursor> cursor_;
  std::vector<Found> found_;
  std::array<std::int64_t, 4> count_{};
  int walk_from_ = 4;
  std::array<std::vector<Hit>, 4> tiers_;
};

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

// Whether the sender name, sender address, To or Cc of each of a list of candidates holds the
// word, answered in the list's order one row at a time: the caller stops asking once its page is
// settled. The list is walked and each id looked up by rowid; an id of no message holds nothing.
// The statement always runs, on an empty list too, so that what a search runs does not depend on
// what the words find.
class LikeAnswers {
 public:
  static Result<LikeAnswers> start(store::Connection& conn, const std::vector<std::int64_t>& ids, const Bindings& b) {
    std::string list = "[";
    for (const std::int64_t id : ids) {
      if (list.size() > 1) list += ',';
      list += std::to_string(id);
    }
    list += ']';
    // As a CASE condition the LIKEs stop at the first column that holds the word; an OR in the
    // result would ask all four.
    auto st = TV_TRY(conn.prepare_cached("SELECT m.id, CASE WHEN " + std::string(kLikeClause) +
                                         " THEN 1 ELSE 0 END FROM json_each(:ids) j CROSS JOIN messages m ON m.id = j.value"));
    st.bind(":ids", list);
    st.bind(":like", b.like);
    LikeAnswers answers(std::move(st));
    TV_TRY(answers.next());
    return answers;
  }
  // The answer for `id`, the list's next id not asked yet.
  Result<bool> holds(std::int64_t id) {
    // A row is the answer for the id it names; an id before it has no message row.
    if (!row_ || row_id_ != id) return false;
    const bool held = row_holds_;
    TV_TRY(next());
    return held;
  }

 private:
  explicit LikeAnswers(store::Statement st) : st_(std::move(st)) {}
  Status next() {
    row_ = TV_TRY(st_.step());
    if (row_) {
      row_id_ = st_.column_int64(0);
      row_holds_ = st_.column_int64(1) != 0;
    }
    return {};
  }
  store::Statement st_;
  bool row_ = false;
  std::int64_t row_id_ = 0;
  bool row_holds_ = false;
};

// The substring case's answers for its address candidates, by id: whether the address columns
// hold the word. The address tier decides those it asks; a later tier asks only the candidates
// among its own hits that no tier before decided.
using LikeDecided = std::unordered_map<std::int64_t, bool>;

// The first `n` of the hits, in their order, that a tier of the substring case keeps: in the
// address tier the candidates whose sender name, sender address, To or Cc holds the word, in the
// later tiers every hit but those. Only candidates are asked, and asking stops at the `n`th kept.
Result<std::vector<std::int64_t>> substring_filter(store::Connection& conn, int tier, const std::vector<Hit>& hits,
                                                   const std::unordered_set<std::int64_t>& candidates, std::size_t n,
                                                   const Bindings& b, LikeDecided& decided) {
  // The candidates to ask, in order: every one for the address tier, the undecided ones among the
  // hits up to the `n`th that surely stays for a later tier.
  std::vector<std::int64_t> ask;
  std::size_t sure = 0;
  for (const Hit& h : hits) {
    if (tier != 1 && sure >= n) break;
    if (candidates.count(h.id) == 0) {
      ++sure;
    } else if (const auto known = decided.find(h.id); tier == 1 || known == decided.end()) {
      ask.push_back(h.id);
    } else if (!known->second) {
      ++sure;
    }
  }
  auto answers = TV_TRY(LikeAnswers::start(conn, ask, b));
  std::vector<std::int64_t> out;
  for (const Hit& h : hits) {
    if (out.size() >= n) break;
    if (candidates.count(h.id) == 0) {
      if (tier != 1) out.push_back(h.id);
      continue;
    }
    auto known = decided.find(h.id);
    if (tier == 1 || known == decided.end()) {
      const bool held = TV_TRY(answers.holds(h.id));
      known = decided.insert_or_assign(h.id, held).first;
    }
    if (known->second == (tier == 1)) out.push_back(h.id);
  }
  return out;
}

// The list rows of a page of one tier; ?1 is the JSON array of their ids, each once. The list is
// walked and each id looked up by rowid (an IN over it would first build a temporary index of
// it). The caller puts the rows in the page's order from the hits: an ORDER BY would copy every
// row, bodies and all, into a sorter and out again.
std::string page_rows_sql(int tier) {
  std::string select = "SELECT " + std::string(kMessageRowColumns) + ", f.name, a.email, ";
  if (tier <= 2) {
    select += "NULL, NULL, NULL, NULL";
  } else {
    // The text body's length and, when it is an empty text, the type of the HTML: asked of the
    // types and lengths the record's header holds, so no body is loaded here (excerpts are read
    // through BodyExcerpts). An HTML body held as a number, which no handle reads, comes whole
    // (column 31).
    constexpr std::string_view kHtmlOnly = "typeof(m.body_text) = 'text' AND octet_length(m.body_text) = 0";
    select += "octet_length(m.body_text), CASE WHEN " + std::string(kHtmlOnly) +
              " THEN typeof(m.body_html) ELSE '' END, NULL, CASE WHEN " + std::string(kHtmlOnly) +
              " AND typeof(m.body_html) IN ('integer', 'real') THEN m.body_html END";
  }
  return select +
         " FROM json_each(?1) j CROSS JOIN messages m ON m.id = j.value CROSS JOIN folders f ON f.id = m.folder_id CROSS "
         "JOIN accounts a ON a.id = f.account_id";
}

}  // namespace

Result<SearchOptions> search_options_from_json(const Json& value) {
  if (!value.is_object()) return AppError::msg("invalid type, expected struct SearchOptions");
  SearchOptions o;
  if (const Json* f = json_find(value, "filter"); f && !f->is_null()) {
    o.filter = TV_TRY(mail_filter_arg_from_json(*f));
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
  const std::vector<SearchTerm> terms = parse_search_query(text, false);
  const std::int64_t pending = TV_TRY(index_coverage_check(conn));
  const std::optional<std::string> q = quote_fts_terms(terms);
  if (!q) {
    ObjectWriter empty(4);
    empty.add("rows", Json::array());
    empty.add("next", nullptr);
    empty.add("withoutBody", nullptr);
    empty.add("indexPending", pending);
    return empty.take();
  }
  const std::int64_t page = std::clamp<std::int64_t>(options.limit.value_or(kSearchPageMax), 1, kSearchPageMax);
  const std::string base = std::string(options.include_trash ? "1" : "coalesce(f.role, '') NOT IN ('trash', 'junk')") +
                           " AND " + mail_filter_sql(options.filter);
  // The same scope without the folder row, for the statements that read messages_search_order
  // alone.
  const std::string hit_base =
      std::string(options.include_trash ? "1" : "m.folder_id NOT IN (SELECT id FROM folders WHERE role IN ('trash', 'junk'))") +
      " AND " + mail_filter_sql(options.filter);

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
    b.like = escape_like(terms[0].text);
    b.t = trigram_phrase(unicode::trim(terms[0].text));
  }

  // Tiers 1 to 3 from one read of the index: every hit in scope with its tier, as far as the
  // page can need it.
  std::array<std::vector<Hit>, 4> by_tier;
  std::unordered_set<std::int64_t> candidates;  // the substring case's address candidates
  LikeDecided like_decided;
  bool like_case = false;
  if (first <= 3) {
    TV_TRY(search_hit_register(conn));
    TierHits hits(page, first, like_possible, options.after);
    TV_TRY(hits.lookups(conn, hit_base, b));
    like_case = like_possible && hits.tier(1).empty();
    if (like_case) {
      // No address holds the word whole: the address tier is the messages whose address columns
      // hold it, and those leave the later tiers.
      for (const Hit& h : TV_TRY(address_candidates(conn, base, b))) {
        candidates.insert(h.id);
        by_tier[1].push_back(h);
      }
    }
    auto walked = TV_TRY(hits.walk(conn, hit_base, [&](std::int64_t id) { return candidates.count(id) == 0; }));
    for (int t = like_case ? 2 : 1; t <= 3; ++t) by_tier[static_cast<std::size_t>(t)] = std::move(walked[static_cast<std::size_t>(t)]);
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
  rows.get_ref<Json::array_t&>().reserve(static_cast<std::size_t>(page));
  std::optional<SearchCursor> last_row;
  std::int64_t collected = 0;
  const SnippetFinder snippet_of(terms);
  BodyExcerpts bodies(conn, "body_text");
  BodyExcerpts html_bodies(conn, "body_html");
  auto add_row = [&](int tier, Json row, std::int64_t date, std::int64_t id) {
    rows.push_back(std::move(row));
    last_row = SearchCursor{static_cast<std::uint8_t>(tier), date, id};
    ++collected;
  };
  // The attachment tier's rows come in page order, each with its attachment's text (column 28).
  auto append = [&](int tier, store::Statement& st) -> Status {
    while (TV_TRY(st.step())) {
      std::optional<Snippet> snip;
      if (!st.column_is_null(28)) {
        if (const std::string_view text = st.column_text(28); !text.empty()) snip = snippet_of(text);
      }
      add_row(tier, search_row_json(st, kTierNames[static_cast<std::size_t>(tier)], std::move(snip)), st.column_int64(4),
              st.column_int64(0));
    }
    return {};
  };
  // A tier of tiers 1 to 3: the rows of `ids`, put in their order; the body tier's excerpts
  // from the text body, or from the HTML of a message without one.
  auto append_in_order = [&](int tier, store::Statement& st, const std::vector<std::int64_t>& ids) -> Status {
    std::vector<std::pair<std::int64_t, std::size_t>> slot_of;
    slot_of.reserve(ids.size());
    for (std::size_t k = 0; k < ids.size(); ++k) slot_of.emplace_back(ids[k], k);
    std::sort(slot_of.begin(), slot_of.end());
    std::vector<std::optional<Json>> slots(ids.size());
    std::vector<std::int64_t> dates(ids.size());
    while (TV_TRY(st.step())) {
      const std::int64_t id = st.column_int64(0);
      const auto at = std::lower_bound(slot_of.begin(), slot_of.end(), std::pair<std::int64_t, std::size_t>{id, 0});
      if (at == slot_of.end() || at->first != id) continue;
      std::optional<Snippet> snip;
      if (tier == 3) {
        if (st.column_int64(28) > 0) {
          snip = TV_TRY(bodies.of(id, snippet_of));
        } else if (const std::string_view html_type = st.column_text(29); html_type == "text" || html_type == "blob") {
          snip = TV_TRY(html_bodies.of_html(id, html_type == "blob", snippet_of));
        } else if (!st.column_is_null(31)) {
          const std::string_view html = substr_head(st.column_text(31), false, kHtmlExcerptChars);
          if (!html.empty()) snip = snippet_of(html_to_index_text(html));
        }
      }
      slots[at->second] = search_row_json(st, kTierNames[static_cast<std::size_t>(tier)], std::move(snip));
      dates[at->second] = st.column_int64(4);
    }
    for (std::size_t k = 0; k < ids.size(); ++k) {
      if (slots[k]) add_row(tier, std::move(*slots[k]), dates[k], ids[k]);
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
      std::vector<std::int64_t> ids;
      if (!like_case) {
        const std::size_t take = std::min(need, hits.size());
        std::partial_sort(hits.begin(), hits.begin() + static_cast<std::ptrdiff_t>(take), hits.end(), newer_first);
        for (std::size_t i = 0; i < take; ++i) ids.push_back(hits[i].id);
      } else {
        // The address tier keeps the candidates whose columns hold the word; the later tiers
        // leave those out.
        std::sort(hits.begin(), hits.end(), newer_first);
        ids = TV_TRY(substring_filter(conn, tier, hits, candidates, need, b, like_decided));
      }
      auto st = TV_TRY(conn.prepare_cached(page_rows_sql(tier)));
      st.bind(1, Json(ids).dump());
      TV_TRY(append_in_order(tier, st, ids));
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

  Json next = nullptr;
  if (collected == page && last_row) {
    next = Json{{"tier", last_row->tier}, {"date", last_row->date}, {"id", last_row->id}};
  }
  Json without_body = nullptr;
  if (!options.after) {
    auto st = TV_TRY(
        conn.prepare_cached("SELECT count(*) FROM messages m JOIN folders f ON f.id = m.folder_id WHERE m.has_body = 0 AND " + base));
    if (!TV_TRY(st.step())) return store::no_row_error();
    without_body = st.column_int64(0);
  }
  // Made with room for its members: growing the object copies the members already in it, which
  // would copy the whole page.
  ObjectWriter answer(4);
  answer.add("rows", std::move(rows));
  answer.add("next", std::move(next));
  answer.add("withoutBody", std::move(without_body));
  answer.add("indexPending", pending);
  return answer.take();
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
