/*
 * Turns a stopped recording into text by passing its samples through a fixed chain: mix to one
 * channel, resample, trim, raise the gain, recognise. The order matters, because the resampler
 * expects a single channel and the trimming constants count samples at 16 kHz.
 * transcribe_recording drives the chain and first stops the capture, so the buffer no longer
 * changes when it takes the samples. Recordings that hold only zeros, or too little after
 * trimming, return before the engine is loaded.
 */
#include "speech/audio/cleanup.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>

#include "i18n/i18n.h"
#include "runtime/clock.h"
#include "speech/audio/capture.h"
#include "speech/model/kernels.h"

namespace torvelle::speech::audio {
namespace {

// At 16 kHz a frame of 320 samples lasts 20 ms, the margin of 10 frames 200 ms and the minimum of
// 4000 samples a quarter of a second.
constexpr std::size_t kFrame = 320;
constexpr std::size_t kMargin = 10;
constexpr std::size_t kFewest = 4000;

}  // namespace

std::vector<float> mix_to_mono(std::span<const float> samples, std::uint64_t channels) {
  if (channels <= 1) return std::vector<float>(samples.begin(), samples.end());
  const std::size_t ch = static_cast<std::size_t>(channels);
  // Integer division drops an incomplete last frame: 7 stereo samples give 3 frames.
  const std::size_t frames = samples.size() / ch;
  std::vector<float> out(frames);
  for (std::size_t f = 0; f < frames; ++f) {
    // Negative zero is the neutral start for a float sum: a frame of negative zeros keeps its
    // sign, which a start at +0.0 would lose.
    float sum = -0.0f;
    for (std::size_t c = 0; c < ch; ++c) sum += samples[f * ch + c];
    out[f] = sum / static_cast<float>(ch);
  }
  return out;
}

// Computes each output as a weighted mean of the input around its position, using a sinc under a
// Hann window. A rate of 0 counts as unknown and returns the samples unchanged, as does 16000.
std::vector<float> resample_to_16k(std::span<const float> x, std::uint32_t rate) {
  if (rate == 16000 || rate == 0) return std::vector<float>(x.begin(), x.end());
  const double ratio = 16000.0 / rate;
  // Relative to the input's Nyquist frequency. When the rate goes down it shrinks with the ratio,
  // which removes the frequencies that would alias; the factor 0.9 leaves room for the filter's
  // slope.
  const double cutoff = std::min(1.0, ratio) * 0.9;
  // Keeps 16 zero crossings of the sinc on either side. From 48 kHz the cutoff is 0.3 and `half`
  // is 54; from 8 kHz they are 0.9 and 18.
  const std::int64_t half = static_cast<std::int64_t>(std::ceil(16.0 / cutoff));
  const std::int64_t n = static_cast<std::int64_t>(x.size());
  const std::size_t m = static_cast<std::size_t>(std::floor(static_cast<double>(n) * ratio));
  std::vector<float> y(m);
  // The taps' weights depend only on d = k − t. Away from the start (b ≥ 2·half, where k − t is
  // exact for every tap) d equals (k − b) − (t − b) bit for bit, so outputs whose t − b agree
  // share their weights and their sum: at 48 or 32 kHz nearly all outputs fall on a handful of
  // such phases. Each worker keeps up to kPhases of them; the others are computed in place.
  constexpr std::size_t kPhases = 64;
  struct Phase {
    std::vector<double> w;
    double sum = 0;
  };
  auto tap = [&](double d) {
    const double a = M_PI * cutoff * d;
    const double sinc = std::fabs(cutoff * d) < 1e-9 ? 1.0 : std::sin(a) / a;
    const double window =
        std::fabs(d) >= static_cast<double>(half) ? 0.0 : 0.5 * (1.0 + std::cos(M_PI * d / static_cast<double>(half)));
    return sinc * window;
  };
  // Each worker writes its own range of `y` and has its own phase map, so no lock is needed.
  model::parallel_for(m, [&](std::size_t jb, std::size_t je) {
    std::unordered_map<std::uint64_t, Phase> phases;
    for (std::size_t j = jb; j < je; ++j) {
      const double t = static_cast<double>(j) / ratio;
      const std::int64_t b = static_cast<std::int64_t>(std::floor(t));
      // The window spans 2·half inputs, cut off at both ends of the recording. At 48 kHz output
      // 100 lies at input 300 and reads 247 to 354.
      const std::int64_t k0 = std::max<std::int64_t>(b + 1 - half, 0);
      const std::int64_t k1 = std::min<std::int64_t>(b + half, n - 1);
      if (b >= 2 * half && k0 == b + 1 - half && k1 == b + half) {
        const double frac = t - static_cast<double>(b);
        std::uint64_t key;
        // The bit pattern serves as the key, so only fractions that are exactly equal share
        // weights.
        std::memcpy(&key, &frac, sizeof key);
        auto it = phases.find(key);
        if (it == phases.end() && phases.size() < kPhases) {
          Phase ph;
          for (std::int64_t k = k0; k <= k1; ++k) {
            ph.w.push_back(tap(static_cast<double>(k - b) - frac));
            ph.sum += ph.w.back();
          }
          it = phases.emplace(key, std::move(ph)).first;
        }
        if (it != phases.end()) {
          const double* w = it->second.w.data();
          double sum = 0;
          for (std::int64_t k = k0; k <= k1; ++k) sum += static_cast<double>(x[static_cast<std::size_t>(k)]) * w[k - k0];
          const double weights = it->second.sum;
          // Dividing by the sum of the weights keeps a constant signal at its level, also near the
          // ends where part of the window is missing.
          y[j] = std::fabs(weights) > 1e-9 ? static_cast<float>(sum / weights) : 0.0f;
          continue;
        }
      }
      double sum = 0, weights = 0;
      for (std::int64_t k = k0; k <= k1; ++k) {
        const double w = tap(static_cast<double>(k) - t);
        sum += static_cast<double>(x[static_cast<std::size_t>(k)]) * w;
        weights += w;
      }
      y[j] = std::fabs(weights) > 1e-9 ? static_cast<float>(sum / weights) : 0.0f;
    }
  });
  return y;
}

// Keeps everything from the first loud frame to the last, pauses included, plus a margin on both
// sides. Returns nothing if no frame is loud enough.
std::vector<float> trim_silence(std::span<const float> y) {
  const std::size_t m = y.size();
  if (m == 0) return {};
  const std::size_t count = (m + kFrame - 1) / kFrame;
  std::vector<float> rms(count);
  for (std::size_t f = 0; f < count; ++f) {
    const std::size_t begin = f * kFrame;
    const std::size_t end = std::min(m, begin + kFrame);
    float sum = 0;
    for (std::size_t i = begin; i < end; ++i) sum += y[i] * y[i];
    // Divides by the frame's real length, since the last frame may be shorter than kFrame.
    rms[f] = std::sqrt(sum / static_cast<float>(end - begin));
  }
  std::vector<float> sorted = rms;
  std::stable_sort(sorted.begin(), sorted.end(), [](float a, float b) { return a < b; });
  // The value a tenth of the way up the sorted loudness serves as the noise floor. A floor of
  // 0.002 gives a threshold of 0.008; one of 0.001 would give 0.004 and is lifted to 0.006.
  const float threshold = std::max(4.0f * sorted[count / 10], 0.006f);
  std::size_t first = count, last = 0;
  for (std::size_t f = 0; f < count; ++f) {
    if (rms[f] > threshold) {
      if (first == count) first = f;
      last = f;
    }
  }
  if (first == count) return {};
  // With loud frames 15 to 40 the result runs from sample 1600 up to 16320, or to the end if that
  // comes first.
  const std::size_t from = (first >= kMargin ? first - kMargin : 0) * kFrame;
  const std::size_t to = std::min((last + kMargin + 1) * kFrame, m);
  return std::vector<float>(y.begin() + static_cast<std::ptrdiff_t>(from), y.begin() + static_cast<std::ptrdiff_t>(to));
}

void normalise_gain(std::vector<float>& z) {
  float peak = 0;
  for (float v : z) {
    if (!std::isnan(v)) peak = std::max(peak, std::fabs(v));
  }
  if (peak <= 0) return;
  // Aims for a peak of 0.5 but raises at most tenfold, and louder input is left alone. A peak of
  // 0.1 gets gain 5, and 0.02 gets 10 and ends at 0.2.
  const float gain = std::min(0.5f / peak, 10.0f);
  if (gain > 1) {
    for (float& v : z) v *= gain;
  }
}

Result<engine::Transcript> transcribe_recording(TranscribeInputs in) {
  std::vector<float> samples;
  bool nonzero = false;
  std::uint64_t channels = in.recording->channels;
  std::uint32_t rate = in.recording->sample_rate;
  // Joins the capture thread, so nothing is appended after the samples have been moved out below.
  stop_capture(*in.recording);
  {
    std::lock_guard lock(in.recording->buffer->mutex);
    samples = std::move(in.recording->buffer->samples);
    in.recording->buffer->samples.clear();
    nonzero = in.recording->buffer->nonzero;
  }
  in.recording.reset();
  if (!nonzero) {
    return msg_error(
        "Mikrofon nie przekazał żadnego dźwięku. Sprawdź w ustawieniach dźwięku pulpitu, czy mikrofon nie jest "
        "wyciszony i czy wybrany jest właściwy mikrofon.",
        "The microphone didn't pick up any sound. Check in the desktop's sound settings that the microphone isn't "
        "muted and that the right microphone is selected.");
  }
  std::vector<float> mono = mix_to_mono(samples, channels);
  samples = {};
  std::vector<float> at16k = resample_to_16k(mono, rate);
  mono = {};
  std::vector<float> speech = trim_silence(at16k);
  at16k = {};
  normalise_gain(speech);
  // Too short to hold speech: an empty transcript, not an error.
  if (speech.size() < kFewest) return engine::Transcript{"", in.language};

  TV_TRY(engine::engine_load(in.slot, in.idle_watch, in.model, in.model_path));
  std::lock_guard lock(in.slot->mutex);
  // The slot's mutex is not held here between the load and this lock, so the engine may be gone
  // again.
  if (!in.slot->engine) return msg_error("Model mowy nie jest wczytany.", "The speech model isn't loaded.");
  std::optional<std::string> language;
  if (in.language != "auto") language = in.language;
  auto result = engine::engine_transcribe(*in.slot->engine, speech, language, *in.cancel);
  // Recorded after the run and before the error check, so failed and cancelled runs count as use
  // too.
  in.slot->last_used = runtime::clock().monotonic();
  if (!result.ok()) {
    const std::string& e = result.error().text();
    if (e == engine::kCancelled) return msg_error("Przerwano.", "Canceled.");
    return AppError::msg(i18n::trf("Nie udało się rozpoznać mowy: {e}", "Couldn't transcribe the speech: {e}",
                                   {i18n::arg("e", e)}));
  }
  return result;
}

}  // namespace torvelle::speech::audio
