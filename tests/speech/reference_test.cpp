// Our front end and network against an independent f64 reference in numpy (with its own model
// reader and dequantisation), on random-weight models and spoken Polish from espeak-ng.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>

#include "speech/audio/cleanup.h"
#include "speech/engine/engine.h"
#include "speech/model/convert.h"
#include "speech/model/model_file.h"
#include "speech_fixture.h"
#include "support/process.h"
#include "support/speech_model.h"

namespace torvelle::speech::test {
namespace {

// Runs the same speech through our code and a Python script and compares the mel values and the
// logits of two decoder steps. SetUp makes the samples once per test and skips when a tool is
// missing. compare then converts and opens a synthetic model and runs our side first, because the
// script needs the token we chose for its second step. The script leaves its results as raw
// doubles in the test folder, and read_f64 loads them.
std::vector<double> read_f64(const std::filesystem::path& path) {
  // A missing file gives an empty vector, which the size checks in compare report.
  std::ifstream in(path, std::ios::binary);
  std::vector<double> v;
  double x;
  while (in.read(reinterpret_cast<char*>(&x), sizeof x)) v.push_back(x);
  return v;
}

// Compares direction and ignores a common scale; equal vectors give 1. It walks the length of a,
// so b must be at least as long.
double cosine(const std::vector<float>& a, const std::vector<double>& b) {
  double dot = 0, na = 0, nb = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    dot += a[i] * b[i];
    na += double(a[i]) * a[i];
    nb += b[i] * b[i];
  }
  return dot / std::sqrt(na * nb);
}

// Looks at ids 0 to eot inclusive, which leaves out the special tokens above it. On a tie the
// lowest id wins, as in the loop in compare.
std::size_t argmax_text(const std::vector<double>& v, std::size_t eot) {
  std::size_t best = 0;
  for (std::size_t i = 1; i <= eot; ++i) best = v[i] > v[best] ? i : best;
  return best;
}

// 16 kHz speech through our clean-up, from espeak-ng's Polish at 48 kHz stereo.
std::vector<float> polish_speech() {
  // If a command fails the result is empty, and the length check in SetUp then fails.
  auto wav = torvelle::test::run_command({"/usr/bin/espeak-ng", "-v", "pl", "--stdout", "Dzień dobry, zażółć gęślą jaźń."});
  if (!wav.ok() || wav.value().exit_code != 0) return {};
  auto raw = torvelle::test::run_command({"/usr/bin/sox", "-t", "wav", "-", "-t", "raw", "-r", "48000", "-c", "2", "-e",
                                          "floating-point", "-b", "32", "-"},
                                         wav.value().out);
  if (!raw.ok() || raw.value().exit_code != 0) return {};
  std::vector<float> stereo(raw.value().out.size() / 4);
  std::memcpy(stereo.data(), raw.value().out.data(), stereo.size() * 4);
  // Channels are mixed before resampling, and silence is cut before the gain is set, so the gain
  // is worked out from the part that is kept.
  auto y = audio::trim_silence(audio::resample_to_16k(audio::mix_to_mono(stereo, 2), 48000));
  audio::normalise_gain(y);
  return y;
}

class Reference : public SpeechDir {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists("/usr/bin/espeak-ng") || !std::filesystem::exists("/usr/bin/sox") ||
        torvelle::test::run_command({"/usr/bin/python3", "-c", "import numpy"}).value().exit_code != 0) {
      GTEST_SKIP() << "needs espeak-ng, sox and python3-numpy";
    }
    std::filesystem::create_directories(state_.dir);
    samples_ = polish_speech();
    // More than one second at 16 kHz.
    ASSERT_GT(samples_.size(), 16000u);
    std::ofstream(state_.dir / "samples.f32", std::ios::binary)
        .write(reinterpret_cast<const char*>(samples_.data()), static_cast<std::streamsize>(samples_.size() * 4));
  }

  // Runs both sides on a model whose projections are stored as `type`, with `weights` as the
  // weight options; checks the mel and returns the two logits cosines.
  std::pair<double, double> compare(model::GgmlType type, const char* weights) {
    SyntheticRecipe recipe;
    recipe.projections = type;
    recipe.seed = 11;
    const auto src = state_.dir / "model.bin";
    write_file(src, synthetic_ggml(recipe));
    EXPECT_TRUE(model::model_convert(src, state_.dir / "model.gguf").ok());
    // The variable matters only while the model is opened. It is removed straight afterwards so
    // that it does not leak into later tests.
    if (weights) setenv("QUILLMAR_SPEECH_WEIGHTS", weights, 1);
    auto opened = model::speech_model_open((state_.dir / "model.gguf").string());
    unsetenv("QUILLMAR_SPEECH_WEIGHTS");
    EXPECT_TRUE(opened.ok());
    SpeechEngine& e = *opened.value();

    std::size_t frames = 0, padded = 0;
    const auto mel = engine::log_mel(e, samples_, frames, padded);
    std::vector<float> window(80 * 3000);
    // Each of the 80 mel rows is padded frames long. The first 3000 of each are packed together,
    // so row m starts at m * 3000.
    for (std::size_t m = 0; m < 80; ++m) std::copy_n(mel.begin() + m * padded, 3000, window.begin() + m * 3000);
    const auto features = engine::encode_window(*e.network, window, 3000).value();
    // Language tokens follow sot with English at +1, so +11 is Polish.
    const std::uint32_t prompt[] = {e.sot, e.sot + 11, e.transcribe, e.no_timestamps};
    engine::reset_cache(*e.network);
    // The encoder halves the time axis, so 3000 frames become 1500 positions.
    const auto ours0 = engine::decode_step(*e.network, prompt, features, 1500).value();
    std::size_t next = 0;
    for (std::size_t i = 1; i <= e.eot; ++i) next = ours0[i] > ours0[next] ? i : next;
    const std::uint32_t token = static_cast<std::uint32_t>(next);
    // Only the new token goes in. The four prompt tokens come from the cache filled by the step
    // before, so there must be no reset in between.
    const auto ours1 = engine::decode_step(*e.network, {&token, 1}, features, 1500).value();

    // The script gets the source file, not the converted one, so a mistake in conversion would
    // show up as well.
    auto run = torvelle::test::run_command({"/usr/bin/python3", std::string(TORVELLE_TEST_DATA) + "/speech/reference.py",
                                            src.string(), (state_.dir / "samples.f32").string(), std::to_string(next),
                                            state_.dir.string()},
                                           {}, {}, std::chrono::seconds(240));
    EXPECT_TRUE(run.ok() && run.value().exit_code == 0) << (run.ok() ? run.value().err : "");
    const auto ref_mel = read_f64(state_.dir / "mel.f64");
    EXPECT_EQ(ref_mel.size(), window.size());
    double mel_error = 0;
    for (std::size_t i = 0; i < std::min(ref_mel.size(), window.size()); ++i) {
      mel_error = std::max(mel_error, std::fabs(ref_mel[i] - window[i]));
    }
    EXPECT_LT(mel_error, 1e-4);
    const auto ref0 = read_f64(state_.dir / "logits0.f64");
    const auto ref1 = read_f64(state_.dir / "logits1.f64");
    EXPECT_EQ(ref0.size(), ours0.size());
    EXPECT_EQ(ref1.size(), ours1.size());
    // Zeros fail the callers' limits and keep cosine from reading past the shorter vector.
    if (ref0.size() != ours0.size() || ref1.size() != ours1.size()) return {0, 0};
    // The greedy choice agrees wherever the reference's best leads its second clearly.
    std::vector<double> sorted(ref0.begin(), ref0.begin() + e.eot + 1);
    // In descending order this puts the second largest value at index 1 and the largest at index
    // 0, without a full sort.
    std::nth_element(sorted.begin(), sorted.begin() + 1, sorted.end(), std::greater<>());
    // With a smaller lead, rounding alone could swap the two best.
    if (sorted[0] - sorted[1] > 1e-3) {
      EXPECT_EQ(argmax_text(ref0, e.eot), next);
    }
    return {cosine(ours0, ref0), cosine(ours1, ref1)};
  }

  std::vector<float> samples_;
};

// The limits loosen as the stored precision drops: 0.99999 here, 0.9999 for F16 and 0.999 for
// Q8_0.
TEST_F(Reference, F32WeightsMatchClosely) {
  auto [first, second] = compare(model::GgmlType::F32, "f32");
  EXPECT_GE(first, 0.99999);
  EXPECT_GE(second, 0.99999);
}

TEST_F(Reference, DefaultF16EncoderMatches) {
  auto [first, second] = compare(model::GgmlType::F16, nullptr);
  EXPECT_GE(first, 0.9999);
  EXPECT_GE(second, 0.9999);
}

TEST_F(Reference, QuantisedWeightsMatch) {
  auto [first, second] = compare(model::GgmlType::Q8_0, nullptr);
  EXPECT_GE(first, 0.999);
  EXPECT_GE(second, 0.999);
}

}  // namespace
}  // namespace torvelle::speech::test
