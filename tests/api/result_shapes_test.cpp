// The JSON shapes the core commands answer, key by key in order: the 52-key ticket detail (with
// a merged ticket's old id followed, copies of one message shown once, notes and events newest
// first), the message object, move and ticket-move results, the history summary, the flag
// result and the guessed server settings.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "api/account_guess.h"
#include "api/history_commands.h"
#include "api/message_commands.h"
#include "api/ticket_detail.h"
#include "store/sqlite.h"
#include "support/api_fixture.h"

namespace torvelle::api {
namespace {

// Returns the keys in the order the object holds them. The callers compare that order too, so a
// Json type that sorted its keys would fail these tests.
std::vector<std::string> keys_of(const Json& j) {
  std::vector<std::string> out;
  for (const auto& [k, v] : j.items()) out.push_back(k);
  return out;
}

// Compared as a whole list, so a key added to, dropped from or moved within a message's JSON has
// to be changed here in the same place.
const std::vector<std::string> kMessageKeys = {
    "id",        "folderName", "subject",       "fromName",      "fromAddr",       "to",
    "cc",        "date",       "seen",          "outgoing",      "html",           "text",
    "attachments", "remoteBlocked", "blockedImages", "blockedTrackers", "imagesSenderAllowed", "hasBody",
    "partial",   "localOnly",  "flagged",       "answered",      "forwarded",      "label",
    "labelLocal", "importance", "hasAttachments", "categories",   "categoriesLocal"};

class ResultShapes : public test::ApiDb {};

TEST_F(ResultShapes, TicketDetail) {
  const auto t = add_ticket("open", 2, 1, "Awaria drukarki");
  const auto older = add_message(t, kInbox, 100, false, "jan@klient.example", "Awaria", "pierwsza");
  const auto copy_new = add_message(t, kInbox, 300, false, "jan@klient.example", "Awaria", "kopia");
  // Shares its Message-ID with copy_new but lies in folder 4 and is older, 200 against 300. Only
  // copy_new may be shown, so the three messages come out as two.
  const auto copy_old = add_message(t, 5 - 1, 200, false, "jan@klient.example", "Awaria", "kopia w koszu");
  // All set up with SQL on the rows just added. Of the two notes and the two events, the second
  // has the later time, so "b" and "y" must come first in the answer. Ticket number 77 exists only
  // as an alias row pointing at t.
  exec("UPDATE messages SET message_id = 'same@x' WHERE id IN (" + std::to_string(copy_new) + ", " +
       std::to_string(copy_old) + ");"
       "UPDATE messages SET body_html = '<p>x</p>', attachments = '[{\"name\":\"a.pdf\",\"size\":5,\"mime\":"
       "\"application/pdf\",\"part\":\"2\"}]' WHERE id = " + std::to_string(older) + ";"
       "INSERT INTO notes (ticket_id, at, author, text, origin) VALUES (" + std::to_string(t) + ", 10, 'user', 'a', ''), (" +
       std::to_string(t) + ", 20, 'mcp', 'b', 'PC');"
       "INSERT INTO ticket_events (ticket_id, at, actor, what) VALUES (" + std::to_string(t) + ", 5, 'mail', 'x'), (" +
       std::to_string(t) + ", 7, 'user', 'y');"
       "INSERT INTO ticket_aliases (old_id, ticket_id, account_id, merged_at) VALUES (77, " + std::to_string(t) + ", 1, 1)");

  auto d = ticket_detail_load(conn(), 77, false);
  ASSERT_TRUE(d.ok()) << error_debug(d.error());
  const Json j = to_json(*d);
  const std::vector<std::string> keys = keys_of(j);
  // The size has to be asserted before the slices below: the last eight keys start at index 44 (44
  // + 8 = 52), and begin() + 44 or keys[43] would run past the end of a shorter list.
  ASSERT_EQ(keys.size(), 52u);
  EXPECT_EQ(std::vector<std::string>(keys.begin() + 44, keys.end()),
            (std::vector<std::string>{"why", "nextStep", "assessedBy", "dueManual", "messages", "notes", "events",
                                      "proposal"}));
  EXPECT_EQ(keys.front(), "id");
  EXPECT_EQ(keys[43], "reminder");
  EXPECT_EQ(j["id"], t) << "the surviving ticket's own id";
  EXPECT_TRUE(j["proposal"].is_null());
  ASSERT_EQ(j["messages"].size(), 2u) << "one copy of a Message-ID";
  // Newest first: the copy dated 300, then the message dated 100.
  EXPECT_EQ(j["messages"][0]["id"], copy_new);
  EXPECT_EQ(j["messages"][1]["id"], older);
  EXPECT_EQ(keys_of(j["messages"][1]), kMessageKeys);
  EXPECT_EQ(j["messages"][1]["html"], "<p>x</p>") << "the stored HTML, cleaned";
  EXPECT_EQ(j["messages"][1]["attachments"].dump(), R"([{"name":"a.pdf","size":5,"mime":"application/pdf","part":"2"}])");
  EXPECT_EQ(j["notes"][0]["text"], "b");
  EXPECT_EQ(keys_of(j["notes"][0]), (std::vector<std::string>{"id", "at", "author", "text", "origin", "edited"}));
  EXPECT_EQ(j["events"][0]["what"], "y");
  EXPECT_EQ(keys_of(j["events"][0]), (std::vector<std::string>{"id", "at", "actor", "what"}));

  // 999 is neither a ticket nor an alias, so following old ids must still end in an error, not an
  // empty detail.
  auto missing = ticket_detail_load(conn(), 999, false);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(error_display(missing.error()), "no such ticket");
}

TEST_F(ResultShapes, MovesHistoryFlagsAndGuesses) {
  // The values land, in order, in messageId, ok, error, skipped and fromFolderId. An empty
  // optional has to be written as null; leaving the key out would change the shape.
  sync::MoveResult moved{5, true, std::nullopt, false, 1};
  sync::MoveResult refused{6, false, std::string("no such message"), false, std::nullopt};
  EXPECT_EQ(move_results_json({moved, refused}).dump(),
            R"([{"messageId":5,"ok":true,"error":null,"skipped":false,"fromFolderId":1},)"
            R"({"messageId":6,"ok":false,"error":"no such message","skipped":false,"fromFolderId":null}])");

  // Ticket 10 owns results 5 and 6. One of them failed, so the ticket is not ok and carries that
  // error, yet it still counts 1 moved and lists message 5 with the folder it came from. Ticket 11
  // has no messages, which counts as success with nothing moved.
  const std::vector<TicketMoveSelection> sel = {{10, {5, 6}}, {11, {}}};
  EXPECT_EQ(ticket_move_results_json(sel, {moved, refused}).dump(),
            R"([{"ticketId":10,"ok":false,"moved":1,"error":"no such message","messages":[{"id":5,"from":1}]},)"
            R"({"ticketId":11,"ok":true,"moved":0,"error":null,"messages":[]}])");

  sync::HistoryLoadReport r;
  r.loaded = 3;
  // Filled as b, a but expected as a, b: the JSON lists the target folders by name, not in the
  // order they were recorded. The fields not set here must show their defaults.
  r.moved_to = {{"b", 1}, {"a", 2}};
  EXPECT_EQ(history_summary_json(r).dump(),
            R"({"loaded":3,"headersOnly":0,"moved":0,"movedTo":{"a":2,"b":1},"flagged":0,"failedMoves":0,)"
            R"("folders":0,"cancelled":false,"error":null,"more":false})");

  // The address becomes the username with its capitals kept, while the host names are built from
  // the second argument, the domain in lower case.
  EXPECT_EQ(to_json(guess_server_settings("Jan@Firma.PL", "firma.pl")).dump(),
            R"({"username":"Jan@Firma.PL","imapHost":"imap.firma.pl","imapPort":993,"imapSecurity":"tls",)"
            R"("smtpHost":"smtp.firma.pl","smtpPort":587,"smtpSecurity":"starttls","source":"guess"})");
}

}  // namespace
}  // namespace torvelle::api
