/*
 * Rewrites a whisper.cpp model as a GGUF file whose tensor names and shapes are those
 * build_network looks up. Both entry points wrap their source in an Input, and convert reads it
 * once from front to back: header, mel filters, vocabulary, then tensors until the bytes run out.
 * Lengths found in the source are checked against left() before memory is reserved for them. The
 * converted model is held in memory, written to a temporary file and then renamed to the target.
 */
#include "speech/model/convert.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <vector>

#include "i18n/i18n.h"
#include "speech/model/gguf.h"
#include "speech/model/model_file.h"

namespace torvelle::speech::model {
namespace {

constexpr std::uint32_t kMagic = 0x67676d6c;
constexpr std::size_t kBuffer = 1 << 20;

AppError damaged() { return msg_error("uszkodzony plik modelu", "damaged model file"); }
// Reads errno, so it must be called straight after the failed call, before another library call
// can change it.
std::string errno_text() { return std::error_code(errno, std::generic_category()).message(); }

// The source's bytes with how many are left; reads past the end fail with the read error.
class Input {
 public:
  virtual ~Input() = default;
  virtual Status read(void* out, std::size_t n) = 0;
  virtual std::uint64_t left() const = 0;
  template <class T>
  Result<T> get() {
    // The bytes are copied as they lie in the source, so T must be a plain type and numbers are
    // taken in the host's byte order.
    T v;
    TV_TRY(read(&v, sizeof v));
    return v;
  }
};

AppError end_of_file() { return AppError::msg(i18n::tr("nieoczekiwany koniec pliku", "unexpected end of file")); }

// Takes ownership of the open stream and closes it on destruction. The size is fixed at
// construction; if the file turns out shorter, fread comes up short without a stream error and the
// read reports an unexpected end.
class FileInput final : public Input {
 public:
  // setvbuf is only valid before the first operation on the stream, hence its place in the
  // constructor.
  explicit FileInput(std::FILE* f, std::uint64_t size) : f_(f), size_(size) { std::setvbuf(f_, nullptr, _IOFBF, kBuffer); }
  ~FileInput() override { std::fclose(f_); }
  Status read(void* out, std::size_t n) override {
    if (n > left()) return end_of_file();
    if (n && std::fread(out, 1, n, f_) != n) return std::ferror(f_) ? AppError::msg(errno_text()) : end_of_file();
    pos_ += n;
    return {};
  }
  std::uint64_t left() const override { return size_ - pos_; }

 private:
  std::FILE* f_;
  std::uint64_t size_;
  std::uint64_t pos_ = 0;
};

// Holds a view and no copy, so the bytes must outlive the reader.
class BytesInput final : public Input {
 public:
  explicit BytesInput(std::string_view b) : b_(b) {}
  Status read(void* out, std::size_t n) override {
    if (n > left()) return end_of_file();
    if (n) std::memcpy(out, b_.data() + pos_, n);
    pos_ += n;
    return {};
  }
  std::uint64_t left() const override { return b_.size() - pos_; }

 private:
  std::string_view b_;
  std::size_t pos_ = 0;
};

// Cuts by length without comparing, so the caller must have matched the prefix with `starts`
// first.
std::string_view rest_after(std::string_view s, std::string_view prefix) { return s.substr(prefix.size()); }
bool starts(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// Renames what follows the block number: "mlp.0.bias" becomes "fc1.bias" and "attn.query.weight"
// becomes "self_attn.q_proj.weight". An unknown part gives nullopt, which makes convert leave the
// tensor out.
std::optional<std::string> block_rest(std::string_view r) {
  struct Swap {
    std::string_view from, to;
  };
  static constexpr Swap kSwaps[] = {{"attn_ln.", "self_attn_layer_norm."},
                                    {"cross_attn_ln.", "encoder_attn_layer_norm."},
                                    {"mlp_ln.", "final_layer_norm."},
                                    {"mlp.0.", "fc1."},
                                    {"mlp.2.", "fc2."}};
  for (const Swap& s : kSwaps) {
    if (starts(r, s.from)) return std::string(s.to) + std::string(rest_after(r, s.from));
  }
  if (starts(r, "attn.") || starts(r, "cross_attn.")) {
    const std::size_t dot = r.find('.');
    const std::string_view att = r.substr(0, dot);
    const std::string_view rem = r.substr(dot + 1);
    const std::size_t dot2 = rem.find('.');
    if (dot2 == std::string_view::npos) return std::nullopt;
    const std::string_view proj = rem.substr(0, dot2);
    const std::string_view leaf = rem.substr(dot2 + 1);
    std::string_view p;
    if (proj == "query") p = "q_proj";
    else if (proj == "key") p = "k_proj";
    else if (proj == "value") p = "v_proj";
    else if (proj == "out") p = "out_proj";
    else return std::nullopt;
    return std::string(att == "attn" ? "self_attn" : "encoder_attn") + "." + std::string(p) + "." + std::string(leaf);
  }
  return std::nullopt;
}

Status convert(Input& in, const std::filesystem::path& target) {
  if (TV_TRY(in.get<std::uint32_t>()) != kMagic) {
    return msg_error("to nie jest plik modelu whisper.cpp", "not a whisper.cpp model file");
  }
  std::uint32_t h[11];
  TV_TRY(in.read(h, sizeof h));
  const std::uint32_t n_vocab = h[0], n_audio_state = h[2], n_text_state = h[6];
  // English-only Whisper models have 51864 tokens, one below this limit. The two widths must agree
  // because the output stores a single one for encoder and decoder.
  if (n_vocab < 51865 || n_audio_state != n_text_state) {
    return msg_error("nieobsługiwany model (potrzebny wielojęzyczny Whisper)",
                     "unsupported model (a multilingual Whisper model is required)");
  }
  const std::uint32_t n_mel = TV_TRY(in.get<std::uint32_t>());
  const std::uint32_t n_fft = TV_TRY(in.get<std::uint32_t>());
  // Two 32-bit counts cannot overflow a 64-bit product, and dividing left() by 4 avoids
  // multiplying the count further. A damaged count is thus refused before the vector is allocated.
  const std::uint64_t filter_count = static_cast<std::uint64_t>(n_mel) * n_fft;
  if (filter_count > in.left() / 4) return end_of_file();
  std::vector<float> filters(static_cast<std::size_t>(filter_count));
  TV_TRY(in.read(filters.data(), filters.size() * 4));

  const std::uint32_t vocab_count = TV_TRY(in.get<std::uint32_t>());
  // Each token takes at least the 4 bytes of its length, so a count above left() / 4 cannot be
  // genuine and never reaches reserve.
  if (vocab_count > in.left() / 4) return end_of_file();
  std::vector<std::string> vocab;
  vocab.reserve(vocab_count);
  for (std::uint32_t i = 0; i < vocab_count; ++i) {
    const std::uint32_t len = TV_TRY(in.get<std::uint32_t>());
    if (len > in.left()) return end_of_file();
    std::string bytes(len, '\0');
    TV_TRY(in.read(bytes.data(), len));
    vocab.push_back(token_bytes_to_text(bytes));
  }

  std::vector<std::pair<std::string, StoredTensor>> tensors;
  for (;;) {
    // No tensor count is read; the list ends exactly where the source does. Leftover bytes are
    // parsed as another tensor header and end in an error if they do not form one.
    if (in.left() == 0) break;
    const std::uint32_t n_dims = TV_TRY(in.get<std::uint32_t>());
    const std::uint32_t name_len = TV_TRY(in.get<std::uint32_t>());
    const std::uint32_t type_id = TV_TRY(in.get<std::uint32_t>());
    auto type = ggml_type_from_id(type_id);
    if (!type) return AppError::msg("nieobsługiwany typ wag (" + std::to_string(type_id) + ")");
    if (n_dims < 1 || n_dims > 4 || name_len > 256) return damaged();
    std::vector<std::uint64_t> shape;
    std::uint64_t elements = 1;
    for (std::uint32_t d = 0; d < n_dims; ++d) {
      const std::uint32_t dim = TV_TRY(in.get<std::uint32_t>());
      if (__builtin_mul_overflow(elements, static_cast<std::uint64_t>(dim), &elements)) return damaged();
      // The source lists the innermost dimension first, so inserting at the front reverses the
      // order: 512 then 2048 becomes {2048, 512}, the (out, in) order the network expects.
      shape.insert(shape.begin(), dim);
    }
    std::string raw(name_len, '\0');
    TV_TRY(in.read(raw.data(), name_len));
    const GgmlTypeInfo info = ggml_type_info(*type);
    // Sizes count whole blocks. For a type with 32 elements in 18 bytes, 64 elements make 2 blocks
    // and 36 bytes.
    const std::uint64_t bytes = elements / info.block_elements * info.block_bytes;
    if (bytes > in.left()) return end_of_file();
    std::vector<std::uint8_t> data(static_cast<std::size_t>(bytes));
    TV_TRY(in.read(data.data(), data.size()));
    // The name is judged only after the data has been read, because the reader cannot skip: an
    // unwanted tensor must still be consumed to reach the next one.
    auto name = whisper_tensor_name(raw);
    if (!name) continue;
    if (name->find(".conv") != std::string::npos && name->size() >= 5 && name->ends_with(".bias")) {
      // whisper.cpp stores a conv bias as (1, channels); ours is (channels). A bias of one channel
      // keeps its one dimension: a tensor of none is no GGUF tensor, and the reader refuses it.
      std::erase(shape, 1u);
      if (shape.empty()) shape.push_back(1);
    }
    auto made = stored_tensor_make(*type, std::move(shape), std::move(data));
    if (!made.ok()) return AppError::msg(raw + ": " + made.error().text());
    tensors.emplace_back(std::move(*name), std::move(made).value());
  }
  if (tensors.empty()) return msg_error("plik modelu nie zawiera wag", "the model file has no weights");
  StoredTensor mel = stored_tensor_f32({n_mel, n_fft}, filters);

  GgufMetadata meta;
  meta.emplace_back("quillmar.format", GgufValue::u32(1));
  const char* keys[] = {"whisper.n_vocab",     "whisper.n_audio_ctx", "whisper.n_audio_state",
                        "whisper.n_audio_head", "whisper.n_audio_layer", "whisper.n_text_ctx",
                        "whisper.n_text_head", "whisper.n_text_layer", "whisper.n_mels"};
  // h[6] is left out because it was checked to equal h[2]. The order must follow `keys`, as the
  // two arrays are paired by index.
  const std::uint32_t values[] = {h[0], h[1], h[2], h[3], h[4], h[5], h[7], h[8], h[9]};
  for (int i = 0; i < 9; ++i) meta.emplace_back(keys[i], GgufValue::u32(values[i]));
  meta.emplace_back("whisper.tokens", GgufValue::strings(std::move(vocab)));

  // The list points into `tensors` and `mel`, so neither may change or go away before gguf_write
  // returns.
  std::vector<std::pair<std::string, const StoredTensor*>> list;
  for (const auto& [name, t] : tensors) list.emplace_back(name, &t);
  list.emplace_back("mel_filters", &mel);

  std::filesystem::path tmp = target;
  // The temporary file sits beside the target ("small.gguf" gives "small.gguf.part"), so the
  // rename stays within one directory. A failed write removes it and leaves an existing target
  // untouched.
  tmp.replace_extension("gguf.part");
  if (Status written = gguf_write(tmp, meta, list); !written.ok()) {
    std::error_code ignored;
    std::filesystem::remove(tmp, ignored);
    return written;
  }
  std::error_code ec;
  std::filesystem::rename(tmp, target, ec);
  if (ec) return AppError::msg(ec.message());
  return {};
}

}  // namespace

// Maps a source name to the network's, for example "decoder.blocks.3.cross_attn.query.weight" to
// "model.decoder.layers.3.encoder_attn.q_proj.weight". nullopt means the tensor is not carried
// over; that includes the encoder's positional table, which build_network computes.
std::optional<std::string> whisper_tensor_name(std::string_view name) {
  if (name == "encoder.positional_embedding") return std::nullopt;
  const std::size_t dot = name.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const std::string_view part = name.substr(0, dot);
  const std::string_view rest = name.substr(dot + 1);
  if (part != "encoder" && part != "decoder") return std::nullopt;
  std::string out = "model." + std::string(part) + ".";
  if (rest == "positional_embedding") return out + "embed_positions.weight";
  // The prefix is tested with its dot but cut without it, so the dot stays in the result:
  // "token_embedding.weight" gives "embed_tokens.weight".
  if (starts(rest, "token_embedding.")) return out + "embed_tokens" + std::string(rest_after(rest, "token_embedding"));
  if (starts(rest, "ln_post.")) return out + "layer_norm" + std::string(rest_after(rest, "ln_post"));
  if (starts(rest, "ln.")) return out + "layer_norm" + std::string(rest_after(rest, "ln"));
  if (starts(rest, "conv")) return out + std::string(rest);
  if (starts(rest, "blocks.")) {
    const std::string_view after = rest_after(rest, "blocks.");
    const std::size_t d2 = after.find('.');
    if (d2 == std::string_view::npos) return std::nullopt;
    auto br = block_rest(after.substr(d2 + 1));
    if (!br) return std::nullopt;
    return out + "layers." + std::string(after.substr(0, d2)) + "." + *br;
  }
  return std::nullopt;
}

Status model_convert(const std::filesystem::path& source, const std::filesystem::path& target) {
  std::FILE* f = std::fopen(source.c_str(), "rb");
  if (!f) return AppError::msg(errno_text());
  std::error_code ec;
  const auto size = std::filesystem::file_size(source, ec);
  if (ec) {
    // No FileInput owns the stream yet, so this path has to close it by hand; from the
    // construction below on, the destructor does.
    std::fclose(f);
    return AppError::msg(ec.message());
  }
  FileInput in(f, size);
  return convert(in, target);
}

Status model_convert_bytes(std::string_view source, const std::filesystem::path& target) {
  BytesInput in(source);
  return convert(in, target);
}

}  // namespace torvelle::speech::model
