// The installed speech model: a GGUF file whose metadata carries the layout version, the model
// dimensions and the vocabulary, and whose tensors carry the mel filter bank and the weights.
// speech_model_open turns it into a ready SpeechEngine. Blocking (reads the whole file); called
// on a blocking thread under the engine's load lock; shares nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/error.h"
#include "speech/engine/network.h"

namespace torvelle::speech {

struct SpeechEngine {
  std::unique_ptr<engine::SpeechNetwork> network;
  engine::ModelDims dims;
  std::vector<float> mel_filters;  // (n_mels, 201)
  std::vector<std::string> vocab;  // token id → bytes
  std::string path;
  std::uint32_t eot = 50257;
  std::uint32_t sot = 50258;
  std::uint32_t transcribe = 0;
  std::uint32_t no_timestamps = 0;
  std::uint32_t language_count = 0;
};

namespace model {

// The weight options by QUILLMAR_SPEECH_WEIGHTS (exact): encoder, decoder.
std::pair<engine::WeightOption, engine::WeightOption> weight_options(const char* value);

// GPT-2's byte ↔ character mapping of token texts.
std::string token_bytes_to_text(std::string_view bytes);
std::string token_text_to_bytes(std::string_view text);

Result<std::unique_ptr<SpeechEngine>> speech_model_open(const std::string& path);

}  // namespace model
}  // namespace torvelle::speech
