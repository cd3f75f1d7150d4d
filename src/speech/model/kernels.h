// The inner loops of the tensor code: dot products over f32, f16 and 8-bit blocks, half-float
// conversion, the f32 matrix product (OpenBLAS, one thread per call: the parallelism comes from
// our own pool), and that pool. The vector forms use AVX2, FMA and F16C when the processor has
// them and plain loops otherwise. Any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace torvelle::speech::model {

float dot_f32(const float* a, const float* b, std::size_t n);
float dot_f16(const std::uint16_t* a, const float* b, std::size_t n);
float dot_q8_0(const std::uint8_t* blocks, const float* b, std::size_t n);
// row[i] = exp(row[i] − shift) for every i; returns their sum. The vector form is a polynomial
// exp accurate to about 2 ulp, which a softmax cannot tell from the library's.
float exp_shifted(float* row, std::size_t n, float shift);
// x = 0.5·x·(1 + tanh(0.7978845608·(x + 0.044715·x³))) over n values (GELU in its tanh form).
void gelu_in_place(float* x, std::size_t n);
// Each value rounded to the nearest half float and widened back.
void round_to_halves(float* x, std::size_t n);
void halves_to_floats(const std::uint16_t* in, float* out, std::size_t n);
void floats_to_halves(const float* in, std::uint16_t* out, std::size_t n);

// C[m×n] = A[m×k] · B[n×k]ᵀ (row-major, leading dimensions lda, ldb, ldc), single-threaded.
void sgemm_nt(std::size_t m, std::size_t n, std::size_t k, const float* a, std::size_t lda, const float* b,
              std::size_t ldb, float* c, std::size_t ldc);
// C[m×n] = A[m×k] · B[k×n].
void sgemm_nn(std::size_t m, std::size_t n, std::size_t k, const float* a, std::size_t lda, const float* b,
              std::size_t ldb, float* c, std::size_t ldc);

// The worker count of the tensor code: the processor count (at most 16) unless set.
std::size_t tensor_threads();
void set_tensor_threads(std::size_t n);
// Runs fn(begin, end) over [0, n) split into up to tensor_threads() contiguous pieces on the pool;
// returns when all have ended. Nested calls run inline.
void parallel_for(std::size_t n, const std::function<void(std::size_t, std::size_t)>& fn);

}  // namespace torvelle::speech::model
