// A writer of binary property lists for the import tests and benchmarks: objects are listed first
// and may refer to any other object by number (so a test can build shared and circular
// references), then written with 4-byte offsets and 2-byte references.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace torvelle::clients::test {

class BplistWriter {
 public:
  std::uint32_t ascii(std::string text) { return add({Kind::Ascii, std::move(text), {}, {}, 0}); }
  // UTF-8 in, written as UTF-16 (big-endian) code units.
  std::uint32_t utf16(std::string utf8) { return add({Kind::Utf16, std::move(utf8), {}, {}, 0}); }
  std::uint32_t integer(std::int64_t v) { return add({Kind::Int, {}, {}, {}, v}); }
  std::uint32_t boolean(bool v) { return add({Kind::Bool, {}, {}, {}, v ? 1 : 0}); }
  std::uint32_t array(std::vector<std::uint32_t> refs) { return add({Kind::Array, {}, std::move(refs), {}, 0}); }
  std::uint32_t dict(std::vector<std::uint32_t> keys, std::vector<std::uint32_t> values) {
    return add({Kind::Dict, {}, std::move(values), std::move(keys), 0});
  }
  // Changes the elements of an array written before (for references to later objects).
  void set_array(std::uint32_t object, std::vector<std::uint32_t> refs) { objects_[object].refs = std::move(refs); }
  std::uint32_t size() const { return static_cast<std::uint32_t>(objects_.size()); }

  std::string build(std::uint32_t top) const;

 private:
  enum class Kind { Ascii, Utf16, Int, Bool, Array, Dict };
  struct Object {
    Kind kind;
    std::string text;
    std::vector<std::uint32_t> refs;
    std::vector<std::uint32_t> keys;
    std::int64_t value;
  };
  std::uint32_t add(Object o) {
    objects_.push_back(std::move(o));
    return size() - 1;
  }
  std::vector<Object> objects_;
};

}  // namespace torvelle::clients::test
