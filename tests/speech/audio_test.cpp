// Sample conversion and the capture buffer, failure classification, and the clean-up stages.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "speech/audio/capture.h"
#include "speech/audio/cleanup.h"
#include "speech_fixture.h"

namespace torvelle::speech::test {
namespace {

using audio::CaptureBuffer;
using audio::SampleFormat;

// One channel at 1000 Hz leaves far more room than the few values passed in, so the cap can't cut
// a conversion short.
std::vector<float> converted(SampleFormat f, const void* data, std::size_t n) {
  CaptureBuffer b;
  audio::configure_buffer(b, 1, 1000);
  audio::append_samples(b, f, data, n);
  return b.samples;
}

TEST(CaptureSamples, ConvertEachSupportedFormat) {
  const std::uint8_t u8[] = {0, 128, 255};
  // Unsigned formats are centred first: 0, 128 and 255 become (v − 128) / 128, that is −1, 0 and
  // 127/128. Dividing by the negative limit lets −1 be reached exactly while the top value stays
  // just below 1.
  EXPECT_EQ(converted(SampleFormat::U8, u8, 3), (std::vector<float>{-1.0f, 0.0f, 0.9921875f}));
  const std::int8_t i8[] = {-128, 127};
  EXPECT_EQ(converted(SampleFormat::I8, i8, 2), (std::vector<float>{-1.0f, 0.9921875f}));
  const std::int16_t i16[] = {-32768, 32767};
  EXPECT_EQ(converted(SampleFormat::I16, i16, 2), (std::vector<float>{-1.0f, 0.999969482421875f}));
  const std::uint16_t u16[] = {0, 32768};
  EXPECT_EQ(converted(SampleFormat::U16, u16, 2), (std::vector<float>{-1.0f, 0.0f}));
  const std::int32_t i32[] = {std::numeric_limits<std::int32_t>::min(), 1 << 30};
  EXPECT_EQ(converted(SampleFormat::I32, i32, 2), (std::vector<float>{-1.0f, 0.5f}));
  const float f32[] = {1.5f, -2.0f};
  // Float input isn't clamped, so values beyond ±1 pass through.
  EXPECT_EQ(converted(SampleFormat::F32, f32, 2), (std::vector<float>{1.5f, -2.0f}));
  const double f64[] = {0.1};
  EXPECT_EQ(converted(SampleFormat::F64, f64, 1), (std::vector<float>{0.1f}));
  // A format can have a name, for use in a message, without being convertible.
  EXPECT_FALSE(audio::sample_format_supported(SampleFormat::I24));
  EXPECT_STREQ(audio::sample_format_name(SampleFormat::I24), "i24");
  EXPECT_STREQ(audio::sample_format_name(SampleFormat::DsdU32), "dsdu32");
}

TEST(CaptureSamples, BufferStopsAtItsCapAndTracksPeakAndSound) {
  CaptureBuffer b;
  // The 1200 samples are 120 seconds at 10 Hz for one channel.
  audio::configure_buffer(b, 0, 10);  // 0 channels count as one: 1200 samples
  EXPECT_EQ(b.max_samples, 1200u);
  std::vector<float> zeros(1000, 0.0f);
  audio::append_samples(b, SampleFormat::F32, zeros.data(), zeros.size());
  EXPECT_FALSE(b.nonzero);
  EXPECT_EQ(b.peak, 0.0f);
  std::vector<float> block(300, 0.25f);
  audio::append_samples(b, SampleFormat::F32, block.data(), block.size());
  // After the 1000 zeros only 200 of the 300 new samples fit. The block is cut at the cap, not
  // refused as a whole, and the next one adds nothing.
  EXPECT_EQ(b.samples.size(), 1200u);
  EXPECT_TRUE(b.nonzero);
  EXPECT_EQ(b.peak, 0.25f);
  audio::append_samples(b, SampleFormat::F32, block.data(), block.size());
  EXPECT_EQ(b.samples.size(), 1200u);

  CaptureBuffer odd;
  audio::configure_buffer(odd, 1, 10);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  audio::append_samples(odd, SampleFormat::F32, &nan, 1);
  // NaN differs from zero, so it counts as sound, yet a comparison with NaN is false and the peak
  // stays at 0. Infinity does raise the peak.
  EXPECT_TRUE(odd.nonzero);
  EXPECT_EQ(odd.peak, 0.0f);
  const float inf = std::numeric_limits<float>::infinity();
  audio::append_samples(odd, SampleFormat::F32, &inf, 1);
  EXPECT_TRUE(std::isinf(odd.peak));
}

TEST(CaptureErrors, Classified) {
  using audio::AudioFailure;
  using audio::CaptureErrorKind;
  // The text is compared only where Other is expected; the remaining kinds leave it unchecked.
  struct Case {
    AudioFailure kind;
    std::optional<std::string> message;
    CaptureErrorKind expected;
    std::string text;
  } cases[] = {
      {AudioFailure::DeviceNotAvailable, std::nullopt, CaptureErrorKind::NoDevice, ""},
      {AudioFailure::HostNotAvailable, std::string("Connection refused"), CaptureErrorKind::NoDevice, ""},
      {AudioFailure::PermissionDenied, std::nullopt, CaptureErrorKind::AccessDenied, ""},
      {AudioFailure::BackendError, std::string("Failed (0x80070005)"), CaptureErrorKind::AccessDenied, ""},
      {AudioFailure::Other, std::string("ACCESS IS DENIED."), CaptureErrorKind::AccessDenied, ""},
      {AudioFailure::DeviceBusy, std::nullopt, CaptureErrorKind::Other,
       "The requested device is temporarily busy. Another application or stream may be using it."},
      {AudioFailure::InvalidArgument, std::string("Device does not support input"), CaptureErrorKind::Other,
       "Device does not support input"},
  };
  for (const Case& c : cases) {
    // A message can decide the kind by itself: the code 0x80070005 or "access is denied" in any
    // letter case turns a general failure into AccessDenied. When there is no message, as for
    // DeviceBusy, a standard sentence stands in.
    const audio::CaptureError e = audio::classify_capture_error(c.kind, c.message);
    EXPECT_EQ(e.kind, c.expected) << c.message.value_or("-");
    if (c.expected == CaptureErrorKind::Other) {
      EXPECT_EQ(e.text, c.text);
    }
  }
}

TEST(CleanUp, MixesAndResamples) {
  const float stereo[] = {0.2f, 0.4f, 0.6f};
  // Three samples of two channels make one full frame; the lone third sample is dropped. A single
  // sample gives no frame and so an empty result.
  EXPECT_EQ(audio::mix_to_mono(stereo, 2), (std::vector<float>{(0.2f + 0.4f) / 2.0f}));
  EXPECT_TRUE(audio::mix_to_mono(std::span<const float>(stereo, 1), 2).empty());
  EXPECT_EQ(audio::mix_to_mono(stereo, 1).size(), 3u);

  // One sample more than a tenth of a second at 48 kHz: 4801 / 3 is 1600.33, which must round down
  // to 1600.
  std::vector<float> x(4801);
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = std::sin(2 * M_PI * 440.0 * double(i) / 48000.0);
  EXPECT_EQ(audio::resample_to_16k(x, 16000), x);
  // A rate of 0 returns the input unchanged instead of dividing by it.
  EXPECT_EQ(audio::resample_to_16k(x, 0), x);
  const auto down = audio::resample_to_16k(x, 48000);
  ASSERT_EQ(down.size(), 1600u);
  // A 440 Hz tone stays a 440 Hz tone of the same height away from the edges.
  for (std::size_t j = 200; j < 1400; ++j) {
    ASSERT_NEAR(down[j], std::sin(2 * M_PI * 440.0 * double(j) / 16000.0), 2e-3) << j;
  }
  const auto up = audio::resample_to_16k(std::span<const float>(x.data(), 800), 8000);
  EXPECT_EQ(up.size(), 1600u);
  EXPECT_EQ(audio::resample_to_16k(std::span<const float>(x.data(), 1), 44100).size(), 0u);
}

// Builds frames of 320 samples, 20 ms at 16 kHz. The range from..to includes both ends, and its
// samples alternate between −0.3 and 0.3, so the level is high while the mean is zero.
std::vector<float> frames_loud(std::size_t frames, std::size_t from, std::size_t to, float quiet = 0.001f) {
  std::vector<float> y(frames * 320, quiet);
  for (std::size_t i = from * 320; i < (to + 1) * 320; ++i) y[i] = (i % 2) ? 0.3f : -0.3f;
  return y;
}

// The windowed-sinc resampler computed tap by tap, every weight from k − t: the clean-up's
// shared per-phase weights must give the same floats bit for bit.
std::vector<float> resample_tap_by_tap(const std::vector<float>& x, std::uint32_t rate) {
  const double ratio = 16000.0 / rate;
  // The cutoff follows the lower of the two rates so that downsampling doesn't fold high tones
  // back, with a tenth kept as margin. From 48000 Hz the ratio is 1/3, the cutoff 0.3 and the half
  // width ceil(53.3) = 54 input samples.
  const double cutoff = std::min(1.0, ratio) * 0.9;
  const std::int64_t half = static_cast<std::int64_t>(std::ceil(16.0 / cutoff));
  const std::int64_t n = static_cast<std::int64_t>(x.size());
  std::vector<float> y(static_cast<std::size_t>(std::floor(static_cast<double>(n) * ratio)));
  for (std::size_t j = 0; j < y.size(); ++j) {
    // The order of these operations is part of the comparison: j * rate / 16000 is the same number
    // on paper but may round differently in its last bit.
    const double t = static_cast<double>(j) / ratio;
    const std::int64_t b = static_cast<std::int64_t>(std::floor(t));
    double sum = 0, weights = 0;
    // Up to 2 * half taps surround t. Near either end of the input the range is clamped, so fewer
    // take part.
    for (std::int64_t k = std::max<std::int64_t>(b + 1 - half, 0); k <= std::min<std::int64_t>(b + half, n - 1); ++k) {
      const double d = static_cast<double>(k) - t;
      const double a = M_PI * cutoff * d;
      // At the centre sin(a) / a would be 0 / 0; its limit is 1.
      const double sinc = std::fabs(cutoff * d) < 1e-9 ? 1.0 : std::sin(a) / a;
      const double window = std::fabs(d) >= static_cast<double>(half)
                                ? 0.0
                                : 0.5 * (1.0 + std::cos(M_PI * d / static_cast<double>(half)));
      sum += static_cast<double>(x[static_cast<std::size_t>(k)]) * sinc * window;
      weights += sinc * window;
    }
    // Dividing by the sum of the weights keeps the level steady where taps are missing at the
    // edges. A sum near zero yields silence instead of a huge value.
    y[j] = std::fabs(weights) > 1e-9 ? static_cast<float>(sum / weights) : 0.0f;
  }
  return y;
}

TEST(CleanUp, ResamplingEqualsTheTapByTapFormulaBitForBit) {
  // Three seconds at 96000 Hz, the highest rate below, so that each rate can take its three
  // seconds from the front.
  std::vector<float> x(96000 * 3);
  std::uint32_t state = 7;
  for (float& v : x) {
    // Unsigned overflow wraps by definition, and with a fixed seed the noise is the same on each
    // run. Only the upper 24 bits are used, which a float holds exactly, giving values from −0.5
    // up to just below 0.5.
    state = state * 1664525u + 1013904223u;
    v = static_cast<float>(state >> 8) / 16777216.0f - 0.5f;
  }
  for (std::uint32_t rate : {48000u, 44100u, 32000u, 22050u, 96000u, 8000u}) {
    const std::vector<float> in(x.begin(), x.begin() + rate * 3);
    const std::vector<float> ours = audio::resample_to_16k(in, rate);
    const std::vector<float> want = resample_tap_by_tap(in, rate);
    ASSERT_EQ(ours.size(), want.size()) << rate;
    std::size_t differ = 0;
    // Comparing bytes is stricter than ==, which treats 0.0 and −0.0 as equal. The differences are
    // counted, so a failure shows how widespread they are.
    for (std::size_t i = 0; i < ours.size(); ++i) differ += std::memcmp(&ours[i], &want[i], sizeof(float)) != 0;
    EXPECT_EQ(differ, 0u) << rate << " Hz";
  }
}

TEST(CleanUp, TrimsSilenceWithTenFramesOfMargin) {
  const auto speech = frames_loud(200, 50, 60);
  const auto kept = audio::trim_silence(speech);
  // Loud frames 50 to 60 with ten on each side give 31 frames, or 9920 samples, starting at 40 *
  // 320 = 12800.
  EXPECT_EQ(kept.size(), 22720u - 12800u);  // frames 40 to 70
  EXPECT_EQ(kept.front(), speech[12800]);
  EXPECT_EQ(audio::trim_silence(frames_loud(200, 3, 5)).size(), 16u * 320);  // from sample 0 to frame 15
  EXPECT_TRUE(audio::trim_silence(std::vector<float>(64000, 0.2f)).empty()) << "a constant level is no speech";
  EXPECT_TRUE(audio::trim_silence(frames_loud(200, 50, 60, 0.0f)).size() > 0);
  std::vector<float> whisper(200 * 320, 0.0f);
  for (std::size_t i = 50 * 320; i < 61 * 320; ++i) whisper[i] = 0.005f;
  EXPECT_TRUE(audio::trim_silence(whisper).empty()) << "below 0.006 nothing is loud";
  EXPECT_TRUE(audio::trim_silence({}).empty());
  // The last frame may be short.
  std::vector<float> tail = frames_loud(20, 19, 19);
  tail.resize(tail.size() - 100);
  // Frame 19 is loud, so the kept part starts at frame 9 and runs to the real end of the input:
  // 6300 − 2880 = 3420 samples. Counting only full frames would lose the end of the speech.
  EXPECT_EQ(audio::trim_silence(tail).size(), 20u * 320 - 100 - 9 * 320);
}

TEST(CleanUp, RaisesQuietSpeechOnly) {
  struct Case {
    // The rows fit a target peak of 0.5 with a gain of at most 10: 0.25 is doubled, 0.02 stops at
    // 0.2, 0.8 is already loud enough, and 0 stays 0.
    float peak, after;
  } cases[] = {{0.02f, 0.2f}, {0.25f, 0.5f}, {0.8f, 0.8f}, {0.0f, 0.0f}};
  for (const Case& c : cases) {
    // The NaN must neither hide the real peak nor spoil the gain of the other samples.
    std::vector<float> z{c.peak, -c.peak / 2, std::numeric_limits<float>::quiet_NaN()};
    audio::normalise_gain(z);
    EXPECT_FLOAT_EQ(z[0], c.after) << c.peak;
  }
}

}  // namespace
}  // namespace torvelle::speech::test
