// The stored element types of model weights (f32, f16 and five block-quantised kinds, numbered as
// in ggml files), their block sizes, conversion of half floats, dequantisation of rows and the
// dot product of a stored row with f32 values. Pure functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "lib/error.h"

namespace torvelle::speech::model {

enum class GgmlType : std::uint32_t { F32 = 0, F16 = 1, Q4_0 = 2, Q4_1 = 3, Q5_0 = 6, Q5_1 = 7, Q8_0 = 8 };

struct GgmlTypeInfo {
  std::size_t block_elements;
  std::size_t block_bytes;
  std::string_view name;
};

std::optional<GgmlType> ggml_type_from_id(std::uint32_t id);
GgmlTypeInfo ggml_type_info(GgmlType type);
// Bytes of `elements` values: none when the count is not a whole number of blocks or overflows.
std::optional<std::uint64_t> ggml_row_bytes(GgmlType type, std::uint64_t elements);

float half_to_float(std::uint16_t h);
std::uint16_t float_to_half(float f);

// `out.size()` values from the start of `row` (a whole number of blocks).
void dequantise_row(GgmlType type, const std::uint8_t* row, std::span<float> out);
// Σ row[i]·x[i] over x.size() values of a stored row.
float stored_dot(GgmlType type, const std::uint8_t* row, const float* x, std::size_t n);

// Quantises f32 values into blocks of `type` (tests and benchmarks write models with it).
void quantise_row(GgmlType type, std::span<const float> in, std::uint8_t* out);

}  // namespace torvelle::speech::model
