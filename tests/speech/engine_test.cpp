// The network's construction, its passes and the transcription engine, on small synthetic models.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>

#include "runtime/fake_clock.h"
#include "speech/engine/engine.h"
#include "speech/engine/network.h"
#include "speech/model/kernels.h"
#include "speech/model/convert.h"
#include "speech/model/gguf.h"
#include "speech/model/model_file.h"
#include "speech_fixture.h"
#include "support/speech_model.h"

namespace torvelle::speech::test {
namespace {

using engine::WeightOption;

// Converted models shared by the tests of this file: random weights in Q8_0 and the planted model.
class Models : public ::testing::Test {
 protected:
  // Runs once for the whole suite, so the tests share these files and must only read them. dir_
  // has to be set first, because path() goes through it.
  static void SetUpTestSuite() {
    dir_ = new torvelle::test::TempDir("torvelle-speech-models");
    SyntheticRecipe random;
    random.projections = model::GgmlType::Q8_0;
    write_file(dir_->path() / "random.bin", synthetic_ggml(random));
    ASSERT_TRUE(model::model_convert(dir_->path() / "random.bin", dir_->path() / "random.gguf").ok());
    SyntheticRecipe planted;
    planted.planted = true;
    write_file(dir_->path() / "planted.bin", synthetic_ggml(planted));
    ASSERT_TRUE(model::model_convert(dir_->path() / "planted.bin", dir_->path() / "planted.gguf").ok());
  }
  static void TearDownTestSuite() { delete dir_; }

  static std::string path(const char* name) { return (dir_->path() / name).string(); }
  static std::unique_ptr<SpeechEngine> open(const char* name) {
    auto e = model::speech_model_open(path(name));
    EXPECT_TRUE(e.ok()) << error_debug(e.error());
    return std::move(e).value();
  }
  static std::shared_ptr<const model::WeightMap> weights(const char* name) {
    return model::gguf_read(path(name)).value().second;
  }

  static torvelle::test::TempDir* dir_;
};
torvelle::test::TempDir* Models::dir_ = nullptr;

std::vector<float> mel_noise(std::size_t n_mels, std::size_t frames, unsigned seed) {
  std::vector<float> m(n_mels * frames);
  for (std::size_t i = 0; i < m.size(); ++i) m[i] = std::sin(0.001f * float(i * (seed + 3)) + float(seed));
  return m;
}

TEST(NetworkNumerics, ProjectionLayerPiecesByHand) {
  engine::Projection p;
  p.out = 2;
  p.in = 3;
  const float w[] = {1, 2, 3, -1, 0, 1};
  p.weight.assign(reinterpret_cast<const std::uint8_t*>(w), reinterpret_cast<const std::uint8_t*>(w) + sizeof w);
  p.bias = {0.5f, -0.5f};
  // Rows (1, 1, 1) and (2, 0, -1): 6.5, -0.5 and -0.5, -3.5. Ten rows take the banded road.
  std::vector<float> x;
  for (int r = 0; r < 5; ++r) x.insert(x.end(), {1, 1, 1, 2, 0, -1});
  for (std::size_t n : {std::size_t{1}, std::size_t{2}, std::size_t{10}}) {
    std::vector<float> y = engine::project(p, std::span<const float>(x.data(), n * 3), n);
    ASSERT_EQ(y.size(), n * 2);
    EXPECT_FLOAT_EQ(y[0], 6.5f);
    EXPECT_FLOAT_EQ(y[1], -0.5f);
    if (n > 1) {
      EXPECT_FLOAT_EQ(y[2], -0.5f);
      EXPECT_FLOAT_EQ(y[3], -3.5f);
    }
  }
  // These are values of the tanh approximation. The exact form with erf gives 0.841345 and
  // -0.045500, which is off by about 1e-4 and would fail the 1e-6 tolerance.
  EXPECT_NEAR(engine::gelu(1.0f), 0.841192f, 1e-6);
  EXPECT_NEAR(engine::gelu(-2.0f), -0.0454023f, 1e-6);
  EXPECT_EQ(engine::gelu(0.0f), 0.0f);
}

TEST(NetworkNumerics, SoftmaxExpFollowsTheLibrary) {
  std::vector<float> row;
  // Falls from 3 to -96.95, so after the shift by 3 the exponents run from 0 to -99.95: the
  // largest result is 1 and the smallest lie below the normal float range. The -inf added last
  // must come out as exactly 0.
  for (int i = 0; i < 2000; ++i) row.push_back(-0.05f * float(i) + 3.0f);
  row.push_back(-std::numeric_limits<float>::infinity());
  std::vector<float> expected(row.size());
  double sum = 0;
  for (std::size_t i = 0; i < row.size(); ++i) {
    expected[i] = std::exp(row[i] - 3.0f);
    sum += expected[i];
  }
  const float got_sum = model::exp_shifted(row.data(), row.size(), 3.0f);
  EXPECT_NEAR(got_sum, sum, sum * 1e-6);
  for (std::size_t i = 0; i < row.size(); ++i) {
    ASSERT_NEAR(row[i], expected[i], expected[i] * 3e-7 + 1e-37) << i;  // below e^-87 the vector form gives 0
  }
  EXPECT_EQ(row.back(), 0.0f);
}

TEST(NetworkNumerics, VectorGeluAndHalfRoundingFollowTheScalarForms) {
  std::vector<float> x;
  for (int i = -1200; i <= 1200; ++i) x.push_back(0.01f * float(i));
  std::vector<float> g = x, h = x;
  model::gelu_in_place(g.data(), g.size());
  model::round_to_halves(h.data(), h.size());
  for (std::size_t i = 0; i < x.size(); ++i) {
    ASSERT_NEAR(g[i], engine::gelu(x[i]), 2e-6f * std::max(1.0f, std::fabs(x[i]))) << x[i];
    ASSERT_EQ(h[i], model::half_to_float(model::float_to_half(x[i]))) << x[i];
  }
}


// The products come from the threaded OpenBLAS (opened at the first one, not at start), with the
// row-major layout and leading dimensions wider than the rows, as the attention heads pass them.
TEST(NetworkNumerics, MatrixProductsFollowAPlainLoopThroughTheThreadedLibrary) {
  const std::size_t m = 5, n = 7, k = 9, pad = 3;
  std::vector<float> a(m * (k + pad)), bt(n * (k + pad)), b(k * (n + pad));
  for (std::size_t i = 0; i < a.size(); ++i) a[i] = float(int(i % 11) - 5) * 0.25f;
  for (std::size_t i = 0; i < bt.size(); ++i) bt[i] = float(int(i % 7) - 3) * 0.5f;
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = float(int(i % 5) - 2) * 0.75f;
  const std::size_t ldc = n + pad;
  // The start value shows two things: cells past column n keep -99, and cells before it are
  // overwritten, since adding the product to the old content would leave each result 99 too low.
  std::vector<float> nt(m * ldc, -99.0f), nn(m * ldc, -99.0f);
  model::sgemm_nt(m, n, k, a.data(), k + pad, bt.data(), k + pad, nt.data(), ldc);
  model::sgemm_nn(m, n, k, a.data(), k + pad, b.data(), n + pad, nn.data(), ldc);
  for (std::size_t i = 0; i < m; ++i) {
    for (std::size_t j = 0; j < ldc; ++j) {
      if (j >= n) {  // the padding of C is left alone
        ASSERT_EQ(nt[i * ldc + j], -99.0f);
        ASSERT_EQ(nn[i * ldc + j], -99.0f);
        continue;
      }
      float want_nt = 0, want_nn = 0;
      for (std::size_t p = 0; p < k; ++p) {
        want_nt += a[i * (k + pad) + p] * bt[j * (k + pad) + p];
        want_nn += a[i * (k + pad) + p] * b[p * (n + pad) + j];
      }
      ASSERT_NEAR(nt[i * ldc + j], want_nt, 1e-4f) << i << "," << j;
      ASSERT_NEAR(nn[i * ldc + j], want_nn, 1e-4f) << i << "," << j;
    }
  }
  std::ifstream maps("/proc/self/maps");
  const std::string mapped((std::istreambuf_iterator<char>(maps)), std::istreambuf_iterator<char>());
  EXPECT_NE(mapped.find("openblas-pthread/libopenblas"), std::string::npos);
}
TEST_F(Models, BuildComputesTablesAndKeepsSmallWeightsInF32) {
  auto w = weights("random.gguf");
  engine::ModelDims dims{80, 1500, 64, 2, 2, 51865, 448, 2, 2};
  // The first option is for the encoder, the second for the decoder. The file holds its
  // projections in Q8_0, so the encoder's fc1 has to be converted to F16 while the decoder keeps
  // the stored type.
  auto net = engine::build_network(*w, dims, WeightOption::F16, WeightOption::Quantised);
  ASSERT_TRUE(net.ok()) << error_debug(net.error());
  const engine::SpeechNetwork& n = *net.value();
  for (int i = 0; i < 32; ++i) {
    EXPECT_EQ(n.sinusoid[i], 0.0f);
    EXPECT_EQ(n.sinusoid[32 + i], 1.0f);
  }
  // The mask has 448 rows of 448, one row for each position. Row 0 may see only itself, so the
  // rest is -inf, which the softmax turns into weight 0; row 447 may see every position.
  EXPECT_EQ(n.mask[0], 0.0f);
  for (std::size_t j = 1; j < 448; ++j) ASSERT_TRUE(std::isinf(n.mask[j]) && n.mask[j] < 0);
  for (std::size_t j = 0; j < 448; ++j) ASSERT_EQ(n.mask[447 * 448 + j], 0.0f);
  EXPECT_EQ(n.encoder_blocks[0].fc1.type, model::GgmlType::F16);
  EXPECT_EQ(n.decoder_blocks[1].cross_attn->k.type, model::GgmlType::Q8_0);
  EXPECT_TRUE(n.encoder_blocks[0].self_attn.k.bias.empty());
  EXPECT_EQ(n.encoder_blocks[0].self_attn.q.bias.size(), 64u);
  EXPECT_EQ(n.conv1_w.size(), 64u * 80 * 3);
}

TEST_F(Models, PassesHaveTheirShapesAndUseTheCacheOnlyAfterAReset) {
  auto engine = open("random.gguf");
  engine::SpeechNetwork& net = *engine->network;
  // The encoder halves the frames, rounding up: 3000 give 1500 rows of 64 values, 1500 give 750
  // and 7 give 4.
  for (std::size_t frames : {std::size_t{3000}, std::size_t{1500}, std::size_t{7}}) {
    auto f = engine::encode_window(net, mel_noise(80, frames, 1), frames);
    ASSERT_TRUE(f.ok()) << error_debug(f.error());
    EXPECT_EQ(f.value().size(), (frames + 1) / 2 * 64) << frames;
  }
  // 3002 frames would need 1501 rows, one more than the 1500 positions the encoder has.
  EXPECT_FALSE(engine::encode_window(net, mel_noise(80, 3002, 1), 3002).ok());

  const auto a = engine::encode_window(net, mel_noise(80, 3000, 1), 3000).value();
  const auto b = engine::encode_window(net, mel_noise(80, 3000, 2), 3000).value();
  const std::uint32_t prompt[] = {50258, 50269, 50359, 50363};
  // Cache and position live in the network and outlast a call, so each run starts with a reset.
  // The prompt goes in at once with `first`, then two single tokens with `later`.
  auto run = [&](const std::vector<float>& first, const std::vector<float>& later) {
    engine::reset_cache(net);
    std::vector<std::vector<float>> out;
    out.push_back(engine::decode_step(net, prompt, first, 1500).value());
    for (std::uint32_t t : {1000u, 2000u}) out.push_back(engine::decode_step(net, {&t, 1}, later, 1500).value());
    return out;
  };
  const auto alone = run(a, a);
  EXPECT_EQ(alone[0].size(), 51865u);
  EXPECT_EQ(alone[2].size(), 51865u);
  // b changes nothing in the later steps, because the prompt step has already stored the keys made
  // from a.
  EXPECT_EQ(run(a, b), alone) << "later steps read the cached cross-attention keys";
  run(b, b);
  EXPECT_EQ(run(a, a), alone) << "a reset leaves nothing of the previous window";
  // Without this check the equalities above would also hold for a decoder that ignores the audio.
  EXPECT_NE(run(b, b)[0], alone[0]);

  // Past the end of the positional table.
  engine::reset_cache(net);
  // One token more than the 448 text positions. The call has to fail before it moves the position.
  std::vector<std::uint32_t> many(449, 1);
  auto over = engine::decode_step(net, many, a, 1500);
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().text(), "narrow: start + len > dim_len");
  EXPECT_EQ(net.position, 0u);
}

// A prompt fed at once sees only the earlier positions, so its logits equal those of feeding
// the same tokens one at a time.
TEST_F(Models, MaskedPromptMatchesStepByStep) {
  auto engine = open("random.gguf");
  engine::SpeechNetwork& net = *engine->network;
  const auto f = engine::encode_window(net, mel_noise(80, 3000, 3), 3000).value();
  const std::uint32_t prompt[] = {50258, 50269, 50359, 50363};
  engine::reset_cache(net);
  const auto together = engine::decode_step(net, prompt, f, 1500).value();
  engine::reset_cache(net);
  std::vector<float> last;
  // Each call overwrites the last result, so what remains are the logits after the fourth token,
  // the same point that `together` describes.
  for (std::uint32_t t : prompt) last = engine::decode_step(net, {&t, 1}, f, 1500).value();
  double dot = 0, na = 0, nb = 0;
  for (std::size_t i = 0; i < last.size(); ++i) {
    dot += double(last[i]) * together[i];
    na += double(last[i]) * last[i];
    nb += double(together[i]) * together[i];
  }
  // The cosine of the two vectors is compared, not their bits: one pass over four rows and four
  // passes over one may round differently.
  EXPECT_GT(dot / std::sqrt(na * nb), 0.99999);
}

TEST_F(Models, WeightOptionsGiveCloseLogits) {
  auto logits_with = [&](const char* option) {
    // The variable has to be set while the model is opened and is removed right after, so that
    // later tests get the default again.
    setenv("QUILLMAR_SPEECH_WEIGHTS", option, 1);
    auto engine = open("random.gguf");
    unsetenv("QUILLMAR_SPEECH_WEIGHTS");
    engine::SpeechNetwork& net = *engine->network;
    const auto f = engine::encode_window(net, mel_noise(80, 3000, 4), 3000).value();
    const std::uint32_t prompt[] = {50258, 50269, 50359, 50363};
    engine::reset_cache(net);
    return engine::decode_step(net, prompt, f, 1500).value();
  };
  // f32 is the reference. The file's projections are Q8_0 already, so this unpacks them and brings
  // back no lost precision.
  const auto f32 = logits_with("f32");
  for (const char* option : {"f16", "q8", "enc32"}) {
    const auto other = logits_with(option);
    double dot = 0, na = 0, nb = 0;
    for (std::size_t i = 0; i < f32.size(); ++i) {
      dot += double(f32[i]) * other[i];
      na += double(f32[i]) * f32[i];
      nb += double(other[i]) * other[i];
    }
    EXPECT_GT(dot / std::sqrt(na * nb), 0.999) << option;
  }
}

TEST_F(Models, MelFramesArePaddedToWholeWindows) {
  auto engine = open("planted.gguf");
  struct Case {
    std::size_t samples, frames, padded;
  } cases[] = {{480000, 3000, 4500}, {496000, 3100, 6000}, {160, 1, 3000}, {159, 0, 1500}};
  // Each whole 160 samples make a frame; the count is rounded up to a multiple of 1500 and 1500
  // more are added. 496,000 samples give 3100 frames, rounded to 4500 and padded to 6000. 159
  // samples give no frame but still 1500 padded ones, so mel is not empty when its maximum is
  // taken.
  for (const Case& c : cases) {
    std::vector<float> s(c.samples, 0.01f);
    std::size_t frames = 0, padded = 0;
    const auto mel = engine::log_mel(*engine, s, frames, padded);
    EXPECT_EQ(frames, c.frames);
    EXPECT_EQ(padded, c.padded);
    EXPECT_EQ(mel.size(), 80 * c.padded);
    const float top = *std::max_element(mel.begin(), mel.end());
    for (float v : mel) ASSERT_GE(v, top - 2.0f - 1e-5f);  // clamped 8 below the top, then divided by 4
  }
}

TEST_F(Models, PlantedModelSaysItsSentenceInPolish) {
  auto engine = open("planted.gguf");
  std::vector<float> samples(16000 * 3);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = 0.3f * std::sin(0.05f * float(i));
  std::atomic<bool> cancel{false};
  auto detected = engine::engine_transcribe(*engine, samples, std::nullopt, cancel);
  ASSERT_TRUE(detected.ok()) << error_debug(detected.error());
  EXPECT_EQ(detected.value().text, kPlantedText);
  EXPECT_EQ(detected.value().language, "pl");
  // 31 s: two windows, each saying the sentence; the token bytes join without a space between them.
  std::vector<float> longer(16000 * 31, 0.1f);
  // 496,000 samples make 3100 frames, 100 more than one window of 3000 takes, so the rest falls
  // into a second window.
  auto twice = engine::engine_transcribe(*engine, longer, std::string("pl"), cancel);
  ASSERT_TRUE(twice.ok());
  EXPECT_EQ(twice.value().text, std::string(kPlantedText) + kPlantedText);

  UiLanguage en(i18n::kEnglish);
  auto yue = engine::engine_transcribe(*engine, samples, std::string("yue"), cancel);
  ASSERT_FALSE(yue.ok());
  EXPECT_EQ(yue.error().text(), "unknown language: yue");
  // Set before the call, so the engine must notice the flag and return an error, not a text. The
  // message is expected in Polish even under the English UiLanguage.
  cancel = true;
  auto stopped = engine::engine_transcribe(*engine, samples, std::string("pl"), cancel);
  ASSERT_FALSE(stopped.ok());
  EXPECT_EQ(stopped.error().text(), "przerwano");
}

// The tokens are changed in place and the result tells whether anything was cut. Eight 7s shrink
// to one while seven stay; 1 2 four times becomes one pair; after a leading 9, four copies of 1 2
// 3 leave 9 1 2 3. In the last case a final 3 breaks the fourth pair, so nothing goes.
TEST(Decoding, RepetitionGuardKeepsOneCopy) {
  struct Case {
    std::vector<std::uint32_t> tokens;
    std::vector<std::uint32_t> kept;
    bool cut;
  } cases[] = {
      {{5, 7, 7, 7, 7, 7, 7, 7, 7}, {5, 7}, true},
      {{7, 7, 7, 7, 7, 7, 7}, {7, 7, 7, 7, 7, 7, 7}, false},
      {{1, 2, 1, 2, 1, 2, 1, 2}, {1, 2}, true},
      {{9, 1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3}, {9, 1, 2, 3}, true},
      {{1, 2, 1, 2, 1, 2, 1, 3}, {1, 2, 1, 2, 1, 2, 1, 3}, false},
  };
  for (auto& c : cases) {
    std::vector<std::uint32_t> t = c.tokens;
    EXPECT_EQ(engine::cut_repetition(t), c.cut);
    EXPECT_EQ(t, c.kept);
  }
}

TEST(Decoding, TokenTextCollapsesWhiteSpaceAndReplacesBadBytes) {
  SpeechEngine e;
  // Tokens are joined as bytes before they are decoded: c5 and 84 form one character over two
  // tokens, while ff can't occur in UTF-8 and becomes U+FFFD. Id 99 is past the seven entries and
  // adds nothing.
  e.vocab = {"  Hello", "\t\n", "  world  ", "\xc5", "\x84", "\xff", " \xe2\x80\x83x"};
  const std::uint32_t words[] = {0, 1, 2};
  EXPECT_EQ(engine::tokens_text(e, words), "Hello world");
  const std::uint32_t split[] = {3, 4, 5, 99};
  EXPECT_EQ(engine::tokens_text(e, split), "\xc5\x84\xef\xbf\xbd");
  // e2 80 83 is the em space U+2003, so the collapsing has to know more than ASCII white space.
  const std::uint32_t em_space[] = {0, 6};
  EXPECT_EQ(engine::tokens_text(e, em_space), "Hello x");
  EXPECT_EQ(engine::tokens_text(e, {}), "");
}

TEST_F(Models, LoadReusesTheSameModelAndReportsFailures) {
  runtime::FakeClock clock;
  runtime::ScopedClock scoped(clock);
  auto slot = std::make_shared<EngineSlot>();
  auto idle = std::make_shared<std::atomic<bool>>(false);
  // The fake clock must be in place before this call, since the watcher it starts waits on that
  // clock. The flag turns true here and false again once the watcher has dropped the engine.
  ASSERT_TRUE(engine::engine_load(slot, idle, "small", path("planted.gguf")).ok());
  const auto first = slot->engine;
  EXPECT_TRUE(idle->load());
  clock.advance(std::chrono::seconds(5));
  // Same id with another path: only the id decides, so random.gguf is not loaded and the call just
  // renews last_used.
  ASSERT_TRUE(engine::engine_load(slot, idle, "small", path("random.gguf")).ok());
  EXPECT_EQ(slot->engine, first) << "the same model id reuses the engine";
  EXPECT_EQ(slot->last_used, clock.monotonic());

  UiLanguage en(i18n::kEnglish);
  // A new id and a missing file: the old engine is gone even though no other takes its place.
  Status failed = engine::engine_load(slot, idle, "base", path("none.gguf"));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(error_display(failed.error()), "Couldn't load the speech model: No such file or directory");
  EXPECT_FALSE(slot->engine);

  // The idle watcher drops an engine unused for 300 s, looking every 30 s.
  ASSERT_TRUE(engine::engine_load(slot, idle, "small", path("planted.gguf")).ok());
  // The watcher changes slot->engine from its own thread, so the pointer is read under the slot's
  // mutex.
  auto loaded = [&] {
    std::lock_guard lock(slot->mutex);
    return slot->engine != nullptr;
  };
  // Waiting for the watcher to sleep again before each step makes sure it has finished its last
  // look and misses no step. At tick 10 the engine has been unused for 270 s and is still there;
  // the advance after that makes 300.
  for (int tick = 1; tick <= 10; ++tick) {
    ASSERT_TRUE(clock.wait_for_waiters(1)) << tick;
    EXPECT_TRUE(loaded()) << tick;
    clock.advance(std::chrono::seconds(30));
  }
  // Moving the fake clock only wakes the thread, which then needs real time, so this polls for
  // about two seconds at least before giving up.
  for (int spin = 0; spin < 2000 && (loaded() || idle->load()); ++spin) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_FALSE(loaded());
  EXPECT_FALSE(idle->load());
}

}  // namespace
}  // namespace torvelle::speech::test
