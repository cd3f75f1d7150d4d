// Any bytes as the arguments of one agent tool call, run through tool_dispatch on a small
// in-memory profile: the first byte picks one of the tools with a body, the rest is read as a
// JSON object (or, when it is none, given as the text of every argument the tool knows). The call
// answers with an object or a Failed error, never crashes and never announces a failed call. Its
// words reach the database only as bound values: beside the same call with every letter and digit
// of the free-text query replaced by "q", no statement text that only one of the two prepared is
// the other's with letters or digits replaced. Only texts are compared, not how often or in which
// order they run: the data decides that (how many stored words a prefix starts, whether a page
// of tickets is read at all), as it decides a statement that only the call with hits prepares.
// The time readers see the same text: an accepted RFC 3339 time written back and read again
// gives the same second, and an accepted date gives its midnight.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "agent_tools/tool_args.h"
#include "agent_tools/tool_json.h"
#include "lib/unicode.h"
#include "mcp/tools/dispatch.h"
#include "store/sqlite.h"
#include "store/store.h"
#include "support/statement_trace.h"
#include "support/ticket_profile.h"

namespace {

using namespace torvelle;
using mcp::tools::ToolLevel;

void fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

class FuzzHost : public mcp::tools::ToolHost {
 public:
  explicit FuzzHost(store::Store& s) : store_(s) {}
  store::Store& store() override { return store_; }
  ToolLevel level() override { return ToolLevel::Organize; }
  void mail_changed() override { ++announced; }
  void start_sync() override {}
  bool syncing() override { return false; }
  void mcp_changed() override {}
  Result<std::string> secret(std::int64_t) override { return AppError::msg("no secret here"); }
  std::string actor() override { return "mcp"; }
  int announced = 0;

 private:
  store::Store& store_;
};

test::StatementTrace* g_trace = nullptr;

store::Store& profile() {
  static store::Store* s = [] {
    auto* st = new store::Store;
    auto c = store::open_store(":memory:");
    if (!c.ok()) fail("open");
    if (!test::ticket_profile_generate(*c, test::TicketProfileSize{.messages = 400, .folders = 5, .tickets = 60,
                                                                    .contacts = 20, .companies = 4, .seed = 3},
                                       1780390800)
             .ok()) {
      fail("generate");
    }
    // The trace stays on the connection when the Store takes it over.
    g_trace = new test::StatementTrace(*c);
    store::store_put(*st, std::move(c).value());
    return st;
  }();
  return *s;
}

constexpr std::string_view kTools[] = {"list_accounts", "list_tickets", "list_snoozed_messages", "list_notes",
                                       "get_ticket_summary", "get_stats", "sync_now"};

std::string q_only(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) c = 'q';
  return out;
}

// SQLite's own statements: FTS5 reads and writes the shadow tables of its indexes (of the
// profile's, and of the scratch table that folds a word, made at a process's first such word)
// through statements that name the schema quoted ('main'.'mail_index_data'), as no statement of
// ours does. They carry none of our text, and the index's contents decide which run.
bool sqlite_own(const std::string& sql) {
  return sql.find("'main'.") != std::string::npos || sql.find("'temp'.") != std::string::npos;
}

// Whether `plain` is `sql` with some of its letters and digits replaced by "q": the mark of a
// query's words written into a statement instead of bound.
bool words_replaced(const std::string& sql, const std::string& plain) {
  if (sql.size() != plain.size()) return false;
  for (std::size_t i = 0; i < sql.size(); ++i) {
    if (sql[i] == plain[i]) continue;
    const char c = sql[i];
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum || plain[i] != 'q') return false;
  }
  return true;
}

std::set<std::string> run(FuzzHost& host, const mcp::tools::ToolDef& row, const Json& args) {
  g_trace->clear();
  const int before = host.announced;
  auto r = mcp::tools::tool_dispatch(host, row, args);
  std::set<std::string> trace;
  for (const std::string& sql : g_trace->statements()) {
    if (!sqlite_own(sql)) trace.insert(sql);
  }
  if (r.ok()) {
    if (!r.value().is_object()) fail("a result that is not an object");
  } else {
    if (r.error().kind != mcp::tools::ToolError::Kind::Failed) fail("a refusal from a known tool");
    if (host.announced != before) fail("a failed call announced a change");
  }
  return trace;
}

void times(std::string_view text) {
  const Json args{{"t", std::string(text)}};
  auto at = agent_tools::tool_arg_time(args, "t");
  if (!at.ok() || !*at) return;
  if (auto strict = agent_tools::rfc3339_parse(unicode::trim(text))) {
    if (*strict != **at) fail("two readings of one time");
    const Json back = agent_tools::unix_to_rfc3339(*strict);
    if (!back.is_string()) fail("an accepted time that cannot be written");
    if (agent_tools::rfc3339_parse(back.get<std::string>()) != *strict) fail("a time that does not round-trip");
  } else if (**at % 86400 != 0) {
    fail("a date that is not a midnight");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  FuzzHost host(profile());
  const auto& row = *mcp::tools::tool_find(kTools[data[0] % std::size(kTools)]);
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  Json args = Json::parse(text.begin(), text.end(), nullptr, false);
  if (args.is_discarded() || !args.is_object()) {
    args = Json::object();
    const Json schema = row.input_schema();
    for (auto it = schema["properties"].begin(); it != schema["properties"].end(); ++it)
      args[it.key()] = std::string(text);
  }
  times(text);

  const auto trace = run(host, row, args);
  const auto query = args.find("query");
  if (query != args.end() && query->is_string()) {
    Json plain = args;
    plain["query"] = q_only(query->get<std::string>());
    const auto plain_trace = run(host, row, plain);
    for (const std::string& sql : trace) {
      if (plain_trace.contains(sql)) continue;
      for (const std::string& other : plain_trace) {
        if (!trace.contains(other) && words_replaced(sql, other)) fail("the query's words changed the statements");
      }
    }
  }
  return 0;
}
