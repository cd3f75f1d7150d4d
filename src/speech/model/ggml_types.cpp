/*
 * Converts stored weight rows to floats and back, in blocks of 32 values for the quantised kinds
 * and value by value for F32 and F16. dequantise_row and stored_dot step through a row at the
 * block size from ggml_type_info and decode through dequantise_block unless a kernel handles the
 * stored form directly. quantise_row is the inverse and must keep the same byte layout: scale,
 * then the minimum for Q4_1 and Q5_1, then the fifth bits for the Q5 kinds, then the codes.
 */
#include "speech/model/ggml_types.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <immintrin.h>

#include "speech/model/kernels.h"

namespace torvelle::speech::model {
namespace {

float read_half(const std::uint8_t* p) {
  std::uint16_t h;
  std::memcpy(&h, p, 2);
  return half_to_float(h);
}
void write_half(std::uint8_t* p, float f) {
  const std::uint16_t h = float_to_half(f);
  std::memcpy(p, &h, 2);
}

// One block of 32 values.
void dequantise_block(GgmlType type, const std::uint8_t* b, float* out) {
  // In the four- and five-bit kinds byte j holds value j in its low nibble and value j + 16 in its
  // high nibble, so 16 passes fill 32 values.
  switch (type) {
    case GgmlType::Q4_0: {
      const float d = read_half(b);
      const std::uint8_t* qs = b + 2;
      for (int j = 0; j < 16; ++j) {
        // Subtracting 8 gives signed codes from -8 to 7. With d = 0.5 the byte 0xC3 yields (3 - 8)
        // * 0.5 = -2.5 at j and (12 - 8) * 0.5 = 2 at j + 16.
        out[j] = static_cast<float>((qs[j] & 0x0F) - 8) * d;
        out[j + 16] = static_cast<float>((qs[j] >> 4) - 8) * d;
      }
      break;
    }
    case GgmlType::Q4_1: {
      const float d = read_half(b);
      const float m = read_half(b + 2);
      const std::uint8_t* qs = b + 4;
      for (int j = 0; j < 16; ++j) {
        out[j] = static_cast<float>(qs[j] & 0x0F) * d + m;
        out[j + 16] = static_cast<float>(qs[j] >> 4) * d + m;
      }
      break;
    }
    case GgmlType::Q5_0: {
      const float d = read_half(b);
      std::uint32_t qh;
      std::memcpy(&qh, b + 2, 4);
      const std::uint8_t* qs = b + 6;
      for (int j = 0; j < 16; ++j) {
        // Bit j of qh is the fifth bit of value j, and bit j + 16 that of value j + 16; both move
        // to bit 4. For j = 3, bit 19 shifted right by 15 lands there.
        const int h0 = static_cast<int>(((qh >> j) << 4) & 0x10);
        const int h1 = static_cast<int>((qh >> (j + 12)) & 0x10);
        out[j] = static_cast<float>(((qs[j] & 0x0F) | h0) - 16) * d;
        out[j + 16] = static_cast<float>(((qs[j] >> 4) | h1) - 16) * d;
      }
      break;
    }
    case GgmlType::Q5_1: {
      const float d = read_half(b);
      const float m = read_half(b + 2);
      std::uint32_t qh;
      std::memcpy(&qh, b + 4, 4);
      const std::uint8_t* qs = b + 8;
      for (int j = 0; j < 16; ++j) {
        const int h0 = static_cast<int>(((qh >> j) << 4) & 0x10);
        const int h1 = static_cast<int>((qh >> (j + 12)) & 0x10);
        out[j] = static_cast<float>((qs[j] & 0x0F) | h0) * d + m;
        out[j + 16] = static_cast<float>((qs[j] >> 4) | h1) * d + m;
      }
      break;
    }
    case GgmlType::Q8_0: {
      const float d = read_half(b);
      const auto* qs = reinterpret_cast<const std::int8_t*>(b + 2);
      for (int j = 0; j < 32; ++j) out[j] = static_cast<float>(qs[j]) * d;
      break;
    }
    default: break;
  }
}

}  // namespace

std::optional<GgmlType> ggml_type_from_id(std::uint32_t id) {
  switch (id) {
    // Ids 4 and 5 fall in the enum's gap and are refused like everything above 8, so the cast
    // yields a named enumerator.
    case 0: case 1: case 2: case 3: case 6: case 7: case 8: return static_cast<GgmlType>(id);
    default: return std::nullopt;
  }
}

GgmlTypeInfo ggml_type_info(GgmlType type) {
  switch (type) {
    case GgmlType::F32: return {1, 4, "F32"};
    case GgmlType::F16: return {1, 2, "F16"};
    // Block bytes are the sum of the parts: Q5_1 has 2 for the scale, 2 for the minimum, 4 for the
    // fifth bits and 16 for the nibbles, 24 in all. The offsets in dequantise_block and
    // quantise_row depend on these sums.
    case GgmlType::Q4_0: return {32, 18, "Q4_0"};
    case GgmlType::Q4_1: return {32, 20, "Q4_1"};
    case GgmlType::Q5_0: return {32, 22, "Q5_0"};
    case GgmlType::Q5_1: return {32, 24, "Q5_1"};
    case GgmlType::Q8_0: return {32, 34, "Q8_0"};
  }
  return {1, 4, "F32"};
}

std::optional<std::uint64_t> ggml_row_bytes(GgmlType type, std::uint64_t elements) {
  const GgmlTypeInfo info = ggml_type_info(type);
  // For Q5_0, 64 elements are 2 blocks or 44 bytes, while 40 elements give none.
  if (elements % info.block_elements != 0) return std::nullopt;
  const std::uint64_t blocks = elements / info.block_elements;
  std::uint64_t bytes;
  if (__builtin_mul_overflow(blocks, static_cast<std::uint64_t>(info.block_bytes), &bytes)) return std::nullopt;
  return bytes;
}

float half_to_float(std::uint16_t h) {
  const std::uint32_t sign = static_cast<std::uint32_t>(h & 0x8000) << 16;
  std::uint32_t exp = (h >> 10) & 0x1F;
  std::uint32_t mant = h & 0x3FF;
  std::uint32_t bits;
  if (exp == 0) {
    if (mant == 0) {
      bits = sign;
    } else {
      // Subnormal: normalise.
      int e = -1;
      // Shifts until the leading one reaches bit 10, where it becomes implicit. For mant = 1 that
      // takes ten shifts, so e = 9 and the float exponent is 127 - 15 - 9 = 103, which is 2^-24.
      do {
        ++e;
        mant <<= 1;
      } while ((mant & 0x400) == 0);
      mant &= 0x3FF;
      bits = sign | (static_cast<std::uint32_t>(127 - 15 - e) << 23) | (mant << 13);
    }
  } else if (exp == 31) {
    bits = sign | 0x7F800000u | (mant << 13);
  } else {
    bits = sign | ((exp + 127 - 15) << 23) | (mant << 13);
  }
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

std::uint16_t float_to_half(float f) {
  std::uint32_t x;
  std::memcpy(&x, &f, 4);
  const std::uint16_t sign = static_cast<std::uint16_t>((x >> 16) & 0x8000);
  const std::uint32_t abs = x & 0x7FFFFFFF;
  if (abs >= 0x7F800000u) {  // inf or NaN
    // A NaN gets a mantissa bit of its own, since an empty mantissa would turn it into infinity.
    return static_cast<std::uint16_t>(sign | 0x7C00 | (abs > 0x7F800000u ? 0x200 : 0));
  }
  // 0x477FF000 is 65520, halfway between the largest half, 65504, and 65536.
  if (abs >= 0x477FF000u) return static_cast<std::uint16_t>(sign | 0x7C00);  // rounds to inf
  if (abs < 0x38800000u) {                                                    // subnormal half or zero
    if (abs < 0x33000000u) return sign;
    const std::uint32_t e = abs >> 23;
    const std::uint32_t m = (abs & 0x7FFFFF) | 0x800000;
    // The result counts units of 2^-24. For 2^-15, e is 112 and the shift 14, so 0x800000 becomes
    // 0x200, or 512 units.
    const std::uint32_t shift = 126 - e;  // 14 - (e - 127) - 1 + 10 ... exact for this range
    std::uint32_t v = m >> (shift - 0);
    const std::uint32_t rem = m & ((1u << shift) - 1);
    const std::uint32_t half = 1u << (shift - 1);
    // Rounds to nearest, ties to even. A carry out of the mantissa gives 0x400, which is already
    // the encoding of the smallest normal half.
    if (rem > half || (rem == half && (v & 1))) ++v;
    return static_cast<std::uint16_t>(sign | v);
  }
  std::uint32_t v = ((abs >> 13) - ((127 - 15) << 10));
  const std::uint32_t rem = abs & 0x1FFF;
  if (rem > 0x1000 || (rem == 0x1000 && (v & 1))) ++v;
  return static_cast<std::uint16_t>(sign | v);
}

void dequantise_row(GgmlType type, const std::uint8_t* row, std::span<float> out) {
  const std::size_t n = out.size();
  switch (type) {
    case GgmlType::F32:
      if (n != 0) std::memcpy(out.data(), row, n * 4);
      return;
    case GgmlType::F16: halves_to_floats(reinterpret_cast<const std::uint16_t*>(row), out.data(), n); return;
    default: break;
  }
  const GgmlTypeInfo info = ggml_type_info(type);
  // Whole blocks are written, so out.size() must be a multiple of 32 or the last block runs past
  // the end of the span.
  for (std::size_t b = 0; b * 32 < n; ++b) dequantise_block(type, row + b * info.block_bytes, out.data() + b * 32);
}

float stored_dot(GgmlType type, const std::uint8_t* row, const float* x, std::size_t n) {
  switch (type) {
    case GgmlType::F32: return dot_f32(reinterpret_cast<const float*>(row), x, n);
    case GgmlType::F16: return dot_f16(reinterpret_cast<const std::uint16_t*>(row), x, n);
    case GgmlType::Q8_0: return dot_q8_0(row, x, n);
    default: break;
  }
  const GgmlTypeInfo info = ggml_type_info(type);
  alignas(32) float tmp[32];
  float sum = 0;
  for (std::size_t b = 0; b * 32 < n; ++b) {
    dequantise_block(type, row + b * info.block_bytes, tmp);
    sum += dot_f32(tmp, x + b * 32, 32);
  }
  return sum;
}

void quantise_row(GgmlType type, std::span<const float> in, std::uint8_t* out) {
  const std::size_t n = in.size();
  if (type == GgmlType::F32) {
    if (n != 0) std::memcpy(out, in.data(), n * 4);
    return;
  }
  if (type == GgmlType::F16) {
    for (std::size_t i = 0; i < n; ++i) write_half(out + 2 * i, in[i]);
    return;
  }
  const GgmlTypeInfo info = ggml_type_info(type);
  for (std::size_t b = 0; b * 32 < n; ++b) {
    const float* x = in.data() + b * 32;
    std::uint8_t* o = out + b * info.block_bytes;
    // vmax keeps the sign of the value with the largest magnitude, which Q4_0 and Q5_0 need; on a
    // tie the first one wins.
    float amax = 0, vmax = 0, lo = x[0], hi = x[0];
    for (int j = 0; j < 32; ++j) {
      if (std::fabs(x[j]) > amax) {
        amax = std::fabs(x[j]);
        vmax = x[j];
      }
      lo = std::min(lo, x[j]);
      hi = std::max(hi, x[j]);
    }
    switch (type) {
      case GgmlType::Q8_0: {
        const float d = amax / 127.0f;
        // A block of zeros has d = 0; the inverse is then 0 as well, which avoids a division by
        // zero and makes each code 0.
        const float id = d ? 1.0f / d : 0.0f;
        write_half(o, d);
        for (int j = 0; j < 32; ++j) o[2 + j] = static_cast<std::uint8_t>(static_cast<std::int8_t>(std::lround(x[j] * id)));
        break;
      }
      case GgmlType::Q4_0:
      case GgmlType::Q5_0: {
        const bool five = type == GgmlType::Q5_0;
        // The negative divisor puts the extreme value on code 0, the end with the larger reach.
        // With vmax = 4 in Q4_0, d = -0.5: 4 becomes -8 + 8.5, truncated to 0, and decodes to 4;
        // -4 becomes 16.5, is capped at 15 and decodes to -3.5.
        const float d = vmax / (five ? -16.0f : -8.0f);
        const float id = d ? 1.0f / d : 0.0f;
        write_half(o, d);
        std::uint32_t qh = 0;
        std::uint8_t* qs = o + (five ? 6 : 2);
        const int top = five ? 31 : 15;
        const float bias = five ? 16.5f : 8.5f;
        for (int j = 0; j < 16; ++j) {
          const int a = std::min(top, static_cast<int>(x[j] * id + bias));
          const int c = std::min(top, static_cast<int>(x[j + 16] * id + bias));
          qs[j] = static_cast<std::uint8_t>((a & 0x0F) | ((c & 0x0F) << 4));
          // With four-bit codes the cap of 15 keeps bit 4 clear, so qh stays 0 and is not stored.
          qh |= static_cast<std::uint32_t>((a & 0x10) >> 4) << j;
          qh |= static_cast<std::uint32_t>((c & 0x10) >> 4) << (j + 16);
        }
        if (five) std::memcpy(o + 2, &qh, 4);
        break;
      }
      case GgmlType::Q4_1:
      case GgmlType::Q5_1: {
        const bool five = type == GgmlType::Q5_1;
        const float d = (hi - lo) / (five ? 31.0f : 15.0f);
        const float id = d ? 1.0f / d : 0.0f;
        write_half(o, d);
        write_half(o + 2, lo);
        std::uint32_t qh = 0;
        std::uint8_t* qs = o + (five ? 8 : 4);
        const int top = five ? 31 : 15;
        for (int j = 0; j < 16; ++j) {
          // Codes count steps above the minimum, and adding 0.5 makes the truncation round. With
          // lo = -1 and hi = 14 in Q4_1, d = 1 and 3.4 becomes 4.9, code 4, which decodes to 3. A
          // constant block has d = 0 and decodes to lo.
          const int a = std::min(top, static_cast<int>((x[j] - lo) * id + 0.5f));
          const int c = std::min(top, static_cast<int>((x[j + 16] - lo) * id + 0.5f));
          qs[j] = static_cast<std::uint8_t>((a & 0x0F) | ((c & 0x0F) << 4));
          qh |= static_cast<std::uint32_t>((a & 0x10) >> 4) << j;
          qh |= static_cast<std::uint32_t>((c & 0x10) >> 4) << (j + 16);
        }
        if (five) std::memcpy(o + 4, &qh, 4);
        break;
      }
      default: break;
    }
  }
}

}  // namespace torvelle::speech::model
