/*
 * Turns the criteria of a saved search into a WHERE condition over messages and runs the count for
 * it. saved_search_condition_sql collects the parts, joins them with AND and puts the word values
 * in params; saved_search_count wraps the condition in a SELECT, and scope_bind must fill in the
 * values before the first step. The sender test folds letters on both sides, in SQL for the stored
 * name and in C++ for the typed word, from one shared table of pairs.
 */
#include "search/saved_searches/conditions.h"

#include <algorithm>
#include <array>

#include "lib/unicode.h"
#include "search/search_text.h"
#include "store/sqlite.h"

namespace torvelle::saved_searches {
namespace {

constexpr std::int64_t kDaySeconds = 86400;
// Keeps the seconds product small: 36500 * 86400 is 3,153,600,000, far inside 64 bits.
constexpr std::int64_t kDaysMax = 36500;

struct FoldPair {
  std::string_view letter;
  std::string_view base;
};
// Both cases of a letter are listed because SQLite's own lower() folds only ASCII letters. No
// entry holds an apostrophe, so each can stand inside a quoted SQL literal.
constexpr std::array<FoldPair, 26> kDiacriticFoldPairs = {{
    {"ą", "a"}, {"Ą", "a"}, {"ć", "c"}, {"Ć", "c"}, {"ę", "e"}, {"Ę", "e"}, {"ł", "l"}, {"Ł", "l"}, {"ń", "n"},
    {"Ń", "n"}, {"ó", "o"}, {"Ó", "o"}, {"ś", "s"}, {"Ś", "s"}, {"ź", "z"}, {"Ź", "z"}, {"ż", "z"}, {"Ż", "z"},
    {"ä", "a"}, {"Ä", "a"}, {"ö", "o"}, {"Ö", "o"}, {"ü", "u"}, {"Ü", "u"}, {"é", "e"}, {"É", "e"},
}};

std::string n(std::int64_t v) { return std::to_string(v); }

// Numbered far above the parameters of any statement the condition is pasted into: a named
// parameter would take the next free number, which may be one the host statement uses by number.
constexpr int kFirstSenderParam = 902;

}  // namespace

void scope_bind(store::Statement& st, const ScopeCondition& condition) {
  for (const auto& [name, value] : condition.params) {
    // A statement that lacks one of the names gives index 0 and the value is skipped.
    if (st.parameter_index(name) != 0) st.bind(name, value);
  }
}

const std::string& sender_name_fold_expr() {
  // Built on the first call and kept; the result is 26 nested replace() calls inside one lower().
  static const std::string expr = [] {
    std::string e = "m.from_name";
    for (const auto& p : kDiacriticFoldPairs) {
      e = "replace(" + e + ", '" + std::string(p.letter) + "', '" + std::string(p.base) + "')";
    }
    return "lower(" + e + ")";
  }();
  return expr;
}

// Must fold a word just as sender_name_fold_expr folds the name, or the LIKE never meets: "Łódź"
// is lowered to "łódź" and then becomes "lodz", as the SQL makes of the stored name. Wildcards are
// escaped last, on the folded text.
std::string sender_like_pattern(std::string_view word) {
  std::string lowered = unicode::to_lower(word);
  for (const auto& p : kDiacriticFoldPairs) {
    std::string out;
    std::size_t pos = 0;
    while (true) {
      const std::size_t hit = lowered.find(p.letter, pos);
      if (hit == std::string::npos) break;
      out.append(lowered, pos, hit - pos);
      out += p.base;
      pos = hit + p.letter.size();
    }
    out.append(lowered, pos, std::string::npos);
    lowered = std::move(out);
  }
  return search::escape_like(lowered);
}

std::string sender_like_condition(std::string_view expr, std::string_view param) {
  // The outer parentheses keep the OR together when the test is joined to others with AND.
  return "(" + std::string(expr) + " LIKE " + std::string(param) + " ESCAPE '\\' OR m.from_addr LIKE " +
         std::string(param) + " ESCAPE '\\')";
}

ScopeCondition saved_search_condition_sql(const SavedSearchCriteria& c, bool gone, std::int64_t now) {
  ScopeCondition out;
  // saved_search_count compares with this exact text to answer without a query, so the two must
  // change together.
  if (gone) {
    out.sql = "0";
    return out;
  }
  std::vector<std::string> parts;
  if (c.folder_id) {
    // A chosen folder is taken as it is, even trash or junk, and the account is then not tested.
    parts.push_back("m.folder_id = " + n(*c.folder_id));
  } else {
    std::string folders = "SELECT id FROM folders WHERE selectable = 1 AND coalesce(role, '') NOT IN ('trash', 'junk')";
    if (c.account_id) folders += " AND account_id = " + n(*c.account_id);
    parts.push_back("m.folder_id IN (" + folders + ")");
  }

  const auto t = search::quote_fts_terms(search::parse_search_query(c.text, true));
  const std::string_view from = unicode::trim(c.from);
  const auto f = search::quote_fts_terms(search::parse_search_query(from, true));
  if (t || f) {
    std::string match;
    if (t) match = *t;
    if (f) {
      // Text and sender share one MATCH; the column filter holds the sender words to addrs while
      // the text terms stay unfiltered.
      if (!match.empty()) match += " AND ";
      match += "{addrs} : (" + *f + ")";
    }
    out.params.emplace_back(std::string(kMatchParam), std::move(match));
    parts.push_back("m.id IN (SELECT rowid FROM mail_index WHERE mail_index MATCH " + std::string(kMatchParam) + ")");
  }
  if (f) {
    std::string joined;
    int k = 0;
    for (std::string_view word : unicode::white_space_words(from)) {
      // The first word gets ?902, the second ?903; each must occur in the sender's name or
      // address.
      const std::string param = "?" + n(kFirstSenderParam + k++);
      out.params.emplace_back(param, sender_like_pattern(word));
      if (!joined.empty()) joined += " AND ";
      joined += sender_like_condition(sender_name_fold_expr(), param);
    }
    if (!joined.empty()) parts.push_back(std::move(joined));
  }
  if (c.unread) parts.push_back("m.seen = 0");
  if (c.flagged) parts.push_back("m.flagged = 1");
  if (c.attachments) parts.push_back("m.has_attachments = 1");
  if (c.category_id) {
    parts.push_back("m.id IN (SELECT mc.message_id FROM message_categories mc WHERE mc.category_id = " +
                    n(*c.category_id) + ")");
  }
  if (c.newer_days) {
    // The lower bound is included and the upper one below is not. With now = 1,000,000 and 7 days
    // the bound is 1,000,000 - 604,800 = 395,200. The clamp matters because stored day counts are
    // read back without a range check.
    parts.push_back("m.date >= " + n(now - std::clamp<std::int64_t>(*c.newer_days, 0, kDaysMax) * kDaySeconds));
  }
  if (c.older_days) {
    parts.push_back("m.date < " + n(now - std::clamp<std::int64_t>(*c.older_days, 0, kDaysMax) * kDaySeconds));
  }
  // The folder part is present in either branch above, so the joined text is not empty.
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out.sql += " AND ";
    out.sql += parts[i];
  }
  return out;
}

// Fills total only in mode "all"; in any other mode just the unread messages are counted.
Result<SavedSearchCounts> saved_search_count(store::Connection& conn, const ScopeCondition& condition,
                                             std::string_view count_mode, std::string_view unread_expr) {
  SavedSearchCounts out;
  const bool all = count_mode == "all";
  if (condition.sql == "0") {
    if (all) out.total = 0;
    return out;
  }
  // A text or sender condition names its messages through the full-text index; their folder and
  // seen flag then come from messages_search_order instead of a read of every hit's wide row.
  const bool by_index = std::any_of(condition.params.begin(), condition.params.end(),
                                    [](const auto& p) { return p.first == kMatchParam; });
  // INDEXED BY makes SQLite refuse to prepare the statement if it cannot use that index, so
  // renaming or dropping the index breaks these counts.
  const std::string source = by_index ? "messages m INDEXED BY messages_search_order" : "messages m";
  // sum() over no rows is NULL, hence the coalesce to 0.
  const std::string sql =
      all ? "SELECT count(*), coalesce(sum(" + std::string(unread_expr) + "), 0) FROM " + source + " WHERE " + condition.sql
          : "SELECT count(*) FROM " + source + " WHERE " + condition.sql + " AND m.seen = 0 AND " + std::string(unread_expr);
  auto st = TV_TRY(conn.prepare(sql));
  scope_bind(st, condition);
  if (!TV_TRY(st.step())) return store::no_row_error();
  if (all) {
    out.total = st.column_int64(0);
    out.unread = st.column_int64(1);
  } else {
    out.unread = st.column_int64(0);
  }
  return out;
}

}  // namespace torvelle::saved_searches
