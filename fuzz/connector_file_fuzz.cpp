// The connector settings file reader on arbitrary input: no crash, and a file it accepts is
// written out and read back to the same file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "connectors/transfer/file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace torvelle::connectors;
  auto file = connector_file_parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!file.ok()) return 0;
  const std::string text = connector_file_write(*file);
  auto again = connector_file_parse(text);
  if (!again.ok() || connector_file_write(*again) != text) std::abort();
  return 0;
}
