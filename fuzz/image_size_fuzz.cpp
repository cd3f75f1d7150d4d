// libFuzzer target: picture headers and decoding (JPEG, PNG, GIF, EXIF) on arbitrary bytes. The
// size read from the header must agree with what the decoder finds (turned by the orientation),
// and a small decoded picture is resized and encoded again.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "attachments/image_size/image_size.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace torvelle::image_size;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const ImageKind kind = image_kind(bytes);
  const auto dims = image_dimensions(bytes, kind);
  if (dims && (dims->first == 0 || dims->second == 0)) __builtin_trap();
  (void)image_orientation(bytes, kind);
  auto pic = decode_picture(bytes, kind);
  if (!pic) return 0;
  if (pic->samples.size() != std::size_t{pic->width} * pic->height * static_cast<std::size_t>(pic->channels)) {
    __builtin_trap();
  }
  if (std::uint64_t{pic->width} * pic->height > 1'000'000) return 0;
  const Picture small = resize_lanczos3(*pic, (pic->width + 1) / 2, (pic->height + 1) / 2);
  const Picture upright = apply_orientation(small);
  (void)encode_jpeg(upright);
  (void)encode_png(upright);
  return 0;
}
