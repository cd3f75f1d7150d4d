/*
 * Downloads chosen attachments of one stored message, working from a local row to decoded bytes.
 * The message's location and the store generation are read under one lock, and the request is
 * checked locally before a password is asked for or a connection opened. The generation then ties
 * the unlocked stages together: relocking with it confirms that the profile is still the one the
 * row came from. The session opened for the folder serves every requested entry and is logged out
 * on one shared path, whether the fetching succeeded or failed.
 */
#include "attachments/fetch.h"

#include <tuple>

#include "attachments/file_names.h"
#include "attachments/message_session.h"
#include "attachments/transfer.h"
#include "i18n/i18n.h"
#include "imap/imap_fetch.h"
#include "mime/attachment_list.h"
#include "store/sqlite.h"
#include "store/store.h"

namespace torvelle::attachments {

// ---- texts and the session start shared by the downloads ----------------------------------

namespace detail {

// Used wherever the server no longer matches the stored row: a different UIDVALIDITY, or a reply
// without the requested UID.
AppError moved_message_error() {
  return msg_error(
      "Wiadomości nie ma już w tym folderze na serwerze (została przeniesiona albo usunięta). Odśwież folder i "
      "spróbuj ponownie.",
      "The message is no longer in this folder on the server (it was moved or deleted). Refresh the folder and try "
      "again.");
}

AppError not_found_in_message_error() {
  return msg_error("Nie udało się odnaleźć tego załącznika w wiadomości na serwerze.",
                   "Couldn't find this attachment in the message on the server.");
}

namespace {

AppError connect_error(DownloadKind kind, const AppError& e) {
  const auto error = i18n::arg("error", error_display(e));
  switch (kind) {
    case DownloadKind::Attachment:
      return AppError::msg(i18n::trf("Brak połączenia z serwerem poczty, załącznik nie został pobrany ({error}).",
                                     "Can't connect to the mail server, so the attachment wasn't downloaded ({error}).",
                                     {error}));
    case DownloadKind::Images:
      return AppError::msg(i18n::trf("Brak połączenia z serwerem poczty, obrazki nie zostały pobrane ({error}).",
                                     "Can't connect to the mail server, so the images weren't downloaded ({error}).",
                                     {error}));
    // This kind leaves the switch for the return below it, so every path yields an error value.
    case DownloadKind::Message:
      break;
  }
  return AppError::msg(i18n::trf("Brak połączenia z serwerem poczty, wiadomość nie została pobrana ({error}).",
                                 "Can't connect to the mail server, so the message wasn't downloaded ({error}).",
                                 {error}));
}

}  // namespace

// Connects, then opens the folder and checks that it is still the one sync recorded. On success
// the caller owns the session and must log it out; on failure nothing is handed back.
Result<imap::ImapSession> open_message_folder(const MessageLocation& loc, const imap::ImapSettings& settings,
                                              std::string_view password, DownloadKind kind,
                                              const runtime::Deadline& deadline, std::stop_token stop) {
  auto connected = imap::imap_connect(settings, password, loc.account_id, stop);
  if (!connected.ok()) return connect_error(kind, connected.error());
  imap::ImapSession session = std::move(connected).value();
  session.client().set_deadline(deadline);
  // EXAMINE opens a mailbox read-only, so a download can't change flags in it.
  auto examined = imap::imap_examine(session, loc.folder_path);
  if (!examined.ok()) {
    // A session whose time ran out is abandoned: LOGOUT would only wait again.
    if (!deadline.expired()) (void)imap::imap_logout(session);
    return AppError::msg(i18n::trf("Nie udało się otworzyć folderu „{}” na serwerze: {error}",
                                   "Couldn't open the folder “{}” on the server: {error}",
                                   {i18n::FmtArg(loc.folder_name), i18n::arg("error", error_display(examined.error()))}));
  }
  // A UID identifies a message only while UIDVALIDITY stays the same. With 1700 stored and 1701
  // reported, the same UID could be a different message, so the download stops here. With no
  // stored value there is nothing to compare and the check is skipped.
  if (loc.uid_validity && *loc.uid_validity != static_cast<std::int64_t>(examined->uid_validity)) {
    (void)imap::imap_logout(session);
    return moved_message_error();
  }
  return session;
}

Result<AccountLogin> account_login(store::Store& store, std::uint64_t generation, std::int64_t account_id,
                                   const PasswordSource& passwords) {
  AccountLogin login;
  {
    // The guard lives only in this block, so the password source below runs without the store
    // lock.
    auto g = TV_TRY(store::store_relock(store, generation));
    login.settings = TV_TRY(imap::account_imap_settings_get(g.conn(), account_id));
  }
  login.password = TV_TRY(passwords(account_id));
  // The password source reads the profile current at its call: a switch since the settings were
  // read would pair this account's server with another profile's password.
  TV_TRY(store::store_relock(store, generation));
  return login;
}

}  // namespace detail

// ---- the location ------------------------------------------------------------------------

Result<MessageLocation> message_location_load(store::Connection& conn, std::int64_t message_id) {
  using Row = std::tuple<std::int64_t, std::string, std::string, std::optional<std::int64_t>, std::int64_t, bool,
                         std::optional<std::string>>;
  // The inner join reads message and folder in one statement. A message whose folder row is absent
  // gives no row, and so the same error as an unknown id.
  auto row = TV_TRY(store::query_optional<Row>(
      conn,
      "SELECT f.account_id, f.path, f.name, f.uidvalidity, m.uid, m.local_only, m.attachments FROM messages m "
      "JOIN folders f ON f.id = m.folder_id WHERE m.id = ?1",
      message_id));
  if (!row) return msg_error("nie ma takiej wiadomości", "no such message");
  // Bound by reference, so the moves below take the strings out of the row instead of copying
  // them.
  auto& [account_id, path, name, validity, uid, local_only, attachments] = *row;
  MessageLocation loc;
  loc.account_id = account_id;
  loc.folder_path = std::move(path);
  loc.folder_name = std::move(name);
  loc.uid_validity = validity;
  loc.uid = uid;
  loc.local_only = local_only;
  // A list that cannot be read counts as empty: every index of such a message is out of range.
  if (attachments) {
    if (auto list = mime::attachments_meta_json(*attachments); list.ok()) loc.attachments = std::move(*list);
  }
  return loc;
}

// ---- the download --------------------------------------------------------------------------

Result<std::vector<FetchedAttachment>> attachment_fetch(store::Store& store, std::int64_t message_id,
                                                        const std::vector<std::size_t>& indexes,
                                                        const PasswordSource& passwords, std::stop_token stop) {
  MessageLocation loc;
  std::uint64_t generation = 0;
  {
    // Generation and location come from the same lock; otherwise a profile switch between the two
    // reads could go unnoticed by the later relocks.
    auto g = TV_TRY(store::store_lock(store));
    generation = g.generation();
    loc = TV_TRY(message_location_load(g.conn(), message_id));
  }
  std::vector<FetchedAttachment> out;
  out.reserve(indexes.size());
  // Checks every index before any network work and gives each request its own slot. The entry is
  // copied, because an index may repeat and part matching still needs the complete list.
  for (std::size_t index : indexes) {
    if (index >= loc.attachments.size()) return msg_error("nie ma takiego załącznika", "no such attachment");
    out.push_back({loc.attachments[index], {}});
  }
  if (loc.local_only) {
    return msg_error(
        "Wiadomość usunięto z serwera, a Torvelle nie przechowuje załączników, więc tego pliku nie da się już pobrać.",
        "The message was deleted from the server and Torvelle doesn't keep attachments, so this file can no longer be "
        "downloaded.");
  }
  // IMAP UIDs are non-zero 32-bit numbers. Without the upper bound, the cast below would turn
  // 4294967297 into 1 and ask for another message.
  if (loc.uid <= 0 || loc.uid > 0xffffffffLL) {
    return msg_error("Załącznik będzie dostępny po synchronizacji folderu, do którego przeniesiono wiadomość.",
                     "The attachment will be available after the folder the message was moved to syncs.");
  }
  const auto login = TV_TRY(detail::account_login(store, generation, loc.account_id, passwords));
  const auto uid = static_cast<std::uint32_t>(loc.uid);

  auto session = TV_TRY(detail::open_message_folder(loc, login.settings, login.password,
                                                    detail::DownloadKind::Attachment, runtime::Deadline::never(),
                                                    stop));
  // The lambda confines early returns, including those of TV_TRY, to the fetching, so control
  // still reaches the logout after it.
  Status done = [&]() -> Status {
    auto headers = TV_TRY(imap::imap_fetch_headers(session, {uid}, true));
    const imap::FetchedSummary* summary = nullptr;
    // A server may send FETCH data for other messages unasked, so the reply is searched by UID.
    // The pointer refers into headers, which lives until the lambda ends.
    for (const auto& h : headers)
      if (h.uid == uid && !summary) summary = &h;
    if (!summary) return detail::moved_message_error();
    // Filled by the first entry that needs the fallback and kept across iterations, so later ones
    // reuse the same raw message.
    std::optional<std::string> whole;
    // Here n is the place in the request and indexes[n] the place in the message's list: for {2,
    // 0}, entry 2 goes to out[0] and entry 0 to out[1].
    for (std::size_t n = 0; n < indexes.size(); ++n) {
      // Tests whether a part was found, not its number, so part 0 counts as a match.
      if (auto part = body_part_for(summary->parts, loc.attachments, indexes[n])) {
        const imap::BodyPart& bp = summary->parts[*part];
        auto items = TV_TRY(imap::imap_fetch_items(session, {uid}, bp.section, std::nullopt));
        auto it = items.find(uid);
        if (it == items.end()) return detail::moved_message_error();
        // A fetched section is still in its transfer encoding, such as base64; the structure tells
        // which one to undo.
        out[n].bytes = transfer_decode(bp.encoding, it->second);
        continue;
      }
      if (!whole) {
        auto bodies = TV_TRY(imap::imap_fetch_bodies(session, {uid}));
        for (auto& [u, bytes] : bodies) {
          if (u == uid) {
            whole = std::move(bytes);
            break;
          }
        }
        if (!whole) return detail::moved_message_error();
      }
      // These bytes come back already decoded, so transfer_decode is not applied again.
      auto bytes = find_attachment_part(*whole, loc.attachments, indexes[n]);
      // One entry that can't be found fails the entire call; entries fetched before it are not
      // returned.
      if (!bytes) return detail::not_found_in_message_error();
      out[n].bytes = std::move(*bytes);
    }
    return {};
  }();
  (void)imap::imap_logout(session);
  // Reported only after the logout, whose own result is ignored so that it can't hide this error
  // or spoil a finished download.
  if (!done.ok()) return std::move(done).error();
  return out;
}

}  // namespace torvelle::attachments
