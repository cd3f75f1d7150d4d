// libFuzzer target: the VIP import's vCard reader on arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "import_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  torvelle::fuzz::check_import_scan(
      torvelle::clients::read_vcard_addresses(std::string_view(reinterpret_cast<const char*>(data), size)));
  return 0;
}
