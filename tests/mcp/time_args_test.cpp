// The time arguments of every tool that reads one, through the dispatcher: a time whose UTC second
// falls outside the years 0000..9999 is refused with a text that names the argument and the range,
// whatever local offset brought it there, and the extreme seconds inside still read and show back
// as times rather than null.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "mcp/tools_fixture.h"

namespace torvelle::mcp::tools {
namespace {

class TimeArgs : public test::ToolDb {
 protected:
  void SetUp() override {
    basic_account();
    exec("INSERT INTO companies (id, name, domains, created_at, updated_at) VALUES (5, 'Acme', '[\"acme.pl\"]', 1, 1);"
         "INSERT INTO clients (id, email, name, domain, company_id, notes) VALUES "
         "(1, 'jan@acme.pl', 'Jan', 'acme.pl', 5, '')");
    ticket_ = add_ticket("open", 3);
  }

  // One place a time argument goes: the tool, the other arguments it needs, and the key (inside
  // "filter" for the marking tool).
  struct Place {
    std::string tool;
    Json base;
    std::string key;
    bool in_filter = false;
  };
  std::vector<Place> places() const {
    const Json ticket{{"ticket_id", ticket_}};
    const Json company{{"company_id", 5}};
    return {
        {"update_ticket", ticket, "due"},
        {"update_ticket", ticket, "snoozed_until"},
        {"search_messages", Json::object(), "date_from"},
        {"search_messages", Json::object(), "date_to"},
        {"mark_messages", Json{{"read", true}, {"filter", Json::object()}}, "date_from", true},
        {"mark_messages", Json{{"read", true}, {"filter", Json::object()}}, "date_to", true},
        {"client_history", company, "date_from"},
        {"client_history", company, "date_to"},
    };
  }
  static Json with(const Place& p, const std::string& value) {
    Json args = p.base;
    (p.in_filter ? args["filter"] : args)[p.key] = value;
    return args;
  }

  std::int64_t ticket_ = 0;
};

TEST_F(TimeArgs, OutsideTheYearsZeroToNineThousandNineHundredNinetyNineIsRefusedByName) {
  const char* refused[] = {
      "9999-12-31T23:59:59-01:00",  // a local time of the last year, past it in UTC
      "0000-01-01T00:00:00+00:01",  // a local time of the first year, before it in UTC
      "9999-12-31T23:00:00-01:00",  // the first second after the range
      "0000-01-01T00:00:59+00:01",  // the last second before it
  };
  for (const Place& p : places()) {
    for (const char* value : refused) {
      EXPECT_EQ(failed(p.tool, with(p, value)), p.key + " must be between 0000-01-01T00:00:00Z and 9999-12-31T23:59:59Z")
          << p.tool << " " << p.key << " " << value;
    }
  }
  EXPECT_EQ(count("SELECT count(*) FROM ticket_events"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM tickets WHERE due IS NOT NULL OR snoozed_until IS NOT NULL"), 0);
}

TEST_F(TimeArgs, TheExtremeSecondsInsideAreAcceptedAndShowBack) {
  const char* accepted[] = {
      "9999-12-31T23:59:59Z",
      "9999-12-31T22:59:59-01:00",  // the last second, written as a local time
      "0000-01-01T00:00:00Z",
      "0000-01-01T00:01:00+00:01",  // the first second, written as a local time
  };
  for (const Place& p : places()) {
    for (const char* value : accepted) {
      ok(p.tool, with(p, value));
    }
  }
  const struct {
    std::string key, value, shown;
  } shown[] = {
      {"due", "9999-12-31T22:59:59-01:00", "9999-12-31T23:59:59Z"},
      {"snoozed_until", "0000-01-01T00:01:00+00:01", "0000-01-01T00:00:00Z"},
      {"due", "0000-01-01T00:00:00Z", "0000-01-01T00:00:00Z"},
      {"snoozed_until", "9999-12-31T23:59:59Z", "9999-12-31T23:59:59Z"},
  };
  for (const auto& s : shown) {
    const Json r = ok("update_ticket", Json{{"ticket_id", ticket_}, {s.key, s.value}});
    EXPECT_EQ(r["ticket"][s.key], s.shown) << s.key << " " << s.value;
  }
}

}  // namespace
}  // namespace torvelle::mcp::tools
