/*
 * Lists microphones, begins model downloads and runs a dictation from start to text. speech_start
 * opens a capture and parks it in the shared SpeechState; speech_stop takes it out and transcribes
 * it, while speech_cancel takes it out and drops it. The fields `download`, `recording` and
 * `transcribing` are changed here under `state.inner` and act as claims that keep two downloads or
 * two dictations from overlapping. Opening a microphone and transcribing happen with that lock
 * released, so speech_start looks for a rival recording a second time before it stores its own.
 */
#include <pthread.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "i18n/i18n.h"
#include "lib/app.h"
#include "runtime/task.h"
#include "speech/audio/capture.h"
#include "speech/audio/cleanup.h"
#include "speech/commands.h"
#include "speech/download/download.h"
#include "speech/engine/engine.h"
#include "speech/settings.h"

namespace torvelle::speech {
namespace {

// Runs `fn` on a blocking thread and waits for its value.
template <class F>
auto on_blocking_thread(F fn) -> decltype(fn()) {
  std::optional<decltype(fn())> out;
  runtime::TaskHandle job = runtime::spawn_blocking([&] { out.emplace(fn()); });
  job.join();
  if (!out) return AppError::msg("the blocking task ended without a result");
  return std::move(*out);
}

}  // namespace

Result<Json> speech_microphones() {
  std::optional<std::vector<audio::MicrophoneEntry>> list;
  // The task writes into a local by reference, which works only because join() comes before any
  // return.
  runtime::TaskHandle job = runtime::spawn_blocking([&] { list = audio::list_microphones(); });
  job.join();
  // Unset means the task delivered nothing; an empty listing is still a value and gives [].
  if (!list) return AppError::msg("the microphone listing ended without a result");
  Json out = Json::array();
  for (const auto& e : *list) out.push_back(audio::to_json(e));
  return out;
}

// Claims the single download slot under the lock, then starts the transfer as a task and returns
// at once with the current status. A model that is already installed is answered with the plain
// status, not an error.
Result<SpeechStatus> speech_download(SpeechState& state, std::string model) {
  const ModelInfo* info = speech_model_find(model);
  if (!info) return msg_error("Nieznany model mowy.", "Unknown speech model.");
  std::shared_ptr<std::atomic<bool>> cancel;
  {
    // Checking for a running download and claiming the slot happen under one lock, so of two
    // simultaneous calls just one gets through.
    std::lock_guard lock(state.inner);
    if (state.download) {
      return msg_error("Trwa już pobieranie modelu mowy.", "The speech model is already downloading.");
    }
    if (model_installed(model_file_path(state.dir, *info))) {
      // Answered below, outside the lock.
    } else {
      state.download_error.reset();
      state.download = DownloadProgress{std::string(info->id), std::make_shared<std::atomic<bool>>(false), 0,
                                        info->size, false};
      cancel = state.download->cancel;
    }
  }
  // `cancel` is set only when the slot was claimed above, so null here means the model is already
  // installed.
  if (!cancel) return speech_status_build(state);
  std::error_code ec;
  std::filesystem::create_directories(state.dir, ec);
  if (ec) {
    std::lock_guard lock(state.inner);
    // Gives the claim back; otherwise every later call would be told that a download is running.
    state.download.reset();
    return AppError::msg(ec.message());
  }
  // The task outlives this call: `state` and the model entry behind `info` must stay valid until
  // it ends, while the cancel flag is shared by ownership.
  runtime::spawn([&state, info, cancel] { download::model_download(state, *info, cancel); });
  emit_speech_changed(state);
  return speech_status_build(state);
}

Result<SpeechStatus> speech_start(App& app) {
  SpeechState& state = *app.speech;
  const SpeechSettings settings = speech_settings_load(state.dir);
  const ModelInfo* info = speech_model_find(settings.model);
  if (!info || !model_installed(model_file_path(state.dir, *info))) {
    return AppError::msg("Najpierw pobierz model mowy.");
  }
  // The flag carries the answer out of the lock, because the status is built after the lock is
  // released.
  bool recording_already = false;
  {
    std::lock_guard lock(state.inner);
    recording_already = state.recording != nullptr;
    if (!recording_already && state.transcribing) {
      return msg_error("Poprzednie nagranie jest jeszcze rozpoznawane.",
                       "The previous recording is still being transcribed.");
    }
  }
  // A second start while recording changes nothing.
  if (recording_already) return speech_status_build(state);
  std::optional<std::string> id;
  if (settings.microphone) id = settings.microphone->id;
  using Opened = std::variant<std::unique_ptr<audio::Recording>, audio::CaptureError>;
  std::optional<Opened> opened;
  runtime::TaskHandle job = runtime::spawn_blocking([&] { opened.emplace(audio::open_capture(id)); });
  job.join();
  if (!opened) return AppError::msg("the microphone task ended without a result");
  if (auto* e = std::get_if<audio::CaptureError>(&*opened)) {
    switch (e->kind) {
      case audio::CaptureErrorKind::NoDevice:
        return msg_error("Nie znaleziono mikrofonu. Podłącz mikrofon albo wybierz go w ustawieniach dźwięku systemu.",
                         "No microphone found. Connect a microphone or choose one in the system sound settings.");
      case audio::CaptureErrorKind::AccessDenied:
        return msg_error(
            "System nie daje dostępu do mikrofonu. Sprawdź ustawienia prywatności i dźwięku, a potem spróbuj ponownie.",
            "The system doesn't allow microphone access. Check the privacy and sound settings, then try again.");
      case audio::CaptureErrorKind::Other:
        return AppError::msg(i18n::trf("Nie udało się włączyć mikrofonu: {e}", "Couldn't turn on the microphone: {e}",
                                       {i18n::arg("e", e->text)}));
    }
  }
  std::shared_ptr<audio::Recording> recording = std::move(std::get<std::unique_ptr<audio::Recording>>(*opened));
  // The number goes up by one with each stored recording and is handed to the level thread, which
  // ties that thread to this recording and not to a later one.
  std::uint64_t number = 0;
  bool lost = false;
  {
    std::lock_guard lock(state.inner);
    // The lock was free while the microphone opened, so another start may have stored its
    // recording in the meantime.
    if (state.recording) {
      lost = true;
    } else {
      state.microphone_fallback = recording->fallback;
      state.recording = recording;
      number = ++state.recording_number;
    }
  }
  if (lost) {
    // Another start won the race: close our own capture off the runtime's threads.
    runtime::spawn_blocking([recording = std::move(recording)]() mutable { recording.reset(); }).join();
    return speech_status_build(state);
  }
  // Drops the local reference so that this function does not keep the capture open after a stop or
  // cancel has taken it from the state.
  recording.reset();
  try {
    std::thread level([&app, number] { audio::report_levels(app, number); });
    pthread_setname_np(level.native_handle(), "speech-level");
    // If the thread can't be created, the exception is swallowed and the recording goes on without
    // level reports.
    level.detach();
  } catch (const std::system_error&) {
  }
  // Loads the engine while the user is still speaking, to shorten the wait after the stop. The
  // captures are copies because nobody joins this task, and its result is ignored here.
  runtime::spawn_blocking([slot = state.engine, idle = state.idle_watch, model = settings.model,
                           path = model_file_path(state.dir, *info).string()] {
    (void)engine::engine_load(slot, idle, model, path);
  });
  emit_speech_changed(state);
  return speech_status_build(state);
}

Result<Json> speech_stop(App& app) {
  SpeechState& state = *app.speech;
  std::shared_ptr<audio::Recording> recording;
  {
    std::lock_guard lock(state.inner);
    // Taking the recording and setting `transcribing` under one lock leaves no gap in which a new
    // start would see neither.
    recording = std::move(state.recording);
    state.recording.reset();
    if (!recording) return msg_error("Nagrywanie nie trwa.", "Not recording.");
    state.transcribing = true;
  }
  // The flag is shared across dictations, so one left set by an earlier cancel has to be cleared
  // before this transcription reads it.
  state.cancel->store(false);
  emit_speech_changed(state);
  // Settings are read again at the stop, so a model or language changed during the recording
  // applies to it.
  const SpeechSettings settings = speech_settings_load(state.dir);
  const ModelInfo* info = speech_model_find(settings.model);
  audio::TranscribeInputs in{std::move(recording),
                             settings.model,
                             info ? model_file_path(state.dir, *info).string() : std::string(),
                             settings.language,
                             state.engine,
                             state.idle_watch,
                             state.cancel};
  std::optional<Result<engine::Transcript>> result;
  runtime::TaskHandle job = runtime::spawn_blocking([&] { result.emplace(audio::transcribe_recording(std::move(in))); });
  job.join();
  {
    std::lock_guard lock(state.inner);
    // Cleared before the result is examined, so a failed transcription also lets the next start
    // through.
    state.transcribing = false;
  }
  emit_speech_changed(state);
  if (!result) return AppError::msg("the transcription task ended without a result");
  if (!result->ok()) return std::move(*result).error();
  Json out = Json::object();
  out["text"] = result->value().text;
  out["language"] = result->value().language;
  return out;
}

void speech_cancel(App& app) {
  SpeechState& state = *app.speech;
  // Set first, so it also reaches a transcription that is already running, when there is no
  // recording left to take.
  state.cancel->store(true);
  std::shared_ptr<audio::Recording> recording;
  {
    std::lock_guard lock(state.inner);
    recording = std::move(state.recording);
    state.recording.reset();
  }
  // The capture is closed on a blocking thread, and the join means it has been let go of here
  // before the change is announced.
  if (recording) runtime::spawn_blocking([recording = std::move(recording)]() mutable { recording.reset(); }).join();
  emit_speech_changed(state);
}

}  // namespace torvelle::speech
