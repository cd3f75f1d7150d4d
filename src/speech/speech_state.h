// SpeechState: the one dictation state of the process, registered once at start-up and never
// replaced. The speech folder `dir` is fixed at registration. The engine slot has its own lock;
// the two flags are atomics read without a lock; everything else sits under `inner`, which is
// held only for short copies and updates, never while a device opens, a file is written or
// deleted, a blocking task runs or a model loads. Lock order: the engine load lock before the
// slot lock; `inner` before a recording's sample-buffer lock. Any thread.
//
// The user's choices (model, language, microphone) are not kept here: "settings.json" in `dir`
// is read again by every operation that needs them (speech/settings.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "runtime/clock.h"

namespace torvelle {

namespace speech {
struct SpeechEngine;
namespace audio {
struct Recording;
}
}  // namespace speech

// At most one loaded engine and the model it was loaded for.
struct EngineSlot {
  std::mutex mutex;
  std::shared_ptr<speech::SpeechEngine> engine;
  std::string model;
  runtime::Clock::Instant last_used{};
};

struct DownloadProgress {
  std::string model;
  std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
  std::uint64_t received = 0;
  std::uint64_t total = 0;
  bool preparing = false;
};

struct SpeechState {
  std::filesystem::path dir;
  std::shared_ptr<EngineSlot> engine = std::make_shared<EngineSlot>();
  std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> idle_watch = std::make_shared<std::atomic<bool>>(false);

  std::mutex inner;
  // The open microphone capture; present while recording.
  std::shared_ptr<speech::audio::Recording> recording;
  std::optional<DownloadProgress> download;
  std::optional<std::string> download_error;
  std::uint64_t recording_number = 0;
  bool transcribing = false;
  bool microphone_fallback = false;
};

}  // namespace torvelle
