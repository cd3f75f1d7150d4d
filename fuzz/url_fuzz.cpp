// The address parser on arbitrary input, alone and against a fixed base: it must not crash, and
// what it writes must parse again to the same address.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "lib/url.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  static const torvelle::Url base = *torvelle::url_parse("https://api.example.com/v1/tasks/?q#f");
  for (const torvelle::Url* b : {static_cast<const torvelle::Url*>(nullptr), &base}) {
    auto url = torvelle::url_parse(input, b);
    if (!url) continue;
    const std::string href = url->href();
    auto again = torvelle::url_parse(href);
    if (!again || again->href() != href) std::abort();
  }
  return 0;
}
