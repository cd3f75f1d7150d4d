/*
 * Looks up where a stored message lives, reads its header block over IMAP and stores the
 * unsubscribe headers found in it. The work runs in three steps: a locked database read, the
 * server exchange without the lock, and a locked write. The lock generation noted in the first
 * step is handed to the relock in the last.
 */
#include "inspection/unsubscribe/fetch.h"

#include <chrono>
#include <optional>
#include <string>

#include "imap/imap_fetch.h"
#include "imap/imap_session.h"
#include "imap/imap_settings.h"
#include "mime/headers.h"
#include "inspection/unsubscribe/unsubscribe_store.h"
#include "runtime/deadline.h"
#include "store/sqlite.h"
#include "store/store.h"

namespace torvelle::unsubscribe {

namespace {

constexpr auto kFetchLimit = std::chrono::seconds(30);

// Copied out of the row, because the statement and the lock are gone before the server is
// contacted.
struct Location {
  std::string path;
  std::optional<std::int64_t> uid_validity;
  std::int64_t uid = 0;
  bool local_only = false;
  std::int64_t account_id = 0;
};

// The header block of the message, or none when the server no longer holds it there.
Result<std::optional<std::string>> header_block(imap::ImapSession& session, const Location& loc) {
  const imap::ExamineResult examined = TV_TRY(imap::imap_examine(session, loc.path));
  // A UID names the same message only under the same UIDVALIDITY, so a mismatch counts as not
  // found. With no stored value the comparison is skipped.
  if (loc.uid_validity && *loc.uid_validity != static_cast<std::int64_t>(examined.uid_validity))
    return std::optional<std::string>();
  const auto uid = static_cast<std::uint32_t>(loc.uid);
  const auto items = TV_TRY(imap::imap_fetch_headers(session, {uid}, true));
  // The UID is compared because a server may also send FETCH data nobody asked for.
  for (const auto& item : items)
    if (item.uid == uid) return std::optional<std::string>(item.header);
  return std::optional<std::string>();
}

}  // namespace

Status fetch_unsubscribe_headers(store::Store& store, std::int64_t message_id) {
  Location loc;
  std::uint64_t generation = 0;
  {
    auto g = TV_TRY(store::store_lock(store));
    generation = g.generation();
    auto st = TV_TRY(g.conn().prepare_cached(
        "SELECT f.path, f.uidvalidity, m.uid, m.local_only, f.account_id FROM messages m "
        "JOIN folders f ON f.id = m.folder_id WHERE m.id = ?1"));
    st.bind(1, message_id);
    if (!TV_TRY(st.step())) return msg_error("nie ma takiej wiadomości", "no such message");
    loc.path = std::string(st.column_text(0));
    if (!st.column_is_null(1)) loc.uid_validity = st.column_int64(1);
    loc.uid = st.column_int64(2);
    loc.local_only = st.column_int64(3) != 0;
    loc.account_id = st.column_int64(4);
  }
  // IMAP UIDs are non-zero 32-bit numbers. Without the upper bound the cast in header_block would
  // wrap: 4294967297 would ask for UID 1.
  if (loc.local_only || loc.uid <= 0 || loc.uid > 0xffffffffLL) return {};
  const imap::ImapAccountLogin login = TV_TRY(imap::account_imap_login_get(store, loc.account_id));

  // Started before connecting, so the time spent on the connection counts too.
  const auto deadline = runtime::Deadline::after(kFetchLimit);
  // Inside the lambda a failing TV_TRY leaves only the lambda, so the deadline check below runs
  // first and a timeout gets its own message instead of a lower-level error.
  auto fetched = [&]() -> Result<std::optional<std::string>> {
    imap::ImapSession session = TV_TRY(imap::imap_connect(login.settings, login.password, loc.account_id));
    session.client().set_deadline(deadline);
    // Kept as a Result and not unwrapped here, so the logout also follows a failed read.
    auto block = header_block(session, loc);
    // A session whose time ran out is abandoned: LOGOUT would only wait again.
    if (!deadline.expired()) (void)imap::imap_logout(session);
    return block;
  }();
  if (deadline.expired()) return msg_error("Serwer nie odpowiada.", "The server is not responding.");
  const std::optional<std::string> block = TV_TRY(std::move(fetched));
  if (!block) return {};

  auto g = TV_TRY(store::store_relock(store, generation));
  return unsubscribe::message_unsubscribe_store(g.conn(), message_id, mime::list_unsubscribe_headers(*block), true);
}

}  // namespace torvelle::unsubscribe
