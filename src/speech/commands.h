// The dictation commands of the front end. They need no profile and work while it is locked;
// all of them act on the one SpeechState and announce changes with "speech-changed".
// speech_status, speech_microphone_set, speech_download and speech_download_cancel run on the
// main thread; the rest run as runtime tasks.
#pragma once

#include <optional>
#include <string>

#include "lib/app.h"
#include "lib/error.h"
#include "lib/json_fwd.h"
#include "speech/speech_state.h"
#include "speech/status.h"

namespace torvelle::speech {

SpeechStatus speech_status(SpeechState& state);
Result<SpeechStatus> speech_settings_set(SpeechState& state, std::string model, std::string language);
Result<SpeechStatus> speech_microphone_set(SpeechState& state, std::optional<std::string> id,
                                           std::optional<std::string> name);
void speech_download_cancel(SpeechState& state);
Result<SpeechStatus> speech_remove(SpeechState& state, std::string model);

// The input devices (blocking listing on a blocking thread).
Result<Json> speech_microphones();
Result<SpeechStatus> speech_download(SpeechState& state, std::string model);
Result<SpeechStatus> speech_start(App& app);
// {text, language} of the recording.
Result<Json> speech_stop(App& app);
void speech_cancel(App& app);

}  // namespace torvelle::speech
