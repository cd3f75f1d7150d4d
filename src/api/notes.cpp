/*
 * Checks, stores, edits and deletes the notes of tickets. New and edited texts both go through
 * note_text_check, so stored notes share one cleaned form. The commands change the database under
 * the Store lock and announce the change after releasing it, while note_add_core works on a
 * connection the caller already holds and announces nothing.
 */
#include "api/notes.h"

#include "lib/mail_changed.h"
#include "i18n/i18n.h"
#include "lib/unicode.h"
#include "runtime/clock.h"
#include "statesync/device.h"
#include "store/sqlite.h"
#include "store/store.h"

namespace torvelle::api {

Result<std::string> note_text_check(std::string_view text) {
  std::string cleaned;
  cleaned.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\0') continue;
    // Drops a carriage return only before a line feed, so "a\r\nb" becomes "a\nb" and a lone one
    // stays.
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    cleaned += c;
  }
  const std::string_view trimmed = unicode::trim(cleaned);
  if (trimmed.empty()) return msg_error("notatka jest pusta", "the note is empty");
  // Counts characters, not bytes, after trimming, so surrounding blanks do not use up the limit. A
  // text of exactly kNoteMaxChars passes.
  if (unicode::char_count(trimmed) > kNoteMaxChars) {
    return AppError::msg(i18n::trf("notatka jest za długa (najwyżej {MAX_TEXT} znaków)",
                                   "the note is too long (at most {MAX_TEXT} characters)",
                                   {i18n::arg("MAX_TEXT", static_cast<std::int64_t>(kNoteMaxChars))}));
  }
  return std::string(trimmed);
}

Result<std::int64_t> note_add_core(store::Connection& conn, std::int64_t ticket_id, std::string_view author,
                                   std::string_view text) {
  const std::string cleaned = TV_TRY(note_text_check(text));
  const bool exists =
      TV_TRY(store::query_one<bool>(conn, "SELECT EXISTS (SELECT 1 FROM tickets WHERE id = ?1)", ticket_id));
  if (!exists) return msg_error("nie ma takiego zgłoszenia", "no such ticket");
  const auto device = statesync::statesync_device_name(conn);
  // Without a device name the origin is stored as empty text. A long name is cut by characters.
  const std::string origin = device ? std::string(unicode::cut_chars(*device, kNoteOriginMaxChars)) : std::string();
  TV_TRY(store::execute(conn, "INSERT INTO notes (ticket_id, at, author, text, origin) VALUES (?1, ?2, ?3, ?4, ?5)",
                        ticket_id, runtime::clock().unix_seconds(), author, cleaned, origin));
  // This is the connection's latest insert, so the caller must hold the lock until the id is read.
  return conn.last_insert_rowid();
}

Status note_add(App& app, store::Store& store, std::int64_t ticket_id, std::string text) {
  // An empty text is refused before the lock, so a blank note never waits for the database.
  if (unicode::trim(text).empty()) return msg_error("notatka jest pusta", "the note is empty");
  {
    auto g = TV_TRY(store::store_lock(store));
    TV_TRY(note_add_core(g.conn(), ticket_id, "user", text));
  }
  emit_mail_changed(app);
  return {};
}

Status note_update(App& app, store::Store& store, std::int64_t id, std::string text) {
  {
    auto g = TV_TRY(store::store_lock(store));
    const std::string cleaned = TV_TRY(note_text_check(text));
    using Row = std::tuple<std::string, std::string>;
    const auto note = TV_TRY(store::query_optional<Row>(g.conn(), "SELECT author, text FROM notes WHERE id = ?1", id));
    if (!note) return msg_error("nie ma takiej notatki", "no such note");
    if (std::get<0>(*note) != "user") {
      return msg_error("poprawić można tylko własną notatkę", "only your own notes can be edited");
    }
    // Compares the cleaned text, so saving a note again with only extra blanks around it writes
    // nothing and keeps the old edited time.
    if (std::get<1>(*note) != cleaned) {
      TV_TRY(store::execute(g.conn(), "UPDATE notes SET text = ?2, edited = ?3 WHERE id = ?1", id, cleaned,
                            runtime::clock().unix_seconds()));
    }
  }
  emit_mail_changed(app);
  return {};
}

Status note_delete(App& app, store::Store& store, std::int64_t id) {
  {
    auto g = TV_TRY(store::store_lock(store));
    // An id without a row deletes nothing and still succeeds, so repeating a delete gives the same
    // answer.
    TV_TRY(store::execute(g.conn(), "DELETE FROM notes WHERE id = ?1", id));
  }
  emit_mail_changed(app);
  return {};
}

}  // namespace torvelle::api
