// Any bytes as a query and a mail-sized text for the excerpt under a search hit: it ends (run
// with -max_len of a mail body and -timeout to bound its time); a hit is a non-empty piece of the
// text's first 200,000 characters; the texts around it have no white space runs and no blank at
// their outer ends; and the three stay UTF-8 when the text was.
//   build-fuzz/fuzz/fuzz_search_snippet -max_len=1000000 -timeout=5
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "lib/unicode.h"
#include "search/search_text.h"
#include "search/snippet.h"

namespace {

using namespace torvelle;

constexpr std::string_view kEllipsis = "\xE2\x80\xA6";

void fail(const char* what, const std::string& text) {
  std::fprintf(stderr, "%s: [%s]\n", what, text.substr(0, 200).c_str());
  std::abort();
}

// No white space but single blanks, and no blank at the end facing away from the hit. An
// ellipsis there may be the cut's or the text's own, so the end is checked only without one.
void check_collapsed(std::string_view s, bool before) {
  const bool outer_ellipsis = before ? s.starts_with(kEllipsis) : s.ends_with(kEllipsis);
  bool prev_space = false;
  bool first = true;
  char32_t last = 0;
  for (std::size_t pos = 0; pos < s.size();) {
    const char32_t c = unicode::next_char(s, pos);
    const bool space = unicode::is_white_space(c);
    if (space && c != U' ') fail("white space other than a blank", std::string(s));
    if (space && prev_space) fail("a run of white space", std::string(s));
    if (before && first && space && !outer_ellipsis) fail("a blank at the start", std::string(s));
    prev_space = space;
    first = false;
    last = c;
  }
  if (!before && !outer_ellipsis && !s.empty() && unicode::is_white_space(last)) fail("a blank at the end", std::string(s));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const bool prefix_all = in.ConsumeBool();
  const std::string query = in.ConsumeRandomLengthString(600);
  const std::string text = in.ConsumeRemainingBytesAsString();
  const auto terms = search::parse_search_query(query, prefix_all);
  const auto snippet = search::search_snippet(text, terms);
  if (!snippet) return 0;
  if (terms.empty()) fail("a hit without terms", text);
  if (snippet->hit.empty()) fail("an empty hit", text);
  const std::string_view head = unicode::cut_chars(text, 200000);
  if (head.find(snippet->hit) == std::string_view::npos) fail("a hit that is not in the text", snippet->hit);
  if (!unicode::is_valid_utf8(text)) return 0;
  for (const std::string* s : {&snippet->before, &snippet->hit, &snippet->after}) {
    if (!unicode::is_valid_utf8(*s)) fail("no longer UTF-8", *s);
  }
  check_collapsed(snippet->before, true);
  check_collapsed(snippet->after, false);
  return 0;
}
