// The user's marks on an address: the note and the mute mark in contact_notes, the VIP mark on the
// contact row.
#include <nlohmann/json.hpp>

#include "lib/mail_changed.h"
#include "clients/clients.h"
#include "clients/contacts.h"
#include "clients/person/person_card.h"
#include "lib/unicode.h"
#include "runtime/clock.h"
#include "store/store.h"

namespace torvelle::clients {

// Reads the row first so that a change to one mark carries the other over. The read and the write
// must happen under one lock, or a change made between them would be overwritten.
Status contact_note_store(store::Connection& conn, std::string_view address, std::optional<std::string_view> note,
                          std::optional<bool> muted) {
  auto [current_note, current_muted] = TV_TRY(contact_note_get(conn, address));
  // Trimmed before the cut, so outer white space does not use up the 4000 characters, and a note
  // of blanks only becomes empty.
  const std::string new_note =
      note ? std::string(unicode::cut_chars(unicode::trim(*note), kContactNoteChars)) : std::move(current_note);
  const bool new_muted = muted.value_or(current_muted);
  // Emptying the note of a muted address keeps the row for the mute mark; emptying it on an
  // address that is not muted deletes the row.
  if (new_muted || !new_note.empty()) {
    TV_TRY(store::execute(conn,
                          "INSERT INTO contact_notes (email, note, muted, updated_at) VALUES (?1, ?2, ?3, ?4) "
                          "ON CONFLICT (email) DO UPDATE SET note = excluded.note, muted = excluded.muted, "
                          "updated_at = excluded.updated_at",
                          address, new_note, new_muted, runtime::clock().unix_seconds()));
  } else {
    // Deleting where no row exists changes nothing and is no error.
    TV_TRY(store::execute(conn, "DELETE FROM contact_notes WHERE email = ?1", address));
  }
  return {};
}

Status person_note_set(store::Store& store, std::string email, std::string note) {
  auto g = TV_TRY(store::store_lock(store));
  const std::string address = TV_TRY(person_email_normalize(email));
  // std::nullopt leaves the mute mark as stored.
  return contact_note_store(g.conn(), address, note, std::nullopt);
}

Status person_mute_set(store::Store& store, std::string email, bool muted) {
  auto g = TV_TRY(store::store_lock(store));
  const std::string address = TV_TRY(person_email_normalize(email));
  // Here the note is the part left as stored, so unmuting an address that has a note keeps its
  // row.
  return contact_note_store(g.conn(), address, std::nullopt, muted);
}

Status person_vip_set(App& app, store::Store& store, std::string email, std::string name, bool vip) {
  {
    auto g = TV_TRY(store::store_lock(store));
    const std::string address = TV_TRY(person_email_normalize(email));
    ContactPatch patch;
    // The only field set, so an existing contact keeps its name, role and the rest.
    patch.vip = vip;
    if (auto id = TV_TRY(contact_id_by_email(g.conn(), address))) {
      TV_TRY(contact_apply_patch(g.conn(), *id, patch));
    } else if (vip) {
      const std::string_view trimmed = unicode::trim(name);
      // A blank name is replaced by the address, so the new contact does not start without a name.
      patch.name = trimmed.empty() ? address : std::string(trimmed);
      TV_TRY(contact_insert(g.conn(), address, std::nullopt, patch));
    }
  }
  // Announced on every success, also when there was nothing to write.
  emit_mail_changed(app);
  return {};
}

}  // namespace torvelle::clients
