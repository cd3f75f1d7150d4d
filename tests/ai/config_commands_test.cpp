// The daily-limit, knowledge and mail-category command bodies on a real profile database: the
// limit's range (checked before the lock), the knowledge list's override counts and scopes, and
// the category object with its stored colour.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "ai/model_commands.h"
#include "assess_fixture.h"
#include "i18n/i18n.h"
#include "knowledge/knowledge_commands.h"
#include "api/category_commands.h"

namespace torvelle::ai::test {
namespace {

using Commands = AssessDb;

TEST_F(Commands, DailyLimitRange) {
  i18n::set_ui_language(i18n::kEnglish);
  // Both ends of the range count as valid. 5 runs last on purpose, because the settings row read
  // below must hold the value of the final call.
  for (std::int64_t ok : {std::int64_t{0}, std::int64_t{1'000'000}, std::int64_t{5}}) {
    auto view = ai_limit_set(*store_, ok);
    ASSERT_TRUE(view.ok()) << ok << ": " << error_debug(view.error());
    EXPECT_EQ((*view)["dailyLimit"], ok);
  }
  EXPECT_EQ(text("SELECT value FROM settings WHERE key = 'ai.daily_limit'"), "5");
  // Takes the connection out of the store. A refused limit must still report its range, which
  // shows that the range is judged before a connection is asked for.
  auto conn = store::store_take(*store_);  // the profile locked
  for (std::int64_t bad : {std::int64_t{-1}, std::int64_t{1'000'001}}) {
    auto r = ai_limit_set(*store_, bad);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), "The daily limit must be a number from 0 (no limit) to 1,000,000.");
  }
  // The counterpart of the loop above: a call with no range to judge does reach the lock and fails
  // there.
  auto locked = ai_settings_get(*store_);
  ASSERT_FALSE(locked.ok());
  EXPECT_EQ(error_display(locked.error()), "profile is locked");
  store::store_put(*store_, std::move(*conn));
  i18n::set_ui_language(i18n::kPolish);
}

TEST_F(Commands, KnowledgeListOverridesAndScopes) {
  // Account 2 gets no entry of its own, so it later shows what an account without an override
  // sees.
  exec("INSERT INTO accounts (id, name, email, username, imap_host, imap_port, imap_security, smtp_host, smtp_port, "
       "smtp_security) VALUES (2, 'B', 'b@firma.example', 'b', 'h', 993, 'tls', 'h', 465, 'tls')");
  // The padded title and the CRLF are there to be normalised: runs of spaces shrink to one, the
  // ends are trimmed and the line break is stored as a bare LF.
  ASSERT_TRUE(knowledge::knowledge_create(*store_, std::nullopt, "  Godziny   pracy ", "Pn-Pt\r\n8-16").ok());
  // The same title in lower case is allowed here because it belongs to account 1, not to the
  // profile.
  auto own = knowledge::knowledge_create(*store_, 1, "godziny pracy", "Sobota też");
  ASSERT_TRUE(own.ok());
  EXPECT_EQ((*own)["accountId"], 1);
  // Within one scope titles are compared without regard to case, so this second profile entry is
  // refused.
  EXPECT_FALSE(knowledge::knowledge_create(*store_, std::nullopt, "GODZINY PRACY", "x").ok());
  auto list = knowledge::knowledge_list(*store_);
  ASSERT_TRUE(list.ok());
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0]["title"], "Godziny pracy");
  EXPECT_EQ((*list)[0]["body"], "Pn-Pt\n8-16");
  EXPECT_EQ((*list)[0]["accountEmail"], nullptr);
  // Both halves of the pair report 1: the profile entry and the account entry that replaces it.
  EXPECT_EQ((*list)[0]["overrides"], 1);
  EXPECT_EQ((*list)[1]["accountEmail"], "pomoc@firma.example");
  EXPECT_EQ((*list)[1]["overrides"], 1);
  // For account 1 the override takes the place of the profile entry, so one row comes back and not
  // two.
  auto mine = knowledge::knowledge_effective(*store_, 1);
  ASSERT_TRUE(mine.ok());
  ASSERT_EQ(mine->size(), 1u);
  EXPECT_EQ((*mine)[0]["scope"], "override");
  auto other = knowledge::knowledge_effective(*store_, 2);
  ASSERT_TRUE(other.ok());
  ASSERT_EQ(other->size(), 1u);
  EXPECT_EQ((*other)[0]["scope"], "profile");
  const std::int64_t id = (*own)["id"];
  // Saving identical values must not count as a change, so updatedAt stays what the create
  // returned.
  auto same = knowledge::knowledge_update(*store_, id, "godziny pracy", "Sobota też");
  ASSERT_TRUE(same.ok());
  EXPECT_EQ((*same)["updatedAt"], (*own)["updatedAt"]);
  EXPECT_TRUE(knowledge::knowledge_delete(*store_, id).ok());
  EXPECT_FALSE(knowledge::knowledge_delete(*store_, id).ok());
  // Without an account only profile entries apply. The one left shows that deleting the override
  // did not touch the entry it covered.
  auto empty = knowledge::knowledge_effective(*store_, std::nullopt);
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty->size(), 1u);
}

TEST_F(Commands, CategoryObjectsCarryTheStoredColour) {
  // The colour goes in as a name and comes back as its hex value. The keyword is built from the
  // name in lower case.
  auto made = mail_categories::mail_category_create(*store_, "Rachunki", std::string("green"));
  ASSERT_TRUE(made.ok()) << error_debug(made.error());
  EXPECT_EQ((*made)["color"], "#16a34a");
  EXPECT_EQ((*made)["keyword"], "$kzr._rachunki");
  EXPECT_EQ((*made)["messages"], 0);
  const std::int64_t id = (*made)["id"];
  // A null colour leaves it; a name change renames.
  auto renamed = mail_categories::mail_category_update(*store_, id, Json::parse(R"({"name":"Faktury","color":null})"));
  ASSERT_TRUE(renamed.ok());
  EXPECT_EQ((*renamed)["name"], "Faktury");
  EXPECT_EQ((*renamed)["color"], "#16a34a");
  // A name of the wrong JSON type is an error. It is not skipped the way the null colour is.
  EXPECT_FALSE(mail_categories::mail_category_update(*store_, id, Json::parse(R"({"name":5})")).ok());
  EXPECT_FALSE(mail_categories::mail_category_create(*store_, "x", std::string("mauve")).ok());
  auto plain = mail_categories::mail_category_create(*store_, "Bez koloru", std::nullopt);
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ((*plain)["color"], nullptr);
  auto list = mail_categories::mail_categories_list(*store_);
  ASSERT_TRUE(list.ok());
  // Two rows, the renamed category and the one without a colour: the refused "mauve" left nothing
  // behind.
  EXPECT_EQ(list->size(), 2u);
  auto gone = mail_categories::mail_category_delete(*store_, id);
  ASSERT_TRUE(gone.ok());
  // The answer is a number, 0 for a category that no message carries.
  EXPECT_EQ(*gone, 0);
  EXPECT_FALSE(mail_categories::mail_category_delete(*store_, id).ok());
}

}  // namespace
}  // namespace torvelle::ai::test
