// The headless shell's line protocol with a stand-in dispatcher: what each kind of input line is
// answered with, event lines, and that concurrent writers never interleave within a line.
#include "app/headless_shell.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "i18n/i18n.h"
#include "platform/tray.h"
#include "runtime/task.h"

namespace torvelle::app {
namespace {

// Gives the shell a real temporary FILE and lets a test read it back. lines() starts from the
// beginning each time, so its result grows over a test; text after the last newline is left out.
class Output {
 public:
  Output() : file_(std::tmpfile()) {}
  ~Output() { std::fclose(file_); }
  std::FILE* file() { return file_; }
  std::vector<std::string> lines() {
    std::fflush(file_);
    std::rewind(file_);
    std::vector<std::string> out;
    std::string line;
    // An int, because EOF must stay distinct from every byte value.
    int c;
    while ((c = std::fgetc(file_)) != EOF) {
      if (c == '\n') {
        out.push_back(line);
        line.clear();
      } else {
        line += static_cast<char>(c);
      }
    }
    // Back to the end, so that the shell's next write appends to what is already there.
    std::fseek(file_, 0, SEEK_END);
    return out;
  }

 private:
  std::FILE* file_;
};

// Knows "echo" (answers its arguments), "later" (answers from another thread) and "silent" (never
// answers); every other name is unknown.
bool fake_dispatch(CommandCall call) {
  if (call.name == "echo") {
    call.resolver.resolve(call.args_json);
    return true;
  }
  if (call.name == "later") {
    // The call is captured by copy, because the task may run after this function has returned.
    runtime::spawn([call] { call.resolver.resolve("\"late\""); });
    return true;
  }
  // True without an answer: the command counts as known, so the shell goes on owing its answer.
  if (call.name == "silent") return true;
  return false;
}

class HeadlessShellTest : public ::testing::Test {
 protected:
  // The expected error texts are English. The language is global state, so TearDown sets Polish
  // for whatever runs next in this process.
  void SetUp() override { i18n::set_ui_language(i18n::kEnglish); }
  void TearDown() override { i18n::set_ui_language(i18n::kPolish); }
  // Declared before shell, so it is destroyed after it and the file is open for the shell's whole
  // life.
  Output out;
  HeadlessShell shell{out.file(), fake_dispatch};
};

TEST_F(HeadlessShellTest, AnswersEachKindOfLine) {
  struct Case {
    const char* line;
    const char* answer;
  };
  // Absent arguments reach the command as an empty object, and an absent id is answered as null.
  // Since the output accumulates, each case compares only the last line.
  const Case cases[] = {
      {R"({"id": 7, "cmd": "echo", "args": {"a": [1, "x"]}})", R"({"id":7,"ok":{"a":[1,"x"]}})"},
      {R"({"id": "s", "cmd": "echo"})", R"({"id":"s","ok":{}})"},
      {R"({"cmd": "echo", "args": 5})", R"({"id":null,"ok":5})"},
      {R"({"id": 8, "cmd": "nope"})", R"({"id":8,"err":"command nope not found"})"},
      {R"({"id": 9, "cmd": 3})",
       R"({"id":9,"err":"bad input line: expected an object with the command name under \"cmd\""})"},
      {R"([1, 2])", R"({"id":null,"err":"bad input line: expected an object with the command name under \"cmd\""})"},
  };
  for (const auto& c : cases) {
    shell.handle_line(c.line);
    auto lines = out.lines();
    ASSERT_FALSE(lines.empty()) << c.line;
    EXPECT_EQ(lines.back(), c.answer) << c.line;
  }
  shell.handle_line("   ");
  EXPECT_EQ(out.lines().size(), std::size(cases)) << "a blank line is skipped";

  shell.handle_line("{not json");
  auto last = Json::parse(out.lines().back());
  EXPECT_TRUE(last["id"].is_null());
  // A prefix test: rfind with position 0 can only match at the start, which leaves the rest of the
  // message free.
  EXPECT_EQ(last["err"].get<std::string>().rfind("bad input line: invalid JSON at line 1", 0), 0u) << last;
  EXPECT_EQ(shell.owed(), 0u);
}

TEST_F(HeadlessShellTest, EventsAndNotificationsAreLinesOfTheirOwn) {
  shell.emit("profile-changed", Json::parse(R"({"locked": true})"));
  shell.emit_to("panel", "mail-changed", nullptr);
  shell.notify(Json::parse(R"({"title": "t"})"));
  // The byte FF is not valid UTF-8. It must come out as the replacement character, bytes EF BF BD,
  // with the rest of the event intact.
  shell.emit("odd", Json(std::string("a\xFF")));
  // What the core shows through the shell's notification backend comes out the same way.
  platform::NotificationBackend& notifications = shell.notifications();
  // Registering an action type writes nothing; the six lines expected come from the other six
  // calls.
  notifications.register_action_type("quillmar-mail", {{"reply", "Reply"}});
  notifications.show(
      {"Nowa wiadomość", "Od: anna@example.com", "quillmar-mail", {{"message", "42"}, {"profile", "default"}}});
  notifications.show({"Plain", "", "", {}});
  EXPECT_EQ(out.lines(), (std::vector<std::string>{
                             R"({"event":"profile-changed","payload":{"locked":true}})",
                             R"({"event":"mail-changed","window":"panel","payload":null})",
                             R"({"notification":{"title":"t"}})",
                             "{\"event\":\"odd\",\"payload\":\"a\xEF\xBF\xBD\"}",
                             R"({"notification":{"title":"Nowa wiadomość","body":"Od: anna@example.com",)"
                             R"("actionType":"quillmar-mail","extra":{"message":"42","profile":"default"}}})",
                             R"({"notification":{"title":"Plain","body":"","actionType":null,"extra":{}}})",
                         }));
}

TEST_F(HeadlessShellTest, RunWaitsForOwedAnswersAfterTheInputEnds) {
  std::istringstream in(R"({"id": 1, "cmd": "later"})"
                        "\n"
                        R"({"id": 2, "cmd": "echo", "args": 2})"
                        "\n");
  EXPECT_EQ(shell.run(in), 0);
  auto lines = out.lines();
  std::sort(lines.begin(), lines.end());  // the spawned answer may come first or last
  EXPECT_EQ(lines, (std::vector<std::string>{R"({"id":1,"ok":"late"})", R"({"id":2,"ok":2})"}));
}

TEST_F(HeadlessShellTest, RunGivesUpOnAnswersThatNeverComeAfterTheDrainLimit) {
  std::istringstream in(R"({"id": 1, "cmd": "silent"})"
                        "\n");
  // The silent call is accepted but never resolved, so run() waits 50 ms and then returns 0 with
  // one answer still owed.
  EXPECT_EQ(shell.run(in, std::chrono::milliseconds(50)), 0);
  EXPECT_EQ(shell.owed(), 1u);
  EXPECT_TRUE(out.lines().empty());
}

TEST_F(HeadlessShellTest, ExitRequestsEndTheLoopAndMainThreadJobsRunInOrder) {
  std::vector<int> order;
  shell.run_on_main([&] { order.push_back(1); });
  shell.run_on_main([&] {
    order.push_back(2);
    shell.request_exit(3);
  });
  shell.run_on_main([&] { order.push_back(4); });
  // The reader may still be on the stream after run() returns: it must outlive the test.
  static std::istringstream in("");
  // The input holds nothing, yet the queued jobs run in order until the second asks for the exit.
  // The job behind it never runs, and the requested 3 becomes the result.
  EXPECT_EQ(shell.run(in), 3);
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST_F(HeadlessShellTest, ConcurrentWritersNeverShareALine) {
  const std::string big(5000, 'x');
  // 8 threads writing 50 events each give 400 lines of over 5000 bytes. Pieces of two writers
  // mixed in one line would break the JSON or the payload.
  std::vector<std::thread> writers;
  for (int t = 0; t < 8; ++t) {
    writers.emplace_back([&, t] {
      const std::string name = std::string("e").append(std::to_string(t));
      for (int i = 0; i < 50; ++i) shell.emit(name, Json(big));
    });
  }
  // All writers must be done first, as lines() moves the position of the shared file.
  for (auto& w : writers) w.join();
  auto lines = out.lines();
  ASSERT_EQ(lines.size(), 400u);
  for (const auto& line : lines) {
    auto parsed = Json::parse(line, nullptr, false);
    ASSERT_FALSE(parsed.is_discarded()) << line.substr(0, 80);
    EXPECT_EQ(parsed["payload"], big);
  }
}

}  // namespace
}  // namespace torvelle::app
