// Pictures of outgoing mail: their kind from the first bytes, their displayed size from the
// header alone (after the EXIF orientation), and the decoding, Lanczos-3 resizing and encoding
// that shrink them. JPEG through libjpeg-turbo, PNG through libpng, EXIF through libexif; the
// resampler is our own, since exact sizes and the kernel are fixed. Decoding is refused from the
// header when its pixels would need more than 512 MiB. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace torvelle::image_size {

enum class ImageKind : std::uint8_t { Jpeg, Png, Gif, Other };

inline constexpr std::uint64_t kDecodeLimitBytes = 536'870'912;

ImageKind image_kind(std::string_view bytes);

// EXIF orientation 1 to 8 of a JPEG (APP1) or PNG (eXIf); 1 when there is none or it is unreadable.
int image_orientation(std::string_view bytes, ImageKind kind);

// (width, height) as displayed: exchanged for the quarter turns 5 to 8. None for Other, an
// unreadable header or a zero side.
std::optional<std::pair<std::uint32_t, std::uint32_t>> image_dimensions(std::string_view bytes, ImageKind kind);

// Decoded pixels: `channels` samples per pixel (1 grey, 2 grey and alpha, 3 RGB, 4 RGBA), each
// of `depth` bits (8 or 16), row after row. 16-bit samples are kept as such.
struct Picture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int channels = 3;
  int depth = 8;
  std::vector<std::uint16_t> samples;
  std::string icc;  // the embedded colour profile, "" when none
  int orientation = 1;

  std::uint16_t max_value() const { return depth == 16 ? 65535 : 255; }
  bool has_alpha() const { return channels == 2 || channels == 4; }
};

// JPEG (CMYK and YCCK converted to RGB) or PNG (palette and low-bit grey expanded, transparency
// as alpha). None when the library refuses the bytes or the pixels would pass the limit.
std::optional<Picture> decode_picture(std::string_view bytes, ImageKind kind);

// Separable Lanczos-3 (sinc(x)·sinc(x/3), |x| < 3) to exactly width × height, the kernel widened
// by the reduction factor, weights in double precision, alpha premultiplied while filtering.
Picture resize_lanczos3(const Picture& in, std::uint32_t width, std::uint32_t height);

// Turns and flips the pixels as the EXIF orientation says; the result has orientation 1.
Picture apply_orientation(const Picture& in);

// Baseline JPEG, quality 85, every component sampled 1×1, 8-bit grey or RGB (alpha dropped), the
// ICC profile embedded; no EXIF. None on an encoder failure.
std::optional<std::string> encode_jpeg(const Picture& picture);
// PNG in the picture's own colour type and depth, fast compression, adaptive filters, iCCP.
std::optional<std::string> encode_png(const Picture& picture);

}  // namespace torvelle::image_size
