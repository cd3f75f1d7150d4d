// Any bytes as an HTML body for the index: the walk ends (run with -max_len of a mail body and
// -timeout to bound its time), the text is no longer than the HTML, is trimmed line by line with
// at most one empty line in a row, and stays UTF-8 when the HTML was.
//   build-fuzz/fuzz/fuzz_index_text -max_len=1000000 -timeout=5 -dict=fuzz/html.dict
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "lib/unicode.h"
#include "search/index_text.h"

namespace {

void fail(const char* what, const std::string& text) {
  std::fprintf(stderr, "%s: [%s]\n", what, text.substr(0, 200).c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view html(reinterpret_cast<const char*>(data), size);
  const std::string text = torvelle::search::html_to_index_text(html);
  if (text.size() > html.size()) fail("longer than the HTML", text);
  if (text.find("\n\n\n") != std::string::npos) fail("two empty lines in a row", text);
  const bool valid = torvelle::unicode::is_valid_utf8(html);
  if (valid && !torvelle::unicode::is_valid_utf8(text)) fail("no longer UTF-8", text);
  if (!valid) return 0;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string_view line = std::string_view(text).substr(start, end - start);
    if (torvelle::unicode::trim(line) != line) fail("a line not trimmed", std::string(line));
    start = end + 1;
  }
  if (!text.empty() && (text.front() == '\n' || text.back() == '\n')) fail("empty line at an end", text);
  return 0;
}
