/*
 * Each exported kernel asks has_avx2() and then runs either a vector form or a plain loop, so
 * callers see one function whatever the processor. The vector forms share a pattern: full lanes of
 * eight, then a scalar tail for the remainder, except the 8-bit product, which works in whole
 * blocks. Matrix products go through a function pointer resolved at first use, with a triple loop
 * behind it. parallel_for hands ranges to one process-wide Pool, whose size comes from g_threads.
 * The lasting state is that pool, the thread count, the processor flag and the resolved pointer.
 */
#include "speech/model/kernels.h"

#include <cpuid.h>
#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <immintrin.h>
#include <mutex>
#include <thread>
#include <vector>

#include <cblas.h>

#include "blas_config.h"
#include "speech/model/ggml_types.h"

namespace torvelle::speech::model {
namespace {

// Tested once and cached. All three features are required together because one flag guards every
// vector form: a processor with AVX2 but no F16C takes the plain loops even for dot_f32. Running a
// vector form without its feature would raise an illegal instruction.
bool has_avx2() {
  static const bool yes = [] {
    unsigned a = 0, b = 0, c = 0, d = 0;
    const bool f16c = __get_cpuid(1, &a, &b, &c, &d) && (c & bit_F16C);
    return f16c && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  }();
  return yes;
}

// Adds the eight lanes by folding: the upper four onto the lower four, then two horizontal adds
// turn four partial sums into two and two into one.
__attribute__((target("avx2,fma"))) float hsum(__m256 v) {
  __m128 lo = _mm256_castps256_ps128(v);
  __m128 hi = _mm256_extractf128_ps(v, 1);
  lo = _mm_add_ps(lo, hi);
  lo = _mm_hadd_ps(lo, lo);
  lo = _mm_hadd_ps(lo, lo);
  return _mm_cvtss_f32(lo);
}

// Two accumulators let one multiply-add start before the previous one has finished. With n = 27
// the first loop takes 16 values, the second 8 and the scalar tail 3. The order of additions
// differs from the plain loop, so the last bits of the result may differ too.
__attribute__((target("avx2,fma"))) float dot_f32_avx(const float* a, const float* b, std::size_t n) {
  __m256 s0 = _mm256_setzero_ps(), s1 = _mm256_setzero_ps();
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    s0 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i), s0);
    s1 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i + 8), _mm256_loadu_ps(b + i + 8), s1);
  }
  for (; i + 8 <= n; i += 8) s0 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i), s0);
  float s = hsum(_mm256_add_ps(s0, s1));
  for (; i < n; ++i) s += a[i] * b[i];
  return s;
}

__attribute__((target("avx2,fma,f16c"))) float dot_f16_avx(const std::uint16_t* a, const float* b, std::size_t n) {
  __m256 s0 = _mm256_setzero_ps();
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256 av = _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i)));
    s0 = _mm256_fmadd_ps(av, _mm256_loadu_ps(b + i), s0);
  }
  float s = hsum(s0);
  for (; i < n; ++i) s += half_to_float(a[i]) * b[i];
  return s;
}

// A block is 34 bytes: a half-float scale, then 32 signed bytes, so block 2 starts at byte 68 and
// pairs with b[64..95]. Blocks are consumed whole, so n must be a multiple of 32: n = 40 would
// still read b up to index 63.
__attribute__((target("avx2,fma,f16c"))) float dot_q8_0_avx(const std::uint8_t* blocks, const float* b,
                                                            std::size_t n) {
  __m256 total = _mm256_setzero_ps();
  for (std::size_t blk = 0; blk * 32 < n; ++blk) {
    const std::uint8_t* p = blocks + blk * 34;
    std::uint16_t h;
    // Copied out because a byte pointer promises no alignment for a 16-bit read.
    std::memcpy(&h, p, 2);
    const __m256 d = _mm256_set1_ps(_cvtsh_ss(h));
    const float* x = b + blk * 32;
    __m256 s = _mm256_setzero_ps();
    for (int j = 0; j < 32; j += 8) {
      const __m128i q8 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 2 + j));
      const __m256 q = _mm256_cvtepi32_ps(_mm256_cvtepi8_epi32(q8));
      s = _mm256_fmadd_ps(q, _mm256_loadu_ps(x + j), s);
    }
    // The scale is applied once to the block's sum, not to each of its 32 products.
    total = _mm256_fmadd_ps(s, d, total);
  }
  return hsum(total);
}

// exp(x) for x ≤ 0: x = k·ln 2 + r with |r| ≤ ln 2 / 2, exp(r) by its degree-6 Taylor-like
// polynomial (Cephes' coefficients), 2^k put into the exponent bits. Below −87.3 the result is 0.
__attribute__((target("avx2,fma"))) __m256 exp_avx(__m256 x) {
  const __m256 lo = _mm256_set1_ps(-87.33654f);
  // The clamp on the next line hides which lanes were too small, so the mask is taken first and
  // used at the end to zero them.
  const __m256 under = _mm256_cmp_ps(x, lo, _CMP_LT_OQ);
  x = _mm256_max_ps(x, lo);
  const __m256 k = _mm256_round_ps(_mm256_mul_ps(x, _mm256_set1_ps(1.44269504088896341f)),
                                   _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
  // ln 2 is subtracted in two parts. The first, 355/512, has so few bits that k times it is exact;
  // the second restores the remainder, which keeps r accurate when k is large.
  __m256 r = _mm256_fnmadd_ps(k, _mm256_set1_ps(0.693359375f), x);
  r = _mm256_fnmadd_ps(k, _mm256_set1_ps(-2.12194440e-4f), r);
  __m256 p = _mm256_set1_ps(1.9875691500e-4f);
  p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(1.3981999507e-3f));
  p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(8.3334519073e-3f));
  p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(4.1665795894e-2f));
  p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(1.6666665459e-1f));
  p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(5.0000001201e-1f));
  const __m256 r2 = _mm256_mul_ps(r, r);
  // p holds the series from the r² term upward, so this forms p·r² + r + 1.
  p = _mm256_fmadd_ps(p, r2, _mm256_add_ps(r, _mm256_set1_ps(1.0f)));
  // k + 127 is the biased exponent, moved to bit 23: k = −1 gives 126 there, which reads as 0.5.
  // The lower clamp keeps k at −126 or above, so the exponent field stays at least 1.
  const __m256i e = _mm256_slli_epi32(_mm256_add_epi32(_mm256_cvtps_epi32(k), _mm256_set1_epi32(127)), 23);
  const __m256 y = _mm256_mul_ps(p, _mm256_castsi256_ps(e));
  return _mm256_andnot_ps(under, y);
}

// shift should be no less than the row's largest value. exp_avx clamps only from below, and a
// large positive difference would overflow its exponent bits. With shift equal to the maximum,
// that element becomes 1. The tail uses the library's exp, so its values may differ in the last
// bits from those in full lanes.
__attribute__((target("avx2,fma"))) float exp_shifted_avx(float* row, std::size_t n, float shift) {
  const __m256 s = _mm256_set1_ps(shift);
  __m256 sum = _mm256_setzero_ps();
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256 y = exp_avx(_mm256_sub_ps(_mm256_loadu_ps(row + i), s));
    _mm256_storeu_ps(row + i, y);
    sum = _mm256_add_ps(sum, y);
  }
  float total = hsum(sum);
  for (; i < n; ++i) {
    row[i] = std::exp(row[i] - shift);
    total += row[i];
  }
  return total;
}

// tanh(u) = 1 − 2 / (e^(2u) + 1); beyond |u| = 9 tanh is ±1 to f32 precision.
__attribute__((target("avx2,fma"))) void gelu_avx(float* x, std::size_t n) {
  const __m256 c = _mm256_set1_ps(0.7978845608f), k = _mm256_set1_ps(0.044715f), one = _mm256_set1_ps(1.0f),
               two = _mm256_set1_ps(2.0f), half = _mm256_set1_ps(0.5f), lim = _mm256_set1_ps(9.0f);
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256 v = _mm256_loadu_ps(x + i);
    // Computes c·(v + k·v³) as (k·v)·v² + v. For v = 1, u is about 0.8336, tanh about 0.6824 and
    // the result about 0.8412.
    __m256 u = _mm256_mul_ps(c, _mm256_fmadd_ps(_mm256_mul_ps(k, v), _mm256_mul_ps(v, v), v));
    u = _mm256_max_ps(_mm256_min_ps(u, lim), _mm256_sub_ps(_mm256_setzero_ps(), lim));
    // The argument is positive for positive u, but the clamp holds it to 18, so k in exp_avx
    // reaches at most 26 and the exponent bits have ample room.
    const __m256 e = exp_avx(_mm256_mul_ps(two, u));
    const __m256 t = _mm256_sub_ps(one, _mm256_div_ps(two, _mm256_add_ps(e, one)));
    _mm256_storeu_ps(x + i, _mm256_mul_ps(_mm256_mul_ps(half, v), _mm256_add_ps(one, t)));
  }
  for (; i < n; ++i) x[i] = 0.5f * x[i] * (1.0f + std::tanh(0.7978845608f * (x[i] + 0.044715f * x[i] * x[i] * x[i])));
}

// Narrows and widens in place, leaving f32 values that a half can hold exactly: 0.1 becomes about
// 0.0999756. Magnitudes too large for a half become infinite.
__attribute__((target("avx2,f16c"))) void round_to_halves_avx(float* x, std::size_t n) {
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m128i h = _mm256_cvtps_ph(_mm256_loadu_ps(x + i), _MM_FROUND_TO_NEAREST_INT);
    _mm256_storeu_ps(x + i, _mm256_cvtph_ps(h));
  }
  for (; i < n; ++i) x[i] = half_to_float(float_to_half(x[i]));
}

__attribute__((target("avx2,f16c"))) void halves_to_floats_avx(const std::uint16_t* in, float* out, std::size_t n) {
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    _mm256_storeu_ps(out + i, _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i))));
  }
  for (; i < n; ++i) out[i] = half_to_float(in[i]);
}

__attribute__((target("avx2,f16c"))) void floats_to_halves_avx(const float* in, std::uint16_t* out, std::size_t n) {
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                     _mm256_cvtps_ph(_mm256_loadu_ps(in + i), _MM_FROUND_TO_NEAREST_INT));
  }
  for (; i < n; ++i) out[i] = float_to_half(in[i]);
}

// A fixed pool of workers that run the pieces of one parallel_for at a time.
class Pool {
 public:
  // The calling thread runs piece 0 and the workers take the rest. With n = 10 and 4 pieces the
  // ranges are [0,2), [2,5), [5,7) and [7,10). Having fewer items than threads limits the pieces
  // to n, so none is empty.
  void run(std::size_t n, const std::function<void(std::size_t, std::size_t)>& fn) {
    const std::size_t workers = std::min(n, tensor_threads());
    // A nested call must not go further: the outer run still holds call_mutex_, so waiting for it
    // here would deadlock.
    if (workers <= 1 || inside_) {
      fn(0, n);
      return;
    }
    // Serialises callers from different threads, since the fields below describe a single job. It
    // also guards threads_, which ensure() changes.
    std::lock_guard call(call_mutex_);
    ensure(workers - 1);
    std::unique_lock lock(m_);
    job_ = &fn;
    pieces_ = workers;
    total_ = n;
    // Piece 0 belongs to the caller, so the workers start at 1 and pending_ counts only theirs.
    next_ = 1;
    pending_ = workers - 1;
    ++generation_;
    cv_.notify_all();
    lock.unlock();
    inside_ = true;
    fn(0, n / workers);
    inside_ = false;
    lock.lock();
    // fn belongs to the caller and is held by pointer, so run may not return while a worker could
    // still be using it.
    done_.wait(lock, [&] { return pending_ == 0; });
    job_ = nullptr;
  }

 private:
  // The pool only grows. After the thread count is lowered the surplus workers stay asleep or
  // share the smaller number of pieces.
  void ensure(std::size_t count) {
    while (threads_.size() < count) {
      threads_.emplace_back([this] { loop(); });
      threads_.back().detach();
    }
  }
  void loop() {
    inside_ = true;
    std::uint64_t seen = 0;
    std::unique_lock lock(m_);
    for (;;) {
      // Testing the state rather than relying on the notification lets a worker that starts after
      // notify_all still join the job. One that wakes after every piece is taken goes back to
      // waiting.
      cv_.wait(lock, [&] { return generation_ != seen && job_ && next_ < pieces_; });
      seen = generation_;
      while (job_ && next_ < pieces_) {
        const std::size_t piece = next_++;
        const auto* fn = job_;
        // A piece's end uses the same formula as the next one's begin, so the ranges meet without
        // gap or overlap. Both are computed under the lock, before the fields can change.
        const std::size_t begin = total_ * piece / pieces_;
        const std::size_t end = total_ * (piece + 1) / pieces_;
        lock.unlock();
        (*fn)(begin, end);
        lock.lock();
        // Decremented under m_, so the caller cannot miss the last piece between checking pending_
        // and going to sleep.
        if (--pending_ == 0) done_.notify_all();
      }
    }
  }

  std::mutex call_mutex_;
  std::mutex m_;
  std::condition_variable cv_;
  std::condition_variable done_;
  const std::function<void(std::size_t, std::size_t)>* job_ = nullptr;
  std::size_t pieces_ = 0, total_ = 0, next_ = 0, pending_ = 0;
  std::uint64_t generation_ = 0;
  std::vector<std::thread> threads_;
  // True on workers permanently, and on a calling thread while it runs its own piece.
  static thread_local bool inside_;
};
thread_local bool Pool::inside_ = false;

// Never destroyed: the detached workers go on waiting on its mutex and condition variable, which a
// destructor at exit would take away from them.
Pool& pool() {
  static Pool* p = new Pool();  // workers are detached and live with the process
  return *p;
}

// Zero means not chosen yet; tensor_threads() fills it in at first use.
std::atomic<std::size_t> g_threads{0};

}  // namespace

float dot_f32(const float* a, const float* b, std::size_t n) {
  if (has_avx2()) return dot_f32_avx(a, b, n);
  float s = 0;
  for (std::size_t i = 0; i < n; ++i) s += a[i] * b[i];
  return s;
}

float dot_f16(const std::uint16_t* a, const float* b, std::size_t n) {
  if (has_avx2()) return dot_f16_avx(a, b, n);
  float s = 0;
  for (std::size_t i = 0; i < n; ++i) s += half_to_float(a[i]) * b[i];
  return s;
}

float dot_q8_0(const std::uint8_t* blocks, const float* b, std::size_t n) {
  if (has_avx2()) return dot_q8_0_avx(blocks, b, n);
  float s = 0;
  float tmp[32];
  for (std::size_t blk = 0; blk * 32 < n; ++blk) {
    dequantise_row(GgmlType::Q8_0, blocks + blk * 34, std::span<float>(tmp, 32));
    for (int j = 0; j < 32; ++j) s += tmp[j] * b[blk * 32 + j];
  }
  return s;
}

void gelu_in_place(float* x, std::size_t n) {
  if (has_avx2()) return gelu_avx(x, n);
  for (std::size_t i = 0; i < n; ++i) x[i] = 0.5f * x[i] * (1.0f + std::tanh(0.7978845608f * (x[i] + 0.044715f * x[i] * x[i] * x[i])));
}

void round_to_halves(float* x, std::size_t n) {
  if (has_avx2()) return round_to_halves_avx(x, n);
  for (std::size_t i = 0; i < n; ++i) x[i] = half_to_float(float_to_half(x[i]));
}

float exp_shifted(float* row, std::size_t n, float shift) {
  if (has_avx2()) return exp_shifted_avx(row, n, shift);
  float total = 0;
  for (std::size_t i = 0; i < n; ++i) {
    row[i] = std::exp(row[i] - shift);
    total += row[i];
  }
  return total;
}

void halves_to_floats(const std::uint16_t* in, float* out, std::size_t n) {
  if (has_avx2()) return halves_to_floats_avx(in, out, n);
  for (std::size_t i = 0; i < n; ++i) out[i] = half_to_float(in[i]);
}

void floats_to_halves(const float* in, std::uint16_t* out, std::size_t n) {
  if (has_avx2()) return floats_to_halves_avx(in, out, n);
  for (std::size_t i = 0; i < n; ++i) out[i] = float_to_half(in[i]);
}

namespace {

// OpenBLAS is opened at the first product instead of being linked: its threaded build starts a
// thread pool and resolves some twelve thousand symbols of its kernel tables as it loads, which
// every process of ours (each test case, each headless run) paid at start though few ever dictate.
// The threaded build by path, for the thread safety noted where it is found.
using SgemmFn = decltype(&cblas_sgemm);
using SetThreadsFn = decltype(&openblas_set_num_threads);

// Row-major C = A·B (or A·Bᵀ), for when the library cannot be opened: slow but the same product.
void plain_sgemm(bool b_transposed, std::size_t m, std::size_t n, std::size_t k, const float* a, std::size_t lda,
                 const float* b, std::size_t ldb, float* c, std::size_t ldc) {
  // Each cell of c is overwritten, not added to, matching the zero beta passed to OpenBLAS. With k
  // = 0 the result is all zeros.
  for (std::size_t i = 0; i < m; ++i) {
    for (std::size_t j = 0; j < n; ++j) {
      float s = 0.0f;
      for (std::size_t p = 0; p < k; ++p) s += a[i * lda + p] * (b_transposed ? b[j * ldb + p] : b[p * ldb + j]);
      c[i * ldc + j] = s;
    }
  }
}

// The static initialiser runs once, and threads arriving meanwhile wait for it. A failure is
// therefore reported once and remembered, with no later retry. After success the library is never
// closed, because the returned pointer stays in use.
SgemmFn blas_sgemm() {
  static const SgemmFn fn = []() -> SgemmFn {
    void* lib = dlopen(TORVELLE_OPENBLAS_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
      std::fprintf(stderr, "torvelle: dictation multiplies without OpenBLAS (%s)\n", dlerror());
      return nullptr;
    }
    auto sgemm = reinterpret_cast<SgemmFn>(dlsym(lib, "cblas_sgemm"));
    auto set_threads = reinterpret_cast<SetThreadsFn>(dlsym(lib, "openblas_set_num_threads"));
    // Both symbols are needed: without the second, the library could not be held to one thread and
    // would run its own threads beneath the pool's.
    if (!sgemm || !set_threads) {
      std::fprintf(stderr, "torvelle: dictation multiplies without OpenBLAS (%s lacks its products)\n",
                   TORVELLE_OPENBLAS_LIBRARY);
      return nullptr;
    }
    set_threads(1);
    return sgemm;
  }();
  return fn;
}

}  // namespace

// Rows of B hold k values here, so ldb is at least k; in sgemm_nn they hold n. Beta is 0, so c
// need not be initialised. The sizes are narrowed to int for the library and must fit it.
void sgemm_nt(std::size_t m, std::size_t n, std::size_t k, const float* a, std::size_t lda, const float* b,
              std::size_t ldb, float* c, std::size_t ldc) {
  const SgemmFn sgemm = blas_sgemm();
  if (!sgemm) return plain_sgemm(true, m, n, k, a, lda, b, ldb, c, ldc);
  sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, static_cast<int>(m), static_cast<int>(n), static_cast<int>(k), 1.0f,
        a, static_cast<int>(lda), b, static_cast<int>(ldb), 0.0f, c, static_cast<int>(ldc));
}

void sgemm_nn(std::size_t m, std::size_t n, std::size_t k, const float* a, std::size_t lda, const float* b,
              std::size_t ldb, float* c, std::size_t ldc) {
  const SgemmFn sgemm = blas_sgemm();
  if (!sgemm) return plain_sgemm(false, m, n, k, a, lda, b, ldb, c, ldc);
  sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, static_cast<int>(m), static_cast<int>(n), static_cast<int>(k),
        1.0f, a, static_cast<int>(lda), b, static_cast<int>(ldb), 0.0f, c, static_cast<int>(ldc));
}

std::size_t tensor_threads() {
  std::size_t n = g_threads.load();
  if (n) return n;
  // hardware_concurrency may return 0 when the count is unknown, hence the floor of 1. A 32-thread
  // machine gets 16.
  n = std::min<std::size_t>(16, std::max(1u, std::thread::hardware_concurrency()));
  g_threads.store(n);
  return n;
}

// Zero is raised to 1 because a stored 0 would mean unset. The new count applies from the next
// parallel_for.
void set_tensor_threads(std::size_t n) { g_threads.store(std::max<std::size_t>(1, n)); }

void parallel_for(std::size_t n, const std::function<void(std::size_t, std::size_t)>& fn) {
  // Without this, run would call fn once with the empty range (0, 0).
  if (n == 0) return;
  pool().run(n, fn);
}

}  // namespace torvelle::speech::model
