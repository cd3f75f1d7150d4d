/*
 * Turns a message stored only in part into a whole one and returns its raw text.
 * download_full_message reads the location and size under the lock, lets go of it for the IMAP
 * session, then parses, stores and queues indexing, in that order. The store generation taken at
 * the first lock goes into the later lock steps, so they work on the same opened profile or fail.
 * A failure before the store step leaves the stored message as it was.
 */
#include "attachments/full_download.h"

#include <chrono>
#include <cstdio>
#include <tuple>

#include "attachment_text/indexing.h"
#include "attachments/fetch.h"
#include "attachments/message_session.h"
#include "diag/diag.h"
#include "i18n/i18n.h"
#include "imap/imap_fetch.h"
#include "runtime/deadline.h"
#include "store/settings.h"
#include "store/sqlite.h"
#include "store/store.h"
#include "sync/body_limit.h"

namespace torvelle::attachments {
namespace {

// Attachment text extraction is off only when the setting holds exactly "0"; an unreadable
// setting counts as on.
Result<bool> attachment_search_on(store::Store& store, std::uint64_t generation) {
  auto g = TV_TRY(store::store_relock(store, generation));
  auto v = store::settings_get(g.conn(), "search.attachments");
  // A failed read and a missing row both give true, and so do values such as "" or "false".
  return !(v.ok() && *v && **v == "0");
}

}  // namespace

Result<MessageSize> message_size_partial(store::Connection& conn, std::int64_t message_id) {
  // The extra parentheses keep the comma between the template arguments from splitting the macro's
  // argument. A database error returns here, so an empty row below can only mean an unknown id.
  auto row = TV_TRY((store::query_optional<std::tuple<std::int64_t, bool>>(
      conn, "SELECT size, partial FROM messages WHERE id = ?1", message_id)));
  if (!row) return msg_error("nie ma takiej wiadomości", "no such message");
  return MessageSize{std::get<0>(*row), std::get<1>(*row)};
}

Status full_message_store(store::Store& store, std::uint64_t generation, std::int64_t message_id,
                          const mime::ParsedMessage& parsed) {
  auto g = TV_TRY(store::store_relock(store, generation));
  // The body goes in before the pruning, and a failure here returns at once, so nothing is pruned
  // for a message that was not stored.
  TV_TRY(sync::message_body_store(g.conn(), message_id, parsed, false));
  if (auto pruned = sync::body_storage_prune(g.conn(), message_id); !pruned.ok()) {
    std::fprintf(stderr, "limit treści wiadomości: %s\n", error_display(pruned.error()).c_str());
  }
  return {};
}

Result<std::optional<std::string>> download_full_message(store::Store& store, const sync::PasswordSource& passwords,
                                                         std::int64_t message_id, std::stop_token stop) {
  MessageLocation loc;
  MessageSize size;
  std::uint64_t generation = 0;
  {
    auto g = TV_TRY(store::store_lock(store));
    generation = g.generation();
    loc = TV_TRY(message_location_load(g.conn(), message_id));
  }
  {
    auto g = TV_TRY(store::store_relock(store, generation));
    size = TV_TRY(message_size_partial(g.conn(), message_id));
  }
  // Tested before the location checks, so a message already stored whole gives none even when it
  // is gone from the server or has no usable UID.
  if (!size.partial) return std::optional<std::string>{};
  if (loc.local_only) {
    return msg_error("Wiadomość usunięto z serwera, więc całej nie da się już pobrać.",
                     "The message was deleted from the server, so the full message can no longer be downloaded.");
  }
  // IMAP UIDs are non-zero 32-bit numbers. With 0, negative values and anything above 4294967295
  // refused here, the cast below loses nothing.
  if (loc.uid < 1 || loc.uid > 0xffffffffLL) {
    return msg_error("Cała wiadomość będzie dostępna po synchronizacji folderu, do którego ją przeniesiono.",
                     "The full message will be available after the folder it was moved to syncs.");
  }
  const auto login = TV_TRY(detail::account_login(store, generation, loc.account_id, passwords));
  const auto uid = static_cast<std::uint32_t>(loc.uid);
  // The clock starts after the login data is ready, so time spent getting the password does not
  // use up the download's 600 seconds.
  const auto deadline = runtime::Deadline::after(std::chrono::seconds(kFullDownloadSeconds));

  // The lambda gathers connection, folder and fetch errors into one result, so the time-out check
  // below covers them all.
  auto raw = [&]() -> Result<std::string> {
    auto session = TV_TRY(detail::open_message_folder(loc, login.settings, login.password,
                                                      detail::DownloadKind::Message, deadline, stop));
    // A second lambda keeps a failed fetch from leaving the outer one, so the logout below still
    // runs.
    auto body = [&]() -> Result<std::string> {
      auto bodies = TV_TRY(imap::imap_fetch_bodies(session, {uid}));
      // Only the bytes listed under the requested UID are taken; a reply without that UID counts
      // as a moved message.
      for (auto& [u, bytes] : bodies)
        if (u == uid) return std::move(bytes);
      return detail::moved_message_error();
    }();
    // Logging out is a courtesy: it is skipped once the time is up, and its failure does not spoil
    // a body already fetched.
    if (!deadline.expired()) (void)imap::imap_logout(session);
    return body;
  }();
  if (!raw.ok()) {
    // After the deadline any session error is reported as a time-out. A fetch that succeeded is
    // kept even if the deadline has passed since.
    if (deadline.expired()) {
      diag::diag_log_event(diag::kKindImapTimeout, "pobieranie całej wiadomości");
      return msg_error("Serwer nie odpowiada (przekroczony czas pobierania wiadomości).",
                       "The server is not responding (message download timed out).");
    }
    return std::move(raw).error();
  }

  auto parsed = mime::parse_message(*raw);
  if (!parsed) {
    return msg_error("Nie udało się odczytać pobranej wiadomości.", "Couldn't read the downloaded message.");
  }
  std::vector<attachment_text::ExtractableAttachment> to_index;
  // The attachments are picked from the raw text here because the return below moves that text
  // away.
  if (!parsed->attachments.empty() && TV_TRY(attachment_search_on(store, generation)))
    to_index = attachment_text::extractable_attachments(*raw);
  TV_TRY(full_message_store(store, generation, message_id, *parsed));
  sync::spawn_tracked(store, message_id, std::move(to_index), true);
  return std::optional<std::string>(std::move(raw).value());
}

}  // namespace torvelle::attachments
