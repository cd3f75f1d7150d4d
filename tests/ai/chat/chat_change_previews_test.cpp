// The previews of proposals that change shared settings and mail state: rule changes, knowledge
// entries, folder instructions, reply templates and the marking of messages, built on a small
// profile in English and Polish, with the fallbacks that leave only the argument lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ai/assess_fixture.h"
#include "ai/chat/preview_marking.h"
#include "ai/chat/preview_rule_update.h"
#include "ai/chat/screen.h"
#include "ai/chat/tools.h"
#include "knowledge/knowledge.h"
#include "knowledge/reply_templates.h"
#include "i18n/i18n.h"
#include "mail/mail_categories.h"

namespace torvelle::chat {
namespace {

using Lines = std::vector<std::string>;

constexpr std::string_view kRuleReminder =
    "Applies to new mail; for mail already there, it works only after “Apply now” (apply_rule).";
// Expected as the last line of a marking preview whenever the call could be planned.
constexpr std::string_view kServerLine = "The change also goes to the mail server; if offline, on the next sync.";

// A tool call and the exact preview expected from it. details is compared as a whole list, so a
// missing, extra or moved line fails the case.
struct PreviewCase {
  const char* name;
  Json args;
  std::string title;
  Lines details;
};

// Adds a second account to the base profile, whose account 1 and folders 1 (INBOX) and 3
// (Archiwum) the cases refer to. Two accounts are needed to see a profile entry overridden more
// than once and to tell account names apart.
class ChatChangePreviews : public ai::test::AssessDb {
 protected:
  ChatChangePreviews() {
    // The UI language is shared by the whole process and takes effect when a preview is built, so
    // the English tables hold only while English is set. Tests switch to Polish near their end,
    // and the destructor leaves Polish behind even after a failed assertion.
    i18n::set_ui_language(i18n::kEnglish);
    exec("INSERT INTO accounts (id, name, email, username, imap_host, imap_port, imap_security, smtp_host, smtp_port, "
         "smtp_security) VALUES (2, 'Biuro', 'biuro@firma.example', 'biuro', 'h', 993, 'tls', 'h', 465, 'tls')");
  }
  ~ChatChangePreviews() override { i18n::set_ui_language(i18n::kPolish); }

  // The preview the framework builds, whatever the screening would say of the call.
  ActionPreview built(std::string name, Json args) {
    return action_preview_build(conn_, ToolCall{"c1", std::move(name), std::move(args)}, std::nullopt);
  }
  // The cases of a table share one database and rely on a preview changing nothing: an entry whose
  // deletion was previewed is still there for the next case. The messages carry the tool name and
  // arguments because failures of different cases come from the same two checks.
  void expect_cases(const std::vector<PreviewCase>& cases) {
    for (const auto& c : cases) {
      const auto p = built(c.name, c.args);
      EXPECT_EQ(p.title, c.title) << c.name << " " << c.args.dump();
      EXPECT_EQ(p.details, c.details) << c.name << " " << c.args.dump();
    }
  }
  std::string run_title(const char* name) { return "Run: " + tool_label(name); }
};

TEST_F(ChatChangePreviews, RuleChangesShowEachChangedSettingBeforeAndAfter) {
  auto faktury = mail_categories::mail_category_insert(conn_, "Faktury");
  ASSERT_TRUE(faktury.ok());
  // Rule 5 has a priority, a target folder and a category, and rule 6 has none of them, so a
  // change can be seen both from a value and from its absence. The category is inserted first
  // because the link needs its id.
  exec("INSERT INTO rules (id, account_id, field, pattern, priority, move_to) VALUES "
       "(5, 1, 'subject', 'faktura', 2, 3), (6, 1, 'from', 'a@b.example', NULL, NULL);"
       "INSERT INTO rule_categories (rule_id, category_id) VALUES (5, " + std::to_string(*faktury) + ")");
  // The title describes the rule as stored, not as changed: it still says “faktura” when the
  // pattern becomes “rachunek”. The priority is part of it only where the rule has one.
  const std::string five = "Change rule #5 (pomoc@firma.example): subject contains “faktura” → priority 2 (high)";
  const std::string six = "Change rule #6 (pomoc@firma.example): sender = a@b.example";
  const std::string reminder(kRuleReminder);
  // Only keys present in the call give a line. An omitted key leaves the setting alone, while null
  // or an empty array clears it: priority null gives “no priority”, and no source folders means
  // the inbox. Priority, moving, watched folders and ticket come in that order. Categories are
  // matched without regard to case, so removing “faktury” takes “Faktury” away. Argument lines are
  // sorted by key and put strings in quotes, which tells the text „5” from the number 5.
  const std::vector<PreviewCase> cases{
      {"update_rule", {{"rule_id", 5}}, five, {"No changes", reminder}},
      // The new condition keeps the old field and shows the pattern without surrounding blanks.
      {"update_rule", {{"rule_id", 5}, {"pattern", "  rachunek "}}, five,
       {"Condition: subject contains “faktura” → subject contains “rachunek”", reminder}},
      {"update_rule", {{"rule_id", 6}, {"field", "domain"}}, six,
       {"Condition: sender = a@b.example → sender domain = a@b.example", reminder}},
      // A value equal to the stored one still shows its line.
      {"update_rule", {{"rule_id", 5}, {"priority", 2}}, five, {"Priority: 2 (high) → 2 (high)", reminder}},
      {"update_rule",
       {{"rule_id", 5}, {"priority", nullptr}, {"move_to_folder_id", nullptr}, {"source_folder_ids", Json::array()}},
       five,
       {"Priority: 2 (high) → no priority", "Moving: „Archiwum” → doesn't move", "Watched folders: inbox → inbox",
        reminder}},
      {"update_rule",
       {{"rule_id", 6}, {"move_to_folder_id", 3}, {"source_folder_ids", {1, 3}}, {"create_ticket", true}}, six,
       {"Moving: doesn't move → „Archiwum”", "Watched folders: inbox → „INBOX”, „Archiwum”",
        "Always a ticket: no → yes", reminder}},
      // A category that does not exist yet is named once more below the change.
      {"update_rule", {{"rule_id", 5}, {"add_categories", {"Pilne"}}}, five,
       {"Mail categories: „Faktury” → „Faktury”, „Pilne”", "A new mail category will be created: „Pilne”",
        reminder}},
      {"update_rule", {{"rule_id", 5}, {"remove_categories", {"faktury"}}}, five,
       {"Mail categories: „Faktury” → none", reminder}},
      // What the change would refuse, a missing rule, or an id that is not an integer: the
      // argument lines only, with no reminder.
      {"update_rule", {{"rule_id", 5}, {"priority", 9}}, five, {"priority: 9", "rule_id: 5"}},
      {"update_rule", {{"rule_id", 66}, {"priority", 1}}, "Change rule #66 (no such rule)",
       {"priority: 1", "rule_id: 66"}},
      {"update_rule", {{"rule_id", "5"}}, "Change rule (no number)", {"rule_id: „5”"}},
  };
  expect_cases(cases);

  // The tool refuses priority 9, so the labels of such numbers are checked on the function itself:
  // 9 takes the words “unimportant” and -1 “to assess”.
  EXPECT_EQ(rule_priority_label(9), "9 (unimportant)");
  EXPECT_EQ(rule_priority_label(-1), "-1 (to assess)");

  i18n::set_ui_language(i18n::kPolish);
  // create_ticket false equals the stored value and still gives a line, “nie → nie”, because its
  // presence in the call counts, not a difference.
  const auto p = built("update_rule", {{"rule_id", 5}, {"priority", nullptr}, {"create_ticket", false}});
  EXPECT_EQ(p.title, "Zmienić regułę #5 (pomoc@firma.example): temat zawiera „faktura” → priorytet 2 (wysoki)");
  EXPECT_EQ(p.details, (Lines{"Priorytet: 2 (wysoki) → bez priorytetu", "Zawsze zgłoszenie: nie → nie",
                              "Dotyczy nowej poczty; na poczcie, która już jest, działa dopiero po „Zastosuj teraz” "
                              "(apply_rule)."}));
  EXPECT_EQ(built("update_rule", {{"rule_id", 6}, {"source_folder_ids", Json::array()}}).details[0],
            "Obserwowane foldery: skrzynka odbiorcza → skrzynka odbiorcza");
}

TEST_F(ChatChangePreviews, KnowledgeEntriesSayWhichScopeChangesAndWhatStaysInForce) {
  // One profile entry that both accounts override (their titles differ only in case and spacing).
  ASSERT_TRUE(knowledge::knowledge_insert_row(conn_, std::nullopt, "Cennik", "Stary cennik").ok());
  // Titles are compared trimmed and without case, so “cennik” and “CENNIK  ” both override
  // “Cennik” and the count expected below is 2.
  ASSERT_TRUE(knowledge::knowledge_insert_row(conn_, 1, "cennik", "Cennik konta").ok());
  ASSERT_TRUE(knowledge::knowledge_insert_row(conn_, 2, "CENNIK  ", "Cennik biura").ok());
  // “Godziny” exists for account 2 alone. Saving it for account 1 is therefore a new entry, and
  // deleting it from account 2 leaves no profile entry to fall back on, which changes the closing
  // lines.
  ASSERT_TRUE(knowledge::knowledge_insert_row(conn_, 2, "Godziny", "8-16").ok());
  const std::string profile = "Scope: profile (all accounts)";
  const std::string overrides = "Accounts with their own entry with this title (2) keep using it";
  const std::string change = "Change the knowledge base entry “Cennik”";
  // The heading quotes the title from the call, trimmed, not the stored spelling: “ CENNIK”
  // becomes “CENNIK”. The text lines depend on the body: a different one gives before and after,
  // the same one gives “Text unchanged”, and a call with only new_title gives the title line and
  // nothing about the text. An account entry named like a profile entry is said to replace it, and
  // its deletion brings the profile entry back.
  const std::vector<PreviewCase> cases{
      {"save_knowledge", {{"scope", "profile"}, {"title", " Cennik"}, {"body", "Nowy cennik"}}, change,
       {profile, "Text before: “Stary cennik”", "Text after: “Nowy cennik”", overrides}},
      {"save_knowledge", {{"scope", "profile"}, {"title", "Cennik"}, {"body", "Stary cennik"}}, change,
       {profile, "Text unchanged", overrides}},
      {"save_knowledge", {{"scope", "profile"}, {"title", "Cennik"}, {"new_title", "Cennik 2026"}}, change,
       {profile, "Title: “Cennik” → “Cennik 2026”", overrides}},
      {"save_knowledge", {{"scope", "profile"}, {"title", "Urlopy"}, {"body", "Lipiec"}},
       "Save a new knowledge base entry “Urlopy”", {profile, "Text: “Lipiec”"}},
      // The account's own entry over the profile's: the longer scope line, no override count.
      {"save_knowledge", {{"scope", "account"}, {"account_id", 1}, {"title", " CENNIK"}, {"body", "Inny"}},
       "Change the knowledge base entry “CENNIK”",
       {"Scope: account pomoc@firma.example only (replaces the profile entry with this title there)",
        "Text before: “Cennik konta”", "Text after: “Inny”"}},
      {"save_knowledge", {{"scope", "account"}, {"account_id", 1}, {"title", "Godziny"}, {"body", "9-17"}},
       "Save a new knowledge base entry “Godziny”",
       {"Scope: account pomoc@firma.example only", "Text: “9-17”"}},
      {"delete_knowledge", {{"scope", "account"}, {"account_id", 1}, {"title", "Cennik"}},
       "Delete the knowledge base entry “Cennik”",
       {"Scope: account pomoc@firma.example only (replaces the profile entry with this title there)",
        "Text: “Cennik konta”", "After deletion, the profile entry with this title applies to this account again",
        "This can't be undone"}},
      {"delete_knowledge", {{"scope", "account"}, {"account_id", 2}, {"title", "godziny"}},
       "Delete the knowledge base entry “godziny”",
       {"Scope: account biuro@firma.example only", "Text: “8-16”", "The entry will be removed from this account",
        "This can't be undone"}},
      {"delete_knowledge", {{"scope", "profile"}, {"title", "Cennik"}}, "Delete the knowledge base entry “Cennik”",
       {profile, "Text: “Stary cennik”", "The entry will be removed for all accounts",
        "Accounts with their own entry with this title keep it (2)", "This can't be undone"}},
      // What the tool refuses: a title nobody has, a scope it does not know.
      {"delete_knowledge", {{"scope", "profile"}, {"title", "Brak"}}, run_title("delete_knowledge"),
       {"scope: „profile”", "title: „Brak”"}},
      {"save_knowledge", {{"scope", "team"}, {"title", "Cennik"}, {"body", "x"}}, run_title("save_knowledge"),
       {"body: „x”", "scope: „team”", "title: „Cennik”"}},
  };
  expect_cases(cases);
  // The flag is checked apart from the table, which compares only title and details.
  EXPECT_TRUE(built("delete_knowledge", {{"scope", "profile"}, {"title", "Cennik"}}).destructive);

  // Only the old text is cut; the new one is shown whole.
  const std::string long_body(700, 'n');
  // account_id IS NULL picks the profile row. Its 650 characters pass the limit of 600, so 600 and
  // an ellipsis are expected, while the 700 of the new text stay.
  exec("UPDATE knowledge SET body = '" + std::string(650, 'o') + "' WHERE account_id IS NULL");
  const auto cut = built("save_knowledge", {{"scope", "profile"}, {"title", "Cennik"}, {"body", long_body}});
  // Scope, before, after and the override count make four lines. The assertion stops the test
  // before the indexes below could run past the end.
  ASSERT_EQ(cut.details.size(), 4u);
  EXPECT_EQ(cut.details[1], "Text before: “" + std::string(600, 'o') + "…”");
  EXPECT_EQ(cut.details[2], "Text after: “" + long_body + "”");

  i18n::set_ui_language(i18n::kPolish);
  const auto p = built("delete_knowledge", {{"scope", "profile"}, {"title", "Cennik"}});
  EXPECT_EQ(p.title, "Usunąć z bazy wiedzy wpis „Cennik”");
  EXPECT_EQ(p.details[0], "Zakres: profil (wszystkie konta)");
  EXPECT_EQ(p.details[3], "Konta z własnym wpisem o tym tytule zachowają go (2)");
  EXPECT_EQ(built("save_knowledge", {{"scope", "profile"}, {"title", "Cennik"}, {"body", "x"}}).details.back(),
            "Na kontach z własnym wpisem o tym tytule (2) dalej obowiązuje ich wpis");
}

TEST_F(ChatChangePreviews, FolderInstructionsSayWhatAppliesAfterwards) {
  // Three states are needed: folder 1 has instructions and nothing above it, folder 4 has its own
  // below folder 1, and folder 3 has none. Deleting from folder 4 thus falls back to INBOX, and
  // deleting from folder 1 leaves nothing.
  exec("UPDATE folders SET ai_instructions = 'Grzecznie' WHERE id = 1;"
       "INSERT INTO folders (id, account_id, path, name, role, parent_path, ai_instructions) VALUES "
       "(4, 1, 'INBOX/Faktury', 'Faktury', '', 'INBOX', 'Szybko')");
  // This line and the next are expected when text remains after the change; a deletion says
  // instead what applies from then on.
  const std::string applies =
      "They apply to reply suggestions and the assistant for mail in this folder and its subfolders without their own "
      "instructions";
  const std::string sent = "They are sent to the AI provider with the request";
  const std::string account = "Account: pomoc@firma.example";
  // The verb follows from the text before and after: none before gives “Set”, text on both sides
  // gives “Change”, and an empty new text gives “Delete”. The new text is trimmed, line break
  // included, so “ Krótko\r\n” is shown as “Krótko”.
  const std::vector<PreviewCase> cases{
      {"set_folder_ai_instructions", {{"folder_id", 3}, {"instructions", " Krótko\r\n"}},
       "Set the AI instructions of the folder “Archiwum”",
       {account, "Folder: “Archiwum”", "Instructions after: “Krótko”", applies, sent}},
      {"set_folder_ai_instructions", {{"folder_id", 4}, {"instructions", "Dokładnie"}},
       "Change the AI instructions of the folder “INBOX/Faktury”",
       {account, "Folder: “INBOX/Faktury”", "Instructions before: “Szybko”", "Instructions after: “Dokładnie”",
        applies, sent}},
      {"set_folder_ai_instructions", {{"folder_id", 4}, {"instructions", ""}},
       "Delete the AI instructions of the folder “INBOX/Faktury”",
       {account, "Folder: “INBOX/Faktury”", "Instructions before: “Szybko”",
        "After deletion, the folder uses the instructions of the parent folder “INBOX”"}},
      {"set_folder_ai_instructions", {{"folder_id", 1}, {"instructions", ""}},
       "Delete the AI instructions of the folder “INBOX”",
       {account, "Folder: “INBOX”", "Instructions before: “Grzecznie”",
        "After deletion, the folder has no AI instructions"}},
      // No such folder, nothing to remove, the same text again: the argument lines.
      {"set_folder_ai_instructions", {{"folder_id", 99}, {"instructions", "x"}},
       run_title("set_folder_ai_instructions"), {"folder_id: 99", "instructions: „x”"}},
      {"set_folder_ai_instructions", {{"folder_id", 3}, {"instructions", ""}},
       run_title("set_folder_ai_instructions"), {"folder_id: 3", "instructions: „”"}},
      {"set_folder_ai_instructions", {{"folder_id", 4}, {"instructions", "Szybko"}},
       run_title("set_folder_ai_instructions"), {"folder_id: 4", "instructions: „Szybko”"}},
  };
  expect_cases(cases);

  i18n::set_ui_language(i18n::kPolish);
  const auto p = built("set_folder_ai_instructions", {{"folder_id", 4}, {"instructions", ""}});
  EXPECT_EQ(p.title, "Usunąć wskazówki AI folderu „INBOX/Faktury”");
  EXPECT_EQ(p.details, (Lines{"Konto: pomoc@firma.example", "Folder: „INBOX/Faktury”", "Wskazówki przed: „Szybko”",
                              "Po usunięciu folder bierze wskazówki z folderu nadrzędnego „INBOX”"}));
}

TEST_F(ChatChangePreviews, ReplyTemplatesShowScopeShortcutAndText) {
  // The body is stored as HTML but previewed as plain text, with a blank line between the two
  // paragraphs.
  ASSERT_TRUE(knowledge::reply_template_insert_row(conn_, std::nullopt, "Podziękowanie",
                                                 "<p>Dziękuję za wiadomość.</p><p>Pozdrawiam</p>", "dzieki")
                  .ok());
  ASSERT_TRUE(knowledge::reply_template_insert_row(conn_, 1, "podziękowanie", "<p>Dzięki</p>", "").ok());
  // This name matches “Podziękowanie” only if Ę and ę count as the same letter, so the expected
  // count of 2 also checks case folding beyond ASCII.
  ASSERT_TRUE(knowledge::reply_template_insert_row(conn_, 2, "PODZIĘKOWANIE", "<p>Dzięki z biura</p>", "").ok());
  const std::string profile = "Scope: profile (all accounts)";
  // Expected for added templates and left out for changed ones.
  const std::string braces = "Fields in braces {…} are filled in when inserted into a reply";
  const std::string before = "Text before: “Dziękuję za wiadomość.\n\nPozdrawiam”";
  const std::string change = "Change the reply template “Podziękowanie”";
  const std::string kept = "Accounts with their own version of this template (2) keep using it";
  const std::string long_text(900, 'x');
  // A shortcut is shown with a slash and compared without it, so “/dzieki” equals the stored
  // “dzieki” and counts as unchanged. With no stored shortcut, an omitted or empty one gives no
  // line. Names match without case, and the heading repeats the spelling of the call. The account
  // scope needs an account_id: without it the call falls back to the argument lines, as an unknown
  // scope does.
  const std::vector<PreviewCase> cases{
      {"save_reply_template", {{"scope", "profile"}, {"name", "Powitanie"}, {"body", " Dzień dobry\r\n"}},
       "Add the reply template “Powitanie”", {profile, "Text: “Dzień dobry”", braces}},
      {"save_reply_template", {{"scope", "profile"}, {"name", "Długa"}, {"body", long_text}, {"shortcut", "dl"}},
       "Add the reply template “Długa”", {profile, "Shortcut: /dl", "Text: “" + long_text + "”", braces}},
      {"save_reply_template", {{"scope", "profile"}, {"name", "Powitanie"}, {"body", "x"}, {"shortcut", ""}},
       "Add the reply template “Powitanie”", {profile, "Text: “x”", braces}},
      // The stored shortcut: kept when not given or given again, removed by an empty one.
      {"save_reply_template", {{"scope", "profile"}, {"name", "podziękowanie"}, {"body", "Dzięki!"}},
       "Change the reply template “podziękowanie”",
       {profile, "Shortcut: /dzieki (unchanged)", before, "Text after: “Dzięki!”", kept}},
      {"save_reply_template",
       {{"scope", "profile"}, {"name", "Podziękowanie"}, {"body", "Dzięki!"}, {"shortcut", "/dzieki"}}, change,
       {profile, "Shortcut: /dzieki (unchanged)", before, "Text after: “Dzięki!”", kept}},
      {"save_reply_template", {{"scope", "profile"}, {"name", "Podziękowanie"}, {"body", "Dzięki!"}, {"shortcut", ""}},
       change, {profile, "The shortcut /dzieki will be removed", before, "Text after: “Dzięki!”", kept}},
      {"save_reply_template",
       {{"scope", "profile"}, {"name", "Podziękowanie"}, {"body", "Dzięki!"}, {"shortcut", "dz"}}, change,
       {profile, "Shortcut: /dz", before, "Text after: “Dzięki!”", kept}},
      // An account's own version: the longer scope line and no override count.
      {"save_reply_template", {{"scope", "account"}, {"account_id", 1}, {"name", "Podziękowanie"}, {"body", "Hej"}},
       "Change the reply template “Podziękowanie”",
       {"Scope: account pomoc@firma.example only (replaces the profile reply template with this name there)",
        "Text before: “Dzięki”", "Text after: “Hej”"}},
      {"save_reply_template", {{"scope", "account"}, {"account_id", 2}, {"name", "Nowa"}, {"body", "Hej"}},
       "Add the reply template “Nowa”", {"Scope: account biuro@firma.example only", "Text: “Hej”", braces}},
      {"save_reply_template", {{"scope", "team"}, {"name", "Nowa"}, {"body", "Hej"}}, run_title("save_reply_template"),
       {"body: „Hej”", "name: „Nowa”", "scope: „team”"}},
      {"save_reply_template", {{"scope", "account"}, {"name", "Nowa"}, {"body", "Hej"}},
       run_title("save_reply_template"), {"body: „Hej”", "name: „Nowa”", "scope: „account”"}},
  };
  expect_cases(cases);

  i18n::set_ui_language(i18n::kPolish);
  const auto p = built("save_reply_template", {{"scope", "profile"}, {"name", "Podziękowanie"}, {"body", "Dzięki!"}});
  EXPECT_EQ(p.title, "Zmienić gotową odpowiedź „Podziękowanie”");
  EXPECT_EQ(p.details, (Lines{"Zakres: profil (wszystkie konta)", "Skrót: /dzieki (bez zmian)",
                              "Treść przed: „Dziękuję za wiadomość.\n\nPozdrawiam”", "Treść po: „Dzięki!”",
                              "Na kontach z własną wersją tej odpowiedzi (2) dalej obowiązuje ich wersja"}));
}

class ChatMarkPreviews : public ChatChangePreviews {
 protected:
  // `n` unread messages in the inbox, one a minute before now, from the same sender.
  void unread_messages(int n) {
    // The recursive query counts from 1 to n, so one statement inserts all rows with their own uid
    // and subject. n has to be at least 1, as the first row comes before the limit is tested. A
    // larger i means an older message: “Masowa 1” is one minute old and “Masowa 800” is 800.
    exec("WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < " + std::to_string(n) +
         ") INSERT INTO messages (folder_id, uid, subject, from_name, from_addr, to_addrs, date, outgoing, preview, "
         "body_text, body_html) SELECT 1, 10000 + i, 'Masowa ' || i, 'Lista', 'lista@news.example', '', " +
         std::to_string(kNow) + " - 60 * i, 0, '', '', '' FROM k");
  }
};

TEST_F(ChatMarkPreviews, MessagesByIdAreListedAndMissingOnesNamed) {
  std::vector<std::int64_t> ids;
  // Dates go back one second at a time, so the order of the ids is also newest first.
  for (int i = 0; i < 12; ++i) ids.push_back(add_message(std::nullopt, kNow - i));
  // A subject of 90 characters passes the limit of 80 and is expected as 80 and an ellipsis.
  exec("UPDATE messages SET subject = '" + std::string(90, 's') + "' WHERE id = " + std::to_string(ids[0]));
  const std::string server(kServerLine);
  const std::string first = "“" + std::string(80, 's') + "…” from klient@klient.example (INBOX)";
  const std::string plain = "“Temat” from klient@klient.example (INBOX)";

  // Ten messages are listed in full, then the rest as a number: 12 - 10 = 2. With the server line
  // that makes 10 + 1 + 1 = 12 details, which only happens to equal the number of messages.
  const auto twelve = built("mark_messages", {{"message_ids", ids}, {"read", true}});
  EXPECT_EQ(twelve.title, "Mark as read: 12 messages");
  ASSERT_EQ(twelve.details.size(), 12u);
  EXPECT_EQ(twelve.details[0], first);
  EXPECT_EQ(twelve.details[9], plain);
  EXPECT_EQ(twelve.details[10], "…and 2 more");
  EXPECT_EQ(twelve.details[11], server);
  EXPECT_FALSE(twelve.destructive);

  // Several changes are joined in the title, as in “Mark as read, unflag”. The count covers the
  // messages found: of the four ids in the first case one is real and given twice, so it is 1 and
  // the noun is singular. A call that asks for no change, or that has both ids and a filter, is
  // refused, and its title has the noun without a number.
  const std::vector<PreviewCase> cases{
      // Repeated ids count once; missing ones are named after the listed messages.
      {"mark_messages", {{"message_ids", {ids[1], 999, ids[1], 998}}, {"read", true}, {"flagged", false}},
       "Mark as read, unflag: 1 message", {plain, "Skipped (no such messages): #999, #998", server}},
      // A category to be made is noted first; the action names it.
      {"mark_messages", {{"message_ids", {ids[1]}}, {"add_categories", {"Pilne"}}},
       "Add categories „Pilne”: 1 message", {"A new mail category will be created: „Pilne”", plain, server}},
      // What the plan refuses: the argument lines, the title without a count.
      {"mark_messages", {{"message_ids", {ids[1]}}}, "Change state: messages", {"message_ids: [" +
                                                                                 std::to_string(ids[1]) + "]"}},
      {"mark_messages", {{"message_ids", {ids[1]}}, {"filter", {{"unread", true}}}, {"flagged", true}},
       "Flag: messages",
       {"filter: {\"unread\":true}", "flagged: true", "message_ids: [" + std::to_string(ids[1]) + "]"}},
  };
  expect_cases(cases);

  i18n::set_ui_language(i18n::kPolish);
  auto p = built("mark_messages", {{"message_ids", {ids[1]}}, {"read", true}, {"flagged", false}});
  EXPECT_EQ(p.title, "Oznaczyć jako przeczytane, zdjąć flagę: 1 wiadomość");
  EXPECT_EQ(p.details[0], "„Temat” od klient@klient.example (INBOX)");
  EXPECT_EQ(p.details[1], "Zmiana trafi też na serwer pocztowy; bez połączenia przy następnej synchronizacji.");
  EXPECT_EQ(built("mark_messages", {{"message_ids", {ids[1]}}}).title, "Zmienić stan: wiadomości");
}

TEST_F(ChatMarkPreviews, AFilterIsShownInWordsWithWhatChangesNowAndLater) {
  // 800 matches exceed the 500 that one call changes, leaving 800 - 500 = 300 for the next.
  unread_messages(800);
  const std::string server(kServerLine);
  const auto broad = built("mark_messages", {{"filter", {{"from", " news.example "}}}, {"read", true}});
  EXPECT_EQ(broad.title, "Mark as read: 500 messages");
  EXPECT_EQ(broad.details, (Lines{"Sender contains “news.example”",
                                  "800 messages match; the 500 newest will change now, the other 300 on the next call",
                                  server}));
  i18n::set_ui_language(i18n::kPolish);
  EXPECT_EQ(built("mark_messages", {{"filter", {{"from", "news.example"}}}, {"read", true}}).details[1],
            "Pasuje 800 wiadomości; teraz zmieni się 500 najnowszych, pozostałe 300 przy kolejnym wywołaniu");
  i18n::set_ui_language(i18n::kEnglish);

  auto pilne = mail_categories::mail_category_insert(conn_, "Pilne");
  ASSERT_TRUE(pilne.ok());
  const char* tz = std::getenv("TZ");
  // Copied before setenv, which may invalidate the pointer; tz itself serves later only to tell
  // whether TZ was set.
  const std::string saved_tz = tz ? tz : "";
  // The dates in the first case span the end of summer time. 22:00 UTC on 25 October is 00:00 at
  // UTC+2, and 03:00 UTC the next day is 04:00 at UTC+1: five hours pass while the clock moves
  // four. A single fixed offset would get one of them wrong.
  setenv("TZ", "Europe/Warsaw", 1);
  // A folder role without an account is marked “(all accounts)”. Criteria that are false still say
  // something: unread false reads “Read only” and flagged false “Unflagged only”. Zero changes is
  // a valid preview with a count, whereas an unknown filter key is refused and gives the argument
  // lines.
  const std::vector<PreviewCase> cases{
      // Every criterion, in the order the lines come.
      {"mark_messages",
       {{"filter",
         {{"account_id", 1},
          {"folder_id", 1},
          {"folder_role", "inbox"},
          {"from", "lista"},
          {"query", "Masowa"},
          {"category", {"pilne"}},
          {"unread", true},
          {"flagged", false},
          {"date_from", "2025-10-25T22:00:00Z"},
          {"date_to", "2025-10-26T03:00:00Z"}}},
        {"flagged", true}},
       "Flag: 0 messages",
       {"Account: pomoc@firma.example", "Folder: „INBOX”", "Folders: Inbox", "Sender contains “lista”",
        "Search words: “Masowa”", "With mail category: „Pilne”", "Unread only", "Unflagged only",
        "From: 2025-10-26 00:00", "Older than: 2025-10-26 04:00",
        "0 messages will change (those already in this state are skipped)", server}},
      {"mark_messages", {{"filter", {{"folder_role", "junk"}, {"unread", false}}}, {"read", false}},
       "Mark as unread: 0 messages",
       {"Folders: Spam (all accounts)", "Read only", "0 messages will change (those already in this state are skipped)",
        server}},
      {"mark_messages", {{"filter", {{"folder_id", 3}, {"flagged", true}}}, {"read", true}}, "Mark as read: 0 messages",
       {"Folder: „Archiwum”", "Flagged only", "0 messages will change (those already in this state are skipped)",
        server}},
      {"mark_messages", {{"filter", {{"from", "Masowa 7"}}}, {"remove_categories", {"Pilne"}}},
       "Remove categories „Pilne”: 0 messages",
       {"Sender contains “Masowa 7”", "0 messages will change (those already in this state are skipped)", server}},
      {"mark_messages", {{"filter", {{"unknown", 1}}}, {"read", true}}, "Mark as read: messages",
       {"filter: {\"unknown\":1}", "read: true"}},
  };
  expect_cases(cases);
  // expect_cases uses EXPECT, so a failed case still reaches this restore, and the ASSERT on the
  // category comes before TZ is changed.
  if (tz) setenv("TZ", saved_tz.c_str(), 1); else unsetenv("TZ");

  i18n::set_ui_language(i18n::kPolish);
  const auto junk = built("mark_messages", {{"filter", {{"folder_role", "junk"}}}, {"read", true}});
  EXPECT_EQ(junk.details[0], "Foldery: Spam (wszystkie konta)");
  EXPECT_EQ(junk.title, "Oznaczyć jako przeczytane: 0 wiadomości");
  // With account_id given, the account line takes index 0, the folder line moves to 1, and the
  // suffix for all accounts is dropped.
  EXPECT_EQ(built("mark_messages", {{"filter", {{"folder_role", "inbox"}, {"account_id", 2}}}, {"read", true}})
                .details[1],
            "Foldery: Odebrane");
  EXPECT_EQ(folder_role_label("custom"), "custom");
}

}  // namespace
}  // namespace torvelle::chat
