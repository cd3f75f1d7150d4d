// The mail category, folder instruction, knowledge and reply template tools through the
// dispatcher on a profile database: stored rows after each call, refusals that write nothing,
// the override scopes and the character budgets of the listings.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "lib/json.h"
#include "mail/server_jobs_wake.h"
#include "mcp/server/host.h"
#include "mcp/tools/settings_tools.h"
#include "mcp/tools_fixture.h"

namespace torvelle::mcp::tools {
namespace {

// Base for the tool tests: each starts from the account and folders that basic_account() puts in
// the database, and reads rows back through the store's lock.
class SettingsTools : public test::ToolDb {
 protected:
  void SetUp() override { basic_account(); }
  std::string text(std::string_view sql) {
    auto g = store::store_lock(store_);
    auto v = store::query_one<std::string>(g->conn(), sql);
    return v.ok() ? *v : "<none>";
  }
};

// ---- mail categories ----------------------------------------------------------------------

TEST_F(SettingsTools, CategoriesAreCreatedTrimmedAndUniqueIgnoringCase) {
  EXPECT_EQ(json_compact(ok("list_mail_categories")), R"({"categories":[]})");
  // Name and color are normalised on the way in: spaces around the name go, and RED becomes red.
  // Callers see the color's name while the row holds its hex value, #dc2626.
  EXPECT_EQ(json_compact(ok("create_mail_category", {{"name", "  Pilne  "}, {"color", "RED"}})),
            R"({"category":{"color":"red","messages":0,"name":"Pilne"},"created":true})");
  EXPECT_EQ(text("SELECT color FROM mail_categories"), "#dc2626");
  // The duplicate is found despite other letter case and is reported in the stored spelling. 41
  // characters is one past the limit of 40, and a name of spaces alone counts as empty.
  const struct {
    Json args;
    std::string error;
  } refused[] = {
      {{{"name", "PILNE"}}, "The category “Pilne” already exists."},
      {{{"name", std::string(41, 'k')}}, "The category name is too long (40 characters at most)."},
      {{{"name", "   "}}, "Enter a category name."},
      {{{"name", "Oferty"}, {"color", "black"}},
       "Unknown category color: black (available: red, orange, yellow, green, teal, blue, purple, pink, gray)."},
      {Json::object(), "name is required"},
  };
  for (const auto& c : refused) EXPECT_EQ(failed("create_mail_category", c.args), c.error) << c.args.dump();
  EXPECT_EQ(count("SELECT count(*) FROM mail_categories"), 1);
}

TEST_F(SettingsTools, RenameQueuesTheKeywordSwapAndDeleteCountsRulesAndCopies) {
  int wakes = 0;
  // Installing an observer hands back the one before it, which goes back at the end: this lambda
  // refers to the local wakes and must not outlive the test.
  auto previous = mail::server_jobs_wake_observer([&] { ++wakes; });
  ok("create_mail_category", {{"name", "Pilne"}});
  // a and b carry the same Message-ID, two copies of one message; the queue and the delete count
  // treat them as separate rows.
  const std::int64_t a = add_message(std::nullopt, 1, now(), "<a@x>");
  const std::int64_t b = add_message(std::nullopt, 5, now(), "<a@x>");
  const std::int64_t c = add_message(std::nullopt, 1, now(), "<c@x>");
  exec("INSERT INTO message_categories (message_id, category_id, local) SELECT id, 1, 0 FROM messages;"
       "INSERT INTO rules (id, account_id, field, pattern, priority) VALUES (1, 1, 'from', 'a', 1), "
       "(2, 1, 'from', 'b', 1); INSERT INTO rule_categories VALUES (1, 1), (2, 1);");

  // Only the colour: no server job.
  EXPECT_EQ(ok("update_mail_category", {{"name", "pilne"}, {"color", nullptr}})["category"]["color"], nullptr);
  EXPECT_EQ(count("SELECT count(*) FROM flag_jobs"), 0);
  EXPECT_EQ(failed("update_mail_category", {{"name", "Pilne"}, {"color", 5}}), "color must be a color name or null");
  EXPECT_EQ(failed("update_mail_category", {{"name", "Pilne"}}), "give new_name and/or color");
  EXPECT_EQ(failed("update_mail_category", {{"name", "Brak"}, {"color", "red"}}),
            "no mail category named \"Brak\"; existing: Pilne");

  // The same name in other letter case is a rename with a new keyword.
  const std::string old_keyword = text("SELECT keyword FROM mail_categories");
  const Json renamed = ok("update_mail_category", {{"name", "Pilne"}, {"new_name", "PILNE"}});
  EXPECT_EQ(renamed["category"]["name"], "PILNE");
  const std::string new_keyword = text("SELECT keyword FROM mail_categories");
  ASSERT_NE(old_keyword, new_keyword);
  // Each of the three messages needs one job with value 0 to drop the old keyword and one with
  // value 1 to set the new one, six in all.
  for (std::int64_t id : {a, b, c}) {
    EXPECT_EQ(count("SELECT count(*) FROM flag_jobs WHERE message_id = " + std::to_string(id) + " AND flag = 'kw:" +
                    old_keyword + "' AND value = 0"),
              1);
    EXPECT_EQ(count("SELECT count(*) FROM flag_jobs WHERE message_id = " + std::to_string(id) + " AND flag = 'kw:" +
                    new_keyword + "' AND value = 1"),
              1);
  }
  // Both updates woke the server jobs, the refused ones did not.
  EXPECT_EQ(wakes, 2);

  // The name is again matched without regard to case and the stored PILNE is returned. Removal
  // jobs are queued for the keyword now in use, so the server can drop it from all three messages.
  EXPECT_EQ(json_compact(ok("delete_mail_category", {{"name", "pilne"}})),
            R"({"deleted":true,"name":"PILNE","removed_from_messages":3,"removed_from_rules":2})");
  EXPECT_EQ(count("SELECT count(*) FROM rule_categories"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM flag_jobs WHERE flag = 'kw:" + new_keyword + "' AND value = 0"), 3);
  EXPECT_EQ(wakes, 3);
  // The create and the delete plus two updates make 4 change notices; creating a category does not
  // wake the server jobs, so the wakes stop at 3.
  EXPECT_EQ(host_.mail_changed_calls, 4);
  mail::server_jobs_wake_observer(std::move(previous));
}

// ---- folder instructions ------------------------------------------------------------------

TEST_F(SettingsTools, FolderInstructionsAreNormalisedComparedAndInherited) {
  // Folder 6 sits under INBOX and can inherit from it. Folders 7 and 8 name each other as parent,
  // a loop for the last case of this test.
  exec("INSERT INTO folders (id, account_id, path, name, parent_path) VALUES (6, 1, 'INBOX/Klienci', 'Klienci', "
       "'INBOX'), (7, 1, 'X/Y', 'Y', 'X/Z'), (8, 1, 'X/Z', 'Z', 'X/Y')");
  // Outer spaces are trimmed and CRLF becomes LF. The length is counted in characters after that:
  // 15 for the first line, 1 for the line feed and 10 for the second make 26.
  Json r = ok("set_folder_ai_instructions", {{"folder_id", 1}, {"instructions", "  Odpisuj krótko.\r\nPo polsku.  "}});
  EXPECT_EQ(json_compact(r),
            R"({"chars":26,"effective_from":"INBOX","folder_id":1,"path":"INBOX","removed":false,"saved":true})");
  EXPECT_EQ(text("SELECT ai_instructions FROM folders WHERE id = 1"), "Odpisuj krótko.\nPo polsku.");
  const std::int64_t at = count("SELECT ai_instructions_at FROM folders WHERE id = 1");

  // Moves the clock so that a refused call that still wrote the row would show up as a later
  // ai_instructions_at.
  clock_.advance(std::chrono::seconds(30));
  const std::string seven(1, '\x07');
  // U+0085, a control character that takes two bytes in UTF-8. The literal is split because b is a
  // hex digit and would otherwise be read as part of the escape before it.
  const std::string nel = "a\xC2\x85" "b";
  // Equality is judged after normalising, so CRLF or outer spaces alone are no change. Text that
  // is only whitespace asks for removal, which needs something to remove, and null is told apart
  // from a missing argument.
  const struct {
    Json args;
    std::string error;
  } refused[] = {
      {{{"folder_id", 1}, {"instructions", "Odpisuj krótko.\r\nPo polsku."}},
       "the folder already has exactly these instructions"},
      {{{"folder_id", 1}, {"instructions", " Odpisuj krótko.\nPo polsku.\n"}},
       "the folder already has exactly these instructions"},
      {{{"folder_id", 6}, {"instructions", " \r\n\t "}}, "the folder has no instructions of its own; nothing to remove"},
      {{{"folder_id", 6}, {"instructions", "a" + seven}}, "The instructions can't contain control characters."},
      {{{"folder_id", 6}, {"instructions", nel}}, "The instructions can't contain control characters."},
      {{{"folder_id", 6}, {"instructions", std::string(8001, 'a')}},
       "The instructions are too long: 8001 characters (8000 at most)."},
      {{{"folder_id", 99}, {"instructions", "x"}}, "no folder with id 99; see list_folders"},
      {{{"folder_id", 6}, {"instructions", nullptr}}, "instructions must be a string (empty string removes them)"},
      {{{"folder_id", 6}}, "instructions is required (empty string removes them)"},
      {{{"instructions", "x"}}, "folder_id is required"},
  };
  for (const auto& c : refused) EXPECT_EQ(failed("set_folder_ai_instructions", c.args), c.error) << c.args.dump();
  EXPECT_EQ(count("SELECT ai_instructions_at FROM folders WHERE id = 1"), at);
  EXPECT_EQ(count("SELECT count(*) FROM folders WHERE ai_instructions != ''"), 1);

  // 8000 characters of two bytes each are within the cap; a tab and line feeds are fine.
  std::string long_text;
  // The text is 16,000 bytes long, so it passes only if the cap counts characters.
  for (int i = 0; i < 8000; ++i) long_text += "ł";
  EXPECT_EQ(ok("set_folder_ai_instructions", {{"folder_id", 6}, {"instructions", long_text}})["chars"], 8000);
  EXPECT_EQ(ok("set_folder_ai_instructions", {{"folder_id", 6}, {"instructions", "a\tb\nc"}})["chars"], 5);
  // Removing the subfolder's text hands it to the parent's; the top folder's to nothing.
  r = ok("set_folder_ai_instructions", {{"folder_id", 6}, {"instructions", "  "}});
  EXPECT_EQ(r["removed"], true);
  EXPECT_EQ(r["chars"], 0);
  EXPECT_EQ(r["effective_from"], "INBOX");
  r = ok("set_folder_ai_instructions", {{"folder_id", 1}, {"instructions", ""}});
  EXPECT_EQ(r["effective_from"], nullptr);
  // A loop of parent paths ends the walk.
  ok("set_folder_ai_instructions", {{"folder_id", 7}, {"instructions", "x"}});
  // Once its own text is gone, folder 7 looks to X/Z, whose parent is X/Y, folder 7 again. Neither
  // has text, so the answer is null, and the walk must not follow the loop for ever.
  r = ok("set_folder_ai_instructions", {{"folder_id", 7}, {"instructions", ""}});
  EXPECT_EQ(r["effective_from"], nullptr);
}

// ---- knowledge ----------------------------------------------------------------------------

TEST_F(SettingsTools, KnowledgeScopesOverridesAndRenames) {
  // With scope profile the account_id is ignored, even one of the wrong type. The double space in
  // the title is stored as one, as the duplicate error further down shows.
  Json r = ok("save_knowledge", {{"scope", "profile"}, {"title", "Cennik  usług"}, {"body", "Strona: 100 zł"},
                                 {"account_id", "to nie liczba"}});
  EXPECT_EQ(r["created"], true);
  EXPECT_EQ(r["overrides_profile_entry"], false);
  const std::int64_t profile_id = r["entry"]["id"].get<std::int64_t>();
  ok("save_knowledge", {{"scope", "profile"}, {"title", "Godziny"}, {"body", "9-17"}});
  // Titles match across scopes without regard to case, so this entry overrides the profile's and
  // leaves it in place.
  r = ok("save_knowledge", {{"scope", "account"}, {"account_id", 1}, {"title", "cennik usług"}, {"body", "Konto: 90 zł"}});
  EXPECT_EQ(r["overrides_profile_entry"], true);
  EXPECT_EQ(r["entry"]["account_id"], 1);

  // Without an account the profile entries, overridden or not; with one, the account's version.
  Json list = ok("list_knowledge");
  EXPECT_EQ(list["entries"].size(), 2u);
  for (const auto& e : list["entries"]) EXPECT_EQ(e["scope"], "profile");
  EXPECT_EQ(list["account_id"], nullptr);
  list = ok("list_knowledge", {{"account_id", 1}});
  EXPECT_EQ(list["entries"][0]["scope"], "account_override");
  EXPECT_EQ(list["entries"][0]["chars"], 12);
  EXPECT_EQ(list["note"], "Entries in force for this account.");

  // The scope word is matched exactly, letter case included. A missing body is judged by whether
  // the title exists: for Godziny there is nothing to change, while Nowy would be a new entry
  // without text. A rename needs an existing entry and a title that no other entry in the scope
  // holds, compared without case.
  const struct {
    Json args;
    std::string error;
  } refused[] = {
      {{{"scope", "Profile"}, {"title", "x"}, {"body", "y"}}, "scope must be \"profile\" or \"account\""},
      {{{"scope", "account"}, {"title", "x"}, {"body", "y"}}, "account_id is required with scope \"account\""},
      {{{"scope", "account"}, {"account_id", 9}, {"title", "x"}, {"body", "y"}}, "no account with id 9"},
      {{{"scope", "profile"}, {"title", "Godziny"}}, "give body and/or new_title"},
      {{{"scope", "profile"}, {"title", "Nowy"}}, "body is required for a new entry"},
      {{{"scope", "profile"}, {"title", "Brak"}, {"new_title", "Inny"}},
       "no knowledge entry titled \"Brak\" in the profile to rename"},
      {{{"scope", "profile"}, {"title", "Godziny"}, {"new_title", "CENNIK usług"}},
       "an entry titled \"Cennik usług\" already exists in the profile"},
  };
  for (const auto& c : refused) EXPECT_EQ(failed("save_knowledge", c.args), c.error) << c.args.dump();
  EXPECT_EQ(count("SELECT count(*) FROM knowledge"), 3);

  // A rename to its own title in other case keeps the id and, without a body, the body.
  r = ok("save_knowledge", {{"scope", "profile"}, {"title", "cennik usług"}, {"new_title", "CENNIK USŁUG"}});
  // The clash check must leave out the entry being renamed; otherwise changing only the case of
  // its title would be refused.
  EXPECT_EQ(r["entry"]["id"], profile_id);
  EXPECT_EQ(r["created"], false);
  EXPECT_EQ(text("SELECT title || '|' || body FROM knowledge WHERE id = " + std::to_string(profile_id)),
            "CENNIK USŁUG|Strona: 100 zł");

  // Deleting in the account scope does not fall back to the profile, where Godziny does exist.
  EXPECT_EQ(failed("delete_knowledge", {{"scope", "account"}, {"account_id", 1}, {"title", "Godziny"}}),
            "no knowledge entry titled \"Godziny\" for account 1; see list_knowledge");
  r = ok("delete_knowledge", {{"scope", "account"}, {"account_id", 1}, {"title", "Cennik usług"}});
  // The reply gives the stored title, not the requested spelling, and reports that the profile
  // entry, by now spelled CENNIK USŁUG, is in force again.
  EXPECT_EQ(json_compact(r), R"({"account_id":1,"deleted":true,"profile_entry_applies_again":true,"title":"cennik usług"})");
  EXPECT_EQ(ok("list_knowledge", {{"account_id", 1}})["entries"][0]["scope"], "profile");
}

TEST_F(SettingsTools, ReadKnowledgeByTitleAndWordsWithinItsBudget) {
  ok("save_knowledge", {{"scope", "profile"}, {"title", "Zwroty towaru"}, {"body", "Zwrot w 14 dni."}});
  ok("save_knowledge", {{"scope", "profile"}, {"title", "Dostawa"}, {"body", "Zwroty przyjmujemy kurierem."}});
  ok("save_knowledge", {{"scope", "profile"}, {"title", "Na ul. Długiej"}, {"body", "Sklep przy ul. Długiej 5."}});

  // Requested titles are compared after trimming, collapsing spaces and ignoring case. The query
  // word zwrotów is another inflected form of Zwroty and still finds it in the body of Dostawa.
  Json r = ok("read_knowledge", {{"titles", {"  zwroty   TOWARU ", "Nie ma"}}, {"query", "zwrotów"}});
  ASSERT_EQ(r["entries"].size(), 2u);
  // The title match first, then the body-only match (score 0); no entry twice.
  EXPECT_EQ(r["entries"][0]["title"], "Zwroty towaru");
  EXPECT_EQ(r["entries"][1]["title"], "Dostawa");
  EXPECT_EQ(r["missing_titles"], Json::parse(R"(["Nie ma"])"));
  EXPECT_EQ(r["truncated"], false);
  // Two-letter words have no stems: the whole query as a substring.
  r = ok("read_knowledge", {{"query", "ul. Dł"}});
  ASSERT_EQ(r["entries"].size(), 1u);
  EXPECT_EQ(r["entries"][0]["title"], "Na ul. Długiej");

  EXPECT_EQ(failed("read_knowledge", {{"titles", Json::array()}, {"query", "  "}}), "give titles and/or query");
  EXPECT_EQ(failed("read_knowledge", {{"titles", "Dostawa"}}), "titles must be an array of strings");

  // The budget: 14,000 characters of bodies; the entry that crosses it is cut and marked, and
  // the ones after it are left out.
  exec("DELETE FROM knowledge");
  const std::string nine_thousand(9000, 'a');
  ok("save_knowledge", {{"scope", "profile"}, {"title", "A"}, {"body", nine_thousand}});
  ok("save_knowledge", {{"scope", "profile"}, {"title", "B"}, {"body", std::string(5000, 'b')}});
  ok("save_knowledge", {{"scope", "profile"}, {"title", "C"}, {"body", "c"}});
  // 9,000 and 5,000 characters fill the budget exactly, so nothing is cut and truncated stays
  // false.
  r = ok("read_knowledge", {{"titles", {"A", "B"}}});
  EXPECT_EQ(r["truncated"], false);
  EXPECT_FALSE(r["entries"][1].contains("body_truncated"));
  // The budget is spent after B, so C is dropped; truncated reports this although no body was
  // shortened.
  r = ok("read_knowledge", {{"titles", {"A", "B", "C"}}});
  EXPECT_EQ(r["truncated"], true);
  EXPECT_EQ(r["entries"].size(), 2u);
  // Saving under the title B replaces its body. At 9,000 + 5,001 the total is one over, so B keeps
  // 5,000 characters plus an ellipsis and is marked, and C is left out.
  ok("save_knowledge", {{"scope", "profile"}, {"title", "B"}, {"body", std::string(5001, 'b')}});
  r = ok("read_knowledge", {{"titles", {"A", "B", "C"}}});
  ASSERT_EQ(r["entries"].size(), 2u);
  EXPECT_EQ(r["entries"][1]["body"], std::string(5000, 'b') + "…");
  EXPECT_EQ(r["entries"][1]["body_truncated"], true);
  EXPECT_EQ(r["truncated"], true);
}

// ---- reply templates ----------------------------------------------------------------------

TEST_F(SettingsTools, ReplyTemplatesSaveAsHtmlAndKeepNameAndShortcut) {
  // Plain text turns into HTML: a blank line starts a new paragraph and a single line break
  // becomes a br element, with CRLF read as one break. The shortcut loses outer spaces and its
  // slash and is lowercased; the account_id of the wrong type is ignored in the profile scope.
  Json r = ok("save_reply_template", {{"scope", "profile"},
                                      {"name", "Podziękowanie"},
                                      {"body", "Dzień dobry {imię},\r\ndziękujemy.\n\nPozdrawiam"},
                                      {"shortcut", " /DZIEKI "},
                                      {"account_id", false}});
  EXPECT_EQ(r["created"], true);
  EXPECT_EQ(r["template"]["shortcut"], "dzieki");
  EXPECT_EQ(text("SELECT body FROM reply_templates"), "<p>Dzień dobry {imię},<br>dziękujemy.</p><p>Pozdrawiam</p>");

  // Another case of the name updates that template: the stored name and, without shortcut, the
  // shortcut stay; an empty shortcut removes it.
  r = ok("save_reply_template", {{"scope", "profile"}, {"name", "PODZIĘKOWANIE"}, {"body", "Dzięki"}});
  EXPECT_EQ(r["created"], false);
  EXPECT_EQ(text("SELECT name || '|' || shortcut FROM reply_templates"), "Podziękowanie|dzieki");
  ok("save_reply_template", {{"scope", "profile"}, {"name", "Podziękowanie"}, {"body", "Dzięki"}, {"shortcut", ""}});
  EXPECT_EQ(text("SELECT shortcut FROM reply_templates"), "");

  // The shortcut has two limits. With its slash it may have 31 characters as typed, so a slash and
  // 31 letters fail there; 31 letters without a slash pass that and fail the limit of 30 on what
  // is stored. A lone CR is a control character, unlike the CR of a CRLF pair.
  const struct {
    Json args;
    std::string error;
  } refused[] = {
      {{{"shortcut", "/" + std::string(31, 'a')}}, "shortcut is longer than 31 characters"},
      {{{"shortcut", std::string(31, 'a')}}, "The shortcut is too long (30 characters at most)."},
      {{{"body", "a\rb"}}, "body must not contain control characters"},
  };
  for (const auto& c : refused) {
    Json args = c.args;
    args["scope"] = "profile";
    args["name"] = "Inny";
    if (!args.contains("body")) args["body"] = "x";
    EXPECT_EQ(failed("save_reply_template", args), c.error) << args.dump();
  }
  EXPECT_EQ(ok("save_reply_template", {{"scope", "profile"}, {"name", "Inny"}, {"body", "x"},
                                       {"shortcut", "/" + std::string(30, 'a')}})["template"]["shortcut"],
            std::string(30, 'a'));
  EXPECT_EQ(count("SELECT count(*) FROM reply_templates"), 2);
}

TEST_F(SettingsTools, ReplyTemplateListOverridesQueriesAndBudget) {
  ok("save_reply_template", {{"scope", "profile"}, {"name", "Powitanie"}, {"body", "Dzień dobry"}});
  ok("save_reply_template", {{"scope", "profile"}, {"name", "Faktura"}, {"body", "Faktura w załączniku"}});
  Json r = ok("save_reply_template", {{"scope", "account"}, {"account_id", 1}, {"name", "powitanie"}, {"body", "Witam"}});
  EXPECT_EQ(r["overrides_profile_template"], true);
  ok("save_reply_template", {{"scope", "account"}, {"account_id", 1}, {"name", "Tylko konto"}, {"body", "Konto"}});
  // Written straight to the table: a body holding only an image has no text, and the template is
  // still listed with an empty one.
  exec("INSERT INTO reply_templates (name, name_key, body, position, created_at, updated_at) "
       "VALUES ('Pusty', 'pusty', '<p><img src=\"x\"></p>', 9, 0, 0)");

  r = ok("list_reply_templates", {{"account_id", 1}});
  std::vector<std::string> seen;
  for (const auto& t : r["templates"]) seen.push_back(t["name"].get<std::string>() + ":" + t["scope"].get<std::string>());
  // The override stands where the profile's Powitanie would, and the template that exists only for
  // the account comes last.
  EXPECT_EQ(seen, (std::vector<std::string>{"powitanie:account_override", "Faktura:profile", "Pusty:profile",
                                            "Tylko konto:account"}));
  EXPECT_EQ(r["templates"][2]["text"], "");
  // Every word of the query in the name or the text, in any case.
  r = ok("list_reply_templates", {{"query", "FAKTURA załączniku"}});
  ASSERT_EQ(r["templates"].size(), 1u);
  EXPECT_EQ(r["templates"][0]["name"], "Faktura");
  EXPECT_EQ(ok("list_reply_templates", {{"query", "faktura witam"}})["templates"].size(), 0u);

  exec("DELETE FROM reply_templates");
  // 12,000 characters use up the listing's budget exactly, so Drugi is left out and truncated is
  // set though Długi is whole.
  ok("save_reply_template", {{"scope", "profile"}, {"name", "Długi"}, {"body", std::string(12000, 'd')}});
  ok("save_reply_template", {{"scope", "profile"}, {"name", "Drugi"}, {"body", "x"}});
  r = ok("list_reply_templates");
  EXPECT_EQ(r["templates"].size(), 1u);
  EXPECT_EQ(r["truncated"], true);
  // One character more, set in the row directly, is cut back to 12,000 plus an ellipsis.
  exec("UPDATE reply_templates SET body = '" + std::string(12001, 'd') + "' WHERE name = 'Długi'");
  r = ok("list_reply_templates");
  ASSERT_EQ(r["templates"].size(), 1u);
  EXPECT_EQ(r["templates"][0]["text"], std::string(12000, 'd') + "…");
}

// Through the MCP server's call: the level decides before the body runs, and the call is logged
// with its summary either way.
TEST_F(SettingsTools, TheServerRunsTheWriteToolsAtTheOrganizeLevelOnly) {
  // A read-level host may list categories but not create one. The refusal is checked by its kind
  // rather than by its wording.
  test::RecordingToolHost reader(store_, ToolLevel::Read);
  auto refused = server::mcp_call_tool(reader, "create_mail_category", {{"name", "Pilne"}});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind, ToolError::Kind::Refused);
  EXPECT_TRUE(server::mcp_call_tool(reader, "list_mail_categories", Json::object()).ok());
  test::RecordingToolHost organizer(store_, ToolLevel::Organize);
  auto made = server::mcp_call_tool(organizer, "create_mail_category", {{"name", "Pilne"}});
  ASSERT_TRUE(made.ok()) << made.error().message;
  EXPECT_EQ(count("SELECT count(*) FROM mail_categories"), 1);
  EXPECT_EQ(organizer.mail_changed_calls, 1);
  EXPECT_EQ(text("SELECT tool || ' ' || args || ' ' || ok FROM mcp_log ORDER BY id DESC LIMIT 1"),
            "create_mail_category name=\"Pilne\" 1");
}

// A host whose profile was switched after its server started: every tool of this build that
// reaches the database refuses before reading or writing anything.
class StaleHost final : public test::RecordingToolHost {
 public:
  using RecordingToolHost::RecordingToolHost;
  // Relocks with 0, which the open profile is expected not to accept, so a tool that goes through
  // the host's lock gets the locked error.
  Result<store::StoreGuard> store_lock() override { return store::store_relock(store(), 0); }
};

TEST_F(SettingsTools, AProfileSwitchedUnderTheServerIsNeverReadOrWritten) {
  // Gives the calls rows to act on, so that a tool that slipped past the lock would have something
  // to change. The snapshot below needs them too: group_concat over an empty table is NULL, and
  // NULL would blank the whole joined string.
  exec("INSERT INTO companies (id, name, domains, created_at, updated_at) VALUES (5, 'Acme', '[\"acme.pl\"]', 1, 1);"
       "INSERT INTO clients (id, email, name, domain) VALUES (1, 'jan@acme.pl', 'Jan', 'acme.pl'), "
       "(2, 'ola@acme.pl', 'Ola', 'acme.pl');"
       "INSERT INTO rules (id, account_id, field, pattern, priority) VALUES (1, 1, 'from', 'a', 1);"
       "INSERT INTO mail_categories (id, name, name_key, keyword) VALUES (1, 'Pilne', 'pilne', 'k1')");
  StaleHost host(store_);
  // The arguments are well formed so that no call fails earlier on an argument check. Some targets
  // have no row, such as the title T, yet the lock error is still expected, so the lock has to
  // come before the lookup.
  const std::pair<std::string_view, Json> calls[] = {
      {"get_account_rules", {{"account_id", 1}}},
      {"set_account_rules", {{"account_id", 1}, {"instructions", "x"}}},
      {"add_rule", {{"account_id", 1}, {"field", "list"}, {"create_ticket", true}}},
      {"update_rule", {{"rule_id", 1}, {"priority", 2}}},
      {"remove_rule", {{"rule_id", 1}}},
      {"apply_rule", {{"rule_id", 1}}},
      {"list_mail_categories", Json::object()},
      {"create_mail_category", {{"name", "Nowa"}}},
      {"update_mail_category", {{"name", "Pilne"}, {"color", "red"}}},
      {"delete_mail_category", {{"name", "Pilne"}}},
      {"set_folder_ai_instructions", {{"folder_id", 1}, {"instructions", "x"}}},
      {"list_knowledge", Json::object()},
      {"read_knowledge", {{"query", "ceny"}}},
      {"save_knowledge", {{"scope", "profile"}, {"title", "T"}, {"body", "B"}}},
      {"delete_knowledge", {{"scope", "profile"}, {"title", "T"}}},
      {"list_reply_templates", Json::object()},
      {"save_reply_template", {{"scope", "profile"}, {"name", "N"}, {"body", "B"}}},
      {"list_companies", Json::object()},
      {"get_company", {{"company_id", 5}}},
      {"find_client", {{"query", "acme"}}},
      {"client_history", {{"company_id", 5}}},
      {"update_company", {{"company_id", 5}, {"phone", "1"}}},
      {"create_company", {{"name", "Nowa"}}},
      {"company_from_contact_domain", {{"contact_id", 1}}},
      {"merge_companies", {{"keep_id", 5}, {"merge_id", 6}}},
      {"update_contact", {{"contact_id", 1}, {"role", "x"}}},
      {"create_contact", {{"email", "nowy@acme.pl"}}},
      {"set_contact_company", {{"contact_id", 1}, {"company_id", nullptr}}},
      {"merge_contacts", {{"keep_id", 1}, {"merge_id", 2}}},
  };
  // Takes the store's ordinary lock rather than the stale host's, so it can read. json_array keeps
  // a NULL column visible as null, so a change from NULL shows as well.
  auto tables = [&] {
    auto g = store::store_lock(store_);
    return store::query_one<std::string>(
               g->conn(),
               "SELECT (SELECT group_concat(json_array(id, name, phone)) FROM companies) || '|' || "
               "(SELECT group_concat(json_array(id, company_id, role)) FROM clients) || '|' || "
               "(SELECT group_concat(json_array(id, priority)) FROM rules) || '|' || "
               "(SELECT group_concat(json_array(id, name, color)) FROM mail_categories) || '|' || "
               "(SELECT count(*) FROM knowledge) || (SELECT count(*) FROM reply_templates) || "
               "(SELECT instructions FROM accounts) || (SELECT ai_instructions FROM folders WHERE id = 1)")
        .value_or("");
  };
  const std::string before = tables();
  for (const auto& [name, args] : calls) {
    // ASSERT stops the loop at the first tool that got through, and comparing the exact message
    // shows that the refusal came from the lock.
    auto r = tool_dispatch(host, *tool_find(name), args);
    ASSERT_FALSE(r.ok()) << name;
    EXPECT_EQ(r.error().message, "profile is locked") << name;
  }
  EXPECT_EQ(tables(), before);
  EXPECT_EQ(host.mail_changed_calls, 0);
}

}  // namespace
}  // namespace torvelle::mcp::tools
