/*
 * Runs the commands of the resolved hint by name with JSON arguments, checking the answer, the
 * rows left behind and how many change events were announced; the mail rule helpers are then
 * called directly. A ticket's hint is dated by resolved_at, and dismissing it copies that date
 * into resolved_off. The list therefore hides that hint but shows a later one, as long as the
 * switch in the settings is on.
 */
#include <gtest/gtest.h>

#include "commands_fixture.h"
#include "mail/mail_categories.h"
#include "mail/mail_rule_tools.h"

namespace torvelle::tickets::test {
namespace {

using HintCommands = CommandsDb;

TEST_F(HintCommands, TheSwitchIsOnUnlessExactlyZero) {
  EXPECT_EQ(ok("resolved_hint_enabled_get"), Json(true)) << "a fresh profile";
  // Only a stored "0" turns the hint off; an empty text, "00" and "off" all read as on.
  for (const char* stored : {"", "00", "off", "1"}) {
    exec(std::string("INSERT OR REPLACE INTO settings (key, value) VALUES ('tickets.resolved_hint', '") + stored +
         "')");
    EXPECT_EQ(ok("resolved_hint_enabled_get"), Json(true)) << "'" << stored << "'";
  }
  EXPECT_EQ(ok("resolved_hint_enabled_set", R"({"enabled":false})"), Json(false));
  EXPECT_EQ(text("SELECT value FROM settings WHERE key = 'tickets.resolved_hint'"), "0");
  EXPECT_EQ(ok("resolved_hint_enabled_get"), Json(false));
  EXPECT_EQ(ok("resolved_hint_enabled_set", R"({"enabled":true})"), Json(true));
  EXPECT_EQ(text("SELECT value FROM settings WHERE key = 'tickets.resolved_hint'"), "1");
  // One event for each of the two set commands. Reading the switch and writing the row by SQL
  // announce nothing.
  EXPECT_EQ(mail_changed(), 2u);
}

TEST_F(HintCommands, DismissingRemembersTheHintItHidAndWritesOneLineEachTime) {
  const auto none = add_ticket("open");
  EXPECT_EQ(ok("ticket_resolved_dismiss", R"({"id":)" + std::to_string(none) + "}"), Json(nullptr));
  EXPECT_EQ(count("SELECT count(*) FROM ticket_events"), 0);
  EXPECT_EQ(opt_int("SELECT resolved_off FROM tickets WHERE id = " + std::to_string(none)), std::nullopt);
  EXPECT_EQ(mail_changed(), 1u) << "announced even when nothing was written";

  // A closed ticket's hint can be dismissed too.
  const auto closed = add_ticket("closed");
  exec("UPDATE tickets SET resolved_at = 500, resolved_reason = 'Dziękuje', updated_at = 1 WHERE id = " +
       std::to_string(closed));
  ok("ticket_resolved_dismiss", R"({"id":)" + std::to_string(closed) + "}");
  // Moves the time on so that updated_at can tell the second dismissal from the first.
  clock_.advance(std::chrono::seconds(10));
  ok("ticket_resolved_dismiss", R"({"id":)" + std::to_string(closed) + "}");
  // resolved_off takes the hint's own date, 500, and not the time of the dismissal, while
  // updated_at follows the clock. The reason stays in place.
  EXPECT_EQ(text("SELECT resolved_off || '/' || updated_at || '/' || resolved_reason FROM tickets WHERE id = " +
                 std::to_string(closed)),
            "500/" + std::to_string(clock_.unix_seconds()) + "/Dziękuje");
  // The second dismissal hides nothing new and still adds its own line.
  EXPECT_EQ(text("SELECT group_concat(actor || ': ' || what, '\n') FROM ticket_events"),
            "user: Podpowiedź „Wygląda na załatwione” odrzucona\nuser: Podpowiedź „Wygląda na załatwione” odrzucona");

  const std::size_t events = mail_changed();
  // The event lines above are in Polish; the error texts below are checked in English, so the
  // language changes only here.
  i18n::set_ui_language(i18n::kEnglish);
  EXPECT_EQ(fails("ticket_resolved_dismiss", R"({"id":999})"), "no such ticket");
  // A refused command announces no change.
  EXPECT_EQ(mail_changed(), events);
  // Taking the store out leaves the profile locked for the rest of the test, so this step has to
  // come last.
  auto taken = store::store_take(*store_);
  EXPECT_EQ(fails("resolved_hint_enabled_get"), "profile is locked");
}

TEST_F(HintCommands, TheListShowsTheHintUntilDismissedAndAgainForANewerOne) {
  const auto t = add_ticket("open");
  add_message(t, kInbox, 400);
  exec("UPDATE tickets SET resolved_at = 500, resolved_reason = 'Dziękuje', resolved_source = 'rule' WHERE id = " +
       std::to_string(t));
  // Asks for the list anew at each call. "missing" is kept apart from "none", so a ticket that
  // dropped out of the list cannot pass for one whose hint is hidden.
  const auto hint = [&] {
    const Json list = ok("tickets_list", R"({"filter":{"scope":"all"}})");
    for (const auto& item : list) {
      if (item["id"] == t) return item["resolvedHint"].is_null() ? std::string("none") : item["resolvedHint"].get<std::string>();
    }
    return std::string("missing");
  };
  EXPECT_EQ(hint(), "Dziękuje");
  ok("ticket_resolved_dismiss", R"({"id":)" + std::to_string(t) + "}");
  EXPECT_EQ(hint(), "none");
  // 600 is later than the 500 remembered by the dismissal, so the hint is back.
  exec("UPDATE tickets SET resolved_at = 600, resolved_reason = 'Działa' WHERE id = " + std::to_string(t));
  EXPECT_EQ(hint(), "Działa") << "a newer hint shows without any command";
  // The switch hides hints without dismissing them, so turning it on again brings the same one
  // back.
  ok("resolved_hint_enabled_set", R"({"enabled":false})");
  EXPECT_EQ(hint(), "none");
  ok("resolved_hint_enabled_set", R"({"enabled":true})");
  EXPECT_EQ(hint(), "Działa");
}

using MailRuleTools = CommandsDb;

TEST_F(MailRuleTools, CategoryNamesResolveByKeyAndUnknownOnesAreCreated) {
  const auto first = mail::mail_category_id_for_name(conn_, "Faktury");
  ASSERT_TRUE(first.ok()) << error_debug(first.error());
  // Outer spaces and letter case do not matter, so this finds the first category and creates
  // nothing. Together with "Umowy" that makes the two rows counted below.
  const auto again = mail::mail_category_id_for_name(conn_, "  fAKTURY ");
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, *first);
  const auto other = mail::mail_category_id_for_name(conn_, "Umowy");
  ASSERT_TRUE(other.ok());
  EXPECT_NE(*other, *first);
  EXPECT_EQ(count("SELECT count(*) FROM mail_categories"), 2);
  EXPECT_FALSE(mail::mail_category_id_for_name(conn_, "   ").ok()) << "the category check's message passes through";
}

TEST(MailRuleToolArgs, NamesAreRemovedCaselessAndTheMoveTargetIsReadStrictly) {
  // Case is folded beyond ASCII, so "żółw" removes "ŻÓŁW". Spaces do count here: "faktury " keeps
  // its place because of the trailing one.
  EXPECT_EQ(mail::category_names_remove({"Faktury", "Umowy", "ŻÓŁW", "faktury "}, {"FAKTURY", "żółw"}),
            (std::vector<std::string>{"Umowy", "faktury "}));

  using K = mail::MoveTarget::Kind;
  struct Case {
    const char* args;
    bool ok;
    mail::MoveTarget target;
  };
  // A missing key and a null are different answers: the first gives NotGiven, the second Clear.
  // Negative ids are accepted, but text, fractions, booleans and an integer one past the int64
  // range are refused and not converted.
  const Case cases[] = {
      {"{}", true, {K::NotGiven, 0}},
      {R"({"move_to_folder_id":null})", true, {K::Clear, 0}},
      {R"({"move_to_folder_id":12})", true, {K::Set, 12}},
      {R"({"move_to_folder_id":-3})", true, {K::Set, -3}},
      {R"({"move_to_folder_id":"12"})", false, {}},
      {R"({"move_to_folder_id":1.5})", false, {}},
      {R"({"move_to_folder_id":true})", false, {}},
      {R"({"move_to_folder_id":[1]})", false, {}},
      {R"({"move_to_folder_id":{}})", false, {}},
      {R"({"move_to_folder_id":9223372036854775808})", false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    auto r = mail::move_target_arg_read(Json::parse(c.args));
    // Stops the test on a mismatch, so the value or the error read below is known to be there.
    ASSERT_EQ(r.ok(), c.ok);
    if (c.ok) {
      EXPECT_EQ(*r, c.target);
    } else {
      EXPECT_EQ(r.error().text(), "move_to_folder_id must be an integer or null");
    }
  }
}

}  // namespace
}  // namespace torvelle::tickets::test
