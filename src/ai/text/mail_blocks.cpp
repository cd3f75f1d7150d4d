/*
 * Puts a message or the owner's reply between the two marker lines, neutralising the text on its
 * way in.
 */
#include "ai/text/mail_blocks.h"

#include "ai/prompt/prompt.h"

namespace torvelle::ai {

namespace {
constexpr std::size_t kBlockSubjectMax = 300;
}

std::string mail_message_block(std::string_view subject, std::string_view body, std::size_t cut) {
  std::string out(kMailBlockOpen);
  out += "\nTemat: ";
  out += prompt_text_compact(prompt_data_neutralize(subject), kBlockSubjectMax);
  out += "\n\n";
  out += prompt_data_neutralize(body);
  // The body arrives already cut; this only reports it. A cut of 500 writes that number inside the
  // block, before the closing marker.
  if (cut != 0) {
    out += "\n[\u2026uci\u0119to ";
    out += std::to_string(cut);
    out += " znak\u00f3w z ko\u0144ca wiadomo\u015bci\u2026]";
  }
  out += '\n';
  out += kMailBlockClose;
  return out;
}

std::string mail_reply_block(std::string_view reply_html) {
  std::string out(kMailBlockOpen);
  out += '\n';
  out += prompt_data_neutralize(reply_html);
  out += '\n';
  out += kMailBlockClose;
  return out;
}

}  // namespace torvelle::ai
