// Moving and deleting against the scripted server: chunks, the copy-and-delete path, the UIDPLUS
// decision, and throttle waits on the fake clock (no real sleeping).
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <mutex>

#include "imap/imap_move.h"
#include "imap_script.h"
#include "runtime/fake_clock.h"

namespace torvelle::imap {
namespace {

using namespace std::chrono_literals;
using test::commands;
using test::connect_fake;
using test::FakeConn;
using test::FakeImapServer;
using test::respond;

// Answers by command ("SELECT", "UID MOVE", "CAPABILITY", ...): each key's answers are used in
// turn and the last one repeats; "$TAG" stands for the command's tag. Unlisted commands get OK.
using Answers = std::map<std::string, std::deque<std::string>>;

// Cuts a command down to the key used in Answers: "SELECT "INBOX"" gives "SELECT", and "UID MOVE
// 1:2 "Trash"" gives "UID MOVE". UID commands keep two words, so "UID EXPUNGE" and the plain
// "EXPUNGE" can be scripted apart. A command without a space is its own key.
std::string command_key(const std::string& command) {
  std::size_t sp = command.find(' ');
  std::string first = command.substr(0, sp);
  if (first != "UID" || sp == std::string::npos) return first;
  std::size_t sp2 = command.find(' ', sp + 1);
  return command.substr(0, sp2);
}

// The returned responder owns the answers and uses them up as commands arrive, hence the mutable
// lambda. The position in each queue carries over from command to command, so every server needs a
// responder of its own.
test::Responder answering(Answers answers) {
  return [answers = std::move(answers)](FakeConn& c, const std::string& tag, const std::string& command) mutable {
    std::string text = "$TAG OK done\r\n";
    if (auto it = answers.find(command_key(command)); it != answers.end() && !it->second.empty()) {
      text = it->second.front();
      // The last answer is never removed, so a list with one refusal refuses for as long as the
      // client keeps trying.
      if (it->second.size() > 1) it->second.pop_front();
    }
    // Works on a copy, so a repeated answer still has its placeholder for the next tag. Untagged
    // lines in front of the tagged one pass through unchanged.
    for (std::size_t at; (at = text.find("$TAG")) != std::string::npos;) text.replace(at, 4, tag);
    c.send(text);
  };
}

const std::string kThrottled = "$TAG NO [THROTTLED] Too many commands, slow down\r\n";

// Both ends are included: range(1, 3) gives 1, 2, 3. The result is empty when from is greater than
// to.
std::vector<std::uint32_t> range(std::uint32_t from, std::uint32_t to) {
  std::vector<std::uint32_t> v;
  for (std::uint32_t u = from; u <= to; ++u) v.push_back(u);
  return v;
}

class ImapMove : public test::EnglishUi {};

struct Run {
  Status result;
  std::vector<std::string> sent;
};

// Runs one move against a scripted server and returns its result with the commands the server
// received. No fake clock is installed here, so scripts that lead to a throttle wait belong in
// ThrottledMove.
Run move_with(Answers answers, const std::vector<std::uint32_t>& uids, ImapCapabilities caps,
              std::string target = "Trash") {
  FakeImapServer server(respond(answering(std::move(answers))));
  Status result;
  {
    // The inner scope ends the session before join(), and the commands are read after the join,
    // when the server has finished with the connection.
    auto s = connect_fake(server);
    result = imap_move_messages(s, "INBOX", uids, target, caps);
  }
  server.join();
  return {result, commands(server)};
}

TEST_F(ImapMove, MoveSendsSortedChunksOfFifty) {
  std::vector<std::uint32_t> uids = range(1, 120);
  // The reversed input makes the expected chunks depend on sorting. The 120 UIDs then split into
  // 50, 50 and 20, after a single SELECT.
  std::reverse(uids.begin(), uids.end());
  auto run = move_with({}, uids, {.move = true, .uidplus = true});
  ASSERT_TRUE(run.result.ok()) << error_display(run.result.error());
  EXPECT_EQ(run.sent, (std::vector<std::string>{"SELECT \"INBOX\"", "UID MOVE 1:50 \"Trash\"",
                                                "UID MOVE 51:100 \"Trash\"", "UID MOVE 101:120 \"Trash\""}));

  // The duplicate 3 is dropped, 3 and 4 join into a range and 9 stands alone, giving "3:4,9".
  // Quotes in the folder name are escaped with a backslash.
  auto small = move_with({}, {9, 3, 3, 4}, {.move = true}, "Kosz \"stary\"");
  ASSERT_TRUE(small.result.ok());
  EXPECT_EQ(small.sent, (std::vector<std::string>{"SELECT \"INBOX\"", "UID MOVE 3:4,9 \"Kosz \\\"stary\\\"\""}));
}

// Without a usable MOVE, each chunk is copied, marked as deleted and expunged, in that order, so
// that nothing is marked before its copy exists. CAPABILITY is sent only when the caller's
// capabilities lack UIDPLUS, and only just before the expunge it decides about.
TEST_F(ImapMove, CopyAndDeletePaths) {
  struct Case {
    const char* name;
    ImapCapabilities caps;
    Answers answers;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"MOVE refused, UIDPLUS",
       {.move = true, .uidplus = true},
       {{"UID MOVE", {"$TAG NO [CANNOT] not here\r\n"}}},
       {"SELECT \"INBOX\"", "UID MOVE 3:4 \"Trash\"", "UID COPY 3:4 \"Trash\"",
        "UID STORE 3:4 +FLAGS.SILENT (\\Deleted)", "UID EXPUNGE 3:4"}},
      {"neither MOVE nor UIDPLUS",
       {},
       {{"CAPABILITY", {"* CAPABILITY IMAP4rev1 IDLE\r\n$TAG OK done\r\n"}}},
       {"SELECT \"INBOX\"", "UID COPY 3:4 \"Trash\"", "UID STORE 3:4 +FLAGS.SILENT (\\Deleted)", "CAPABILITY",
        "EXPUNGE"}},
      {"uidplus in lower case",
       {},
       {{"CAPABILITY", {"* CAPABILITY IMAP4rev1 uidplus\r\n$TAG OK done\r\n"}}},
       {"SELECT \"INBOX\"", "UID COPY 3:4 \"Trash\"", "UID STORE 3:4 +FLAGS.SILENT (\\Deleted)", "CAPABILITY",
        "UID EXPUNGE 3:4"}},
  };
  for (const auto& c : cases) {
    // The answers are passed by value, so the responder uses up its own copy and the constant
    // table stays as it is.
    auto run = move_with(c.answers, {3, 4}, c.caps);
    ASSERT_TRUE(run.result.ok()) << c.name << ": " << error_display(run.result.error());
    EXPECT_EQ(run.sent, c.expected) << c.name;
  }
}

TEST_F(ImapMove, ServerIsAskedAboutUidplusOncePerMove) {
  // 120 UIDs make three chunks and so three expunges, but the reply to the one CAPABILITY must
  // serve them all. Its mixed letter case must be recognised as well.
  auto run = move_with({{"CAPABILITY", {"* CAPABILITY IMAP4rev1 UidPlus\r\n$TAG OK done\r\n"}}}, range(1, 120), {});
  ASSERT_TRUE(run.result.ok());
  EXPECT_EQ(std::count(run.sent.begin(), run.sent.end(), "CAPABILITY"), 1);
  // The count compares whole strings, so it finds only the plain form and not "UID EXPUNGE" with a
  // set.
  EXPECT_EQ(std::count(run.sent.begin(), run.sent.end(), "EXPUNGE"), 0);
  EXPECT_EQ(run.sent.back(), "UID EXPUNGE 101:120");
}

TEST_F(ImapMove, FailuresEndTheMove) {
  // The word THROTTLED alone does not lead to a retry: a BAD reply ends the move at once, with
  // neither a wait nor a fallback to UID COPY. The two commands are SELECT and the refused UID
  // MOVE.
  auto bad = move_with({{"UID MOVE", {"$TAG BAD [THROTTLED] no\r\n"}}}, {1}, {.move = true});
  ASSERT_FALSE(bad.result.ok());
  EXPECT_EQ(bad.result.error().imap_kind(), ImapErrorKind::Bad);
  EXPECT_EQ(bad.sent.size(), 2u);

  // The 60 UIDs make two chunks. The failed copy of the first must stop everything: no STORE,
  // because the originals would be marked without a copy, and no second chunk.
  auto copy = move_with({{"UID COPY", {"$TAG NO [TRYCREATE] no such folder\r\n"}}}, range(1, 60), {.uidplus = true});
  ASSERT_FALSE(copy.result.ok());
  EXPECT_TRUE(copy.result.error().is_imap_no());
  EXPECT_EQ(copy.sent, (std::vector<std::string>{"SELECT \"INBOX\"", "UID COPY 1:50 \"Trash\""}));

  // Throttle waits cover the commands of a chunk. A refused SELECT ends the move immediately, even
  // with THROTTLED in its text.
  auto select = move_with({{"SELECT", {"$TAG NO [THROTTLED] later\r\n"}}}, {1}, {.move = true});
  ASSERT_FALSE(select.result.ok());
  EXPECT_EQ(select.sent.size(), 1u);

  // A line break in the folder name would end the command and turn the rest into a second one. The
  // name is refused before anything is sent, even the SELECT.
  auto target = move_with({}, {1}, {.move = true}, "a\r\nA9 DELETE INBOX");
  ASSERT_FALSE(target.result.ok());
  EXPECT_TRUE(target.sent.empty());
}

// An empty list succeeds without so much as a SELECT, in both the move and the delete.
TEST_F(ImapMove, EmptyListsSendNothing) {
  FakeImapServer server(respond(test::ok_to_all()));
  {
    auto s = connect_fake(server);
    EXPECT_TRUE(imap_move_messages(s, "INBOX", {}, "Trash", {}).ok());
    EXPECT_TRUE(imap_delete_uids(s, "INBOX", {}, {}).ok());
  }
  server.join();
  EXPECT_TRUE(commands(server).empty());
}

TEST_F(ImapMove, DeleteSendsOneSet) {
  std::vector<std::uint32_t> uids;
  // The odd numbers from 1 to 599 are 300 UIDs with no neighbours, so the set cannot shrink into
  // ranges. Unlike a move, which sends fifty at a time, the delete must send them all in one
  // command.
  for (std::uint32_t u = 1; u <= 600; u += 2) uids.push_back(u);
  for (bool uidplus : {true, false}) {
    FakeImapServer server(respond(answering({{"CAPABILITY", {"* CAPABILITY IMAP4rev1\r\n$TAG OK done\r\n"}}})));
    {
      auto s = connect_fake(server);
      auto r = imap_delete_uids(s, "Trash", uids, {.uidplus = uidplus});
      ASSERT_TRUE(r.ok());
    }
    server.join();
    auto sent = commands(server);
    // The expected text comes from the library's own set function, so this test checks the number
    // and order of the commands, not how a set is written.
    std::string set = imap_uid_set(uids);
    std::vector<std::string> expected{"SELECT \"Trash\"", "UID STORE " + set + " +FLAGS.SILENT (\\Deleted)"};
    if (uidplus) {
      expected.push_back("UID EXPUNGE " + set);
    } else {
      expected.push_back("CAPABILITY");
      expected.push_back("EXPUNGE");
    }
    EXPECT_EQ(sent, expected) << uidplus;
  }
}

TEST(ImapThrottle, WordInAnyLetterCase) {
  EXPECT_TRUE(imap_error_is_throttled("[THROTTLED] slow down"));
  EXPECT_TRUE(imap_error_is_throttled("account throttled"));
  EXPECT_TRUE(imap_error_is_throttled("ThRoTtLeD"));
  // The full word is needed; without its final D the text does not count.
  EXPECT_FALSE(imap_error_is_throttled("THROTTLE"));
  EXPECT_FALSE(imap_error_is_throttled(""));
}

// Runs a move on its own thread on the fake clock and lets each throttle wait pass by moving the
// clock exactly as far as the wait, once the mover is parked in it.
class ThrottledMove : public test::EnglishUi {
 protected:
  struct Outcome {
    Status result;
    std::vector<std::string> sent;
    std::vector<std::pair<bool, std::chrono::seconds>> observed;  // (waiting, fake seconds since start)
  };

  Outcome run(Answers answers, std::vector<std::uint32_t> uids, ImapCapabilities caps,
              const std::vector<std::chrono::seconds>& waits) {
    runtime::FakeClock clock;
    // Installed before the session and the mover exist, so that the throttle waits are measured on
    // the fake clock.
    runtime::ScopedClock installed(clock);
    const auto start = clock.monotonic();
    FakeImapServer server(respond(answering(std::move(answers))));
    Outcome out;
    std::mutex m;
    std::condition_variable cv;
    std::size_t started = 0;
    {
      auto s = connect_fake(server);
      // Called with true when a wait starts and with false when it ends. It is handed to the
      // mover's thread while the test's thread watches the counter, so both sides take the mutex.
      auto observer = [&](bool waiting) {
        std::lock_guard lock(m);
        out.observed.emplace_back(waiting, std::chrono::duration_cast<std::chrono::seconds>(clock.monotonic() - start));
        if (waiting) ++started;
        cv.notify_all();
      };
      // The move needs a thread of its own, because a throttle wait blocks until this thread moves
      // the clock on.
      auto mover = std::async(std::launch::async, [&] {
        return imap_move_messages(s, "INBOX", uids, "Trash", caps, observer);
      });
      for (std::size_t i = 0; i < waits.size(); ++i) {
        {
          std::unique_lock lock(m);
          // Waits until wait number i has been announced. The 10 seconds are real time; if they
          // run out, the failure is noted and the loop ends, but the mover is still collected
          // below.
          if (!cv.wait_for(lock, 10s, [&] { return started > i; })) {
            ADD_FAILURE() << "no throttle wait " << i + 1;
            break;
          }
        }
        // Between the observer and the wait the mover touches no socket: the one waiter is it.
        EXPECT_TRUE(clock.wait_for_waiters(1));
        // The clock may move only once the mover is parked. Moved earlier, the wait would be
        // counted from the later time and would not end with this step.
        clock.advance(waits[i]);
      }
      // A mover that waits more often than expected is let go, so that the test fails, not hangs.
      for (int i = 0; i < 100 && mover.wait_for(50ms) != std::future_status::ready; ++i) {
        ADD_FAILURE() << "an unexpected throttle wait";
        // An hour is far longer than the longest wait of 45 seconds, so each step is enough to
        // release one wait.
        clock.advance(1h);
      }
      // Collected inside the scope, because the mover uses the session by reference and the
      // session must outlive it.
      out.result = mover.get();
    }
    server.join();
    out.sent = commands(server);
    return out;
  }
};

// One try and three retries make four refusals, with waits of 5, 15 and 45 seconds between them,
// 65 in all. After the fourth there is no further wait, and the caller gets a readable message in
// place of the server's reply.
TEST_F(ThrottledMove, FourthRefusalEndsWithTheMessageAfter65Seconds) {
  auto out = run({{"UID MOVE", {kThrottled}}}, {1, 2}, {.move = true}, {5s, 15s, 45s});
  ASSERT_FALSE(out.result.ok());
  EXPECT_EQ(out.result.error().kind(), ErrorKind::Msg);
  EXPECT_EQ(out.result.error().text(),
            "the mail server is temporarily limiting operations on this account (THROTTLED); try again in a few minutes");
  EXPECT_EQ(out.sent, (std::vector<std::string>{"SELECT \"INBOX\"", "UID MOVE 1:2 \"Trash\"", "UID MOVE 1:2 \"Trash\"",
                                                "UID MOVE 1:2 \"Trash\"", "UID MOVE 1:2 \"Trash\""}));
  using Observed = std::vector<std::pair<bool, std::chrono::seconds>>;
  // Each wait starts at the fake second in which the previous one ended, since the clock stands
  // still while commands are exchanged.
  EXPECT_EQ(out.observed, (Observed{{true, 0s}, {false, 5s}, {true, 5s}, {false, 20s}, {true, 20s}, {false, 65s}}));
}

TEST_F(ThrottledMove, EachChunkHasItsOwnThreeWaits) {
  // First chunk: refused twice, then moved; second chunk: refused three times, then moved.
  auto out = run({{"UID MOVE", {kThrottled, kThrottled, "$TAG OK moved\r\n", kThrottled, kThrottled, kThrottled,
                                "$TAG OK moved\r\n"}}},
                 range(1, 60), {.move = true}, {5s, 15s, 5s, 15s, 45s});
  // The waits start again at 5 seconds for the second chunk. With one count for the whole move,
  // its second refusal would be the fourth overall and end the move.
  ASSERT_TRUE(out.result.ok()) << error_display(out.result.error());
  EXPECT_EQ(std::count(out.sent.begin(), out.sent.end(), "UID MOVE 1:50 \"Trash\""), 3);
  EXPECT_EQ(std::count(out.sent.begin(), out.sent.end(), "UID MOVE 51:60 \"Trash\""), 4);
}

TEST_F(ThrottledMove, CopyAndDeleteResumesAtTheRefusedCommand) {
  // A refusal after the copy succeeded must not copy again: a second UID COPY would leave two
  // copies of every message in the target. The three waits belong to the chunk, not the command.
  auto out = run({{"UID STORE", {kThrottled, "$TAG OK stored\r\n"}},
                  {"UID EXPUNGE", {kThrottled, kThrottled, "$TAG OK gone\r\n"}}},
                 {7, 8}, {.uidplus = true}, {5s, 15s, 45s});
  ASSERT_TRUE(out.result.ok()) << error_display(out.result.error());
  // STORE is refused once (5 seconds) and UID EXPUNGE twice (15 and 45), which uses up the chunk's
  // three waits. Only the refused command is sent again each time.
  EXPECT_EQ(out.sent, (std::vector<std::string>{"SELECT \"INBOX\"", "UID COPY 7:8 \"Trash\"",
                                                "UID STORE 7:8 +FLAGS.SILENT (\\Deleted)",
                                                "UID STORE 7:8 +FLAGS.SILENT (\\Deleted)", "UID EXPUNGE 7:8",
                                                "UID EXPUNGE 7:8", "UID EXPUNGE 7:8"}));
}

// The plain NO to UID MOVE switches this chunk to copying without a wait. The later throttled
// reply must then repeat the UID COPY and not go back to UID MOVE.
TEST_F(ThrottledMove, ThrottledCopyAfterARefusedMoveIsRetriedAsACopy) {
  auto out = run({{"UID MOVE", {"$TAG NO not supported here\r\n"}}, {"UID COPY", {kThrottled, "$TAG OK copied\r\n"}}},
                 {7}, {.move = true, .uidplus = true}, {5s});
  ASSERT_TRUE(out.result.ok()) << error_display(out.result.error());
  EXPECT_EQ(out.sent, (std::vector<std::string>{"SELECT \"INBOX\"", "UID MOVE 7 \"Trash\"", "UID COPY 7 \"Trash\"",
                                                "UID COPY 7 \"Trash\"", "UID STORE 7 +FLAGS.SILENT (\\Deleted)",
                                                "UID EXPUNGE 7"}));
}

TEST_F(ImapMove, StopEndsAThrottleWait) {
  runtime::FakeClock clock;
  runtime::ScopedClock installed(clock);
  FakeImapServer server(respond(answering({{"UID MOVE", {kThrottled}}})));
  std::stop_source stop;
  std::vector<bool> observed;
  {
    auto s = connect_fake(server);
    // The stop is requested before the move starts, so no second thread is needed: the wait is
    // entered and left again although the clock never moves. The observer still sees both the
    // start and the end.
    stop.request_stop();
    auto r = imap_move_messages(s, "INBOX", {1}, "Trash", {.move = true}, [&](bool w) { observed.push_back(w); },
                                stop.get_token());
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(is_interrupted_error(r.error()));
  }
  EXPECT_EQ(observed, (std::vector<bool>{true, false}));
}

}  // namespace
}  // namespace torvelle::imap
