// mail_search_run on a small profile: the tiers in order and each message once, the LIKE case
// for the middle of a domain, paging across tiers by cursor, withoutBody on the first page only,
// the trash rule, attachment hits and their switch, the answers without terms and the rows' list
// members; the fold table and the snippets.
#include "search/mail_search.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <tuple>
#include <nlohmann/json.hpp>

#include "search/message_list.h"
#include "search/search_text.h"
#include "lib/unicode.h"
#include "search/favorites.h"
#include "search/saved_searches/saved_searches.h"
#include "search/index_text.h"
#include "search/mail_index.h"
#include "search/snippet.h"
#include "store/sqlite.h"
#include "store/store.h"
#include "support/search_profile.h"
#include "support/statement_trace.h"
#include "support/temp_dir.h"

namespace torvelle::search {
namespace {

class MailSearch : public test::SearchDb {
 protected:
  Json run(std::string_view query, const Json& options = Json::object()) {
    auto parsed = search_options_from_json(options);
    EXPECT_TRUE(parsed.ok()) << (parsed.ok() ? "" : error_debug(parsed.error()));
    if (!parsed.ok()) return Json();
    auto r = mail_search_run(conn(), query, *parsed);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : error_debug(r.error()));
    return r.ok() ? *r : Json();
  }
  static std::vector<std::pair<std::int64_t, std::string>> hits(const Json& page) {
    std::vector<std::pair<std::int64_t, std::string>> out;
    for (const auto& r : page["rows"]) out.emplace_back(r["id"].get<std::int64_t>(), r["matched"].get<std::string>());
    return out;
  }
  std::int64_t attach(std::int64_t message, std::string_view name, std::string_view text) {
    auto r = store::execute(conn(), "INSERT INTO attachment_texts (message_id, name, text) VALUES (?1, ?2, ?3)", message,
                            std::string(name), std::string(text));
    EXPECT_TRUE(r.ok());
    return conn().last_insert_rowid();
  }
  // The ids the index itself gives for a MATCH string, to hold the search's pages against.
  std::set<std::int64_t> index_ids(const std::string& match) {
    std::set<std::int64_t> out;
    auto st = conn().prepare("SELECT rowid FROM mail_index WHERE mail_index MATCH ?1");
    EXPECT_TRUE(st.ok());
    if (!st.ok()) return out;
    st->bind(1, match);
    while (st->step().value_or(false)) out.insert(st->column_int64(0));
    return out;
  }
  // Every page of a query at `limit`, from the first to the last by cursor.
  std::vector<std::pair<std::int64_t, std::string>> paged(std::string_view query, Json options, int limit) {
    std::vector<std::pair<std::int64_t, std::string>> out;
    options["limit"] = limit;
    for (int pages = 0; pages < 500; ++pages) {
      const Json page = run(query, options);
      for (const auto& hit : hits(page)) out.push_back(hit);
      if (page["next"].is_null()) break;
      options["after"] = page["next"];
    }
    return out;
  }
  std::int64_t html_only(test::TestMessage m) {
    const auto id = add(m);
    EXPECT_TRUE(mail_index_one(conn(), id).ok());
    return id;
  }
};

TEST_F(MailSearch, TiersInOrderEachMessageOnce) {
  test::TestMessage m;
  m.body_text = "nic";
  m.from_addr = "faktura@dostawca.example";
  m.subject = "faktura";
  m.date = 10;
  const auto both = add(m);  // address and subject: tier 1 only
  m.from_addr = "a@b.example";
  m.date = 20;
  const auto subject = add(m);
  m.subject = "inne";
  m.body_text = "w treści jest faktura";
  m.date = 30;
  const auto body = add(m);
  attach(body, "f.txt", "faktura");  // body and attachment: tier 3 only
  m.body_text = "nic";
  m.date = 40;
  const auto attachment = add(m);
  attach(attachment, "faktura.txt", "to jest faktura za maj");
  m.folder = kTrash;
  m.subject = "faktura";
  add(m);  // trash is left out

  const Json page = run("faktura");
  using H = std::vector<std::pair<std::int64_t, std::string>>;
  EXPECT_EQ(hits(page), (H{{both, "address"}, {subject, "subject"}, {body, "body"}, {attachment, "attachment"}}));
  EXPECT_EQ(page["next"], nullptr);
  EXPECT_EQ(page["withoutBody"], 0);
  EXPECT_EQ(page["indexPending"], 0);
  EXPECT_EQ(page["rows"][2]["snippet"], (Json{{"before", "w treści jest "}, {"hit", "faktura"}, {"after", ""}}));
  EXPECT_EQ(page["rows"][3]["attachment"], "faktura.txt");
  EXPECT_EQ(page["rows"][3]["snippet"]["hit"], "faktura");
  EXPECT_EQ(page["rows"][0]["snippet"], nullptr);
  EXPECT_EQ(page["rows"][0]["folderName"], "INBOX");
  EXPECT_EQ(page["rows"][0]["accountEmail"], "pomoc@firma.example");

  EXPECT_EQ(hits(run("faktura", Json{{"includeTrash", true}})).size(), 5u);
  exec("INSERT INTO settings (key, value) VALUES ('search.attachments', '0')");
  EXPECT_EQ(hits(run("faktura")).size(), 3u);
  const Json tier4 = run("faktura", Json{{"after", Json::array({4, 0, 0})}});
  EXPECT_EQ(tier4["rows"], Json::array());
  EXPECT_EQ(tier4["next"], nullptr);
  EXPECT_EQ(tier4["withoutBody"], nullptr);
}

TEST_F(MailSearch, PagingCrossesTiersAndWithoutBodyIsOnPageOne) {
  test::TestMessage m;
  m.body_text = "x";
  std::vector<std::int64_t> address;
  for (int i = 0; i < 3; ++i) {
    m.from_addr = "zamowienia" + std::to_string(i) + "@sklep.example";
    m.from_name = "Zamówienia";
    m.date = 100 + i;
    m.has_body = i != 0;
    address.push_back(add(m));
  }
  m.from_addr = "x@y.example";
  m.from_name = "";
  m.subject = "zamówienia maj";
  m.date = 50;
  const auto subject = add(m);

  const Json one = run("zamowienia", Json{{"limit", 2}});
  using H = std::vector<std::pair<std::int64_t, std::string>>;
  EXPECT_EQ(hits(one), (H{{address[2], "address"}, {address[1], "address"}}));
  EXPECT_EQ(one["next"], (Json{{"tier", 1}, {"date", 101}, {"id", address[1]}}));
  EXPECT_EQ(one["withoutBody"], 1);
  const Json two = run("zamowienia", Json{{"limit", 2}, {"after", one["next"]}});
  EXPECT_EQ(hits(two), (H{{address[0], "address"}, {subject, "subject"}}));
  EXPECT_EQ(two["withoutBody"], nullptr);
  const Json three = run("zamowienia", Json{{"limit", 2}, {"after", two["next"]}});
  EXPECT_EQ(three["rows"], Json::array());
  EXPECT_EQ(three["next"], nullptr);
  // Tier 0 restarts without a keyset; tier 9 searches attachments from their start.
  EXPECT_EQ(hits(run("zamowienia", Json{{"after", Json{{"tier", 0}, {"date", 0}, {"id", 0}}}})).size(), 4u);
  EXPECT_EQ(hits(run("zamowienia", Json{{"after", Json{{"tier", 9}, {"date", 0}, {"id", 0}}}})).size(), 0u);
}

// The hits' dates and scope come from messages_search_order by one lookup per hit, or by one pass
// over the entries between the lowest and highest hit when the hits are dense there. Both ways
// give the same pages, whatever the filters, the trash rule and the cursor, run the same statements,
// and read no message row.
TEST_F(MailSearch, DenseAndSparseHitsGiveTheSamePagesAndStatements) {
  // 60 messages: "gesto" in every one (every third in the subject too), "rzadko" in three; dates
  // out of id order, some in the trash, some read, some flagged.
  for (int i = 0; i < 60; ++i) {
    test::TestMessage m;
    m.date = 1000 + (i * 37) % 60;
    m.folder = i % 7 == 3 ? kTrash : kInbox;
    m.seen = i % 4 == 0;
    m.subject = i == 30 ? "gesto rzadko" : i % 3 == 0 ? "gesto" : "temat";
    m.body_text = std::string("gesto ") + (i == 0 || i == 59 ? "rzadko" : "") + " tekst";
    add(m);
  }
  auto page_ids = [&](std::string_view query, const Json& options) {
    std::vector<std::int64_t> out;
    const Json page = run(query, options);
    for (const auto& r : page["rows"]) out.push_back(r["id"].get<std::int64_t>());
    return out;
  };
  auto traced = [&](std::string_view query, const Json& options) {
    std::vector<std::string> statements;
    sqlite3_trace_v2(
        conn().raw(), SQLITE_TRACE_STMT,
        [](unsigned, void* ctx, void* p, void*) {
          const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(p));
          if (sql && std::string_view(sql).find("'main'.") == std::string_view::npos) {
            static_cast<std::vector<std::string>*>(ctx)->emplace_back(sql);
          }
          return 0;
        },
        &statements);
    (void)run(query, options);
    sqlite3_trace_v2(conn().raw(), 0, nullptr, nullptr);
    return statements;
  };
  // What a page must hold, from the message rows themselves.
  auto expected = [&](std::string_view word, bool trash, bool unread, bool flagged_only, std::int64_t limit) {
    const std::string sql =
        "SELECT m.id FROM messages m JOIN folders f ON f.id = m.folder_id WHERE (m.subject LIKE '%" + std::string(word) +
        "%' OR m.body_text LIKE '%" + std::string(word) + "%')" + (trash ? "" : " AND coalesce(f.role, '') != 'trash'") +
        (unread ? " AND m.seen = 0" : "") + (flagged_only ? " AND m.flagged = 1" : "") +
        " ORDER BY m.subject NOT LIKE '%" + std::string(word) + "%', m.date DESC, m.id DESC LIMIT " +
        std::to_string(limit);
    auto ids = store::query_all<std::int64_t>(conn(), sql);
    EXPECT_TRUE(ids.ok());
    return ids.value_or(std::vector<std::int64_t>{});
  };
  exec("UPDATE messages SET flagged = 1 WHERE id % 5 = 0");
  struct Case {
    const char* name;
    Json options;
    bool trash, unread, flagged;
  } cases[] = {
      {"plain", Json{{"limit", 25}}, false, false, false},
      {"trash too", Json{{"limit", 25}, {"includeTrash", true}}, true, false, false},
      {"unread", Json{{"limit", 500}, {"filter", Json{{"unread", true}}}}, false, true, false},
      {"flagged", Json{{"limit", 500}, {"filter", Json{{"flagged", true}}}}, false, false, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(page_ids("gesto", c.options), expected("gesto", c.trash, c.unread, c.flagged, c.options["limit"]))
        << c.name;
    EXPECT_EQ(page_ids("rzadko", c.options), expected("rzadko", c.trash, c.unread, c.flagged, c.options["limit"]))
        << c.name;
    // A page that is not full goes on to the attachment tier: both words get the room for all.
    Json all = c.options;
    all["limit"] = 500;
    EXPECT_EQ(traced("gesto", all), traced("rzadko", all)) << c.name;
  }
  // A second page by cursor continues where the first ended, for both.
  for (const char* word : {"gesto", "rzadko"}) {
    const Json first = run(word, Json{{"limit", 1}});
    ASSERT_FALSE(first["next"].is_null()) << word;
    std::vector<std::int64_t> two;
    for (const auto& r : first["rows"]) two.push_back(r["id"]);
    const Json second = run(word, Json{{"limit", 1}, {"after", first["next"]}});
    for (const auto& r : second["rows"]) two.push_back(r["id"]);
    EXPECT_EQ(two, expected(word, false, false, false, 2)) << word;
  }
  // Neither way reads a message row, and the walk by date stops early only if nothing sorts
  // the whole index before its first row.
  bool walked = false;
  for (const auto& sql : traced("gesto", Json{{"limit", 25}})) {
    if (sql.find("INDEXED BY messages_search_order") == std::string::npos) continue;
    auto plan = conn().prepare("EXPLAIN QUERY PLAN " + sql);
    ASSERT_TRUE(plan.ok());
    std::string steps;
    while (plan->step().value_or(false)) steps += std::string(plan->column_text(3)) + "\n";
    EXPECT_NE(steps.find("USING COVERING INDEX messages_search_order"), std::string::npos) << steps;
    if (sql.find("INDEXED BY messages_date") == std::string::npos) continue;
    walked = true;
    EXPECT_NE(steps.find("SCAN d USING COVERING INDEX messages_date"), std::string::npos) << steps;
    EXPECT_EQ(steps.find("TEMP B-TREE"), std::string::npos) << steps;
  }
  EXPECT_TRUE(walked);
}

// Pages of a dense word settle early from the newest messages down, those of a sparse one from
// lookups of every hit; neither may change what a page holds. 400 messages, dates out of id order
// with ties, a fifth in the trash, some read, some flagged: every page at every limit, walked to
// the end by cursor, must add up to the tiers of the column queries, each newest first.
TEST_F(MailSearch, PagesAtEveryLimitAreThoseOfTheColumnQueries) {
  for (int i = 0; i < 400; ++i) {
    test::TestMessage m;
    m.date = 5000 + (i * 7919) % 150;  // about three messages per date
    m.folder = i % 5 == 2 ? kTrash : kInbox;
    m.seen = i % 3 == 0;
    m.flagged = i % 4 == 1;
    // "gesto" everywhere, in every 6th subject and every 50th sender; "kosz" in nearly every
    // trashed message and four others; "rzadko" in five bodies; "stawca" inside the domain of
    // every 9th sender and in every 4th body.
    m.from_name = i % 50 == 7 ? "Gesto Sp" : "Klient";
    m.from_addr = i % 9 == 4 ? "biuro@dostawca.example" : "klient@klient.example";
    m.subject = i % 6 == 0 ? "gesto temat" : "temat";
    m.body_text = "gesto tekst";
    if (i % 5 == 2 || i % 100 == 0) m.body_text += " kosz";
    if (i % 80 == 3) m.body_text += " rzadko";
    if (i % 4 == 0) m.body_text += " stawca";
    add(m);
  }
  auto column_ids = [&](const std::string& match) { return index_ids(match); };
  struct Scope {
    const char* name;
    Json options;
    const char* sql;
  } scopes[] = {
      {"plain", Json::object(), "coalesce(f.role, '') != 'trash'"},
      {"trash too", Json{{"includeTrash", true}}, "1"},
      {"unread", Json{{"filter", Json{{"unread", true}}}}, "coalesce(f.role, '') != 'trash' AND m.seen = 0"},
      {"flagged", Json{{"filter", Json{{"flagged", true}}}}, "coalesce(f.role, '') != 'trash' AND m.flagged = 1"},
  };
  // The whole answer of a word without the substring case: its hits in scope, by tier, each
  // tier newest first.
  auto expected = [&](const std::string& word, const Scope& scope) {
    const auto q = quote_fts_terms(parse_search_query(word, false));
    EXPECT_TRUE(q);
    const auto in_addrs = column_ids("{addrs} : (" + *q + ")");
    const auto in_addrs_subject = column_ids("{addrs subject} : (" + *q + ")");
    std::set<std::int64_t> in_scope;
    for (std::int64_t id : store::query_all<std::int64_t>(conn(), std::string("SELECT m.id FROM messages m JOIN folders f ON "
                                                                                   "f.id = m.folder_id WHERE ") +
                                                                       scope.sql)
                               .value_or(std::vector<std::int64_t>{})) {
      in_scope.insert(id);
    }
    std::vector<std::tuple<int, std::int64_t, std::int64_t>> order;  // tier, -date, -id
    for (std::int64_t id : column_ids(*q)) {
      if (!in_scope.count(id)) continue;
      const int tier = in_addrs.count(id) ? 1 : in_addrs_subject.count(id) ? 2 : 3;
      const auto date = store::query_one<std::int64_t>(conn(), "SELECT date FROM messages WHERE id = ?1", id);
      order.emplace_back(tier, -date.value_or(0), -id);
    }
    std::sort(order.begin(), order.end());
    std::vector<std::pair<std::int64_t, std::string>> out;
    for (const auto& [tier, date, id] : order) {
      out.emplace_back(-id, tier == 1 ? "address" : tier == 2 ? "subject" : "body");
    }
    return out;
  };
  for (const auto& scope : scopes) {
    for (const char* word : {"gesto", "kosz", "rzadko", "stawca"}) {
      const auto all = paged(word, scope.options, 500);
      if (std::string_view(word) != "stawca") {
        EXPECT_EQ(all, expected(word, scope)) << word << ", " << scope.name;
      } else {
        // The substring case: the senders of that domain first, then the bodies of the others.
        ASSERT_FALSE(all.empty()) << scope.name;
        EXPECT_EQ(all.front().second, "address") << scope.name;
      }
      for (int limit : {1, 2, 3, 7, 20, 64}) {
        EXPECT_EQ(paged(word, scope.options, limit), all) << word << ", " << scope.name << ", limit " << limit;
      }
    }
  }
}

// The substring case over many pages: the address tier is what the LIKE over every row finds, and
// the later tiers keep every other hit. Among them are messages whose address trigrams hold the
// word but whose columns do not (LIKE folds the case of ASCII only), some decided by the address
// tier of the same page, others on a page before the one their tier is on.
TEST_F(MailSearch, SubstringCasePagesAreThoseOfTheLikeAndTheColumnQueries) {
  for (int i = 0; i < 90; ++i) {
    test::TestMessage m;
    m.date = 3000 + (i * 37) % 45;  // two messages per date
    m.folder = i % 11 == 5 ? kTrash : kInbox;
    m.seen = i % 3 == 0;
    m.from_name = i % 4 == 0 ? "Jörg Nowak" : i % 4 == 1 ? "JÖRG NOWAK" : "Klient";
    m.subject = i % 5 == 0 ? "örg temat" : "temat";
    m.body_text = i % 2 == 0 ? "tekst örg" : "tekst";
    add(m);
  }
  const std::string word = "örg";
  struct Scope {
    const char* name;
    Json options;
    const char* sql;
  } scopes[] = {
      {"plain", Json::object(), "coalesce(f.role, '') != 'trash'"},
      {"trash too", Json{{"includeTrash", true}}, "1"},
      {"unread", Json{{"filter", Json{{"unread", true}}}}, "coalesce(f.role, '') != 'trash' AND m.seen = 0"},
  };
  const auto q = quote_fts_terms(parse_search_query(word, false));
  ASSERT_TRUE(q);
  ASSERT_TRUE(index_ids("{addrs} : (" + *q + ")").empty());
  const auto in_addrs_subject = index_ids("{addrs subject} : (" + *q + ")");
  const auto in_index = index_ids(*q);
  for (const auto& scope : scopes) {
    std::vector<std::tuple<int, std::int64_t, std::int64_t>> order;  // tier, -date, -id
    auto st = conn().prepare(
        "SELECT m.id, m.date, m.from_addr LIKE ?1 ESCAPE '\\' OR m.from_name LIKE ?1 ESCAPE '\\' OR m.to_addrs LIKE ?1 "
        "ESCAPE '\\' OR m.cc_addrs LIKE ?1 ESCAPE '\\' FROM messages m JOIN folders f ON f.id = m.folder_id WHERE " +
        std::string(scope.sql));
    ASSERT_TRUE(st.ok());
    st->bind(1, escape_like(word));
    while (st->step().value_or(false)) {
      const std::int64_t id = st->column_int64(0);
      const int tier = st->column_int64(2) != 0 ? 1 : !in_index.count(id) ? 0 : in_addrs_subject.count(id) ? 2 : 3;
      if (tier != 0) order.emplace_back(tier, -st->column_int64(1), -id);
    }
    std::sort(order.begin(), order.end());
    std::vector<std::pair<std::int64_t, std::string>> expected;
    for (const auto& [tier, date, id] : order) {
      expected.emplace_back(-id, tier == 1 ? "address" : tier == 2 ? "subject" : "body");
    }
    ASSERT_GT(expected.size(), 20u) << scope.name;
    for (int limit : {1, 2, 3, 5, 8, 13, 500}) {
      EXPECT_EQ(paged(word, scope.options, limit), expected) << scope.name << ", limit " << limit;
    }
  }
}

// An index entry left without its message row (the lists of ids the search hands on then hold
// an id of no message): it gives no row, and the rows around it keep their order, in the
// lookups of a rare word, the walk through the dates for a common one, and the substring case.
TEST_F(MailSearch, IndexEntriesOfNoMessageGiveNoRows) {
  std::vector<std::int64_t> ids;
  for (int i = 0; i < 40; ++i) {
    test::TestMessage m;
    m.date = 2000 + (i * 17) % 40;
    m.subject = i % 10 == 0 ? "rzadko" : "temat";
    m.body_text = "gesto tekst";
    m.from_addr = i % 8 == 0 ? "biuro@dostawca.example" : "klient@klient.example";
    ids.push_back(add(m));
  }
  const std::int64_t gone = ids[10];
  const std::int64_t beyond = ids.back() + 100;
  exec("DELETE FROM messages WHERE id = " + std::to_string(gone));
  for (const std::int64_t id : {gone, beyond}) {
    exec("INSERT INTO mail_index (rowid, addrs, subject, body) VALUES (" + std::to_string(id) +
         ", 'biuro@dostawca.example', 'rzadko', 'gesto stawca')");
    exec("INSERT INTO address_index (rowid, from_addr, from_name, to_addrs, cc_addrs) VALUES (" + std::to_string(id) +
         ", 'biuro@dostawca.example', '', '', '')");
  }
  // The messages still there, newest first, that `keep` takes.
  auto newest_first = [&](const std::function<bool(std::size_t)>& keep, const char* tier) {
    std::vector<std::tuple<std::int64_t, std::int64_t>> order;
    for (std::size_t i = 0; i < ids.size(); ++i) {
      if (ids[i] != gone && keep(i)) order.emplace_back(-(2000 + static_cast<std::int64_t>(i * 17 % 40)), -ids[i]);
    }
    std::sort(order.begin(), order.end());
    std::vector<std::pair<std::int64_t, std::string>> out;
    for (const auto& [date, id] : order) out.emplace_back(-id, tier);
    return out;
  };
  struct Case {
    const char* query;
    std::vector<std::pair<std::int64_t, std::string>> expected;
  } cases[] = {
      {"rzadko", newest_first([](std::size_t i) { return i % 10 == 0; }, "subject")},
      {"gesto", newest_first([](std::size_t) { return true; }, "body")},
      {"stawca", newest_first([](std::size_t i) { return i % 8 == 0; }, "address")},
  };
  for (const auto& c : cases) {
    for (int limit : {1, 3, 500}) {
      EXPECT_EQ(paged(c.query, Json::object(), limit), c.expected) << c.query << ", limit " << limit;
    }
  }
}

// The first page's count of messages without a body runs on every search: it must read the body
// index, not every message row of every folder.
TEST_F(MailSearch, WithoutBodyCountReadsTheBodyIndex) {
  test::TestMessage m;
  m.body_text = "oferta";
  for (int i = 0; i < 3; ++i) add(m);
  test::StatementTrace trace(conn());
  const Json page = run("oferta");
  trace.stop();
  const std::vector<std::string>& statements = trace.statements();
  EXPECT_EQ(page["withoutBody"], 0);
  const auto count = std::find_if(statements.begin(), statements.end(),
                                  [](const std::string& s) { return s.find("m.has_body = 0") != std::string::npos; });
  ASSERT_NE(count, statements.end());
  auto plan = conn().prepare("EXPLAIN QUERY PLAN " + *count);
  ASSERT_TRUE(plan.ok());
  std::string steps;
  while (plan->step().value_or(false)) steps += std::string(plan->column_text(3)) + "\n";
  EXPECT_NE(steps.find("SEARCH m USING INDEX messages_body (has_body=?)"), std::string::npos) << steps;
}

TEST_F(MailSearch, MiddleOfADomainFoundByLike) {
  test::TestMessage m;
  m.body_text = "x";
  m.from_addr = "biuro@example.com";
  const auto sender = add(m);
  m.from_addr = "kto@firma.pl";
  m.to_addrs = "ktos@samplers.com";
  const auto to = add(m);
  m.to_addrs = "";
  m.subject = "ampl";  // a subject word, but the address tier holds it by LIKE
  m.from_addr = "kto@ampl.pl";
  const auto word = add(m);
  m.from_addr = "a@b.pl";
  m.body_text = "slowo ampl w tresci";
  const auto body_only = add(m);

  using H = std::vector<std::pair<std::int64_t, std::string>>;
  // "ampl" is an address word of one message, so no LIKE: only that one in tier 1.
  EXPECT_EQ(hits(run("ampl")), (H{{word, "address"}, {body_only, "subject"}}));
  exec("DELETE FROM messages WHERE id = " + std::to_string(word));
  EXPECT_EQ(hits(run("ampl")), (H{{to, "address"}, {sender, "address"}, {body_only, "subject"}}));
  // Two characters, a quoted phrase: never LIKE.
  EXPECT_EQ(hits(run("am ")).size(), 0u);
  EXPECT_EQ(hits(run("\"ampl\"")), (H{{body_only, "subject"}}));
}

// The substring case reads the address trigrams instead of every message row. Its address hits
// must be exactly the messages the LIKE over all rows finds: ASCII case folded, other letters
// compared as they are, LIKE's own wildcards and quotes taken literally, and the index kept
// through changes and deletes of the rows.
TEST_F(MailSearch, SubstringOfTheAddressesFindsWhatTheLikeOverEveryRowFinds) {
  struct Row {
    const char* name;
    const char* addr;
    const char* to;
    const char* cc;
  } rows[] = {
      {"Anna Kowalska", "anna@sampler.pl", "biuro@torvelle.example", ""},
      {"", "SHOP@EXAMPLE.COM", "x@y.pl", "Zespół <zespol@firma.com.pl>"},
      {"Jörg Müller", "jm@hurtownia.eu", "", ""},
      {"JÖRG", "j@b.pl", "", "kto%to_tam@procent.pl"},
      {"Łukasz \"Ł\" Nowak", "l@b.pl", "a@b.pl, c@d.pl", ""},
      {"Żaneta", "zaneta@sklep.pl", "", "ktoś@gdzieś.pl"},
      {"", "ab@cd", "", ""},
  };
  for (const Row& r : rows) {
    test::TestMessage m;
    m.from_name = r.name;
    m.from_addr = r.addr;
    m.to_addrs = r.to;
    m.body_text = "x";
    const auto id = add(m);
    exec("UPDATE messages SET cc_addrs = '" + std::string(r.cc) + "' WHERE id = " + std::to_string(id));
  }
  // One message moved away from its word and one deleted: the index follows both.
  exec("UPDATE messages SET from_addr = 'nowy@adres.pl' WHERE from_addr = 'jm@hurtownia.eu'");
  exec("DELETE FROM messages WHERE from_addr = 'ab@cd'");

  auto like_hits = [&](const std::string& word) {
    auto st = conn().prepare(
        "SELECT m.id FROM messages m JOIN folders f ON f.id = m.folder_id WHERE coalesce(f.role, '') NOT IN "
        "('trash', 'junk') AND (m.from_addr LIKE ?1 ESCAPE '\\' OR m.from_name LIKE ?1 ESCAPE '\\' OR m.to_addrs "
        "LIKE ?1 ESCAPE '\\' OR m.cc_addrs LIKE ?1 ESCAPE '\\') ORDER BY m.date DESC, m.id DESC");
    EXPECT_TRUE(st.ok());
    std::vector<std::int64_t> out;
    if (!st.ok()) return out;
    st->bind(1, escape_like(word));
    while (st->step().value_or(false)) out.push_back(st->column_int64(0));
    return out;
  };
  // The address hits of a search, and the statement that found them when it took the substring case.
  struct Found {
    std::vector<std::int64_t> ids;
    std::string substring_sql;
  };
  auto address_hits = [&](const std::string& word) {
    test::StatementTrace trace(conn());
    const Json page = run(word + " ");
    trace.stop();
    const std::vector<std::string>& statements = trace.statements();
    Found out;
    for (const auto& [id, tier] : hits(page)) {
      if (tier == "address") out.ids.push_back(id);
    }
    for (const auto& sql : statements) {
      if (sql.find("address_index MATCH") != std::string::npos) out.substring_sql = sql;
    }
    return out;
  };
  // None of these is a whole word of any address, so each takes the substring case.
  const char* words[] = {"ampl", "AMPL", "xampl",  "sklep.p", "rma.co", "ÖRG", "örg", "urtow", "adres.p", "Łuk",
                         "łuk",  "o%t",  "to_t",   "ktoś@g",  "spół",   "SPÓŁ", "espo", "zzz",  "@cd"};
  for (const char* w : words) {
    const Found found = address_hits(w);
    EXPECT_FALSE(found.substring_sql.empty()) << w;
    EXPECT_EQ(found.ids, like_hits(w)) << w;
  }
  EXPECT_FALSE(like_hits("o%t").empty());
  EXPECT_FALSE(like_hits("ÖRG").empty());
  EXPECT_TRUE(like_hits("SPÓŁ").empty());

  // The address tier reads the trigram index, never every message row.
  const std::string sql = address_hits("ampl").substring_sql;
  auto plan = conn().prepare("EXPLAIN QUERY PLAN " + sql);
  ASSERT_TRUE(plan.ok());
  std::string steps;
  while (plan->step().value_or(false)) steps += std::string(plan->column_text(3)) + "\n";
  EXPECT_EQ(steps.find("SCAN m"), std::string::npos) << steps;
}

// The first three tiers come from one read of the index. For every query each message must land
// in the tier that the three column-filtered queries give it: several words spread over the
// columns, a phrase, a prefix, a word in one column only.
TEST_F(MailSearch, TiersFromOneReadAreThoseOfTheColumnQueries) {
  struct Row {
    const char* from;
    const char* subject;
    const char* body;
  } rows[] = {
      {"Anna Faktura <anna@sklep.pl>", "zamówienie maj", "treść bez słów"},
      {"Jan <jan@firma.pl>", "faktura za maj", "zamówienie w treści"},
      {"faktura@firma.pl", "maj", "nic"},
      {"kto@b.pl", "inne", "faktura i zamówienie, maj"},
      {"maj@b.pl", "faktura", "zamówienie"},
      {"Ewa <ewa@b.pl>", "termin dostawy", "dostawa w maju, termin jutro"},
  };
  for (const Row& r : rows) {
    test::TestMessage m;
    m.from_addr = r.from;
    m.subject = r.subject;
    m.body_text = r.body;
    add(m);
  }
  auto ids = [&](const std::string& match) { return index_ids(match); };
  for (const char* query : {"faktura", "faktura maj", "faktura zamowienie maj", "\"za maj\"", "zam", "term dost",
                            "anna maj", "sklep faktura", "maj faktura zamowienie"}) {
    const auto q = quote_fts_terms(parse_search_query(query, false));
    ASSERT_TRUE(q) << query;
    std::map<std::int64_t, std::string> expected;
    const auto in_addrs = ids("{addrs} : (" + *q + ")");
    const auto in_addrs_subject = ids("{addrs subject} : (" + *q + ")");
    for (std::int64_t id : ids(*q)) {
      expected[id] = in_addrs.count(id) ? "address" : in_addrs_subject.count(id) ? "subject" : "body";
    }
    std::map<std::int64_t, std::string> got;
    for (const auto& [id, tier] : hits(run(query))) got[id] = tier;
    // A single word no address holds whole takes the substring case instead; these do not.
    if (got.size() == expected.size()) {
      EXPECT_EQ(got, expected) << query;
    } else {
      ADD_FAILURE() << query << ": " << got.size() << " rows, " << expected.size() << " hits";
    }
  }
}

// A favourite group's counts run for every group on every listing: total and unread over its
// folders must never come from the message rows; with no snooze running they are the folder
// counters, with one a count over a folder index.
TEST_F(MailSearch, GroupCountsReadAFolderIndexOnly) {
  test::TestMessage m;
  m.body_text = "x";
  for (int i = 0; i < 3; ++i) add(m);
  unlock();
  ASSERT_TRUE(favorites::favorite_create(store_, Json{{"name", "G"}, {"folderIds", Json::array({1, 5})}}).ok());
  auto plans = [&] {
    test::StatementTrace trace(conn());
    unlock();
    auto listed = favorites::favorites_list(store_);
    trace.stop();
    const std::vector<std::string>& statements = trace.statements();
    EXPECT_TRUE(listed.ok());
    EXPECT_EQ(listed.ok() ? listed->size() : 0u, 1u);
    if (listed.ok() && listed->size() == 1) {
      EXPECT_EQ((*listed)[0]["total"], 3);
      EXPECT_EQ((*listed)[0]["unread"], 3);
    }
    // The plan of every statement that reads the messages, one line per step.
    std::string steps;
    for (const auto& sql : statements) {
      auto plan = conn().prepare("EXPLAIN QUERY PLAN " + sql);
      EXPECT_TRUE(plan.ok()) << sql;
      if (!plan.ok()) continue;
      while (plan->step().value_or(false)) {
        const std::string step(plan->column_text(3));
        if (step.rfind("SCAN m ", 0) == 0 || step.rfind("SEARCH m ", 0) == 0 || step == "SCAN m") steps += step + "\n";
      }
      if (sql.find("folder_counts") != std::string::npos) steps += "counters\n";
    }
    return steps;
  };
  EXPECT_EQ(plans(), "counters\n");
  // A snooze running far ahead (of both clocks): unread leaves out the snoozed mail, counted over
  // the folder index.
  exec("INSERT INTO mail_snoozes (account_id, msgid, until) VALUES (1, '<none@x>', 4102444800)");
  EXPECT_NE(plans().find("SEARCH m USING INDEX messages_folder_seen (folder_id=?)"), std::string::npos);
}

// A saved search by text counts its hits on every listing: their folders and seen flags must come
// from the narrow search index, not from every hit's message row.
TEST_F(MailSearch, TextSavedSearchCountsReadTheSearchIndex) {
  test::TestMessage m;
  m.body_text = "faktura za maj";
  for (int i = 0; i < 3; ++i) add(m);
  unlock();
  ASSERT_TRUE(saved_searches::saved_search_create(store_, Json{{"name", "F"}, {"text", "faktura"}, {"count", "all"}}).ok());
  test::StatementTrace trace(conn());
  unlock();
  auto listed = saved_searches::saved_searches_list(store_);
  trace.stop();
  const std::vector<std::string>& statements = trace.statements();
  ASSERT_TRUE(listed.ok()) << error_debug(listed.error());
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0]["totalCount"], 3) << listed->dump();
  const auto count = std::find_if(statements.begin(), statements.end(), [](const std::string& s) {
    return s.find("SELECT count(*)") != std::string::npos && s.find("mail_index MATCH") != std::string::npos;
  });
  ASSERT_NE(count, statements.end());
  auto plan = conn().prepare("EXPLAIN QUERY PLAN " + *count);
  ASSERT_TRUE(plan.ok());
  std::string steps;
  while (plan->step().value_or(false)) steps += std::string(plan->column_text(3)) + "\n";
  EXPECT_NE(steps.find("SEARCH m USING COVERING INDEX messages_search_order (id=?)"), std::string::npos) << steps;
}

// A profile whose address index went missing (a version that rebuilt the messages table) gets it
// again, from the messages, at its next open.
TEST(AddressIndex, MadeAgainAtOpenWhenAPartIsMissing) {
  test::TempDir dir("torvelle-address-index");
  {
    auto c = store::open_store(dir / "p.db");
    ASSERT_TRUE(c.ok());
    ASSERT_TRUE(c->exec("INSERT INTO accounts (id, name, email, username, imap_host, imap_port, imap_security, "
                        "smtp_host, smtp_port, smtp_security) VALUES (1, 'A', 'a@b.pl', 'a', 'h', 993, 'tls', 'h', "
                        "465, 'tls');"
                        "INSERT INTO folders (id, account_id, path, name) VALUES (1, 1, 'INBOX', 'INBOX');"
                        "DROP TRIGGER address_index_insert;"
                        "INSERT INTO messages (folder_id, uid, subject, from_name, from_addr, to_addrs, date, "
                        "preview, body_text, body_html) VALUES (1, 1, 's', '', 'kto@sampler.pl', '', 1, '', '', '')")
                    .ok());
  }
  auto c = store::open_store(dir / "p.db");
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(store::query_one<std::int64_t>(*c, "SELECT count(*) FROM address_index WHERE address_index MATCH '\"ampl\"'")
                .value_or(-1),
            1);
}

// A search row begins with the message list's row of its message, member for member and in the
// same order, whatever marks the message carries; then come the search's own members.
TEST_F(MailSearch, RowsBeginWithTheMessageListRow) {
  exec("INSERT INTO mail_categories (id, name, name_key, keyword) VALUES (3, 'A', 'a', '$a'), (7, 'B', 'b', '$b')");
  exec("INSERT INTO clients (email, name, domain, vip) VALUES ('vip@klient.example', 'V', 'klient.example', 1)");
  test::TestMessage m;
  m.subject = "faktura";
  std::vector<std::int64_t> ids;
  for (int i = 0; i < 4; ++i) {
    m.date = 100 + i;
    m.from_name = i % 2 ? "Ewa Nowak" : "";
    m.from_addr = i == 1 ? "vip@klient.example" : "klient@klient.example";
    m.seen = i == 2;
    m.flagged = i == 3;
    m.has_attachments = i == 1;
    ids.push_back(add(m));
  }
  exec("UPDATE messages SET answered = 1, label = 4, label_local = 1, importance = 1, no_ticket = 'spam', "
       "no_ticket_note = 'n', local_only = 1 WHERE id = " + std::to_string(ids[1]));
  exec("UPDATE messages SET forwarded = 1, importance = -1, read_elsewhere = 1 WHERE id = " + std::to_string(ids[2]));
  exec("INSERT INTO message_categories (message_id, category_id, local) VALUES (" + std::to_string(ids[1]) + ", 3, 0), (" +
       std::to_string(ids[1]) + ", 7, 1), (" + std::to_string(ids[3]) + ", 7, 0)");

  MessageListArgs args;
  args.folder_id = kInbox;
  auto listed = message_list_query(conn(), args);
  ASSERT_TRUE(listed.ok());
  std::map<std::int64_t, Json> list_rows;
  for (const auto& row : *listed) list_rows[row.id] = to_json(row);
  const Json page = run("faktura");
  ASSERT_EQ(page["rows"].size(), ids.size());
  for (const Json& row : page["rows"]) {
    const Json& want = list_rows[row["id"].get<std::int64_t>()];
    ASSERT_TRUE(want.is_object()) << row.dump();
    auto got = row.items().begin();
    for (const auto& [key, value] : want.items()) {
      ASSERT_NE(got, row.items().end());
      EXPECT_EQ(got.key(), key);
      EXPECT_EQ(got.value(), value) << key << " of " << row["id"];
      ++got;
    }
    std::vector<std::string> rest;
    for (; got != row.items().end(); ++got) rest.push_back(got.key());
    EXPECT_EQ(rest, (std::vector<std::string>{"matched", "folderName", "accountEmail", "snippet", "attachment"}));
  }
}

TEST_F(MailSearch, HtmlOnlyBodySnippetAndQueriesWithoutTerms) {
  test::TestMessage m;
  m.body_html = "<p>Spotkanie w <b>Łodzi</b> i w Łódź</p>";
  html_only(m);
  const Json page = run("lodz");
  ASSERT_EQ(page["rows"].size(), 1u);
  EXPECT_EQ(page["rows"][0]["matched"], "body");
  // The earliest word start wins, and the hit covers the rest of its word.
  EXPECT_EQ(page["rows"][0]["snippet"], (Json{{"before", "Spotkanie w "}, {"hit", "Łodzi"}, {"after", " i w Łódź"}}));

  for (const char* q : {"   ", "\"\"", ""}) {
    const Json empty = run(q);
    EXPECT_EQ(empty, (Json{{"rows", Json::array()}, {"next", nullptr}, {"withoutBody", nullptr}, {"indexPending", 0}}));
  }
}

TEST_F(MailSearch, LimitsAndArguments) {
  test::TestMessage m;
  m.subject = "rachunek";
  for (int i = 0; i < 3; ++i) add(m);
  struct Case {
    Json limit;
    std::size_t rows;
  } cases[] = {{0, 1}, {2, 2}, {1000, 3}, {nullptr, 3}};
  for (const auto& c : cases) EXPECT_EQ(run("rachunek", Json{{"limit", c.limit}})["rows"].size(), c.rows) << c.limit;
  EXPECT_FALSE(search_options_from_json(Json{{"limit", -1}}).ok());
  EXPECT_FALSE(search_options_from_json(Json{{"after", Json{{"tier", 256}, {"date", 0}, {"id", 0}}}}).ok());
  EXPECT_FALSE(search_options_from_json(Json{{"after", Json{{"tier", 1}, {"date", 0}}}}).ok());
  EXPECT_FALSE(search_options_from_json(Json{{"includeTrash", 1}}).ok());
  exec("INSERT OR REPLACE INTO settings (key, value) VALUES ('search.backfill', '2')");
  EXPECT_EQ(run("rachunek")["indexPending"], 2);
}

// A NUL in the query separates words as a blank does, in every tier and in the substring case
// of the addresses, instead of ending the full-text query's text.
TEST_F(MailSearch, NulInTheQueryIsABlank) {
  test::TestMessage m;
  m.subject = "ala ma kota";
  m.from_addr = "zamowienia@sklep.example";
  const auto id = add(m);
  using namespace std::string_literals;
  for (const std::string& query : {"kota\0"s, "\0kota"s, "ala\0kota"s, "\"ala\0ma\""s, "owieni\0"s, "\0owieni"s}) {
    std::string blank = query;
    std::replace(blank.begin(), blank.end(), '\0', ' ');
    const Json with_nul = run(query);
    ASSERT_TRUE(with_nul.is_object()) << blank;
    EXPECT_EQ(hits(with_nul), hits(run(blank))) << blank;
    ASSERT_EQ(with_nul["rows"].size(), 1u) << blank;
    EXPECT_EQ(with_nul["rows"][0]["id"], id) << blank;
  }
}

// A word holding a character that the index's tokenizer keeps inside words though it is no letter
// or digit (a private-use character, bidi isolates around a pasted name, a currency sign or an
// emoji newer than the tokenizer's tables) is found when typed as it was written, not looked for
// as two words of which the index holds neither.
TEST_F(MailSearch, WordsWithCharactersTheIndexKeepsInWordsAreFound) {
  struct Case {
    const char* name;
    std::string subject, from_name, query, matched;
  };
  const std::vector<Case> cases = {
      {"ruble sign after a number", "Cena 500\u20bd netto", "", "500\u20bd netto", "subject"},
      {"bidi isolates around a pasted name", "Temat", "\u2066Jan Kowalski\u2069", "\u2066Jan Kowalski\u2069", "address"},
      {"private-use character inside a word", "Kod AB\ue000CD", "", "ab\ue000cd kod", "subject"},
      {"newer emoji glued to a word", "Umowa\U0001F91D podpisana", "", "umowa\U0001F91D podpisana", "subject"},
  };
  for (const auto& c : cases) {
    test::TestMessage m;
    m.subject = c.subject;
    m.from_name = c.from_name;
    m.body_text = "x";
    const auto id = add(m);
    EXPECT_EQ(hits(run(c.query)), (std::vector<std::pair<std::int64_t, std::string>>{{id, c.matched}})) << c.name;
  }
}

TEST(SearchFold, Table) {
  struct Case {
    char32_t in, out;
  } cases[] = {{U'A', U'a'}, {U'Ż', U'z'}, {U'ż', U'z'}, {U'Ł', U'l'}, {U'ó', U'o'}, {U'Ä', U'a'},
               {U'×', U'×'}, {U'ß', U'ß'}, {U'Ș', U's'}, {U'Ő', U'o'}, {U'Я', U'я'}, {U'1', U'1'}};
  for (const auto& c : cases) EXPECT_EQ(search_fold_char(c.in), c.out) << static_cast<std::uint32_t>(c.in);
}

TEST(Snippet, Cases) {
  auto snip = [](std::string_view text, std::string_view query) {
    return search_snippet(text, parse_search_query(query, false));
  };
  auto s = snip("Żółć na stole", "zolc");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->hit, "Żółć");
  s = snip("Report of the portal", "port");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->before, "Report of the ");
  EXPECT_EQ(s->hit, "portal");
  EXPECT_FALSE(snip("Report", "port"));

  s = snip(std::string(30, 'a') + " slowo", "slowo");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->before, std::string(30, 'a') + " ");
  s = snip(std::string(150, 'b') + " " + std::string(45, 'c') + " slowo", "slowo");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->before, "\xE2\x80\xA6" + std::string(45, 'c') + " ");
  s = snip(std::string(139, 'b') + " " + std::string(60, 'c') + " slowo", "slowo");
  ASSERT_TRUE(s);  // no white space in the 50 characters before the hit
  EXPECT_EQ(s->before, "\xE2\x80\xA6");
  s = snip("slowo " + std::string(120, 'd'), "slowo");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->after, "\xE2\x80\xA6");
  s = snip("alpha beta", "beta alpha");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->hit, "alpha");
  s = snip("a\n\n\tb slowo c\t\t\nd", "slowo");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->before, "a b ");
  EXPECT_EQ(s->after, " c d");
  s = snip("krótki tekst", "tekst");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->before + s->hit + s->after, "krótki tekst");
}

// Every character is white space to collapse_spaces exactly when it is to unicode::is_white_space.
TEST(Snippet, CollapsedWhiteSpaceIsTheLibrarys) {
  for (char32_t c = 0; c < 0x10000; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    std::string want = "x";
    if (unicode::is_white_space(c)) {
      want += ' ';
    } else {
      unicode::append_utf8(want, c);
    }
    want += 'y';
    EXPECT_EQ(collapse_spaces({U'x', c, U'y'}), want) << static_cast<std::uint32_t>(c);
  }
}

// The excerpt as defined on the whole decoded text: search_hit_locate over every character, then
// the window around the hit.
std::optional<Snippet> whole_text_snippet(std::string_view text, const std::vector<SearchTerm>& terms) {
  std::vector<char32_t> chars;
  for (std::size_t pos = 0; pos < text.size() && chars.size() < 200000;) chars.push_back(unicode::next_char(text, pos));
  const auto hit = search_hit_locate(chars, terms);
  if (!hit) return std::nullopt;
  const std::size_t len = chars.size(), a = hit->pos;
  std::size_t i = a + hit->len;
  while (i < len && unicode::is_alphanumeric(chars[i])) ++i;
  std::size_t d = 0;
  if (a > 50) {
    d = a;
    for (std::size_t p = a - 50; p < a; ++p) {
      if (unicode::is_white_space(chars[p - 1])) {
        d = p;
        break;
      }
    }
  }
  std::size_t e = len;
  if (i + 110 < len) {
    e = i;
    for (std::size_t p = i + 110; p > i; --p) {
      if (unicode::is_white_space(chars[p])) {
        e = p;
        break;
      }
    }
  }
  auto part = [&](std::size_t from, std::size_t to) {
    return collapse_spaces(std::vector<char32_t>(chars.begin() + static_cast<std::ptrdiff_t>(from),
                                                 chars.begin() + static_cast<std::ptrdiff_t>(to)));
  };
  Snippet s;
  s.before = part(d, a);
  while (!s.before.empty() && s.before.front() == ' ') s.before.erase(0, 1);
  if (d != 0) s.before = "\xE2\x80\xA6" + s.before;
  for (std::size_t k = a; k < i; ++k) unicode::append_utf8(s.hit, chars[k]);
  s.after = part(i, e);
  while (!s.after.empty() && s.after.back() == ' ') s.after.pop_back();
  if (e < len) s.after += "\xE2\x80\xA6";
  return s;
}

TEST(Snippet, TheSameAsOnTheWholeDecodedText) {
  // Random texts of words with accents, case, digits, punctuation and white space; queries of
  // one or two words, phrases and prefixes drawn from the same pieces, some absent.
  const std::vector<std::string> pieces = {"łódź", "Łódź", "lodz", "Żółć", "zolc", "ab", "abc", "abcd", "x1", "ó",
                                           "Report", "port", "de-facto", "a", "ń", "ﬁ", "Я", "я", "9", "Ȧb", "ßa", "ÿ"};
  const std::vector<std::string> gaps = {" ", "  ", "\n", "\t\n ", ", ", ".", "-", "\xC2\xA0", "", "\xFF",
                                         "\r\n", "\v", "\f", "\xC4", "\xE2\x80\xA8"};
  std::mt19937 rng(3);
  auto pick = [&](const std::vector<std::string>& v) -> const std::string& { return v[rng() % v.size()]; };
  for (int n = 0; n < 3000; ++n) {
    std::string text;
    const int words = static_cast<int>(rng() % (n % 10 == 0 ? 400 : 40));
    for (int w = 0; w < words; ++w) text += pick(pieces) + pick(gaps);
    std::string query = pick(pieces);
    if (rng() % 3 == 0) query += " " + pick(pieces);
    if (rng() % 5 == 0) query = "\"" + query + " " + pick(pieces) + "\"";
    const auto terms = parse_search_query(query, rng() % 4 == 0);
    const auto got = search_snippet(text, terms);
    const auto want = whole_text_snippet(text, terms);
    ASSERT_EQ(got.has_value(), want.has_value()) << query << " in [" << text << "]";
    if (!got) continue;
    EXPECT_EQ(got->before, want->before) << query << " in [" << text << "]";
    EXPECT_EQ(got->hit, want->hit) << query << " in [" << text << "]";
    EXPECT_EQ(got->after, want->after) << query << " in [" << text << "]";
  }
  // Only the first 200,000 characters count, also when a word would end past them.
  const std::string head(199'996, 'z');
  for (const auto& [tail, found] : std::vector<std::pair<std::string, bool>>{
           {" abc", true}, {" abcd", true}, {"  abc", false}, {" ab", true}}) {
    const auto terms = parse_search_query(tail.find("abc") != std::string::npos ? "abc" : "ab", false);
    const auto got = search_snippet(head + tail + " more", terms);
    EXPECT_EQ(got.has_value(), found) << tail;
    const auto want = whole_text_snippet(head + tail + " more", terms);
    ASSERT_EQ(got.has_value(), want.has_value()) << tail;
    if (got) {
      EXPECT_EQ(got->hit + "|" + got->after, want->hit + "|" + want->after) << tail;
    }
  }
}

// The scan steps over runs of text that cannot hold a word start; what it may pass over is
// decided from the letter before a word and the two letters at its start. Texts made of the
// cases around that decision, at every alignment against the runs: the query word's letters in
// either case or with accents, after ASCII and two- and three-byte letters and non-letters,
// after digits, and words that start alike; the excerpt is the one of the whole decoded text.
TEST(Snippet, WordStartsAmongSimilarWordsAsOnTheWholeText) {
  struct Query {
    std::string text;
    std::vector<std::string> near;  // words that start like it, some of them its own hits
  };
  const std::vector<Query> queries = {
      {"port", {"port", "PORT", "pORT", "Port", "pOrt", "pórt", "pÓrt", "prt", "pa", "po", "p", "p9", "p-ort", "pąrt"}},
      {"zolc", {"żółć", "ŻÓŁĆ", "zółć", "zOlc", "źolc", "zl", "z", "żo", "Żz", "zo"}},
      {"lodz", {"łódź", "Łódź", "LODZ", "lódz", "ło", "Łz", "l", "l0dz", "lodz9"}},
      {"o2", {"o2", "O2", "ó2", "Ó2", "o3", "oo2", "o", "ö2"}},
      {"a", {"a", "A", "ą", "Ą", "á", "b", "aa"}},
      {"ab cd", {"ab", "AB", "aB", "ąb", "cd", "CD", "ćd", "cD", "ac", "ca", "a", "c"}},
      {"\"ab cd\"", {"ab", "Ab", "cd", "cD", "ad", "cb"}},
      {"ol", {"ol", "oł", "ÓL", "óŁ", "oL", "o", "lo"}},
  };
  // What may stand right before a word: white space and punctuation (a word may start after
  // them), letters and digits (it may not), in one to three bytes.
  const std::vector<std::string> before = {" ", "\n", ".", "(", "a", "Z", "7", "ó", "Ł", "×", "·", "\xC2\xA0",
                                           "я", "€", "ﬁ", "—", "_", ""};
  std::mt19937 rng(11);
  auto pick = [&](const std::vector<std::string>& v) -> const std::string& { return v[rng() % v.size()]; };
  for (const Query& q : queries) {
    const auto terms = parse_search_query(q.text, false);
    for (int n = 0; n < 1500; ++n) {
      std::string text(rng() % 40, 'x');
      for (std::size_t i = 0; i < text.size(); ++i) {
        if (rng() % 3 == 0) text[i] = ' ';
      }
      const int words = 1 + static_cast<int>(rng() % 12);
      for (int w = 0; w < words; ++w) {
        text += pick(before) + pick(q.near);
        if (rng() % 2 == 0) text += std::string(rng() % 20, rng() % 2 == 0 ? 'y' : ' ');
      }
      text += std::string(rng() % 20, ' ');
      const auto got = search_snippet(text, terms);
      const auto want = whole_text_snippet(text, terms);
      ASSERT_EQ(got.has_value(), want.has_value()) << q.text << " in [" << text << "]";
      if (!got) continue;
      EXPECT_EQ(got->before + "|" + got->hit + "|" + got->after, want->before + "|" + want->hit + "|" + want->after)
          << q.text << " in [" << text << "]";
    }
  }
}

// The scan steps over sixteen or thirty-two bytes at once where enough of the text is left (it
// reads two bytes past them as well). Hits at every byte against those steps and against the
// end of the text: first letters in ASCII and in two bytes, two-byte letters across a step's
// edge, a letter right before the word (no word start), texts ending at the hit or just after.
TEST(Snippet, HitsAtEveryPlaceAgainstTheScansStepsAsOnTheWholeText) {
  struct Query {
    const char* text;
    std::vector<std::string> words;
  } queries[] = {
      {"port", {"port", "Port", "pórt", "pa"}},
      {"lodz", {"Łódź", "lodz", "łodz", "Łz"}},
      {"zolc", {"żółć", "Zolc"}},
  };
  const std::vector<std::string> fillers = {"ab cd ", "żółw ", "xż", "aą ", "€ ", "x", " "};
  const std::vector<std::string> tails = {"", " ", ".", " koniec", " " + std::string(40, 'y'), " żółw żółw żółw żółw"};
  for (const auto& q : queries) {
    const auto terms = parse_search_query(q.text, false);
    for (const auto& word : q.words) {
      for (const auto& filler : fillers) {
        std::string lead;
        for (std::size_t pos = 0; lead.size() <= 80;) {
          for (const auto& tail : tails) {
            const std::string text = lead + word + tail + word;
            const auto got = search_snippet(text, terms);
            const auto want = whole_text_snippet(text, terms);
            ASSERT_EQ(got.has_value(), want.has_value()) << q.text << " in [" << text << "]";
            if (!got) continue;
            EXPECT_EQ(got->before + "|" + got->hit + "|" + got->after, want->before + "|" + want->hit + "|" + want->after)
                << q.text << " in [" << text << "]";
          }
          // One more character of the filler.
          const std::size_t from = pos % filler.size();
          std::size_t to = from + 1;
          while (to < filler.size() && (static_cast<unsigned char>(filler[to]) & 0xC0) == 0x80) ++to;
          lead += filler.substr(from, to - from);
          pos = to == filler.size() ? 0 : to;
        }
      }
    }
  }
}

// The bytes of a text up to `n`, cut before the first byte of the character there: what the
// search holds of a body it reads in pieces.
std::string_view head_before_char(std::string_view text, std::size_t n) {
  std::size_t cut = n;
  while (cut > 0 && (static_cast<unsigned char>(text[cut - 1]) & 0xC0) == 0x80) --cut;
  if (cut > 0) --cut;
  return text.substr(0, cut);
}

// An excerpt settled on the first bytes of a text is the one of the whole text; the whole text
// always settles it; a hit near the start of a long text settles on its first bytes.
TEST(Snippet, SettledOnTheFirstBytesAsOnTheWholeText) {
  const std::vector<std::string> pieces = {"łódź", "Łódź", "lodz", "Żółć", "zolc", "ab", "abc", "abcd", "x1", "ó",
                                           "Report", "port", "de-facto", "a", "ń", "ﬁ", "Я", "я", "9", "Ȧb", "ßa"};
  const std::vector<std::string> gaps = {" ", "  ", "\n", ", ", ".", "-", "\xC2\xA0", "", "\xFF", "\xC4", "\xE2\x80\xA8"};
  std::mt19937 rng(5);
  auto pick = [&](const std::vector<std::string>& v) -> const std::string& { return v[rng() % v.size()]; };
  int settled_early = 0;
  for (int n = 0; n < 2000; ++n) {
    std::string text;
    const int words = static_cast<int>(rng() % (n % 4 == 0 ? 300 : 60));
    for (int w = 0; w < words; ++w) text += pick(pieces) + pick(gaps);
    std::string query = pick(pieces);
    if (rng() % 3 == 0) query += " " + pick(pieces);
    if (rng() % 5 == 0) query = "\"" + query + " " + pick(pieces) + "\"";
    const auto terms = parse_search_query(query, rng() % 4 == 0);
    const SnippetFinder finder(terms);
    const auto whole = finder(text);
    const auto full = finder.on_prefix(text, true);
    ASSERT_TRUE(full.settled);
    ASSERT_EQ(full.snippet.has_value(), whole.has_value());
    for (std::size_t at = 1; at < text.size(); at += 1 + rng() % 23) {
      const auto part = finder.on_prefix(head_before_char(text, at), false);
      if (!part.settled) continue;
      if (at + 400 < text.size()) ++settled_early;
      ASSERT_EQ(part.snippet.has_value(), whole.has_value()) << query << " in [" << text << "] at " << at;
      if (!whole) continue;
      EXPECT_EQ(part.snippet->before + "|" + part.snippet->hit + "|" + part.snippet->after,
                whole->before + "|" + whole->hit + "|" + whole->after)
          << query << " in [" << text << "] at " << at;
    }
  }
  EXPECT_GT(settled_early, 0);

  const SnippetFinder finder(parse_search_query("slowo", false));
  std::string text = "Na początku jest slowo, a potem";
  for (int i = 0; i < 500; ++i) text += " dużo innych słów";
  const auto early = finder.on_prefix(head_before_char(text, 300), false);
  ASSERT_TRUE(early.settled);
  ASSERT_TRUE(early.snippet);
  EXPECT_EQ(early.snippet->hit, "slowo");
  // The word cut by the end of the bytes at hand, and its excerpt, wait for more.
  EXPECT_FALSE(finder.on_prefix(head_before_char(text, 19), false).settled);
  EXPECT_FALSE(finder.on_prefix(head_before_char(text, 60), false).settled);
}

// Bodies longer than the first piece the search reads: the excerpt is the whole body's wherever
// the hit lies against the pieces, multi-byte characters across their edges too; an HTML-only
// body is cut as substr() cuts it, at its first NUL and at 1,000,000 characters.
TEST_F(MailSearch, ExcerptsOfLongBodiesAreTheWholeBodys) {
  std::vector<std::string> bodies;
  for (const std::size_t at : {4090, 4094, 4095, 4096, 4100, 16380, 16384, 20000, 70000, 190000}) {
    for (const std::string& filler : {std::string("ab "), std::string("łó ")}) {
      std::string body;
      while (body.size() < at) body += filler;
      body.resize(at);  // with the second filler, at times in the middle of a character
      body += " znalezisko";
      for (int i = 0; i < 40; ++i) body += " dalszy ciąg";
      bodies.push_back(body);
    }
  }
  std::map<std::int64_t, std::string> texts;
  test::TestMessage m;
  m.subject = "inne";
  for (const auto& body : bodies) {
    m.body_text = body;
    texts[add(m)] = body;
  }
  m.body_text = "";
  using namespace std::string_literals;
  std::string long_html = "<!--";
  for (int i = 0; i < 999'980; ++i) long_html += "ó";
  long_html += "--> znalezisko " + std::string(300, 'x');
  std::vector<std::int64_t> html_ids;
  for (const std::string& html : {"<p>znalezisko przed</p>\0<p>po NUL</p>"s, long_html}) {
    m.body_html = html;
    html_ids.push_back(html_only(m));
  }
  // HTML bodies longer than the first piece: the hit and what decides its excerpt (a reference, a
  // no-break space, a skipped element, an open tag, a line without a break) at and around the
  // pieces' edges.
  std::vector<std::string> long_htmls;
  for (const std::size_t at : {4000, 4090, 4094, 4095, 4096, 4100, 16380, 16384, 20000, 70000}) {
    for (const std::string& around : {"<p>x</p>"s, "&nbsp;"s, "&amp;"s, "\xC2\xA0"s, "<br>"s, "<style>znalezisko</style>"s,
                                      "<b\n>"s, "\n"s, " ó "s, " "s}) {
      std::string html = "<div>";
      while (html.size() + around.size() + 4 < at) html += (html.size() % 97 < 5 ? "<br>" : "ab ");
      html += around + "znalezisko" + around;
      for (int i = 0; i < 30; ++i) html += " dalszy ciąg" + around;
      long_htmls.push_back(html);
    }
  }
  std::string no_tags;
  while (no_tags.size() < 30000) no_tags += "bez znaczników ";
  long_htmls.push_back(no_tags + "znalezisko koniec");
  long_htmls.push_back("<p>" + no_tags + "</p><p>znalezisko</p><p>" + no_tags + "</p>");
  long_htmls.push_back("<style>" + no_tags + " znalezisko</style><p>" + no_tags + "</p><p>znalezisko po</p>");
  for (const std::string& html : long_htmls) {
    m.body_html = html;
    html_ids.push_back(html_only(m));
  }
  {
    // An HTML body held as a blob is cut by bytes.
    m.body_html = "<p>" + no_tags + "</p><p>znalezisko w blobie</p>";
    const auto id = html_only(m);
    ASSERT_TRUE(store::execute(conn(), "UPDATE messages SET body_html = CAST(body_html AS BLOB) WHERE id = ?1", id).ok());
    html_ids.push_back(id);
  }

  const auto terms = parse_search_query("znalezisko", false);
  const Json page = run("znalezisko");
  ASSERT_EQ(page["rows"].size(), texts.size() + html_ids.size());
  for (const auto& row : page["rows"]) {
    const auto id = row["id"].get<std::int64_t>();
    EXPECT_EQ(row["matched"], "body");
    std::optional<Snippet> want;
    if (texts.count(id)) {
      want = search_snippet(texts[id], terms);
    } else {
      auto st = conn().prepare("SELECT substr(body_html, 1, 1000000) FROM messages WHERE id = ?1");
      ASSERT_TRUE(st.ok());
      st->bind(1, id);
      ASSERT_TRUE(st->step().value_or(false));
      want = search_snippet(html_to_index_text(st->column_text(0)), terms);
    }
    ASSERT_TRUE(want) << id;
    EXPECT_EQ(row["snippet"], (Json{{"before", want->before}, {"hit", want->hit}, {"after", want->after}})) << id;
  }
  // The cuts show: nothing after the NUL, and the long HTML's end at its millionth character.
  const auto snippet_of = [&](std::int64_t id) {
    for (const auto& row : page["rows"]) {
      if (row["id"] == id) return row["snippet"];
    }
    return Json();
  };
  EXPECT_EQ(snippet_of(html_ids[0])["after"], " przed");
  EXPECT_EQ(snippet_of(html_ids[1])["after"], " " + std::string(1'000'000 - 999'980 - 4 - 3 - 1 - 10 - 1, 'x'));
}

TEST(CountQueryBound, BindsInOrderAndChecksTheCount) {
  auto c = store::Connection::open_memory();
  ASSERT_TRUE(c.ok());
  auto v = count_query_bound(*c, "SELECT ?1 + ?2", {BoundValue{std::int64_t{2}}, BoundValue{std::int64_t{3}}});
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(*v, 5);
  EXPECT_FALSE(count_query_bound(*c, "SELECT ?1", {}).ok());
  EXPECT_FALSE(count_query_bound(*c, "SELECT 1 WHERE 0", {}).ok());
  struct R {
    std::int64_t id;
  };
  EXPECT_EQ(ids_to_texts(std::vector<R>{{3}, {-1}}), (std::vector<std::string>{"3", "-1"}));
}

}  // namespace
}  // namespace torvelle::search
