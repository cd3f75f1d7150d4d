// The review of assessment and triage proposals: which fields a proposal changes and when it is
// stale, accepting with the owner's edits and an upset customer's raise, rejecting and what it
// does to the automatic pick, and the triage acceptance and rejection, through the command
// dispatcher.
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "ai/worker.h"
#include "review_fixture.h"
#include "store/sqlite.h"
#include "tickets/ai_proposals.h"
#include "tickets/intake.h"

namespace torvelle::ai {
namespace {

using test::ReviewDb;

class Review : public ReviewDb {
 protected:
  // Empty when the ticket has no pending proposal. A failed query also returns empty, but records
  // a test failure first, so the two cannot be confused.
  std::optional<tickets::AiProposal> load(std::int64_t ticket) {
    auto p = tickets::ticket_pending_proposal_load(conn_, ticket);
    EXPECT_TRUE(p.ok()) << (p.ok() ? "" : error_debug(p.error()));
    return p.ok() ? *p : std::nullopt;
  }
  // A ticket with one customer message, assessed by the AI at priority 3 in "Faktura".
  std::int64_t assessed_ticket(std::string_view message_id = "m1@klient") {
    // 'Powód' and 'Krok' are the same texts that `add_proposal` writes, so `why` and `next_step`
    // never show up as changed; a test controls only priority, category, summary and due date.
    auto t = add_ticket(3, "ai");
    exec("UPDATE tickets SET category = 'Faktura', summary = 'Stare', why = 'Powód', next_step = 'Krok' WHERE id = " +
         std::to_string(t));
    add_message(t, kNow - 100, "Faktura", message_id);
    return t;
  }
};

TEST_F(Review, ChangedListsTheDifferingFieldsAndStaleFollowsMailAndPriority) {
  // `proposal` stores the proposal and `after` then alters the ticket or its mail. The order
  // matters, since staleness compares the present state with what was stored along with the
  // proposal.
  struct Case {
    const char* name;
    std::function<void(std::int64_t)> proposal;
    std::function<void(std::int64_t)> after;
    std::vector<std::string> changed;
    bool stale;
  };
  // Each proposal is stored with one incoming message. A copy with the same Message-ID still
  // counts as one and our own reply is not counted, so neither makes it stale; a second customer
  // message makes two against the stored one. In the last case the proposal saw priority 3 and the
  // ticket now has 1, so it is stale, and "priority" is still listed because 2 differs from 1.
  const Case cases[] = {
      {"equal to the ticket", [&](std::int64_t t) { add_proposal(t, 3, "Faktura", std::nullopt, 1, kNow, "Stare"); },
       nullptr, {}, false},
      {"every text field and the priority",
       [&](std::int64_t t) { add_proposal(t, 2, "Awaria", std::nullopt, 1, kNow, "Nowe"); }, nullptr,
       {"priority", "category", "summary"}, false},
      {"a due date the ticket lacks",
       [&](std::int64_t t) { add_proposal(t, 3, "Faktura", kNow + 3600, 1, kNow, "Stare"); }, nullptr, {"due"}, false},
      {"no due date while the ticket has one",
       [&](std::int64_t t) {
         // Set before the proposal is stored, so the recorded due date equals the ticket's and
         // nothing is stale. A proposal without a due date does not count as a wish to remove the
         // existing one.
         exec("UPDATE tickets SET due = " + std::to_string(kNow + 60) + " WHERE id = " + std::to_string(t));
         add_proposal(t, 3, "Faktura", std::nullopt, 1, kNow, "Stare");
       },
       nullptr, {}, false},
      {"a copy of the same mail in another folder",
       [&](std::int64_t t) { add_proposal(t, 3, "Faktura", std::nullopt, 1, kNow, "Stare"); },
       [&](std::int64_t t) { add_message(t, kNow - 100, "Faktura", "m1@klient", kOther); }, {}, false},
      {"our own reply", [&](std::int64_t t) { add_proposal(t, 3, "Faktura", std::nullopt, 1, kNow, "Stare"); },
       [&](std::int64_t t) { add_message(t, kNow, "Odpowiedź", "r1@firma", kSent, true, "pomoc@firma.example"); },
       {}, false},
      {"new customer mail", [&](std::int64_t t) { add_proposal(t, 3, "Faktura", std::nullopt, 1, kNow, "Stare"); },
       [&](std::int64_t t) { add_message(t, kNow, "Jeszcze jedno", "m2@klient"); }, {}, true},
      {"new mail without a Message-ID counts by its row",
       [&](std::int64_t t) { add_proposal(t, 3, "Faktura", std::nullopt, 1, kNow, "Stare"); },
       [&](std::int64_t t) { add_message(t, kNow, "Bez nagłówka"); }, {}, true},
      {"a rule changed the priority", [&](std::int64_t t) { add_proposal(t, 2, "Faktura", std::nullopt, 1, kNow, "Stare"); },
       [&](std::int64_t t) { exec("UPDATE tickets SET priority = 1 WHERE id = " + std::to_string(t)); },
       {"priority"}, true},
  };
  int n = 0;
  for (const auto& c : cases) {
    const auto t = assessed_ticket("m1@klient-" + std::to_string(++n));
    // Gives the message of each case the same Message-ID, the one the copy case adds again in
    // `kOther`. Without this the copy would count as new mail and the case would turn stale.
    exec("UPDATE messages SET message_id = 'm1@klient' WHERE ticket_id = " + std::to_string(t));
    c.proposal(t);
    // An empty `std::function` throws when called, and the cases without a later change carry
    // `nullptr`.
    if (c.after) c.after(t);
    auto p = load(t);
    ASSERT_TRUE(p) << c.name;
    EXPECT_EQ(p->changed, c.changed) << c.name;
    EXPECT_EQ(p->stale, c.stale) << c.name;
  }
}

TEST_F(Review, AcceptAppliesTheProposalThenTheEditsAndDeletesIt) {
  struct Case {
    const char* name;
    std::string edits;  // JSON or empty for none
    bool due_manual;
    std::int64_t priority;
    std::string assessed_by;
    std::string category;
    std::string due;  // "ai_due|due"
  };
  // "ai_due|due": the AI's due date is kept apart; a due date set by hand is not overwritten, and
  // the owner's removal clears it.
  const std::string ai_due = std::to_string(kNow + 7200) + "|null";
  // With a due date set by hand the proposed one is not stored in `ai_due` either, hence "null" on
  // the left.
  const std::string by_hand = "null|" + std::to_string(kNow + 60);
  // Giving a priority at all marks the ticket as assessed by the user, even when it equals the
  // proposed 2. In the array form the first place is the priority, and the null after it leaves
  // the category at "Awaria". For `due` in the object form, though, null is an instruction: it
  // removes the date.
  const Case cases[] = {
      {"no edits", "", false, 2, "ai", "Awaria", ai_due},
      {"an edited priority equal to the proposal", R"({"priority":2})", false, 2, "user", "Awaria", ai_due},
      {"an edited priority as an array", R"([4, null])", false, 4, "user", "Awaria", ai_due},
      {"an empty category clears it", R"({"category":""})", false, 2, "ai", "", ai_due},
      {"a null due removes the one set by hand", R"({"due":null})", true, 2, "ai", "Awaria", "null|null"},
      {"a due set by hand stays", "", true, 2, "ai", "Awaria", by_hand},
  };
  for (const auto& c : cases) {
    const auto t = assessed_ticket();
    if (c.due_manual)
      exec("UPDATE tickets SET due = " + std::to_string(kNow + 60) + ", due_manual = 1 WHERE id = " + std::to_string(t));
    add_proposal(t, 2, "Awaria", kNow + 7200);
    // The object is left open so that the edits can be appended; the closing brace comes with the
    // call. Without edits the key is absent altogether.
    std::string args = R"({"ticketIds":[)" + std::to_string(t) + "]";
    if (!c.edits.empty()) args += R"(,"edits":)" + c.edits;
    const Json results = ok("ai_proposal_accept", args + "}");
    // Compares the whole answer as text, which fixes the keys and their order for the caller as
    // well as the success.
    ASSERT_EQ(results.dump(), R"([{"ticketId":)" + std::to_string(t) + R"(,"ok":true,"error":null}])") << c.name;
    const std::string id = std::to_string(t);
    EXPECT_EQ(count("SELECT priority FROM tickets WHERE id = " + id), c.priority) << c.name;
    EXPECT_EQ(text("SELECT assessed_by FROM tickets WHERE id = " + id), c.assessed_by) << c.name;
    EXPECT_EQ(text("SELECT category FROM tickets WHERE id = " + id), c.category) << c.name;
    EXPECT_EQ(text("SELECT coalesce(CAST(ai_due AS TEXT), 'null') || '|' || coalesce(CAST(due AS TEXT), 'null') FROM "
                   "tickets WHERE id = " + id),
              c.due)
        << c.name;
    // No case edits the summary, so the proposed one must arrive each time: edits replace single
    // fields and leave the rest of the proposal in force.
    EXPECT_EQ(text("SELECT summary FROM tickets WHERE id = " + id), "Nowe podsumowanie") << c.name;
    EXPECT_EQ(count("SELECT count(*) FROM ai_proposals WHERE ticket_id = " + id), 0) << c.name;
    EXPECT_EQ(count("SELECT count(*) FROM ticket_events WHERE actor = 'user' AND what = 'Accepted AI assessment "
                    "(model-x)' AND ticket_id = " + id),
              1)
        << c.name;
  }
  // At least one event per accepted ticket; more are allowed, so an extra refresh does not break
  // the test.
  EXPECT_GE(shell_.count("mail-changed"), std::size(cases));
}

TEST_F(Review, AcceptRefusesWhatIsNotPendingOrStale) {
  const auto fresh = assessed_ticket("a@k");
  add_proposal(fresh, 2);
  const auto stale = assessed_ticket("b@k");
  add_proposal(stale, 2);
  // The second incoming message makes the proposal stale, as it was stored with a count of one.
  add_message(stale, kNow, "Nowa wiadomość", "b2@k");
  const auto rejected = assessed_ticket("c@k");
  add_proposal(rejected, 2);
  ASSERT_EQ(ok("ai_proposal_reject", R"({"ticketIds":[)" + std::to_string(rejected) + "]}"), 1);

  // `fresh` is listed twice on purpose. The first accept deletes the proposal, so the second finds
  // none. A refused ticket does not stop the batch: each id gets its own result, in the order
  // asked.
  const Json results = ok("ai_proposal_accept", R"({"ticketIds":[)" + std::to_string(fresh) + "," +
                                                    std::to_string(fresh) + "," + std::to_string(stale) + "," +
                                                    std::to_string(rejected) + "]}");
  ASSERT_EQ(results.size(), 4u);
  EXPECT_EQ(results[0]["ok"], true);
  EXPECT_EQ(results[1]["error"], "no pending proposal");
  EXPECT_EQ(results[2]["error"], "the proposal is outdated: assess the ticket again or accept it anyway");
  EXPECT_EQ(results[3]["error"], "no pending proposal");
  // The refused accept left the ticket untouched at 3; the proposed 2 arrives only with
  // `acceptStale` below.
  EXPECT_EQ(count("SELECT priority FROM tickets WHERE id = " + std::to_string(stale)), 3);

  const Json anyway =
      ok("ai_proposal_accept", R"({"ticketIds":[)" + std::to_string(stale) + R"(],"acceptStale":true})");
  EXPECT_EQ(anyway[0]["ok"], true);
  EXPECT_EQ(count("SELECT priority FROM tickets WHERE id = " + std::to_string(stale)), 2);
  // Empty lists are valid input and give an empty array and a count of zero, not an argument
  // error.
  EXPECT_EQ(ok("ai_proposal_accept", R"({"ticketIds":[]})").dump(), "[]");
  EXPECT_EQ(ok("ai_proposal_reject", R"({"ticketIds":[]})"), 0);
}

TEST_F(Review, AnUpsetCustomersRaiseStaysOrIsRenewed) {
  struct Case {
    const char* name;
    int ticket_priority;
    int raised;
    int proposed;
    int want;
  };
  // A raise in force is the proposed priority one level more urgent: the accept leaves it. Without
  // one the proposal is written and the raise applied afresh on top of it.
  const Case cases[] = {
      {"3 raised to 2 stays", 2, 1, 3, 2},
      {"4 raised to 3 stays", 3, 1, 4, 3},
      {"no raise yet: 3 is written and raised", 4, 0, 3, 2},
      {"a raise two levels off is renewed", 1, 1, 3, 2},
  };
  for (const auto& c : cases) {
    const auto t = assessed_ticket();
    exec("UPDATE tickets SET priority = " + std::to_string(c.ticket_priority) + ", mood = 'upset', mood_raised = " +
         std::to_string(c.raised) + " WHERE id = " + std::to_string(t));
    add_proposal(t, c.proposed);
    const Json r = ok("ai_proposal_accept", R"({"ticketIds":[)" + std::to_string(t) + "]}");
    ASSERT_EQ(r[0]["ok"], true) << c.name << r.dump();
    EXPECT_EQ(count("SELECT priority FROM tickets WHERE id = " + std::to_string(t)), c.want) << c.name;
    // The mark must be set in all cases, also where the raise was applied only now.
    EXPECT_EQ(count("SELECT mood_raised FROM tickets WHERE id = " + std::to_string(t)), 1) << c.name;
  }
}

TEST_F(Review, ARejectedProposalKeepsTheTicketFromTheAutomaticPickUntilNewMail) {
  const auto t = new_ticket(kNow - 50);
  add_proposal(t, 2);
  // Runs the worker's own pick statement and tells whether it returns a ticket, so the test
  // follows that rule instead of repeating it.
  auto picked = [&] {
    auto r = store::query_optional<std::int64_t>(conn_, ai_auto_pick_sql({}), kNow);
    EXPECT_TRUE(r.ok());
    return r.ok() && *r;
  };
  // A pending proposal already holds the ticket back, before anything is rejected.
  EXPECT_FALSE(picked());
  EXPECT_EQ(ok("ai_proposal_reject", R"({"ticketIds":[)" + std::to_string(t) + "]}"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM ticket_events WHERE what = 'Rejected AI assessment'"), 1);
  // The proposal is no longer pending, so a second rejection counts zero and must not write a
  // second event.
  EXPECT_EQ(ok("ai_proposal_reject", R"({"ticketIds":[)" + std::to_string(t) + "]}"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM ticket_events WHERE what = 'Rejected AI assessment'"), 1);
  EXPECT_FALSE(picked());
  EXPECT_EQ(ok("ai_proposals_list").dump(), "[]");
  // New customer mail ends the effect of the rejection: the ticket may be picked again without
  // anyone touching the old proposal.
  add_message(t, kNow, "Dalej nie działa", "next@klient");
  EXPECT_TRUE(picked());
}

TEST_F(Review, ListAndSummaryKeepTheirOrderAndKeys) {
  exec("INSERT INTO accounts (id, name, email, username, imap_host, imap_port, imap_security, smtp_host, smtp_port, "
       "smtp_security) VALUES (2, 'Sklep', 'sklep@firma.example', 's', 'h', 993, 'tls', 'h', 465, 'tls');"
       "INSERT INTO folders (id, account_id, path, name, role) VALUES (4, 2, 'INBOX', 'INBOX', 'inbox');");
  const auto a = assessed_ticket("a@k");
  add_proposal(a, 0, "Faktura", std::nullopt, 1, kNow - 10);
  const auto b = assessed_ticket("b@k");
  add_proposal(b, 2, "Awaria", kNow + 60, 1, kNow - 30);
  const auto c = assessed_ticket("c@k");
  add_proposal(c, 2, "Faktura", std::nullopt, 1, kNow - 5);
  // This second customer message makes the proposal of `c` stale; the summary and the accept-all
  // below both depend on that.
  add_message(c, kNow, "Nowe", "c2@k");
  const auto orphan = add_message(std::nullopt, kNow - 20, "Czy macie ofertę?", "q@obcy", 4, false, "q@obcy.example");
  add_triage(orphan, 3, 2);

  const Json list = ok("ai_proposals_list");
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0]["ticketId"], c);  // priority 2, newest first
  EXPECT_EQ(list[1]["ticketId"], b);
  EXPECT_EQ(list[2]["ticketId"], a);  // "to assess" last
  // Collects the keys in the order the JSON holds them, so a reordered, added or missing key fails
  // the comparison.
  const std::string keys = [&] {
    std::string k;
    for (auto it = list[1].begin(); it != list[1].end(); ++it) k += it.key() + " ";
    return k;
  }();
  EXPECT_EQ(keys, "ticketId accountId accountEmail subject clientName clientEmail companyName createdAt model "
                  "needsReply proposed current changed stale inputTokens outputTokens ");
  EXPECT_EQ(list[1]["proposed"].dump(),
            R"({"priority":2,"category":"Awaria","summary":"Nowe podsumowanie","why":"Powód","nextStep":"Krok","due":)" +
                std::to_string(kNow + 60) + "}");
  // All four fields differ from the assessed ticket: 3 became 2, "Faktura" became "Awaria", the
  // summary is new and the ticket had no due date. The reason and next step are equal and so not
  // listed.
  EXPECT_EQ(list[1]["changed"].dump(), R"(["priority","category","summary","due"])");
  EXPECT_EQ(list[1]["companyName"], nullptr);
  // The bound is inclusive: `a` at kNow - 10 and `c` at kNow - 5 pass, while `b` at kNow - 30 does
  // not.
  EXPECT_EQ(ok("ai_proposals_list", R"({"since":)" + std::to_string(kNow - 10) + "}").size(), 2u);
  // Account 2 has only a triage row, and those belong to `ai_triage_list`.
  EXPECT_EQ(ok("ai_proposals_list", R"({"accountId":2})").size(), 0u);

  // `byPriority` is indexed by the proposed priority: one at 0 (`a`) and two at 2 (`b` and `c`).
  // Only `b` changes the category and has a due date. Tokens are 3 x 100 and 3 x 20 for account 1;
  // account 2 gets the 50 and 10 of its triage row, which is counted in `createTotal` and not in
  // `total`.
  EXPECT_EQ(ok("ai_proposals_summary").dump(),
            R"([{"accountId":1,"accountEmail":"pomoc@firma.example","total":3,"stale":1,"byPriority":[1,0,2,0,0,0],)"
            R"("categoryChanges":1,"withDue":1,"inputTokens":300,"outputTokens":60,"createTotal":0},)"
            R"({"accountId":2,"accountEmail":"sklep@firma.example","total":0,"stale":0,"byPriority":[0,0,0,0,0,0],)"
            R"("categoryChanges":0,"withDue":0,"inputTokens":50,"outputTokens":10,"createTotal":1}])");
  const Json triage = ok("ai_triage_list");
  ASSERT_EQ(triage.size(), 1u);
  EXPECT_EQ(triage[0]["folderName"], "INBOX");
  EXPECT_EQ(triage[0]["proposed"]["due"], nullptr);

  // All three proposals get a result, the stale one a refusal, so exactly one is left to reject.
  const Json all = ok("ai_proposals_accept_all", R"({"accountId":1})");
  EXPECT_EQ(all.size(), 3u);
  EXPECT_EQ(ok("ai_proposals_reject_all", R"({"accountId":1})"), 1);  // the stale one stayed
  EXPECT_EQ(ok("ai_proposals_accept_all", R"({"accountId":2})").dump(), "[]");
}

TEST_F(Review, EditsThatDoNotReadAreTheDispatchersArgumentError) {
  const auto t = assessed_ticket();
  add_proposal(t, 2);
  // The wrong shape is refused while the arguments are read, so the whole command fails instead of
  // returning a result per ticket, and the message names the argument.
  const std::string e = fails("ai_proposal_accept", R"({"ticketIds":[)" + std::to_string(t) + R"(],"edits":[1]})");
  EXPECT_NE(e.find("edits"), std::string::npos) << e;
  // Nothing was applied or deleted before the error.
  EXPECT_EQ(count("SELECT count(*) FROM ai_proposals"), 1);
}

TEST_F(Review, TriageAcceptMakesTheTicketOnceEvenAfterAFailedAttempt) {
  const auto m = add_message(std::nullopt, kNow - 30, "Proszę o ofertę", "offer@obcy", kInbox, false, "o@obcy.example");
  add_triage(m, 2);
  const auto done = add_message(std::nullopt, kNow - 20, "Drugie", "second@obcy", kInbox, false, "s@obcy.example");
  // An earlier accept made the ticket and failed before the proposal row went.
  const auto made = add_ticket(0, "");
  exec("UPDATE messages SET ticket_id = " + std::to_string(made) + " WHERE id = " + std::to_string(done));
  add_triage(done, 3);
  // `add_triage` has set `ticket_id` to NULL, so the link is put back here. It is what lets the
  // accept find the existing ticket instead of making another.
  exec("UPDATE messages SET ticket_id = " + std::to_string(made) + " WHERE id = " + std::to_string(done));
  // Counted after `made` exists, so the accept below may add just one ticket, the one for `m`.
  const std::int64_t tickets_before = count("SELECT count(*) FROM tickets");

  // `m` appears twice: its proposal is gone after the first time, so the third result is an error
  // and no second ticket is made.
  const Json r = ok("ai_triage_accept", "{\"messageIds\":[" + std::to_string(m) + "," + std::to_string(done) + "," +
                                            std::to_string(m) + R"(],"edits":{"priority":1}})");
  ASSERT_EQ(r.size(), 3u) << r.dump();
  EXPECT_EQ(r[0]["ok"], true) << r.dump();
  EXPECT_EQ(r[1]["ok"], true) << r.dump();
  EXPECT_EQ(r[1]["ticketId"], made);
  EXPECT_EQ(r[2].dump(), R"({"messageId":)" + std::to_string(m) +
                             R"(,"ticketId":null,"ok":false,"error":"no pending proposal to create a ticket"})");
  EXPECT_EQ(count("SELECT count(*) FROM tickets"), tickets_before + 1);
  EXPECT_EQ(count("SELECT ticket_id FROM messages WHERE id = " + std::to_string(done)), made);
  const std::int64_t ticket = r[0]["ticketId"];
  // The edited 1 wins over the proposed 2, and as with ticket proposals it marks the ticket as
  // assessed by the user.
  EXPECT_EQ(count("SELECT priority FROM tickets WHERE id = " + std::to_string(ticket)), 1);
  EXPECT_EQ(text("SELECT assessed_by FROM tickets WHERE id = " + std::to_string(ticket)), "user");
  EXPECT_EQ(count("SELECT count(*) FROM ticket_events WHERE ticket_id = " + std::to_string(ticket) +
                  " AND what = 'Accepted ticket creation by AI (model-t)'"),
            1);
  // One row for each accepted message, so the half-finished one is completed too, not just tidied
  // away.
  EXPECT_EQ(count("SELECT count(*) FROM ai_state WHERE model = 'model-t'"), 2);
  EXPECT_EQ(count("SELECT count(*) FROM ai_triage"), 0);
  EXPECT_EQ(ok("ai_triage_accept", R"({"messageIds":[]})").dump(), "[]");
}

TEST_F(Review, TriageRejectDismissesTheMessageAndItsCopiesAndTheThread) {
  const auto m = add_message(std::nullopt, kNow - 30, "Reklama", "ad@obcy", kInbox, false, "ad@obcy.example");
  // The same mail in another folder, without a triage row of its own. It can be dismissed only
  // through the Message-ID it shares with `m`.
  const auto copy = add_message(std::nullopt, kNow - 30, "Reklama", "ad@obcy", kOther, false, "ad@obcy.example");
  const auto bare = add_message(std::nullopt, kNow - 30, "Bez id", std::nullopt, kInbox, false, "x@obcy.example");
  add_triage(m, 4);
  add_triage(bare, 4);
  // The result counts proposals actually rejected: the repeated `m` and the unknown 999 add
  // nothing, which leaves `m` and `bare`.
  EXPECT_EQ(ok("ai_triage_reject", "{\"messageIds\":[" + std::to_string(m) + "," + std::to_string(m) + "," +
                                       std::to_string(bare) + ",999]}"),
            2);
  EXPECT_EQ(text("SELECT group_concat(no_ticket) FROM messages WHERE id IN (" + std::to_string(m) + "," +
                 std::to_string(copy) + "," + std::to_string(bare) + ")"),
            "dismissed,dismissed,dismissed");
  // The thread is remembered once by its Message-ID, although two copies were dismissed. `bare`
  // has none, so only its message row is marked.
  EXPECT_EQ(text("SELECT group_concat(message_key) FROM dismissed_threads"), "ad@obcy");
  // A later reply in that thread opens no ticket, while other mail of the same (known) sender does.
  exec("INSERT INTO clients (name, email, domain) VALUES ('Ad', 'ad@obcy.example', 'obcy.example');"
       "UPDATE folders SET analyze = 1 WHERE id = 1");
  const auto reply = add_message(std::nullopt, kNow, "Re: Reklama", "re-ad@obcy", kInbox, false, "ad@obcy.example");
  const auto other = add_message(std::nullopt, kNow, "Zamówienie", "order@obcy", kInbox, false, "ad@obcy.example");
  // Marks both messages as not yet threaded, so that `thread_new_mail` takes them up.
  exec("UPDATE messages SET threaded = 0 WHERE id IN (" + std::to_string(reply) + "," + std::to_string(other) + ")");
  // The reply is tied to the dismissed thread by this header value alone; sender and folder are
  // the same for both messages, so nothing else explains the different outcomes.
  exec("UPDATE messages SET in_reply_to = 'ad@obcy' WHERE id = " + std::to_string(reply));
  ASSERT_TRUE(tickets::thread_new_mail(conn_, 1, std::nullopt).ok());
  // 'none' stands in for NULL, so a message without a ticket can be compared as text.
  EXPECT_EQ(text("SELECT coalesce(CAST(ticket_id AS TEXT), 'none') FROM messages WHERE id = " + std::to_string(reply)),
            "none");
  EXPECT_NE(text("SELECT coalesce(CAST(ticket_id AS TEXT), 'none') FROM messages WHERE id = " + std::to_string(other)),
            "none");
}

}  // namespace
}  // namespace torvelle::ai
