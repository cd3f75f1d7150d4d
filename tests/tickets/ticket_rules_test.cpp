// Ticket rules: the checks and their messages, the JSON texts, matching, the actions with their
// history lines on the fake clock (Europe/Warsaw), the commands, the run after each sync, and
// the agreement of preview and apply over many tickets.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "i18n/i18n.h"
#include "lib/app.h"
#include "lib/events.h"
#include "lib/json.h"
#include "statesync/apply.h"
#include "store/store.h"
#include "tickets/ticket_rule_commands.h"
#include "tickets/ticket_rules.h"
#include "tickets_fixture.h"

namespace torvelle::tickets::test {
namespace {

// Registers itself as the event sink when built and sets the sink back to null when destroyed, so
// one instance should live at a time. It keeps event names in the order they arrive and drops
// payloads; the tests assert which events a command sends, not what they carry.
class Sink : public EventSink {
 public:
  Sink() { set_event_sink(this); }
  ~Sink() override { set_event_sink(nullptr); }
  void emit(std::string_view event, const Json&) override {
    // The lock guards the list against emit and take running on different threads.
    std::lock_guard lock(mutex_);
    events_.emplace_back(event);
  }
  // Forgets the target and passes the event on without locking here: emit takes the mutex itself,
  // and a std::mutex must not be locked twice by one thread.
  void emit_to(std::string_view, std::string_view event, const Json& payload) override { emit(event, payload); }
  std::vector<std::string> take() {
    std::lock_guard lock(mutex_);
    // Exchanging with an empty list makes each take return the events since the previous one, so a
    // test can call it just to forget earlier events.
    return std::exchange(events_, {});
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> events_;
};

// Gives the text a user would see, in the current UI language, so the expected strings in a test
// depend on the language set before the call.
std::string err(const AppError& e) { return error_display(e); }

// Turns a result into comparable text. A success becomes "(ok)", so an EXPECT_EQ against a message
// fails readably instead of reading the error of a result that has none.
template <class T>
std::string err_of(const Result<T>& r) {
  return r.ok() ? std::string("(ok)") : err(r.error());
}

// Builds the input for the validation and the commands; the fields not set here keep the defaults
// of RuleInput.
RuleInput input(std::string name, std::vector<RuleCondition> conds, RuleActions acts) {
  RuleInput in;
  in.name = std::move(name);
  in.conditions = std::move(conds);
  in.actions = std::move(acts);
  return in;
}

// The smallest action set with an effect: a priority alone. The value is not checked here, so 0
// and 6 can be passed to test the range.
RuleActions prio(std::int64_t p) {
  RuleActions a;
  a.priority = p;
  return a;
}

// The UI language is state shared by the whole process. The fixture sets English before the test
// body and puts Polish back afterwards, also when a test has switched to another language in
// between.
class English : public ::testing::Test {
 protected:
  English() { i18n::set_ui_language(i18n::kEnglish); }
  ~English() override { i18n::set_ui_language(i18n::kPolish); }
};

// ---- checks -------------------------------------------------------------------------------

using Checks = English;

// Checks which message wins when an input has more than one fault. The order is name, then the
// number of conditions, then the conditions one by one, then the actions.
TEST_F(Checks, RuleInputMessagesInOrder) {
  const std::vector<RuleCondition> ok_cond = {{"subject", "faktura"}};
  struct Case {
    const char* what;
    RuleInput in;
    std::string message;  // empty: accepted
  };
  // Has three faults at once in the row that uses it: 21 conditions, an unknown kind and, with
  // empty actions, nothing to do. The message about the number must win, so the count is checked
  // before the conditions are looked at.
  std::vector<RuleCondition> many_bad(21, RuleCondition{"nope", ""});
  std::vector<RuleCondition> twenty(20, RuleCondition{"subject", "x"});
  // Three blanks normalise to no category, so the rule ends up with no action and gets "Pick at
  // least one action." instead of a message about the category.
  RuleActions blank_category;
  blank_category.category = "   ";
  // Stopping further rules counts as an action by itself, so a rule with nothing but this flag is
  // accepted.
  RuleActions stop_only;
  stop_only.stop = true;
  // Status is compared exactly, without trimming: " open" is refused, while blanks around a
  // category or a template name are removed.
  RuleActions bad_status;
  bad_status.status = " open";
  RuleActions blank_template;
  blank_template.template_name = "   ";
  RuleActions caps_status;
  caps_status.status = "Open";
  // Used for names that are too long and also for names with a control character such as the bell.
  // A tab is accepted.
  const std::string name_msg = "The rule name can have at most 120 characters.";
  // Like the name message, this one covers both a value that is too long and one with a control
  // character in it.
  const std::string value_msg = "A condition value can have at most 500 characters.";
  // The limits count characters, not bytes: 119 letters and "ł" make 120 characters in 121 bytes
  // and pass, one letter more is refused. The value rows do the same around 500 with "ż". The
  // literal "a\x01" "b" is split because a hex escape would otherwise swallow the b as a further
  // digit.
  const std::vector<Case> cases = {
      {"spaces only", input("   ", ok_cond, prio(2)), "Enter a name for the rule."},
      {"120 chars", input(std::string(119, 'a') + "ł", ok_cond, prio(2)), ""},
      {"121 chars", input(std::string(120, 'a') + "ł", ok_cond, prio(2)), name_msg},
      {"bell", input("Reguła\a1234", ok_cond, prio(2)), name_msg},
      {"tab", input("A\tB", ok_cond, prio(2)), ""},
      {"name before conditions", input("", {}, {}), "Enter a name for the rule."},
      {"no conditions", input("R", {}, prio(2)), "Add at least one condition."},
      {"21 bad conditions", input("R", many_bad, {}), "A rule can have at most 20 conditions."},
      {"20 conditions", input("R", twenty, prio(2)), ""},
      {"Sender", input("R", {{"Sender", "a@b"}}, prio(2)),
       "Unknown condition type (a rule from a newer version of the app?)."},
      {"from", input("R", {{"from", "a@b"}}, prio(2)),
       "Unknown condition type (a rule from a newer version of the app?)."},
      {"Calm", input("R", {{"mood", "Calm"}}, prio(2)), "Pick the customer's mood in the condition."},
      {"empty mood", input("R", {{"mood", ""}}, prio(2)), "Pick the customer's mood in the condition."},
      {"calm", input("R", {{"mood", " calm "}}, prio(2)), ""},
      {"500", input("R", {{"body", std::string(499, 'x') + "ż"}}, prio(2)), ""},
      {"501", input("R", {{"body", std::string(500, 'x') + "ż"}}, prio(2)), value_msg},
      {"control in value", input("R", {{"body", "a\x01" "b"}}, prio(2)), value_msg},
      {"blank value", input("R", {{"subject", "   "}}, prio(2)), "Fill in the value of every condition."},
      {"first bad condition wins", input("R", {{"subject", ""}, {"nope", "x"}}, prio(2)),
       "Fill in the value of every condition."},
      {"priority 0", input("R", ok_cond, prio(0)), "Unknown priority in the rule action."},
      {"priority 6", input("R", ok_cond, prio(6)), "Unknown priority in the rule action."},
      {"priority 1", input("R", ok_cond, prio(1)), ""},
      {"priority 5", input("R", ok_cond, prio(5)), ""},
      {"category of blanks", input("R", ok_cond, blank_category), "Pick at least one action."},
      {"no actions", input("R", ok_cond, {}), "Pick at least one action."},
      {"stop alone", input("R", ok_cond, stop_only), ""},
      {"status ' open'", input("R", ok_cond, bad_status), "Unknown status in the rule action."},
      {"status Open", input("R", ok_cond, caps_status), "Unknown status in the rule action."},
      {"template of blanks", input("R", ok_cond, blank_template), "Pick at least one action."},
  };
  // EXPECT rather than ASSERT keeps the loop going after a failure, so one run reports all the
  // rows that disagree, named by their label.
  for (const auto& c : cases) {
    auto r = validate_rule_input(c.in);
    if (c.message.empty()) {
      EXPECT_TRUE(r.ok()) << c.what << ": " << err_of(r);
    } else {
      EXPECT_EQ(err_of(r), c.message) << c.what;
    }
  }
}

// Validation returns the input in the form to be stored. Spaces are trimmed and runs of them
// collapsed in names, subjects and categories; senders and accounts are lower-cased as well, while
// a subject keeps its case.
TEST_F(Checks, NormalisedValues) {
  RuleActions a;
  a.category = "  Faktura   VAT ";
  // An empty string for status or snooze means no such action and becomes an empty optional; it is
  // not refused as an unknown status.
  a.status = "";
  a.snooze = "";
  a.template_name = "  Faktury  ";
  auto r = validate_rule_input(input("  Dwa   słowa ",
                                     {{"sender", "  Jan@Klient.EXAMPLE "},
                                      {"account", "Pomoc@Firma.example"},
                                      {"subject", " Faktura  VAT "},
                                      {"attachment", "whatever"}},
                                     a));
  // Stops the test here on a failure, since the lines below read the value of the result.
  ASSERT_TRUE(r.ok()) << err_of(r);
  EXPECT_EQ(r->name, "Dwa słowa");
  EXPECT_EQ(r->conditions[0].value, "jan@klient.example");
  EXPECT_EQ(r->conditions[1].value, "pomoc@firma.example");
  EXPECT_EQ(r->conditions[2].value, "Faktura VAT");
  // An attachment condition takes no value, so whatever was sent with it is dropped.
  EXPECT_EQ(r->conditions[3].value, "");
  EXPECT_EQ(r->actions.category, "Faktura VAT");
  EXPECT_FALSE(r->actions.status);
  EXPECT_FALSE(r->actions.snooze);
  EXPECT_EQ(r->actions.template_name, "Faktury");
}

// The same checks give their messages in the language set at the time. The language changes twice
// inside the test, and the fixture's destructor undoes it.
TEST_F(Checks, PolishAndGermanTexts) {
  i18n::set_ui_language(i18n::kPolish);
  EXPECT_EQ(err_of(validate_ticket_rule_name(std::string(121, 'a'))),
            "Nazwa reguły może mieć najwyżej 120 znaków.");
  EXPECT_EQ(err_of(validate_ticket_rule_actions({})), "Wybierz co najmniej jedno działanie.");
  i18n::set_ui_language(i18n::kGerman);
  // The German wording is not pinned: the test wants a text that differs from the English one and
  // still contains the number 20, which shows that the text was translated and its placeholder
  // filled.
  const std::string de = err_of(validate_ticket_rule_conditions(std::vector<RuleCondition>(21, {"x", ""})));
  EXPECT_NE(de, "A rule can have at most 20 conditions.");
  EXPECT_NE(de.find("20"), std::string::npos);
}

// ---- JSON ---------------------------------------------------------------------------------

using RuleJson = English;

TEST_F(RuleJson, CanonicalTextsAndRoundTrips) {
  // The text is compared byte for byte: fixed key order, null for an action that is not set, stop
  // written even when false, and Polish letters left as UTF-8. A change in any of these changes
  // the stored and compared texts.
  EXPECT_EQ(actions_to_json(prio(2)),
            R"({"priority":2,"category":null,"status":null,"template":null,"snooze":null,"stop":false})");
  EXPECT_EQ(conditions_to_json({{"subject", "Zażółć \"x\""}, {"attachment", ""}}),
            R"([{"kind":"subject","value":"Zażółć \"x\""},{"kind":"attachment","value":""}])");
  RuleActions a;
  a.priority = 1;
  a.category = "Faktura";
  a.status = "waiting";
  a.template_name = "Faktury";
  a.snooze = "week";
  a.stop = true;
  // Every field has a value other than its default here, so a field lost by the writer or the
  // reader makes the comparison fail.
  EXPECT_EQ(actions_from_text(actions_to_json(a)), a);
  const std::vector<RuleCondition> c = {{"sender", "@klient.example"}, {"mood", "upset"}};
  EXPECT_EQ(conditions_from_text(conditions_to_json(c)), c);
}

// Stored texts are read without errors: what can't be used becomes an empty value, so one damaged
// row does not stop the loading of the other rules.
TEST_F(RuleJson, DamagedStoredTextsLoadLeniently) {
  RuleActions stop_only;
  stop_only.stop = true;
  // An unknown key is ignored and the known ones beside it are kept.
  EXPECT_EQ(actions_from_text(R"({"stop":true,"colour":"red"})"), stop_only);
  // With a repeated key the first value does not survive: stop reads as false, which leaves an
  // empty action set.
  EXPECT_EQ(actions_from_text(R"({"stop":true,"stop":false})"), RuleActions{});
  // A value of the wrong type is not converted: the text "2" does not become priority 2.
  EXPECT_EQ(actions_from_text(R"({"priority":"2"})"), RuleActions{});
  EXPECT_EQ(actions_from_text("nonsense"), RuleActions{});
  EXPECT_TRUE(conditions_from_text("not json").empty());
  // One condition without a kind empties the whole list. Keeping just the good one would make an
  // "all" rule match more tickets than it was written for.
  EXPECT_TRUE(conditions_from_text(R"([{"kind":"subject","value":"a"},{"value":"b"}])").empty());
  // A missing value is tolerated, unlike a missing kind: it reads as an empty string, and the
  // unknown key is ignored.
  EXPECT_EQ(conditions_from_text(R"([{"kind":"subject","extra":1}])"),
            (std::vector<RuleCondition>{{"subject", ""}}));
}

// The reader for command input is the strict counterpart of the lenient one: a wrong type or a
// missing name or kind is an error that quotes the field, while an unknown key such as "x" still
// passes.
TEST_F(RuleJson, StrictInputReaderNamesTheField) {
  // Parses the text and hands over the whole object with the name of the member to read, as a
  // command would receive its arguments.
  auto read = [](std::string_view text) {
    auto j = json_parse_strict(text);
    EXPECT_TRUE(j.ok());
    return rule_input_read(*j, "rule");
  };
  auto ok = read(R"({"rule":{"name":"R","conditions":[{"kind":"subject","value":"a"}],"actions":{"stop":true},"x":1}})");
  ASSERT_TRUE(ok.ok());
  // Neither flag is in the input, so both come from their defaults: a new rule is enabled and
  // wants all its conditions met.
  EXPECT_TRUE(ok->enabled);
  EXPECT_TRUE(ok->match_all);
  // In order: no name, a priority that is not a whole number, a flag given as text, and a
  // condition without a kind.
  for (std::string_view bad : {R"({"rule":{"conditions":[],"actions":{}}})",
                               R"({"rule":{"name":"R","conditions":[],"actions":{"priority":1.5}}})",
                               R"({"rule":{"name":"R","enabled":"yes","conditions":[],"actions":{}}})",
                               R"({"rule":{"name":"R","conditions":[{"value":"a"}],"actions":{}}})"}) {
    auto r = read(bad);
    EXPECT_FALSE(r.ok()) << bad;
    // The error may be read just when there is one; without this check a wrongly accepted input
    // would lead to reading an error that does not exist.
    if (!r.ok()) {
      EXPECT_NE(r.error().text.find('"'), std::string::npos) << r.error().text;
    }
  }
}

// ---- matching -----------------------------------------------------------------------------

TEST(RuleMatching, EachKindTrueAndFalse) {
  // The facts carry mixed case, Polish letters, repeated spaces and line breaks on purpose, so
  // that the rows below show which of these a comparison ignores.
  TicketRuleFacts f;
  f.sender = "jan@biuro.klient.example";
  f.subjects = {"Faktura za maj", "Zamówienie 15"};
  f.body = "Dzień dobry,\nproszę o   korektę\r\nfaktury.";
  f.account_email = "pomoc@firma.example";
  f.mood = "upset";
  f.company = "Łódzka  Spółka";
  f.has_attachments = true;
  struct Case {
    RuleCondition c;
    bool expected;
  };
  // A sender without a local part matches the domain or a subdomain at a dot, after leading @
  // signs are removed: "klient.example" fits biuro.klient.example, "ient.example" does not. With a
  // local part the whole address must be equal. Subject and body look for a phrase, ignoring case,
  // accents and the kind of white space, so "faktura maj" fails on "Faktura za maj". Company, mood
  // and account compare the whole value.
  const std::vector<Case> cases = {
      {{"sender", "klient.example"}, true},       {{"sender", "@klient.example"}, true},
      {{"sender", "@@biuro.klient.example"}, true}, {{"sender", "ient.example"}, false},
      {{"sender", "@"}, false},                   {{"sender", "JAN@Biuro.Klient.example"}, true},
      {{"sender", "jan@klient.example"}, false},  {{"subject", "ZAMOWIENIE"}, true},
      {{"subject", "faktura  za"}, true},         {{"subject", "faktura maj"}, false},
      {{"body", "proszę o korektę faktury"}, true}, {{"body", "dobry, proszę"}, true},
      {{"body", "korekta"}, false},               {{"company", "lodzka spolka"}, true},
      {{"company", "Łódzka"}, false},             {{"mood", "upset"}, true},
      {{"mood", "calm"}, false},                  {{"account", " POMOC@firma.EXAMPLE "}, true},
      {{"account", "pomoc@firma"}, false},        {{"attachment", ""}, true},
      {{"unknown", "x"}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ticket_rule_condition_matches(c.c, f), c.expected) << c.c.kind << " " << c.c.value;
  }
  // Accents fold in sender addresses too, so "ANNA@" finds "ąnna@".
  TicketRuleFacts accent;
  accent.sender = "ąnna@klient.example";
  EXPECT_TRUE(ticket_rule_condition_matches({"sender", "ANNA@klient.example"}, accent));
  // A fact that is absent matches nothing, not even a condition with an empty value; otherwise a
  // blank mood condition would catch all tickets without a mood.
  TicketRuleFacts none;
  EXPECT_FALSE(ticket_rule_condition_matches({"mood", ""}, none));
  EXPECT_FALSE(ticket_rule_condition_matches({"company", "x"}, none));
  EXPECT_FALSE(ticket_rule_condition_matches({"attachment", ""}, none));
  // A company name of blanks counts as absent as well, although it would equal the empty condition
  // once trimmed.
  none.company = "  ";
  EXPECT_FALSE(ticket_rule_condition_matches({"company", ""}, none));
  // Non-ASCII letters do not fold in the account comparison.
  TicketRuleFacts acc;
  acc.account_email = "żaneta@firma.example";
  EXPECT_FALSE(ticket_rule_condition_matches({"account", "Żaneta@firma.example"}, acc));
}

// The same two conditions, of which one holds, fail when all are wanted and pass when one is
// enough.
TEST(RuleMatching, AllOrAnyAndNoConditions) {
  TicketRuleFacts f;
  f.subjects = {"Faktura"};
  TicketRule r;
  r.conditions = {{"subject", "oferta"}, {"subject", "faktura"}};
  EXPECT_FALSE(ticket_rule_matches(r, f));
  r.match_all = false;
  EXPECT_TRUE(ticket_rule_matches(r, f));
  // A rule without conditions matches nothing. The rule is in "any" mode at this point; the
  // damaged rule in PreviewApplySuggestionOptions covers "all" mode, where an empty list would
  // otherwise count as fulfilled.
  r.conditions.clear();
  EXPECT_FALSE(ticket_rule_matches(r, f));
}

// ---- on a database ------------------------------------------------------------------------

class Rules : public TicketsDb {
 protected:
  // Sets English for the expected messages and history lines; the destructor puts Polish back, as
  // in the English fixture.
  Rules() { i18n::set_ui_language(i18n::kEnglish); }
  ~Rules() override { i18n::set_ui_language(i18n::kPolish); }

  // Writes the row directly, past the checks and without an event, so a test can choose position,
  // sync key and flags freely and can store rules the commands would refuse. The name key must
  // come from name_key_folded, as the lookups by name rely on it. Returns the new id.
  std::int64_t rule(std::string name, std::vector<RuleCondition> conds, const RuleActions& acts, int position = 0,
                    std::optional<std::string> sync_key = {}, bool enabled = true, bool match_all = true) {
    auto r = store::execute(conn_,
                            "INSERT INTO ticket_rules (name, name_key, enabled, match_all, conditions, actions, "
                            "position, sync_key, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, 0, 0)",
                            name, name_key_folded(name), enabled ? 1 : 0, match_all ? 1 : 0,
                            conditions_to_json(conds), actions_to_json(acts), position, sync_key);
    EXPECT_TRUE(r.ok()) << err_of(r);
    return conn_.last_insert_rowid();
  }
  // Reads the rule back through the real loader, so the stored JSON texts take part in each test
  // that uses it. On failure it reports and returns a default rule instead of reading a value that
  // isn't there.
  TicketRule loaded(std::int64_t id) {
    auto r = ticket_rule_get(conn_, id);
    EXPECT_TRUE(r.ok()) << err_of(r);
    return r.ok() ? *r : TicketRule{};
  }
  // A ticket with one customer message.
  std::int64_t ticket_with_mail(std::string_view status = "open", std::string_view from = "jan@klient.example",
                                std::string_view subject = "Faktura 12") {
    // The message is dated one minute before the fake clock, so a change of the clock before this
    // call also moves the date of the message.
    const std::int64_t t = add_ticket(status);
    add_message(t, kInbox, clock_.unix_seconds() - 60, false, from, subject);
    return t;
  }
  // Returns the history lines in the order they were written, so back() is the newest one.
  std::vector<std::string> events_of(std::int64_t ticket) {
    auto r = store::query_all<std::string>(conn_, "SELECT what FROM ticket_events WHERE ticket_id = ?1 ORDER BY id",
                                           ticket);
    EXPECT_TRUE(r.ok());
    return r.ok() ? *r : std::vector<std::string>{};
  }
  template <class F>
  auto with_store(F&& f) {
    // The commands work on a store, the other helpers on conn_. The connection is moved into the
    // store for the call and taken back afterwards; until then conn_ is empty, so f must not use
    // helpers such as exec or text.
    store::store_put(store_, std::move(conn_));
    // The result is kept in a variable because the connection has to come back before the function
    // returns.
    auto result = f(store_);
    conn_ = std::move(*store::store_take(store_));
    return result;
  }

  store::Store store_;
  App app_;
  // Declared last and so destroyed first: the event sink is cleared before the app and the store
  // go away.
  Sink sink_;
};

// The rules are inserted as C, B, A, Z, so the expected order Z, A, B, C can't come from the ids.
// Position decides first: Z has 0 and the others 1, and among those the rule without a sync key
// comes before the keys a and b.
TEST_F(Rules, LoadOrderAndDamagedColumns) {
  const auto c = rule("C", {{"subject", "a"}}, prio(2), 1, std::string("b"));
  const auto b = rule("B", {{"subject", "a"}}, prio(2), 1, std::string("a"));
  const auto a = rule("A", {{"subject", "a"}}, prio(2), 1);
  const auto z = rule("Z", {{"subject", "a"}}, prio(2), 0, std::string("z"));
  // One text that isn't JSON and one with an unknown key: the rule still loads, with no conditions
  // but with its stop action.
  exec("UPDATE ticket_rules SET conditions = 'oops', actions = '{\"stop\":true,\"x\":1}' WHERE name = 'Z'");
  auto rules = ticket_rules_load(conn_);
  ASSERT_TRUE(rules.ok());
  std::vector<std::int64_t> ids;
  for (const auto& r : *rules) ids.push_back(r.id);
  EXPECT_EQ(ids, (std::vector<std::int64_t>{z, a, b, c}));
  EXPECT_TRUE(rules->front().conditions.empty());
  EXPECT_TRUE(rules->front().actions.stop);
  EXPECT_FALSE(rules->front().actions.priority);
  EXPECT_EQ(err_of(ticket_rule_get(conn_, 999)), "No such rule.");
  // Not finding a name is a success with an empty optional, unlike ticket_rule_get, which gives an
  // error for an unknown id.
  auto found = ticket_rule_find_by_name(conn_, "zz");
  ASSERT_TRUE(found.ok());
  EXPECT_FALSE(found->has_value());
  // The name is trimmed and folded before the lookup, so "  Ą " finds the rule A.
  auto found_a = ticket_rule_find_by_name(conn_, "  Ą ");
  ASSERT_TRUE(found_a.ok() && found_a->has_value());
  EXPECT_EQ((*found_a)->id, a);
}

// Follows how the facts for matching are chosen: first the message, then its fields and what
// replaces them when they are empty or the mail was forwarded, then the data of the ticket.
TEST_F(Rules, FactsFromTheNewestCustomerMessage) {
  const auto t = add_ticket("open");
  // A ticket with nothing but outgoing mail has no facts, which is an empty optional and not an
  // error.
  add_message(t, kSent, clock_.unix_seconds(), true, "pomoc@firma.example", "Re: x");
  EXPECT_FALSE(ticket_rule_facts(conn_, t)->has_value());  // outgoing only
  const auto older = add_message(t, kInbox, 100, false, "a@x.example", "Old");
  const auto m1 = add_message(t, kInbox, 200, false, "b@x.example", "Same date 1");
  // Has the same date as m1, so the higher id decides and this message is taken. Its address is
  // padded and in mixed case to show that the sender fact is trimmed and lower-cased.
  const auto m2 = add_message(t, kInbox, 200, false, "  B@X.Example ", "Temat");
  (void)older;
  (void)m1;
  exec("UPDATE messages SET body_html = '<p>Tylko <b>HTML</b></p>' WHERE id = " + std::to_string(m2));
  auto f = ticket_rule_facts(conn_, t);
  ASSERT_TRUE(f.ok() && f->has_value());
  // Without a message id the key is "#" and the row id. Such a key means something in this
  // database alone, which the sync run takes into account.
  EXPECT_EQ((*f)->message_key, "#" + std::to_string(m2));
  EXPECT_EQ((*f)->facts.sender, "b@x.example");
  EXPECT_EQ((*f)->facts.subjects, (std::vector<std::string>{"Temat"}));  // ticket subject equal
  // There is no plain text, so the body is made from the HTML part.
  EXPECT_NE((*f)->facts.body.find("HTML"), std::string::npos);
  EXPECT_EQ((*f)->facts.account_email, "pomoc@firma.example");
  EXPECT_FALSE((*f)->facts.company);
  // Makes the first choices blank or replaces them: HTML of one blank falls back to the preview,
  // the message id is used without its padding, and the forwarded address and subject take over.
  // The attachment list needs just one entry, even an empty object, to count.
  exec("UPDATE messages SET body_html = ' ', preview = 'z podglądu', message_id = '  <id@x>  ', "
       "fwd_addr = 'Klient@Inny.example', fwd_subject = 'Fwd subject', attachments = '[{}]' WHERE id = " +
       std::to_string(m2));
  exec("INSERT INTO companies (id, name, created_at, updated_at) VALUES (5, 'Firma', 0, 0)");
  exec("UPDATE tickets SET company_id = 5, mood = 'calm' WHERE id = " + std::to_string(t));
  f = ticket_rule_facts(conn_, t);
  ASSERT_TRUE(f.ok() && f->has_value());
  EXPECT_EQ((*f)->message_key, "<id@x>");
  EXPECT_EQ((*f)->facts.body, "z podglądu");
  EXPECT_EQ((*f)->facts.sender, "klient@inny.example");
  // The forwarded subject is added in front and "Temat" stays, so a rule may match on either.
  EXPECT_EQ((*f)->facts.subjects, (std::vector<std::string>{"Fwd subject", "Temat"}));
  EXPECT_TRUE((*f)->facts.has_attachments);
  EXPECT_EQ((*f)->facts.company, "Firma");
  EXPECT_EQ((*f)->facts.mood, "calm");
}

// Three rules match the subject: a disabled one, one that stops, and one after it. The disabled
// rule is passed over although it comes first, and the stop keeps the third from running.
TEST_F(Rules, RunStopsDisabledSkippedAppliedNames) {
  const auto t = ticket_with_mail();
  RuleActions stop = prio(3);
  stop.stop = true;
  rule("Off", {{"subject", "faktura"}}, prio(1), 0, {}, false);
  rule("First", {{"subject", "faktura"}}, stop, 1);
  rule("Second", {{"subject", "faktura"}}, prio(5), 2);
  auto rules = ticket_rules_load(conn_);
  auto facts = ticket_rule_facts(conn_, t);
  ASSERT_TRUE(rules.ok() && facts.ok() && facts->has_value());
  // Gets rules and facts already loaded and returns the names of the rules applied, in order.
  auto names = run_ticket_rules(conn_, t, *rules, (*facts)->facts, clock_.unix_seconds());
  ASSERT_TRUE(names.ok());
  EXPECT_EQ(*names, (std::vector<std::string>{"First"}));
  // Neither 1 from the disabled rule nor 5 from the one behind the stop.
  EXPECT_EQ(count("SELECT priority FROM tickets WHERE id = " + std::to_string(t)), 3);
  EXPECT_EQ(events_of(t), (std::vector<std::string>{"Rule: First — priority: Normal; further rules skipped"}));
}

TEST_F(Rules, ActionEdgeCases) {
  // Manual priority: left alone, still noted, other actions applied.
  const auto manual = ticket_with_mail();
  // The value 'user' marks a priority set by hand, which a rule must not take over.
  exec("UPDATE tickets SET priority = 2, assessed_by = 'user' WHERE id = " + std::to_string(manual));
  RuleActions p2 = prio(2);
  p2.category = "Faktura";
  const auto r1 = rule("Faktury", {{"subject", "faktura"}}, p2);
  auto changed = apply_ticket_rule_actions(conn_, manual, loaded(r1), clock_.unix_seconds());
  ASSERT_TRUE(changed.ok());
  // True because of the category alone; the priority was left as it was.
  EXPECT_TRUE(*changed);
  // Joins the columns into one text: 'user', 2 and 'Faktura', so one comparison covers all three.
  EXPECT_EQ(text("SELECT assessed_by || priority || category FROM tickets WHERE id = " + std::to_string(manual)),
            "user2Faktura");
  EXPECT_EQ(events_of(manual).back(), "Rule: Faktury — priority unchanged (set manually); category: Faktura");

  // ai to trule.
  const auto ai = ticket_with_mail();
  // Starts from a priority set by the assistant's assessment. The rule may replace it: 4 becomes
  // 2, assessed_by becomes 'trule' and mood_raised goes back to 0, which reads as "trule20" below.
  exec("UPDATE tickets SET priority = 4, assessed_by = 'ai', mood_raised = 1 WHERE id = " + std::to_string(ai));
  ASSERT_TRUE(apply_ticket_rule_actions(conn_, ai, loaded(r1), clock_.unix_seconds()).ok());
  EXPECT_EQ(text("SELECT assessed_by || priority || mood_raised FROM tickets WHERE id = " + std::to_string(ai)),
            "trule20");
  EXPECT_EQ(events_of(ai).back(), "Rule: Faktury — priority: High; category: Faktura");

  // No changes: updated_at kept, false.
  const std::int64_t before = count("SELECT updated_at FROM tickets WHERE id = " + std::to_string(ai));
  // Moves the clock so that a needless write of updated_at would show as a different time.
  clock_.set_unix_seconds(clock_.unix_seconds() + 500);
  // The same rule again finds its priority and category in place. It returns false and leaves
  // updated_at alone, but still adds a history line that says so.
  changed = apply_ticket_rule_actions(conn_, ai, loaded(r1), clock_.unix_seconds());
  ASSERT_TRUE(changed.ok());
  EXPECT_FALSE(*changed);
  EXPECT_EQ(count("SELECT updated_at FROM tickets WHERE id = " + std::to_string(ai)), before);
  EXPECT_EQ(events_of(ai).back(), "Rule: Faktury (no changes)");

  // Line order: category, status, snooze.
  RuleActions three;
  three.category = "Nowa";
  three.status = "waiting";
  three.snooze = "later";
  // The condition does not fit the ticket's subject "Faktura 12". The actions are applied all the
  // same, since apply_ticket_rule_actions does not look at conditions; matching is up to the
  // caller.
  const auto r3 = rule("Trzy", {{"subject", "x"}}, three);
  const auto open = ticket_with_mail();
  ASSERT_TRUE(apply_ticket_rule_actions(conn_, open, loaded(r3), clock_.unix_seconds()).ok());
  EXPECT_EQ(events_of(open).back(),
            "Rule: Trzy — category: Nowa; status: Waiting on customer; snoozed in 3 hours");
  EXPECT_EQ(count("SELECT updated_at FROM tickets WHERE id = " + std::to_string(open)), clock_.unix_seconds());
}

// Covers both directions of a status change: reopening takes back what closing had left behind,
// and closing by a rule queues no job for the mailbox.
TEST_F(Rules, StatusChangesAndCloseJobs) {
  RuleActions reopen;
  reopen.status = "open";
  RuleActions close;
  close.status = "closed";
  const auto r_open = rule("Reopen", {{"subject", "x"}}, reopen);
  const auto r_close = rule("Close", {{"subject", "x"}}, close);
  const auto closed = ticket_with_mail("closed");
  exec("UPDATE tickets SET trashed_status = 'open' WHERE id = " + std::to_string(closed));
  // A job that is still waiting, as done_at is not set. If it stayed after the reopening, it would
  // archive the mail of an open ticket.
  exec("INSERT INTO close_jobs (ticket_id, action, queued_at) VALUES (" + std::to_string(closed) + ", 'archive', 0)");
  ASSERT_TRUE(apply_ticket_rule_actions(conn_, closed, loaded(r_open), clock_.unix_seconds()).ok());
  EXPECT_EQ(count("SELECT count(*) FROM close_jobs WHERE done_at IS NULL"), 0);
  // The status remembered in trashed_status is dropped too, so it can't be restored over the new
  // one later.
  EXPECT_EQ(count("SELECT trashed_status IS NULL FROM tickets WHERE id = " + std::to_string(closed)), 1);
  const auto open = ticket_with_mail("open");
  ASSERT_TRUE(apply_ticket_rule_actions(conn_, open, loaded(r_close), clock_.unix_seconds()).ok());
  EXPECT_EQ(text("SELECT status FROM tickets WHERE id = " + std::to_string(open)), "closed");
  // Counts all jobs, done or not: the earlier one is gone and the closing has added none.
  EXPECT_EQ(count("SELECT count(*) FROM close_jobs"), 0);
  EXPECT_EQ(events_of(open), (std::vector<std::string>{"Rule: Close — status: Closed"}));
  // The change is told in the rule's own line, without a second "Status:" line for the same event.
  EXPECT_EQ(count("SELECT count(*) FROM ticket_events WHERE what LIKE 'Status:%'"), 0);
}

// The presets are worked out on the Warsaw wall clock from the time passed in, so the expected
// values are built with warsaw() and not by adding seconds.
TEST_F(Rules, SnoozePresetsOnTheLocalClock) {
  RuleActions evening;
  evening.snooze = "evening";
  RuleActions week;
  week.snooze = "week";
  const auto r_evening = rule("Evening", {{"subject", "x"}}, evening);
  const auto r_week = rule("Week", {{"subject", "x"}}, week);
  const auto t = ticket_with_mail();
  // A new snooze must clear this mark of the previous one, which is checked as NULL below.
  exec("UPDATE tickets SET snooze_notified = 1 WHERE id = " + std::to_string(t));
  // At 17:45 the evening preset no longer gives the same day: the ticket is snoozed until 9:00 on
  // Thursday, 5 June.
  clock_.set_unix_seconds(warsaw(2025, 6, 4, 17, 45));  // a Wednesday
  ASSERT_TRUE(apply_ticket_rule_actions(conn_, t, loaded(r_evening), clock_.unix_seconds()).ok());
  EXPECT_EQ(opt_int("SELECT snoozed_until FROM tickets WHERE id = " + std::to_string(t)), warsaw(2025, 6, 5, 9));
  EXPECT_EQ(opt_int("SELECT snooze_notified FROM tickets WHERE id = " + std::to_string(t)), std::nullopt);
  // From Wednesday, 4 June, 15:00 the week preset gives 9:00 on 11 June: seven days later, at the
  // morning hour and not at 15:00.
  clock_.set_unix_seconds(warsaw(2025, 6, 4, 15, 0));
  ASSERT_TRUE(apply_ticket_rule_actions(conn_, t, loaded(r_week), clock_.unix_seconds()).ok());
  EXPECT_EQ(opt_int("SELECT snoozed_until FROM tickets WHERE id = " + std::to_string(t)), warsaw(2025, 6, 11, 9));
  // The same snooze again is still written and named.
  ASSERT_TRUE(apply_ticket_rule_actions(conn_, t, loaded(r_week), clock_.unix_seconds()).ok());
  EXPECT_EQ(events_of(t).back(), "Rule: Week — snoozed in a week");
}

TEST_F(Rules, TemplateSuggestedOnceAndUnknownSnoozeIgnored) {
  RuleActions tpl;
  tpl.template_name = "Faktury";
  const auto r = rule("T", {{"subject", "x"}}, tpl);
  const auto t = ticket_with_mail();
  ASSERT_TRUE(apply_ticket_rule_actions(conn_, t, loaded(r), clock_.unix_seconds()).ok());
  // The suggestion is already on the ticket, so the second run changes nothing and returns false.
  auto again = apply_ticket_rule_actions(conn_, t, loaded(r), clock_.unix_seconds());
  ASSERT_TRUE(again.ok());
  EXPECT_FALSE(*again);
  EXPECT_EQ(events_of(t), (std::vector<std::string>{"Rule: T — suggested reply: Faktury", "Rule: T (no changes)"}));
  // Writes a preset that the checks on input would not let through, as a damaged or newer rule
  // could hold. It is ignored: no snooze, no error, no change.
  exec(R"(UPDATE ticket_rules SET actions = '{"snooze":"fortnight"}' WHERE id = )" + std::to_string(r));
  auto odd = apply_ticket_rule_actions(conn_, t, loaded(r), clock_.unix_seconds());
  ASSERT_TRUE(odd.ok());
  EXPECT_FALSE(*odd);
  EXPECT_EQ(opt_int("SELECT snoozed_until FROM tickets WHERE id = " + std::to_string(t)), std::nullopt);
  // A ticket that doesn't exist is an error here, while ticket_rule_apply passes over such ids.
  EXPECT_FALSE(apply_ticket_rule_actions(conn_, 999, loaded(r), 0).ok());
}

// A synced rule is spread over several rows, one for each field, under a common key. Reading puts
// them together leniently, then sends the result through the same checks as typed input.
TEST_F(Rules, WireRecordsReadLenientlyThenChecked) {
  // Stores one field of a rule. The value is JSON text, so a string needs its own quotes inside
  // it.
  auto field = [&](std::string_view key, std::string_view f, std::string_view value) {
    auto r = store::execute(conn_,
                            "INSERT INTO sync_fields (account_id, kind, key, field, value, ts, dev) "
                            "VALUES (0, 'tr', ?1, ?2, ?3, 0, 'd')",
                            key, f, value);
    ASSERT_TRUE(r.ok()) << err_of(r);
  };
  struct Case {
    const char* key;
    const char* pos;
    const char* on;
    std::int64_t position;
    bool enabled;
  };
  // A position must be a whole number from 0 up; -1, 1.5 and the text "7" read as 0. Just the JSON
  // value false switches a rule off: the text "no" and null leave it on.
  const std::vector<Case> cases = {{"k1", "-1", "false", 0, false},
                                   {"k2", "1.5", "\"no\"", 0, true},
                                   {"k3", "\"7\"", "true", 0, true},
                                   {"k4", "7", "null", 7, true}};
  for (const auto& c : cases) {
    field(c.key, "name", "\"  Z  sieci \"");
    field(c.key, "conds", R"([{"kind":"subject","value":" Faktura "}])");
    field(c.key, "acts", R"({"priority":3})");
    field(c.key, "pos", c.pos);
    field(c.key, "on", c.on);
    auto w = statesync::ticket_rule_wire_read(conn_, c.key);
    ASSERT_TRUE(w.ok()) << c.key << ": " << err_of(w);
    EXPECT_EQ(w->position, c.position) << c.key;
    EXPECT_EQ(w->rule.enabled, c.enabled) << c.key;
    // No field for the match mode was stored, so the default applies: all conditions.
    EXPECT_TRUE(w->rule.match_all) << c.key;
    // The checks normalise as well: the spaces of the stored name and of the condition value are
    // gone.
    EXPECT_EQ(w->rule.name, "Z sieci");
    EXPECT_EQ(w->rule.conditions[0].value, "Faktura");
  }
  // A missing record reads as no name, and the check refuses it; damaged actions refuse too.
  EXPECT_EQ(err_of(statesync::ticket_rule_wire_read(conn_, "none")), "Enter a name for the rule.");
  field("k5", "name", "\"R\"");
  field("k5", "conds", R"([{"kind":"subject","value":"a"}])");
  // The wrong type makes the actions read as empty, and the check then refuses the rule instead of
  // storing one that does nothing.
  field("k5", "acts", R"({"priority":"high"})");
  EXPECT_EQ(err_of(statesync::ticket_rule_wire_read(conn_, "k5")), "Pick at least one action.");
}

// ---- commands -----------------------------------------------------------------------------

TEST_F(Rules, EditingCommands) {
  auto create = [&](std::string name) {
    return with_store([&](store::Store& s) { return ticket_rule_create(s, input(name, {{"subject", "x"}}, prio(2))); });
  };
  auto list = with_store([](store::Store& s) { return ticket_rules_list(s); });
  ASSERT_TRUE(list.ok());
  // No rules gives an empty array, not null.
  EXPECT_EQ(*list, Json::array());
  std::vector<std::int64_t> ids;
  for (auto n : {"Jeden", "Dwa", "Trzy"}) {
    auto r = create(n);
    ASSERT_TRUE(r.ok()) << err_of(r);
    ids.push_back((*r)["id"].get<std::int64_t>());
  }
  // One event for each of the three rules created.
  EXPECT_EQ(sink_.take(), std::vector<std::string>(3, "ticket-rules-changed"));
  // Names are compared by their folded key, so case and accents don't make a name new. The message
  // shows the name as typed, without the outer spaces.
  EXPECT_EQ(err_of(create("  TRZY ")), "The rule “TRZY” already exists.");
  EXPECT_EQ(err_of(create("Dwä")), "The rule “Dwä” already exists.");
  // The two refused rules sent no event, as nothing was changed.
  EXPECT_TRUE(sink_.take().empty());
  // Removes "Dwa", which had position 1, and leaves a gap there.
  ASSERT_TRUE(with_store([&](store::Store& s) { return ticket_rule_delete(s, ids[1]); }).ok());
  auto four = create("Cztery");
  ASSERT_TRUE(four.ok());
  ids.push_back((*four)["id"].get<std::int64_t>());
  // The new rule goes behind the highest position: 0 and 2 are left, so it gets 3. Taking the
  // number of rules would give 2 and clash with "Trzy".
  EXPECT_EQ(text("SELECT group_concat(position, ',') FROM (SELECT position FROM ticket_rules ORDER BY position)"),
            "0,2,3");

  // Update: missing rule first; a case-only rename of itself; another's folded name.
  auto bad = input("", {}, {});
  // The input is invalid as well, yet the message is about the rule: its existence is checked
  // before the input.
  EXPECT_EQ(err_of(with_store([&](store::Store& s) { return ticket_rule_update(s, ids[1], bad); })), "No such rule.");
  // Lets the test tell updatedAt, which must be the new time, from createdAt, which must stay.
  clock_.set_unix_seconds(clock_.unix_seconds() + 100);
  // The folded name is unchanged and belongs to this very rule, so it must not count as a
  // duplicate.
  auto renamed = with_store(
      [&](store::Store& s) { return ticket_rule_update(s, ids[0], input("JEDEN", {{"subject", "y"}}, prio(3))); });
  ASSERT_TRUE(renamed.ok()) << err_of(renamed);
  EXPECT_EQ((*renamed)["name"], "JEDEN");
  EXPECT_EQ((*renamed)["position"], 0);
  EXPECT_EQ((*renamed)["updatedAt"], clock_.unix_seconds());
  EXPECT_NE((*renamed)["createdAt"], clock_.unix_seconds());
  EXPECT_EQ(err_of(with_store([&](store::Store& s) {
              return ticket_rule_update(s, ids[0], input("cztery", {{"subject", "y"}}, prio(3)));
            })),
            "The rule “cztery” already exists.");
  // Enabling a rule that is enabled already succeeds and returns the rule.
  auto same = with_store([&](store::Store& s) { return ticket_rule_set_enabled(s, ids[0], true); });
  ASSERT_TRUE(same.ok());
  EXPECT_EQ((*same)["enabled"], true);

  // Reorder: missing, unknown, repeated ids refused; a full list renumbers.
  const std::string changed = "The list of rules changed in the meantime. Refresh it and try again.";
  // The order must hold exactly the three ids left. The last two lists have the right length, so
  // comparing the counts would not be enough to refuse them.
  for (const std::vector<std::int64_t>& order : std::vector<std::vector<std::int64_t>>{
           {ids[0], ids[2]}, {ids[0], ids[2], 999}, {ids[0], ids[2], ids[2]}}) {
    EXPECT_EQ(err_of(with_store([&](store::Store& s) { return ticket_rules_reorder(s, order); })), changed);
  }
  // Forgets the events so far, so the next check sees those of the reordering alone.
  sink_.take();
  ASSERT_TRUE(with_store([&](store::Store& s) { return ticket_rules_reorder(s, {ids[3], ids[2], ids[0]}); }).ok());
  EXPECT_EQ(sink_.take(), std::vector<std::string>{"ticket-rules-changed"});
  EXPECT_EQ(text("SELECT group_concat(name, ',') FROM (SELECT name FROM ticket_rules ORDER BY position)"),
            "Cztery,Trzy,JEDEN");
  // Creating, renaming and reordering leave the sync key empty; these commands don't hand one out.
  EXPECT_EQ(count("SELECT count(*) FROM ticket_rules WHERE sync_key IS NOT NULL"), 0);
}

// Takes the commands in the order a user would: preview, apply, then the suggested reply that the
// rule leaves on the ticket, and last the choices offered by the rule editor.
TEST_F(Rules, PreviewApplySuggestionOptions) {
  RuleActions acts = prio(2);
  acts.template_name = "Faktury";
  acts.stop = true;
  // The rule is disabled, but preview and apply work on it anyway: the switch counts for the
  // automatic run, not for a rule chosen by hand.
  const auto r = rule("Faktury", {{"subject", "faktura"}}, acts, 0, {}, false);
  const auto match = ticket_with_mail();
  const auto closed = ticket_with_mail("closed");
  const auto other = ticket_with_mail("open", "a@b.example", "Oferta");
  const auto outgoing = add_ticket("open");
  add_message(outgoing, kSent, 5, true, "pomoc@firma.example", "faktura");
  auto preview = with_store([&](store::Store& s) { return ticket_rule_preview(s, r); });
  ASSERT_TRUE(preview.ok()) << err_of(preview);
  ASSERT_EQ(preview->size(), 1u);
  EXPECT_EQ((*preview)[0]["ticketId"], match);
  // The preview lists changes to the ticket, so the stop action isn't among them, while the
  // history line of apply names it.
  EXPECT_EQ((*preview)[0]["changes"], Json::parse(R"(["priority: High","suggested reply: Faktury"])"));
  // Closed tickets, unknown ids, tickets that don't match and those without customer mail are
  // passed over. The matching id is given twice and handled twice, which makes 2; the second time
  // nothing is left but the stop line.
  auto applied = with_store([&](store::Store& s) {
    return ticket_rule_apply(app_, s, r, {closed, 999, match, other, outgoing, match});
  });
  ASSERT_TRUE(applied.ok()) << err_of(applied);
  EXPECT_EQ(*applied, 2);
  EXPECT_EQ(events_of(match), (std::vector<std::string>{
                                  "Rule: Faktury — priority: High; suggested reply: Faktury; further rules skipped",
                                  "Rule: Faktury — further rules skipped"}));
  EXPECT_TRUE(events_of(closed).empty());
  EXPECT_EQ(sink_.take().back(), "mail-changed");
  // An empty list changes nothing but still sends mail-changed, so callers can rely on the event
  // after a successful apply.
  EXPECT_EQ(*with_store([&](store::Store& s) { return ticket_rule_apply(app_, s, r, {}); }), 0);
  EXPECT_EQ(sink_.take().back(), "mail-changed");
  // Damaged conditions: nothing matches, nothing is written.
  const auto damaged = rule("Bez warunków", {{"subject", "faktura"}}, prio(1));
  // This rule is in "all" mode. Its unreadable conditions load as an empty list, which must not
  // match every ticket.
  exec("UPDATE ticket_rules SET conditions = '[' WHERE id = " + std::to_string(damaged));
  EXPECT_EQ(*with_store([&](store::Store& s) { return ticket_rule_preview(s, damaged); }), Json::array());
  EXPECT_EQ(*with_store([&](store::Store& s) { return ticket_rule_apply(app_, s, damaged, {match, other}); }), 0);
  EXPECT_EQ(events_of(match).size(), 2u);
  EXPECT_EQ(err_of(with_store([&](store::Store& s) { return ticket_rule_preview(s, 999); })), "No such rule.");

  // Suggestion by name key, the account's template first.
  exec("INSERT INTO reply_templates (name, name_key, body, shortcut, account_id, position, created_at, updated_at) "
       "VALUES ('faktury', 'faktury', 'profile', '', NULL, 0, 0, 0), ('FAKTURY', 'faktury', 'account', 'f', 1, 0, 0, 0)");
  // The stored name has other case and spaces than both templates; it is folded to the key they
  // share, and the template of account 1 wins over the one without an account.
  exec("UPDATE tickets SET rule_template = '  Faktury ' WHERE id = " + std::to_string(match));
  auto s = with_store([&](store::Store& st) { return ticket_rule_suggestion(st, match); });
  ASSERT_TRUE(s.ok()) << err_of(s);
  EXPECT_EQ((*s)["body"], "account");
  // A ticket without a suggestion gives null, not an error.
  EXPECT_EQ(*with_store([&](store::Store& st) { return ticket_rule_suggestion(st, other); }), Json(nullptr));
  ASSERT_TRUE(with_store([&](store::Store& st) { return ticket_rule_suggestion_clear(app_, st, match); }).ok());
  EXPECT_EQ(text("SELECT rule_template FROM tickets WHERE id = " + std::to_string(match)), "");

  // Options: categories once in the first spelling, templates once by name key.
  exec("INSERT INTO accounts (id, name, email, username, imap_host, imap_port, imap_security, smtp_host, smtp_port, "
       "smtp_security, categories) VALUES (2, 'B', 'Druga@Firma.example', 'b', 'h', 993, 'tls', 'h', 465, 'tls', "
       "'[\"faktura\", \"  Nowa   kategoria \", \"\"]')");
  exec("INSERT INTO companies (name, created_at, updated_at) VALUES ('Beta', 0, 0), ('alfa', 0, 0), ('  ', 0, 0), ('Beta', 0, 0)");
  auto o = with_store([](store::Store& st) { return ticket_rules_options(st); });
  ASSERT_TRUE(o.ok()) << err_of(o);
  // "faktura" of the second account is already there as "Faktura" and the first spelling stays;
  // the spaces inside "Nowa kategoria" are collapsed and the empty entry is dropped.
  EXPECT_EQ((*o)["categories"], Json::parse(R"(["Awaria","Reklamacja","Oferta","Faktura","Inne","Nowa kategoria"])"));
  EXPECT_EQ((*o)["accounts"], Json::parse(R"(["pomoc@firma.example","druga@firma.example"])"));
  // Sorted without regard to case, as byte order would put "Beta" before "alfa". The blank name
  // and the repeated one are left out.
  EXPECT_EQ((*o)["companies"], Json::parse(R"(["alfa","Beta"])"));
  EXPECT_EQ((*o)["templates"], Json::parse(R"(["faktury"])"));
}

// Preview and apply agree: applying to every id counts exactly the previewed tickets, and each
// event's lines are the preview's changes (plus the stop line).
TEST_F(Rules, PreviewAndApplyAgreeOnManyTickets) {
  // Status and subject are both picked by i % 4, so they go together: "new" comes with "Faktura
  // 1", "waiting" with "faktura korekta". Rule A thus finds new and waiting tickets.
  const char* statuses[] = {"new", "open", "waiting", "closed"};
  const char* assessors[] = {"", "ai", "trule", "user", "sync", "mcp", "assistant", "connector"};
  const char* subjects[] = {"Faktura 1", "Oferta", "faktura korekta", "Reklamacja"};
  std::vector<std::int64_t> all;
  // One transaction around the inserts; in SQLite each statement would otherwise commit by itself,
  // which is slow for this many rows.
  exec("BEGIN");
  for (int i = 0; i < 1000; ++i) {
    const auto t = add_ticket(statuses[i % 4], i % 6);
    all.push_back(t);
    exec("UPDATE tickets SET assessed_by = '" + std::string(assessors[i % 8]) + "', category = '" +
         (i % 3 == 0 ? "Faktura" : "") + "', last_message_at = " + std::to_string(i) +
         " WHERE id = " + std::to_string(t));
    // One ticket in ten has outgoing mail alone. Its subject would fit rule A, but without a
    // customer message it must appear in neither the preview nor the count.
    if (i % 10 == 7) {
      add_message(t, kSent, i, true, "pomoc@firma.example", "faktura");
      continue;
    }
    const auto m = add_message(t, kInbox, i, false, i % 5 == 0 ? "x@klient.example" : "y@inny.example",
                               subjects[i % 4]);
    if (i % 7 == 0) exec("UPDATE messages SET preview = 'pilne' WHERE id = " + std::to_string(m));
  }
  exec("COMMIT");
  RuleActions a = prio(2);
  a.category = "Faktura";
  a.status = "open";
  a.snooze = "tomorrow";
  a.stop = true;
  RuleActions b;
  b.status = "waiting";
  // A has all kinds of changes and the stop, B is content with either condition, and C matches
  // nothing, so both sides must agree on zero as well.
  const std::vector<std::int64_t> rules = {
      rule("A", {{"subject", "faktura"}}, a, 0),
      rule("B", {{"sender", "klient.example"}, {"body", "pilne"}}, b, 1, {}, true, false),
      rule("C", {{"subject", "nic takiego"}}, prio(1), 2),
  };
  // The rules run one after another on the same tickets, so each preview sees what the rule before
  // it has changed. The preview therefore has to come right before the apply of the same rule.
  for (const auto id : rules) {
    auto preview = with_store([&](store::Store& s) { return ticket_rule_preview(s, id); });
    ASSERT_TRUE(preview.ok()) << err_of(preview);
    // With the history emptied, each previewed ticket must have exactly one line afterwards.
    exec("DELETE FROM ticket_events");
    auto applied = with_store([&](store::Store& s) { return ticket_rule_apply(app_, s, id, all); });
    ASSERT_TRUE(applied.ok()) << err_of(applied);
    EXPECT_EQ(*applied, static_cast<std::int64_t>(preview->size()));
    const TicketRule r = loaded(id);
    for (const auto& row : *preview) {
      std::vector<std::string> lines;
      for (const auto& l : row["changes"]) lines.push_back(l.get<std::string>());
      // The preview leaves the stop out, so its line is added by hand before the texts are
      // compared.
      if (r.actions.stop) lines.push_back("further rules skipped");
      const auto ev = events_of(row["ticketId"].get<std::int64_t>());
      ASSERT_EQ(ev.size(), 1u);
      EXPECT_EQ(ev[0], ticket_rule_event_text(r.name, lines));
    }
    // Shows that no ticket outside the preview got a line.
    EXPECT_EQ(count("SELECT count(*) FROM ticket_events"), static_cast<std::int64_t>(preview->size()));
  }
}

// ---- the run after each sync --------------------------------------------------------------

TEST_F(Rules, SyncRunMarksSkipsAndBatches) {
  const auto closed = ticket_with_mail("closed");
  // There are no rules yet and the ticket is closed, but the run still marks its message as seen.
  // A rule added later thus doesn't reach back to it.
  auto res = ticket_rules_sync_run(conn_, std::nullopt);
  ASSERT_TRUE(res.ok()) << err_of(res);
  EXPECT_TRUE(res->empty());
  const std::string key_closed = text("SELECT rules_msg FROM tickets WHERE id = " + std::to_string(closed));
  EXPECT_TRUE(key_closed.starts_with('#'));

  RuleActions a = prio(2);
  rule("Faktury", {{"subject", "faktura"}}, a);
  const auto local = ticket_with_mail();
  const auto real = ticket_with_mail();
  exec("UPDATE messages SET message_id = ' <a@x> ' WHERE ticket_id = " + std::to_string(real));
  const auto synced = ticket_with_mail();
  exec("UPDATE messages SET message_id = '<b@x>' WHERE ticket_id = " + std::to_string(synced));
  // rules_sync already names this message, so the rules were run for it elsewhere: it is marked as
  // seen but gets no rule.
  exec("UPDATE tickets SET rules_sync = '<b@x>' WHERE id = " + std::to_string(synced));
  const auto elsewhere = ticket_with_mail();
  exec("UPDATE messages SET message_id = '<c@x>' WHERE ticket_id = " + std::to_string(elsewhere));
  // The same knowledge, this time just in the synced fields and not yet on the ticket. It must
  // keep the rules from running a second time too.
  exec("INSERT INTO sync_fields (account_id, kind, key, field, value, ts, dev) VALUES "
       "(1, 't', 'k', 'rmsg', '\"<c@x>\"', 0, 'd')");
  // A "#" key is built from a local row id, so an equal one in the synced fields says nothing
  // about this ticket; the rules run for it all the same.
  const std::string local_key = "#" + std::to_string(count("SELECT id FROM messages WHERE ticket_id = " +
                                                           std::to_string(local)));
  exec("INSERT INTO sync_fields (account_id, kind, key, field, value, ts, dev) VALUES "
       "(1, 't', 'l', 'rmsg', '\"" + local_key + "\"', 0, 'd')");
  res = ticket_rules_sync_run(conn_, 1);
  ASSERT_TRUE(res.ok()) << err_of(res);
  EXPECT_EQ(*res, (std::vector<std::int64_t>{local, real}));
  // A local key isn't put into rules_sync, since other devices could not make sense of it. A real
  // message id is, trimmed, next to rules_msg.
  EXPECT_EQ(text("SELECT rules_sync FROM tickets WHERE id = " + std::to_string(local)), "");
  EXPECT_EQ(text("SELECT rules_sync || '|' || rules_msg FROM tickets WHERE id = " + std::to_string(real)),
            "<a@x>|<a@x>");
  EXPECT_EQ(count("SELECT count(*) FROM ticket_events WHERE ticket_id IN (" + std::to_string(synced) + "," +
                  std::to_string(elsewhere) + ")"),
            0);
  // Tickets that were skipped are marked as well; unmarked ones would be candidates again at each
  // sync.
  EXPECT_EQ(count("SELECT count(*) FROM tickets WHERE rules_msg IS NULL"), 0);
  // Nothing new: nothing runs again.
  res = ticket_rules_sync_run(conn_, std::nullopt);
  ASSERT_TRUE(res.ok() && res->empty());
  EXPECT_EQ(count("SELECT count(*) FROM ticket_events"), 2);
}

TEST_F(Rules, SyncRunBatchesOf480AndRollsBackWhole) {
  rule("Faktury", {{"subject", "faktura"}}, prio(2));
  exec("BEGIN");
  std::vector<std::int64_t> ids;
  // 500 tickets are 20 more than one run takes: the first run handles 480 in the order of their
  // ids, the next one the rest.
  for (int i = 0; i < 500; ++i) ids.push_back(ticket_with_mail());
  exec("COMMIT");
  auto res = ticket_rules_sync_run(conn_, std::nullopt);
  ASSERT_TRUE(res.ok());
  EXPECT_EQ(res->size(), 480u);
  EXPECT_EQ(res->back(), ids[479]);
  res = ticket_rules_sync_run(conn_, std::nullopt);
  ASSERT_TRUE(res.ok());
  EXPECT_EQ(res->size(), 20u);

  // An error at the 100th ticket: the first 99 keep nothing.
  exec("UPDATE tickets SET rules_msg = NULL, priority = 0, assessed_by = ''");
  exec("DELETE FROM ticket_events");
  // Makes the insert of the history line fail for the 100th ticket, after 99 have been changed in
  // the same run.
  exec("CREATE TRIGGER boom BEFORE INSERT ON ticket_events WHEN NEW.ticket_id = " + std::to_string(ids[99]) +
       " BEGIN SELECT RAISE(ABORT, 'boom'); END");
  res = ticket_rules_sync_run(conn_, std::nullopt);
  EXPECT_FALSE(res.ok());
  EXPECT_EQ(count("SELECT count(*) FROM ticket_events"), 0);
  // Marks are rolled back along with the changes, so the next run finds all these tickets again.
  EXPECT_EQ(count("SELECT count(*) FROM tickets WHERE priority != 0 OR rules_msg IS NOT NULL"), 0);
}

// The recorder hears of each changed ticket inside the transaction of the change, after it: what
// it writes goes back with a run that fails later, and its refusal undoes the change it heard of.
TEST_F(Rules, SyncRunRecordsEachChangeInItsTransaction) {
  rule("Faktury", {{"subject", "faktura"}}, prio(2));
  const auto a = ticket_with_mail();
  ticket_with_mail("open", "jan@klient.example", "Inne");  // no rule applies: not recorded
  const auto b = ticket_with_mail();
  // The table is in the same database, so the records written to it are subject to the same
  // transaction as the changes.
  exec("CREATE TABLE heard (ticket INTEGER, account INTEGER, stamp INTEGER, priority INTEGER)");
  // No ticket has the id 0, so nothing is refused at first. The recorder holds this variable by
  // reference, and setting it later changes its answer.
  std::int64_t refuse = 0;
  // Copies the priority as it reads at the time of the call. A recorded 2 shows that the change
  // was made before the recorder was called.
  const RuleChangeRecorder record = [&](store::Connection& conn, std::int64_t account, std::int64_t ticket,
                                        std::int64_t stamp) -> Status {
    if (ticket == refuse) return AppError::msg("refused");
    TV_TRY(store::execute(conn, "INSERT INTO heard SELECT ?1, ?2, ?3, priority FROM tickets WHERE id = ?1", ticket,
                          account, stamp));
    return {};
  };
  // group_concat over no rows gives NULL; coalesce turns it into an empty string that can be
  // compared.
  const std::string heard_sql =
      "SELECT coalesce(group_concat(ticket || ':' || account || ':' || stamp || ':' || priority, ','), '') "
      "FROM (SELECT * FROM heard ORDER BY ticket)";
  // The stamp is the date of the message in milliseconds, not the time of the run, so it lies 60
  // seconds before the clock.
  const std::string stamp = std::to_string((clock_.unix_seconds() - 60) * 1000);  // the message's date
  auto heard = [&](std::int64_t t) { return std::to_string(t) + ":1:" + stamp + ":2"; };
  auto reset = [&] {
    exec("UPDATE tickets SET rules_msg = NULL, priority = 0, assessed_by = ''");
    exec("DELETE FROM ticket_events");
    exec("DELETE FROM heard");
  };
  const std::string changed_sql = "SELECT count(*) FROM tickets WHERE priority != 0 OR rules_msg IS NOT NULL";

  auto res = ticket_rules_sync_run(conn_, std::nullopt, kRuleSyncCandidates, record);
  ASSERT_TRUE(res.ok()) << err_of(res);
  EXPECT_EQ(*res, (std::vector<std::int64_t>{a, b}));
  EXPECT_EQ(text(heard_sql), heard(a) + "," + heard(b));

  // One run is one transaction: the refusal at b takes a's change and its record back too.
  reset();
  // b comes after a in the run, so a has been changed and recorded when the refusal arrives.
  refuse = b;
  res = ticket_rules_sync_run(conn_, std::nullopt, kRuleSyncCandidates, record);
  EXPECT_FALSE(res.ok());
  EXPECT_EQ(text(heard_sql), "");
  EXPECT_EQ(count(changed_sql), 0);

  // In steps of one ticket each, a keeps its change and record; b's change goes with the refusal.
  reset();
  // A budget of 0 milliseconds ends a step after one ticket, and each step has its own
  // transaction. Steps that are finished stay when a later one fails.
  auto steps = with_store([&](store::Store& s) {
    const store::StoreLocker lock = [&] { return store::store_lock(s); };
    return ticket_rules_sync_run_steps(lock, std::nullopt, std::chrono::milliseconds(0), kRuleSyncCandidates, record);
  });
  EXPECT_FALSE(steps.ok());
  EXPECT_EQ(text(heard_sql), heard(a));
  EXPECT_EQ(count(changed_sql), 2);  // a changed, and the ticket no rule applies to marked seen
  EXPECT_EQ(count("SELECT priority FROM tickets WHERE id = " + std::to_string(b)), 0);
}

// The run in steps gives what one run gives, across the step of the search for candidates; a
// ticket changed between two steps is judged as it is then; an error keeps the steps before it.
TEST_F(Rules, SyncRunInStepsAgreesWithOneRun) {
  rule("Faktury", {{"subject", "faktura"}}, prio(2));
  exec("BEGIN");
  // Older tickets that push the ids of the new ones across 2000, where the search for candidates
  // goes on to its second range.
  for (int i = 0; i < 1900; ++i) ticket_with_mail();
  exec("COMMIT");
  // A run returns the tickets it changed, and all of these match the rule: three runs of 480, one
  // of 460, and then an empty one that ends the loop.
  while (true) {  // the rules have seen these
    auto seen = ticket_rules_sync_run(conn_, std::nullopt);
    ASSERT_TRUE(seen.ok());
    if (seen->empty()) break;
  }
  exec("BEGIN");
  std::vector<std::int64_t> ids;
  // Tickets at 0, 3, 6 and so on are "Inne" and don't match; ids[1], ids[2] and ids[4], used
  // below, do.
  for (int i = 0; i < 600; ++i) ids.push_back(ticket_with_mail("open", "jan@klient.example", i % 3 ? "Faktura" : "Inne"));
  exec("COMMIT");
  // Checks the assumption behind the lock count below: the new tickets lie on both sides of id
  // 2000.
  ASSERT_LT(ids.front(), 2000);
  ASSERT_GT(ids.back(), 2000);
  // Puts everything a run may change on the new tickets into one text, so two ways of running can
  // be compared with a single check.
  const std::string state_sql =
      "SELECT group_concat(id || ':' || priority || ':' || coalesce(rules_msg, '-') || ':' || status, ',') "
      "FROM (SELECT * FROM tickets WHERE id >= " + std::to_string(ids.front()) + " ORDER BY id)";
  const std::string events_sql =
      "SELECT group_concat(ticket_id || what, ',') FROM (SELECT * FROM ticket_events ORDER BY ticket_id, id)";
  // Brings back the state before a run for the new tickets alone; the older ones keep their marks
  // and don't become candidates. It does not restore the status.
  auto reset = [&] {
    exec("UPDATE tickets SET rules_msg = NULL, priority = 0, assessed_by = '' WHERE id >= " +
         std::to_string(ids.front()));
    exec("DELETE FROM ticket_events");
  };
  reset();
  auto one = ticket_rules_sync_run(conn_, std::nullopt);
  ASSERT_TRUE(one.ok()) << err_of(one);
  ASSERT_EQ(one->size(), 320u);  // 480 candidates, two in three about invoices
  const std::string one_state = text(state_sql);
  const std::string one_events = text(events_sql);

  reset();
  int locks = 0;
  // Counts how often the run asks for the store. It takes the lock anew for each step and lets it
  // go in between, so others can get at the store.
  auto steps = with_store([&](store::Store& s) {
    const store::StoreLocker lock = [&]() -> Result<store::StoreGuard> {
      ++locks;
      return store::store_lock(s);
    };
    return ticket_rules_sync_run_steps(lock, std::nullopt, std::chrono::milliseconds(0));
  });
  ASSERT_TRUE(steps.ok()) << err_of(steps);
  EXPECT_EQ(*steps, *one);
  EXPECT_EQ(text(state_sql), one_state);
  EXPECT_EQ(text(events_sql), one_events);
  EXPECT_EQ(locks, 2 + 480);  // two ranges of tickets, then a candidate per step with no budget

  // A candidate closed after the search: its step reads it closed and gives it no rule.
  reset();
  // The second candidate, about an invoice, so it would get the rule if it stayed open.
  const std::int64_t closed = ids[1];
  locks = 0;
  steps = with_store([&](store::Store& s) {
    const store::StoreLocker lock = [&]() -> Result<store::StoreGuard> {
      auto g = store::store_lock(s);
      // Locks 1 and 2 belong to the search, so the third opens the first candidate's step. The
      // ticket is closed there, after it was found and before its own turn.
      if (g.ok() && ++locks == 3) {
        auto st = store::execute(g->conn(), "UPDATE tickets SET status = 'closed' WHERE id = ?1", closed);
        if (!st.ok()) return std::move(st).error();
      }
      return g;
    };
    return ticket_rules_sync_run_steps(lock, std::nullopt, std::chrono::milliseconds(0));
  });
  ASSERT_TRUE(steps.ok()) << err_of(steps);
  std::vector<std::int64_t> expected = *one;
  // All other tickets must come out as in the single run; the closed one alone is taken off the
  // list.
  std::erase(expected, closed);
  EXPECT_EQ(*steps, expected);
  EXPECT_EQ(count("SELECT count(*) FROM ticket_events WHERE ticket_id = " + std::to_string(closed)), 0);
  // Closed or not, the ticket is marked as seen, so it doesn't come back as a candidate.
  EXPECT_FALSE(text("SELECT rules_msg FROM tickets WHERE id = " + std::to_string(closed)).empty());

  // An error at the fifth candidate: the four before keep their rules and marks.
  reset();
  // reset leaves the status alone, so the ticket closed above has to be opened again to get its
  // rule.
  exec("UPDATE tickets SET status = 'open' WHERE id = " + std::to_string(closed));
  // ids[4] is the fifth candidate and matches the rule, so its history line sets off the trigger
  // and its step fails.
  exec("CREATE TRIGGER boom BEFORE INSERT ON ticket_events WHEN NEW.ticket_id = " + std::to_string(ids[4]) +
       " BEGIN SELECT RAISE(ABORT, 'boom'); END");
  steps = with_store([&](store::Store& s) {
    const store::StoreLocker lock = [&] { return store::store_lock(s); };
    return ticket_rules_sync_run_steps(lock, std::nullopt, std::chrono::milliseconds(0));
  });
  EXPECT_FALSE(steps.ok());
  EXPECT_EQ(count("SELECT count(*) FROM ticket_events"), 2);  // ids[1] and ids[2]; ids[0] and ids[3] are not invoices
  EXPECT_EQ(count("SELECT count(*) FROM tickets WHERE rules_msg IS NOT NULL AND id >= " + std::to_string(ids.front())),
            4);
}

}  // namespace
}  // namespace torvelle::tickets::test
