// libFuzzer target: the header readers of sync entries on any bytes. A header value never holds
// a line break, a decoded host name is a clean one (at most 60 characters, no control
// characters, no white space at either end), and category bits stay within the five categories.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "lib/unicode.h"
#include "statesync/transport/remote.h"

namespace {

void check_host(const std::string& host) {
  using namespace torvelle;
  if (host.empty() || unicode::char_count(host) > 60 || unicode::trim(host) != host) __builtin_trap();
  std::size_t pos = 0;
  while (pos < host.size()) {
    const char32_t c = unicode::next_char(host, pos);
    if (c < 32 || (c >= 127 && c <= 159)) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace torvelle::statesync;
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  if (auto v = sync_header_value(in, "X-Torvelle-Host")) {
    if (v->find('\n') != std::string::npos || v->find('\r') != std::string::npos) __builtin_trap();
    if (auto host = sync_host_decode(*v)) {
      check_host(*host);
    }
  }
  if (auto host = sync_host_decode(in)) {
    check_host(*host);
  }
  if ((sync_category_bits(in) & ~0x1F) != 0) __builtin_trap();
  return 0;
}
