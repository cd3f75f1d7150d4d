// Microphone capture: the list of input devices, opening a capture on the thread
// "speech-capture", the sample buffer capped at 120 seconds, the conversion of incoming samples
// to f32, the classification of the audio system's failures, and the level reporter
// "speech-level". The devices are PulseAudio sources ("pulse:" and the source name); the stream
// asks the server for float samples at the source's own rate and channel count, so the server
// converts whatever the device delivers.
//
// CaptureBuffer: one lock around its four fields, held for one block per callback, one read per
// level tick, once while configuring and once when the job takes the samples. Lock order:
// SpeechState::inner before the buffer lock.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "lib/json_fwd.h"
#include "runtime/clock.h"

namespace torvelle {
struct App;
}

namespace torvelle::speech::audio {

struct MicrophoneEntry {
  std::string id;
  std::string name;
  bool is_default = false;
};
Json to_json(const MicrophoneEntry& entry);

struct CaptureBuffer {
  std::mutex mutex;
  std::vector<float> samples;
  std::uint64_t max_samples = 0;
  float peak = 0;
  bool nonzero = false;
};

// The stop signal of a capture thread: one message or its closing ends the wait.
class StopSignal {
 public:
  void send();
  void wait();

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool sent_ = false;
};

struct Recording {
  std::shared_ptr<StopSignal> stop;
  runtime::Clock::Instant started_at{};
  std::shared_ptr<CaptureBuffer> buffer;
  std::optional<std::thread> thread;
  std::uint64_t channels = 0;
  std::uint32_t sample_rate = 0;
  bool fallback = false;

  Recording() = default;
  Recording(const Recording&) = delete;
  Recording& operator=(const Recording&) = delete;
  // Closing: stop the capture and wait for its thread.
  ~Recording();
};

// Sends the stop signal and joins the capture thread (blocking).
void stop_capture(Recording& recording);

enum class CaptureErrorKind : std::uint8_t { NoDevice, AccessDenied, Other };
struct CaptureError {
  CaptureErrorKind kind = CaptureErrorKind::Other;
  std::string text;
};

// The failure kinds an audio library reports.
enum class AudioFailure : std::uint8_t {
  DeviceBusy, RouteChanged, DeviceNotAvailable, HostNotAvailable, InvalidArgument, PermissionDenied,
  RealtimeDenied, ResourceLimit, StreamInvalidated, ConfigNotSupported, OperationNotSupported, Xrun,
  BackendError, Other,
};
CaptureError classify_capture_error(AudioFailure kind, const std::optional<std::string>& message);

enum class SampleFormat : std::uint8_t { I8, U8, I16, U16, I32, F32, F64, I24, I64, U24, U32, U64, DsdU8, DsdU16, DsdU32 };
const char* sample_format_name(SampleFormat f);
bool sample_format_supported(SampleFormat f);
// The data callback: converts and appends a block of `count` interleaved samples.
void append_samples(CaptureBuffer& buffer, SampleFormat format, const void* data, std::size_t count);
// Sets max_samples and reserves 30 seconds.
void configure_buffer(CaptureBuffer& buffer, std::uint64_t channels, std::uint32_t rate);

// The input devices of the sound server, in its order, consecutive duplicates removed; empty
// when they cannot be listed.
std::vector<MicrophoneEntry> list_microphones();
// Opens a capture of `id` (none: the default input) and waits up to 10 s for it to run.
std::variant<std::unique_ptr<Recording>, CaptureError> open_capture(const std::optional<std::string>& id);

// Body of the thread "speech-level": every 100 ms emits "speech-level" until the recording is
// gone or a newer one began.
void report_levels(App& app, std::uint64_t number);

}  // namespace torvelle::speech::audio
