// downscale_inline_images: the data: pictures of an outgoing HTML body scaled to the size chosen
// in the editor (the data-size marker on their img tag), re-encoded when that makes them smaller,
// and given width, height and a style that keeps them inside the reader's window. The editor's
// data-size* markers never leave: every rewritten tag loses them. Text outside rewritten tags is
// copied byte for byte. Never fails: a picture that cannot be read or shrunk keeps its bytes.
// Pure and lock-free; CPU-bound (decoding and encoding run inside the call); any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace torvelle::attachments {

// One attribute of an img tag in its order: the name lower-cased, the value as written (none
// without "=").
struct TagAttribute {
  std::string name;
  std::optional<std::string> value;
  bool operator==(const TagAttribute&) const = default;
};

// "<img", then each attribute (a value in double quotes, or single quotes when it holds a double
// quote; one holding both is double-quoted with its double quotes as &quot;), then ">".
std::string write_img_tag(const std::vector<TagAttribute>& attributes);

// The attributes of the text between "<img" and the tag's ">".
std::vector<TagAttribute> read_img_attributes(std::string_view inside);

std::string downscale_inline_images(std::string_view html);

}  // namespace torvelle::attachments
