// Reading one message: the remote-image policy, the message view loaded from the row (bodies,
// attachment list, marks), the message object written for the reading pane and for each message
// of a ticket detail, and the message_get command, which downloads a missing body first without
// holding the Store lock and records every load for the diagnostics.
// Display HTML: the stored HTML body always goes through the display sanitiser
// (html/mail_sanitize.h) before it reaches the view or its JSON, with remote images as the
// policy allows.
// remote_images_policy and message_view_load run on a connection the caller holds under the lock.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "lib/error.h"
#include "lib/json.h"
#include "search/message_list.h"

namespace torvelle::store {
class Connection;
class Statement;
class Store;
}  // namespace torvelle::store

namespace torvelle::api {

struct RemoteImagesPolicy {
  bool allow_all = false;
  std::set<std::string> senders;  // addresses whose remote images are always shown
};
// All senders when `allow_remote` (the setting is then not read) or "remote_images_default" is
// exactly "allow"; always with the allowed senders.
Result<RemoteImagesPolicy> remote_images_policy(store::Connection& conn, bool allow_remote);

struct AttachmentItem {
  std::string name;
  std::int64_t size = 0;
  std::string mime;
  std::optional<std::string> part;
};

struct MessageView {
  std::int64_t id = 0;
  std::string folder_name;
  std::string subject;
  std::string from_name;
  std::string from_addr;
  std::string to;
  std::string cc;
  std::int64_t date = 0;
  bool seen = false;
  bool outgoing = false;
  std::string html;
  std::string text;
  std::vector<AttachmentItem> attachments;
  std::int64_t blocked_images = 0;
  std::int64_t blocked_trackers = 0;
  bool images_sender_allowed = false;
  bool has_body = false;
  bool partial = false;
  bool local_only = false;
  std::string message_id;
  search::MessageMarks marks;
  // Set while `html` is still the stored body (message_view_read): whether its remote images may
  // load when message_view_finish sanitises it.
  std::optional<bool> stored_html_remote;
};

// The select list of a message view over `messages m` joined to `folders f`.
extern const std::string_view kMessageViewColumns;
Result<MessageView> message_view_load(const store::Statement& row, const RemoteImagesPolicy& policy);
// message_view_load in two halves: the row read under the lock with the HTML body as stored, and
// its sanitising, which needs no connection and costs the most with a large body, so a caller
// can run it after releasing the Store. to_json finishes a view that was not finished.
Result<MessageView> message_view_read(const store::Statement& row, const RemoteImagesPolicy& policy);
void message_view_finish(MessageView& view);
// One message by id, "no such message" without a row.
Result<MessageView> message_view_by_id(store::Connection& conn, std::int64_t id, const RemoteImagesPolicy& policy);

// The 29-key message object.
Json to_json(const MessageView& view);

Result<Json> message_get(store::Store& store, std::int64_t id, bool allow_remote);

}  // namespace torvelle::api
