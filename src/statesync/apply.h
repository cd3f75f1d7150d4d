// The apply of merged fields: every stored winning value that the local tables do not hold yet is
// written into them, kind by kind, under the checks of the program's editors, and what the
// tables then hold is recorded per field. Runs inside the merge's transaction on the connection
// of a caller that holds the Store lock. Each object's group of fields runs under a savepoint: a
// refusal or a constraint of the local tables undoes that group alone, which stays unapplied and
// is reported among the context's failures; a storage failure ends the apply.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "lib/error.h"
#include "mail/mail_rules.h"
#include "statesync/records.h"
#include "store/sqlite.h"
#include "tickets/ticket_rules.h"

namespace torvelle::statesync {

// One object's unapplied fields, ascending by name.
using FieldList = std::vector<std::pair<std::string, Json>>;

Status apply_sync_fields(SyncContext& ctx);

// The handlers, each giving the object's field map after its writes, or none after a deletion or
// when the object is gone here.
Result<std::optional<FieldMap>> apply_ticket_fields(SyncContext& ctx, std::int64_t ticket_id, const FieldList& fields);
Result<std::optional<FieldMap>> note_apply(store::Connection& conn, std::int64_t account_id, std::int64_t note_id,
                                           const FieldList& fields);
Result<std::optional<FieldMap>> sla_settings_apply(SyncContext& ctx, std::int64_t local_id, const FieldList& fields);
Result<std::optional<FieldMap>> mail_snooze_apply(SyncContext& ctx, std::int64_t snooze_id, const FieldList& fields);
Result<std::optional<FieldMap>> folder_ai_apply(store::Connection& conn, std::int64_t account_id,
                                                std::int64_t folder_id, const FieldList& fields);
Result<std::optional<FieldMap>> ticket_rule_apply(store::Connection& conn, std::int64_t rule_id, std::string_view key,
                                                  const FieldList& fields);
// A ticket rule read from its synced fields (kind "tr", profile-wide) and checked like an edit.
Result<tickets::WireRule> ticket_rule_wire_read(store::Connection& conn, std::string_view rule_key);
Result<std::optional<FieldMap>> company_apply(store::Connection& conn, std::int64_t company_id,
                                              const FieldList& fields);
Result<std::optional<FieldMap>> contact_apply(SyncContext& ctx, std::int64_t client_id, const FieldList& fields);
Result<std::optional<FieldMap>> knowledge_apply(SyncContext& ctx, std::string_view kind, std::int64_t entry_id,
                                                const FieldList& fields);
Result<std::optional<FieldMap>> reply_template_apply(SyncContext& ctx, std::string_view kind,
                                                     std::int64_t template_id, const FieldList& fields);
Result<std::optional<FieldMap>> mail_rule_apply(SyncContext& ctx, std::int64_t rule_id, std::string_view key,
                                                const FieldList& fields);

// The contact with that address (compared trimmed and Unicode lower-cased), created when none has it.
Result<std::int64_t> client_find_or_create_by_email(SyncContext& ctx, std::string_view address);
// The account's reply-time settings as synced ({"cfg": ...}; empty while never changed here) and
// their base time stamp.
Result<std::pair<FieldMap, std::int64_t>> sla_settings_fields(store::Connection& conn, std::int64_t account_id);

// ---- mail rules ---------------------------------------------------------------------------
struct MailRuleWire {
  std::string field;
  std::string pattern;
  std::optional<std::int64_t> prio;
  std::optional<std::string> move;
  std::vector<std::string> sources;
  bool ticket = false;
  bool flag = false;
  std::optional<std::int64_t> label;
  std::vector<std::string> cats;
  std::int64_t pos = 0;
};
struct ResolvedMailRule {
  std::string pattern;
  std::optional<std::int64_t> move_to;
  std::vector<std::int64_t> sources;
  std::vector<std::int64_t> categories;
  mail::RuleMissing missing;
};
// Why a synced rule cannot be used here.
struct MailRuleRejected {
  std::string reason;
};

Result<MailRuleWire> mail_rule_fields(store::Connection& conn, std::int64_t account_id, std::string_view key);
Result<std::variant<ResolvedMailRule, MailRuleRejected>> mail_rule_resolve(store::Connection& conn,
                                                                           std::int64_t account_id,
                                                                           const MailRuleWire& wire);
std::string folder_ids_json(const std::vector<std::int64_t>& ids);
// Equal apart from the position (categories compared ignoring letter case).
bool mail_rule_same_content(const std::optional<FieldMap>& a, const std::optional<FieldMap>& b);

}  // namespace torvelle::statesync
