// Report topics and rankings: where a period's topics come from (the tickets' own categories,
// else the mail categories of their messages, else the words of their subjects) and the ranking
// of any name-and-count map into the short lists the report shows. report_topics reads the
// database only for the mail categories, on the caller's connection under the Store lock; the
// rest is pure.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/error.h"

namespace torvelle::store {
class Connection;
}

namespace torvelle::reports {

struct NamedCount {
  std::string name;
  std::int64_t count = 0;
  bool operator==(const NamedCount&) const = default;
};

// One new ticket as the topics see it.
struct TopicTicket {
  std::int64_t id = 0;
  std::string category;  // trimmed
  std::string subject;
};

struct Topics {
  std::vector<NamedCount> list;
  std::string source;  // "category", "label", "words", "none"
};

inline constexpr std::size_t kTopCount = 8;

// Grouping key -> (display name, count).
using CountMap = std::map<std::string, NamedCount>;

// Count descending, then the lower-cased names' bytes ascending (stable), the first 8.
std::vector<NamedCount> top_counts(const CountMap& map);

// The subject words that may be topics, each once: runs of letters and numbers, lower-cased,
// at least 3 characters, no numeric character, not a stop word.
std::vector<std::string> subject_words(std::string_view subject);

Result<Topics> report_topics(store::Connection& conn, const std::vector<TopicTicket>& tickets);

}  // namespace torvelle::reports
