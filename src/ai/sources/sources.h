// Reply sources: the numbered sources ("S1", "S2", ...) that the reply suggestion offers a
// model, the removal of citation labels the model left in its reply, and the keeping of the
// sources the answer cites. Pure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json_fwd.h"

namespace torvelle::ai {

struct ReplySource {
  std::uint64_t n = 0;
  std::string kind;  // "ticket" or "knowledge"
  std::int64_t id = 0;
  std::string title;
  std::string text;
  std::string question;
  std::optional<std::int64_t> date;
  bool same_client = false;
  bool same_company = false;
  bool operator==(const ReplySource&) const = default;
};

Json reply_source_json(const ReplySource& source);
// Removes bracketed labels whose comma-separated pieces are all references ("S" or "s" and
// digits), with the plain spaces before each label.
std::string reply_citations_strip(std::string_view text);
// Copies of the offered sources whose number is cited, in offered order.
std::vector<ReplySource> reply_sources_cited(const std::vector<ReplySource>& sources,
                                             const std::vector<std::uint64_t>& cited);

}  // namespace torvelle::ai
