/*
 * Picks the texts that go into a reply prompt when they may not all fit. Each loader turns stored
 * rows into title and text pairs, builds one query from the message and the hint, and passes both
 * to prompt_selection_walk, which scores, sorts and spends the budget. knowledge_sources runs
 * after that walk: it takes the titles that went in and goes back to the entries for their ids and
 * bodies. Nothing is kept between calls.
 */
#include "ai/reply/selection.h"

#include <algorithm>
#include <numeric>
#include <unordered_set>

#include "ai/prompt/prompt.h"
#include "lib/name_key.h"
#include "lib/unicode.h"
#include "mime/html_to_text.h"
#include "store/sqlite.h"

namespace torvelle::ai {

namespace {

// text_words gives a set, so a stem repeated through a long text counts once and length alone does
// not raise the score.
std::size_t shared_stems(const std::unordered_set<std::string>& query, std::string_view text) {
  std::size_t n = 0;
  for (const auto& stem : knowledge::text_words(text))
    if (query.contains(stem)) ++n;
  return n;
}

// The measure of the budget is title plus text; headings the prompt adds around them are not part
// of it.
std::size_t cost(const SelectionText& t) { return unicode::char_count(t.title) + unicode::char_count(t.text); }

}  // namespace

std::string reply_query_text(std::string_view subject, std::string_view fallback_subject, std::string_view text,
                             std::string_view hint) {
  std::string out(subject.empty() ? fallback_subject : subject);
  out += '\n';
  out += text;
  out += '\n';
  out += hint;
  return out;
}

std::string reply_query_text(const MailDataRecord& record, std::string_view hint) {
  return reply_query_text(record.latest.subject, record.ticket_subject, record.latest.body, hint);
}

// With one shared stem in the title and two in the body the score is 3 * 1 + 2 = 5; a stem found
// in both places adds 4.
std::size_t relevance_score(const std::unordered_set<std::string>& query_stems, std::string_view title,
                            std::string_view body) {
  return 3 * shared_stems(query_stems, title) + shared_stems(query_stems, body);
}

PromptSelection prompt_selection_walk(const std::vector<SelectionText>& texts, std::string_view query,
                                      std::size_t budget, std::string_view cut_marker, SelectionTieBreak tie) {
  PromptSelection out;
  if (texts.empty()) return out;
  std::size_t total = 0;
  for (const auto& t : texts) total += cost(t);
  // When everything fits, nothing is scored and left_out stays empty.
  if (total <= budget) {
    for (const auto& t : texts) out.included.emplace_back(t.title, t.text);
    return out;
  }
  const auto stems = knowledge::text_words(query);
  struct Ranked {
    // Points into the caller's vector, which outlives the ranking, so long texts are not copied to
    // be sorted.
    const SelectionText* text;
    std::size_t score;
    std::string key;
  };
  std::vector<Ranked> ranked;
  ranked.reserve(texts.size());
  for (const auto& t : texts) {
    // For Position every key is empty, so equal scores compare as equal and the stable sort leaves
    // them in the order given.
    ranked.push_back({&t, relevance_score(stems, t.title, t.text),
                      tie == SelectionTieBreak::TitleKey ? unicode::name_key(t.title) : std::string()});
  }
  std::stable_sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) {
    if (a.score != b.score) return a.score > b.score;
    return a.key < b.key;
  });
  std::size_t remaining = budget;
  // With a budget of 12,000 and ranked costs of 5,000, 8,000 and 6,000, the first goes in and
  // leaves 7,000, the second is left out, and the third goes in and leaves 1,000.
  for (const auto& r : ranked) {
    const std::size_t c = cost(*r.text);
    if (c <= remaining) {
      out.included.emplace_back(r.text->title, r.text->text);
      remaining -= c;
    } else if (!out.included.empty()) {
      out.left_out.push_back(r.text->title);
    } else {
      // Reached only while nothing has gone in, so remaining is still the whole budget. A title of
      // 20 characters under a budget of 12,000 keeps 11,980 of the text, with the marker added on
      // top; a title longer than the budget keeps none of it.
      const std::size_t title_chars = unicode::char_count(r.text->title);
      const std::size_t keep = remaining > title_chars ? remaining - title_chars : 0;
      out.included.emplace_back(r.text->title, std::string(unicode::cut_chars(r.text->text, keep)) +
                                                   std::string(cut_marker));
      remaining = 0;
    }
  }
  return out;
}

SelectionText template_candidate(const knowledge::ReplyTemplate& tpl) {
  SelectionText t;
  t.title = tpl.shortcut.empty() ? tpl.name : tpl.name + " (/" + tpl.shortcut + ")";
  // Converted before the selection, so the budget and the stems see the readable text and not the
  // markup.
  t.text = std::string(unicode::trim(mime::html_to_text(tpl.body)));
  return t;
}

Result<PromptSelection> knowledge_for_prompt(store::Connection& conn, std::int64_t account_id,
                                             const MailDataRecord& record, std::string_view hint) {
  const auto entries = TV_TRY(knowledge::knowledge_effective_list(conn, account_id));
  std::vector<SelectionText> texts;
  texts.reserve(entries.size());
  for (const auto& e : entries) texts.push_back({e.entry.title, e.entry.body});
  return prompt_selection_walk(texts, reply_query_text(record, hint), kKnowledgePromptBudget, kKnowledgeCutMarker,
                               SelectionTieBreak::TitleKey);
}

Result<PromptSelection> templates_for_prompt(store::Connection& conn, std::int64_t account_id,
                                             const MailDataRecord& record, std::string_view hint) {
  const auto templates = TV_TRY(knowledge::reply_templates_effective_load(conn, account_id));
  std::vector<SelectionText> texts;
  texts.reserve(templates.size());
  for (const auto& t : templates) texts.push_back(template_candidate(t.tpl));
  return prompt_selection_walk(texts, reply_query_text(record, hint), kTemplatePromptBudget, kTemplateCutMarker,
                               SelectionTieBreak::Position);
}

std::vector<ReplySource> knowledge_sources(const std::vector<knowledge::KnowledgeInForce>& entries,
                                           const std::vector<std::pair<std::string, std::string>>& included,
                                           std::string_view sources_query) {
  std::vector<ReplySource> out;
  std::unordered_set<std::string> titles;
  // A selection carries titles but no ids, so the title is the link back to the stored entry.
  for (const auto& [title, _] : included) titles.insert(title);
  if (titles.empty()) return out;
  const auto stems = knowledge::text_words(sources_query);
  struct Kept {
    const knowledge::KnowledgeEntry* entry;
    std::size_t score;
    std::string key;
  };
  std::vector<Kept> kept;
  for (const auto& e : entries) {
    if (!titles.contains(e.entry.title)) continue;
    // Scored afresh against sources_query, which may differ from the query of the selection, so
    // the sources can stand in another order than the prompt's entries.
    kept.push_back({&e.entry, relevance_score(stems, e.entry.title, e.entry.body), unicode::name_key(e.entry.title)});
  }
  std::stable_sort(kept.begin(), kept.end(), [](const Kept& a, const Kept& b) {
    if (a.score != b.score) return a.score > b.score;
    return a.key < b.key;
  });
  for (std::size_t i = 0; i < kept.size() && i < kKnowledgeSourcesMax; ++i) {
    ReplySource s;
    s.kind = "knowledge";
    s.id = kept[i].entry->id;
    s.title = kept[i].entry->title;
    // The excerpt comes from the stored body, so it never carries the cut marker of the selection.
    // The number n is left for the caller, which sets it once all sources are together.
    s.text = truncate_chars(kept[i].entry->body, kSourceTextMax).first;
    out.push_back(std::move(s));
  }
  return out;
}

}  // namespace torvelle::ai
