// Citation stripping takes any text and never makes it longer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "ai/sources/sources.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string out = torvelle::ai::reply_citations_strip(text);
  if (out.size() > text.size()) std::abort();
  return 0;
}
