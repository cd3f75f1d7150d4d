/*
 * Counts names under a lower-cased key while keeping a spelling for display, then ranks the
 * counts. report_topics moves to its next source only when the previous one gave nothing at all,
 * so a single ticket with a category keeps mail categories and subject words out. The two sources
 * counted in memory share CountMap and top_counts, while the mail-category query ranks and limits
 * in SQL.
 */
#include "reports/topics.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <set>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "lib/json.h"
#include "lib/unicode.h"
#include "store/sqlite.h"

namespace torvelle::reports {

namespace {

// Greetings, fillers and request words of Polish, English and German subjects, with and without
// the Polish letters, since many senders type them plainly.
const std::unordered_set<std::string_view>& stop_words() {
  // Entries must be in lower case, because word_counts looks up words that are already
  // lower-cased.
  static const std::unordered_set<std::string_view> words{
      "ale", "albo", "bez", "będzie", "bedzie", "czy", "dla", "dnia", "dobry", "dzień", "dzien", "gdy", "jak",
      "jest", "już", "juz", "lub", "mam", "mamy", "może", "moze", "nad", "nas", "nasz", "nasza", "nie", "odp",
      "oraz", "pan", "pani", "państwa", "panstwa", "pilne", "pilnie", "pod", "proszę", "prosze", "prośba",
      "prosba", "przez", "przy", "pytanie", "się", "sie", "sprawa", "sprawie", "tak", "tej", "temat", "tego",
      "ten", "też", "tez", "tym", "witam", "wasz", "wasza", "zgłoszenie", "zgloszenie", "about", "and", "are",
      "but", "can", "for", "from", "fwd", "has", "have", "hello", "not", "our", "please", "question",
      "regarding", "request", "the", "this", "that", "urgent", "was", "with", "you", "your", "anfrage", "auf",
      "bei", "betreff", "bitte", "das", "dem", "den", "der", "des", "die", "ein", "eine", "einen", "frage",
      "für", "fur", "ihr", "ihre", "ist", "mit", "nicht", "noch", "sie", "und", "von", "wie", "zum", "zur"};
  return words;
}

bool is_numeric(char32_t c) {
  const auto type = u_charType(static_cast<UChar32>(c));
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

bool word_counts(const std::string& word) {
  std::size_t chars = 0;
  // The loop has no step of its own: next_char moves pos. Counting characters rather than bytes
  // matters for Polish, as "są" takes three bytes but is only two characters and is dropped.
  for (std::size_t pos = 0; pos < word.size();) {
    if (is_numeric(unicode::next_char(word, pos))) return false;
    ++chars;
  }
  return chars >= 3 && !stop_words().contains(word);
}

}  // namespace

std::vector<NamedCount> top_counts(const CountMap& map) {
  struct Entry {
    NamedCount value;
    std::string lower;
  };
  std::vector<Entry> entries;
  entries.reserve(map.size());
  for (const auto& [key, value] : map) entries.push_back({value, unicode::to_lower(value.name)});
  // Lower-cased names are prepared beforehand, so comparisons don't convert them again. Counts of
  // Beta 3, alpha 3 and Zeta 5 come out as Zeta, alpha, Beta.
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    if (a.value.count != b.value.count) return a.value.count > b.value.count;
    return a.lower < b.lower;
  });
  std::vector<NamedCount> out;
  for (std::size_t i = 0; i < entries.size() && i < kTopCount; ++i) out.push_back(std::move(entries[i].value));
  return out;
}

std::vector<std::string> subject_words(std::string_view subject) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  std::size_t pos = 0;
  while (pos < subject.size()) {
    std::size_t start = pos;
    char32_t c = unicode::next_char(subject, pos);
    if (!unicode::is_alphanumeric(c)) continue;
    std::size_t end = pos;
    while (end < subject.size()) {
      std::size_t next = end;
      if (!unicode::is_alphanumeric(unicode::next_char(subject, next))) break;
      end = next;
    }
    // The character that ended the word is read again by the outer loop and skipped there.
    // "Faktura 12, faktura" yields just "faktura": the number is rejected and the repeat is
    // already in seen.
    pos = end;
    std::string word = unicode::to_lower(subject.substr(start, end - start));
    // insert copies the word into seen, so it can still be moved into out afterwards.
    if (word_counts(word) && seen.insert(word).second) out.push_back(std::move(word));
  }
  return out;
}

Result<Topics> report_topics(store::Connection& conn, const std::vector<TopicTicket>& tickets) {
  if (tickets.empty()) return Topics{{}, "none"};

  CountMap categories;
  for (const auto& t : tickets) {
    if (t.category.empty()) continue;
    // try_emplace leaves an existing entry alone, so the first spelling met is the one displayed:
    // "Billing" then "billing" gives "Billing" with 2.
    auto [it, fresh] = categories.try_emplace(unicode::to_lower(t.category), NamedCount{t.category, 0});
    ++it->second.count;
  }
  if (!categories.empty()) return Topics{top_counts(categories), "category"};

  // Passing the ids as one JSON array lets the same cached statement serve any number of tickets.
  // DISTINCT makes a ticket count once per category, however many of its messages carry it.
  Json ids = Json::array();
  for (const auto& t : tickets) ids.push_back(t.id);
  auto stmt = TV_TRY(conn.prepare_cached(
      "SELECT c.name, count(DISTINCT m.ticket_id) AS n FROM json_each(?1) j "
      "JOIN messages m ON m.ticket_id = j.value "
      "JOIN message_categories mc ON mc.message_id = m.id "
      "JOIN mail_categories c ON c.id = mc.category_id "
      "GROUP BY c.id ORDER BY n DESC, lower(c.name) LIMIT ?2"));
  stmt.bind(1, ids.dump()).bind(2, static_cast<std::int64_t>(kTopCount));
  std::vector<NamedCount> labels;
  while (TV_TRY(stmt.step())) labels.push_back({std::string(stmt.column_text(0)), stmt.column_int64(1)});
  if (!labels.empty()) return Topics{std::move(labels), "label"};

  CountMap words;
  for (const auto& t : tickets) {
    for (auto& w : subject_words(t.subject)) {
      auto [it, fresh] = words.try_emplace(w, NamedCount{w, 0});
      ++it->second.count;
    }
  }
  // subject_words lists a word once per subject, so this drops words found in a single ticket.
  // That can empty the map, hence the check after it.
  std::erase_if(words, [](const auto& kv) { return kv.second.count < 2; });
  if (words.empty()) return Topics{{}, "none"};
  return Topics{top_counts(words), "words"};
}

}  // namespace torvelle::reports
