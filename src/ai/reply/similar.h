// Similar past threads as reply sources: closed tickets of the same account whose mail shares
// characteristic words with the answered message, found through the full-text index (at most 16
// prefix terms, the 400 best messages, 30 tickets), each read as the customer's first message and
// the owner's last reply, kept when they really share words and hold a reply, ranked (same
// contact, same company, shared words, bm25, recency) and offered, at most three within 4,500
// characters. Read-only; the reply suggestion runs it on a reader connection of its own, outside
// the Store lock, since on a large profile the full-text search alone takes most of a second.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ai/reply/context.h"
#include "ai/sources/sources.h"
#include "lib/error.h"

namespace torvelle::store {
class Connection;
}

namespace torvelle::ai {

inline constexpr std::size_t kSimilarStemsMax = 16;
inline constexpr std::int64_t kSimilarCandidatesMax = 30;
inline constexpr std::size_t kSimilarQuestionMax = 600;
inline constexpr std::size_t kSimilarAnswerMax = 1200;
inline constexpr std::size_t kSimilarTextBudget = 4500;
inline constexpr std::size_t kSimilarSourcesMax = 3;

// The candidate tickets: the 400 best-matching messages of the account's other closed tickets,
// grouped by ticket, best first (?1 the MATCH text, ?2 the account, ?3 the ticket to leave out,
// ?4 the most tickets). The unary plus keeps the planner from handing the id list to the
// full-text table, which would then run the whole MATCH once per listed message (minutes on a
// large profile); filtered after the search it costs one MATCH.
inline constexpr std::string_view kSimilarCandidateSql =
    "SELECT m.ticket_id, min(h.score) FROM (\n"
    "SELECT rowid AS id, bm25(mail_index) AS score FROM mail_index\n"
    "WHERE mail_index MATCH ?1 AND +rowid IN (\n"
    "SELECT m2.id FROM messages m2 JOIN tickets t2 ON t2.id = m2.ticket_id\n"
    "WHERE t2.status = 'closed' AND t2.account_id = ?2 AND t2.id IS NOT ?3)\n"
    "ORDER BY score LIMIT 400) h\n"
    "JOIN messages m ON m.id = h.id\n"
    "GROUP BY m.ticket_id ORDER BY min(h.score) LIMIT ?4";

struct SimilarThread {
  std::string subject;
  std::string question;
  std::string answer;
  std::int64_t ticket_id = 0;
  std::int64_t last_message_at = 0;
  std::size_t overlap = 0;
  double score = 0;
  bool same_client = false;
  bool same_company = false;
};

// The query's characteristic stems, in order of first appearance.
std::vector<std::string> similar_query_stems(std::string_view query_text);
// The FTS5 MATCH text of the stems ("\"faktu\"* OR \"zamow\"*"), empty when none is usable.
std::string similar_fts_query(const std::vector<std::string>& stems);
// How many of `stems` the candidate's subject, question and answer hold.
std::size_t similar_overlap(const std::vector<std::string>& stems, const SimilarThread& candidate);
// Keeps, ranks and takes within the budget (the candidates in search order).
std::vector<SimilarThread> similar_threads_select(std::vector<SimilarThread> candidates, std::size_t stem_count);

Result<std::vector<SimilarThread>> similar_threads_find(store::Connection& conn, const ReplyTarget& target,
                                                        std::string_view query_text);
std::vector<ReplySource> similar_threads_as_sources(const std::vector<SimilarThread>& threads);

}  // namespace torvelle::ai
