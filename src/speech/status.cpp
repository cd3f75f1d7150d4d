/*
 * Assembles the dictation status on each call from the settings file, the model files on disk and
 * the shared SpeechState, whose fields are copied under inner. The same JSON form serves callers
 * and the speech-changed event. The download callback stores its counts in the shared state first
 * and emits afterwards, so the event carries the numbers just stored. engine_unload stands apart
 * and works under the slot's own lock.
 */
#include "speech/status.h"

#include <nlohmann/json.hpp>
#include <system_error>

#include "i18n/i18n.h"
#include "lib/events.h"
#include "speech/settings.h"

namespace torvelle::speech {
namespace {

std::string pick(std::string_view pl, std::string_view en) { return i18n::tr(pl, en); }

std::uint64_t partial_size(const std::filesystem::path& path) {
  std::error_code ec;
  auto size = std::filesystem::file_size(path, ec);
  return ec ? 0 : static_cast<std::uint64_t>(size);
}

}  // namespace

SpeechStatus speech_status_build(SpeechState& state) {
  // The settings are read before inner is taken, so that the file read does not hold up threads
  // waiting for the lock.
  const SpeechSettings settings = speech_settings_load(state.dir);
  SpeechStatus s;
  std::lock_guard lock(state.inner);
  for (const ModelInfo& m : speech_models()) {
    SpeechModelStatus e;
    e.id = std::string(m.id);
    e.name = pick(m.name_pl, m.name_en);
    e.note = pick(m.note_pl, m.note_en);
    e.size = m.size;
    e.installed = model_installed(model_file_path(state.dir, m));
    e.partial = partial_size(model_partial_path(state.dir, m));
    // ready keeps its default false when the settings name a model that the catalogue does not
    // list.
    if (e.id == settings.model) s.ready = e.installed;
    s.models.push_back(std::move(e));
  }
  s.model = settings.model;
  s.language = settings.language;
  s.download = state.download;
  s.download_error = state.download_error;
  s.recording = state.recording != nullptr;
  s.transcribing = state.transcribing;
  s.microphone_fallback = state.microphone_fallback;
  if (settings.microphone) {
    s.microphone = settings.microphone->id;
    s.microphone_name = settings.microphone->name;
  }
  return s;
}

Json speech_status_serialize(const SpeechStatus& s) {
  Json models = Json::array();
  for (const SpeechModelStatus& m : s.models) {
    Json e = Json::object();
    e["id"] = m.id;
    e["name"] = m.name;
    e["note"] = m.note;
    e["size"] = m.size;
    e["installed"] = m.installed;
    e["partial"] = m.partial;
    models.push_back(std::move(e));
  }
  Json o = Json::object();
  o["models"] = std::move(models);
  o["model"] = s.model;
  o["ready"] = s.ready;
  o["language"] = s.language;
  if (s.download) {
    Json d = Json::object();
    d["model"] = s.download->model;
    d["received"] = s.download->received;
    d["total"] = s.download->total;
    d["preparing"] = s.download->preparing;
    o["download"] = std::move(d);
  } else {
    o["download"] = nullptr;
  }
  o["downloadError"] = s.download_error ? Json(*s.download_error) : Json(nullptr);
  o["recording"] = s.recording;
  o["transcribing"] = s.transcribing;
  o["maxSeconds"] = 120;
  o["microphone"] = s.microphone ? Json(*s.microphone) : Json(nullptr);
  o["microphoneName"] = s.microphone_name ? Json(*s.microphone_name) : Json(nullptr);
  o["microphoneFallback"] = s.microphone_fallback;
  return o;
}

Json to_json(const SpeechStatus& status) { return speech_status_serialize(status); }

void emit_speech_changed(SpeechState& state) {
  emit_event("speech-changed", speech_status_serialize(speech_status_build(state)));
}

// The last emit is set one second back, more than the 200 ms limit, so the first call passes the
// time check.
DownloadProgressUpdate::DownloadProgressUpdate(SpeechState& state)
    : state_(state), last_emit_(runtime::clock().monotonic() - std::chrono::seconds(1)) {}

// inner is released before the emit: speech_status_build takes the same non-recursive mutex, and a
// thread still holding it would block on itself. Without a download the counts are dropped, but
// the emit check still runs.
void DownloadProgressUpdate::operator()(std::uint64_t received, std::uint64_t total) {
  {
    std::lock_guard lock(state_.inner);
    if (state_.download) {
      state_.download->received = received;
      state_.download->total = total;
    }
  }
  const auto now = runtime::clock().monotonic();
  if (now - last_emit_ >= std::chrono::milliseconds(200) || received == total) {
    emit_speech_changed(state_);
    last_emit_ = runtime::clock().monotonic();
  }
}

void engine_unload(EngineSlot& slot, const std::optional<std::string>& model) {
  // Declared before the lock and so destroyed after it: if this was the last reference, the engine
  // is freed with the slot already unlocked.
  std::shared_ptr<SpeechEngine> dropped;
  std::lock_guard lock(slot.mutex);
  if (!slot.engine) return;
  if (model && slot.model != *model) return;
  dropped = std::move(slot.engine);
  slot.engine.reset();
}

}  // namespace torvelle::speech
