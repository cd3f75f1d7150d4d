// Moving stored messages. Against a scripted server on the fake clock: chunks of 50 with a
// 500 ms pause between chunks of one folder, a THROTTLED refusal that stops every later chunk,
// progress reports. Against a real Dovecot: messages_move_to_folder's outcomes in request
// order, its refusals, the trash closing a ticket and giving it back, client-folder companies.
#include "sync/message_move.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>

#include "i18n/i18n.h"
#include "imap/imap_script.h"
#include "progress/progress.h"
#include "runtime/fake_clock.h"
#include "store/sqlite.h"
#include "support/dovecot.h"
#include "sync/account_session.h"
#include "sync/placeholders.h"
#include "sync_fixture.h"

namespace torvelle::sync {
namespace {

using namespace std::chrono_literals;

// Runs messages_move_batch against a real store but a scripted server and a fake clock, so that
// pauses and throttle waits can be counted and measured without real waiting.
class MoveBatchScripted : public test::EnglishUi {
 protected:
  void SetUp() override {
    // The base set-up comes first; the tests compare English error texts.
    test::EnglishUi::SetUp();
    db_.add_account(1);
    inbox_ = db_.add_folder(1, "INBOX", "full", "inbox");
    archive_ = db_.add_folder(1, "Archive", "off", "archive");
  }
  std::vector<MoveItem> items(int n) {
    std::vector<MoveItem> out;
    // One transaction around all the inserts keeps a list of 1000 rows quick to build.
    db_.exec("BEGIN");
    for (int i = 1; i <= n; ++i) {
      std::string key = "<";
      key += std::to_string(i);
      key += "@x>";
      std::int64_t id = db_.add_message(inbox_, i, key);
      // The UID equals the position in the list, and the row id and folder id tie each item to the
      // row just stored, which the batch later moves.
      out.push_back({std::nullopt, "INBOX", key, id, inbox_, static_cast<std::uint32_t>(i)});
    }
    db_.exec("COMMIT");
    return out;
  }

  struct Run {
    std::vector<MoveItemOutcome> outcomes;
    std::vector<std::string> sent;
    int pauses = 0;
    std::vector<MoveProgress> reports;
    std::chrono::milliseconds elapsed{};
  };

  // Runs the batch on a thread; each report after a chunk that leaves more to do is answered by
  // advancing the clock past the pause (and past every throttle wait).
  Run run(const std::vector<MoveItem>& list, test::Responder responder) {
    // The fake clock is installed before the server, the session and the mover thread exist, so
    // that they all run on it.
    runtime::FakeClock clock;
    runtime::ScopedClock installed(clock);
    test::FakeImapServer server(test::respond(std::move(responder)));
    Run out;
    // The mutex guards out.reports, which the mover thread appends to while this thread reads.
    // `seen` is the index of the next report to handle.
    std::mutex m;
    std::condition_variable cv;
    std::size_t seen = 0;
    std::uint64_t last_done = 0;
    {
      // The session lives in this block so that it is gone before server.join() below.
      auto session = test::connect_fake(server);
      const auto start = clock.monotonic();
      // Called on the mover's thread: it stores a copy and wakes the loop below, which decides how
      // far to move the clock.
      MoveProgressReport report{[&](const MoveProgress& p) {
                                  std::lock_guard lock(m);
                                  out.reports.push_back(p);
                                  cv.notify_all();
                                },
                                false};
      // launch::async forces a real thread. A deferred task would not start before get(), and the
      // loop below would wait for reports that never come. The captured references stay valid
      // because get() waits for the thread.
      auto mover = std::async(std::launch::async, [&] {
        return messages_move_batch(list, {archive_, "Archive", "Archive"}, "Przeniesiono", "user",
                                   *SyncStore::begin(db_.store()), session, {.move = true}, report);
      });
      while (true) {
        MoveProgress p;
        {
          std::unique_lock lock(m);
          // These 20 seconds are real time, a limit against a hanging test. The predicate compares
          // counts, so a report that came before the wait began is not missed.
          if (!cv.wait_for(lock, 20s, [&] { return out.reports.size() > seen; })) {
            ADD_FAILURE() << "no progress";
            break;
          }
          // Copied under the lock, since a push_back on the other thread may reallocate the
          // vector.
          p = out.reports[seen++];
        }
        if (p.state == "done") break;
        if (p.state == "waiting") {
          // The report comes before the mover goes to sleep. Advancing too early would miss the
          // sleeper, which would then wait from the new time and never wake, so the clock moves
          // only once a waiter is registered.
          EXPECT_TRUE(clock.wait_for_waiters(1));
          clock.advance(1h);
          continue;
        }
        // After a chunk: the mover either pauses (one waiter, nothing on the socket) or goes on.
        const bool chunk_end = p.done > last_done;
        last_done = p.done;
        // No pause follows the last chunk, hence done < total. If no waiter appears within 300 ms,
        // the mover went on without pausing and the clock stays put.
        if (chunk_end && p.done < p.total && clock.wait_for_waiters(1, 300ms)) {
          // Advances by exactly the expected pause: a longer one would leave the mover asleep and
          // end in "no progress", and the elapsed time stays a plain multiple of 500 ms.
          clock.advance(500ms);
          ++out.pauses;
        }
      }
      auto r = mover.get();
      EXPECT_TRUE(r.ok());
      if (r.ok()) out.outcomes = std::move(r).value();
      // Measured on the fake clock, so it holds just the advances made above and no real run time.
      out.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(clock.monotonic() - start);
    }
    // The command list is read after the server has finished, when nothing can still be added to
    // it.
    server.join();
    out.sent = test::commands(server);
    return out;
  }

  fixture::SyncDb db_;
  std::int64_t inbox_ = 0, archive_ = 0;
};

std::size_t count_prefix(const std::vector<std::string>& lines, std::string_view prefix) {
  // rfind with position 0 can match only at the start of a line, so a command that merely contains
  // the prefix is not counted.
  return static_cast<std::size_t>(
      std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
}

TEST_F(MoveBatchScripted, AThousandMessagesInTwentyChunksWithNineteenPauses) {
  // The cancel request is global state that outlives a test; one left over would stop this batch
  // before its first chunk.
  progress::move_cancel_clear();
  auto out = run(items(1000), test::ok_to_all());
  ASSERT_EQ(out.outcomes.size(), 1000u);
  for (const MoveItemOutcome& o : out.outcomes) EXPECT_FALSE(o.error) << o.message_id;
  // 1000 messages in chunks of 50 make 20 commands with 19 gaps between them, and 19 times 500 ms
  // is 9500 ms.
  EXPECT_EQ(count_prefix(out.sent, "UID MOVE "), 20u);
  EXPECT_EQ(out.pauses, 19);
  EXPECT_EQ(out.elapsed, 9500ms);
  // The scripted OK names no new UIDs, so each moved row carries its own negated id as a
  // placeholder until the real UID is known.
  EXPECT_EQ(db_.count("SELECT COUNT(*) FROM messages WHERE folder_id = " + std::to_string(archive_) + " AND uid = -id"),
            1000);
  ASSERT_FALSE(out.reports.empty());
  EXPECT_EQ(out.reports.back().state, "done");
  EXPECT_EQ(out.reports.back().done, 1000u);
}

TEST_F(MoveBatchScripted, ThrottledOnTheSecondChunkStopsTheRest) {
  progress::move_cancel_clear();
  int moves = 0;
  auto out = run(items(150), [&](test::FakeConn& c, const std::string& tag, const std::string& command) {
    // The counter rises on UID MOVE alone, because the prefix is tested first. The first move
    // succeeds and every later one is refused, retries included.
    if (command.rfind("UID MOVE", 0) == 0 && ++moves >= 2) {
      c.send(tag + " NO [THROTTLED] slow down\r\n");
      return;
    }
    c.send(tag + " OK done\r\n");
  });
  ASSERT_EQ(out.outcomes.size(), 150u);
  // Items 0 to 49 were moved. Items 50 to 99 were refused, and 100 to 149 carry the same error
  // although their chunk was never sent, so the caller gets an outcome for every message.
  for (std::size_t i = 0; i < 150; ++i) {
    if (i < 50) {
      EXPECT_FALSE(out.outcomes[i].error) << i;
    } else {
      ASSERT_TRUE(out.outcomes[i].error) << i;
      EXPECT_NE(out.outcomes[i].error->find("THROTTLED"), std::string::npos);
    }
  }
  EXPECT_EQ(count_prefix(out.sent, "UID MOVE "), 5u);  // chunk 1, then chunk 2 four times; chunk 3 never
  // The one pause lies between chunks 1 and 2; the waits before the retries are reported as
  // "waiting" and not counted here.
  EXPECT_EQ(out.pauses, 1);
  EXPECT_EQ(db_.count("SELECT COUNT(*) FROM messages WHERE folder_id = " + std::to_string(archive_)), 50);
  EXPECT_TRUE(std::any_of(out.reports.begin(), out.reports.end(), [](const MoveProgress& p) { return p.state == "waiting"; }));
}

TEST_F(MoveBatchScripted, ACancelStopsAtTheNextChunk) {
  // Requested before the batch starts, so already the first chunk must not go out.
  progress::move_cancel_request();
  auto out = run(items(60), test::ok_to_all());
  progress::move_cancel_clear();
  ASSERT_EQ(out.outcomes.size(), 60u);
  EXPECT_EQ(*out.outcomes.front().error, "stopped by the user");
  // Other commands may have been sent before the cancel was noticed; what matters is that no move
  // was.
  EXPECT_TRUE(out.sent.empty() || count_prefix(out.sent, "UID MOVE ") == 0);
}

class MoveDovecot : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = i18n::ui_language();
    i18n::set_ui_language(i18n::kEnglish);
    db_.add_account(1, 120, server_.imap_port(), server_.user());
    // Both accounts log in to the same mailbox, so a refusal for a different account can come only
    // from the stored account ids, not from the server.
    db_.add_account(2, 120, server_.imap_port(), server_.user());
    inbox_ = db_.add_folder(1, "INBOX", "full", "inbox");
    trash_ = db_.add_folder(1, "Trash", "off", "trash");
    drafts_ = db_.add_folder(1, "Drafts", "full", "drafts");
    clients_ = db_.add_folder(1, "Clients", "off");
    acme_ = db_.add_folder(1, "Clients/Acme", "off");
    other_ = db_.add_folder(2, "INBOX", "full", "inbox");
    // Marks Clients as the root of the client folders. Acme below it gets a short name, which
    // later appears as the company name and in the ticket events.
    db_.exec("UPDATE folders SET client_branch = 1 WHERE id = " + std::to_string(clients_));
    db_.exec("UPDATE folders SET name = 'Acme' WHERE id = " + std::to_string(acme_));
    ASSERT_TRUE(server_.create_mailbox("Clients/Acme").ok());
    // The client starts without a company, so the one found after the move into Clients/Acme must
    // come from that move.
    db_.exec("INSERT INTO clients (id, email, name, domain) VALUES (1, 'c@acme.test', 'Carol', 'acme.test')");
    db_.exec("INSERT INTO tickets (id, account_id, subject, norm_subject, status, created_at, updated_at, "
             "last_message_at, client_id) VALUES (1, 1, 's', 's', 'waiting', 0, 0, 0, 1)");
  }
  void TearDown() override { i18n::set_ui_language(saved_); }
  // Puts a message both on the server and in the store under the UID the server gave it, so that a
  // real move can find it. With `ticket` the row is also attached to ticket 1.
  std::int64_t message(std::int64_t folder, const std::string& box, const std::string& id, bool ticket = false) {
    auto uids = server_.append_messages(box, {"Subject: " + id + "\r\nMessage-ID: <" + id + "@x>\r\n\r\nbody\r\n"});
    EXPECT_TRUE(uids.ok());
    std::int64_t row = db_.add_message(folder, uids->back(), "<" + id + "@x>");
    if (ticket) db_.exec("UPDATE messages SET ticket_id = 1 WHERE id = " + std::to_string(row));
    return row;
  }
  // The password callback ignores the account id, as both accounts share one login.
  Result<std::vector<MoveResult>> move(const std::vector<std::int64_t>& ids, std::int64_t target) {
    return messages_move_to_folder(db_.store(), ids, target,
                                   [this](std::int64_t) -> Result<std::string> { return server_.password(); });
  }

  test::DovecotServer server_;
  fixture::SyncDb db_;
  std::int64_t inbox_ = 0, trash_ = 0, drafts_ = 0, clients_ = 0, acme_ = 0, other_ = 0;
  std::uint8_t saved_ = 0;
};

TEST_F(MoveDovecot, OutcomesInRequestOrderWithTheirRefusals) {
  const std::int64_t a = message(inbox_, "INBOX", "a");
  const std::int64_t there = message(trash_, "Trash", "there");
  // This row has no counterpart on the server: the refusal must come before any command is sent
  // for it.
  const std::int64_t foreign = db_.add_message(other_, 5, "<f@x>");
  const std::int64_t waiting = db_.add_message(inbox_, 0, "<w@x>");
  // The placeholder UID is the negated row id, which is known only after the insert, hence the
  // second step.
  db_.exec("UPDATE messages SET uid = -id WHERE id = " + std::to_string(waiting));
  // The same flag on two rows, with different results: in the inbox such a local copy is refused,
  // while a draft moved to the trash is simply deleted.
  const std::int64_t local = db_.add_message(inbox_, 77, "<l@x>", true);
  const std::int64_t draft = db_.add_message(drafts_, 78, "<d@x>", true);

  // Refused, moved and already present messages are mixed on purpose, so that results grouped by
  // kind would come out in the wrong order.
  auto r = move({foreign, 9999, a, there, waiting, local, draft}, trash_);
  ASSERT_TRUE(r.ok()) << error_display(r.error());
  ASSERT_EQ(r->size(), 7u);
  std::vector<std::string> got;
  for (const MoveResult& m : *r) got.push_back(move_result_json(m).dump());
  auto line = [](std::int64_t id, const std::string& rest) {
    std::string out = R"j({"messageId":)j";
    out += std::to_string(id);
    out += rest;
    return out;
  };
  const std::vector<std::string> want{
      line(foreign, R"j(,"ok":false,"error":"the message is on a different account than the target folder","skipped":true,"fromFolderId":null})j"),
      line(9999, R"j(,"ok":false,"error":"no such message","skipped":false,"fromFolderId":null})j"),
      line(a, R"j(,"ok":true,"error":null,"skipped":false,"fromFolderId":)j" + std::to_string(inbox_) + "}"),
      line(there, R"j(,"ok":true,"error":null,"skipped":false,"fromFolderId":null})j"),
      line(waiting, R"j(,"ok":false,"error":"the message is waiting for sync after the previous move","skipped":false,"fromFolderId":null})j"),
      line(local, R"j(,"ok":false,"error":"the message is no longer on the server (copy only in Torvelle)","skipped":false,"fromFolderId":null})j"),
      line(draft, R"j(,"ok":true,"error":null,"skipped":false,"fromFolderId":null})j"),
  };
  EXPECT_EQ(got, want);
  // The trash holds two messages on the server: `there`, which was in it from the start and counts
  // as a success without a move, and `a`.
  EXPECT_TRUE(server_.uids("INBOX")->empty());
  EXPECT_EQ(server_.uids("Trash")->size(), 2u);
  EXPECT_EQ(db_.count("SELECT COUNT(*) FROM messages WHERE id = " + std::to_string(draft)), 0);

  // Unusable targets fail the call as a whole.
  db_.exec("UPDATE folders SET selectable = 0 WHERE id = " + std::to_string(clients_));
  EXPECT_EQ(error_display(move({a}, clients_).error()), "messages can't be moved to this folder");
  // Even an empty list fails here, so the target is checked before the ids; with a usable target
  // an empty list gives an empty result.
  EXPECT_EQ(error_display(move({}, 4242).error()), "no such target folder");
  EXPECT_TRUE(move({}, trash_)->empty());
}

TEST_F(MoveDovecot, TheTrashClosesATicketAndAClientFolderGivesItBack) {
  const std::int64_t a = message(inbox_, "INBOX", "a", true);
  const std::int64_t b = message(inbox_, "INBOX", "b", true);
  ASSERT_TRUE(move({a}, trash_).ok());
  EXPECT_EQ(db_.text("SELECT status FROM tickets WHERE id = 1"), "waiting");  // b is still outside
  ASSERT_TRUE(move({b}, trash_).ok());
  // The earlier status is kept in trashed_status, which is what allows the ticket to be given back
  // later.
  EXPECT_EQ(db_.text("SELECT status || ' ' || trashed_status FROM tickets WHERE id = 1"), "closed waiting");

  // Back out of the trash: the new placeholder UIDs are unknown until the placeholder search
  // finds them, so first resolve them as the account run does.
  {
    // Without this step both rows would still hold placeholder UIDs, and the move below would be
    // refused as waiting for sync.
    auto store = *SyncStore::begin(db_.store());
    auto s = imap_open_account(store, 1, server_.password());
    ASSERT_TRUE(s.ok());
    ASSERT_TRUE(placeholders_resolve(1, store, *s).ok());
    (void)imap::imap_logout(*s);
  }
  EXPECT_EQ(db_.count("SELECT COUNT(*) FROM messages WHERE uid > 0 AND folder_id = " + std::to_string(trash_)), 2);
  auto r = move({a}, acme_);
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->front().ok) << r->front().error.value_or("");
  // One message leaving the trash is enough to reopen the ticket, though b stays there. The saved
  // status is restored and its column emptied.
  EXPECT_EQ(db_.text("SELECT status || ' ' || coalesce(trashed_status, '-') FROM tickets WHERE id = 1"), "waiting -");
  // Moving into a client folder also creates or finds the company named after it and links it to
  // both the ticket and its client.
  EXPECT_EQ(db_.text("SELECT c.name FROM tickets t JOIN companies c ON c.id = t.company_id WHERE t.id = 1"), "Acme");
  EXPECT_EQ(db_.count("SELECT COUNT(*) FROM clients WHERE company_id IS NOT NULL"), 1);
  auto g = db_.lock();
  auto events = *store::query_all<std::string>(g.conn(), "SELECT what FROM ticket_events WHERE ticket_id = 1 ORDER BY id");
  // The order matters: each move is logged before its consequence. The first move closes nothing,
  // the second is followed by the closing, and the move to Acme by the company and then the
  // restored status.
  EXPECT_EQ(events, (std::vector<std::string>{
                        "Przeniesiono do Trash",
                        "Przeniesiono do Trash",
                        "Wiadomość usunięta (przeniesiona do kosza) — zgłoszenie zamknięte",
                        "Przeniesiono do Acme",
                        "Customer from folder: Acme",
                        "The message came back from the trash — the ticket is “Waiting on customer” again",
                    }));
}

}  // namespace
}  // namespace torvelle::sync
