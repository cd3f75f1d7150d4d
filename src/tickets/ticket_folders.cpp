/*
 * Finds or creates the company behind a mail folder, and reopens a ticket that the trash closed.
 * The company lookup climbs the folder path one delimiter at a time until it meets the client
 * branch, then works from the folder just below it. The reopening writes the status first, then
 * the history line, then refreshes the due date. Neither opens a transaction, so after a failed
 * step the caller decides whether the earlier writes stay.
 */
#include "tickets/ticket_folders.h"

#include <tuple>

#include "i18n/i18n.h"
#include "runtime/clock.h"
#include "store/sqlite.h"
#include "tickets/ticket_patch.h"
#include "tickets/ticket_status.h"

namespace torvelle::tickets {

Result<std::optional<std::int64_t>> folder_company_ensure(store::Connection& conn, std::int64_t folder_id) {
  using Folder = std::tuple<std::int64_t, std::string, std::optional<std::string>>;
  auto folder = TV_TRY(
      store::query_optional<Folder>(conn, "SELECT account_id, path, delimiter FROM folders WHERE id = ?1", folder_id));
  if (!folder) return std::optional<std::int64_t>();
  const auto& [account_id, path, delimiter] = *folder;
  // An empty delimiter must not reach the loop: rfind would match at the end of the path, the
  // parent would equal the child, and the climb could run forever.
  if (!delimiter || delimiter->empty()) return std::optional<std::int64_t>();

  std::string child = path;
  // With delimiter "/" and the branch "Clients", the path "Clients/North/Invoices" first tries
  // "Clients/North", then "Clients", and stops with child at "Clients/North", the client folder.
  // The branch flag is read from parents only, so the branch folder itself doesn't count as a
  // client.
  for (;;) {
    const std::size_t cut = child.rfind(*delimiter);
    if (cut == std::string::npos) return std::optional<std::int64_t>();
    std::string parent = child.substr(0, cut);
    auto branch = TV_TRY(store::query_optional<std::int64_t>(
        conn, "SELECT client_branch FROM folders WHERE account_id = ?1 AND path = ?2", account_id, parent));
    if (branch && *branch == 1) break;
    child = std::move(parent);
  }

  auto client = TV_TRY((store::query_optional<std::tuple<std::int64_t, std::string>>(
      conn, "SELECT id, name FROM folders WHERE account_id = ?1 AND path = ?2", account_id, child)));
  if (!client) return std::optional<std::int64_t>();
  const auto& [client_id, name] = *client;
  // The stored name may contain parent parts; the company takes only what follows the last
  // delimiter.
  const std::size_t last = name.rfind(*delimiter);
  const std::string company_name = last == std::string::npos ? name : name.substr(last + delimiter->size());

  auto existing =
      TV_TRY(store::query_optional<std::int64_t>(conn, "SELECT id FROM companies WHERE folder_id = ?1", client_id));
  // Looking up by folder id first keeps repeated calls on one company, even if it was renamed
  // since.
  if (existing) return existing;
  TV_TRY(store::execute(conn, "INSERT INTO companies (name, folder_id, created_at, updated_at) VALUES (?1, ?2, ?3, ?3)",
                        company_name, client_id, runtime::clock().unix_seconds()));
  return std::optional<std::int64_t>(conn.last_insert_rowid());
}

Status ticket_trash_return(store::Connection& conn, std::int64_t ticket_id, std::string_view trashed_status) {
  const std::string_view status = trashed_status == kStatusNew || trashed_status == kStatusOpen ||
                                          trashed_status == kStatusWaiting
                                      ? trashed_status
                                      : kStatusOpen;
  TV_TRY(store::execute(conn, "UPDATE tickets SET status = ?2, trashed_status = NULL, updated_at = ?3 WHERE id = ?1",
                        ticket_id, status, runtime::clock().unix_seconds()));
  TV_TRY(record_ticket_event(conn, ticket_id, "mail",
                                      i18n::trf("Wiadomość wróciła z kosza — zgłoszenie znów „{}”",
                                                "The message came back from the trash — the ticket is “{}” again",
                                                {ticket_status_label(status)})));
  return refresh_ticket_due(conn, ticket_id);
}

}  // namespace torvelle::tickets
