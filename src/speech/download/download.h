// The model download: fetching a catalogue file over HTTPS into "<file>.part" with resume,
// checking its SHA-256 while it streams, and converting it into the installed model. Runs as a
// runtime task; only the conversion runs on a blocking thread. `inner` is taken only for the
// short updates of the download entry. Any thread.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "speech/settings.h"
#include "speech/speech_state.h"

namespace torvelle::speech::download {

// The model repository endpoint (ends with "/") and the pinned revision.
struct DownloadConfig {
  std::string endpoint;
  std::string revision;
  // A transfer that delivers nothing for this long fails as a time-out.
  long stall_seconds = 60;
};
DownloadConfig download_config();
// Replaces the endpoint (torvelle-headless and tests only).
void download_config_set(DownloadConfig config);

void model_download(SpeechState& state, const ModelInfo& model, std::shared_ptr<std::atomic<bool>> cancel);

}  // namespace torvelle::speech::download
