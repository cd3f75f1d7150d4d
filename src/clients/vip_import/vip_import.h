// The VIP import's two commands: the preview reads pasted text or an address-book file, picks
// the reader by extension and content, and counts how many addresses are new, known or VIP
// already; the apply step marks the listed addresses as VIP, creating the missing contacts, all
// in one transaction.
// The source is read as import_source.h says, bounded before it is read. The preview reads its source without the Store lock and holds the lock only for its look-ups; the
// apply step holds it from before its count check to the commit, and announces "mail-changed"
// after releasing it. Any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "clients/vip_import/import_scan.h"
#include "clients/vip_import/import_source.h"
#include "lib/error.h"
#include "lib/json_fwd.h"
#include "store/sqlite.h"

namespace torvelle {
struct App;
namespace store {
class Store;
}
}  // namespace torvelle

namespace torvelle::clients {

// Counts of the preview, on the caller's connection.
struct ImportCounts {
  std::int64_t new_contacts = 0;
  std::int64_t existing = 0;
  std::int64_t already_vip = 0;
};
Result<ImportCounts> vip_import_count(store::Connection& conn, const std::vector<VipItem>& items);

struct ApplyCounts {
  std::int64_t created = 0;
  std::int64_t updated = 0;
  std::int64_t unchanged = 0;
  std::int64_t skipped = 0;
};
// All items in one transaction on the caller's connection; a failure leaves nothing written.
Result<ApplyCounts> vip_import_apply_tx(store::Connection& conn, const std::vector<VipItem>& items);

Result<Json> vip_import_preview(store::Store& store, std::optional<std::string> text, std::optional<std::string> path);
Result<Json> vip_import_apply(App& app, store::Store& store, std::vector<VipItem> items);

// One item as the front end sends it back: {"email", "name"} (other keys ignored) or
// [address, name]; name may be null or absent.
Result<VipItem> vip_item_from_json(const Json& value);

}  // namespace torvelle::clients
