// libFuzzer target: the preview's choice of reader over raw bytes and a fuzzed file name. The
// input up to its first NUL is the name, the rest the file's content.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "clients/vip_import/import_source.h"
#include "import_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view all(reinterpret_cast<const char*>(data), size);
  const std::size_t nul = all.find('\0');
  const std::string_view name = nul == std::string_view::npos ? std::string_view() : all.substr(0, nul);
  const std::string_view bytes = nul == std::string_view::npos ? all : all.substr(nul + 1);
  auto scan = torvelle::clients::vip_import_scan_file(bytes, name);
  if (scan.ok()) torvelle::fuzz::check_import_scan(*scan);
  return 0;
}
