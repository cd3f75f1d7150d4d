// Any bytes as a mail search over a small in-memory profile (the query text, with the trash
// rule, a cursor and the attachment switch taken from the first bytes): the search succeeds (no
// FTS5 syntax error from a MATCH operand we built), lists a message at most once per page, and
// the statements it runs, as SQLite's statement trace sees them, are byte for byte those of the
// same search with every letter and digit of the query replaced by "q". The words therefore
// reach the database only as bound values. The one decision that may differ is the data's: the
// substring search of the addresses runs when the index finds the word in no address, so the
// "q" search is made twice, once as is (no address holds such a word) and once with a message
// from a sender of exactly that word, and the trace must equal one of the two. That sender is
// stored as every stored text is, as UTF-8 with an ill-formed byte replaced by U+FFFD: the index's
// tokenizer reads a stray byte as a Latin-1 letter or digit (0xB2 as "²") and would glue it to
// the word, which the query, reading it as U+FFFD, splits off; no stored message holds that
// token, and such a sender would not be one the word finds.
#include <fuzzer/FuzzedDataProvider.h>
#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "lib/unicode.h"
#include "search/mail_search.h"
#include "store/sqlite.h"
#include "store/store.h"

namespace {

using namespace torvelle;

std::vector<std::string>* g_trace = nullptr;

// FTS5 runs statements of its own ('main'.'mail_index_data' and the like, PRAGMA
// 'main'.data_version); how many depends on the index's contents, and none carries our text.
int on_trace(unsigned type, void*, void* p, void*) {
  if (type != SQLITE_TRACE_STMT || !g_trace) return 0;
  const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(p));
  const std::string_view text = sql ? sql : "";
  if (text.find("'main'.") != std::string_view::npos) return 0;
  g_trace->emplace_back(text);
  return 0;
}

template <class R>
void must(const R& s, const char* what) {
  if (!s.ok()) {
    std::fprintf(stderr, "%s: %s\n", what, error_debug(s.error()).c_str());
    std::abort();
  }
}

store::Connection& profile() {
  static store::Connection conn = [] {
    auto c = store::open_store(":memory:");
    if (!c.ok()) {
      std::fprintf(stderr, "%s\n", error_debug(c.error()).c_str());
      std::abort();
    }
    must(c->exec(R"sql(
      INSERT INTO accounts (id, name, email, username, imap_host, imap_port, imap_security, smtp_host, smtp_port,
        smtp_security) VALUES (1, 'Biuro', 'biuro@firma.pl', 'b', '127.0.0.1', 1, 'none', '127.0.0.1', 1, 'none');
      INSERT INTO folders (id, account_id, path, name, role) VALUES (1, 1, 'INBOX', 'Inbox', 'inbox'),
        (2, 1, 'Trash', 'Kosz', 'trash');
      INSERT INTO messages (id, folder_id, uid, subject, from_name, from_addr, to_addrs, cc_addrs, date, preview,
        body_text, body_html, has_body) VALUES
        (1, 1, 1, 'Faktura 7/2024', 'Anna Łódzka', 'anna@example.pl', 'biuro@firma.pl', '', 100, '',
         'W załączeniu faktura. Żółć, "cytat" i 100% rabatu_', '', 1),
        (2, 1, 2, 'Order', 'Sampler', 'sales@sampler.com', 'biuro@firma.pl', 'jan@firma.pl', 200, '', '',
         '<p>please send <b>chairs</b></p><style>x{}</style>', 1),
        (3, 1, 3, 'Pytanie', '', 'jan@firma.pl', 'biuro@firma.pl', '', 200, '', 'Czy faktura już jest?', '', 0),
        (4, 2, 4, 'Stare', 'Ewa', 'ewa@firma.pl', 'biuro@firma.pl', '', 50, '', 'faktura w koszu', '', 1),
        (5, 1, 5, 'Dokumenty', 'Ola', 'ola@firma.pl', 'biuro@firma.pl', '', 300, '', 'W załączniku.', '', 1);
      INSERT OR REPLACE INTO mail_index (rowid, addrs, subject, body) VALUES
        (2, 'Sampler sales@sampler.com biuro@firma.pl jan@firma.pl', 'Order', 'please send chairs');
      INSERT INTO attachment_texts (message_id, name, text) VALUES (5, 'notatka.txt', 'protokol ze spotkania'),
        (1, 'faktura.txt', 'faktura numer 7');
    )sql"),
         "fixture");
    sqlite3_trace_v2(c->raw(), SQLITE_TRACE_STMT, on_trace, nullptr);
    return std::move(c).value();
  }();
  return conn;
}

// Every letter and digit as "q", every other character (marks, blanks, quotes, punctuation,
// bytes that are no UTF-8) kept: the same terms with the same token lengths.
std::string fixed_words(std::string_view text) {
  std::string out;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t at = pos;
    const char32_t c = unicode::next_char(text, pos);
    if (unicode::is_alphanumeric(c)) {
      out += 'q';
    } else {
      out.append(text.substr(at, pos - at));
    }
  }
  return out;
}

struct Traced {
  std::vector<std::string> sql;
  Json result;
};

Traced run(std::string_view query, const search::SearchOptions& options) {
  Traced t;
  g_trace = &t.sql;
  auto r = search::mail_search_run(profile(), query, options);
  g_trace = nullptr;
  if (!r.ok()) {
    std::fprintf(stderr, "search failed: %s\n", error_debug(r.error()).c_str());
    std::abort();
  }
  t.result = std::move(r).value();
  return t;
}

void dump(const char* what, const std::vector<std::string>& sql) {
  std::fprintf(stderr, "-- %s\n", what);
  for (const auto& s : sql) std::fprintf(stderr, "%s\n", s.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  search::SearchOptions options;
  options.include_trash = in.ConsumeBool();
  // Larger than the fixture, so that every tier is asked whatever the hits.
  options.limit = 50;
  if (in.ConsumeBool()) {
    options.after = search::SearchCursor{in.ConsumeIntegral<std::uint8_t>(), in.ConsumeIntegralInRange<std::int64_t>(0, 400),
                                         in.ConsumeIntegralInRange<std::int64_t>(0, 8)};
  }
  const bool attachments_off = in.ConsumeBool();
  const std::string query = in.ConsumeRemainingBytesAsString();

  store::Connection& conn = profile();
  must(store::execute(conn, "INSERT OR REPLACE INTO settings (key, value) VALUES ('search.attachments', ?1)",
                      std::string(attachments_off ? "0" : "1")),
       "setting");

  const Traced original = run(query, options);
  const std::string fixed = fixed_words(query);
  const Traced absent = run(fixed, options);
  must(conn.exec("SAVEPOINT sender"), "savepoint");
  must(store::execute(conn,
                      "INSERT INTO messages (id, folder_id, uid, subject, from_name, from_addr, to_addrs, date, preview, "
                      "body_text, body_html) VALUES (99, 1, 99, '', ?1, 'x@y.z', '', 1, '', '', '')",
                      unicode::to_valid_utf8(fixed)),
       "sender");
  const Traced present = run(fixed, options);
  must(conn.exec("ROLLBACK TO sender; RELEASE sender"), "rollback");

  if (original.sql != absent.sql && original.sql != present.sql) {
    dump("query", original.sql);
    dump("fixed words", absent.sql);
    dump("fixed words, sender present", present.sql);
    std::abort();
  }

  const Json& rows = original.result["rows"];
  std::set<std::int64_t> ids;
  for (const auto& r : rows) {
    if (!ids.insert(r["id"].get<std::int64_t>()).second) {
      std::fprintf(stderr, "message %lld listed twice\n", static_cast<long long>(r["id"].get<std::int64_t>()));
      std::abort();
    }
    if (!options.include_trash && r["folderId"] == 2) std::abort();
  }
  if (options.after ? !original.result["withoutBody"].is_null() : false) std::abort();
  return 0;
}
