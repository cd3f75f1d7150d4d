// GGUF files: reading the header and metadata, reading every tensor into a weight map, and
// writing a file (version 2, 32-byte alignment) from ordered metadata and tensors. Every count
// and size read from a file is checked against the bytes the file still holds before anything
// is allocated, so a damaged or foreign file fails with an error instead of exhausting memory.
// Stateless; any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/error.h"
#include "speech/model/ggml_types.h"

namespace torvelle::speech::model {

enum class GgufType : std::uint32_t {
  U8 = 0, I8 = 1, U16 = 2, I16 = 3, U32 = 4, I32 = 5, F32 = 6, Bool = 7, String = 8, Array = 9, U64 = 10,
  I64 = 11, F64 = 12,
};

struct GgufValue {
  GgufType type = GgufType::U32;
  std::uint64_t u = 0;  // unsigned types and bool
  std::int64_t i = 0;   // signed types
  double f = 0;         // float types
  std::string s;        // String
  GgufType item_type = GgufType::U8;  // Array
  std::vector<GgufValue> items;       // Array

  static GgufValue u32(std::uint32_t v) {
    GgufValue x;
    x.type = GgufType::U32;
    x.u = v;
    return x;
  }
  static GgufValue string(std::string v) {
    GgufValue x;
    x.type = GgufType::String;
    x.s = std::move(v);
    return x;
  }
  static GgufValue strings(std::vector<std::string> v);
};

using GgufMetadata = std::vector<std::pair<std::string, GgufValue>>;
const GgufValue* gguf_find(const GgufMetadata& meta, std::string_view key);

// A tensor as stored: its element type, its shape (outermost dimension first) and its bytes.
struct StoredTensor {
  GgmlType type = GgmlType::F32;
  std::vector<std::uint64_t> shape;
  std::vector<std::uint8_t> data;

  std::uint64_t elements() const;
  // Values of the innermost dimension.
  std::uint64_t row_length() const { return shape.empty() ? 1 : shape.back(); }
  std::uint64_t rows() const;
  std::size_t row_bytes() const;
};

// Builds a stored tensor of `type` from its bytes; fails when the size does not match the shape.
Result<StoredTensor> stored_tensor_make(GgmlType type, std::vector<std::uint64_t> shape,
                                        std::vector<std::uint8_t> data);
StoredTensor stored_tensor_f32(std::vector<std::uint64_t> shape, const std::vector<float>& values);
// Every value as f32, row after row.
std::vector<float> stored_tensor_dequantise(const StoredTensor& t);

using WeightMap = std::map<std::string, StoredTensor, std::less<>>;

struct GgufHeader {
  std::uint32_t version = 0;
  GgufMetadata metadata;
};

Result<GgufHeader> gguf_read_header(const std::filesystem::path& path);
// The header and every tensor, read into memory.
Result<std::pair<GgufHeader, std::shared_ptr<const WeightMap>>> gguf_read(const std::filesystem::path& path);
// Reads from bytes in memory (the fuzz target's road; the file readers read the same way).
Result<std::pair<GgufHeader, std::shared_ptr<const WeightMap>>> gguf_read_bytes(std::string_view bytes);

// Writes version 2 with 32-byte alignment through a 1 MiB buffer; tensors in the given order.
Status gguf_write(const std::filesystem::path& path, const GgufMetadata& metadata,
                  const std::vector<std::pair<std::string, const StoredTensor*>>& tensors);

// The lookup error for a missing tensor: "cannot find tensor " and the name.
AppError missing_tensor(std::string_view name);

}  // namespace torvelle::speech::model
