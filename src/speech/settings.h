// The dictation settings file, the two-entry model catalogue and the accepted language codes.
// Settings live only in "settings.json" of the speech folder: every reader reads the file again,
// and a missing or invalid file means the defaults. Stateless; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "lib/error.h"

namespace torvelle::speech {

struct ModelInfo {
  std::string_view id;
  std::string_view name_pl;
  std::string_view name_en;
  std::string_view note_pl;
  std::string_view note_en;
  std::string_view file;
  std::uint64_t size;
  std::string_view sha256;
};

// The catalogue, in the order the status lists it.
std::span<const ModelInfo> speech_models();
// Replaces file, size and digest of entries from "id=file|size|sha256,..." (torvelle-headless's
// test catalogue only; call before anything reads the catalogue). False when the text is not of
// that form; entries before the fault are replaced.
bool speech_catalogue_override(std::string_view entries);
const ModelInfo* speech_model_find(std::string_view id);
// dir / (id + ".gguf") and dir / (file + ".part").
std::filesystem::path model_file_path(const std::filesystem::path& dir, const ModelInfo& model);
std::filesystem::path model_partial_path(const std::filesystem::path& dir, const ModelInfo& model);
// A regular file (not a directory, not a symbolic link) at `path`.
bool model_installed(const std::filesystem::path& path);

// The 100 language codes in the order of their language tokens.
std::span<const std::string_view> speech_language_codes();
// "auto" or one of the codes, compared exactly.
bool speech_language_accepted(std::string_view code);

struct Microphone {
  std::string id;
  std::string name;
  bool operator==(const Microphone&) const = default;
};

struct SpeechSettings {
  std::string model;
  std::string language;
  std::optional<Microphone> microphone;
  bool operator==(const SpeechSettings&) const = default;
};

// Never fails: anything but a valid file gives the defaults ("small", the UI language's code, no
// microphone).
SpeechSettings speech_settings_load(const std::filesystem::path& dir);
// Writes through "settings.json.tmp" and a rename; fails with the system's error text.
Status speech_settings_save(const std::filesystem::path& dir, const SpeechSettings& settings);

}  // namespace torvelle::speech
