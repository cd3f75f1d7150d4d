// The dictation status that every speech command answers and "speech-changed" carries, the
// download progress callback, and unloading the engine slot. Building the status reads the
// settings file and probes the model files on every call. Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lib/json_fwd.h"
#include "runtime/clock.h"
#include "speech/speech_state.h"

namespace torvelle::speech {

struct SpeechModelStatus {
  std::string id;
  std::string name;
  std::string note;
  std::uint64_t size = 0;
  bool installed = false;
  std::uint64_t partial = 0;
};

struct SpeechStatus {
  std::vector<SpeechModelStatus> models;
  std::string model;
  bool ready = false;
  std::string language;
  std::optional<DownloadProgress> download;
  std::optional<std::string> download_error;
  bool recording = false;
  bool transcribing = false;
  std::optional<std::string> microphone;
  std::optional<std::string> microphone_name;
  bool microphone_fallback = false;
};

SpeechStatus speech_status_build(SpeechState& state);
Json speech_status_serialize(const SpeechStatus& status);
Json to_json(const SpeechStatus& status);

// Emits the current status as "speech-changed" to every window; failures are dropped.
void emit_speech_changed(SpeechState& state);

// The download's progress callback: updates `download` and emits at most every 200 ms, plus the
// call that reports the last byte. The first call always emits.
class DownloadProgressUpdate {
 public:
  explicit DownloadProgressUpdate(SpeechState& state);
  void operator()(std::uint64_t received, std::uint64_t total);

 private:
  SpeechState& state_;
  runtime::Clock::Instant last_emit_;
};

// Drops the slot's engine: any engine with no id, else only one loaded from `model`.
void engine_unload(EngineSlot& slot, const std::optional<std::string>& model = std::nullopt);

}  // namespace torvelle::speech
