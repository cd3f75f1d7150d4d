/*
 * Finds open tickets that look like duplicates of each other and keeps the best pairs in
 * ticket_duplicates. A scan loads a ticket, lets SQL pick candidates from the same account, and
 * scores those of the same contact by subject and first incoming text. A pair is one row with the
 * smaller id in lo, whichever side was scanned. ticket_dup_checks remembers the last_message_at a
 * check saw, so the batch run and the single lookup scan a ticket again only after a newer
 * message. Dismissed pairs keep their row, which stops later scans from bringing them back.
 */
#include "inspection/duplicates.h"

#include <algorithm>
#include <array>

#include <nlohmann/json.hpp>

#include "lib/mail_changed.h"
#include "lib/unicode.h"
#include "runtime/clock.h"
#include "store/sqlite.h"
#include "store/store.h"

namespace torvelle::inspection {

namespace {

// Seven days in seconds: the slack on both sides of a ticket's active time when candidates are
// picked.
constexpr std::int64_t kWeek = 604800;
// Counted in characters, not bytes; it bounds both the text loaded and the text compared.
constexpr std::size_t kTextChars = 1500;
// Partners kept per scan of one ticket. Scans of other tickets can add further rows that name it.
constexpr std::size_t kKept = 3;
constexpr std::int64_t kScanWindow = 1209600;  // 14 days
// Tickets checked in one run at most; kStepTickets is the share done under one lock and in one
// transaction.
constexpr std::int64_t kScanLimit = 300;
constexpr std::int64_t kStepTickets = 20;

// Compared with whole folded tokens before they are cut to six characters, so write entries in
// full, in lower case and without diacritics. The array size must follow the list: with too few
// words the remaining entries are empty strings.
constexpr std::array<std::string_view, 88> kStopWords = {
    "oraz",   "jest",   "nie",     "sie",      "dla",     "przy",    "jak",     "czy",    "ale",    "ten",
    "tej",    "tego",   "jestem",  "mam",      "pan",     "pani",    "panie",   "dzien",  "dobry",  "witam",
    "pozdrawiam", "dziekuje", "prosze", "bardzo", "juz",   "tez",     "takze",   "ktory",  "ktora",  "ktore",
    "byl",    "bylo",   "jego",    "nas",      "was",     "wam",     "nam",     "mnie",   "moj",    "moja",
    "nasz",   "nasza",  "sobie",   "temat",    "bez",     "tematu",  "the",     "and",    "for",    "with",
    "this",   "that",   "from",    "have",     "has",     "are",     "was",     "you",    "your",   "our",
    "not",    "but",    "can",     "hello",    "dear",    "thanks",  "thank",   "regards", "please", "best",
    "subject", "und",   "der",     "die",      "das",     "mit",     "fur",     "ist",    "nicht",  "sie",
    "ich",    "wir",    "ein",     "eine",     "bitte",   "danke",   "gruss",   "hallo"};

// Lower case is required, as prefix_end lowers only the subject's letters. The order does not
// matter, because a colon has to follow the word.
constexpr std::array<std::string_view, 12> kReplyPrefixes = {"re", "odp", "fwd", "fw", "pd", "aw",
                                                             "wg", "sv",  "vs",  "tr", "rv", "antw"};

bool is_stop_word(std::string_view w) {
  return std::find(kStopWords.begin(), kStopWords.end(), w) != kStopWords.end();
}

// Decodes on a copy of the index, so the result stays at the start of the first character that is
// not white space, or at the end of the text.
std::size_t skip_space(std::string_view s, std::size_t i) {
  while (i < s.size()) {
    std::size_t next = i;
    if (!unicode::is_white_space(unicode::next_char(s, next))) break;
    i = next;
  }
  return i;
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Where the text after a reply prefix word at the start ends (after its ":" and white space).
std::optional<std::size_t> prefix_end(std::string_view s, std::string_view word) {
  if (s.size() < word.size()) return std::nullopt;
  for (std::size_t i = 0; i < word.size(); ++i)
    if (ascii_lower(s[i]) != word[i]) return std::nullopt;
  std::size_t i = skip_space(s, word.size());
  // Accepts a reply counter. In "Re[2]: Hi" the bracket is at 2, the colon at 5, and the result is
  // 7, the "H".
  if (i < s.size() && (s[i] == '[' || s[i] == '(')) {
    std::size_t j = i + 1;
    while (j < s.size() && s[j] >= '0' && s[j] <= '9') ++j;
    if (j >= s.size() || (s[j] != ']' && s[j] != ')')) return std::nullopt;
    i = skip_space(s, j + 1);
  }
  // The colon keeps ordinary words whole: "Report" begins with "re" but is no reply prefix.
  if (i >= s.size() || s[i] != ':') return std::nullopt;
  return skip_space(s, i + 1);
}

// A gap is only noted and written before the next visible character, so white space at either end
// vanishes: " a  b " becomes "a b".
std::string collapse_space(std::string_view s) {
  std::string out;
  bool gap = false;
  std::size_t pos = 0;
  while (pos < s.size()) {
    const std::size_t at = pos;
    const char32_t c = unicode::next_char(s, pos);
    if (unicode::is_white_space(c)) {
      gap = true;
      continue;
    }
    if (gap && !out.empty()) out += ' ';
    gap = false;
    out.append(s.substr(at, pos - at));
  }
  return out;
}

}  // namespace

// An empty key means that the name cannot identify anyone: it holds an "@" or is a single word,
// which different people may share. Callers must not treat two empty keys as a match.
std::string client_name_key(std::string_view name) {
  const std::string lowered = unicode::to_lower(unicode::trim(name));
  if (lowered.find('@') != std::string::npos) return {};
  const std::string joined = collapse_space(lowered);
  if (joined.find(' ') == std::string::npos) return {};
  return joined;
}

// Strips tags and reply prefixes in whatever order they are stacked: "Re: [#12] Aw: late  parcel"
// loses "Re:" in the first pass, the tag and "Aw:" in the second, and ends as "late parcel". Each
// change shortens the text, so the loop ends.
std::string dup_normalize_subject(std::string_view subject) {
  std::string_view s = unicode::trim(subject);
  bool changed = true;
  while (changed) {
    changed = false;
    if (s.starts_with('[')) {
      // A "[" that is never closed stays part of the subject.
      if (const std::size_t close = s.find(']'); close != std::string_view::npos) {
        s = s.substr(skip_space(s, close + 1));
        changed = true;
      }
    }
    for (std::string_view word : kReplyPrefixes) {
      if (const auto end = prefix_end(s, word)) {
        s = s.substr(*end);
        changed = true;
        break;
      }
    }
  }
  const std::string out = collapse_space(unicode::fold_diacritics(s));
  // Placeholders for a missing subject become empty, so two tickets without a subject do not count
  // as having the same one.
  if (out == "(bez tematu)" || out == "(no subject)" || out == "(kein betreff)") return {};
  return out;
}

// Splits the folded text at everything that is not a letter or digit and returns the distinct
// tokens, so repeating a word adds no weight.
std::set<std::string> dup_token_set(std::string_view text) {
  const std::string folded = unicode::fold_diacritics(text);
  std::set<std::string> out;
  std::string token;
  std::size_t chars = 0;
  auto flush = [&] {
    // The length is counted in characters, as a short word with non-ASCII letters may well have
    // three bytes.
    if (chars >= 3 && !is_stop_word(token)) {
      const bool digits = std::all_of(token.begin(), token.end(), [](char c) { return c >= '0' && c <= '9'; });
      // Cutting words to six characters lets inflected forms meet: "invoice" and "invoices" both
      // become "invoic". Numbers stay whole, or 1234567 and 1234568 would be the same token.
      out.insert(digits ? token : std::string(unicode::cut_chars(token, 6)));
    }
    token.clear();
    chars = 0;
  };
  std::size_t pos = 0;
  while (pos < folded.size()) {
    const std::size_t at = pos;
    const char32_t c = unicode::next_char(folded, pos);
    if (unicode::is_alphanumeric(c)) {
      token.append(folded, at, pos - at);
      ++chars;
    } else {
      flush();
    }
  }
  // The last token has no separator after it.
  flush();
  return out;
}

// Gives no value when the pair is not a duplicate, else a score up to 1.0, which is reserved for
// equal subjects.
std::optional<double> duplicate_score(std::string_view subject_a, std::string_view text_a, std::string_view subject_b,
                                      std::string_view text_b) {
  const std::string sa = dup_normalize_subject(subject_a);
  const std::string sb = dup_normalize_subject(subject_b);
  const auto ta = dup_token_set(sa);
  const auto tb = dup_token_set(sb);
  // Equal subjects settle it only if a telling word is left. Two tickets called just "hello" have
  // no tokens and must match by text.
  if (!sa.empty() && sa == sb && !ta.empty()) return 1.0;
  auto intersection = [](const std::set<std::string>& a, const std::set<std::string>& b) {
    std::size_t n = 0;
    for (const auto& t : a) n += b.contains(t);
    return n;
  };
  const std::size_t common = intersection(ta, tb);
  // Twice the common tokens over the sum of both sizes: 2 common in sets of 3 and 4 give 4 / 7,
  // about 0.57.
  const double subject_sim =
      ta.empty() || tb.empty() ? 0.0 : 2.0 * static_cast<double>(common) / static_cast<double>(ta.size() + tb.size());
  const auto wa = dup_token_set(unicode::cut_chars(text_a, kTextChars));
  const auto wb = dup_token_set(unicode::cut_chars(text_b, kTextChars));
  const std::size_t shared = intersection(wa, wb);
  // Shared tokens must be counted once: sets of 12 and 10 with 8 shared unite to 14, so the
  // similarity is 8 / 14, about 0.57.
  const std::size_t united = wa.size() + wb.size() - shared;
  const double text_sim = united == 0 ? 0.0 : static_cast<double>(shared) / static_cast<double>(united);
  // Either the subjects or the texts are close enough alone, or both are moderately close. The
  // minimum counts keep tiny sets from passing on their ratio, as one common word of one would
  // score 1.0.
  const bool dup = (common >= 2 && subject_sim >= 0.6) || (shared >= 8 && text_sim >= 0.45) ||
                   (common >= 1 && subject_sim >= 0.5 && shared >= 4 && text_sim >= 0.3);
  if (!dup) return std::nullopt;
  // The subject weighs a little less than the text: 0.8 and 0.3 give 0.72. The cap of 0.99 keeps
  // such pairs below equal subjects.
  return std::clamp(std::max(0.9 * subject_sim, text_sim), 0.0, 0.99);
}

// Gives no value when the ticket does not exist. The text is that of the oldest incoming message,
// its preview if the body is empty, and empty if there is no such message.
Result<std::optional<TicketDupInfo>> ticket_dup_info(store::Connection& conn, std::int64_t ticket_id) {
  auto st = TV_TRY(conn.prepare_cached(
      "SELECT t.id, t.account_id, t.client_id, t.company_id, coalesce(c.name, ''), t.subject, t.created_at, "
      "t.last_message_at, coalesce((SELECT CASE WHEN m.body_text != '' THEN m.body_text ELSE m.preview END "
      "FROM messages m WHERE m.ticket_id = t.id AND m.outgoing = 0 ORDER BY m.date, m.id LIMIT 1), '') "
      "FROM tickets t LEFT JOIN clients c ON c.id = t.client_id WHERE t.id = ?1"));
  st.bind(1, ticket_id);
  if (!TV_TRY(st.step())) return std::optional<TicketDupInfo>();
  TicketDupInfo d;
  d.id = st.column_int64(0);
  d.account_id = st.column_int64(1);
  if (!st.column_is_null(2)) d.client_id = st.column_int64(2);
  if (!st.column_is_null(3)) d.company_id = st.column_int64(3);
  d.contact_key = client_name_key(st.column_text(4));
  d.subject = std::string(st.column_text(5));
  d.created_at = st.column_int64(6);
  d.last_message_at = st.column_int64(7);
  d.first_text = std::string(unicode::cut_chars(st.column_text(8), kTextChars));
  return std::optional<TicketDupInfo>(std::move(d));
}

// Call it inside a transaction, as both callers here do, since it deletes the old pairs before it
// writes the new ones. A closed ticket, or one with no client, company or usable name, finds
// nothing, yet its old pairs are still cleared and the check recorded.
Result<std::vector<std::pair<std::int64_t, double>>> scan_ticket_duplicates(store::Connection& conn,
                                                                             std::int64_t ticket_id) {
  std::vector<std::pair<std::int64_t, double>> found;
  const auto info = TV_TRY(ticket_dup_info(conn, ticket_id));
  if (info) {
    const bool open =
        TV_TRY(store::query_one<std::int64_t>(conn, "SELECT status != 'closed' FROM tickets WHERE id = ?1", ticket_id)) != 0;
    if (open && (info->client_id || info->company_id || !info->contact_key.empty())) {
      // The time limits ask that the two active spans, widened by a week, overlap. The name branch
      // only asks that the candidate has a name, because the key is worked out in code and not in
      // SQL.
      const auto candidates = TV_TRY(store::query_all<std::int64_t>(
          conn,
          "SELECT t.id FROM tickets t LEFT JOIN clients c ON c.id = t.client_id WHERE t.account_id = ?1 AND t.id != ?2 "
          "AND t.status != 'closed' AND t.last_message_at >= ?3 AND t.created_at <= ?4 AND ((?5 IS NOT NULL AND "
          "t.client_id = ?5) OR (?6 IS NOT NULL AND t.company_id = ?6) OR (?7 != '' AND trim(coalesce(c.name, '')) != "
          "'')) ORDER BY t.last_message_at DESC LIMIT 200",
          info->account_id, info->id, info->created_at - kWeek, info->last_message_at + kWeek, info->client_id,
          info->company_id, info->contact_key));
      for (std::int64_t id : candidates) {
        const auto other = TV_TRY(ticket_dup_info(conn, id));
        if (!other) continue;
        // Settles what the query left open: candidates let in for merely having a name must have
        // the same key.
        const bool same = (info->client_id && other->client_id && *info->client_id == *other->client_id) ||
                          (info->company_id && other->company_id && *info->company_id == *other->company_id) ||
                          (!info->contact_key.empty() && info->contact_key == other->contact_key);
        if (!same) continue;
        if (auto score = duplicate_score(info->subject, info->first_text, other->subject, other->first_text))
          found.emplace_back(id, *score);
      }
      // Best score first, and the smaller id on a tie, so the cut below does not depend on the
      // candidates' order.
      std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
        if (a.second != b.second) return a.second > b.second;
        return a.first < b.first;
      });
      if (found.size() > kKept) found.resize(kKept);
    }
  }
  const std::int64_t now = runtime::clock().unix_seconds();
  // Clears pairs that may no longer hold. Dismissed ones stay, and the insert below then meets
  // them as a conflict that updates the score but not the dismissal.
  TV_TRY(store::execute(conn, "DELETE FROM ticket_duplicates WHERE (lo = ?1 OR hi = ?1) AND dismissed = 0", ticket_id));
  for (const auto& [other, score] : found) {
    TV_TRY(store::execute(conn,
                          "INSERT INTO ticket_duplicates (lo, hi, score, found_at) VALUES (?1, ?2, ?3, ?4) "
                          "ON CONFLICT (lo, hi) DO UPDATE SET score = excluded.score",
                          std::min(ticket_id, other), std::max(ticket_id, other), score, now));
  }
  // Stores the last_message_at that this check saw, which is what later staleness tests compare.
  // Selecting from tickets means that a missing ticket leaves no row.
  TV_TRY(store::execute(conn,
                        "INSERT INTO ticket_dup_checks (ticket_id, last_message_at, checked_at) "
                        "SELECT id, last_message_at, ?2 FROM tickets WHERE id = ?1 ON CONFLICT (ticket_id) DO UPDATE "
                        "SET last_message_at = excluded.last_message_at, checked_at = excluded.checked_at",
                        ticket_id, now));
  return found;
}

// Works in steps, taking the lock anew for each, so other users of the store get a turn in
// between. The budget applies to one step, not to the run; without an account id the tickets of
// all accounts are taken.
Status duplicate_scan_run(const StoreLocker& lock, std::optional<std::int64_t> account_id,
                          std::chrono::milliseconds budget) {
  std::int64_t scanned = 0;
  while (scanned < kScanLimit) {
    auto g = TV_TRY(lock());
    store::Connection& conn = g.conn();
    // Measured from when the lock is held, so waiting for it costs none of the budget.
    const auto until = std::chrono::steady_clock::now() + budget;
    auto tx = TV_TRY(store::begin_transaction(conn));
    const std::int64_t asked = std::min(kStepTickets, kScanLimit - scanned);
    const auto tickets = TV_TRY(store::query_all<std::int64_t>(
        conn,
        "SELECT t.id FROM tickets t LEFT JOIN ticket_dup_checks c ON c.ticket_id = t.id "
        "WHERE t.status != 'closed' AND t.last_message_at >= ?1 AND (?2 IS NULL OR t.account_id = ?2) "
        "AND (c.ticket_id IS NULL OR c.last_message_at < t.last_message_at) "
        "ORDER BY t.last_message_at DESC LIMIT ?3",
        runtime::clock().unix_seconds() - kScanWindow, account_id, asked));
    std::size_t done = 0;
    for (std::int64_t id : tickets) {
      TV_TRY(scan_ticket_duplicates(conn, id));
      ++done;
      // Tested after a ticket is done, so even a zero budget checks one per step and the run moves
      // forward.
      if (std::chrono::steady_clock::now() >= until) break;
    }
    TV_TRY(tx.commit());
    scanned += static_cast<std::int64_t>(done);
    // A checked ticket drops out of the pick, so a short pick fully checked was the last.
    if (done == tickets.size() && static_cast<std::int64_t>(tickets.size()) < asked) break;
  }
  return {};
}

// Brings a stale ticket up to date first, then returns its best partner, or JSON null if it has
// none.
Result<Json> ticket_duplicate(store::Store& store, std::int64_t id) {
  auto g = TV_TRY(store::store_lock(store));
  store::Connection& conn = g.conn();
  // Stale means open and either never checked or checked before its latest message.
  const bool stale = TV_TRY(store::query_one<std::int64_t>(
                         conn,
                         "SELECT EXISTS (SELECT 1 FROM tickets t LEFT JOIN ticket_dup_checks c ON c.ticket_id = t.id "
                         "WHERE t.id = ?1 AND t.status != 'closed' AND (c.ticket_id IS NULL OR "
                         "c.last_message_at < t.last_message_at))",
                         id)) != 0;
  if (stale) {
    auto tx = TV_TRY(store::begin_transaction(conn));
    TV_TRY(scan_ticket_duplicates(conn, id));
    TV_TRY(tx.commit());
  }
  // The ticket may be on either side of the pair, so the CASE picks the other one. Both states are
  // tested here because a pair's row can outlast the closing of a ticket.
  auto st = TV_TRY(conn.prepare_cached(
      "SELECT o.id, o.subject, coalesce(c.name, ''), coalesce(c.email, ''), o.created_at, d.score "
      "FROM ticket_duplicates d JOIN tickets o ON o.id = CASE WHEN d.lo = ?1 THEN d.hi ELSE d.lo END "
      "JOIN tickets s ON s.id = ?1 LEFT JOIN clients c ON c.id = o.client_id "
      "WHERE (d.lo = ?1 OR d.hi = ?1) AND d.dismissed = 0 AND o.status != 'closed' AND s.status != 'closed' "
      "ORDER BY d.score DESC, o.id ASC LIMIT 1"));
  st.bind(1, id);
  if (!TV_TRY(st.step())) return Json(nullptr);
  Json out = Json::object();
  out["ticketId"] = st.column_int64(0);
  out["subject"] = std::string(st.column_text(1));
  out["clientName"] = std::string(st.column_text(2));
  out["clientEmail"] = std::string(st.column_text(3));
  out["createdAt"] = st.column_int64(4);
  out["score"] = st.column_double(5);
  return out;
}

// Works for a pair that no scan has found yet too: the row is inserted as dismissed with score 0,
// and a later scan cannot make it show up.
Status ticket_duplicate_dismiss(App& app, store::Store& store, std::int64_t id, std::int64_t other_id) {
  {
    auto g = TV_TRY(store::store_lock(store));
    TV_TRY(store::execute(g.conn(),
                          "INSERT INTO ticket_duplicates (lo, hi, score, found_at, dismissed) VALUES (?1, ?2, 0, ?3, 1) "
                          "ON CONFLICT (lo, hi) DO UPDATE SET dismissed = 1",
                          std::min(id, other_id), std::max(id, other_id), runtime::clock().unix_seconds()));
  }
  // Sent after the block above has ended and its lock guard is gone, and only if the write
  // succeeded.
  emit_mail_changed(app);
  return {};
}

}  // namespace torvelle::inspection
