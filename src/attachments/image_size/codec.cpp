// libjpeg and libpng report errors by long jumps: every call into them sits in a function of its
// own that holds nothing with a destructor between setjmp and the library calls, except objects
// created before setjmp whose state the jump does not need.
#include <csetjmp>
#include <cstdio>
#include <cstring>

// clang-format off
#include <jpeglib.h>
#include <png.h>
#include <libexif/exif-data.h>
// clang-format on

#include "attachments/image_size/image_size.h"

namespace torvelle::image_size {

namespace {

// ---- EXIF -----------------------------------------------------------------------------------

int orientation_from_exif(const unsigned char* data, std::size_t size) {
  // Each failure here answers 1, the upright orientation, so callers need no error path. The size
  // bound also keeps the narrowing to unsigned int on the next line lossless.
  if (!data || size == 0 || size > 0xFFFFFFu) return 1;
  ExifData* ed = exif_data_new_from_data(data, static_cast<unsigned int>(size));
  if (!ed) return 1;
  int value = 1;
  if (ExifEntry* e = exif_data_get_entry(ed, EXIF_TAG_ORIENTATION)) {
    // Format, count and size are checked before the value is read, because exif_get_short takes
    // two bytes from e->data, in the byte order the EXIF block itself declares. Values outside 1
    // to 8, such as 0 or 9, leave the default of 1.
    if (e->format == EXIF_FORMAT_SHORT && e->components >= 1 && e->size >= 2) {
      const int v = exif_get_short(e->data, exif_data_get_byte_order(ed));
      if (v >= 1 && v <= 8) value = v;
    }
  }
  exif_data_unref(ed);
  return value;
}

// ---- PNG chunks read without decoding ---------------------------------------------------------

struct PngHeader {
  std::uint32_t width = 0, height = 0;
  int orientation = 1;
};

// Big-endian, the order PNG uses: 00 00 01 40 gives 256 + 64 = 320. The bytes are widened to
// unsigned 32 bits before shifting, so a top byte of 0x80 or more cannot overflow a signed int.
// The caller must guarantee four readable bytes at p.
std::uint32_t be32(const unsigned char* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// Walks the chunk list without libpng, so neither checksums nor pixel data are examined. nullopt
// means the bytes are too short or do not begin with IHDR; a broken chunk further on merely ends
// the walk, keeping the size already read and orientation 1.
std::optional<PngHeader> png_header(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  // 33 bytes are the 8-byte signature plus a whole IHDR chunk: 4 length, 4 type, 13 data, 4
  // checksum. That puts the type at 12, the width at 16 and the height at 20, all inside the
  // checked range.
  if (bytes.size() < 33 || std::memcmp(p + 12, "IHDR", 4) != 0) return std::nullopt;
  PngHeader h;
  h.width = be32(p + 16);
  h.height = be32(p + 20);
  std::size_t at = 8;
  while (at + 12 <= bytes.size()) {
    const std::uint32_t len = be32(p + at);
    const unsigned char* type = p + at + 4;
    // The loop condition guarantees 12 bytes from at, so this subtraction cannot wrap. A length
    // that runs past the end stops the walk: with 100 bytes and at = 33, len may be at most 55.
    if (len > bytes.size() - at - 12) break;
    if (std::memcmp(type, "eXIf", 4) == 0) {
      // libexif wants the APP1 header before the TIFF data.
      std::string data = std::string("Exif\0\0", 6) + std::string(reinterpret_cast<const char*>(p + at + 8), len);
      h.orientation = orientation_from_exif(reinterpret_cast<const unsigned char*>(data.data()), data.size());
      break;
    }
    // The search for eXIf ends where the pixel data starts, so a chunk placed after IDAT does not
    // count.
    if (std::memcmp(type, "IDAT", 4) == 0 || std::memcmp(type, "IEND", 4) == 0) break;
    // A chunk takes 12 bytes besides its data, so the 13-byte IHDR at 8 leads to 8 + 12 + 13 = 33.
    at += 12 + len;
  }
  return h;
}

// ---- JPEG -------------------------------------------------------------------------------------

struct JpegError {
  // Must stay the first member: libjpeg is given the address of mgr, and jpeg_fail casts that same
  // address back to the whole JpegError to reach jump.
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};

// libjpeg requires that error_exit does not return. The jump lands in the setjmp of the function
// that owns this JpegError, whose cleanup branch then returns false.
void jpeg_fail(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<JpegError*>(cinfo->err)->jump, 1); }
// Warnings arrive here too and are dropped, so a damaged stream that libjpeg can carry on with
// still counts as decoded.
void jpeg_quiet(j_common_ptr, int) {}
void jpeg_no_message(j_common_ptr) {}

void jpeg_errors(JpegError& err) {
  // Fills the whole handler table, so the three replacements have to come after it.
  jpeg_std_error(&err.mgr);
  err.mgr.error_exit = jpeg_fail;
  err.mgr.emit_message = jpeg_quiet;
  err.mgr.output_message = jpeg_no_message;
}

// Needs APP1 saved before jpeg_read_header has run; otherwise the list holds no such marker and
// the answer is 1. Other data such as XMP also travels in APP1, so the six-byte prefix selects the
// EXIF block, and the first one in the list decides.
int jpeg_orientation_of(j_decompress_ptr cinfo) {
  for (jpeg_saved_marker_ptr m = cinfo->marker_list; m; m = m->next) {
    if (m->marker == JPEG_APP0 + 1 && m->data_length > 6 && std::memcmp(m->data, "Exif\0\0", 6) == 0) {
      return orientation_from_exif(m->data, m->data_length);
    }
  }
  return 1;
}

struct JpegHeader {
  std::uint32_t width = 0, height = 0;
  int orientation = 1;
};

// Stops after the markers, before any decompression. The size is the stored one; image_dimensions
// exchanges the sides afterwards if the orientation asks for it.
bool jpeg_read_header_only(std::string_view bytes, JpegHeader& out) {
  jpeg_decompress_struct cinfo;
  JpegError err;
  jpeg_errors(err);
  cinfo.err = &err.mgr;
  // Has to be armed before the first library call: an error in a call below comes back here with a
  // non-zero value.
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<unsigned long>(bytes.size()));
  // libjpeg discards APP1 unless told beforehand to keep it, so this must precede
  // jpeg_read_header. A marker's length field has 16 bits, so 0xFFFF keeps it uncut.
  jpeg_save_markers(&cinfo, JPEG_APP0 + 1, 0xFFFF);
  jpeg_read_header(&cinfo, TRUE);
  out.width = cinfo.image_width;
  out.height = cinfo.image_height;
  out.orientation = jpeg_orientation_of(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return true;
}

bool jpeg_decode(std::string_view bytes, Picture& pic) {
  jpeg_decompress_struct cinfo;
  JpegError err;
  jpeg_errors(err);
  cinfo.err = &err.mgr;
  std::vector<unsigned char> row;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  // cinfo.mem exists only once the decompressor is created. This bounds libjpeg's own working
  // memory, which progressive files use for whole-image coefficients; the check of need below
  // covers the pixels.
  cinfo.mem->max_memory_to_use = static_cast<long>(kDecodeLimitBytes);
  jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<unsigned long>(bytes.size()));
  jpeg_save_markers(&cinfo, JPEG_APP0 + 1, 0xFFFF);
  // APP2 carries the ICC profile, possibly in several pieces, which jpeg_read_icc_profile joins
  // from the saved markers.
  jpeg_save_markers(&cinfo, JPEG_APP0 + 2, 0xFFFF);
  jpeg_read_header(&cinfo, TRUE);
  const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
  const bool grey = cinfo.jpeg_color_space == JCS_GRAYSCALE;
  // libjpeg does not convert CMYK to RGB, so four-component files come out as CMYK (YCCK is turned
  // into it) and the row loop does the last step. The choice must fall between jpeg_read_header,
  // which sets a default, and jpeg_start_decompress.
  cinfo.out_color_space = cmyk ? JCS_CMYK : grey ? JCS_GRAYSCALE : JCS_RGB;
  const int out_channels = cmyk ? 4 : grey ? 1 : 3;
  pic.channels = grey ? 1 : 3;
  pic.depth = 8;
  pic.width = cinfo.image_width;
  pic.height = cinfo.image_height;
  // Computed in 64 bits and checked before any pixel buffer is allocated. An RGB file counts 3 × 3
  // = 9 bytes per pixel: 7000 × 7000 needs 441,000,000 and passes, 8000 × 8000 needs 576,000,000
  // and is refused.
  const std::uint64_t need = std::uint64_t{pic.width} * pic.height * static_cast<std::uint64_t>(out_channels) * 3;
  if (pic.width == 0 || pic.height == 0 || need > kDecodeLimitBytes) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  pic.orientation = jpeg_orientation_of(&cinfo);
  JOCTET* icc = nullptr;
  unsigned int icc_len = 0;
  // The profile comes back in a malloc'd block that the caller owns, so it is copied and then
  // released with free.
  if (jpeg_read_icc_profile(&cinfo, &icc, &icc_len) && icc) {
    pic.icc.assign(reinterpret_cast<const char*>(icc), icc_len);
    std::free(icc);
  }
  // Adobe writes CMYK inverted; the converted colours assume that usual form.
  const bool inverted = cinfo.saw_Adobe_marker;
  jpeg_start_decompress(&cinfo);
  pic.samples.resize(std::size_t{pic.width} * pic.height * static_cast<std::size_t>(pic.channels));
  row.resize(std::size_t{pic.width} * static_cast<std::size_t>(out_channels));
  while (cinfo.output_scanline < cinfo.output_height) {
    // Taken before the read, because jpeg_read_scanlines advances output_scanline.
    const std::size_t y = cinfo.output_scanline;
    JSAMPROW rows[1] = {row.data()};
    jpeg_read_scanlines(&cinfo, rows, 1);
    std::uint16_t* out = pic.samples.data() + y * pic.width * static_cast<std::size_t>(pic.channels);
    if (cmyk) {
      for (std::uint32_t x = 0; x < pic.width; ++x) {
        int c = row[x * 4], m = row[x * 4 + 1], yy = row[x * 4 + 2], k = row[x * 4 + 3];
        // From here on 255 means no ink in all four components, so a colour is ink × black / 255,
        // with 127 added to round to nearest. For c = 200 and k = 128 that is (25600 + 127) / 255
        // = 100.
        if (!inverted) {
          c = 255 - c;
          m = 255 - m;
          yy = 255 - yy;
          k = 255 - k;
        }
        out[x * 3] = static_cast<std::uint16_t>((c * k + 127) / 255);
        out[x * 3 + 1] = static_cast<std::uint16_t>((m * k + 127) / 255);
        out[x * 3 + 2] = static_cast<std::uint16_t>((yy * k + 127) / 255);
      }
    } else {
      for (std::size_t i = 0; i < row.size(); ++i) out[i] = row[i];
    }
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  // A CMYK profile no longer describes the RGB pixels.
  if (cmyk) pic.icc.clear();
  return true;
}

struct MemoryDest {
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
};

bool jpeg_encode(const Picture& pic, MemoryDest& dest) {
  jpeg_compress_struct cinfo;
  JpegError err;
  jpeg_errors(err);
  cinfo.err = &err.mgr;
  // One or two channels give a grey file, three or four an RGB one. The copy loop steps by
  // pic.channels but takes only the first out_channels samples, so alpha is skipped, not blended
  // with a background.
  const bool grey = pic.channels <= 2;
  const int out_channels = grey ? 1 : 3;
  std::vector<unsigned char> row(std::size_t{pic.width} * static_cast<std::size_t>(out_channels));
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&cinfo);
    return false;
  }
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, &dest.buffer, &dest.size);
  cinfo.image_width = pic.width;
  cinfo.image_height = pic.height;
  cinfo.input_components = out_channels;
  cinfo.in_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
  // Derives its settings from in_color_space, so that must be set first; it also resets quality
  // and sampling, so those must be set afterwards.
  jpeg_set_defaults(&cinfo);
  // Quality 85 with baseline tables: the Annex K tables scaled by 30 %, limited to 1..255.
  jpeg_set_quality(&cinfo, 85, TRUE);
  // The defaults store chroma at half resolution for colour pictures; factors of 1 keep it at full
  // resolution.
  for (int i = 0; i < cinfo.num_components; ++i) {
    cinfo.comp_info[i].h_samp_factor = 1;
    cinfo.comp_info[i].v_samp_factor = 1;
  }
  jpeg_start_compress(&cinfo, TRUE);
  // The profile markers belong after jpeg_start_compress and before the first scanline.
  if (!pic.icc.empty()) {
    jpeg_write_icc_profile(&cinfo, reinterpret_cast<const JOCTET*>(pic.icc.data()),
                           static_cast<unsigned int>(pic.icc.size()));
  }
  const std::size_t stride = std::size_t{pic.width} * static_cast<std::size_t>(pic.channels);
  while (cinfo.next_scanline < cinfo.image_height) {
    const std::uint16_t* in = pic.samples.data() + std::size_t{cinfo.next_scanline} * stride;
    for (std::uint32_t x = 0; x < pic.width; ++x) {
      for (int c = 0; c < out_channels; ++c) {
        const std::uint16_t v = in[x * static_cast<std::size_t>(pic.channels) + static_cast<std::size_t>(c)];
        // 65535 / 255 is 257, so this rounds a 16-bit sample to the nearest 8-bit step: 32768
        // gives 32896 / 257 = 128, and 65535 gives 255.
        row[x * static_cast<std::size_t>(out_channels) + static_cast<std::size_t>(c)] =
            static_cast<unsigned char>(pic.depth == 16 ? (v + 128) / 257 : v);
      }
    }
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&cinfo, rows, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return true;
}

// ---- PNG --------------------------------------------------------------------------------------

struct PngSource {
  std::string_view bytes;
  std::size_t at = 0;
};

void png_read_memory(png_structp png, png_bytep out, png_size_t n) {
  auto* src = static_cast<PngSource*>(png_get_io_ptr(png));
  // at never passes the size, so the subtraction cannot wrap. png_error does not return, so the
  // copy runs only when all n bytes are there.
  if (n > src->bytes.size() - src->at) png_error(png, "truncated");
  std::memcpy(out, src->bytes.data() + src->at, n);
  src->at += n;
}

void png_quiet(png_structp, png_const_charp) {}
// libpng requires its error handler not to return; this jumps to the setjmp on png_jmpbuf in
// png_decode or png_encode.
void png_fail(png_structp png, png_const_charp) { png_longjmp(png, 1); }

bool png_decode(std::string_view bytes, Picture& pic) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, png_fail, png_quiet);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return false;
  }
  PngSource src{bytes, 0};
  std::vector<png_bytep> rows;
  std::vector<unsigned char> buffer;
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_set_read_fn(png, &src, png_read_memory);
  // Lifts libpng's default limit on each side, so that a long, narrow picture is judged by its
  // pixel bytes below and not by one side.
  png_set_user_limits(png, 0x7FFFFFFF, 0x7FFFFFFF);
  // Limits what libpng allocates for a single chunk, which matters for compressed ones such as
  // iCCP that unpack to more than they occupy.
  png_set_chunk_malloc_max(png, 64 * 1024 * 1024);
  png_read_info(png, info);
  const png_uint_32 width = png_get_image_width(png, info);
  const png_uint_32 height = png_get_image_height(png, info);
  png_set_expand(png);  // palette to RGB, grey below 8 bits to 8, transparency to alpha
  png_set_interlace_handling(png);
  // Applies the transformations requested above to info, so channels, depth and rowbytes below
  // describe the expanded rows, not those in the file.
  png_read_update_info(png, info);
  const int channels = png_get_channels(png, info);
  const int depth = png_get_bit_depth(png, info);
  const std::size_t rowbytes = png_get_rowbytes(png, info);
  const std::uint64_t need = std::uint64_t{height} * rowbytes * 3;
  if (width == 0 || height == 0 || need > kDecodeLimitBytes || channels < 1 || channels > 4 ||
      (depth != 8 && depth != 16)) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_charp name = nullptr;
  int compression = 0;
  png_bytep profile = nullptr;
  png_uint_32 profile_len = 0;
  if (png_get_iCCP(png, info, &name, &compression, &profile, &profile_len) && profile) {
    pic.icc.assign(reinterpret_cast<const char*>(profile), profile_len);
  }
  png_bytep exif = nullptr;
  png_uint_32 exif_len = 0;
  if (png_get_eXIf_1(png, info, &exif_len, &exif) && exif && exif_len > 0) {
    // This string is created after setjmp, which is allowed because no libpng call happens while
    // it exists, so no jump can skip its destructor.
    std::string data = std::string("Exif\0\0", 6) + std::string(reinterpret_cast<const char*>(exif), exif_len);
    pic.orientation = orientation_from_exif(reinterpret_cast<const unsigned char*>(data.data()), data.size());
  }
  pic.width = width;
  pic.height = height;
  pic.channels = channels;
  pic.depth = depth;
  const std::size_t per_row = std::size_t{width} * static_cast<std::size_t>(channels);
  pic.samples.resize(per_row * height);
  auto convert = [&](const unsigned char* in, std::uint16_t* out) {
    if (depth == 16) {
      // PNG stores 16-bit samples high byte first: 12 34 becomes 0x1234 on any host.
      for (std::size_t i = 0; i < per_row; ++i) out[i] = static_cast<std::uint16_t>((in[i * 2] << 8) | in[i * 2 + 1]);
    } else {
      for (std::size_t i = 0; i < per_row; ++i) out[i] = in[i];
    }
  };
  if (png_get_interlace_type(png, info) == PNG_INTERLACE_NONE) {
    // Row by row: no second copy of the whole picture.
    buffer.resize(rowbytes);
    for (png_uint_32 y = 0; y < height; ++y) {
      png_read_row(png, buffer.data(), nullptr);
      convert(buffer.data(), pic.samples.data() + y * per_row);
    }
  } else {
    // Interlaced passes fill in pixels all over the picture, so whole rows exist only after the
    // last pass and everything must be buffered.
    buffer.resize(rowbytes * height);
    rows.resize(height);
    for (png_uint_32 y = 0; y < height; ++y) rows[y] = buffer.data() + y * rowbytes;
    png_read_image(png, rows.data());
    for (png_uint_32 y = 0; y < height; ++y) convert(rows[y], pic.samples.data() + y * per_row);
  }
  // Reads on to IEND, so a file cut off after its last row is still refused, through the jump.
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

void png_write_memory(png_structp png, png_bytep data, png_size_t n) {
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), n);
}
void png_flush_memory(png_structp) {}

bool png_encode(const Picture& pic, std::string& out) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, png_fail, png_quiet);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return false;
  }
  const std::size_t per_row = std::size_t{pic.width} * static_cast<std::size_t>(pic.channels);
  const std::size_t bytes_per = pic.depth == 16 ? 2 : 1;
  std::vector<unsigned char> row(per_row * bytes_per);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, &out, png_write_memory, png_flush_memory);
  // Indexed by channels - 1, so the picture must have 1 to 4 channels.
  static const int kTypes[] = {PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_COLOR_TYPE_RGB,
                               PNG_COLOR_TYPE_RGB_ALPHA};
  png_set_IHDR(png, info, pic.width, pic.height, pic.depth, kTypes[pic.channels - 1], PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (!pic.icc.empty()) {
    png_set_iCCP(png, info, "icc", PNG_COMPRESSION_TYPE_BASE, reinterpret_cast<png_const_bytep>(pic.icc.data()),
                 static_cast<png_uint_32>(pic.icc.size()));
  }
  png_set_compression_level(png, 1);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
  png_write_info(png, info);
  for (std::uint32_t y = 0; y < pic.height; ++y) {
    const std::uint16_t* in = pic.samples.data() + y * per_row;
    if (bytes_per == 2) {
      for (std::size_t i = 0; i < per_row; ++i) {
        // High byte first, the mirror of convert in png_decode.
        row[i * 2] = static_cast<unsigned char>(in[i] >> 8);
        row[i * 2 + 1] = static_cast<unsigned char>(in[i] & 0xFF);
      }
    } else {
      for (std::size_t i = 0; i < per_row; ++i) row[i] = static_cast<unsigned char>(in[i]);
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

ImageKind image_kind(std::string_view b) {
  if (b.size() >= 3 && static_cast<unsigned char>(b[0]) == 0xFF && static_cast<unsigned char>(b[1]) == 0xD8 &&
      static_cast<unsigned char>(b[2]) == 0xFF) {
    return ImageKind::Jpeg;
  }
  // The length is given explicitly and the signature compared whole, so a file whose line endings
  // were altered in transit is not taken for a PNG.
  if (b.size() >= 8 && b.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8)) return ImageKind::Png;
  if (b.size() >= 6 && (b.substr(0, 6) == "GIF87a" || b.substr(0, 6) == "GIF89a")) return ImageKind::Gif;
  return ImageKind::Other;
}

int image_orientation(std::string_view bytes, ImageKind kind) {
  if (kind == ImageKind::Jpeg) {
    JpegHeader h;
    return jpeg_read_header_only(bytes, h) ? h.orientation : 1;
  }
  if (kind == ImageKind::Png) {
    auto h = png_header(bytes);
    return h ? h->orientation : 1;
  }
  return 1;
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> image_dimensions(std::string_view bytes, ImageKind kind) {
  std::uint32_t w = 0, h = 0;
  int orientation = 1;
  switch (kind) {
    case ImageKind::Gif: {
      if (bytes.size() < 10) return std::nullopt;
      const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
      // GIF sizes are little-endian: 40 01 gives 64 + 256 = 320.
      w = p[6] | (std::uint32_t{p[7]} << 8);
      h = p[8] | (std::uint32_t{p[9]} << 8);
      break;
    }
    case ImageKind::Jpeg: {
      JpegHeader jh;
      if (!jpeg_read_header_only(bytes, jh)) return std::nullopt;
      w = jh.width;
      h = jh.height;
      orientation = jh.orientation;
      break;
    }
    case ImageKind::Png: {
      auto ph = png_header(bytes);
      if (!ph) return std::nullopt;
      w = ph->width;
      h = ph->height;
      orientation = ph->orientation;
      break;
    }
    case ImageKind::Other:
      return std::nullopt;
  }
  if (w == 0 || h == 0) return std::nullopt;
  // Orientations 5 to 8 include a quarter turn, so a stored 4000 × 3000 is shown as 3000 × 4000.
  if (orientation >= 5) std::swap(w, h);
  return std::pair{w, h};
}

std::optional<Picture> decode_picture(std::string_view bytes, ImageKind kind) {
  Picture pic;
  bool ok = false;
  // Sizing the sample buffers can throw; that ends as nullopt like a refused file, and a
  // half-filled pic is not returned. Gif and Other match neither branch and leave ok false.
  try {
    if (kind == ImageKind::Jpeg) ok = jpeg_decode(bytes, pic);
    if (kind == ImageKind::Png) ok = png_decode(bytes, pic);
  } catch (...) {
    ok = false;
  }
  if (!ok) return std::nullopt;
  return pic;
}

std::optional<std::string> encode_jpeg(const Picture& picture) {
  MemoryDest dest;
  bool ok = false;
  try {
    ok = jpeg_encode(picture, dest);
  } catch (...) {
    ok = false;
  }
  std::optional<std::string> out;
  // The encoder's output is copied into a string, since dest.buffer is a C allocation that has to
  // go back through free.
  if (ok && dest.buffer) out.emplace(reinterpret_cast<const char*>(dest.buffer), dest.size);
  std::free(dest.buffer);
  return out;
}

std::optional<std::string> encode_png(const Picture& picture) {
  std::string out;
  bool ok = false;
  try {
    ok = png_encode(picture, out);
  } catch (...) {
    ok = false;
  }
  // png_encode appends to out as it goes, so after a failure the partial bytes are dropped here.
  if (!ok) return std::nullopt;
  return out;
}

}  // namespace torvelle::image_size
