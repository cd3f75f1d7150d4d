// torvelle-headless end to end: a temporary data directory, a script of calls, and every line
// the program writes checked.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "headless_process.h"
#include "support/temp_dir.h"

namespace torvelle::test {
namespace {

// Answers by id (as dumped JSON), and the events in the order written.
struct Transcript {
  std::map<std::string, Json> answers;
  std::vector<Json> events;
  std::vector<std::string> unparsed;
};

Transcript read(const HeadlessRun& run) {
  Transcript t;
  for (const auto& line : run.lines) {
    Json j = Json::parse(line, nullptr, false);
    if (j.is_discarded() || !j.is_object()) {
      t.unparsed.push_back(line);
    } else if (j.contains("event")) {
      t.events.push_back(j);
    } else {
      EXPECT_TRUE(j.contains("id")) << line;
      std::string id = j["id"].dump();
      EXPECT_FALSE(t.answers.contains(id)) << "two answers for id " << id;
      t.answers[id] = j;
    }
  }
  return t;
}

std::string err_of(const Json& answer) { return answer.contains("err") ? answer["err"].get<std::string>() : ""; }

TEST(HeadlessProgram, AnswersEveryLineOfAScriptAndEndsAtTheEndOfInput) {
  TempDir tmp;
  const auto data = tmp / "data";
  auto run = run_headless(data, {
                                    R"({"id": 1, "cmd": "diag_log_path"})",
                                    R"({"id": 2, "cmd": "no_such_command"})",
                                    "garbage",
                                    R"({"id": 3, "cmd": "folder_load_older_cancel"})",
                                    R"({"id": 4, "cmd": "folder_progress_list", "args": {}})",
                                    R"({"id": 5, "cmd": "diag_report"})",
                                    R"({"id": 6, "cmd": "ticket_update", "args": {"id": 1, "patch": {}}})",
                                });
  EXPECT_EQ(run.exit_code, 0) << run.errors;
  EXPECT_TRUE(std::filesystem::is_directory(data)) << "the data directory is created";
  Transcript t = read(run);
  EXPECT_TRUE(t.unparsed.empty());
  ASSERT_EQ(t.answers.size(), 7u);

  EXPECT_EQ(t.answers["1"]["ok"], (data / "diagnostyka.log").string());
  EXPECT_NE(err_of(t.answers["2"]).find("no_such_command"), std::string::npos) << t.answers["2"];
  EXPECT_FALSE(err_of(t.answers["null"]).empty()) << "the bad line is answered without an id";
  EXPECT_NE(err_of(t.answers["3"]).find("folder_load_older_cancel"), std::string::npos);
  EXPECT_NE(err_of(t.answers["3"]).find("id"), std::string::npos);
  EXPECT_EQ(t.answers["4"]["ok"], Json::array());
  EXPECT_TRUE(t.answers["5"]["ok"].is_object()) << "a spawned answer after the end of input is waited for";
  EXPECT_NE(err_of(t.answers["6"]).find("ticket_update"), std::string::npos);
}

TEST(HeadlessProgram, QuitAnswersAndEndsAtOnce) {
  TempDir tmp;
  auto run = run_headless(tmp / "data", {
                                            R"({"id": 1, "cmd": "quit"})",
                                            R"({"id": 2, "cmd": "folder_progress_list"})",
                                        });
  EXPECT_EQ(run.exit_code, 0) << run.errors;
  ASSERT_EQ(run.lines.size(), 1u);
  EXPECT_EQ(run.lines[0], R"({"id":1,"ok":null})");
}

TEST(HeadlessProgram, AnUnusableDataDirectoryStopsTheStart) {
  TempDir tmp;
  const auto blocker = tmp / "file";
  { std::ofstream(blocker) << "x"; }
  auto run = run_headless(blocker / "data", {R"({"id": 1, "cmd": "folder_progress_list"})"});
  EXPECT_EQ(run.exit_code, 101);
  EXPECT_TRUE(run.lines.empty());
  EXPECT_FALSE(run.errors.empty());
}

}  // namespace
}  // namespace torvelle::test
