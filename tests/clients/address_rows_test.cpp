// The address rows the person card and the correspondence read instead of the message rows: every
// statement of the card and of a client's correspondence finds its messages through an index, and
// the rows follow the messages through inserts, edits, moves and deletes (also when a database
// that already holds mail is opened, or its rows were lost), whatever the address lists hold.
#include <sqlite3.h>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "clients/clients_seed.h"
#include "clients/history/correspondence.h"
#include "clients/person/person_card.h"
#include "store/migrations.h"
#include "store/store.h"
#include "support/temp_dir.h"
#include "store/derived_schema.h"
#include "store/sqlite.h"
#include "sync/message_store.h"

namespace torvelle::clients {
namespace {

using namespace test::seed;

// The text of every statement run on the connection while `body` runs.
template <typename F>
std::vector<std::string> statements_of(store::Connection& conn, F body) {
  std::vector<std::string> seen;
  sqlite3_trace_v2(
      conn.raw(), SQLITE_TRACE_STMT,
      [](unsigned, void* ctx, void* p, void*) {
        const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(p));
        if (sql) static_cast<std::vector<std::string>*>(ctx)->emplace_back(sql);
        return 0;
      },
      &seen);
  body();
  sqlite3_trace_v2(conn.raw(), 0, nullptr, nullptr);
  return seen;
}

// The plan lines of a statement that read a table or an index.
std::vector<std::string> plan_of(store::Connection& conn, const std::string& sql) {
  auto st = conn.prepare("EXPLAIN QUERY PLAN " + sql);
  EXPECT_TRUE(st.ok()) << sql;
  std::vector<std::string> lines;
  if (!st.ok()) return lines;
  while (true) {
    auto more = st->step();
    if (!more.ok() || !*more) break;
    lines.push_back(st->get<std::string>(3).value());
  }
  return lines;
}

// Every statement that names the messages reads them through a search, never a full pass.
void expect_no_message_scan(store::Connection& conn, const std::vector<std::string>& statements) {
  int reading = 0;
  for (const auto& sql : statements) {
    if (sql.find("messages") == std::string::npos) continue;
    ++reading;
    for (const auto& line : plan_of(conn, sql)) {
      const bool scans = line.starts_with("SCAN m ") || line == "SCAN m" || line.starts_with("SCAN messages");
      EXPECT_FALSE(scans) << line << "\n in: " << sql;
      // The address rows are read by their key (domain, then address), not walked.
      if (line.find("message_addresses") != std::string::npos) {
        EXPECT_TRUE(line.starts_with("SEARCH")) << line << "\n in: " << sql;
        EXPECT_EQ(line.find("message_id="), std::string::npos) << line << "\n in: " << sql;
      }
    }
  }
  EXPECT_GT(reading, 0);
}

TEST(AddressRows, TheCardAndTheCorrespondenceReadIndexesOnly) {
  torvelle::test::TempDir dir("torvelle-address-rows");
  store::Connection conn = test::clients_seeded_db(dir / "p.db");
  const auto card = statements_of(conn, [&] { ASSERT_TRUE(person_card_build(conn, "anna@alfa.pl", "Anna Nowak").ok()); });
  expect_no_message_scan(conn, card);

  const std::vector<ClientTarget> targets = {CompanyTarget{kAlfa}, ContactTarget{kAnna}, AddressTarget{"anna@alfa.pl"},
                                             AddressTarget{"alfa.pl"}};
  for (const auto& target : targets) {
    CorrespondenceArgs args;
    args.target = target;
    args.query = "umowa";
    const auto history = statements_of(conn, [&] { ASSERT_TRUE(build_company_view(conn, args).ok()); });
    expect_no_message_scan(conn, history);
  }
}

// An address with a comma matches across two tokens of a list, which the rows do not name: the
// card and the correspondence then still find it by reading the messages.
TEST(AddressRows, AnAddressSpanningTokensIsStillFound) {
  torvelle::test::TempDir dir("torvelle-address-rows");
  store::Connection conn = test::clients_seeded_db(dir / "p.db");
  ASSERT_TRUE(conn.exec("INSERT INTO messages (id, folder_id, uid, message_id, subject, from_name, from_addr, to_addrs, "
                        "cc_addrs, date, outgoing, preview, body_text, body_html) VALUES "
                        "(900, 2, 900, '<k1@n.pl>', 's', 'Obsługa', 'obsluga@nasza.pl', 'x@y.pl,A,B@Przecinek.pl', '', "
                        "5, 1, '', '', ''), "
                        "(901, 1, 901, '<k2@n.pl>', 's', 'AB', 'a,b@przecinek.pl', 'obsluga@nasza.pl', '', 6, 0, '', "
                        "'', '')")
                  .ok());
  auto card = person_card_build(conn, "a,b@przecinek.pl", std::nullopt);
  ASSERT_TRUE(card.ok());
  EXPECT_EQ(card->sent, 1);
  EXPECT_EQ(card->received, 1);
  CorrespondenceArgs args;
  args.target = AddressTarget{"A,B@przecinek.pl"};
  auto view = build_company_view(conn, args);
  ASSERT_TRUE(view.ok());
  EXPECT_EQ(view->total, 2);
}

// What the rows should hold, computed from the messages with the lookups' own expressions.
using AddressRow = std::tuple<std::string, std::int64_t, std::string>;
std::set<AddressRow> expected_addresses(store::Connection& conn) {
  std::set<AddressRow> out;
  auto st = conn.prepare(
      "SELECT id, lower(from_addr), " + std::string(recipient_list_sql) + " FROM messages m");
  while (st->step().value()) {
    const std::int64_t id = st->get<std::int64_t>(0).value();
    const auto domain = [](const std::string& a) {
      const std::size_t at = a.rfind('@');
      return at == std::string::npos ? a : a.substr(at + 1);
    };
    const std::string from = st->get<std::string>(1).value();
    out.emplace(from, id, domain(from));
    const std::string list = st->get<std::string>(2).value();
    for (std::size_t start = 0; start < list.size();) {
      std::size_t end = list.find(',', start);
      if (end == std::string::npos) end = list.size();
      const std::string token = list.substr(start, end - start);
      if (!token.empty()) out.emplace(token, id, domain(token));
      start = end + 1;
    }
  }
  return out;
}
std::set<AddressRow> stored_addresses(store::Connection& conn) {
  auto rows = store::query_all<AddressRow>(conn, "SELECT addr, message_id, dom FROM message_addresses").value();
  return {rows.begin(), rows.end()};
}
using SenderRow = std::tuple<std::int64_t, std::string, std::string, std::int64_t>;
std::vector<SenderRow> expected_senders(store::Connection& conn) {
  return store::query_all<SenderRow>(conn,
                                     "SELECT id, replace(replace(lower(trim(from_name)), '  ', ' '), '  ', ' '), "
                                     "lower(from_addr), date FROM messages ORDER BY id")
      .value();
}
std::vector<SenderRow> stored_senders(store::Connection& conn) {
  return store::query_all<SenderRow>(conn, "SELECT message_id, name_key, addr, date FROM message_senders ORDER BY "
                                           "message_id")
      .value();
}

TEST(AddressRows, FollowEveryChangeOfTheMessages) {
  torvelle::test::TempDir dir("torvelle-address-rows");
  store::Connection conn = test::clients_seeded_db(dir / "p.db");
  // Lists with quotes, backslashes, control characters, bytes that are not UTF-8, several "@"s,
  // repeated addresses and empty parts: the split must neither fail the insert nor lose a token.
  ASSERT_TRUE(conn.exec("INSERT INTO messages (id, folder_id, uid, subject, from_name, from_addr, to_addrs, cc_addrs, "
                        "date, preview, body_text, body_html) VALUES "
                        "(900, 1, 900, 's', ' Ewa  Nowak ', 'Ewa@Firma.PL', '\"Nowak, Ewa\" <ewa@firma.pl>; a\\b@x.pl', "
                        "'tab' || char(9) || char(1) || '@x.pl,,x@y@z.pl, ewa@firma.pl', 5, '', '', ''), "
                        "(901, 1, 901, 's', '', '', '', '', 6, '', '', ''), "
                        "(902, 1, 902, 's', 'Zła', cast(x'c3' AS TEXT) || '@zle.pl', cast(x'ff22' AS TEXT) || "
                        "'@zle.pl', '', 7, '', '', '')")
                  .ok());
  EXPECT_EQ(stored_addresses(conn), expected_addresses(conn));
  EXPECT_EQ(stored_senders(conn), expected_senders(conn));
  const char* steps[] = {
      "UPDATE messages SET to_addrs = 'nowy@firma.pl' WHERE id = 900",
      "UPDATE messages SET cc_addrs = 'Inny <INNY@firma.pl>' WHERE id % 2 = 0",
      "UPDATE messages SET from_addr = 'zmiana@firma.pl', from_name = 'Z  Z' WHERE id = 901",
      "UPDATE messages SET date = date + 1",
      "UPDATE messages SET id = 950 WHERE id = 902",
      "UPDATE messages SET seen = 1",
      "DELETE FROM messages WHERE id % 3 = 0",
      "DELETE FROM folders WHERE id = 2",
  };
  for (const char* step : steps) {
    SCOPED_TRACE(step);
    ASSERT_TRUE(conn.exec(step).ok());
    EXPECT_EQ(stored_addresses(conn), expected_addresses(conn));
    EXPECT_EQ(stored_senders(conn), expected_senders(conn));
  }
}

TEST(AddressRows, AreMadeFromTheMailAlreadyThereAndMadeAgainWhenLost) {
  torvelle::test::TempDir dir("torvelle-address-rows");
  {
    // Mail written by a version without the rows: the messages only.
    auto conn = store::open_store_with_scripts(dir / "p.db", store::migration_scripts());
    ASSERT_TRUE(conn.ok());
    test::clients_seed(*conn);
  }
  auto conn = store::open_store(dir / "p.db");
  ASSERT_TRUE(conn.ok());
  EXPECT_FALSE(stored_addresses(*conn).empty());
  EXPECT_EQ(stored_addresses(*conn), expected_addresses(*conn));
  EXPECT_EQ(stored_senders(*conn), expected_senders(*conn));
  // A trigger lost (as a rebuilt messages table loses them) has the rows made again at the next open.
  ASSERT_TRUE(conn->exec("DROP TRIGGER message_addresses_insert; DELETE FROM message_addresses;"
                         "INSERT INTO messages (folder_id, uid, subject, from_name, from_addr, to_addrs, date, preview, "
                         "body_text, body_html) VALUES (1, 990, 's', 'N', 'n@n.pl', 'm@n.pl', 1, '', '', '')")
                  .ok());
  conn = store::open_store(dir / "p.db");
  ASSERT_TRUE(conn.ok());
  EXPECT_EQ(stored_addresses(*conn), expected_addresses(*conn));
  EXPECT_EQ(stored_senders(*conn), expected_senders(*conn));
  // The table as earlier versions made it, keyed by address with an index by domain, and missing
  // rows: the next open makes it again in the current shape, with every row.
  ASSERT_TRUE(conn->exec("DROP TABLE message_addresses;"
                         "CREATE TABLE message_addresses (addr TEXT NOT NULL, message_id INTEGER NOT NULL, dom TEXT, "
                         "  PRIMARY KEY (addr, message_id)) WITHOUT ROWID;"
                         "CREATE INDEX message_addresses_dom ON message_addresses (dom);"
                         "CREATE INDEX message_addresses_message ON message_addresses (message_id);")
                  .ok());
  conn = store::open_store(dir / "p.db");
  ASSERT_TRUE(conn.ok());
  EXPECT_EQ(stored_addresses(*conn), expected_addresses(*conn));
  EXPECT_FALSE(store::query_one<bool>(*conn, "SELECT EXISTS (SELECT 1 FROM sqlite_schema WHERE name = "
                                             "'message_addresses_dom')")
                   .value_or(true));
}

// The sync's store step holds the insert trigger back and writes the rows of its new messages
// itself, once per step: they are the rows the trigger writes, for the same awkward lists, for
// records that make no row (a UID twice) or an incomplete one, over several steps. An older
// version's step holds back only the full-text triggers, and its mail still gets its rows; a
// database whose trigger an older version made gets the held one at its next open.
TEST(AddressRows, TheSyncsStoreStepWritesTheRowsTheTriggerWrites) {
  torvelle::test::TempDir dir("torvelle-address-rows");
  auto message = [](std::uint32_t uid, std::string from_name, std::string from, std::string to, std::string cc) {
    sync::SyncedMessage m;
    m.uid = uid;
    m.has_body = true;
    m.parsed.subject = "s";
    m.parsed.from_name = std::move(from_name);
    m.parsed.from_addr = std::move(from);
    m.parsed.to_addrs = std::move(to);
    m.parsed.cc_addrs = std::move(cc);
    m.parsed.date = 1700000000 + uid;
    m.parsed.message_id = "<step" + std::to_string(uid) + "@x.pl>";
    return m;
  };
  auto store_batch = [&](store::Connection& conn, std::uint32_t first) {
    std::vector<sync::SyncedMessage> batch = {
        message(first, " Ewa  Nowak ", "Ewa@Firma.PL", "\"Nowak, Ewa\" <ewa@firma.pl>; a\\b@x.pl",
                "tab\t\x01@x.pl,,x@y@z.pl, ewa@firma.pl"),
        message(first + 1, "", "", "", ""),
        message(first + 2, "Zła", "\xc3@zle.pl", "\xff\"@zle.pl", ""),
        message(first + 1, "Drugi raz", "drugi@raz.pl", "", ""),
        sync::incomplete_message(first + 3, 100, 1700000000),
        message(first + 4, "Anna", "anna@alfa.pl", "Obsługa <obsluga@nasza.pl>", "B@Przecinek.pl"),
    };
    ASSERT_EQ(sync::synced_messages_store(conn, 1, batch, sync::SyncWindow{}, false).value_or(0), 5U);
  };
  {
    store::Connection conn = test::clients_seeded_db(dir / "p.db");
    store_batch(conn, 7000);
    store_batch(conn, 7100);
    EXPECT_EQ(stored_addresses(conn), expected_addresses(conn));
    EXPECT_EQ(stored_senders(conn), expected_senders(conn));
    EXPECT_EQ(store::query_one<std::int64_t>(conn, "SELECT count(*) FROM fts_held").value(), 0);
    ASSERT_TRUE(conn.exec("INSERT INTO fts_held (id) VALUES (1);"
                          "INSERT INTO messages (folder_id, uid, subject, from_name, from_addr, to_addrs, date, "
                          "preview, body_text, body_html) VALUES (1, 7200, 's', 'Stara', 'stara@wersja.pl', "
                          "'ktos@wersja.pl', 1, '', '', '');"
                          "DELETE FROM fts_held;")
                    .ok());
    EXPECT_EQ(stored_addresses(conn), expected_addresses(conn));
    EXPECT_EQ(stored_senders(conn), expected_senders(conn));
    // The trigger as an older version made it, without the hold.
    ASSERT_TRUE(conn.exec("DROP TRIGGER message_addresses_insert;"
                          "CREATE TRIGGER message_addresses_insert AFTER INSERT ON messages BEGIN "
                          "INSERT OR REPLACE INTO message_senders (message_id, name_key, addr, date) "
                          "SELECT new.id, '', lower(new.from_addr), new.date; END;")
                    .ok());
  }
  auto conn = store::open_store(dir / "p.db");
  ASSERT_TRUE(conn.ok());
  EXPECT_TRUE(store::query_one<bool>(*conn, "SELECT instr(sql, 'fts_held') > 0 FROM sqlite_schema WHERE name = "
                                            "'message_addresses_insert'")
                  .value_or(false));
  store_batch(*conn, 7300);
  ASSERT_TRUE(conn->exec("INSERT INTO messages (folder_id, uid, subject, from_name, from_addr, to_addrs, date, "
                         "preview, body_text, body_html) VALUES (1, 7400, 's', 'Inny', 'inny@pisarz.pl', "
                         "'ktos@pisarz.pl', 1, '', '', '')")
                  .ok());
  EXPECT_EQ(stored_addresses(*conn), expected_addresses(*conn));
  EXPECT_EQ(stored_senders(*conn), expected_senders(*conn));
}

// The store step makes the address, sender and first-seen rows of most messages in the program
// and leaves those whose text SQLite reads in its own way to the trigger's statements: either way
// they are byte for byte the rows the insert trigger makes for the same fields, whatever the
// fields hold (case outside ASCII, runs of separators and spaces, quotes, escapes, control
// characters, a byte that is no UTF-8 right after the "@", a NUL).
TEST(AddressRows, TheStepsRowsAreTheTriggersForAnyText) {
  struct Fields {
    std::string from_name, from_addr, to_addrs, cc_addrs;
  };
  using namespace std::string_literals;
  const std::vector<Fields> cases = {
      {"Ewa Nowak", "Ewa@Firma.PL", "ewa@firma.pl", ""},
      {"  Łukasz   Żółć    Ą  ", "ŁUKASZ@ŻÓŁĆ.PL", "\"Żółć, Ł\" <Ł@Ó.pl>;;, <> x@Y.pl", "a\\b@x.pl\t,\x01@c.pl"},
      {"", "", "", ""},
      {" ", "@", "a@, @b, x@y@z.PL", ",,,"},
      {"Bez  Malpy", "bez-malpy", "BEZ-MALPY another", "bez-malpy"},
      {"Zły", "a@\xa9x.pl", "b@\xc3.pl", ""},
      {"N\0ul"s, "n@ul.pl", "x@y.pl", ""},
      {"Q", "q@x.pl", "t@x.pl\0u@x.pl"s, ""},
      {"Powtórka", "a@one.pl", "A@ONE.PL a@one.pl", "a@one.pl"},
  };
  torvelle::test::TempDir dir("torvelle-address-rows");
  store::Connection by_step = test::clients_seeded_db(dir / "step.db");
  store::Connection by_trigger = test::clients_seeded_db(dir / "trigger.db");
  std::vector<sync::SyncedMessage> batch;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Fields& f = cases[i];
    sync::SyncedMessage m;
    m.uid = static_cast<std::uint32_t>(8000 + i);
    m.has_body = true;
    m.parsed.subject = "s";
    m.parsed.from_name = f.from_name;
    m.parsed.from_addr = f.from_addr;
    m.parsed.to_addrs = f.to_addrs;
    m.parsed.cc_addrs = f.cc_addrs;
    m.parsed.date = 1700000000 - static_cast<std::int64_t>(i);
    m.parsed.message_id = "<t" + std::to_string(i) + "@x.pl>";
    if (i % 2 == 0) sync::synced_message_texts_prepare(m);  // made off the lock, and by the step
    batch.push_back(std::move(m));
    ASSERT_TRUE(store::execute(by_trigger,
                               "INSERT INTO messages (folder_id, uid, message_id, subject, from_name, from_addr, "
                               "to_addrs, cc_addrs, date, preview, body_text, body_html) VALUES (1, ?1, ?2, 's', ?3, "
                               "?4, ?5, ?6, ?7, '', '', '')",
                               batch.back().uid, *batch.back().parsed.message_id, f.from_name, f.from_addr,
                               f.to_addrs, f.cc_addrs, *batch.back().parsed.date)
                    .ok());
  }
  ASSERT_EQ(sync::synced_messages_store(by_step, 1, batch, sync::SyncWindow{}, false).value_or(0), cases.size());
  EXPECT_FALSE(store::address_rows_of("", "a@\xa9x.pl", "", "").has_value());
  EXPECT_FALSE(store::address_rows_of("N\0ul"s, "", "", "").has_value());
  for (const char* sql : {"SELECT addr, message_id, dom FROM message_addresses ORDER BY 2, 1",
                          "SELECT message_id, name_key, addr, date FROM message_senders ORDER BY 1",
                          "SELECT from_addr, domain, first_date FROM sender_first_seen ORDER BY 1"}) {
    SCOPED_TRACE(sql);
    const auto rows = [&](store::Connection& conn) {
      std::vector<std::string> out;
      auto st = conn.prepare(sql);
      EXPECT_TRUE(st.ok());
      while (st.ok() && st->step().value_or(false)) {
        std::string row;
        for (int c = 0; c < st->column_count(); ++c) row += std::string(st->column_text(c)) + "|";
        out.push_back(std::move(row));
      }
      return out;
    };
    const auto expected = rows(by_trigger);
    EXPECT_GT(expected.size(), 3U);
    EXPECT_EQ(rows(by_step), expected);
  }
}

}  // namespace
}  // namespace torvelle::clients
