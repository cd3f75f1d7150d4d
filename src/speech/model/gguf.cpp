/*
 * Reads GGUF model files into a header and a map of tensors, and writes them back. Both readers go
 * through a Source, over a file or memory, that knows how many bytes remain; parse_header takes
 * the metadata and tensor descriptions in file order, then read_all seeks to each tensor's data.
 * Counts and lengths are compared with the remaining bytes before anything is allocated for them.
 * gguf_write lays out the same sequence through a buffering Writer. Shapes are outermost first in
 * memory and innermost first in the file, so both directions reverse them.
 */
#include "speech/model/gguf.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "i18n/i18n.h"

namespace torvelle::speech::model {
namespace {

constexpr std::uint32_t kGgufMagic = 0x46554747;  // "GGUF"
constexpr std::uint64_t kAlignment = 32;
constexpr std::size_t kGgufBuffer = 1 << 20;
// Deeper arrays than this are no part of any model file and would only feed a recursion.
constexpr int kMaxArrayDepth = 4;

AppError gguf_damaged() { return msg_error("uszkodzony plik modelu", "damaged model file"); }

// Call it right after the failing operation, before another library call can change errno.
std::string gguf_errno_text() { return std::error_code(errno, std::generic_category()).message(); }

// Where the bytes come from: a file or memory; both know how many bytes are left.
class Source {
 public:
  virtual ~Source() = default;
  virtual Status read(void* out, std::size_t n) = 0;
  virtual Status seek(std::uint64_t pos) = 0;
  virtual std::uint64_t tell() const = 0;
  virtual std::uint64_t size() const = 0;
  std::uint64_t left() const { return size() > tell() ? size() - tell() : 0; }

  // Copies raw bytes into T, so T must be trivially copyable and numbers are taken in the host's
  // byte order.
  template <class T>
  Result<T> get() {
    T v;
    TV_TRY(read(&v, sizeof v));
    return v;
  }
};

class FileSource final : public Source {
 public:
  static Result<std::unique_ptr<FileSource>> open(const std::filesystem::path& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return AppError::msg(gguf_errno_text());
    // Ownership passes to the object at once, so the error returns below close the file through
    // the destructor.
    auto s = std::unique_ptr<FileSource>(new FileSource(f));
    // setvbuf has to come before any other operation on the stream, hence before the seeks that
    // measure the file.
    std::setvbuf(f, nullptr, _IOFBF, kGgufBuffer);
    if (std::fseek(f, 0, SEEK_END) != 0) return AppError::msg(gguf_errno_text());
    const long end = std::ftell(f);
    if (end < 0 || std::fseek(f, 0, SEEK_SET) != 0) return AppError::msg(gguf_errno_text());
    s->size_ = static_cast<std::uint64_t>(end);
    return s;
  }
  ~FileSource() override { std::fclose(f_); }
  Status read(void* out, std::size_t n) override {
    // Tested against the size measured at opening; a file that has shrunk since then is caught by
    // the short fread below.
    if (n > left()) return gguf_damaged();
    if (n && std::fread(out, 1, n, f_) != n) return AppError::msg(std::ferror(f_) ? gguf_errno_text() : "unexpected end of file");
    pos_ += n;
    return {};
  }
  Status seek(std::uint64_t pos) override {
    if (pos > size_) return gguf_damaged();
    // The cast to long cannot overflow, because pos is at most size_, which itself came from
    // ftell.
    if (std::fseek(f_, static_cast<long>(pos), SEEK_SET) != 0) return AppError::msg(gguf_errno_text());
    pos_ = pos;
    return {};
  }
  std::uint64_t tell() const override { return pos_; }
  std::uint64_t size() const override { return size_; }

 private:
  explicit FileSource(std::FILE* f) : f_(f) {}
  std::FILE* f_;
  std::uint64_t pos_ = 0;
  std::uint64_t size_ = 0;
};

// Holds only a view, so the bytes must outlive the source.
class MemorySource final : public Source {
 public:
  explicit MemorySource(std::string_view bytes) : bytes_(bytes) {}
  Status read(void* out, std::size_t n) override {
    if (n > left()) return gguf_damaged();
    if (n) std::memcpy(out, bytes_.data() + pos_, n);
    pos_ += n;
    return {};
  }
  Status seek(std::uint64_t pos) override {
    if (pos > bytes_.size()) return gguf_damaged();
    pos_ = pos;
    return {};
  }
  std::uint64_t tell() const override { return pos_; }
  std::uint64_t size() const override { return bytes_.size(); }

 private:
  std::string_view bytes_;
  std::uint64_t pos_ = 0;
};

Result<std::string> read_string(Source& src) {
  const std::uint64_t len = TV_TRY(src.get<std::uint64_t>());
  // Without this test a damaged length would ask for a huge string before the read could fail.
  if (len > src.left()) return gguf_damaged();
  std::string s(static_cast<std::size_t>(len), '\0');
  TV_TRY(src.read(s.data(), s.size()));
  return s;
}

// The smallest number of bytes one value of `type` takes, to cap array counts.
std::uint64_t min_bytes(GgufType type) {
  // A string takes at least its 8-byte length, and an array its 4-byte item type plus its 8-byte
  // count.
  switch (type) {
    case GgufType::U8: case GgufType::I8: case GgufType::Bool: return 1;
    case GgufType::U16: case GgufType::I16: return 2;
    case GgufType::U32: case GgufType::I32: case GgufType::F32: return 4;
    case GgufType::String: case GgufType::U64: case GgufType::I64: case GgufType::F64: return 8;
    case GgufType::Array: return 12;
  }
  return 1;
}

// Reads one value whose type id the caller has already consumed. Unsigned numbers and Bool go to
// u, signed ones to i, floating ones to f; write_value picks the same fields. Bool is kept as its
// raw byte.
Result<GgufValue> read_value(Source& src, std::uint32_t type_id, int depth) {
  if (type_id > 12) return AppError::msg("unknown GGUF value type " + std::to_string(type_id));
  GgufValue v;
  v.type = static_cast<GgufType>(type_id);
  switch (v.type) {
    case GgufType::U8: v.u = TV_TRY(src.get<std::uint8_t>()); break;
    case GgufType::I8: v.i = TV_TRY(src.get<std::int8_t>()); break;
    case GgufType::U16: v.u = TV_TRY(src.get<std::uint16_t>()); break;
    case GgufType::I16: v.i = TV_TRY(src.get<std::int16_t>()); break;
    case GgufType::U32: v.u = TV_TRY(src.get<std::uint32_t>()); break;
    case GgufType::I32: v.i = TV_TRY(src.get<std::int32_t>()); break;
    case GgufType::F32: v.f = TV_TRY(src.get<float>()); break;
    case GgufType::Bool: v.u = TV_TRY(src.get<std::uint8_t>()); break;
    case GgufType::String: v.s = TV_TRY(read_string(src)); break;
    case GgufType::U64: v.u = TV_TRY(src.get<std::uint64_t>()); break;
    case GgufType::I64: v.i = TV_TRY(src.get<std::int64_t>()); break;
    case GgufType::F64: v.f = TV_TRY(src.get<double>()); break;
    case GgufType::Array: {
      // The outermost value has depth 0, so four nested arrays pass and a fifth is refused.
      if (depth >= kMaxArrayDepth) return gguf_damaged();
      const std::uint32_t item = TV_TRY(src.get<std::uint32_t>());
      if (item > 12) return AppError::msg("unknown GGUF value type " + std::to_string(item));
      v.item_type = static_cast<GgufType>(item);
      const std::uint64_t count = TV_TRY(src.get<std::uint64_t>());
      // Dividing the remaining bytes avoids the overflow that count times size could have. With
      // 100 bytes left, an array of U32 may claim at most 25 items.
      if (count > src.left() / min_bytes(v.item_type)) return gguf_damaged();
      v.items.reserve(static_cast<std::size_t>(count));
      for (std::uint64_t k = 0; k < count; ++k) v.items.push_back(TV_TRY(read_value(src, item, depth + 1)));
      break;
    }
  }
  return v;
}

struct TensorInfo {
  std::string name;
  GgmlType type;
  std::vector<std::uint64_t> shape;  // outermost first
  // Counted from data_start, not from the beginning of the file.
  std::uint64_t offset;
  std::uint64_t bytes;
};

struct Parsed {
  GgufHeader header;
  std::vector<TensorInfo> tensors;
  std::uint64_t data_start = 0;
};

// Leaves the source just past the last part it read. Without with_tensors it stops after the
// metadata, and tensors and data_start keep their empty defaults, though the tensor count is still
// checked.
Result<Parsed> parse_header(Source& src, bool with_tensors) {
  Parsed p;
  const std::uint32_t magic = TV_TRY(src.get<std::uint32_t>());
  if (magic != kGgufMagic) return AppError::msg(i18n::tr("to nie jest plik GGUF", "not a GGUF file"));
  p.header.version = TV_TRY(src.get<std::uint32_t>());
  if (p.header.version < 2 || p.header.version > 3) {
    return AppError::msg("unsupported GGUF version " + std::to_string(p.header.version));
  }
  const std::uint64_t n_tensors = TV_TRY(src.get<std::uint64_t>());
  const std::uint64_t n_kv = TV_TRY(src.get<std::uint64_t>());
  // A key-value pair takes at least 12 bytes, a tensor description at least 24.
  if (n_kv > src.left() / 12 || n_tensors > src.left() / 24) return gguf_damaged();
  std::uint64_t alignment = kAlignment;
  for (std::uint64_t k = 0; k < n_kv; ++k) {
    std::string key = TV_TRY(read_string(src));
    const std::uint32_t type = TV_TRY(src.get<std::uint32_t>());
    GgufValue value = TV_TRY(read_value(src, type, 0));
    // The alignment has to be known before data_start is computed. An entry of another type is
    // ignored and leaves 32 in force; if the key occurs twice, the later one counts.
    if (key == "general.alignment" && value.type == GgufType::U32) {
      if (value.u == 0 || (value.u & (value.u - 1)) != 0) return gguf_damaged();
      alignment = value.u;
    }
    p.header.metadata.emplace_back(std::move(key), std::move(value));
  }
  if (!with_tensors) return p;
  for (std::uint64_t t = 0; t < n_tensors; ++t) {
    TensorInfo info;
    info.name = TV_TRY(read_string(src));
    const std::uint32_t n_dims = TV_TRY(src.get<std::uint32_t>());
    if (n_dims == 0 || n_dims > 4) return gguf_damaged();
    std::uint64_t elements = 1;
    for (std::uint32_t d = 0; d < n_dims; ++d) {
      const std::uint64_t dim = TV_TRY(src.get<std::uint64_t>());
      if (__builtin_mul_overflow(elements, dim, &elements)) return gguf_damaged();
      // Inserting at the front reverses the file's order: dimensions stored as 3, 5 become the
      // shape {5, 3}, five rows of three.
      info.shape.insert(info.shape.begin(), dim);
    }
    const std::uint32_t type_id = TV_TRY(src.get<std::uint32_t>());
    auto type = ggml_type_from_id(type_id);
    if (!type) return AppError::msg("nieobsługiwany typ wag (" + std::to_string(type_id) + ")");
    info.type = *type;
    // The total alone is not enough: 4 rows of 8 make 32 elements, one whole block, yet no row
    // could then be addressed by itself.
    if (ggml_type_info(info.type).block_elements > 1 && info.shape.back() % 32 != 0) return gguf_damaged();
    auto bytes = ggml_row_bytes(info.type, elements);
    if (!bytes) return gguf_damaged();
    info.bytes = *bytes;
    info.offset = TV_TRY(src.get<std::uint64_t>());
    p.tensors.push_back(std::move(info));
  }
  const std::uint64_t pos = src.tell();
  // Rounds up to the alignment: a description ending at byte 1000 with alignment 32 puts the data
  // at 1024.
  p.data_start = (pos + alignment - 1) / alignment * alignment;
  return p;
}

Result<std::pair<GgufHeader, std::shared_ptr<const WeightMap>>> read_all(Source& src) {
  Parsed p = TV_TRY(parse_header(src, true));
  auto map = std::make_shared<WeightMap>();
  for (TensorInfo& info : p.tensors) {
    std::uint64_t start;
    // The order matters: the sum must not wrap, and start must be within the file before size() -
    // start is a valid unsigned difference. Comparing with that difference avoids a second
    // addition that could overflow.
    if (__builtin_add_overflow(p.data_start, info.offset, &start) || start > src.size() ||
        info.bytes > src.size() - start) {
      return AppError::msg("tensor " + info.name + " needs more bytes than the file holds");
    }
    TV_TRY(src.seek(start));
    StoredTensor t;
    t.type = info.type;
    t.shape = std::move(info.shape);
    t.data.resize(static_cast<std::size_t>(info.bytes));
    TV_TRY(src.read(t.data.data(), t.data.size()));
    (*map)[info.name] = std::move(t);
  }
  return std::pair{std::move(p.header), std::shared_ptr<const WeightMap>(std::move(map))};
}

// Collects output in one buffer and remembers the first failed write, so callers check ok() once
// after the final flush. The file stays owned by the caller.
class Writer {
 public:
  explicit Writer(std::FILE* f) : f_(f) { buf_.reserve(kGgufBuffer); }
  void put(const void* p, std::size_t n) {
    const auto* b = static_cast<const std::uint8_t*>(p);
    while (n) {
      // At least one byte is always free here, because a full buffer is flushed and emptied below;
      // large tensors pass through in pieces.
      const std::size_t take = std::min(n, kGgufBuffer - buf_.size());
      buf_.insert(buf_.end(), b, b + take);
      b += take;
      n -= take;
      written_ += take;
      if (buf_.size() == kGgufBuffer) flush();
    }
  }
  template <class T>
  void put(T v) {
    put(&v, sizeof v);
  }
  void put_string(std::string_view s) {
    put<std::uint64_t>(s.size());
    put(s.data(), s.size());
  }
  void pad() {
    static const std::uint8_t zeros[kAlignment] = {};
    // written_ counts from the start of the file, buffered bytes included. After 70 bytes the
    // remainder is 6, and 26 zeros bring the total to 96.
    const std::uint64_t rem = written_ % kAlignment;
    if (rem) put(zeros, static_cast<std::size_t>(kAlignment - rem));
  }
  void flush() {
    // After a failure later bytes are dropped, but the buffer is still cleared so that put can go
    // on.
    if (!buf_.empty() && ok_) ok_ = std::fwrite(buf_.data(), 1, buf_.size(), f_) == buf_.size();
    buf_.clear();
  }
  bool ok() const { return ok_; }

 private:
  std::FILE* f_;
  std::vector<std::uint8_t> buf_;
  std::uint64_t written_ = 0;
  bool ok_ = true;
};

// Writes the value without its own type id, which gguf_write puts first. An array states the item
// type once, so each item's type must equal item_type or the reader would decode the items
// wrongly.
void write_value(Writer& w, const GgufValue& v) {
  switch (v.type) {
    case GgufType::U8: case GgufType::Bool: w.put<std::uint8_t>(static_cast<std::uint8_t>(v.u)); break;
    case GgufType::I8: w.put<std::int8_t>(static_cast<std::int8_t>(v.i)); break;
    case GgufType::U16: w.put<std::uint16_t>(static_cast<std::uint16_t>(v.u)); break;
    case GgufType::I16: w.put<std::int16_t>(static_cast<std::int16_t>(v.i)); break;
    case GgufType::U32: w.put<std::uint32_t>(static_cast<std::uint32_t>(v.u)); break;
    case GgufType::I32: w.put<std::int32_t>(static_cast<std::int32_t>(v.i)); break;
    case GgufType::F32: w.put<float>(static_cast<float>(v.f)); break;
    case GgufType::String: w.put_string(v.s); break;
    case GgufType::U64: w.put<std::uint64_t>(v.u); break;
    case GgufType::I64: w.put<std::int64_t>(v.i); break;
    case GgufType::F64: w.put<double>(v.f); break;
    case GgufType::Array:
      w.put<std::uint32_t>(static_cast<std::uint32_t>(v.item_type));
      w.put<std::uint64_t>(v.items.size());
      for (const GgufValue& item : v.items) write_value(w, item);
      break;
  }
}

}  // namespace

GgufValue GgufValue::strings(std::vector<std::string> v) {
  GgufValue x;
  x.type = GgufType::Array;
  x.item_type = GgufType::String;
  x.items.reserve(v.size());
  for (std::string& s : v) x.items.push_back(string(std::move(s)));
  return x;
}

// Returns the first match, or null when the key is absent. The pointer leads into meta and lasts
// only as long as that entry.
const GgufValue* gguf_find(const GgufMetadata& meta, std::string_view key) {
  for (const auto& [k, v] : meta) {
    if (k == key) return &v;
  }
  return nullptr;
}

// Multiplies without an overflow test, relying on parse_header and stored_tensor_make having
// refused shapes whose product overflows.
std::uint64_t StoredTensor::elements() const {
  std::uint64_t n = 1;
  for (std::uint64_t d : shape) n *= d;
  return n;
}

std::uint64_t StoredTensor::rows() const {
  const std::uint64_t len = row_length();
  return len ? elements() / len : 0;
}

std::size_t StoredTensor::row_bytes() const {
  // A row that is not a whole number of blocks gives 0. A Q8_0 row of 64 values takes 2 * 34 = 68
  // bytes.
  return static_cast<std::size_t>(ggml_row_bytes(type, row_length()).value_or(0));
}

Result<StoredTensor> stored_tensor_make(GgmlType type, std::vector<std::uint64_t> shape,
                                        std::vector<std::uint8_t> data) {
  std::uint64_t elements = 1;
  for (std::uint64_t d : shape) {
    if (__builtin_mul_overflow(elements, d, &elements)) return gguf_damaged();
  }
  const GgmlTypeInfo info = ggml_type_info(type);
  // Tested before the byte count, since a total can fill whole blocks while the single rows do
  // not.
  if (info.block_elements > 1 && (shape.empty() || shape.back() % info.block_elements != 0)) {
    return AppError::msg("the row length is not a multiple of the " + std::string(info.name) + " block size");
  }
  auto bytes = ggml_row_bytes(type, elements);
  if (!bytes || *bytes != data.size()) return AppError::msg("the tensor's data does not match its shape");
  return StoredTensor{type, std::move(shape), std::move(data)};
}

// The shape is not compared with the number of values; the caller must make them agree.
StoredTensor stored_tensor_f32(std::vector<std::uint64_t> shape, const std::vector<float>& values) {
  StoredTensor t;
  t.type = GgmlType::F32;
  t.shape = std::move(shape);
  t.data.resize(values.size() * 4);
  // An empty tensor has no buffers to copy between (memcpy takes no null pointers, even for 0 bytes).
  if (!values.empty()) std::memcpy(t.data.data(), values.data(), t.data.size());
  return t;
}

std::vector<float> stored_tensor_dequantise(const StoredTensor& t) {
  const std::size_t len = static_cast<std::size_t>(t.row_length());
  const std::size_t rows = static_cast<std::size_t>(t.rows());
  const std::size_t rb = t.row_bytes();
  std::vector<float> out(len * rows);
  for (std::size_t r = 0; r < rows; ++r) {
    // Each row starts on a block boundary, so rows decode independently at a stride of rb bytes.
    dequantise_row(t.type, t.data.data() + r * rb, std::span<float>(out.data() + r * len, len));
  }
  return out;
}

Result<GgufHeader> gguf_read_header(const std::filesystem::path& path) {
  auto src = TV_TRY(FileSource::open(path));
  Parsed p = TV_TRY(parse_header(*src, false));
  // The explicit move is needed because a member of a local is not moved from implicitly; without
  // it the whole metadata would be copied.
  return std::move(p.header);
}

Result<std::pair<GgufHeader, std::shared_ptr<const WeightMap>>> gguf_read(const std::filesystem::path& path) {
  auto src = TV_TRY(FileSource::open(path));
  return read_all(*src);
}

Result<std::pair<GgufHeader, std::shared_ptr<const WeightMap>>> gguf_read_bytes(std::string_view bytes) {
  MemorySource src(bytes);
  return read_all(src);
}

// Truncates and writes path directly. The tensors are only borrowed: the pointers must be
// non-null, and their data must stay unchanged between the two loops, which derive offsets and
// contents from it separately.
Status gguf_write(const std::filesystem::path& path, const GgufMetadata& metadata,
                  const std::vector<std::pair<std::string, const StoredTensor*>>& tensors) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return AppError::msg(gguf_errno_text());
  Writer w(f);
  w.put<std::uint32_t>(kGgufMagic);
  w.put<std::uint32_t>(2);
  w.put<std::uint64_t>(tensors.size());
  w.put<std::uint64_t>(metadata.size());
  for (const auto& [key, value] : metadata) {
    w.put_string(key);
    w.put<std::uint32_t>(static_cast<std::uint32_t>(value.type));
    write_value(w, value);
  }
  std::uint64_t offset = 0;
  for (const auto& [name, t] : tensors) {
    w.put_string(name);
    w.put<std::uint32_t>(static_cast<std::uint32_t>(t->shape.size()));
    for (auto it = t->shape.rbegin(); it != t->shape.rend(); ++it) w.put<std::uint64_t>(*it);
    w.put<std::uint32_t>(static_cast<std::uint32_t>(t->type));
    w.put<std::uint64_t>(offset);
    // Must advance exactly as put and pad do in the data loop below: a tensor of 44 bytes moves
    // the next offset by 64.
    offset += (t->data.size() + kAlignment - 1) / kAlignment * kAlignment;
  }
  // Brings the file to the aligned position that parse_header computes as data_start, where offset
  // 0 begins.
  w.pad();
  for (const auto& [name, t] : tensors) {
    w.put(t->data.data(), t->data.size());
    w.pad();
  }
  w.flush();
  const bool wrote = w.ok() && std::fflush(f) == 0;
  // The text is taken before fclose, which may overwrite errno. The file is closed in either case,
  // and a failing close counts as an error because buffered data may be lost there.
  const std::string why = wrote ? std::string() : gguf_errno_text();
  if (std::fclose(f) != 0 && wrote) return AppError::msg(gguf_errno_text());
  if (!wrote) return AppError::msg(why);
  return {};
}

AppError missing_tensor(std::string_view name) { return AppError::msg("cannot find tensor " + std::string(name)); }

}  // namespace torvelle::speech::model
