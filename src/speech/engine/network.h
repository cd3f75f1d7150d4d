// The Whisper encoder–decoder built from a weight map, and its forward passes: the encoder over
// one mel window, the decoder one step at a time with key/value caches. All activations are f32,
// row-major with the position as the outer index ((T, d) for T positions of width d). The large
// projections keep the element type their side's WeightOption chose; everything else is f32.
// One thread at a time uses a network (the engine guards it); a single operation runs on the
// tensor code's pool.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "lib/error.h"
#include "speech/model/gguf.h"

namespace torvelle::speech::engine {

enum class WeightOption : std::uint8_t { Quantised, F16, F32 };

struct ModelDims {
  std::uint32_t n_mels = 0;
  std::uint32_t n_audio_ctx = 0;
  std::uint32_t n_state = 0;
  std::uint32_t n_audio_head = 0;
  std::uint32_t n_audio_layer = 0;
  std::uint32_t n_vocab = 0;
  std::uint32_t n_text_ctx = 0;
  std::uint32_t n_text_head = 0;
  std::uint32_t n_text_layer = 0;
};

// y = x·Wᵀ + b with W of shape (out, in) in one of three forms.
struct Projection {
  std::size_t out = 0;
  std::size_t in = 0;
  model::GgmlType type = model::GgmlType::F32;  // F32, F16 or the stored block type
  std::vector<std::uint8_t> weight;              // rows of `in` values in `type`
  std::vector<float> bias;                       // empty: no bias
};

// x (n, in) → (n, out).
std::vector<float> project(const Projection& p, std::span<const float> x, std::size_t n);

struct LayerNorm {
  std::vector<float> weight;
  std::vector<float> bias;
};

struct Attention {
  Projection q, k, v, out;
  std::size_t heads = 0;
  // Decoder caches: keys already scaled, (length, d) each.
  std::vector<float> keys;
  std::vector<float> values;
  std::size_t length = 0;
};

struct AttentionBlock {
  Attention self_attn;
  LayerNorm self_attn_ln;
  std::optional<Attention> cross_attn;
  LayerNorm cross_attn_ln;
  Projection fc1, fc2;
  LayerNorm final_ln;
};

struct SpeechNetwork {
  ModelDims dims;
  // Encoder.
  std::vector<float> conv1_w, conv1_b, conv2_w, conv2_b;  // (d, in·3), (d)
  std::vector<float> sinusoid;                            // (n_audio_ctx, d)
  std::vector<AttentionBlock> encoder_blocks;
  LayerNorm encoder_ln;
  // Decoder.
  // (n_vocab, d) in the file's own element type: a step reads the whole table for its logits,
  // the largest read of a step, which widened to f32 took up to twice the bytes of everything
  // else. Rows are widened one at a time for the input tokens.
  Projection embed_tokens;
  std::vector<float> embed_positions;  // (n_text_ctx, d)
  std::vector<AttentionBlock> decoder_blocks;
  LayerNorm decoder_ln;
  std::vector<float> mask;  // (n_text_ctx, n_text_ctx)
  std::size_t position = 0;
  // The audio features the cross-attention keys and values were computed from, and the pool
  // size they were computed with. reset_cache empties the caches for what follows, but keeps
  // their contents: a first step after it on the same features takes them back, as computing
  // them again would give the same floats (the engine resets between the language detection
  // and the decoding of a window).
  std::vector<float> cross_features;
  std::size_t cross_threads = 0;
};

Result<std::unique_ptr<SpeechNetwork>> build_network(const model::WeightMap& weights, const ModelDims& dims,
                                                     WeightOption encoder, WeightOption decoder);

// mel (n_mels, frames) → audio features (⌈frames / 2⌉, d).
Result<std::vector<float>> encode_window(const SpeechNetwork& net, std::span<const float> mel, std::size_t frames);
void reset_cache(SpeechNetwork& net);
// The logits (n_vocab) of the token after the last one fed; features (T, d).
Result<std::vector<float>> decode_step(SpeechNetwork& net, std::span<const std::uint32_t> tokens,
                                       std::span<const float> features, std::size_t feature_count);

float gelu(float x);

}  // namespace torvelle::speech::engine
