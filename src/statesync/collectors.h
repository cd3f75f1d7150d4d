// The local objects of each synced kind read into their synced form (field maps), all of them or
// the one asked for; the apply reads an object back through these after writing it, and the
// capture of local changes compares them with what was last synced. Local texts that are not
// valid UTF-8 are read with U+FFFD in place of the bad bytes. On a connection the caller holds
// under the Store lock; they fail only with a database error.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/error.h"
#include "statesync/records.h"
#include "store/sqlite.h"

namespace torvelle::statesync {

struct CapturedObject {
  std::int64_t local_id = 0;
  // The stored key (sync_key column, message id, folder path or e-mail key), when there is one.
  std::optional<std::string> key;
  FieldMap fields;
  std::int64_t base_ms = 0;
  // Companies: the path of the client folder. Notes: the ticket.
  std::optional<std::string> folder_path;
  std::optional<std::int64_t> ticket_id;
};

struct ConnectorLink {
  std::int64_t local_id = 0;
  std::int64_t connector_id = 0;
  std::string kind;
  std::string external_id;
  std::string parent;
};
// The connector_maps rows of the given kinds (fixed names, never outside text).
Result<std::vector<ConnectorLink>> connector_links_load(store::Connection& conn,
                                                        const std::vector<std::string_view>& kinds,
                                                        std::optional<std::int64_t> local_id);

// The same for the local ids of a range (every one without a range).
Result<std::vector<ConnectorLink>> connector_links_in(store::Connection& conn,
                                                      const std::vector<std::string_view>& kinds,
                                                      std::optional<IdRange> range);

Result<std::vector<CapturedObject>> collect_company_fields(store::Connection& conn, std::optional<std::int64_t> only);
// The companies of a range (every one without a range).
Result<std::vector<CapturedObject>> collect_company_fields_in(store::Connection& conn, std::optional<IdRange> range);
Result<std::vector<CapturedObject>> collect_contact_fields(store::Connection& conn, std::optional<std::int64_t> only);
// The same contacts handed to `visit` one at a time as they are read. `visit` may write the record
// store (not the contacts or companies the read goes over); its error ends the read.
Status collect_contact_fields_each(store::Connection& conn, std::optional<std::int64_t> only,
                                   const std::function<Status(CapturedObject&)>& visit);
// collect_contact_fields_each over the contacts of a range (all of them without one).
Status collect_contact_fields_in(store::Connection& conn, std::optional<IdRange> range,
                                 const std::function<Status(CapturedObject&)>& visit);
Result<std::vector<CapturedObject>> collect_note_fields(store::Connection& conn, std::int64_t account_id,
                                                        std::optional<std::int64_t> only);
Result<std::vector<CapturedObject>> collect_note_fields_in(store::Connection& conn, std::int64_t account_id,
                                                           std::optional<IdRange> range);
Result<std::vector<CapturedObject>> collect_mail_snooze_fields(store::Connection& conn, std::int64_t account_id,
                                                               std::optional<std::int64_t> only);
Result<std::optional<std::string>> folder_path_by_id(store::Connection& conn, std::int64_t account_id,
                                                     std::int64_t folder_id);
Result<std::vector<CapturedObject>> collect_mail_rule_fields(store::Connection& conn, std::int64_t account_id,
                                                             std::optional<std::int64_t> only);
Result<std::vector<CapturedObject>> collect_ticket_rule_fields(store::Connection& conn,
                                                               std::optional<std::int64_t> only);
// Reply templates (`templates`) or knowledge entries of one scope: the account's, or the
// profile's when `per_account` is false.
Result<std::vector<CapturedObject>> collect_template_fields(bool templates, store::Connection& conn, bool per_account,
                                                            std::int64_t account_id, std::optional<std::int64_t> only);
Result<std::vector<CapturedObject>> collect_folder_ai_fields(store::Connection& conn, std::int64_t account_id,
                                                             std::optional<std::int64_t> only);

// A text usable as a key: 1 to 600 bytes without control characters.
bool is_valid_sync_key(std::string_view key);

}  // namespace torvelle::statesync
