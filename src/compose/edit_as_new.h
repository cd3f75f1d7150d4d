// Edit as new: a stored message as the starting point of a new one. The context holds the
// account to send from, the recipients when the message is the user's own, the subject, and a
// body that is safe to edit (cleaned, style blocks gone, inline cid: pictures turned into text
// since a new message cannot carry the old one's parts). The body is downloaded first when the
// message was synced without it; the Store lock is never held across that download.
// replace_cid_images is shared with the reply context of the sending code. Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lib/error.h"
#include "lib/json_fwd.h"
#include "sync/message_content.h"

namespace torvelle::store {
class Store;
class Connection;
}  // namespace torvelle::store

namespace torvelle::compose {

struct EditAsNewContext {
  std::int64_t account_id = 0;
  std::string to, cc, bcc;
  std::string subject;
  std::string body_html;
  bool own = false;
};
Json to_json(const EditAsNewContext& c);

// The raw value of attribute `name` in one img tag, or none.
std::optional<std::string> img_attribute(std::string_view tag, std::string_view name);
// Every img whose src is a cid: reference becomes "[alt]" (with "<" and ">" as entities) or the
// placeholder "[obrazek]" / "[image]".
std::string replace_cid_images(std::string_view html);

Result<EditAsNewContext> edit_as_new_context_with(store::Store& store, std::int64_t message_id,
                                                  const sync::PasswordSource& passwords);
// Command.
Result<EditAsNewContext> edit_as_new_context(store::Store& store, std::int64_t message_id);

}  // namespace torvelle::compose
