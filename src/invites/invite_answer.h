// Answering an invitation: an iCalendar REPLY that copies the event's identity and carries the
// account's participation status (and a comment), mailed to the organizer as iMIP with a short
// text beside it, from the account that received the invitation, and recorded in
// invite_answers. Only an invitation the account may answer (a REQUEST, not cancelled, from
// another organizer, to this account) is answered. Texts from the invitation that reach header
// lines (the summary in the subject, the names in From and To) have their control characters
// turned into blanks first, so an invitation cannot write header lines of its own.
// The Store lock is held only for the loader's query, the SMTP settings and the final insert,
// each retaken at the loader's generation; never across the keychain or the server. Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "invites/invite_store.h"
#include "lib/error.h"

namespace torvelle::store {
class Store;
}

namespace torvelle::invites {

inline constexpr std::string_view kReplyProdId = "-//Brennwick//Torvelle//PL";

// The REPLY for `partstat` ("ACCEPTED", "DECLINED" or "TENTATIVE"; anything else fails with
// "unknown invitation answer"), stamped `answered_at`.
Result<std::string> build_ics_reply(std::string_view ics, std::string_view account_email,
                                    std::string_view account_name, std::string_view partstat,
                                    std::string_view comment, std::int64_t answered_at);

std::string reply_subject(std::string_view partstat, std::string_view summary);
std::string reply_text_body(std::string_view partstat, std::string_view who, std::string_view summary,
                            std::string_view comment);

// The address on its own (trimmed first); "invalid address: {}" names the text as given.
Result<std::string> parse_reply_address(std::string_view text);

struct ReplyMessage {
  std::string bytes;
  std::string envelope_from;
  std::vector<std::string> envelope_to;
};
Result<ReplyMessage> build_reply_message(std::string_view account_name, std::string_view account_email,
                                         std::string_view organizer_name, std::string_view organizer_email,
                                         std::string_view subject, std::string_view text_body,
                                         std::string_view reply_ics, std::string_view references,
                                         const std::optional<std::string>& message_id);

// Control characters (below U+0020, U+007F to U+009F) become blanks, then the text is trimmed.
std::string header_text(std::string_view text);

Result<InviteAnswer> invite_respond(store::Store& store, std::int64_t message_id, std::string partstat,
                                    std::string comment);

}  // namespace torvelle::invites
