/*
 * Checks the pixels of the tray icon and of the taskbar number badge, both drawn as RGBA images.
 * Single pixels and regions are tested first, which explains a failure by place and colour; the
 * golden files at the end then pin every byte of seven images. All of it rests on coverage_alpha,
 * which turns a shape's coverage of a pixel into its alpha.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <string>

#include "desktop/tray/drawing.h"

namespace torvelle::tray {
namespace {

struct Px {
  std::uint8_t r, g, b, a;
  bool operator==(const Px&) const = default;
};

// Pixels lie row by row, four bytes each: in a 44 wide icon (22, 33) starts at byte (33 * 44 + 22)
// * 4 = 5896. There is no range check, so x and y must lie inside the image.
Px at(const platform::TrayImage& image, int x, int y) {
  const std::uint8_t* p = image.rgba.data() + (static_cast<std::size_t>(y) * image.width + x) * 4;
  return {p[0], p[1], p[2], p[3]};
}

// Lets a failed comparison print the pixel; int() is needed because a uint8_t would be written as
// a character.
std::ostream& operator<<(std::ostream& os, const Px& p) {
  return os << "(" << int(p.r) << "," << int(p.g) << "," << int(p.b) << "," << int(p.a) << ")";
}

// Coverage is clamped to 0..1 before scaling. Rounding would give 255 and 253 for the two
// fractional cases.
TEST(TrayDrawing, CoverageIsTruncatedNotRounded) {
  EXPECT_EQ(coverage_alpha(-1.0f), 0);
  EXPECT_EQ(coverage_alpha(0.999f), 254);  // 254.745
  EXPECT_EQ(coverage_alpha(0.992f), 252);  // 252.96
  EXPECT_EQ(coverage_alpha(1.0f), 255);
  EXPECT_EQ(coverage_alpha(7.0f), 255);
}

TEST(TrayDrawing, PlainIconIsABlueOutlineWithClearCornersAndInside) {
  const auto icon = tray_icon_render(std::nullopt);
  ASSERT_EQ(icon.width, 44);
  ASSERT_EQ(icon.height, 44);
  ASSERT_EQ(icon.rgba.size(), 7744u);
  for (auto [x, y] : {std::pair{0, 0}, {43, 0}, {0, 43}, {43, 43}, {22, 29}}) EXPECT_EQ(at(icon, x, y).a, 0) << x << "," << y;
  for (auto [x, y] : {std::pair{22, 33}, {22, 24}}) EXPECT_EQ(at(icon, x, y).a, 255) << x << "," << y;
  for (int y = 0; y < 44; ++y) {
    for (int x = 0; x < 44; ++x) {
      const Px p = at(icon, x, y);
      // Even fully transparent pixels carry the blue; the shape lives in the alpha alone.
      ASSERT_EQ((Px{p.r, p.g, p.b, 0}), (Px{47, 124, 246, 0})) << x << "," << y;
    }
  }
}

TEST(TrayDrawing, DotStandsFreeOfTheEnvelope) {
  const auto icon = tray_icon_render(kBadgeRed);
  EXPECT_EQ(at(icon, 34, 11), (Px{229, 72, 77, 255}));
  const Px corner = at(icon, 37, 12);
  EXPECT_EQ((Px{corner.r, corner.g, corner.b, 0}), (Px{229, 72, 77, 0}));
  EXPECT_GT(corner.a, 0);
  int ring = 0;
  for (int y = 0; y < 44; ++y) {
    for (int x = 0; x < 44; ++x) {
      // Distance from the pixel's centre to the dot's centre at (34.5, 11.5). Pixel (42, 11) is
      // exactly 8.0 away and so belongs to the gap that must stay clear.
      const float u = std::hypot(x + 0.5f - 34.5f, y + 0.5f - 11.5f);
      if (u >= 8.0f && u <= 9.5f) {
        ++ring;
        EXPECT_EQ(at(icon, x, y).a, 0) << x << "," << y;
      }
    }
  }
  // Guards against a loop that tested nothing; by area the ring holds about 82 pixels.
  EXPECT_GT(ring, 40);
}

TEST(TrayDrawing, OneDigitBadgeIsDrawnAtScaleFour) {
  const auto badge = taskbar_overlay_render(7, kBaseBlue);
  ASSERT_EQ(badge.rgba.size(), 4096u);
  auto white = [&](int x, int y) {
    const Px p = at(badge, x, y);
    return p.r == 255 && p.g == 255 && p.b == 255;
  };
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      bool want = false;
      // A digit is 3 by 5 cells, so at scale four it fills 12 by 20 pixels, centred at x 10..21
      // and y 6..25. The 7 has a full top row, then the right cell, then the middle cell three
      // times.
      if (x >= 10 && x <= 21 && y >= 6 && y <= 25) {
        const int row = (y - 6) / 4;
        want = row == 0 || (row == 1 ? x >= 18 : x >= 14 && x <= 17);
      }
      ASSERT_EQ(white(x, y), want) << x << "," << y;
    }
  }
  EXPECT_EQ(at(badge, 0, 0).a, 0);
  EXPECT_EQ(at(badge, 0, 16).a, 252);
  EXPECT_EQ(at(badge, 16, 16).a, 255);
}

TEST(TrayDrawing, TwoDigitBadgeIsDrawnAtScaleThreeWithAGap) {
  const auto badge = taskbar_overlay_render(42, kBadgeRed);
  // Two 9 pixel digits and a 3 pixel gap take x 5..25, which leaves 14..16 in the badge colour
  // over the full digit height.
  for (int y = 8; y <= 22; ++y) {
    for (int x = 14; x <= 16; ++x) EXPECT_EQ(at(badge, x, y), (Px{229, 72, 77, 255})) << x << "," << y;
  }
  // Top rows: 4 is 5 (left and right), 2 is 7 (all three columns).
  EXPECT_EQ(at(badge, 5, 8).r, 255);
  EXPECT_EQ(at(badge, 8, 8).r, 229);
  EXPECT_EQ(at(badge, 11, 8).r, 255);
  for (int x = 17; x <= 25; ++x) EXPECT_EQ(at(badge, x, 8).r, 255) << x;
  EXPECT_EQ(at(badge, 4, 8).r, 229);
  EXPECT_EQ(at(badge, 26, 8).r, 229);
  EXPECT_EQ(at(badge, 17, 23).r, 229);
  // Counts above 99 are drawn as 99.
  EXPECT_EQ(taskbar_overlay_render(150, kBadgeRed).rgba, taskbar_overlay_render(99, kBadgeRed).rgba);
}

// A file that cannot be opened gives an empty string, which the size check in the test below
// reports.
std::string golden(const std::string& name) {
  std::ifstream in(std::string(TORVELLE_TEST_DATA) + "/tray/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(TrayDrawing, ImagesEqualTheirGoldenFiles) {
  const std::pair<std::string, platform::TrayImage> cases[] = {
      {"icon-plain.rgba", tray_icon_render(std::nullopt)},
      {"icon-dot-red.rgba", tray_icon_render(kBadgeRed)},
      {"icon-dot-orange.rgba", tray_icon_render(kBadgeOrange)},
      {"icon-dot-blue.rgba", tray_icon_render(kBaseBlue)},
      {"badge-7-blue.rgba", taskbar_overlay_render(7, kBaseBlue)},
      {"badge-42-red.rgba", taskbar_overlay_render(42, kBadgeRed)},
      {"badge-99-orange.rgba", taskbar_overlay_render(99, kBadgeOrange)},
  };
  for (const auto& [name, image] : cases) {
    const std::string want = golden(name);
    ASSERT_EQ(want.size(), image.rgba.size()) << name;
    // The sizes must match first, because this form of std::equal takes the second range's length
    // on trust. The cast matters where char is signed: byte 229 would read as -27 and differ from
    // the image's 229.
    EXPECT_TRUE(std::equal(want.begin(), want.end(), image.rgba.begin(),
                           [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; }))
        << name;
  }
}

}  // namespace
}  // namespace torvelle::tray
