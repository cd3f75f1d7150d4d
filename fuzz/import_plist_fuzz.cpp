// libFuzzer target: each property-list reader (binary, XML, text) on the same bytes, each tree
// then walked for addresses. Besides the import checks: a tree the reader accepts never holds
// more nodes than the input has bytes, and every child and key it names exists.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "clients/vip_import/property_list.h"
#include "import_check.h"

namespace {

void check_tree(const torvelle::clients::PropertyList& list, std::size_t size) {
  if (list.nodes.empty() || list.nodes.size() > size + 1 || list.root >= list.nodes.size()) __builtin_trap();
  if (list.keys.size() != list.children.size()) __builtin_trap();
  for (auto child : list.children)
    if (child >= list.nodes.size()) __builtin_trap();
  for (auto key : list.keys)
    if (key >= list.strings.size()) __builtin_trap();
  for (const auto& n : list.nodes) {
    if (static_cast<std::size_t>(n.first) + n.count > list.children.size()) __builtin_trap();
    if (n.text >= list.strings.size()) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace torvelle::clients;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  for (auto reader : {property_list_read_binary, property_list_read_xml, property_list_read_text}) {
    auto list = reader(bytes);
    if (!list.ok()) continue;
    check_tree(*list, size);
    torvelle::fuzz::check_import_scan(walk_property_list(*list));
  }
  return 0;
}
