// The front end's browser suite (ui/e2e/run.mjs): Debian's Chromium through playwright-core
// against torvelle-headless --http, with a throwaway Dovecot behind the profile's account.
// Screenshots and the measured first-render time land in build/e2e-artifacts/<group>/.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <ostream>

#include "lib/assets.h"
#include "speech/model/convert.h"
#include "support/dovecot.h"
#include "support/process.h"
#include "support/pulse_server.h"
#include "support/speech_model.h"
#include "support/temp_dir.h"

namespace torvelle::test {
namespace {

const std::filesystem::path kSource = TORVELLE_SOURCE_DIR;
const std::filesystem::path kBinary = TORVELLE_BINARY_DIR;

// The first `node` on PATH (scripts/node-env.sh puts a recent one first).
std::filesystem::path find_node() {
  const char* path = std::getenv("PATH");
  std::string rest = path ? path : "";
  for (std::size_t at = 0; at <= rest.size();) {
    std::size_t end = rest.find(':', at);
    if (end == std::string::npos) end = rest.size();
    std::filesystem::path candidate = std::filesystem::path(rest.substr(at, end - at)) / "node";
    if (!candidate.parent_path().empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    at = end + 1;
  }
  return {};
}

// The suite runs as one test per group of scenarios, each with its own Dovecot and browser, so
// CTest can run a group beside the other tests instead of holding everything for the whole suite.
struct ScenarioGroup {
  const char* name;
  const char* scenarios;     // TORVELLE_E2E_ONLY
  bool managesieve = false;  // the server also speaks ManageSieve (TORVELLE_SIEVE_PORT)
  bool speech = false;       // a PulseAudio server speaking Polish and the planted model (TORVELLE_SPEECH_MODEL)
};

void PrintTo(const ScenarioGroup& group, std::ostream* os) { *os << group.scenarios; }

class BrowserScenarios : public ::testing::TestWithParam<ScenarioGroup> {};

TEST_P(BrowserScenarios, Pass) {
  const char* browser = std::getenv("CHROMIUM");
  std::filesystem::path chromium = browser ? browser : "/usr/bin/chromium";
  if (!std::filesystem::exists(chromium)) GTEST_SKIP() << "no Chromium at " << chromium;
  if (!std::filesystem::exists(kSource / "ui/node_modules/playwright-core"))
    GTEST_SKIP() << "the front end's packages are not installed (scripts/build-ui.sh)";
  if (embedded_assets().size() < 2) GTEST_SKIP() << "no front end in this build (run scripts/build-ui.sh)";

  const auto node = find_node();
  if (node.empty()) GTEST_SKIP() << "no node on PATH";

  const ScenarioGroup group = GetParam();
  DovecotOptions options;
  options.managesieve = group.managesieve;
  DovecotServer server(options);
  EnvVars env = {{"TORVELLE_HEADLESS", (kBinary / "torvelle-headless").string()},
                 {"TORVELLE_E2E_ARTIFACTS", (kBinary / "e2e-artifacts" / group.name).string()},
                 {"TORVELLE_E2E_ONLY", group.scenarios},
                 {"TORVELLE_IMAP_PORT", std::to_string(server.imap_port())},
                 {"TORVELLE_IMAP_USER", server.user()},
                 {"TORVELLE_IMAP_PASSWORD", server.password()},
                 {"CHROMIUM", chromium.string()},
                 {"TORVELLE_DOVEADM_CONFIG", (server.dir() / "run" / "config").string()}};
  if (group.managesieve) env.emplace_back("TORVELLE_SIEVE_PORT", std::to_string(server.sieve_port()));
  // Dictation: the default source repeats a spoken sentence, and the scenario installs the
  // planted model (which says its Polish sentence whatever it hears) into its data folder.
  TempDir speech_dir("torvelle-e2e-speech");
  PulseServer pulse(speech_dir.path());
  if (group.speech) {
    if (!std::filesystem::exists("/usr/bin/pulseaudio") || !std::filesystem::exists("/usr/bin/espeak-ng"))
      GTEST_SKIP() << "needs pulseaudio and espeak-ng";
    ASSERT_TRUE(pulse.start()) << read_file_or_empty(pulse.log());
    const std::string sentence = spoken_polish();
    ASSERT_FALSE(sentence.empty()) << "espeak-ng or sox failed";
    pulse.feed(sentence, true);
    speech::test::SyntheticRecipe planted;
    planted.planted = true;
    speech::test::write_file(speech_dir.path() / "planted.bin", speech::test::synthetic_ggml(planted));
    ASSERT_TRUE(speech::model::model_convert(speech_dir.path() / "planted.bin", speech_dir.path() / "small.gguf").ok());
    env.emplace_back("PULSE_SERVER", pulse.server());
    env.emplace_back("TORVELLE_SPEECH_MODEL", (speech_dir.path() / "small.gguf").string());
  }
  auto run = run_command({node.string(), (kSource / "ui/e2e/run.mjs").string()}, {}, env, std::chrono::minutes(10));
  ASSERT_TRUE(run) << error_display(run.error());
  EXPECT_EQ(run->exit_code, 0) << run->out << "\n" << run->err;
  std::printf("%s", run->out.c_str());
}

INSTANTIATE_TEST_SUITE_P(FrontEnd, BrowserScenarios,
                         ::testing::Values(ScenarioGroup{"frame", "welcome,lock,account"}, ScenarioGroup{"mail", "mail"},
                                           ScenarioGroup{"sidebar", "sidebar"}, ScenarioGroup{"compose", "compose,composeAids"},
                                           ScenarioGroup{"scheduled", "scheduled"}, ScenarioGroup{"tickets", "tickets,ticketDetail,ticketDetailAi"},
                                           ScenarioGroup{"zeltra", "zeltra"},
                                           ScenarioGroup{"clients", "clients,panel"}, ScenarioGroup{"settings", "settings,settingsTickets,settingsSync"},
                                           ScenarioGroup{"settingsApp", "settingsApp,settingsAi"},
                                           ScenarioGroup{"vacation", "vacation", true}, ScenarioGroup{"firstUse", "firstUse"},
                                           ScenarioGroup{"syncHint", "syncHint"}, ScenarioGroup{"assistant", "assistant,assistantSpeed"},
                                           ScenarioGroup{"outside", "outsideTasks,connectors"},
                                           ScenarioGroup{"dictation", "dictation", false, true}),
                         [](const ::testing::TestParamInfo<ScenarioGroup>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace torvelle::test
