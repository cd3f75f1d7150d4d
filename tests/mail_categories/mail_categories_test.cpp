// Category names, colours, keywords and the insert path over a migrated in-memory profile.
#include <gtest/gtest.h>

#include <string>

#include "i18n/i18n.h"
#include "mail_categories/mail_categories.h"
#include "runtime/fake_clock.h"
#include "store/store.h"

namespace torvelle::mail_categories {
namespace {

// These tests pin how a category name turns into a mail keyword, how names and colours are
// normalised or refused, and what an insert stores. The encoder and checker tests call plain
// functions; those that need rows use the fixture, which gives each test a new in-memory database
// and a fake clock, so created_at can be compared exactly. The UI language is shared state:
// messages are compared in English, and Polish is set again afterwards.
class Categories : public ::testing::Test {
 protected:
  void SetUp() override {
    i18n::set_ui_language(i18n::kEnglish);
    auto c = store::open_store(":memory:");
    // A fatal failure here skips the test body, but TearDown still runs and sets the language
    // back.
    ASSERT_TRUE(c.ok()) << error_debug(c.error());
    conn_ = std::move(c).value();
  }
  void TearDown() override { i18n::set_ui_language(i18n::kPolish); }

  runtime::FakeClock clock_;
  // Declared after clock_ because it refers to it; members are destroyed in reverse order, so the
  // scope ends while the clock still exists.
  runtime::ScopedClock scoped_{clock_};
  store::Connection conn_;
};

TEST(CategoryKeyword, EncodesEachCharacterClass) {
  // A capital becomes "_" plus the small letter and a space becomes "-". A Polish letter becomes
  // "." plus a base letter, with ź as ".x" because ż already has ".z". Everything else is ".u",
  // the code point in hex and a closing ".", so "-" gives ".u2d." and "Ź" gives "_.x".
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

TEST(CategoryKeyword, DistinctNamesGiveDistinctKeywords) {
  // Pairs that a careless encoding would merge: case, escapes that look like letters, separators.
  const char* pairs[][2] = {
      {"Ab", "ab"}, {"a b", "a-b"}, {"a.x", "ax"}, {"ż", "z"}, {".z", "ż"},
      {"_a", "A"},  {"u2d", "-"},   {"é", ".ue9."}, {"Ż", "_ż"}, {"ab ", "ab"},
  };
  // The escape characters are themselves escaped, which keeps the pairs apart: ".z" gives ".u2e.z"
  // while "ż" gives ".z", and "_a" gives ".u5f.a" while "A" gives "_a". The encoder does not trim
  // either, so "ab " ends in "-".
  for (const auto& p : pairs) EXPECT_NE(category_keyword_encode(p[0]), category_keyword_encode(p[1])) << p[0];
  const std::string kw = category_keyword_encode("Zażółć gęślą jaźń 2024 -_.é");
  // The loop goes byte by byte, so a UTF-8 byte left unescaped would fail here.
  for (char c : kw.substr(kKeywordPrefix.size()))
    EXPECT_TRUE((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '$' || c == '.' || c == '_' || c == '-')
        << c;
}

TEST(CategoryName, ChecksInOrder) {
  i18n::set_ui_language(i18n::kEnglish);
  // Trimming comes first: tabs around a name are dropped, while a tab inside it is a control
  // character, as is U+0085, written here as two UTF-8 bytes.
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
    // A null result on an accepted name means that only acceptance is tested, not the text.
    if (c.ok && c.result) {
      EXPECT_EQ(*r, c.result);
    } else if (!c.ok) {
      EXPECT_EQ(r.error().text(), c.result);
    }
  }
  // Forty "ż" take 80 bytes and still pass, so the limit counts characters and not bytes.
  std::string forty_z;
  for (int i = 0; i < 40; ++i) forty_z += "ż";
  EXPECT_TRUE(mail_category_name_check(forty_z).ok());
  EXPECT_FALSE(mail_category_name_check(forty_z + "ż").ok());
  i18n::set_ui_language(i18n::kPolish);
}

TEST(CategoryColor, PaletteNamesAndValues) {
  i18n::set_ui_language(i18n::kEnglish);
  // A palette name and its hex value both give the lower-case hex value, whatever their case. The
  // star opens the result; the optional inside is empty when no colour was chosen, which a blank
  // string also means.
  EXPECT_EQ(*mail_category_color_check("GREEN"), std::optional<std::string>("#16a34a"));
  EXPECT_EQ(*mail_category_color_check(" #16A34A "), std::optional<std::string>("#16a34a"));
  EXPECT_EQ(*mail_category_color_check("  "), std::nullopt);
  EXPECT_EQ(*mail_category_color_check(std::nullopt), std::nullopt);
  auto navy = mail_category_color_check("navy");
  ASSERT_FALSE(navy.ok());
  EXPECT_EQ(navy.error().text(),
            "Unknown category color: navy (available: red, orange, yellow, green, teal, blue, purple, pink, gray).");
  i18n::set_ui_language(i18n::kPolish);
}

TEST_F(Categories, InsertTrimsKeysAndRefusesDuplicates) {
  clock_.set_unix_seconds(1'800'000'000);
  auto id = mail_category_insert(conn_, "  Rachunki  ", "Red");
  ASSERT_TRUE(id.ok()) << error_debug(id.error());
  auto row = store::query_one<std::tuple<std::string, std::string, std::string, std::optional<std::string>,
                                         std::int64_t>>(
      conn_, "SELECT name, name_key, keyword, color, created_at FROM mail_categories WHERE id = ?1", *id);
  ASSERT_TRUE(row.ok());
  EXPECT_EQ(*row, std::make_tuple(std::string("Rachunki"), std::string("rachunki"), std::string("$kzr._rachunki"),
                                  std::optional<std::string>("#dc2626"), std::int64_t{1'800'000'000}));

  // The lookup trims and folds case as the insert did for name_key; an unknown name is a success
  // holding no id, not an error.
  EXPECT_EQ(*mail_category_id_by_key(conn_, " RACHUNKI "), std::optional<std::int64_t>(*id));
  EXPECT_EQ(*mail_category_id_by_key(conn_, "inne"), std::nullopt);

  // The duplicate is reported before the colour outside the palette; nothing is written.
  auto dup = mail_category_insert(conn_, "RACHUNKI", "navy");
  ASSERT_FALSE(dup.ok());
  EXPECT_EQ(dup.error().text(), "The category “Rachunki” already exists.");
  // This name is free, so it is the colour that stops the insert.
  EXPECT_FALSE(mail_category_insert(conn_, "Inne", "navy").ok());
  EXPECT_EQ(*store::query_one<std::int64_t>(conn_, "SELECT count(*) FROM mail_categories"), 1);

  // Excluding its own id lets a category keep its name in another case.
  EXPECT_EQ(*mail_category_name_unique(conn_, "rachunki", *id), "rachunki");

  EXPECT_EQ(*mail_category_keyword(conn_, *id), "$kzr._rachunki");
  // Unlike the lookup by name, asking for the keyword of an absent id is an error.
  auto missing = mail_category_keyword(conn_, 99);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text(), "No mail category #99.");
  EXPECT_EQ(*mail_category_rule_uses(conn_, *id), 0);
}

}  // namespace
}  // namespace torvelle::mail_categories
