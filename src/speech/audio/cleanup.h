// Turning a finished recording into what the engine takes (mono, 16 kHz, silence cut away,
// quiet speech raised) and the transcription job that runs the engine on it. The stages are
// pure; transcribe_recording blocks (capture shutdown, model load, recognition): run it on a
// blocking thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "lib/error.h"
#include "speech/engine/engine.h"
#include "speech/speech_state.h"

namespace torvelle::speech::audio {

struct Recording;

std::vector<float> mix_to_mono(std::span<const float> samples, std::uint64_t channels);
std::vector<float> resample_to_16k(std::span<const float> x, std::uint32_t rate);
std::vector<float> trim_silence(std::span<const float> y);
void normalise_gain(std::vector<float>& z);

struct TranscribeInputs {
  std::shared_ptr<Recording> recording;
  std::string model;
  std::string model_path;
  std::string language;
  std::shared_ptr<EngineSlot> slot;
  std::shared_ptr<std::atomic<bool>> idle_watch;
  std::shared_ptr<std::atomic<bool>> cancel;
};

Result<engine::Transcript> transcribe_recording(TranscribeInputs in);

}  // namespace torvelle::speech::audio
