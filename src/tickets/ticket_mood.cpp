/*
 * Judges how a customer feels from the newest incoming message and lets that raise a ticket's
 * priority by one step. A text is scored by exclamation marks, capitals and phrase lists, giving
 * calm, worried or upset with a readable reason. Detecting a mood writes nothing: it has to be
 * stored on the ticket before a raise, which reads it back from there. The mood_raised mark keeps
 * one assessment from being raised twice. A separate group of functions keeps the hint that the
 * customer considers the matter resolved.
 */
#include "tickets/ticket_mood.h"

#include <algorithm>
#include <array>
#include <tuple>
#include <vector>

#include <unicode/uchar.h>

#include "i18n/i18n.h"
#include "runtime/clock.h"
#include "lib/unicode.h"
#include "inspection/mood/quoted_original.h"
#include "store/settings.h"
#include "store/sqlite.h"
#include "tickets/ticket_patch.h"
#include "tickets/ticket_status.h"

namespace torvelle::tickets {

namespace {
// The order, date and then id, must stay the same as in latest_incoming_message, so that the
// stored message id names the message that was judged. This text is embedded in another statement,
// where ?1 is the ticket id as well.
constexpr std::string_view kNewestIncoming =
    "SELECT id FROM messages WHERE ticket_id = ?1 AND outgoing = 0 ORDER BY date DESC, id DESC LIMIT 1";

// The entries are lowercase and without diacritics because they are searched in folded text. Many
// are stems, so one entry covers several endings. The declared size must equal the number of
// entries: a larger one would add empty phrases, which match every text.
constexpr std::array<std::string_view, 60> kStrongPhrases = {
    "skandal", "karygodn", "oburz", "zenujac", "zenada", "niedopuszczaln", "nie do przyjecia",
    "nie do zaakceptowania", "oszust", "oszuka", "kpina", "mam dosc", "mam juz dosc", "pozew", "prawnik", "uokik",
    "wstyd", "beznadziejn", "tragedia", "tragiczn", "fataln", "dramat", "porazka", "ostatni raz", "nigdy wiecej",
    "rezygnuje", "unacceptable", "outrageous", "ridiculous", "disgrace", "disgusting", "scam", "fraud", "furious",
    "angry", "lawyer", "legal action", "fed up", "sick of", "never again", "worst", "terrible", "horrible",
    "pathetic", "shameful", "appalling", "frechheit", "unverschamt", "inakzeptabel", "unzumutbar", "skandal",
    "katastrophe", "betrug", "anwalt", "verargert", "wutend", "zum letzten mal", "nie wieder", "lacherlich",
    "unmoglich"};
constexpr std::array<std::string_view, 8> kComplaintPhrases = {
    "reklamacj", "skarg", "complaint", "refund", "chargeback", "reklamation", "beschwerde", "erstattung"};
constexpr std::array<std::string_view, 37> kWorryPhrases = {
    "martwi", "niepokoj", "zaniepokoj", "obawiam", "piln", "nadal nie", "wciaz nie", "dalej nie", "wciaz czekam",
    "nadal czekam", "kiedy wreszcie", "ponownie pisze", "ponawiam", "przypominam", "bez odpowiedzi", "rozczarow",
    "niestety", "worried", "concerned", "urgent", "asap", "still waiting", "still not", "any update",
    "following up", "disappointed", "unfortunately", "no response", "no reply", "besorgt", "dringend",
    "immer noch", "warte noch", "leider", "enttauscht", "keine antwort", "erneut"};

bool word_char(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  return unicode::is_alphanumeric(c);
}

// The code point that ends just before byte `pos`.
char32_t char_before(std::string_view s, std::size_t pos) {
  // pos must be above 0, or the subtraction wraps around. The loop steps back over UTF-8
  // continuation bytes (binary 10xxxxxx) to the first byte of the character.
  std::size_t start = pos - 1;
  while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
  std::size_t p = start;
  return unicode::next_char(s, p);
}

bool letter(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  // There are no letters between 0x80 and 0xA9, so ICU is asked only above that range.
  return c > 0xA9 && u_isalpha(static_cast<UChar32>(c));
}

}  // namespace

// A phrase must start at a word boundary but may end inside a word. "piln" is found in "pilne" but
// not in "niepilne", and "zaniepokojony" hits "zaniepokoj" without also hitting "niepokoj".
std::vector<std::string_view> mood_phrase_hits(std::string_view folded, std::span<const std::string_view> phrases) {
  std::vector<std::string_view> hits;
  for (std::string_view phrase : phrases) {
    // A phrase listed twice, such as "skandal", which serves two languages, must not count twice
    // in the score.
    if (std::find(hits.begin(), hits.end(), phrase) != hits.end()) continue;
    // An occurrence inside a word doesn't end the search; the next one may stand at a word start.
    // The first valid one is enough, so repetition in the text doesn't raise the score.
    for (std::size_t at = folded.find(phrase); at != std::string_view::npos; at = folded.find(phrase, at + 1)) {
      if (at == 0 || !word_char(char_before(folded, at))) {
        hits.push_back(phrase);
        break;
      }
    }
  }
  return hits;
}

std::vector<std::string> long_words(std::string_view text) {
  std::vector<std::string> words;
  std::string run;
  // Letters are counted apart from the bytes in run: "ŻÓŁW" has 4 letters but 7 bytes. Short words
  // are dropped, so abbreviations such as "VAT" don't pass for shouting.
  std::size_t count = 0;
  auto flush = [&] {
    if (count >= 4) words.push_back(run);
    run.clear();
    count = 0;
  };
  for (std::size_t pos = 0; pos < text.size();) {
    char32_t c = unicode::next_char(text, pos);
    if (letter(c)) {
      unicode::append_utf8(run, c);
      ++count;
    } else {
      flush();
    }
  }
  // A word that ends with the text has no separator after it to trigger the flush.
  flush();
  return words;
}

// An empty body falls back to the preview, and a missing subject or text becomes an empty string.
Result<std::optional<LatestIncoming>> latest_incoming_message(store::Connection& conn, std::int64_t ticket_id) {
  auto row = TV_TRY((store::query_optional<std::tuple<std::int64_t, std::optional<std::string>, std::optional<std::string>>>(
      conn,
      "SELECT m.id, m.subject, coalesce(nullif(m.body_text, ''), m.preview) FROM messages m WHERE m.ticket_id = ?1 "
      "AND m.outgoing = 0 ORDER BY m.date DESC, m.id DESC LIMIT 1",
      ticket_id)));
  if (!row) return std::optional<LatestIncoming>();
  auto& [id, subject, text] = *row;
  return std::optional<LatestIncoming>(LatestIncoming{id, subject.value_or(""), text.value_or("")});
}

MoodGuess mood_guess_text(std::string_view text) {
  std::size_t bangs = 0;
  for (char c : text) bangs += c == '!';
  // Three marks anywhere in the text weigh as much as "!!!" together and give 2; "!!" alone gives
  // 1 and single marks up to two give 0.
  const int e = text.find("!!!") != std::string_view::npos || bangs >= 3 ? 2 : text.find("!!") != std::string_view::npos ? 1 : 0;
  const auto words = long_words(text);
  std::size_t upper = 0;
  for (const auto& w : words) {
    bool all = true;
    for (std::size_t pos = 0; pos < w.size();) {
      char32_t c = unicode::next_char(w, pos);
      if (!u_isupper(static_cast<UChar32>(c))) {
        all = false;
        break;
      }
    }
    upper += all;
  }
  // Capitals count only with at least three long words in them, making up at least a quarter of
  // all long words: 3 of 12 count, 3 of 13 don't.
  const int caps = upper >= 3 && 4 * upper >= words.size() ? 1 : 0;
  const std::string folded = unicode::fold_diacritics(text);
  const auto s = mood_phrase_hits(folded, kStrongPhrases);
  const auto k = mood_phrase_hits(folded, kComplaintPhrases);
  const auto w = mood_phrase_hits(folded, kWorryPhrases);
  // Below 2 is calm, 2 and 3 are worried, 4 and more is upset. One strong phrase is enough for
  // upset; "!!!" with one complaint phrase also gives 2 + 2 = 4. A single worry phrase gives 1 and
  // stays calm, but with "!!" it reaches 2.
  const std::size_t score = e + 2 * caps + 4 * s.size() + 2 * k.size() + w.size();
  if (score < 2) return MoodGuess{"calm", ""};
  std::vector<std::string> parts;
  std::vector<std::string_view> phrases;
  // The reason quotes at most four phrases, strong ones first, then complaints, then worries, so
  // the weightiest evidence is the part that is kept.
  for (const auto* list : {&s, &k, &w})
    for (auto p : *list)
      if (phrases.size() < 4) phrases.push_back(p);
  if (!phrases.empty()) {
    std::string quoted;
    for (std::size_t i = 0; i < phrases.size(); ++i) {
      if (i) quoted += ", ";
      quoted += "„" + std::string(phrases[i]) + "…”";
    }
    parts.push_back(i18n::trf("słowa {}", "words {}", {quoted}));
  }
  if (e > 0) parts.push_back(i18n::tr("wykrzykniki", "exclamation marks"));
  if (caps) parts.push_back(i18n::tr("pisane wielkimi literami", "written in capitals"));
  std::string reason;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) reason += "; ";
    reason += parts[i];
  }
  return MoodGuess{score >= 4 ? "upset" : "worried", std::move(reason)};
}

Result<MoodGuess> mood_detect(store::Connection& conn, std::int64_t ticket_id) {
  auto latest = TV_TRY(latest_incoming_message(conn, ticket_id));
  if (!latest) return MoodGuess{"calm", ""};
  // The line break keeps the last word of the subject from joining the first word of the body,
  // which would hide a phrase at the start of the body.
  return mood_guess_text(latest->subject + "\n" + mood::quoted_original_start(latest->text));
}

namespace {
Result<bool> mood_raise_on(store::Connection& conn) {
  auto v = TV_TRY(store::settings_get(conn, "mood_raise"));
  // Raising is on unless the setting holds exactly "0"; a missing setting means on.
  return !(v && *v == "0");
}
}  // namespace

// Any other author, such as a user, counts as a decision that the mood must not override.
bool assessed_automatically(std::string_view assessed_by) { return assessed_by == "rule" || assessed_by == "ai"; }

// Tells whether the ticket's present priority is just the proposed one already raised for mood. A
// ticket raised from 3 to 2 answers true to a new proposal of 3, and false to 4 or 2. A proposal
// below 2 has no room for a raise.
Result<bool> mood_priority_keep(store::Connection& conn, std::int64_t ticket_id, std::int64_t proposed, bool upset) {
  if (!upset || proposed < 2) return false;
  if (!TV_TRY(mood_raise_on(conn))) return false;
  auto [priority, assessed_by, raised] = TV_TRY((store::query_one<std::tuple<std::int64_t, std::string, std::int64_t>>(
      conn, "SELECT priority, assessed_by, mood_raised FROM tickets WHERE id = ?1", ticket_id)));
  return raised == 1 && assessed_automatically(assessed_by) && priority == proposed - 1;
}

// Clearing the mark opens the way for one more raise, counted from the priority the ticket has
// now: an upset ticket at 2 goes to 1. It therefore belongs after a newly written priority, not
// after a mere repeat of the old one.
Status ai_mood_raise_renew(store::Connection& conn, std::int64_t ticket_id) {
  TV_TRY(store::execute(conn, "UPDATE tickets SET mood_raised = 0 WHERE id = ?1", ticket_id));
  TV_TRY(ticket_mood_raise(conn, ticket_id, "ai"));
  return {};
}

// The inner query records which message was newest at this moment; it gives NULL when the ticket
// has no incoming mail.
Status ticket_mood_set(store::Connection& conn, std::int64_t ticket_id, std::string_view mood,
                       std::string_view reason, std::string_view source) {
  TV_TRY(store::execute(conn,
                        "UPDATE tickets SET mood = ?2, mood_reason = ?3, mood_source = ?4, mood_msg = (" +
                            std::string(kNewestIncoming) + ") WHERE id = ?1",
                        ticket_id, mood, std::string(unicode::cut_chars(reason, 300)), source));
  return {};
}

// Returns true only if the priority was changed; a ticket that is missing, closed, not upset or
// already raised gives false, not an error.
Result<bool> ticket_mood_raise(store::Connection& conn, std::int64_t ticket_id, std::string_view actor) {
  if (!TV_TRY(mood_raise_on(conn))) return false;
  auto row = TV_TRY((store::query_optional<std::tuple<std::int64_t, std::string, std::int64_t, std::string, std::string>>(
      conn, "SELECT priority, assessed_by, mood_raised, status, mood FROM tickets WHERE id = ?1", ticket_id)));
  if (!row) return false;
  auto& [priority, assessed_by, raised, status, mood] = *row;
  if (mood != "upset" || raised != 0 || status == "closed") return false;
  // Priority 1 is the most urgent and can't go higher, so only 2 to 5 are moved.
  if (!assessed_automatically(assessed_by) || priority < 2 || priority > 5) return false;
  // The mark is set in the same UPDATE as the priority, so a raised priority can't be stored
  // without it.
  TV_TRY(store::execute(conn, "UPDATE tickets SET priority = ?2, mood_raised = 1, updated_at = ?3 WHERE id = ?1",
                        ticket_id, priority - 1, runtime::clock().unix_seconds()));
  TV_TRY(record_ticket_event(
      conn, ticket_id, actor,
      i18n::trf("Priorytet: {} → {} (zdenerwowany klient)", "Priority: {} → {} (upset customer)",
                {priority_label(static_cast<int>(priority)),
                 priority_label(static_cast<int>(priority - 1))})));
  TV_TRY(refresh_ticket_due(conn, ticket_id));
  return true;
}

// No answer from the AI leaves the stored hint as it is, which differs from a clear "no", which
// removes it. The hint is dated by the newest incoming message, not by the current time.
Status ticket_resolved_from_ai(store::Connection& conn, std::int64_t ticket_id, std::optional<bool> resolved) {
  if (!resolved) return {};
  auto hint = TV_TRY(store::settings_get(conn, "tickets.resolved_hint"));
  if (hint && *hint == "0") return {};
  auto last = TV_TRY(ticket_last_incoming_text(conn, ticket_id));
  if (!last) return {};
  if (*resolved)
    return ticket_resolved_set(conn, ticket_id, last->date,
                               i18n::tr("Według AI klient potwierdza, że sprawa jest załatwiona.",
                                        "According to AI, the customer confirms the issue is resolved."),
                               "ai");
  // Reading first avoids a needless write when no hint is set. An existing one is cleared whatever
  // its source.
  auto at = TV_TRY((store::query_one<std::optional<std::int64_t>>(conn, "SELECT resolved_at FROM tickets WHERE id = ?1",
                                                                   ticket_id)));
  if (at) return ticket_resolved_set(conn, ticket_id, std::nullopt, "", "");
  return {};
}

Result<std::optional<IncomingText>> ticket_last_incoming_text(store::Connection& conn, std::int64_t ticket_id) {
  auto row = TV_TRY((store::query_optional<std::tuple<std::int64_t, std::string, std::string>>(
      conn,
      "SELECT date, coalesce(body_text, ''), coalesce(preview, '') FROM messages WHERE ticket_id = ?1 AND outgoing = 0 "
      "ORDER BY date DESC, id DESC LIMIT 1",
      ticket_id)));
  if (!row) return std::optional<IncomingText>();
  auto& [date, body, preview] = *row;
  return std::optional<IncomingText>(IncomingText{date, body.empty() ? std::move(preview) : std::move(body)});
}

// An empty resolved_at is stored as NULL and so removes the hint; the reason and source are
// overwritten in the same step, so old texts don't stay behind. No history line is written here.
Status ticket_resolved_set(store::Connection& conn, std::int64_t ticket_id, std::optional<std::int64_t> resolved_at,
                           std::string_view reason, std::string_view source) {
  TV_TRY(store::execute(
      conn, "UPDATE tickets SET resolved_at = ?2, resolved_reason = ?3, resolved_source = ?4 WHERE id = ?1", ticket_id,
      resolved_at, reason, source));
  return {};
}

}  // namespace torvelle::tickets
