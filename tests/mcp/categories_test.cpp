// Mail category names in the tools: reading a names argument, resolving names that must exist
// (with a message that escapes what it quotes), the missing names and their creation.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "mail/category_tools.h"
#include "mail/mail_categories.h"
#include "mcp/tools_fixture.h"

namespace torvelle::mcp::tools {
namespace {

// These tests follow category names from a tool argument to database rows: the argument reader
// cleans and deduplicates them, resolve demands that they exist, missing lists those that don't,
// and ensure creates them. Names match without regard to case or surrounding spaces at each of
// these stages. Tests that touch rows go through conn(), which holds the store lock until
// TearDown.
class CategoryNames : public test::ToolDb {
 protected:
  store::Connection& conn() {
    // The first call takes the lock and later ones reuse the guard, so the connection reference
    // stays usable for the whole test.
    if (!guard_) guard_.emplace(std::move(store::store_lock(store_)).value());
    return guard_->conn();
  }
  void TearDown() override { guard_.reset(); }
  std::optional<store::StoreGuard> guard_;
};

TEST_F(CategoryNames, NamesArgumentsAreCheckedTrimmedAndUnique) {
  // An empty error marks an accepted value. Null means no names, a bare string counts as a list of
  // one, and repeated names collapse to the first spelling, trimmed. Blank or overlong array items
  // share one message, whereas a bare empty string gets the name check's own text behind the
  // argument's name.
  struct Case {
    Json value;
    std::vector<std::string> names;
    std::string error;
  } cases[] = {
      {nullptr, {}, ""},
      {"Pilne", {"Pilne"}, ""},
      {Json::array({"Pilne", "pilne", " PILNE "}), {"Pilne"}, ""},
      {Json::array({" Oferty ", "Pilne"}), {"Oferty", "Pilne"}, ""},
      {Json::array({"Pilne", "  "}), {}, "add_categories must contain non-empty strings of at most 40 characters"},
      {Json::array({std::string(41, 'x')}), {}, "add_categories must contain non-empty strings of at most 40 characters"},
      {Json::array({"Pil\x01ne"}), {}, "add_categories: The category name can't contain control characters."},
      {"", {}, "add_categories: Enter a category name."},
      {7, {}, "add_categories must be an array of strings"},
  };
  for (const auto& c : cases) {
    auto r = mail_categories::tool_arg_category_names(Json{{"add_categories", c.value}}, "add_categories");
    if (c.error.empty()) {
      ASSERT_TRUE(r.ok()) << c.value.dump() << " " << r.error().text();
      EXPECT_EQ(*r, c.names) << c.value.dump();
    } else {
      ASSERT_FALSE(r.ok()) << c.value.dump();
      EXPECT_EQ(r.error().text(), c.error) << c.value.dump();
    }
  }
  // An absent argument reads the same as null.
  EXPECT_TRUE(mail_categories::tool_arg_category_names(Json::object(), "add_categories")->empty());
}

TEST_F(CategoryNames, ResolveMissingAndEnsure) {
  ASSERT_TRUE(mail_categories::mail_category_insert(conn(), "Pilne", std::nullopt).ok());
  ASSERT_TRUE(mail_categories::mail_category_insert(conn(), "Oferty", std::nullopt).ok());

  // Three spellings of one category give a single pair of its id and its stored name.
  auto one = mail_categories::mail_category_names_resolve(conn(), {"Pilne", " PILNE ", "pilne"});
  ASSERT_TRUE(one.ok());
  ASSERT_EQ(one->size(), 1u);
  EXPECT_EQ((*one)[0].second, "Pilne");
  // Pilne was inserted first, yet Oferty is listed first: the existing names come sorted, not in
  // insertion order.
  EXPECT_EQ(mail_categories::mail_category_names_resolve(conn(), {"Pilne", "Brak"}).error().text(),
            "no mail category named \"Brak\"; existing: Oferty, Pilne");
  // Quotes, backslashes and control characters of the name reach the agent escaped.
  EXPECT_EQ(mail_categories::mail_category_names_resolve(conn(), {"a\"b\\c\nd\x01"}).error().text(),
            "no mail category named \"a\\\"b\\\\c\\nd\\u0001\"; existing: Oferty, Pilne");

  // Missing names come back as they were spelt in the request, and "none" is treated as a name
  // like any other.
  EXPECT_EQ(*mail_categories::mail_categories_missing(conn(), {"pilne", "Nowa", "none"}), (std::vector<std::string>{"Nowa", "none"}));
  auto ids = mail_categories::mail_categories_ensure(conn(), {"pilne", "Nowa"});
  ASSERT_TRUE(ids.ok());
  ASSERT_EQ(ids->size(), 2u);
  // The existing category keeps its id; only "Nowa" is created, which makes three rows with
  // Oferty.
  EXPECT_EQ((*ids)[0], (*one)[0].first);
  EXPECT_EQ(*mail_categories::mail_categories_missing(conn(), {"Nowa"}), std::vector<std::string>{});
  EXPECT_EQ(mail_categories::mail_categories_with_counts(conn())->size(), 3u);
  // A name that can't be created is refused with the category check's own message.
  EXPECT_EQ(mail_categories::mail_categories_ensure(conn(), {std::string(41, 'x')}).error().text(),
            "The category name is too long (40 characters at most).");

  // With no categories left, the unquoted "none" after "existing:" says the list is empty, while
  // the quoted one is the requested name.
  ASSERT_TRUE(conn().exec("DELETE FROM mail_categories").ok());
  EXPECT_EQ(mail_categories::mail_category_names_resolve(conn(), {"none"}).error().text(),
            "no mail category named \"none\"; existing: none");
}

}  // namespace
}  // namespace torvelle::mcp::tools
