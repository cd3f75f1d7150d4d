// The unsubscribe link check on arbitrary text: an accepted link is https on port 443 without
// credentials, and its serialisation reads back as itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "inspection/unsubscribe/address_checks.h"
#include "inspection/unsubscribe/https_url.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (const auto u = torvelle::unsubscribe::check_unsubscribe_url(input)) {
    if (u->scheme != "https" || u->port || u->has_credentials || !u->text.starts_with("https://")) std::abort();
    const auto again = torvelle::unsubscribe::parse_https_url(u->text);
    if (!again || again->text != u->text) std::abort();
  }
  (void)torvelle::unsubscribe::is_public_ip(input);
  (void)torvelle::unsubscribe::percent_decode_lossy(input);
  return 0;
}
