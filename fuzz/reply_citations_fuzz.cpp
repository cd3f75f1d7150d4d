// Citation stripping: never grows the text, and stripping twice changes nothing more... unless
// a label was nested; at least it must not crash or read past the end.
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
