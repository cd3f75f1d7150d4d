// The readers of the core commands' structured arguments, each a table of JSON forms with what
// they read into or why they are refused.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "api/folder_commands.h"
#include "api/message_commands.h"
#include "api/rule_commands.h"
#include "i18n/i18n.h"
#include "search/message_list.h"

namespace torvelle::api {
namespace {

// Feeds parsed JSON to the readers and compares either the value they return or the text of the
// refusal. Each test walks a table and attaches the row's JSON to a failed check, so that the row
// can be found. The fixture holds no data of its own: it only switches the shared UI language,
// since refusals are compared as English text. A result is checked for success before its value is
// used.
class Readers : public ::testing::Test {
 protected:
  Readers() { i18n::set_ui_language(i18n::kEnglish); }
  // Sets Polish whatever the language was before, so a test that runs afterwards and compares
  // English text has to set English itself.
  ~Readers() override { i18n::set_ui_language(i18n::kPolish); }
};

// Flattens the variant into one string, so that a table row can hold a scope or a refusal in the
// same field. The overload is picked by the alternative held: a ScopeGroup with id 4 gives "group
// 4".
std::string scope_name(const search::MailScope& s) {
  struct V {
    std::string operator()(search::MailBox b) const {
      // Indexed by the numeric value of the enumerator, so the order must follow MailBox, and a
      // new enumerator needs a name here or the index runs past the array.
      static const char* names[] = {"inbox", "flagged", "sent", "vip", "snoozed"};
      return names[static_cast<int>(b)];
    }
    std::string operator()(search::ScopeGroup g) const { return "group " + std::to_string(g.id); }
    std::string operator()(search::ScopePerson c) const { return "person " + std::to_string(c.id); }
    std::string operator()(search::ScopeCategory k) const { return "category " + std::to_string(k.id); }
    std::string operator()(search::ScopeSaved s) const { return "saved " + std::to_string(s.id); }
    std::string operator()(search::ScopeFolder f) const { return "folder " + std::to_string(f.id); }
  };
  return std::visit(V{}, s);
}

TEST_F(Readers, MailScopeForms) {
  const std::string refused = "data did not match any variant of untagged enum MailScope";
  struct Case {
    const char* json;
    std::string want;  // the scope, or the refusal
  };
  // The rows also fix how keys compete. With both readable, "group" wins over "vip"; when "group"
  // holds the string "4" it is passed over and "vip" gives person 7. 9223372036854775808 is one
  // above the largest 64-bit integer and is refused, while the smallest, -9223372036854775808, is
  // still read. As a plain string "vip" is a mailbox, as a key it names a person.
  const std::vector<Case> cases = {
      {R"("inbox")", "inbox"},
      {R"("flagged")", "flagged"},
      {R"("sent")", "sent"},
      {R"("vip")", "vip"},
      {R"("snoozed")", "snoozed"},
      {R"("Inbox")", refused},
      {R"("drafts")", refused},
      {R"({"group": 4})", "group 4"},
      {R"({"vip": 7})", "person 7"},
      {R"({"category": 2})", "category 2"},
      {R"({"saved": 9})", "saved 9"},
      {R"({"group": 4, "vip": 7})", "group 4"},
      {R"({"group": "4", "vip": 7})", "person 7"},
      {R"({"group": 1.5})", refused},
      {R"({"group": 9223372036854775808})", refused},
      {R"({"group": -9223372036854775808})", "group -9223372036854775808"},
      {R"({"other": 1, "saved": 3})", "saved 3"},
      {R"({})", refused},
      {R"(5)", refused},
      {R"(null)", refused},
      {R"(["inbox"])", refused},
  };
  for (const auto& c : cases) {
    auto r = search::mail_scope_from_json(Json::parse(c.json));
    const std::string got = r.ok() ? scope_name(*r) : error_display(r.error());
    EXPECT_EQ(got, c.want) << c.json;
  }
}

TEST_F(Readers, ListCursorForms) {
  struct Case {
    const char* json;
    // Empty when the row must be refused; otherwise the date, then the id.
    std::optional<std::pair<std::int64_t, std::int64_t>> want;
    // Looked for inside the refusal text. An empty part is found in any text, so rows with ""
    // check only that the reader refuses.
    const char* error_part = "";
  };
  // Object keys may come in any order and unknown ones are ignored, but an array must have exactly
  // two items, date first.
  const std::vector<Case> cases = {
      {R"({"date": 100, "id": 7})", std::pair<std::int64_t, std::int64_t>{100, 7}},
      {R"({"id": 7, "date": 100, "x": true})", std::pair<std::int64_t, std::int64_t>{100, 7}},
      {R"([100, 7])", std::pair<std::int64_t, std::int64_t>{100, 7}},
      {R"({"id": 7})", std::nullopt, "date"},
      {R"({"date": 100})", std::nullopt, "id"},
      {R"({"date": 1.5, "id": 7})", std::nullopt, "date"},
      {R"([100])", std::nullopt, ""},
      {R"([100, 7, 8])", std::nullopt, ""},
      {R"("100,7")", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    auto r = search::list_cursor_from_json(Json::parse(c.json));
    if (c.want) {
      ASSERT_TRUE(r.ok()) << c.json << " " << error_display(r.error());
      EXPECT_EQ(r->date, c.want->first) << c.json;
      EXPECT_EQ(r->id, c.want->second) << c.json;
    } else {
      ASSERT_FALSE(r.ok()) << c.json;
      EXPECT_NE(error_display(r.error()).find(c.error_part), std::string::npos) << c.json << ": "
                                                                                 << error_display(r.error());
    }
  }
}

TEST_F(Readers, FlagChangeObjectAndArray) {
  struct Case {
    const char* json;
    bool ok;
    // Empty for a key that is absent and for one that is null: this reader does not tell them
    // apart, unlike the rule patch below.
    std::optional<bool> seen, flagged;
    std::optional<std::int64_t> label;
  };
  // A label of 0 is a value and not the same as no label. The array form needs all three
  // positions, in the order seen, flagged, label; a position is left out by writing null, not by
  // shortening the array.
  const std::vector<Case> cases = {
      {R"({})", true, {}, {}, {}},
      {R"({"seen": true})", true, true, {}, {}},
      {R"({"seen": null, "flagged": false, "label": 0})", true, {}, false, 0},
      {R"({"label": 3, "other": "x"})", true, {}, {}, 3},
      {R"({"label": 6})", true, {}, {}, 6},  // the range is the flag writer's check
      {R"([true, null, 2])", true, true, {}, 2},
      {R"([null, null, null])", true, {}, {}, {}},
      {R"([true, false])", false, {}, {}, {}},
      {R"({"seen": "yes"})", false, {}, {}, {}},
      {R"({"label": 1.5})", false, {}, {}, {}},
      {R"(true)", false, {}, {}, {}},
  };
  for (const auto& c : cases) {
    auto r = flag_change_from_json(Json::parse(c.json), "change");
    ASSERT_EQ(r.ok(), c.ok) << c.json;
    if (!c.ok) continue;
    EXPECT_EQ(r->seen, c.seen) << c.json;
    EXPECT_EQ(r->flagged, c.flagged) << c.json;
    EXPECT_EQ(r->label, c.label) << c.json;
  }
}

TEST_F(Readers, RulePatchTellsNullFromAbsent) {
  using Tri = std::optional<std::optional<std::int64_t>>;
  // The outer optional says whether the key was given, the inner one holds its value. Here the
  // outer one is empty.
  const Tri absent;
  // The inner optional is spelled out because a bare std::nullopt would empty the outer one and so
  // mean "absent".
  const Tri cleared{std::optional<std::int64_t>()};
  struct Case {
    const char* json;
    bool ok;
    Tri priority, move_to, label;
    // The sources have no "cleared" state: null reads as not given, while an empty list counts as
    // given.
    bool sources_given = false;
  };
  const std::vector<Case> cases = {
      {R"({})", true, absent, absent, absent},
      {R"({"priority": null})", true, cleared, absent, absent},
      {R"({"priority": 3, "moveToFolderId": null, "setLabel": 2})", true, Tri{3}, cleared, Tri{2}},
      {R"({"sourceFolderIds": null, "field": null})", true, absent, absent, absent, false},
      {R"({"sourceFolderIds": []})", true, absent, absent, absent, true},
      {R"({"priority": "3"})", false, absent, absent, absent},
      {R"({"setFlag": 1})", false, absent, absent, absent},
  };
  for (const auto& c : cases) {
    auto r = rule_patch_from_json(Json::parse(c.json));
    ASSERT_EQ(r.ok(), c.ok) << c.json;
    if (!c.ok) continue;
    EXPECT_EQ(r->priority, c.priority) << c.json;
    EXPECT_EQ(r->move_to, c.move_to) << c.json;
    EXPECT_EQ(r->set_label, c.label) << c.json;
    EXPECT_EQ(r->sources.has_value(), c.sources_given) << c.json;
    // Holds for all accepted rows, as the only one that names "field" gives it null.
    EXPECT_FALSE(r->field.has_value()) << c.json;
  }
}

TEST_F(Readers, RuleMailRefusesNullListsButNotNullLabel) {
  EXPECT_TRUE(rule_mail_from_json(Json::parse(R"({"setLabel": null})")).ok());
  EXPECT_FALSE(rule_mail_from_json(Json::parse(R"({"setCategories": null})")).ok());
  EXPECT_FALSE(rule_mail_from_json(Json::parse(R"({"setFlag": null})")).ok());
  auto m = rule_mail_from_json(Json::parse(R"({"setFlag": true, "setCategories": [2, 2]})"));
  ASSERT_TRUE(m.ok());
  EXPECT_TRUE(m->set_flag);
  // The repeated id comes through as written; the reader does not remove duplicates.
  EXPECT_EQ(m->categories, (std::vector<std::int64_t>{2, 2}));
}

TEST_F(Readers, FolderPatch) {
  struct Case {
    const char* json;
    bool ok;
    std::optional<std::string> mode;
    bool reset = false;
  };
  // A null mode reads as absent, but a null reset is refused, since reset is a plain bool with no
  // empty state.
  const std::vector<Case> cases = {
      {R"({})", true, {}},
      {R"({"mode": "headers", "reset": true})", true, "headers", true},
      {R"({"mode": null, "reset": false})", true, {}, false},
      {R"({"mode": "Full"})", true, "Full"},  // refused by the writer, with its own message
      {R"({"reset": null})", false, {}},
      {R"({"analyze": "yes"})", false, {}},
  };
  for (const auto& c : cases) {
    auto r = folder_patch_from_json(Json::parse(c.json));
    ASSERT_EQ(r.ok(), c.ok) << c.json;
    if (!c.ok) continue;
    EXPECT_EQ(r->mode, c.mode) << c.json;
    EXPECT_EQ(r->reset, c.reset) << c.json;
  }
}

}  // namespace
}  // namespace torvelle::api
