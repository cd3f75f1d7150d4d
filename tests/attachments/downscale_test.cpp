// Downscaling of outgoing pictures: the tag scanner and writer on hand-written HTML, and the
// pictures themselves on files synthesised by Pillow (tests/data/images/pictures.py), whose
// results Pillow decodes again to check sizes, tables, sampling and profiles. The resampler is
// compared with Pillow's LANCZOS resize.
#include "attachments/downscale.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "mime/header_words.h"
#include "attachments/image_size/image_size.h"
#include "lib/base64.h"
#include "lib/json.h"
#include "support/temp_dir.h"

namespace torvelle::attachments {
namespace {

namespace fs = std::filesystem;

// The tests call this script with three subcommands: "make" fills a folder with the source
// pictures, "inspect" prints the facts of one picture as JSON, and "lanczos" writes a reference
// resize.
const std::string kPictures = std::string(TORVELLE_TEST_DATA) + "/images/pictures.py";

// A file that cannot be opened gives an empty string rather than an error, so a missing picture
// shows up only as a failed check further on.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The reader takes the text between "<img" and ">". Names come back in lower case and a closing
// slash is dropped. An attribute without "=" has no value at all ("hidden"), which differs from
// the empty value that "a= " gives; the writer relies on that to put "hidden" back bare.
TEST(ImgTags, ReadAndWrite) {
  EXPECT_EQ(read_img_attributes(" SRC=a.png Data-Size='small' alt=\"x y\" hidden /"),
            (std::vector<TagAttribute>{{"src", "a.png"}, {"data-size", "small"}, {"alt", "x y"}, {"hidden", {}}}));
  EXPECT_EQ(read_img_attributes(" a = \"1\" b= c"), (std::vector<TagAttribute>{{"a", "1"}, {"b", "c"}}));
  // A quote that is never closed takes the rest of the text as its value.
  EXPECT_EQ(read_img_attributes(" a=\"open"), (std::vector<TagAttribute>{{"a", "open"}}));
  EXPECT_EQ(read_img_attributes(" a= "), (std::vector<TagAttribute>{{"a", ""}}));
  // The writer uses double quotes, changes to single quotes when the value holds a double one, and
  // only when it holds both kinds goes back to double quotes and escapes the inner ones as &quot;.
  EXPECT_EQ(write_img_tag({{"src", "a"}, {"alt", "say \"hi\""}, {"hidden", {}}}),
            "<img src=\"a\" alt='say \"hi\"' hidden>");
  EXPECT_EQ(write_img_tag({{"alt", "it's \"x\""}}), "<img alt=\"it's &quot;x&quot;\">");
}

TEST(DownscaleInlineImages, TagsAndMarkers) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  };
  // In these cases no picture size can be read, so the markers go and the source stays as it is.
  // The last case still has a usable custom width: " 300 " is trimmed to 300, the old height is
  // dropped, none is written because the ratio is unknown, and the new style text is joined on
  // after the semicolon already there.
  const Case cases[] = {
      {"no img", "<p>hello <b>x</b></p>", "<p>hello <b>x</b></p>"},
      {"unmarked tag untouched", "<IMG SRC=x.png>", "<IMG SRC=x.png>"},
      {"image tag is not img", "<image data-size=small>", "<image data-size=small>"},
      {"markers removed, names lower-cased, values quoted",
       "a<IMG SRC=http://x/y.png Data-Size=SMALL DATA-SIZE-AUTO/>b", "a<img src=\"http://x/y.png\">b"},
      {"custom width with px", "<img data-size=custom width=\"300px\" src=\"cid:a\">", "<img width=\"300px\" src=\"cid:a\">"},
      {"gt inside quotes ends the tag", "<img data-size=\"a>b\" src=x>", "<img>b\" src=x>"},
      {"capital data: only cleaned", "<img data-size=small src=\"DATA:image/png;base64,AAAA\">",
       "<img src=\"DATA:image/png;base64,AAAA\">"},
      {"broken base64 only cleaned", "<img data-size=small src=\"data:image/png;base64,@@@\">",
       "<img src=\"data:image/png;base64,@@@\">"},
      {"not base64 header", "<img data-size=small src=\"data:image/png,abc\">", "<img src=\"data:image/png,abc\">"},
      {"unknown kind with custom width gets size",
       "<img data-size=custom width=\" 300 \" height=9 style=\"color:red;\" src=\"data:image/png;base64,AAAA\">",
       "<img src=\"data:image/png;base64,AAAA\" width=\"300\" style=\"color:red;max-width:100%;height:auto\">"},
  };
  for (const auto& c : cases) EXPECT_EQ(downscale_inline_images(c.in), c.out) << c.name;
  // The ">" inside the quoted value ended the tag early: the rest is ordinary text.
  EXPECT_EQ(downscale_inline_images("<img data-size=\"x>\" src=a> tail"), "<img>\" src=a> tail");
}

// The same picture is sent with different spellings of the width. An accepted spelling ends in one
// fixed tag with width, height and style; a refused one only loses its marker.
TEST(DownscaleInlineImages, CustomWidthReading) {
  // A GIF header is enough here, as there is no picture data to decode. After the six signature
  // bytes come width and height with the low byte first: e8 03 is 0x03e8, which is 1000.
  const std::string gif = std::string("GIF89a") + std::string("\xe8\x03\xe8\x03", 4) + std::string(20, '\0');
  const std::string src = "data:image/gif;base64," + base64_encode(gif);  // 1000 × 1000
  auto width_of = [&](const std::string& width) {
    return downscale_inline_images("<img data-size=custom width=\"" + width + "\" src=\"" + src + "\">");
  };
  // The height follows from the ratio, 1000 × 300 / 1000 = 300. The width now stands after src
  // because the old attribute is taken out and a new one is added.
  const std::string sized = "<img src=\"" + src + "\" width=\"300\" height=\"300\" style=\"max-width:100%;height:auto\">";
  EXPECT_EQ(width_of("300"), sized);
  EXPECT_EQ(width_of("300pxpx"), sized);
  EXPECT_EQ(width_of(" 300 "), sized);
  // Fractions are rounded, so 299.5 becomes 300.
  EXPECT_EQ(width_of("299.5"), sized);
  // A space before the unit makes the width unreadable, although "300pxpx" passes. The attribute
  // then stays as written, in its old place, and neither height nor style is added.
  EXPECT_EQ(width_of("300 px"), "<img width=\"300 px\" src=\"" + src + "\">");
  // Half a pixel is refused instead of being rounded up to 1.
  EXPECT_EQ(width_of("0.5"), "<img width=\"0.5\" src=\"" + src + "\">");
  EXPECT_EQ(downscale_inline_images("<img data-size=custom src=\"" + src + "\">"), "<img src=\"" + src + "\">");
}

// Fixture for the tests that need real pictures. The picture folder is shared by the test
// processes and left in place; dir_ is the scratch folder in which run() and the tests put their
// own results.
class Pictures : public ::testing::Test {
 protected:
  // Every test runs in a process of its own, and making the pictures costs seconds, so they are
  // made once per version of the script, in the build tree, and only read afterwards. Each test
  // writes its own outputs into a folder of its own.
  static void SetUpTestSuite() {
    // Created ahead of the early returns below, because a test needs its scratch folder even when
    // the pictures exist already.
    dir_ = new test::TempDir("torvelle-pictures");
    const std::string script = read_file(kPictures);
    // An empty text would hash to a valid name too, so an unreadable script has to stop the setup
    // here.
    ASSERT_FALSE(script.empty());
    std::ostringstream name;
    // The hash of the script names the folder, so an edited script gets a new set instead of
    // pictures made by its older text.
    name << std::hex << std::hash<std::string>{}(script);
    const fs::path base = fs::path(TORVELLE_BINARY_DIR) / "test-pictures";
    pictures_ = base / name.str();
    // The "done" file is inside the folder before the folder gets its final name, so finding it
    // means the set is whole. This check needs no lock.
    if (fs::exists(pictures_ / "done")) return;
    // The tests start together in a fresh build: one of them makes the set while the others wait
    // for it instead of making it too.
    std::error_code ec;
    fs::create_directories(base, ec);
    // The lock file lies beside the picture folder, which does not exist until the rename.
    // Close-on-exec matters: a flock belongs to the open file, so a copy inherited by the Python
    // process could keep it held. If the file cannot be opened, the setup goes on without a lock
    // and relies on the private folder and the rename.
    const int lock = ::open((base / (name.str() + ".lock")).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lock >= 0) ::flock(lock, LOCK_EX);
    // Closing the descriptor releases the lock on every way out of the function, including the
    // returns hidden in the ASSERT macros.
    struct Unlock {
      int fd;
      ~Unlock() {
        if (fd >= 0) ::close(fd);
      }
    } unlock{lock};
    // Checked again under the lock: a process that waited finds the set made by the one before it.
    if (fs::exists(pictures_ / "done")) return;
    // Made aside and renamed into place whole, so that a test never reads a picture half written.
    const fs::path made = base / (name.str() + ".making-" + std::to_string(::getpid()));
    // The process id keeps makers apart, but ids come round again, so leftovers of an earlier run
    // that broke off are cleared first.
    fs::remove_all(made, ec);
    fs::create_directories(made);
    const std::string cmd = "/usr/bin/python3 " + kPictures + " make " + made.string();
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    // Written only after the script has succeeded. The temporary stream closes at the end of the
    // statement, so the file is there before the rename.
    std::ofstream(made / "done") << "";
    // Renaming onto a folder that has files in it fails, which happens when another process got
    // there first. This copy is then thrown away, and the last check makes sure that the set in
    // place is complete.
    fs::rename(made, pictures_, ec);
    if (ec) fs::remove_all(made, ec);
    ASSERT_TRUE(fs::exists(pictures_ / "done"));
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  static std::string file(const std::string& name) { return read_file(pictures_ / name); }
  static std::string data_url(const std::string& mime, const std::string& bytes) {
    return "data:" + mime + ";base64," + base64_encode(bytes);
  }
  // The output tag's attributes and its picture's facts as Pillow reads them.
  struct Result {
    // The picture's bytes and facts are copied in here, so a Result stays valid when the next
    // run() overwrites the scratch files. The facts keep their default value if the script's
    // output does not parse.
    std::vector<TagAttribute> attrs;
    std::string bytes;
    Json facts;
  };
  // Takes exactly one img tag through the downscaler, reads the resulting tag back with the
  // project's own scanner, and lets Pillow judge the embedded picture. The checks are EXPECTs
  // because an ASSERT cannot be used in a function that returns a value.
  static Result run(const std::string& tag) {
    const std::string out = downscale_inline_images(tag);
    Result r;
    EXPECT_TRUE(out.starts_with("<img") && out.ends_with(">")) << out.substr(0, 200);
    // Cuts off the four characters "<img" and the final ">", five in all: of the 13 characters of
    // <img src="a"> the 8 from the space to the last quote remain.
    r.attrs = read_img_attributes(std::string_view(out).substr(4, out.size() - 5));
    for (const auto& a : r.attrs) {
      if (a.name == "src" && a.value) {
        // The Base64 text starts after the first comma. Without a comma npos + 1 wraps to 0, and
        // the whole value goes to the decoder.
        const auto comma = a.value->find(',');
        auto bytes = mime::base64_decode_strict(a.value->substr(comma + 1));
        EXPECT_TRUE(bytes);
        r.bytes = bytes.value_or("");
      }
    }
    const fs::path p = dir_->path() / "out.bin";
    // The stream is a temporary, so it is flushed and closed at the semicolon, before the script
    // opens the file.
    std::ofstream(p, std::ios::binary) << r.bytes;
    const std::string facts_path = (dir_->path() / "facts.json").string();
    const std::string cmd = "/usr/bin/python3 " + kPictures + " inspect " + p.string() + " > " + facts_path;
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    auto facts = json_parse_strict(read_file(facts_path));
    if (facts.ok()) r.facts = *facts;
    return r;
  }
  // Tells an attribute that is missing from one without a value, so that a failed comparison shows
  // which of the two it was.
  static std::string attr(const Result& r, const std::string& name) {
    for (const auto& a : r.attrs) {
      if (a.name == name) return a.value.value_or("<none>");
    }
    return "<absent>";
  }

  static test::TempDir* dir_;
  static fs::path pictures_;
};
test::TempDir* Pictures::dir_ = nullptr;
fs::path Pictures::pictures_;

// The example tables of Annex K scaled to 30 %, in natural order.
std::vector<int> annex_k_q85(bool chroma) {
  // The 30 % in the scaling below is what libjpeg's formula 200 − 2 × quality gives for quality
  // 85.
  static const int luma[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                               14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                               18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                               49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
  static const int chr[64] = {17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99,
                              99, 99, 47, 66, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                              99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};
  std::vector<int> out;
  // Adding 50 before the division rounds to the nearest whole number: 16 gives 530 / 100 = 5 and
  // 99 gives 3020 / 100 = 30. Both tables must have the same array type, or the conditional would
  // yield a pointer that the loop cannot walk.
  for (int v : chroma ? chr : luma) out.push_back(std::clamp((v * 30 + 50) / 100, 1, 255));
  return out;
}

TEST_F(Pictures, LargeJpegMarkedSmall) {
  const std::string jpeg = file("photo.jpg");
  const Result r = run("<img alt=\"p\" src=\"" + data_url("image/jpeg", jpeg) + "\" data-size=\"small\">");
  EXPECT_EQ(attr(r, "width"), "640");
  EXPECT_EQ(attr(r, "height"), "480");
  EXPECT_EQ(attr(r, "style"), "max-width:100%;height:auto");
  // Attributes that the downscaler does not set keep their place, so alt still comes first.
  EXPECT_EQ(r.attrs[0].name, "alt");
  EXPECT_EQ(r.facts["format"], "JPEG");
  EXPECT_EQ(r.facts["width"], 640);
  EXPECT_EQ(r.facts["height"], 480);
  EXPECT_EQ(r.facts["sampling"], 0);  // 4:4:4
  EXPECT_EQ(r.facts["progressive"], false);
  // The colour profile has to survive the new encoding while the EXIF block goes.
  EXPECT_EQ(r.facts["icc"], true);
  EXPECT_EQ(r.facts["exif"], false);
  // Pillow lists the tables in zig-zag order, as stored.
  static const int zigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                 12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};
  for (int t = 0; t < 2; ++t) {
    const auto natural = annex_k_q85(t == 1);
    std::vector<int> stored;
    // Position i of the stored order takes the natural entry zigzag[i]. For i = 2 that is entry 8,
    // where luma 12 has become 4.
    for (int i = 0; i < 64; ++i) stored.push_back(natural[zigzag[i]]);
    std::vector<int> natural_read(64);
    const auto& got = r.facts["quantization"][std::to_string(t)];
    ASSERT_EQ(got.size(), 64u);
    std::vector<int> got_v;
    for (const auto& v : got) got_v.push_back(v.get<int>());
    // Either order passes, so the check does not depend on how Pillow hands the tables out.
    EXPECT_TRUE(got_v == natural || got_v == stored) << "table " << t;
  }
}

TEST_F(Pictures, ExifOrientationSixCountsAsPortraitAndIsTurnedUpright) {
  const Result r = run("<img data-size=medium src=\"" + data_url("image/jpeg", file("photo_exif6.jpg")) + "\">");
  EXPECT_EQ(attr(r, "width"), "768");
  EXPECT_EQ(attr(r, "height"), "1024");
  EXPECT_EQ(r.facts["width"], 768);
  EXPECT_EQ(r.facts["height"], 1024);
  EXPECT_EQ(r.facts["exif"], false);
  // The stored top row is red; turned upright, the red lies along the right edge.
  const Result m = run("<img data-size=custom width=50 src=\"" + data_url("image/jpeg", file("marked_exif6.jpg")) + "\">");
  // A custom width of 50 is embedded at twice that, 100 pixels.
  EXPECT_EQ(m.facts["width"], 100);
  EXPECT_EQ(m.facts["height"], 133);
  // Entry 0 of a corner is its red channel, and the wide thresholds leave room for JPEG loss. A
  // turn in the wrong direction would put the red along the left edge.
  EXPECT_GT(m.facts["corner_right"][0].get<int>(), 200);
  EXPECT_LT(m.facts["corner_left"][0].get<int>(), 60);
}

TEST_F(Pictures, PngOrientationAndTheDecodeLimit) {
  // eXIf in a PNG turns it like APP1 in a JPEG.
  const std::string png = file("portrait_exif6.png");
  auto dims = image_size::image_dimensions(png, image_size::ImageKind::Png);
  ASSERT_TRUE(dims);
  // The dimensions are those after the turn, and the downscaler's ratio is built on them.
  EXPECT_EQ(*dims, (std::pair<std::uint32_t, std::uint32_t>{300, 400}));
  const Result r = run("<img data-size=custom width=100 src=\"" + data_url("image/png", png) + "\">");
  // The custom width of 100 is doubled to 200, and 200 × 400 / 300 = 266.7 is rounded to 267.
  EXPECT_EQ(r.facts["width"], 200);
  EXPECT_EQ(r.facts["height"], 267);

  // A header that asks for 100,000 × 100,000 pixels is refused before anything is decoded; the
  // tag still gets its size.
  auto be32 = [](std::uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                       static_cast<char>(v)};
  };
  auto chunk = [&](const std::string& type, const std::string& data) {
    // In a PNG chunk the checksum covers the type and the data, while the length counts the data
    // alone.
    const std::string body = type + data;
    const auto crc = static_cast<std::uint32_t>(
        ::crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size())));
    return be32(static_cast<std::uint32_t>(data.size())) + body + be32(crc);
  };
  // The checksums are correct, so the refusal cannot be blamed on a damaged file. The explicit
  // lengths are needed because a plain literal would end at its first zero byte.
  const std::string huge = std::string("\x89PNG\r\n\x1a\n", 8) +
                           chunk("IHDR", be32(100'000) + be32(100'000) + std::string("\x08\x02\x00\x00\x00", 5)) +
                           chunk("IDAT", std::string("\x78\x01\x01\x00\x00\xff\xff\x00\x00\x00\x01", 11)) +
                           chunk("IEND", "");
  EXPECT_FALSE(image_size::decode_picture(huge, image_size::ImageKind::Png));
  // The size is taken from the header alone. The square shrinks to 640 × 640 on display, and the
  // source bytes are passed on unchanged.
  const std::string out = downscale_inline_images("<img data-size=small src=\"" + data_url("image/png", huge) + "\">");
  EXPECT_EQ(out, "<img src=\"" + data_url("image/png", huge) +
                     "\" width=\"640\" height=\"640\" style=\"max-width:100%;height:auto\">");
}

TEST_F(Pictures, PngCases) {
  // Fits already: bytes kept, size written.
  const std::string small = file("small.png");
  std::string out = downscale_inline_images("<img data-size=medium src=\"" + data_url("image/png", small) + "\">");
  EXPECT_EQ(out, "<img src=\"" + data_url("image/png", small) +
                     "\" width=\"500\" height=\"300\" style=\"max-width:100%;height:auto\">");
  // Transparency keeps PNG.
  Result r = run("<img data-size=small src=\"" + data_url("image/png", file("alpha.png")) + "\">");
  EXPECT_EQ(r.facts["format"], "PNG");
  EXPECT_EQ(r.facts["mode"], "RGBA");
  EXPECT_EQ(r.facts["width"], 640);
  EXPECT_EQ(r.facts["height"], 427);
  // Opaque: JPEG when it is at most half the PNG.
  r = run("<img data-size=small src=\"" + data_url("image/png", file("opaque_rgba.png")) + "\">");
  EXPECT_EQ(r.facts["format"], "JPEG");
  r = run("<img data-size=small src=\"" + data_url("image/png", file("photo.png")) + "\">");
  EXPECT_EQ(r.facts["format"], "JPEG");
  // 16-bit grey: the PNG result keeps its depth (a smooth ramp stays PNG or turns to 8-bit JPEG).
  r = run("<img data-size=small src=\"" + data_url("image/png", file("deep.png")) + "\">");
  EXPECT_EQ(r.facts["width"], 640);
  // Both formats are accepted here, so this branch may not run; the direct calls below therefore
  // check the depth in any case.
  if (r.facts["format"] == "PNG") {
    EXPECT_EQ(r.facts["bits"], 16);
  }
  auto decoded = image_size::decode_picture(file("deep.png"), image_size::ImageKind::Png);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->depth, 16);
  // Calling the resizer and the encoder directly leaves out the choice between PNG and JPEG.
  auto png = image_size::encode_png(image_size::resize_lanczos3(*decoded, 600, 400));
  ASSERT_TRUE(png);
  std::ofstream(dir_->path() / "deep_out.png", std::ios::binary) << *png;
  const std::string facts = (dir_->path() / "deep.json").string();
  ASSERT_EQ(std::system(("/usr/bin/python3 " + kPictures + " inspect " + (dir_->path() / "deep_out.png").string() +
                         " > " + facts)
                            .c_str()),
            0);
  // This is a plain text search, so it depends on the script printing exactly one space after the
  // colon.
  EXPECT_NE(read_file(facts).find("\"bits\": 16"), std::string::npos);
}

TEST_F(Pictures, CmykGifOriginalAndCustom) {
  Result r = run("<img data-size=small src=\"" + data_url("image/jpeg", file("cmyk.jpg")) + "\">");
  EXPECT_EQ(r.facts["mode"], "RGB");
  EXPECT_EQ(r.facts["width"], 640);
  // No cyan, full magenta and yellow: red.
  EXPECT_GT(r.facts["corner_left"][0].get<int>(), 200);
  // Reading the ink values the wrong way round would give cyan, with a low first channel and high
  // second and third ones.
  EXPECT_LT(r.facts["corner_left"][1].get<int>(), 60);
  EXPECT_LT(r.facts["corner_left"][2].get<int>(), 60);

  // GIF bytes pass through as they are, and only the display size is written.
  const std::string gif = file("anim.gif");
  std::string out = downscale_inline_images("<img data-size=small src=\"" + data_url("image/gif", gif) + "\">");
  EXPECT_EQ(out, "<img src=\"" + data_url("image/gif", gif) +
                     "\" width=\"640\" height=\"480\" style=\"max-width:100%;height:auto\">");

  const std::string png = file("photo.png");  // 1200 × 800
  out = downscale_inline_images("<img data-size=original src=\"" + data_url("image/png", png) + "\">");
  EXPECT_EQ(out, "<img src=\"" + data_url("image/png", png) +
                     "\" width=\"1200\" height=\"800\" style=\"max-width:100%;height:auto\">");
  r = run("<img data-size=custom width=300 src=\"" + data_url("image/png", png) + "\">");
  EXPECT_EQ(attr(r, "width"), "300");
  EXPECT_EQ(attr(r, "height"), "200");
  // The tag shows 300 × 200 while the picture holds 600 × 400, twice the width asked for.
  EXPECT_EQ(r.facts["width"], 600);
  EXPECT_EQ(r.facts["height"], 400);
  // A custom width above the picture's own 1200 is cut back to it: nothing is enlarged and the
  // bytes stay the same.
  out = downscale_inline_images("<img data-size=custom width=2000 src=\"" + data_url("image/png", png) + "\">");
  EXPECT_EQ(out, "<img src=\"" + data_url("image/png", png) +
                     "\" width=\"1200\" height=\"800\" style=\"max-width:100%;height:auto\">");
  // One source, two presets: each tag its own size.
  const std::string url = data_url("image/png", png);
  // Would fail if a result were remembered by its source alone and handed to the second tag.
  out = downscale_inline_images("<img data-size=small src=\"" + url + "\"><img data-size=original src=\"" + url + "\">");
  EXPECT_NE(out.find("width=\"640\""), std::string::npos);
  EXPECT_NE(out.find("width=\"1200\""), std::string::npos);
  // Line breaks inside the Base64 text are ignored.
  std::string wrapped = url;
  // The first break at 100 lies well past the URL's header. Each step of 77 covers the two
  // inserted characters and 75 of Base64, and the size is read anew each time because the text
  // grows.
  for (std::size_t at = 100; at < wrapped.size(); at += 77) wrapped.insert(at, "\r\n");
  out = downscale_inline_images("<img data-size=original src=\"" + wrapped + "\">");
  EXPECT_NE(out.find("width=\"1200\""), std::string::npos);
}

TEST_F(Pictures, LanczosMatchesPillowWithinOneLevel) {
  auto src = image_size::decode_picture(file("lanczos_src.png"), image_size::ImageKind::Png);
  ASSERT_TRUE(src);
  // The last size has a very different ratio from the other two, so the two axes are scaled by
  // different factors.
  for (auto [w, h] : {std::pair{97u, 73u}, std::pair{200u, 150u}, std::pair{400u, 61u}}) {
    const fs::path ref = dir_->path() / "ref.png";
    ASSERT_EQ(std::system(("/usr/bin/python3 " + kPictures + " lanczos " + (pictures_ / "lanczos_src.png").string() +
                           " " + std::to_string(w) + " " + std::to_string(h) + " " + ref.string())
                              .c_str()),
              0);
    auto want = image_size::decode_picture(read_file(ref), image_size::ImageKind::Png);
    ASSERT_TRUE(want);
    const auto got = image_size::resize_lanczos3(*src, w, h);
    // The loop below indexes both arrays by the same counter, so the lengths must agree first.
    ASSERT_EQ(got.samples.size(), want->samples.size());
    double diff = 0;
    for (std::size_t i = 0; i < got.samples.size(); ++i) diff += std::abs(int(got.samples[i]) - int(want->samples[i]));
    // The bound applies to the mean difference over all samples, so a single sample may be off by
    // more than one level.
    EXPECT_LE(diff / static_cast<double>(got.samples.size()), 1.0) << w << "x" << h;
  }
}

}  // namespace
}  // namespace torvelle::attachments
