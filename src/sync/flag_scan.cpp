/*
 * Brings the stored rows of one folder in line with what the server reports about flags and
 * keywords. flag_scan finds the lowest stored UID under a short lock, asks the server with no lock
 * held, then walks the rows in UID order, each chunk in its own transaction. Chunks already
 * committed stay when a later one fails. For an answered row the flags are compared first, then
 * message_keywords_apply turns keywords into category ids, which may decode a keyword and create a
 * category on the way.
 */
#include "sync/flag_scan.h"

#include <algorithm>
#include <map>
#include <tuple>
#include <unordered_map>

#include "imap/imap_fetch.h"
#include "lib/comma_list.h"
#include "lib/unicode.h"
#include "mail/mail_categories.h"
#include "store/sqlite.h"
#include "sync/trash.h"

namespace torvelle::sync {

namespace {

// Rows compared per transaction: about 5 ms of work, so a window's command waits little.
constexpr std::int64_t kFlagScanChunk = 1000;

// Correlated on the alias m, so the query around it must name messages that way. A list such as
// "3,7L" means category 3 from the server and category 7 local; with no categories the result is
// NULL, not an empty string.
constexpr std::string_view kCategoriesSql =
    "(SELECT group_concat(mc.category_id || CASE WHEN mc.local = 1 THEN 'L' ELSE '' END, ',') "
    "FROM message_categories mc WHERE mc.message_id = m.id)";

using unicode::ascii_lower;

bool all_ascii(std::string_view s) {
  // The cast matters where char is signed: bytes from 0x80 up would be negative there and pass the
  // test.
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The Polish letters of the ".x" escapes, lower case and upper case.
std::optional<std::pair<char32_t, char32_t>> polish_letter(char c) {
  switch (c) {
    case 'a': return std::pair<char32_t, char32_t>{U'ą', U'Ą'};
    case 'c': return std::pair<char32_t, char32_t>{U'ć', U'Ć'};
    case 'e': return std::pair<char32_t, char32_t>{U'ę', U'Ę'};
    case 'l': return std::pair<char32_t, char32_t>{U'ł', U'Ł'};
    case 'n': return std::pair<char32_t, char32_t>{U'ń', U'Ń'};
    case 'o': return std::pair<char32_t, char32_t>{U'ó', U'Ó'};
    case 's': return std::pair<char32_t, char32_t>{U'ś', U'Ś'};
    // z already stands for ż, so ź takes x.
    case 'x': return std::pair<char32_t, char32_t>{U'ź', U'Ź'};
    case 'z': return std::pair<char32_t, char32_t>{U'ż', U'Ż'};
    default: return std::nullopt;
  }
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Finds the category of one server keyword, adopting it as a new category when no category has
// it; none for a keyword that cannot be adopted.
Result<std::optional<std::int64_t>> keyword_category(store::Connection& conn, std::string_view raw) {
  // Lower-cased first, so spellings that differ only in case reach the same category. The lookup
  // comes before the prefix test, so a stored keyword matches whatever its prefix.
  const std::string keyword = ascii_lower(raw);
  auto found = TV_TRY(
      store::query_optional<std::int64_t>(conn, "SELECT id FROM mail_categories WHERE keyword = ?1", keyword));
  if (found) return found;
  const std::string_view prefix = mail_categories::kKeywordPrefix;
  if (keyword.size() < prefix.size() || keyword.compare(0, prefix.size(), prefix) != 0 || !all_ascii(keyword))
    return std::optional<std::int64_t>();
  auto name = category_keyword_decode(std::string_view(keyword).substr(prefix.size()));
  // Several spellings can decode to one name: "b" and ".u62." both give "b". Only the spelling the
  // encoder itself produces is adopted.
  if (!name || mail_categories::category_keyword_encode(*name) != keyword || !category_name_valid(*name))
    return std::optional<std::int64_t>();
  // A category that already has this name is reused before a new one is inserted.
  if (auto id = TV_TRY(mail_categories::mail_category_id_by_key(conn, *name))) return id;
  return std::optional<std::int64_t>(TV_TRY(mail_categories::mail_category_insert(conn, *name)));
}

// One row of flag_scan's select, filled by position. A new column must be added to the select, the
// Row tuple and the std::tie in the same place.
struct StoredRow {
  std::int64_t id = 0;
  std::int64_t uid = 0;
  bool seen = false, answered = false, flagged = false, forwarded = false;
  std::int64_t label = 0;
  bool label_local = false;
  bool outgoing = false;
  bool pending_job = false;
  std::optional<std::string> categories;
  std::optional<std::int64_t> ticket_id;
  std::optional<std::string> message_id;
};

}  // namespace

// Reads left to right and gives up at the first character that fits no rule, upper-case letters
// included. For example "_ab-c.l" becomes "Ab cł". Empty input gives an empty name, not none;
// category_name_valid turns that down later.
std::optional<std::string> category_keyword_decode(std::string_view s) {
  std::string out;
  std::size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      out += c;
      ++i;
    } else if (c == '-') {
      out += ' ';
      ++i;
    } else if (c == '_') {
      if (i + 1 >= s.size()) return std::nullopt;
      const char n = s[i + 1];
      if (n >= 'a' && n <= 'z') {
        // Keywords are lower-cased before they get here, so a capital survives only as an
        // underscore and its small letter.
        out += static_cast<char>(n - 'a' + 'A');
        i += 2;
      } else if (n == '.' && i + 2 < s.size()) {
        auto letter = polish_letter(s[i + 2]);
        if (!letter) return std::nullopt;
        unicode::append_utf8(out, letter->second);
        i += 3;
      } else {
        return std::nullopt;
      }
    } else if (c == '.') {
      if (i + 1 >= s.size()) return std::nullopt;
      const char n = s[i + 1];
      if (n == 'u') {
        // Hex form closed by a dot: ".u17c." gives 0x17C, which is ż. Six digits at most keep the
        // code far from 32-bit overflow, and a seventh fails because the closing dot is expected
        // there.
        std::size_t j = i + 2;
        std::uint32_t code = 0;
        std::size_t digits = 0;
        while (j < s.size() && digits < 6 && hex_value(s[j]) >= 0) {
          code = code * 16 + static_cast<std::uint32_t>(hex_value(s[j]));
          ++j;
          ++digits;
        }
        if (digits == 0 || j >= s.size() || s[j] != '.') return std::nullopt;
        // Surrogates and values above 0x10FFFF are not characters UTF-8 can carry.
        if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return std::nullopt;
        unicode::append_utf8(out, static_cast<char32_t>(code));
        i = j + 1;
      } else {
        auto letter = polish_letter(n);
        if (!letter) return std::nullopt;
        unicode::append_utf8(out, letter->first);
        i += 2;
      }
    } else {
      return std::nullopt;
    }
  }
  return out;
}

// Counts characters, not bytes: "żółć" counts as 4 although it takes 8 bytes. The UTF-8 check
// comes first because the loop steps by decoded characters.
bool category_name_valid(std::string_view name) {
  if (!unicode::is_valid_utf8(name)) return false;
  std::size_t count = 0;
  std::size_t pos = 0;
  char32_t first = 0, last = 0;
  while (pos < name.size()) {
    const char32_t c = unicode::next_char(name, pos);
    if (c < 32 || (c >= 127 && c <= 159)) return false;
    if (count == 0) first = c;
    last = c;
    ++count;
  }
  if (count == 0 || count > mail_categories::kNameMax) return false;
  return !unicode::is_white_space(first) && !unicode::is_white_space(last);
}

// When the ticket is missing or closed the inner SELECT yields no row, so nothing is inserted and
// the call still succeeds.
Status trash_check_add(store::Connection& conn, std::int64_t ticket_id, std::string_view message_key) {
  TV_TRY(store::execute(conn,
                        "INSERT OR IGNORE INTO trash_checks (ticket_id, message_key) "
                        "SELECT id, ?2 FROM tickets WHERE id = ?1 AND status != 'closed'",
                        ticket_id, message_key));
  return {};
}

// Works out the difference between the present pairs and the wanted ids. With pairs 3 and 7L and
// keywords for 7 and 9, it deletes 3, turns 7 into a server assignment and inserts 9. An empty
// list given means the message has no categories; only a missing list is read from the database.
// It opens no transaction, so the changes hold together only inside the caller's.
Status message_keywords_apply(store::Connection& conn, std::int64_t message_id,
                              const std::optional<CategoryPairs>& given, const std::vector<std::string>& keywords) {
  CategoryPairs pairs;
  if (given) {
    pairs = *given;
  } else {
    auto text = TV_TRY(store::query_one<std::optional<std::string>>(
        conn, "SELECT " + std::string(kCategoriesSql) + " FROM messages m WHERE m.id = ?1", message_id));
    if (text) pairs = split_comma_list(*text);
  }
  std::vector<std::int64_t> wanted;
  for (const std::string& keyword : keywords) {
    auto id = TV_TRY(keyword_category(conn, keyword));
    // Two keywords can resolve to one category, for instance when they differ only in case.
    if (id && std::find(wanted.begin(), wanted.end(), *id) == wanted.end()) wanted.push_back(*id);
  }
  auto has = [&](std::int64_t id) { return std::find(wanted.begin(), wanted.end(), id) != wanted.end(); };
  for (const auto& [id, local] : pairs) {
    if (!local && !has(id)) {
      TV_TRY(store::execute(conn, "DELETE FROM message_categories WHERE message_id = ?1 AND category_id = ?2",
                            message_id, id));
    }
  }
  for (std::int64_t id : wanted) {
    // A local pair does not count as present, so the upsert below runs and clears its local mark.
    const bool present = std::any_of(pairs.begin(), pairs.end(), [&](const auto& p) { return p.first == id && !p.second; });
    if (present) continue;
    TV_TRY(store::execute(conn,
                          "INSERT INTO message_categories (message_id, category_id, local) VALUES (?1, ?2, 0) "
                          "ON CONFLICT (message_id, category_id) DO UPDATE SET local = 0",
                          message_id, id));
  }
  return {};
}

Status flag_scan(const SyncStore& store, imap::ImapSession& session, std::int64_t folder_id, std::uint32_t last_uid,
                 std::uint32_t messages, FlagScanMode mode, std::int64_t modseq) {
  std::optional<std::int64_t> lowest;
  {
    // The inner scope ends the hold before the network fetch begins.
    auto g = TV_TRY(store.lock());
    lowest = TV_TRY(store::query_one<std::optional<std::int64_t>>(
        g.conn(), "SELECT min(uid) FROM messages WHERE folder_id = ?1 AND uid > 0 AND local_only = 0", folder_id));
  }
  if (!lowest) return {};
  // UIDs are compared as 64-bit numbers: a stored value beyond the 32-bit range never wraps.
  const std::int64_t low = *lowest;
  const std::int64_t high = last_uid;
  std::vector<std::pair<std::uint32_t, imap::MessageFlags>> answers;
  if (low <= high) {
    std::optional<std::uint64_t> since;
    // A negative value would wrap to a huge unsigned number, hence the floor of 0. In full mode
    // `since` stays empty.
    if (mode == FlagScanMode::ChangedSince) since = static_cast<std::uint64_t>(std::max<std::int64_t>(modseq, 0));
    answers = TV_TRY(imap::imap_fetch_flags(session, static_cast<std::uint32_t>(low), last_uid, since));
  }
  // Without this stop, an empty answer for a folder that still has messages would delete every row
  // in the range.
  if (mode == FlagScanMode::Full && answers.empty() && messages != 0) return {};

  // Points into `answers`, which must stay unchanged while the map is in use. If a UID is answered
  // twice, the later answer counts.
  std::unordered_map<std::uint32_t, const imap::MessageFlags*> by_uid;
  by_uid.reserve(answers.size());
  for (const auto& [uid, flags] : answers) by_uid[uid] = &flags;

  // The stored rows are compared in UID order, a chunk per transaction, and the lock is given back
  // between chunks: a folder of tens of thousands of messages would otherwise hold Store for the
  // whole comparison while a window waits. Each chunk is consistent on its own (a row's flags,
  // categories and removal move together), and rows a command changes meanwhile are read fresh
  // by the next chunk.
  using Row = std::tuple<std::int64_t, std::int64_t, bool, bool, bool, bool, std::int64_t, bool, bool, bool,
                         std::optional<std::string>, std::optional<std::int64_t>, std::optional<std::string>>;
  const std::string select =
      "SELECT m.id, m.uid, m.seen, m.answered, m.flagged, m.forwarded, m.label, m.label_local, m.outgoing, "
      "EXISTS (SELECT 1 FROM flag_jobs j WHERE j.message_id = m.id), " +
      std::string(kCategoriesSql) +
      ", m.ticket_id, m.message_id FROM messages m "
      "WHERE m.folder_id = ?1 AND m.local_only = 0 AND m.uid > ?2 AND m.uid <= ?3 ORDER BY m.uid LIMIT ?4";
  // The select takes UIDs above `after`, so starting one below the lowest includes it. Paging by
  // UID rather than by offset keeps the deletions in one chunk from shifting the next.
  std::int64_t after = low - 1;
  for (bool first = true;; first = false) {
    auto g = TV_TRY(first ? store.lock() : store.lock_after_waiters());
    store::Connection& conn = g.conn();
    auto tx = TV_TRY(store::begin_transaction(conn));
    // Read again for each chunk, since the lock was given up in between.
    const auto role = TV_TRY(folder_role_get(conn, folder_id));
    const bool trash_eligible = !role || (*role != "sent" && *role != "trash" && *role != "drafts");
    auto rows = TV_TRY(store::query_all<Row>(conn, select, folder_id, after, high, kFlagScanChunk));
    for (const Row& t : rows) {
      StoredRow r;
      std::tie(r.id, r.uid, r.seen, r.answered, r.flagged, r.forwarded, r.label, r.label_local, r.outgoing,
               r.pending_job, r.categories, r.ticket_id, r.message_id) = t;
      // The range is tested before the cast: a stored 4294967301 would otherwise be looked up as
      // UID 5.
      auto it = r.uid > 0 && r.uid <= high ? by_uid.find(static_cast<std::uint32_t>(r.uid)) : by_uid.end();
      if (it == by_uid.end()) {
        // In this mode silence means unchanged; in a full scan it means the message is gone, and
        // the row is deleted even with a flag job pending.
        if (mode == FlagScanMode::ChangedSince) continue;
        if (r.ticket_id && !r.outgoing && trash_eligible && r.message_id && !r.message_id->empty())
          TV_TRY(trash_check_add(conn, *r.ticket_id, *r.message_id));
        TV_TRY(store::execute(conn, "DELETE FROM messages WHERE id = ?1", r.id));
        continue;
      }
      const imap::MessageFlags& f = *it->second;
      if (r.pending_job) continue;
      // A server label of 1 or more wins and ends the local mark. Without one, a local label
      // stays, while a label that came from the server is reset: stored 3 becomes 0, stored local
      // 3 stays 3.
      std::int64_t label = 0;
      bool label_local = false;
      if (f.label >= 1) {
        label = f.label;
      } else if (r.label_local) {
        label = r.label;
        label_local = true;
      }
      if (f.seen != r.seen || f.answered != r.answered || f.flagged != r.flagged || f.forwarded != r.forwarded ||
          label != r.label || label_local != r.label_local) {
        TV_TRY(store::execute(conn,
                              "UPDATE messages SET seen = ?2, answered = ?3, flagged = ?4, forwarded = ?5, label = ?6, "
                              "label_local = ?7 WHERE id = ?1",
                              r.id, f.seen, f.answered, f.flagged, f.forwarded, label, label_local));
      }
      // A NULL list is passed on as an empty one, not as none, which saves message_keywords_apply
      // a query for each row.
      const CategoryPairs pairs = r.categories ? split_comma_list(*r.categories) : CategoryPairs{};
      TV_TRY(message_keywords_apply(conn, r.id, pairs, f.keywords));
      if (f.mdn_sent) {
        TV_TRY(store::execute(
            conn, "UPDATE messages SET mdn_state = 'remote' WHERE id = ?1 AND mdn_to IS NOT NULL AND mdn_state = ''",
            r.id));
      }
      // r.seen is still the value from before the update above, so this catches only the change
      // from unread to read.
      if (f.seen && !r.seen && !r.outgoing)
        TV_TRY(store::execute(conn, "UPDATE messages SET read_elsewhere = 1 WHERE id = ?1", r.id));
    }
    TV_TRY(tx.commit());
    // A short chunk is the last one. With exactly 2000 rows a third, empty query ends the loop.
    if (rows.size() < static_cast<std::size_t>(kFlagScanChunk)) break;
    after = std::get<1>(rows.back());
  }
  return {};
}

}  // namespace torvelle::sync
