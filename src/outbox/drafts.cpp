/*
 * Saves, removes and reopens drafts that live in an account's Drafts folder on the IMAP server. A
 * save builds the message, appends it and only then removes the copy it replaces; after the
 * append, trouble becomes a warning instead of an error. The command functions fetch the password
 * and announce changes around the functions that do the server work. Reopening goes the other way,
 * from the stored row to the editor's fields, with a download between two builds of the same
 * context.
 */
#include "outbox/drafts.h"

#include <chrono>
#include <nlohmann/json.hpp>
#include <tuple>

#include "lib/mail_changed.h"
#include "html/text_html.h"
#include "mime/attachment_list.h"
#include "diag/diag.h"
#include "folder_roles/folder_roles.h"
#include "i18n/i18n.h"
#include "imap/imap_append.h"
#include "imap/imap_settings.h"
#include "lib/app.h"
#include "lib/unicode.h"
#include "outbox/prepare.h"
#include "outbox/send.h"
#include "runtime/deadline.h"
#include "smtp/smtp_client.h"
#include "html/mail_sanitize.h"
#include "store/store.h"
#include "sync/message_content.h"
#include "sync/sync_state.h"

namespace torvelle::outbox {
namespace {

constexpr std::string_view kSaveStep = "zapis szkicu";
constexpr std::string_view kRemoveStep = "usuwanie szkicu";

// A timeout is recognised by the error's detail text alone, so that exact string must stay in step
// with the code that raises it.
bool timed_out(const AppError& e) { return e.detail() == "TimedOut"; }

// Logs the failure, then replaces a timeout with a message naming the step; other errors go back
// unchanged.
AppError block_failed(std::string_view what, AppError e) {
  if (timed_out(e)) {
    diag::diag_log_event("limit czasu IMAP", what);
    return AppError::msg(i18n::trf("serwer nie odpowiada (przekroczony czas: {what})",
                                   "the server is not responding (timed out: {what})", {i18n::arg("what", what)}));
  }
  diag::diag_log_event("błąd IMAP", std::string(what) + ": " + error_display(e));
  return e;
}

}  // namespace

Json to_json(const DraftSaved& d) {
  Json j = Json::object();
  j["saved"] = true;
  j["key"] = d.key;
  j["warning"] = d.warning ? Json(*d.warning) : Json(nullptr);
  return j;
}

Result<DraftSaved> draft_save_with(store::Store& store, const SendInput& input, std::string_view password) {
  smtp::SmtpAccount account = TV_TRY(smtp::smtp_account_load(store, input.account_id));
  std::optional<folder_roles::FolderRef> drafts;
  {
    // The guard lives only in this block, so the store is not locked during the network work
    // below.
    auto guard = TV_TRY(store::store_lock(store));
    drafts = TV_TRY(folder_roles::folder_by_role_get(guard.conn(), input.account_id, "drafts"));
  }
  if (!drafts) {
    return msg_error(
        "to konto nie ma na serwerze folderu „Szkice” (albo nie został jeszcze odczytany), więc nie ma gdzie "
        "zapisać szkicu",
        "this account has no Drafts folder on the server (or it hasn't been read yet), so there's nowhere to save "
        "the draft");
  }
  PreparedSend prepared = TV_TRY(send_prepare(store, input, account));
  compose::BuiltMessage built = TV_TRY(compose::build_message(prepared.mail, /*draft=*/true, /*shrink_images=*/false));
  std::string raw = std::move(built.bytes);
  // The header goes into the finished bytes, so this must come before the append. The key is the
  // built message's id and does not depend on it.
  if (input.request_receipt) raw = receipt_header_add(raw, account.name, account.email);

  DraftSaved saved;
  saved.key = built.message_id;
  // Tells the code after the lambda whether an error came before or after the new copy reached the
  // server.
  bool appended = false;
  // A lambda, so that TV_TRY and the early returns end only the server part and the error can
  // still be judged below.
  auto block = [&]() -> Status {
    imap::ImapSession session = TV_TRY(imap::imap_connect(account.imap, password, account.id));
    // One deadline covers the append, the removal and the logout together, not 60 seconds for
    // each.
    session.client().set_deadline(runtime::Deadline::after(std::chrono::seconds(60)));
    if (Status a = imap::imap_append(session, drafts->path, "(\\Draft \\Seen)", raw); !a) {
      // After a timeout the deadline is already spent, so the logout is skipped and the raw error
      // goes out for block_failed to translate. Other append errors log out first.
      if (timed_out(a.error())) return std::move(a).error();
      (void)imap::imap_logout(session);
      return AppError::msg(i18n::trf("nie udało się zapisać szkicu w „{name}”: {error}",
                                     "couldn't save the draft in “{name}”: {error}",
                                     {i18n::arg("name", drafts->name), i18n::arg("error", error_display(a.error()))}));
    }
    appended = true;
    // Runs only once the new copy is stored. An ordinary failure here sets the warning and still
    // counts as success; a timeout leaves through the error path and gets its warning below.
    if (input.replaces_draft) {
      if (Status removed = draft_copy_remove(session, store, *input.replaces_draft, account.id); !removed) {
        if (timed_out(removed.error())) return std::move(removed).error();
        saved.warning = i18n::trf("Szkic zapisany, ale poprzedniej kopii nie udało się usunąć: {error}",
                                  "Draft saved, but the previous copy couldn't be deleted: {error}",
                                  {i18n::arg("error", error_display(removed.error()))});
      }
    }
    (void)imap::imap_logout(session);
    return {};
  };
  if (Status done = block(); !done) {
    AppError e = block_failed(kSaveStep, std::move(done).error());
    // The new copy is on the server: failing now would lose its key and leave copies behind.
    if (!appended) return e;
    // With appended set, the one error the block can return is a timeout while removing the old
    // copy, so this text fits. The warning carries the translated timeout message.
    saved.warning = i18n::trf("Szkic zapisany, ale poprzedniej kopii nie udało się usunąć: {error}",
                              "Draft saved, but the previous copy couldn't be deleted: {error}",
                              {i18n::arg("error", error_display(e))});
  }
  return saved;
}

Status discard_draft_on_server(store::Store& store, std::string_view password, std::int64_t account_id,
                               const DraftRef& draft) {
  smtp::SmtpAccount account = TV_TRY(smtp::smtp_account_load(store, account_id));
  auto block = [&]() -> Status {
    imap::ImapSession session = TV_TRY(imap::imap_connect(account.imap, password, account.id));
    session.client().set_deadline(runtime::Deadline::after(std::chrono::seconds(60)));
    // The result is kept until after the logout, so a failed removal still closes the session.
    Status removed = draft_copy_remove(session, store, draft, account_id);
    (void)imap::imap_logout(session);
    return removed;
  };
  if (Status done = block(); !done) return block_failed(kRemoveStep, std::move(done).error());
  return {};
}

// The password is read first, so a keychain failure ends the call before any message is built. The
// sync signal and the change event follow only a successful save, including one with a warning.
Result<DraftSaved> draft_save(App& app, store::Store& store, SyncState& sync, SendInput input) {
  std::string password = TV_TRY(imap::keychain_password_get(input.account_id));
  DraftSaved saved = TV_TRY(draft_save_with(store, input, password));
  sync::sync_now_signal(sync);
  emit_mail_changed(app);
  return saved;
}

Status draft_discard(App& app, store::Store& store, std::int64_t account_id, DraftRef draft) {
  std::string password = TV_TRY(imap::keychain_password_get(account_id));
  TV_TRY(discard_draft_on_server(store, password, account_id, draft));
  emit_mail_changed(app);
  return {};
}

}  // namespace torvelle::outbox

namespace torvelle::outbox {

Json to_json(const DraftContext& c) {
  Json j = Json::object();
  j["accountId"] = c.account_id;
  j["to"] = c.to;
  j["cc"] = c.cc;
  j["bcc"] = c.bcc;
  j["subject"] = c.subject;
  j["bodyHtml"] = c.body_html;
  j["draftMessageId"] = c.draft_message_id;
  j["replyToMessageId"] = c.reply_to_message_id ? Json(*c.reply_to_message_id) : Json(nullptr);
  j["ticketId"] = c.ticket_id ? Json(*c.ticket_id) : Json(nullptr);
  j["attachments"] = c.attachments;
  j["requestReceipt"] = c.request_receipt;
  return j;
}

// Holds the store lock for the whole build, so the queries see one state of the store. It never
// downloads: with neither HTML nor text stored, the body stays empty.
Result<DraftContext> draft_context_build(store::Store& store, std::int64_t message_id) {
  auto guard = TV_TRY(store::store_lock(store));
  store::Connection& conn = guard.conn();
  using Row = std::tuple<std::int64_t, std::optional<std::string>, std::string, std::string, std::string, std::string,
                         std::string, std::string, std::optional<std::string>, std::string>;
  auto row = TV_TRY(store::query_optional<Row>(
      conn,
      "SELECT f.account_id, f.role, m.to_addrs, m.cc_addrs, m.bcc_addrs, m.subject, m.body_html, m.body_text, "
      "m.in_reply_to, m.attachments FROM messages m JOIN folders f ON f.id = m.folder_id WHERE m.id = ?1",
      message_id));
  if (!row) return msg_error("nie ma takiej wiadomości", "no such message");
  auto& [account, role, to, cc, bcc, subject, html, text, in_reply_to, attachments] = *row;
  // The role is nullable; comparing with an optional makes a folder without a role fail the test
  // like any other non-draft folder.
  if (role != std::optional<std::string>("drafts")) {
    return msg_error("to nie jest szkic: edytować można tylko wiadomości z folderu „Szkice”",
                     "this isn't a draft: only messages in Drafts can be edited");
  }
  DraftContext c;
  c.account_id = account;
  c.to = to;
  c.cc = cc;
  c.bcc = bcc;
  c.subject = subject;
  c.draft_message_id = message_id;
  // HTML wins over plain text when it holds more than white space. It is sanitized again with
  // remote content refused, and its style blocks are stripped before the editor gets it.
  if (!unicode::trim(html).empty()) {
    c.body_html = html::strip_style_blocks(html::sanitize_html(html, /*allow_remote=*/false).clean_html);
  } else if (!unicode::trim(text).empty()) {
    c.body_html = html::text_to_html(text);
  }
  if (in_reply_to && !in_reply_to->empty()) {
    using Target = std::tuple<std::int64_t, std::optional<std::int64_t>>;
    // The answered message is looked up by its Message-ID in the same account, outside drafts. A
    // copy with a ticket sorts first, since IS NULL gives 0 for it: of id 4 without a ticket and
    // id 9 with one, id 9 is chosen.
    auto target = TV_TRY(store::query_optional<Target>(
        conn,
        "SELECT m.id, m.ticket_id FROM messages m JOIN folders f ON f.id = m.folder_id WHERE f.account_id = ?1 "
        "AND m.message_id = ?2 AND (f.role IS NULL OR f.role <> 'drafts') "
        "ORDER BY m.ticket_id IS NULL, m.id LIMIT 1",
        account, *in_reply_to));
    // Without a match both fields stay empty and the draft still opens, just not linked to a
    // message or ticket.
    if (target) std::tie(c.reply_to_message_id, c.ticket_id) = *target;
  }
  // Only names are passed on. Attachment data that cannot be read leaves the list empty and does
  // not fail the build.
  if (auto list = mime::attachments_meta_json(attachments)) {
    for (const auto& a : *list) c.attachments.push_back(a.name);
  }
  auto receipt = TV_TRY(
      store::query_optional<std::int64_t>(conn, "SELECT mdn_to IS NOT NULL FROM messages WHERE id = ?1", message_id));
  c.request_receipt = receipt && *receipt != 0;
  return c;
}

Result<DraftContext> draft_context(store::Store& store, std::int64_t message_id) {
  // This first result is dropped; the call is made for its errors, so a missing message or a
  // non-draft stops here. The second build rereads the row, because the download may have filled
  // in the body.
  TV_TRY(draft_context_build(store, message_id));
  TV_TRY(sync::message_content_download(sync::default_password_source(), store, message_id));
  return draft_context_build(store, message_id);
}

}  // namespace torvelle::outbox
