// Drafts on the server: draft_save appends the editor's message to the account's Drafts folder
// ("(\Draft \Seen)") and then removes the copy it replaces; discard_draft_on_server removes one
// copy. The new copy goes in before the old one goes, so a failed save never loses a draft, and
// once the APPEND succeeded the save is reported saved (with its key) whatever follows. Each call
// has its own IMAP session within 60 s; the Store lock only around single reads. Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/error.h"
#include "lib/json_fwd.h"
#include "outbox/send_input.h"

namespace torvelle {
struct App;
struct SyncState;
}  // namespace torvelle
namespace torvelle::store {
class Store;
}

namespace torvelle::outbox {

struct DraftSaved {
  std::string key;
  std::optional<std::string> warning;
};
Json to_json(const DraftSaved& d);

// The save with the password given (the command reads the keychain first).
Result<DraftSaved> draft_save_with(store::Store& store, const SendInput& input, std::string_view password);
Status discard_draft_on_server(store::Store& store, std::string_view password, std::int64_t account_id,
                               const DraftRef& draft);

// Commands.
Result<DraftSaved> draft_save(App& app, store::Store& store, SyncState& sync, SendInput input);
Status draft_discard(App& app, store::Store& store, std::int64_t account_id, DraftRef draft);

}  // namespace torvelle::outbox

namespace torvelle::outbox {

struct DraftContext {
  std::int64_t account_id = 0;
  std::string to, cc, bcc, subject, body_html;
  std::int64_t draft_message_id = 0;
  std::optional<std::int64_t> reply_to_message_id;
  std::optional<std::int64_t> ticket_id;
  std::vector<std::string> attachments;
  bool request_receipt = false;
};
Json to_json(const DraftContext& c);

// The editor's state of a stored draft; the body is fetched from the server first when it is not
// stored (the context is built once before, so a non-draft never reaches the server).
Result<DraftContext> draft_context(store::Store& store, std::int64_t message_id);
// Building alone, on what is stored.
Result<DraftContext> draft_context_build(store::Store& store, std::int64_t message_id);

}  // namespace torvelle::outbox
