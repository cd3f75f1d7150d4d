#include "store/derived_schema.h"

#include <cstdint>

#include "store/sqlite.h"

namespace torvelle::store {

namespace {

// The window's lists: a ticket's messages by ticket with what the list reads of them, and the
// intake's candidates (rows not yet threaded) by folder in date order.
constexpr std::string_view kIndexes = R"sql(
  CREATE INDEX IF NOT EXISTS messages_ticket_items ON messages (ticket_id, outgoing, date, id, seen, flagged,
    has_attachments, read_elsewhere, folder_id, message_id) WHERE ticket_id IS NOT NULL;
  CREATE INDEX IF NOT EXISTS messages_unthreaded ON messages (folder_id, date, id) WHERE threaded = 0;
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

}  // namespace

Status derived_schema_ensure(Connection& conn) {
  const std::int64_t present = TV_TRY(query_one<std::int64_t>(
      conn,
      "SELECT count(*) FROM sqlite_schema WHERE name IN ('messages_ticket_items', 'messages_unthreaded', "
      "'folder_counts', 'folder_counts_insert', 'folder_counts_delete', 'folder_counts_update', "
      "'folder_counts_folder_gone', 'messages_triage', 'tickets_ai_pick', 'tickets_owner_assessed', "
      "'tickets_tray_open', 'tickets_tray_new', 'messages_unread_outgoing', 'messages_unread_msgid')"));
  if (present == 14) return {};
  const bool counted = TV_TRY(query_one<bool>(
      conn, "SELECT EXISTS (SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = 'folder_counts')"));
  auto tx = TV_TRY(begin_immediate(conn));
  TV_TRY(conn.exec(kIndexes));
  TV_TRY(conn.exec(kAiIndexes));
  TV_TRY(conn.exec(kTrayIndexes));
  if (!counted) TV_TRY(conn.exec(kFolderCounts));
  return tx.commit();
}

}  // namespace torvelle::store
