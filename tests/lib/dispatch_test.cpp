// The dispatcher: what it refuses, how it reads arguments, how it runs each kind, and that every
// known call gets exactly one answer.
#include "lib/dispatch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "dispatch_fixture.h"
#include "i18n/i18n.h"
#include "lib/app.h"
#include "lib/commands_bind.h"
#include "progress/progress.h"
#include "sync/sync_state.h"

namespace torvelle {
namespace {

using test::Answer;
using test::AnswerBox;

// Sends calls to the dispatcher and checks the answers that reach a recording resolver.
// dispatch_call finds a command by name in the table and tells whether it exists, while
// dispatch_def runs a given definition, which lets the tests bind small bodies of their own.
// Arguments travel as JSON text into typed parameters, and the outcome travels back as a success
// flag with JSON text. Inline and main-thread commands have answered by the time the dispatcher
// returns; spawned ones answer from another thread, so the tests wait for them. The application
// object is new for each test, but the UI language, the progress registry and the run counter are
// shared and have to be reset by hand.
class DispatchTest : public ::testing::Test {
 protected:
  void SetUp() override { i18n::set_ui_language(i18n::kEnglish); }
  void TearDown() override { i18n::set_ui_language(i18n::kPolish); }

  App app;
};

// Unwraps an answer so that a message compares as plain text, without JSON quotes and escapes.
// Text that isn't JSON throws and so fails the test.
Json parsed(const std::string& text) { return Json::parse(text); }

TEST_F(DispatchTest, NamesOfNoCommandAreNotHandledAndNotAnswered) {
  // Names must match exactly: a capital letter or a trailing blank is enough to miss.
  const std::string refused[] = {"", "abc", "sync_now ", "Sync_now", "open", "mail-changed"};
  for (const auto& name : refused) {
    AnswerBox box;
    EXPECT_FALSE(dispatch_call(app, box.call(name))) << "'" << name << "'";
    // The return value alone reports an unknown name; the resolver is left untouched, so the
    // caller still has to deal with the call.
    EXPECT_EQ(box.count(), 0u) << "'" << name << "'";
  }
}

TEST_F(DispatchTest, ArgumentsOfTheInlineFolderCancelAreReadStrictly) {
  struct Case {
    const char* name;
    const char* args;
    bool ok;
    const char* message;  // the English answer for failures
  };
  // Arguments that aren't an object, or aren't JSON at all, behave like an object without keys, so
  // the key is reported as missing. A null is present and therefore invalid instead. 7.0 is
  // refused although it is whole, and 9223372036854775808 is one more than a signed 64-bit integer
  // can hold. Unknown keys are ignored.
  const Case cases[] = {
      {"missing key", "{}", false, "command folder_load_older_cancel missing required key id"},
      {"arguments an array", "[7]", false, "command folder_load_older_cancel missing required key id"},
      {"arguments not JSON", "{id: 7", false, "command folder_load_older_cancel missing required key id"},
      {"a fraction", R"({"id": 1.5})", false, "invalid argument id for command folder_load_older_cancel: "},
      {"a whole fraction", R"({"id": 7.0})", false, "invalid argument id for command folder_load_older_cancel: "},
      {"a string", R"({"id": "7"})", false, "invalid argument id for command folder_load_older_cancel: "},
      {"null", R"({"id": null})", false, "invalid argument id for command folder_load_older_cancel: "},
      {"beyond 64 bits", R"({"id": 9223372036854775808})", false, "invalid argument id"},
      {"an integer", R"({"id": 7, "other": true})", true, nullptr},
  };
  for (const auto& c : cases) {
    // Starts a load under id 7 for the command to cancel. Its cancelled flag then tells whether
    // the body ran, which the answer alone would not prove.
    auto guard = progress::progress_start(7);
    AnswerBox box;
    EXPECT_TRUE(dispatch_call(app, box.call("folder_load_older_cancel", c.args))) << c.name;
    auto answer = box.wait();
    ASSERT_TRUE(answer) << c.name;
    EXPECT_EQ(answer->ok, c.ok) << c.name;
    EXPECT_EQ(progress::progress_is_cancelled(7), c.ok) << c.name << ": the body ran only when reading worked";
    if (c.ok) {
      EXPECT_EQ(answer->json, "null") << c.name;
    } else {
      std::string message = parsed(answer->json).get<std::string>();
      // Searching from position 0 only makes this a prefix test. What follows the colon is left
      // open.
      EXPECT_EQ(message.rfind(c.message, 0), 0u) << c.name << ": " << message;
    }
    // Ends the load, so the next case starts a fresh one under the same id.
    progress::progress_finish(guard, "done");
  }
}

TEST_F(DispatchTest, FailureTextsFollowTheUiLanguage) {
  // No reset is needed at the end, since TearDown sets Polish too.
  i18n::set_ui_language(i18n::kPolish);
  AnswerBox box;
  dispatch_call(app, box.call("account_load_all_cancel", "{}"));
  auto answer = box.wait();
  ASSERT_TRUE(answer);
  EXPECT_EQ(parsed(answer->json), "polecenie account_load_all_cancel: brak wymaganego klucza accountId");

  // Every command of the table has its body now; a row without one stands in.
  static constexpr CommandDef kUnbuilt =
      row("test_unbuilt", CommandKind::Spawned, Owner::Shell, kManagedNone, "accountId");
  // Needs its own box, because wait() returns the first answer a box ever got and would hand back
  // the previous one.
  AnswerBox unbuilt;
  // The row is not in the command table, so a lookup by name would not find it.
  dispatch_def(app, kUnbuilt, unbuilt.call("test_unbuilt", "{}"));
  answer = unbuilt.wait();
  ASSERT_TRUE(answer);
  EXPECT_FALSE(answer->ok);
  EXPECT_EQ(parsed(answer->json), "polecenie test_unbuilt nie jest dostępne w tej wersji programu");
}

TEST_F(DispatchTest, CommandsWithoutABodyAnswerThatTheyAreNotInThisBuild) {
  static constexpr CommandDef kUnbuilt =
      row("test_unbuilt", CommandKind::Spawned, Owner::Shell, kManagedNone, "accountId");
  AnswerBox box;
  // The arguments are unreadable and the required key is missing, yet the answer names neither: a
  // missing body is noticed before the arguments matter.
  dispatch_def(app, kUnbuilt, box.call("test_unbuilt", "not even JSON"));
  auto answer = box.wait();
  ASSERT_TRUE(answer);
  EXPECT_FALSE(answer->ok);
  EXPECT_EQ(parsed(answer->json), "command test_unbuilt is not available in this build");
}

TEST_F(DispatchTest, InlineCommandsAskTheShellAndAnswerBeforeReturning) {
  test::RecordingShell shell;
  app.shell = &shell;

  AnswerBox quit;
  // Writes into the shell's own log, so that the exit request and the answer can be compared in
  // order.
  Resolver recorded([&](bool ok, std::string json) { shell.log.push_back(std::string(ok ? "ok " : "err ") + json); });
  EXPECT_TRUE(dispatch_call(app, CommandCall{"quit", "{}", "main", recorded}));
  EXPECT_EQ(shell.log, (std::vector<std::string>{"exit 0", "ok null"})) << "exit requested, then answered";

  AnswerBox show;
  // An empty argument text is fine for a command that takes no keys.
  EXPECT_TRUE(dispatch_call(app, show.call("show_main", "")));
  // Counted without waiting, which shows that the answer came before the dispatcher returned.
  ASSERT_EQ(show.count(), 1u);
  EXPECT_EQ(shell.log.back(), "show_main");
}

TEST_F(DispatchTest, AccountCancelMarksEveryLoadOfThatAccountOnly) {
  auto a1 = progress::progress_start(101);
  auto a2 = progress::progress_start(102);
  auto b1 = progress::progress_start(201);
  auto& reg = progress::progress_registry();
  // The second argument ties a load to its account: 101 and 102 belong to account 1, and 201 to
  // account 2. Cancelling by account finds its loads through this.
  reg.set_queue(101, 1, 1, 2);
  reg.set_queue(102, 1, 2, 2);
  reg.set_queue(201, 2, 0, 0);

  AnswerBox box;
  dispatch_call(app, box.call("account_load_all_cancel", R"({"accountId": 1})"));
  ASSERT_EQ(box.count(), 1u);
  EXPECT_TRUE(reg.is_cancelled(101));
  EXPECT_TRUE(reg.is_cancelled(102));
  EXPECT_FALSE(reg.is_cancelled(201));
  // The account is marked as well as its single loads. The mark sits in the shared registry, so
  // the next line clears it before another test can see it.
  EXPECT_TRUE(reg.load_all_is_cancelled(1));
  reg.load_all_clear(1);
  for (auto* g : {&a1, &a2, &b1}) progress::progress_finish(*g, "done");
}

TEST_F(DispatchTest, MainThreadCommandsAnswerOnTheCallingThread) {
  AnswerBox box;
  EXPECT_TRUE(dispatch_call(app, box.call("folder_progress_list")));
  ASSERT_EQ(box.count(), 1u);
  auto answer = box.wait();
  EXPECT_TRUE(answer->ok);
  // The test's own thread plays the main thread here: the command runs where it was dispatched and
  // is not handed to a worker.
  EXPECT_EQ(answer->thread, std::this_thread::get_id());
  EXPECT_TRUE(parsed(answer->json).is_array());
}

// Bodies for the binding tests.
std::atomic<int> g_runs{0};

// Returns what it received, with null for an absent value, so the answer shows how each parameter
// was read.
Json echo_optional(std::optional<std::int64_t> limit, std::optional<std::string> name) {
  ++g_runs;
  return Json::array({limit ? Json(*limit) : Json(nullptr), name ? Json(*name) : Json(nullptr)});
}

std::string two_keys(std::int64_t first, std::string_view second) {
  ++g_runs;
  return std::to_string(first) + std::string(second);
}

Result<Json> failing_db() { return AppError::db(1, "disk I/O error"); }
Status failing_msg() { return AppError::msg("nie ma takiego profilu"); }
Status succeeding() { return {}; }
// The byte 0xFF cannot occur in UTF-8, so the body succeeds but its result can't be written as
// JSON.
std::string invalid_utf8() { return std::string("a\xFF"); }
int throwing() { throw std::runtime_error("boom"); }
// The state comes from the objects registered on the application, not from the arguments, which is
// why its key list is empty.
int needs_sync(SyncState& s) { return static_cast<int>(s.active_runs.load()); }
// The application is passed in by the dispatcher and takes no key; only n is read from the JSON.
std::string with_app(App& a, std::int64_t n) { return (a.shell ? "shell " : "no shell ") + std::to_string(n); }

// The key names are given in the order of the parameters: limit goes to the first and name to the
// second.
constexpr CommandDef kOptional =
    bound<&echo_optional>("test_optional", CommandKind::MainThread, Owner::Shell, kManagedNone, "limit name");
constexpr CommandDef kTwoKeys =
    bound<&two_keys>("test_two_keys", CommandKind::MainThread, Owner::Shell, kManagedNone, "first second");
constexpr CommandDef kFailingDb = bound<&failing_db>("test_db", CommandKind::Inline, Owner::Shell, kManagedNone, "");
constexpr CommandDef kFailingMsg =
    bound<&failing_msg>("test_msg", CommandKind::Inline, Owner::Shell, kManagedNone, "");
constexpr CommandDef kSucceeding = bound<&succeeding>("test_ok", CommandKind::Inline, Owner::Shell, kManagedNone, "");
constexpr CommandDef kInvalidUtf8 =
    bound<&invalid_utf8>("test_utf8", CommandKind::Inline, Owner::Shell, kManagedNone, "");
constexpr CommandDef kThrowing = bound<&throwing>("test_throw", CommandKind::Spawned, Owner::Shell, kManagedNone, "");
constexpr CommandDef kNeedsSync =
    bound<&needs_sync>("test_sync", CommandKind::Spawned, Owner::Shell, kManagedSync, "");
constexpr CommandDef kWithApp = bound<&with_app>("test_app", CommandKind::Inline, Owner::Shell, kManagedNone, "n");

// Runs one definition and waits for its answer. The box must stay alive until then, because the
// resolver holds a pointer to it and a spawned body calls it from another thread. If no answer
// comes within ten seconds, the failure is recorded and an empty, unsuccessful answer is returned.
Answer run_def(App& app, const CommandDef& def, std::string args) {
  AnswerBox box;
  dispatch_def(app, def, CommandCall{std::string(def.name), std::move(args), "main", box.resolver()});
  auto answer = box.wait();
  EXPECT_TRUE(answer) << def.name << " was not answered";
  return answer.value_or(Answer{});
}

TEST_F(DispatchTest, OptionalArgumentsTakeMissingAndNullAsAbsent) {
  struct Case {
    const char* args;
    bool ok;
    std::string answer;  // the JSON for a success, the start of the message for a failure
  };
  // For an optional parameter a missing key, a null and arguments that aren't an object all mean
  // absent. A value of the wrong type is still an error, and a good limit doesn't save a bad name.
  const Case cases[] = {
      {"{}", true, R"([null,null])"},
      {R"({"limit": null, "name": null})", true, R"([null,null])"},
      {R"({"limit": 5})", true, R"([5,null])"},
      {R"({"limit": -5, "name": "x"})", true, R"([-5,"x"])"},
      {"[]", true, R"([null,null])"},
      {R"({"limit": 1.5})", false, "invalid argument limit for command test_optional: "},
      {R"({"limit": 5, "name": 7})", false, "invalid argument name for command test_optional: "},
  };
  for (const auto& c : cases) {
    Answer a = run_def(app, kOptional, c.args);
    EXPECT_EQ(a.ok, c.ok) << c.args;
    if (c.ok) {
      EXPECT_EQ(a.json, c.answer) << c.args;
    } else {
      EXPECT_EQ(parsed(a.json).get<std::string>().rfind(c.answer, 0), 0u) << c.args << ": " << a.json;
    }
  }
}

TEST_F(DispatchTest, TheFirstParameterThatCannotBeReadIsReportedAndTheBodyDoesNotRun) {
  // The counter is shared by the whole program, so it is cleared before it is compared.
  g_runs = 0;
  Answer a = run_def(app, kTwoKeys, "{}");
  EXPECT_EQ(parsed(a.json), "command test_two_keys missing required key first");
  a = run_def(app, kTwoKeys, R"({"first": 1})");
  EXPECT_EQ(parsed(a.json), "command test_two_keys missing required key second");
  // Both values have the wrong type and "second" comes first in the text, yet "first" is reported:
  // keys are read in parameter order.
  a = run_def(app, kTwoKeys, R"({"second": 1, "first": "x"})");
  EXPECT_EQ(parsed(a.json).get<std::string>().rfind("invalid argument first for command test_two_keys: ", 0), 0u);
  // Three refused calls and no run. The good call below then brings the count to exactly 1.
  EXPECT_EQ(g_runs, 0);

  a = run_def(app, kTwoKeys, R"({"second": "b", "first": 1})");
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.json, R"("1b")");
  EXPECT_EQ(g_runs, 1);
}

TEST_F(DispatchTest, BodyOutcomesBecomeOneAnswer) {
  struct Case {
    const CommandDef* def;
    bool ok;
    std::string json;
  };
  // A database error gets the prefix "database: ", a plain message passes through unchanged, and a
  // success without a value becomes null.
  const Case cases[] = {
      {&kFailingDb, false, R"("database: disk I/O error")"},
      {&kFailingMsg, false, R"("nie ma takiego profilu")"},
      {&kSucceeding, true, "null"},
  };
  for (const auto& c : cases) {
    Answer a = run_def(app, *c.def, "{}");
    EXPECT_EQ(a.ok, c.ok) << c.def->name;
    EXPECT_EQ(a.json, c.json) << c.def->name;
  }

  Answer a = run_def(app, kInvalidUtf8, "{}");
  EXPECT_FALSE(a.ok) << "a result the writer refuses is a failure";
  // Only a non-empty text is required, since the wording of this failure isn't fixed by the test.
  EXPECT_FALSE(parsed(a.json).get<std::string>().empty());

  // The exception is thrown on a worker thread. It is caught there and its text becomes the
  // answer; left uncaught, it would end the program.
  a = run_def(app, kThrowing, "{}");
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(parsed(a.json), "command test_throw failed internally: boom");
}

TEST_F(DispatchTest, ManagedObjectsMustBeRegistered) {
  // With nothing registered the call is refused with the name of the missing object, and the body
  // has no reference to work on.
  Answer a = run_def(app, kNeedsSync, "{}");
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(parsed(a.json), "command test_sync: the managed object SyncState is not registered");

  auto sync = std::make_shared<SyncState>();
  // Marks the first object, so that the final answer of 42 proves the body got this one and not
  // the second.
  sync->active_runs = 42;
  app_register(app.sync, sync);
  app_register(app.sync, std::make_shared<SyncState>());
  EXPECT_EQ(app.sync, sync) << "a second registration keeps the first object";
  a = run_def(app, kNeedsSync, "{}");
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.json, "42");
}

TEST_F(DispatchTest, TheApplicationHandleIsPassedWhereTheBodyTakesIt) {
  test::RecordingShell shell;
  app.shell = &shell;
  Answer a = run_def(app, kWithApp, R"({"n": 3})");
  EXPECT_EQ(a.json, R"("shell 3")");
}

// A bound body is a plain function and can't capture anything, so the latch reaches it through
// this pointer. It must be set before the call is dispatched.
std::latch* g_release = nullptr;
std::atomic<bool> g_started{false};
// Stays inside the body until the test opens the latch, which keeps the call unanswered for as
// long as the test needs.
int blocking() {
  g_started = true;
  g_release->wait();
  return 1;
}
constexpr CommandDef kBlocking = bound<&blocking>("test_block", CommandKind::Spawned, Owner::Shell, kManagedNone, "");

TEST_F(DispatchTest, SpawnedCommandsReturnAtOnceAndAnswerFromATask) {
  // The latch is a local that the worker waits on, so the test must not end before the body has.
  // Waiting for the answer below ensures that.
  std::latch gate(1);
  g_release = &gate;
  AnswerBox box;
  dispatch_def(app, kBlocking, box.call("test_block"));
  // The latch is still closed, so no answer can exist yet. Had the body run on this thread, the
  // dispatcher would not have returned at all.
  EXPECT_EQ(box.count(), 0u) << "the dispatcher returned before the body could end";
  gate.count_down();
  auto answer = box.wait();
  ASSERT_TRUE(answer);
  // Checked only after the answer, because the worker may not have begun at the moment the
  // dispatcher returns.
  EXPECT_TRUE(g_started);
  EXPECT_EQ(answer->json, "1");
  EXPECT_NE(answer->thread, std::this_thread::get_id());
}

TEST_F(DispatchTest, SpawnedDiagnosticsCommandsAnswerThroughTheTable) {
  AnswerBox box;
  EXPECT_TRUE(dispatch_call(app, box.call("diag_report")));
  auto answer = box.wait();
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->ok);
  EXPECT_TRUE(parsed(answer->json).is_object());

  AnswerBox note;
  // A number is not accepted for kind. The refusal of a spawned command's arguments reaches the
  // resolver like any other answer.
  EXPECT_TRUE(dispatch_call(app, note.call("diag_note", R"({"kind": 3})")));
  answer = note.wait();
  ASSERT_TRUE(answer);
  EXPECT_FALSE(answer->ok);
  EXPECT_EQ(parsed(answer->json).get<std::string>().rfind("invalid argument kind for command diag_note: ", 0), 0u);
}

}  // namespace
}  // namespace torvelle
