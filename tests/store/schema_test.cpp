// The schema a new database reaches, compared with the expected schema written out as data:
// every table with its columns in physical order, foreign keys, unique constraints and
// WITHOUT ROWID, every index, trigger and full-text table with its exact statement.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "store/migrations.h"
#include "store/store.h"
#include "store_fixture.h"
#include "support/temp_dir.h"

namespace torvelle::store {
namespace {

struct ColSpec {
  const char* name;
  // The declared type is compared as text, so INT in place of INTEGER counts as a difference. That
  // matters for keys: a single column declared exactly INTEGER PRIMARY KEY becomes an alias of the
  // rowid, which other integer type names do not.
  const char* type;
  // What the column declares, not what SQLite enforces. settings.key is false although it is the
  // primary key, because SQLite does not add NOT NULL to the key of an ordinary table. For the key
  // of a WITHOUT ROWID table the test adds it by itself.
  bool notnull;
  // The text has the quotes of the SQL literal: "''" is a default of the empty string, "30" is a
  // number and "'auto'" is a word. A null pointer and "''" are different expectations, as a NOT
  // NULL column without a default must be given in each INSERT.
  const char* dflt;  // the default's SQL literal, nullptr for none
  // Counts from 1 in key order, which decides which lookups the key's index can serve. In
  // spoof_trusted the columns sender, kind and domain have 1, 2 and 3, so the index helps a search
  // by sender or by sender and kind, but not one by domain alone.
  int pk;            // position in the primary key, 0 when not part of it
  // Empty also for some columns that do hold another table's id. saved_searches.folder_id and
  // category_id have no reference because a trigger clears them and records the reason in gone,
  // and account_id in sync_fields, sync_entities, sync_refs and sync_outbox is cleaned up by the
  // trigger sync_account_removed. Adding a row with an unknown id to such a column raises no
  // error.
  const char* ref;   // "table.column ACTION", empty when the column references nothing
};

// One expected table. AUTOINCREMENT has no field here and is covered by a test of its own, and
// indexes made by CREATE INDEX are listed in kIndexes.
struct TableSpec {
  const char* name;
  // Such a table stores its rows in the primary key's own tree and has no rowid. It therefore
  // needs a declared primary key, and the entries marked true have one.
  bool without_rowid;
  // The position in this vector is part of the expectation. ALTER TABLE ADD COLUMN puts a column
  // last, so a column that a script adds in that way belongs at the end of its table's list, not
  // next to the related ones.
  std::vector<ColSpec> cols;
  // Just UNIQUE constraints from the CREATE TABLE statement count here. mail_categories has two
  // single-column ones, name_key and keyword, while folders has one over two columns,
  // "account_id,path", written without a space because the test joins the names that way. The
  // unique name_key of ticket_rules comes from CREATE UNIQUE INDEX and so is found in kIndexes,
  // with an empty list here.
  std::vector<std::string> unique;  // column lists joined with commas
};

// One index made by its own CREATE INDEX statement. Indexes that SQLite makes by itself for UNIQUE
// and PRIMARY KEY have no SQL text and cannot be listed this way.
struct IndexSpec {
  const char* name;
  // Must agree with the table named inside sql: the test builds its lookup key from this field and
  // compares it with tbl_name in sqlite_schema, so a mismatch is reported as a missing and an
  // unexpected index.
  const char* table;
  // The whole statement is compared, so the order of columns, UNIQUE, expressions and a WHERE
  // condition are all pinned. In reply_templates_scope_name the expression coalesce(account_id, 0)
  // is needed because a unique index treats two NULLs as different: without it, two templates with
  // account_id NULL could have the same name_key.
  const char* sql;
};

// One expected trigger. The test reads the triggers' text and does not run them; their effects are
// checked in schema_rules_test.cpp for a part of them.
struct TriggerSpec {
  const char* name;
  // The table whose changes fire the trigger, which is often not the one it writes to:
  // attachment_gallery_insert is listed under messages, since an insert there is what starts it.
  const char* table;
  // Event, column list, WHEN condition and body are all part of the comparison. The column list
  // decides what wakes the trigger. For example, attachment_gallery_update names attachments and
  // body_html, so marking a message as seen does not rebuild its gallery rows.
  const char* sql;
};

// One expected full-text table. There is no table field, because for a virtual table sqlite_schema
// gives the table's own name as tbl_name.
struct FtsSpec {
  const char* name;
  // The tokenizer options belong to the expectation, because they decide which words match. Text
  // already indexed keeps the tokens made at the time it was added, so a change of options needs
  // the index to be rebuilt.
  const char* sql;
};

// The order of the tables does not matter, but the order of the columns inside each one does. The
// ON DELETE actions hold the ownership rules: deleting an account removes its folders, these
// remove their messages, and a ticket takes its notes and events with it. A deleted ticket leaves
// its messages in place with ticket_id NULL. tickets.client_id is the one reference with NO
// ACTION, so a client that has tickets cannot be deleted.
const TableSpec kTables[] = {
    {"settings", false, {
      {"key", "TEXT", false, nullptr, 1, ""},
      {"value", "TEXT", true, nullptr, 0, ""},
    }, {}},
    {"accounts", false, {
      {"id", "INTEGER", false, nullptr, 1, ""},
      {"name", "TEXT", true, nullptr, 0, ""},
      {"email", "TEXT", true, nullptr, 0, ""},
      {"username", "TEXT", true, nullptr, 0, ""},
      {"imap_host", "TEXT", true, nullptr, 0, ""},
      {"imap_port", "INTEGER", true, nullptr, 0, ""},
      {"imap_security", "TEXT", true, nullptr, 0, ""},
      {"smtp_host", "TEXT", true, nullptr, 0, ""},
      {"smtp_port", "INTEGER", true, nullptr, 0, ""},
      {"smtp_security", "TEXT", true, nullptr, 0, ""},
      {"signature", "TEXT", true, "''", 0, ""},
      {"instructions", "TEXT", true, "''", 0, ""},
      {"categories", "TEXT", true, "'[\"Awaria\",\"Reklamacja\",\"Oferta\",\"Faktura\",\"Inne\"]'", 0, ""},
      {"sla", "TEXT", true, "'{\"1\":60,\"2\":240,\"3\":2880}'", 0, ""},
      {"ai_enabled", "INTEGER", true, "0", 0, ""},
      {"ai_model", "TEXT", true, "''", 0, ""},
      {"save_sent", "INTEGER", true, "1", 0, ""},
      {"last_sync", "INTEGER", false, nullptr, 0, ""},
      {"last_error", "TEXT", false, nullptr, 0, ""},
      {"sync_days", "INTEGER", true, "30", 0, ""},
      {"ticket_days", "INTEGER", true, "14", 0, ""},
      {"ai_mode", "TEXT", true, "'auto'", 0, ""},
      {"ai_skip_read_elsewhere", "INTEGER", true, "1", 0, ""},
      {"quota_used", "INTEGER", false, nullptr, 0, ""},
      {"quota_limit", "INTEGER", false, nullptr, 0, ""},
      {"quota_messages", "INTEGER", false, nullptr, 0, ""},
      {"quota_messages_limit", "INTEGER", false, nullptr, 0, ""},
      {"on_close", "TEXT", true, "'nothing'", 0, ""},
      {"on_close_folder", "INTEGER", false, nullptr, 0, "folders.id SET NULL"},
      {"keep_local_copy", "INTEGER", true, "1", 0, ""},
      {"delete_mode", "TEXT", true, "'trash'", 0, ""},
      {"include_sent", "INTEGER", true, "0", 0, ""},
      {"ai_apply", "TEXT", true, "'direct'", 0, ""},
      {"auto_history", "INTEGER", true, "1", 0, ""},
      {"history_note_seen", "INTEGER", true, "0", 0, ""},
      {"followup_days", "INTEGER", true, "3", 0, ""},
      {"followup_workdays", "INTEGER", true, "1", 0, ""},
      {"sla_on", "INTEGER", true, "1", 0, ""},
      {"sla_next", "TEXT", true, "'{\"0\":960,\"1\":240,\"2\":480,\"3\":960}'", 0, ""},
      {"sla_work", "INTEGER", true, "1", 0, ""},
      {"work_hours", "TEXT", true, "'{\"days\":[1,2,3,4,5],\"from\":480,\"to\":960}'", 0, ""},
      {"sla_notify", "INTEGER", true, "1", 0, ""},
      {"sla_at", "INTEGER", false, nullptr, 0, ""},
      {"sync_interval", "INTEGER", true, "120", 0, ""},
    }, {}},
    {"folders", false, {
      {"id", "INTEGER", false, nullptr, 1, ""},
      {"account_id", "INTEGER", true, nullptr, 0, "accounts.id CASCADE"},
      {"path", "TEXT", true, nullptr, 0, ""},
      {"name", "TEXT", true, nullptr, 0, ""},
      {"delimiter", "TEXT", false, nullptr, 0, ""},
      {"role", "TEXT", false, nullptr, 0, ""},
      {"selectable", "INTEGER", true, "1", 0, ""},
      {"watch", "INTEGER", true, "0", 0, ""},
      {"analyze", "INTEGER", true, "0", 0, ""},
      {"uidvalidity", "INTEGER", false, nullptr, 0, ""},
      {"last_uid", "INTEGER", true, "0", 0, ""},
      {"mode", "TEXT", true, "'off'", 0, ""},
      {"explicit", "INTEGER", true, "0", 0, ""},
      {"inherit", "INTEGER", true, "0", 0, ""},
      {"client_branch", "INTEGER", true, "0", 0, ""},
      {"parent_path", "TEXT", false, nullptr, 0, ""},
      {"depth", "INTEGER", true, "0", 0, ""},
      {"oldest_uid", "INTEGER", true, "0", 0, ""},
      {"history_done", "INTEGER", true, "0", 0, ""},
      {"status_messages", "INTEGER", false, nullptr, 0, ""},
      {"status_uidnext", "INTEGER", false, nullptr, 0, ""},
      {"flags_at", "INTEGER", false, nullptr, 0, ""},
      {"ticket_policy", "TEXT", true, "'all'", 0, ""},
      {"permanent_flags", "TEXT", false, nullptr, 0, ""},
      {"highest_modseq", "INTEGER", false, nullptr, 0, ""},
      {"ai_instructions", "TEXT", true, "''", 0, ""},
      {"ai_instructions_at", "INTEGER", false, nullptr, 0, ""},
      {"detected_role", "TEXT", false, nullptr, 0, ""},
      {"detected_by", "TEXT", true, "''", 0, ""},
      {"role_primary", "INTEGER", true, "0", 0, ""},
    }, {"account_id,path"}},
    {"folder_roles", false, {
      {"account_id", "INTEGER", true, nullptr, 1, "accounts.id CASCADE"},
      {"role", "TEXT", true, nullptr, 2, ""},
      {"path", "TEXT", true, nullptr, 0, ""},
    }, {}},
    {"folder_looks", false, {
      {"account_id", "INTEGER", true, nullptr, 1, "accounts.id CASCADE"},
      {"path", "TEXT", true, nullptr, 2, ""},
      {"icon", "TEXT", true, "''", 0, ""},
      {"color", "TEXT", true, "''", 0, ""},
    }, {}},
    {"favorite_groups", false, {
      {"id", "INTEGER", false, nullptr, 1, ""},
      {"name", "TEXT", true, nullptr, 0, ""},
      {"color", "TEXT", false, nullptr, 0, ""},
      {"emoji", "TEXT", true, "''", 0, ""},
      {"position", "INTEGER", true, "0", 0, ""},
      {"created_at", "INTEGER", true, "0", 0, ""},
    }, {}},
    {"favorite_folders", false, {
      {"group_id", "INTEGER", true, nullptr, 1, "favorite_groups.id CASCADE"},
      {"folder_id", "INTEGER", true, nullptr, 2, "folders.id CASCADE"},
      {"position", "INTEGER", true, "0", 0, ""},
    }, {}},
    {"saved_searches", false, {
      {"id", "INTEGER", false, nullptr, 1, ""},
      {"name", "TEXT", true, nullptr, 0, ""},
      {"position", "INTEGER", true, "0", 0, ""},
      {"count_mode", "TEXT", true, "'unread'", 0, ""},
      {"text", "TEXT", true, "''", 0, ""},
      {"from_text", "TEXT", true, "''", 0, ""},
      {"account_id", "INTEGER", false, nullptr, 0, "accounts.id CASCADE"},
      {"folder_id", "INTEGER", false, nullptr, 0, ""},
      {"unread", "INTEGER", true, "0", 0, ""},
      {"attachments", "INTEGER", true, "0", 0, ""},
      {"flagged", "INTEGER", true, "0", 0, ""},
      {"category_id", "INTEGER", false, nullptr, 0, ""},
      {"newer_days", "INTEGER", false, nullptr, 0, ""},
      {"older_days", "INTEGER", false, nullptr, 0, ""},
      {"gone", "TEXT", true, "''", 0, ""},
      {"created_at", "INTEGER", true, "0", 0, ""},
    }, {}},
    {"messages", false, {
      {"id", "INTEGER", false, nullptr, 1, ""},
      {"folder_id", "INTEGER", true, nullptr, 0, "folders.id CASCADE"},
      {"uid", "INTEGER", true, nullptr, 0, ""},
      {"ticket_id", "INTEGER", false, nullptr, 0, "tickets.id SET NULL"},
      {"threaded", "INTEGER", true, "0", 0, ""},
      {"message_id", "TEXT", false, nullptr, 0, ""},
      {"in_reply_to", "TEXT", false, nullptr, 0, ""},
      {"refs", "TEXT", true, "''", 0, ""},
      {"subject", "TEXT", true, nullptr, 0, ""},
      {"from_name", "TEXT", true, nullptr, 0, ""},
      {"from_addr", "TEXT", true, nullptr, 0, ""},
      {"to_addrs", "TEXT", true, nullptr, 0, ""},
      {"cc_addrs", "TEXT", true, "''", 0, ""},
      {"date", "INTEGER", true, nullptr, 0, ""},
      {"seen", "INTEGER", true, "0", 0, ""},
      {"answered", "INTEGER", true, "0", 0, ""},
      {"outgoing", "INTEGER", true, "0", 0, ""},
      {"is_list", "INTEGER", true, "0", 0, ""},
      {"preview", "TEXT", true, nullptr, 0, ""},
      {"body_text", "TEXT", true, nullptr, 0, ""},
      {"body_html", "TEXT", true, nullptr, 0, ""},
      {"attachments", "TEXT", true, "'[]'", 0, ""},
      {"has_body", "INTEGER", true, "1", 0, ""},
      {"body_size", "INTEGER", true, "0", 0, ""},
      {"size", "INTEGER", true, "0", 0, ""},
      {"partial", "INTEGER", true, "0", 0, ""},
      {"backlog", "INTEGER", true, "0", 0, ""},
      {"rules_done", "INTEGER", true, "0", 0, ""},
      {"read_elsewhere", "INTEGER", true, "0", 0, ""},
      {"local_only", "INTEGER", true, "0", 0, ""},
      {"no_ticket", "TEXT", false, nullptr, 0, ""},
      {"no_ticket_note", "TEXT", false, nullptr, 0, ""},
      {"flagged", "INTEGER", true, "0", 0, ""},
      {"forwarded", "INTEGER", true, "0", 0, ""},
      {"label", "INTEGER", true, "0", 0, ""},
      {"label_local", "INTEGER", true, "0", 0, ""},
      {"importance", "INTEGER", true, "0", 0, ""},
      {"has_attachments", "INTEGER", true, "0", 0, ""},
      {"from_history", "INTEGER", true, "0", 0, ""},
      {"body_pending", "INTEGER", true, "0", 0, ""},
      {"first_sync", "INTEGER", true, "0", 0, ""},
      {"bcc_addrs", "TEXT", true, "''", 0, ""},
      {"merged_from", "INTEGER", false, nullptr, 0, ""},
      {"fwd_attached", "TEXT", true, "''", 0, ""},
      {"fwd_name", "TEXT", false, nullptr, 0, ""},
      {"fwd_addr", "TEXT", false, nullptr, 0, ""},
      {"fwd_subject", "TEXT", false, nullptr, 0, ""},
      {"fwd_date", "TEXT", false, nullptr, 0, ""},
      {"mdn_to", "TEXT", false, nullptr, 0, ""},
      {"mdn_same_domain", "INTEGER", true, "0", 0, ""},
      {"mdn_state", "TEXT", true, "''", 0, ""},
    }, {"folder_id,uid"}},
    {"mail_categories", false, {
      {"id", "INTEGER", false, nullptr, 1, ""},
      {"name", "TEXT", true, nullptr, 0, ""},
      {"name_key", "TEXT", true, nullptr, 0, ""},
      {"keyword", "TEXT", true, nullptr, 0, ""},
      {"color", "TEXT", false, nullptr, 0, ""},
      {"created_at", "INTEGER", true, "0", 0, ""},
    }, {"name_key", "keyword"}},
    {"message_categories", true, {
      {"message_id", "INTEGER", true, nullptr, 1, "messages.id CASCADE"},
      {"category_id", "INTEGER", true, nullptr, 2, "mail_categories.id CASCADE"},
      {"local", "INTEGER", true, "0", 0, ""},
    }, {}},
    {"attachment_gallery", true, {
      {"message_id", "INTEGER", true, nullptr, 1, "messages.id CASCADE"},
      {"idx", "INTEGER", true, nullptr, 2, ""},
      {"name", "TEXT", true, nullptr, 0, ""},
      {"size", "INTEGER", true, nullptr, 0, ""},
      {"mime", "TEXT", true, nullptr, 0, ""},
      {"cid_html", "INTEGER", true, "0", 0, ""},
    }, {}},
    {"attachment_texts", false, {
      {"id", "INTEGER", false, nullptr, 1, ""},
      {"message_id", "INTEGER", true, nullptr, 0, "messages.id CASCADE"},
      {"name", "TEXT", true, nullptr, 0, ""},
      {"text", "TEXT", true, nullptr, 0, ""},
    }, {}},
    {"flag_jobs", false, {
      {"message_id", "INTEGER", true, nullptr, 1, "messages.id CASCADE"},
      {"flag", "TEXT", true, nullptr, 2, ""},
      {"value", "INTEGER", true, nullptr, 0, ""},
      {"queued_at", "INTEGER", true, nullptr, 0, ""},
      {"attempts", "INTEGER", true, "0", 0, ""},
      {"error", "TEXT", false, nullptr, 0, ""},
    }, {}},
    {"message_auth", false, {
      {"message_id", "INTEGER", false, nullptr, 1, "messages.id CASCADE"},
      {"reply_to", "TEXT", true, "''", 0, ""},
      {"auth", "TEXT", true, "''", 0, ""},
    }, {}},
    {"message_unsubscribe", false, {
      {"message_id", "INTEGER", false, nullptr, 1, "messages.id CASCADE"},
      {"links", "TEXT", true, "''", 0, ""},
      {"post", "TEXT", true, "''", 0, ""},
    }, {}},
    {"message_translations", false, {
      {"message_id", "INTEGER", true, nullptr, 1, "messages.id CASCADE"},
      {"lang", "TEXT", true, nullptr, 2, ""},
      {"source_lang", "TEXT", true, "''", 0, ""},
      {"text", "TEXT", true, nullptr, 0, ""},
      {"model", "TEXT", true, "''", 0, ""},
      {"created_at", "INTEGER", true, nullptr, 0, ""},
      {"source_hash", "TEXT", true, nullptr, 0, ""},
      {"truncated", "INTEGER", true, "0", 0, ""},
    }, {}},
    {"invites", false, {
      {"message_id", "INTEGER", false, nullptr, 1, "messages.id CASCADE"},
      {"ics", "TEXT", true, nullptr, 0, ""},
    }, {}},
    {"mail_snoozes", false, {
      {"id", "INTEGER", false, nullptr, 1, ""},
      {"account_id", "INTEGER", true, nullptr, 0, "accounts.id CASCADE"},
      {"msgid", "TEXT", true, nullptr, 0, ""},
      {"until", "INTEGER", false, nullptr, 0, ""},
      {"notified", "INTEGER", false, nullptr, 0, ""},
      {"updated_at", "INTEGER", true, "0", 0, ""},
    }, {"account_id,msgid"}},
    {"pending_sent", false, {
      {"id", "INTEGER", false, nullptr, 1, ""},
      {"account_id", "INTEGER", true, nullptr, 0, "accounts.id CASCADE"},
      {"subject", "TEXT", true, "''", 0, ""},
      {"raw", "BLOB", true, nullptr, 0, ""},
      {"created_at", "INTEGER", true, nullptr, 0, ""},
    }, {}},
    {"mdn_receipts", false, {
      {"id", "INTEGER", false, nullptr, 1, ""},
      {"account_id", "INTEGER", true, nullptr, 0, "accounts.id CASCADE"},
      {"original_message_id", "TEXT", true, nullptr, 0, ""},
      {"reporter", "TEXT", true, nullptr, 0, ""},
      {"disposition", "TEXT", true, "'displayed'", 0, ""},
      {"at", "INTEGER", true, nullptr, 0, ""},
      {"report_id", "INTEGER", false, nullptr, 0, "messages.id SET NULL"},
    }, {"account_id,original_message_id,reporter"}},
    {"tickets", false, {
      {"id", "INTEGER", false, nullptr, 1, ""},
      {"account_id", "INTEGER", true, nullptr, 0, "accounts.id CASCADE"},
      {"client_id", "INTEGER", false, nullptr, 0, "clients.id NO ACTION"},
      {"subject", "TEXT", true, nullptr, 0, ""},
      {"norm_subject", "TEXT", true, nullptr, 0, ""},
      {"priority", "INTEGER", true, "0", 0, ""},
      {"status", "TEXT", true, "'new'", 0, ""},
      {"category", "TEXT", true, "''", 0, ""},
      {"due", "INTEGER", false, nullptr, 0, ""},
      {"due_manual", "INTEGER", true, "0", 0, ""},
      {"summary", "TEXT", true, "''", 0, ""},
      {"why", "TEXT", true, "''", 0, ""},
      {"next_step", "TEXT", true, "''", 0, ""},
      {"assessed_by", "TEXT", true, "''", 0, ""},
      {"snoozed_until", "INTEGER", false, nullptr, 0, ""},
      {"created_at", "INTEGER", true, nullptr, 0, ""},
      {"updated_at", "INTEGER", true, nullptr, 0, ""},
      {"last_message_at", "INTEGER", true, nullptr, 0, ""},
      {"last_incoming_at", "INTEGER", false, nullptr, 0, ""},
      {"company_id", "INTEGER", false, nullptr, 0, "companies.id SET NULL"},
      {"ai_due", "INTEGER", false, nullptr, 0, ""},
      {"notified_at", "INTEGER", false, nullptr, 0, ""},
      {"notified_priority", "INTEGER", false, nullptr, 0, ""},
      {"trashed_status", "TEXT", false, nullptr, 0, ""},
      {"followup_until", "INTEGER", false, nullptr, 0, ""},
      {"followup_off_for", "INTEGER", false, nullptr, 0, ""},
      {"reply_start", "INTEGER", false, nullptr, 0, ""},
      {"reply_first", "INTEGER", true, "0", 0, ""},
      {"reply_paused", "INTEGER", true, "0", 0, ""},
      {"reply_paused_at", "INTEGER", false, nullptr, 0, ""},
      {"reply_total", "INTEGER", true, "0", 0, ""},
      {"reply_due", "INTEGER", false, nullptr, 0, ""},
      {"reply_warned", "INTEGER", true, "0", 0, ""},
      {"forwarded_by_name", "TEXT", false, nullptr, 0, ""},
      {"forwarded_by_addr", "TEXT", false, nullptr, 0, ""},
      {"mood", "TEXT", true, "''", 0, ""},
      {"mood_reason", "TEXT", true, "''", 0, ""},
      {"mood_source", "TEXT", true, "''", 0, ""},
      {"mood_msg", "INTEGER", false, nullptr, 0, ""},
      {"mood_raised", "INTEGER", true, "0", 0, ""},
      {"snooze_notified", "INTEGER", false, nullptr, 0, ""},
      {"closed_at", "INTEGER", false, nullptr, 0, ""},
      {"rules_msg", "TEXT", false, nullptr, 0, ""},
      {"rules_sync", "TEXT", true, "''", 0, ""},
      {"rule_template", "TEXT", true, "''", 0, ""},
      {"followup_muted", "INTEGER", true, "0", 0, ""},
      {"resolved_at", "INTEGER", false, nullptr, 0, ""},
      {"resolved_reason", "TEXT", true, "''", 0, ""},
      {"resolved_source", "TEXT", true, "''", 0, ""},
      {"resolved_off", "INTEGER", false, nullptr, 0, ""},
    }, {}},
    {"ticket_events", false, {
      {"id", "INTEGER", false, nullptr, 1, ""},
      {"ticket_id", "INTEGER", true, nullptr, 0, "tickets.id CASCADE"},
      {"at", "INTEGER", true, nullptr, 0, ""},
      {"actor", "TEXT", true, nullptr, 0, ""},
      {"what", "TEXT", true, nullptr, 0, ""},
    }, {}},
    {"notes", false, {
      {"id", "INTEGER", false, nullptr, 1, ""},
      {"ticket_id", "INTEGER", true, nullptr, 0, "tickets.id CASCADE"},
      {"at", "INTEGER", true, nullptr, 0, ""},
      {"author", "TEXT", true, nullptr, 0, ""},
      {"text", "TEXT", true, nullptr, 0, ""},
      {"sync_key", "TEXT", false, nullptr, 0, ""},
      {"origin", "TEXT", true, "''", 0, ""},
      {"edited", "INTEGER", false, nullptr, 0, ""},
    }, {}},
    {"ticket_aliases", false, {
      {"old_id", "INTEGER", false, nullptr, 1, ""},
      {"ticket_id", "INTEGER", true, nullptr, 0, "tickets.id CASCADE"},
      {"account_id", "INTEGER", true, nullptr, 0, ""},
      {"subject", "TEXT", true, "''", 0, ""},
      {"merged_at", "INTEGER", true, nullptr, 0, ""},
    }, {}},
    {"ticket_duplicates", true, {
      {"lo", "INTEGER", true, nullptr, 1, "tickets.id CASCADE"},
      {"hi", "INTEGER", true, nullptr, 2, "tickets.id CASCADE"},
      {"score", "REAL", true, "0", 0, ""},
      {"found_at", "INTEGER", true, nullptr, 0, ""},
      {"dismissed", "INTEGER", true, "0", 0, ""},
    }, {}},
    {"ticket_dup_checks", false, {
      {"ticket_id", "INTEGER", false, nullptr, 1, "tickets.id CASCADE"},
      {"last_message_at", "INTEGER", true, nullptr, 0, ""},
      {"checked_at", "INTEGER", true, nullptr, 0, ""},
    }, {}},
    {"ticket_summaries", false, {
      {"ticket_id", "INTEGER", false, nullptr, 1, "tickets.id CASCADE"},
      {"reported", "TEXT", true, nullptr, 0, ""},
      {"answered", "TEXT", true, nullptr, 0, ""},
      {"open_items", "TEXT", true, nullptr, 0, ""},
      {"model", "TEXT", true, nullptr, 0, ""},
      {"created_at", "INTEGER", true, nullptr, 0, ""},
      {"msg_count", "INTEGER", true, nullptr, 0, ""},
      {"last_at", "INTEGER", true, nullptr, 0, ""},
    }, {}},
    {"reply_log", false, {
      {"id", "INTEGER", false, nullptr, 1, ""},
      {"ticket_id", "INTEGER", true, nullptr, 0, "tickets.id CASCADE"},
      {"account_id", "INTEGER", true, nullptr, 0, "accounts.id CASCADE"},
      {"priority", "INTEGER", true, nullptr, 0, ""},
      {"first", "INTEGER", true, nullptr, 0, ""},
      {"started_at", "INTEGER", true, nullptr, 0, ""},
      {"due_at", "INTEGER", false, nullptr, 0, ""},
      {"ended_at", "INTEGER", true, nullptr, 0, ""},
      {"met", "INTEGER", true, nullptr, 0, ""},
    }, {}},
    {"close_jobs", false, {
      {"id", "INTEGER", false, nullptr, 1, ""},
      {"ticket_id", "INTEGER", true, nullptr, 0, "tickets.id CASCADE"},
      {"action", "TEXT", true, nullptr, 0, ""},
      {"queued_at", "INTEGER", true, nullptr, 0, ""},
      {"done_at", "INTEGER", false, nullptr, 0, ""},
      {"error", "TEXT", false, nullptr, 0, ""},
    }, {}},
    {"trash_checks", true, {
      {"ticket_id", "INTEGER", true, nullptr, 1, "tickets.id CASCADE"},
      {"message_key", "TEXT", true, nullptr, 2, ""},
    }, {}},
    {"dismissed_threads", false, {
      {"account_id", "INTEGER", true, nullptr, 1, "accounts.id CASCADE"},
      {"message_key", "TEXT", true, nullptr, 2, ""},
      {"at", "INTEGER", true, nullptr, 0, ""},
    }, {}},
    {"ticket_rules", false, {
      {"id", "INTEGER", false, nullptr, 1, ""},
      {"name", "TEXT", true, nullptr, 0, ""},
      {"name_key", "TEXT", true, nullptr, 0, ""},
      {"enabled", "INTEGER", true, "1", 0, ""},
      {"match_all", "INTEGER", true, "1", 0, ""},
      {"conditions", "TEXT", true, "'[]'", 0, ""},
      {"actions", "TEXT", true, "'{}'", 0, ""},
      {"position", "INTEGER", true, "0", 0, ""},
      {"sync_key", "TEXT", false, nullptr, 0, ""},
      {"created_at", "INTEGER", true, nullptr, 0, ""},
      {"updated_at", "INTEGER", true, nullptr, 0, ""},
    }, {}},
    {"clients", false, {
      {"id", "INTEGER", false, nullptr, 1, ""},
      {"email", "TEXT", true, nullptr, 0, ""},
      {"name", "TEXT", true, nullptr, 0, ""},
      {"domain", "TEXT", true, nullptr, 0, ""},
      {"company_id", "INTEGER", false, nullptr, 0, "companies.id SET NULL"},
      {"role", "TEXT", true, "''", 0, ""},
      {"phone", "TEXT", true, "''", 0, ""},
      {"notes", "TEXT", true, "''", 0, ""},
      {"default_priority", "INTEGER", false, nullptr, 0, ""},
      {"vip", "INTEGER", true, "0", 0, ""},
      {"ignored", "INTEGER", true, "0", 0, ""},
      {"added", "INTEGER", true, "0", 0, ""},
    }, {"email"}},
    {"companies", false, {
      {"id", "INTEGER", false, nullptr, 1, ""},
      {"name", "TEXT", true, nullptr, 0, ""},
      {"domains", "TEXT", true, "'[]'", 0, ""},
      {"folder_id", "INTEGER", false, nullptr, 0, "folders.id SET NULL"},
      {"phone", "TEXT", true, "''", 0, ""},
      {"address", "TEXT", true, "''", 0, ""},
      {"tax_id", "TEXT", true, "''", 0, ""},
      {"website", "TEXT", true, "''", 0, ""},
      {"notes", "TEXT", true, "''", 0, ""},
      {"default_priority", "INTEGER", false, nullptr, 0, ""},
      {"sla", "TEXT", false, nullptr, 0, ""},
      {"created_at", "INTEGER", true, nullptr, 0, ""},
      {"updated_at", "INTEGER", true, nullptr, 0, ""},
      {"ignored", "INTEGER", true, "0", 0, ""},
      {"sync_key", "TEXT", false, nullptr, 0, ""},
    }, {}},
    {"contact_notes", false, {
      {"email", "TEXT", false, nullptr, 1, ""},
      {"note", "TEXT", true, "''", 0, ""},
      {"muted", "INTEGER", true, "0", 0, ""},
      {"updated_at", "INTEGER", true, nullptr, 0, ""},
    }, {}},
    {"rules", false, {
      {"id", "INTEGER", false, nullptr, 1, ""},
      {"account_id", "INTEGER", true, nullptr, 0, "accounts.id CASCADE"},
      {"field", "TEXT", true, nullptr, 0, ""},
      {"pattern", "TEXT", true, nullptr, 0, ""},
      {"priority", "INTEGER", false, nullptr, 0, ""},
      {"move_to", "INTEGER", false, nullptr, 0, "folders.id SET NULL"},
      {"sources", "TEXT", true, "'[]'", 0, ""},
      {"last_error", "TEXT", false, nullptr, 0, ""},
      {"last_error_at", "INTEGER", false, nullptr, 0, ""},
      {"create_ticket", "INTEGER", true, "0", 0, ""},
      {"set_flag", "INTEGER", true, "0", 0, ""},
      {"set_label", "INTEGER", false, nullptr, 0, ""},
      {"sync_key", "TEXT", false, nullptr, 0, ""},
      {"position", "INTEGER", true, "0", 0, ""},
      {"from_other", "INTEGER", true, "0", 0, ""},
      {"sync_missing", "TEXT", false, nullptr, 0, ""},
    }, {}},
    {"rule_categories", true, {
      {"rule_id", "INTEGER", true, nullptr, 1, "rules.id CASCADE"},
      {"category_id", "INTEGER", true, nullptr, 2, "mail_categories.id CASCADE"},
    }, {}},
    {"rule_moves", false, {
      {"account_id", "INTEGER", true, nullptr, 1, "accounts.id CASCADE"},
      {"message_key", "TEXT", true, nullptr, 2, ""},
      {"rule_id", "INTEGER", false, nullptr, 0, ""},
      {"at", "INTEGER", true, nullptr, 0, ""},
    }, {}},
    {"reply_templates", false, {
      {"id", "INTEGER", false, nullptr, 1, ""},
      {"account_id", "INTEGER", false, nullptr, 0, "accounts.id CASCADE"},
      {"name", "TEXT", true, nullptr, 0, ""},
      {"name_key", "TEXT", true, nullptr, 0, ""},
      {"body", "TEXT", true, nullptr, 0, ""},
      {"shortcut", "TEXT", true, "''", 0, ""},
      {"position", "INTEGER", true, "0", 0, ""},
      {"created_at", "INTEGER", true, nullptr, 0, ""},
      {"updated_at", "INTEGER", true, nullptr, 0, ""},
      {"sync_key", "TEXT", false, nullptr, 0, ""},
    }, {}},
    {"knowledge", false, {
      {"id", "INTEGER", false, nullptr, 1, ""},
      {"account_id", "INTEGER", false, nullptr, 0, "accounts.id CASCADE"},
      {"title", "TEXT", true, nullptr, 0, ""},
      {"title_key", "TEXT", true, nullptr, 0, ""},
      {"body", "TEXT", true, nullptr, 0, ""},
      {"created_at", "INTEGER", true, nullptr, 0, ""},
      {"updated_at", "INTEGER", true, nullptr, 0, ""},
      {"sync_key", "TEXT", false, nullptr, 0, ""},
    }, {}},
    {"unsubscribed", false, {
      {"sender", "TEXT", false, nullptr, 1, ""},
      {"at", "INTEGER", true, nullptr, 0, ""},
      {"method", "TEXT", true, nullptr, 0, ""},
      {"target", "TEXT", true, "''", 0, ""},
    }, {}},
    {"remote_image_senders", false, {
      {"addr", "TEXT", false, nullptr, 1, ""},
      {"added_at", "INTEGER", true, nullptr, 0, ""},
    }, {}},
    {"spoof_trusted", false, {
      {"sender", "TEXT", true, nullptr, 1, ""},
      {"kind", "TEXT", true, nullptr, 2, ""},
      {"domain", "TEXT", true, nullptr, 3, ""},
      {"added_at", "INTEGER", true, nullptr, 0, ""},
    }, {}},
    {"ai_state", false, {
      {"ticket_id", "INTEGER", false, nullptr, 1, "tickets.id CASCADE"},
      {"analyzed_at", "INTEGER", false, nullptr, 0, ""},
      {"model", "TEXT", true, "''", 0, ""},
      {"needs_reply", "INTEGER", false, nullptr, 0, ""},
      {"incoming_count", "INTEGER", true, "0", 0, ""},
      {"error", "TEXT", false, nullptr, 0, ""},
      {"error_at", "INTEGER", false, nullptr, 0, ""},
    }, {}},
    {"ai_proposals", false, {
      {"ticket_id", "INTEGER", false, nullptr, 1, "tickets.id CASCADE"},
      {"created_at", "INTEGER", true, nullptr, 0, ""},
      {"model", "TEXT", true, nullptr, 0, ""},
      {"status", "TEXT", true, "'pending'", 0, ""},
      {"priority", "INTEGER", true, nullptr, 0, ""},
      {"category", "TEXT", true, nullptr, 0, ""},
      {"summary", "TEXT", true, nullptr, 0, ""},
      {"why", "TEXT", true, nullptr, 0, ""},
      {"next_step", "TEXT", true, nullptr, 0, ""},
      {"due", "INTEGER", false, nullptr, 0, ""},
      {"needs_reply", "INTEGER", true, nullptr, 0, ""},
      {"cur_priority", "INTEGER", true, nullptr, 0, ""},
      {"cur_category", "TEXT", true, nullptr, 0, ""},
      {"cur_summary", "TEXT", true, nullptr, 0, ""},
      {"cur_why", "TEXT", true, nullptr, 0, ""},
      {"cur_next_step", "TEXT", true, nullptr, 0, ""},
      {"cur_due", "INTEGER", false, nullptr, 0, ""},
      {"incoming_count", "INTEGER", true, nullptr, 0, ""},
      {"input_tokens", "INTEGER", true, "0", 0, ""},
      {"output_tokens", "INTEGER", true, "0", 0, ""},
      {"resolved_at", "INTEGER", false, nullptr, 0, ""},
    }, {}},
    {"ai_queue", false, {
      {"ticket_id", "INTEGER", false, nullptr, 1, "tickets.id CASCADE"},
      {"queued_at", "INTEGER", true, nullptr, 0, ""},
      {"state", "TEXT", true, "'queued'", 0, ""},
      {"error", "TEXT", false, nullptr, 0, ""},
      {"finished_at", "INTEGER", false, nullptr, 0, ""},
    }, {}},
    {"ai_triage", false, {
      {"message_id", "INTEGER", false, nullptr, 1, "messages.id CASCADE"},
      {"account_id", "INTEGER", true, nullptr, 0, "accounts.id CASCADE"},
      {"created_at", "INTEGER", true, nullptr, 0, ""},
      {"status", "TEXT", true, nullptr, 0, ""},
      {"model", "TEXT", true, "''", 0, ""},
      {"priority", "INTEGER", true, "0", 0, ""},
      {"category", "TEXT", true, "''", 0, ""},
      {"summary", "TEXT", true, "''", 0, ""},
      {"why", "TEXT", true, "''", 0, ""},
      {"next_step", "TEXT", true, "''", 0, ""},
      {"due", "INTEGER", false, nullptr, 0, ""},
      {"needs_reply", "INTEGER", true, "0", 0, ""},
      {"input_tokens", "INTEGER", true, "0", 0, ""},
      {"output_tokens", "INTEGER", true, "0", 0, ""},
      {"error", "TEXT", false, nullptr, 0, ""},
    }, {}},
    {"mcp_pending", false, {
      {"id", "INTEGER", false, nullptr, 1, ""},
      {"created_at", "INTEGER", true, nullptr, 0, ""},
      {"kind", "TEXT", true, nullptr, 0, ""},
      {"payload", "TEXT", true, nullptr, 0, ""},
      {"status", "TEXT", true, "'pending'", 0, ""},
      {"resolved_at", "INTEGER", false, nullptr, 0, ""},
    }, {}},
    {"mcp_log", false, {
      {"id", "INTEGER", false, nullptr, 1, ""},
      {"at", "INTEGER", true, nullptr, 0, ""},
      {"tool", "TEXT", true, nullptr, 0, ""},
      {"args", "TEXT", true, nullptr, 0, ""},
      {"ok", "INTEGER", true, nullptr, 0, ""},
      {"error", "TEXT", false, nullptr, 0, ""},
    }, {}},
    {"outbox", false, {
      {"id", "INTEGER", false, nullptr, 1, ""},
      {"account_id", "INTEGER", true, nullptr, 0, "accounts.id CASCADE"},
      {"kind", "TEXT", true, nullptr, 0, ""},
      {"send_at", "INTEGER", true, nullptr, 0, ""},
      {"input", "TEXT", true, nullptr, 0, ""},
      {"status", "TEXT", true, "'waiting'", 0, ""},
      {"error", "TEXT", false, nullptr, 0, ""},
      {"created_at", "INTEGER", true, nullptr, 0, ""},
    }, {}},
    {"payments", false, {
      {"id", "INTEGER", false, nullptr, 1, ""},
      {"account_id", "INTEGER", true, nullptr, 0, "accounts.id CASCADE"},
      {"msgid", "TEXT", true, nullptr, 0, ""},
      {"message_id", "INTEGER", false, nullptr, 0, "messages.id SET NULL"},
      {"subject", "TEXT", true, "''", 0, ""},
      {"sender", "TEXT", true, "''", 0, ""},
      {"issuer", "TEXT", true, "''", 0, ""},
      {"amount", "INTEGER", false, nullptr, 0, ""},
      {"currency", "TEXT", true, "''", 0, ""},
      {"due", "TEXT", false, nullptr, 0, ""},
      {"doc_number", "TEXT", true, "''", 0, ""},
      {"bank_account", "TEXT", true, "''", 0, ""},
      {"received_at", "INTEGER", true, nullptr, 0, ""},
      {"status", "TEXT", true, "'open'", 0, ""},
      {"auto_ignored", "INTEGER", true, "0", 0, ""},
      {"source", "TEXT", true, "'local'", 0, ""},
      {"edited", "INTEGER", true, "0", 0, ""},
      {"ai_state", "TEXT", true, "''", 0, ""},
      {"ai_tries", "INTEGER", true, "0", 0, ""},
      {"reminded_before", "TEXT", true, "''", 0, ""},
      {"reminded_due", "TEXT", true, "''", 0, ""},
      {"created_at", "INTEGER", true, nullptr, 0, ""},
      {"updated_at", "INTEGER", true, nullptr, 0, ""},
    }, {"account_id,msgid"}},
    {"payment_recheck", false, {
      {"message_id", "INTEGER", false, nullptr, 1, "messages.id CASCADE"},
    }, {}},
    {"connectors", false, {
      {"id", "INTEGER", false, nullptr, 1, ""},
      {"kind", "TEXT", true, nullptr, 0, ""},
      {"name", "TEXT", true, nullptr, 0, ""},
      {"account_id", "INTEGER", false, nullptr, 0, "accounts.id CASCADE"},
      {"config", "TEXT", true, "'{}'", 0, ""},
      {"enabled", "INTEGER", true, "1", 0, ""},
      {"auto_complete", "INTEGER", true, "0", 0, ""},
    }, {}},
    {"ticket_links", false, {
      {"ticket_id", "INTEGER", true, nullptr, 1, "tickets.id CASCADE"},
      {"connector_id", "INTEGER", true, nullptr, 2, "connectors.id CASCADE"},
      {"external_id", "TEXT", true, nullptr, 0, ""},
      {"url", "TEXT", false, nullptr, 0, ""},
      {"status", "TEXT", true, "''", 0, ""},
      {"done", "INTEGER", true, "0", 0, ""},
      {"last_checked", "INTEGER", false, nullptr, 0, ""},
      {"last_error", "TEXT", false, nullptr, 0, ""},
    }, {}},
    {"connector_maps", true, {
      {"connector_id", "INTEGER", true, nullptr, 1, "connectors.id CASCADE"},
      {"kind", "TEXT", true, nullptr, 2, ""},
      {"local_id", "INTEGER", true, nullptr, 3, ""},
      {"external_id", "TEXT", true, nullptr, 0, ""},
      {"parent", "TEXT", true, "''", 0, ""},
      {"updated_at", "INTEGER", true, nullptr, 0, ""},
    }, {}},
    {"sync_accounts", false, {
      {"account_id", "INTEGER", false, nullptr, 1, "accounts.id CASCADE"},
      {"enabled", "INTEGER", true, "0", 0, ""},
      {"limit_bytes", "INTEGER", true, "104857600", 0, ""},
      {"folder_path", "TEXT", false, nullptr, 0, ""},
      {"uidvalidity", "INTEGER", false, nullptr, 0, ""},
      {"last_uid", "INTEGER", true, "0", 0, ""},
      {"bad_uids", "TEXT", true, "'[]'", 0, ""},
      {"seq", "INTEGER", true, "0", 0, ""},
      {"initialized", "INTEGER", true, "0", 0, ""},
      {"entries", "INTEGER", false, nullptr, 0, ""},
      {"size", "INTEGER", false, nullptr, 0, ""},
      {"last_sync", "INTEGER", false, nullptr, 0, ""},
      {"last_error", "TEXT", false, nullptr, 0, ""},
      {"warning", "TEXT", false, nullptr, 0, ""},
      {"scan_message", "INTEGER", true, "0", 0, ""},
      {"scan_ticket", "INTEGER", true, "0", 0, ""},
      {"sync_vip", "INTEGER", true, "1", 0, ""},
      {"sync_tickets", "INTEGER", true, "1", 0, ""},
      {"sync_rules", "INTEGER", true, "0", 0, ""},
      {"uid_kinds", "TEXT", true, "'{}'", 0, ""},
      {"other_cats", "INTEGER", true, "0", 0, ""},
      {"other_host", "TEXT", false, nullptr, 0, ""},
      {"other_at", "INTEGER", false, nullptr, 0, ""},
      {"other_devices", "INTEGER", true, "0", 0, ""},
      {"other_checked", "INTEGER", false, nullptr, 0, ""},
      {"hint_dismissed", "INTEGER", true, "0", 0, ""},
      {"sync_knowledge", "INTEGER", true, "0", 0, ""},
      {"captured_changes", "INTEGER", false, nullptr, 0, ""},
    }, {}},
    {"sync_fields", false, {
      {"account_id", "INTEGER", true, nullptr, 1, ""},
      {"kind", "TEXT", true, nullptr, 2, ""},
      {"key", "TEXT", true, nullptr, 3, ""},
      {"field", "TEXT", true, nullptr, 4, ""},
      {"value", "TEXT", true, nullptr, 0, ""},
      {"ts", "INTEGER", true, nullptr, 0, ""},
      {"dev", "TEXT", true, nullptr, 0, ""},
      {"last", "TEXT", false, nullptr, 0, ""},
    }, {}},
    {"sync_entities", false, {
      {"account_id", "INTEGER", true, nullptr, 1, ""},
      {"kind", "TEXT", true, nullptr, 2, ""},
      {"key", "TEXT", true, nullptr, 3, ""},
      {"local_id", "INTEGER", false, nullptr, 0, ""},
      {"alias_of", "TEXT", false, nullptr, 0, ""},
      {"refs", "TEXT", true, "'[]'", 0, ""},
      {"waiting_since", "INTEGER", false, nullptr, 0, ""},
    }, {}},
    {"sync_refs", false, {
      {"account_id", "INTEGER", true, nullptr, 1, ""},
      {"ref", "TEXT", true, nullptr, 2, ""},
      {"key", "TEXT", true, nullptr, 3, ""},
    }, {}},
    {"sync_changes", false, {
      {"n", "INTEGER", true, nullptr, 0, ""},
    }, {}},
    {"sync_outbox", false, {
      {"account_id", "INTEGER", true, nullptr, 1, ""},
      {"kind", "TEXT", true, nullptr, 2, ""},
      {"key", "TEXT", true, nullptr, 3, ""},
      {"field", "TEXT", true, nullptr, 4, ""},
      {"ts", "INTEGER", true, nullptr, 0, ""},
    }, {}},
    {"vacation", false, {
      {"account_id", "INTEGER", false, nullptr, 1, "accounts.id CASCADE"},
      {"enabled", "INTEGER", true, "0", 0, ""},
      {"start_date", "TEXT", true, "''", 0, ""},
      {"end_date", "TEXT", true, "''", 0, ""},
      {"subject", "TEXT", true, "''", 0, ""},
      {"body", "TEXT", true, "''", 0, ""},
      {"days", "INTEGER", true, "4", 0, ""},
      {"known_only", "INTEGER", true, "0", 0, ""},
      {"mode", "TEXT", true, "''", 0, ""},
      {"server_on", "INTEGER", true, "0", 0, ""},
      {"server_dates", "INTEGER", true, "0", 0, ""},
      {"enabled_at", "INTEGER", true, "0", 0, ""},
      {"note", "TEXT", true, "''", 0, ""},
    }, {}},
    {"vacation_queue", false, {
      {"message_id", "INTEGER", false, nullptr, 1, "messages.id CASCADE"},
      {"account_id", "INTEGER", true, nullptr, 0, "accounts.id CASCADE"},
      {"added", "INTEGER", true, nullptr, 0, ""},
    }, {}},
    {"vacation_replied", true, {
      {"account_id", "INTEGER", true, nullptr, 1, "accounts.id CASCADE"},
      {"sender", "TEXT", true, nullptr, 2, ""},
      {"at", "INTEGER", true, nullptr, 0, ""},
    }, {}},
    {"vacation_sent", true, {
      {"message_id", "TEXT", false, nullptr, 1, ""},
      {"at", "INTEGER", true, nullptr, 0, ""},
    }, {}},
    {"invite_answers", false, {
      {"account_id", "INTEGER", true, nullptr, 1, "accounts.id CASCADE"},
      {"uid", "TEXT", true, nullptr, 2, ""},
      {"partstat", "TEXT", true, nullptr, 0, ""},
      {"sequence", "INTEGER", true, "0", 0, ""},
      {"answered_at", "INTEGER", true, nullptr, 0, ""},
    }, {}},
};

// SQLite does not index the referencing side of a foreign key by itself, and deleting a parent row
// has to look up its children. Several entries serve that lookup where the primary key cannot: the
// key of ticket_duplicates starts with lo, so finding rows by hi needs ticket_duplicates_hi, and
// favorite_folders_folder does the same for folder_id. Entries with a WHERE clause, such as
// messages_unseen, hold just the matching rows, and a query can use them only if its own
// conditions imply that clause.
const IndexSpec kIndexes[] = {
    {"favorite_folders_folder", "favorite_folders",
       "CREATE INDEX favorite_folders_folder ON favorite_folders (folder_id);"},
    {"messages_ticket", "messages",
       "CREATE INDEX messages_ticket ON messages (ticket_id);"},
    {"messages_msgid", "messages",
       "CREATE INDEX messages_msgid ON messages (message_id);"},
    {"messages_folder_date", "messages",
       "CREATE INDEX messages_folder_date ON messages (folder_id, date);"},
    {"messages_body", "messages",
       "CREATE INDEX messages_body ON messages (has_body, date);"},
    {"messages_date", "messages",
       "CREATE INDEX messages_date ON messages (date, id);"},
    {"messages_flagged", "messages",
       "CREATE INDEX messages_flagged ON messages (folder_id, seen) WHERE flagged = 1;"},
    {"messages_body_pending", "messages",
       "CREATE INDEX messages_body_pending ON messages (folder_id, date) WHERE "
       "body_pending = 1;"},
    {"messages_from", "messages",
       "CREATE INDEX messages_from ON messages (from_addr, folder_id, date);"},
    {"messages_unseen", "messages",
       "CREATE INDEX messages_unseen ON messages (folder_id, date) WHERE seen = 0;"},
    {"message_categories_category", "message_categories",
       "CREATE INDEX message_categories_category ON message_categories (category_id, "
       "message_id);"},
    {"attachment_texts_message", "attachment_texts",
       "CREATE INDEX attachment_texts_message ON attachment_texts (message_id);"},
    {"mail_snoozes_until", "mail_snoozes",
       "CREATE INDEX mail_snoozes_until ON mail_snoozes (until) WHERE until IS NOT NULL;"},
    {"tickets_open", "tickets",
       "CREATE INDEX tickets_open ON tickets (status, priority);"},
    {"tickets_company", "tickets",
       "CREATE INDEX tickets_company ON tickets (company_id);"},
    {"tickets_client", "tickets",
       "CREATE INDEX tickets_client ON tickets (client_id);"},
    {"tickets_closed_at", "tickets",
       "CREATE INDEX tickets_closed_at ON tickets (closed_at);"},
    {"tickets_last_message", "tickets",
       "CREATE INDEX tickets_last_message ON tickets (last_message_at);"},
    {"tickets_reply_due", "tickets",
       "CREATE INDEX tickets_reply_due ON tickets (reply_due);"},
    {"tickets_upset", "tickets",
       "CREATE INDEX tickets_upset ON tickets (last_incoming_at) WHERE mood = 'upset';"},
    {"notes_sync_key", "notes",
       "CREATE INDEX notes_sync_key ON notes (sync_key);"},
    {"ticket_aliases_ticket", "ticket_aliases",
       "CREATE INDEX ticket_aliases_ticket ON ticket_aliases (ticket_id);"},
    {"ticket_duplicates_hi", "ticket_duplicates",
       "CREATE INDEX ticket_duplicates_hi ON ticket_duplicates (hi);"},
    {"reply_log_ended", "reply_log",
       "CREATE INDEX reply_log_ended ON reply_log (ended_at);"},
    {"ticket_rules_name", "ticket_rules",
       "CREATE UNIQUE INDEX ticket_rules_name ON ticket_rules (name_key);"},
    {"companies_folder", "companies",
       "CREATE INDEX companies_folder ON companies (folder_id);"},
    {"rule_categories_category", "rule_categories",
       "CREATE INDEX rule_categories_category ON rule_categories (category_id);"},
    {"reply_templates_scope_name", "reply_templates",
       "CREATE UNIQUE INDEX reply_templates_scope_name ON reply_templates "
       "(coalesce(account_id, 0), name_key);"},
    {"reply_templates_name", "reply_templates",
       "CREATE INDEX reply_templates_name ON reply_templates (name_key);"},
    {"knowledge_scope_title", "knowledge",
       "CREATE UNIQUE INDEX knowledge_scope_title ON knowledge (coalesce(account_id, 0), "
       "title_key);"},
    {"knowledge_title", "knowledge",
       "CREATE INDEX knowledge_title ON knowledge (title_key);"},
    {"outbox_due", "outbox",
       "CREATE INDEX outbox_due ON outbox(status, send_at);"},
    {"payments_status_due", "payments",
       "CREATE INDEX payments_status_due ON payments (status, due);"},
    {"payments_sender", "payments",
       "CREATE INDEX payments_sender ON payments (sender);"},
    {"payments_sender_received", "payments",
       "CREATE INDEX payments_sender_received ON payments (sender, received_at, id);"},
    {"sync_entities_local", "sync_entities",
       "CREATE INDEX sync_entities_local ON sync_entities (account_id, kind, local_id);"},
    {"vacation_queue_account", "vacation_queue",
       "CREATE INDEX vacation_queue_account ON vacation_queue (account_id);"},
};

// Twenty tables have an insert, an update and a delete trigger that add 1 to sync_changes.n, which
// makes 60; twelve more do other work, 72 in total. Some of the counting triggers are narrowed: on
// messages they need a ticket_id before or after the change, and on tickets the update names its
// columns. closed_at is not among those, so the write made by tickets_closed_at_update is not
// counted as a second change. A new column that must move the counter on such a table has to be
// added to its list.
const TriggerSpec kTriggers[] = {
    {"saved_searches_folder_gone", "folders",
       "CREATE TRIGGER saved_searches_folder_gone AFTER DELETE ON folders BEGIN UPDATE "
       "saved_searches SET folder_id = NULL, gone = 'folder' WHERE folder_id = OLD.id; "
       "END;"},
    {"saved_searches_category_gone", "mail_categories",
       "CREATE TRIGGER saved_searches_category_gone AFTER DELETE ON mail_categories BEGIN "
       "UPDATE saved_searches SET category_id = NULL, gone = 'category' WHERE category_id "
       "= OLD.id; END;"},
    {"attachment_gallery_insert", "messages",
       "CREATE TRIGGER attachment_gallery_insert AFTER INSERT ON messages WHEN "
       "NEW.attachments NOT IN ('', '[]') BEGIN INSERT OR REPLACE INTO attachment_gallery "
       "(message_id, idx, name, size, mime, cid_html) SELECT NEW.id, CAST(j.key AS "
       "INTEGER), coalesce(json_extract(j.value, '$.name'), ''), "
       "coalesce(json_extract(j.value, '$.size'), 0), "
       "lower(coalesce(json_extract(j.value, '$.mime'), '')), instr(NEW.body_html, "
       "'cid:') > 0 FROM json_each(CASE WHEN json_valid(NEW.attachments) THEN CASE WHEN "
       "json_type(NEW.attachments) = 'array' THEN NEW.attachments ELSE '[]' END ELSE '[]' "
       "END) j WHERE j.type = 'object'; END;"},
    {"attachment_gallery_update", "messages",
       "CREATE TRIGGER attachment_gallery_update AFTER UPDATE OF attachments, body_html "
       "ON messages WHEN NEW.attachments IS NOT OLD.attachments OR NEW.body_html <> '' "
       "BEGIN DELETE FROM attachment_gallery WHERE message_id = NEW.id; INSERT OR REPLACE "
       "INTO attachment_gallery (message_id, idx, name, size, mime, cid_html) SELECT "
       "NEW.id, CAST(j.key AS INTEGER), coalesce(json_extract(j.value, '$.name'), ''), "
       "coalesce(json_extract(j.value, '$.size'), 0), "
       "lower(coalesce(json_extract(j.value, '$.mime'), '')), instr(NEW.body_html, "
       "'cid:') > 0 FROM json_each(CASE WHEN json_valid(NEW.attachments) THEN CASE WHEN "
       "json_type(NEW.attachments) = 'array' THEN NEW.attachments ELSE '[]' END ELSE '[]' "
       "END) j WHERE j.type = 'object'; END;"},
    {"mail_index_insert", "messages",
       "CREATE TRIGGER mail_index_insert AFTER INSERT ON messages BEGIN INSERT OR REPLACE "
       "INTO mail_index (rowid, addrs, subject, body) VALUES (new.id, "
       "replace(replace(new.from_name || ' ' || new.from_addr || ' ' || new.to_addrs || ' "
       "' || new.cc_addrs, 'ł', 'l'), 'Ł', 'L'), replace(replace(new.subject, 'ł', 'l'), "
       "'Ł', 'L'), replace(replace(substr(new.body_text, 1, 200000), 'ł', 'l'), 'Ł', "
       "'L')); END;"},
    {"mail_index_update", "messages",
       "CREATE TRIGGER mail_index_update AFTER UPDATE OF subject, from_name, from_addr, "
       "to_addrs, cc_addrs, body_text ON messages BEGIN INSERT OR REPLACE INTO mail_index "
       "(rowid, addrs, subject, body) VALUES (new.id, replace(replace(new.from_name || ' "
       "' || new.from_addr || ' ' || new.to_addrs || ' ' || new.cc_addrs, 'ł', 'l'), 'Ł', "
       "'L'), replace(replace(new.subject, 'ł', 'l'), 'Ł', 'L'), "
       "replace(replace(substr(new.body_text, 1, 200000), 'ł', 'l'), 'Ł', 'L')); END;"},
    {"mail_index_delete", "messages",
       "CREATE TRIGGER mail_index_delete AFTER DELETE ON messages BEGIN DELETE FROM "
       "mail_index WHERE rowid = old.id; END;"},
    {"attachment_index_insert", "attachment_texts",
       "CREATE TRIGGER attachment_index_insert AFTER INSERT ON attachment_texts BEGIN "
       "INSERT OR REPLACE INTO attachment_index (rowid, text) VALUES (new.id, "
       "replace(replace(new.text, 'ł', 'l'), 'Ł', 'L')); END;"},
    {"attachment_index_delete", "attachment_texts",
       "CREATE TRIGGER attachment_index_delete AFTER DELETE ON attachment_texts BEGIN "
       "DELETE FROM attachment_index WHERE rowid = old.id; END;"},
    {"tickets_closed_at_update", "tickets",
       "CREATE TRIGGER tickets_closed_at_update AFTER UPDATE OF status ON tickets WHEN "
       "NEW.status IS NOT OLD.status BEGIN UPDATE tickets SET closed_at = CASE WHEN "
       "NEW.status = 'closed' THEN CAST(strftime('%s', 'now') AS INTEGER) END WHERE id = "
       "NEW.id; END;"},
    {"tickets_closed_at_insert", "tickets",
       "CREATE TRIGGER tickets_closed_at_insert AFTER INSERT ON tickets WHEN NEW.status = "
       "'closed' AND NEW.closed_at IS NULL BEGIN UPDATE tickets SET closed_at = "
       "NEW.last_message_at WHERE id = NEW.id; END;"},
    {"sync_changes_tickets_insert", "tickets",
       "CREATE TRIGGER sync_changes_tickets_insert AFTER INSERT ON tickets BEGIN UPDATE "
       "sync_changes SET n = n + 1; END;"},
    {"sync_changes_tickets_update", "tickets",
       "CREATE TRIGGER sync_changes_tickets_update AFTER UPDATE OF status, priority, category, "
       "client_id, company_id, snoozed_until, due, due_manual, summary, rule_template, "
       "rules_sync, followup_until, followup_off_for, followup_muted, resolved_at, resolved_off, "
       "account_id ON tickets BEGIN UPDATE sync_changes SET n = n + 1; END;"},
    {"sync_changes_tickets_delete", "tickets",
       "CREATE TRIGGER sync_changes_tickets_delete AFTER DELETE ON tickets BEGIN UPDATE "
       "sync_changes SET n = n + 1; END;"},
    {"sync_changes_messages_insert", "messages",
       "CREATE TRIGGER sync_changes_messages_insert AFTER INSERT ON messages WHEN NEW.ticket_id "
       "IS NOT NULL BEGIN UPDATE sync_changes SET n = n + 1; END;"},
    {"sync_changes_messages_update", "messages",
       "CREATE TRIGGER sync_changes_messages_update AFTER UPDATE OF ticket_id, folder_id, "
       "message_id, merged_from, date ON messages WHEN NEW.ticket_id IS NOT NULL OR "
       "OLD.ticket_id IS NOT NULL BEGIN UPDATE sync_changes SET n = n + 1; END;"},
    {"sync_changes_messages_delete", "messages",
       "CREATE TRIGGER sync_changes_messages_delete AFTER DELETE ON messages WHEN OLD.ticket_id "
       "IS NOT NULL BEGIN UPDATE sync_changes SET n = n + 1; END;"},
    {"sync_changes_notes_insert", "notes",
       "CREATE TRIGGER sync_changes_notes_insert AFTER INSERT ON notes BEGIN UPDATE sync_changes "
       "SET n = n + 1; END;"},
    {"sync_changes_notes_update", "notes",
       "CREATE TRIGGER sync_changes_notes_update AFTER UPDATE ON notes BEGIN UPDATE sync_changes "
       "SET n = n + 1; END;"},
    {"sync_changes_notes_delete", "notes",
       "CREATE TRIGGER sync_changes_notes_delete AFTER DELETE ON notes BEGIN UPDATE sync_changes "
       "SET n = n + 1; END;"},
    {"sync_changes_clients_insert", "clients",
       "CREATE TRIGGER sync_changes_clients_insert AFTER INSERT ON clients BEGIN UPDATE "
       "sync_changes SET n = n + 1; END;"},
    {"sync_changes_clients_update", "clients",
       "CREATE TRIGGER sync_changes_clients_update AFTER UPDATE ON clients BEGIN UPDATE "
       "sync_changes SET n = n + 1; END;"},
    {"sync_changes_clients_delete", "clients",
       "CREATE TRIGGER sync_changes_clients_delete AFTER DELETE ON clients BEGIN UPDATE "
       "sync_changes SET n = n + 1; END;"},
    {"sync_changes_companies_insert", "companies",
       "CREATE TRIGGER sync_changes_companies_insert AFTER INSERT ON companies BEGIN UPDATE "
       "sync_changes SET n = n + 1; END;"},
    {"sync_changes_companies_update", "companies",
       "CREATE TRIGGER sync_changes_companies_update AFTER UPDATE ON companies BEGIN UPDATE "
       "sync_changes SET n = n + 1; END;"},
    {"sync_changes_companies_delete", "companies",
       "CREATE TRIGGER sync_changes_companies_delete AFTER DELETE ON companies BEGIN UPDATE "
       "sync_changes SET n = n + 1; END;"},
    {"sync_changes_mail_snoozes_insert", "mail_snoozes",
       "CREATE TRIGGER sync_changes_mail_snoozes_insert AFTER INSERT ON mail_snoozes BEGIN "
       "UPDATE sync_changes SET n = n + 1; END;"},
    {"sync_changes_mail_snoozes_update", "mail_snoozes",
       "CREATE TRIGGER sync_changes_mail_snoozes_update AFTER UPDATE ON mail_snoozes BEGIN "
       "UPDATE sync_changes SET n = n + 1; END;"},
    {"sync_changes_mail_snoozes_delete", "mail_snoozes",
       "CREATE TRIGGER sync_changes_mail_snoozes_delete AFTER DELETE ON mail_snoozes BEGIN "
       "UPDATE sync_changes SET n = n + 1; END;"},
    {"sync_changes_rules_insert", "rules",
       "CREATE TRIGGER sync_changes_rules_insert AFTER INSERT ON rules BEGIN UPDATE sync_changes "
       "SET n = n + 1; END;"},
    {"sync_changes_rules_update", "rules",
       "CREATE TRIGGER sync_changes_rules_update AFTER UPDATE ON rules BEGIN UPDATE sync_changes "
       "SET n = n + 1; END;"},
    {"sync_changes_rules_delete", "rules",
       "CREATE TRIGGER sync_changes_rules_delete AFTER DELETE ON rules BEGIN UPDATE sync_changes "
       "SET n = n + 1; END;"},
    {"sync_changes_rule_categories_insert", "rule_categories",
       "CREATE TRIGGER sync_changes_rule_categories_insert AFTER INSERT ON rule_categories BEGIN "
       "UPDATE sync_changes SET n = n + 1; END;"},
    {"sync_changes_rule_categories_update", "rule_categories",
       "CREATE TRIGGER sync_changes_rule_categories_update AFTER UPDATE ON rule_categories BEGIN "
       "UPDATE sync_changes SET n = n + 1; END;"},
    {"sync_changes_rule_categories_delete", "rule_categories",
       "CREATE TRIGGER sync_changes_rule_categories_delete AFTER DELETE ON rule_categories BEGIN "
       "UPDATE sync_changes SET n = n + 1; END;"},
    {"sync_changes_mail_categories_insert", "mail_categories",
       "CREATE TRIGGER sync_changes_mail_categories_insert AFTER INSERT ON mail_categories BEGIN "
       "UPDATE sync_changes SET n = n + 1; END;"},
    {"sync_changes_mail_categories_update", "mail_categories",
       "CREATE TRIGGER sync_changes_mail_categories_update AFTER UPDATE ON mail_categories BEGIN "
       "UPDATE sync_changes SET n = n + 1; END;"},
    {"sync_changes_mail_categories_delete", "mail_categories",
       "CREATE TRIGGER sync_changes_mail_categories_delete AFTER DELETE ON mail_categories BEGIN "
       "UPDATE sync_changes SET n = n + 1; END;"},
    {"sync_changes_ticket_rules_insert", "ticket_rules",
       "CREATE TRIGGER sync_changes_ticket_rules_insert AFTER INSERT ON ticket_rules BEGIN "
       "UPDATE sync_changes SET n = n + 1; END;"},
    {"sync_changes_ticket_rules_update", "ticket_rules",
       "CREATE TRIGGER sync_changes_ticket_rules_update AFTER UPDATE ON ticket_rules BEGIN "
       "UPDATE sync_changes SET n = n + 1; END;"},
    {"sync_changes_ticket_rules_delete", "ticket_rules",
       "CREATE TRIGGER sync_changes_ticket_rules_delete AFTER DELETE ON ticket_rules BEGIN "
       "UPDATE sync_changes SET n = n + 1; END;"},
    {"sync_changes_knowledge_insert", "knowledge",
       "CREATE TRIGGER sync_changes_knowledge_insert AFTER INSERT ON knowledge BEGIN UPDATE "
       "sync_changes SET n = n + 1; END;"},
    {"sync_changes_knowledge_update", "knowledge",
       "CREATE TRIGGER sync_changes_knowledge_update AFTER UPDATE ON knowledge BEGIN UPDATE "
       "sync_changes SET n = n + 1; END;"},
    {"sync_changes_knowledge_delete", "knowledge",
       "CREATE TRIGGER sync_changes_knowledge_delete AFTER DELETE ON knowledge BEGIN UPDATE "
       "sync_changes SET n = n + 1; END;"},
    {"sync_changes_reply_templates_insert", "reply_templates",
       "CREATE TRIGGER sync_changes_reply_templates_insert AFTER INSERT ON reply_templates BEGIN "
       "UPDATE sync_changes SET n = n + 1; END;"},
    {"sync_changes_reply_templates_update", "reply_templates",
       "CREATE TRIGGER sync_changes_reply_templates_update AFTER UPDATE ON reply_templates BEGIN "
       "UPDATE sync_changes SET n = n + 1; END;"},
    {"sync_changes_reply_templates_delete", "reply_templates",
       "CREATE TRIGGER sync_changes_reply_templates_delete AFTER DELETE ON reply_templates BEGIN "
       "UPDATE sync_changes SET n = n + 1; END;"},
    {"sync_changes_ticket_links_insert", "ticket_links",
       "CREATE TRIGGER sync_changes_ticket_links_insert AFTER INSERT ON ticket_links BEGIN "
       "UPDATE sync_changes SET n = n + 1; END;"},
    {"sync_changes_ticket_links_update", "ticket_links",
       "CREATE TRIGGER sync_changes_ticket_links_update AFTER UPDATE ON ticket_links BEGIN "
       "UPDATE sync_changes SET n = n + 1; END;"},
    {"sync_changes_ticket_links_delete", "ticket_links",
       "CREATE TRIGGER sync_changes_ticket_links_delete AFTER DELETE ON ticket_links BEGIN "
       "UPDATE sync_changes SET n = n + 1; END;"},
    {"sync_changes_ticket_aliases_insert", "ticket_aliases",
       "CREATE TRIGGER sync_changes_ticket_aliases_insert AFTER INSERT ON ticket_aliases BEGIN "
       "UPDATE sync_changes SET n = n + 1; END;"},
    {"sync_changes_ticket_aliases_update", "ticket_aliases",
       "CREATE TRIGGER sync_changes_ticket_aliases_update AFTER UPDATE ON ticket_aliases BEGIN "
       "UPDATE sync_changes SET n = n + 1; END;"},
    {"sync_changes_ticket_aliases_delete", "ticket_aliases",
       "CREATE TRIGGER sync_changes_ticket_aliases_delete AFTER DELETE ON ticket_aliases BEGIN "
       "UPDATE sync_changes SET n = n + 1; END;"},
    {"sync_changes_connectors_insert", "connectors",
       "CREATE TRIGGER sync_changes_connectors_insert AFTER INSERT ON connectors BEGIN UPDATE "
       "sync_changes SET n = n + 1; END;"},
    {"sync_changes_connectors_update", "connectors",
       "CREATE TRIGGER sync_changes_connectors_update AFTER UPDATE ON connectors BEGIN UPDATE "
       "sync_changes SET n = n + 1; END;"},
    {"sync_changes_connectors_delete", "connectors",
       "CREATE TRIGGER sync_changes_connectors_delete AFTER DELETE ON connectors BEGIN UPDATE "
       "sync_changes SET n = n + 1; END;"},
    {"sync_changes_connector_maps_insert", "connector_maps",
       "CREATE TRIGGER sync_changes_connector_maps_insert AFTER INSERT ON connector_maps BEGIN "
       "UPDATE sync_changes SET n = n + 1; END;"},
    {"sync_changes_connector_maps_update", "connector_maps",
       "CREATE TRIGGER sync_changes_connector_maps_update AFTER UPDATE ON connector_maps BEGIN "
       "UPDATE sync_changes SET n = n + 1; END;"},
    {"sync_changes_connector_maps_delete", "connector_maps",
       "CREATE TRIGGER sync_changes_connector_maps_delete AFTER DELETE ON connector_maps BEGIN "
       "UPDATE sync_changes SET n = n + 1; END;"},
    {"sync_changes_folders_insert", "folders",
       "CREATE TRIGGER sync_changes_folders_insert AFTER INSERT ON folders BEGIN UPDATE "
       "sync_changes SET n = n + 1; END;"},
    {"sync_changes_folders_update", "folders",
       "CREATE TRIGGER sync_changes_folders_update AFTER UPDATE OF account_id, path, name, "
       "ai_instructions, ai_instructions_at ON folders BEGIN UPDATE sync_changes SET n = n + 1; "
       "END;"},
    {"sync_changes_folders_delete", "folders",
       "CREATE TRIGGER sync_changes_folders_delete AFTER DELETE ON folders BEGIN UPDATE "
       "sync_changes SET n = n + 1; END;"},
    {"sync_changes_accounts_insert", "accounts",
       "CREATE TRIGGER sync_changes_accounts_insert AFTER INSERT ON accounts BEGIN UPDATE "
       "sync_changes SET n = n + 1; END;"},
    {"sync_changes_accounts_update", "accounts",
       "CREATE TRIGGER sync_changes_accounts_update AFTER UPDATE OF email, sla_on, sla, "
       "sla_next, sla_work, work_hours, sla_notify, sla_at ON accounts BEGIN UPDATE sync_changes "
       "SET n = n + 1; END;"},
    {"sync_changes_accounts_delete", "accounts",
       "CREATE TRIGGER sync_changes_accounts_delete AFTER DELETE ON accounts BEGIN UPDATE "
       "sync_changes SET n = n + 1; END;"},
    {"sync_changes_sync_accounts_insert", "sync_accounts",
       "CREATE TRIGGER sync_changes_sync_accounts_insert AFTER INSERT ON sync_accounts BEGIN "
       "UPDATE sync_changes SET n = n + 1; END;"},
    {"sync_changes_sync_accounts_update", "sync_accounts",
       "CREATE TRIGGER sync_changes_sync_accounts_update AFTER UPDATE OF enabled, sync_tickets, "
       "sync_vip, sync_rules, sync_knowledge ON sync_accounts BEGIN UPDATE sync_changes SET n = "
       "n + 1; END;"},
    {"sync_changes_sync_accounts_delete", "sync_accounts",
       "CREATE TRIGGER sync_changes_sync_accounts_delete AFTER DELETE ON sync_accounts BEGIN "
       "UPDATE sync_changes SET n = n + 1; END;"},
    {"sync_changes_sync_entities_insert", "sync_entities",
       "CREATE TRIGGER sync_changes_sync_entities_insert AFTER INSERT ON sync_entities BEGIN "
       "UPDATE sync_changes SET n = n + 1; END;"},
    {"sync_changes_sync_entities_update", "sync_entities",
       "CREATE TRIGGER sync_changes_sync_entities_update AFTER UPDATE OF local_id, alias_of ON "
       "sync_entities BEGIN UPDATE sync_changes SET n = n + 1; END;"},
    {"sync_changes_sync_entities_delete", "sync_entities",
       "CREATE TRIGGER sync_changes_sync_entities_delete AFTER DELETE ON sync_entities BEGIN "
       "UPDATE sync_changes SET n = n + 1; END;"},
    {"sync_account_removed", "accounts",
       "CREATE TRIGGER sync_account_removed AFTER DELETE ON accounts BEGIN DELETE FROM "
       "sync_fields WHERE account_id = old.id; DELETE FROM sync_entities WHERE account_id "
       "= old.id; DELETE FROM sync_refs WHERE account_id = old.id; DELETE FROM "
       "sync_outbox WHERE account_id = old.id; END;"},
};

// With content = '' the index keeps tokens but no text, so a hit gives a rowid, equal to
// messages.id or attachment_texts.id, through which the text is found. contentless_delete = 1 is
// what permits the DELETE and INSERT OR REPLACE in the index triggers. remove_diacritics folds ó
// to o but leaves ł, which has no Unicode decomposition, so the triggers replace it first: 'Łódź'
// is stored as 'Lódź' and indexed as lodz. A search word needs the same replacement to match.
const FtsSpec kFullText[] = {
    {"mail_index",
       "CREATE VIRTUAL TABLE mail_index USING fts5(addrs, subject, body, content = '', "
       "contentless_delete = 1, tokenize = 'unicode61 remove_diacritics 2');"},
    {"attachment_index",
       "CREATE VIRTUAL TABLE attachment_index USING fts5(text, content = '', "
       "contentless_delete = 1, tokenize = 'unicode61 remove_diacritics 2');"},
};

class NewSchema : public ::testing::Test {
 protected:
  // Runs once, before the first test of the suite.
  static void SetUpTestSuite() {
    dir_ = new torvelle::test::TempDir("store-schema");
    // What the scripts make; the read aids open_store adds on top are pinned in
    // derived_schema_test.cpp.
    auto c = open_store_with_scripts(dir_->path() / "new.db", migration_scripts());
    // An ASSERT leaves just this function. After a failed open, conn_ is still nullptr, which the
    // delete in TearDownTestSuite accepts.
    ASSERT_TRUE(c.ok()) << error_debug(c.error());
    // The connection is moved out of the result onto the heap, because c ends with this function
    // while the tests need the connection until the suite is over.
    conn_ = new Connection(std::move(c).value());
  }
  static void TearDownTestSuite() {
    // The connection goes first, so that the database file is closed before the directory that
    // holds it is given up. Some systems refuse to remove a file that is still open.
    delete conn_;
    delete dir_;
  }
  static Connection& conn() { return *conn_; }

  // Runs a query and returns the first column of its rows as strings, in the order the query gives
  // them. An empty arg means that nothing is bound, so a query containing ?1 needs a text that is
  // not empty; a parameter left unbound would be NULL. The texts are copied into out, since SQLite
  // keeps a column's text just until the next step.
  static std::vector<std::string> strings(std::string_view sql, std::string_view arg = {}) {
    auto st = conn().prepare(sql);
    // EXPECT is used because an ASSERT needs a function that returns void. The early return below
    // therefore stops the work by hand, and the caller gets an empty list next to the recorded
    // failure.
    EXPECT_TRUE(st.ok()) << sql;
    std::vector<std::string> out;
    if (!st.ok()) return out;
    if (!arg.empty()) st->bind(1, arg);
    while (st->step().value_or(false)) out.emplace_back(st->column_text(0));
    // A step that reports an error ends the loop in the same way as the last row does, so the list
    // then holds the rows read up to that point. The callers compare it with a full expected set,
    // where missing rows show up.
    return out;
  }

  // The inline keyword lets these static members be defined inside the class. They start as
  // nullptr until SetUpTestSuite has run.
  static inline torvelle::test::TempDir* dir_ = nullptr;
  static inline Connection* conn_ = nullptr;
};

// Checks the totals twice, once in the database and once in the expected lists. The other tests
// compare the contents; the fixed numbers here make a change visible even when a script and a list
// were changed together. A script that adds a table therefore needs a new entry and new numbers in
// two places here, besides a new version.
TEST_F(NewSchema, ReachesTheCurrentVersionWithTheStatedCounts) {
  EXPECT_EQ(schema_version(conn()).value(), 55u);
  // The lambda captures nothing, which works because conn() is a static member of the fixture.
  // value() is taken directly, as a count query gives one row whether or not something matches.
  auto count = [](std::string_view sql) { return query_one<std::int64_t>(conn(), sql).value(); };
  // The type 'table' leaves out the full-text tables, which are 'virtual', and the tables FTS5
  // makes for its own storage, which are 'shadow'. The name filter drops SQLite's own tables,
  // among them sqlite_sequence, which exists because of AUTOINCREMENT. In LIKE an underscore
  // stands for one arbitrary character, so it is escaped; the doubled backslash in C++ is a single
  // one in the SQL.
  EXPECT_EQ(count("SELECT count(*) FROM pragma_table_list WHERE schema = 'main' AND type = 'table' "
                  "AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\'"),
            67);
  EXPECT_EQ(count("SELECT count(*) FROM pragma_table_list WHERE schema = 'main' AND type = 'virtual'"), 2);
  // Indexes that SQLite creates for UNIQUE and PRIMARY KEY have NULL as their sql, so this counts
  // just the ones made by CREATE INDEX, the same kind that kIndexes lists.
  EXPECT_EQ(count("SELECT count(*) FROM sqlite_schema WHERE type = 'index' AND sql IS NOT NULL"), 37);
  EXPECT_EQ(count("SELECT count(*) FROM sqlite_schema WHERE type = 'trigger'"), 72);
  // There is no list of expected views, so this line is what notices a script that adds one.
  EXPECT_EQ(count("SELECT count(*) FROM sqlite_schema WHERE type = 'view'"), 0);
  // The sizes of the lists are pinned next to the database counts. An entry written twice would
  // disappear in the sets and maps of the later tests, but it still makes the size differ here.
  EXPECT_EQ(std::size(kTables), 67u);
  EXPECT_EQ(std::size(kIndexes), 37u);
  EXPECT_EQ(std::size(kTriggers), 72u);
}

// Compares names alone, so that a missing or extra table is reported as such. The next test starts
// from kTables and would not notice a table that is absent from that list.
TEST_F(NewSchema, HasExactlyTheExpectedTables) {
  std::set<std::string> expected;
  for (const TableSpec& t : kTables) expected.insert(t.name);
  auto actual = strings(
      "SELECT name FROM pragma_table_list WHERE schema = 'main' AND type = 'table' "
      "AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\'");
  EXPECT_EQ(std::set<std::string>(actual.begin(), actual.end()), expected);
}

// For each expected table four things are read back in turn: columns, foreign keys, UNIQUE
// constraints and whether it has a rowid. A failed EXPECT lets the remaining checks and tables go
// on, so one run can show several differences, while a failed ASSERT ends the test.
TEST_F(NewSchema, EveryTableHasItsColumnsKeysAndForm) {
  for (const TableSpec& t : kTables) {
    // Puts the table's name into each failure message of this pass, since the checks below are the
    // same for the whole list and would not say which table they were looking at.
    SCOPED_TRACE(t.name);
    // Columns in physical order.
    auto cols = conn().prepare("SELECT name, type, \"notnull\", dflt_value, pk, hidden FROM pragma_table_xinfo(?1)");
    ASSERT_TRUE(cols.ok());
    cols->bind(1, t.name);
    // Counts the rows read and is at the same time the index of the expected column, so the two
    // lists are compared position by position. One column inserted in the middle makes the ones
    // after it fail as well, and the first failure is the one to look at.
    std::size_t i = 0;
    while (cols->step().value()) {
      // Has to stop the test before the next line, which would otherwise read past the end of
      // t.cols when the database has more columns than the list.
      ASSERT_LT(i, t.cols.size()) << "unexpected column " << cols->column_text(0);
      const ColSpec& c = t.cols[i++];
      // Adds the expected column's name below the table's name in the messages. It is the name
      // from the list, so after a shift it can differ from the one in the database.
      SCOPED_TRACE(c.name);
      EXPECT_EQ(cols->column_text(0), std::string_view(c.name));
      EXPECT_EQ(cols->column_text(1), std::string_view(c.type));
      // A WITHOUT ROWID table makes its key columns NOT NULL whether or not they say so.
      EXPECT_EQ(cols->column_int64(2) != 0, c.notnull || (t.without_rowid && c.pk > 0));
      if (c.dflt == nullptr) {
        EXPECT_TRUE(cols->column_is_null(3)) << cols->column_text(3);
      } else {
        EXPECT_EQ(cols->column_text(3), std::string_view(c.dflt));
      }
      // Comparing the position and not just whether it is set also catches a composite key whose
      // columns have changed places.
      EXPECT_EQ(cols->column_int64(4), c.pk);
      EXPECT_EQ(cols->column_int64(5), 0);
    }
    // The loop catches extra columns; this catches missing ones. With 3 columns in the database
    // and 4 in the list, the loop ends with i at 3 and the comparison fails.
    EXPECT_EQ(i, t.cols.size());

    // Foreign keys: one per referencing column, with the referenced column and ON DELETE action.
    std::map<std::string, std::string> expected_fks;
    for (const ColSpec& c : t.cols) {
      // A null pointer is not allowed in ref, since its first character is read here. Columns
      // without a reference have an empty string and stay out of the map.
      if (*c.ref) expected_fks[c.name] = c.ref;
    }
    std::map<std::string, std::string> actual_fks;
    auto fks = conn().prepare(
        "SELECT \"from\", \"table\", \"to\", on_delete, on_update, seq FROM pragma_foreign_key_list(?1)");
    ASSERT_TRUE(fks.ok());
    fks->bind(1, t.name);
    while (fks->step().value()) {
      // seq numbers the columns within one foreign key. A key over two columns would give a second
      // row with seq 1, which the one-column form of ref could not describe.
      EXPECT_EQ(fks->column_int64(5), 0) << "multi-column foreign key";
      // Because ref has no place for an ON UPDATE action, it is fixed here for the whole schema.
      // NO ACTION is what SQLite reports when the clause is left out.
      EXPECT_EQ(fks->column_text(4), "NO ACTION");
      // Builds the same text as ref so that the maps can be compared directly. For
      // messages.ticket_id the parts tickets, id and SET NULL become "tickets.id SET NULL".
      actual_fks[std::string(fks->column_text(0))] = std::string(fks->column_text(1)) + "." +
                                                      std::string(fks->column_text(2)) + " " +
                                                      std::string(fks->column_text(3));
    }
    // Comparing whole maps finds a reference that is missing, one that is not expected and one
    // with another action. Columns that hold ids without a declared reference are covered as well,
    // as one appearing there would be an extra entry.
    EXPECT_EQ(actual_fks, expected_fks);

    // Unique constraints (the automatic indexes of UNIQUE), without the primary key.
    std::set<std::string> unique;
    // origin says where an index comes from: 'u' is a UNIQUE constraint, 'pk' the primary key and
    // 'c' a CREATE INDEX statement. Without the filter the unique indexes of kIndexes and the keys
    // already checked through pk would turn up here too.
    auto idx = conn().prepare("SELECT name FROM pragma_index_list(?1) WHERE origin = 'u'");
    ASSERT_TRUE(idx.ok());
    idx->bind(1, t.name);
    while (idx->step().value()) {
      std::string joined;
      for (const std::string& col :
           strings("SELECT name FROM pragma_index_info(?1) ORDER BY seqno", idx->column_text(0))) {
        // The comma goes in front of each name but the first: for folders joined is "account_id"
        // after the first pass and "account_id,path" after the second.
        joined += (joined.empty() ? "" : ",") + col;
      }
      unique.insert(joined);
    }
    // A set is used because the order in which SQLite lists a table's indexes is not part of the
    // expectation. For mail_categories "keyword" and "name_key" may come in either order. A table
    // without UNIQUE constraints gives an empty set on both sides.
    EXPECT_EQ(unique, std::set<std::string>(t.unique.begin(), t.unique.end()));

    auto wr = query_one<std::int64_t>(conn(), "SELECT wr FROM pragma_table_list WHERE schema = 'main' AND name = ?1",
                                      t.name);
    ASSERT_TRUE(wr.ok());
    EXPECT_EQ(*wr != 0, t.without_rowid);
  }
}

TEST_F(NewSchema, OnlySavedSearchesUseAutoincrement) {
  auto tables = strings("SELECT name FROM sqlite_schema WHERE type = 'table' AND sql LIKE '%AUTOINCREMENT%'");
  // A vector with a single element also fixes the count: a second table using the keyword would
  // make the lists differ in length.
  EXPECT_EQ(tables, std::vector<std::string>{"saved_searches"});
}

// Compares statements as text, in both directions. Each object gets a key made of its kind, name
// and table, and the value is the statement after normalise_sql. The same function is applied to
// both sides because the spelling differs: the lists break long statements into pieces and end
// them with a semicolon, while sqlite_schema stores the text without the final semicolon.
TEST_F(NewSchema, IndexesTriggersAndFullTextTablesAreTheExpectedStatements) {
  std::map<std::string, std::string> expected;
  for (const IndexSpec& i : kIndexes) {
    // The kind comes first in the key, so an index and a trigger with the same name would remain
    // two entries. For the first index the key reads "index favorite_folders_folder on
    // favorite_folders".
    expected[std::string("index ") + i.name + " on " + i.table] = test::normalise_sql(i.sql);
  }
  for (const TriggerSpec& t : kTriggers) {
    expected[std::string("trigger ") + t.name + " on " + t.table] = test::normalise_sql(t.sql);
  }
  for (const FtsSpec& f : kFullText) {
    // sqlite_schema records a virtual table with the type 'table' and its own name in tbl_name, so
    // the name appears twice: "table mail_index on mail_index".
    expected[std::string("table ") + f.name + " on " + f.name] = test::normalise_sql(f.sql);
  }

  std::map<std::string, std::string> actual;
  // The condition on sql drops the automatic indexes, which have no statement to compare. Ordinary
  // tables are left out because they are checked by column, so for them the spelling of CREATE
  // TABLE may differ. The storage tables of FTS5 do not come in either, as their type is 'shadow'
  // and not 'virtual'.
  auto st = conn().prepare(
      "SELECT type, name, tbl_name, sql FROM sqlite_schema WHERE (type IN ('index', 'trigger') AND sql IS NOT NULL) "
      "OR name IN (SELECT name FROM pragma_table_list WHERE type = 'virtual')");
  ASSERT_TRUE(st.ok());
  while (st->step().value()) {
    // Must give keys of exactly the same form as the three loops above. A difference of one space
    // would report the objects as missing and unexpected at the same time.
    actual[std::string(st->column_text(0)) + " " + std::string(st->column_text(1)) + " on " +
           std::string(st->column_text(2))] = test::normalise_sql(st->column_text(3));
  }
  // Goes through the expected side, so an object that is absent and one whose text has changed get
  // different messages.
  for (const auto& [what, sql] : expected) {
    auto it = actual.find(what);
    if (it == actual.end()) {
      ADD_FAILURE() << "missing " << what;
      // Without this the next line would read through the end iterator. It also lets the loop go
      // on, so one run names the missing objects together and not just the first.
      continue;
    }
    EXPECT_EQ(it->second, sql) << what;
  }
  // The reverse direction: an object made by a script but absent from the lists is reported with
  // its SQL, which is also the text that a new entry needs.
  for (const auto& [what, sql] : actual) EXPECT_TRUE(expected.count(what)) << "unexpected " << what << ": " << sql;
}

}  // namespace
}  // namespace torvelle::store
