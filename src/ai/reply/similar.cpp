/*
 * Finds earlier threads that may help answer a message. The query text is reduced to a few stems,
 * these become a full-text query, and each ticket it finds is read back as one question and one
 * answer. The search is loose, since one matching stem is enough; similar_threads_select then
 * applies the stricter test on the overlap counted from the texts themselves. The survivors become
 * reply sources, still without numbers.
 */
#include "ai/reply/similar.h"

#include <algorithm>
#include <array>
#include <tuple>
#include <unicode/uchar.h>
#include <unordered_set>

#include "ai/prompt/prompt.h"
#include "knowledge/knowledge.h"
#include "lib/unicode.h"
#include "mime/html_to_text.h"
#include "search/index_text.h"
#include "store/sqlite.h"

namespace torvelle::ai {

namespace {

// Greetings, politeness and filler of Polish, English and German mail: they say nothing about
// the matter and would find every thread.
constexpr std::array<std::string_view, 86> kStopWords = {
    "dzień",     "dobry",        "witam",   "pozdrawiam", "pozdrowienia", "serdecznie", "uprzejmie", "proszę",
    "prosze",    "dziękuję",     "dziekuje", "dziękujemy", "bardzo",      "jest",       "są",        "oraz",
    "które",     "który",        "która",   "jako",       "tylko",        "przez",      "będzie",    "może",
    "można",     "nie",          "tak",     "the",        "and",          "for",        "und",       "der",
    "die",       "das",          "jeszcze", "temat",      "także",        "takze",      "więc",      "jednak",
    "czy",       "jak",          "mamy",    "mam",        "nasz",         "nasza",      "nasze",     "państwa",
    "panie",     "pani",         "wiadomość", "wiadomości", "odpowiedź",  "hello",      "regards",   "thanks",
    "thank",     "please",       "would",   "could",      "with",         "this",       "that",      "have",
    "from",      "your",         "about",   "there",      "best",         "kind",       "dear",      "guten",
    "danke",     "bitte",        "grüße",   "gruesse",    "freundlichen", "nicht",      "eine",      "einen",
    "haben",     "wird",         "sind",    "sehr",       "geehrte",      "geehrter"};

// The list is in lower case and compared exactly, so the word must be lowered first, as
// similar_query_stems does.
bool stop_word(std::string_view w) { return std::find(kStopWords.begin(), kStopWords.end(), w) != kStopWords.end(); }

// True when no character is alphabetic: "2024" is numeric, "a4" is not. An empty word also gives
// true.
bool all_numeric(std::string_view w) {
  std::size_t pos = 0;
  while (pos < w.size()) {
    const char32_t c = unicode::next_char(w, pos);
    if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC)) return false;
  }
  return true;
}

// The HTML body is converted only when the text body is blank; when both are blank the text comes
// back as it is.
std::string plain_text(const std::string& text, const std::string& html) {
  if (!unicode::trim(text).empty()) return text;
  if (!unicode::trim(html).empty()) return mime::html_to_text(html);
  return text;
}



}  // namespace

// Splits at every character that is not alphanumeric. In "Faktura 2024 za hosting" the number is
// dropped as numeric and "za" as too short, so only "faktura" and "hosting" go on to be stemmed.
std::vector<std::string> similar_query_stems(std::string_view query_text) {
  const std::string lower = unicode::to_lower(query_text);
  std::vector<std::string> stems;
  std::string word;
  std::size_t chars = 0;
  auto flush = [&] {
    // chars counts characters, not bytes: "są" takes three bytes in UTF-8 but is two characters,
    // so it fails the length test.
    if (chars >= 3 && !all_numeric(word) && !stop_word(word)) {
      const auto one = knowledge::text_words(word);
      // A word that gives no stem, or more than one, is passed over. The linear search for
      // duplicates is cheap because the list stops at 16, and it keeps the order of first
      // appearance.
      if (one.size() == 1 && std::find(stems.begin(), stems.end(), *one.begin()) == stems.end())
        stems.push_back(*one.begin());
    }
    word.clear();
    chars = 0;
  };
  std::size_t pos = 0;
  while (pos < lower.size() && stems.size() < kSimilarStemsMax) {
    const std::size_t start = pos;
    const char32_t c = unicode::next_char(lower, pos);
    if (unicode::is_alphanumeric(c)) {
      // Copies all the bytes of the character just read, so a multi-byte letter stays whole.
      word.append(lower, start, pos - start);
      ++chars;
    } else {
      flush();
    }
  }
  // A text that ends in a word has no separator to trigger the flush, so the last word is still
  // pending here.
  if (stems.size() < kSimilarStemsMax) flush();
  return stems;
}

std::string similar_fts_query(const std::vector<std::string>& stems) {
  std::string out;
  for (const auto& stem : stems) {
    const std::string folded = search::fold_l_stroke(stem);
    if (folded.empty()) continue;
    bool usable = true;
    std::size_t pos = 0;
    while (pos < folded.size() && usable) usable = unicode::is_alphanumeric(unicode::next_char(folded, pos));
    // Dropping a stem with any other character also keeps a quotation mark from ending the quoted
    // term early and breaking the MATCH syntax.
    if (!usable) continue;
    if (!out.empty()) out += " OR ";
    // In FTS5 the quotes make the stem a literal string and the star after them makes it a prefix,
    // so inflected endings match too.
    out += "\"" + folded + "\"*";
  }
  return out;
}

// Compares the stems as text_words gives them, not the folded form used for the search. The line
// feeds keep the last word of one field from joining the first of the next.
std::size_t similar_overlap(const std::vector<std::string>& stems, const SimilarThread& c) {
  const auto words = knowledge::text_words(c.subject + "\n" + c.question + "\n" + c.answer);
  return static_cast<std::size_t>(
      std::count_if(stems.begin(), stems.end(), [&](const std::string& s) { return words.contains(s); }));
}

std::vector<SimilarThread> similar_threads_select(std::vector<SimilarThread> candidates, std::size_t stem_count) {
  // A query of one stem needs one shared word, a longer one needs two. The separate test for less
  // than 1 matters when stem_count is 0, where required would be 0 as well.
  const std::size_t required = std::min<std::size_t>(2, stem_count);
  std::erase_if(candidates, [&](const SimilarThread& c) {
    return c.overlap < 1 || c.overlap < required || unicode::trim(c.answer).empty();
  });
  auto weight = [](const SimilarThread& c) {
    // The same client outranks the same company and the two do not add up. A client's thread with
    // one shared word weighs 6 + 2 = 8, as much as a stranger's with four; a company's thread with
    // two weighs 3 + 4 = 7.
    return (c.same_client ? 6 : c.same_company ? 3 : 0) + 2 * static_cast<std::int64_t>(c.overlap);
  };
  std::stable_sort(candidates.begin(), candidates.end(), [&](const SimilarThread& a, const SimilarThread& b) {
    if (weight(a) != weight(b)) return weight(a) > weight(b);
    // FTS5's bm25 gives smaller values to better matches, so the lower score comes first.
    if (a.score != b.score) return a.score < b.score;
    return a.last_message_at > b.last_message_at;
  });
  std::vector<SimilarThread> taken;
  std::size_t remaining = kSimilarTextBudget;
  for (auto& c : candidates) {
    if (taken.size() == kSimilarSourcesMax) break;
    const std::size_t cost = unicode::char_count(c.question) + unicode::char_count(c.answer);
    // A thread too long for the rest is skipped, not cut, and a shorter one further down may still
    // fit. Two threads of 600 and 1,200 characters use 3,600 and leave 900 for a third.
    if (cost > remaining) continue;
    remaining -= cost;
    taken.push_back(std::move(c));
  }
  return taken;
}

Result<std::vector<SimilarThread>> similar_threads_find(store::Connection& conn, const ReplyTarget& target,
                                                        std::string_view query_text) {
  const auto stems = similar_query_stems(query_text);
  const std::string match = similar_fts_query(stems);
  // Without a usable stem the result is empty and the database is not queried.
  if (match.empty()) return std::vector<SimilarThread>();
  const auto hits = TV_TRY((store::query_all<std::tuple<std::int64_t, double>>(
      conn, kSimilarCandidateSql, match, target.account_id, target.ticket_id, kSimilarCandidatesMax)));
  std::vector<SimilarThread> candidates;
  for (const auto& [ticket, score] : hits) {
    SimilarThread c;
    c.ticket_id = ticket;
    c.score = score;
    auto facts = TV_TRY((store::query_one<std::tuple<std::string, std::optional<std::int64_t>,
                                                      std::optional<std::int64_t>, std::int64_t>>(
        conn, "SELECT subject, client_id, company_id, last_message_at FROM tickets WHERE id = ?1", ticket)));
    auto& [subject, client, company, last] = facts;
    c.subject = std::move(subject);
    c.last_message_at = last;
    // Both ids must be present: comparing the optionals directly would make two tickets without a
    // client count as the same client.
    c.same_client = target.client_id && client && *target.client_id == *client;
    c.same_company = target.company_id && company && *target.company_id == *company;
    auto st = TV_TRY(conn.prepare_cached(
        "SELECT m.outgoing, m.body_text, m.body_html FROM messages m JOIN folders f ON f.id = m.folder_id\n"
        "WHERE m.ticket_id = ?1 AND coalesce(f.role, '') NOT IN ('drafts', 'trash', 'junk') ORDER BY m.date, m.id"));
    st.bind_all(ticket);
    bool have_question = false;
    while (TV_TRY(st.step())) {
      const bool outgoing = TV_TRY(st.get<std::int64_t>(0)) != 0;
      const std::string text =
          strip_quoted_lines(plain_text(TV_TRY(st.get<std::string>(1)), TV_TRY(st.get<std::string>(2))));
      // A message with nothing left once its quoted lines are gone must not replace an earlier
      // answer or take the place of the question.
      if (text.empty()) continue;
      if (outgoing) {
        // Each outgoing message overwrites the one before, so in date order the last one stays,
        // while have_question holds on to the first incoming one.
        c.answer = text;
      } else if (!have_question) {
        c.question = text;
        have_question = true;
      }
    }
    // Cut before the overlap is counted, so a thread earns its rank only from words in the excerpt
    // that would be offered.
    c.question = truncate_chars(c.question, kSimilarQuestionMax).first;
    c.answer = truncate_chars(c.answer, kSimilarAnswerMax).first;
    c.overlap = similar_overlap(stems, c);
    candidates.push_back(std::move(c));
  }
  return similar_threads_select(std::move(candidates), stems.size());
}

// The search's score and overlap are not carried over; the order of the threads is what remains of
// the ranking.
std::vector<ReplySource> similar_threads_as_sources(const std::vector<SimilarThread>& threads) {
  std::vector<ReplySource> out;
  for (const auto& t : threads) {
    ReplySource s;
    s.kind = "ticket";
    s.date = t.last_message_at;
    s.title = t.subject;
    s.text = t.answer;
    s.question = t.question;
    s.id = t.ticket_id;
    s.same_client = t.same_client;
    s.same_company = t.same_company;
    out.push_back(std::move(s));
  }
  return out;
}

}  // namespace torvelle::ai
