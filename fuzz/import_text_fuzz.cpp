// libFuzzer target: the VIP import's free-text scan on arbitrary bytes (run with -max_len up to
// 5242880 and -timeout to hold it to its linear time).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "import_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  torvelle::fuzz::check_import_scan(
      torvelle::clients::scan_text_addresses(std::string_view(reinterpret_cast<const char*>(data), size)));
  return 0;
}
