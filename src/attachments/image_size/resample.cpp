// The Lanczos-3 resampler and the EXIF turns. Two passes (rows, then columns) through a float
// buffer; each output sample is the kernel-weighted mean of the input samples whose centres lie
// within 3 × the reduction factor of its centre, the weights normalised to sum 1. Colour samples
// are multiplied by alpha while filtering, so transparent pixels lend no colour to their
// neighbours.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "attachments/image_size/image_size.h"

namespace torvelle::image_size {

namespace {

constexpr double kSupport = 3.0;

double sinc(double x) {
  // The limit at zero, where the formula would divide 0 by 0.
  if (x == 0.0) return 1.0;
  x *= std::numbers::pi;
  return std::sin(x) / x;
}

double lanczos3(double x) { return (x > -kSupport && x < kSupport) ? sinc(x) * sinc(x / kSupport) : 0.0; }

// One entry per output position: input samples first[i] to first[i] + count[i] - 1 contribute to
// output i. Rows of w have equal length so that they can be found by multiplication; slots beyond
// count[i] stay 0.
struct Weights {
  std::vector<std::size_t> first;
  std::vector<std::size_t> count;
  std::vector<double> w;  // count[i] weights from offset i * stride
  std::size_t stride = 0;
};

Weights weights_for(std::uint32_t in, std::uint32_t out) {
  const double scale = static_cast<double>(in) / out;
  // Enlarging keeps the kernel at its natural width, while shrinking stretches it so that no input
  // sample is passed over. From 100 to 50 the scale is 2, the support 6 and the stride 13.
  const double filterscale = std::max(scale, 1.0);
  const double support = kSupport * filterscale;
  Weights ws;
  ws.stride = static_cast<std::size_t>(std::ceil(support)) * 2 + 1;
  ws.first.resize(out);
  ws.count.resize(out);
  ws.w.assign(ws.stride * out, 0.0);
  for (std::uint32_t i = 0; i < out; ++i) {
    // Pixel centres lie at half positions. From 100 to 50, output 25 has its centre at 25.5 × 2 =
    // 51, lo = floor(45.5) = 45 and hi = floor(57.5) = 57, so samples 45 to 56 count, at kernel
    // positions -2.75 to 2.75. At the borders the window is cut to the input.
    const double center = (i + 0.5) * scale;
    const auto lo = static_cast<std::int64_t>(std::max(0.0, std::floor(center - support + 0.5)));
    const auto hi = static_cast<std::int64_t>(std::min<double>(in, std::floor(center + support + 0.5)));
    double sum = 0.0;
    std::size_t n = 0;
    for (std::int64_t x = lo; x < hi && n < ws.stride; ++x, ++n) {
      const double w = lanczos3((static_cast<double>(x) - center + 0.5) / filterscale);
      ws.w[i * ws.stride + n] = w;
      sum += w;
    }
    // Sampled weights do not add up to exactly 1, least of all where a border cuts the window;
    // dividing by the sum keeps a flat area at its value.
    if (sum != 0.0) {
      for (std::size_t k = 0; k < n; ++k) ws.w[i * ws.stride + k] /= sum;
    }
    ws.first[i] = static_cast<std::size_t>(lo);
    ws.count[i] = n;
  }
  return ws;
}

}  // namespace

Picture resize_lanczos3(const Picture& in, std::uint32_t width, std::uint32_t height) {
  Picture out;
  out.channels = in.channels;
  out.depth = in.depth;
  out.icc = in.icc;
  out.orientation = in.orientation;
  out.width = width;
  out.height = height;
  // The result then carries the requested size but no samples.
  if (in.width == 0 || in.height == 0 || width == 0 || height == 0) return out;
  const std::size_t ch = static_cast<std::size_t>(in.channels);
  const bool alpha = in.has_alpha();
  const std::size_t a = ch - 1;
  const double max = in.max_value();

  // Rows: in.width → width, premultiplied, as floats.
  const Weights wx = weights_for(in.width, width);
  std::vector<float> mid(std::size_t{width} * in.height * ch);
  std::vector<double> px(ch);
  for (std::uint32_t y = 0; y < in.height; ++y) {
    const std::uint16_t* row = in.samples.data() + std::size_t{y} * in.width * ch;
    float* dst = mid.data() + std::size_t{y} * width * ch;
    for (std::uint32_t x = 0; x < width; ++x) {
      std::fill(px.begin(), px.end(), 0.0);
      const double* w = wx.w.data() + x * wx.stride;
      for (std::size_t k = 0; k < wx.count[x]; ++k) {
        const std::uint16_t* s = row + (wx.first[x] + k) * ch;
        // Colours are weighted by w × alpha / max, alpha itself by w alone. Averaging an opaque
        // red pixel and a transparent green one at 0.5 each gives red 127.5, green 0 and alpha
        // 127.5.
        const double f = alpha ? w[k] * (s[a] / max) : w[k];
        for (std::size_t c = 0; c < ch; ++c) px[c] += (alpha && c == a ? w[k] : f) * s[c];
      }
      for (std::size_t c = 0; c < ch; ++c) dst[x * ch + c] = static_cast<float>(px[c]);
    }
  }

  // Columns: in.height → height, then colours divided by alpha again.
  const Weights wy = weights_for(in.height, height);
  out.samples.resize(std::size_t{width} * height * ch);
  for (std::uint32_t y = 0; y < height; ++y) {
    const double* w = wy.w.data() + y * wy.stride;
    std::uint16_t* dst = out.samples.data() + std::size_t{y} * width * ch;
    for (std::uint32_t x = 0; x < width; ++x) {
      std::fill(px.begin(), px.end(), 0.0);
      for (std::size_t k = 0; k < wy.count[y]; ++k) {
        const float* s = mid.data() + ((wy.first[y] + k) * width + x) * ch;
        for (std::size_t c = 0; c < ch; ++c) px[c] += w[k] * s[c];
      }
      if (alpha) {
        // Undoes the premultiplication: red 127.5 × 255 / 127.5 = 255, so the edge stays pure red
        // at half alpha. Zero alpha leaves no colour to recover, so 0 is written and the division
        // avoided.
        const double alpha_value = std::clamp(px[a], 0.0, max);
        for (std::size_t c = 0; c < a; ++c) px[c] = alpha_value > 0 ? px[c] * max / alpha_value : 0.0;
      }
      for (std::size_t c = 0; c < ch; ++c) {
        // The kernel has negative lobes, so sums next to sharp edges can fall below 0 or above
        // max; without the clamp the conversion to 16 bits would go wrong.
        dst[x * ch + c] = static_cast<std::uint16_t>(std::clamp(std::round(px[c]), 0.0, max));
      }
    }
  }
  return out;
}

Picture apply_orientation(const Picture& in) {
  const int o = in.orientation;
  // Orientation 1 and values out of range copy the pixels unchanged, which leaves just 2 to 8 for
  // the switch.
  if (o <= 1 || o > 8) {
    Picture same = in;
    same.orientation = 1;
    return same;
  }
  Picture out;
  out.channels = in.channels;
  out.depth = in.depth;
  out.icc = in.icc;
  out.orientation = 1;
  const bool turn = o >= 5;
  out.width = turn ? in.height : in.width;
  out.height = turn ? in.width : in.height;
  const std::size_t ch = static_cast<std::size_t>(in.channels);
  const std::uint32_t W = in.width, H = in.height;
  out.samples.resize(in.samples.size());
  for (std::uint32_t oy = 0; oy < out.height; ++oy) {
    for (std::uint32_t ox = 0; ox < out.width; ++ox) {
      // Works backwards: for each output pixel the switch finds the input pixel that belongs
      // there, so the output is filled without gaps. With a 3 × 2 input and orientation 6 the
      // output is 2 × 3, and its top left takes ix = 0, iy = 1, the input's bottom left: a
      // clockwise quarter turn.
      std::uint32_t ix = 0, iy = 0;
      switch (o) {
        case 2: ix = W - 1 - ox; iy = oy; break;
        case 3: ix = W - 1 - ox; iy = H - 1 - oy; break;
        case 4: ix = ox; iy = H - 1 - oy; break;
        case 5: ix = oy; iy = ox; break;
        case 6: ix = oy; iy = H - 1 - ox; break;
        case 7: ix = W - 1 - oy; iy = H - 1 - ox; break;
        case 8: ix = W - 1 - oy; iy = ox; break;
        default: break;
      }
      const std::uint16_t* s = in.samples.data() + (std::size_t{iy} * W + ix) * ch;
      std::copy(s, s + ch, out.samples.data() + (std::size_t{oy} * out.width + ox) * ch);
    }
  }
  return out;
}

}  // namespace torvelle::image_size
