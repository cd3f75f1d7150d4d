/*
 * Shrinks pictures embedded in HTML as base64 data URLs to the size named in their data-size
 * attribute. downscale_inline_images walks the text, parses a marked img tag into attributes,
 * turns the mark into a Preset, lets compute_outcome decode and possibly re-encode the picture,
 * and writes the tag back with new size attributes. Text between such tags is copied through byte
 * for byte. Results are kept per source and preset for the length of one call, so a repeated
 * picture is processed once. A picture that can't be read does not fail the call; its source stays
 * as it was.
 */
#include "attachments/downscale.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <map>
#include <tuple>

#include "mime/header_words.h"
#include "attachments/image_size/image_size.h"
#include "lib/base64.h"
#include "lib/unicode.h"

namespace torvelle::attachments {

namespace {

using image_size::ImageKind;

enum class PresetKind : std::uint8_t { Small, Medium, Large, Original, Custom };

// Part of the outcome table's key, hence the ordering. custom_width stays 0 for the named sizes,
// so equal kinds compare equal.
struct Preset {
  PresetKind kind = PresetKind::Original;
  std::uint32_t custom_width = 0;
  auto operator<=>(const Preset&) const = default;
};

struct Outcome {
  std::optional<std::string> new_source;
  bool set_size = false;
  std::uint32_t width = 0;
  std::uint32_t height = 0;  // 0: no height attribute
};

constexpr std::string_view kFitStyle = "max-width:100%;height:auto";

bool is_space(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

using unicode::ascii_lower;

// Skips attributes of that name without a value. The pointer leads into attrs and is invalid once
// the list changes.
const std::string* first_value(const std::vector<TagAttribute>& attrs, std::string_view name) {
  for (const auto& a : attrs) {
    if (a.name == name && a.value) return &*a.value;
  }
  return nullptr;
}

std::uint32_t nearest(double x) {
  const double r = std::round(x);  // halves away from zero
  if (r <= 0) return 0;
  if (r >= 4294967295.0) return 4294967295u;
  return static_cast<std::uint32_t>(r);
}

// An unknown word, or custom without a usable width, gives no preset, and the caller then removes
// the mark but leaves the size alone. For custom, "300px" and "+300" both give 300, "1.5" rounds
// to 2, and "50%" is refused.
std::optional<Preset> read_preset(const std::vector<TagAttribute>& attrs) {
  const std::string* word = first_value(attrs, "data-size");
  if (!word) return std::nullopt;
  const std::string w = ascii_lower(unicode::trim(*word));
  if (w == "small") return Preset{PresetKind::Small};
  if (w == "medium") return Preset{PresetKind::Medium};
  if (w == "large") return Preset{PresetKind::Large};
  if (w == "original") return Preset{PresetKind::Original};
  if (w != "custom") return std::nullopt;
  const std::string* width = first_value(attrs, "width");
  if (!width) return std::nullopt;
  std::string_view t = unicode::trim(*width);
  while (t.size() >= 2 && t.substr(t.size() - 2) == "px") t.remove_suffix(2);
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  if (t.empty()) return std::nullopt;
  double v = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
  // Written as a negation so that NaN, which from_chars can parse, is refused as well.
  if (!(v >= 1)) return std::nullopt;
  const double r = std::round(v);
  return Preset{PresetKind::Custom, r >= 4294967295.0 ? 4294967295u : static_cast<std::uint32_t>(r)};
}

// dw and dh go into the tag as the display size; pw and ph are the pixels the stored picture
// should have.
struct Sizes {
  std::uint32_t dw, dh, pw, ph;
};

// Expects W and H of at least 1. Small turns 4000 by 3000 into 640 by 480, scaling by 640 / 4000,
// and leaves 500 by 400 as it is.
Sizes sizes_for(const Preset& p, std::uint32_t W, std::uint32_t H) {
  auto limit = [&](double L) -> Sizes {
    const std::uint32_t longest = std::max(W, H);
    if (longest <= L) return {W, H, W, H};
    const double s = L / longest;
    const std::uint32_t w = std::max(1u, nearest(W * s)), h = std::max(1u, nearest(H * s));
    return {w, h, w, h};
  };
  switch (p.kind) {
    case PresetKind::Small: return limit(640);
    case PresetKind::Medium: return limit(1024);
    case PresetKind::Large: return limit(1600);
    case PresetKind::Original: return {W, H, W, H};
    case PresetKind::Custom: {
      const std::uint32_t d = std::clamp<std::uint32_t>(p.custom_width, 1, W);
      const std::uint32_t dh = std::max(1u, nearest(static_cast<double>(d) * H / W));
      // Stores twice the display width but no more than the original has: for 4000 by 3000 at
      // width 300 the tag says 300 by 225 and the picture gets 600 by 450. The product is formed
      // in 64 bits because 2 * d could wrap in 32.
      const std::uint32_t pw = static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{2} * d, W));
      const std::uint32_t ph = std::max(1u, nearest(static_cast<double>(pw) * H / W));
      return {d, dh, pw, ph};
    }
  }
  return {W, H, W, H};
}

bool any_alpha_below_full(const image_size::Picture& p) {
  if (!p.has_alpha()) return false;
  const std::size_t ch = static_cast<std::size_t>(p.channels);
  // Alpha is the last sample of a pixel. 16-bit values are rounded to 8 bits first, so 65407
  // counts as opaque and 65406 does not.
  for (std::size_t i = ch - 1; i < p.samples.size(); i += ch) {
    const unsigned a8 = p.depth == 16 ? (p.samples[i] * 255u + 32767u) / 65535u : p.samples[i];
    if (a8 < 255) return true;
  }
  return false;
}

// The shrunk bytes and their media type, or none when they could not be made.
std::optional<std::pair<std::string, std::string_view>> reencode(const std::string& bytes, ImageKind kind,
                                                                 std::uint32_t pw, std::uint32_t ph) {
  auto decoded = image_size::decode_picture(bytes, kind);
  if (!decoded) return std::nullopt;
  // Resized first and turned afterwards: the same pixels, with the turn done on the small picture.
  const bool turn = decoded->orientation >= 5;
  // Orientations from 5 up swap the sides, so the target is swapped before the turn: 640 by 480
  // upright is resized as 480 by 640 stored.
  image_size::Picture resized = image_size::resize_lanczos3(*decoded, turn ? ph : pw, turn ? pw : ph);
  decoded.reset();
  image_size::Picture upright = image_size::apply_orientation(resized);
  if (kind == ImageKind::Jpeg) {
    auto jpeg = image_size::encode_jpeg(upright);
    if (!jpeg) return std::nullopt;
    return std::pair{std::move(*jpeg), std::string_view("image/jpeg")};
  }
  auto png = image_size::encode_png(upright);
  if (!png) return std::nullopt;
  // JPEG has no transparency, so it may replace a PNG only when each pixel is opaque, and then
  // only if at most half as large: a PNG of 300 kB gives way to a JPEG of 150 kB or less.
  if (!any_alpha_below_full(upright)) {
    if (auto jpeg = image_size::encode_jpeg(upright); jpeg && 2 * jpeg->size() <= png->size()) {
      return std::pair{std::move(*jpeg), std::string_view("image/jpeg")};
    }
  }
  return std::pair{std::move(*png), std::string_view("image/png")};
}

Outcome compute_outcome(const std::string& src, const Preset& preset) {
  const Outcome untouched;
  if (!src.starts_with("data:")) return untouched;
  const std::size_t comma = src.find(',', 5);
  if (comma == std::string::npos) return untouched;
  const std::string header = ascii_lower(std::string_view(src).substr(5, comma - 5));
  // 13 is the length of "image/" plus ";base64", so the two can't overlap in a short header.
  if (header.size() < 13 || !header.ends_with(";base64") || !header.starts_with("image/")) return untouched;
  std::string payload;
  payload.reserve(src.size() - comma);
  {
    const std::string_view rest = std::string_view(src).substr(comma + 1);
    std::size_t pos = 0;
    while (pos < rest.size()) {
      const std::size_t at = pos;
      const char32_t c = unicode::next_char(rest, pos);
      if (!unicode::is_white_space(c)) payload.append(rest.substr(at, pos - at));
    }
  }
  auto bytes = mime::base64_decode_strict(payload);
  if (!bytes) return untouched;

  const ImageKind kind = image_size::image_kind(*bytes);
  const auto dims = image_size::image_dimensions(*bytes, kind);
  if (!dims) {
    // The picture's dimensions are unknown, so only the requested width can be set; height 0 keeps
    // that attribute out.
    if (preset.kind == PresetKind::Custom) return {std::nullopt, true, preset.custom_width, 0};
    return untouched;
  }
  const auto [W, H] = *dims;
  const Sizes s = sizes_for(preset, W, H);
  Outcome out{std::nullopt, true, s.dw, s.dh};
  if ((kind == ImageKind::Jpeg || kind == ImageKind::Png) && (s.pw < W || s.ph < H)) {
    // A result that isn't smaller is dropped, while the display size is set all the same.
    if (auto made = reencode(*bytes, kind, s.pw, s.ph); made && made->first.size() < bytes->size()) {
      out.new_source = "data:" + std::string(made->second) + ";base64," + base64_encode(made->first);
    }
  }
  return out;
}

void apply_outcome(std::vector<TagAttribute>& attrs, const Outcome& o) {
  if (o.new_source) {
    for (auto& a : attrs) {
      if (a.name == "src") a.value = *o.new_source;
    }
  }
  if (!o.set_size) return;
  std::erase_if(attrs, [](const TagAttribute& a) { return a.name == "width" || a.name == "height"; });
  attrs.push_back({"width", std::to_string(o.width)});
  if (o.height != 0) attrs.push_back({"height", std::to_string(o.height)});
  std::string style;
  if (const std::string* v = first_value(attrs, "style")) {
    std::string_view t = unicode::trim(*v);
    while (!t.empty() && t.back() == ';') t.remove_suffix(1);
    // Copied before the erase below, since t views the attribute that is about to go.
    style = std::string(t);
  }
  std::erase_if(attrs, [](const TagAttribute& a) { return a.name == "style"; });
  // Placed last so that in CSS it wins over earlier max-width and height declarations of equal
  // weight: "color:red;" becomes color:red;max-width:100%;height:auto.
  attrs.push_back({"style", style.empty() ? std::string(kFitStyle) : style + ";" + std::string(kFitStyle)});
}

}  // namespace

// Takes the text between the tag name and the closing bracket. Names are lower-cased, values stay
// as written with references undecoded, and duplicates are kept in order. A bare alt has no value,
// while alt="" has an empty one; write_img_tag keeps that difference.
std::vector<TagAttribute> read_img_attributes(std::string_view s) {
  std::vector<TagAttribute> out;
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (true) {
    while (i < n && (is_space(s[i]) || s[i] == '/')) ++i;
    if (i >= n) break;
    const std::size_t name_start = i++;
    while (i < n && !is_space(s[i]) && s[i] != '/' && s[i] != '=') ++i;
    TagAttribute a{ascii_lower(s.substr(name_start, i - name_start)), std::nullopt};
    std::size_t j = i;
    while (j < n && is_space(s[j])) ++j;
    if (j >= n || s[j] != '=') {
      out.push_back(std::move(a));
      i = j;
      continue;
    }
    j++;
    while (j < n && is_space(s[j])) ++j;
    if (j < n && (s[j] == '"' || s[j] == '\'')) {
      const char q = s[j];
      const std::size_t close = s.find(q, j + 1);
      if (close == std::string_view::npos) {
        a.value = std::string(s.substr(j + 1));
        i = n;
      } else {
        a.value = std::string(s.substr(j + 1, close - j - 1));
        i = close + 1;
      }
    } else {
      const std::size_t start = j;
      while (j < n && !is_space(s[j])) ++j;
      a.value = std::string(s.substr(start, j - start));
      i = j;
    }
    out.push_back(std::move(a));
  }
  return out;
}

std::string write_img_tag(const std::vector<TagAttribute>& attributes) {
  std::string out = "<img";
  for (const auto& a : attributes) {
    out += ' ';
    out += a.name;
    if (!a.value) continue;
    const bool has_double = a.value->find('"') != std::string::npos;
    const bool has_single = a.value->find('\'') != std::string::npos;
    out += '=';
    if (has_double && has_single) {
      // Neither quote can enclose it as written; the double quotes become references.
      out += '"';
      for (char c : *a.value) {
        if (c == '"') {
          out += "&quot;";
        } else {
          out += c;
        }
      }
      out += '"';
    } else {
      const char q = has_double ? '\'' : '"';
      out += q;
      out += *a.value;
      out += q;
    }
  }
  out += '>';
  return out;
}


namespace {

// The next "<img" in any letter case, without a lower-cased copy of a body that may hold
// megabytes of pictures.
std::size_t find_img(std::string_view html, std::size_t from) {
  for (std::size_t at = html.find('<', from); at != std::string_view::npos; at = html.find('<', at + 1)) {
    // The length test comes first and guards the three reads after it. Or-ing 0x20 folds the
    // letters: I (0x49) and i (0x69) both give 0x69.
    if (html.size() - at >= 4 && (html[at + 1] | 0x20) == 'i' && (html[at + 2] | 0x20) == 'm' &&
        (html[at + 3] | 0x20) == 'g') {
      return at;
    }
  }
  return std::string_view::npos;
}

}  // namespace

std::string downscale_inline_images(std::string_view html) {
  // Keyed by views of the sources in `html`, which outlives the table.
  std::map<std::pair<std::string_view, Preset>, Outcome> outcomes;
  std::string out;
  std::size_t copied = 0;
  std::size_t pos = 0;
  while (true) {
    const std::size_t open = find_img(html, pos);
    if (open == std::string_view::npos) break;
    const std::size_t after = open + 4;
    if (after >= html.size()) break;
    const char c = html[after];
    if (!is_space(c) && c != '/' && c != '>') {
      pos = after;
      continue;
    }
    const std::size_t close = html.find('>', after);
    if (close == std::string_view::npos) break;
    pos = close + 1;
    std::vector<TagAttribute> attrs = read_img_attributes(html.substr(after, close - after));
    const bool marked =
        std::any_of(attrs.begin(), attrs.end(), [](const TagAttribute& a) { return a.name.starts_with("data-size"); });
    if (!marked) continue;

    const std::optional<Preset> preset = read_preset(attrs);
    std::erase_if(attrs, [](const TagAttribute& a) { return a.name.starts_with("data-size"); });
    // The source as it stands in the input (attribute values are copied out of it verbatim).
    std::string_view src;
    for (const auto& a : attrs) {
      if (a.name == "src") {
        if (a.value) {
          const std::string_view inside = html.substr(after, close - after);
          // Finds the value again in html, because the table's keys must view text that outlives
          // attrs.
          const std::size_t at = inside.find(*a.value);
          src = at == std::string_view::npos ? std::string_view() : inside.substr(at, a.value->size());
          if (src != *a.value) src = {};
        }
        break;
      }
    }
    if (preset && src.size() >= 11 && ascii_lower(src.substr(0, 11)) == "data:image/") {
      auto key = std::pair{src, *preset};
      auto it = outcomes.find(key);
      if (it == outcomes.end()) it = outcomes.emplace(key, compute_outcome(std::string(src), *preset)).first;
      apply_outcome(attrs, it->second);
    }
    // Copies the text since the last rewritten tag. Tags skipped above fall into such a stretch
    // and keep their exact bytes.
    out.append(html.substr(copied, open - copied));
    out += write_img_tag(attrs);
    copied = close + 1;
  }
  out.append(html.substr(copied));
  return out;
}

}  // namespace torvelle::attachments
