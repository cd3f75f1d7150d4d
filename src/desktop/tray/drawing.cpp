#include "desktop/tray/drawing.h"

#include <algorithm>
#include <cmath>

namespace torvelle::tray {

namespace {

float clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }

float distance(float ax, float ay, float bx, float by) {
  const float dx = ax - bx;
  const float dy = ay - by;
  return std::sqrt(dx * dx + dy * dy);
}

void put(platform::TrayImage& image, int x, int y, Rgb colour, std::uint8_t alpha) {
  std::uint8_t* p = image.rgba.data() + (static_cast<std::size_t>(y) * image.width + x) * 4;
  p[0] = colour.r;
  p[1] = colour.g;
  p[2] = colour.b;
  p[3] = alpha;
}

platform::TrayImage blank(int size) {
  platform::TrayImage image;
  image.width = size;
  image.height = size;
  image.rgba.assign(static_cast<std::size_t>(size) * size * 4, 0);
  return image;
}

// Coverage of the envelope outline: the rounded rectangle (5, 10)–(39, 34), radius 5, and the
// flap, a V from near the top corners to the centre.
float envelope_coverage(float px, float py) {
  const float qx = std::fabs(px - 22.0f) - 12.0f;
  const float qy = std::fabs(py - 22.0f) - 7.0f;
  const float ox = std::max(qx, 0.0f);
  const float oy = std::max(qy, 0.0f);
  const float s = std::sqrt(ox * ox + oy * oy) + std::min(std::max(qx, qy), 0.0f) - 5.0f;
  const float body = std::fabs(s);

  const float t1 = clamp01(((px - 7.5f) * 14.5f + (py - 13.5f) * 11.0f) / 331.25f);
  const float d1 = distance(px, py, 7.5f + 14.5f * t1, 13.5f + 11.0f * t1);
  const float t2 = clamp01(((px - 22.0f) * 14.5f - (py - 24.5f) * 11.0f) / 331.25f);
  const float d2 = distance(px, py, 22.0f + 14.5f * t2, 24.5f - 11.0f * t2);

  return clamp01(2.1f - std::min(body, std::min(d1, d2)));
}

}  // namespace

std::uint8_t coverage_alpha(float coverage) {
  const float scaled = std::clamp(coverage * 255.0f, 0.0f, 255.0f);
  return static_cast<std::uint8_t>(scaled);
}

platform::TrayImage tray_icon_render(std::optional<Rgb> dot) {
  platform::TrayImage image = blank(kTrayIconSize);
  for (int y = 0; y < kTrayIconSize; ++y) {
    for (int x = 0; x < kTrayIconSize; ++x) {
      const float px = static_cast<float>(x) + 0.5f;
      const float py = static_cast<float>(y) + 0.5f;
      const float e = envelope_coverage(px, py);
      if (!dot) {
        put(image, x, y, kBaseBlue, coverage_alpha(e));
        continue;
      }
      const float u = distance(px, py, 34.5f, 11.5f);
      const float d = clamp01(8.0f - u);
      if (d > 0.0f) {
        put(image, x, y, *dot, coverage_alpha(d));
      } else {
        // A transparent ring keeps the dot apart from the envelope's corner.
        put(image, x, y, kBaseBlue, coverage_alpha(e * clamp01(u - 9.5f)));
      }
    }
  }
  return image;
}

platform::TrayImage taskbar_overlay_render(int number, Rgb colour) {
  number = std::clamp(number, 1, 99);
  int digits[2] = {0, 0};
  int k = 0;
  if (number >= 10) digits[k++] = number / 10;
  digits[k++] = number % 10;

  const int s = k == 1 ? 4 : 3;
  const int w = (4 * k - 1) * s;
  const int h = 5 * s;
  const int x0 = (kOverlaySize - w) / 2;
  const int y0 = (kOverlaySize - h) / 2;
  constexpr Rgb kWhite{255, 255, 255};

  platform::TrayImage image = blank(kOverlaySize);
  for (int y = 0; y < kOverlaySize; ++y) {
    for (int x = 0; x < kOverlaySize; ++x) {
      const float c = clamp01(16.5f - distance(static_cast<float>(x) + 0.5f, static_cast<float>(y) + 0.5f, 16.0f, 16.0f));
      bool lit = false;
      if (x >= x0 && y >= y0 && y < y0 + h) {
        const int r = x - x0;
        const int i = r / (4 * s);
        const int o = r % (4 * s);
        if (i < k && o < 3 * s) lit = (DIGIT_GLYPHS[digits[i]][(y - y0) / s] & (4 >> (o / s))) != 0;
      }
      put(image, x, y, lit ? kWhite : colour, coverage_alpha(c));
    }
  }
  return image;
}

}  // namespace torvelle::tray
