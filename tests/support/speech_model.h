// Small whisper.cpp-format model files written by the tests: seeded random weights with the
// projection matrices in a chosen stored type, or a planted model whose zero blocks leave the
// decoder to its positional rows, aimed at chosen token embeddings, so that it detects "pl" and
// says one fixed sentence whatever it hears.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "speech/model/ggml_types.h"

namespace torvelle::speech::test {

struct SyntheticRecipe {
  std::uint32_t n_vocab = 51865;
  std::uint32_t n_audio_ctx = 1500;
  std::uint32_t d = 64;
  std::uint32_t heads = 2;
  std::uint32_t audio_layers = 2;
  std::uint32_t text_ctx = 448;
  std::uint32_t text_layers = 2;
  std::uint32_t n_mels = 80;
  model::GgmlType projections = model::GgmlType::F32;
  std::uint32_t seed = 1;
  bool planted = false;

  bool operator==(const SyntheticRecipe&) const = default;
};

inline constexpr const char* kPlantedText = "Dzień dobry, zażółć gęślą jaźń";

// One tensor as whisper.cpp stores it: dims innermost first.
struct GgmlTensor {
  std::string name;
  model::GgmlType type;
  std::vector<std::uint32_t> dims;
  std::vector<std::uint8_t> data;
};

// The whole file; `edit` may change the tensor list before it is written.
std::string synthetic_ggml(const SyntheticRecipe& recipe,
                           const std::function<void(std::vector<GgmlTensor>&)>& edit = nullptr);
void write_file(const std::filesystem::path& path, const std::string& bytes);

}  // namespace torvelle::speech::test
