#include "store/derived_schema.h"

#include <algorithm>
#include <bit>
#include <cstdint>

#include "lib/unicode.h"
#include "store/fts.h"
#include "store/sqlite.h"

namespace torvelle::store {

namespace {

// The window's lists: a ticket's messages by ticket with what the list reads of them, and the
// intake's candidates (rows not yet threaded) by folder in date order. The rows the rules have not
// seen yet by folder, which the sync's rule pass marks in steps: without it each step read every
// row of the account again to find the unmarked ones. The stored bodies' total size, which the
// body loader reads before every batch and the history load before every chunk, and a folder's
// stored and pending bodies, which the body loader shows before every batch: read from the wide
// rows (their flags sit behind the bodies) each held the Store for 45 to 60 ms at 20,000
// messages, and they grow with the mailbox. The intake's join of customer mail to the open ticket
// of the same client and subject, which through the client's index alone read every ticket of
// that client and sorted them.
constexpr std::string_view kIndexes = R"sql(
  CREATE INDEX IF NOT EXISTS messages_ticket_items ON messages (ticket_id, outgoing, date, id, seen, flagged,
    has_attachments, read_elsewhere, folder_id, message_id) WHERE ticket_id IS NOT NULL;
  CREATE INDEX IF NOT EXISTS messages_unthreaded ON messages (folder_id, date, id) WHERE threaded = 0;
  CREATE INDEX IF NOT EXISTS messages_rules_pending ON messages (folder_id) WHERE rules_done = 0;
  CREATE INDEX IF NOT EXISTS messages_body_usage ON messages (has_body, body_size) WHERE has_body = 1;
  CREATE INDEX IF NOT EXISTS messages_folder_bodies ON messages (folder_id, uid, has_body, body_pending);
  CREATE INDEX IF NOT EXISTS tickets_client_subject ON tickets (client_id, norm_subject, last_message_at);
)sql";

// Mail search orders every full-text hit by date before it takes a page: this narrow copy of what
// that needs (the date, the folder for the trash rule, seen for the unread filter) answers the
// lookup by id without reading the wide message rows, whose later columns sit behind the bodies.
// The counts of the favourite groups and saved searches, total and unread over a set of folders,
// read from messages_folder_seen without a row: 20 ms instead of 400 for a group that holds an
// Inbox of 90,000 messages. The sidebar's VIP counts, total and unread (not snoozed) per sender,
// read from messages_from_seen alone: 500 VIP senders of 100,000 messages took 440 ms through
// messages_from and a row per message.
constexpr std::string_view kSearchIndexes = R"sql(
  CREATE INDEX IF NOT EXISTS messages_search_order ON messages (id, date, folder_id, seen);
  CREATE INDEX IF NOT EXISTS messages_folder_seen ON messages (folder_id, seen);
  CREATE INDEX IF NOT EXISTS messages_from_seen ON messages (from_addr, folder_id, seen, message_id);
)sql";

// The AI worker's picks, which run before every item: the mail waiting for triage newest first,
// the open tickets the automatic assessment may take (never assessed, or last assessed by the
// AI) by their newest message, and the owner's recent manual assessments that every prompt
// quotes. Each set is a small part of a large profile, so the partial indexes stay small.
constexpr std::string_view kAiIndexes = R"sql(
  CREATE INDEX IF NOT EXISTS messages_triage ON messages (date, id, ticket_id, folder_id, read_elsewhere)
    WHERE no_ticket = 'triage';
  CREATE INDEX IF NOT EXISTS tickets_ai_pick ON tickets (last_message_at)
    WHERE status != 'closed' AND (assessed_by = 'ai' OR (priority = 0 AND assessed_by = ''));
  CREATE INDEX IF NOT EXISTS tickets_owner_assessed ON tickets (account_id, updated_at)
    WHERE assessed_by = 'user';
)sql";

// The tray's recount after every change: the open tickets' urgency (a scan of the open ones that
// never reads the rows, and the smallest priority as the first entry above 0), the new tickets
// by their snooze, the unread outgoing mail the unread badge takes off the folder counters, and
// the unread mail by Message-ID, which the badge looks the snoozed messages up in.
constexpr std::string_view kTrayIndexes = R"sql(
  CREATE INDEX IF NOT EXISTS tickets_tray_open ON tickets (priority, snoozed_until, due, reply_due, status)
    WHERE status != 'closed';
  CREATE INDEX IF NOT EXISTS tickets_tray_new ON tickets (status, snoozed_until);
  CREATE INDEX IF NOT EXISTS messages_unread_outgoing ON messages (folder_id) WHERE seen = 0 AND outgoing != 0;
  CREATE INDEX IF NOT EXISTS messages_unread_msgid ON messages (message_id, folder_id, outgoing, seen) WHERE seen = 0;
)sql";

// The state-sync records whose value was not applied to the local tables yet (or not as it is
// now): every merge ends by applying them, and through the key alone it read every record of
// every kind, a tenth of a second at 50,000 tickets, when nearly always none waits. The
// references of a ticket's key, which the search for the mail of waiting tickets joins to each
// of them: through the table's key (by reference) each waiting ticket read every reference of
// the account. The keys no local object is bound to, in key order, which every merge lists for
// each kind to find or make their objects and to hold them to the waiting bound: through the
// table's key it read every key of the kind.
// Both hold every column those reads need, since without that the planner rates them no better
// than the tables' keys and walks those.
constexpr std::string_view kSyncIndexes = R"sql(
  CREATE INDEX IF NOT EXISTS sync_fields_unapplied ON sync_fields (account_id, kind)
    WHERE last IS NULL OR last != value;
  CREATE INDEX IF NOT EXISTS sync_refs_key ON sync_refs (account_id, key, ref);
  CREATE INDEX IF NOT EXISTS sync_entities_unbound ON sync_entities (account_id, kind, key, alias_of, local_id,
    waiting_since) WHERE local_id IS NULL;
)sql";

// The counters, filled from the rows already there, then kept by the triggers. An aggregate over
// the covering columns was measured against them at 300,000 messages: 10 to 20 times slower,
// and it grows with the mailbox, where the counters cost one small upsert per stored message.
constexpr std::string_view kFolderCounts = R"sql(
  CREATE TABLE folder_counts (
    folder_id INTEGER PRIMARY KEY,
    total INTEGER NOT NULL DEFAULT 0,
    unread INTEGER NOT NULL DEFAULT 0,
    flagged INTEGER NOT NULL DEFAULT 0,
    flagged_unread INTEGER NOT NULL DEFAULT 0,
    size INTEGER NOT NULL DEFAULT 0,
    known INTEGER NOT NULL DEFAULT 0
  );
  INSERT INTO folder_counts (folder_id, total, unread, flagged, flagged_unread, size, known)
    SELECT folder_id, count(*), sum(seen = 0), sum(flagged = 1), sum(flagged = 1 AND seen = 0),
      sum(CASE WHEN uid > 0 THEN size ELSE 0 END), sum(uid > 0) FROM messages GROUP BY folder_id;
  CREATE TRIGGER folder_counts_insert AFTER INSERT ON messages BEGIN
    INSERT INTO folder_counts (folder_id, total, unread, flagged, flagged_unread, size, known)
      VALUES (new.folder_id, 1, new.seen = 0, new.flagged = 1, new.flagged = 1 AND new.seen = 0,
        CASE WHEN new.uid > 0 THEN new.size ELSE 0 END, new.uid > 0)
      ON CONFLICT (folder_id) DO UPDATE SET total = total + 1, unread = unread + excluded.unread,
        flagged = flagged + excluded.flagged, flagged_unread = flagged_unread + excluded.flagged_unread,
        size = size + excluded.size, known = known + excluded.known;
  END;
  CREATE TRIGGER folder_counts_delete AFTER DELETE ON messages BEGIN
    UPDATE folder_counts SET total = total - 1, unread = unread - (old.seen = 0),
      flagged = flagged - (old.flagged = 1), flagged_unread = flagged_unread - (old.flagged = 1 AND old.seen = 0),
      size = size - CASE WHEN old.uid > 0 THEN old.size ELSE 0 END, known = known - (old.uid > 0)
      WHERE folder_id = old.folder_id;
  END;
  CREATE TRIGGER folder_counts_update AFTER UPDATE OF folder_id, seen, flagged, uid, size ON messages BEGIN
    UPDATE folder_counts SET total = total - 1, unread = unread - (old.seen = 0),
      flagged = flagged - (old.flagged = 1), flagged_unread = flagged_unread - (old.flagged = 1 AND old.seen = 0),
      size = size - CASE WHEN old.uid > 0 THEN old.size ELSE 0 END, known = known - (old.uid > 0)
      WHERE folder_id = old.folder_id;
    INSERT INTO folder_counts (folder_id, total, unread, flagged, flagged_unread, size, known)
      VALUES (new.folder_id, 1, new.seen = 0, new.flagged = 1, new.flagged = 1 AND new.seen = 0,
        CASE WHEN new.uid > 0 THEN new.size ELSE 0 END, new.uid > 0)
      ON CONFLICT (folder_id) DO UPDATE SET total = total + 1, unread = unread + excluded.unread,
        flagged = flagged + excluded.flagged, flagged_unread = flagged_unread + excluded.flagged_unread,
        size = size + excluded.size, known = known + excluded.known;
  END;
  CREATE TRIGGER folder_counts_folder_gone AFTER DELETE ON folders BEGIN
    DELETE FROM folder_counts WHERE folder_id = old.id;
  END;
)sql";

// The addresses of every message, for the lookups by person and by mail domain: one row per
// distinct address a message names, its sender (lower-cased, kept even when empty) and each
// non-empty token of its To and Cc lists as the lists are read when matched (lower-cased, split at
// commas, "<", ">", spaces and ";"), with the part after the last "@" as `dom`. The tokens are
// split by json_each over the quoted list with its commas turned into string boundaries: quoting
// never produces a comma, so every piece is a well-formed string whatever the list holds. Keyed
// by the domain first: a lookup by address names its domain too (address_rows_match), and the
// lookup by domain reads the same tree, where an index of its own took each stored batch's rows at
// as many places again (bench/store_step: a seventh of the pages a sync writes).
// message_senders: the sender of every message with its name in the form the card compares (lower
// case, trimmed, runs of spaces shortened) and the date, so the other addresses of a name are read
// from one narrow index instead of the wide message rows. Both are kept by triggers with built-in
// functions only, so a version that does not know them still writes mail through them.
#define TV_ADDRESS_ROWS(m, from)                                                                                  \
  "SELECT j.value, " m ".id, substr(j.value, length(rtrim(j.value, replace(j.value, '@', ''))) + 1) "             \
  from "json_each('[' || json_quote(lower(" m ".from_addr)) || ',' || replace(json_quote(',' || "                 \
  "replace(replace(replace(replace(lower(" m ".to_addrs || ',' || " m ".cc_addrs), '<', ','), '>', ','), ' ', "  \
  "','), ';', ',') || ','), ',', '\",\"') || ']') j WHERE j.key = 0 OR j.value != ''"
#define TV_SENDER_ROW(m)                                                                                          \
  "SELECT " m ".id, replace(replace(lower(trim(" m ".from_name)), '  ', ' '), '  ', ' '), lower(" m             \
  ".from_addr), " m ".date"

// The insert trigger, skipped while fts_held has the row 2: the sync's store step writes the rows
// of its inserts itself, by the statements below, once per step (held_rows_write). Run by the
// trigger, the two inserts are part of every message's insert, which copies each page they touch
// into its statement journal again and runs them row by row: bench/store_step's 20,000 messages
// took 6.4-6.6 s of the store step's CPU that way against 5.9-6.0 s. An older version never puts
// that row there, so its inserts fire the trigger.
#define TV_ADDRESSES_INSERT_TRIGGER                                                                  \
  "CREATE TRIGGER message_addresses_insert AFTER INSERT ON messages "                                \
  "WHEN NOT EXISTS (SELECT 1 FROM fts_held WHERE id = 2) BEGIN "                                      \
  "  INSERT OR IGNORE INTO message_addresses (addr, message_id, dom) " TV_ADDRESS_ROWS("new", "FROM ") ";" \
  "  INSERT OR REPLACE INTO message_senders (message_id, name_key, addr, date) " TV_SENDER_ROW("new") ";" \
  "END;"
constexpr std::string_view kAddressesHeldTrigger =
    "CREATE TABLE IF NOT EXISTS fts_held (id INTEGER PRIMARY KEY);"
    "DROP TRIGGER IF EXISTS message_addresses_insert;" TV_ADDRESSES_INSERT_TRIGGER;
constexpr const char* kAddressRowsOfRange =
    "INSERT OR IGNORE INTO message_addresses (addr, message_id, dom) " TV_ADDRESS_ROWS(
        "m", "FROM (SELECT id, from_addr, to_addrs, cc_addrs FROM messages WHERE id BETWEEN ?1 AND ?2) m, ");
constexpr const char* kSenderRowsOfRange =
    "INSERT OR REPLACE INTO message_senders (message_id, name_key, addr, date) " TV_SENDER_ROW(
        "m") " FROM messages m WHERE m.id BETWEEN ?1 AND ?2";

constexpr std::string_view kAddressTables =
    "DROP TRIGGER IF EXISTS message_addresses_insert; DROP TRIGGER IF EXISTS message_addresses_delete;"
    "DROP TRIGGER IF EXISTS message_addresses_update; DROP TRIGGER IF EXISTS message_senders_update;"
    "DROP TABLE IF EXISTS message_addresses; DROP TABLE IF EXISTS message_senders;"
    "CREATE TABLE message_addresses (addr TEXT NOT NULL, message_id INTEGER NOT NULL, dom TEXT NOT NULL, "
    "  PRIMARY KEY (dom, addr, message_id)) WITHOUT ROWID;"
    "CREATE INDEX message_addresses_message ON message_addresses (message_id);"
    "CREATE TABLE message_senders (message_id INTEGER PRIMARY KEY, name_key TEXT, addr TEXT, date INTEGER);"
    "CREATE INDEX message_senders_name ON message_senders (name_key, addr, date);"
    "INSERT OR IGNORE INTO message_addresses (addr, message_id, dom) " TV_ADDRESS_ROWS("m", "FROM messages m, ") ";"
    "INSERT INTO message_senders (message_id, name_key, addr, date) " TV_SENDER_ROW("m") " FROM messages m;"
    "CREATE TABLE IF NOT EXISTS fts_held (id INTEGER PRIMARY KEY);" TV_ADDRESSES_INSERT_TRIGGER
    "CREATE TRIGGER message_addresses_delete AFTER DELETE ON messages BEGIN "
    "  DELETE FROM message_addresses WHERE message_id = old.id;"
    "  DELETE FROM message_senders WHERE message_id = old.id;"
    "END;"
    "CREATE TRIGGER message_addresses_update AFTER UPDATE OF id, from_addr, to_addrs, cc_addrs ON messages BEGIN "
    "  DELETE FROM message_addresses WHERE message_id = old.id;"
    "  INSERT OR IGNORE INTO message_addresses (addr, message_id, dom) " TV_ADDRESS_ROWS("new", "FROM ") ";"
    "END;"
    "CREATE TRIGGER message_senders_update AFTER UPDATE OF id, from_name, from_addr, date ON messages BEGIN "
    "  DELETE FROM message_senders WHERE message_id = old.id;"
    "  INSERT OR REPLACE INTO message_senders (message_id, name_key, addr, date) " TV_SENDER_ROW("new") ";"
    "END;";
#undef TV_ADDRESSES_INSERT_TRIGGER
#undef TV_ADDRESS_ROWS
#undef TV_SENDER_ROW
// The sender history of the spoofing check: per sender address the earliest date of its messages
// and the text after its last "@", so that a check reads the one row of the sender and one row
// per address grouped by domain instead of grouping every message. Deleting the message that
// held the earliest date looks the address up again through messages_from.
constexpr std::string_view kSenderFirstSeen = R"sql(
  CREATE TABLE sender_first_seen (
    from_addr TEXT PRIMARY KEY,
    domain TEXT NOT NULL,
    first_date INTEGER NOT NULL
  ) WITHOUT ROWID;
  CREATE INDEX sender_first_seen_domain ON sender_first_seen (domain, first_date);
  INSERT INTO sender_first_seen (from_addr, domain, first_date)
    SELECT from_addr, lower(substr(from_addr, length(rtrim(from_addr, replace(from_addr, '@', ''))) + 1)), min(date)
    FROM messages WHERE instr(from_addr, '@') > 0 GROUP BY from_addr;
  CREATE TRIGGER sender_first_seen_insert AFTER INSERT ON messages WHEN instr(new.from_addr, '@') > 0 BEGIN
    INSERT INTO sender_first_seen (from_addr, domain, first_date)
      VALUES (new.from_addr,
        lower(substr(new.from_addr, length(rtrim(new.from_addr, replace(new.from_addr, '@', ''))) + 1)), new.date)
      ON CONFLICT (from_addr) DO UPDATE SET first_date = excluded.first_date WHERE excluded.first_date < first_date;
  END;
  CREATE TRIGGER sender_first_seen_delete AFTER DELETE ON messages WHEN instr(old.from_addr, '@') > 0 BEGIN
    DELETE FROM sender_first_seen WHERE from_addr = old.from_addr AND first_date = old.date
      AND NOT EXISTS (SELECT 1 FROM messages WHERE from_addr = old.from_addr);
    UPDATE sender_first_seen SET first_date = (SELECT min(date) FROM messages WHERE from_addr = old.from_addr)
      WHERE from_addr = old.from_addr AND first_date = old.date;
  END;
  CREATE TRIGGER sender_first_seen_update AFTER UPDATE OF from_addr, date ON messages BEGIN
    DELETE FROM sender_first_seen WHERE from_addr = old.from_addr AND first_date = old.date
      AND NOT EXISTS (SELECT 1 FROM messages WHERE from_addr = old.from_addr);
    UPDATE sender_first_seen SET first_date = (SELECT min(date) FROM messages WHERE from_addr = old.from_addr)
      WHERE from_addr = old.from_addr AND first_date = old.date;
    INSERT INTO sender_first_seen (from_addr, domain, first_date)
      SELECT new.from_addr,
        lower(substr(new.from_addr, length(rtrim(new.from_addr, replace(new.from_addr, '@', ''))) + 1)), new.date
      WHERE instr(new.from_addr, '@') > 0
      ON CONFLICT (from_addr) DO UPDATE SET first_date = excluded.first_date WHERE excluded.first_date < first_date;
  END;
)sql";

// The substring search of the addresses (a search word that is no whole word of any address, such
// as the middle of a domain name): every trigram of the sender's address and name and of the To and
// Cc lists, so the search reads the few messages that can hold the word instead of every message
// row. The tokenizer folds letter case beyond ASCII, so it finds a superset of what the search's
// ASCII-only LIKE accepts; the search applies the LIKE itself to what it finds. Contentless, with
// the deletes the triggers need; made again from the messages whenever one of its parts is missing.
constexpr std::string_view kAddressIndex = R"sql(
  DROP TRIGGER IF EXISTS address_index_insert;
  DROP TRIGGER IF EXISTS address_index_delete;
  DROP TRIGGER IF EXISTS address_index_update;
  DROP TABLE IF EXISTS address_index;
  CREATE VIRTUAL TABLE address_index USING fts5(from_addr, from_name, to_addrs, cc_addrs,
    content = '', contentless_delete = 1, tokenize = 'trigram');
  INSERT INTO address_index (rowid, from_addr, from_name, to_addrs, cc_addrs)
    SELECT id, from_addr, from_name, to_addrs, cc_addrs FROM messages;
  CREATE TRIGGER address_index_insert AFTER INSERT ON messages WHEN NOT EXISTS (SELECT 1 FROM fts_held) BEGIN
    INSERT OR REPLACE INTO address_index (rowid, from_addr, from_name, to_addrs, cc_addrs)
      VALUES (new.id, new.from_addr, new.from_name, new.to_addrs, new.cc_addrs);
  END;
  CREATE TRIGGER address_index_delete AFTER DELETE ON messages BEGIN
    DELETE FROM address_index WHERE rowid = old.id;
  END;
  CREATE TRIGGER address_index_update AFTER UPDATE OF id, from_addr, from_name, to_addrs, cc_addrs ON messages BEGIN
    DELETE FROM address_index WHERE rowid = old.id;
    INSERT OR REPLACE INTO address_index (rowid, from_addr, from_name, to_addrs, cc_addrs)
      VALUES (new.id, new.from_addr, new.from_name, new.to_addrs, new.cc_addrs);
  END;
)sql";

// The substring search of the subjects: every trigram of every subject, so that the agents'
// message search finds the messages whose subject holds its text as written (the middle of a word
// too) among the few the trigrams name instead of in every message row. Like the address index it
// finds a superset of what the ASCII-only LIKE accepts, and the search applies the LIKE to what it
// finds. Its trigger is never held: the sync's store path leaves this table to it. Made again from
// the messages whenever one of its parts is missing.
constexpr std::string_view kSubjectIndex = R"sql(
  DROP TRIGGER IF EXISTS subject_index_insert;
  DROP TRIGGER IF EXISTS subject_index_delete;
  DROP TRIGGER IF EXISTS subject_index_update;
  DROP TABLE IF EXISTS subject_index;
  CREATE VIRTUAL TABLE subject_index USING fts5(subject, content = '', contentless_delete = 1, tokenize = 'trigram');
  INSERT INTO subject_index (rowid, subject) SELECT id, subject FROM messages;
  CREATE TRIGGER subject_index_insert AFTER INSERT ON messages BEGIN
    INSERT OR REPLACE INTO subject_index (rowid, subject) VALUES (new.id, new.subject);
  END;
  CREATE TRIGGER subject_index_delete AFTER DELETE ON messages BEGIN
    DELETE FROM subject_index WHERE rowid = old.id;
  END;
  CREATE TRIGGER subject_index_update AFTER UPDATE OF id, subject ON messages BEGIN
    DELETE FROM subject_index WHERE rowid = old.id;
    INSERT OR REPLACE INTO subject_index (rowid, subject) VALUES (new.id, new.subject);
  END;
)sql";

// The insert triggers of the full-text tables, each skipped while fts_held has a row. The sync's
// store step puts one there for the time of its inserts and writes the entries itself afterwards
// (sync/message_store.cpp); every other writer, this version's or an older one's, finds the table
// empty and is indexed by the trigger as before.
constexpr std::string_view kHeldTriggers = R"sql(
  CREATE TABLE IF NOT EXISTS fts_held (id INTEGER PRIMARY KEY);
  DROP TRIGGER IF EXISTS mail_index_insert;
  CREATE TRIGGER mail_index_insert AFTER INSERT ON messages WHEN NOT EXISTS (SELECT 1 FROM fts_held) BEGIN
    INSERT OR REPLACE INTO mail_index (rowid, addrs, subject, body) VALUES (new.id,
      replace(replace(new.from_name || ' ' || new.from_addr || ' ' || new.to_addrs || ' ' || new.cc_addrs,
        'ł', 'l'), 'Ł', 'L'),
      replace(replace(new.subject, 'ł', 'l'), 'Ł', 'L'),
      replace(replace(substr(new.body_text, 1, 200000), 'ł', 'l'), 'Ł', 'L'));
  END;
  DROP TRIGGER IF EXISTS attachment_index_insert;
  CREATE TRIGGER attachment_index_insert AFTER INSERT ON attachment_texts WHEN NOT EXISTS (SELECT 1 FROM fts_held)
  BEGIN
    INSERT OR REPLACE INTO attachment_index (rowid, text) VALUES (new.id,
      replace(replace(new.text, 'ł', 'l'), 'Ł', 'L'));
  END;
  DELETE FROM fts_held;
)sql";
constexpr std::string_view kHeldAddressTrigger = R"sql(
  DROP TRIGGER IF EXISTS address_index_insert;
  CREATE TRIGGER address_index_insert AFTER INSERT ON messages WHEN NOT EXISTS (SELECT 1 FROM fts_held) BEGIN
    INSERT OR REPLACE INTO address_index (rowid, from_addr, from_name, to_addrs, cc_addrs)
      VALUES (new.id, new.from_addr, new.from_name, new.to_addrs, new.cc_addrs);
  END;
)sql";

// Run after address_index_ensure, which makes the address index with its trigger already guarded.
Status held_triggers_ensure(Connection& conn) {
  const std::int64_t guarded = TV_TRY(query_one<std::int64_t>(
      conn, "SELECT count(*) FROM sqlite_schema WHERE type = 'trigger' AND name IN ('mail_index_insert', "
            "'attachment_index_insert', 'address_index_insert') AND instr(sql, 'fts_held') > 0"));
  const bool held = TV_TRY(query_one<bool>(
      conn, "SELECT EXISTS (SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = 'fts_held')"));
  if (held && guarded == 3) return {};
  auto tx = TV_TRY(begin_immediate(conn));
  TV_TRY(conn.exec(kHeldTriggers));
  TV_TRY(conn.exec(kHeldAddressTrigger));
  return tx.commit();
}

// The insert triggers the sync's store step holds back with the row 2 in fts_held, as they are
// made here; a database whose triggers an older version made (or the schema scripts) has them
// without the hold, and gets these texts at its next open. With the sender history and the
// gallery written once per step as well, bench/store_step's store step took 4.3-5.3 s of CPU for
// its 20,000 messages against 5.0-6.2 s with all three triggers per message (three runs each,
// alternating, on a shared machine).
struct HeldRowTrigger {
  std::string_view name;
  std::string_view sql;
};
constexpr std::string_view kSenderFirstSeenHeldTrigger = R"sql(
  DROP TRIGGER IF EXISTS sender_first_seen_insert;
  CREATE TRIGGER sender_first_seen_insert AFTER INSERT ON messages
    WHEN instr(new.from_addr, '@') > 0 AND NOT EXISTS (SELECT 1 FROM fts_held WHERE id = 2) BEGIN
    INSERT INTO sender_first_seen (from_addr, domain, first_date)
      VALUES (new.from_addr,
        lower(substr(new.from_addr, length(rtrim(new.from_addr, replace(new.from_addr, '@', ''))) + 1)), new.date)
      ON CONFLICT (from_addr) DO UPDATE SET first_date = excluded.first_date WHERE excluded.first_date < first_date;
  END;
)sql";
constexpr std::string_view kGalleryHeldTrigger = R"sql(
  DROP TRIGGER IF EXISTS attachment_gallery_insert;
  CREATE TRIGGER attachment_gallery_insert AFTER INSERT ON messages
    WHEN NEW.attachments NOT IN ('', '[]') AND NOT EXISTS (SELECT 1 FROM fts_held WHERE id = 2) BEGIN
    INSERT OR REPLACE INTO attachment_gallery (message_id, idx, name, size, mime, cid_html)
      SELECT NEW.id, CAST(j.key AS INTEGER), coalesce(json_extract(j.value, '$.name'), ''),
      coalesce(json_extract(j.value, '$.size'), 0),
      lower(coalesce(json_extract(j.value, '$.mime'), '')), instr(NEW.body_html, 'cid:') > 0
      FROM json_each(CASE WHEN json_valid(NEW.attachments) THEN CASE
      WHEN json_type(NEW.attachments) = 'array' THEN NEW.attachments ELSE '[]' END
      ELSE '[]' END) j WHERE j.type = 'object';
  END;
)sql";
constexpr HeldRowTrigger kHeldRowTriggers[] = {
    {"message_addresses_insert", kAddressesHeldTrigger},
    {"sender_first_seen_insert", kSenderFirstSeenHeldTrigger},
    {"attachment_gallery_insert", kGalleryHeldTrigger},
};

// The same rows for the messages first_id..last_id, one statement per table.
constexpr const char* kFirstSeenOfRange =
    "INSERT INTO sender_first_seen (from_addr, domain, first_date) SELECT from_addr, "
    "lower(substr(from_addr, length(rtrim(from_addr, replace(from_addr, '@', ''))) + 1)), min(date) FROM messages "
    "WHERE id BETWEEN ?1 AND ?2 AND instr(from_addr, '@') > 0 GROUP BY from_addr "
    "ON CONFLICT (from_addr) DO UPDATE SET first_date = excluded.first_date WHERE excluded.first_date < first_date";
constexpr const char* kGalleryOfRange =
    "INSERT OR REPLACE INTO attachment_gallery (message_id, idx, name, size, mime, cid_html) "
    "SELECT m.id, CAST(j.key AS INTEGER), coalesce(json_extract(j.value, '$.name'), ''), "
    "coalesce(json_extract(j.value, '$.size'), 0), lower(coalesce(json_extract(j.value, '$.mime'), '')), "
    "instr(m.body_html, 'cid:') > 0 FROM (SELECT id, attachments, body_html FROM messages WHERE id BETWEEN ?1 AND ?2 "
    "AND attachments NOT IN ('', '[]')) m, json_each(CASE WHEN json_valid(m.attachments) THEN CASE "
    "WHEN json_type(m.attachments) = 'array' THEN m.attachments ELSE '[]' END ELSE '[]' END) j "
    "WHERE j.type = 'object'";

Status held_row_triggers_ensure(Connection& conn) {
  for (const HeldRowTrigger& t : kHeldRowTriggers) {
    const bool unheld = TV_TRY(query_one<bool>(
        conn, "SELECT EXISTS (SELECT 1 FROM sqlite_schema WHERE type = 'trigger' AND name = ?1 "
              "AND instr(sql, 'fts_held WHERE id = 2') = 0)",
        t.name));
    if (!unheld) continue;
    auto tx = TV_TRY(begin_immediate(conn));
    TV_TRY(conn.exec(t.sql));
    TV_TRY(tx.commit());
  }
  return {};
}

Status address_index_ensure(Connection& conn) {
  const std::int64_t present = TV_TRY(query_one<std::int64_t>(
      conn, "SELECT count(*) FROM sqlite_schema WHERE name IN ('address_index', 'address_index_insert', "
            "'address_index_delete', 'address_index_update')"));
  if (present == 4) return {};
  auto tx = TV_TRY(begin_immediate(conn));
  TV_TRY(conn.exec(kAddressIndex));
  return tx.commit();
}

Status subject_index_ensure(Connection& conn) {
  const std::int64_t present = TV_TRY(query_one<std::int64_t>(
      conn, "SELECT count(*) FROM sqlite_schema WHERE name IN ('subject_index', 'subject_index_insert', "
            "'subject_index_delete', 'subject_index_update')"));
  if (present == 4) return {};
  auto tx = TV_TRY(begin_immediate(conn));
  TV_TRY(conn.exec(kSubjectIndex));
  return tx.commit();
}

Status sender_first_seen_ensure(Connection& conn) {
  const bool present = TV_TRY(query_one<bool>(
      conn, "SELECT EXISTS (SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = 'sender_first_seen')"));
  if (present) return {};
  auto tx = TV_TRY(begin_immediate(conn));
  TV_TRY(conn.exec(kSenderFirstSeen));
  return tx.commit();
}

}  // namespace

std::string address_rows_match(std::string_view addr) {
  const std::string a(addr);
  return "(dom = substr(" + a + ", length(rtrim(" + a + ", replace(" + a + ", '@', ''))) + 1) AND addr = " + a + ")";
}

Status derived_schema_ensure(Connection& conn) {
  TV_TRY(sender_first_seen_ensure(conn));
  TV_TRY(address_index_ensure(conn));
  TV_TRY(subject_index_ensure(conn));
  TV_TRY(held_triggers_ensure(conn));
  TV_TRY(fts_merge_settings_ensure(conn));
  const std::int64_t present = TV_TRY(query_one<std::int64_t>(
      conn,
      "SELECT count(*) FROM sqlite_schema WHERE name IN ('messages_ticket_items', 'messages_unthreaded', "
      "'folder_counts', 'folder_counts_insert', 'folder_counts_delete', 'folder_counts_update', "
      "'folder_counts_folder_gone', 'messages_triage', 'tickets_ai_pick', 'tickets_owner_assessed', "
      "'tickets_tray_open', 'tickets_tray_new', 'messages_unread_outgoing', 'messages_unread_msgid', "
      "'messages_search_order', 'messages_folder_seen', 'messages_from_seen', 'messages_rules_pending', "
      "'messages_body_usage', 'messages_folder_bodies', 'tickets_client_subject', 'sync_fields_unapplied', 'sync_refs_key', 'sync_entities_unbound')"));
  // The address tables are made again from the messages whenever one of their parts is missing
  // (a rebuilt messages table loses its triggers), so they never miss a row, and when the table
  // still has the shape of earlier versions (keyed by address, with an index by domain).
  const bool addressed = TV_TRY(query_one<bool>(
      conn,
      "SELECT count(*) FILTER (WHERE name != 'message_addresses_dom') = 8 AND "
      "count(*) FILTER (WHERE name = 'message_addresses_dom') = 0 FROM sqlite_schema "
      "WHERE name IN ('message_addresses', 'message_addresses_dom', "
      "'message_addresses_message', 'message_senders', 'message_senders_name', 'message_addresses_insert', "
      "'message_addresses_delete', 'message_addresses_update', 'message_senders_update')"));
  if (present == 24 && addressed) return held_row_triggers_ensure(conn);
  const bool counted = TV_TRY(query_one<bool>(
      conn, "SELECT EXISTS (SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = 'folder_counts')"));
  auto tx = TV_TRY(begin_immediate(conn));
  TV_TRY(conn.exec(kIndexes));
  TV_TRY(conn.exec(kAiIndexes));
  TV_TRY(conn.exec(kTrayIndexes));
  TV_TRY(conn.exec(kSearchIndexes));
  TV_TRY(conn.exec(kSyncIndexes));
  if (!counted) TV_TRY(conn.exec(kFolderCounts));
  if (!addressed) TV_TRY(conn.exec(kAddressTables));
  TV_TRY(tx.commit());
  return held_row_triggers_ensure(conn);
}

namespace {

// SQLite's lower() changes ASCII letters only, as this does.
using unicode::ascii_lower;

// replace(s, '  ', ' ') as SQLite scans it: left to right, without overlaps.
std::string halve_double_spaces(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    out += s[i];
    if (s[i] == ' ' && i + 1 < s.size() && s[i + 1] == ' ') ++i;
  }
  return out;
}

// The text after the last "@", or all of it without one (what the trigger's rtrim reads).
std::string_view after_last_at(std::string_view v) {
  const std::size_t at = v.rfind('@');
  return at == std::string_view::npos ? v : v.substr(at + 1);
}

// The insert of a held table's rows as bound values, by pieces of 64, 16, 4 and 1 rows (up to
// `largest`), so a handful of statements stays in the connection's cache whatever the count.
class PieceInsert {
 public:
  PieceInsert(std::string_view head, int columns, std::size_t largest, std::string_view tail = {})
      : columns_(columns), largest_(largest) {
    for (std::size_t n = 1; n <= largest; n *= 4) texts_.push_back(rows_insert_sql(head, columns, n, tail));
  }

  // Inserts `count` rows; bind_row(statement, first parameter, row) binds one.
  template <class BindRow>
  Status run(Connection& conn, std::size_t count, BindRow bind_row) const {
    for (std::size_t from = 0; from < count;) {
      std::size_t piece = largest_;
      while (piece > count - from) piece /= 4;
      auto st = TV_TRY(conn.prepare_cached(texts_[static_cast<std::size_t>(std::countr_zero(piece)) / 2]));
      for (std::size_t r = 0; r < piece; ++r) bind_row(st, static_cast<int>(r) * columns_ + 1, from + r);
      TV_TRY(st.run());
      from += piece;
    }
    return {};
  }

 private:
  int columns_;
  std::size_t largest_;
  std::vector<std::string> texts_;
};

const PieceInsert& address_insert() {
  static const PieceInsert insert("INSERT OR IGNORE INTO message_addresses (addr, message_id, dom) VALUES ", 3, 64);
  return insert;
}

const PieceInsert& sender_insert() {
  static const PieceInsert insert(
      "INSERT OR REPLACE INTO message_senders (message_id, name_key, addr, date) VALUES ", 4, 16);
  return insert;
}

const PieceInsert& first_seen_insert() {
  static const PieceInsert insert("INSERT INTO sender_first_seen (from_addr, domain, first_date) VALUES ", 3, 16,
                                  " ON CONFLICT (from_addr) DO UPDATE SET first_date = excluded.first_date "
                                  "WHERE excluded.first_date < first_date");
  return insert;
}

}  // namespace

std::optional<AddressRows> address_rows_of(std::string_view from_name, std::string_view from_addr,
                                           std::string_view to_addrs, std::string_view cc_addrs) {
  for (std::string_view field : {from_name, from_addr, to_addrs, cc_addrs}) {
    if (field.find('\0') != std::string_view::npos || !unicode::is_valid_utf8(field)) return std::nullopt;
  }
  AddressRows rows;
  rows.addr = ascii_lower(from_addr);
  rows.addresses.emplace_back(rows.addr, std::string(after_last_at(rows.addr)));
  const std::string list = ascii_lower(to_addrs) + "," + ascii_lower(cc_addrs);
  const auto separates = [](char c) { return c == ',' || c == '<' || c == '>' || c == ' ' || c == ';'; };
  for (std::size_t start = 0, i = 0; i <= list.size(); ++i) {
    if (i < list.size() && !separates(list[i])) continue;
    const std::string_view token = std::string_view(list).substr(start, i - start);
    start = i + 1;
    if (token.empty()) continue;
    const bool repeated = std::any_of(rows.addresses.begin(), rows.addresses.end(),
                                      [&](const auto& row) { return row.first == token; });
    if (!repeated) rows.addresses.emplace_back(std::string(token), std::string(after_last_at(token)));
  }
  std::string_view name = from_name;
  while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
  while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
  rows.name_key = halve_double_spaces(halve_double_spaces(ascii_lower(name)));
  if (from_addr.find('@') != std::string_view::npos) rows.first_seen_domain = ascii_lower(after_last_at(from_addr));
  return rows;
}

// The address, sender and first-seen rows go in as bound values: an INSERT ... SELECT that calls a
// function may fail halfway, so SQLite gave each such statement a statement journal, into which
// every page it touched was copied first, and with one place in each index per address a step
// touched dozens of pages that way (bench/store_step, 20,000 messages: the steps' CPU 2.92-3.03 s
// against 2.10-2.44 s, their time 3.89-4.10 s against 3.01-3.37 s). The trigger's statements
// make the rows of the messages whose text only SQLite reads as the trigger does.
Status held_rows_write(Connection& conn, std::span<const HeldMessage> messages) {
  if (messages.empty()) return {};
  struct AddressRow {
    const std::string* addr;
    std::int64_t id;
    const std::string* dom;
  };
  std::vector<AddressRow> addresses;
  std::vector<const HeldMessage*> senders;
  // Per sender address its earliest date among these messages, in the order first met.
  std::vector<const HeldMessage*> first_seen;
  for (const HeldMessage& m : messages) {
    if (!m.rows) {
      for (const char* sql : {kAddressRowsOfRange, kSenderRowsOfRange, kFirstSeenOfRange}) {
        auto st = TV_TRY(conn.prepare_cached(sql));
        TV_TRY(st.bind_all(m.id, m.id).run());
      }
      continue;
    }
    for (const auto& [addr, dom] : m.rows->addresses) addresses.push_back(AddressRow{&addr, m.id, &dom});
    senders.push_back(&m);
    if (!m.rows->first_seen_domain) continue;
    auto same = std::find_if(first_seen.begin(), first_seen.end(),
                             [&](const HeldMessage* seen) { return seen->from_addr == m.from_addr; });
    if (same == first_seen.end()) {
      first_seen.push_back(&m);
    } else if (m.date < (*same)->date) {
      *same = &m;
    }
  }
  TV_TRY(address_insert().run(conn, addresses.size(), [&](Statement& st, int first, std::size_t i) {
    st.bind_from(first, *addresses[i].addr, addresses[i].id, *addresses[i].dom);
  }));
  TV_TRY(sender_insert().run(conn, senders.size(), [&](Statement& st, int first, std::size_t i) {
    st.bind_from(first, senders[i]->id, senders[i]->rows->name_key, senders[i]->rows->addr, senders[i]->date);
  }));
  TV_TRY(first_seen_insert().run(conn, first_seen.size(), [&](Statement& st, int first, std::size_t i) {
    st.bind_from(first, first_seen[i]->from_addr, *first_seen[i]->rows->first_seen_domain, first_seen[i]->date);
  }));
  auto gallery = TV_TRY(conn.prepare_cached(kGalleryOfRange));
  TV_TRY(gallery.bind_all(messages.front().id, messages.back().id).run());
  return {};
}

}  // namespace torvelle::store
