// Knowledge entries: checks, scopes, the effective list, the search and the tool arguments.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "i18n/i18n.h"
#include "knowledge/knowledge.h"
#include "lib/json.h"
#include "runtime/fake_clock.h"
#include "store/store.h"

namespace torvelle::knowledge {
namespace {

// Runs the knowledge functions against a fresh in-memory store that holds accounts 1 and 2. The
// fixture pins the UI language to English so that error texts can be compared word for word, and a
// fake clock supplies the timestamps. Tests fill the store through add, then check the row
// functions, the merged list an account sees, and the tool argument reader that sits on top of
// them. The rule tying them together is that titles are compared without regard to case or outer
// blanks, within one scope. The search, the stemming and the list order need no rows and work on
// values built in the test.
class Knowledge : public ::testing::Test {
 protected:
  void SetUp() override {
    i18n::set_ui_language(i18n::kEnglish);
    auto c = store::open_store(":memory:");
    ASSERT_TRUE(c.ok());
    conn_ = std::move(c).value();
    ASSERT_TRUE(store::execute(conn_,
                               "INSERT INTO accounts (id, name, email, username, imap_host, imap_port, imap_security, "
                               "smtp_host, smtp_port, smtp_security) VALUES (1, 'A', 'a@x.pl', 'a', 'i', 993, 'tls', "
                               "'s', 465, 'tls'), (2, 'B', 'b@x.pl', 'b', 'i', 993, 'tls', 's', 465, 'tls')")
                    .ok());
  }
  // The language is set through a free function and outlives the fixture object, so it is put back
  // to Polish for whatever test runs next.
  void TearDown() override { i18n::set_ui_language(i18n::kPolish); }
  // Returns the new id, or 0 after recording a failure. It uses EXPECT because the ASSERT macros
  // return without a value and so do not compile in a function that returns one.
  std::int64_t add(std::optional<std::int64_t> account, const std::string& title, const std::string& body = "text") {
    auto id = knowledge_insert_row(conn_, account, title, body);
    EXPECT_TRUE(id.ok()) << (id.ok() ? "" : id.error().text());
    return id.value_or(0);
  }

  runtime::FakeClock clock_;
  // Declared after clock_, so it is built later and destroyed earlier than the clock it refers to.
  runtime::ScopedClock scoped_{clock_};
  store::Connection conn_;
};

TEST_F(Knowledge, TitleAndBodyChecks) {
  EXPECT_EQ(*knowledge_title_check("  Ceny   usług\t"), "Ceny usług");
  EXPECT_EQ(*knowledge_title_check("a\tb"), "a b");
  EXPECT_EQ(knowledge_title_check(" \t ").error().text(), "Enter a title for the entry.");
  // The literal is split because b is a hex digit: written in one piece, the escape would swallow
  // it.
  EXPECT_EQ(knowledge_title_check("a\x1b" "b").error().text(), "The entry title can't contain control characters.");
  // The letter takes two bytes in UTF-8, so this title is 400 bytes long yet passes. The limit
  // counts characters, and the next check fails at 201.
  std::string t200;
  for (int i = 0; i < 200; ++i) t200 += "ż";
  EXPECT_TRUE(knowledge_title_check(t200).ok());
  EXPECT_EQ(knowledge_title_check(t200 + "ż").error().text(), "The entry title is too long (200 characters at most).");

  // CRLF and a lone CR each become one line feed, then blank lines at both ends are cut. The two
  // CRs after "indented" therefore leave one empty line, and the tab survives because a body keeps
  // its layout, unlike a title.
  EXPECT_EQ(*knowledge_body_check("\r\n\r\nline 1\r\n\tindented\r\rend\r\n\n"), "line 1\n\tindented\n\nend");
  EXPECT_EQ(knowledge_body_check(" \n ").error().text(), "Enter the text of the entry.");
  EXPECT_EQ(knowledge_body_check("a\x7f").error().text(), "The entry text can't contain control characters.");
  EXPECT_TRUE(knowledge_body_check(std::string(20000, 'x')).ok());
  EXPECT_EQ(knowledge_body_check(std::string(20001, 'x')).error().text(),
            "The entry text is too long: 20001 characters (20000 at most). Split it into several entries.");
}

TEST_F(Knowledge, ScopesAndUniqueness) {
  clock_.set_unix_seconds(1000);
  const auto id = add(std::nullopt, "Ceny");
  // The message quotes the stored spelling “Ceny”, not the “CENY” that was submitted.
  EXPECT_EQ(knowledge_insert_row(conn_, std::nullopt, "CENY", "x").error().text(),
            "The entry “Ceny” already exists in the profile.");
  // The same title is accepted here because the profile and the account are separate scopes.
  add(1, "ceny");
  EXPECT_EQ(knowledge_insert_row(conn_, 1, " Ceny ", "x").error().text(),
            "The entry “ceny” already exists on the account a@x.pl.");
  // Account and title are both bad, and the account is what gets reported, so it is checked first.
  EXPECT_EQ(knowledge_insert_row(conn_, 9, "", "").error().text(), "No such account.");

  // With the clock moved on, an update that really writes shows up as 2000 and one that doesn't
  // stays at 1000.
  clock_.set_unix_seconds(2000);
  auto same = knowledge_update_row(conn_, id, std::string_view("Ceny"), std::string_view("text"));
  EXPECT_EQ(same->updated_at, 1000) << "no change, no new time";
  // A change of case alone is not a clash with the entry itself, but it does count as a change.
  // The absent body means "keep", not "clear".
  auto caps = knowledge_update_row(conn_, id, std::string_view("CENY"), std::nullopt);
  EXPECT_EQ(caps->title, "CENY");
  EXPECT_EQ(caps->body, "text");
  EXPECT_EQ(caps->updated_at, 2000);
  const auto other = add(std::nullopt, "Godziny");
  // Renaming obeys the same uniqueness rule as inserting, against the title as it now stands,
  // “CENY”.
  EXPECT_EQ(knowledge_update_row(conn_, other, std::string_view("ceny"), std::nullopt).error().text(),
            "The entry “CENY” already exists in the profile.");
  EXPECT_EQ(knowledge_delete_row(conn_, 99).error().text(), "No such knowledge base entry.");
  EXPECT_EQ(knowledge_delete_row(conn_, other)->title, "Godziny");
  EXPECT_FALSE(knowledge_get(conn_, other).ok());
}

TEST_F(Knowledge, EffectiveListAndSearch) {
  add(std::nullopt, "Ceny", "Cennik usług");
  add(std::nullopt, "bank", "Konto bankowe");
  add(1, "CENY", "Ceny dla konta 1");
  add(1, "Adres", "ul. Długa 1");
  add(2, "Tylko dwa", "x");

  // Without an account only profile entries apply. "bank" precedes "Ceny" because sorting ignores
  // case; by bytes the capital C would come first.
  auto none = *knowledge_effective_list(conn_, std::nullopt);
  ASSERT_EQ(none.size(), 2u);
  EXPECT_EQ(none[0].entry.title, "bank");
  EXPECT_EQ(none[1].scope, KnowledgeScope::Profile);

  auto one = *knowledge_effective_list(conn_, 1);
  std::vector<std::string> titles;
  // Title and scope are joined so that one comparison covers the order, the replacement of the
  // profile's "Ceny" by the account's "CENY", and the scope words in the JSON.
  for (const auto& i : one) titles.push_back(i.entry.title + "/" + knowledge_item_json(i)["scope"].get<std::string>());
  EXPECT_EQ(titles, (std::vector<std::string>{"Adres/account", "bank/profile", "CENY/account_override"}));
  auto two = *knowledge_effective_list(conn_, 2);
  // Two profile entries plus the account's own one. The override belongs to account 1, so account
  // 2 still sees "Ceny".
  ASSERT_EQ(two.size(), 3u);
  EXPECT_EQ(two[1].entry.title, "Ceny");

  // "ul. Długa 1" has 11 characters but 12 bytes, so chars is not the byte length.
  EXPECT_EQ(knowledge_item_json(one[0])["chars"], 11);

  std::vector<KnowledgeInForce> items;
  auto mk = [&](std::int64_t id, const char* title, const char* body) {
    KnowledgeInForce k;
    k.entry.id = id;
    k.entry.title = title;
    k.entry.body = body;
    items.push_back(k);
  };
  mk(1, "Other", "zwrot towaru w terminie");
  mk(2, "Zwrot", "towaru");
  mk(3, "Zwrot towaru", "x");
  mk(4, "Nothing", "zwrot");
  // The inflected query finds other forms of both words. Entry 3 has both in the title, entry 2
  // one in the title and one in the body, entry 1 both in the body, which gives 3, 2, 1. Entry 4
  // has only one of the words and is left out.
  auto found = knowledge_search(items, "zwroty towarów");
  std::vector<std::int64_t> ids;
  for (auto* f : found) ids.push_back(f->entry.id);
  EXPECT_EQ(ids, (std::vector<std::int64_t>{3, 2, 1}));
  // A two-letter word gives no stem, so it has to be found as plain text inside "terminie" and
  // "Nothing". These hits keep the list order: the body match of entry 1 stays ahead of the title
  // match of entry 4.
  auto plain = knowledge_search(items, " IN ");
  ASSERT_EQ(plain.size(), 2u);
  EXPECT_EQ(plain[0]->entry.id, 1);
  EXPECT_EQ(plain[1]->entry.id, 4);
  EXPECT_TRUE(knowledge_search(items, "   ").empty());
}

TEST(TextWords, Stems) {
  // Words of one or two characters are dropped, and the others are lowercased and lose their last
  // letter: Kota gives kot, kotami gives kotam. Pies and pies fall together, so six words leave
  // five stems.
  auto w = text_words("Ab 12 x, Kota KOTEK Kotki kotami Pies pies!");
  std::vector<std::string> sorted(w.begin(), w.end());
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, (std::vector<std::string>{"kot", "kotam", "kote", "kotk", "pie"}));
  EXPECT_TRUE(text_words("a bb 1 22 !!").empty());
  EXPECT_EQ(text_words("ŻÓŁW żółwie").size(), 2u);
}

TEST_F(Knowledge, ToolArguments) {
  const auto existing = add(1, "Ceny");
  (void)existing;
  add(1, "Inne");
  // With save false the arguments only have to name an existing entry; with save true they must
  // also say what to write, and may name a new one.
  struct Case {
    const char* args;
    bool save;
    const char* error;  // nullptr: parses
  } cases[] = {
      {R"({"scope":"Profile","title":"x"})", false, "scope must be \"profile\" or \"account\""},
      {R"({"title":"x"})", false, "scope must be \"profile\" or \"account\""},
      {R"({"scope":"account","title":"x"})", false, "account_id is required with scope \"account\""},
      {R"({"scope":"account","account_id":9,"title":"x"})", false, "no account with id 9"},
      {R"({"scope":"account","account_id":"1","title":"x"})", false, "account_id must be an integer"},
      {R"({"scope":"profile"})", false, "title is required"},
      {R"({"scope":"profile","title":" "})", false, "Enter a title for the entry."},
      {R"({"scope":"profile","title":"Brak \"x\""})", false,
       "no knowledge entry titled \"Brak \\\"x\\\"\" in the profile; see list_knowledge"},
      {R"({"scope":"account","account_id":1,"title":"ceny"})", false, nullptr},
      {R"({"scope":"account","account_id":1,"title":"ceny"})", true, "give body and/or new_title"},
      {R"({"scope":"account","account_id":1,"title":"ceny","new_title":"INNE"})", true,
       "an entry titled \"Inne\" already exists for account 1"},
      {R"({"scope":"account","account_id":1,"title":"ceny","new_title":"CENY"})", true, nullptr},
      {R"({"scope":"account","account_id":1,"title":"nowy","new_title":"x","body":"b"})", true,
       "no knowledge entry titled \"nowy\" for account 1 to rename"},
      {R"({"scope":"account","account_id":1,"title":"nowy"})", true, "body is required for a new entry"},
      {R"({"scope":"account","account_id":1,"title":"nowy","body":" b "})", true, nullptr},
  };
  // Parsing writes nothing, so the cases share the same two entries and "nowy" is still unknown in
  // the last of them. Renaming "ceny" to "CENY" passes because the only match is the entry itself,
  // while "INNE" meets another one.
  for (const auto& c : cases) {
    auto r = knowledge_args_parse(conn_, Json::parse(c.args), c.save);
    if (c.error) {
      ASSERT_FALSE(r.ok()) << c.args;
      EXPECT_EQ(r.error().text(), c.error) << c.args;
    } else {
      // The streamed text is evaluated only when the check fails, so error() is not asked of a
      // good result.
      EXPECT_TRUE(r.ok()) << c.args << ": " << r.error().text();
    }
  }
  std::string long_title(201, 't');
  auto r = knowledge_args_parse(conn_, Json{{"scope", "profile"}, {"title", long_title}}, false);
  // The reader reports an overlong title in its own words, not in those of knowledge_title_check.
  EXPECT_EQ(r.error().text(), "title is longer than 200 characters");
  auto parsed = knowledge_args_parse(conn_, Json::parse(R"({"scope":"account","account_id":1,"title":"nowy","body":" b "})"), true);
  EXPECT_EQ(parsed->body, std::optional<std::string>("b"));
  EXPECT_FALSE(parsed->existing);
}

TEST_F(Knowledge, ListOrder) {
  std::vector<KnowledgeListRow> rows = {
      {{5, 2, "Zeta", "", 0, 0}, "b@x.pl"}, {{4, 1, "alfa", "", 0, 0}, "a@x.pl"},
      {{3, std::nullopt, "b", "", 0, 0}, std::nullopt}, {{2, std::nullopt, "A", "", 0, 0}, std::nullopt},
      {{1, 1, "Alfa", "", 0, 0}, "a@x.pl"}};
  // Profile rows come first, then the accounts, with titles compared regardless of case. "Alfa"
  // and "alfa" tie on that, and std::sort is not stable, so the comparator itself has to settle
  // that id 1 precedes id 4.
  std::sort(rows.begin(), rows.end(), knowledge_list_order);
  std::vector<std::int64_t> ids;
  for (const auto& r : rows) ids.push_back(r.entry.id);
  EXPECT_EQ(ids, (std::vector<std::int64_t>{2, 3, 1, 4, 5}));
}

}  // namespace
}  // namespace torvelle::knowledge
