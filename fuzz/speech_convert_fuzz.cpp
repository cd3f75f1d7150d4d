// libFuzzer target: the whisper.cpp model reader and converter on arbitrary bytes, and our GGUF
// reader on whatever it wrote. Neither may crash or allocate what the input only claims.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "speech/model/convert.h"
#include "speech/model/gguf.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace torvelle::speech::model;
  static const std::filesystem::path target =
      std::filesystem::temp_directory_path() / ("torvelle-fuzz-" + std::to_string(getpid()) + ".gguf");
  if (model_convert_bytes(std::string_view(reinterpret_cast<const char*>(data), size), target).ok()) {
    auto read = gguf_read(target);
    if (!read.ok()) __builtin_trap();
    std::error_code ignored;
    std::filesystem::remove(target, ignored);
  }
  return 0;
}
