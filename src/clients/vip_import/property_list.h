// The property-list reader: binary ("bplist00"), XML and the older text format of braces and
// parentheses, read into one value tree of arrays, dictionaries (entries in file order), strings
// and other scalars, whose content the address import ignores.
// The tree is flat: nodes refer to their children by index, so dropping it never recurses, and a
// binary object that the file references from several places is stored once. Every reader
// refuses, with its own message, nesting beyond 512 levels and a tree of more values (counted as
// if every reference were expanded) than the input has bytes; the binary reader also refuses an
// object that contains itself. So a walk over the tree ends, and visits at most as many values
// as the input has bytes, however the file was made. Readers recurse at most 512 levels deep.
// Pure functions of the bytes given; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lib/error.h"

namespace torvelle::clients {

inline constexpr std::size_t kPropertyListMaxDepth = 512;

enum class PlistKind : std::uint8_t { Array, Dict, String, Other };

struct PlistNode {
  PlistKind kind = PlistKind::Other;
  std::uint32_t first = 0;  // Array, Dict: first slot in PropertyList::children / keys
  std::uint32_t count = 0;  // Array, Dict: number of elements or entries
  std::uint32_t text = 0;   // String: index in PropertyList::strings
};

struct PropertyList {
  std::vector<PlistNode> nodes;
  std::vector<std::string> strings;
  std::vector<std::uint32_t> children;  // node indexes
  std::vector<std::uint32_t> keys;      // beside children: a dictionary entry's key (strings index)
  std::uint32_t root = 0;

  const PlistNode& node(std::uint32_t i) const { return nodes[i]; }
  const std::string& text(const PlistNode& n) const { return strings[n.text]; }
  std::uint32_t child(const PlistNode& n, std::uint32_t i) const { return children[n.first + i]; }
  const std::string& key(const PlistNode& n, std::uint32_t i) const { return strings[keys[n.first + i]]; }
};

// The format is told by the content: "bplist" at the start is binary, "<" after an optional
// byte-order mark and white space is XML, anything else the text format.
Result<PropertyList> property_list_read(std::string_view bytes);
Result<PropertyList> property_list_read_binary(std::string_view bytes);
Result<PropertyList> property_list_read_xml(std::string_view bytes);
Result<PropertyList> property_list_read_text(std::string_view bytes);

}  // namespace torvelle::clients
