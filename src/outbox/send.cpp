/*
 * Sends a message over SMTP and then does the follow-up work: a copy in Sent, the answered mark,
 * removal of the replaced draft and the local ticket changes. send_queued works on an outbox row
 * and send_direct on input given by the caller; both load the account, prepare, build and deliver,
 * then call post_send_steps. Delivery is the dividing point: before it a problem means the message
 * was not sent, while after it problems in the follow-up steps become warnings. A queued row goes
 * from waiting to sending to sent and is then deleted, or ends as failed. The store locks taken
 * here are released before any SMTP or IMAP call.
 */
#include "outbox/send.h"

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <tuple>

#include "diag/diag.h"
#include "folder_roles/folder_roles.h"
#include "folder_roles/role_commands.h"
#include "i18n/i18n.h"
#include "imap/imap_append.h"
#include "imap/imap_move.h"
#include "imap/imap_select.h"
#include "imap/imap_stream.h"
#include "lib/unicode.h"
#include "runtime/deadline.h"
#include "store/store.h"
#include "sync/flags/flag_jobs.h"
#include "tickets/ticket_patch.h"
#include "tickets/ticket_status.h"

namespace torvelle::outbox {
namespace {

// One limit shared by the IMAP steps after sending, not a limit for each of them. It is set after
// the connection is made, so connecting does not use it up.
constexpr auto kImapBlockLimit = std::chrono::seconds(60);

// The step names are phrases that complete the sentence in couldnt ("Couldn't save a copy to Sent:
// ..."), so a new one must fit after those words in both languages.
std::string step_copy() { return i18n::tr("zapisać kopii w „Wysłane”", "save a copy to Sent"); }
std::string step_answered() {
  return i18n::tr("oznaczyć oryginału jako „z odpowiedzią”", "mark the original as answered");
}
std::string step_draft() { return i18n::tr("usunąć szkicu z folderu „Szkice”", "delete the draft from Drafts"); }

std::string couldnt(std::string_view what, const AppError& e) {
  return i18n::trf("Nie udało się {what}: {error}", "Couldn't {what}: {error}",
                   {i18n::arg("what", what), i18n::arg("error", error_display(e))});
}

AppError timed_out(std::string_view what) {
  return AppError::msg(i18n::trf("serwer nie odpowiada (przekroczony czas: {what})",
                                 "the server is not responding (timed out: {what})", {i18n::arg("what", what)}));
}

// Decides whether post_send_steps gives up on the remaining IMAP steps or only adds a warning and
// goes on. Either the error's detail or its text can identify a timeout.
bool is_timeout(const AppError& e) {
  return e.detail() == "TimedOut" || e.text().find("timed out") != std::string::npos;
}

AppError not_in_drafts() {
  return msg_error("poprzednia kopia nie leży w folderze „Szkice” tego konta, więc została bez zmian",
                   "the previous copy isn't in this account's Drafts folder, so it was left unchanged");
}

std::string joined(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += sep;
    out += p;
  }
  return out;
}

// Records the send in the store under a single lock, using what the IMAP steps achieved: marked
// says whether the server already has the answered flag, saved_to_sent whether a copy counts as
// filed.
Status local_changes(store::Store& store, const SendInput& input, const PreparedSend& prepared, bool original_due,
                     bool marked, bool saved_to_sent, std::optional<std::uint64_t> generation) {
  auto guard = TV_TRY(outbox_lock(store, generation));
  store::Connection& c = guard.conn();
  // The original is marked answered locally even when the server could not be told; in that case a
  // flag job is queued to carry the mark over later.
  if (input.reply_to_message_id && (marked || original_due)) {
    TV_TRY(store::execute(c, "UPDATE messages SET answered = 1 WHERE id = ?1", *input.reply_to_message_id));
    if (!marked) TV_TRY(sync::flag_job_enqueue(c, *input.reply_to_message_id, "answered", 1));
  }
  if (input.forwarded_message_id) {
    auto fwd = TV_TRY(store::query_optional<std::int64_t>(c, "SELECT forwarded FROM messages WHERE id = ?1",
                                                          *input.forwarded_message_id));
    // Acts only on the change from 0, so forwarding the same message again queues no second job. A
    // message that is gone from the store is skipped.
    if (fwd && *fwd == 0) {
      TV_TRY(store::execute(c, "UPDATE messages SET forwarded = 1 WHERE id = ?1", *input.forwarded_message_id));
      TV_TRY(sync::flag_job_enqueue(c, *input.forwarded_message_id, "forwarded", 1));
    }
  }
  // A ticket named in the input wins; otherwise the ticket of the answered message is used. With
  // neither, or if the ticket no longer exists, there is nothing left to do and that is a success.
  std::optional<std::int64_t> ticket = input.ticket_id;
  if (!ticket && prepared.reply_target) ticket = prepared.reply_target->ticket_id;
  if (!ticket) return {};
  auto status = TV_TRY(store::query_optional<std::string>(c, "SELECT status FROM tickets WHERE id = ?1", *ticket));
  if (!status) return {};
  // Only a new or open ticket moves to waiting, and only when no copy counts as saved to Sent; any
  // other status stays as it is. The event below is recorded either way.
  if (!saved_to_sent && (*status == "new" || *status == "open")) {
    tickets::TicketChange change;
    change.status = "waiting";
    TV_TRY(tickets::apply_ticket_patch(c, *ticket, change, "user"));
  }
  // Blank fields are left out, so with an empty cc the event text has no dangling comma.
  std::vector<std::string> who;
  for (const std::string* f : {&input.to, &input.cc}) {
    std::string t(unicode::trim(*f));
    if (!t.empty()) who.push_back(std::move(t));
  }
  TV_TRY(tickets::record_ticket_event(c, *ticket, "user",
                                      i18n::trf("Wysłano wiadomość do: {recipients}", "Sent a message to: {recipients}",
                                                {i18n::arg("recipients", joined(who, ", "))})));
  return {};
}

}  // namespace

// send_queued remembers the generation of its first lock and passes it to each later call of this
// function, so one run keeps asking for the same store generation. Without a generation this is an
// ordinary lock.
Result<store::StoreGuard> outbox_lock(store::Store& store, std::optional<std::uint64_t> generation) {
  if (generation) return store::store_relock(store, *generation);
  return store::store_lock(store);
}

// Returns the id without its angle brackets, or an empty string if the header part has none:
// "Message-ID: <a1>" gives "a1". The search stops at the first blank line, so text in the body
// that looks like the header is not picked up.
std::string raw_message_id(std::string_view raw) {
  std::size_t end = raw.find("\r\n\r\n");
  // Without a blank line end is npos, and the whole input is then treated as headers.
  std::string_view head = raw.substr(0, end);
  std::size_t pos = 0;
  while (pos < head.size()) {
    std::size_t eol = head.find("\r\n", pos);
    if (eol == std::string_view::npos) eol = head.size();
    std::string_view line = head.substr(pos, eol - pos);
    // The header name with its colon is 11 characters, so a shorter line can't match and one of
    // exactly 11 has no value.
    if (line.size() > 11) {
      std::string name(line.substr(0, 11));
      for (char& ch : name)
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
      if (name == "message-id:") {
        std::size_t lt = line.find('<'), gt = line.rfind('>');
        if (lt != std::string_view::npos && gt != std::string_view::npos && gt > lt)
          return std::string(line.substr(lt + 1, gt - lt - 1));
      }
    }
    // Skips the line break. On the last line eol is the size of the header part, so pos goes past
    // it and the loop ends.
    pos = eol + 2;
  }
  return {};
}

// Keeps the finished message bytes for an account whose Sent folder isn't known, so the copy can
// still be filed once the user has chosen one. They are bound as a blob with an explicit length.
Status pending_sent_keep(store::Store& store, std::int64_t account_id, std::string_view subject, std::string_view raw,
                         std::optional<std::uint64_t> generation) {
  auto guard = TV_TRY(outbox_lock(store, generation));
  TV_TRY(store::execute(
      guard.conn(), "INSERT INTO pending_sent (account_id, subject, raw, created_at) VALUES (?1, ?2, ?3, ?4)",
      account_id, std::string(subject), store::Blob(raw.data(), raw.size()), runtime::clock().unix_seconds()));
  return {};
}

// Removes the draft that the sent message replaces. The reference may carry a row id, a message id
// as key, or both, and each one present is handled in turn. Any failed store or IMAP call returns
// at once.
Status draft_copy_remove(imap::ImapSession& session, store::Store& store, const DraftRef& draft,
                         std::int64_t account_id, std::optional<std::uint64_t> generation) {
  imap::ImapCapabilities caps = TV_TRY(imap::imap_capabilities(session));
  if (draft.id) {
    using Row = std::tuple<std::int64_t, std::string, std::optional<std::string>, std::int64_t, std::int64_t,
                           std::optional<std::int64_t>, std::optional<std::string>>;
    std::optional<Row> row;
    {
      auto guard = TV_TRY(outbox_lock(store, generation));
      row = TV_TRY(store::query_optional<Row>(
          guard.conn(),
          "SELECT f.account_id, f.path, f.role, m.uid, m.local_only, f.uidvalidity, m.message_id FROM messages m "
          "JOIN folders f ON f.id = m.folder_id WHERE m.id = ?1",
          *draft.id));
    }
    if (row) {
      auto& [acc, path, role, uid, local_only, stored_validity, message_id] = *row;
      // Checked before anything is deleted: the row must belong to the sending account and lie in
      // its Drafts folder. A folder with no role also fails the comparison, so a wrong reference
      // can't remove ordinary mail.
      if (acc != account_id || role != std::optional<std::string>("drafts")) return not_in_drafts();
      // A draft that is local only, or has no positive UID, needs no server step; just its row is
      // deleted below.
      if (uid > 0 && local_only == 0) {
        // A stored UID is only this message's while the folder's UIDVALIDITY is the one we
        // stored; after a change it names another message, so the copy is found by its id.
        imap::SelectResult sel = TV_TRY(imap::imap_select(session, path));
        std::vector<std::uint32_t> uids;
        if (stored_validity && sel.uid_validity && static_cast<std::int64_t>(*sel.uid_validity) == *stored_validity) {
          uids.push_back(static_cast<std::uint32_t>(uid));
        } else if (message_id && !message_id->empty()) {
          uids = TV_TRY(imap::imap_find_uid_by_message_id(session, path, *message_id));
        }
        TV_TRY(imap::imap_delete_uids(session, path, uids, caps));
      }
      // The local row goes after the server copy. If the IMAP part fails, the function has already
      // returned and the draft stays in the store.
      auto guard = TV_TRY(outbox_lock(store, generation));
      TV_TRY(store::execute(guard.conn(), "DELETE FROM messages WHERE id = ?1", *draft.id));
    }
  }
  if (draft.key && !draft.key->empty()) {
    std::optional<folder_roles::FolderRef> drafts;
    {
      auto guard = TV_TRY(outbox_lock(store, generation));
      drafts = TV_TRY(folder_roles::folder_by_role_get(guard.conn(), account_id, "drafts"));
    }
    // An account without a known Drafts folder has no place to search, which counts as success.
    if (!drafts) return {};
    auto uids = TV_TRY(imap::imap_find_uid_by_message_id(session, drafts->path, *draft.key));
    TV_TRY(imap::imap_delete_uids(session, drafts->path, uids, caps));
    auto guard = TV_TRY(outbox_lock(store, generation));
    // Limited to the Drafts folder because the same message id may also exist elsewhere, and those
    // rows must stay.
    TV_TRY(store::execute(guard.conn(), "DELETE FROM messages WHERE folder_id = ?1 AND message_id = ?2", drafts->id,
                          *draft.key));
  }
  return {};
}

// Runs after the server has accepted the message, so it returns no error: whatever goes wrong is
// added to the warnings and the caller still reports the message as sent.
AfterSendResult post_send_steps(store::Store& store, const smtp::SmtpAccount& account, std::string_view password,
                                const SendInput& input, const PreparedSend& prepared, std::string_view raw,
                                const PostSendOptions& options) {
  AfterSendResult r;
  // Gmail files messages sent through its SMTP server in Sent by itself, so appending a copy would
  // create a duplicate.
  const bool self_filing = folder_roles::is_gmail_imap_host(account.imap.imap_host);
  bool copy_due = false;
  if (account.save_sent) {
    if (account.sent_folder && !self_filing) {
      copy_due = true;
    } else if (!self_filing) {
      // Without a known Sent folder the copy is kept in the store. The user is warned even when
      // that works, because the copy reaches the server only after a folder is chosen.
      if (auto kept = pending_sent_keep(store, account.id, input.subject, raw, options.generation)) {
        r.warnings.push_back(i18n::tr(
            "Program nie zna folderu „Wysłane” tego konta, więc kopia nie trafiła na serwer. Kopia czeka w programie: "
            "wskaż folder „Wysłane” w ustawieniach konta (Foldery → Foldery specjalne), a potem zapisz zaległe kopie.",
            "The app doesn't know this account's Sent folder, so no copy went to the server. The copy is kept in the "
            "app: choose the Sent folder in the account settings (Folders → Special folders), then save the pending "
            "copies."));
      } else {
        r.warnings.push_back(i18n::trf(
            "Program nie zna folderu „Wysłane” tego konta, więc kopia nie została zapisana (nie udało się też jej "
            "przechować: {error}). Wskaż folder „Wysłane” w ustawieniach konta.",
            "The app doesn't know this account's Sent folder, so no copy was saved (keeping it in the app failed too: "
            "{error}). Choose the Sent folder in the account settings.",
            {i18n::arg("error", error_display(kept.error()))}));
      }
      // Names the account that lacks a Sent folder, whether or not the copy could be kept.
      r.sent_folder_account = account.id;
    }
  }
  // The IMAP session belongs to the sending account, so an original stored under another account
  // can't be marked through it.
  const bool original_due = prepared.reply_target && prepared.reply_target->account_id == input.account_id;
  const bool draft_due = input.replaces_draft.has_value();
  bool appended = false, marked = false;
  // No connection is opened when none of the three steps is due.
  if (copy_due || original_due || draft_due) {
    const std::string what = i18n::tr("czynności po wysłaniu", "post-send steps");
    // Returning an error from the block abandons the steps still to come. That is done for a
    // failed connection or a timeout, where going on would be pointless; other failures add a
    // warning and the next step still runs.
    auto block = [&]() -> Status {
      imap::ImapSession session = TV_TRY(imap::imap_connect(account.imap, password, account.id));
      session.client().set_deadline(runtime::Deadline::after(kImapBlockLimit));
      if (copy_due) {
        bool present = false;
        // On a resumed run the earlier attempt may have appended the copy already, so Sent is
        // searched for the message id first. If the search fails, the copy counts as absent and is
        // appended.
        if (options.resume && !options.message_id.empty()) {
          auto found = imap::imap_find_uid_by_message_id(session, *account.sent_folder, options.message_id);
          present = found && !found->empty();
        }
        if (present) {
          appended = true;
        } else if (auto a = imap::imap_append(session, *account.sent_folder, "(\\Seen)", raw)) {
          appended = true;
        } else {
          if (is_timeout(a.error())) return timed_out(what);
          r.warnings.push_back(i18n::trf("Nie udało się zapisać kopii w „Wysłane”: {error}",
                                         "Couldn't save a copy to Sent: {error}",
                                         {i18n::arg("error", error_display(a.error()))}));
        }
      }
      if (original_due) {
        const ReplyTarget& t = *prepared.reply_target;
        // The stored UID names the original only under the UIDVALIDITY it was stored with;
        // otherwise the mark goes through a flag job after the next sync matched the message.
        auto sel = imap::imap_select(session, t.folder_path);
        if (!sel) {
          if (is_timeout(sel.error())) return timed_out(what);
          r.warnings.push_back(i18n::trf("Nie udało się oznaczyć oryginału jako „z odpowiedzią”: {error}",
                                         "Couldn't mark the original as answered: {error}",
                                         {i18n::arg("error", error_display(sel.error()))}));
        } else if (t.uidvalidity && sel->uid_validity &&
                   static_cast<std::int64_t>(*sel->uid_validity) == *t.uidvalidity) {
          if (auto m = imap::imap_mark_answered(session, t.folder_path, t.uid)) {
            // Tells local_changes that the server has the flag, so no flag job is queued for it.
            marked = true;
          } else {
            if (is_timeout(m.error())) return timed_out(what);
            r.warnings.push_back(i18n::trf("Nie udało się oznaczyć oryginału jako „z odpowiedzią”: {error}",
                                           "Couldn't mark the original as answered: {error}",
                                           {i18n::arg("error", error_display(m.error()))}));
          }
        }
      }
      if (draft_due) {
        if (auto d = draft_copy_remove(session, store, *input.replaces_draft, account.id, options.generation); !d) {
          if (is_timeout(d.error())) return timed_out(what);
          r.warnings.push_back(i18n::trf("Nie udało się usunąć szkicu z folderu „Szkice”: {error}",
                                         "Couldn't delete the draft from Drafts: {error}",
                                         {i18n::arg("error", error_display(d.error()))}));
        }
      }
      (void)imap::imap_logout(session);
      return {};
    };
    if (Status done = block(); !done) {
      // A timeout that comes straight from connecting has not been reworded yet; it gets the same
      // readable text as the ones caught inside the block.
      AppError e = is_timeout(done.error()) ? timed_out(what) : std::move(done).error();
      if (is_timeout(e)) {
        diag::diag_log_event("limit czasu IMAP", what);
      } else {
        diag::diag_log_event("błąd IMAP", what + ": " + error_display(e));
      }
      // Follows the order in which the steps run and names the first due one without a recorded
      // success. If the copy was appended and the server then stopped answering at the original,
      // the warning speaks of marking it as answered.
      std::string step = copy_due && !appended ? step_copy() : original_due && !marked ? step_answered() : step_draft();
      r.warnings.push_back(couldnt(step, e));
    }
  }
  // For a host that files sent mail itself, a known Sent folder is enough to count as saved,
  // though nothing was appended here.
  r.saved_to_sent = appended || (self_filing && account.sent_folder.has_value());
  // Runs even if the IMAP block failed, since the message is out and the ticket and flags must
  // reflect that.
  if (Status local = local_changes(store, input, prepared, original_due, marked, r.saved_to_sent, options.generation);
      !local) {
    r.warnings.push_back(i18n::trf("Nie udało się zapisać zmian w zgłoszeniu: {error}",
                                   "Couldn't save the changes to the ticket: {error}",
                                   {i18n::arg("error", error_display(local.error()))}));
  }
  return r;
}

// Turns the prepared message into the bytes and envelope that smtp_deliver needs. The parts of the
// built message are moved out one by one, so none of them may be read from it afterwards.
Result<BuiltSend> send_build(const SendInput& input, const PreparedSend& prepared, const smtp::SmtpAccount& account,
                             bool shrink_images) {
  compose::BuiltMessage built = TV_TRY(compose::build_message(prepared.mail, /*draft=*/false, shrink_images));
  BuiltSend out;
  out.raw = std::move(built.bytes);
  // The receipt header is added to the finished bytes, so it has to happen before they are
  // delivered or kept as a copy.
  if (input.request_receipt) out.raw = receipt_header_add(out.raw, account.name, account.email);
  // The account's own address stands in as envelope sender when the build gives none.
  out.envelope.from = built.envelope_from.value_or(account.email);
  out.envelope.to = std::move(built.envelope_to);
  out.message_id = std::move(built.message_id);
  return out;
}

namespace {

// Marks the row as failed and returns a notice, so a message that could not be sent is a normal
// result for the caller. An error comes back only if the row can't be updated. Since send_queued
// claims only waiting rows, a failed one is not picked up again by itself.
Result<std::optional<OutboxNotice>> send_queued_fail(store::Store& store, std::int64_t id, const std::string& kind,
                                                     const std::string& subject, bool late, const AppError& error,
                                                     std::optional<std::uint64_t> generation) {
  std::string reason = i18n::tr("Nie wysłano", "Not sent") + ": " + error_display(error);
  {
    auto guard = TV_TRY(outbox_lock(store, generation));
    // The stored kind becomes scheduled whatever it was before, while the notice below keeps the
    // original kind.
    TV_TRY(store::execute(guard.conn(), "UPDATE outbox SET status = 'failed', kind = ?1, error = ?2 WHERE id = ?3",
                          std::string("scheduled"), reason, id));
  }
  OutboxNotice n;
  n.id = outbox_notice_next_id();
  n.outbox_id = id;
  n.kind = kind;
  n.subject = subject;
  n.sent = false;
  n.late = late;
  n.text = reason;
  return std::optional<OutboxNotice>(std::move(n));
}

Status write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  f.close();
  // Checked after close, so one test covers a failed open, a short write and data that could not
  // be flushed. A folder that could not be created shows up here too, as a failed open.
  if (!f) return AppError::io("Other", "could not write " + path.string());
  return {};
}

}  // namespace

// Sends one outbox row. An empty result means the row was missing or no longer waiting; a notice
// reports success or failure; an error means the store itself failed.
Result<std::optional<OutboxNotice>> send_queued(store::Store& store, const std::filesystem::path& root,
                                                const PasswordLookup& passwords, std::int64_t id, std::int64_t now,
                                                std::optional<std::uint64_t> generation, std::stop_token stop) {
  std::string kind, input_text;
  std::int64_t send_at = 0;
  {
    auto guard = TV_TRY(outbox_lock(store, generation));
    using Row = std::tuple<std::string, std::int64_t, std::string>;
    auto row = TV_TRY(store::query_optional<Row>(
        guard.conn(), "SELECT kind, send_at, input FROM outbox WHERE id = ?1 AND status = 'waiting'", id));
    if (!row) return std::optional<OutboxNotice>();
    std::tie(kind, send_at, input_text) = std::move(*row);
    // Claimed under the same lock as the read, so a second caller finds the row no longer waiting
    // and does not send it twice.
    TV_TRY(
        store::execute(guard.conn(), "UPDATE outbox SET status = 'sending' WHERE id = ?1 AND status = 'waiting'", id));
    // From here on each outbox_lock call in this run uses the generation seen when the row was
    // claimed.
    if (!generation) generation = guard.generation();
  }
  // Exactly 60000 past send_at is still on time: with send_at 1000, a now of 61000 is not late and
  // 61001 is.
  const bool late = now - send_at > 60000;
  auto input = send_input_from_json(input_text);
  // The subject is part of the input that could not be parsed, so this notice has to do without
  // one.
  if (!input) return send_queued_fail(store, id, kind, "", late, input.error(), generation);
  auto fail = [&](const AppError& e) { return send_queued_fail(store, id, kind, input->subject, late, e, generation); };
  auto password = passwords(input->account_id);
  if (!password) return fail(password.error());
  auto account = smtp::smtp_account_load(store, input->account_id);
  if (!account) return fail(account.error());
  auto prepared = send_prepare(store, *input, *account);
  if (!prepared) return fail(prepared.error());
  auto built = send_build(*input, *prepared, *account, /*shrink_images=*/true);
  if (!built) return fail(built.error());
  // The last point at which the row may become failed. Past this call the message is with the
  // server, and marking it failed would invite a second send.
  if (auto sent = smtp::smtp_deliver(*account, account->imap.username, *password, built->envelope, built->raw, stop);
      !sent) {
    return fail(sent.error());
  }
  // Accepted. The bytes are kept first, so that a stop before the after-send steps end can
  // still run them at the next start instead of sending again.
  (void)write_file(outbox_item_dir(root, id) / kSentCopyName, built->raw);
  {
    auto guard = outbox_lock(store, generation);
    // A failed lock or update is ignored on purpose, because the message is already out and the
    // remaining steps should still run.
    if (guard) (void)store::execute(guard->conn(), "UPDATE outbox SET status = 'sent' WHERE id = ?1", id);
  }
  PostSendOptions options;
  options.generation = generation;
  AfterSendResult after = post_send_steps(store, *account, *password, *input, *prepared, built->raw, options);
  {
    // The row is deleted only after the follow-up steps, and the item's folder after the row. If
    // this fails, the row and the kept bytes are both still there.
    auto guard = TV_TRY(outbox_lock(store, generation));
    TV_TRY(store::execute(guard.conn(), "DELETE FROM outbox WHERE id = ?1", id));
  }
  outbox_item_dir_remove(root, id);
  OutboxNotice n;
  n.id = outbox_notice_next_id();
  n.outbox_id = id;
  n.kind = kind;
  n.subject = input->subject;
  n.sent = true;
  n.late = late;
  n.saved_to_sent = after.saved_to_sent;
  // On a successful send the text holds just the warnings; without any it is left unset.
  if (!after.warnings.empty()) n.text = joined(after.warnings, " ");
  n.sent_folder_account = after.sent_folder_account;
  return std::optional<OutboxNotice>(std::move(n));
}

Json to_json(const DirectSendResult& r) {
  Json j = Json::object();
  j["sent"] = r.sent;
  j["savedToSent"] = r.saved_to_sent;
  j["warning"] = r.warning ? Json(*r.warning) : Json(nullptr);
  j["sentFolderAccount"] = r.sent_folder_account ? Json(*r.sent_folder_account) : Json(nullptr);
  return j;
}

// Sends at once, without an outbox row. Any failure up to and including delivery is returned to
// the caller as an error, so nothing is kept for another try; later problems arrive joined in the
// warning field of a successful result.
Result<DirectSendResult> send_direct(store::Store& store, const SendInput& input, std::string_view password) {
  smtp::SmtpAccount account = TV_TRY(smtp::smtp_account_load(store, input.account_id));
  PreparedSend prepared = TV_TRY(send_prepare(store, input, account));
  BuiltSend built = TV_TRY(send_build(input, prepared, account, /*shrink_images=*/true));
  TV_TRY(smtp::smtp_deliver(account, account.imap.username, password, built.envelope, built.raw));
  AfterSendResult after = post_send_steps(store, account, password, input, prepared, built.raw);
  DirectSendResult r;
  r.saved_to_sent = after.saved_to_sent;
  if (!after.warnings.empty()) r.warning = joined(after.warnings, " ");
  r.sent_folder_account = after.sent_folder_account;
  return r;
}

}  // namespace torvelle::outbox
