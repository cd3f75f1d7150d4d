// Sending one message and what follows it. send_queued claims a waiting outbox row (waiting to
// sending in one hold of the Store lock, so two passes never send an item twice), builds and
// delivers it, keeps the accepted bytes as "sent.eml" in the item's folder, marks the row 'sent',
// runs post_send_steps and deletes the row. post_send_steps (also used by direct sending and by
// the start-up resume of a 'sent' row) files the Sent copy, marks the original answered, removes
// the replaced draft and updates the ticket; after the server's acceptance every problem is a
// warning, never a failure. The Store lock is taken only around SQL, and every retake after
// network work is a store_relock of the generation the caller began with, so nothing lands in
// another profile's database. Any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "imap/imap_session.h"
#include "lib/error.h"
#include "lib/json_fwd.h"
#include "outbox/outbox_items.h"
#include "outbox/prepare.h"
#include "outbox/send_input.h"
#include "smtp/smtp_client.h"

namespace torvelle::store {
class Store;
class StoreGuard;
}  // namespace torvelle::store

namespace torvelle::outbox {

using PasswordLookup = std::function<Result<std::string>(std::int64_t account_id)>;

// The Store lock for a step: a relock of `generation` when given, so that a profile change since
// the caller began fails like a locked profile.
Result<store::StoreGuard> outbox_lock(store::Store& store, std::optional<std::uint64_t> generation);

struct AfterSendResult {
  bool saved_to_sent = false;
  std::vector<std::string> warnings;
  std::optional<std::int64_t> sent_folder_account;
};

struct PostSendOptions {
  std::optional<std::uint64_t> generation;
  // Resuming after a restart: the copy is appended only when Sent lacks the Message-ID.
  bool resume = false;
  std::string message_id;
};

AfterSendResult post_send_steps(store::Store& store, const smtp::SmtpAccount& account, std::string_view password,
                                const SendInput& input, const PreparedSend& prepared, std::string_view raw,
                                const PostSendOptions& options = {});

// Removes the draft copy named by `draft` on the server and locally.
Status draft_copy_remove(imap::ImapSession& session, store::Store& store, const DraftRef& draft,
                         std::int64_t account_id, std::optional<std::uint64_t> generation = {});

Status pending_sent_keep(store::Store& store, std::int64_t account_id, std::string_view subject, std::string_view raw,
                         std::optional<std::uint64_t> generation = {});

// The built message ready for the wire (receipt request in front when asked).
struct BuiltSend {
  std::string raw;
  smtp::SmtpEnvelope envelope;
  std::string message_id;
};
Result<BuiltSend> send_build(const SendInput& input, const PreparedSend& prepared, const smtp::SmtpAccount& account,
                             bool shrink_images);

// At most one notice; none when the item was not waiting any more.
Result<std::optional<OutboxNotice>> send_queued(store::Store& store, const std::filesystem::path& root,
                                                const PasswordLookup& passwords, std::int64_t id, std::int64_t now,
                                                std::optional<std::uint64_t> generation = {},
                                                std::stop_token stop = {});

struct DirectSendResult {
  bool sent = true;
  bool saved_to_sent = false;
  std::optional<std::string> warning;
  std::optional<std::int64_t> sent_folder_account;
};
Json to_json(const DirectSendResult& r);

Result<DirectSendResult> send_direct(store::Store& store, const SendInput& input, std::string_view password);

// The file that keeps the accepted bytes of an item until its after-send steps are over.
inline constexpr std::string_view kSentCopyName = "sent.eml";

// The Message-ID (without brackets) of a raw message's header, or empty.
std::string raw_message_id(std::string_view raw);

}  // namespace torvelle::outbox
