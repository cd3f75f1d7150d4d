/*
 * Keeps the catalogue of downloadable speech models, the accepted language codes and the user's
 * choice of model, language and microphone in settings.json. Loading never fails: whatever cannot
 * be read or validated yields defaults based on the interface language. Saving reports its errors
 * and replaces the file by a rename. The catalogue is shared without a lock, so an override has to
 * finish before other threads read it.
 */
#include "speech/settings.h"

#include <cstdlib>
#include <deque>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <system_error>

#include "i18n/i18n.h"
#include "lib/json.h"

namespace torvelle::speech {
namespace {

// Digests of the published q8_0 files at the pinned revision of the model repository. Written
// only by speech_catalogue_override before the first reader.
std::array<ModelInfo, 2> kModels{{
    {"small", "Dokładny (Whisper small)", "Accurate (Whisper small)",
     "Dobrze rozpoznaje polski. Kilkanaście sekund mowy zamienia na tekst w kilka sekund.",
     "Recognizes speech well. Turns a dozen or so seconds of speech into text in a few seconds.",
     "ggml-small-q8_0.bin", 264464607, "49c8fb02b65e6049d5fa6c04f81f53b867b5ec9540406812c643f177317f779f"},
    {"base", "Szybki (Whisper base)", "Fast (Whisper base)",
     "Mniejszy i ok. 2–3 razy szybszy, ale częściej myli końcówki i nazwy.",
     "Smaller and about 2–3 times faster, but makes more mistakes with word endings and names.",
     "ggml-base-q8_0.bin", 81768585, "c577b9a86e7e048a0b7eada054f4dd79a56bbfa911fbdacf900ac5b567cbb7d9"},
}};

// "auto" is absent here; speech_language_accepted admits it separately, so code listing these
// entries has to offer it itself.
constexpr std::array<std::string_view, 100> kLanguages{
    "en", "zh", "de", "es", "ru", "ko", "fr", "ja", "pt", "tr", "pl", "ca", "nl", "ar", "sv", "it", "id",
    "hi", "fi", "vi", "he", "uk", "el", "ms", "cs", "ro", "da", "hu", "ta", "no", "th", "ur", "hr", "bg",
    "lt", "la", "mi", "ml", "cy", "sk", "te", "fa", "lv", "bn", "sr", "az", "sl", "kn", "et", "mk", "br",
    "eu", "is", "hy", "ne", "mn", "bs", "kk", "sq", "sw", "gl", "mr", "pa", "si", "km", "sn", "yo", "so",
    "af", "oc", "ka", "be", "tg", "sd", "gu", "am", "yi", "lo", "uz", "fo", "ht", "ps", "tk", "nn", "mt",
    "sa", "lb", "my", "bo", "tl", "mg", "as", "tt", "haw", "ln", "ha", "ba", "jw", "su", "yue"};

// The model named here must remain an id in kModels, since parse would reject it on the next load
// after a save.
SpeechSettings defaults() {
  SpeechSettings s;
  s.model = "small";
  switch (i18n::ui_language()) {
    case i18n::kEnglish: s.language = "en"; break;
    case i18n::kGerman: s.language = "de"; break;
    default: s.language = "pl"; break;
  }
  return s;
}

// All or nothing: one missing or invalid field discards the whole text, so settings are never
// mixed with defaults. Only the microphone may be absent or null, and then none is chosen.
std::optional<SpeechSettings> parse(const std::string& text) {
  Result<Json> parsed = json_parse_strict(text);
  if (!parsed.ok() || !parsed.value().is_object()) return std::nullopt;
  const Json& o = parsed.value();
  auto model = json_get_string(o, "model");
  auto language = json_get_string(o, "language");
  if (!model.ok() || !language.ok()) return std::nullopt;
  SpeechSettings s{std::move(model).value(), std::move(language).value(), std::nullopt};
  if (const Json* mic = json_find(o, "microphone"); mic && !mic->is_null()) {
    if (!mic->is_object()) return std::nullopt;
    auto id = json_get_string(*mic, "id");
    auto name = json_get_string(*mic, "name");
    if (!id.ok() || !name.ok()) return std::nullopt;
    s.microphone = Microphone{std::move(id).value(), std::move(name).value()};
  }
  // Checked against the current tables, so a file naming a model or language since removed falls
  // back to defaults.
  if (!speech_model_find(s.model) || !speech_language_accepted(s.language)) return std::nullopt;
  return s;
}

}  // namespace

std::span<const ModelInfo> speech_models() { return kModels; }

// Entries have the form id=file|size|digest, separated by commas. In "small=a.bin|123|ab" the
// marks are at 5, 11 and 15, giving file "a.bin", size 123 and digest "ab". Entries apply as they
// are read, so those before a bad one stay in force when false is returned. Empty input changes
// nothing and returns true.
bool speech_catalogue_override(std::string_view entries) {
  // A deque does not move its existing strings when it grows at the end, so the catalogue can keep
  // referring to them. A vector could relocate them.
  static std::deque<std::string> kept;  // the overriding texts live as long as the catalogue
  for (std::string_view rest = entries; !rest.empty();) {
    const std::size_t comma = rest.find(',');
    std::string_view entry = rest.substr(0, comma);
    // The last entry has no comma; npos + 1 would wrap to 0 and start the whole text again.
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    const std::size_t eq = entry.find('=');
    const std::size_t bar1 = entry.find('|');
    // The same wrap is avoided here: without a first bar, the search would restart at the
    // beginning of the entry.
    const std::size_t bar2 = bar1 == std::string_view::npos ? bar1 : entry.find('|', bar1 + 1);
    if (eq == std::string_view::npos || bar1 == std::string_view::npos || bar2 == std::string_view::npos) return false;
    ModelInfo* m = nullptr;
    for (ModelInfo& candidate : kModels) {
      if (candidate.id == entry.substr(0, eq)) m = &candidate;
    }
    const std::string size(entry.substr(bar1 + 1, bar2 - bar1 - 1));
    char* end = nullptr;
    const unsigned long long bytes = std::strtoull(size.c_str(), &end, 10);
    // end stops at the first character that is not part of the number, so "12x" is refused. Empty
    // text needs its own test, because there end already points at the terminator.
    if (!m || size.empty() || *end != '\0') return false;
    m->file = kept.emplace_back(entry.substr(eq + 1, bar1 - eq - 1));
    m->size = bytes;
    m->sha256 = kept.emplace_back(entry.substr(bar2 + 1));
  }
  return true;
}

const ModelInfo* speech_model_find(std::string_view id) {
  for (const ModelInfo& m : kModels) {
    if (m.id == id) return &m;
  }
  return nullptr;
}

// Named after the id, not the download's file name, so an override of the file leaves the
// installed path unchanged: "small" gives small.gguf.
std::filesystem::path model_file_path(const std::filesystem::path& dir, const ModelInfo& model) {
  return dir / (std::string(model.id) + ".gguf");
}

// Follows the catalogue's file name instead, so changing that name also changes where a partial
// download is looked for.
std::filesystem::path model_partial_path(const std::filesystem::path& dir, const ModelInfo& model) {
  return dir / (std::string(model.file) + ".part");
}

bool model_installed(const std::filesystem::path& path) {
  std::error_code ec;
  // Links are not followed, so a symbolic link to a model does not count as installed. A missing
  // file or a failed query gives another type and so false, without throwing.
  return std::filesystem::symlink_status(path, ec).type() == std::filesystem::file_type::regular;
}

std::span<const std::string_view> speech_language_codes() { return kLanguages; }

bool speech_language_accepted(std::string_view code) {
  if (code == "auto") return true;
  for (std::string_view c : kLanguages) {
    if (c == code) return true;
  }
  return false;
}

SpeechSettings speech_settings_load(const std::filesystem::path& dir) {
  std::ifstream in(dir / "settings.json", std::ios::binary);
  if (!in) return defaults();
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return defaults();
  if (auto s = parse(text)) return *std::move(s);
  return defaults();
}

Status speech_settings_save(const std::filesystem::path& dir, const SpeechSettings& settings) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return AppError::msg(ec.message());
  Json o = Json::object();
  o["model"] = settings.model;
  o["language"] = settings.language;
  if (settings.microphone) {
    Json mic = Json::object();
    mic["id"] = settings.microphone->id;
    mic["name"] = settings.microphone->name;
    o["microphone"] = std::move(mic);
  } else {
    // Written explicitly as null, which parse reads as no microphone.
    o["microphone"] = nullptr;
  }
  std::string text = TV_TRY(json_dump(o, 2));
  // Kept in the same directory so that the rename stays within one file system and replaces the
  // old file in one step; a failed write leaves the previous settings in place.
  const std::filesystem::path tmp = dir / "settings.json.tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) return AppError::msg(std::error_code(errno, std::generic_category()).message());
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Pushes buffered data out now, so that a full disk shows in the stream state before the
    // rename. The destructor would swallow the error.
    out.flush();
    if (!out) return AppError::msg(std::error_code(errno, std::generic_category()).message());
  }
  std::filesystem::rename(tmp, dir / "settings.json", ec);
  if (ec) return AppError::msg(ec.message());
  return {};
}

}  // namespace torvelle::speech
