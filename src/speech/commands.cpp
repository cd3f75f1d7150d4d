/*
 * Carries out the speech settings, download and model removal commands. Those that change
 * something check their arguments first, then write to disk, and only after success announce the
 * change and return a freshly built status. A failed step returns early, so no change event is
 * sent for it. `inner` guards the running download and dictation, and it is held just for looking
 * at them.
 */
#include "speech/commands.h"

#include <system_error>

#include "i18n/i18n.h"
#include "speech/settings.h"

namespace torvelle::speech {
namespace {

AppError unknown_model() { return msg_error("Nieznany model mowy.", "Unknown speech model."); }

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// The first `n` characters (code points) of valid UTF-8 text.
std::string first_chars(std::string_view s, std::size_t n) {
  std::size_t i = 0;
  std::size_t count = 0;
  while (i < s.size() && count < n) {
    const auto c = static_cast<unsigned char>(s[i]);
    // Takes the length from the lead byte, so a character is not split: two characters of "żaba"
    // are three bytes. The min below keeps a sequence cut off at the end within the text.
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : 4;
    i = std::min(s.size(), i + len);
    ++count;
  }
  return std::string(s.substr(0, i));
}

// Deletes `path`; a file that does not exist is no error.
Status remove_file(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::remove(path, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) {
    return AppError::msg(i18n::trf("Nie udało się usunąć modelu: {e}", "Couldn't delete the model: {e}",
                                   {i18n::arg("e", ec.message())}));
  }
  return {};
}

}  // namespace

SpeechStatus speech_status(SpeechState& state) { return speech_status_build(state); }

Result<SpeechStatus> speech_settings_set(SpeechState& state, std::string model, std::string language) {
  if (!speech_model_find(model)) return unknown_model();
  if (!speech_language_accepted(language)) return msg_error("Nieznany język.", "Unknown language.");
  // Loaded so that the stored microphone survives, as saving writes all three values.
  SpeechSettings current = speech_settings_load(state.dir);
  const std::string previous_model = current.model;
  SpeechSettings next{model, language, current.microphone};
  TV_TRY(speech_settings_save(state.dir, next));
  // Comes after the save, so a failed save leaves the loaded engine in place.
  if (model != previous_model) engine_unload(*state.engine);
  emit_speech_changed(state);
  return speech_status_build(state);
}

// A missing or blank id clears the choice. The id is stored as given, without checking that such a
// device is connected.
Result<SpeechStatus> speech_microphone_set(SpeechState& state, std::optional<std::string> id,
                                           std::optional<std::string> name) {
  std::optional<Microphone> mic;
  if (id && !trim(*id).empty()) {
    if (id->size() > 1024) return msg_error("Nieprawidłowy mikrofon.", "Invalid microphone.");
    // The temporary string lives until the end of this statement, so the view from trim stays
    // valid while first_chars copies from it.
    std::string shown = first_chars(trim(name.value_or(std::string())), 200);
    if (shown.empty()) shown = *id;
    mic = Microphone{*id, std::move(shown)};
  }
  SpeechSettings settings = speech_settings_load(state.dir);
  settings.microphone = std::move(mic);
  TV_TRY(speech_settings_save(state.dir, settings));
  emit_speech_changed(state);
  return speech_status_build(state);
}

// Only sets the flag and returns without waiting for the download to end. The lock keeps
// `download` from being replaced between the check and the store.
void speech_download_cancel(SpeechState& state) {
  std::lock_guard lock(state.inner);
  if (state.download) state.download->cancel->store(true);
}

Result<SpeechStatus> speech_remove(SpeechState& state, std::string model) {
  const ModelInfo* info = speech_model_find(model);
  if (!info) return unknown_model();
  {
    std::lock_guard lock(state.inner);
    // Only a download of this same model stands in the way, whereas a dictation blocks the removal
    // of any model.
    if (state.download && state.download->model == model) {
      return AppError::msg("Najpierw przerwij pobieranie tego modelu.");
    }
    if (state.recording || state.transcribing) {
      return msg_error("Trwa dyktowanie — spróbuj za chwilę.", "Dictation is in progress — try again in a moment.");
    }
  }
  // Unloaded before its file is deleted. The partial file goes as well, so no remainder of an
  // interrupted download is left; if deleting the first file fails, the partial one stays.
  engine_unload(*state.engine, model);
  TV_TRY(remove_file(model_file_path(state.dir, *info)));
  TV_TRY(remove_file(model_partial_path(state.dir, *info)));
  emit_speech_changed(state);
  return speech_status_build(state);
}

}  // namespace torvelle::speech
