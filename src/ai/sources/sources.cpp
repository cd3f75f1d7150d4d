/*
 * Turns reply sources into JSON, picks out the cited ones and cleans citation labels from a reply,
 * using plain text scanning with no state kept between calls.
 */
#include "ai/sources/sources.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "lib/json.h"
#include "lib/unicode.h"

namespace torvelle::ai {

namespace {

bool is_reference(std::string_view piece) {
  piece = unicode::trim(piece);
  // At least one digit is required: without the length test a lone "S" would pass, since all_of is
  // true for an empty range.
  if (piece.size() < 2 || (piece[0] != 'S' && piece[0] != 's')) return false;
  return std::all_of(piece.begin() + 1, piece.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_label(std::string_view inside) {
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = inside.find(',', start);
    // An empty piece is no reference, so "[]" and "[S1,]" stay in the text.
    if (!is_reference(inside.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start)))
      return false;
    if (comma == std::string_view::npos) return true;
    start = comma + 1;
  }
}

}  // namespace

Json reply_source_json(const ReplySource& s) {
  Json o = Json::object();
  o["n"] = s.n;
  o["kind"] = s.kind;
  o["id"] = s.id;
  o["title"] = s.title;
  o["text"] = s.text;
  o["question"] = s.question;
  o["date"] = s.date ? Json(*s.date) : Json();
  o["sameClient"] = s.same_client;
  o["sameCompany"] = s.same_company;
  return o;
}

std::string reply_citations_strip(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t open = text.find('[', pos);
    if (open == std::string_view::npos) break;
    const std::size_t close = text.find(']', open + 1);
    if (close == std::string_view::npos) break;
    // In "Tak [S1, s2]." the label spans 4 to 11; "Tak " loses its space, scanning resumes at 12
    // and the result is "Tak.".
    if (is_label(text.substr(open + 1, close - open - 1))) {
      std::string_view before = text.substr(pos, open - pos);
      while (!before.empty() && before.back() == ' ') before.remove_suffix(1);
      out.append(before);
      pos = close + 1;
    } else {
      // Only the bracket itself is passed over, so a label nested further in is still found: "[a
      // [S1]" becomes "[a".
      out.append(text.substr(pos, open + 1 - pos));
      pos = open + 1;
    }
  }
  out.append(text.substr(std::min(pos, text.size())));
  return out;
}

std::vector<ReplySource> reply_sources_cited(const std::vector<ReplySource>& sources,
                                             const std::vector<std::uint64_t>& cited) {
  std::vector<ReplySource> out;
  // Looping over the offered sources means a number cited twice adds no second copy, and an
  // unknown number is ignored.
  for (const auto& s : sources)
    if (std::find(cited.begin(), cited.end(), s.n) != cited.end()) out.push_back(s);
  return out;
}

}  // namespace torvelle::ai
