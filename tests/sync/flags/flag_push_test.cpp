// The flag push against a scripted server: what goes on the wire for each group, and how each
// kind of answer settles the jobs (taken, refused for good, refused for now, connection lost).
#include "sync/flags/flag_push.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "../sync_fixture.h"
#include "flag_marks.h"
#include "imap/imap_script.h"
#include "store/sqlite.h"
#include "sync/flags/flag_jobs.h"

namespace torvelle::sync {
namespace {

using test::FakeConn;
using test::FakeImapServer;

// In PERMANENTFLAGS the closing \\* means that a client may create keywords of its own, which is
// what allows label and category keywords to be stored on the server.
constexpr const char* kAllKeywords = "\\Seen \\Answered \\Flagged \\Deleted \\Draft \\*";
// Without \\* only these five flags can be stored for good, so jobs for labels and categories have
// to be settled on this side.
constexpr const char* kSystemOnly = "\\Seen \\Answered \\Flagged \\Deleted \\Draft";

// A server whose answers are picked per folder and per command kind.
struct ServerPlan {
  std::map<std::string, std::string> select_refusal;  // folder -> "NO [NONEXISTENT] gone"
  // A folder with no entry here gets kAllKeywords, while "-" leaves the whole PERMANENTFLAGS line
  // out of the SELECT answer.
  std::map<std::string, std::string> permanent;       // folder -> PERMANENTFLAGS list, "-" for none
  std::string store_answer = "OK done";               // for every UID STORE
  bool drop_at_store = false;
  // Called from inside the responder once the STORE has arrived, so a test can change the database
  // while push_flag_jobs is still waiting for its answer.
  std::function<void()> before_store_answer;  // runs while the answer is held back
};

// Answers each command; false ends the connection.
using PlanResponder = std::function<bool(FakeConn&, const std::string&, const std::string&)>;

// Turns a responder into a script that starts after login. Each line is cut at its first space, so
// "a1 UID STORE 10 X" is handed over as tag "a1" and command "UID STORE 10 X"; a line without a
// space is skipped with no answer. The script ends when no more lines come or the responder
// returns false.
FakeImapServer::Script serve(PlanResponder responder) {
  return test::after_login([responder = std::move(responder)](FakeConn& c) {
    while (auto line = c.read_line()) {
      std::size_t sp = line->find(' ');
      if (sp == std::string::npos) continue;
      if (!responder(c, line->substr(0, sp), line->substr(sp + 1))) return;
    }
  });
}

// The closure shares ownership of the plan and reads it anew for each command, so a test may alter
// the plan between two pushes and it lives as long as the script does.
PlanResponder responder(std::shared_ptr<ServerPlan> plan) {
  return [plan](FakeConn& c, const std::string& tag, const std::string& command) {
    if (command.rfind("SELECT ", 0) == 0) {
      // Relies on the folder name being quoted: SELECT "INBOX" is 14 characters long, so 14 - 9 =
      // 5 characters are taken from position 8, which gives INBOX. An unquoted name would lose its
      // first and last letters.
      std::string folder = command.substr(8, command.size() - 9);
      // A refused SELECT returns true, so the connection stays up and the push can go on to the
      // next folder.
      if (auto it = plan->select_refusal.find(folder); it != plan->select_refusal.end()) {
        c.send(tag + " " + it->second + "\r\n");
        return true;
      }
      std::string perm = kAllKeywords;
      if (auto it = plan->permanent.find(folder); it != plan->permanent.end()) perm = it->second;
      std::string answer = "* 3 EXISTS\r\n* FLAGS (\\Seen \\Answered \\Flagged \\Deleted \\Draft)\r\n";
      if (perm != "-") answer += "* OK [PERMANENTFLAGS (" + perm + ")] Limited\r\n";
      answer += "* OK [UIDVALIDITY 7] ok\r\n" + tag + " OK [READ-WRITE] selected\r\n";
      c.send(answer);
    } else if (command.rfind("UID STORE", 0) == 0) {
      // Must run before both the drop and the answer, as from then on the client no longer waits.
      if (plan->before_store_answer) plan->before_store_answer();
      if (plan->drop_at_store) {
        // With no line end and no tagged reply, the client cannot know whether the server carried
        // out the STORE.
        c.send("* 1 FETCH (UID");  // half an answer, then the line goes dead
        return false;
      }
      c.send(tag + " " + plan->store_answer + "\r\n");
    } else {
      c.send(tag + " OK done\r\n");
    }
    return true;
  };
}

// Each test queues jobs for messages in one or both folders, runs push() against a ServerPlan, and
// then checks three things: the commands the server received, the rows left in flag_jobs, and what
// changed on the message itself.
class FlagPushTest : public test::EnglishUi {
 protected:
  void SetUp() override {
    test::EnglishUi::SetUp();
    db_.add_account(1);
    inbox_ = db_.add_folder(1, "INBOX");
    other_ = db_.add_folder(1, "Archive");
    // This keyword is the one the "kw:$kzr.oferta" jobs carry; the tests link a message to
    // category 1 to see whether the link ends up marked local.
    db_.exec("INSERT INTO mail_categories (id, name, name_key, keyword) VALUES (1, 'Oferta', 'oferta', '$kzr.oferta')");
  }

  std::int64_t message(std::int64_t folder, std::int64_t uid) { return db_.add_message(folder, uid); }
  // Goes through message_flags_set, which also queues the jobs that push() later sends. The lock
  // is held for this one call only, so it can also be used from before_store_answer while a push
  // is running.
  void flags(std::vector<std::int64_t> ids, fixture::Marks change) {
    auto g = db_.lock();
    ASSERT_TRUE(message_flags_set(g.conn(), ids, change).ok());
  }
  // Queues a job directly, without going through message_flags_set, which lets a test use a
  // malformed keyword or a message that has no UID on the server.
  void enqueue(std::int64_t id, std::string flag, std::int64_t value) {
    auto g = db_.lock();
    ASSERT_TRUE(flag_job_enqueue(g.conn(), id, flag, value).ok());
  }

  // Runs one push against a server following `plan`; the commands it received after LOGIN.
  std::vector<std::string> push(std::shared_ptr<ServerPlan> plan, Result<int>* result = nullptr) {
    FakeImapServer server(serve(responder(plan)));
    auto session = test::connect_fake(server);
    auto store = SyncStore::begin(db_.store());
    EXPECT_TRUE(store.ok());
    Result<int> r = push_flag_jobs(1, *store, session);
    if (result) *result = std::move(r);
    { auto drop = std::move(session); }
    // The session has to be destroyed before this join: the server script reads until the
    // connection ends, so joining with the session still open would wait on a loop that has no
    // reason to stop.
    server.join();
    // Read after the join, when the script has finished and no further command can be added to the
    // record.
    auto cmds = test::commands(server);
    return cmds;
  }
  std::int64_t jobs() { return db_.count("SELECT COUNT(*) FROM flag_jobs"); }

  fixture::SyncDb db_;
  std::int64_t inbox_ = 0, other_ = 0;
};

// Drops everything that is not a UID STORE, not just SELECT, so tests that need to see whether a
// folder was opened at all must look at the unfiltered list from push().
std::vector<std::string> without_selects(std::vector<std::string> cmds) {
  std::vector<std::string> out;
  for (auto& c : cmds)
    if (c.rfind("UID STORE", 0) == 0) out.push_back(std::move(c));
  return out;
}

// The list is not filtered here, so this also shows that an empty queue does not cause a SELECT.
TEST_F(FlagPushTest, NoJobsSendsNothing) {
  Result<int> r = 0;
  auto cmds = push(std::make_shared<ServerPlan>(), &r);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, 0);
  EXPECT_TRUE(cmds.empty());
}

// Covers how UIDs are packed into sets, where a long set is split, and how a label turns into
// keyword changes.
TEST_F(FlagPushTest, WireForms) {
  std::vector<std::int64_t> many;
  // UIDs 100 to 1100 are one more than fits in a single command, so they go out as 100:1099 (1000
  // UIDs) and then 1100 alone.
  for (int uid = 100; uid < 1101; ++uid) many.push_back(message(inbox_, uid));  // 1001 messages
  flags(many, {.seen = true});
  std::vector<std::int64_t> unseen;
  // Queued out of order on purpose: the set must come out sorted with neighbours joined, so 9, 5,
  // 7, 6 becomes 5:7,9.
  for (int uid : {9, 5, 7, 6}) unseen.push_back(message(inbox_, uid));
  flags(unseen, {.seen = false});
  std::int64_t l3 = message(inbox_, 2000), l0 = message(inbox_, 2001);
  flags({l3}, {.label = 3});
  flags({l0}, {.label = 0});

  Result<int> r = 0;
  auto cmds = without_selects(push(std::make_shared<ServerPlan>(), &r));
  ASSERT_TRUE(r.ok()) << error_display(r.error());
  // Counts jobs, not commands: label 3 is one job though it takes two STOREs, and the 1001 seen
  // jobs take only two STOREs.
  EXPECT_EQ(*r, 1001 + 4 + 2);
  EXPECT_EQ(jobs(), 0);
  // Groups in flag order, then value: label 0, label 3, seen 0, seen 1.
  ASSERT_EQ(cmds.size(), 6u);
  EXPECT_EQ(cmds[0], "UID STORE 2001 -FLAGS.SILENT ($label1 $label2 $label3 $label4 $label5)");
  // A message carries one label at a time, so label 3 first removes the other four keywords and
  // then adds its own. Label 0 has nothing to add and is a single removal of all five.
  EXPECT_EQ(cmds[1], "UID STORE 2000 -FLAGS.SILENT ($label1 $label2 $label4 $label5)");
  EXPECT_EQ(cmds[2], "UID STORE 2000 +FLAGS.SILENT ($label3)");
  EXPECT_EQ(cmds[3], "UID STORE 5:7,9 -FLAGS.SILENT (\\Seen)");
  EXPECT_EQ(cmds[4], "UID STORE 100:1099 +FLAGS.SILENT (\\Seen)");
  EXPECT_EQ(cmds[5], "UID STORE 1100 +FLAGS.SILENT (\\Seen)");
  // The list from the SELECT answer is kept in the folder row, exactly as the server sent it.
  EXPECT_EQ(db_.text("SELECT permanent_flags FROM folders WHERE path = 'INBOX'"), kAllKeywords);
}

// Five jobs are queued (seen, label, forwarded and two keywords), but the server stores system
// flags only. Just the seen job reaches the wire; the other four are settled without a command,
// and the result still counts all five.
TEST_F(FlagPushTest, SystemFlagsOnlyKeepsLabelsAndCategoriesLocal) {
  std::int64_t m = message(inbox_, 10);
  flags({m}, {.seen = true, .label = 3});
  enqueue(m, "forwarded", 1);
  db_.exec("INSERT INTO message_categories (message_id, category_id) VALUES (" + std::to_string(m) + ", 1)");
  enqueue(m, "kw:$kzr.oferta", 1);
  enqueue(m, "kw:$kzr.bad word", 1);  // not a form we send

  auto plan = std::make_shared<ServerPlan>();
  plan->permanent["INBOX"] = kSystemOnly;
  Result<int> r = 0;
  auto cmds = without_selects(push(plan, &r));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, 5);
  EXPECT_EQ(cmds, (std::vector<std::string>{"UID STORE 10 +FLAGS.SILENT (\\Seen)"}));
  EXPECT_EQ(jobs(), 0);
  // The label stays on the message, marked as existing only here.
  EXPECT_EQ(db_.integer("SELECT label_local FROM messages WHERE uid = 10"), 1);
  EXPECT_EQ(db_.integer("SELECT forwarded FROM messages WHERE uid = 10"), 0);  // untouched locally
  EXPECT_EQ(db_.integer("SELECT local FROM message_categories"), 1);
}

// IMAP has a client treat a missing PERMANENTFLAGS as leave to change all flags for good, so label
// 2 is still sent: one STORE removes the other labels and one adds $label2.
TEST_F(FlagPushTest, AnswerWithoutPermanentFlagsKeepsEveryKeyword) {
  std::int64_t m = message(inbox_, 10);
  flags({m}, {.label = 2});
  auto plan = std::make_shared<ServerPlan>();
  plan->permanent["INBOX"] = "-";
  auto cmds = without_selects(push(plan));
  EXPECT_EQ(cmds.size(), 2u);
  EXPECT_EQ(db_.text("SELECT permanent_flags FROM folders WHERE path = 'INBOX'"), "");
}

// NONEXISTENT is a final answer, so the folder's jobs are deleted instead of being retried at each
// push, and the push moves on to Archive over the same connection and still succeeds.
TEST_F(FlagPushTest, FolderTheServerWillNotOpenLosesItsJobsOthersGoOut) {
  std::int64_t gone = message(inbox_, 10), kept = message(other_, 20);
  flags({gone, kept}, {.flagged = true});
  auto plan = std::make_shared<ServerPlan>();
  plan->select_refusal["INBOX"] = "NO [NONEXISTENT] Mailbox doesn't exist";
  Result<int> r = 0;
  auto cmds = without_selects(push(plan, &r));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, 1);  // the dropped job is not counted
  EXPECT_EQ(cmds, (std::vector<std::string>{"UID STORE 20 +FLAGS.SILENT (\\Flagged)"}));
  EXPECT_EQ(jobs(), 0);
}

// The response code separates these from final refusals: the push returns an error and the job
// stays for a later one. Only a job whose STORE was sent has an attempt counted; a refused SELECT
// leaves attempts at 0.
TEST_F(FlagPushTest, PassingRefusalsKeepTheJobs) {
  struct Case {
    std::string select;
    std::string store;
    std::int64_t attempts;
  } cases[] = {
      {"", "NO [THROTTLED] slow down", 1}, {"", "NO [UNAVAILABLE] try later", 1}, {"", "NO [INUSE] busy", 1},
      {"NO [THROTTLED] slow down", "", 0},  // a SELECT refused for now marks nothing
      {"NO [LIMIT] too many", "", 0},
  };
  std::int64_t m = message(inbox_, 10);
  for (const Case& c : cases) {
    // All cases share one message, so the old job is removed first and attempts starts from 0
    // again.
    db_.exec("DELETE FROM flag_jobs");
    // From the second case on the message is already seen, yet setting the same value must queue a
    // job again, as the check for one job below expects.
    flags({m}, {.seen = true});
    auto plan = std::make_shared<ServerPlan>();
    if (!c.select.empty()) plan->select_refusal["INBOX"] = c.select;
    if (!c.store.empty()) plan->store_answer = c.store;
    Result<int> r = 0;
    push(plan, &r);
    EXPECT_FALSE(r.ok()) << c.select << c.store;
    EXPECT_EQ(jobs(), 1) << c.select << c.store;
    EXPECT_EQ(db_.integer("SELECT attempts FROM flag_jobs"), c.attempts) << c.select << c.store;
    if (c.attempts > 0) {
      // rfind from position 0 returning 0 means that the text starts with the prefix; what follows
      // it is left open.
      EXPECT_EQ(db_.text("SELECT error FROM flag_jobs").value_or("").rfind("mail server: ", 0), 0u);
    }
  }
}

// The server offers \\* and then refuses the keywords with CANNOT, a final answer. Both jobs are
// settled and counted, and the category link is marked local so that it is not lost.
TEST_F(FlagPushTest, RefusedStoreSettlesTheGroupWithCategoryFallback) {
  std::int64_t m = message(inbox_, 10);
  flags({m}, {.label = 4});
  db_.exec("INSERT INTO message_categories (message_id, category_id) VALUES (" + std::to_string(m) + ", 1)");
  enqueue(m, "kw:$kzr.oferta", 1);
  auto plan = std::make_shared<ServerPlan>();
  plan->store_answer = "NO [CANNOT] no keywords here";
  Result<int> r = 0;
  auto cmds = without_selects(push(plan, &r));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, 2);
  // Label 4 would take two STOREs, but its removal is refused and the addition is not tried; the
  // second command seen is the category keyword.
  EXPECT_EQ(cmds.size(), 2u);  // the refused first label item stops that group
  EXPECT_EQ(jobs(), 0);
  EXPECT_EQ(db_.integer("SELECT local FROM message_categories"), 1);
  // Unlike the case where PERMANENTFLAGS rules keywords out, a refused STORE does not mark the
  // label as local.
  EXPECT_EQ(db_.integer("SELECT label_local FROM messages WHERE uid = 10"), 0);
}

// After a cut connection the outcome of the STORE is unknown, so its job must stay queued with the
// error noted.
TEST_F(FlagPushTest, DropInsideAStoreRaisesAttemptsAndStops) {
  std::int64_t a = message(inbox_, 10), b = message(other_, 20);
  flags({a, b}, {.seen = true});
  auto plan = std::make_shared<ServerPlan>();
  plan->drop_at_store = true;
  Result<int> r = 0;
  auto cmds = push(plan, &r);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(cmds.size(), 2u);  // SELECT and the one STORE; the other folder waits
  EXPECT_EQ(db_.count("SELECT COUNT(*) FROM flag_jobs WHERE attempts = 1 AND error LIKE 'mail server: %'"), 1);
  // The job of the folder that was not reached must look untouched: no attempt counted and no
  // error.
  EXPECT_EQ(db_.count("SELECT COUNT(*) FROM flag_jobs WHERE attempts = 0 AND error IS NULL"), 1);
}

// A finished STORE may settle only the value it sent. If the job were deleted by message and flag
// alone, the unread change made in the meantime would vanish and the server would keep \\Seen.
TEST_F(FlagPushTest, ChangeMadeWhileTheStoreIsOnTheWireStaysQueued) {
  std::int64_t m = message(inbox_, 10);
  flags({m}, {.seen = true});
  auto plan = std::make_shared<ServerPlan>();
  // The push holds no lock while it waits for the answer, so the user's change gets in.
  plan->before_store_answer = [this, m] { flags({m}, {.seen = false}); };
  Result<int> r = 0;
  auto cmds = without_selects(push(plan, &r));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(cmds, (std::vector<std::string>{"UID STORE 10 +FLAGS.SILENT (\\Seen)"}));
  EXPECT_EQ(db_.count("SELECT COUNT(*) FROM flag_jobs WHERE flag = 'seen' AND value = 0 AND attempts = 0"), 1);

  // The hook has to be cleared, or the second push would queue yet another change while its own
  // STORE is waiting.
  plan->before_store_answer = nullptr;
  cmds = without_selects(push(plan, &r));
  EXPECT_EQ(cmds, (std::vector<std::string>{"UID STORE 10 -FLAGS.SILENT (\\Seen)"}));
  EXPECT_EQ(jobs(), 0);
}

// A negative UID names nothing on the server, so neither message can be put in a STORE and the
// folder is not even opened. The two differ in what becomes of the job: the waiting message keeps
// it, the local-only one loses it.
TEST_F(FlagPushTest, LocalOnlyAndWaitingMessages) {
  std::int64_t waiting = message(inbox_, -5);
  enqueue(waiting, "seen", 1);
  std::int64_t local = db_.add_message(inbox_, -6, std::nullopt, true);
  enqueue(local, "seen", 1);
  auto cmds = push(std::make_shared<ServerPlan>());
  EXPECT_TRUE(cmds.empty());
  EXPECT_EQ(db_.count("SELECT COUNT(*) FROM flag_jobs WHERE message_id = " + std::to_string(waiting)), 1);
  EXPECT_EQ(db_.count("SELECT COUNT(*) FROM flag_jobs WHERE message_id = " + std::to_string(local)), 0);
}

// An empty result means that there is nothing to send for the flag. That covers an unknown flag
// name, a keyword without the $kzr. prefix, one with a letter outside ASCII, and a label above 5.
TEST(FlagStoreItems, UnknownFlagsAndForeignKeywordsHaveNoForm) {
  EXPECT_TRUE(flag_store_items("bogus", 1).empty());
  EXPECT_TRUE(flag_store_items("kw:$other", 1).empty());
  EXPECT_TRUE(flag_store_items("kw:$kzr.zółw", 1).empty());
  EXPECT_TRUE(flag_store_items("label", 6).empty());
  // The prefix is matched in any letter case, but the keyword goes out spelled as it was given;
  // value 0 makes it a removal.
  EXPECT_EQ(flag_store_items("kw:$KZR.Oferta", 0),
            (std::vector<StoreItem>{{"-FLAGS.SILENT ($KZR.Oferta)", "$KZR.Oferta"}}));
  EXPECT_EQ(flag_store_items("mdnsent", 1), (std::vector<StoreItem>{{"+FLAGS.SILENT ($MDNSent)", "$MDNSent"}}));
}

}  // namespace
}  // namespace torvelle::sync
