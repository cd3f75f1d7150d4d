/*
 * Turns a GGUF model file into a SpeechEngine and converts vocabulary entries between raw bytes
 * and their printable spelling. Opening goes from cheap to costly: the header alone is read first,
 * so a wrong layout, a missing dimension or an absent vocabulary fails before the tensors are
 * loaded. The mel filters and the network are then built from the weight map, and the special
 * token ids are derived from the vocabulary size.
 */
#include "speech/model/model_file.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <system_error>

#include "i18n/i18n.h"
#include "speech/model/gguf.h"

namespace torvelle::speech::model {
namespace {

// Byte b ↔ code point: printable bytes keep their value, the other 68 take 256, 257, … in order.
struct ByteMap {
  std::uint32_t to_char[256];
  // 256 + 68 entries cover every code point the map can produce; −1 marks those that stand for no
  // byte, such as 32.
  int from_char[324];
  ByteMap() {
    for (int& v : from_char) v = -1;
    std::uint32_t next = 256;
    for (int b = 0; b < 256; ++b) {
      const bool kept = (b >= 33 && b <= 126) || (b >= 161 && b <= 172) || (b >= 174 && b <= 255);
      // Bytes 0 to 32 take 256 to 288, so a space is written as U+0120 and a newline as U+010A.
      to_char[b] = kept ? static_cast<std::uint32_t>(b) : next++;
      from_char[to_char[b]] = b;
    }
  }
};
const ByteMap& byte_map() {
  static const ByteMap m;
  return m;
}

// Handles code points up to 0xFFFF. The byte map yields at most 323, so token texts need one or
// two bytes: 288 becomes C4 A0.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

AppError missing_key(std::string_view key) { return AppError::msg("brak " + std::string(key) + " w pliku modelu"); }

// A key of another type is reported as missing too, so callers have one failure to handle.
Result<std::uint32_t> u32_key(const GgufMetadata& meta, std::string_view key) {
  const GgufValue* v = gguf_find(meta, key);
  if (!v || v->type != GgufType::U32) return missing_key(key);
  return static_cast<std::uint32_t>(v->u);
}

}  // namespace

std::pair<engine::WeightOption, engine::WeightOption> weight_options(const char* value) {
  using engine::WeightOption;
  const std::string_view v = value ? value : "";
  if (v == "enc32") return {WeightOption::F32, WeightOption::Quantised};
  if (v == "f16") return {WeightOption::F16, WeightOption::F16};
  if (v == "f32") return {WeightOption::F32, WeightOption::F32};
  if (v == "q8") return {WeightOption::Quantised, WeightOption::Quantised};
  // Reached for an unset, empty or unrecognised value: a half-float encoder with a quantised
  // decoder.
  return {WeightOption::F16, WeightOption::Quantised};
}

std::string token_bytes_to_text(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char c : bytes) append_utf8(out, byte_map().to_char[static_cast<unsigned char>(c)]);
  return out;
}

// Inverse of token_bytes_to_text: C4 A0 decodes to 288 and comes back as a space. Characters
// outside the map are dropped silently, so a literal space in the text contributes nothing.
std::string token_text_to_bytes(std::string_view text) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::uint32_t cp;
    std::size_t len;
    if (c < 0x80) {
      cp = c;
      len = 1;
    } else if ((c >> 5) == 0x6 && i + 1 < text.size()) {
      cp = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3Fu);
      len = 2;
    } else if ((c >> 4) == 0xE && i + 2 < text.size()) {
      cp = ((c & 0x0Fu) << 12) | ((static_cast<unsigned char>(text[i + 1]) & 0x3Fu) << 6) |
           (static_cast<unsigned char>(text[i + 2]) & 0x3Fu);
      len = 3;
    } else {
      // Four-byte or broken sequences map to no byte.
      len = (c >> 3) == 0x1E ? 4 : 1;
      i += len;
      continue;
    }
    i += len;
    if (cp < 324 && byte_map().from_char[cp] >= 0) out += static_cast<char>(byte_map().from_char[cp]);
  }
  return out;
}

Result<std::unique_ptr<SpeechEngine>> speech_model_open(const std::string& path) {
  const auto [encoder, decoder] = weight_options(std::getenv("QUILLMAR_SPEECH_WEIGHTS"));
  {
    // Opened only to obtain the system's own message, such as a missing file; the scope closes it
    // again before the real reading.
    std::ifstream probe(path, std::ios::binary);
    if (!probe) return AppError::msg(std::error_code(errno, std::generic_category()).message());
  }
  GgufHeader header = TV_TRY(gguf_read_header(path));
  const GgufMetadata& meta = header.metadata;
  const GgufValue* format = gguf_find(meta, "quillmar.format");
  if (!format || format->type != GgufType::U32) return missing_key("quillmar.format");
  if (format->u != 1) {
    return msg_error("plik modelu ma starszy układ — usuń model i pobierz go ponownie",
                     "the model file has an older layout — delete the model and download it again");
  }
  auto engine = std::make_unique<SpeechEngine>();
  engine::ModelDims& dims = engine->dims;
  dims.n_vocab = TV_TRY(u32_key(meta, "whisper.n_vocab"));
  dims.n_mels = TV_TRY(u32_key(meta, "whisper.n_mels"));
  dims.n_audio_ctx = TV_TRY(u32_key(meta, "whisper.n_audio_ctx"));
  dims.n_state = TV_TRY(u32_key(meta, "whisper.n_audio_state"));
  dims.n_audio_head = TV_TRY(u32_key(meta, "whisper.n_audio_head"));
  dims.n_audio_layer = TV_TRY(u32_key(meta, "whisper.n_audio_layer"));
  dims.n_text_ctx = TV_TRY(u32_key(meta, "whisper.n_text_ctx"));
  dims.n_text_head = TV_TRY(u32_key(meta, "whisper.n_text_head"));
  dims.n_text_layer = TV_TRY(u32_key(meta, "whisper.n_text_layer"));
  const GgufValue* tokens = gguf_find(meta, "whisper.tokens");
  if (!tokens || tokens->type != GgufType::Array) {
    return msg_error("brak słownika w pliku modelu", "the model file has no vocabulary");
  }
  engine->vocab.reserve(tokens->items.size());
  for (const GgufValue& item : tokens->items) {
    // An item that is not a string still takes a slot, as an empty text, because a token's id is
    // its position in this vector.
    engine->vocab.push_back(item.type == GgufType::String ? token_text_to_bytes(item.s) : std::string());
  }

  // Reads the file from the start again, header included. The second header is discarded, as the
  // first has already been used.
  auto [full, weights] = TV_TRY(gguf_read(path));
  (void)full;
  auto mel = weights->find("mel_filters");
  if (mel == weights->end()) return missing_tensor("mel_filters");
  engine->mel_filters = stored_tensor_dequantise(mel->second);
  // Widened before multiplying so that a huge n_mels cannot wrap in 32 bits. With 80 mels the
  // tensor must hold 16080 values.
  if (engine->mel_filters.size() != static_cast<std::size_t>(dims.n_mels) * 201) {
    return AppError::msg("shape mismatch for mel_filters");
  }
  engine->network = TV_TRY(engine::build_network(*weights, dims, encoder, decoder));

  // Language tokens sit before the later special tokens, so each extra language shifts those ids
  // by one. A vocabulary of 51865 gives 99 languages, transcribe 50359 and no_timestamps 50363.
  // Smaller vocabularies than 51766 count as 0 languages, which avoids unsigned wrap-around.
  engine->language_count = dims.n_vocab >= 51766 ? dims.n_vocab - 51766 : 0;
  engine->transcribe = 50260 + engine->language_count;
  engine->no_timestamps = 50264 + engine->language_count;
  engine->path = path;
  return engine;
}

}  // namespace torvelle::speech::model
