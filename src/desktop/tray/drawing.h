// The tray icon and the taskbar badge, drawn at run time as straight (not premultiplied) RGBA
// images with smooth edges: a blue envelope outline, 44 × 44, with an optional coloured dot at
// its top right corner, and a 32 × 32 disc with a one- or two-digit white number in a 3 × 5
// pixel font. Each pixel is sampled at its centre in 32-bit floating point, and a coverage
// becomes alpha by truncation, so the images are exactly reproducible. Pure; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "platform/tray.h"

namespace torvelle::tray {

struct Rgb {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
  bool operator==(const Rgb&) const = default;
};

inline constexpr Rgb kBaseBlue{47, 124, 246};
inline constexpr Rgb kBadgeRed{229, 72, 77};
inline constexpr Rgb kBadgeOrange{240, 140, 26};

inline constexpr int kTrayIconSize = 44;
inline constexpr int kOverlaySize = 32;

// Five rows per digit, top first; bit 2 is the left column, bit 0 the right one.
inline constexpr std::array<std::array<std::uint8_t, 5>, 10> DIGIT_GLYPHS = {{
    {7, 5, 5, 5, 7},
    {2, 6, 2, 2, 7},
    {7, 1, 7, 4, 7},
    {7, 1, 3, 1, 7},
    {5, 5, 7, 1, 1},
    {7, 4, 7, 1, 7},
    {7, 4, 7, 5, 7},
    {7, 1, 2, 2, 2},
    {7, 5, 7, 5, 7},
    {7, 5, 7, 1, 7},
}};

// Coverage to alpha: c × 255 clamped to [0, 255], truncated towards zero.
std::uint8_t coverage_alpha(float coverage);

platform::TrayImage tray_icon_render(std::optional<Rgb> dot);
// `number` from 1 to 99; anything above is drawn as 99 and anything below as 1.
platform::TrayImage taskbar_overlay_render(int number, Rgb colour);

}  // namespace torvelle::tray
