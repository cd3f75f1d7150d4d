// torvelle-headless end to end: a temporary data directory, a script of calls, and every line
// the program writes checked.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "headless_process.h"
#include "platform/secret_service.h"
#include "support/temp_dir.h"

namespace torvelle::test {
namespace {

// Answers by id (as dumped JSON), and the events in the order written.
struct Transcript {
  // The key is the id as JSON text, so a number and a string stay apart: id 1 is filed under the
  // bare digit, while a string id keeps its quotes. The answer to a line that could not be parsed
  // has a null id and lands under null.
  std::map<std::string, Json> answers;
  std::vector<Json> events;
  std::vector<std::string> unparsed;
};

// Sorts each output line into one of the three members. The event member is tested first, so such
// a line never counts as an answer. Parsing runs with exceptions off: broken text comes back as a
// discarded value and is collected instead of ending the test.
Transcript read(const HeadlessRun& run) {
  Transcript t;
  for (const auto& line : run.lines) {
    Json j = Json::parse(line, nullptr, false);
    if (j.is_discarded() || !j.is_object()) {
      t.unparsed.push_back(line);
    } else if (j.contains("event")) {
      t.events.push_back(j);
    } else {
      // These checks are EXPECT because gtest's fatal ASSERT macros need a function returning
      // void. When the id is missing, the failure is recorded and the non-const lookup below
      // inserts a null, so the line is still filed, under null.
      EXPECT_TRUE(j.contains("id")) << line;
      std::string id = j["id"].dump();
      EXPECT_FALSE(t.answers.contains(id)) << "two answers for id " << id;
      t.answers[id] = j;
    }
  }
  return t;
}

std::string err_of(const Json& answer) { return answer.contains("err") ? answer["err"].get<std::string>() : ""; }

// One script mixes calls that succeed, an unknown command, text that is not JSON and a call sent
// without its argument. Each of the seven lines must get its own answer.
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
                                    R"({"id": 6, "cmd": "statesync_remove", "args": {}})",
                                });
  EXPECT_EQ(run.exit_code, 0) << run.errors;
  EXPECT_TRUE(std::filesystem::is_directory(data)) << "the data directory is created";
  Transcript t = read(run);
  EXPECT_TRUE(t.unparsed.empty());
  // Stops here on a wrong count: the lookups below use the map's operator[], which would quietly
  // create a null entry for an id that was never answered.
  ASSERT_EQ(t.answers.size(), 7u);

  EXPECT_EQ(t.answers["1"]["ok"], (data / "diagnostyka.log").string());
  EXPECT_NE(err_of(t.answers["2"]).find("no_such_command"), std::string::npos) << t.answers["2"];
  EXPECT_FALSE(err_of(t.answers["null"]).empty()) << "the bad line is answered without an id";
  EXPECT_NE(err_of(t.answers["3"]).find("folder_load_older_cancel"), std::string::npos);
  EXPECT_NE(err_of(t.answers["3"]).find("id"), std::string::npos);
  EXPECT_EQ(t.answers["4"]["ok"], Json::array());
  EXPECT_TRUE(t.answers["5"]["ok"].is_object()) << "a spawned answer after the end of input is waited for";
  EXPECT_NE(err_of(t.answers["6"]).find("statesync_remove"), std::string::npos) << t.answers["6"];
}

// The second line is already waiting in the input when quit is handled, and it must get no answer.
// The output is compared as exact text, so member order and spacing count too.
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

// Sets an environment variable for the programs this test starts, and restores it afterwards.
class EnvOverride {
 public:
  // The name is kept as a pointer, not copied, so it has to outlive the object; the callers pass
  // string literals.
  EnvOverride(const char* name, const char* value) : name_(name) {
    // The old value is copied before setenv, because setenv may invalidate the pointer that getenv
    // returned. If the variable was unset, old_ stays without a value, and the destructor then
    // removes the variable instead of setting it.
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, value, 1);
  }
  ~EnvOverride() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// Counts matches that do not overlap, since each search resumes behind the last match: "aa" in
// "aaaa" is found at 0 and 2, giving 2. The part must not be empty, or the position would never
// move on.
std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

TEST(HeadlessProgram, SecretsFallBackToMemoryWithOneLineOnStandardError) {
  const std::string said = "torvelle-headless: secrets are kept in memory for this process only: ";
  const std::vector<std::string> script = {R"({"id": 1, "cmd": "profile_current"})",
                                           R"({"id": 2, "cmd": "profile_lock"})",
                                           R"({"id": 3, "cmd": "profile_unlock"})"};
  {
    // The child receives a copy of this process's environment at spawn, so the overrides must be
    // alive while run_headless runs. They end with this block, before the availability check
    // further down, which therefore sees the original environment.
    EnvOverride no_bus("DBUS_SESSION_BUS_ADDRESS", "");
    EnvOverride no_runtime("XDG_RUNTIME_DIR", "");
    TempDir tmp;
    auto run = run_headless(tmp / "data", script);
    EXPECT_EQ(run.exit_code, 0) << run.errors;
    EXPECT_EQ(count_of(run.errors, said), 1u) << run.errors;
    EXPECT_EQ(read(run).answers.size(), 3u) << "the program works on without a Secret Service";
  }
  // This half depends on the machine: where no Secret Service answers, it is skipped and does not
  // fail.
  if (platform::secret_service_available()) {
    TempDir tmp;
    auto run = run_headless(tmp / "data", script);
    EXPECT_EQ(run.exit_code, 0) << run.errors;
    EXPECT_EQ(count_of(run.errors, said), 0u) << "a Secret Service answers here: " << run.errors;
  }
}

TEST(HeadlessProgram, AnUnusableDataDirectoryStopsTheStart) {
  TempDir tmp;
  const auto blocker = tmp / "file";
  { std::ofstream(blocker) << "x"; }
  // A regular file stands where the parent directory would be, so the data directory cannot be
  // created. The program must then stop with code 101 and write to standard error, leaving the
  // valid call unanswered.
  auto run = run_headless(blocker / "data", {R"({"id": 1, "cmd": "folder_progress_list"})"});
  EXPECT_EQ(run.exit_code, 101);
  EXPECT_TRUE(run.lines.empty());
  EXPECT_FALSE(run.errors.empty());
}

}  // namespace
}  // namespace torvelle::test

namespace torvelle::test {
namespace {

// A line that is no event is listed as its whole JSON text, so a stray line breaks the comparison
// with the expected names and shows up in the failure output.
std::vector<std::string> event_names(const std::vector<Json>& lines) {
  std::vector<std::string> names;
  for (const auto& j : lines)
    names.push_back(j.is_object() && j.contains("event") ? j["event"].get<std::string>() : j.dump());
  return names;
}

// Returns the payload of the first event with that name, or null when there is none. The pointer
// leads into the caller's vector, so it must not be used after that vector is cleared or grows.
const Json* event_payload(const std::vector<Json>& lines, std::string_view name) {
  for (const auto& j : lines)
    if (j.is_object() && j.value("event", "") == name) return &j["payload"];
  return nullptr;
}

// One process is kept for the whole test because the steps build on each other: create, list,
// switch, lock, unlock. The call helper appends to ev, so ev is cleared wherever a step must see
// only its own events.
TEST(HeadlessProgram, CreatesListsSwitchesLocksAndUnlocksProfiles) {
  TempDir tmp;
  const auto data = tmp / "data";
  HeadlessSession s(data);
  ASSERT_TRUE(s.started());
  const Json empty_assistant = Json::parse(R"({"entries":[],"pending":[],"busy":false,"steps":0,"maxSteps":12})");

  std::vector<Json> ev;
  Json a = s.call(R"({"id": 1, "cmd": "profile_current"})", 1, &ev);
  ASSERT_TRUE(a.contains("ok")) << a << s.errors();
  EXPECT_EQ(a["ok"]["profile"]["id"], "default");
  EXPECT_EQ(a["ok"]["locked"], false);
  EXPECT_TRUE(ev.empty());

  ev.clear();
  a = s.call(R"({"id": 2, "cmd": "profile_create", "args": {"input": {"name": "Drugi"}}})", 2, &ev);
  ASSERT_TRUE(a.contains("ok")) << a;
  const std::string second = a["ok"]["id"];
  EXPECT_EQ(a["ok"]["name"], "Drugi");
  EXPECT_EQ(a["ok"]["active"], false);
  EXPECT_EQ(event_names(ev), std::vector<std::string>{"profiles-list-changed"});
  EXPECT_TRUE(ev[0]["payload"].is_null());

  ev.clear();
  a = s.call(R"({"id": 3, "cmd": "profile_list"})", 3, &ev);
  ASSERT_EQ(a["ok"].size(), 2u) << a;
  EXPECT_EQ(a["ok"][0]["id"], "default");
  EXPECT_EQ(a["ok"][0]["active"], true);
  EXPECT_EQ(a["ok"][1]["id"], second);
  EXPECT_FALSE(a["ok"][1].contains("passwordHash"));
  EXPECT_TRUE(ev.empty());

  ev.clear();
  a = s.call(R"({"id": 4, "cmd": "profile_switch", "args": {"id": ")" + second + R"("}})", 4, &ev);
  ASSERT_TRUE(a.contains("ok")) << a;
  EXPECT_EQ(a["ok"]["profile"]["id"], second);
  EXPECT_EQ(a["ok"]["locked"], false);
  EXPECT_EQ(event_names(ev), (std::vector<std::string>{"mcp-changed", "assistant-changed", "profile-changed"}));
  EXPECT_EQ(*event_payload(ev, "assistant-changed"), empty_assistant);
  // The event and the answer must carry the same profile state, so a listener and the caller
  // cannot end up with different views.
  EXPECT_EQ(*event_payload(ev, "profile-changed"), a["ok"]);

  ev.clear();
  a = s.call(R"({"id": 5, "cmd": "profile_lock"})", 5, &ev);
  EXPECT_EQ(a["ok"]["locked"], true) << a;
  EXPECT_EQ(event_names(ev), (std::vector<std::string>{"mcp-changed", "assistant-changed", "profile-changed"}))
      << "a lock stops the MCP server";
  EXPECT_EQ(*event_payload(ev, "profile-changed"), a["ok"]);

  ev.clear();
  // This call also acts as a fence: anything the lock had still printed after its answer would be
  // read here, before answer 6, and land in ev.
  a = s.call(R"({"id": 6, "cmd": "folder_progress_list"})", 6, &ev);
  EXPECT_EQ(a["ok"], Json::array()) << "process-wide commands answer while locked";
  EXPECT_TRUE(ev.empty()) << "nothing is announced after the lock's own events";

  ev.clear();
  a = s.call(R"({"id": 7, "cmd": "profile_unlock", "args": {"auth": null}})", 7, &ev);
  ASSERT_TRUE(a.contains("ok")) << a;
  EXPECT_EQ(a["ok"]["profile"]["id"], second);
  EXPECT_EQ(a["ok"]["locked"], false);
  EXPECT_EQ(event_names(ev), (std::vector<std::string>{"mcp-changed", "assistant-changed", "profile-changed"}));
  EXPECT_EQ(*event_payload(ev, "profile-changed"), a["ok"]);

  ev.clear();
  a = s.call(R"({"id": 8, "cmd": "no_such_cmd"})", 8, &ev);
  EXPECT_NE(a.value("err", "").find("no_such_cmd"), std::string::npos) << a;
  // ev is not cleared between the two refused calls, so the single check below covers both.
  a = s.call(R"({"id": 9, "cmd": "profile_switch", "args": {"id": "pffffffff"}})", 9, &ev);
  EXPECT_TRUE(a.contains("err")) << a;
  EXPECT_TRUE(ev.empty()) << "refused calls announce nothing";

  std::vector<std::string> rest;
  // The program has to exit before its files are examined. In the next check, front() is evaluated
  // only on failure, when the list has an element.
  EXPECT_EQ(s.finish(&rest), 0);
  EXPECT_TRUE(rest.empty()) << rest.front();
  EXPECT_TRUE(std::filesystem::exists(data / "profiles" / second / "quillmar.db"));
  std::ifstream registry(data / "profiles.json");
  Json on_disk = Json::parse(registry);
  EXPECT_EQ(on_disk["active"], second);
}

}  // namespace
}  // namespace torvelle::test

namespace torvelle::test {
namespace {

TEST(HeadlessProgram, AProtectedProfileThatAsksAtStartStartsLockedAndOpensWithItsPassword) {
  TempDir tmp;
  const auto data = tmp / "data";
  // A first run stores the protection and exits, so the session that follows meets it as saved
  // state at its own start. The adjacent literals join into a single input line.
  auto first = run_headless(data, {R"({"id": 1, "cmd": "profile_set_protection", "args": {"id": "default",)"
                                   R"( "input": {"protected": true, "password": "tajne-haslo"}}})"});
  ASSERT_EQ(first.exit_code, 0) << first.errors;
  ASSERT_EQ(first.lines.size(), 2u);  // the list change, then the answer
  ASSERT_NE(first.lines[1].find("\"ok\""), std::string::npos) << first.lines[1];

  HeadlessSession s(data);
  std::vector<Json> ev;
  Json a = s.call(R"({"id": 1, "cmd": "profile_current"})", 1, &ev);
  EXPECT_EQ(a["ok"]["locked"], true) << a << s.errors();
  a = s.call(R"({"id": 2, "cmd": "profile_unlock", "args": {"auth": {"password": "zle"}}})", 2, &ev);
  EXPECT_TRUE(a.contains("err")) << a;
  EXPECT_TRUE(ev.empty()) << "a refused password announces nothing";
  a = s.call(R"({"id": 3, "cmd": "profile_unlock", "args": {"auth": {"password": "tajne-haslo"}}})", 3, &ev);
  EXPECT_EQ(a["ok"]["locked"], false) << a;
  // Other events may accompany the unlock, so only the one with exactly this payload is counted,
  // and it must occur once.
  EXPECT_EQ(
      std::count(ev.begin(), ev.end(), Json::parse(R"({"event":"profile-changed","payload":)" + a["ok"].dump() + "}")),
      1);
  EXPECT_EQ(s.finish(nullptr), 0);
}

}  // namespace
}  // namespace torvelle::test

namespace torvelle::test {
namespace {

namespace fs = std::filesystem;

// Looks for a name made of the prefix and a stamp of digits only: a stamp of 123 is accepted, 12a
// or no stamp at all is skipped. The first match in the unspecified directory order is read into
// content, which stays untouched when the result is false.
bool has_damaged_copy(const fs::path& dir, std::string* content) {
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    const std::string prefix = "profiles.json.uszkodzony-";
    if (!name.starts_with(prefix)) continue;
    const std::string stamp = name.substr(prefix.size());
    if (stamp.empty() || stamp.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path());
    content->assign(std::istreambuf_iterator<char>(in), {});
    return true;
  }
  return false;
}

// The start-up is the desktop program's setup sequence: with a damaged profile list and the
// caches of an earlier run, the program moves the list aside, starts with the default profile,
// empties the caches, reports updates as not supported (QUILLMAR_DATA_DIR is set) and, at the
// end, closes the database so that no write-ahead log is left beside it.
TEST(HeadlessProgram, RunsTheSetupSequenceOfTheDesktopProgram) {
  TempDir tmp;
  const auto data = tmp / "data";
  // The leftovers must be on disk before the start. Each stream below has its own block, so it is
  // flushed and closed before the program runs.
  fs::create_directories(data / "attachments-cache");
  fs::create_directories(data / "forward-files");
  { std::ofstream(data / "profiles.json") << "{\"version\": 1, \"profiles\": ["; }
  { std::ofstream(data / "attachments-cache" / "old.pdf") << "x"; }
  { std::ofstream(data / "forward-files" / "old.eml") << "x"; }

  auto run = run_headless(data, {
                                    R"({"id": 1, "cmd": "profile_current"})",
                                    R"({"id": 2, "cmd": "update_status"})",
                                    R"({"id": 3, "cmd": "update_auto_get"})",
                                    R"({"id": 4, "cmd": "sync_now"})",
                                    R"({"id": 5, "cmd": "message_full_size", "args": {"messageId": 1}})",
                                });
  ASSERT_EQ(run.exit_code, 0) << run.errors;
  Transcript t = read(run);
  ASSERT_EQ(t.answers.size(), 5u) << run.errors;
  EXPECT_EQ(t.answers["1"]["ok"]["profile"]["id"], "default") << t.answers["1"];
  EXPECT_EQ(t.answers["1"]["ok"]["locked"], false);
  // The reference stays valid through the later lookups, because inserting into a std::map does
  // not move its elements.
  const Json& status = t.answers["2"]["ok"];
  EXPECT_EQ(status["phase"], "idle") << status;
  EXPECT_EQ(status["supported"], false);
  EXPECT_FALSE(status["currentVersion"].get<std::string>().empty());
  EXPECT_EQ(t.answers["3"]["ok"], true);
  EXPECT_TRUE(t.answers["4"]["ok"].is_null());
  EXPECT_TRUE(t.answers["5"].contains("err")) << "an empty database has no message 1";

  std::string damaged;
  ASSERT_TRUE(has_damaged_copy(data, &damaged)) << "the damaged list is kept under its stamped name";
  EXPECT_EQ(damaged, "{\"version\": 1, \"profiles\": [");
  std::ifstream registry(data / "profiles.json");
  Json written = Json::parse(registry, nullptr, false);
  ASSERT_TRUE(written.is_object());
  EXPECT_EQ(written["active"], "default");
  EXPECT_FALSE(fs::exists(data / "attachments-cache"));
  EXPECT_FALSE(fs::exists(data / "forward-files"));
  EXPECT_TRUE(fs::exists(data / "quillmar.db"));
  EXPECT_FALSE(fs::exists(data / "quillmar.db-wal")) << "the database was closed before the exit";
}

// The text of an error serves as the probe for the language: message 9 does not exist in the new
// database, and the wording of that refusal shows which language is in force.
TEST(HeadlessProgram, TheLanguageChoiceIsTheNextStartsLanguage) {
  TempDir tmp;
  const auto data = tmp / "data";
  auto first = run_headless(data, {R"({"id": 1, "cmd": "app_language_set", "args": {"choice": "en", "lang": "en"}})",
                                   R"({"id": 2, "cmd": "message_full_size", "args": {"messageId": 9}})"});
  ASSERT_EQ(first.exit_code, 0) << first.errors;
  Transcript t = read(first);
  EXPECT_TRUE(t.answers["1"]["ok"].is_null()) << t.answers["1"];
  EXPECT_EQ(err_of(t.answers["2"]), "no such message");

  auto second = run_headless(data, {R"({"id": 1, "cmd": "message_full_size", "args": {"messageId": 9}})",
                                    R"({"id": 2, "cmd": "app_language_set", "args": {"choice": "pl", "lang": "x"}})",
                                    R"({"id": 3, "cmd": "message_full_size", "args": {"messageId": 9}})"});
  ASSERT_EQ(second.exit_code, 0) << second.errors;
  t = read(second);
  EXPECT_EQ(err_of(t.answers["1"]), "no such message") << "the saved choice sets the language at start";
  // The new choice takes effect within the same run, and it is the choice that decides here: lang
  // was given as x.
  EXPECT_EQ(err_of(t.answers["3"]), "nie ma takiej wiadomości");
}

TEST(HeadlessProgram, UpdateRestartEndsTheProgramWithoutAnAnswer) {
  TempDir tmp;
  auto run = run_headless(tmp / "data", {R"({"id": 1, "cmd": "update_restart"})",
                                         R"({"id": 2, "cmd": "folder_progress_list"})"});
  EXPECT_EQ(run.exit_code, 0) << run.errors;
  // Neither the restart nor the call queued behind it is answered.
  EXPECT_TRUE(run.lines.empty()) << run.lines.front();
}

// As on the desktop, an active profile whose database cannot be opened starts locked instead of
// stopping the program; the reason goes to standard error.
TEST(HeadlessProgram, AProfileThatCannotBeOpenedStartsLocked) {
  TempDir tmp;
  const auto data = tmp / "data";
  fs::create_directories(data / "quillmar.db");  // a folder where the database file belongs
  // The first call is answered without an open database and reports the lock; the second must be
  // refused while the program keeps running.
  auto run = run_headless(data, {R"({"id": 1, "cmd": "profile_current"})",
                                 R"({"id": 2, "cmd": "message_full_size", "args": {"messageId": 1}})"});
  ASSERT_EQ(run.exit_code, 0) << run.errors;
  Transcript t = read(run);
  EXPECT_EQ(t.answers["1"]["ok"]["locked"], true) << t.answers["1"];
  EXPECT_TRUE(t.answers["2"].contains("err"));
  EXPECT_NE(run.errors.find("torvelle-headless: "), std::string::npos) << run.errors;
}

}  // namespace
}  // namespace torvelle::test
