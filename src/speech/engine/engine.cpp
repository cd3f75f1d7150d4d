/*
 * Keeps a speech model in memory while it is in use and turns recorded samples into text.
 * engine_load fills the shared EngineSlot, and a watcher thread empties it after a spell without
 * use. engine_transcribe turns the samples into a log-mel spectrogram, encodes it window by
 * window, picks tokens greedily and decodes them all to text at the end. The network carries a
 * cache from one decoding step to the next, so it has to be reset before each new prompt.
 */
#include "speech/engine/engine.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <thread>

#include "i18n/i18n.h"
#include "runtime/clock.h"
#include "speech/model/kernels.h"
#include "speech/settings.h"

namespace torvelle::speech::engine {
namespace {

constexpr std::size_t kFft = 400;
constexpr std::size_t kHop = 160;
// A real 400-sample frame has 400 / 2 + 1 = 201 distinct bins.
constexpr std::size_t kBins = 201;
constexpr std::size_t kWindow = 3000;
constexpr std::size_t kPadUnit = 1500;

// Lets one load run at a time. A second caller for the same model waits here and then finds it in
// the slot, instead of opening it twice.
std::mutex& load_lock() {
  static std::mutex m;
  return m;
}

// Wakes every 30 seconds and drops an engine unused for 300, so one is released roughly 300 to 330
// seconds after its last use.
void idle_watcher(std::shared_ptr<EngineSlot> slot, std::shared_ptr<std::atomic<bool>> idle_watch) {
  for (;;) {
    runtime::sleep_for(std::chrono::seconds(30), {});
    // Declared before the lock, so it is destroyed after the unlock and freeing a large model
    // doesn't hold up others waiting for the slot.
    std::shared_ptr<SpeechEngine> dropped;
    std::lock_guard lock(slot->mutex);
    if (!slot->engine) {
      // Cleared while the slot is still locked. After the unlock, a load could store an engine,
      // see the flag still set and start no watcher for it.
      idle_watch->store(false);
      return;
    }
    if (runtime::clock().monotonic() - slot->last_used < std::chrono::seconds(300)) continue;
    dropped = std::move(slot->engine);
    slot->engine.reset();
    idle_watch->store(false);
    return;
  }
}

// The real DFT of one 400-sample frame as powers of bins 0 … 200, by a table of the 400 roots.
struct Dft {
  std::vector<float> cos_t, sin_t;  // (201, 400)
  Dft() : cos_t(kBins * kFft), sin_t(kBins * kFft) {
    for (std::size_t k = 0; k < kBins; ++k) {
      for (std::size_t n = 0; n < kFft; ++n) {
        // Reducing k * n modulo 400 keeps the angle within one turn and so more exact: k = 3, n =
        // 150 gives 450, which becomes 50, an angle of π/4.
        const double a = 2.0 * M_PI * static_cast<double>((k * n) % kFft) / kFft;
        cos_t[k * kFft + n] = static_cast<float>(std::cos(a));
        sin_t[k * kFft + n] = static_cast<float>(-std::sin(a));
      }
    }
  }
};
const Dft& dft() {
  static const Dft d;
  return d;
}

}  // namespace

// Makes `model` the engine in the slot, or only refreshes its time of use if it is there already.
// After a failed load the slot is empty, because the previous engine was let go first.
Status engine_load(const std::shared_ptr<EngineSlot>& slot, const std::shared_ptr<std::atomic<bool>>& idle_watch,
                   const std::string& model, const std::string& path) {
  std::lock_guard load(load_lock());
  {
    std::shared_ptr<SpeechEngine> dropped;
    std::lock_guard lock(slot->mutex);
    if (slot->engine && slot->model == model) {
      slot->last_used = runtime::clock().monotonic();
      return {};
    }
    // The slot gives up the old model before the new one is opened, so it doesn't hold both in
    // memory.
    dropped = std::move(slot->engine);
    slot->engine.reset();
  }
  auto opened = model::speech_model_open(path);
  if (!opened.ok()) {
    return AppError::msg(i18n::trf("Nie udało się wczytać modelu mowy: {e}", "Couldn't load the speech model: {e}",
                                   {i18n::arg("e", opened.error().text())}));
  }
  {
    std::lock_guard lock(slot->mutex);
    slot->engine = std::shared_ptr<SpeechEngine>(std::move(opened).value());
    slot->model = model;
    slot->last_used = runtime::clock().monotonic();
  }
  // exchange makes sure that a single watcher runs; the thread holds its own references to the
  // slot and the flag.
  if (!idle_watch->exchange(true)) {
    std::thread watcher([slot, idle_watch] { idle_watcher(slot, idle_watch); });
    pthread_setname_np(watcher.native_handle(), "speech-idle");
    watcher.detach();
  }
  return {};
}

// Computes the spectrogram as n_mels rows of `padded` columns. `frames` counts the hops of real
// sound, and the rest is silence.
std::vector<float> log_mel(const SpeechEngine& engine, std::span<const float> samples, std::size_t& frames,
                           std::size_t& padded) {
  const std::size_t n_mels = engine.dims.n_mels;
  frames = samples.size() / kHop;
  // Rounds up to a multiple of 1500 and adds 1500 more: 100 frames become 1500 + 1500 = 3000, and
  // 0 frames become 1500.
  padded = (frames + kPadUnit - 1) / kPadUnit * kPadUnit + kPadUnit;
  std::vector<float> x(kHop * padded, 0.0f);
  std::copy(samples.begin(), samples.end(), x.begin());
  std::vector<float> window(kFft);
  for (std::size_t i = 0; i < kFft; ++i) {
    window[i] = static_cast<float>(0.5 * (1.0 - std::cos(2.0 * M_PI * static_cast<double>(i) / kFft)));
  }
  std::vector<float> mel(n_mels * padded);
  const Dft& table = dft();
  // An even number from 2 to 12: 7 threads give 6, 1 gives 2 and 16 gives 12.
  std::size_t workers = std::clamp<std::size_t>(model::tensor_threads() / 2 * 2, 2, 12);
  model::parallel_for(workers, [&](std::size_t wb, std::size_t we) {
    std::vector<float> frame(kFft), power(kBins);
    for (std::size_t w = wb; w < we; ++w) {
      // Each worker takes every `workers`-th frame, so no two write the same cell and `mel` needs
      // no lock.
      for (std::size_t t = w; t < padded; t += workers) {
        const std::size_t start = t * kHop;
        for (std::size_t i = 0; i < kFft; ++i) {
          const std::size_t at = start + i;
          // The last frames reach past the samples, the final one by 400 - 160 = 240, and read
          // zeros there.
          frame[i] = (at < x.size() ? x[at] : 0.0f) * window[i];
        }
        for (std::size_t k = 0; k < kBins; ++k) {
          const float re = model::dot_f32(table.cos_t.data() + k * kFft, frame.data(), kFft);
          const float im = model::dot_f32(table.sin_t.data() + k * kFft, frame.data(), kFft);
          power[k] = re * re + im * im;
        }
        // A real signal's spectrum is symmetric: bin 400 − k carries the same power as bin k.
        for (std::size_t k = 1; k < 200; ++k) power[k] += power[k];
        for (std::size_t m = 0; m < n_mels; ++m) {
          const float s = model::dot_f32(engine.mel_filters.data() + m * kBins, power.data(), kBins);
          // The floor keeps log10 away from zero, so silence comes out as -10.
          mel[m * padded + t] = std::log10(std::max(s, 1e-10f));
        }
      }
    }
  });
  float top = -std::numeric_limits<float>::infinity();
  for (float v : mel) top = std::max(top, v);
  // Cells more than 8 below the peak are raised to that limit before scaling. With a peak of 0, a
  // silent cell goes from -10 to -8 and then to -1, while the peak becomes 1.
  for (float& v : mel) v = (std::max(v, top - 8.0f) + 4.0f) / 4.0f;
  return mel;
}

// Looks for a phrase of 1 to 12 tokens repeated at the very end, keeps one copy and reports
// whether it cut. A single token must occur 8 times, a longer phrase 4 times: A B A B A B A B
// shrinks to A B.
bool cut_repetition(std::vector<std::uint32_t>& tokens) {
  // Shortest first: eight equal tokens also match as four pairs, but are cut to one token, not
  // two.
  for (std::size_t len = 1; len <= 12; ++len) {
    const std::size_t repeats = len == 1 ? 8 : 4;
    if (tokens.size() < len * repeats) continue;
    const std::size_t start = tokens.size() - len * repeats;
    bool same = true;
    for (std::size_t i = len; i < len * repeats && same; ++i) same = tokens[start + i] == tokens[start + i % len];
    if (same) {
      tokens.resize(tokens.size() - (repeats - 1) * len);
      return true;
    }
  }
  return false;
}

// Joins the bytes of all tokens before decoding, since one character may be split between tokens.
// Ids outside the vocabulary are skipped.
std::string tokens_text(const SpeechEngine& engine, std::span<const std::uint32_t> tokens) {
  std::string bytes;
  for (std::uint32_t t : tokens) {
    if (t < engine.vocab.size()) bytes += engine.vocab[t];
  }
  // Decode as UTF-8 (bad sequences become U+FFFD), then collapse white space.
  std::string text;
  std::size_t i = 0;
  auto valid_cont = [&](std::size_t at) { return at < bytes.size() && (static_cast<unsigned char>(bytes[at]) & 0xC0) == 0x80; };
  std::vector<std::string> words;
  std::string word;
  auto flush = [&] {
    if (!word.empty()) words.push_back(std::move(word));
    // A moved-from string has an unspecified value, so it is cleared before the next word.
    word.clear();
  };
  while (i < bytes.size()) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    std::size_t len = 0;
    std::uint32_t cp = 0;
    if (c < 0x80) {
      len = 1;
      cp = c;
    } else if (c >= 0xC2 && c <= 0xDF && valid_cont(i + 1)) {
      len = 2;
      cp = ((c & 0x1Fu) << 6) | (bytes[i + 1] & 0x3F);
    } else if ((c & 0xF0) == 0xE0 && valid_cont(i + 1) && valid_cont(i + 2)) {
      cp = ((c & 0x0Fu) << 12) | ((bytes[i + 1] & 0x3Fu) << 6) | (bytes[i + 2] & 0x3Fu);
      // Rejects overlong forms and surrogates: E0 80 80 decodes to 0, below 0x800, so it counts as
      // invalid.
      len = (cp >= 0x800 && (cp < 0xD800 || cp > 0xDFFF)) ? 3 : 0;
    } else if (c >= 0xF0 && c <= 0xF4 && valid_cont(i + 1) && valid_cont(i + 2) && valid_cont(i + 3)) {
      cp = ((c & 0x07u) << 18) | ((bytes[i + 1] & 0x3Fu) << 12) | ((bytes[i + 2] & 0x3Fu) << 6) | (bytes[i + 3] & 0x3Fu);
      len = (cp >= 0x10000 && cp <= 0x10FFFF) ? 4 : 0;
    }
    if (len == 0) {
      word += "\xEF\xBF\xBD";
      // Advances by one byte only, so a valid character right after a bad byte is still read.
      ++i;
      continue;
    }
    const bool space = (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
                       (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
                       cp == 0x205F || cp == 0x3000;
    if (space) {
      flush();
    } else {
      word.append(bytes, i, len);
    }
    i += len;
  }
  flush();
  for (std::size_t w = 0; w < words.size(); ++w) {
    if (w) text += ' ';
    text += words[w];
  }
  return text;
}

// Transcribes window by window. Without a given language, the first window decides it for the
// whole recording. `cancel` is read before each window and each token, so a step already running
// is finished first.
Result<Transcript> engine_transcribe(SpeechEngine& engine, std::span<const float> samples,
                                     const std::optional<std::string>& language, const std::atomic<bool>& cancel) {
  SpeechNetwork& net = *engine.network;
  std::size_t frames = 0, padded = 0;
  const std::vector<float> mel = log_mel(engine, samples, frames, padded);
  const std::size_t n_mels = engine.dims.n_mels;
  const auto codes = speech_language_codes();
  const std::size_t usable = std::min<std::size_t>(engine.language_count, codes.size());

  std::optional<std::uint32_t> lang_token;
  if (language) {
    for (std::size_t i = 0; i < usable; ++i) {
      // Language tokens follow `sot` in the order of the codes: the third code, i = 2, is sot + 3.
      if (codes[i] == *language) lang_token = engine.sot + 1 + static_cast<std::uint32_t>(i);
    }
    if (!lang_token) {
      return AppError::msg(i18n::trf("nieznany język: {code}", "unknown language: {code}", {i18n::arg("code", *language)}));
    }
  }
  auto cancelled = [] { return AppError::msg(std::string(kCancelled)); };
  std::vector<std::uint32_t> transcript;
  const std::size_t budget = std::min<std::size_t>(engine.dims.n_text_ctx / 2, 224);
  // The first pass runs even for a recording of 0 frames.
  for (std::size_t offset = 0; offset == 0 || offset < frames; offset += kWindow) {
    if (cancel.load()) return cancelled();
    // `padded` exceeds `frames` by at least 1500, so this can't wrap. 3100 frames are padded to
    // 6000 and give full windows at 0 and 3000.
    const std::size_t count = std::min(padded - offset, kWindow);
    std::vector<float> window(n_mels * count);
    for (std::size_t m = 0; m < n_mels; ++m) {
      std::copy_n(mel.begin() + static_cast<std::ptrdiff_t>(m * padded + offset), count,
                  window.begin() + static_cast<std::ptrdiff_t>(m * count));
    }
    std::vector<float> features = TV_TRY(encode_window(net, window, count));
    const std::size_t feature_count = features.size() / engine.dims.n_state;
    if (!lang_token) {
      reset_cache(net);
      const std::uint32_t sot = engine.sot;
      std::vector<float> logits = TV_TRY(decode_step(net, std::span<const std::uint32_t>(&sot, 1), features, feature_count));
      std::size_t best = 0;
      for (std::size_t i = 1; i < usable; ++i) {
        if (engine.sot + 1 + i < logits.size() && logits[engine.sot + 1 + i] > logits[engine.sot + 1 + best]) best = i;
      }
      lang_token = engine.sot + 1 + static_cast<std::uint32_t>(best);
    }
    // Greedy decoding of the window.
    reset_cache(net);
    std::vector<std::uint32_t> input{engine.sot, *lang_token, engine.transcribe, engine.no_timestamps};
    std::vector<std::uint32_t> tokens;
    while (budget > 0) {
      if (cancel.load()) return cancelled();
      // Stops before the text context is full, counting the tokens about to be fed.
      if (net.position + input.size() >= engine.dims.n_text_ctx) break;
      std::vector<float> logits = TV_TRY(decode_step(net, input, features, feature_count));
      // Ids above `eot` are ruled out, so the choice is between text and the end.
      for (std::size_t i = engine.eot + 1; i < logits.size(); ++i) logits[i] = -std::numeric_limits<float>::infinity();
      if (tokens.empty()) {
        // The end may not come first, so a window can't stop before its first token.
        if (engine.eot < logits.size()) logits[engine.eot] = -std::numeric_limits<float>::infinity();
        if (logits.size() > 220) logits[220] = -std::numeric_limits<float>::infinity();
      }
      std::size_t next = 0;
      for (std::size_t i = 1; i < logits.size(); ++i) {
        // On a tie the higher id wins.
        if (logits[i] >= logits[next]) next = i;
      }
      if (next == engine.eot) break;
      tokens.push_back(static_cast<std::uint32_t>(next));
      // A repeating tail ends the window, as greedy decoding would tend to go on repeating it.
      if (cut_repetition(tokens)) break;
      // The cache already holds the earlier tokens, so from the second step on only the newest is
      // fed.
      input.assign(1, static_cast<std::uint32_t>(next));
      if (tokens.size() >= budget) break;
    }
    transcript.insert(transcript.end(), tokens.begin(), tokens.end());
  }
  reset_cache(net);
  Transcript out;
  // Undoes the sum that made the language token, to get back the index of its code.
  out.language = std::string(codes[*lang_token - engine.sot - 1]);
  out.text = tokens_text(engine, transcript);
  return out;
}

}  // namespace torvelle::speech::engine
