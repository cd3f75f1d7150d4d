// SpeechState: the dictation managed object; the speech dictation subsystem fills in capture,
// models and downloads. What exists already: the models folder ("speech" in the data directory,
// not created at registration). Immutable after registration.
#pragma once

#include <filesystem>

namespace torvelle {

struct SpeechState {
  std::filesystem::path models_dir;
};

}  // namespace torvelle
