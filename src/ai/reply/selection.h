// The owner's texts that go into a reply prompt: knowledge entries within 12,000 characters and
// reply templates within 6,000. When everything fits it all goes in, in the stored order; when
// not, the texts are ranked by the word stems they share with the message (a title or label word
// counts three times a body word) and walked with the budget: a text that fits goes in, later
// shorter ones still may, only the top-ranked one is ever cut (with a marker), and the others are
// named as left out. The knowledge entries that went in also become the numbered sources a reply
// may cite (at most 30, each with a 3,000-character excerpt). Every count is in characters.
// The selections are pure; the loaders run on a connection the caller holds under the Store lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "ai/prompt/assessment_prompt.h"
#include "ai/sources/sources.h"
#include "knowledge/reply_templates.h"
#include "knowledge/knowledge.h"
#include "lib/error.h"

namespace torvelle::store {
class Connection;
}

namespace torvelle::ai {

inline constexpr std::size_t kKnowledgePromptBudget = 12000;
inline constexpr std::size_t kTemplatePromptBudget = 6000;
inline constexpr std::size_t kSourceTextMax = 3000;
inline constexpr std::size_t kKnowledgeSourcesMax = 30;
inline constexpr std::string_view kKnowledgeCutMarker =
    "\n[…entry cut here: it is longer than the space for the knowledge base…]";
inline constexpr std::string_view kTemplateCutMarker =
    "\n[…template cut here: it is longer than the space for templates…]";

struct PromptSelection {
  std::vector<std::pair<std::string, std::string>> included;  // (title or label, text)
  std::vector<std::string> left_out;
  bool operator==(const PromptSelection&) const = default;
};

// One text offered to a selection: its title (or label) and its text.
struct SelectionText {
  std::string title;
  std::string text;
};

// Subject line (the message's, else the fallback), line feed, message text, line feed, hint.
std::string reply_query_text(std::string_view subject, std::string_view fallback_subject, std::string_view text,
                             std::string_view hint);
// The query text of a mail data record: its latest message, whole.
std::string reply_query_text(const MailDataRecord& record, std::string_view hint);
std::size_t relevance_score(const std::unordered_set<std::string>& query_stems, std::string_view title,
                            std::string_view body);

enum class SelectionTieBreak : std::uint8_t { TitleKey, Position };
PromptSelection prompt_selection_walk(const std::vector<SelectionText>& texts, std::string_view query,
                                      std::size_t budget, std::string_view cut_marker, SelectionTieBreak tie);

// A template's label ("Name (/shortcut)") and plain text.
SelectionText template_candidate(const knowledge::ReplyTemplate& tpl);

Result<PromptSelection> knowledge_for_prompt(store::Connection& conn, std::int64_t account_id,
                                             const MailDataRecord& record, std::string_view hint);
Result<PromptSelection> templates_for_prompt(store::Connection& conn, std::int64_t account_id,
                                             const MailDataRecord& record, std::string_view hint);
std::vector<ReplySource> knowledge_sources(const std::vector<knowledge::KnowledgeInForce>& entries,
                                           const std::vector<std::pair<std::string, std::string>>& included,
                                           std::string_view sources_query);

}  // namespace torvelle::ai
