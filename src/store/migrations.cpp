// The migration scripts. Each one assumes exactly the schema its predecessor left behind and holds
// no conditional statements; open_store wraps each in its own transaction together with the new
// user_version. Existing scripts are never edited: a database in the field may be at any version.
#include "store/migrations.h"

#include <array>

namespace torvelle::store {

namespace {

// Script n stands at index n - 1, so a new one goes at the end and kSchemaVersion rises with it:
// too many entries do not compile, while too few leave empty scripts at the tail. Statement order
// inside a script matters too. Script 30 clears sla_work where sla differs from the old default
// before it replaces that default, and copies sla into sla_next last; with the replacement first,
// accounts on the old default would lose sla_work as well. Script 37 fills closed_at before
// creating the triggers that keep it, and script 45 tests json_valid before json_type, which fails
// on malformed text.
constexpr std::array<std::string_view, kSchemaVersion> kScripts = {
    // 1: accounts, folders, contacts, tickets, messages with their first search table, history, rules, settings.
    R"sql(
    CREATE TABLE accounts (
      id INTEGER PRIMARY KEY,
      name TEXT NOT NULL,
      email TEXT NOT NULL,
      username TEXT NOT NULL,
      imap_host TEXT NOT NULL,
      imap_port INTEGER NOT NULL,
      imap_security TEXT NOT NULL,
      smtp_host TEXT NOT NULL,
      smtp_port INTEGER NOT NULL,
      smtp_security TEXT NOT NULL,
      signature TEXT NOT NULL DEFAULT '',
      instructions TEXT NOT NULL DEFAULT '',
      categories TEXT NOT NULL DEFAULT '["Awaria","Reklamacja","Oferta","Faktura","Inne"]',
      sla TEXT NOT NULL DEFAULT '{"1":60,"2":240,"3":2880}',
      ai_enabled INTEGER NOT NULL DEFAULT 0,
      ai_model TEXT NOT NULL DEFAULT '',
      save_sent INTEGER NOT NULL DEFAULT 1,
      last_sync INTEGER,
      last_error TEXT
    );
    CREATE TABLE folders (
      id INTEGER PRIMARY KEY,
      account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
      path TEXT NOT NULL,
      name TEXT NOT NULL,
      delimiter TEXT,
      role TEXT,
      selectable INTEGER NOT NULL DEFAULT 1,
      watch INTEGER NOT NULL DEFAULT 0,
      analyze INTEGER NOT NULL DEFAULT 0,
      uidvalidity INTEGER,
      last_uid INTEGER NOT NULL DEFAULT 0,
      UNIQUE (account_id, path)
    );
    CREATE TABLE clients (
      id INTEGER PRIMARY KEY,
      email TEXT NOT NULL UNIQUE,
      name TEXT NOT NULL,
      domain TEXT NOT NULL
    );
    CREATE TABLE tickets (
      id INTEGER PRIMARY KEY,
      account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
      client_id INTEGER REFERENCES clients(id),
      subject TEXT NOT NULL,
      norm_subject TEXT NOT NULL,
      priority INTEGER NOT NULL DEFAULT 0,
      status TEXT NOT NULL DEFAULT 'new',
      category TEXT NOT NULL DEFAULT '',
      due INTEGER,
      due_manual INTEGER NOT NULL DEFAULT 0,
      summary TEXT NOT NULL DEFAULT '',
      why TEXT NOT NULL DEFAULT '',
      next_step TEXT NOT NULL DEFAULT '',
      assessed_by TEXT NOT NULL DEFAULT '',
      snoozed_until INTEGER,
      created_at INTEGER NOT NULL,
      updated_at INTEGER NOT NULL,
      last_message_at INTEGER NOT NULL,
      last_incoming_at INTEGER
    );
    CREATE INDEX tickets_open ON tickets (status, priority);
    CREATE TABLE messages (
      id INTEGER PRIMARY KEY,
      folder_id INTEGER NOT NULL REFERENCES folders(id) ON DELETE CASCADE,
      uid INTEGER NOT NULL,
      ticket_id INTEGER REFERENCES tickets(id) ON DELETE SET NULL,
      threaded INTEGER NOT NULL DEFAULT 0,
      message_id TEXT,
      in_reply_to TEXT,
      refs TEXT NOT NULL DEFAULT '',
      subject TEXT NOT NULL,
      from_name TEXT NOT NULL,
      from_addr TEXT NOT NULL,
      to_addrs TEXT NOT NULL,
      cc_addrs TEXT NOT NULL DEFAULT '',
      date INTEGER NOT NULL,
      seen INTEGER NOT NULL DEFAULT 0,
      answered INTEGER NOT NULL DEFAULT 0,
      outgoing INTEGER NOT NULL DEFAULT 0,
      is_list INTEGER NOT NULL DEFAULT 0,
      preview TEXT NOT NULL,
      body_text TEXT NOT NULL,
      body_html TEXT NOT NULL,
      attachments TEXT NOT NULL DEFAULT '[]',
      UNIQUE (folder_id, uid)
    );
    CREATE INDEX messages_ticket ON messages (ticket_id);
    CREATE INDEX messages_msgid ON messages (message_id);
    CREATE VIRTUAL TABLE messages_fts USING fts5(subject, sender, body, tokenize = 'unicode61 remove_diacritics 2');
    CREATE TABLE ticket_events (
      id INTEGER PRIMARY KEY,
      ticket_id INTEGER NOT NULL REFERENCES tickets(id) ON DELETE CASCADE,
      at INTEGER NOT NULL,
      actor TEXT NOT NULL,
      what TEXT NOT NULL
    );
    CREATE TABLE notes (
      id INTEGER PRIMARY KEY,
      ticket_id INTEGER NOT NULL REFERENCES tickets(id) ON DELETE CASCADE,
      at INTEGER NOT NULL,
      author TEXT NOT NULL,
      text TEXT NOT NULL
    );
    CREATE TABLE rules (
      id INTEGER PRIMARY KEY,
      account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
      field TEXT NOT NULL,
      pattern TEXT NOT NULL,
      priority INTEGER NOT NULL
    );
    CREATE TABLE settings (
      key TEXT PRIMARY KEY,
      value TEXT NOT NULL
    );
  )sql",
    // 2: MCP approvals and call log.
    R"sql(
    CREATE TABLE mcp_pending (
      id INTEGER PRIMARY KEY,
      created_at INTEGER NOT NULL,
      kind TEXT NOT NULL,
      payload TEXT NOT NULL,
      status TEXT NOT NULL DEFAULT 'pending',
      resolved_at INTEGER
    );
    CREATE TABLE mcp_log (
      id INTEGER PRIMARY KEY,
      at INTEGER NOT NULL,
      tool TEXT NOT NULL,
      args TEXT NOT NULL,
      ok INTEGER NOT NULL,
      error TEXT
    );
  )sql",
    // 3: AI assessment state per ticket.
    R"sql(
    CREATE TABLE ai_state (
      ticket_id INTEGER PRIMARY KEY REFERENCES tickets(id) ON DELETE CASCADE,
      analyzed_at INTEGER,
      model TEXT NOT NULL DEFAULT '',
      needs_reply INTEGER,
      incoming_count INTEGER NOT NULL DEFAULT 0,
      error TEXT,
      error_at INTEGER
    );
  )sql",
    // 4: connectors and ticket links.
    R"sql(
    CREATE TABLE connectors (
      id INTEGER PRIMARY KEY,
      kind TEXT NOT NULL,
      name TEXT NOT NULL,
      account_id INTEGER REFERENCES accounts(id) ON DELETE CASCADE,
      config TEXT NOT NULL DEFAULT '{}',
      enabled INTEGER NOT NULL DEFAULT 1,
      auto_complete INTEGER NOT NULL DEFAULT 0
    );
    CREATE TABLE ticket_links (
      ticket_id INTEGER NOT NULL REFERENCES tickets(id) ON DELETE CASCADE,
      connector_id INTEGER NOT NULL REFERENCES connectors(id) ON DELETE CASCADE,
      external_id TEXT NOT NULL,
      url TEXT,
      status TEXT NOT NULL DEFAULT '',
      done INTEGER NOT NULL DEFAULT 0,
      last_checked INTEGER,
      last_error TEXT,
      PRIMARY KEY (ticket_id, connector_id)
    );
  )sql",
    // 5: sync window and close actions, folder modes, body bookkeeping, companies, mail rules
    // rebuilt with optional priority and moving, AI proposals and queue.
    R"sql(
    ALTER TABLE accounts ADD COLUMN sync_days INTEGER NOT NULL DEFAULT 30;
    ALTER TABLE accounts ADD COLUMN ticket_days INTEGER NOT NULL DEFAULT 14;
    ALTER TABLE accounts ADD COLUMN ai_mode TEXT NOT NULL DEFAULT 'auto';
    ALTER TABLE accounts ADD COLUMN ai_skip_read_elsewhere INTEGER NOT NULL DEFAULT 1;
    ALTER TABLE accounts ADD COLUMN quota_used INTEGER;
    ALTER TABLE accounts ADD COLUMN quota_limit INTEGER;
    ALTER TABLE accounts ADD COLUMN quota_messages INTEGER;
    ALTER TABLE accounts ADD COLUMN quota_messages_limit INTEGER;
    ALTER TABLE accounts ADD COLUMN on_close TEXT NOT NULL DEFAULT 'nothing';
    ALTER TABLE accounts ADD COLUMN on_close_folder INTEGER REFERENCES folders(id)
      ON DELETE SET NULL;
    ALTER TABLE accounts ADD COLUMN keep_local_copy INTEGER NOT NULL DEFAULT 1;
    ALTER TABLE accounts ADD COLUMN delete_mode TEXT NOT NULL DEFAULT 'trash';
    ALTER TABLE accounts ADD COLUMN include_sent INTEGER NOT NULL DEFAULT 0;
    CREATE TABLE close_jobs (
      id INTEGER PRIMARY KEY,
      ticket_id INTEGER NOT NULL REFERENCES tickets(id) ON DELETE CASCADE,
      action TEXT NOT NULL,
      queued_at INTEGER NOT NULL,
      done_at INTEGER,
      error TEXT
    );
    ALTER TABLE folders ADD COLUMN mode TEXT NOT NULL DEFAULT 'off';
    ALTER TABLE folders ADD COLUMN explicit INTEGER NOT NULL DEFAULT 0;
    ALTER TABLE folders ADD COLUMN inherit INTEGER NOT NULL DEFAULT 0;
    ALTER TABLE folders ADD COLUMN client_branch INTEGER NOT NULL DEFAULT 0;
    ALTER TABLE folders ADD COLUMN parent_path TEXT;
    ALTER TABLE folders ADD COLUMN depth INTEGER NOT NULL DEFAULT 0;
    ALTER TABLE folders ADD COLUMN oldest_uid INTEGER NOT NULL DEFAULT 0;
    ALTER TABLE folders ADD COLUMN history_done INTEGER NOT NULL DEFAULT 0;
    ALTER TABLE folders ADD COLUMN status_messages INTEGER;
    ALTER TABLE folders ADD COLUMN status_uidnext INTEGER;
    ALTER TABLE folders ADD COLUMN flags_at INTEGER;
    UPDATE folders SET mode = CASE WHEN watch = 1 THEN 'full' ELSE 'off' END;
    UPDATE folders SET explicit = CASE role WHEN 'inbox' THEN NOT (watch = 1 AND analyze = 1)
      WHEN 'sent' THEN NOT (watch = 1 AND analyze = 0) ELSE (watch = 1 OR analyze = 1) END;
    UPDATE folders SET oldest_uid = coalesce((SELECT min(uid) FROM messages m
      WHERE m.folder_id = folders.id), last_uid + 1) WHERE uidvalidity IS NOT NULL;
    ALTER TABLE messages ADD COLUMN has_body INTEGER NOT NULL DEFAULT 1;
    ALTER TABLE messages ADD COLUMN body_size INTEGER NOT NULL DEFAULT 0;
    ALTER TABLE messages ADD COLUMN size INTEGER NOT NULL DEFAULT 0;
    ALTER TABLE messages ADD COLUMN partial INTEGER NOT NULL DEFAULT 0;
    ALTER TABLE messages ADD COLUMN backlog INTEGER NOT NULL DEFAULT 0;
    ALTER TABLE messages ADD COLUMN rules_done INTEGER NOT NULL DEFAULT 0;
    ALTER TABLE messages ADD COLUMN read_elsewhere INTEGER NOT NULL DEFAULT 0;
    ALTER TABLE messages ADD COLUMN local_only INTEGER NOT NULL DEFAULT 0;
    UPDATE messages SET body_size = length(CAST(body_text AS BLOB)) + length(CAST(body_html AS BLOB)), rules_done = 1;
    CREATE INDEX messages_folder_date ON messages (folder_id, date);
    CREATE INDEX messages_body ON messages (has_body, date);
    CREATE TABLE companies (
      id INTEGER PRIMARY KEY,
      name TEXT NOT NULL,
      domains TEXT NOT NULL DEFAULT '[]',
      folder_id INTEGER REFERENCES folders(id) ON DELETE SET NULL,
      phone TEXT NOT NULL DEFAULT '',
      address TEXT NOT NULL DEFAULT '',
      tax_id TEXT NOT NULL DEFAULT '',
      website TEXT NOT NULL DEFAULT '',
      notes TEXT NOT NULL DEFAULT '',
      default_priority INTEGER,
      sla TEXT,
      created_at INTEGER NOT NULL,
      updated_at INTEGER NOT NULL
    );
    CREATE INDEX companies_folder ON companies (folder_id);
    ALTER TABLE clients ADD COLUMN company_id INTEGER REFERENCES companies(id)
      ON DELETE SET NULL;
    ALTER TABLE clients ADD COLUMN role TEXT NOT NULL DEFAULT '';
    ALTER TABLE clients ADD COLUMN phone TEXT NOT NULL DEFAULT '';
    ALTER TABLE clients ADD COLUMN notes TEXT NOT NULL DEFAULT '';
    ALTER TABLE clients ADD COLUMN default_priority INTEGER;
    ALTER TABLE clients ADD COLUMN vip INTEGER NOT NULL DEFAULT 0;
    ALTER TABLE tickets ADD COLUMN company_id INTEGER REFERENCES companies(id)
      ON DELETE SET NULL;
    ALTER TABLE tickets ADD COLUMN ai_due INTEGER;
    CREATE INDEX tickets_company ON tickets (company_id);
    CREATE INDEX tickets_client ON tickets (client_id);
    CREATE TABLE rules_new (
      id INTEGER PRIMARY KEY,
      account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
      field TEXT NOT NULL,
      pattern TEXT NOT NULL,
      priority INTEGER,
      move_to INTEGER REFERENCES folders(id) ON DELETE SET NULL,
      sources TEXT NOT NULL DEFAULT '[]',
      last_error TEXT,
      last_error_at INTEGER
    );
    INSERT INTO rules_new (id, account_id, field, pattern, priority)
      SELECT id, account_id, field, pattern, priority FROM rules;
    DROP TABLE rules;
    ALTER TABLE rules_new RENAME TO rules;
    CREATE TABLE rule_moves (
      account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
      message_key TEXT NOT NULL,
      rule_id INTEGER,
      at INTEGER NOT NULL,
      PRIMARY KEY (account_id, message_key)
    );
    ALTER TABLE accounts ADD COLUMN ai_apply TEXT NOT NULL DEFAULT 'direct';
    CREATE TABLE ai_proposals (
      ticket_id INTEGER PRIMARY KEY REFERENCES tickets(id) ON DELETE CASCADE,
      created_at INTEGER NOT NULL,
      model TEXT NOT NULL,
      status TEXT NOT NULL DEFAULT 'pending',
      priority INTEGER NOT NULL,
      category TEXT NOT NULL,
      summary TEXT NOT NULL,
      why TEXT NOT NULL,
      next_step TEXT NOT NULL,
      due INTEGER,
      needs_reply INTEGER NOT NULL,
      cur_priority INTEGER NOT NULL,
      cur_category TEXT NOT NULL,
      cur_summary TEXT NOT NULL,
      cur_why TEXT NOT NULL,
      cur_next_step TEXT NOT NULL,
      cur_due INTEGER,
      incoming_count INTEGER NOT NULL,
      input_tokens INTEGER NOT NULL DEFAULT 0,
      output_tokens INTEGER NOT NULL DEFAULT 0,
      resolved_at INTEGER
    );
    CREATE TABLE ai_queue (
      ticket_id INTEGER PRIMARY KEY REFERENCES tickets(id) ON DELETE CASCADE,
      queued_at INTEGER NOT NULL,
      state TEXT NOT NULL DEFAULT 'queued',
      error TEXT,
      finished_at INTEGER
    );
  )sql",
    // 6: ticket policy per folder, reasons for mail outside tickets, dismissed threads, AI triage.
    R"sql(
    ALTER TABLE folders ADD COLUMN ticket_policy TEXT NOT NULL DEFAULT 'all';
    UPDATE folders SET ticket_policy = 'selected' WHERE analyze = 1;
    ALTER TABLE messages ADD COLUMN no_ticket TEXT;
    ALTER TABLE messages ADD COLUMN no_ticket_note TEXT;
    ALTER TABLE rules ADD COLUMN create_ticket INTEGER NOT NULL DEFAULT 0;
    ALTER TABLE clients ADD COLUMN ignored INTEGER NOT NULL DEFAULT 0;
    ALTER TABLE companies ADD COLUMN ignored INTEGER NOT NULL DEFAULT 0;
    CREATE TABLE dismissed_threads (
      account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
      message_key TEXT NOT NULL,
      at INTEGER NOT NULL,
      PRIMARY KEY (account_id, message_key)
    );
    CREATE TABLE ai_triage (
      message_id INTEGER PRIMARY KEY REFERENCES messages(id) ON DELETE CASCADE,
      account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
      created_at INTEGER NOT NULL,
      status TEXT NOT NULL,
      model TEXT NOT NULL DEFAULT '',
      priority INTEGER NOT NULL DEFAULT 0,
      category TEXT NOT NULL DEFAULT '',
      summary TEXT NOT NULL DEFAULT '',
      why TEXT NOT NULL DEFAULT '',
      next_step TEXT NOT NULL DEFAULT '',
      due INTEGER,
      needs_reply INTEGER NOT NULL DEFAULT 0,
      input_tokens INTEGER NOT NULL DEFAULT 0,
      output_tokens INTEGER NOT NULL DEFAULT 0,
      error TEXT
    );
  )sql",
    // 7: flags, labels and importance, flag jobs for the server.
    R"sql(
    ALTER TABLE messages ADD COLUMN flagged INTEGER NOT NULL DEFAULT 0;
    ALTER TABLE messages ADD COLUMN forwarded INTEGER NOT NULL DEFAULT 0;
    ALTER TABLE messages ADD COLUMN label INTEGER NOT NULL DEFAULT 0;
    ALTER TABLE messages ADD COLUMN label_local INTEGER NOT NULL DEFAULT 0;
    ALTER TABLE messages ADD COLUMN importance INTEGER NOT NULL DEFAULT 0;
    ALTER TABLE messages ADD COLUMN has_attachments INTEGER NOT NULL DEFAULT 0;
    UPDATE messages SET has_attachments = 1 WHERE attachments NOT IN ('', '[]');
    ALTER TABLE folders ADD COLUMN permanent_flags TEXT;
    ALTER TABLE folders ADD COLUMN highest_modseq INTEGER;
    CREATE TABLE flag_jobs (
      message_id INTEGER NOT NULL REFERENCES messages(id) ON DELETE CASCADE,
      flag TEXT NOT NULL,
      value INTEGER NOT NULL,
      queued_at INTEGER NOT NULL,
      attempts INTEGER NOT NULL DEFAULT 0,
      error TEXT,
      PRIMARY KEY (message_id, flag)
    );
    ALTER TABLE rules ADD COLUMN set_flag INTEGER NOT NULL DEFAULT 0;
    ALTER TABLE rules ADD COLUMN set_label INTEGER;
  )sql",
    // 8: date and flagged indexes.
    R"sql(
    CREATE INDEX messages_date ON messages (date, id);
    CREATE INDEX messages_flagged ON messages (folder_id, seen) WHERE flagged = 1;
  )sql",
    // 9: history download and background bodies.
    R"sql(
    ALTER TABLE messages ADD COLUMN from_history INTEGER NOT NULL DEFAULT 0;
    ALTER TABLE messages ADD COLUMN body_pending INTEGER NOT NULL DEFAULT 0;
    CREATE INDEX messages_body_pending ON messages (folder_id, date) WHERE body_pending = 1;
  )sql",
    // 10: automatic history per account.
    R"sql(
    ALTER TABLE accounts ADD COLUMN auto_history INTEGER NOT NULL DEFAULT 1;
    ALTER TABLE accounts ADD COLUMN history_note_seen INTEGER NOT NULL DEFAULT 0;
  )sql",
    // 11: first-sync marker, new-ticket notifications.
    R"sql(
    ALTER TABLE messages ADD COLUMN first_sync INTEGER NOT NULL DEFAULT 0;
    ALTER TABLE tickets ADD COLUMN notified_at INTEGER;
    ALTER TABLE tickets ADD COLUMN notified_priority INTEGER;
  )sql",
    // 12: state sync records.
    R"sql(
    CREATE TABLE sync_accounts (
      account_id INTEGER PRIMARY KEY REFERENCES accounts(id) ON DELETE CASCADE,
      enabled INTEGER NOT NULL DEFAULT 0,
      limit_bytes INTEGER NOT NULL DEFAULT 104857600,
      folder_path TEXT,
      uidvalidity INTEGER,
      last_uid INTEGER NOT NULL DEFAULT 0,
      bad_uids TEXT NOT NULL DEFAULT '[]',
      seq INTEGER NOT NULL DEFAULT 0,
      initialized INTEGER NOT NULL DEFAULT 0,
      entries INTEGER,
      size INTEGER,
      last_sync INTEGER,
      last_error TEXT,
      warning TEXT,
      scan_message INTEGER NOT NULL DEFAULT 0,
      scan_ticket INTEGER NOT NULL DEFAULT 0
    );
    CREATE TABLE sync_fields (
      account_id INTEGER NOT NULL,
      kind TEXT NOT NULL,
      key TEXT NOT NULL,
      field TEXT NOT NULL,
      value TEXT NOT NULL,
      ts INTEGER NOT NULL,
      dev TEXT NOT NULL,
      last TEXT,
      PRIMARY KEY (account_id, kind, key, field)
    );
    CREATE TABLE sync_entities (
      account_id INTEGER NOT NULL,
      kind TEXT NOT NULL,
      key TEXT NOT NULL,
      local_id INTEGER,
      alias_of TEXT,
      refs TEXT NOT NULL DEFAULT '[]',
      PRIMARY KEY (account_id, kind, key)
    );
    CREATE INDEX sync_entities_local ON sync_entities (account_id, kind, local_id);
    CREATE TABLE sync_refs (
      account_id INTEGER NOT NULL,
      ref TEXT NOT NULL,
      key TEXT NOT NULL,
      PRIMARY KEY (account_id, ref, key)
    );
    CREATE TABLE sync_outbox (
      account_id INTEGER NOT NULL,
      kind TEXT NOT NULL,
      key TEXT NOT NULL,
      field TEXT NOT NULL,
      ts INTEGER NOT NULL,
      PRIMARY KEY (account_id, kind, key, field)
    );
    CREATE TRIGGER sync_account_removed AFTER DELETE ON accounts BEGIN
      DELETE FROM sync_fields WHERE account_id = old.id;
      DELETE FROM sync_entities WHERE account_id = old.id;
      DELETE FROM sync_refs WHERE account_id = old.id;
      DELETE FROM sync_outbox WHERE account_id = old.id;
    END;
    ALTER TABLE companies ADD COLUMN sync_key TEXT;
    ALTER TABLE notes ADD COLUMN sync_key TEXT;
    CREATE INDEX notes_sync_key ON notes (sync_key);
  )sql",
    // 13: sender index, contacts added by the user, VIP sharing.
    R"sql(
    CREATE INDEX messages_from ON messages (from_addr, folder_id, date);
    ALTER TABLE clients ADD COLUMN added INTEGER NOT NULL DEFAULT 0;
    ALTER TABLE sync_accounts ADD COLUMN sync_vip INTEGER NOT NULL DEFAULT 1;
  )sql",
    // 14: contentless mail index kept by triggers, backfill bookmark for older mail.
    R"sql(
    DROP TABLE messages_fts;
    CREATE VIRTUAL TABLE mail_index USING fts5(addrs, subject, body,
      content = '', contentless_delete = 1, tokenize = 'unicode61 remove_diacritics 2');
    CREATE TRIGGER mail_index_insert AFTER INSERT ON messages BEGIN
      INSERT OR REPLACE INTO mail_index (rowid, addrs, subject, body) VALUES (new.id,
        replace(replace(new.from_name || ' ' || new.from_addr || ' ' || new.to_addrs || ' ' || new.cc_addrs,
          'ł', 'l'), 'Ł', 'L'),
        replace(replace(new.subject, 'ł', 'l'), 'Ł', 'L'),
        replace(replace(substr(new.body_text, 1, 200000), 'ł', 'l'), 'Ł', 'L'));
    END;
    CREATE TRIGGER mail_index_update AFTER UPDATE OF subject, from_name, from_addr, to_addrs, cc_addrs, body_text
      ON messages BEGIN
      INSERT OR REPLACE INTO mail_index (rowid, addrs, subject, body) VALUES (new.id,
        replace(replace(new.from_name || ' ' || new.from_addr || ' ' || new.to_addrs || ' ' || new.cc_addrs,
          'ł', 'l'), 'Ł', 'L'),
        replace(replace(new.subject, 'ł', 'l'), 'Ł', 'L'),
        replace(replace(substr(new.body_text, 1, 200000), 'ł', 'l'), 'Ł', 'L'));
    END;
    CREATE TRIGGER mail_index_delete AFTER DELETE ON messages BEGIN
      DELETE FROM mail_index WHERE rowid = old.id;
    END;
    INSERT OR REPLACE INTO settings (key, value) SELECT 'search.backfill', coalesce(max(id), 0)
      FROM messages;
  )sql",
    // 15: favourite folder groups.
    R"sql(
    CREATE TABLE favorite_groups (
      id INTEGER PRIMARY KEY,
      name TEXT NOT NULL,
      color TEXT,
      emoji TEXT NOT NULL DEFAULT '',
      position INTEGER NOT NULL DEFAULT 0,
      created_at INTEGER NOT NULL DEFAULT 0
    );
    CREATE TABLE favorite_folders (
      group_id INTEGER NOT NULL REFERENCES favorite_groups(id) ON DELETE CASCADE,
      folder_id INTEGER NOT NULL REFERENCES folders(id) ON DELETE CASCADE,
      position INTEGER NOT NULL DEFAULT 0,
      PRIMARY KEY (group_id, folder_id)
    );
    CREATE INDEX favorite_folders_folder ON favorite_folders (folder_id);
  )sql",
    // 16: rule order and state sync of rules and tickets; the technical folder is read again.
    R"sql(
    ALTER TABLE rules ADD COLUMN sync_key TEXT;
    ALTER TABLE rules ADD COLUMN position INTEGER NOT NULL DEFAULT 0;
    UPDATE rules SET position = id;
    ALTER TABLE rules ADD COLUMN from_other INTEGER NOT NULL DEFAULT 0;
    ALTER TABLE rules ADD COLUMN sync_missing TEXT;
    ALTER TABLE sync_accounts ADD COLUMN sync_tickets INTEGER NOT NULL DEFAULT 1;
    ALTER TABLE sync_accounts ADD COLUMN sync_rules INTEGER NOT NULL DEFAULT 0;
    ALTER TABLE sync_accounts ADD COLUMN uid_kinds TEXT NOT NULL DEFAULT '{}';
    UPDATE sync_accounts SET last_uid = 0;
  )sql",
    // 17: Bcc addresses.
    R"sql(
    ALTER TABLE messages ADD COLUMN bcc_addrs TEXT NOT NULL DEFAULT '';
  )sql",
    // 18: mail categories.
    R"sql(
    CREATE TABLE mail_categories (
      id INTEGER PRIMARY KEY,
      name TEXT NOT NULL,
      name_key TEXT NOT NULL UNIQUE,
      keyword TEXT NOT NULL UNIQUE,
      color TEXT,
      created_at INTEGER NOT NULL DEFAULT 0
    );
    CREATE TABLE message_categories (
      message_id INTEGER NOT NULL REFERENCES messages(id) ON DELETE CASCADE,
      category_id INTEGER NOT NULL REFERENCES mail_categories(id) ON DELETE CASCADE,
      local INTEGER NOT NULL DEFAULT 0,
      PRIMARY KEY (message_id, category_id)
    ) WITHOUT ROWID;
    CREATE INDEX message_categories_category ON message_categories (category_id, message_id);
    CREATE TABLE rule_categories (
      rule_id INTEGER NOT NULL REFERENCES rules(id) ON DELETE CASCADE,
      category_id INTEGER NOT NULL REFERENCES mail_categories(id) ON DELETE CASCADE,
      PRIMARY KEY (rule_id, category_id)
    ) WITHOUT ROWID;
    CREATE INDEX rule_categories_category ON rule_categories (category_id);
  )sql",
    // 19: knowledge base.
    R"sql(
    CREATE TABLE knowledge (
      id INTEGER PRIMARY KEY,
      account_id INTEGER REFERENCES accounts(id) ON DELETE CASCADE,
      title TEXT NOT NULL,
      title_key TEXT NOT NULL,
      body TEXT NOT NULL,
      created_at INTEGER NOT NULL,
      updated_at INTEGER NOT NULL
    );
    CREATE UNIQUE INDEX knowledge_scope_title ON knowledge (coalesce(account_id, 0), title_key);
    CREATE INDEX knowledge_title ON knowledge (title_key);
  )sql",
    // 20: trash checks.
    R"sql(
    ALTER TABLE tickets ADD COLUMN trashed_status TEXT;
    CREATE TABLE trash_checks (
      ticket_id INTEGER NOT NULL REFERENCES tickets(id) ON DELETE CASCADE,
      message_key TEXT NOT NULL,
      PRIMARY KEY (ticket_id, message_key)
    ) WITHOUT ROWID;
  )sql",
    // 21: per-folder AI instructions.
    R"sql(
    ALTER TABLE folders ADD COLUMN ai_instructions TEXT NOT NULL DEFAULT '';
  )sql",
    // 22: connector object maps.
    R"sql(
    CREATE TABLE connector_maps (
      connector_id INTEGER NOT NULL REFERENCES connectors(id) ON DELETE CASCADE,
      kind TEXT NOT NULL,
      local_id INTEGER NOT NULL,
      external_id TEXT NOT NULL,
      parent TEXT NOT NULL DEFAULT '',
      updated_at INTEGER NOT NULL,
      PRIMARY KEY (connector_id, kind, local_id)
    ) WITHOUT ROWID;
  )sql",
    // 23: other devices seen by state sync.
    R"sql(
    ALTER TABLE sync_accounts ADD COLUMN other_cats INTEGER NOT NULL DEFAULT 0;
    ALTER TABLE sync_accounts ADD COLUMN other_host TEXT;
    ALTER TABLE sync_accounts ADD COLUMN other_at INTEGER;
    ALTER TABLE sync_accounts ADD COLUMN other_devices INTEGER NOT NULL DEFAULT 0;
    ALTER TABLE sync_accounts ADD COLUMN other_checked INTEGER;
    ALTER TABLE sync_accounts ADD COLUMN hint_dismissed INTEGER NOT NULL DEFAULT 0;
  )sql",
    // 24: follow-up reminders.
    R"sql(
    ALTER TABLE accounts ADD COLUMN followup_days INTEGER NOT NULL DEFAULT 3;
    ALTER TABLE accounts ADD COLUMN followup_workdays INTEGER NOT NULL DEFAULT 1;
    ALTER TABLE tickets ADD COLUMN followup_until INTEGER;
    ALTER TABLE tickets ADD COLUMN followup_off_for INTEGER;
  )sql",
    // 25: outbox.
    R"sql(
    CREATE TABLE outbox (
      id INTEGER PRIMARY KEY,
      account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
      kind TEXT NOT NULL,
      send_at INTEGER NOT NULL,
      input TEXT NOT NULL,
      status TEXT NOT NULL DEFAULT 'waiting',
      error TEXT,
      created_at INTEGER NOT NULL
    );
    CREATE INDEX outbox_due ON outbox(status, send_at);
  )sql",
    // 26: reply templates.
    R"sql(
    CREATE TABLE reply_templates (
      id INTEGER PRIMARY KEY,
      account_id INTEGER REFERENCES accounts(id) ON DELETE CASCADE,
      name TEXT NOT NULL,
      name_key TEXT NOT NULL,
      body TEXT NOT NULL,
      shortcut TEXT NOT NULL DEFAULT '',
      position INTEGER NOT NULL DEFAULT 0,
      created_at INTEGER NOT NULL,
      updated_at INTEGER NOT NULL
    );
    CREATE UNIQUE INDEX reply_templates_scope_name
      ON reply_templates (coalesce(account_id, 0), name_key);
    CREATE INDEX reply_templates_name ON reply_templates (name_key);
  )sql",
    // 27: knowledge sharing, time of folder instructions.
    R"sql(
    ALTER TABLE sync_accounts ADD COLUMN sync_knowledge INTEGER NOT NULL DEFAULT 0;
    ALTER TABLE knowledge ADD COLUMN sync_key TEXT;
    ALTER TABLE folders ADD COLUMN ai_instructions_at INTEGER;
  )sql",
    // 28: template sharing.
    R"sql(
    ALTER TABLE reply_templates ADD COLUMN sync_key TEXT;
  )sql",
    // 29: ticket merges and duplicates.
    R"sql(
    CREATE TABLE ticket_aliases (
      old_id INTEGER PRIMARY KEY,
      ticket_id INTEGER NOT NULL REFERENCES tickets(id) ON DELETE CASCADE,
      account_id INTEGER NOT NULL,
      subject TEXT NOT NULL DEFAULT '',
      merged_at INTEGER NOT NULL
    );
    CREATE INDEX ticket_aliases_ticket ON ticket_aliases (ticket_id);
    ALTER TABLE messages ADD COLUMN merged_from INTEGER;
    CREATE TABLE ticket_duplicates (
      lo INTEGER NOT NULL REFERENCES tickets(id) ON DELETE CASCADE,
      hi INTEGER NOT NULL REFERENCES tickets(id) ON DELETE CASCADE,
      score REAL NOT NULL DEFAULT 0,
      found_at INTEGER NOT NULL,
      dismissed INTEGER NOT NULL DEFAULT 0,
      PRIMARY KEY (lo, hi)
    ) WITHOUT ROWID;
    CREATE INDEX ticket_duplicates_hi ON ticket_duplicates (hi);
    CREATE TABLE ticket_dup_checks (
      ticket_id INTEGER PRIMARY KEY REFERENCES tickets(id) ON DELETE CASCADE,
      last_message_at INTEGER NOT NULL,
      checked_at INTEGER NOT NULL
    );
  )sql",
    // 30: reply-time clock with working hours; old default reply times replaced.
    R"sql(
    ALTER TABLE accounts ADD COLUMN sla_on INTEGER NOT NULL DEFAULT 1;
    ALTER TABLE accounts ADD COLUMN sla_next TEXT NOT NULL DEFAULT '{"0":960,"1":240,"2":480,"3":960}';
    ALTER TABLE accounts ADD COLUMN sla_work INTEGER NOT NULL DEFAULT 1;
    ALTER TABLE accounts ADD COLUMN work_hours TEXT NOT NULL DEFAULT '{"days":[1,2,3,4,5],"from":480,"to":960}';
    ALTER TABLE accounts ADD COLUMN sla_notify INTEGER NOT NULL DEFAULT 1;
    ALTER TABLE accounts ADD COLUMN sla_at INTEGER;
    UPDATE accounts SET sla_work = 0 WHERE sla != '{"1":60,"2":240,"3":2880}';
    UPDATE accounts SET sla = '{"0":960,"1":240,"2":480,"3":960}'
      WHERE sla = '{"1":60,"2":240,"3":2880}';
    UPDATE accounts SET sla_next = sla;
    ALTER TABLE tickets ADD COLUMN reply_start INTEGER;
    ALTER TABLE tickets ADD COLUMN reply_first INTEGER NOT NULL DEFAULT 0;
    ALTER TABLE tickets ADD COLUMN reply_paused INTEGER NOT NULL DEFAULT 0;
    ALTER TABLE tickets ADD COLUMN reply_paused_at INTEGER;
    ALTER TABLE tickets ADD COLUMN reply_total INTEGER NOT NULL DEFAULT 0;
    ALTER TABLE tickets ADD COLUMN reply_due INTEGER;
    ALTER TABLE tickets ADD COLUMN reply_warned INTEGER NOT NULL DEFAULT 0;
    UPDATE tickets SET due = CASE WHEN status IN ('new', 'open')
      AND last_incoming_at IS NOT NULL THEN ai_due END WHERE due_manual = 0;
    CREATE TABLE reply_log (
      id INTEGER PRIMARY KEY,
      ticket_id INTEGER NOT NULL REFERENCES tickets(id) ON DELETE CASCADE,
      account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
      priority INTEGER NOT NULL,
      first INTEGER NOT NULL,
      started_at INTEGER NOT NULL,
      due_at INTEGER,
      ended_at INTEGER NOT NULL,
      met INTEGER NOT NULL
    );
    CREATE INDEX reply_log_ended ON reply_log (ended_at);
  )sql",
    // 31: forwarded customer mail.
    R"sql(
    ALTER TABLE messages ADD COLUMN fwd_attached TEXT NOT NULL DEFAULT '';
    ALTER TABLE messages ADD COLUMN fwd_name TEXT;
    ALTER TABLE messages ADD COLUMN fwd_addr TEXT;
    ALTER TABLE messages ADD COLUMN fwd_subject TEXT;
    ALTER TABLE messages ADD COLUMN fwd_date TEXT;
    ALTER TABLE tickets ADD COLUMN forwarded_by_name TEXT;
    ALTER TABLE tickets ADD COLUMN forwarded_by_addr TEXT;
  )sql",
    // 32: note origin and edits.
    R"sql(
    ALTER TABLE notes ADD COLUMN origin TEXT NOT NULL DEFAULT '';
    ALTER TABLE notes ADD COLUMN edited INTEGER;
  )sql",
    // 33: ticket summaries.
    R"sql(
    CREATE TABLE ticket_summaries (
      ticket_id INTEGER PRIMARY KEY REFERENCES tickets(id) ON DELETE CASCADE,
      reported TEXT NOT NULL,
      answered TEXT NOT NULL,
      open_items TEXT NOT NULL,
      model TEXT NOT NULL,
      created_at INTEGER NOT NULL,
      msg_count INTEGER NOT NULL,
      last_at INTEGER NOT NULL
    );
  )sql",
    // 34: customer mood.
    R"sql(
    ALTER TABLE tickets ADD COLUMN mood TEXT NOT NULL DEFAULT '';
    ALTER TABLE tickets ADD COLUMN mood_reason TEXT NOT NULL DEFAULT '';
    ALTER TABLE tickets ADD COLUMN mood_source TEXT NOT NULL DEFAULT '';
    ALTER TABLE tickets ADD COLUMN mood_msg INTEGER;
    ALTER TABLE tickets ADD COLUMN mood_raised INTEGER NOT NULL DEFAULT 0;
  )sql",
    // 35: attachment text and its index.
    R"sql(
    CREATE TABLE attachment_texts (
      id INTEGER PRIMARY KEY,
      message_id INTEGER NOT NULL REFERENCES messages(id) ON DELETE CASCADE,
      name TEXT NOT NULL,
      text TEXT NOT NULL
    );
    CREATE INDEX attachment_texts_message ON attachment_texts (message_id);
    CREATE VIRTUAL TABLE attachment_index USING fts5(text,
      content = '', contentless_delete = 1, tokenize = 'unicode61 remove_diacritics 2');
    CREATE TRIGGER attachment_index_insert AFTER INSERT ON attachment_texts BEGIN
      INSERT OR REPLACE INTO attachment_index (rowid, text) VALUES (new.id,
        replace(replace(new.text, 'ł', 'l'), 'Ł', 'L'));
    END;
    CREATE TRIGGER attachment_index_delete AFTER DELETE ON attachment_texts BEGIN
      DELETE FROM attachment_index WHERE rowid = old.id;
    END;
  )sql",
    // 36: mail snoozes; snoozes that already ended are cleared.
    R"sql(
    CREATE TABLE mail_snoozes (
      id INTEGER PRIMARY KEY,
      account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
      msgid TEXT NOT NULL,
      until INTEGER,
      notified INTEGER,
      updated_at INTEGER NOT NULL DEFAULT 0,
      UNIQUE (account_id, msgid)
    );
    CREATE INDEX mail_snoozes_until ON mail_snoozes (until) WHERE until IS NOT NULL;
    ALTER TABLE tickets ADD COLUMN snooze_notified INTEGER;
    UPDATE tickets SET snoozed_until = NULL WHERE snoozed_until IS NOT NULL
      AND snoozed_until <= CAST(strftime('%s', 'now') AS INTEGER);
  )sql",
    // 37: closing time kept by triggers, report indexes.
    R"sql(
    ALTER TABLE tickets ADD COLUMN closed_at INTEGER;
    UPDATE tickets SET closed_at = CASE WHEN updated_at > created_at THEN updated_at
      ELSE last_message_at END WHERE status = 'closed';
    CREATE INDEX tickets_closed_at ON tickets (closed_at);
    CREATE INDEX tickets_last_message ON tickets (last_message_at);
    CREATE INDEX tickets_reply_due ON tickets (reply_due);
    CREATE INDEX tickets_upset ON tickets (last_incoming_at) WHERE mood = 'upset';
    CREATE TRIGGER tickets_closed_at_update AFTER UPDATE OF status ON tickets
      WHEN NEW.status IS NOT OLD.status BEGIN
      UPDATE tickets SET closed_at = CASE WHEN NEW.status = 'closed'
        THEN CAST(strftime('%s', 'now') AS INTEGER) END WHERE id = NEW.id;
    END;
    CREATE TRIGGER tickets_closed_at_insert AFTER INSERT ON tickets WHEN NEW.status = 'closed'
      AND NEW.closed_at IS NULL BEGIN
      UPDATE tickets SET closed_at = NEW.last_message_at WHERE id = NEW.id;
    END;
  )sql",
    // 38: ticket rules; existing tickets count as already seen by them.
    R"sql(
    CREATE TABLE ticket_rules (
      id INTEGER PRIMARY KEY,
      name TEXT NOT NULL,
      name_key TEXT NOT NULL,
      enabled INTEGER NOT NULL DEFAULT 1,
      match_all INTEGER NOT NULL DEFAULT 1,
      conditions TEXT NOT NULL DEFAULT '[]',
      actions TEXT NOT NULL DEFAULT '{}',
      position INTEGER NOT NULL DEFAULT 0,
      sync_key TEXT,
      created_at INTEGER NOT NULL,
      updated_at INTEGER NOT NULL
    );
    CREATE UNIQUE INDEX ticket_rules_name ON ticket_rules (name_key);
    ALTER TABLE tickets ADD COLUMN rules_msg TEXT;
    ALTER TABLE tickets ADD COLUMN rules_sync TEXT NOT NULL DEFAULT '';
    ALTER TABLE tickets ADD COLUMN rule_template TEXT NOT NULL DEFAULT '';
    UPDATE tickets SET rules_msg = (SELECT coalesce(nullif(trim(m.message_id), ''), '#' || m.id)
      FROM messages m WHERE m.ticket_id = tickets.id AND m.outgoing = 0
      ORDER BY m.date DESC, m.id DESC LIMIT 1);
  )sql",
    // 39: muted follow-ups, looks-resolved hint.
    R"sql(
    ALTER TABLE tickets ADD COLUMN followup_muted INTEGER NOT NULL DEFAULT 0;
    ALTER TABLE tickets ADD COLUMN resolved_at INTEGER;
    ALTER TABLE tickets ADD COLUMN resolved_reason TEXT NOT NULL DEFAULT '';
    ALTER TABLE tickets ADD COLUMN resolved_source TEXT NOT NULL DEFAULT '';
    ALTER TABLE tickets ADD COLUMN resolved_off INTEGER;
  )sql",
    // 40: sync interval per account.
    R"sql(
    ALTER TABLE accounts ADD COLUMN sync_interval INTEGER NOT NULL DEFAULT 120;
  )sql",
    // 41: folder icons and colours.
    R"sql(
    CREATE TABLE folder_looks (
      account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
      path TEXT NOT NULL,
      icon TEXT NOT NULL DEFAULT '',
      color TEXT NOT NULL DEFAULT '',
      PRIMARY KEY (account_id, path)
    );
  )sql",
    // 42: detected folder roles and primary folder per role, pending Sent copies.
    R"sql(
    ALTER TABLE folders ADD COLUMN detected_role TEXT;
    ALTER TABLE folders ADD COLUMN detected_by TEXT NOT NULL DEFAULT '';
    ALTER TABLE folders ADD COLUMN role_primary INTEGER NOT NULL DEFAULT 0;
    UPDATE folders SET detected_role = role;
    UPDATE folders SET role_primary = 1 WHERE role IS NOT NULL AND selectable = 1 AND id = (
      SELECT f2.id FROM folders f2 WHERE f2.account_id = folders.account_id
      AND f2.role = folders.role AND f2.selectable = 1 ORDER BY (SELECT count(*) FROM messages m
      WHERE m.folder_id = f2.id) DESC, f2.depth, f2.id LIMIT 1);
    CREATE TABLE folder_roles (
      account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
      role TEXT NOT NULL,
      path TEXT NOT NULL,
      PRIMARY KEY (account_id, role)
    );
    CREATE TABLE pending_sent (
      id INTEGER PRIMARY KEY,
      account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
      subject TEXT NOT NULL DEFAULT '',
      raw BLOB NOT NULL,
      created_at INTEGER NOT NULL
    );
  )sql",
    // 43: read receipts.
    R"sql(
    ALTER TABLE messages ADD COLUMN mdn_to TEXT;
    ALTER TABLE messages ADD COLUMN mdn_same_domain INTEGER NOT NULL DEFAULT 0;
    ALTER TABLE messages ADD COLUMN mdn_state TEXT NOT NULL DEFAULT '';
    CREATE TABLE mdn_receipts (
      id INTEGER PRIMARY KEY,
      account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
      original_message_id TEXT NOT NULL,
      reporter TEXT NOT NULL,
      disposition TEXT NOT NULL DEFAULT 'displayed',
      at INTEGER NOT NULL,
      report_id INTEGER REFERENCES messages(id) ON DELETE SET NULL,
      UNIQUE (account_id, original_message_id, reporter)
    );
  )sql",
    // 44: contact notes.
    R"sql(
    CREATE TABLE contact_notes (
      email TEXT PRIMARY KEY,
      note TEXT NOT NULL DEFAULT '',
      muted INTEGER NOT NULL DEFAULT 0,
      updated_at INTEGER NOT NULL
    );
  )sql",
    // 45: attachment gallery kept by triggers, filled once from the stored lists.
    R"sql(
    CREATE TABLE attachment_gallery (
      message_id INTEGER NOT NULL REFERENCES messages(id) ON DELETE CASCADE,
      idx INTEGER NOT NULL,
      name TEXT NOT NULL,
      size INTEGER NOT NULL,
      mime TEXT NOT NULL,
      cid_html INTEGER NOT NULL DEFAULT 0,
      PRIMARY KEY (message_id, idx)
    ) WITHOUT ROWID;
    INSERT INTO attachment_gallery (message_id, idx, name, size, mime, cid_html)
      SELECT m.id, CAST(j.key AS INTEGER), coalesce(json_extract(j.value, '$.name'), ''),
      coalesce(json_extract(j.value, '$.size'), 0),
      lower(coalesce(json_extract(j.value, '$.mime'), '')), instr(m.body_html, 'cid:') > 0
      FROM messages m, json_each(CASE WHEN json_valid(m.attachments) THEN CASE
      WHEN json_type(m.attachments) = 'array' THEN m.attachments ELSE '[]' END ELSE '[]' END) j
      WHERE m.has_attachments = 1 AND j.type = 'object';
    CREATE TRIGGER attachment_gallery_insert AFTER INSERT ON messages
      WHEN NEW.attachments NOT IN ('', '[]') BEGIN
      INSERT OR REPLACE INTO attachment_gallery (message_id, idx, name, size, mime, cid_html)
        SELECT NEW.id, CAST(j.key AS INTEGER), coalesce(json_extract(j.value, '$.name'), ''),
        coalesce(json_extract(j.value, '$.size'), 0),
        lower(coalesce(json_extract(j.value, '$.mime'), '')), instr(NEW.body_html, 'cid:') > 0
        FROM json_each(CASE WHEN json_valid(NEW.attachments) THEN CASE
        WHEN json_type(NEW.attachments) = 'array' THEN NEW.attachments ELSE '[]' END
        ELSE '[]' END) j WHERE j.type = 'object';
    END;
    CREATE TRIGGER attachment_gallery_update AFTER UPDATE OF attachments, body_html ON messages
      WHEN NEW.attachments IS NOT OLD.attachments OR NEW.body_html <> '' BEGIN
      DELETE FROM attachment_gallery WHERE message_id = NEW.id;
      INSERT OR REPLACE INTO attachment_gallery (message_id, idx, name, size, mime, cid_html)
        SELECT NEW.id, CAST(j.key AS INTEGER), coalesce(json_extract(j.value, '$.name'), ''),
        coalesce(json_extract(j.value, '$.size'), 0),
        lower(coalesce(json_extract(j.value, '$.mime'), '')), instr(NEW.body_html, 'cid:') > 0
        FROM json_each(CASE WHEN json_valid(NEW.attachments) THEN CASE
        WHEN json_type(NEW.attachments) = 'array' THEN NEW.attachments ELSE '[]' END
        ELSE '[]' END) j WHERE j.type = 'object';
    END;
  )sql",
    // 46: calendar invitations and answers.
    R"sql(
    CREATE TABLE invites (
      message_id INTEGER PRIMARY KEY REFERENCES messages(id) ON DELETE CASCADE,
      ics TEXT NOT NULL
    );
    CREATE TABLE invite_answers (
      account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
      uid TEXT NOT NULL,
      partstat TEXT NOT NULL,
      sequence INTEGER NOT NULL DEFAULT 0,
      answered_at INTEGER NOT NULL,
      PRIMARY KEY (account_id, uid)
    );
  )sql",
    // 47: unsubscribe data, remote-image senders.
    R"sql(
    CREATE TABLE message_unsubscribe (
      message_id INTEGER PRIMARY KEY REFERENCES messages(id) ON DELETE CASCADE,
      links TEXT NOT NULL DEFAULT '',
      post TEXT NOT NULL DEFAULT ''
    );
    CREATE TABLE unsubscribed (
      sender TEXT PRIMARY KEY,
      at INTEGER NOT NULL,
      method TEXT NOT NULL,
      target TEXT NOT NULL DEFAULT ''
    );
    CREATE TABLE remote_image_senders (
      addr TEXT PRIMARY KEY,
      added_at INTEGER NOT NULL
    );
  )sql",
    // 48: message translations.
    R"sql(
    CREATE TABLE message_translations (
      message_id INTEGER NOT NULL REFERENCES messages(id) ON DELETE CASCADE,
      lang TEXT NOT NULL,
      source_lang TEXT NOT NULL DEFAULT '',
      text TEXT NOT NULL,
      model TEXT NOT NULL DEFAULT '',
      created_at INTEGER NOT NULL,
      source_hash TEXT NOT NULL,
      truncated INTEGER NOT NULL DEFAULT 0,
      PRIMARY KEY (message_id, lang)
    );
  )sql",
    // 49: vacation replies.
    R"sql(
    CREATE TABLE vacation (
      account_id INTEGER PRIMARY KEY REFERENCES accounts(id) ON DELETE CASCADE,
      enabled INTEGER NOT NULL DEFAULT 0,
      start_date TEXT NOT NULL DEFAULT '',
      end_date TEXT NOT NULL DEFAULT '',
      subject TEXT NOT NULL DEFAULT '',
      body TEXT NOT NULL DEFAULT '',
      days INTEGER NOT NULL DEFAULT 4,
      known_only INTEGER NOT NULL DEFAULT 0,
      mode TEXT NOT NULL DEFAULT '',
      server_on INTEGER NOT NULL DEFAULT 0,
      server_dates INTEGER NOT NULL DEFAULT 0,
      enabled_at INTEGER NOT NULL DEFAULT 0,
      note TEXT NOT NULL DEFAULT ''
    );
    CREATE TABLE vacation_queue (
      message_id INTEGER PRIMARY KEY REFERENCES messages(id) ON DELETE CASCADE,
      account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
      added INTEGER NOT NULL
    );
    CREATE INDEX vacation_queue_account ON vacation_queue (account_id);
    CREATE TABLE vacation_replied (
      account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
      sender TEXT NOT NULL,
      at INTEGER NOT NULL,
      PRIMARY KEY (account_id, sender)
    ) WITHOUT ROWID;
    CREATE TABLE vacation_sent (
      message_id TEXT PRIMARY KEY,
      at INTEGER NOT NULL
    ) WITHOUT ROWID;
  )sql",
    // 50: sender authentication and trusted spoofing warnings.
    R"sql(
    CREATE TABLE message_auth (
      message_id INTEGER PRIMARY KEY REFERENCES messages(id) ON DELETE CASCADE,
      reply_to TEXT NOT NULL DEFAULT '',
      auth TEXT NOT NULL DEFAULT ''
    );
    CREATE TABLE spoof_trusted (
      sender TEXT NOT NULL,
      kind TEXT NOT NULL,
      domain TEXT NOT NULL,
      added_at INTEGER NOT NULL,
      PRIMARY KEY (sender, kind, domain)
    );
  )sql",
    // 51: saved searches, unseen index.
    R"sql(
    CREATE TABLE saved_searches (
      id INTEGER PRIMARY KEY AUTOINCREMENT,
      name TEXT NOT NULL,
      position INTEGER NOT NULL DEFAULT 0,
      count_mode TEXT NOT NULL DEFAULT 'unread',
      text TEXT NOT NULL DEFAULT '',
      from_text TEXT NOT NULL DEFAULT '',
      account_id INTEGER REFERENCES accounts(id) ON DELETE CASCADE,
      folder_id INTEGER,
      unread INTEGER NOT NULL DEFAULT 0,
      attachments INTEGER NOT NULL DEFAULT 0,
      flagged INTEGER NOT NULL DEFAULT 0,
      category_id INTEGER,
      newer_days INTEGER,
      older_days INTEGER,
      gone TEXT NOT NULL DEFAULT '',
      created_at INTEGER NOT NULL DEFAULT 0
    );
    CREATE TRIGGER saved_searches_folder_gone AFTER DELETE ON folders BEGIN
      UPDATE saved_searches SET folder_id = NULL, gone = 'folder' WHERE folder_id = OLD.id;
    END;
    CREATE TRIGGER saved_searches_category_gone AFTER DELETE ON mail_categories BEGIN
      UPDATE saved_searches SET category_id = NULL, gone = 'category'
        WHERE category_id = OLD.id;
    END;
    CREATE INDEX messages_unseen ON messages (folder_id, date) WHERE seen = 0;
  )sql",
    // 52: bills to pay.
    R"sql(
    CREATE TABLE payments (
      id INTEGER PRIMARY KEY,
      account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
      msgid TEXT NOT NULL,
      message_id INTEGER REFERENCES messages(id) ON DELETE SET NULL,
      subject TEXT NOT NULL DEFAULT '',
      sender TEXT NOT NULL DEFAULT '',
      issuer TEXT NOT NULL DEFAULT '',
      amount INTEGER,
      currency TEXT NOT NULL DEFAULT '',
      due TEXT,
      doc_number TEXT NOT NULL DEFAULT '',
      bank_account TEXT NOT NULL DEFAULT '',
      received_at INTEGER NOT NULL,
      status TEXT NOT NULL DEFAULT 'open',
      auto_ignored INTEGER NOT NULL DEFAULT 0,
      source TEXT NOT NULL DEFAULT 'local',
      edited INTEGER NOT NULL DEFAULT 0,
      ai_state TEXT NOT NULL DEFAULT '',
      ai_tries INTEGER NOT NULL DEFAULT 0,
      reminded_before TEXT NOT NULL DEFAULT '',
      reminded_due TEXT NOT NULL DEFAULT '',
      created_at INTEGER NOT NULL,
      updated_at INTEGER NOT NULL,
      UNIQUE (account_id, msgid)
    );
    CREATE INDEX payments_status_due ON payments (status, due);
    CREATE INDEX payments_sender ON payments (sender);
    CREATE TABLE payment_recheck (
      message_id INTEGER PRIMARY KEY REFERENCES messages(id) ON DELETE CASCADE
    );
  )sql",
    // 53: a sender's bills in the order they came, for the list's bank-account check on each
    // item (the latest earlier account and whether an earlier bill had this one).
    R"sql(
    CREATE INDEX payments_sender_received ON payments (sender, received_at, id);
  )sql",
    // 54: when a state-sync key arrived for which this computer had no object, so that what waits
    // for one is held to a bound of age.
    R"sql(
    ALTER TABLE sync_entities ADD COLUMN waiting_since INTEGER;
  )sql",
    // 55: a counter that every change of what the state-sync capture reads raises in the change's
    // own transaction, and the value each account's last capture saw, so that an exchange in
    // which nothing changed needs no capture.
    R"sql(
    CREATE TABLE sync_changes (n INTEGER NOT NULL);
    INSERT INTO sync_changes (n) VALUES (0);
    ALTER TABLE sync_accounts ADD COLUMN captured_changes INTEGER;
    CREATE TRIGGER sync_changes_tickets_insert AFTER INSERT ON tickets BEGIN
      UPDATE sync_changes SET n = n + 1;
    END;
    CREATE TRIGGER sync_changes_tickets_update AFTER UPDATE OF status, priority, category, client_id,
      company_id, snoozed_until, due, due_manual, summary, rule_template, rules_sync, followup_until,
      followup_off_for, followup_muted, resolved_at, resolved_off, account_id ON tickets BEGIN
      UPDATE sync_changes SET n = n + 1;
    END;
    CREATE TRIGGER sync_changes_tickets_delete AFTER DELETE ON tickets BEGIN
      UPDATE sync_changes SET n = n + 1;
    END;
    CREATE TRIGGER sync_changes_messages_insert AFTER INSERT ON messages WHEN NEW.ticket_id IS NOT NULL BEGIN
      UPDATE sync_changes SET n = n + 1;
    END;
    CREATE TRIGGER sync_changes_messages_update AFTER UPDATE OF ticket_id, folder_id, message_id, merged_from,
      date ON messages WHEN NEW.ticket_id IS NOT NULL OR OLD.ticket_id IS NOT NULL BEGIN
      UPDATE sync_changes SET n = n + 1;
    END;
    CREATE TRIGGER sync_changes_messages_delete AFTER DELETE ON messages WHEN OLD.ticket_id IS NOT NULL BEGIN
      UPDATE sync_changes SET n = n + 1;
    END;
    CREATE TRIGGER sync_changes_notes_insert AFTER INSERT ON notes BEGIN
      UPDATE sync_changes SET n = n + 1;
    END;
    CREATE TRIGGER sync_changes_notes_update AFTER UPDATE ON notes BEGIN
      UPDATE sync_changes SET n = n + 1;
    END;
    CREATE TRIGGER sync_changes_notes_delete AFTER DELETE ON notes BEGIN
      UPDATE sync_changes SET n = n + 1;
    END;
    CREATE TRIGGER sync_changes_clients_insert AFTER INSERT ON clients BEGIN
      UPDATE sync_changes SET n = n + 1;
    END;
    CREATE TRIGGER sync_changes_clients_update AFTER UPDATE ON clients BEGIN
      UPDATE sync_changes SET n = n + 1;
    END;
    CREATE TRIGGER sync_changes_clients_delete AFTER DELETE ON clients BEGIN
      UPDATE sync_changes SET n = n + 1;
    END;
    CREATE TRIGGER sync_changes_companies_insert AFTER INSERT ON companies BEGIN
      UPDATE sync_changes SET n = n + 1;
    END;
    CREATE TRIGGER sync_changes_companies_update AFTER UPDATE ON companies BEGIN
      UPDATE sync_changes SET n = n + 1;
    END;
    CREATE TRIGGER sync_changes_companies_delete AFTER DELETE ON companies BEGIN
      UPDATE sync_changes SET n = n + 1;
    END;
    CREATE TRIGGER sync_changes_mail_snoozes_insert AFTER INSERT ON mail_snoozes BEGIN
      UPDATE sync_changes SET n = n + 1;
    END;
    CREATE TRIGGER sync_changes_mail_snoozes_update AFTER UPDATE ON mail_snoozes BEGIN
      UPDATE sync_changes SET n = n + 1;
    END;
    CREATE TRIGGER sync_changes_mail_snoozes_delete AFTER DELETE ON mail_snoozes BEGIN
      UPDATE sync_changes SET n = n + 1;
    END;
    CREATE TRIGGER sync_changes_rules_insert AFTER INSERT ON rules BEGIN
      UPDATE sync_changes SET n = n + 1;
    END;
    CREATE TRIGGER sync_changes_rules_update AFTER UPDATE ON rules BEGIN
      UPDATE sync_changes SET n = n + 1;
    END;
    CREATE TRIGGER sync_changes_rules_delete AFTER DELETE ON rules BEGIN
      UPDATE sync_changes SET n = n + 1;
    END;
    CREATE TRIGGER sync_changes_rule_categories_insert AFTER INSERT ON rule_categories BEGIN
      UPDATE sync_changes SET n = n + 1;
    END;
    CREATE TRIGGER sync_changes_rule_categories_update AFTER UPDATE ON rule_categories BEGIN
      UPDATE sync_changes SET n = n + 1;
    END;
    CREATE TRIGGER sync_changes_rule_categories_delete AFTER DELETE ON rule_categories BEGIN
      UPDATE sync_changes SET n = n + 1;
    END;
    CREATE TRIGGER sync_changes_mail_categories_insert AFTER INSERT ON mail_categories BEGIN
      UPDATE sync_changes SET n = n + 1;
    END;
    CREATE TRIGGER sync_changes_mail_categories_update AFTER UPDATE ON mail_categories BEGIN
      UPDATE sync_changes SET n = n + 1;
    END;
    CREATE TRIGGER sync_changes_mail_categories_delete AFTER DELETE ON mail_categories BEGIN
      UPDATE sync_changes SET n = n + 1;
    END;
    CREATE TRIGGER sync_changes_ticket_rules_insert AFTER INSERT ON ticket_rules BEGIN
      UPDATE sync_changes SET n = n + 1;
    END;
    CREATE TRIGGER sync_changes_ticket_rules_update AFTER UPDATE ON ticket_rules BEGIN
      UPDATE sync_changes SET n = n + 1;
    END;
    CREATE TRIGGER sync_changes_ticket_rules_delete AFTER DELETE ON ticket_rules BEGIN
      UPDATE sync_changes SET n = n + 1;
    END;
    CREATE TRIGGER sync_changes_knowledge_insert AFTER INSERT ON knowledge BEGIN
      UPDATE sync_changes SET n = n + 1;
    END;
    CREATE TRIGGER sync_changes_knowledge_update AFTER UPDATE ON knowledge BEGIN
      UPDATE sync_changes SET n = n + 1;
    END;
    CREATE TRIGGER sync_changes_knowledge_delete AFTER DELETE ON knowledge BEGIN
      UPDATE sync_changes SET n = n + 1;
    END;
    CREATE TRIGGER sync_changes_reply_templates_insert AFTER INSERT ON reply_templates BEGIN
      UPDATE sync_changes SET n = n + 1;
    END;
    CREATE TRIGGER sync_changes_reply_templates_update AFTER UPDATE ON reply_templates BEGIN
      UPDATE sync_changes SET n = n + 1;
    END;
    CREATE TRIGGER sync_changes_reply_templates_delete AFTER DELETE ON reply_templates BEGIN
      UPDATE sync_changes SET n = n + 1;
    END;
    CREATE TRIGGER sync_changes_ticket_links_insert AFTER INSERT ON ticket_links BEGIN
      UPDATE sync_changes SET n = n + 1;
    END;
    CREATE TRIGGER sync_changes_ticket_links_update AFTER UPDATE ON ticket_links BEGIN
      UPDATE sync_changes SET n = n + 1;
    END;
    CREATE TRIGGER sync_changes_ticket_links_delete AFTER DELETE ON ticket_links BEGIN
      UPDATE sync_changes SET n = n + 1;
    END;
    CREATE TRIGGER sync_changes_ticket_aliases_insert AFTER INSERT ON ticket_aliases BEGIN
      UPDATE sync_changes SET n = n + 1;
    END;
    CREATE TRIGGER sync_changes_ticket_aliases_update AFTER UPDATE ON ticket_aliases BEGIN
      UPDATE sync_changes SET n = n + 1;
    END;
    CREATE TRIGGER sync_changes_ticket_aliases_delete AFTER DELETE ON ticket_aliases BEGIN
      UPDATE sync_changes SET n = n + 1;
    END;
    CREATE TRIGGER sync_changes_connectors_insert AFTER INSERT ON connectors BEGIN
      UPDATE sync_changes SET n = n + 1;
    END;
    CREATE TRIGGER sync_changes_connectors_update AFTER UPDATE ON connectors BEGIN
      UPDATE sync_changes SET n = n + 1;
    END;
    CREATE TRIGGER sync_changes_connectors_delete AFTER DELETE ON connectors BEGIN
      UPDATE sync_changes SET n = n + 1;
    END;
    CREATE TRIGGER sync_changes_connector_maps_insert AFTER INSERT ON connector_maps BEGIN
      UPDATE sync_changes SET n = n + 1;
    END;
    CREATE TRIGGER sync_changes_connector_maps_update AFTER UPDATE ON connector_maps BEGIN
      UPDATE sync_changes SET n = n + 1;
    END;
    CREATE TRIGGER sync_changes_connector_maps_delete AFTER DELETE ON connector_maps BEGIN
      UPDATE sync_changes SET n = n + 1;
    END;
    CREATE TRIGGER sync_changes_folders_insert AFTER INSERT ON folders BEGIN
      UPDATE sync_changes SET n = n + 1;
    END;
    CREATE TRIGGER sync_changes_folders_update AFTER UPDATE OF account_id, path, name, ai_instructions,
      ai_instructions_at ON folders BEGIN
      UPDATE sync_changes SET n = n + 1;
    END;
    CREATE TRIGGER sync_changes_folders_delete AFTER DELETE ON folders BEGIN
      UPDATE sync_changes SET n = n + 1;
    END;
    CREATE TRIGGER sync_changes_accounts_insert AFTER INSERT ON accounts BEGIN
      UPDATE sync_changes SET n = n + 1;
    END;
    CREATE TRIGGER sync_changes_accounts_update AFTER UPDATE OF email, sla_on, sla, sla_next, sla_work,
      work_hours, sla_notify, sla_at ON accounts BEGIN
      UPDATE sync_changes SET n = n + 1;
    END;
    CREATE TRIGGER sync_changes_accounts_delete AFTER DELETE ON accounts BEGIN
      UPDATE sync_changes SET n = n + 1;
    END;
    CREATE TRIGGER sync_changes_sync_accounts_insert AFTER INSERT ON sync_accounts BEGIN
      UPDATE sync_changes SET n = n + 1;
    END;
    CREATE TRIGGER sync_changes_sync_accounts_update AFTER UPDATE OF enabled, sync_tickets, sync_vip,
      sync_rules, sync_knowledge ON sync_accounts BEGIN
      UPDATE sync_changes SET n = n + 1;
    END;
    CREATE TRIGGER sync_changes_sync_accounts_delete AFTER DELETE ON sync_accounts BEGIN
      UPDATE sync_changes SET n = n + 1;
    END;
    CREATE TRIGGER sync_changes_sync_entities_insert AFTER INSERT ON sync_entities BEGIN
      UPDATE sync_changes SET n = n + 1;
    END;
    CREATE TRIGGER sync_changes_sync_entities_update AFTER UPDATE OF local_id, alias_of ON sync_entities BEGIN
      UPDATE sync_changes SET n = n + 1;
    END;
    CREATE TRIGGER sync_changes_sync_entities_delete AFTER DELETE ON sync_entities BEGIN
      UPDATE sync_changes SET n = n + 1;
    END;
  )sql",
};

}  // namespace

// The span refers to the constant array above, which lives as long as the program, so callers may
// keep it without copying. Counting starts at 0 here and at 1 in the scripts' own numbering: a
// database that already has script 53 continues with the element at index 53, which is script 54.
std::span<const std::string_view> migration_scripts() { return kScripts; }

}  // namespace torvelle::store
