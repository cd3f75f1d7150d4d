#include "store/fts.h"

namespace torvelle::store {

std::string index_fold(std::string_view text) {
  // ł is C5 82 and Ł is C5 81 in UTF-8; no other character contains those byte pairs.
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\xC5' && i + 1 < text.size() && (text[i + 1] == '\x82' || text[i + 1] == '\x81')) {
      out += text[i + 1] == '\x82' ? 'l' : 'L';
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace torvelle::store
