/*
 * Adapts SQLite's FTS5 to the store's full-text tables. Two functions prepare a connection: one
 * registers a ranking function that sorts a matching row into one of three tiers, the other writes
 * the merge settings that differ from the wanted ones. After that, fts_merge runs single merge
 * commands and tells from the connection's change counter whether they did any work. The two text
 * helpers touch no database: they reproduce in C++ how the tokenizer and the SQL triggers treat
 * characters, so that a query is cut and folded like the indexed text.
 */
#include "store/fts.h"

#include <sqlite3.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <tuple>

#include "store/sqlite.h"

namespace torvelle::store {

namespace {

// Builds a bit mask per phrase of the columns it hits, bit 0 for addrs and bit 1 for subject,
// following the column order of mail_index. With two phrases, one hitting addrs and body (mask 5)
// and one hitting only subject (mask 2), the second clears all_addrs but passes the test with 3,
// so the row gets 2. Reordering the columns of the table would silently change the tiers.
void search_tier(const Fts5ExtensionApi* api, Fts5Context* ctx, sqlite3_context* out, int, sqlite3_value**) {
  const int phrases = api->xPhraseCount(ctx);
  bool all_addrs = true;
  bool all_addrs_subject = true;
  for (int i = 0; i < phrases; ++i) {
    Fts5PhraseIter it;
    int col = -1;
    int off = -1;
    unsigned columns = 0;
    const int rc = api->xPhraseFirst(ctx, i, &it, &col, &off);
    if (rc != SQLITE_OK) {
      sqlite3_result_error_code(out, rc);
      return;
    }
    // FTS5 sets col to -1 when the phrase has no further hit, so a phrase absent from the row, as
    // in an OR query, leaves the mask at 0 and puts the row in tier 3. The cap at 30 keeps the
    // shift within the width of unsigned; columns from 30 on share a bit that is not tested.
    for (; col >= 0; api->xPhraseNext(ctx, &it, &col, &off)) columns |= 1u << std::min(col, 30);
    if ((columns & 1u) == 0) all_addrs = false;
    if ((columns & 3u) == 0) all_addrs_subject = false;
  }
  // A phrase that hits addrs passes the wider test too, so all_addrs implies all_addrs_subject and
  // has to be asked first.
  sqlite3_result_int(out, all_addrs ? 1 : all_addrs_subject ? 2 : 3);
}

}  // namespace

// FTS5 hands out its extension interface only through SQL: the statement receives a pointer to the
// local api variable, and stepping it stores the interface there. The registration belongs to this
// one connection, so another connection needs its own call.
Status fts_functions_register(Connection& conn) {
  fts5_api* api = nullptr;
  sqlite3_stmt* st = nullptr;
  int rc = sqlite3_prepare_v2(conn.raw(), "SELECT fts5(?1)", -1, &st, nullptr);
  if (rc == SQLITE_OK) {
    // The type string must match the one FTS5 expects exactly; with a different one SQLite passes
    // null to the function and api stays null.
    sqlite3_bind_pointer(st, 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr);
    sqlite3_step(st);
  }
  // When the prepare failed, st is null and finalizing it does nothing, so sqlite3_errmsg below
  // still describes the prepare.
  sqlite3_finalize(st);
  if (rc != SQLITE_OK) return AppError::db(rc, sqlite3_errmsg(conn.raw()));
  // The result of the step is not looked at; an api that is still null is how a failed hand-over
  // shows.
  if (api == nullptr) return AppError::db(SQLITE_ERROR, "the full-text module is missing");
  rc = api->xCreateFunction(api, "search_tier", nullptr, &search_tier, nullptr);
  if (rc != SQLITE_OK) return AppError::db(rc, "search_tier could not be registered");
  return {};
}

// Compares first and writes only the differences, so a repeated call on a configured database
// takes no write.
Status fts_merge_settings_ensure(Connection& conn) {
  for (std::string_view table : kFtsTables) {
    const std::string name(table);
    const bool exists = TV_TRY(query_one<bool>(
        conn, "SELECT EXISTS (SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = ?1)", name));
    // A missing table has no config table either, and the query below would fail on it.
    if (!exists) continue;
    // FTS5 keeps its settings as key and value rows in the table's own _config table. A setting
    // that was never written has no row there, so it counts as different and is written below,
    // even if FTS5's default happens to equal it. A table name cannot be bound as a parameter,
    // hence the concatenation.
    const auto set = TV_TRY((query_all<std::tuple<std::string, std::int64_t>>(
        conn, "SELECT k, v FROM " + name + "_config WHERE k IN ('automerge', 'usermerge', 'crisismerge')")));
    for (const auto& [key, wanted] : {std::pair<std::string_view, std::int64_t>{"automerge", 0},
                                      {"usermerge", kMergeFanIn}, {"crisismerge", kCrisisMerge}}) {
      if (std::find(set.begin(), set.end(), std::tuple<std::string, std::int64_t>(key, wanted)) != set.end()) continue;
      // FTS5 takes an insert into the hidden column named after the table as a command, with rank
      // carrying its argument; no document is added.
      TV_TRY(execute(conn, "INSERT INTO " + name + " (" + name + ", rank) VALUES (?1, ?2)", key, wanted));
    }
  }
  return {};
}

Result<bool> fts_merge(Connection& conn, std::string_view table, int pages) {
  // The name becomes part of the SQL text below, so only names from the fixed list get that far;
  // another one ends here without a statement being prepared.
  if (std::find(kFtsTables.begin(), kFtsTables.end(), table) == kFtsTables.end()) {
    return AppError::db(SQLITE_MISUSE, "no full-text table " + std::string(table));
  }
  const std::string name(table);
  // The table name is part of the text, so the cache holds one statement per table, while the page
  // count is bound anew on each call.
  auto st = TV_TRY(conn.prepare_cached("INSERT INTO " + name + " (" + name + ", rank) VALUES ('merge', ?1)"));
  st.bind(1, static_cast<std::int64_t>(pages));
  // The command changes no row of its own; the segments and the structure record it rewrites
  // when it merged show as two or more changes of the connection.
  const sqlite3_int64 before = sqlite3_total_changes64(conn.raw());
  TV_TRY(st.run());
  // The counter runs from the opening of the connection, so only the difference says something
  // about this command. Another write on the same connection between the two readings would be
  // taken for a merge.
  return sqlite3_total_changes64(conn.raw()) - before >= 2;
}

// Works in three steps: the general category, then unassigned code points, then the Unicode
// version that introduced the character. The euro sign is a currency symbol of age 2.1 and falls
// through to false, while the ruble sign, the same category but age 7.0, gives true.
bool index_token_char(char32_t c) {
  const auto u = static_cast<UChar32>(c);
  if ((U_GET_GC_MASK(u) & (U_GC_L_MASK | U_GC_N_MASK | U_GC_CO_MASK)) != 0) return true;
  if (u_charType(u) == U_UNASSIGNED) return true;
  UVersionInfo age;
  u_charAge(u, age);
  // age[0] is the major and age[1] the minor version, so this holds for anything later than 6.1:
  // 6.3 and 7.0 pass, 6.1 and 5.2 do not.
  return age[0] > 6 || (age[0] == 6 && age[1] > 1);
}

// Works on bytes and leaves everything but the two letters as it is, malformed UTF-8 included.
// "łóż" is C5 82 C3 B3 C5 BC: the first pair becomes l, C3 B3 is copied as a run, and the C5
// before BC is copied alone, leaving BC to the next run.
std::string index_fold(std::string_view text) {
  // ł is C5 82 and Ł is C5 81 in UTF-8; no other character contains those byte pairs. The runs
  // between lead bytes C5 are copied whole: most text holds none, and a body is folded on every
  // store.
  std::string out;
  // A folded pair shrinks from two bytes to one and other bytes are copied one for one, so the
  // result never outgrows this reservation.
  out.reserve(text.size());
  std::size_t from = 0;
  while (from < text.size()) {
    const void* hit = std::memchr(text.data() + from, '\xC5', text.size() - from);
    // Without a further C5 the run reaches to the end of the text, and the break below ends the
    // loop after copying it.
    const std::size_t at = hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - text.data()) : text.size();
    out.append(text, from, at - from);
    if (at == text.size()) break;
    if (at + 1 < text.size() && (text[at + 1] == '\x82' || text[at + 1] == '\x81')) {
      out += text[at + 1] == '\x82' ? 'l' : 'L';
      from = at + 2;
    } else {
      // Another letter with this lead byte, or a C5 that is the last byte of the text. Only the
      // lead byte is copied; the search goes on right behind it.
      out += text[at];
      from = at + 1;
    }
  }
  return out;
}

}  // namespace torvelle::store
