// Dictation end to end: a PulseAudio server started by the test, its pipe source fed spoken
// Polish from espeak-ng (48 kHz stereo through sox), and the planted model installed, driven
// through the commands as the front end drives them.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <thread>

#include "speech/audio/capture.h"
#include "app/wiring.h"
#include "speech/audio/cleanup.h"
#include "speech/commands.h"
#include "speech/model/convert.h"
#include "speech/settings.h"
#include "speech_fixture.h"
#include "support/process.h"
#include "support/pulse_server.h"
#include "support/speech_model.h"

namespace torvelle::speech::test {
namespace {

using namespace std::chrono_literals;

using torvelle::test::PulseServer;
using torvelle::test::spoken_polish;

class Dictation : public SpeechDir {
 protected:
  void SetUp() override {
    app::app_wire(app_);
    if (!std::filesystem::exists("/usr/bin/pulseaudio") || !std::filesystem::exists("/usr/bin/espeak-ng")) {
      GTEST_SKIP() << "needs pulseaudio and espeak-ng";
    }
    // The state is a member of the fixture, so the shared pointer gets a deleter that does
    // nothing. It is set only after the skip check, because TearDown takes an empty pointer as the
    // sign that nothing was started.
    app_.speech = std::shared_ptr<SpeechState>(&state_, [](SpeechState*) {});
    ASSERT_TRUE(pulse_.start()) << torvelle::test::read_file_or_empty(pulse_.log());
    std::filesystem::create_directories(state_.dir);
    SyntheticRecipe planted;
    planted.planted = true;
    // The model takes the same road as a downloaded one: a ggml file is converted into small.gguf,
    // the name under which the chosen model "small" is looked for.
    write_file(tmp_.path() / "planted.bin", synthetic_ggml(planted));
    ASSERT_TRUE(model::model_convert(tmp_.path() / "planted.bin", state_.dir / "small.gguf").ok());
    ASSERT_TRUE(speech_settings_set(state_, "small", "auto").ok());
  }
  void TearDown() override {
    if (!app_.speech) return;  // skipped before the state was set up
    // Recording ends first, then the feeding of its source, and only then comes the wait for the
    // reporter thread.
    speech_cancel(app_);
    pulse_.stop_feeding();
    // A level reporter notices within one 100 ms tick that its recording is gone; it must do so
    // before the state it reads goes with the fixture.
    std::this_thread::sleep_for(250ms);
  }

  // Polls every 10 ms and gives up with false once the limit has passed. The condition runs on the
  // test's own thread.
  bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit = 15s) {
    for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
      if (done()) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  float loudest_level() {
    // The start value of −1 lies below any real level, so a check for more than 0 fails both when
    // no level event came and when all of them were silent. Taking the events also clears them.
    float top = -1;
    for (const auto& [name, payload] : events_.take()) {
      if (name == "speech-level") top = std::max(top, payload["level"].get<float>());
    }
    return top;
  }

  // The temporary directory belongs to the base class and so exists before the server is built in
  // it.
  PulseServer pulse_{tmp_.path()};
  App app_;
};

TEST_F(Dictation, SpokenPolishBecomesThePlantedText) {
  UiLanguage en(i18n::kEnglish);
  auto mics = speech_microphones();
  ASSERT_TRUE(mics.ok());
  bool listed = false;
  for (const auto& m : mics.value()) {
    // Only the test's source may be marked as default; any other entry the server lists must say
    // false.
    if (m["id"] == "pulse:testmic") {
      listed = true;
      EXPECT_EQ(m["name"], "Test Mic");
      EXPECT_EQ(m["default"], true);
    } else {
      EXPECT_EQ(m["default"], false) << m.dump();
    }
  }
  EXPECT_TRUE(listed) << mics.value().dump();

  const std::string speech = spoken_polish();
  // One second of 48 kHz stereo with 16-bit samples is 48000 * 4 = 192000 bytes. Less than that
  // means the speech tools produced nothing useful.
  ASSERT_GT(speech.size(), 48000u * 4) << "espeak-ng or sox failed";
  // Fed once the stream runs: what the source delivers before that reaches no one.
  auto started = speech_start(app_);
  ASSERT_TRUE(started.ok()) << error_debug(started.error());
  pulse_.feed(speech);
  EXPECT_TRUE(started.value().recording);
  EXPECT_FALSE(started.value().microphone_fallback);
  auto again = speech_start(app_);
  ASSERT_TRUE(again.ok());
  // The second start succeeds but keeps the running recording, which the unchanged number proves.
  EXPECT_EQ(state_.recording_number, 1u) << "a second start opens nothing";

  ASSERT_TRUE(wait_for([&] { return pulse_.fed(); }, 30s));
  // The source having taken all the data doesn't mean that the recording has it yet; the pause
  // lets the last of it pass through the server.
  std::this_thread::sleep_for(300ms);
  // The levels are read before the stop, while the recording is what produces them.
  EXPECT_GT(loudest_level(), 0.0f);
  auto stopped = speech_stop(app_);
  ASSERT_TRUE(stopped.ok()) << error_debug(stopped.error());
  EXPECT_EQ(stopped.value()["text"], kPlantedText);
  EXPECT_EQ(stopped.value()["language"], "pl");
  EXPECT_FALSE(state_.transcribing);

  // The first stop used up the recording, so a second one is an error and doesn't repeat the old
  // text.
  auto none = speech_stop(app_);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(error_display(none.error()), "Not recording.");
}

TEST_F(Dictation, SilenceOfZerosIsNoSound) {
  UiLanguage en(i18n::kEnglish);
  ASSERT_TRUE(speech_start(app_).ok());
  // Nothing is spoken here: an empty feed leaves the source with silence only. The recording still
  // runs for 600 ms, so the error concerns what was heard and not a missing recording.
  pulse_.feed(std::string());
  ASSERT_TRUE(wait_for([&] { return pulse_.fed(); }));
  std::this_thread::sleep_for(600ms);
  auto stopped = speech_stop(app_);
  ASSERT_FALSE(stopped.ok());
  EXPECT_EQ(error_display(stopped.error()),
            "The microphone didn't pick up any sound. Check in the desktop's sound settings that the microphone "
            "isn't muted and that the right microphone is selected.");
}

TEST_F(Dictation, MissingMicrophoneFallsBackAndCancelEndsTheRecording) {
  // The saved id belongs to no source of this server. Starting must still work on another
  // microphone and report the replacement.
  ASSERT_TRUE(speech_microphone_set(state_, std::string("pulse:gone"), std::string("Old USB")).ok());
  pulse_.feed(std::string());
  auto started = speech_start(app_);
  ASSERT_TRUE(started.ok()) << error_debug(started.error());
  EXPECT_TRUE(started.value().microphone_fallback);
  // Drops the events of the start, so that the count below holds only what the cancel sent.
  events_.take();
  speech_cancel(app_);
  EXPECT_EQ(events_.count("speech-changed"), 1u);
  EXPECT_FALSE(speech_status(state_).recording);
  EXPECT_TRUE(speech_status(state_).microphone_fallback) << "kept until the next start";
}

TEST_F(Dictation, StartNeedsTheChosenModel) {
  UiLanguage en(i18n::kEnglish);
  std::filesystem::remove(state_.dir / "small.gguf");
  auto refused = speech_start(app_);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(error_display(refused.error()), "Najpierw pobierz model mowy.");
}

// The job's answers for a cancelled recognition, read before the engine is reached.
TEST_F(Dictation, CancelledRecognitionIsCanceled) {
  UiLanguage en(i18n::kEnglish);
  const std::string speech = spoken_polish();
  ASSERT_FALSE(speech.empty());
  // The recording is assembled by hand, without a capture stream, so the test reaches the
  // recognition job directly with its cancel flag already set.
  auto rec = std::make_shared<audio::Recording>();
  rec->buffer = std::make_shared<audio::CaptureBuffer>();
  rec->channels = 2;
  rec->sample_rate = 48000;
  audio::configure_buffer(*rec->buffer, 2, 48000);
  // The speech is raw bytes with two per sample. Copying them into a vector of 16-bit values gives
  // the converter properly aligned data.
  std::vector<std::int16_t> pcm(speech.size() / 2);
  std::memcpy(pcm.data(), speech.data(), pcm.size() * 2);
  audio::append_samples(*rec->buffer, audio::SampleFormat::I16, pcm.data(), pcm.size());
  audio::TranscribeInputs in{rec, "small", (state_.dir / "small.gguf").string(), "auto", state_.engine,
                             state_.idle_watch, std::make_shared<std::atomic<bool>>(true)};
  auto r = audio::transcribe_recording(in);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(error_display(r.error()), "Canceled.");
  // A cancel gives up one recognition only. Dropping the engine as well would make the next
  // dictation load the model again.
  EXPECT_TRUE(state_.engine->engine) << "the engine stays loaded";
}

}  // namespace
}  // namespace torvelle::speech::test
