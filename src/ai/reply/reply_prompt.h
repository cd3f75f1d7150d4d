// The reply suggestion's request: the English system text (role, the mailbox line, the owner's
// guidelines and folder instructions, the knowledge and template sections, the signature note,
// the rules), the user message (time, task and audience, the mail data block, the owner's hint
// and draft) with the numbered sources appended, and the answer's schema; and the reading of the
// source numbers an answer reports as used. The one word for the mail account is "mailbox".
// Text from mail is neutralised and sits inside the data block; the owner's texts are trusted.
// Counts are characters. Pure but for the local time zone of the time texts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "ai/prompt/assessment_prompt.h"
#include "ai/reply/context.h"
#include "ai/reply/selection.h"
#include "ai/sources/sources.h"

namespace torvelle::ai {

inline constexpr std::size_t kReplyHintMax = 2000;
inline constexpr std::size_t kReplyDraftMax = 4000;

// A folder's AI instructions as a prompt names them.
struct FolderInstructions {
  std::string folder_name;
  std::string text;
  bool inherited = false;
};

std::string prompt_entries_section(const PromptSelection& selection, std::string_view heading,
                                   std::string_view left_out_heading);
std::string reply_system_prompt(const ReplyAccountFacts& account, const PromptSelection& knowledge,
                                const PromptSelection& templates, const std::optional<FolderInstructions>& folder);
std::string reply_user_prompt(const MailDataRecord& record, bool reply_all, std::string_view hint,
                              std::string_view current, std::int64_t now);
std::string reply_sources_block(const std::vector<ReplySource>& sources);
std::string reply_prompt_with_sources(std::string_view user_message, const std::vector<ReplySource>& sources);
nlohmann::json reply_response_schema();
// The numbers in the answer's "sources" that name an offered source, ascending, once each.
std::vector<std::uint64_t> reply_used_sources(std::string_view answer, std::uint64_t offered);

}  // namespace torvelle::ai
