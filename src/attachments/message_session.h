// Internal to src/attachments: the start of every server download of one stored message (an
// attachment, inline pictures, the whole message). Connect, EXAMINE the message's folder and
// compare UIDVALIDITY; each failure has its own user text, and a session that exists is logged
// out before a failure is returned. Also the texts these downloads share.
#pragma once

#include <cstdint>
#include <stop_token>
#include <string_view>

#include "attachments/fetch.h"
#include "imap/imap_session.h"
#include "imap/imap_settings.h"
#include "lib/error.h"
#include "runtime/deadline.h"

namespace torvelle::attachments::detail {

// What a download calls itself in the connection failure text.
enum class DownloadKind : std::uint8_t { Attachment, Images, Message };

// "The message is no longer in this folder on the server (it was moved or deleted)..."
AppError moved_message_error();
AppError not_found_in_message_error();

// Connects (the connection limit of imap_connect), then bounds every later wait by `deadline`,
// examines the folder and checks the stored UIDVALIDITY.
Result<imap::ImapSession> open_message_folder(const MessageLocation& loc, const imap::ImapSettings& settings,
                                              std::string_view password, DownloadKind kind,
                                              const runtime::Deadline& deadline, std::stop_token stop);

// The settings and password of the message's account: the settings under the Store lock (again,
// failing with "profile is locked" when the profile changed since `generation`), the password
// from the source after the lock is released.
struct AccountLogin {
  imap::ImapSettings settings;
  std::string password;
};
Result<AccountLogin> account_login(store::Store& store, std::uint64_t generation, std::int64_t account_id,
                                   const PasswordSource& passwords);

}  // namespace torvelle::attachments::detail
