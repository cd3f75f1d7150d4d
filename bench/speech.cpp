// Dictation on the processor: random weights at the real "base" (d 512, 6+6 blocks) and "small"
// (d 768, 12+12) sizes in Q8_0 with the default weight options (encoder f16, decoder in its
// blocks): the log-mel of 30 s, the encoder per 30-second window, one decoder step after the
// prompt, a 12 s spoken utterance from capture to text (decoding stopped after 40 tokens, about
// what real weights give for it), the clean-up of 120 s of 48 kHz stereo, and the model's load
// with the memory it holds; each on 2 threads and on all of them.
// Anchors in the same run: this processor's f32 FMA peak; OpenBLAS sgemm on the encoder's fc1
// shape (the f32 floor of the encoder's products, as GFLOP/s); memcpy over the weight bytes a
// decoder step reads (the bandwidth floor of a step); the same network in PyTorch
// (bench/speech_torch.py, f32); pocketsphinx recognising the utterance; sox resampling the
// clean-up's signal.
#include <benchmark/benchmark.h>

#include <immintrin.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>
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
#include "support/process.h"
#include "support/speech_model.h"
#include "support/temp_dir.h"

namespace {

using namespace torvelle::speech;

struct Size {
  const char* name;
  std::uint32_t d, heads, layers;
};
constexpr Size kSizes[] = {{"base", 512, 8, 6}, {"small", 768, 12, 12}};

torvelle::test::TempDir& bench_dir() {
  static torvelle::test::TempDir dir("torvelle-bench-speech");
  return dir;
}

// The converted model file of a size, written once.
std::filesystem::path model_path(int size) {
  static std::map<int, std::filesystem::path> paths;
  auto& path = paths[size];
  if (path.empty()) {
    const Size& s = kSizes[size];
    test::SyntheticRecipe recipe;
    recipe.d = s.d;
    recipe.heads = s.heads;
    recipe.audio_layers = s.layers;
    recipe.text_layers = s.layers;
    recipe.projections = model::GgmlType::Q8_0;
    const auto src = bench_dir().path() / (std::string(s.name) + ".bin");
    const auto dst = bench_dir().path() / (std::string(s.name) + ".gguf");
    test::write_file(src, test::synthetic_ggml(recipe));
    if (!model::model_convert(src, dst).ok()) std::abort();
    std::filesystem::remove(src);
    path = dst;
  }
  return path;
}

SpeechEngine& engine_of(int size) {
  static std::map<int, std::unique_ptr<SpeechEngine>> engines;
  auto& e = engines[size];
  if (!e) {
    auto opened = model::speech_model_open(model_path(size).string());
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
// and values come from the cache) and the embedding table for the logits.
double step_bytes(const SpeechEngine& e) {
  double bytes = 0;
  for (const auto& b : e.network->decoder_blocks) {
    for (const engine::Projection* p : {&b.self_attn.q, &b.self_attn.k, &b.self_attn.v, &b.self_attn.out,
                                        &b.cross_attn->q, &b.cross_attn->out, &b.fc1, &b.fc2}) {
      bytes += double(p->weight.size());
    }
  }
  return bytes + double(e.network->embed_tokens.weight.size());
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
  state.counters["step_MB"] = step_bytes(e) / 1e6;
  // Besides the weights a step reads every block's cross-attention keys and values (f32).
  state.counters["cross_cache_MB"] = double(e.dims.n_text_layer) * 2 * 1500 * e.dims.n_state * 4 / 1e6;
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

// Anchor: the processor's f32 FMA peak, ten independent 8-lane chains per thread of the pool.
__attribute__((target("avx2,fma"))) float fma_chains(std::size_t n) {
  // Named accumulators: an array of them may stay in memory, and its store-to-load latency
  // would be measured instead of the FMA units.
  __m256 a0 = _mm256_set1_ps(0.5f), a1 = a0, a2 = a0, a3 = a0, a4 = a0, a5 = a0, a6 = a0, a7 = a0, a8 = a0, a9 = a0;
  const __m256 x = _mm256_set1_ps(0.9999999f), y = _mm256_set1_ps(1e-7f);
  for (std::size_t i = 0; i < n; ++i) {
    a0 = _mm256_fmadd_ps(a0, x, y);
    a1 = _mm256_fmadd_ps(a1, x, y);
    a2 = _mm256_fmadd_ps(a2, x, y);
    a3 = _mm256_fmadd_ps(a3, x, y);
    a4 = _mm256_fmadd_ps(a4, x, y);
    a5 = _mm256_fmadd_ps(a5, x, y);
    a6 = _mm256_fmadd_ps(a6, x, y);
    a7 = _mm256_fmadd_ps(a7, x, y);
    a8 = _mm256_fmadd_ps(a8, x, y);
    a9 = _mm256_fmadd_ps(a9, x, y);
  }
  const __m256 sum = _mm256_add_ps(_mm256_add_ps(_mm256_add_ps(a0, a1), _mm256_add_ps(a2, a3)),
                                   _mm256_add_ps(_mm256_add_ps(_mm256_add_ps(a4, a5), _mm256_add_ps(a6, a7)), _mm256_add_ps(a8, a9)));
  float out[8];
  _mm256_storeu_ps(out, sum);
  return out[0];
}

void BM_FmaPeakAnchor(benchmark::State& state) {
  threads(state, static_cast<int>(state.range(0)));
  const std::size_t workers = model::tensor_threads(), n = 20'000'000;
  std::vector<float> sink(workers);
  for (auto _ : state) {
    model::parallel_for(workers, [&](std::size_t lo, std::size_t hi) {
      for (std::size_t w = lo; w < hi; ++w) sink[w] = fma_chains(n);
    });
    benchmark::DoNotOptimize(sink.data());
  }
  state.counters["GFLOP/s"] = benchmark::Counter(double(workers) * double(n) * 10 * 8 * 2 * 1e-9 * double(state.iterations()),
                                                 benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FmaPeakAnchor)->Arg(2)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// About 12 s of English from espeak-ng, so that pocketsphinx's English model can take it too.
constexpr const char* kUtterance =
    "The quarterly report is ready. Please check the figures for March and April, then send the corrected version "
    "to the team before Friday afternoon, because the board meets on Monday morning and wants to see everything in "
    "advance.";

std::string spoken_utterance_wav() {
  static const std::string wav = [] {
    auto r = torvelle::test::run_command({"/usr/bin/espeak-ng", "-v", "en", "--stdout", kUtterance});
    return r.ok() && r.value().exit_code == 0 ? r.value().out : std::string();
  }();
  return wav;
}

// The utterance as a microphone gives it: 48 kHz stereo f32.
const std::vector<float>& utterance_48k() {
  static const std::vector<float> samples = [] {
    std::vector<float> out;
    auto raw = torvelle::test::run_command({"/usr/bin/sox", "-t", "wav", "-", "-t", "raw", "-e", "floating-point", "-b",
                                            "32", "-r", "48000", "-c", "2", "-"},
                                           spoken_utterance_wav());
    if (!raw.ok() || raw.value().exit_code != 0) return out;
    out.resize(raw.value().out.size() / sizeof(float));
    std::memcpy(out.data(), raw.value().out.data(), out.size() * sizeof(float));
    return out;
  }();
  return samples;
}

// What the engine's transcription does for one window, with the language detected, except that
// the greedy decoding stops after `cap` tokens: random weights never say the end of the text.
std::size_t transcribe_capped(SpeechEngine& e, std::span<const float> samples, std::size_t cap) {
  engine::SpeechNetwork& net = *e.network;
  std::size_t frames = 0, padded = 0;
  const std::vector<float> mel = engine::log_mel(e, samples, frames, padded);
  const std::size_t n_mels = e.dims.n_mels, count = std::min<std::size_t>(padded, 3000);
  std::vector<float> window(n_mels * count);
  for (std::size_t m = 0; m < n_mels; ++m) std::copy_n(mel.begin() + std::ptrdiff_t(m * padded), count, window.begin() + std::ptrdiff_t(m * count));
  const std::vector<float> features = engine::encode_window(net, window, count).value();
  const std::size_t feature_count = features.size() / e.dims.n_state;
  engine::reset_cache(net);
  const std::uint32_t sot = e.sot;
  std::vector<float> logits = engine::decode_step(net, {&sot, 1}, features, feature_count).value();
  std::uint32_t lang = e.sot + 1;
  for (std::uint32_t i = 1; i < e.language_count; ++i) {
    if (logits[e.sot + 1 + i] > logits[lang]) lang = e.sot + 1 + i;
  }
  engine::reset_cache(net);
  std::vector<std::uint32_t> input{e.sot, lang, e.transcribe, e.no_timestamps};
  std::size_t tokens = 0;
  while (tokens < cap) {
    logits = engine::decode_step(net, input, features, feature_count).value();
    std::uint32_t next = 0;
    for (std::uint32_t i = 1; i < e.eot; ++i) {
      if (logits[i] >= logits[next]) next = i;
    }
    input.assign(1, next);
    ++tokens;
  }
  engine::reset_cache(net);
  return tokens;
}

void BM_Utterance12s(benchmark::State& state) {
  threads(state, static_cast<int>(state.range(1)));
  SpeechEngine& e = engine_of(static_cast<int>(state.range(0)));
  const std::vector<float>& stereo = utterance_48k();
  if (stereo.empty()) return state.SkipWithError("espeak-ng or sox failed");
  for (auto _ : state) {
    auto mono = audio::mix_to_mono(stereo, 2);
    auto y = audio::resample_to_16k(mono, 48000);
    auto z = audio::trim_silence(y);
    audio::normalise_gain(z);
    benchmark::DoNotOptimize(transcribe_capped(e, z, 40));
  }
  state.SetLabel(kSizes[state.range(0)].name);
  state.counters["audio_s"] = double(stereo.size()) / 2 / 48000;
}
BENCHMARK(BM_Utterance12s)->ArgsProduct({{0, 1}, {2, 0}})->Unit(benchmark::kMillisecond)->UseRealTime();

std::uint64_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::uint64_t size = 0, resident = 0;
  statm >> size >> resident;
  return resident * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

// Opening the model file into an engine, and the memory one loaded engine holds.
void BM_LoadModel(benchmark::State& state) {
  const auto path = model_path(static_cast<int>(state.range(0)));
  double held = 0;
  for (auto _ : state) {
    const std::uint64_t before = resident_bytes();
    auto opened = model::speech_model_open(path.string());
    if (!opened.ok()) return state.SkipWithError("the model did not open");
    held = double(resident_bytes() - std::min(before, resident_bytes()));
    benchmark::DoNotOptimize(opened.value().get());
  }
  state.SetLabel(kSizes[state.range(0)].name);
  state.counters["RSS_MB"] = held / 1e6;
  state.counters["file_MB"] = double(std::filesystem::file_size(path)) / 1e6;
}
BENCHMARK(BM_LoadModel)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The wall time of a program, for the outside anchors.
double timed_run(const std::vector<std::string>& argv, torvelle::test::CommandResult* result = nullptr) {
  const auto t0 = std::chrono::steady_clock::now();
  auto r = torvelle::test::run_command(argv, {}, {}, std::chrono::minutes(10));
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (!r.ok() || r.value().exit_code != 0) return -1;
  if (result) *result = r.value();
  return seconds;
}

// Anchor: the same network in PyTorch with f32 weights, its own timing of an encoder window and
// of a decoder step (bench/speech_torch.py), on as many threads.
void BM_TorchAnchor(benchmark::State& state) {
  threads(state, static_cast<int>(state.range(1)));
  const Size& s = kSizes[state.range(0)];
  const std::string script = std::string(TORVELLE_SOURCE_DIR) + "/bench/speech_torch.py";
  nlohmann::json got;
  for (auto _ : state) {
    torvelle::test::CommandResult r;
    if (timed_run({"/usr/bin/python3", script, std::to_string(s.d), std::to_string(s.heads), std::to_string(s.layers),
                   std::to_string(model::tensor_threads())},
                  &r) < 0) {
      return state.SkipWithError("PyTorch did not run (python3-torch)");
    }
    got = nlohmann::json::parse(r.out, nullptr, false);
    if (!got.is_object()) return state.SkipWithError("PyTorch's figures did not parse");
    state.SetIterationTime(got["encoder_s"].get<double>());
  }
  const double flops = encoder_flops(engine_of(static_cast<int>(state.range(0))));
  state.SetLabel(s.name);
  state.counters["encoder_GFLOP/s"] = flops * 1e-9 / got["encoder_s"].get<double>();
  state.counters["decoder_step_ms"] = got["decoder_step_s"].get<double>() * 1e3;
}
BENCHMARK(BM_TorchAnchor)->ArgsProduct({{0, 1}, {2, 0}})->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// Anchor: pocketsphinx's English model on the same utterance at 16 kHz mono, start-up included.
void BM_PocketsphinxAnchor(benchmark::State& state) {
  const auto wav = bench_dir().path() / "utterance16k.wav";
  if (!std::filesystem::exists(wav)) {
    auto r = torvelle::test::run_command({"/usr/bin/sox", "-t", "wav", "-", "-r", "16000", "-c", "1", "-b", "16", wav.string()},
                                         spoken_utterance_wav());
    if (!r.ok() || r.value().exit_code != 0) return state.SkipWithError("espeak-ng or sox failed");
  }
  for (auto _ : state) {
    const double seconds = timed_run({"/usr/bin/pocketsphinx_continuous", "-infile", wav.string(), "-logfn", "/dev/null"});
    if (seconds < 0) return state.SkipWithError("pocketsphinx did not run (pocketsphinx, pocketsphinx-en-us)");
    state.SetIterationTime(seconds);
  }
  state.counters["audio_s"] = double(utterance_48k().size()) / 2 / 48000;
}
BENCHMARK(BM_PocketsphinxAnchor)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// Anchor: sox turning the clean-up's 120 s of 48 kHz stereo into 16 kHz mono, file to file.
void BM_SoxResampleAnchor(benchmark::State& state) {
  const auto in = bench_dir().path() / "clean-up-48k.f32", out = bench_dir().path() / "clean-up-16k.f32";
  {
    std::vector<float> stereo(48000 * 120 * 2);
    for (std::size_t i = 0; i < stereo.size(); ++i) {
      const double t = double(i / 2) / 48000.0;
      stereo[i] = (t > 10 && t < 100) ? float(0.2 * std::sin(2 * M_PI * 220 * t)) : 0.001f;
    }
    std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(stereo.data()), std::streamsize(stereo.size() * sizeof(float)));
  }
  const std::vector<std::string> raw = {"-t", "raw", "-e", "floating-point", "-b", "32"};
  std::vector<std::string> argv = {"/usr/bin/sox"};
  argv.insert(argv.end(), raw.begin(), raw.end());
  argv.insert(argv.end(), {"-r", "48000", "-c", "2", in.string()});
  argv.insert(argv.end(), raw.begin(), raw.end());
  argv.insert(argv.end(), {"-r", "16000", "-c", "1", out.string()});
  for (auto _ : state) {
    const double seconds = timed_run(argv);
    if (seconds < 0) return state.SkipWithError("sox did not run");
    state.SetIterationTime(seconds);
  }
}
BENCHMARK(BM_SoxResampleAnchor)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
