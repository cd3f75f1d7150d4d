// Any bytes as the criteria of a saved search, as they may arrive by state sync without the
// editor's checks (texts of any bytes, ids and day counts of any size): the condition is the
// same text, with the same parameter names, as that of the same criteria with every letter and
// digit of the full-text and sender texts replaced by "q"; both counts run on a small in-memory
// profile without an error (no FTS5 syntax error from the MATCH operand we built), and the
// statements they run, as SQLite's statement trace sees them, are byte for byte the same.
#include <fuzzer/FuzzedDataProvider.h>
#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "lib/unicode.h"
#include "search/saved_searches/conditions.h"
#include "store/sqlite.h"
#include "store/store.h"

namespace {

using namespace torvelle;
using saved_searches::SavedSearchCriteria;

std::vector<std::string>* g_trace = nullptr;

// FTS5's own statements on the index's shadow tables depend on the index's contents only.
int on_trace(unsigned type, void*, void* p, void*) {
  if (type != SQLITE_TRACE_STMT || !g_trace) return 0;
  const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(p));
  const std::string_view text = sql ? sql : "";
  if (text.find("'main'.") != std::string_view::npos) return 0;
  g_trace->emplace_back(text);
  return 0;
}

store::Connection& profile() {
  static store::Connection conn = [] {
    auto c = store::open_store(":memory:");
    if (!c.ok()) std::abort();
    const Status s = c->exec(R"sql(
      INSERT INTO accounts (id, name, email, username, imap_host, imap_port, imap_security, smtp_host, smtp_port,
        smtp_security) VALUES (1, 'Biuro', 'biuro@firma.pl', 'b', '127.0.0.1', 1, 'none', '127.0.0.1', 1, 'none');
      INSERT INTO folders (id, account_id, path, name, role) VALUES (1, 1, 'INBOX', 'Inbox', 'inbox'),
        (2, 1, 'Trash', 'Kosz', 'trash');
      INSERT INTO messages (id, folder_id, uid, subject, from_name, from_addr, to_addrs, date, preview, body_text,
        body_html, seen, flagged, has_attachments) VALUES
        (1, 1, 1, 'Faktura', 'Łukasz Żółć', 'lukasz@example.pl', 'biuro@firma.pl', 1700000000, '', 'treść 100%_', '',
         0, 1, 0),
        (2, 2, 2, 'Stare', 'Ewa', 'ewa@firma.pl', 'biuro@firma.pl', 1600000000, '', 'faktura', '', 1, 0, 1);
    )sql");
    if (!s.ok()) std::abort();
    sqlite3_trace_v2(c->raw(), SQLITE_TRACE_STMT, on_trace, nullptr);
    return std::move(c).value();
  }();
  return conn;
}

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

std::optional<std::int64_t> maybe(FuzzedDataProvider& in) {
  if (!in.ConsumeBool()) return std::nullopt;
  return in.ConsumeIntegral<std::int64_t>();
}

std::vector<std::string> counted(const saved_searches::ScopeCondition& condition) {
  std::vector<std::string> trace;
  g_trace = &trace;
  for (std::string_view mode : {"all", "unread"}) {
    auto r = saved_searches::saved_search_count(profile(), condition, mode, "m.seen = 0");
    if (!r.ok()) {
      g_trace = nullptr;
      std::fprintf(stderr, "count failed: %s\n%s\n", error_debug(r.error()).c_str(), condition.sql.c_str());
      std::abort();
    }
    if (mode == "all" && r->total && r->unread > *r->total) std::abort();
  }
  g_trace = nullptr;
  return trace;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  SavedSearchCriteria c;
  const bool gone = in.ConsumeIntegralInRange<int>(0, 15) == 0;
  c.unread = in.ConsumeBool();
  c.attachments = in.ConsumeBool();
  c.flagged = in.ConsumeBool();
  c.account_id = maybe(in);
  c.folder_id = maybe(in);
  c.category_id = maybe(in);
  c.newer_days = maybe(in);
  c.older_days = maybe(in);
  c.text = in.ConsumeRandomLengthString(400);
  c.from = in.ConsumeRemainingBytesAsString();
  constexpr std::int64_t kNow = 1'700'000'000;

  const auto condition = saved_searches::saved_search_condition_sql(c, gone, kNow);
  SavedSearchCriteria q = c;
  q.text = fixed_words(c.text);
  q.from = fixed_words(c.from);
  const auto fixed = saved_searches::saved_search_condition_sql(q, gone, kNow);

  bool same = condition.sql == fixed.sql && condition.params.size() == fixed.params.size();
  for (std::size_t i = 0; same && i < condition.params.size(); ++i) {
    same = condition.params[i].first == fixed.params[i].first;
  }
  if (!same) {
    std::fprintf(stderr, "condition:\n%s\nwith fixed words:\n%s\n", condition.sql.c_str(), fixed.sql.c_str());
    std::abort();
  }
  if (gone && condition.sql != "0") std::abort();
  if (counted(condition) != counted(fixed)) std::abort();
  return 0;
}
