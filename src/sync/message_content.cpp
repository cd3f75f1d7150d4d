/*
 * Downloads the content of one stored message on request and writes it to its row.
 * message_content_download reads the row and settings under short locks, releases them for the
 * connection and the fetch, then locks again to store the result. message_content_fetch does the
 * server part and decides by size between the whole message and a partial summary. Attachments
 * whose text can be extracted are handed to a background task after the last lock is released. The
 * deadline and the UIDVALIDITY read at the start bound and check the network part.
 */
#include "sync/message_content.h"

#include <optional>
#include <stop_token>
#include <thread>
#include <tuple>

#include "diag/diag.h"
#include "i18n/i18n.h"
#include "imap/imap_fetch.h"
#include "imap/imap_folders.h"
#include "imap/imap_settings.h"
#include "lib/tasks.h"
#include "mail/invite_text.h"
#include "runtime/deadline.h"
#include "search/mail_index.h"
#include "store/settings.h"
#include "store/sqlite.h"
#include "store/store.h"
#include "sync/account_session.h"
#include "sync/body_limit.h"
#include "sync/fetch_new.h"
#include "sync/message_store.h"
#include "sync/sync_store.h"

namespace torvelle::sync {

PasswordSource default_password_source() {
  return [](std::int64_t account_id) { return imap::keychain_password_get(account_id); };
}

// Has three outcomes: an error, a result without content when the message is not returned or
// cannot be parsed, or a result with content. The folder's UIDVALIDITY is filled in for both
// results.
Result<ContentFetch> message_content_fetch(imap::ImapSession& session, std::string_view folder_path, std::uint32_t uid,
                                           ExtractionMode mode, std::optional<std::uint32_t> expected_uidvalidity) {
  ContentFetch out;
  const auto examined = TV_TRY(imap::imap_examine(session, folder_path));
  out.uid_validity = examined.uid_validity;
  // A UID names the same message only while UIDVALIDITY stays the same; without this check another
  // message's body could land in the row. With no expected value the check is skipped.
  if (expected_uidvalidity && *expected_uidvalidity != examined.uid_validity) {
    return msg_error("folder zmienił się na serwerze: poczekaj na synchronizację",
                     "the folder changed on the server: wait for sync");
  }
  auto headers = TV_TRY(imap::imap_fetch_headers(session, {uid}, false));
  const imap::FetchedSummary* summary = nullptr;
  // A server may send FETCH data for other messages too, so the answer is matched by UID rather
  // than by position.
  for (const auto& h : headers) {
    if (h.uid == uid) summary = &h;
  }
  if (!summary) return out;

  // The header fetch is made for this size. A message exactly at the limit is still fetched whole.
  if (summary->size <= kWholeMessageLimit) {
    auto bodies = TV_TRY(imap::imap_fetch_bodies(session, {uid}));
    const std::string* raw = nullptr;
    for (const auto& [u, bytes] : bodies) {
      if (u == uid) raw = &bytes;
    }
    if (!raw) return out;
    auto parsed = mime::parse_message(*raw);
    if (!parsed) return out;
    MessageContent content;
    // Attachment work needs the raw bytes, which are gone once this function returns, so it
    // happens here: Now extracts the texts, Later only lists what can be extracted.
    if (!parsed->attachments.empty()) {
      if (mode == ExtractionMode::Now) content.attachment_texts = attachment_text::index_attachment_texts(*raw, true);
      if (mode == ExtractionMode::Later) content.extractable = attachment_text::extractable_attachments(*raw);
    }
    content.parsed = std::move(*parsed);
    content.partial = false;
    out.content = std::move(content);
    return out;
  }

  // Above the limit only a summary is read. It is marked partial and carries no attachment texts
  // or extraction list.
  auto pairs = TV_TRY(fetch_message_summaries(session, {uid}));
  if (pairs.empty() || !pairs.back().second) return out;
  MessageContent content;
  content.parsed = std::move(*pairs.back().second);
  content.partial = true;
  out.content = std::move(content);
  return out;
}

// Setting has_body makes later downloads of this message return early, even when the body is
// partial. An existing preview is kept. body_size adds both forms in bytes, so 1200 of text and
// 5000 of HTML give 6200. A null texts pointer leaves stored attachment texts alone.
Status message_body_store(store::Connection& conn, std::int64_t message_id, const mime::ParsedMessage& parsed,
                          bool partial, const std::vector<attachment_text::AttachmentText>* texts) {
  const std::string attachments = attachment_list_json(parsed.attachments);
  TV_TRY(store::execute(conn,
                        "UPDATE messages SET body_text = ?2, body_html = ?3, attachments = ?4, has_body = 1, "
                        "body_pending = 0, body_size = ?5, partial = ?6, "
                        "preview = CASE WHEN preview = '' THEN ?7 ELSE preview END, has_attachments = ?8, "
                        "importance = ?9, fwd_attached = ?10 WHERE id = ?1",
                        message_id, parsed.body_text, parsed.body_html, attachments,
                        static_cast<std::int64_t>(parsed.body_text.size() + parsed.body_html.size()), partial,
                        parsed.preview, !parsed.attachments.empty(), parsed.importance,
                        forwarded_list_json(parsed.fwd_attached)));
  // The entry written by the update covers the text body alone, so a message with only HTML has to
  // be indexed explicitly.
  if (parsed.body_text.empty() && !parsed.body_html.empty()) TV_TRY(search::mail_index_one(conn, message_id));
  if (texts && !partial) TV_TRY(attachment_text::attachment_texts_store(conn, message_id, *texts));
  TV_TRY(mail::invite_store(conn, message_id, parsed.ics));
  return {};
}

namespace {

// An incomplete row (its content could not be read when it was synced) also gets the headers
// the server now gives.
Status incomplete_headers_store(store::Connection& conn, std::int64_t message_id, const mime::ParsedMessage& p) {
  // The ids are joined by single spaces, so <a> and <b> become "<a> <b>"; no references give an
  // empty string.
  std::string refs;
  for (const auto& r : p.references) {
    if (!refs.empty()) refs += ' ';
    refs += r;
  }
  // The stored date survives when the headers have none; the other columns take the parsed values
  // even if empty.
  TV_TRY(store::execute(conn,
                        "UPDATE messages SET message_id = ?2, in_reply_to = ?3, refs = ?4, subject = ?5, "
                        "from_name = ?6, from_addr = ?7, to_addrs = ?8, cc_addrs = ?9, bcc_addrs = ?10, "
                        "date = coalesce(?11, date), is_list = ?12 WHERE id = ?1",
                        message_id, p.message_id, p.in_reply_to, refs, p.subject, p.from_name, p.from_addr, p.to_addrs,
                        p.cc_addrs, p.bcc_addrs, p.date, p.is_list));
  // The update trigger rewrote the entry from the text body alone; an HTML-only body needs its
  // words back.
  return search::mail_index_one(conn, message_id);
}

}  // namespace

// Returns true after a download and false when the body was already there. Blocks on the network,
// so the caller must not hold the store lock.
Result<bool> message_content_download(const PasswordSource& passwords, store::Store& store, std::int64_t message_id,
                                      std::stop_token stop, std::optional<runtime::Deadline> caller_deadline) {
  using Row =
      std::tuple<std::int64_t, std::int64_t, std::string, std::optional<std::int64_t>, std::int64_t, bool, bool>;
  SyncStore sync_store = TV_TRY(SyncStore::begin(store));
  Row row;
  {
    auto g = TV_TRY(sync_store.lock());
    auto found = TV_TRY(store::query_optional<Row>(
        g.conn(),
        "SELECT f.id, f.account_id, f.path, f.uidvalidity, m.uid, m.has_body, m.partial FROM messages m "
        "JOIN folders f ON f.id = m.folder_id WHERE m.id = ?1",
        message_id));
    if (!found) return msg_error("nie ma takiej wiadomości", "no such message");
    row = std::move(*found);
  }
  const auto& [folder_id, account_id, path, stored_validity, uid, has_body, partial_row] = row;
  // Checked before the password is read or a connection is made, so a repeated request costs one
  // query.
  if (has_body) return false;
  // Such a row has no server UID yet. Stopping here also keeps the later cast to an unsigned UID
  // from turning a negative value into a large one.
  if (uid <= 0) {
    return msg_error("treść będzie dostępna po synchronizacji folderu, do którego przeniesiono wiadomość",
                     "the content will be available after the folder the message was moved to syncs");
  }
  const std::string password = TV_TRY(passwords(account_id));

  ExtractionMode mode = ExtractionMode::Later;
  {
    auto g = TV_TRY(sync_store.lock());
    // Only a stored "0" turns extraction off; a missing or unreadable setting leaves it on.
    auto v = store::settings_get(g.conn(), "search.attachments");
    if (v.ok() && *v && **v == "0") mode = ExtractionMode::None;
  }

  // The clock starts before connecting, so a slow connection leaves less time for the fetch.
  const auto deadline = caller_deadline ? *caller_deadline : runtime::Deadline::after(std::chrono::seconds(kContentDownloadSeconds));
  std::optional<std::uint32_t> expected;
  // A stored value outside the 32-bit range cannot be compared, so it counts as no expectation.
  if (stored_validity && *stored_validity >= 0 && *stored_validity <= 0xffffffffLL) {
    expected = static_cast<std::uint32_t>(*stored_validity);
  }
  // Connecting has its own limit; a caller's shorter one must end it too, so the connection is
  // stopped when that deadline passes (or when the caller stops).
  std::stop_source connect_stop;
  std::stop_callback forward(stop, [&connect_stop] { connect_stop.request_stop(); });
  // Declared after connect_stop, so on an early exit the thread is stopped and joined before the
  // source it refers to is destroyed.
  std::optional<std::jthread> watch;
  if (caller_deadline && !caller_deadline->is_never()) {
    watch.emplace([deadline, &connect_stop](std::stop_token done) {
      if (deadline.wait(done)) connect_stop.request_stop();
    });
  }
  // Named in the capture: clang 14, which builds the fuzz targets, captures no structured binding.
  Result<ContentFetch> fetched = [&, &account_id = account_id, &path = path, &uid = uid]() -> Result<ContentFetch> {
    auto session = TV_TRY(imap_open_account(sync_store, account_id, password, connect_stop.get_token()));
    // Ends the watcher once connected; from here the deadline set on the client takes over.
    watch.reset();
    session.client().set_deadline(deadline);
    // The result is held without TV_TRY so that logout also runs after a failed fetch.
    auto r = message_content_fetch(session, path, static_cast<std::uint32_t>(uid), mode, expected);
    (void)imap::imap_logout(session);
    return r;
  }();

  if (!fetched.ok()) {
    // Any failure after the deadline is reported as a timeout, because the error itself may only
    // say that the connection was stopped.
    if (deadline.expired()) {
      diag::diag_log_event(diag::kKindImapTimeout, "pobieranie treści wiadomości");
      return msg_error("serwer nie odpowiada (przekroczony czas pobierania treści)",
                       "the server is not responding (content download timed out)");
    }
    diag::diag_log_event(diag::kKindImapError, "pobieranie treści: " + error_display(fetched.error()));
    return std::move(fetched).error();
  }
  if (!fetched->content) {
    return msg_error("wiadomości nie ma już na serwerze", "the message is no longer on the server");
  }
  MessageContent& content = *fetched->content;
  {
    auto g = TV_TRY(sync_store.lock());
    if (!stored_validity) {
      // The lock was released during the download and a sync may have set the value meanwhile; the
      // IS NULL condition keeps that one.
      TV_TRY(store::execute(g.conn(), "UPDATE folders SET uidvalidity = ?2 WHERE id = ?1 AND uidvalidity IS NULL",
                            folder_id, fetched->uid_validity));
    }
    // Headers go first, so any index rebuild in message_body_store follows both updates.
    if (partial_row) TV_TRY(incomplete_headers_store(g.conn(), message_id, content.parsed));
    TV_TRY(message_body_store(g.conn(), message_id, content.parsed, content.partial,
                              mode == ExtractionMode::Now ? &content.attachment_texts : nullptr));
    TV_TRY(body_storage_prune(g.conn(), message_id));
  }
  spawn_tracked(store, message_id, std::move(content.extractable), true);
  return true;
}

// The task keeps a reference to the store, which must outlive it, and takes over the attachment
// list. An empty list starts no task.
void spawn_tracked(store::Store& store, std::int64_t message_id,
                   std::vector<attachment_text::ExtractableAttachment> attachments, bool replace) {
  if (attachments.empty()) return;
  // The lambda is mutable because it moves the list out again when it runs, so it can do its work
  // only once.
  spawn_profile_task([&store, message_id, attachments = std::move(attachments), replace](std::stop_token stop) mutable {
    attachment_text::attachment_text_task(store, message_id, std::move(attachments), replace, stop);
  });
}

}  // namespace torvelle::sync
