// Reply templates: the three text checks on their tables, uniqueness of names and shortcuts across
// scopes, positions, the effective and full lists, the commands with their event, and the AI
// tool argument reader.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "knowledge/reply_templates.h"
#include "compose/compose_fixture.h"
#include "i18n/i18n.h"
#include "runtime/clock.h"
#include "runtime/fake_clock.h"

namespace torvelle::knowledge {
namespace {

// Tests reply templates in layers: the text checks on plain strings, then the row functions on a
// connection, then the commands on a store, and last the reader of tool arguments. The checks need
// no database, while the other tests share a profile with two accounts. Row tests borrow conn()
// and give it back with release() when they are done, before commands use the same store. Command
// tests also look at the recorded events, because a change has to be announced and a refused one
// must stay silent. English texts are pinned for the length of a scope, and the language found
// before is restored.
class English {
 public:
  English() : saved_(i18n::ui_language()) { i18n::set_ui_language(i18n::kEnglish); }
  ~English() { i18n::set_ui_language(saved_); }

 private:
  std::uint8_t saved_;
};

// Folds a result into one string so that a table needs a single expected column. The "ok:" prefix
// keeps an accepted value apart from an error text, and an accepted empty value still shows as
// "ok:".
std::string failure(const Result<std::string>& r) { return r.ok() ? "ok:" + *r : r.error().text(); }

TEST(TemplateChecks, NameShortcutBody) {
  English en;
  struct Case {
    const char* in;
    std::string want;
  };
  const std::string n120(120, 'n');
  // White space is collapsed before control characters are looked for, which is why tab, line feed
  // and U+0085 pass as blanks while U+0080 is refused. The literals are split so that the b after
  // a hex escape isn't read as part of it.
  const Case names[] = {
      {"  Dzień \t  dobry \n", "ok:Dzień dobry"},
      {"   ", "Enter a name for the reply template."},
      {"a\x01" "b", "The name can't contain control characters."},
      {"a\xc2\x85" "b", "ok:a b"},  // NEL is white space, so it becomes a blank
      {"a\xc2\x80" "b", "The name can't contain control characters."},
  };
  for (const auto& c : names) EXPECT_EQ(failure(validate_template_name(c.in)), c.want) << c.in;
  EXPECT_EQ(failure(validate_template_name(n120)), "ok:" + n120);
  EXPECT_EQ(failure(validate_template_name(n120 + "x")), "The name is too long (120 characters at most).");

  // Blanks are trimmed, one leading slash is dropped and the rest is lowercased, so " /Dzięki "
  // becomes "dzięki". In "//x" the second slash remains and is refused. A slash alone leaves an
  // empty shortcut, which is valid and means none.
  const Case shortcuts[] = {
      {" /Dzięki ", "ok:dzięki"},
      {" / ", "ok:"},
      {"", "ok:"},
      {"zażółć-1_ok", "ok:zażółć-1_ok"},
      {"//x", "A shortcut can contain only letters, digits, “-” and “_” (no spaces), e.g. “/thanks”."},
      {"a b", "A shortcut can contain only letters, digits, “-” and “_” (no spaces), e.g. “/thanks”."},
      {"a.b", "A shortcut can contain only letters, digits, “-” and “_” (no spaces), e.g. “/thanks”."},
  };
  for (const auto& c : shortcuts) EXPECT_EQ(failure(validate_reply_template_shortcut(c.in)), c.want) << c.in;
  EXPECT_EQ(failure(validate_reply_template_shortcut(std::string(30, 's'))), "ok:" + std::string(30, 's'));
  EXPECT_EQ(failure(validate_reply_template_shortcut(std::string(31, 's'))),
            "The shortcut is too long (30 characters at most).");

  // Markup without visible content counts as empty. An img tag in lower case is content by itself;
  // the upper-case one is accepted here only with its alt text.
  const Case bodies[] = {
      {"  <p>Tekst</p> ", "ok:<p>Tekst</p>"},
      {"<p> </p>", "Enter the text of the reply template."},
      {"<img src=\"cid:x\">", "ok:<img src=\"cid:x\">"},
      {"<IMG src=\"cid:x\">", "Enter the text of the reply template."},
      {"<IMG src=\"cid:x\" alt=\"logo\">", "ok:<IMG src=\"cid:x\" alt=\"logo\">"},
  };
  for (const auto& c : bodies) EXPECT_EQ(failure(reply_template_body_check(c.in)), c.want) << c.in;
  // The two tags take 3 + 4 = 7 characters, so the body is exactly 200000 long. The limit covers
  // the markup too, and one more character tips it over.
  const std::string body200k = "<p>" + std::string(200000 - 7, 'x') + "</p>";
  EXPECT_TRUE(reply_template_body_check(body200k));
  EXPECT_EQ(failure(reply_template_body_check(body200k + "y")),
            "The text is too long: 200001 HTML characters (200000 at most). Remove images or shorten the text.");
}

TEST(TemplateText, ToolTextBecomesParagraphs) {
  // A single line break becomes <br>, an empty line starts a new paragraph, and the CR at the end
  // adds nothing. Escaping makes a typed <b> show as text instead of acting as a tag.
  EXPECT_EQ(template_text_to_html("Linia 1\r\nLinia 2\r\n\r\nA & <b>\r"), "<p>Linia 1<br>Linia 2</p><p>A &amp; &lt;b&gt;</p>");
  // Blank input gives an empty string rather than empty paragraphs, so a later check for missing
  // text can still notice it.
  EXPECT_EQ(template_text_to_html(" \n\n \n\n"), "");
}

// Adds two accounts, a fake clock and an event recorder to the profile fixture, which supplies the
// store, conn(), release(), exec() and add_account().
class Templates : public compose::test::ProfileDb {
 protected:
  void SetUp() override {
    // The base opens the profile that add_account then writes to, so it has to run first.
    ProfileDb::SetUp();
    add_account(1, "a@firma.example");
    add_account(2, "b@firma.example");
  }
  // The body is built from the name as passed in, so a test can repeat the stored body later, as
  // the update test does with "<p>A</p>". Returns 0 after a recorded failure.
  std::int64_t insert(std::optional<std::int64_t> account, const std::string& name, const std::string& shortcut = "") {
    auto id = reply_template_insert_row(conn(), account, name, "<p>" + name + "</p>", shortcut);
    release();
    EXPECT_TRUE(id) << (id ? "" : id.error().text());
    return id.value_or(0);
  }
  // Returns "ok" when the row went in. Such a row stays in the store and counts in the checks that
  // follow.
  std::string insert_error(std::optional<std::int64_t> account, const std::string& name, const std::string& shortcut) {
    auto id = reply_template_insert_row(conn(), account, name, "<p>x</p>", shortcut);
    release();
    return id.ok() ? "ok" : id.error().text();
  }

  English en_;
  runtime::FakeClock clock_;
  // Must come after clock_, which it refers to, so that it is destroyed first.
  runtime::ScopedClock scoped_{clock_};
  compose::test::RecordingSink events_;
};

TEST_F(Templates, NamesAreUniquePerScopeAndShortcutsPerEffectiveList) {
  insert(std::nullopt, "  Powitanie   klienta ", "hej");
  EXPECT_EQ(insert_error(std::nullopt, "POWITANIE KLIENTA", ""),
            "The reply template “Powitanie klienta” already exists in the profile.");
  // An override of the profile template may keep its shortcut.
  insert(1, "powitanie klienta", "hej");
  EXPECT_EQ(insert_error(1, "Powitanie klienta", ""),
            "The reply template “powitanie klienta” already exists on the account a@firma.example.");
  struct Case {
    std::optional<std::int64_t> account;
    const char* name;
    const char* shortcut;
    const char* want;
  };
  // The order matters, because accepted rows pile up. "Druga" and "Pierwsza" take the same
  // shortcut on different accounts, which makes "Trzecia" clash later. A profile template shows up
  // in the lists of both accounts. "Pierwsza" in the profile would be hidden on account 1 by its
  // namesake, but on account 2 it would stand beside "Druga" with the same shortcut. Empty
  // shortcuts don't clash.
  const Case cases[] = {
      {1, "Inna", "hej",
       "The shortcut /hej is already used by the reply template “Powitanie klienta” in the profile."},
      {2, "Druga", "tylko1", "ok"},
      {1, "Pierwsza", "tylko1", "ok"},  // two accounts share a shortcut
      {1, "Trzecia", "tylko1",
       "The shortcut /tylko1 is already used by the reply template “Pierwsza” on the account a@firma.example."},
      {std::nullopt, "Profilowa", "tylko1", "clash"},
      {std::nullopt, "Pierwsza", "tylko1", "clash"},  // the other account's template of another name clashes
      {std::nullopt, "Bez skrótu", "", "ok"},
      {std::nullopt, "Też bez", "", "ok"},
  };
  for (const auto& c : cases) {
    const std::string got = insert_error(c.account, c.name, c.shortcut);
    if (std::string(c.want) == "clash") {
      // More than one template can hold the shortcut here, so only the kind of error is checked,
      // not which template it names.
      EXPECT_NE(got.find("is already used"), std::string::npos) << c.name << ": " << got;
    } else {
      EXPECT_EQ(got, c.want) << c.name;
    }
  }
  EXPECT_EQ(insert_error(9, "X", ""), "No such account.");
}

TEST_F(Templates, PositionsUpdateAndEffectiveList) {
  const auto a = insert(std::nullopt, "A");
  insert(std::nullopt, "B");  // account 1 hides it behind " b "
  const auto c = insert(std::nullopt, "C");
  // Opens a gap in the positions, so that "highest plus one" and "number of rows" give different
  // answers.
  exec("UPDATE reply_templates SET position = 5 WHERE id = " + std::to_string(c));
  const auto d = insert(1, "D");
  const auto b1 = insert(1, " b ");
  auto next = reply_template_next_position(conn(), std::nullopt);
  // One past the highest position, 5 + 1, although the profile has only three templates. A scope
  // without templates starts at 0, as account 2 shows below.
  EXPECT_EQ(*next, 6);
  auto first = reply_template_next_position(conn(), 2);
  EXPECT_EQ(*first, 0);
  release();

  auto eff = reply_templates_effective_load(conn(), 1);
  ASSERT_TRUE(eff);
  std::vector<std::pair<std::int64_t, TemplateScope>> got;
  for (const auto& e : *eff) got.emplace_back(e.tpl.id, e.scope);
  // Profile templates lead in their own order, and the override stands where the hidden "B" would
  // be. "D" comes last although it holds position 0, because positions count only within a scope.
  EXPECT_EQ(got, (std::vector<std::pair<std::int64_t, TemplateScope>>{
                     {a, TemplateScope::Profile}, {b1, TemplateScope::Override}, {c, TemplateScope::Profile},
                     {d, TemplateScope::Account}}));
  auto profile_only = reply_templates_effective_load(conn(), std::nullopt);
  EXPECT_EQ(profile_only->size(), 3u);
  release();

  // An update with the stored values writes nothing, not even the time.
  auto before = reply_template_get(conn(), a);
  // Moves time on by an hour, so that any write would show in updated_at.
  clock_.advance(std::chrono::hours(1));
  auto same = reply_template_update_row(conn(), a, std::string_view("A"), "<p>A</p>", std::string_view(""));
  ASSERT_TRUE(same);
  EXPECT_EQ(*same, *before);
  // An absent name and shortcut are kept as they are. The new body moves updated_at by 3600
  // seconds and leaves created_at alone.
  auto changed = reply_template_update_row(conn(), a, std::nullopt, "<p>nowa</p>", std::nullopt);
  ASSERT_TRUE(changed);
  EXPECT_EQ(changed->updated_at, before->updated_at + 3600);
  EXPECT_EQ(changed->created_at, before->created_at);
  EXPECT_EQ(changed->name, "A");
  release();
}

TEST_F(Templates, CommandsListReorderDeleteAndEvents) {
  auto empty = reply_templates_list(store_);
  EXPECT_EQ(empty->dump(), "[]");
  auto created = reply_template_create(store_, std::nullopt, "Powitanie", "<p>Dzień dobry</p>", "/Hej");
  ASSERT_TRUE(created) << created.error().text();
  // Comparing the dumped text pins the key order as well as the values. The shortcut is stored
  // without its slash and in lower case, and both times are the reading of a clock that hasn't
  // moved.
  EXPECT_EQ(created->dump(),
            R"({"id":1,"name":"Powitanie","body":"<p>Dzień dobry</p>","shortcut":"hej","accountId":null,)"
            R"("position":0,"createdAt":1704067200,"updatedAt":1704067200})");
  ASSERT_TRUE(reply_template_create(store_, 2, "powitanie", "<p>B</p>", ""));
  ASSERT_TRUE(reply_template_create(store_, 1, "Powitanie", "<p>A</p>", "hej"));
  ASSERT_TRUE(reply_template_create(store_, 1, "Własna", "<p>W</p>", ""));
  // One event for each of the four creations. Taking them empties the recorder, so later checks
  // start from zero.
  EXPECT_EQ(events_.take(), std::vector<std::string>(4, "reply-templates-changed"));

  auto list = reply_templates_list(store_);
  ASSERT_TRUE(list);
  std::vector<std::string> order;
  for (const auto& e : *list) {
    order.push_back(e["name"].get<std::string>() + "|" + (e["accountEmail"].is_null() ? "-" : e["accountEmail"].get<std::string>()) +
                    "|" + std::to_string(e["overrides"].get<int>()));
  }
  // On the profile row the number counts the accounts that override it, here two. On an account
  // row it is 1 when the row hides a profile template and 0 when it doesn't.
  EXPECT_EQ(order, (std::vector<std::string>{"Powitanie|-|2", "Powitanie|a@firma.example|1", "Własna|a@firma.example|0",
                                             "powitanie|b@firma.example|1"}));

  // A stale list changes nothing and sends nothing.
  for (const std::vector<std::int64_t>& stale :
       {std::vector<std::int64_t>{3}, std::vector<std::int64_t>{3, 4, 5}, std::vector<std::int64_t>{3, 3},
        std::vector<std::int64_t>{3, 2}}) {
    // Account 1 holds ids 3 and 4, and the request must list exactly these. The four lists miss
    // one, add an unknown one, repeat one, and name a template of account 2; the last two have the
    // right length, so counting alone would not catch them.
    auto r = reply_templates_reorder(store_, 1, stale);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "The list of reply templates changed in the meantime. Refresh it and try again.");
  }
  EXPECT_TRUE(events_.take().empty());
  ASSERT_TRUE(reply_templates_reorder(store_, 1, {4, 3}));
  auto eff = reply_templates_effective(store_, 1);
  // Template 3 still leads the effective list although it now sits second in its own scope,
  // because it takes the place of the profile's template.
  EXPECT_EQ((*eff)[0]["scope"], "override");
  auto scope = reply_templates_scope_load(conn(), 1);
  EXPECT_EQ((*scope)[0].id, 4);
  EXPECT_EQ((*scope)[0].position, 0);
  release();
  // An empty list matches a scope without templates, so this succeeds even for an account that
  // doesn't exist, and it is announced as well. With the reorder above that makes two events.
  ASSERT_TRUE(reply_templates_reorder(store_, 9, {}));
  EXPECT_EQ(events_.take().size(), 2u);

  auto gone = reply_template_delete(store_, 99);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().text(), "No such reply template.");
  EXPECT_TRUE(events_.take().empty());
  ASSERT_TRUE(reply_template_delete(store_, 1));
  EXPECT_EQ(events_.take().size(), 1u);
  auto after = reply_templates_effective(store_, 1);
  // Once the profile template is gone, template 3 hides nothing, so its scope turns from override
  // to account and the count falls to 0.
  EXPECT_EQ((*after)[0]["scope"], "account");
  auto relist = reply_templates_list(store_);
  EXPECT_EQ((*relist)[0]["overrides"], 0);

  // An update with its stored values still answers and announces.
  auto upd = reply_template_update(store_, 3, "Powitanie", "<p>A</p>", "hej");
  ASSERT_TRUE(upd) << upd.error().text();
  EXPECT_EQ(events_.take().size(), 1u);

  // A store on which no profile was opened answers with an error instead of an empty list.
  store::Store locked;
  auto l = reply_templates_list(locked);
  ASSERT_FALSE(l);
  EXPECT_EQ(l.error().text(), "profile is locked");
}

TEST_F(Templates, ToolArguments) {
  insert(1, "Istniejąca");
  struct Case {
    const char* args;
    const char* want;
  };
  // Scope words are case-sensitive and a numeric string is not taken as an id. A bare CR in the
  // body is refused, although CRLF is accepted further down. Blank bodies and bad shortcuts get
  // the same texts as the ordinary checks give.
  const Case cases[] = {
      {R"({"scope":"Profile","name":"x","body":"y"})", R"(scope must be "profile" or "account")"},
      {R"({"name":"x","body":"y"})", R"(scope must be "profile" or "account")"},
      {R"({"scope":"account","name":"x","body":"y"})", R"(account_id is required with scope "account")"},
      {R"({"scope":"account","account_id":7,"name":"x","body":"y"})", "no account with id 7"},
      {R"({"scope":"account","account_id":"1","name":"x","body":"y"})", "account_id must be an integer"},
      {R"({"scope":"profile","body":"y"})", "name is required"},
      {R"({"scope":"profile","name":"x"})", "body is required"},
      {R"({"scope":"profile","name":"x","body":"a\rb"})", "body must not contain control characters"},
      {R"({"scope":"profile","name":"x","body":" "})", "Enter the text of the reply template."},
      {R"({"scope":"profile","name":"x","body":"y","shortcut":"a b"})",
       "A shortcut can contain only letters, digits, “-” and “_” (no spaces), e.g. “/thanks”."},
      {R"({"scope":"profile","name":"x","body":"y","shortcut":5})", "shortcut must be a string"},
  };
  for (const auto& c : cases) {
    auto r = reply_template_args_parse(conn(), nlohmann::ordered_json::parse(c.args));
    release();
    ASSERT_FALSE(r) << c.args;
    EXPECT_EQ(r.error().text(), c.want) << c.args;
  }
  // The name is matched without regard to case or outer blanks, so existing carries the stored
  // "Istniejąca". The text is returned twice: as HTML in body, escaped and in paragraphs, and in
  // text as plain lines with CRLF turned into line feeds.
  auto ok = reply_template_args_parse(
      conn(), nlohmann::ordered_json::parse(R"({"scope":"account","account_id":1,"name":" istniejąca ","body":"A\r\n\r\nB & C","shortcut":"/X"})"));
  ASSERT_TRUE(ok) << ok.error().text();
  EXPECT_EQ(ok->account, 1);
  ASSERT_TRUE(ok->existing);
  EXPECT_EQ(ok->existing->name, "Istniejąca");
  EXPECT_EQ(ok->body, "<p>A</p><p>B &amp; C</p>");
  EXPECT_EQ(ok->text, "A\n\nB & C");
  EXPECT_EQ(ok->shortcut, "x");
  release();
}

}  // namespace
}  // namespace torvelle::knowledge
