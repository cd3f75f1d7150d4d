// The Store hold of turning one assistant tool call into a proposal: the screening of the call
// and the preview built inside it, for each kind of proposal, on a generated profile of 300,000
// messages, 20,000 tickets, 5,000 contacts, 800 companies and 300 rules (with mail categories,
// knowledge, reply templates, folder instructions and a second account; built once into the
// build tree as bench-assistant-previews-profile.db). mark_messages also runs over a broad filter:
// every unread message of the inbox.
//
// Each benchmark reports the hold's p50 and p95 (hold_p50_ms, hold_p95_ms) and this thread's
// processor time for it (cpu_p50_ms) over 200 runs. As the anchor, the statements the run
// started (taken with sqlite3_trace_v2, bound values written in) are run by Debian's sqlite3 shell
// with .timer on against the same file, 20 times over; the per-run sum of the shell's user and
// system times is shell_ms (its "real" column only has whole milliseconds), ratio is
// cpu_p50_ms / shell_ms, statements how many the run started and shell_errors how many the shell
// could not run (statements calling the program's own SQL functions).
//   ninja -C build bench_assistant_previews && build/bench/bench_assistant_previews
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "ai/chat/screen.h"
#include "ai/chat/tools.h"
#include "lib/json.h"
#include "mail/mail_categories.h"
#include "runtime/fake_clock.h"
#include "store/sqlite.h"
#include "store/store.h"
#include "support/ticket_profile.h"

namespace {

using namespace torvelle;
using Clock = std::chrono::steady_clock;

constexpr std::int64_t kNow = 1767225600;  // the profile's "now"
constexpr int kRuns = 200;
constexpr int kShellRounds = 20;

// The clock is set to the same moment that profile() passes to the generator, so ages and due
// times depend on the file and not on the day of the run. g_clock has to stay above g_scoped: the
// scope takes a reference to it, and objects at this level are built in order of declaration and
// destroyed in reverse.
runtime::FakeClock g_clock{runtime::Clock::WallTime(std::chrono::seconds(kNow))};
runtime::ScopedClock g_scoped{g_clock};

std::filesystem::path profile_path() {
  return std::filesystem::path(TORVELLE_BINARY_DIR) / "bench-assistant-previews-profile.db";
}

// What the generated profile lacks for the previews, added once.
Status add_preview_rows(store::Connection& conn) {
  // The marker row makes this function run once per file: a later start finds it and returns
  // before it would insert the same ids again.
  auto done = TV_TRY(store::query_optional<std::string>(conn, "SELECT value FROM settings WHERE key = 'bench.previews'"));
  if (done) return {};
  // The rows and the marker share one transaction, so an interrupted build cannot leave a file
  // that holds the marker but only part of the rows.
  auto tx = TV_TRY(store::begin_immediate(conn));
  // kinds() refers to these ids as plain numbers: account 2 in add_rule, connector 3 in
  // send_ticket_to_connector and folder 5 in set_folder_ai_instructions. Changing one here means
  // changing it there too.
  TV_TRY(conn.exec(
      "INSERT INTO accounts (id, name, email, username, imap_host, imap_port, imap_security, smtp_host, smtp_port, "
      "smtp_security) VALUES (2, 'Biuro', 'biuro@firma.example', 'biuro', 'h', 993, 'tls', 'h', 465, 'tls');"
      "INSERT INTO connectors (id, kind, name) VALUES (3, 'rest', 'Rest');"
      "UPDATE folders SET ticket_policy = 'selected', mode = 'auto', ai_instructions = 'Krótko i rzeczowo' "
      "WHERE id = 5;"));
  // Ids are kept in creation order, so categories[0] is "Kategoria 1" and categories[12] is
  // "Kategoria 13".
  std::vector<std::int64_t> categories;
  for (int c = 1; c <= 20; ++c) {
    categories.push_back(TV_TRY(mail_categories::mail_category_insert(conn, "Kategoria " + std::to_string(c))));
  }
  const char* fields[] = {"from", "domain", "subject", "to", "name", "list"};
  // ?1 serves as both id and position. Every third rule goes to account 2, which gives it 100
  // rules and account 1 the other 200. Rule 12, the one apply_rule uses, gets account 2, field
  // "from", pattern "wzorzec 12" and priority 0.
  for (int r = 1; r <= 300; ++r) {
    TV_TRY(store::execute(conn,
                          "INSERT INTO rules (id, account_id, field, pattern, priority, position) VALUES (?1, ?2, ?3, "
                          "?4, ?5, ?1)",
                          r, r % 3 == 0 ? 2 : 1, fields[r % 6], "wzorzec " + std::to_string(r), r % 6));
    // 75 rules get a category. As r is a multiple of 4, r modulo 20 is 0, 4, 8, 12 or 16, so just
    // five categories are used, 15 rules each. "Kategoria 1", renamed in kinds(), is one of them,
    // while "Kategoria 2", deleted there, has no rule. Rule 16 carries "Kategoria 17", so the
    // "Kategoria 5" that update_rule adds is new to it.
    if (r % 4 == 0) {
      TV_TRY(store::execute(conn, "INSERT INTO rule_categories (rule_id, category_id) VALUES (?1, ?2)", r,
                            categories[static_cast<std::size_t>(r) % categories.size()]));
    }
  }
  // Every fifth entry belongs to account 1 and the other 40 have a NULL account. "Zasady 1" and
  // "Zasady 2", which kinds() addresses with the scope "profile", are among those 40.
  for (int k = 1; k <= 50; ++k) {
    TV_TRY(store::execute(conn,
                          "INSERT INTO knowledge (account_id, title, title_key, body, created_at, updated_at) VALUES "
                          "(?1, ?2, lower(?2), ?3, 0, 0)",
                          k % 5 == 0 ? std::optional<int>(1) : std::nullopt, "Zasady " + std::to_string(k),
                          std::string(2000, 'z')));
  }
  for (int t = 1; t <= 30; ++t) {
    TV_TRY(store::execute(conn,
                          "INSERT INTO reply_templates (account_id, name, name_key, body, created_at, updated_at) "
                          "VALUES (NULL, ?1, lower(?1), ?2, 0, 0)",
                          "Szablon " + std::to_string(t), "Dzień dobry, dziękujemy za wiadomość."));
  }
  // Contacts without a company that a new company of their domain would adopt.
  for (int c = 1; c <= 40; ++c) {
    // The ids run from 5001 to 5040, above the 5,000 contacts asked for in profile().
    // company_from_contact_domain relies on 5001, and create_company names the same domain,
    // nowa.example.
    TV_TRY(store::execute(conn, "INSERT INTO clients (id, email, name, domain) VALUES (?1, ?2, '', 'nowa.example')",
                          5000 + c, "osoba" + std::to_string(c) + "@nowa.example"));
  }
  // ANALYZE stores its statistics in the database file itself, so the program's connection and the
  // sqlite3 shell choose their query plans from the same figures.
  TV_TRY(conn.exec("INSERT INTO settings (key, value) VALUES ('bench.previews', '1'); ANALYZE;"));
  return tx.commit();
}

// The store is opened on the first call and shared by all benchmarks until the process ends. The
// static bool exists for its initialiser, which runs once. A failure aborts, since no benchmark
// has anything to measure without the profile.
store::Store& profile() {
  static store::Store store;
  static bool opened = [] {
    // The sizes, the seed and kNow are fixed, so a rebuilt file is generated from the same inputs.
    // They have to agree with the ids written as numbers in add_preview_rows() and kinds().
    auto c = test::ticket_profile_open(profile_path(),
                                       {.messages = 300000, .folders = 20, .tickets = 20000, .contacts = 5000,
                                        .companies = 800, .seed = 7},
                                       kNow);
    if (!c.ok()) {
      fprintf(stderr, "profile: %s\n", error_debug(c.error()).c_str());
      std::abort();
    }
    if (Status st = add_preview_rows(*c); !st.ok()) {
      fprintf(stderr, "profile rows: %s\n", error_debug(st.error()).c_str());
      std::abort();
    }
    store::store_put(store, std::move(c).value());
    return true;
  }();
  (void)opened;
  return store;
}

// A failed query and an empty result both give 0, and the call built from it then carries the id
// 0. The two dereferences unwrap first the result, then the optional inside it.
std::int64_t first_id(store::Connection& conn, std::string_view sql) {
  auto r = store::query_optional<std::int64_t>(conn, sql);
  return r.ok() && r->has_value() ? **r : 0;
}

// Gives an empty array when the query fails or finds nothing. The order of the rows is kept, so it
// is the ORDER BY of the statement that fixes the arguments.
Json ids_of(store::Connection& conn, std::string_view sql) {
  Json out = Json::array();
  if (auto r = store::query_all<std::int64_t>(conn, sql); r.ok()) {
    for (auto id : *r) out.push_back(id);
  }
  return out;
}

// The tool name and its JSON arguments, as they are copied into a chat::ToolCall by the benchmark.
struct Kind {
  std::string tool;
  Json args;
};

// One call of each kind, on rows of the profile found once.
const std::vector<Kind>& kinds() {
  // Built on the first call and then kept, so the lookups below stay out of the measured time. The
  // guard ends with this lambda, and BM_ScreenAndPreview calls kinds() before it takes the lock
  // itself.
  static const std::vector<Kind> list = [] {
    auto g = store::store_lock(profile());
    if (!g.ok()) std::abort();
    store::Connection& c = g->conn();
    // Each lookup sorts by id and takes the first rows, so repeated starts on the same file pick
    // the same ones and their timings can be compared.
    const auto open = first_id(c, "SELECT id FROM tickets WHERE status = 'open' ORDER BY id LIMIT 1");
    const auto closed = first_id(c, "SELECT id FROM tickets WHERE status = 'closed' ORDER BY id LIMIT 1");
    const auto linked = first_id(c, "SELECT ticket_id FROM ticket_links WHERE connector_id = 1 AND done = 0 ORDER BY ticket_id LIMIT 1");
    // A ticket with no link at all, shared by send_ticket_to_connector and link_external_task. The
    // ticket in `linked` is the opposite case: it has an unfinished link to connector 1, which
    // starting and completing an external task name.
    const auto unlinked = first_id(c, "SELECT id FROM tickets WHERE status != 'closed' AND id NOT IN (SELECT ticket_id FROM ticket_links) ORDER BY id LIMIT 1");
    const auto loose = first_id(c, "SELECT id FROM messages WHERE ticket_id IS NULL ORDER BY id LIMIT 1");
    const Json proposals = ids_of(c, "SELECT ticket_id FROM ai_proposals WHERE status = 'pending' ORDER BY ticket_id LIMIT 12");
    const Json messages = ids_of(c, "SELECT id FROM messages WHERE folder_id = 1 AND seen = 0 ORDER BY id LIMIT 10");
    const Json some_tickets = ids_of(c, "SELECT id FROM tickets WHERE status = 'new' ORDER BY id LIMIT 5");
    // The position in this list is the benchmark's argument and part of the names of its shell
    // files. An entry added in the middle shifts all later numbers, and one added at the end also
    // needs a wider DenseRange at the bottom.
    return std::vector<Kind>{
        {"update_ticket", {{"ticket_id", open}, {"priority", 1}, {"status", "waiting"}, {"summary", "Krótko"}}},
        {"update_ticket", {{"ticket_id", closed}, {"status", "closed"}}},
        {"add_note", {{"ticket_id", open}, {"text", "Oddzwonić jutro"}}},
        {"create_ticket_from_message", {{"message_id", loose}}},
        {"accept_ai_proposals", {{"ticket_ids", proposals}}},
        {"reject_ai_proposals", {{"ticket_ids", proposals}}},
        {"send_ticket_to_connector", {{"ticket_id", unlinked}, {"connector_id", 3}}},
        {"start_external_task", {{"ticket_id", linked}, {"connector_id", 1}}},
        {"complete_external_task", {{"ticket_id", linked}, {"connector_id", 1}, {"work_time", "1:00"}}},
        {"link_external_task", {{"ticket_id", unlinked}, {"connector_id", 1}, {"task", "Z-999999"}}},
        {"add_rule",
         {{"account_id", 2}, {"field", "subject"}, {"pattern", "faktura"}, {"priority", 2},
          {"source_folder_ids", {1, 5}}, {"set_categories", {"Kategoria 3", "Nowa"}}}},
        {"apply_rule", {{"rule_id", 12}}},
        {"remove_rule", {{"rule_id", 13}}},
        {"set_account_rules",
         {{"account_id", 1}, {"instructions", "Krótko"}, {"categories", {"Awaria", "Faktura"}}, {"sla", {{"1", 60}}}}},
        {"create_folder", {{"account_id", 1}, {"path", "Nowy"}}},
        {"sync_now", Json::object()},
        {"create_mail_category", {{"name", "Nowa"}, {"color", "red"}}},
        {"update_mail_category", {{"name", "Kategoria 1"}, {"new_name", "Rachunki"}, {"color", "teal"}}},
        {"delete_mail_category", {{"name", "Kategoria 2"}}},
        {"save_knowledge", {{"scope", "profile"}, {"title", "Zasady 1"}, {"body", "Nowe zasady"}}},
        {"set_folder_ai_instructions", {{"folder_id", 5}, {"instructions", "Odpowiadać po polsku"}}},
        {"delete_knowledge", {{"scope", "profile"}, {"title", "Zasady 2"}}},
        {"update_rule", {{"rule_id", 16}, {"priority", 1}, {"add_categories", {"Kategoria 5"}}}},
        {"mark_messages", {{"message_ids", messages}, {"read", true}}},
        {"mark_messages", {{"filter", {{"folder_id", 1}, {"unread", true}}}, {"read", true}}},
        {"save_reply_template", {{"scope", "profile"}, {"name", "Szablon 1"}, {"body", "Dzień dobry"}}},
        {"create_company",
         {{"name", "Nowa firma"}, {"domains", {"nowa.example", "gmail.com"}}, {"tax_id", "123"}, {"sla", {{"1", 60}}}}},
        {"create_contact", {{"email", "nowy@firma7.example"}, {"name", "Nowy"}}},
        {"set_contact_company", {{"contact_id", 10}, {"company_id", 20}}},
        {"company_from_contact_domain", {{"contact_id", 5001}}},
        {"merge_companies", {{"keep_id", 1}, {"merge_id", 2}}},
        {"merge_contacts", {{"keep_id", 1}, {"merge_id", 2}}},
        {"update_company", {{"company_id", 3}, {"phone", "123"}}},
        {"update_contact", {{"contact_id", 4}, {"role", "Szef"}}},
        {"dismiss_tickets", {{"ticket_ids", some_tickets}}},
    };
  }();
  return list;
}

// Only the calling thread's processor time counts here, so time spent waiting for the disk or a
// lock is absent. A single reading means nothing by itself; callers subtract two.
double thread_cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// Picks the nearest rank without interpolating. With 200 values, 0.50 gives index 100 (99.5 + 0.5)
// and 0.95 gives index 189 (189.05 + 0.5, cut down). The vector is taken by value, so sorting
// leaves the caller's samples in order. It must hold at least one value.
double quantile(std::vector<double> ms, double q) {
  std::sort(ms.begin(), ms.end());
  return ms[std::min(ms.size() - 1, static_cast<std::size_t>(q * static_cast<double>(ms.size() - 1) + 0.5))];
}

// The statements a connection starts, with their bound values written in.
class ExpandedTrace {
 public:
  // SQLite keeps a single trace callback per connection, so this replaces one set before. It is
  // handed the address of statements_, which is why the object must not be copied or moved while
  // it traces.
  explicit ExpandedTrace(store::Connection& conn) : db_(conn.raw()) {
    sqlite3_trace_v2(
        db_, SQLITE_TRACE_STMT,
        [](unsigned, void* ctx, void* p, void* x) {
          // A statement inside a trigger reports its text as a comment: it belongs to the outer one.
          if (static_cast<const char*>(x) != nullptr && std::string_view(static_cast<const char*>(x)).starts_with("--"))
            return 0;
          // SQLite allocates the expanded text, so it has to go back through sqlite3_free. The
          // result is null when memory runs out or the text would pass the connection's length
          // limit, and such a statement is left out of the list.
          if (char* sql = sqlite3_expanded_sql(static_cast<sqlite3_stmt*>(p))) {
            static_cast<std::vector<std::string>*>(ctx)->emplace_back(sql);
            sqlite3_free(sql);
          }
          return 0;
        },
        &statements_);
  }
  // Switches the trace off before statements_ is destroyed, as the callback would otherwise write
  // into a dead vector. The connection must still be there at this point.
  ~ExpandedTrace() { sqlite3_trace_v2(db_, 0, nullptr, nullptr); }
  ExpandedTrace(const ExpandedTrace&) = delete;
  ExpandedTrace& operator=(const ExpandedTrace&) = delete;
  const std::vector<std::string>& statements() const { return statements_; }

 private:
  sqlite3* db_;
  std::vector<std::string> statements_;
};

struct ShellTime {
  double ms = 0;  // user + system per round
  // Set to -1 when the shell command returned a nonzero status.
  int errors = 0;
};

// The statements run by the sqlite3 shell, kShellRounds times after one untimed round that loads
// the schema and warms the page cache.
ShellTime shell_time(const std::vector<std::string>& statements, const std::string& tag) {
  // The tag is the index of the kind, so each kind has its own script, output and error file, and
  // they stay in the build tree to be looked at after the run.
  const auto dir = std::filesystem::path(TORVELLE_BINARY_DIR);
  const auto script = dir / ("bench-assistant-previews-" + tag + ".sql");
  {
    // The inner block closes the stream, which flushes the script to disk before the shell reads
    // it.
    std::ofstream out(script);
    out << ".output /dev/null\n";
    // The added semicolon ends statements whose text has none. Where one is already there, the
    // second makes an empty statement, which SQLite ignores.
    for (const auto& s : statements) out << s << ";\n";
    out << ".timer on\n";
    // With the round above, the shell runs every statement 21 times, of which the last 20 are
    // timed.
    for (int r = 0; r < kShellRounds; ++r) {
      for (const auto& s : statements) out << s << ";\n";
    }
  }
  const auto times = dir / ("bench-assistant-previews-" + tag + ".out");
  const auto errors = dir / ("bench-assistant-previews-" + tag + ".err");
  // -readonly keeps the shell from changing the profile that the next benchmark measures. Query
  // rows go to /dev/null through .output, while the timer lines are expected on standard output
  // and so land in the times file.
  const std::string command = "sqlite3 -readonly '" + profile_path().string() + "' < '" + script.string() + "' > '" +
                              times.string() + "' 2> '" + errors.string() + "'";
  ShellTime out;
  if (std::system(command.c_str()) != 0) out.errors = -1;
  std::ifstream in(times);
  std::string line;
  double total = 0;
  while (std::getline(in, line)) {
    double real = 0, user = 0, sys = 0;
    // Requiring all three numbers to match filters out any line that is not a timer line. The
    // values are in seconds.
    if (std::sscanf(line.c_str(), "Run Time: real %lf user %lf sys %lf", &real, &user, &sys) == 3) total += user + sys;
  }
  // Turns seconds for all timed rounds into milliseconds for one: a total of 0.5 s becomes 500 ms,
  // and over 20 rounds 25 ms.
  out.ms = total * 1e3 / kShellRounds;
  std::ifstream err(errors);
  int lines = 0;
  while (std::getline(err, line)) ++lines;
  if (out.errors >= 0) out.errors = lines / (kShellRounds + 1);
  return out;
}

// Goes into the benchmark's label, because a refused or failed call is timed like any other and
// its figures would otherwise pass for those of a full preview.
std::string outcome_name(const chat::ToolCallOutcome& o) {
  if (std::holds_alternative<chat::OutcomeProposal>(o)) return "proposal";
  if (const auto* r = std::get_if<chat::OutcomeRefused>(&o)) return "refused: " + r->title;
  if (std::holds_alternative<chat::OutcomeFailed>(o)) return "failed";
  if (std::holds_alternative<chat::OutcomeDraft>(o)) return "draft";
  return "runs at once";
}

void BM_ScreenAndPreview(benchmark::State& state) {
  const auto index = static_cast<std::size_t>(state.range(0));
  // Stops an argument beyond the list before it is used as an index, as happens when kinds() gets
  // shorter and DenseRange is left as it was.
  if (index >= kinds().size()) {
    state.SkipWithError("no such kind");
    return;
  }
  const Kind& kind = kinds()[index];
  const auto offered = chat::assistant_tools_offered();
  const chat::ToolCall call{"bench", kind.tool, kind.args};
  std::vector<double> hold, cpu;
  std::string outcome;
  for (auto _ : state) {
    // The lock is taken anew in each run but before the clocks are read, so waiting for it does
    // not count towards the hold. The library's own time column does include it, which is why the
    // counters are filled from the vectors.
    auto g = store::store_lock(profile());
    if (!g.ok()) {
      state.SkipWithError("lock");
      return;
    }
    const auto t0 = Clock::now();
    const double c0 = thread_cpu_ms();
    auto s = chat::screen_tool_call(g->conn(), call, offered, 1);
    // The processor time is read first and the wall clock last, so the wall interval encloses the
    // processor interval.
    cpu.push_back(thread_cpu_ms() - c0);
    hold.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    benchmark::DoNotOptimize(s);
    if (outcome.empty()) outcome = outcome_name(s.outcome);
  }
  std::vector<std::string> statements;
  {
    // One more run, outside the timed loop, so that expanding and storing the SQL text does not
    // weigh on the samples. The trace is declared after the guard and therefore ends while the
    // lock is still held.
    auto g = store::store_lock(profile());
    if (!g.ok()) return;
    ExpandedTrace trace(g->conn());
    (void)chat::screen_tool_call(g->conn(), call, offered, 1);
    // Copies the list, since the reference it comes from dies with the trace at the end of this
    // block.
    statements = trace.statements();
  }
  // By now the lock has been released, so the shell's rounds do not hold up other users of the
  // store.
  const ShellTime shell = shell_time(statements, std::to_string(index));
  state.SetLabel(kind.tool + " (" + outcome + ")");
  state.counters["hold_p50_ms"] = quantile(hold, 0.50);
  state.counters["hold_p95_ms"] = quantile(hold, 0.95);
  state.counters["cpu_p50_ms"] = quantile(cpu, 0.50);
  state.counters["shell_ms"] = shell.ms;
  // Stays 0 when the shell measured no time, which avoids a division by zero.
  state.counters["ratio"] = shell.ms > 0 ? quantile(cpu, 0.50) / shell.ms : 0;
  state.counters["statements"] = static_cast<double>(statements.size());
  state.counters["shell_errors"] = shell.errors;
}

// The range 0 to 34 covers the 35 entries of kinds(). The fixed iteration count gives the
// quantiles 200 samples and stops the library from choosing its own number.
BENCHMARK(BM_ScreenAndPreview)->DenseRange(0, 34)->Iterations(kRuns)->Unit(benchmark::kMillisecond);

}  // namespace
