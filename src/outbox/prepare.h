// Preparing a message for sending: the recipient fields split and checked, the answered message
// looked up (threading headers and the after-send steps), the attachments read with the 25 MiB
// total limit; plus the content type by file name and the read-receipt request header. Only
// reads: the Store lock for the one reply-target query, never while files are read. Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "compose/message_builder.h"
#include "lib/error.h"
#include "mime/header_words.h"
#include "outbox/send_input.h"

namespace torvelle::store {
class Store;
}
namespace torvelle::smtp {
struct SmtpAccount;
}

namespace torvelle::outbox {

inline constexpr std::uint64_t kAttachmentLimit = 26214400;

struct ReplyTarget {
  std::int64_t account_id = 0;
  std::string folder_path;
  std::uint32_t uid = 0;
  std::optional<std::string> message_id;
  std::string refs;
  std::optional<std::int64_t> ticket_id;
  std::optional<std::int64_t> uidvalidity;  // of the folder when the message was stored
};

struct PreparedSend {
  compose::OutgoingMail mail;  // sender, recipients, subject, HTML, threading, attachments
  std::optional<ReplyTarget> reply_target;
};

Result<PreparedSend> send_prepare(store::Store& store, const SendInput& input, const smtp::SmtpAccount& account);

// Each entry of mime::split_address_field through mime::parse_recipient.
Result<std::vector<mime::Recipient>> parse_address_list(std::string_view label, std::string_view text);
std::vector<std::string> split_on_white_space(std::string_view text);
std::string_view content_type_for_name(std::string_view name);
// "Disposition-Notification-To: " in front of the raw message.
std::string receipt_header_add(std::string_view raw, std::string_view name, std::string_view address);

}  // namespace torvelle::outbox
