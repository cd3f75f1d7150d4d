// A speech folder in a temporary directory, a SpeechState on it, the UI language set for the
// test and every emitted event recorded.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "i18n/i18n.h"
#include "lib/events.h"
#include "lib/json_fwd.h"
#include "speech/speech_state.h"
#include "support/temp_dir.h"

namespace torvelle::speech::test {

// Gives the speech tests a folder of their own, a state pointed at it and a record of emitted
// events. While an EventLog lives it is the registered event sink, and its mutex lets events
// arrive from other threads while the test reads them. UiLanguage puts the earlier language back
// when its scope ends, and SpeechDir joins folder, state and log into one fixture.
class EventLog final : public EventSink {
 public:
  EventLog() { set_event_sink(this); }
  ~EventLog() override { set_event_sink(nullptr); }
  void emit(std::string_view event, const Json& payload) override {
    std::lock_guard lock(mutex_);
    events_.emplace_back(std::string(event), payload);
  }
  void emit_to(std::string_view, std::string_view event, const Json& payload) override { emit(event, payload); }
  std::vector<std::pair<std::string, Json>> take() {
    std::lock_guard lock(mutex_);
    // Leaves the list empty, so the next call returns only newer events.
    return std::exchange(events_, {});
  }
  std::size_t count(std::string_view name) {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const auto& e : events_) n += e.first == name;
    return n;
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<std::string, Json>> events_;
};

class UiLanguage {
 public:
  explicit UiLanguage(std::uint8_t lang) : previous_(i18n::ui_language()) { i18n::set_ui_language(lang); }
  ~UiLanguage() { i18n::set_ui_language(previous_); }

 private:
  std::uint8_t previous_;
};

class SpeechDir : public ::testing::Test {
 protected:
  // Sets the path only; write or the test itself creates the folder.
  SpeechDir() { state_.dir = tmp_.path() / "speech"; }

  void write(const std::string& name, const std::string& text) {
    std::filesystem::create_directories(state_.dir);
    std::ofstream(state_.dir / name, std::ios::binary) << text;
  }
  std::string read(const std::string& name) {
    std::ifstream in(state_.dir / name, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  // Declared first and so destroyed last, after the state and the log.
  torvelle::test::TempDir tmp_{"torvelle-speech"};
  SpeechState state_;
  EventLog events_;
};

}  // namespace torvelle::speech::test
