/*
 * Checks the parts of the vacation reply that need no mail server: reading settings from JSON, the
 * date window, the database row with its queue, and the text of the Sieve script. Most tests run a
 * table of cases through one function, while those on VacationStore work on a new database filled
 * by SetUp. The script tests build on the quoting tests, since the expected subject and body are
 * already escaped and use CRLF. Tests that depend on the interface language set it themselves
 * before they compare texts.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "i18n/i18n.h"
#include "invites/sieve_script.h"
#include "mail/vacation_contacts.h"
#include "invites/vacation_settings.h"
#include "store/store.h"
#include "support/new_store.h"
#include "support/temp_dir.h"
#include "store/sqlite.h"

namespace torvelle::invites {
namespace {

using std::chrono::day;
using std::chrono::month;
using std::chrono::year;

Day ymd(int y, unsigned m, unsigned d) { return Day{year{y}, month{m}, day{d}}; }

// An object needs just `enabled`; other keys fall back to defaults such as 4 days, and unknown
// keys are ignored. An array is read by position and must hold the seven values, so two items fail
// with "invalid length 2".
TEST(VacationSettings, ReadersTakeObjectsAndSevenItemArrays) {
  struct Case {
    const char* name;
    const char* json;
    bool ok;
    Settings want;
    const char* error_part;
  };
  const Case cases[] = {
      {"only enabled", R"({"enabled": true})", true, {true, "", "", "", "", 4, false}, ""},
      {"every key and an unknown one",
       R"({"enabled": false, "start": "2025-07-01", "end": "2025-07-14", "subject": "S", "body": "B", "days": 7,
           "knownOnly": true, "colour": "red"})",
       true,
       {false, "2025-07-01", "2025-07-14", "S", "B", 7, true},
       ""},
      {"array", R"([true, "a", "b", "c", "d", 2, true])", true, {true, "a", "b", "c", "d", 2, true}, ""},
      {"enabled missing", R"({"start": "2025-07-01"})", false, {}, "missing field `enabled`"},
      {"short array", R"([true, "a"])", false, {}, "invalid length 2"},
      {"wrong type", R"({"enabled": "yes"})", false, {}, "invalid type: string"},
      {"days not an integer", R"({"enabled": true, "days": 1.5})", false, {}, "invalid type"},
  };
  for (const auto& c : cases) {
    auto r = settings_from_json(Json::parse(c.json));
    ASSERT_EQ(r.ok(), c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(*r, c.want) << c.name;
    } else {
      // Compares a fragment, because the parser's message may carry more detail around it.
      EXPECT_NE(r.error().text().find(c.error_part), std::string::npos) << c.name << ": " << r.error().text();
    }
  }
}

// Both end days count as active. A bound that is empty, not a date ("soon") or impossible
// ("2025-02-30") leaves that side open. The padded " 2025-07-01 " is still read: 30 June is
// inactive, which it would not be if the bound had been dropped.
TEST(VacationSettings, DateWindowIsInclusiveAndIgnoresWhatDoesNotParse) {
  struct Case {
    const char* start;
    const char* end;
    Day day;
    bool active;
  };
  const Case cases[] = {
      {"2025-07-01", "2025-07-14", ymd(2025, 7, 1), true},   {"2025-07-01", "2025-07-14", ymd(2025, 7, 14), true},
      {"2025-07-01", "2025-07-14", ymd(2025, 6, 30), false}, {"2025-07-01", "2025-07-14", ymd(2025, 7, 15), false},
      {"", "2025-07-14", ymd(1999, 1, 1), true},             {"", "2025-07-14", ymd(2025, 7, 15), false},
      {"soon", "2025-07-14", ymd(2000, 1, 1), true},         {" 2025-07-01 ", "", ymd(2025, 6, 30), false},
      {"2025-02-30", "", ymd(2000, 1, 1), true},
  };
  for (const auto& c : cases) {
    // `enabled` stays at its default of false, yet cases come out active: active_on looks at the
    // dates and leaves the switch to its callers.
    VacationRow row;
    row.start_date = c.start;
    row.end_date = c.end;
    EXPECT_EQ(active_on(row, c.day), c.active) << c.start << ".." << c.end << " on " << format_day(c.day);
  }
  // Month and day may lack the leading zero, but the whole string has to match: a 13th month, a
  // trailing character or slashes give no date.
  EXPECT_EQ(parse_day("2025-7-1"), ymd(2025, 7, 1));
  EXPECT_FALSE(parse_day("2025-13-01"));
  EXPECT_FALSE(parse_day("2025-07-01x"));
  EXPECT_FALSE(parse_day("2025/07/01"));
}

// Gives each test a new database with one account, its inbox and message 10, the rows that a queue
// entry refers to. The account's address is stored with spaces and capitals so that the address
// test can see it being normalised.
class VacationStore : public ::testing::Test {
 protected:
  void SetUp() override {
    auto c = torvelle::test::open_new_store(dir.path() / "quillmar.db");
    ASSERT_TRUE(c) << error_debug(c.error());
    conn.emplace(std::move(*c));
    ASSERT_TRUE(conn->exec(
        "INSERT INTO accounts (id, name, email, username, imap_host, imap_port, imap_security, smtp_host, smtp_port, "
        "smtp_security) VALUES (1, 'Biuro', ' Biuro@Firma.example ', 'u', 'h', 1, 'none', 'h', 1, 'none');"
        "INSERT INTO folders (id, account_id, path, name, role) VALUES (1, 1, 'INBOX', 'INBOX', 'inbox');"
        "INSERT INTO messages (id, folder_id, uid, subject, from_name, from_addr, to_addrs, date, preview, body_text, "
        "body_html) VALUES (10, 1, 1, 's', '', 'a@b.example', '', 0, '', '', '')"));
  }
  void queue() {
    // OR IGNORE lets the store test call this in each round: when the previous case kept the
    // entry, the second insert is skipped and the count stays 1.
    ASSERT_TRUE(conn->exec("INSERT OR IGNORE INTO vacation_queue (message_id, account_id, added) VALUES (10, 1, 5)"));
  }
  std::int64_t queued() { return *store::query_one<std::int64_t>(*conn, "SELECT count(*) FROM vacation_queue"); }
  ::torvelle::test::TempDir dir{"torvelle-vacation"};
  // Optional because the connection first exists in SetUp. Declared after `dir`, it is destroyed
  // before the directory that holds the database file.
  std::optional<store::Connection> conn;
};

// An account without a vacation row is no error: loading gives the default row. In the view, the
// row's empty note becomes null, while the empty mode stays an empty string.
TEST_F(VacationStore, NoRowReadsAsDefaultsAndAViewWithoutNote) {
  auto row = vacation_load(*conn, 1);
  ASSERT_TRUE(row);
  EXPECT_EQ(*row, VacationRow{});
  EXPECT_EQ(row->days, 4);
  const Json view = to_json(vacation_view(*row, ymd(2025, 7, 1)));
  // Compares the serialised text, so the order of the keys is part of the check.
  EXPECT_EQ(view.dump(),
            R"({"settings":{"enabled":false,"start":"","end":"","subject":"","body":"","days":4,"knownOnly":false},)"
            R"("mode":"","note":null,"activeNow":false})");
}

// The queue holds messages the app itself may still answer. Storing a row keeps it while the reply
// is on with mode "app" or "", and empties it once the server replies or the reply is off, so
// nothing old is left to be answered later.
TEST_F(VacationStore, StoreRoundTripsAndEmptiesTheQueueUnlessOnInAppMode) {
  VacationRow row{true, "2025-07-01", "2025-07-14", "Urlop", "Treść\nlinia", 7, true, "app", false, false, 1234, "n"};
  struct Case {
    bool enabled;
    const char* mode;
    bool keeps;
  };
  for (const Case c : {Case{true, "app", true}, Case{true, "", true}, Case{true, "server", false},
                       Case{false, "app", false}}) {
    queue();
    row.enabled = c.enabled;
    row.mode = c.mode;
    ASSERT_TRUE(vacation_store(*conn, 1, row));
    EXPECT_EQ(*vacation_load(*conn, 1), row);
    EXPECT_EQ(queued(), c.keeps ? 1 : 0) << c.enabled << " " << c.mode;
  }
}

TEST_F(VacationStore, OwnAddressesAndSender) {
  EXPECT_EQ(*mail::own_addresses(*conn), std::vector<std::string>{"biuro@firma.example"});
  auto s = mail::account_sender(*conn, 1);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->name, "Biuro");
  EXPECT_FALSE(mail::account_sender(*conn, 2));
}

// A subject of nothing but spaces or tabs counts as empty. The default is picked at the time of
// the call, so it follows a change of language.
TEST(AutoreplySubject, TrimsOrFallsBackToTheLanguageDefault) {
  i18n::set_ui_language(i18n::kEnglish);
  EXPECT_EQ(mail::autoreply_subject("   "), "Automatic reply");
  EXPECT_EQ(mail::autoreply_subject("  Away  "), "Away");
  i18n::set_ui_language(i18n::kGerman);
  EXPECT_EQ(mail::autoreply_subject(""), "Automatische Antwort");
  i18n::set_ui_language(i18n::kPolish);
  EXPECT_EQ(mail::autoreply_subject("\t"), "Autoodpowiedź");
}

// Backslashes must be doubled before quotes are escaped. The input \" becomes \\\" that way; in
// the other order it would become \\\\" and the bare quote would end the Sieve string early.
// sieve_quote leaves line ends alone, while sieve_quote_text turns a lone LF into CRLF and does
// not touch an LF that already follows a CR.
TEST(SieveQuote, EscapesBackslashesFirstAndNormalisesLineEnds) {
  struct Case {
    const char* in;
    const char* quote;
    const char* quote_text;
  };
  const Case cases[] = {
      {"plain", "\"plain\"", "\"plain\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\"", "\"a\\\"b\\\\c\""},
      {"\\\"", "\"\\\\\\\"\"", "\"\\\\\\\"\""},
      {"one\ntwo\r\nthree", "\"one\ntwo\r\nthree\"", "\"one\r\ntwo\r\nthree\""},
      {"a\r\r\nb", "\"a\r\r\nb\"", "\"a\r\r\nb\""},
      {"", "\"\"", "\"\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sieve_quote(c.in), c.quote) << c.in;
    EXPECT_EQ(sieve_quote_text(c.in), c.quote_text) << c.in;
  }
}

constexpr const char* kHead =
    "# Torvelle: autoodpowiedź (urlop). Skrypt zmienia i usuwa program Torvelle.\r\n";
// Stops before the vacation action for mailing lists, bulk mail, marked spam and automatic mail,
// so that two responders do not answer each other. An "auto-submitted" header with the value "no"
// marks mail written by a person and passes.
constexpr const char* kFilter =
    "if anyof (exists \"list-id\", exists \"list-unsubscribe\", header :contains \"precedence\" [\"bulk\", \"junk\", "
    "\"list\"],\r\n"
    "          header :is \"x-spam-flag\" \"yes\", allof (exists \"auto-submitted\", not header :is "
    "\"auto-submitted\" \"no\")) {\r\n"
    "    stop;\r\n"
    "}\r\n";

// Any change to spacing, line ends or the order of parts fails here, as the script is compared
// byte for byte.
TEST(VacationScript, LayoutIsByteExact) {
  i18n::set_ui_language(i18n::kEnglish);
  VacationRow row;
  row.start_date = "2025-07-01";
  row.end_date = "2025-07-14";
  row.subject = "  Urlop \"lato\" ";
  row.body = "Wracam 15.07.\nPilne: \\biuro";
  row.days = 7;
  const std::vector<std::string> to{"biuro@firma.example"};
  const std::string action =
      "vacation :days 7 :subject \"Urlop \\\"lato\\\"\" :addresses [\"biuro@firma.example\"]\r\n";
  const std::string body = "    \"Wracam 15.07.\r\nPilne: \\\\biuro\";\r\n";

  // The last argument says whether dates may go into the script. With false, the row's dates are
  // left out although both are set; with true, the same action is wrapped in a currentdate test.
  EXPECT_EQ(vacation_script(row, to, false),
            std::string(kHead) + "require [\"vacation\"];\r\n" + kFilter + action + body);
  EXPECT_EQ(vacation_script(row, to, true),
            std::string(kHead) + "require [\"vacation\", \"date\", \"relational\"];\r\n" + kFilter +
                "if allof (currentdate :value \"ge\" \"date\" \"2025-07-01\", currentdate :value \"le\" \"date\" "
                "\"2025-07-14\") {\r\n    " +
                action + body + "}\r\n");
  // With one bound left, the allof holds a single test. "2025-7-1" is written as "2025-07-01",
  // since currentdate compares strings and an unpadded month would sort wrongly.
  row.end_date = "";
  row.start_date = "2025-7-1";
  EXPECT_NE(vacation_script(row, to, true).find("if allof (currentdate :value \"ge\" \"date\" \"2025-07-01\") {\r\n"),
            std::string::npos);
  // Dates that do not parse: the extensions are still required, the action stands bare.
  row.start_date = "later";
  row.end_date = "2025-02-30";
  EXPECT_EQ(vacation_script(row, to, true),
            std::string(kHead) + "require [\"vacation\", \"date\", \"relational\"];\r\n" + kFilter + action + body);
  // An empty subject falls back to the default of the interface language. An empty body still has
  // to appear as "", because the vacation action requires a reason string.
  row.subject = "";
  row.body = "";
  const std::string bare = vacation_script(row, to, false);
  EXPECT_NE(bare.find(":subject \"Automatic reply\""), std::string::npos);
  EXPECT_NE(bare.find("\r\n    \"\";\r\n"), std::string::npos);
}

}  // namespace
}  // namespace torvelle::invites
