// The transcription engine: keeping one loaded model in the EngineSlot (loaded by engine_load,
// dropped after five idle minutes by the "speech-idle" watcher), the log-mel front end, and the
// greedy decoding of 30-second windows with language detection. engine_load is serialised by a
// process-wide load lock taken before the slot lock; engine_transcribe runs while its caller
// holds the slot lock. Blocking: call on blocking threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "lib/error.h"
#include "speech/model/model_file.h"
#include "speech/speech_state.h"

namespace torvelle::speech::engine {

struct Transcript {
  std::string text;
  std::string language;
};

// The cancel marker text of engine_transcribe.
inline constexpr std::string_view kCancelled = "przerwano";

Status engine_load(const std::shared_ptr<EngineSlot>& slot, const std::shared_ptr<std::atomic<bool>>& idle_watch,
                   const std::string& model, const std::string& path);

// The log-mel spectrogram (n_mels, padded frames) of 16 kHz samples; `frames` gets the unpadded count.
std::vector<float> log_mel(const SpeechEngine& engine, std::span<const float> samples, std::size_t& frames,
                           std::size_t& padded);

Result<Transcript> engine_transcribe(SpeechEngine& engine, std::span<const float> samples,
                                     const std::optional<std::string>& language, const std::atomic<bool>& cancel);

// The tokens' bytes as UTF-8 text with runs of white space made single blanks.
std::string tokens_text(const SpeechEngine& engine, std::span<const std::uint32_t> tokens);
// The repetition guard: true when it cut the window's tokens.
bool cut_repetition(std::vector<std::uint32_t>& tokens);

}  // namespace torvelle::speech::engine
