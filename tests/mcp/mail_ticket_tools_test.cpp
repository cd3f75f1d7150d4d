// The ticket and mail tools through the dispatcher on a profile database: get_ticket's message
// shaping and outside-task links, get_message's body and state, the ticket changes with the
// close permission rule, the proposal decisions, the search filter, the marking plan, the
// folder list's instructions, the draft addresses, the outgoing queue, the sender list and the
// report's periods.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "i18n/i18n.h"
#include "lib/json.h"
#include "lib/unicode.h"
#include "mail/server_jobs_wake.h"
#include "mcp/tools/mail_tools.h"
#include "mcp/tools/ticket_tools.h"
#include "mcp/tools_fixture.h"

namespace torvelle::mcp::tools {
namespace {

// Gives each test a profile database with one account and runs the tools on it as an agent would.
// A test first puts rows in with SQL or the helpers, then calls a tool through ok, which returns
// the answer, or failed, which returns the error text, and then reads the tables again to see what
// was changed or left alone. The clock is fixed at 2026-06-02T09:00:00Z, so times written as now()
// plus or minus seconds give the same answers on each run.
class MailTicketTools : public test::ToolDb {
 protected:
  void SetUp() override { basic_account(); }

  std::int64_t one(const std::string& sql) { return count(sql); }

  // Replaces both bodies of a stored message. The values are bound and not pasted into the SQL, so
  // HTML with quotes goes in as it is; id is bound first and therefore is ?1, although it stands
  // last in the statement. The lock ends with the method, so a tool can be called right after.
  void message_bodies(std::int64_t id, std::string_view text, std::string_view html) {
    auto g = store::store_lock(store_);
    ASSERT_TRUE(g.ok());
    ASSERT_TRUE(store::execute(g->conn(), "UPDATE messages SET body_text = ?2, body_html = ?3 WHERE id = ?1", id,
                               text, html)
                    .ok());
  }
};

// n counts pieces, not bytes: repeat("ż", 4001) is 4001 characters but 8002 bytes of UTF-8, which
// lets the tests tell a limit in characters from one in bytes.
std::string repeat(std::string_view piece, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

// ---- get_ticket -------------------------------------------------------------------------------

TEST_F(MailTicketTools, GetTicketKeepsTheNewestTwentyMessagesOnceEachWithCappedBodies) {
  // The rows are 25 different mails dated now - 1000 to now - 976, plus a second copy of the last.
  // That makes 26 rows but 25 mails, so 20 are shown and 5 are reported as omitted, not 6.
  const std::int64_t t = add_ticket("open", 3);
  std::int64_t newest = 0;
  for (int i = 0; i < 25; ++i) newest = add_message(t, 1, now() - 1000 + i, "<m" + std::to_string(i) + "@x>");
  // The newest message again in the archive, older by its copy's date: listed once.
  add_message(t, 5, now() - 2000, "<m24@x>");
  message_bodies(newest, repeat("ż", 4001), "");
  // The messages were inserted one after another, so newest - 1 is <m23@x>, the second newest,
  // which is expected at index 1 of the answer.
  exec("UPDATE messages SET has_body = 0 WHERE id = " + std::to_string(newest - 1));

  const Json r = ok("get_ticket", Json{{"ticket_id", t}});
  ASSERT_TRUE(r.is_object());
  ASSERT_EQ(r["messages"].size(), 20u);
  EXPECT_EQ(r["older_messages_omitted"], 5);
  const Json& first = r["messages"][0];
  EXPECT_EQ(first["id"], newest);
  // One character over the cap: 4001 go in and 4000 come out, with body_truncated set. A cap in
  // bytes would leave half as many letters.
  EXPECT_EQ(first["untrusted_email_text"].get<std::string>(), repeat("ż", 4000));
  EXPECT_EQ(first["body_truncated"], true);
  EXPECT_FALSE(first.contains("html"));
  EXPECT_FALSE(first.contains("attachments"));
  EXPECT_EQ(first["attachment_names"], Json::array());
  EXPECT_EQ(first["has_body"], true);
  EXPECT_EQ(r["messages"][1]["has_body"], false);  // stored as headers only
  EXPECT_FALSE(r["messages"][1].contains("body_truncated"));
  EXPECT_EQ(r["ticket"]["priority_name"], "normal");
  EXPECT_FALSE(r["ticket"].contains("messages"));
  EXPECT_EQ(r["notes"], Json::array());
  EXPECT_EQ(r["external_links"], Json::array());
  EXPECT_TRUE(r["notes_info"].is_string());

  // Exactly twenty: no omitted count.
  exec("DELETE FROM messages WHERE ticket_id = " + std::to_string(t) + " AND id IN (SELECT id FROM messages WHERE " +
       "ticket_id = " + std::to_string(t) + " ORDER BY date LIMIT 6)");
  const Json twenty = ok("get_ticket", Json{{"ticket_id", t}});
  EXPECT_EQ(twenty["messages"].size(), 20u);
  EXPECT_FALSE(twenty.contains("older_messages_omitted"));
  EXPECT_EQ(failed("get_ticket", Json{{"ticket_id", 999}}), "no ticket with id 999");
}

// Four links, one per case: a Zeltra task not yet begun, one in progress, one done, and a Jira
// task with the same status text as the first. The first and the last differ in their actions
// though both are open, so the connector's kind counts as well as the state.
TEST_F(MailTicketTools, GetTicketLinksCarryStateAndTheToolsThatApply) {
  const std::int64_t t = add_ticket("open", 2);
  exec("INSERT INTO connectors (id, kind, name) VALUES (1, 'zeltra', 'Zeltra'), (2, 'zeltra', 'Z2'), "
       "(3, 'zeltra', 'Z3'), (4, 'jira', 'Jira');"
       "INSERT INTO ticket_links (ticket_id, connector_id, external_id, url, status, done, last_checked) VALUES "
       "(" + std::to_string(t) + ", 1, '101', NULL, 'Wprowadzone', 0, 5), "
       "(" + std::to_string(t) + ", 2, '102', 'https://z.example/102', 'W toku', 0, NULL), "
       "(" + std::to_string(t) + ", 3, '103', NULL, 'Zakończone', 1, 7), "
       "(" + std::to_string(t) + ", 4, 'PRJ-1', NULL, 'Wprowadzone', 0, NULL)");
  const Json links = ok("get_ticket", Json{{"ticket_id", t}})["external_links"];
  ASSERT_EQ(links.size(), 4u);
  struct Want {
    std::string state;
    Json actions;
  };
  // Same order as the rows inserted above, since the loop compares by index. A single name in
  // braces is still a JSON array here, as in the entry for the done task.
  const Want want[] = {
      {"open", {"start_external_task", "complete_external_task", "refresh_external_task"}},
      {"started", {"complete_external_task", "refresh_external_task"}},
      {"done", {"refresh_external_task"}},
      {"open", {"complete_external_task", "refresh_external_task"}},  // only Zeltra tasks are started
  };
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(links[i]["state"], want[i].state) << i;
    EXPECT_EQ(links[i]["actions"], want[i].actions) << i;
  }
  EXPECT_EQ(links[0]["connector"], "Zeltra");
  EXPECT_EQ(links[0]["connector_kind"], "zeltra");
  EXPECT_EQ(links[0]["last_checked"], 5);  // seconds, not a time text
  EXPECT_EQ(links[1]["url"], "https://z.example/102");
  EXPECT_EQ(links[3]["external_id"], "PRJ-1");
}

// ---- get_message ------------------------------------------------------------------------------

TEST_F(MailTicketTools, GetMessageBlocksRemoteImagesEvenForAnAllowedSender) {
  const std::int64_t m = add_message(std::nullopt, 1, now() - 60, "<h@x>");
  // The text part holds nothing but white space, so it must count as missing when the text form is
  // asked for below. The HTML part has one remote image, whose address must not come through.
  message_bodies(m, "   \n ", "<p>Oferta</p><img src=\"https://tracker.example/a.png\">");
  // Puts the sender on the list of those whose remote images are shown; the html answer must leave
  // the image address out all the same.
  exec("INSERT INTO remote_image_senders (addr, added_at) VALUES ('klient@klient.example', 1)");
  const Json html = ok("get_message", Json{{"message_id", m}, {"format", "html"}});
  const std::string body = html["untrusted_email_html"].get<std::string>();
  EXPECT_NE(body.find("Oferta"), std::string::npos);
  EXPECT_EQ(body.find("https://tracker.example/a.png"), std::string::npos);
  EXPECT_FALSE(html.contains("untrusted_email_text"));
  // Text form of a blank text part: the text made from the HTML.
  const Json text = ok("get_message", Json{{"message_id", m}});
  // Position 0, not merely found: the text made from the HTML starts with the first word, without
  // leading blanks or tags.
  EXPECT_EQ(text["untrusted_email_text"].get<std::string>().find("Oferta"), 0u);
  // Fields that get_message must leave out of its answer.
  for (const char* key : {"images_sender_allowed", "blocked_images", "answered", "label", "categories_local"})
    EXPECT_FALSE(text.contains(key)) << key;
}

// Checks the cap from both sides: 20000 characters pass whole and without a flag, 20001 are cut to
// 20000 with body_truncated set. The letter takes two bytes, so the limit is shown to count
// characters.
TEST_F(MailTicketTools, GetMessageBodyCapStateAndCategories) {
  const std::int64_t t = add_ticket("open", 3);
  const std::int64_t m = add_message(t, 1, now() - 60, "<cap@x>");
  message_bodies(m, repeat("ą", 20000), "");
  Json r = ok("get_message", Json{{"message_id", m}});
  EXPECT_EQ(unicode::char_count(r["untrusted_email_text"].get<std::string>()), 20000u);
  EXPECT_FALSE(r.contains("body_truncated"));
  message_bodies(m, repeat("ą", 20001), "");
  r = ok("get_message", Json{{"message_id", m}, {"format", "html"}});  // no HTML: text
  EXPECT_EQ(r["untrusted_email_text"].get<std::string>(), repeat("ą", 20000));
  EXPECT_EQ(r["body_truncated"], true);
  EXPECT_EQ(r["ticket_id"], t);
  EXPECT_EQ(r["account_id"], 1);
  EXPECT_EQ(r["unread"], true);
  EXPECT_EQ(r["has_body"], true);
  EXPECT_EQ(r["categories"], Json::array());
  // Without a snooze row the key is present with null, and reminder is false; the second half of
  // the test adds a row and sees both change.
  EXPECT_EQ(r["snoozed_until"], nullptr);
  EXPECT_EQ(r["reminder"], false);

  // Stored flags as they are: a headers-only message is not an empty mail.
  exec("UPDATE messages SET has_body = 0, partial = 1, local_only = 1, seen = 1, flagged = 1 WHERE id = " +
       std::to_string(m));
  // The categories are attached in the order beta, "ALFA ", Alfa, yet beta must come last, so the
  // answer is sorted by name without regard to case and not by id or by time of attaching. The
  // snooze ended 5 seconds ago, which turns it into a reminder while its time is still reported.
  exec("INSERT INTO mail_categories (id, name, name_key, keyword) VALUES (1, 'beta', 'beta', 'k1'), "
       "(2, 'Alfa', 'alfa', 'k2'), (3, 'ALFA ', 'alfa ', 'k3');"
       "INSERT INTO message_categories (message_id, category_id) VALUES (" + std::to_string(m) + ", 1), (" +
       std::to_string(m) + ", 3), (" + std::to_string(m) + ", 2);"
       "INSERT INTO mail_snoozes (account_id, msgid, until) VALUES (1, '<cap@x>', " + std::to_string(now() - 5) + ")");
  r = ok("get_message", Json{{"message_id", m}});
  EXPECT_EQ(r["has_body"], false);
  EXPECT_EQ(r["partial"], true);
  EXPECT_EQ(r["local_only"], true);
  EXPECT_EQ(r["unread"], false);
  EXPECT_EQ(r["flagged"], true);
  EXPECT_EQ(r["categories"].size(), 3u);
  EXPECT_EQ(r["categories"][2], "beta");
  EXPECT_EQ(r["reminder"], true);
  EXPECT_TRUE(r["snoozed_until"].is_string());

  // The format is compared exactly: neither upper case nor a leading blank is forgiven, and there
  // is no silent fall back to text.
  EXPECT_EQ(failed("get_message", Json{{"message_id", m}, {"format", "HTML"}}), "format must be text or html");
  EXPECT_EQ(failed("get_message", Json{{"message_id", m}, {"format", " html"}}), "format must be text or html");
  EXPECT_EQ(failed("get_message", Json{{"message_id", 4242}}), "no message with id 4242");
  EXPECT_EQ(failed("get_message", Json::object()), "message_id is required");
}

// ---- ticket changes ---------------------------------------------------------------------------

TEST_F(MailTicketTools, ClosingIntoPermanentDeletionNeedsTheFullLevel) {
  // The account's own settings say what closing does with the mail. The calls below pass no
  // on_close, so these settings apply, and permanent deletion needs more than the level of the
  // fixture's host.
  exec("UPDATE accounts SET on_close = 'delete', delete_mode = 'permanent' WHERE id = 1");
  const std::int64_t t = add_ticket("open", 3);
  const std::string refusal =
      "closing this ticket would permanently delete its mail on the server, which needs the \"full\" permission "
      "level; pass on_close \"nothing\" or \"move\" instead";
  EXPECT_EQ(failed("update_ticket", Json{{"ticket_id", t}, {"status", "closed"}}), refusal);
  // A refusal comes before any write: the ticket stays open and its history stays empty.
  EXPECT_EQ(one("SELECT count(*) FROM tickets WHERE status = 'closed'"), 0);
  EXPECT_EQ(one("SELECT count(*) FROM ticket_events"), 0);
  // No trash folder counts the same, whatever the delete mode.
  exec("UPDATE accounts SET delete_mode = 'trash' WHERE id = 1");
  // Takes the trash role from folder 4 while the mode is "trash": with nowhere to move the mail,
  // deletion would again be permanent, so the same refusal is expected. The role is put back
  // before the close that must succeed.
  exec("UPDATE folders SET role = NULL WHERE id = 4");
  EXPECT_EQ(failed("update_ticket", Json{{"ticket_id", t}, {"status", "closed"}}), refusal);
  exec("UPDATE folders SET role = 'trash' WHERE id = 4");
  // Into an existing trash folder it is an organize-level change.
  const Json r = ok("update_ticket", Json{{"ticket_id", t}, {"status", "closed"}});
  EXPECT_EQ(r["updated"], true);
  EXPECT_EQ(r["ticket"]["status"], "closed");
  EXPECT_EQ(one("SELECT count(*) FROM close_jobs WHERE action = 'delete'"), 1);
  // A closed ticket closed again is never refused.
  exec("UPDATE accounts SET delete_mode = 'permanent' WHERE id = 1");
  ok("update_ticket", Json{{"ticket_id", t}, {"status", "closed"}});

  const std::int64_t u = add_ticket("open", 3);
  // The account is still set to permanent deletion here; the on_close of the call overrides it, so
  // the close goes through and queues a move.
  ok("update_ticket", Json{{"ticket_id", u}, {"status", "closed"}, {"on_close", "move"}});
  EXPECT_EQ(one("SELECT count(*) FROM close_jobs WHERE ticket_id = " + std::to_string(u) + " AND action = 'move'"), 1);
  const std::int64_t v = add_ticket("open", 3);
  // The same close without on_close, now through a host at the Full level: what was refused above
  // is allowed, with no change to the account.
  test::RecordingToolHost full(store_, ToolLevel::Full);
  ASSERT_TRUE(tool_dispatch(full, *tool_find("update_ticket"), Json{{"ticket_id", v}, {"status", "closed"}}).ok());
  EXPECT_EQ(one("SELECT count(*) FROM tickets WHERE id = " + std::to_string(v) + " AND status = 'closed'"), 1);
}

// Follows one ticket through a change to the same value, a change of two fields, the removal of a
// due date and a row of bad arguments, checking after each what the history and the host's counter
// hold.
TEST_F(MailTicketTools, UpdateTicketFieldsEventsAndArgumentErrors) {
  const std::int64_t t = add_ticket("open", 3);
  ok("update_ticket", Json{{"ticket_id", t}, {"priority", 3}});
  EXPECT_EQ(one("SELECT count(*) FROM ticket_events"), 0);  // same priority: nothing to record
  // Two fields in one call give two history entries. The due time is stored as an instant and
  // shown in UTC: 10:00 at +02:00 comes back as 08:00Z. Setting it by hand also raises due_manual,
  // which a null due clears again.
  Json r = ok("update_ticket", Json{{"ticket_id", t}, {"priority", 1}, {"due", "2026-11-20T10:00:00+02:00"}});
  EXPECT_EQ(r["ticket"]["priority_name"], "critical");
  EXPECT_EQ(r["ticket"]["assessed_by"], "mcp");
  EXPECT_EQ(r["ticket"]["due"], "2026-11-20T08:00:00Z");
  EXPECT_EQ(r["ticket"]["due_manual"], true);
  EXPECT_EQ(one("SELECT count(*) FROM ticket_events WHERE actor = 'mcp'"), 2);
  r = ok("update_ticket", Json{{"ticket_id", t}, {"due", nullptr}});
  EXPECT_EQ(r["ticket"]["due_manual"], false);
  EXPECT_EQ(one("SELECT count(*) FROM ticket_events WHERE what = 'Manually set due date removed'"), 1);
  // Three successful calls, three notices: the first counts too, although it changed no value and
  // wrote no history.
  EXPECT_EQ(host_.mail_changed_calls, 3);

  // The first two cases are the values just outside the range 0 to 5. A due of the wrong type and
  // a time that cannot be read are refused with different texts, and an id that is absent differs
  // from one that matches no ticket.
  const std::pair<Json, std::string> bad[] = {
      {{{"ticket_id", t}, {"priority", 6}}, "priority must be between 0 and 5"},
      {{{"ticket_id", t}, {"priority", -1}}, "priority must be between 0 and 5"},
      {{{"ticket_id", t}, {"status", "reopened"}}, "status must be one of new, open, waiting, closed"},
      {{{"ticket_id", t}, {"on_close", "archive"}}, "on_close must be one of nothing, move, delete"},
      {{{"ticket_id", t}, {"snoozed_until", "tomorrow"}},
       "snoozed_until must be an RFC 3339 time such as 2026-11-20T09:00:00Z, or null"},
      {{{"ticket_id", t}, {"due", 5}}, "due must be an RFC 3339 string or null"},
      {{{"priority", 2}}, "ticket_id is required"},
      {{{"ticket_id", 999}}, "no ticket with id 999"},
  };
  for (const auto& [args, text] : bad) EXPECT_EQ(failed("update_ticket", args), text) << args.dump();
  // Still 3 after the loop: a refused call gives the host no notice.
  EXPECT_EQ(host_.mail_changed_calls, 3);
}

// Covers two tools that sign or report in their own way: a note carries the actor's name as its
// author, and dismissal answers for each id in the list instead of failing as a whole.
TEST_F(MailTicketTools, NotesAndDismissalCarryTheHostsActorAndReportPerTicket) {
  const std::int64_t t = add_ticket("open", 3);
  const Json note = ok("add_note", Json{{"ticket_id", t}, {"text", "  oddzwonić  "}});
  EXPECT_EQ(note["added"], true);
  // Blanks around the text are cut before it is stored, which is also why a text of blanks alone
  // counts as empty.
  EXPECT_EQ(one("SELECT count(*) FROM notes WHERE author = 'mcp' AND text = 'oddzwonić'"), 1);
  EXPECT_EQ(failed("add_note", Json{{"ticket_id", t}, {"text", "   "}}), "text is empty");
  EXPECT_EQ(failed("add_note", Json{{"ticket_id", t}, {"text", repeat("a", 10001)}}),
            "text is longer than 10000 characters");
  EXPECT_EQ(failed("add_note", Json{{"ticket_id", t}}), "text is required");

  // Dismissal remembers the thread by the Message-ID of its mail, so the ticket needs a message
  // for the last check to find a row.
  add_message(t, 1, now() - 10, "<d@x>");
  // The same id is given twice on purpose. The first entry removes the ticket, so the third finds
  // none and reports it just like the unknown 999999; results keep the order of the request.
  const Json d = ok("dismiss_tickets", Json{{"ticket_ids", {t, 999999, t}}});
  EXPECT_EQ(json_compact(d), R"({"results":[{"error":null,"ok":true,"ticket_id":)" + std::to_string(t) +
                                 R"(},{"error":"no such ticket","ok":false,"ticket_id":999999},)"
                                 R"({"error":"no such ticket","ok":false,"ticket_id":)" +
                                 std::to_string(t) + "}]}");
  EXPECT_EQ(one("SELECT count(*) FROM dismissed_threads WHERE message_key = '<d@x>'"), 1);
}

TEST_F(MailTicketTools, ProposalDecisionsCreditTheAgent) {
  const std::int64_t a = add_ticket("open", 3, "Pierwszy");
  const std::int64_t b = add_ticket("open", 3, "Drugi");
  // Inserts a proposal made when the ticket had priority 3, empty texts and the given number of
  // incoming messages. The cur_ columns hold that earlier state; the proposed values differ from
  // it in each of the five fields compared, so "changed" lists them all.
  auto propose = [&](std::int64_t t, int priority, int incoming) {
    exec("INSERT INTO ai_proposals (ticket_id, created_at, model, priority, category, summary, why, next_step, "
         "needs_reply, cur_priority, cur_category, cur_summary, cur_why, cur_next_step, incoming_count) VALUES (" +
         std::to_string(t) + ", " + std::to_string(now()) + ", 'model-x', " + std::to_string(priority) +
         ", 'faktury', 's', 'w', 'krok', 1, 3, '', '', '', '', " + std::to_string(incoming) + ")");
  };
  propose(a, 2, 0);
  add_message(b, 1, now() - 5, "<b1@x>");
  // The proposal was made at 0 incoming messages and the ticket now has 1, and this difference
  // makes it stale. The one for ticket a was also made at 0 and stays fresh, because that ticket
  // has no mail.
  propose(b, 1, 0);  // a message arrived since: stale
  const Json list = ok("list_ai_proposals");
  ASSERT_EQ(list["proposals"].size(), 2u);
  EXPECT_EQ(list["proposals"][0]["ticket_id"], b);  // priority 1 before 2
  EXPECT_EQ(list["proposals"][0]["stale"], true);
  EXPECT_EQ(list["proposals"][0]["changed"], Json({"priority", "category", "summary", "why", "nextStep"}));
  EXPECT_TRUE(list["proposals"][0]["created_at"].is_string());
  // An account that does not exist gives an empty list here, not an error.
  EXPECT_EQ(ok("list_ai_proposals", Json{{"account_id", 77}})["proposals"], Json::array());

  // One call, three outcomes: the first a is accepted, the second finds its proposal already used
  // up, and b is refused as stale. An error in one entry does not stop the others.
  Json r = ok("accept_ai_proposals", Json{{"ticket_ids", {a, a, b}}});
  EXPECT_EQ(r["results"][0]["ok"], true);
  EXPECT_EQ(r["results"][1]["error"], "no pending proposal");
  EXPECT_EQ(r["results"][2]["error"], "the proposal is outdated: assess the ticket again or accept it anyway");
  EXPECT_EQ(one("SELECT count(*) FROM ticket_events WHERE actor = 'mcp' AND what = 'Accepted AI assessment "
                "(model-x)'"),
            1);
  EXPECT_EQ(one("SELECT count(*) FROM ticket_events WHERE actor = 'user'"), 0);
  EXPECT_EQ(failed("accept_ai_proposals", Json{{"ticket_ids", {b}}, {"accept_stale", "yes"}}),
            "accept_stale must be true or false");
  // Counts just the proposals really rejected: a was accepted before, 12345 does not exist, and b
  // is still pending because the refusal above left it in place. Rejecting b again then gives 0.
  EXPECT_EQ(ok("reject_ai_proposals", Json{{"ticket_ids", {a, b, 12345}}})["rejected"], 1);
  EXPECT_EQ(one("SELECT count(*) FROM ticket_events WHERE actor = 'mcp' AND what = 'Rejected AI assessment'"), 1);
  EXPECT_EQ(ok("reject_ai_proposals", Json{{"ticket_ids", {b}}})["rejected"], 0);
}

// ---- search and marking -----------------------------------------------------------------------

TEST_F(MailTicketTools, SearchFiltersTable) {
  // Ten days before the fixed clock is 2026-05-23T09:00:00Z. The four mails lie within five
  // minutes after it: b at 09:00:50, a at 09:01:40, c at 09:03:20 and d at 09:05:00, so newest
  // first is d, c, a, b.
  const std::int64_t base = now() - 86400 * 10;
  const std::int64_t a = add_message(std::nullopt, 1, base + 100, "<a@x>", "Faktura za maj");
  const std::int64_t b = add_message(std::nullopt, 5, base + 50, "<a@x>", "Faktura za maj");  // copy in Archive
  const std::int64_t c = add_message(std::nullopt, 1, base + 200, "<c@x>", "Umowa serwisowa");
  const std::int64_t d = add_message(std::nullopt, 2, base + 300, "<d@x>", "100% rabatu_");
  exec("UPDATE messages SET seen = 1 WHERE id IN (" + std::to_string(a) + ", " + std::to_string(b) + ")");
  exec("UPDATE messages SET flagged = 1, from_addr = 'jan@serwis.example', from_name = 'Jan' WHERE id = " +
       std::to_string(c));
  exec("INSERT INTO mail_categories (id, name, name_key, keyword) VALUES (1, 'Pilne', 'pilne', '$kzr.pilne');"
       "INSERT INTO message_categories (message_id, category_id) VALUES (" + std::to_string(d) + ", 1)");
  // Fills the full-text index by hand, with the message id as rowid, so that a hit leads back to
  // its message. Bodies are left empty, so the query cases can match subjects only.
  exec("INSERT INTO mail_index (rowid, subject, body) SELECT id, subject, '' FROM messages");

  // Returns the total beside the listed ids, since the two differ on purpose: total counts
  // matching rows, while the list shows a Message-ID once and stops at the limit.
  auto ids = [&](const Json& args) {
    const Json r = ok("search_messages", args);
    std::vector<std::int64_t> out;
    for (const auto& m : r["messages"]) out.push_back(m["id"]);
    return std::pair{r["total"].get<std::int64_t>(), out};
  };
  using Ids = std::vector<std::int64_t>;
  // A blank query is no criterion and finds all four, while "!!!" is one without searchable words
  // and finds none. Folder 5 lists b, although b is hidden behind its newer copy a elsewhere,
  // because a is not among the matches there. The start 11:03 at +02:00 is 09:03Z, which leaves c
  // and d.
  const std::pair<Json, std::pair<std::int64_t, Ids>> cases[] = {
      {Json::object(), {4, {d, c, a}}},  // the copy counts in total, listed once
      {{{"query", "faktura"}}, {2, {a}}},
      {{{"query", "fak"}}, {2, {a}}},  // prefix
      {{{"query", "\"za maj\""}}, {2, {a}}},
      {{{"query", "100%"}}, {1, {d}}},
      {{{"query", "   "}}, {4, {d, c, a}}},
      {{{"query", "!!!"}}, {0, {}}},
      {{{"unread", false}}, {2, {a}}},
      {{{"unread", true}}, {2, {d, c}}},
      {{{"flagged", false}}, {3, {d, a}}},
      {{{"flagged", true}}, {1, {c}}},
      {{{"folder_role", "inbox"}}, {2, {c, a}}},
      {{{"folder_id", 5}}, {1, {b}}},
      {{{"account_id", 9}}, {0, {}}},
      {{{"from", "SERWIS"}}, {1, {c}}},
      {{{"category", "pilne"}}, {1, {d}}},
      {{{"category", {"Pilne"}}}, {1, {d}}},
      {{{"date_to", "2026-05-23"}}, {0, {}}},  // a date ends before its day
      {{{"date_from", "2026-05-23"}, {"date_to", "2026-05-24"}}, {4, {d, c, a}}},
      {{{"date_from", "2026-05-23T11:03:00+02:00"}}, {2, {d, c}}},
      {{{"limit", 1}}, {4, {d}}},
  };
  for (const auto& [args, want] : cases) EXPECT_EQ(ids(args), want) << args.dump();

  // Equal dates are refused because the end is not part of the range, so such a range would be
  // empty. An unknown category names the existing ones, which gives the agent something to choose
  // from.
  const std::pair<Json, std::string> bad[] = {
      {{{"folder_role", "Inbox"}}, "folder_role must be one of inbox, sent, drafts, trash, junk, archive"},
      {{{"limit", 0}}, "limit must be 1..50"},
      {{{"limit", 51}}, "limit must be 1..50"},
      {{{"date_from", "2026-05-01"}, {"date_to", "2026-05-01"}}, "date_from must be earlier than date_to"},
      {{{"category", "brak"}}, "no mail category named \"brak\"; existing: Pilne"},
      {{{"unread", "yes"}}, "unread must be true or false"},
  };
  for (const auto& [args, text] : bad) EXPECT_EQ(failed("search_messages", args), text) << args.dump();

  // This snooze lies an hour ahead. In search results the key appears only on a snoozed message,
  // unlike get_message, which gives null.
  exec("INSERT INTO mail_snoozes (account_id, msgid, until) VALUES (1, '<c@x>', " + std::to_string(now() + 3600) +
       ")");
  const Json r = ok("search_messages", Json{{"from", "jan"}});
  EXPECT_TRUE(r["messages"][0]["snoozed_until"].is_string());
  EXPECT_EQ(r["messages"][0]["categories"], Json::array());
  const Json pilne = ok("search_messages", Json{{"category", "Pilne"}});
  EXPECT_FALSE(pilne["messages"][0].contains("snoozed_until"));
  EXPECT_EQ(pilne["messages"][0]["categories"], Json({"Pilne"}));
}

TEST_F(MailTicketTools, MarkByIdsAndByFilterInBatches) {
  int wakes = 0;
  // Installs a counter for the wake-ups of the server-job worker and keeps the observer that was
  // there before. It captures a local variable, so it must be replaced again before the test ends.
  auto previous = mail::server_jobs_wake_observer([&] { ++wakes; });
  {
    auto g = store::store_lock(store_);
    ASSERT_TRUE(g.ok());
    // One transaction around the 1200 inserts spares a commit for each row. The block ends the
    // lock before the first tool call.
    ASSERT_TRUE(g->conn().exec("BEGIN").ok());
    for (int i = 0; i < 1200; ++i) {
      ASSERT_TRUE(store::execute(g->conn(),
                                 "INSERT INTO messages (folder_id, uid, message_id, subject, from_name, from_addr, "
                                 "to_addrs, date, seen, outgoing, preview, body_text, body_html) "
                                 "VALUES (1, ?1, ?2, 's', '', 'k@klient.example', '', ?3, 0, 0, '', '', '')",
                                 static_cast<std::int64_t>(i + 1), "<n" + std::to_string(i) + "@x>",
                                 now() - 10000 + i)
                      .ok());
    }
    ASSERT_TRUE(g->conn().exec("COMMIT").ok());
  }
  const Json filter{{"folder_role", "inbox"}, {"unread", true}};
  // Pairs of marked and remaining: 1200 unread messages go in steps of 500, 500 and 200. The
  // filter asks for unread ones, so messages marked by one call no longer match in the next, and
  // matched falls from 1200 to 700 to 200.
  const std::int64_t want[][2] = {{500, 700}, {500, 200}, {200, 0}};
  for (const auto& [marked, remaining] : want) {
    const Json r = ok("mark_messages", Json{{"read", true}, {"filter", filter}});
    EXPECT_EQ(r["marked"], marked);
    EXPECT_EQ(r["matched"], marked + remaining);
    EXPECT_EQ(r["remaining"], remaining);
    EXPECT_EQ(r.contains("next"), remaining > 0);
    if (remaining == 700) {
      EXPECT_EQ(r["next"], "700 more messages match; call mark_messages again with the same filter to change the "
                           "next 500.");
    }
  }
  EXPECT_EQ(one("SELECT count(*) FROM messages WHERE seen = 1"), 1200);
  EXPECT_EQ(one("SELECT count(*) FROM flag_jobs WHERE flag = 'seen' AND value = 1"), 1200);
  const Json none = ok("mark_messages", Json{{"read", true}, {"filter", filter}});
  EXPECT_EQ(none["marked"], 0);
  EXPECT_EQ(none["matched"], 0);
  // Four calls so far and four wake-ups: the call that found nothing to mark woke the worker too.
  EXPECT_EQ(wakes, 4);

  // A category that does not exist yet: every filter match would gain it.
  const Json pilne = ok("mark_messages", Json{{"add_categories", "Pilne"}, {"filter", {{"folder_role", "inbox"}}}});
  EXPECT_EQ(pilne["created_categories"], Json({"Pilne"}));
  EXPECT_EQ(pilne["added_categories"], Json({"Pilne"}));
  EXPECT_EQ(pilne["matched"], 1200);
  EXPECT_EQ(one("SELECT count(*) FROM flag_jobs WHERE flag = 'kw:$kzr._pilne'"), 500);
  EXPECT_EQ(ok("mark_messages", Json{{"add_categories", "Pilne"}, {"filter", {{"folder_role", "inbox"}}}})["matched"],
            700);

  // The id given twice is handled once, and the unknown one is reported in skipped without failing
  // the call. With explicit ids there is nothing left over to report, so matched and remaining are
  // absent; read is null because it was not asked for.
  const Json byids = ok("mark_messages", Json{{"message_ids", {5, 5, 999999}}, {"flagged", true}});
  EXPECT_EQ(json_compact(byids["skipped"]), R"([{"id":999999,"reason":"no such message"}])");
  EXPECT_EQ(byids["marked"], 1);
  EXPECT_EQ(byids["read"], nullptr);
  EXPECT_FALSE(byids.contains("matched"));
  EXPECT_FALSE(byids.contains("remaining"));
  EXPECT_EQ(one("SELECT count(*) FROM flag_jobs WHERE message_id = 5 AND flag = 'flagged'"), 1);

  // A message_ids of null beside a filter still counts as given. An empty filter is refused and
  // does not select the whole mailbox. limit belongs to search_messages and is no criterion here.
  // Category names are compared without regard to case, so "pilne" and "PILNE" clash, and the
  // error shows the stored spelling.
  const std::pair<Json, std::string> bad[] = {
      {{{"message_ids", {1}}}, "give read, flagged, add_categories and/or remove_categories"},
      {{{"read", true}}, "give message_ids or filter"},
      {{{"read", true}, {"message_ids", nullptr}, {"filter", filter}}, "give either message_ids or filter, not both"},
      {{{"read", true}, {"filter", Json::object()}}, "filter needs at least one criterion"},
      {{{"read", true}, {"filter", {{"limit", 5}}}},
       "unknown filter key limit; allowed: query, account_id, folder_id, folder_role, from, unread, flagged, "
       "date_from, date_to, category"},
      {{{"read", true}, {"filter", 5}}, "filter must be an object"},
      {{{"remove_categories", "Brak"}, {"message_ids", {1}}}, "no mail category named \"Brak\"; existing: Pilne"},
      {{{"add_categories", "pilne"}, {"remove_categories", "PILNE"}, {"message_ids", {1}}},
       "category \"Pilne\" is both in add_categories and remove_categories"},
  };
  for (const auto& [args, text] : bad) EXPECT_EQ(failed("mark_messages", args), text) << args.dump();
  // A query without searchable terms selects nothing and changes nothing.
  const Json empty = ok("mark_messages", Json{{"read", false}, {"filter", {{"query", "!!"}}}});
  EXPECT_EQ(empty["matched"], 0);
  EXPECT_EQ(empty["marked"], 0);
  mail::server_jobs_wake_observer(std::move(previous));
}

// ---- folders, drafts, queue, senders, report ---------------------------------------------------

TEST_F(MailTicketTools, FolderListInstructionsOwnCutAndInherited) {
  // Adds a parent and its child to the five folders of the basic account. Just the parent gets
  // instructions, one character over the 1000 shown in a full list, so the child can show how they
  // are inherited.
  exec("INSERT INTO folders (id, account_id, path, name, parent_path, depth, delimiter) VALUES "
       "(6, 1, 'Klienci', 'Klienci', NULL, 0, '/'), (7, 1, 'Klienci/Bałtyk', 'Bałtyk', 'Klienci', 1, '/')");
  exec("UPDATE folders SET ai_instructions = '" + repeat("x", 1001) + "' WHERE id = 6");
  const Json all = ok("list_folders", Json{{"account_id", 1}});
  ASSERT_EQ(all["folders"].size(), 7u);
  EXPECT_EQ(all["folders"][0]["path"], "INBOX");
  // The keys of INBOX serve as the pattern: other folders without special instructions must have
  // the same set, so an optional key cannot slip into some of them.
  std::set<std::string> keys;
  for (const auto& [k, _] : all["folders"][0].items()) keys.insert(k);
  for (const auto& f : all["folders"]) {
    const std::string path = f["path"];
    EXPECT_TRUE(f["ai_instructions"].is_string()) << path;
    if (path == "Klienci") {
      EXPECT_EQ(f["ai_instructions"], repeat("x", 1000) + "…");
      EXPECT_EQ(f["ai_instructions_truncated"], true);
    } else if (path == "Klienci/Bałtyk") {
      // In the full list the child names the folder its instructions come from but does not repeat
      // their text.
      EXPECT_EQ(f["ai_instructions"], "");
      EXPECT_EQ(f["ai_instructions_from"], "Klienci");
      EXPECT_FALSE(f.contains("ai_instructions_inherited"));
    } else {
      std::set<std::string> own;
      for (const auto& [k, _] : f.items()) own.insert(k);
      EXPECT_EQ(own, keys) << path;  // the same keys on every plain folder
    }
  }
  // Asked for by id, a folder gives its instructions whole: all 1001 characters and no truncation
  // flag. For the child the inherited text is then included too.
  const Json one_folder = ok("list_folders", Json{{"account_id", 1}, {"folder_id", 6}});
  EXPECT_EQ(one_folder["folders"][0]["ai_instructions"], repeat("x", 1001));
  EXPECT_FALSE(one_folder["folders"][0].contains("ai_instructions_truncated"));
  const Json child = ok("list_folders", Json{{"account_id", 1}, {"folder_id", 7}});
  EXPECT_EQ(child["folders"][0]["ai_instructions_inherited"], repeat("x", 1001));
  exec("INSERT INTO accounts (id, name, email, username, imap_host, imap_port, imap_security, smtp_host, smtp_port, "
       "smtp_security) VALUES (2, 'B', 'b@b.example', 'b', 'h', 993, 'tls', 'h', 465, 'tls')");
  // Account 2 exists but folder 6 belongs to account 1, so the error is about the folder; with
  // account 3 it is about the account.
  EXPECT_EQ(failed("list_folders", Json{{"account_id", 2}, {"folder_id", 6}}), "no folder with id 6 in account 2");
  EXPECT_EQ(failed("list_folders", Json{{"account_id", 3}}), "no account with id 3");
  EXPECT_EQ(failed("list_folders", Json::object()), "account_id is required");
}

TEST_F(MailTicketTools, DraftAddressesAndTheStoredRow) {
  const std::pair<std::string, bool> addresses[] = {
      {"jan@firma.pl", true},      {"  jan@firma.pl ", true}, {"jan@firma.", true},
      {"a@b.c@d", false},          {"a@d@b.c", true},         {"jan@firma", false},
      {"@firma.pl", false},        {"jan kowalski@firma.pl", false},
      {"Jan <jan@firma.pl>", false}, {"jan@firma.pl,", false}, {"ja\x01n@firma.pl", false},
  };
  for (const auto& [address, plausible] : addresses) EXPECT_EQ(email_plausible(address), plausible) << address;

  // Drafts are made through a host of their own at the Full level, not through the fixture's host,
  // so ok and failed are not used here.
  test::RecordingToolHost full(store_, ToolLevel::Full);
  auto draft = [&](const Json& args) { return tool_dispatch(full, *tool_find("create_draft"), args); };
  const Json base{{"account_id", 1}, {"subject", "Re: Faktura"}, {"body_markdown", "**Dzień dobry**"}};
  Json args = base;
  args["to"] = {"  klient@klient.example "};
  auto r = draft(args);
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r.value()["status"], "pending");
  // The payload is compared as exact text: keys in alphabetical order, the address without its
  // blanks, and cc and the reply id present even when not given. The draft is left pending, with
  // no time of resolution.
  EXPECT_EQ(one("SELECT count(*) FROM mcp_pending WHERE status = 'pending' AND resolved_at IS NULL AND kind = "
                "'draft' AND payload = '{\"accountId\":1,\"bodyMarkdown\":\"**Dzień dobry**\",\"cc\":[],"
                "\"inReplyToMessageId\":null,\"subject\":\"Re: Faktura\",\"to\":[\"klient@klient.example\"]}'"),
            1);
  // The same arguments once more make a second entry with an id of its own; equal drafts are not
  // merged.
  auto again = draft(args);
  ASSERT_TRUE(again.ok());
  EXPECT_NE(again.value()["pending_id"], r.value()["pending_id"]);

  exec("INSERT INTO accounts (id, name, email, username, imap_host, imap_port, imap_security, smtp_host, smtp_port, "
       "smtp_security) VALUES (2, 'B', 'b@b.example', 'b', 'h', 993, 'tls', 'h', 465, 'tls');"
       "INSERT INTO folders (id, account_id, path, name, role) VALUES (20, 2, 'INBOX', 'INBOX', 'inbox')");
  // A message that exists, but in a folder of account 2. A draft of account 1 must not reply to
  // it, and the error reads as if there were no such message in that account.
  const std::int64_t other = add_message(std::nullopt, 20, now(), "<o@x>");
  const std::pair<Json, std::string> bad[] = {
      {{{"cc", {"a@b.pl"}}}, "to needs at least one address"},
      {{{"to", {"a@b.pl"}}, {"cc", {"Jan <jan@firma.pl>"}}}, "not a valid e-mail address: Jan <jan@firma.pl>"},
      {{{"to", {"a@b.pl"}}, {"in_reply_to_message_id", other}},
       "no message " + std::to_string(other) + " in account 1"},
      {{{"to", {"a@b.pl"}}, {"account_id", 9}}, "no account with id 9"},
  };
  for (const auto& [extra, text] : bad) {
    Json a = base;
    // Lays the case's keys over the valid base, adding or replacing: account_id 9 takes the place
    // of 1, while the first case never sets "to".
    for (const auto& [k, v] : extra.items()) a[k] = v;
    auto f = draft(a);
    ASSERT_FALSE(f.ok()) << a.dump();
    EXPECT_EQ(f.error().message, text);
  }
  // Just the two drafts made above: the refused ones left no row behind.
  EXPECT_EQ(one("SELECT count(*) FROM mcp_pending"), 2);
}

TEST_F(MailTicketTools, ScheduledListShowsLaterAndFailedMail) {
  EXPECT_EQ(ok("list_scheduled")["messages"], Json::array());
  // send_at is in milliseconds. Row 1 is due an hour after the fixed clock, row 2 waits 10 seconds
  // for a possible undo, and row 3 has failed. The waiting undo row is not listed, the failed one
  // is, and the earlier send_at comes first.
  exec("INSERT INTO outbox (id, account_id, kind, send_at, input, status, error, created_at) VALUES "
       "(1, 1, 'scheduled', 1780394400999, '{\"to\":[\"a@b.pl\",\"c@d.pl\"],\"subject\":\"Jutro\"}', 'waiting', "
       "NULL, 1), (2, 1, 'undo', 1780390810000, '{\"subject\":\"Cofnij\"}', 'waiting', NULL, 1), "
       "(3, 1, 'undo', 1780390000000, '{\"subject\":\"Błąd\"}', 'failed', 'SMTP 550', 1)");
  const Json r = ok("list_scheduled");
  ASSERT_EQ(r["messages"].size(), 2u);
  EXPECT_EQ(r["messages"][0]["id"], 3);
  EXPECT_EQ(r["messages"][0]["error"], "SMTP 550");
  // The 999 milliseconds are dropped, not rounded up to the next second.
  EXPECT_EQ(r["messages"][1]["send_at"], "2026-06-02T10:00:00Z");
  EXPECT_EQ(r["messages"][1]["status"], "waiting");
}

TEST_F(MailTicketTools, SendersByDomain) {
  exec("INSERT INTO clients (id, email, name, domain) VALUES (1, 'b@hurt.example', 'B', 'hurt.example')");
  // Adds a mail and then sets its sender, which add_message does not take as an argument here. The
  // lock is taken after that insert and ends with each call. ASSERT_TRUE returns from the lambda,
  // so it must return nothing.
  auto mail = [&](std::string_view from, std::string_view name, std::int64_t folder, std::int64_t date,
                  std::string_view mid, std::string_view subject) {
    const std::int64_t id = add_message(std::nullopt, folder, date, mid, subject);
    auto g = store::store_lock(store_);
    ASSERT_TRUE(store::execute(g->conn(), "UPDATE messages SET from_addr = ?2, from_name = ?3 WHERE id = ?1", id, from,
                               name)
                    .ok());
  };
  mail("a@hurt.example", "Anna", 1, now() - 10, "<1@x>", "Re: Zamówienie");
  mail("a@hurt.example", "Anna Nowak-Kowalska", 1, now() - 20, "<2@x>", "zamówienie");
  mail("A@Hurt.example", "Anna", 5, now() - 5, "<1@x>", "Re: Zamówienie");  // the same mail in Archive
  mail("b@hurt.example", std::string(100, 'n'), 1, now() - 30, "<3@x>", "Cennik");
  mail("x@y@detal.example", "X", 1, now() - 40, "<4@x>", "Pytanie");
  mail("z@detal.example", "Z", 1, now() - 15, "<5@x>", "Pytanie 2");
  mail("pomoc@firma.example", "My", 1, now() - 1, "<6@x>", "Own");
  mail("s@spam.example", "S", 4, now() - 1, "<7@x>", "Trash");

  const Json r = ok("list_senders");
  EXPECT_EQ(r["scanned_messages"], 7);
  EXPECT_EQ(r["scan_capped"], false);
  EXPECT_EQ(r["total_domains"], 2);
  const Json& hurt = r["domains"][0];
  EXPECT_EQ(hurt["domain"], "hurt.example");
  // Four rows but three mails, since <1@x> lies in two folders. "Re: Zamówienie" and "zamówienie"
  // fall into one thread once the prefix and the case are ignored, so there are two threads and
  // one example subject for each, the newest.
  EXPECT_EQ(hurt["messages"], 3);
  EXPECT_EQ(hurt["threads"], 2);  // the reply shares its thread; Cennik is its own
  EXPECT_EQ(hurt["untrusted_example_subjects"], Json({"Re: Zamówienie", "Cennik"}));
  EXPECT_EQ(hurt["sender_count"], 2);
  EXPECT_EQ(hurt["senders_with_contact"], 1);
  EXPECT_EQ(hurt["senders"][0]["email"], "a@hurt.example");
  EXPECT_EQ(hurt["senders"][0]["name"], "Anna");  // the newest message's name
  // A name of 100 letters is cut to 80 and gets an ellipsis.
  EXPECT_EQ(hurt["senders"][1]["name"], std::string(80, 'n') + "…");
  EXPECT_EQ(hurt["senders"][1]["contact_id"], 1);
  EXPECT_EQ(hurt["free_mail"], false);
  // "x@y@detal.example" belongs to detal.example: the domain follows the last "@".
  EXPECT_EQ(r["domains"][1]["domain"], "detal.example");
  EXPECT_EQ(r["domains"][1]["messages"], 2);

  EXPECT_EQ(ok("list_senders", Json{{"limit", 1}})["domains"].size(), 1u);
  const std::pair<Json, std::string> bad[] = {
      {{{"limit", 0}}, "limit must be 1..100"},       {{{"limit", 101}}, "limit must be 1..100"},
      {{{"since_days", 0}}, "since_days must be 1..3650"}, {{{"account_id", 4}}, "no account with id 4"},
      {{{"folder_id", 44}}, "no folder with id 44"},
  };
  for (const auto& [args, text] : bad) EXPECT_EQ(failed("list_senders", args), text) << args.dump();
  // The upper bound itself is accepted; ok fails the test if the tool refuses it.
  ok("list_senders", Json{{"since_days", 3650}});
}

TEST_F(MailTicketTools, ReportPeriodsAndItsTimeKeys) {
  const std::int64_t t = add_ticket("open", 2, "Awaria");
  add_message(t, 1, now() - 3600, "<r@x>");
  // Mood, reason and times are set directly on the ticket, so that it can count as upset with mail
  // from an hour before the fixed clock, that is 08:00Z.
  exec("UPDATE tickets SET mood = 'upset', mood_reason = 'czeka', last_incoming_at = " + std::to_string(now() - 3600) +
       ", created_at = " + std::to_string(now() - 3600));
  const Json r = ok("get_report", Json{{"period", "custom"}, {"from", "2026-06-01"}, {"to", "2026-06-02"}});
  EXPECT_EQ(r["period"], "custom");
  EXPECT_FALSE(r.contains("kind"));
  EXPECT_EQ(r["generated_at"], "2026-06-02T09:00:00Z");
  EXPECT_EQ(r["current"]["from"], "2026-06-01");
  // The period compared with ends on the day before the chosen one starts: from 1 June gives 31
  // May.
  EXPECT_EQ(r["previous"]["to"], "2026-05-31");
  if (!r["upset"].empty()) {
    EXPECT_EQ(r["upset"][0]["last_incoming_at"], "2026-06-02T08:00:00Z");
  }
  EXPECT_EQ(ok("get_report", Json{{"period", "this_week"}})["period"], "this_week");

  // The range from 2025-01-01 to 2026-06-01 covers more than 500 days and exceeds the 366 allowed.
  // A date with a time has 16 characters and is refused by its length before it is read as a date.
  const std::pair<Json, std::string> bad[] = {
      {{{"period", "custom"}}, "Enter the range dates (from and to)."},
      {{{"period", "custom"}, {"from", "2026-06-02"}, {"to", "2026-06-01"}},
       "The start of the range must be before its end."},
      {{{"period", "custom"}, {"from", "2025-01-01"}, {"to", "2026-06-01"}},
       "The report range can be at most 366 days."},
      {{{"period", "last_quarter"}}, "period must be this_week, last_week, this_month, last_month or custom"},
      {Json::object(), "period is required"},
      {{{"period", "custom"}, {"from", "2026-06-01T10:00"}}, "from is longer than 10 characters"},
      {{{"period", "this_week"}, {"account_id", 5}}, "no account with id 5"},
  };
  for (const auto& [args, text] : bad) EXPECT_EQ(failed("get_report", args), text) << args.dump();
}

}  // namespace
}  // namespace torvelle::mcp::tools
