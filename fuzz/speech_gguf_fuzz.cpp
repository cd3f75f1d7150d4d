// libFuzzer target: the GGUF reader on arbitrary bytes. It must fail cleanly on anything that is
// not a well-formed file, never allocate what the input only claims, and read back what it accepted.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "speech/model/gguf.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace torvelle::speech::model;
  auto read = gguf_read_bytes(std::string_view(reinterpret_cast<const char*>(data), size));
  if (read.ok()) {
    for (const auto& [name, t] : *read.value().second) {
      if (t.data.size() != t.rows() * t.row_bytes()) __builtin_trap();
      (void)stored_tensor_dequantise(t);
    }
  }
  return 0;
}
