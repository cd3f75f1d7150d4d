/*
 * Runs microphone capture on a thread of its own and hands the samples over through a shared,
 * locked buffer. open_capture starts capture_thread and blocks on a promise until that thread
 * reports either the stream's rate and channels or an error. The thread keeps one PulseSession
 * alive from connecting to stopping, while PulseAudio's own loop thread delivers blocks through
 * on_read to append_samples. The buffer has to be configured before the stream connects, because
 * its limit starts at zero. report_levels polls the same buffer from outside, and stop_capture
 * ends it all by sending the stop signal and joining the thread.
 */
#include "speech/audio/capture.h"

#include <pthread.h>
#include <pulse/pulseaudio.h>

#include <cmath>
#include <cstring>
#include <future>
#include <nlohmann/json.hpp>

#include "i18n/i18n.h"
#include "lib/app.h"
#include "lib/events.h"
#include "speech/speech_state.h"

namespace torvelle::speech::audio {
namespace {

// list_microphones puts this in front of each source name and capture_thread builds the same
// string to find a requested source. Changing it makes ids stored earlier match nothing, which
// leads to the default source with `fallback` set.
constexpr const char* kIdPrefix = "pulse:";

// Supplies the text when classify_capture_error gets no message. The return after the switch
// covers a value outside the enumeration.
const char* failure_text(AudioFailure kind) {
  switch (kind) {
    case AudioFailure::DeviceBusy: return "The requested device is temporarily busy. Another application or stream may be using it.";
    case AudioFailure::RouteChanged: return "The audio route changed. The stream was automatically rerouted to a different device.";
    case AudioFailure::DeviceNotAvailable: return "The requested audio device is not available. It may have been disconnected.";
    case AudioFailure::HostNotAvailable: return "The requested audio host is not available. The subsystem or daemon may not be installed or running.";
    case AudioFailure::InvalidArgument: return "Invalid input or argument.";
    case AudioFailure::PermissionDenied: return "Permission denied. Grant the required access and retry.";
    case AudioFailure::RealtimeDenied: return "Real-time scheduling was refused for the audio thread. Audio may be subject to increased latency or glitches under load.";
    case AudioFailure::ResourceLimit: return "An OS resource limit was reached. Freeing resources and retrying may succeed.";
    case AudioFailure::StreamInvalidated: return "The stream configuration is no longer valid and must be rebuilt.";
    case AudioFailure::ConfigNotSupported: return "The requested stream configuration is not supported by the device.";
    case AudioFailure::OperationNotSupported: return "The requested operation is not supported.";
    case AudioFailure::Xrun: return "A buffer underrun or overrun occurred.";
    case AudioFailure::BackendError: return "The audio backend returned an unclassified error.";
    case AudioFailure::Other: return "An error occurred.";
  }
  return "An error occurred.";
}

// A PulseAudio error code as the failure kind it stands for.
AudioFailure pulse_failure(int err) {
  switch (err) {
    case PA_ERR_ACCESS: case PA_ERR_AUTHKEY: return AudioFailure::PermissionDenied;
    case PA_ERR_NOENTITY: case PA_ERR_NODATA: return AudioFailure::DeviceNotAvailable;
    case PA_ERR_CONNECTIONREFUSED: case PA_ERR_CONNECTIONTERMINATED: case PA_ERR_INVALIDSERVER:
      return AudioFailure::HostNotAvailable;
    case PA_ERR_BUSY: return AudioFailure::DeviceBusy;
    case PA_ERR_INVALID: return AudioFailure::InvalidArgument;
    case PA_ERR_NOTSUPPORTED: return AudioFailure::OperationNotSupported;
    case PA_ERR_TOOLARGE: return AudioFailure::ResourceLimit;
    // PA_ERR_TIMEOUT, which connect and record raise themselves when their deadline passes, lands
    // here and so reaches the caller as CaptureErrorKind::Other.
    default: return AudioFailure::BackendError;
  }
}

// Passes PulseAudio's own description as the message, so these errors do not use the sentences in
// failure_text.
CaptureError pulse_error(int err) { return classify_capture_error(pulse_failure(err), std::string(pa_strerror(err))); }

// Appends until the input ends or the buffer reaches max_samples; the rest of the block is
// dropped. With 10 places left and a block of 480, ten samples are stored and only those ten count
// towards `peak` and `nonzero`. The caller must hold the buffer's mutex.
template <class T>
void convert_append(CaptureBuffer& b, const T* in, std::size_t count, float (*conv)(T)) {
  for (std::size_t i = 0; i < count && b.samples.size() < b.max_samples; ++i) {
    const float v = conv(in[i]);
    b.samples.push_back(v);
    // Stays set for the rest of the recording. transcribe_recording uses it to tell a microphone
    // that delivered nothing but zeros from one that was merely quiet.
    if (v != 0.0f) b.nonzero = true;
    const float a = std::fabs(v);
    // A NaN fails this comparison, so it cannot become the peak.
    if (a > b.peak) b.peak = a;
  }
}

// One connection to the sound server on its own threaded main loop.
class PulseSession {
 public:
  PulseSession() = default;
  // The loop thread is stopped first, so no callback can run on a half-destroyed session and the
  // rest needs no lock. The timer and the context use the loop's API, so the loop is freed last.
  // The null checks cover a connect that failed part way. The loop lock must not be held here,
  // since stopping joins the loop thread.
  ~PulseSession() {
    if (loop_) pa_threaded_mainloop_stop(loop_);
    if (deadline_) pa_threaded_mainloop_get_api(loop_)->time_free(deadline_);
    if (ctx_) {
      pa_context_disconnect(ctx_);
      pa_context_unref(ctx_);
    }
    if (loop_) pa_threaded_mainloop_free(loop_);
  }

  // Connects; the error names why there is no server.
  std::optional<CaptureError> connect() {
    loop_ = pa_threaded_mainloop_new();
    if (!loop_) return CaptureError{CaptureErrorKind::Other, "pa_threaded_mainloop_new failed"};
    ctx_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "Torvelle");
    if (!ctx_) return CaptureError{CaptureErrorKind::Other, "pa_context_new failed"};
    pa_context_set_state_callback(ctx_, &PulseSession::on_state, loop_);
    // The loop is not running yet, so the context can be used without its lock. NOAUTOSPAWN makes
    // a missing server an error instead of starting one.
    if (pa_context_connect(ctx_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
      return pulse_error(pa_context_errno(ctx_));
    }
    // Taken before the loop starts, so the loop thread cannot change the state between the check
    // below and the wait; such a signal would be lost.
    Lock lock(loop_);
    if (pa_threaded_mainloop_start(loop_) < 0) return CaptureError{CaptureErrorKind::Other, "pa_threaded_mainloop_start failed"};
    // A server that accepts the connection but never answers must not hold the caller forever.
    arm_deadline();
    for (;;) {
      const pa_context_state_t s = pa_context_get_state(ctx_);
      if (s == PA_CONTEXT_READY) return std::nullopt;
      // A wake-up only says that something happened: a state change or the deadline. Each round
      // therefore reads the state again, and a connection that became ready just as time ran out
      // still counts as a success.
      if (!PA_CONTEXT_IS_GOOD(s)) return pulse_error(pa_context_errno(ctx_));
      if (expired_) return pulse_error(PA_ERR_TIMEOUT);
      pa_threaded_mainloop_wait(loop_);
    }
  }

  struct Source {
    std::string name;
    std::string description;
    std::uint32_t rate = 0;
    std::uint8_t channels = 0;
  };

  // The sources in the server's order; none when they cannot be listed.
  std::optional<std::vector<Source>> sources() {
    struct Ctx {
      pa_threaded_mainloop* loop;
      std::vector<Source> list;
      bool done = false;
    } c{loop_, {}, false};
    Lock lock(loop_);
    pa_operation* op = pa_context_get_source_info_list(
        ctx_,
        [](pa_context*, const pa_source_info* i, int eol, void* u) {
          auto* c = static_cast<Ctx*>(u);
          // `eol` is zero for each source and nonzero for the final call, be it the end of the
          // list or an error, so both release the waiter.
          if (eol) {
            c->done = true;
            pa_threaded_mainloop_signal(c->loop, 0);
            return;
          }
          if (i && i->name) {
            // The info and its strings belong to PulseAudio and last only for this callback, so
            // they are copied. A missing description becomes an empty string, which
            // list_microphones replaces with the id.
            c->list.push_back({i->name, i->description ? i->description : "", i->sample_spec.rate, i->sample_spec.channels});
          }
        },
        &c);
    if (!wait(op, c.done)) return std::nullopt;
    return std::move(c.list);
  }

  std::optional<std::string> default_source() {
    struct Ctx {
      pa_threaded_mainloop* loop;
      std::optional<std::string> name;
      bool done = false;
    } c{loop_, std::nullopt, false};
    Lock lock(loop_);
    pa_operation* op = pa_context_get_server_info(
        ctx_,
        [](pa_context*, const pa_server_info* i, void* u) {
          auto* c = static_cast<Ctx*>(u);
          // A null or empty name leaves `name` unset, so the caller sees "no default" the same way
          // as when the query itself fails.
          if (i && i->default_source_name && *i->default_source_name) c->name = i->default_source_name;
          c->done = true;
          pa_threaded_mainloop_signal(c->loop, 0);
        },
        &c);
    if (!wait(op, c.done)) return std::nullopt;
    return c.name;
  }

  // Records `source` as float samples at its own rate and channels into `buffer`.
  std::optional<CaptureError> record(const Source& source, std::shared_ptr<CaptureBuffer> buffer) {
    // Set before the read callback is installed, because on_read dereferences it without a check.
    // The shared pointer also keeps the buffer alive for as long as the session exists.
    buffer_ = std::move(buffer);
    // on_read passes the data on as SampleFormat::F32 and divides byte counts by sizeof(float), so
    // the sample format here and the conversion there must change together.
    pa_sample_spec format{PA_SAMPLE_FLOAT32LE, source.rate, source.channels};
    Lock lock(loop_);
    stream_ = pa_stream_new(ctx_, "Dictation", &format, nullptr);
    if (!stream_) return pulse_error(pa_context_errno(ctx_));
    pa_stream_set_state_callback(stream_, &PulseSession::on_stream_state, loop_);
    pa_stream_set_read_callback(stream_, &PulseSession::on_read, this);
    if (pa_stream_connect_record(stream_, source.name.c_str(), nullptr, PA_STREAM_NOFLAGS) < 0) {
      return pulse_error(pa_context_errno(ctx_));
    }
    arm_deadline();
    for (;;) {
      const pa_stream_state_t s = pa_stream_get_state(stream_);
      if (s == PA_STREAM_READY) return std::nullopt;
      if (!PA_STREAM_IS_GOOD(s)) return pulse_error(pa_context_errno(ctx_));
      if (expired_) return pulse_error(PA_ERR_TIMEOUT);
      pa_threaded_mainloop_wait(loop_);
    }
  }

  // Safe to call without a stream or twice, since the pointer is cleared at the end. Taking the
  // loop lock waits for a running on_read to finish, and with the callback removed no further
  // samples reach the buffer.
  void stop_recording() {
    if (!stream_) return;
    Lock lock(loop_);
    pa_stream_set_read_callback(stream_, nullptr, nullptr);
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
    stream_ = nullptr;
  }

 private:
  // Holds the loop lock for a scope, including the early error returns. Callbacks run on the loop
  // thread with this lock already held, so they must not create one.
  struct Lock {
    explicit Lock(pa_threaded_mainloop* l) : loop(l) { pa_threaded_mainloop_lock(loop); }
    ~Lock() { pa_threaded_mainloop_unlock(loop); }
    pa_threaded_mainloop* loop;
  };

  // Waits for a callback to set `done`, with the loop lock held by the caller;
  // pa_threaded_mainloop_wait gives the lock up while asleep, which lets the callback run. It
  // takes over the reference to `op`. False means that the request could not be sent, ended
  // without an answer or ran out of time.
  bool wait(pa_operation* op, bool& done) {
    if (!op) return false;
    arm_deadline();
    while (!done && !expired_ && pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_threaded_mainloop_wait(loop_);
    // The callback writes to a struct on the caller's stack. Cancelling keeps a late answer from
    // writing there after the caller has returned.
    if (!done) pa_operation_cancel(op);
    pa_operation_unref(op);
    return done;
  }

  // Ten seconds from now `expired_` is set and the waiter woken (called with the loop locked).
  void arm_deadline() {
    expired_ = false;
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
    // The previous timer may still be pending after a wait that ended early. Left in place, it
    // would set `expired_` during the new wait and cut it short.
    if (deadline_) api->time_free(deadline_);
    timeval tv;
    pa_gettimeofday(&tv);
    pa_timeval_add(&tv, 10 * PA_USEC_PER_SEC);
    deadline_ = api->time_new(
        api, &tv,
        [](pa_mainloop_api*, pa_time_event*, const timeval*, void* self_ptr) {
          auto* self = static_cast<PulseSession*>(self_ptr);
          // This also fires after a wait that succeeded, for instance ten seconds into a
          // recording. Nobody reads the flag then, and the next arm_deadline clears it.
          self->expired_ = true;
          pa_threaded_mainloop_signal(self->loop_, 0);
        },
        this);
  }

  static void on_state(pa_context*, void* loop) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0); }
  static void on_stream_state(pa_stream*, void* loop) {
    pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
  }
  // Runs on the loop thread and empties the stream fragment by fragment, taking the buffer's mutex
  // once per fragment inside append_samples.
  static void on_read(pa_stream* s, std::size_t, void* self_ptr) {
    auto* self = static_cast<PulseSession*>(self_ptr);
    const void* data = nullptr;
    std::size_t bytes = 0;
    while (pa_stream_readable_size(s) > 0) {
      if (pa_stream_peek(s, &data, &bytes) < 0) return;
      // Zero bytes means that the stream has nothing to read, and in that case pa_stream_drop must
      // not be called.
      if (bytes == 0) break;
      // Null data with a nonzero size is a hole in the recording. It adds no samples but still has
      // to be dropped, or the next peek would return it again.
      if (data) append_samples(*self->buffer_, SampleFormat::F32, data, bytes / sizeof(float));
      pa_stream_drop(s);
    }
  }

  pa_threaded_mainloop* loop_ = nullptr;
  pa_time_event* deadline_ = nullptr;
  bool expired_ = false;
  pa_context* ctx_ = nullptr;
  pa_stream* stream_ = nullptr;
  std::shared_ptr<CaptureBuffer> buffer_;
};

struct StreamInfo {
  std::uint64_t channels;
  std::uint32_t rate;
  bool fallback;
};
using CaptureStart = std::variant<StreamInfo, CaptureError>;

// Body of the capture thread. It fulfils `start` exactly once on each path, with an error or with
// the stream's data, and open_capture waits for that. The arguments are shared pointers or copies
// because open_capture may give up and return while this thread is still connecting.
void capture_thread(std::shared_ptr<std::promise<CaptureStart>> start, std::shared_ptr<StopSignal> stop,
                    std::optional<std::string> requested, std::shared_ptr<CaptureBuffer> buffer) {
  PulseSession session;
  if (auto e = session.connect()) {
    start->set_value(*e);
    return;
  }
  auto sources = session.sources();
  const std::optional<std::string> def = session.default_source();
  // Points into `sources`, which therefore has to stay unchanged until record has used it.
  const PulseSession::Source* chosen = nullptr;
  bool fallback = false;
  auto find = [&](std::string_view name) -> const PulseSession::Source* {
    if (!sources) return nullptr;
    for (const auto& s : *sources) {
      if (s.name == name) return &s;
    }
    return nullptr;
  };
  if (requested) {
    if (sources) {
      for (const auto& s : *sources) {
        if (kIdPrefix + s.name == *requested) {
          chosen = &s;
          break;
        }
      }
    }
    // Also true when the sources could not be listed. The flag travels through StreamInfo to
    // Recording::fallback, so the caller can tell that another device is in use.
    fallback = chosen == nullptr;
  }
  if (!chosen) {
    // The default's name alone is not enough: its rate and channel count come from the list, so a
    // default that is not listed ends in NoDevice.
    if (!def || !(chosen = find(*def))) {
      start->set_value(CaptureError{CaptureErrorKind::NoDevice, {}});
      return;
    }
  }
  // Must come before record: samples can arrive as soon as the stream runs, and append_samples
  // discards everything while max_samples is still zero.
  configure_buffer(*buffer, chosen->channels, chosen->rate);
  if (auto e = session.record(*chosen, buffer)) {
    start->set_value(*e);
    return;
  }
  start->set_value(StreamInfo{chosen->channels, chosen->rate, fallback});
  // Sleeps here for the whole recording; the samples arrive on the loop thread meanwhile.
  stop->wait();
  session.stop_recording();
}

}  // namespace

Json to_json(const MicrophoneEntry& e) {
  Json o = Json::object();
  o["id"] = e.id;
  o["name"] = e.name;
  o["default"] = e.is_default;
  return o;
}

// The flag stays set, so a send that comes before the wait is not lost. open_capture relies on
// this when it gives up on a thread that has not reached its wait yet.
void StopSignal::send() {
  {
    std::lock_guard lock(m_);
    sent_ = true;
  }
  cv_.notify_all();
}

void StopSignal::wait() {
  std::unique_lock lock(m_);
  cv_.wait(lock, [&] { return sent_; });
}

// Can be called repeatedly: the first call joins and clears the thread, later ones find nothing to
// join. When it returns, no more samples are added. The destructor relies on it too, because
// destroying a joinable std::thread terminates the program.
void stop_capture(Recording& r) {
  if (r.stop) r.stop->send();
  if (r.thread) {
    if (r.thread->joinable()) r.thread->join();
    r.thread.reset();
  }
}

Recording::~Recording() { stop_capture(*this); }

// Decides by kind first and looks at the text only for the kinds left over. A BackendError with
// the text "Access is denied." becomes AccessDenied, for example. The message is passed on
// unchanged; the lower-case copy serves the search alone.
CaptureError classify_capture_error(AudioFailure kind, const std::optional<std::string>& message) {
  if (kind == AudioFailure::DeviceNotAvailable || kind == AudioFailure::HostNotAvailable) {
    return {CaptureErrorKind::NoDevice, message.value_or(failure_text(kind))};
  }
  if (kind == AudioFailure::PermissionDenied) return {CaptureErrorKind::AccessDenied, message.value_or(failure_text(kind))};
  std::string text = message.value_or(failure_text(kind));
  std::string lower = text;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (text.find("0x80070005") != std::string::npos || lower.find("access is denied") != std::string::npos) {
    return {CaptureErrorKind::AccessDenied, text};
  }
  return {CaptureErrorKind::Other, text};
}

// The table follows the order of SampleFormat, so a new format needs its name at the same
// position: I24 has the value 7 and finds "i24".
const char* sample_format_name(SampleFormat f) {
  static const char* kNames[] = {"i8", "u8", "i16", "u16", "i32", "f32", "f64", "i24",
                                 "i64", "u24", "u32", "u64", "dsdu8", "dsdu16", "dsdu32"};
  return kNames[static_cast<int>(f)];
}

// True for the first seven values, I8 to F64, which are those append_samples converts. Inserting a
// format before F64 would change the answer.
bool sample_format_supported(SampleFormat f) { return static_cast<int>(f) <= static_cast<int>(SampleFormat::F64); }

// Scales integers to -1 up to just under 1: the I16 value -32768 becomes -1.0 and 16384 becomes
// 0.5, while unsigned formats are first shifted so that their midpoint is 0. Floats pass through
// unclamped. A format without a case adds nothing, and so does a full buffer, whose peak then
// stays where it is.
void append_samples(CaptureBuffer& b, SampleFormat format, const void* data, std::size_t count) {
  std::lock_guard lock(b.mutex);
  if (b.samples.size() >= b.max_samples) return;
  switch (format) {
    case SampleFormat::I8:
      convert_append<std::int8_t>(b, static_cast<const std::int8_t*>(data), count,
                                  [](std::int8_t x) { return static_cast<float>(x) / 128.0f; });
      break;
    case SampleFormat::U8:
      convert_append<std::uint8_t>(b, static_cast<const std::uint8_t*>(data), count,
                                   [](std::uint8_t x) { return static_cast<float>(static_cast<int>(x) - 128) / 128.0f; });
      break;
    case SampleFormat::I16:
      convert_append<std::int16_t>(b, static_cast<const std::int16_t*>(data), count,
                                   [](std::int16_t x) { return static_cast<float>(x) / 32768.0f; });
      break;
    case SampleFormat::U16:
      convert_append<std::uint16_t>(b, static_cast<const std::uint16_t*>(data), count, [](std::uint16_t x) {
        return static_cast<float>(static_cast<int>(x) - 32768) / 32768.0f;
      });
      break;
    case SampleFormat::I32:
      convert_append<std::int32_t>(b, static_cast<const std::int32_t*>(data), count,
                                   [](std::int32_t x) { return static_cast<float>(x) * (1.0f / 2147483648.0f); });
      break;
    case SampleFormat::F32:
      convert_append<float>(b, static_cast<const float*>(data), count, [](float x) { return x; });
      break;
    case SampleFormat::F64:
      convert_append<double>(b, static_cast<const double*>(data), count, [](double x) { return static_cast<float>(x); });
      break;
    default: break;
  }
}

void configure_buffer(CaptureBuffer& b, std::uint64_t channels, std::uint32_t rate) {
  std::lock_guard lock(b.mutex);
  // Counts single samples, not frames. Stereo at 48000 Hz gives 96000 per second, a limit of
  // 11,520,000 and room for 2,880,000. Zero channels count as one.
  const std::uint64_t per_second = std::max<std::uint64_t>(channels, 1) * rate;
  b.max_samples = per_second * 120;
  const std::size_t room = static_cast<std::size_t>(per_second * 30);
  // Reserving ahead spares the audio callback from reallocating during the first 30 seconds.
  if (b.samples.capacity() - b.samples.size() < room) b.samples.reserve(b.samples.size() + room);
}

std::vector<MicrophoneEntry> list_microphones() {
  PulseSession session;
  if (session.connect()) return {};
  const std::optional<std::string> def = session.default_source();
  auto sources = session.sources();
  std::vector<MicrophoneEntry> out;
  if (!sources) return out;
  for (const auto& s : *sources) {
    MicrophoneEntry e;
    e.id = kIdPrefix + s.name;
    e.name = s.description.empty() ? e.id : s.description;
    e.is_default = def && *def == s.name;
    // Compares with the last entry kept, so equal ids that are not neighbours both stay.
    if (!out.empty() && out.back().id == e.id) continue;
    out.push_back(std::move(e));
  }
  return out;
}

// Returns a running recording or an error, and leaves no joinable thread behind in either case.
std::variant<std::unique_ptr<Recording>, CaptureError> open_capture(const std::optional<std::string>& id) {
  auto start = std::make_shared<std::promise<CaptureStart>>();
  std::future<CaptureStart> started = start->get_future();
  auto stop = std::make_shared<StopSignal>();
  auto buffer = std::make_shared<CaptureBuffer>();
  std::thread thread;
  try {
    thread = std::thread(capture_thread, start, stop, id, buffer);
  } catch (const std::system_error& e) {
    return CaptureError{CaptureErrorKind::Other, e.what()};
  }
  // Linux allows 15 characters for a thread name; this one has 14.
  pthread_setname_np(thread.native_handle(), "speech-capture");
  // Each wait inside the thread has its own ten seconds, so together they can outlast this one.
  // The thread is then detached rather than joined, and the stop signal already sent makes it
  // close the stream as soon as it gets that far.
  if (started.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    stop->send();
    thread.detach();
    return CaptureError{CaptureErrorKind::Other, i18n::tr("mikrofon nie odpowiada", "the microphone is not responding")};
  }
  CaptureStart result = started.get();
  if (auto* e = std::get_if<CaptureError>(&result)) {
    thread.join();
    return *e;
  }
  const StreamInfo info = std::get<StreamInfo>(result);
  auto rec = std::make_unique<Recording>();
  rec->stop = stop;
  // Taken once the stream runs, so the time spent connecting does not count towards the seconds
  // reported.
  rec->started_at = runtime::clock().monotonic();
  rec->buffer = buffer;
  rec->thread = std::move(thread);
  rec->channels = info.channels;
  rec->sample_rate = info.rate;
  rec->fallback = info.fallback;
  return rec;
}

void report_levels(App& app, std::uint64_t number) {
  for (;;) {
    runtime::sleep_for(std::chrono::milliseconds(100), {});
    SpeechState& state = *app.speech;
    float peak = 0;
    std::uint64_t count = 0, max = 0;
    double seconds = 0;
    {
      std::lock_guard lock(state.inner);
      // `number` identifies the recording this loop was started for. Without it, a stop and a new
      // start within one 100 ms sleep would leave this loop reporting on the wrong recording.
      if (!state.recording || state.recording_number != number) return;
      {
        std::lock_guard buf(state.recording->buffer->mutex);
        peak = state.recording->buffer->peak;
        // Resetting makes each event carry the loudest sample since the previous tick instead of
        // the loudest of the whole recording.
        state.recording->buffer->peak = 0;
        count = state.recording->buffer->samples.size();
        max = state.recording->buffer->max_samples;
      }
      const auto now = runtime::clock().monotonic();
      if (now > state.recording->started_at) {
        seconds = std::chrono::duration<double>(now - state.recording->started_at).count();
      }
    }
    Json payload = Json::object();
    // Float input is not clamped on its way in, so the peak can exceed 1.
    payload["level"] = std::min(peak, 1.0f);
    payload["seconds"] = seconds;
    payload["limit"] = count >= max;
    // Sent after both locks are released, so a slow receiver cannot hold up the capture or the
    // commands that need them.
    emit_event("speech-level", payload);
  }
}

}  // namespace torvelle::speech::audio
