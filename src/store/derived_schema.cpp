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

Status sender_first_seen_ensure(Connection& conn) {
  const bool present = TV_TRY(query_one<bool>(
      conn, "SELECT EXISTS (SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = 'sender_first_seen')"));
  if (present) return {};
  auto tx = TV_TRY(begin_immediate(conn));
  TV_TRY(conn.exec(kSenderFirstSeen));
  return tx.commit();
}

}  // namespace

Status derived_schema_ensure(Connection& conn) {
  TV_TRY(sender_first_seen_ensure(conn));
  const std::int64_t present = TV_TRY(query_one<std::int64_t>(
      conn,
      "SELECT count(*) FROM sqlite_schema WHERE name IN ('messages_ticket_items', 'messages_unthreaded', "
      "'folder_counts', 'folder_counts_insert', 'folder_counts_delete', 'folder_counts_update', "
      "'folder_counts_folder_gone')"));
  if (present == 7) return {};
  const bool counted = TV_TRY(query_one<bool>(
      conn, "SELECT EXISTS (SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = 'folder_counts')"));
  auto tx = TV_TRY(begin_immediate(conn));
  TV_TRY(conn.exec(kIndexes));
  if (!counted) TV_TRY(conn.exec(kFolderCounts));
  return tx.commit();
}

}  // namespace torvelle::store
