// The header readers of message inspection on arbitrary text, split at NUL bytes into the
// Authentication-Results value, the List-Unsubscribe value and the List-Unsubscribe-Post value.
// Authentication results never keep a comment's parentheses or white space inside a token, and
// the failures come out in their fixed order without repeats; an unsubscribe option is always
// one that the link and address rules accept again, with its subject and body cut as shown.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "lib/unicode.h"
#include "inspection/spoof/spoof_check.h"
#include "inspection/unsubscribe/https_url.h"
#include "inspection/unsubscribe/options.h"

namespace {

bool has_space_or_paren(std::string_view s) {
  std::size_t pos = 0;
  while (pos < s.size()) {
    const char32_t c = torvelle::unicode::next_char(s, pos);
    if (c == '(' || c == ')' || torvelle::unicode::is_white_space(c)) return true;
  }
  return false;
}

bool has_control(std::string_view s, bool allow_line_feed) {
  std::size_t pos = 0;
  while (pos < s.size()) {
    const char32_t c = torvelle::unicode::next_char(s, pos);
    if ((c <= 0x1F && !(allow_line_feed && c == '\n')) || (c >= 0x7F && c <= 0x9F)) return true;
  }
  return false;
}

void check_https(const torvelle::unsubscribe::HttpsUrl& u) {
  const auto again = torvelle::unsubscribe::check_unsubscribe_url(u.text);
  if (!again || again->text != u.text) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace torvelle;
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> parts;
  for (std::string_view rest = in;;) {
    const auto nul = rest.find('\0');
    parts.push_back(rest.substr(0, nul));
    if (nul == std::string_view::npos || parts.size() == 3) break;
    rest.remove_prefix(nul + 1);
  }
  parts.resize(3);

  for (const auto& r : spoof::parse_auth_results(parts[0])) {
    if (r.method.find('/') != std::string::npos || has_space_or_paren(r.method) || has_space_or_paren(r.result))
      __builtin_trap();
    for (const auto& [key, value] : r.properties)
      if (key.find('=') != std::string::npos || has_space_or_paren(key) || has_space_or_paren(value)) __builtin_trap();
  }
  const auto failures = spoof::auth_failures(parts[0], parts[1].substr(0, 64));
  const std::string_view order[] = {"dmarc", "spf", "dkim"};
  std::size_t next = 0;
  for (const auto& f : failures) {
    while (next < 3 && order[next] != f) ++next;
    if (next == 3) __builtin_trap();
    ++next;
  }

  if (const auto option = unsubscribe::parse_unsubscribe_option(parts[1], parts[2])) {
    if (const auto* m = std::get_if<unsubscribe::Mailto>(&*option)) {
      const auto at = m->address.find('@');
      if (at == std::string::npos || at == 0 || m->address.find('@', at + 1) != std::string::npos) __builtin_trap();
      if (m->subject.empty() || unicode::char_count(m->subject) > 200 || has_control(m->subject, false))
        __builtin_trap();
      if (unicode::char_count(m->body) > 1000 || has_control(m->body, true)) __builtin_trap();
    } else if (const auto* o = std::get_if<unsubscribe::OneClick>(&*option)) {
      check_https(o->url);
    } else {
      check_https(std::get<unsubscribe::Web>(*option).url);
    }
  }
  return 0;
}
