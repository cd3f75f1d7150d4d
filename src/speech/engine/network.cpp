/*
 * Copies named tensors into a SpeechNetwork after checking their shapes, then turns mel frames
 * into audio features and tokens into logits. encode_window leaves the network unchanged, while
 * decode_step advances it: a call appends keys and values to the decoder blocks and moves
 * `position`, so reset_cache has to come between two token sequences. Both passes are built from
 * the same steps: normalise into a scratch buffer, project, attend, and add the result back into
 * x. Work is split with parallel_for so that workers write disjoint ranges and need no locks.
 */
#include "speech/engine/network.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "speech/model/kernels.h"

namespace torvelle::speech::engine {
namespace {

using model::GgmlType;
using model::StoredTensor;
using model::WeightMap;

std::string dims_text(const std::vector<std::uint64_t>& shape) {
  std::string s = "[";
  for (std::size_t i = 0; i < shape.size(); ++i) {
    if (i) s += ", ";
    s += std::to_string(shape[i]);
  }
  return s + "]";
}

// The shape has to match exactly, order included, so later code can index by the dimensions it
// asked for without checking again. The pointer refers into the weight map and is good only while
// that map stays unchanged; the callers here copy the data out at once.
Result<const StoredTensor*> lookup(const WeightMap& w, const std::string& name, std::vector<std::uint64_t> shape) {
  auto it = w.find(name);
  if (it == w.end()) return model::missing_tensor(name);
  if (it->second.shape != shape) {
    return AppError::msg("shape mismatch for " + name + ", got " + dims_text(it->second.shape) + ", expected " +
                         dims_text(shape));
  }
  return &it->second;
}

Result<std::vector<float>> f32(const WeightMap& w, const std::string& name, std::vector<std::uint64_t> shape) {
  const StoredTensor* t = TV_TRY(lookup(w, name, std::move(shape)));
  return model::stored_tensor_dequantise(*t);
}

// Picks the form in which one matrix is kept. Under Quantised, a tensor that is neither F32 nor
// F16 keeps its stored bytes, while an F32 or F16 one falls through to the last branch and becomes
// F32. Under F16 the values go through f32 to halves whatever their stored type. project branches
// on the type chosen here.
Result<Projection> projection(const WeightMap& w, const std::string& name, std::size_t out, std::size_t in,
                              WeightOption option, bool bias) {
  const StoredTensor* t = TV_TRY(lookup(w, name + ".weight", {out, in}));
  Projection p;
  p.out = out;
  p.in = in;
  const bool quantised = t->type != GgmlType::F32 && t->type != GgmlType::F16;
  if (option == WeightOption::Quantised && quantised) {
    p.type = t->type;
    p.weight = t->data;
  } else if (option == WeightOption::F16) {
    std::vector<float> values = model::stored_tensor_dequantise(*t);
    p.type = GgmlType::F16;
    // The weight buffer counts bytes, not values: a 512 by 512 matrix takes 524288 bytes as halves
    // and 1048576 as f32.
    p.weight.resize(values.size() * 2);
    model::floats_to_halves(values.data(), reinterpret_cast<std::uint16_t*>(p.weight.data()), values.size());
  } else {
    std::vector<float> values = model::stored_tensor_dequantise(*t);
    p.type = GgmlType::F32;
    p.weight.resize(values.size() * 4);
    if (!values.empty()) std::memcpy(p.weight.data(), values.data(), p.weight.size());
  }
  if (bias) p.bias = TV_TRY(f32(w, name + ".bias", {out}));
  return p;
}

Result<LayerNorm> layer_norm(const WeightMap& w, const std::string& name, std::size_t d) {
  LayerNorm ln;
  ln.weight = TV_TRY(f32(w, name + ".weight", {d}));
  ln.bias = TV_TRY(f32(w, name + ".bias", {d}));
  return ln;
}

Result<Attention> attention(const WeightMap& w, const std::string& name, std::size_t d, std::size_t heads,
                            WeightOption option) {
  Attention a;
  a.heads = heads;
  a.q = TV_TRY(projection(w, name + ".q_proj", d, d, option, true));
  // Whisper's key projection has no bias, so asking for one would end in a missing-tensor error.
  // The empty bias makes project skip the addition.
  a.k = TV_TRY(projection(w, name + ".k_proj", d, d, option, false));
  a.v = TV_TRY(projection(w, name + ".v_proj", d, d, option, true));
  a.out = TV_TRY(projection(w, name + ".out_proj", d, d, option, true));
  return a;
}

// With `cross` false, cross_attn stays empty, which reset_cache tests for. decode_step
// dereferences it without a test, so decoder blocks must be built with `cross` true.
Result<AttentionBlock> block(const WeightMap& w, const std::string& name, std::size_t d, std::size_t heads,
                             WeightOption option, bool cross) {
  AttentionBlock b;
  if (cross) {
    b.cross_attn = TV_TRY(attention(w, name + ".encoder_attn", d, heads, option));
    b.cross_attn_ln = TV_TRY(layer_norm(w, name + ".encoder_attn_layer_norm", d));
  }
  b.self_attn = TV_TRY(attention(w, name + ".self_attn", d, heads, option));
  b.self_attn_ln = TV_TRY(layer_norm(w, name + ".self_attn_layer_norm", d));
  b.fc1 = TV_TRY(projection(w, name + ".fc1", 4 * d, d, option, true));
  b.fc2 = TV_TRY(projection(w, name + ".fc2", d, 4 * d, option, true));
  b.final_ln = TV_TRY(layer_norm(w, name + ".final_layer_norm", d));
  return b;
}

// Normalises each row by its own mean and variance, summed in double to limit rounding over a wide
// row. The 1e-5 under the root keeps a constant row finite: for {2, 2} the variance is 0, the
// differences are 0, and the output is just the bias.
void apply_layer_norm(const LayerNorm& ln, const float* x, float* y, std::size_t n, std::size_t d) {
  model::parallel_for(n, [&](std::size_t b, std::size_t e) {
    for (std::size_t r = b; r < e; ++r) {
      const float* xr = x + r * d;
      float* yr = y + r * d;
      double mean = 0;
      for (std::size_t i = 0; i < d; ++i) mean += xr[i];
      mean /= static_cast<double>(d);
      double var = 0;
      for (std::size_t i = 0; i < d; ++i) var += (xr[i] - mean) * (xr[i] - mean);
      var /= static_cast<double>(d);
      const float inv = static_cast<float>(1.0 / std::sqrt(var + 1e-5));
      const float m = static_cast<float>(mean);
      for (std::size_t i = 0; i < d; ++i) yr[i] = (xr[i] - m) * inv * ln.weight[i] + ln.bias[i];
    }
  });
}

void gelu_in_place(std::vector<float>& x) {
  model::parallel_for(x.size(), [&](std::size_t b, std::size_t e) { model::gelu_in_place(x.data() + b, e - b); });
}

// out (T, d) = conv over time-major input (F, in) with kernel 3, padding 1 and `stride`.
std::vector<float> conv(const std::vector<float>& w, const std::vector<float>& bias, const float* x, std::size_t frames,
                        std::size_t in, std::size_t d, std::size_t stride, std::size_t& t_out) {
  // This is frames / stride rounded up, the length that kernel 3 with padding 1 gives: 3000 frames
  // yield 3000 positions at stride 1 and 1500 at stride 2.
  t_out = (frames + stride - 1) / stride;
  const std::size_t k = in * 3;
  // The convolution becomes one matrix product: each row of `cols` gathers the three input frames
  // an output position sees. Starting from zeros supplies the padding, because taps outside the
  // input are skipped.
  std::vector<float> cols(t_out * k, 0.0f);
  for (std::size_t t = 0; t < t_out; ++t) {
    for (std::size_t tap = 0; tap < 3; ++tap) {
      // The -1 is the left padding. At stride 2, position 1 reads frames 1, 2 and 3, while
      // position 0 asks for frame -1 first and leaves that tap zero. The signed type is needed for
      // this test.
      const std::ptrdiff_t src = static_cast<std::ptrdiff_t>(t * stride + tap) - 1;
      if (src < 0 || src >= static_cast<std::ptrdiff_t>(frames)) continue;
      const float* xr = x + static_cast<std::size_t>(src) * in;
      // Taps are interleaved within a channel (index ch * 3 + tap) to match weights of shape (d,
      // in, 3). Any other order would pair inputs with the wrong weights.
      float* c = cols.data() + t * k + tap;
      for (std::size_t ch = 0; ch < in; ++ch) c[ch * 3] = xr[ch];
    }
  }
  std::vector<float> out(t_out * d);
  model::parallel_for(t_out, [&](std::size_t b, std::size_t e) {
    model::sgemm_nt(e - b, d, k, cols.data() + b * k, k, w.data(), k, out.data() + b * d, d);
  });
  for (std::size_t t = 0; t < t_out; ++t) {
    for (std::size_t o = 0; o < d; ++o) out[t * d + o] += bias[o];
  }
  return out;
}

// The attention scale is split evenly between q and k, so their product carries 1 /
// sqrt(head_size). For a head of 64 each side gets about 0.354, and 0.354 squared is 1/8.
float head_scale(std::size_t head_size) { return static_cast<float>(std::pow(static_cast<double>(head_size), -0.25)); }

// o (tq, d) = softmax(q·kᵀ + mask)·v per head; q and k already scaled; k, v (tk, d).
std::vector<float> attend(const float* q, std::size_t tq, const float* k, const float* v, std::size_t tk,
                          std::size_t d, std::size_t heads, const float* mask, std::size_t mask_stride) {
  const std::size_t hs = d / heads;
  std::vector<float> o(tq * d);
  // The pool's work items are runs of query rows of one head: heads alone (8 or 12) would leave
  // the other workers of a larger pool idle through the encoder's attention.
  constexpr std::size_t kRows = 128;
  // Rounded up so that the last run may be short. With 300 query rows there are 3 runs per head;
  // item 5 is then head 1, run 2, starting at row 256 with 44 rows.
  const std::size_t runs = (tq + kRows - 1) / kRows;
  model::parallel_for(heads * runs, [&](std::size_t ib, std::size_t ie) {
    std::vector<float> w(std::min(tq, kRows) * tk);
    for (std::size_t item = ib; item < ie; ++item) {
      const std::size_t h = item / runs;
      const std::size_t i0 = (item % runs) * kRows;
      const std::size_t rows = std::min(kRows, tq - i0);
      // Heads are never copied apart: the offset h * hs selects a head's columns and the stride d
      // steps over the other heads. This relies on heads dividing d, which build_network checks.
      model::sgemm_nt(rows, tk, hs, q + i0 * d + h * hs, d, k + h * hs, d, w.data(), tk);
      for (std::size_t r = 0; r < rows; ++r) {
        float* row = w.data() + r * tk;
        if (mask) {
          for (std::size_t j = 0; j < tk; ++j) row[j] += mask[(i0 + r) * mask_stride + j];
        }
        // Softmax does not change when a constant is taken from the whole row; using the maximum
        // makes the largest exponent 0, so large scores cannot overflow. Masked scores are minus
        // infinity and get weight 0, so a row needs at least one unmasked key.
        float mx = -std::numeric_limits<float>::infinity();
        for (std::size_t j = 0; j < tk; ++j) mx = std::max(mx, row[j]);
        const float inv = 1.0f / model::exp_shifted(row, tk, mx);
        for (std::size_t j = 0; j < tk; ++j) row[j] *= inv;
      }
      // Each head writes its own hs columns of the same output rows, which leaves the heads
      // already joined for the `out` projection.
      model::sgemm_nn(rows, hs, tk, w.data(), tk, v + h * hs, d, o.data() + i0 * d + h * hs, d);
    }
  });
  return o;
}

void scale(std::vector<float>& x, float s) {
  for (float& v : x) v *= s;
}

void add_into(std::vector<float>& x, const std::vector<float>& y) {
  for (std::size_t i = 0; i < x.size(); ++i) x[i] += y[i];
}

// Adds the second half of a block to x in place. The norm reads x after attention has been added,
// so callers must run this last in a block.
void feed_forward(const AttentionBlock& b, std::vector<float>& x, std::size_t n, std::size_t d) {
  std::vector<float> h(n * d);
  apply_layer_norm(b.final_ln, x.data(), h.data(), n, d);
  std::vector<float> m = project(b.fc1, h, n);
  gelu_in_place(m);
  add_into(x, project(b.fc2, m, n));
}

// One error text serves both limits: a mel window of the wrong size in encode_window and a token
// run past the text context in decode_step.
AppError narrow_error() { return AppError::msg("narrow: start + len > dim_len"); }

}  // namespace

// The tanh approximation of GELU for a single value; gelu(1) is about 0.841 and gelu(0) is 0. The
// forward passes use the kernel's in-place version instead.
float gelu(float x) {
  return 0.5f * x * (1.0f + std::tanh(0.7978845608f * (x + 0.044715f * x * x * x)));
}

std::vector<float> project(const Projection& p, std::span<const float> x, std::size_t n) {
  std::vector<float> y(n * p.out);
  // The path depends on type and row count. F32 weights with several rows multiply directly; other
  // types with 8 or more rows are worth widening first; the rest, such as one decoder token or 4
  // tokens on F16 weights, take dot products on the stored rows.
  if (p.type == GgmlType::F32 && n > 1) {
    model::parallel_for(n, [&](std::size_t b, std::size_t e) {
      model::sgemm_nt(e - b, p.out, p.in, x.data() + b * p.in, p.in, reinterpret_cast<const float*>(p.weight.data()),
                      p.in, y.data() + b * p.out, p.out);
    });
  } else if (n >= 8) {
    // Many positions: widen the weights to f32 once and split the positions over the pool, each
    // worker one product with the whole matrix, as the f32 weights are multiplied. (Bands of
    // weight rows multiplied with all positions packed the positions again for every band.)
    // f16 weights meet inputs rounded to f16, as an f16 product would see them.
    std::vector<float> xin(x.begin(), x.end());
    if (p.type == GgmlType::F16) model::round_to_halves(xin.data(), xin.size());
    const std::size_t row_bytes = static_cast<std::size_t>(model::ggml_row_bytes(p.type, p.in).value_or(0));
    std::vector<float> wide(p.out * p.in);
    model::parallel_for(p.out, [&](std::size_t b, std::size_t e) {
      for (std::size_t r = b; r < e; ++r) {
        model::dequantise_row(p.type, p.weight.data() + r * row_bytes, std::span<float>(wide.data() + r * p.in, p.in));
      }
    });
    model::parallel_for(n, [&](std::size_t b, std::size_t e) {
      model::sgemm_nt(e - b, p.out, p.in, xin.data() + b * p.in, p.in, wide.data(), p.in, y.data() + b * p.out, p.out);
    });
  } else {
    // With few inputs there is little to share out by position, so the workers split the weight
    // rows instead. For a single token and 512 outputs, each worker fills its own part of those
    // 512 values.
    const std::size_t row_bytes = static_cast<std::size_t>(model::ggml_row_bytes(p.type, p.in).value_or(0));
    std::vector<float> xin(x.begin(), x.end());
    if (p.type == GgmlType::F16) model::round_to_halves(xin.data(), xin.size());
    model::parallel_for(p.out, [&](std::size_t b, std::size_t e) {
      for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t r = b; r < e; ++r) {
          y[i * p.out + r] = model::stored_dot(p.type, p.weight.data() + r * row_bytes, xin.data() + i * p.in, p.in);
        }
      }
    });
  }
  if (!p.bias.empty()) {
    for (std::size_t i = 0; i < n; ++i) {
      for (std::size_t r = 0; r < p.out; ++r) y[i * p.out + r] += p.bias[r];
    }
  }
  return y;
}

Result<std::unique_ptr<SpeechNetwork>> build_network(const WeightMap& w, const ModelDims& dims, WeightOption encoder,
                                                     WeightOption decoder) {
  const std::size_t d = dims.n_state;
  // Heads that do not split the width evenly would leave part of every projection unread.
  if (dims.n_audio_head == 0 || dims.n_text_head == 0 || d % dims.n_audio_head != 0 || d % dims.n_text_head != 0 ||
      d < 2) {
    return msg_error("uszkodzony plik modelu", "damaged model file");
  }
  auto net = std::make_unique<SpeechNetwork>();
  net->dims = dims;
  net->conv1_w = TV_TRY(f32(w, "model.encoder.conv1.weight", {d, dims.n_mels, 3}));
  net->conv1_b = TV_TRY(f32(w, "model.encoder.conv1.bias", {d}));
  net->conv2_w = TV_TRY(f32(w, "model.encoder.conv2.weight", {d, d, 3}));
  net->conv2_b = TV_TRY(f32(w, "model.encoder.conv2.bias", {d}));

  // For an odd width the last column of the table stays zero, since only 2 * half columns are
  // written.
  const std::size_t half = d / 2;
  const std::size_t ctx = dims.n_audio_ctx;
  net->sinusoid.assign(ctx * d, 0.0f);
  // Dividing by half - 1 makes the frequencies run from 1 at i = 0 down to exp(-9.2103405), about
  // 0.0001, at the last i. A width of 2 or 3 gives half = 1, where the division would be by zero,
  // so the step is 0.
  const float increment = half > 1 ? -9.2103405f / static_cast<float>(half - 1) : 0.0f;
  std::vector<float> inv(half);
  for (std::size_t i = 0; i < half; ++i) inv[i] = std::exp(static_cast<float>(i) * increment);
  for (std::size_t t = 0; t < ctx; ++t) {
    for (std::size_t i = 0; i < half; ++i) {
      const float angle = static_cast<float>(static_cast<std::uint32_t>(t)) * inv[i];
      // Sines fill the first half of a row and cosines the second, not alternating columns. Row 0
      // is therefore all zeros followed by all ones. The table is computed because model
      // conversion drops the encoder's stored one.
      net->sinusoid[t * d + i] = std::sin(angle);
      net->sinusoid[t * d + half + i] = std::cos(angle);
    }
  }
  for (std::uint32_t i = 0; i < dims.n_audio_layer; ++i) {
    net->encoder_blocks.push_back(
        TV_TRY(block(w, "model.encoder.layers." + std::to_string(i), d, dims.n_audio_head, encoder, false)));
  }
  net->encoder_ln = TV_TRY(layer_norm(w, "model.encoder.layer_norm", d));

  const std::size_t tctx = dims.n_text_ctx;
  // Zero on and below the diagonal, minus infinity above, so a position sees itself and what came
  // before. With a context of 4, row 1 is 0, 0, -inf, -inf.
  net->mask.assign(tctx * tctx, 0.0f);
  for (std::size_t i = 0; i < tctx; ++i) {
    for (std::size_t j = i + 1; j < tctx; ++j) net->mask[i * tctx + j] = -std::numeric_limits<float>::infinity();
  }
  {
    // The decoder option does not apply to this table. It serves twice in decode_step: single rows
    // are the token embeddings, and the whole matrix multiplied with the last state gives the
    // logits.
    const StoredTensor* t = TV_TRY(lookup(w, "model.decoder.embed_tokens.weight", {dims.n_vocab, d}));
    net->embed_tokens.out = dims.n_vocab;
    net->embed_tokens.in = d;
    net->embed_tokens.type = t->type;
    net->embed_tokens.weight = t->data;
  }
  net->embed_positions = TV_TRY(f32(w, "model.decoder.embed_positions.weight", {tctx, d}));
  for (std::uint32_t i = 0; i < dims.n_text_layer; ++i) {
    net->decoder_blocks.push_back(
        TV_TRY(block(w, "model.decoder.layers." + std::to_string(i), d, dims.n_text_head, decoder, true)));
  }
  net->decoder_ln = TV_TRY(layer_norm(w, "model.decoder.layer_norm", d));
  return net;
}

Result<std::vector<float>> encode_window(const SpeechNetwork& net, std::span<const float> mel, std::size_t frames) {
  const std::size_t d = net.dims.n_state;
  const std::size_t n_mels = net.dims.n_mels;
  // The second convolution halves the length, so at most twice n_audio_ctx frames fit the position
  // table: 3000 frames for a context of 1500. Shorter windows are accepted and use the table's
  // first rows.
  if (frames > 2 * static_cast<std::size_t>(net.dims.n_audio_ctx) || mel.size() != n_mels * frames) {
    return narrow_error();
  }
  // Time-major input for the convolutions.
  std::vector<float> xt(frames * n_mels);
  for (std::size_t m = 0; m < n_mels; ++m) {
    for (std::size_t t = 0; t < frames; ++t) xt[t * n_mels + m] = mel[m * frames + t];
  }
  std::size_t t1 = 0, t2 = 0;
  std::vector<float> x = conv(net.conv1_w, net.conv1_b, xt.data(), frames, n_mels, d, 1, t1);
  gelu_in_place(x);
  x = conv(net.conv2_w, net.conv2_b, x.data(), t1, d, d, 2, t2);
  gelu_in_place(x);
  for (std::size_t i = 0; i < t2 * d; ++i) x[i] += net.sinusoid[i];

  std::vector<float> h(t2 * d);
  for (const AttentionBlock& b : net.encoder_blocks) {
    const Attention& a = b.self_attn;
    const float s = head_scale(d / a.heads);
    // h is scratch space reused by each block. q, k and v all come from the normalised copy, while
    // x keeps the unnormalised sum that the residual additions build on.
    apply_layer_norm(b.self_attn_ln, x.data(), h.data(), t2, d);
    std::vector<float> q = project(a.q, h, t2);
    std::vector<float> k = project(a.k, h, t2);
    std::vector<float> v = project(a.v, h, t2);
    scale(q, s);
    scale(k, s);
    std::vector<float> o = attend(q.data(), t2, k.data(), v.data(), t2, d, a.heads, nullptr, 0);
    add_into(x, project(a.out, o, t2));
    feed_forward(b, x, t2, d);
  }
  std::vector<float> out(t2 * d);
  apply_layer_norm(net.encoder_ln, x.data(), out.data(), t2, d);
  return out;
}

// Self-attention entries belong to the old token sequence and are dropped. For cross-attention
// only the length goes to 0, which tells the next decode_step to decide whether the kept keys and
// values still fit.
void reset_cache(SpeechNetwork& net) {
  net.position = 0;
  for (AttentionBlock& b : net.decoder_blocks) {
    b.self_attn.keys.clear();
    b.self_attn.values.clear();
    b.self_attn.length = 0;
    if (b.cross_attn) b.cross_attn->length = 0;
  }
}

Result<std::vector<float>> decode_step(SpeechNetwork& net, std::span<const std::uint32_t> tokens,
                                       std::span<const float> features, std::size_t feature_count) {
  const std::size_t d = net.dims.n_state;
  const std::size_t n = tokens.size();
  const std::size_t p = net.position;
  // An empty run would make the index of the last row below wrap around, and a longer one would
  // read past the position table. These checks and the token range check come before any cache is
  // touched, so a refused call leaves the network as it was.
  if (n == 0 || p + n > net.dims.n_text_ctx) return narrow_error();
  if (features.size() != feature_count * d) return AppError::msg("audio features of the wrong shape");
  // Bytes in one row of the table, taken from its total size. With F16 and a width of 512 that is
  // 1024, so token 3 starts at byte 3072.
  const std::size_t embed_row = net.embed_tokens.weight.size() / net.dims.n_vocab;
  std::vector<float> x(n * d);
  for (std::size_t i = 0; i < n; ++i) {
    if (tokens[i] >= net.dims.n_vocab) return AppError::msg("token id out of range");
    const std::span<float> row(x.data() + i * d, d);
    model::dequantise_row(net.embed_tokens.type, net.embed_tokens.weight.data() + tokens[i] * embed_row, row);
    const float* pos = net.embed_positions.data() + (p + i) * d;
    for (std::size_t j = 0; j < d; ++j) row[j] += pos[j];
  }
  // The first block stands for the others, since their cross lengths are reset and set together.
  // While the length is not 0 the features are not compared again, so a caller changing to another
  // window must call reset_cache first.
  if (!net.decoder_blocks.empty() && net.decoder_blocks.front().cross_attn->length == 0) {
    const bool same = net.cross_threads == model::tensor_threads() && net.cross_features.size() == features.size() &&
                      (features.empty() ||
                       std::memcmp(features.data(), net.cross_features.data(), features.size() * sizeof(float)) == 0);
    // Clearing is what forces the recomputation below. Another window usually has the same feature
    // count, so the size test alone would accept keys and values left from the previous audio.
    if (!same) {
      net.cross_features.assign(features.begin(), features.end());
      net.cross_threads = model::tensor_threads();
      for (AttentionBlock& b : net.decoder_blocks) {
        b.cross_attn->keys.clear();
        b.cross_attn->values.clear();
      }
    }
  }
  const std::size_t tctx = net.dims.n_text_ctx;
  // A single new token is the last position, so there is no later key to hide and the mask is left
  // out.
  const float* mask = n >= 2 ? net.mask.data() : nullptr;
  std::vector<float> h(n * d);
  for (AttentionBlock& b : net.decoder_blocks) {
    Attention& a = b.self_attn;
    const float s = head_scale(d / a.heads);
    apply_layer_norm(b.self_attn_ln, x.data(), h.data(), n, d);
    std::vector<float> q = project(a.q, h, n);
    std::vector<float> k = project(a.k, h, n);
    std::vector<float> v = project(a.v, h, n);
    scale(q, s);
    scale(k, s);
    // Only the new rows are projected and scaled before they join the cache. With 4 tokens cached
    // and 1 fed, the length becomes 5 and one query row attends to 5 keys.
    a.keys.insert(a.keys.end(), k.begin(), k.end());
    a.values.insert(a.values.end(), v.begin(), v.end());
    a.length += n;
    std::vector<float> o = attend(q.data(), n, a.keys.data(), a.values.data(), a.length, d, a.heads, mask, tctx);
    add_into(x, project(a.out, o, n));

    Attention& c = *b.cross_attn;
    const float cs = head_scale(d / c.heads);
    apply_layer_norm(b.cross_attn_ln, x.data(), h.data(), n, d);
    std::vector<float> cq = project(c.q, h, n);
    scale(cq, cs);
    if (c.length == 0) {
      if (c.keys.size() != feature_count * d || c.values.size() != feature_count * d) {
        c.keys = project(c.k, features, feature_count);
        scale(c.keys, cs);
        c.values = project(c.v, features, feature_count);
      }
      c.length = feature_count;
    }
    std::vector<float> co = attend(cq.data(), n, c.keys.data(), c.values.data(), c.length, d, c.heads, nullptr, 0);
    add_into(x, project(c.out, co, n));
    feed_forward(b, x, n, d);
  }
  // Moved only after the blocks have run, which keeps it equal to the self-attention lengths and
  // makes the next token use the next row of embed_positions.
  net.position = p + n;
  std::vector<float> last(d);
  // Only the last row is normalised and scored: a prompt of 4 tokens fills 4 cache rows but
  // returns one set of logits.
  apply_layer_norm(net.decoder_ln, x.data() + (n - 1) * d, last.data(), 1, d);
  std::vector<float> logits(net.dims.n_vocab);
  model::parallel_for(logits.size(), [&](std::size_t b, std::size_t e) {
    for (std::size_t r = b; r < e; ++r) {
      logits[r] = model::stored_dot(net.embed_tokens.type, net.embed_tokens.weight.data() + r * embed_row, last.data(), d);
    }
  });
  return logits;
}

}  // namespace torvelle::speech::engine
