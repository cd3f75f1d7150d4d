// Reading and changing the Zeltra task linked to a ticket. Zeltra's edit endpoint takes the
// whole edit form at once, so a change reads the task's list row and record, lays the requested
// values over them and posts all 31 fields; while Zeltra leaves any field unfilled the change is
// not sent, since the post would blank it.
// Blocking; run on a task thread. The Store lock is never held across a request.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "connectors/zeltra/access.h"
#include "lib/error.h"
#include "lib/json_fwd.h"

namespace pugi {
class xml_node;
}
namespace torvelle {
struct App;
}
namespace torvelle::store {
class Store;
}

namespace torvelle::connectors {

inline constexpr std::array<std::string_view, 31> kTaskEditFields = {
    "id_bpra",       "id_bpra_wprow", "id_bkth",         "id",          "zrodlo",          "publiczne",
    "status",        "typ",           "konakt",          "id_bzak",     "email",           "notatka",
    "faktura_tresc", "faktura_kwota", "faktura_id_bpra", "faktura_id_bzad", "id_bpkh",     "data_wprow",
    "data_rozp",     "data_zak",      "nazwa",           "szczegoly",   "termin",          "priorytet",
    "public",        "weryfikuj",     "faktura",         "kontrahenta", "tresc",           "komentarz",
    "myFiles_count"};

// Child elements by local name; the text of each is its leading run of text and CDATA.
ZeltraFields zeltra_item_fields(const pugi::xml_node& element);
// (task number, the list row with the task's record laid over it).
Result<std::pair<std::string, ZeltraFields>> zeltra_task_read(const ZeltraClient& client, std::string_view external_id,
                                                              std::stop_token stop = {});
std::optional<std::string> zeltra_task_field_value(std::string_view name, const ZeltraFields& data);
std::vector<std::string> zeltra_task_fields_missing(const ZeltraFields& data);
Json zeltra_task_view(std::string_view number, const ZeltraFields& data);

struct ZeltraUpdate {
  std::optional<std::string> subject;
  std::optional<std::string> due;
  std::optional<std::string> task_type;
  std::optional<bool> urgent;
  std::optional<std::string> body;
  std::optional<std::string> comment;
  std::optional<std::string> comment_add;
};
Result<ZeltraUpdate> zeltra_update_from_json(const Json& value);

using ZeltraChangeMap = std::vector<std::pair<std::string, std::string>>;
// The 31 prefixed entries; values taken from `changes` are removed from it.
std::string zeltra_update_form_fields(std::string_view number, ZeltraChangeMap& changes, const ZeltraFields& data);

// ---- commands -----------------------------------------------------------------------------

Result<Json> zeltra_task_get(store::Store& store, std::int64_t ticket_id, std::int64_t connector_id);
Result<Json> zeltra_task_update(App& app, store::Store& store, std::int64_t ticket_id, std::int64_t connector_id,
                                ZeltraUpdate change);

}  // namespace torvelle::connectors
