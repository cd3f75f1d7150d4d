// Dictation on the processor: random weights at the real "base" (d 512, 6+6 blocks) and "small"
// (d 768, 12+12) sizes in Q8_0 with the default weight options (encoder f16, decoder in its
// blocks): the log-mel of 30 s, the encoder per 30-second window, one decoder step after the
// prompt, and the clean-up of 120 s of 48 kHz stereo; each on 2 threads and on all of them.
// Anchors in the same run: OpenBLAS sgemm on the encoder's fc1 shape (the f32 floor of the
// encoder's products, as GFLOP/s) and memcpy over the weight bytes a decoder step reads (the
// bandwidth floor of a step).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "speech/audio/cleanup.h"
#include "speech/engine/engine.h"
#include "speech/engine/network.h"
#include "speech/model/convert.h"
#include "speech/model/kernels.h"
#include "speech/model/model_file.h"
#include "support/speech_model.h"
#include "support/temp_dir.h"

namespace {

using namespace torvelle::speech;

struct Size {
  const char* name;
  std::uint32_t d, heads, layers;
};
constexpr Size kSizes[] = {{"base", 512, 8, 6}, {"small", 768, 12, 12}};

SpeechEngine& engine_of(int size) {
  static std::map<int, std::unique_ptr<SpeechEngine>> engines;
  static torvelle::test::TempDir dir("torvelle-bench-speech");
  auto& e = engines[size];
  if (!e) {
    const Size& s = kSizes[size];
    test::SyntheticRecipe recipe;
    recipe.d = s.d;
    recipe.heads = s.heads;
    recipe.audio_layers = s.layers;
    recipe.text_layers = s.layers;
    recipe.projections = model::GgmlType::Q8_0;
    const auto src = dir.path() / (std::string(s.name) + ".bin");
    const auto dst = dir.path() / (std::string(s.name) + ".gguf");
    test::write_file(src, test::synthetic_ggml(recipe));
    if (!model::model_convert(src, dst).ok()) std::abort();
    auto opened = model::speech_model_open(dst.string());
    if (!opened.ok()) std::abort();
    e = std::move(opened).value();
  }
  return *e;
}

std::vector<float> mel_window(std::size_t n_mels) {
  std::vector<float> m(n_mels * 3000);
  for (std::size_t i = 0; i < m.size(); ++i) m[i] = std::sin(0.0007f * float(i));
  return m;
}

void threads(benchmark::State& state, int arg) {
  model::set_tensor_threads(arg == 0 ? std::min(16u, std::thread::hardware_concurrency()) : static_cast<unsigned>(arg));
  state.counters["threads"] = static_cast<double>(model::tensor_threads());
}

void BM_Mel30s(benchmark::State& state) {
  threads(state, static_cast<int>(state.range(0)));
  SpeechEngine& e = engine_of(0);
  std::vector<float> samples(480000);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = 0.3f * std::sin(0.05f * float(i));
  for (auto _ : state) {
    std::size_t frames = 0, padded = 0;
    benchmark::DoNotOptimize(engine::log_mel(e, samples, frames, padded));
  }
}
BENCHMARK(BM_Mel30s)->Arg(2)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// Multiply-adds of one encoder window: the two convolutions and, per block, the four
// projections, the two attention products and the feed-forward pair.
double encoder_flops(const SpeechEngine& e) {
  const double d = e.dims.n_state, t = 1500, layers = e.dims.n_audio_layer;
  const double convs = 3000.0 * d * 80 * 3 + t * d * d * 3;
  const double block = t * d * d * 4 + 2 * t * t * d + t * d * 4 * d * 2;
  return 2 * (convs + layers * block);
}

void BM_EncoderWindow(benchmark::State& state) {
  threads(state, static_cast<int>(state.range(1)));
  SpeechEngine& e = engine_of(static_cast<int>(state.range(0)));
  const auto mel = mel_window(e.dims.n_mels);
  for (auto _ : state) benchmark::DoNotOptimize(engine::encode_window(*e.network, mel, 3000));
  state.SetLabel(kSizes[state.range(0)].name);
  state.counters["GFLOP/s"] =
      benchmark::Counter(encoder_flops(e) * 1e-9 * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_EncoderWindow)->ArgsProduct({{0, 1}, {2, 0}})->Unit(benchmark::kMillisecond)->UseRealTime();

// Bytes of weights one decoder step reads: every decoder projection (the cross-attention keys
// and values come from the cache) and the f32 embedding table for the logits.
double step_bytes(const SpeechEngine& e) {
  double bytes = 0;
  for (const auto& b : e.network->decoder_blocks) {
    for (const engine::Projection* p : {&b.self_attn.q, &b.self_attn.k, &b.self_attn.v, &b.self_attn.out,
                                        &b.cross_attn->q, &b.cross_attn->out, &b.fc1, &b.fc2}) {
      bytes += double(p->weight.size());
    }
  }
  return bytes + double(e.network->embed_tokens.size()) * 4;
}

void BM_DecoderStep(benchmark::State& state) {
  threads(state, static_cast<int>(state.range(1)));
  SpeechEngine& e = engine_of(static_cast<int>(state.range(0)));
  engine::SpeechNetwork& net = *e.network;
  const auto features = engine::encode_window(net, mel_window(e.dims.n_mels), 3000).value();
  const std::uint32_t prompt[] = {e.sot, e.sot + 11, e.transcribe, e.no_timestamps};
  std::uint32_t token = 1000;
  engine::reset_cache(net);
  (void)engine::decode_step(net, prompt, features, 1500);
  for (auto _ : state) {
    if (net.position + 1 >= e.dims.n_text_ctx / 2) {
      state.PauseTiming();
      engine::reset_cache(net);
      (void)engine::decode_step(net, prompt, features, 1500);
      state.ResumeTiming();
    }
    benchmark::DoNotOptimize(engine::decode_step(net, {&token, 1}, features, 1500));
  }
  state.SetLabel(kSizes[state.range(0)].name);
  state.counters["weightGB/s"] =
      benchmark::Counter(step_bytes(e) * 1e-9 * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DecoderStep)->ArgsProduct({{0, 1}, {2, 0}})->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CleanUp120s48k(benchmark::State& state) {
  threads(state, static_cast<int>(state.range(0)));
  std::vector<float> stereo(48000 * 120 * 2);
  for (std::size_t i = 0; i < stereo.size(); ++i) {
    const double t = double(i / 2) / 48000.0;
    stereo[i] = (t > 10 && t < 100) ? float(0.2 * std::sin(2 * M_PI * 220 * t)) : 0.001f;
  }
  for (auto _ : state) {
    auto mono = audio::mix_to_mono(stereo, 2);
    auto y = audio::resample_to_16k(mono, 48000);
    auto z = audio::trim_silence(y);
    audio::normalise_gain(z);
    benchmark::DoNotOptimize(z);
  }
}
BENCHMARK(BM_CleanUp120s48k)->Arg(2)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// Anchor: OpenBLAS sgemm on the encoder's fc1 shape (1500 × d times d × 4d), split over the
// same pool as the encoder's products.
void BM_SgemmAnchor(benchmark::State& state) {
  threads(state, static_cast<int>(state.range(1)));
  const std::size_t d = kSizes[state.range(0)].d, m = 1500, n = 4 * d;
  std::vector<float> a(m * d, 0.5f), b(n * d, 0.25f), c(m * n);
  for (auto _ : state) {
    model::parallel_for(m, [&](std::size_t lo, std::size_t hi) {
      model::sgemm_nt(hi - lo, n, d, a.data() + lo * d, d, b.data(), d, c.data() + lo * n, n);
    });
    benchmark::DoNotOptimize(c.data());
  }
  state.SetLabel(kSizes[state.range(0)].name);
  state.counters["GFLOP/s"] =
      benchmark::Counter(2.0 * double(m * n * d) * 1e-9 * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SgemmAnchor)->ArgsProduct({{0, 1}, {2, 0}})->Unit(benchmark::kMillisecond)->UseRealTime();

// Anchor: copying as many bytes as a decoder step reads.
void BM_MemcpyAnchor(benchmark::State& state) {
  const double bytes = step_bytes(engine_of(static_cast<int>(state.range(0))));
  std::vector<char> from(static_cast<std::size_t>(bytes), 1), to(from.size());
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), from.size());
    benchmark::DoNotOptimize(to.data());
  }
  state.SetLabel(kSizes[state.range(0)].name);
  state.counters["GB/s"] = benchmark::Counter(bytes * 1e-9 * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MemcpyAnchor)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
