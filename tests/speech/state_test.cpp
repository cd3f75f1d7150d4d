// Settings file, status and the commands that need no model.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "runtime/fake_clock.h"
#include "speech/commands.h"
#include "speech/settings.h"
#include "speech/status.h"
#include "speech_fixture.h"

namespace torvelle::speech::test {
namespace {

using SpeechSettingsFile = SpeechDir;

// With no settings file, the language falls back to the UI language, which is why Polish gives pl
// here, while the model falls back to small. Building the status must also cope with model files
// that do not exist: each one reports installed false and partial 0.
TEST_F(SpeechSettingsFile, NoFolderGivesTheDefaultsAndNothingInstalled) {
  UiLanguage pl(i18n::kPolish);
  const Json s = speech_status_serialize(speech_status_build(state_));
  EXPECT_EQ(s["model"], "small");
  EXPECT_EQ(s["language"], "pl");
  EXPECT_EQ(s["ready"], false);
  EXPECT_TRUE(s["download"].is_null());
  EXPECT_TRUE(s["microphone"].is_null());
  EXPECT_EQ(s["maxSeconds"], 120);
  ASSERT_EQ(s["models"].size(), 2u);
  EXPECT_EQ(s["models"][0]["id"], "small");
  EXPECT_EQ(s["models"][1]["id"], "base");
  for (const auto& m : s["models"]) {
    EXPECT_EQ(m["installed"], false);
    EXPECT_EQ(m["partial"], 0);
  }
  // The keys are gathered in iteration order, so this pins the order of the fields as well as
  // their names. A Json type that sorted its keys would put download first and fail here.
  std::vector<std::string> keys;
  for (auto it = s.begin(); it != s.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"models", "model", "ready", "language", "download", "downloadError",
                                            "recording", "transcribing", "maxSeconds", "microphone",
                                            "microphoneName", "microphoneFallback"}));
}

// One bad part discards the whole file. The first case holds a valid model and microphone, yet
// because its language is xx the load gives small, en and no microphone instead of keeping base.
TEST_F(SpeechSettingsFile, AnInvalidFileIsIgnoredWhole) {
  UiLanguage en(i18n::kEnglish);
  // Each text breaks one rule: an unknown language, an unknown model, a code in the wrong case, a
  // missing language, a microphone without a name, a microphone that is no object, text after the
  // closing brace, and no JSON at all.
  const char* cases[] = {
      R"({"model":"base","language":"xx","microphone":{"id":"a","name":"b"}})",
      R"({"model":"large","language":"pl"})",
      R"({"model":"base","language":"PL"})",
      R"({"model":"base"})",
      R"({"model":"base","language":"pl","microphone":{"id":"a"}})",
      R"({"model":"base","language":"pl","microphone":"a"})",
      R"({"model":"base","language":"pl"} x)",
      "not json",
  };
  for (const char* text : cases) {
    write("settings.json", text);
    EXPECT_EQ(speech_settings_load(state_.dir), (SpeechSettings{"small", "en", std::nullopt})) << text;
  }
}

// Unknown keys such as other are ignored, the order of keys does not matter, and a null microphone
// reads as none. The language may be auto as well as a code, and a code may have three letters,
// like yue.
TEST_F(SpeechSettingsFile, ValidFilesReadAsTheyStand) {
  write("settings.json", R"({"model":"base","language":"auto","microphone":null,"other":1})");
  EXPECT_EQ(speech_settings_load(state_.dir), (SpeechSettings{"base", "auto", std::nullopt}));
  write("settings.json", R"({"language":"yue","model":"base"})");
  EXPECT_EQ(speech_settings_load(state_.dir), (SpeechSettings{"base", "yue", std::nullopt}));
}

// The file is compared byte by byte: two spaces of indent per level, model before language before
// microphone, no newline at the end, and the Polish quotes written as UTF-8 instead of escapes.
TEST_F(SpeechSettingsFile, SavedPrettyInKeyOrderWithoutFinalNewlineAndReadBack) {
  SpeechSettings s{"base", "de", Microphone{"pulse:mic", "Mikrofon „USB”"}};
  ASSERT_TRUE(speech_settings_save(state_.dir, s).ok());
  EXPECT_EQ(read("settings.json"),
            "{\n  \"model\": \"base\",\n  \"language\": \"de\",\n  \"microphone\": {\n    \"id\": \"pulse:mic\",\n"
            "    \"name\": \"Mikrofon „USB”\"\n  }\n}");
  EXPECT_EQ(speech_settings_load(state_.dir), s);
  // A successful save must leave nothing under the temporary name.
  EXPECT_FALSE(std::filesystem::exists(state_.dir / "settings.json.tmp"));
}

TEST_F(SpeechSettingsFile, SaveFailureKeepsTheOldFile) {
  ASSERT_TRUE(speech_settings_save(state_.dir, {"base", "pl", std::nullopt}).ok());
  // A directory under the temporary name makes the save fail, and the x inside it keeps a plain
  // remove from clearing the way. The earlier settings must still load afterwards, so a save may
  // not touch settings.json before its new text is complete.
  std::filesystem::create_directories(state_.dir / "settings.json.tmp" / "x");
  EXPECT_FALSE(speech_settings_save(state_.dir, {"small", "en", std::nullopt}).ok());
  EXPECT_EQ(speech_settings_load(state_.dir).model, "base");
}

using SpeechStatusBuild = SpeechDir;

// Moves through the states of the model files. A directory called small.gguf does not count as
// installed, and partial is the size in bytes of the .part file, ten here.
TEST_F(SpeechStatusBuild, InstalledIsARegularFileAndReadyFollowsTheChosenModel) {
  std::filesystem::create_directories(state_.dir / "small.gguf");
  write("ggml-small-q8_0.bin.part", "0123456789");
  SpeechStatus s = speech_status_build(state_);
  EXPECT_FALSE(s.models[0].installed);
  EXPECT_EQ(s.models[0].partial, 10u);
  EXPECT_FALSE(s.ready);

  std::filesystem::remove(state_.dir / "small.gguf");
  write("small.gguf", "x");
  write("base.gguf", "x");
  // The link leads to a regular file that exists, so the check must look at the entry itself.
  // Following the link would report it as installed.
  std::filesystem::create_symlink(state_.dir / "base.gguf", state_.dir / "link.gguf");
  EXPECT_FALSE(model_installed(state_.dir / "link.gguf"));
  // With base chosen and its file present, the status is ready. Once base.gguf is gone, small is
  // still installed but ready turns false, because only the chosen model counts.
  ASSERT_TRUE(speech_settings_save(state_.dir, {"base", "pl", std::nullopt}).ok());
  EXPECT_TRUE(speech_status_build(state_).ready);
  std::filesystem::remove(state_.dir / "base.gguf");
  s = speech_status_build(state_);
  EXPECT_TRUE(s.models[0].installed);
  EXPECT_FALSE(s.ready);
}

TEST_F(SpeechStatusBuild, NamesFollowTheUiLanguage) {
  {
    // The block ends the German setting before the Polish one is made, so the two never overlap.
    // The expected name falls back to the English text when the German table has no entry, which
    // keeps the test valid either way.
    UiLanguage de(i18n::kGerman);
    const std::string expected(i18n::german_text("Accurate (Whisper small)").value_or("Accurate (Whisper small)"));
    EXPECT_EQ(speech_status_build(state_).models[0].name, expected);
  }
  UiLanguage pl(i18n::kPolish);
  EXPECT_EQ(speech_status_build(state_).models[1].name, "Szybki (Whisper base)");
}

// On the fake clock the calls come at 0, 20, 40, 40 and 240 ms. The first is emitted, the next two
// fall inside the 200 ms window, 5000 of 5000 goes out at once because the download is complete,
// and the last goes out because 200 ms have passed.
TEST_F(SpeechStatusBuild, ProgressEmitsTheFirstCallThenAtMostEvery200msAndTheLast) {
  runtime::FakeClock clock;
  runtime::ScopedClock scoped(clock);
  // The progress object writes into state_.download, so a download has to be there before the
  // first call.
  state_.download = DownloadProgress{"small", std::make_shared<std::atomic<bool>>(false), 0, 5000, false};
  DownloadProgressUpdate progress(state_);
  progress(0, 5000);
  clock.advance(std::chrono::milliseconds(20));
  progress(1000, 5000);
  clock.advance(std::chrono::milliseconds(20));
  progress(2000, 5000);
  EXPECT_EQ(events_.count("speech-changed"), 1u);
  // Holding back an event does not hold back the state: received is already 2000 although nobody
  // has been told.
  EXPECT_EQ(state_.download->received, 2000u);
  progress(5000, 5000);
  EXPECT_EQ(events_.count("speech-changed"), 2u);
  clock.advance(std::chrono::milliseconds(200));
  // 5000 of 6000 is not the end, so this call passes on the elapsed time alone. It also shows that
  // the total may change while the download runs.
  progress(5000, 6000);
  auto events = events_.take();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events.back().second["download"]["total"], 6000);
}

using SpeechCommands = SpeechDir;

// Refused values change nothing and emit nothing. The match is exact, so PL is refused although pl
// is valid. The accepted call replaces model and language and carries over the stored microphone,
// whose id the status reports.
TEST_F(SpeechCommands, SettingsSetChecksModelAndLanguageExactlyAndKeepsTheMicrophone) {
  UiLanguage en(i18n::kEnglish);
  ASSERT_TRUE(speech_settings_save(state_.dir, {"small", "pl", Microphone{"m", "Mic"}}).ok());
  auto bad_model = speech_settings_set(state_, "large", "pl");
  ASSERT_FALSE(bad_model.ok());
  EXPECT_EQ(error_display(bad_model.error()), "Unknown speech model.");
  auto bad_lang = speech_settings_set(state_, "base", "PL");
  ASSERT_FALSE(bad_lang.ok());
  EXPECT_EQ(error_display(bad_lang.error()), "Unknown language.");
  EXPECT_EQ(events_.count("speech-changed"), 0u);

  auto ok = speech_settings_set(state_, "base", "auto");
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok.value().model, "base");
  EXPECT_EQ(ok.value().language, "auto");
  EXPECT_EQ(ok.value().microphone, "m");
  EXPECT_EQ(events_.count("speech-changed"), 1u);
}

TEST_F(SpeechCommands, MicrophoneSetTrimsAndCuts) {
  UiLanguage en(i18n::kEnglish);
  std::string long_name;
  // The cut is at 300 bytes, not 300 characters. The pair takes three bytes, so 300 bytes hold
  // exactly 100 pairs and the expected text ends on a whole character.
  for (int i = 0; i < 150; ++i) long_name += "żx";  // 300 characters, 450 bytes
  // An absent or blank id stores no microphone, whatever the name. Any other id is stored as
  // given, with its outer spaces, while the name is trimmed. A name that is absent or blank is
  // replaced by the id, so " X " serves as both.
  struct Case {
    std::optional<std::string> id;
    std::optional<std::string> name;
    std::optional<Microphone> stored;
  } cases[] = {
      {std::nullopt, std::string("Mic"), std::nullopt},
      {std::string("   "), std::string("Mic"), std::nullopt},
      {std::string("X"), std::string("  "), Microphone{"X", "X"}},
      {std::string(" X "), std::nullopt, Microphone{" X ", " X "}},
      {std::string("X"), std::string("  USB  "), Microphone{"X", "USB"}},
      {std::string("X"), long_name, Microphone{"X", long_name.substr(0, 300)}},
      {std::string(1024, 'a'), std::string("A"), Microphone{std::string(1024, 'a'), "A"}},
  };
  for (const Case& c : cases) {
    auto r = speech_microphone_set(state_, c.id, c.name);
    ASSERT_TRUE(r.ok()) << error_debug(r.error());
    EXPECT_EQ(speech_settings_load(state_.dir).microphone, c.stored) << c.id.value_or("(none)");
  }
  // One byte over the longest id accepted above. An id that is too long is an error, unlike a long
  // name, which is cut.
  auto too_long = speech_microphone_set(state_, std::string(1025, 'a'), std::nullopt);
  ASSERT_FALSE(too_long.ok());
  EXPECT_EQ(error_display(too_long.error()), "Invalid microphone.");
}

TEST_F(SpeechCommands, RemoveDeletesBothFilesAndRefusesWhileBusy) {
  UiLanguage en(i18n::kEnglish);
  write("small.gguf", "x");
  write("ggml-small-q8_0.bin.part", "x");
  write("base.gguf", "x");

  // A running download blocks the removal of its own model only, so base can still be deleted
  // while small is being fetched.
  state_.download = DownloadProgress{"small", std::make_shared<std::atomic<bool>>(false), 0, 1, false};
  auto same = speech_remove(state_, "small");
  ASSERT_FALSE(same.ok());
  EXPECT_EQ(error_display(same.error()), "Najpierw przerwij pobieranie tego modelu.");
  ASSERT_TRUE(speech_remove(state_, "base").ok());
  EXPECT_FALSE(std::filesystem::exists(state_.dir / "base.gguf"));
  state_.download.reset();

  // The download is cleared first, so this refusal can only come from the transcribing flag.
  state_.transcribing = true;
  auto busy = speech_remove(state_, "small");
  ASSERT_FALSE(busy.ok());
  EXPECT_EQ(error_display(busy.error()), "Dictation is in progress — try again in a moment.");
  state_.transcribing = false;

  // Removal takes both the finished file and the partial one. Repeating it succeeds, since files
  // already missing are no error, but an id outside the known models is refused.
  auto removed = speech_remove(state_, "small");
  ASSERT_TRUE(removed.ok());
  EXPECT_FALSE(removed.value().models[0].installed);
  EXPECT_FALSE(std::filesystem::exists(state_.dir / "ggml-small-q8_0.bin.part"));
  EXPECT_TRUE(speech_remove(state_, "small").ok()) << "a model never downloaded";
  EXPECT_FALSE(speech_remove(state_, "tiny").ok());
}

// Without a download the call does nothing. With one it sets the flag that the test and the state
// share through the pointer. The cancel itself emits no event, so listeners learn nothing from
// this call.
TEST_F(SpeechCommands, DownloadCancelSetsTheRunningDownloadsFlagOnly) {
  speech_download_cancel(state_);
  auto flag = std::make_shared<std::atomic<bool>>(false);
  state_.download = DownloadProgress{"base", flag, 0, 1, false};
  speech_download_cancel(state_);
  EXPECT_TRUE(flag->load());
  EXPECT_EQ(events_.count("speech-changed"), 0u);
}

}  // namespace
}  // namespace torvelle::speech::test
