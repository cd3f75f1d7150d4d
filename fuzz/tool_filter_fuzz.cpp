// Any bytes as the filter of search_messages or the arguments of mark_messages, on a small
// in-memory profile with two mail categories: the first byte picks the road (the filter readers,
// or the marking plan with the bytes as its filter or as its whole argument object), the rest is
// read as a JSON object (or, when it is none, given as the text of every filter key). Neither road
// crashes; the filter's condition text is the same when the free texts (query, from) have every
// letter and digit replaced by "q", and so are the statements the marking plan prepares, as
// SQLite's trace sees them: the caller's words reach the database only as bound values.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "mcp/tools/mail_filter.h"
#include "store/sqlite.h"
#include "store/store.h"
#include "support/statement_trace.h"
#include "support/ticket_profile.h"

namespace {

using namespace torvelle;

void fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

test::StatementTrace* g_trace = nullptr;

store::Connection& profile() {
  static store::Connection* conn = [] {
    auto c = store::open_store(":memory:");
    if (!c.ok()) fail("open");
    if (!test::ticket_profile_generate(*c, test::TicketProfileSize{.messages = 300, .folders = 5, .tickets = 40,
                                                                    .contacts = 10, .companies = 3, .seed = 5},
                                       1780390800)
             .ok()) {
      fail("generate");
    }
    if (!c->exec("INSERT INTO mail_categories (name, name_key, keyword) VALUES ('Pilne', 'pilne', '$kzr.pilne'), "
                 "('Faktury', 'faktury', '$kzr.faktury')")
             .ok()) {
      fail("categories");
    }
    g_trace = new test::StatementTrace(*c);
    return new store::Connection(std::move(c).value());
  }();
  return *conn;
}

constexpr const char* kFilterKeys[] = {"query", "account_id", "folder_id", "folder_role", "from",
                                       "unread", "flagged",    "date_from", "date_to",     "category"};

std::string q_only(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) c = 'q';
  return out;
}

// The same object with the free texts of a filter rewritten.
Json plain_filter(Json filter) {
  if (!filter.is_object()) return filter;
  for (const char* key : {"query", "from"}) {
    auto it = filter.find(key);
    if (it != filter.end() && it->is_string()) *it = q_only(it->get<std::string>());
  }
  return filter;
}

std::vector<std::string> plan_trace(store::Connection& conn, const Json& args) {
  g_trace->clear();
  // The plan only reads, so every input meets the same profile.
  (void)mcp::tools::mark_plan_build(conn, args);
  std::vector<std::string> out;
  for (const std::string& sql : g_trace->statements())
    if (sql.find("'main'.") == std::string::npos) out.push_back(sql);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  store::Connection& conn = profile();
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  Json value = Json::parse(text.begin(), text.end(), nullptr, false);
  if (value.is_discarded() || !value.is_object()) {
    value = Json::object();
    for (const char* key : kFilterKeys) value[key] = std::string(text);
  }

  switch (data[0] % 3) {
    case 0: {
      auto filter = mcp::tools::tool_mail_filter_read(conn, value);
      auto plain = mcp::tools::tool_mail_filter_read(conn, plain_filter(value));
      if (filter.ok() != plain.ok()) fail("the words decided whether a filter reads");
      if (!filter.ok()) return 0;
      const auto sql = mcp::tools::tool_mail_filter_sql(*filter);
      const auto plain_sql = mcp::tools::tool_mail_filter_sql(*plain);
      if (sql.has_value() != plain_sql.has_value()) fail("the words decided whether a query has terms");
      if (sql && sql->condition != plain_sql->condition) fail("the words changed the condition");
      if (sql && sql->params.size() != plain_sql->params.size()) fail("the words changed the parameters");
      break;
    }
    case 1: {
      const Json args{{"read", true}, {"add_categories", "Pilne"}, {"filter", value}};
      const Json plain{{"read", true}, {"add_categories", "Pilne"}, {"filter", plain_filter(value)}};
      if (plan_trace(conn, args) != plan_trace(conn, plain)) fail("the filter's words changed the statements");
      break;
    }
    default: {
      Json plain = value;
      if (auto it = plain.find("filter"); it != plain.end()) *it = plain_filter(*it);
      if (plan_trace(conn, value) != plan_trace(conn, plain)) fail("the words changed the statements");
      break;
    }
  }
  return 0;
}
