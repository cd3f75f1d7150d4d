// Read receipts (message disposition notifications): the policy (general and per account), the
// receipt state of a message (messages.mdn_state: '', 'sending', 'sent', 'declined', 'remote'),
// the status the message view shows, and answering a request by hand or by policy.
// Only '' counts as pending. The claiming UPDATE ('' to 'sending' while the request is present)
// is the one guard against sending twice; the Store lock is held only around database steps,
// never across the keychain or the network, and every retake after them is a store_relock so
// nothing lands in another profile's database.
// The receipt is written here line by line (multipart/report), not by the message builder.
// Any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/error.h"
#include "lib/json.h"
#include "store/sqlite.h"

namespace torvelle {
struct App;
}
namespace torvelle::store {
class Store;
}

namespace torvelle::compose {

enum class MdnPolicy : std::uint8_t { Ask = 0, Always = 1, Never = 2 };
std::string_view mdn_policy_text(MdnPolicy p);

struct MdnSettings {
  std::string policy = "ask";
  bool request_default = false;
};
Json to_json(const MdnSettings& s);

struct MdnRow {
  std::int64_t account_id = 0;
  std::string account_name;
  std::string account_email;
  std::optional<std::string> mdn_to;
  bool mdn_same_domain = false;
  std::string mdn_state;
  bool is_list = false;
  bool in_junk = false;
  bool own = false;
  bool local_only = false;
  std::optional<std::string> message_id;
  std::string subject;
  std::int64_t date = 0;
  bool pending() const { return mdn_to && mdn_state.empty() && !own; }
};

struct MdnReceipt {
  std::string who;
  std::int64_t at = 0;
  std::string disposition;
};

struct MdnAsk {
  std::string to;
  bool other_address = false;
};

struct MdnStatus {
  std::optional<MdnAsk> ask;
  std::string state;
  bool auto_sent = false;
  std::optional<std::string> error;
  std::vector<MdnReceipt> receipts;
};
Json to_json(const MdnStatus& s);

// What answering needs from outside: the account password and the SMTP hand-over. The commands
// use the keychain and smtp_send_raw; tests pass their own.
struct MdnDeps {
  std::function<Result<std::string>(std::int64_t account_id)> password;
  std::function<Status(store::Store&, std::int64_t account_id, std::string_view password, std::string_view to,
                       std::string_view bytes)>
      send;
};
MdnDeps mdn_default_deps();

// ---- on a locked connection ---------------------------------------------------------------
Result<MdnPolicy> mdn_general_policy(store::Connection& conn);
Result<std::optional<MdnPolicy>> mdn_account_policy(store::Connection& conn, std::int64_t account_id);
Result<MdnSettings> mdn_settings_load(store::Connection& conn);
Result<MdnRow> mdn_row_load(store::Connection& conn, std::int64_t message_id);
Result<std::vector<MdnReceipt>> mdn_receipts_load(store::Connection& conn, const MdnRow& row);
Status mdn_state_set(store::Connection& conn, std::int64_t message_id, std::string_view state, bool skip_flag);

// ---- the receipt --------------------------------------------------------------------------
// The whole receipt for `row`, with the current time and fresh tokens.
std::string mdn_build_receipt(const MdnRow& row, bool automatic);

// Claims the request, builds and sends the receipt, records 'sent'; on a sending failure puts
// the state back to '' and returns the error. Success without sending when it was not pending.
// Takes the Store itself; the caller must not hold it.
Status mdn_send(std::string_view password, std::int64_t message_id, store::Store& store, bool automatic,
                const MdnDeps& deps);

// ---- commands -----------------------------------------------------------------------------
Result<MdnSettings> mdn_settings_get(store::Store& store);
Result<MdnSettings> mdn_settings_set(store::Store& store, MdnSettings settings);
Result<std::string> mdn_account_get(store::Store& store, std::int64_t account_id);
Result<std::string> mdn_account_set(store::Store& store, std::int64_t account_id, std::string policy);
Result<MdnStatus> mdn_status(store::Store& store, std::int64_t message_id);
Result<MdnStatus> mdn_respond(App& app, store::Store& store, std::int64_t message_id, bool send);
// The same with their outside parts given (tests).
Result<MdnStatus> mdn_status_with(store::Store& store, std::int64_t message_id, const MdnDeps& deps);
Result<MdnStatus> mdn_respond_with(store::Store& store, std::int64_t message_id, bool send, const MdnDeps& deps);

// "policy" and "requestDefault", both required.
JsonResult<MdnSettings> mdn_settings_read(const Json& args, std::string_view key);

}  // namespace torvelle::compose
