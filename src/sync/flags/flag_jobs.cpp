/*
 * Applies mark and category changes to local message rows and queues the matching server work in
 * the same transaction, so a mark and its job are stored together or not at all. Both bulk setters
 * read each message with its folder's stored permanent flags, let permanent_flags_allow judge the
 * keyword, and then either queue a job through flag_job_enqueue or record the mark as local. An id
 * without a message only yields an outcome with ok false and the loop goes on, whereas a database
 * error leaves the function before the commit.
 */
#include "sync/flags/flag_jobs.h"

#include <algorithm>
#include <utility>

#include "lib/unicode.h"
#include "mail/mail_categories.h"
#include "runtime/clock.h"
#include "store/sqlite.h"

namespace torvelle::sync {

namespace {

// Folds only a to z, whatever the locale; bytes above 127 must match exactly. The length test
// comes first because the loop indexes b with a's size.
bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto up = [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; };
    if (up(a[i]) != up(b[i])) return false;
  }
  return true;
}

struct MessageTarget {
  bool local_only = false;
  std::optional<std::string> permanent_flags;
};

// The two optionals mean different things: an empty outer one says there is no such message, while
// an empty permanent_flags inside says the folder's column is NULL, which permanent_flags_allow
// turns into Unknown.
Result<std::optional<MessageTarget>> message_target(store::Connection& conn, std::int64_t id) {
  auto row = TV_TRY((store::query_optional<std::tuple<bool, std::optional<std::string>>>(
      conn,
      "SELECT m.local_only, f.permanent_flags FROM messages m JOIN folders f ON f.id = m.folder_id WHERE m.id = ?1",
      id)));
  if (!row) return std::optional<MessageTarget>{};
  return std::optional<MessageTarget>{MessageTarget{std::get<0>(*row), std::move(std::get<1>(*row))}};
}

std::string no_such_message() { return error_display(msg_error("nie ma takiej wiadomości", "no such message")); }

}  // namespace

Result<int> flag_job_enqueue(store::Connection& conn, std::int64_t message_id, std::string_view flag,
                             std::int64_t value) {
  // The conflict clause needs a unique key on (message_id, flag). If seen = 1 is queued with
  // attempts 3 and seen = 0 arrives, one row remains with value 0, attempts 0 and no error.
  return store::execute(conn,
                        "INSERT INTO flag_jobs (message_id, flag, value, queued_at) VALUES (?1, ?2, ?3, ?4) "
                        "ON CONFLICT (message_id, flag) DO UPDATE SET value = excluded.value, "
                        "queued_at = excluded.queued_at, attempts = 0, error = NULL",
                        message_id, flag, value, runtime::clock().unix_seconds());
}

// Unknown is kept apart from Refused because callers hold a mark back only on Refused: for a
// folder never selected the job is still queued, and the push decides once it has the server's
// list. With "$label1" as keyword, "\Seen $Label1" gives Allowed and "\Seen \Answered" gives
// Refused.
KeywordAnswer permanent_flags_allow(const std::optional<std::string>& permanent_flags, std::string_view keyword) {
  if (!permanent_flags) return KeywordAnswer::Unknown;
  const std::string_view text = *permanent_flags;
  bool any = false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    // Skip white space, then take the token up to the next white space.
    std::size_t start = pos;
    char32_t c = unicode::next_char(text, pos);
    if (unicode::is_white_space(c)) continue;
    std::size_t end = pos;
    while (pos < text.size()) {
      std::size_t before = pos;
      if (unicode::is_white_space(unicode::next_char(text, pos))) {
        // Steps back onto the white space. In "\Seen $x" the first token ends at 5 and pos returns
        // to 5, so the outer loop skips the space and starts the next token at 6.
        pos = before;
        break;
      }
      end = pos;
    }
    std::string_view token = text.substr(start, end - start);
    any = true;
    if (token == "\\*" || ascii_iequals(token, keyword)) return KeywordAnswer::Allowed;
  }
  // Text holding only white space counts as an empty list, since no token set `any`.
  return any ? KeywordAnswer::Refused : KeywordAnswer::Allowed;
}

Result<std::vector<FlagOutcome>> message_flags_set(store::Connection& conn,
                                                   const std::vector<std::int64_t>& message_ids,
                                                   const FlagChange& change) {
  if (change.label && (*change.label < 0 || *change.label > 5))
    return msg_error("etykieta musi mieć numer od 0 do 5", "the label must be numbered 0 to 5");

  auto tx = TV_TRY(store::begin_transaction(conn));
  std::vector<FlagOutcome> out;
  out.reserve(message_ids.size());
  for (std::int64_t id : message_ids) {
    auto target = TV_TRY(message_target(conn, id));
    if (!target) {
      out.push_back({id, false, false, no_such_message()});
      continue;
    }
    const bool local_only = target->local_only;
    if (change.seen) {
      TV_TRY(store::execute(conn, "UPDATE messages SET seen = ?2 WHERE id = ?1", id, *change.seen));
      // A local-only message changes its column but gets no job; push_flag_jobs would only delete
      // it.
      if (!local_only) TV_TRY(flag_job_enqueue(conn, id, "seen", *change.seen ? 1 : 0));
    }
    if (change.flagged) {
      TV_TRY(store::execute(conn, "UPDATE messages SET flagged = ?2 WHERE id = ?1", id, *change.flagged));
      if (!local_only) TV_TRY(flag_job_enqueue(conn, id, "flagged", *change.flagged ? 1 : 0));
    }
    bool label_local = false;
    if (change.label) {
      const std::int64_t n = *change.label;
      // One keyword stands for all five labels: a server that keeps $label1 keeps them all.
      const bool refused = permanent_flags_allow(target->permanent_flags, "$label1") == KeywordAnswer::Refused;
      // Label 0 is never local, so removing a label also clears label_local. In a refusing folder,
      // label 3 is stored with label_local 1 and no job; where the answer is Unknown it is stored
      // with label_local 0 and a job of value 3.
      label_local = n > 0 && (local_only || refused);
      TV_TRY(
          store::execute(conn, "UPDATE messages SET label = ?2, label_local = ?3 WHERE id = ?1", id, n, label_local));
      if (!local_only && !refused) TV_TRY(flag_job_enqueue(conn, id, "label", n));
    }
    out.push_back({id, true, label_local, std::nullopt});
  }
  TV_TRY(tx.commit());
  return out;
}

Result<std::vector<CategoryOutcome>> message_categories_set(store::Connection& conn,
                                                            const std::vector<std::int64_t>& message_ids,
                                                            const std::vector<std::int64_t>& add,
                                                            const std::vector<std::int64_t>& remove) {
  std::vector<std::pair<std::int64_t, std::string>> adds;
  std::vector<std::pair<std::int64_t, std::string>> removes;
  for (std::int64_t c : add) adds.emplace_back(c, TV_TRY(mail_categories::mail_category_keyword(conn, c)));
  for (std::int64_t c : remove) {
    // Adding wins: add {4} with remove {4, 7} adds 4 and removes only 7.
    if (std::find(add.begin(), add.end(), c) != add.end()) continue;
    removes.emplace_back(c, TV_TRY(mail_categories::mail_category_keyword(conn, c)));
  }

  auto tx = TV_TRY(store::begin_transaction(conn));
  std::vector<CategoryOutcome> out;
  out.reserve(message_ids.size());
  for (std::int64_t id : message_ids) {
    auto target = TV_TRY(message_target(conn, id));
    if (!target) {
      out.push_back({id, false, false, no_such_message()});
      continue;
    }
    bool any_local = false;
    for (const auto& [category, keyword] : adds) {
      const bool local =
          target->local_only || permanent_flags_allow(target->permanent_flags, keyword) == KeywordAnswer::Refused;
      int inserted = TV_TRY(store::execute(
          conn, "INSERT OR IGNORE INTO message_categories (message_id, category_id, local) VALUES (?1, ?2, ?3)", id,
          category, local));
      // A message that already had the category inserts no row, so no job is queued. Adding and
      // removing share the flag "kw:" + keyword, with value 1 or 0, so a later removal overwrites
      // an addition still waiting.
      if (inserted > 0 && !local) TV_TRY(flag_job_enqueue(conn, id, "kw:" + keyword, 1));
      any_local = any_local || local;
    }
    for (const auto& [category, keyword] : removes) {
      int deleted = TV_TRY(store::execute(
          conn, "DELETE FROM message_categories WHERE message_id = ?1 AND category_id = ?2", id, category));
      if (deleted > 0 && !target->local_only &&
          permanent_flags_allow(target->permanent_flags, keyword) != KeywordAnswer::Refused)
        TV_TRY(flag_job_enqueue(conn, id, "kw:" + keyword, 0));
    }
    out.push_back({id, true, any_local, std::nullopt});
  }
  TV_TRY(tx.commit());
  return out;
}

}  // namespace torvelle::sync
