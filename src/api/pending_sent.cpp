/*
 * Uploads an account's stored copies to its Sent folder over IMAP and deletes each row after its
 * upload. pending_sent_save_with gathers the folder, the row ids and the server settings under one
 * Store lock, lets it go, and hands them to append_all, which relocks briefly around each row's
 * read and delete. The generation taken with the first lock is passed to those relocks. The
 * command wrapper adds the sync signal and the event.
 */
#include "api/pending_sent.h"

#include <vector>

#include "lib/mail_changed.h"
#include "diag/diag.h"
#include "folder_roles/folder_roles.h"
#include "i18n/i18n.h"
#include "imap/imap_append.h"
#include "imap/imap_settings.h"
#include "runtime/deadline.h"
#include "store/sqlite.h"
#include "store/store.h"
#include "sync/sync_state.h"

namespace torvelle::api {

namespace {

// The exchange proper: connect, append each copy, remove it, log out.
Result<std::int64_t> append_all(store::Store& store, std::uint64_t generation, const imap::ImapSettings& settings,
                                const std::string& password, std::int64_t account_id, const std::string& sent_path,
                                const std::vector<std::int64_t>& ids, const runtime::Deadline& deadline) {
  auto session = TV_TRY(imap::imap_connect(settings, password, account_id));
  session.client().set_deadline(deadline);
  std::int64_t count = 0;
  for (std::int64_t id : ids) {
    // Declared outside the locked block so that the bytes outlive the guard and the append below
    // runs without the lock.
    std::optional<std::vector<std::byte>> raw;
    {
      auto g = TV_TRY(store::store_relock(store, generation));
      // The typeof filter makes a value of the wrong type look like a missing row; the second
      // query tells the two apart.
      raw = TV_TRY(store::query_optional<std::vector<std::byte>>(
          g.conn(), "SELECT raw FROM pending_sent WHERE id = ?1 AND typeof(raw) = 'blob'", id));
      if (!raw) {
        // Either discarded meanwhile (skip it) or not stored as bytes (a fault worth reporting).
        auto there =
            TV_TRY(store::query_optional<std::int64_t>(g.conn(), "SELECT id FROM pending_sent WHERE id = ?1", id));
        if (there) return AppError::db(AppError::kWrongType, "pending_sent.raw is not a BLOB");
        continue;
      }
    }
    std::string_view bytes(reinterpret_cast<const char*>(raw->data()), raw->size());
    // Stops at the first refused copy. With ids 4, 7 and 9 and a failure at 7, row 4 is already
    // gone while 7 and 9 stay for the next run.
    if (Status st = imap::imap_append(session, sent_path, "(\\Seen)", bytes); !st.ok()) {
      (void)imap::imap_logout(session);
      return std::move(st).error();
    }
    {
      // Deleting comes after the accepted append; the other order would lose the message if the
      // append failed.
      auto g = TV_TRY(store::store_relock(store, generation));
      TV_TRY(store::execute(g.conn(), "DELETE FROM pending_sent WHERE id = ?1", id));
    }
    // Rows skipped because they were discarded meanwhile are not counted.
    ++count;
  }
  (void)imap::imap_logout(session);
  return count;
}

}  // namespace

Result<std::int64_t> pending_sent_save_with(store::Store& store, std::int64_t account_id,
                                            const sync::PasswordSource& passwords) {
  const std::string password = TV_TRY(passwords(account_id));
  std::optional<folder_roles::FolderRef> sent;
  std::vector<std::int64_t> ids;
  imap::ImapSettings settings;
  std::uint64_t generation = 0;
  {
    auto g = TV_TRY(store::store_lock(store));
    generation = g.generation();
    sent = TV_TRY(folder_roles::folder_by_role_get(g.conn(), account_id, "sent"));
    ids = TV_TRY(store::query_all<std::int64_t>(
        g.conn(), "SELECT id FROM pending_sent WHERE account_id = ?1 ORDER BY id", account_id));
    settings = TV_TRY(imap::account_imap_settings_get(g.conn(), account_id));
  }
  // Tested before the empty list, so a missing Sent folder is reported even when nothing is
  // waiting.
  if (!sent) return msg_error("najpierw wskaż folder „Wysłane”", "choose the Sent folder first");
  if (ids.empty()) return std::int64_t{0};

  const std::string what = i18n::tr("zapis zaległych kopii", "saving pending copies");
  const auto deadline = runtime::Deadline::after(std::chrono::seconds(kPendingSentSeconds));
  auto r = append_all(store, generation, settings, password, account_id, sent->path, ids, deadline);
  if (!r.ok()) {
    // Once the deadline has passed, whatever error came back is replaced by the timeout message;
    // otherwise the error is logged and returned as it is.
    if (deadline.expired()) {
      diag::diag_log_event(diag::kKindImapTimeout, what);
      return AppError::msg(i18n::trf("serwer nie odpowiada (przekroczony czas: {what})",
                                     "the server is not responding (timed out: {what})", {i18n::arg("what", what)}));
    }
    diag::diag_log_event(diag::kKindImapError, what + ": " + error_display(r.error()));
  }
  return r;
}

Result<std::int64_t> pending_sent_save(App& app, store::Store& store, SyncState& sync, std::int64_t account_id) {
  // A failure returns here, before the signal and the event; a count of 0 is a success and still
  // sends both.
  std::int64_t count = TV_TRY(pending_sent_save_with(store, account_id, sync::default_password_source()));
  sync::sync_now_signal(sync);
  emit_mail_changed(app);
  return count;
}

// May run during a save: append_all then finds the row missing and moves on to the next id.
Status pending_sent_discard(store::Store& store, std::int64_t account_id) {
  auto g = TV_TRY(store::store_lock(store));
  TV_TRY(store::execute(g.conn(), "DELETE FROM pending_sent WHERE account_id = ?1", account_id));
  return {};
}

}  // namespace torvelle::api
