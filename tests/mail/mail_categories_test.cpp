// Category names, colours, keywords and the insert path over a migrated in-memory profile.
#include <gtest/gtest.h>

#include <string>

#include "i18n/i18n.h"
#include "mail/mail_categories.h"
#include "runtime/fake_clock.h"
#include "lib/json.h"
#include "mail/category_tools.h"
#include "store/store.h"
#include <nlohmann/json.hpp>

namespace torvelle::mail_categories {
namespace {

// Gives each test an empty migrated store in memory, a clock that the test controls and English
// messages, since the tests compare error texts word for word.
class Categories : public ::testing::Test {
 protected:
  void SetUp() override {
    i18n::set_ui_language(i18n::kEnglish);
    auto c = store::open_store(":memory:");
    ASSERT_TRUE(c.ok()) << error_debug(c.error());
    conn_ = std::move(c).value();
  }
  // The language outlives the fixture, so Polish is put back for the tests that follow.
  void TearDown() override { i18n::set_ui_language(i18n::kPolish); }

  runtime::FakeClock clock_;
  // Declared after clock_ because it refers to it: members are built in this order and destroyed
  // in reverse, so the clock outlives its installation.
  runtime::ScopedClock scoped_{clock_};
  store::Connection conn_;
};

// Plain lower-case letters and digits stand for themselves, a blank becomes "-" and an upper-case
// letter gets "_" in front. A Polish letter becomes "." and a base letter, with ź as x because ż
// takes z. Other characters become ".u", their code point in hex and a closing ".". So Źródło
// gives "_.x", "r", ".o", "d", ".l", "o" after the prefix.
TEST(CategoryKeyword, EncodesEachCharacterClass) {
  struct Case {
    const char* name;
    const char* keyword;
  } cases[] = {
      {"Faktury 2024", "$kzr._faktury-2024"},
      {"Ważne", "$kzr._wa.zne"},
      {"Źródło", "$kzr._.xr.od.lo"},
      {"ąćęłńóśźż", "$kzr..a.c.e.l.n.o.s.x.z"},
      {"ĄĆĘŁŃÓŚŹŻ", "$kzr._.a_.c_.e_.l_.n_.o_.s_.x_.z"},
      {"a-b_c.d", "$kzr.a.u2d.b.u5f.c.u2e.d"},
      {"café", "$kzr.caf.ue9."},
      {"😀", "$kzr..u1f600."},
      {"rachunki", "$kzr.rachunki"},
  };
  for (const auto& c : cases) EXPECT_EQ(category_keyword_encode(c.name), c.keyword) << c.name;
}

// Characters that serve as marks in the encoding are escaped when they occur in a name, which
// keeps such names apart: é gives ".ue9.", while the name ".ue9." gives ".u2e.ue9.u2e.". The
// encoder does not trim, so "ab " ends in "-" and differs from "ab".
TEST(CategoryKeyword, DistinctNamesGiveDistinctKeywords) {
  // Pairs that a careless encoding would merge: case, escapes that look like letters, separators.
  const char* pairs[][2] = {
      {"Ab", "ab"}, {"a b", "a-b"}, {"a.x", "ax"}, {"ż", "z"}, {".z", "ż"},
      {"_a", "A"},  {"u2d", "-"},   {"é", ".ue9."}, {"Ż", "_ż"}, {"ab ", "ab"},
  };
  for (const auto& p : pairs) EXPECT_NE(category_keyword_encode(p[0]), category_keyword_encode(p[1])) << p[0];
  const std::string kw = category_keyword_encode("Zażółć gęślą jaźń 2024 -_.é");
  // The keyword has to be usable as an IMAP flag, so letters outside ASCII, blanks and capitals
  // may not come through. The prefix is skipped and only the encoded name is checked.
  for (char c : kw.substr(kKeywordPrefix.size()))
    EXPECT_TRUE((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '$' || c == '.' || c == '_' || c == '-')
        << c;
}

// Trimming comes before the other checks, so a tab at either end is accepted while one inside the
// name is refused as a control character. U+0085 inside a name counts as a control character as
// well.
TEST(CategoryName, ChecksInOrder) {
  // This test does not use the fixture, so it sets the language itself and puts it back at the
  // end.
  i18n::set_ui_language(i18n::kEnglish);
  struct Case {
    std::string input;
    const char* result;  // trimmed name, or the error text
    bool ok;
  } cases[] = {
      {"  Rachunki  ", "Rachunki", true},
      {"\tRachunki\t", "Rachunki", true},
      {"   ", "Enter a category name.", false},
      {"Ra\tchunki", "The category name can't contain control characters.", false},
      {"Ra\xc2\x85x", "The category name can't contain control characters.", false},
      {std::string(40, 'a'), nullptr, true},
      {std::string(41, 'a'), "The category name is too long (40 characters at most).", false},
  };
  for (const auto& c : cases) {
    auto r = mail_category_name_check(c.input);
    ASSERT_EQ(r.ok(), c.ok) << c.input;
    // A null result marks a case where success alone matters, here the name of exactly 40 letters.
    if (c.ok && c.result) {
      EXPECT_EQ(*r, c.result);
    } else if (!c.ok) {
      EXPECT_EQ(r.error().text(), c.result);
    }
  }
  // Forty of these letters take 80 bytes and still pass, so the limit counts characters and not
  // bytes.
  std::string forty_z;
  for (int i = 0; i < 40; ++i) forty_z += "ż";
  EXPECT_TRUE(mail_category_name_check(forty_z).ok());
  EXPECT_FALSE(mail_category_name_check(forty_z + "ż").ok());
  i18n::set_ui_language(i18n::kPolish);
}

TEST(CategoryColor, PaletteNamesAndValues) {
  i18n::set_ui_language(i18n::kEnglish);
  // Palette names are matched without regard to case and turned into the hex value that is stored.
  EXPECT_EQ(*mail_category_color_check("GREEN"), std::optional<std::string>("#16a34a"));
  // A palette value is accepted directly too, after trimming and lower-casing.
  EXPECT_EQ(*mail_category_color_check(" #16A34A "), std::optional<std::string>("#16a34a"));
  // A blank or absent colour is a success that holds nullopt, meaning no colour, and not an error.
  EXPECT_EQ(*mail_category_color_check("  "), std::nullopt);
  EXPECT_EQ(*mail_category_color_check(std::nullopt), std::nullopt);
  auto navy = mail_category_color_check("navy");
  ASSERT_FALSE(navy.ok());
  EXPECT_EQ(navy.error().text(),
            "Unknown category color: navy (available: red, orange, yellow, green, teal, blue, purple, pink, gray).");
  i18n::set_ui_language(i18n::kPolish);
}

TEST_F(Categories, InsertTrimsKeysAndRefusesDuplicates) {
  // Fixes the time that the insert writes to created_at, so the whole row can be compared.
  clock_.set_unix_seconds(1'800'000'000);
  // The row keeps the trimmed name in its own case, while name_key is the lower-cased form used to
  // find duplicates. The keyword still records the capital as "_r".
  auto id = mail_category_insert(conn_, "  Rachunki  ", "Red");
  ASSERT_TRUE(id.ok()) << error_debug(id.error());
  auto row = store::query_one<std::tuple<std::string, std::string, std::string, std::optional<std::string>,
                                         std::int64_t>>(
      conn_, "SELECT name, name_key, keyword, color, created_at FROM mail_categories WHERE id = ?1", *id);
  ASSERT_TRUE(row.ok());
  EXPECT_EQ(*row, std::make_tuple(std::string("Rachunki"), std::string("rachunki"), std::string("$kzr._rachunki"),
                                  std::optional<std::string>("#dc2626"), std::int64_t{1'800'000'000}));

  // The lookup trims and folds its argument as the insert did, and an unknown key is a success
  // with nullopt.
  EXPECT_EQ(*mail_category_id_by_key(conn_, " RACHUNKI "), std::optional<std::int64_t>(*id));
  EXPECT_EQ(*mail_category_id_by_key(conn_, "inne"), std::nullopt);

  // The duplicate is reported before the colour outside the palette; nothing is written.
  auto dup = mail_category_insert(conn_, "RACHUNKI", "navy");
  ASSERT_FALSE(dup.ok());
  // The message shows the stored spelling, not the one just typed.
  EXPECT_EQ(dup.error().text(), "The category “Rachunki” already exists.");
  // With a name that is free, the check gets as far as the colour and refuses it.
  EXPECT_FALSE(mail_category_insert(conn_, "Inne", "navy").ok());
  EXPECT_EQ(*store::query_one<std::int64_t>(conn_, "SELECT count(*) FROM mail_categories"), 1);

  // Excluding its own id lets a category keep its name in another case.
  EXPECT_EQ(*mail_category_name_unique(conn_, "rachunki", *id), "rachunki");

  EXPECT_EQ(*mail_category_keyword(conn_, *id), "$kzr._rachunki");
  auto missing = mail_category_keyword(conn_, 99);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text(), "No mail category #99.");
  EXPECT_EQ(*mail_category_rule_uses(conn_, *id), 0);
}

// Messages in an inbox (watched), a trash folder and an unwatched folder, linked to a category.
class CategoryCounts : public Categories {
 protected:
  // The base SetUp has to run first because it opens the connection used here.
  void SetUp() override {
    Categories::SetUp();
    ASSERT_TRUE(conn_.exec(
        "INSERT INTO accounts (id, name, email, username, imap_host, imap_port, imap_security, smtp_host, smtp_port, "
        "smtp_security) VALUES (1, 'A', 'a@x.pl', 'a', 'i', 993, 'tls', 's', 465, 'tls');"
        "INSERT INTO folders (id, account_id, path, name, watch, role) VALUES (1, 1, 'INBOX', 'Inbox', 1, 'inbox'),"
        " (2, 1, 'Trash', 'Trash', 1, 'trash'), (3, 1, 'Old', 'Old', 0, NULL);").ok());
  }
  // Returns the id of the new message, or 0 after a failed insert, which is also reported as a
  // test failure. Each message takes the next uid, so no two in a folder share one.
  std::int64_t message(int folder, bool seen, bool local_only = false, const char* msgid = nullptr) {
    auto id = store::query_one<std::int64_t>(
        conn_,
        "INSERT INTO messages (folder_id, uid, subject, from_name, from_addr, to_addrs, cc_addrs, bcc_addrs, date, "
        "preview, body_text, body_html, seen, local_only, message_id) VALUES (?1, ?2, 's', '', 'f@x.pl', '', '', '', "
        "0, '', '', '', ?3, ?4, ?5) RETURNING id",
        folder, ++uid_, seen ? 1 : 0, local_only ? 1 : 0, msgid);
    EXPECT_TRUE(id.ok()) << error_debug(id.error());
    return id.value_or(0);
  }
  // A link marked local gets no keyword job when its category is renamed or deleted, as the tests
  // below check.
  void link(std::int64_t message_id, std::int64_t category, bool local = false) {
    ASSERT_TRUE(store::execute(conn_, "INSERT INTO message_categories (message_id, category_id, local) VALUES (?1, ?2, ?3)",
                               message_id, category, local ? 1 : 0)
                    .ok());
  }
  // Sorted by message and flag so that results can be compared as a list. "_" sorts before
  // lower-case letters, which puts the keyword of a capitalised name first.
  std::vector<std::tuple<std::int64_t, std::string, std::int64_t>> jobs() {
    return *store::query_all<std::tuple<std::int64_t, std::string, std::int64_t>>(
        conn_, "SELECT message_id, flag, value FROM flag_jobs ORDER BY message_id, flag");
  }
  int uid_ = 0;
};

TEST_F(CategoryCounts, CountsRespectFoldersAndSnoozes) {
  const auto cat = *mail_category_insert(conn_, "Faktury", "blue");
  link(message(1, false, false, "<a@x>"), cat);
  link(message(1, false, false, "<b@x>"), cat);
  link(message(1, true), cat);
  link(message(2, false, false, "<a@x>"), cat);
  link(message(3, false), cat, /*local=*/true);
  auto c = *mail_category_get(conn_, cat);
  // All five links count as messages. The total of 3 leaves out the trash and the unwatched
  // folder, and unread leaves out the seen message as well.
  EXPECT_EQ(c.messages, 5);
  EXPECT_EQ(c.total, 3);
  EXPECT_EQ(c.unread, 2);
  // A running snooze takes its message out of the unread count, but never in trash.
  ASSERT_TRUE(store::execute(conn_, "INSERT INTO mail_snoozes (account_id, msgid, until) VALUES (1, '<a@x>', ?1)",
                             clock_.unix_seconds() + 3600)
                  .ok());
  // Read again because c holds the counts from before the snooze. The snooze is matched by account
  // and message id and ends an hour after the fake time, so only <b@x> is still counted as unread.
  c = *mail_category_get(conn_, cat);
  EXPECT_EQ(c.unread, 1);
  EXPECT_EQ(c.color, std::optional<std::string>("#2563eb"));
  auto all = *mail_categories::mail_categories_with_counts(conn_);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].unread, 1);
  EXPECT_EQ(mail_category_get(conn_, 99).error().text(), "No such mail category.");
}

TEST_F(CategoryCounts, RenameQueuesKeywordJobs) {
  const auto cat = *mail_category_insert(conn_, "rachunki");
  // Only a and b should get jobs: the third message has a local link, and the fourth exists only
  // locally although its link is an ordinary one.
  const auto a = message(1, false), b = message(1, false), local = message(1, false), only_here = message(1, false, true);
  link(a, cat);
  link(b, cat);
  link(local, cat, true);
  link(only_here, cat);
  // Its own name, with blanks around it: no job.
  CategoryPatch same;
  same.name = "  rachunki ";
  EXPECT_EQ(mail_category_update_row(conn_, cat, same)->keyword, "$kzr.rachunki");
  EXPECT_TRUE(jobs().empty());

  CategoryPatch rename;
  rename.name = "Rachunki";
  auto renamed = mail_category_update_row(conn_, cat, rename);
  ASSERT_TRUE(renamed.ok()) << renamed.error().text();
  EXPECT_EQ(renamed->keyword, "$kzr._rachunki");
  using J = std::tuple<std::int64_t, std::string, std::int64_t>;
  // Each message gets a pair of jobs, value 1 to set the new keyword and value 0 to remove the old
  // one.
  EXPECT_EQ(jobs(), (std::vector<J>{{a, "kw:$kzr._rachunki", 1}, {a, "kw:$kzr.rachunki", 0},
                                    {b, "kw:$kzr._rachunki", 1}, {b, "kw:$kzr.rachunki", 0}}));

  // A valid colour with a duplicate name changes nothing.
  ASSERT_TRUE(mail_category_insert(conn_, "Inne").ok());
  CategoryPatch both;
  both.name = "INNE";
  both.color = std::optional<std::string>("red");
  EXPECT_EQ(mail_category_update_row(conn_, cat, both).error().text(), "The category “Inne” already exists.");
  // The colour is still unset, so it was not written before the name was refused.
  EXPECT_EQ(mail_category_get(conn_, cat)->color, std::nullopt);
  CategoryPatch clear;
  clear.color = std::optional<std::string>("green");
  EXPECT_EQ(mail_category_update_row(conn_, cat, clear)->color, std::optional<std::string>("#16a34a"));
  // An empty optional assigned to the patch removes the green stored one step earlier.
  clear.color = std::optional<std::string>();
  EXPECT_EQ(mail_category_update_row(conn_, cat, clear)->color, std::nullopt);
}

TEST_F(CategoryCounts, DeleteQueuesRemovalsForServerLinks) {
  const auto cat = *mail_category_insert(conn_, "Stare");
  // Messages 0 to 2 get local links, which leaves seven links known to the server.
  for (int i = 0; i < 10; ++i) link(message(1, false), cat, /*local=*/i < 3);
  // A pending job of the same keyword is overwritten, its attempts reset.
  ASSERT_TRUE(store::execute(conn_,
                             "INSERT INTO flag_jobs (message_id, flag, value, queued_at, attempts, error) "
                             "SELECT message_id, 'kw:$kzr._stare', 1, 0, 4, 'x' FROM message_categories WHERE local = 0 "
                             "LIMIT 1")
                  .ok());
  // The result counts every message that lost the category, the three local ones included.
  EXPECT_EQ(*mail_category_delete_row(conn_, cat), 10);
  // Seven removals, one per server link. The job planted above had value 1 and four attempts, so
  // the count would be 6 if it had been left as it was.
  EXPECT_EQ(*store::query_one<std::int64_t>(conn_, "SELECT count(*) FROM flag_jobs WHERE value = 0 AND attempts = 0 "
                                                   "AND error IS NULL"),
            7);
  EXPECT_EQ(*store::query_one<std::int64_t>(conn_, "SELECT count(*) FROM message_categories"), 0);
  EXPECT_FALSE(mail_category_get(conn_, cat).ok());
}

TEST_F(CategoryCounts, CountsReadTheCategoryIndex) {
  const std::string unread = "m.seen = 0";
  // EXPLAIN QUERY PLAN returns four columns, and the test needs only the last, the readable
  // detail.
  auto plan = store::query_all<std::tuple<std::int64_t, std::int64_t, std::int64_t, std::string>>(
      conn_, "EXPLAIN QUERY PLAN SELECT " + mail_category_columns(unread) + " FROM mail_categories c WHERE c.id = 1");
  ASSERT_TRUE(plan.ok()) << error_debug(plan.error());
  std::string all;
  for (const auto& d : *plan) all += std::get<3>(d) + "\n";
  // The counts have to go through the index on the category. The second search is by prefix, so it
  // also rules out a full scan of a table or alias whose name merely begins with m.
  EXPECT_NE(all.find("message_categories_category"), std::string::npos) << all;
  EXPECT_EQ(all.find("SCAN m"), std::string::npos) << all;
}

TEST_F(CategoryCounts, ToolHelpers) {
  const auto cat = *mail_category_insert(conn_, "Pilne", "Red");
  ASSERT_TRUE(store::execute(conn_, "UPDATE mail_categories SET color = '#123456' WHERE name = 'x'").ok());
  // The stored hex value is turned back into its palette name for the tool's answer.
  EXPECT_EQ(mail_category_tool_json(*mail_category_get(conn_, cat)).dump(),
            R"({"name":"Pilne","color":"red","messages":0})");
  MailCategory odd;
  odd.name = "x";
  odd.color = "#123456";
  // A colour outside the palette has no name to give, so it is shown as null.
  EXPECT_EQ(mail_category_tool_json(odd)["color"], nullptr);

  EXPECT_EQ(mail_category_args_parse(conn_, Json::parse(R"({"name":" PILNE "})"))->id, cat);
  EXPECT_EQ(mail_category_args_parse(conn_, Json::object()).error().text(), "name is required");
  // The unknown name is quoted as a JSON string, which escapes the quotes inside it, and the
  // existing names follow so that the caller can choose one.
  EXPECT_EQ(mail_category_args_parse(conn_, Json::parse(R"({"name":"Brak \"x\""})")).error().text(),
            "no mail category named \"Brak \\\"x\\\"\"; existing: Pilne");
  // Two spellings of one category resolve to a single entry, which carries the stored name.
  auto twice = *mail_categories::mail_category_names_resolve(conn_, {"pilne", "PILNE"});
  ASSERT_EQ(twice.size(), 1u);
  EXPECT_EQ(twice[0].second, "Pilne");
  ASSERT_TRUE(store::execute(conn_, "DELETE FROM mail_categories").ok());
  EXPECT_EQ(mail_categories::mail_category_names_resolve(conn_, {"a"}).error().text(), "no mail category named \"a\"; existing: none");
}

}  // namespace
}  // namespace torvelle::mail_categories
