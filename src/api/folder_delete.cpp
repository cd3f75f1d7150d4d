/*
 * Deletes a folder with its subfolders on the IMAP server and then brings the local rows into
 * line. The check and the run share their first steps: look the folder up, refuse protected ones,
 * list the server's subtree and count its messages. The check reports the numbers; the run
 * compares them with what was confirmed, moves the messages to a target or expunges them, deletes
 * from the deepest folder upwards, and lists the server again to learn what is really gone. The
 * Store lock is taken for short database steps and is not held during the server calls.
 */
#include "api/folder_delete.h"

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <tuple>

#include "i18n/i18n.h"
#include "imap/imap_fetch.h"
#include "imap/imap_move.h"
#include "imap/imap_select.h"
#include "imap/imap_settings.h"
#include "lib/mail_changed.h"
#include "lib/unicode.h"
#include "mail/mail_rules.h"
#include "store/sqlite.h"
#include "store/store.h"
#include "sync/folder_list.h"
#include "sync/message_move.h"
#include "tickets/ticket_status.h"

namespace torvelle::api {

namespace {

// One of these roles blocks deleting the folder and the folders above it. The guard tests the
// stored roles, folder_subtree_server those in the live listing.
constexpr std::string_view kSpecialRoles[] = {"inbox", "sent", "drafts", "trash", "junk", "archive"};

bool is_special(const std::optional<std::string>& role) {
  if (!role) return false;
  return std::find(std::begin(kSpecialRoles), std::end(kSpecialRoles), *role) != std::end(kSpecialRoles);
}

// An empty delimiter counts as none. Searching for an empty string succeeds at the same place each
// time, so the segment count in folder_subtree_server would never end with one.
bool has_delimiter(const std::optional<std::string>& d) { return d && !d->empty(); }

AppError contains_special(std::string_view name) {
  return AppError::msg(i18n::trf("W środku jest folder specjalny „{name}”, więc tego folderu nie można usunąć.",
                                 "It contains the special folder “{name}”, so this folder can't be deleted.",
                                 {i18n::arg("name", name)}));
}

// Ids as a decimal list for an IN clause; they are integers read from the database.
std::string id_list(const std::vector<std::int64_t>& ids) {
  std::string out;
  for (std::int64_t id : ids) {
    if (!out.empty()) out += ',';
    out += std::to_string(id);
  }
  // NULL keeps the clause valid for an empty list, and IN (NULL) matches no row.
  return out.empty() ? "NULL" : out;
}

std::vector<std::int64_t> sources_of(const std::string& text) {
  std::vector<std::int64_t> out;
  // Parsing with exceptions off gives a discarded value for bad text, which is no array and so
  // yields an empty list. One entry that is not an integer also empties the whole result: [3,7]
  // gives 3 and 7, [3,"x"] gives nothing.
  Json j = Json::parse(text, nullptr, false);
  if (!j.is_array()) return {};
  for (const Json& v : j) {
    if (!v.is_number_integer()) return {};
    out.push_back(v.get<std::int64_t>());
  }
  return out;
}

// An authenticated session for the folder's account; the lock only for the settings.
Result<imap::ImapSession> open_session(store::Store& store, std::int64_t account_id,
                                       const sync::PasswordSource& passwords) {
  imap::ImapSettings settings;
  {
    auto g = TV_TRY(store::store_lock(store));
    settings = TV_TRY(imap::account_imap_settings_get(g.conn(), account_id));
  }
  std::string password = TV_TRY(passwords(account_id));
  return imap::imap_connect(settings, password, account_id);
}

Json parts_json(const std::vector<FolderPart>& parts) {
  Json out = Json::array();
  for (const FolderPart& p : parts) {
    Json j = Json::object();
    j["path"] = p.path;
    j["name"] = p.name;
    j["messages"] = p.messages;
    out.push_back(std::move(j));
  }
  return out;
}

std::uint32_t parts_total(const std::vector<FolderPart>& parts) {
  std::uint32_t total = 0;
  for (const FolderPart& p : parts) total += p.messages;  // unsigned: wraps like the server's counter
  return total;
}

std::vector<std::int64_t> member_ids(const std::vector<SubtreeMember>& members) {
  std::vector<std::int64_t> ids;
  for (const SubtreeMember& m : members) ids.push_back(m.id);
  return ids;
}

}  // namespace

// The delimiter must follow the parent's path, and something must follow the delimiter. With
// parent "Work" and "/", the prefix is 5 bytes: "Work/2024" is below it, while "Workshop" fails on
// the delimiter and "Work/" on the length.
bool path_is_below(std::string_view path, std::string_view parent, const std::optional<std::string>& delimiter) {
  if (!has_delimiter(delimiter)) return false;
  const std::size_t prefix = parent.size() + delimiter->size();
  return path.size() > prefix && path.substr(0, parent.size()) == parent &&
         path.substr(parent.size(), delimiter->size()) == *delimiter;
}

// The stored delimiter comes along because the path tests and the leaf name need it.
Result<FolderRow> folder_delete_lookup(store::Connection& conn, std::int64_t folder_id) {
  auto row =
      TV_TRY((store::query_optional<std::tuple<std::int64_t, std::string, std::string, std::optional<std::string>>>(
          conn, "SELECT account_id, path, name, delimiter FROM folders WHERE id = ?1", folder_id)));
  if (!row) return msg_error("Nie ma takiego folderu.", "No such folder.");
  auto& [account, path, name, delimiter] = *row;
  return FolderRow{folder_id, account, std::move(path), std::move(name), std::move(delimiter)};
}

// Checks what the database alone can tell, so a protected folder is refused before a connection is
// opened. The order decides the message: INBOX by its path, then a special role on the folder or
// below it, then the sync folder.
Status folder_delete_guard(store::Connection& conn, std::int64_t folder_id) {
  const FolderRow folder = TV_TRY(folder_delete_lookup(conn, folder_id));
  // IMAP treats INBOX without regard to case. "Inbox" is refused here, while "INBOX/Old" has
  // another length and goes on to the role test.
  if (folder.path.size() == 5 && unicode::to_lower(folder.path) == "inbox") {
    return msg_error("Skrzynki odbiorczej (INBOX) nie można usunąć.", "The inbox (INBOX) can't be deleted.");
  }
  for (const SubtreeMember& m : TV_TRY(folder_subtree_local(conn, folder))) {
    if (!is_special(m.role)) continue;
    // The subtree rows carry only id, path and role, so the name for the message is fetched
    // separately.
    std::string name = TV_TRY(store::query_one<std::string>(conn, "SELECT name FROM folders WHERE id = ?1", m.id));
    // The folder itself and a folder inside it get different texts, so the user can see which one
    // is protected.
    if (m.id == folder.id) {
      return AppError::msg(i18n::trf("„{name}” to folder specjalny, więc nie można go usunąć.",
                                     "“{name}” is a special folder, so it can't be deleted.",
                                     {i18n::arg("name", name)}));
    }
    return contains_special(name);
  }
  if (imap::is_sync_folder_name(folder.path, folder.delimiter))
    return msg_error("To folder techniczny synchronizacji Torvelle.", "This is Torvelle's technical sync folder.");
  return {};
}

// Loads all folders of the account and filters them in code: path_is_below compares bytes exactly,
// so a % or _ in a folder name has no special meaning as it would in a LIKE pattern. The folder
// itself is matched by id and is part of the result.
Result<std::vector<SubtreeMember>> folder_subtree_local(store::Connection& conn, const FolderRow& folder) {
  auto rows = TV_TRY((store::query_all<std::tuple<std::int64_t, std::string, std::optional<std::string>>>(
      conn, "SELECT id, path, role FROM folders WHERE account_id = ?1", folder.account_id)));
  std::vector<SubtreeMember> out;
  for (auto& [id, path, role] : rows) {
    if (id == folder.id || path_is_below(path, folder.path, folder.delimiter))
      out.push_back({id, std::move(path), std::move(role)});
  }
  return out;
}

// Picks the folder and everything below it from a live listing, ordered for deletion. It fails
// when the folder is no longer listed or when a special folder is among the members.
Result<std::vector<imap::ImapFolder>> folder_subtree_server(const std::vector<imap::ImapFolder>& listing,
                                                            const FolderRow& folder) {
  auto self =
      std::find_if(listing.begin(), listing.end(), [&](const imap::ImapFolder& f) { return f.path == folder.path; });
  if (self == listing.end()) {
    return AppError::msg(i18n::trf("Folderu „{0}” nie ma już na serwerze.",
                                   "The folder “{0}” is no longer on the server.", {folder.name}));
  }
  // The server's own delimiter wins, as the listed paths are built with it; the stored one serves
  // only when the listing gives none.
  const std::optional<std::string> delimiter = has_delimiter(self->delimiter) ? self->delimiter : folder.delimiter;
  std::vector<imap::ImapFolder> members;
  for (const imap::ImapFolder& f : listing)
    if (f.path == folder.path || path_is_below(f.path, folder.path, delimiter)) members.push_back(f);
  // Roles are tested again here, because the server may have a special subfolder that the stored
  // rows don't show.
  for (const imap::ImapFolder& m : members)
    if (is_special(m.role)) return contains_special(m.name);
  if (has_delimiter(delimiter)) {
    // Counts path levels as delimiters plus one: "Work/2024/May" with "/" gives 3.
    auto segments = [&](const std::string& path) {
      std::size_t n = 1;
      for (std::size_t at = path.find(*delimiter); at != std::string::npos;
           at = path.find(*delimiter, at + delimiter->size()))
        ++n;
      return n;
    };
    // Deepest first, so a subfolder is deleted before its parent and the folder itself comes last:
    // Work/2024/May (3), Work/2024 (2), Work (1). Members of equal depth keep the server's order.
    std::stable_sort(members.begin(), members.end(), [&](const imap::ImapFolder& a, const imap::ImapFolder& b) {
      return segments(a.path) > segments(b.path);
    });
  }
  return members;
}

// Keeps the order of the subtree. One failed count fails the whole call, so a total is never built
// from part of the folders.
Result<std::vector<FolderPart>> folder_parts_count(imap::ImapSession& session,
                                                   const std::vector<imap::ImapFolder>& subtree) {
  std::vector<FolderPart> out;
  for (const imap::ImapFolder& f : subtree) {
    FolderPart p{f.path, f.name, 0};
    // A folder that can't be selected holds no messages and its status may be refused, so it keeps
    // 0.
    if (f.selectable) p.messages = TV_TRY(imap::imap_folder_status(session, f.path, false)).messages;
    out.push_back(std::move(p));
  }
  return out;
}

// Gives the part the user has to type: the name "Work/2024" with "/" becomes "2024". If the row
// has no delimiter, or the name doesn't contain it, the whole name is used.
std::string folder_leaf_name(const FolderRow& folder) {
  if (!has_delimiter(folder.delimiter)) return folder.name;
  std::size_t at = folder.name.rfind(*folder.delimiter);
  if (at == std::string::npos) return folder.name;
  return folder.name.substr(at + folder.delimiter->size());
}

// Takes the gone folders out of the account's rules but notes their paths in sync_missing, so the
// rule still records what it referred to. Call it inside a transaction and before the new folder
// list is stored, because it counts messages still filed under the old ids. Returns the number of
// rules rewritten.
Result<std::int64_t> folder_delete_rules_fix(store::Connection& conn, std::int64_t account_id,
                                             const std::vector<FolderRow>& gone, bool target_given) {
  std::map<std::int64_t, std::string> gone_path;
  for (const FolderRow& f : gone) gone_path[f.id] = f.path;
  auto rules = TV_TRY(
      (store::query_all<std::tuple<std::int64_t, std::optional<std::int64_t>, std::string, std::optional<std::string>>>(
          conn, "SELECT id, move_to, sources, sync_missing FROM rules WHERE account_id = ?1", account_id)));
  std::int64_t rewritten = 0;
  for (auto& [id, move_to, sources_text, missing_text] : rules) {
    // Starts from what the rule already lists as missing, so the new paths are added to the
    // earlier ones.
    mail::RuleMissing missing = mail::rule_missing_json(missing_text);
    bool touched = false;
    // Say folder 7 at "Work/Old" is gone and a rule has move_to 7 and sources [3,7]: it ends with
    // move_to NULL, sources [3], and "Work/Old" noted both as the move target and as a source.
    if (move_to && gone_path.count(*move_to)) {
      missing.move = gone_path[*move_to];
      move_to.reset();
      touched = true;
    }
    std::vector<std::int64_t> kept;
    for (std::int64_t s : sources_of(sources_text)) {
      auto it = gone_path.find(s);
      if (it == gone_path.end()) {
        kept.push_back(s);
        continue;
      }
      touched = true;
      // A path that is already noted is not added twice.
      if (std::find(missing.sources.begin(), missing.sources.end(), it->second) == missing.sources.end())
        missing.sources.push_back(it->second);
    }
    if (!touched) continue;
    TV_TRY(store::execute(conn, "UPDATE rules SET move_to = ?2, sources = ?3, sync_missing = ?4 WHERE id = ?1", id,
                          move_to, Json(kept).dump(), mail::rule_missing_to_json(missing)));
    ++rewritten;
  }
  // With a target the messages live on in another folder, so tickets get a history line only when
  // none was given.
  if (!target_given && !gone.empty()) {
    std::vector<std::int64_t> ids;
    for (const FolderRow& f : gone) ids.push_back(f.id);
    // Grouping gives each ticket one row with its count over all gone folders. The history line
    // takes its name from the last entry of gone, which the caller sorts deepest first, so it
    // names the highest folder.
    auto counts = TV_TRY((store::query_all<std::tuple<std::int64_t, std::int64_t>>(
        conn, "SELECT ticket_id, count(*) FROM messages WHERE folder_id IN (" + id_list(ids) +
                  ") AND ticket_id IS NOT NULL GROUP BY ticket_id")));
    for (const auto& [ticket, count] : counts) {
      // The history line has one wording in every language.
      TV_TRY(tickets::record_ticket_event(conn, ticket, "user",
                                          "Usunięto folder " + gone.back().name +
                                              " z serwera razem z wiadomościami tego zgłoszenia (" +
                                              std::to_string(count) + ")"));
    }
  }
  // These rows are found by account and path, not by folder id, so they need a delete of their
  // own; a later folder with the same path would otherwise match them.
  for (const FolderRow& f : gone)
    TV_TRY(store::execute(conn, "DELETE FROM folder_looks WHERE account_id = ?1 AND path = ?2", account_id, f.path));
  return rewritten;
}

// Reports what a deletion would affect and changes nothing. The message counts come from the
// server, the effects on tickets, rules and the closing folder from the database.
Result<Json> folder_delete_check_with(store::Store& store, std::int64_t id, const sync::PasswordSource& passwords) {
  FolderRow folder;
  {
    auto g = TV_TRY(store::store_lock(store));
    folder = TV_TRY(folder_delete_lookup(g.conn(), id));
  }
  {
    auto g = TV_TRY(store::store_lock(store));
    TV_TRY(folder_delete_guard(g.conn(), id));
  }
  auto session = TV_TRY(open_session(store, folder.account_id, passwords));
  // Inside the lambda a failed step returns only from the lambda, so the logout below runs on
  // success and failure alike.
  auto parts = [&]() -> Result<std::vector<FolderPart>> {
    auto listing = TV_TRY(imap::imap_list_folders(session));
    auto subtree = TV_TRY(folder_subtree_server(listing, folder));
    return folder_parts_count(session, subtree);
  }();
  (void)imap::imap_logout(session);
  if (!parts.ok()) return std::move(parts).error();

  Json check = Json::object();
  check["folderId"] = id;
  check["accountId"] = folder.account_id;
  check["name"] = folder.name;
  check["leaf"] = folder_leaf_name(folder);
  check["parts"] = parts_json(*parts);
  const std::uint32_t total = parts_total(*parts);
  check["messages"] = total;
  // parts includes the folder itself, so three parts mean two subfolders.
  check["subfolders"] = parts->empty() ? 0 : parts->size() - 1;

  auto g = TV_TRY(store::store_lock(store));
  // Tickets and rules refer to local folder ids, so this half uses the stored subtree, which may
  // differ from the server's listing.
  const std::string ids = id_list(member_ids(TV_TRY(folder_subtree_local(g.conn(), folder))));
  auto [ticket_messages, tickets] = TV_TRY((store::query_one<std::tuple<std::int64_t, std::int64_t>>(
      g.conn(), "SELECT count(*), count(DISTINCT ticket_id) FROM messages WHERE folder_id IN (" + ids +
                    ") AND ticket_id IS NOT NULL")));
  // A ticket is emptied when none of its messages lies outside the subtree. If ticket 1 has two
  // messages inside, and ticket 2 has one inside and one outside, the query above gives 3 messages
  // and 2 tickets, and this one gives 1.
  std::int64_t emptied = TV_TRY(store::query_one<std::int64_t>(
      g.conn(), "SELECT count(DISTINCT m.ticket_id) FROM messages m WHERE m.folder_id IN (" + ids +
                    ") AND m.ticket_id IS NOT NULL AND NOT EXISTS (SELECT 1 FROM messages o WHERE o.ticket_id = "
                    "m.ticket_id AND o.folder_id NOT IN (" +
                    ids + "))"));
  std::set<std::int64_t> in_subtree;
  for (const SubtreeMember& m : TV_TRY(folder_subtree_local(g.conn(), folder))) in_subtree.insert(m.id);
  Json rules = Json::array();
  auto rule_rows = TV_TRY(
      (store::query_all<std::tuple<std::int64_t, std::string, std::string, std::optional<std::int64_t>, std::string>>(
          g.conn(), "SELECT id, field, pattern, move_to, sources FROM rules WHERE account_id = ?1 ORDER BY id",
          folder.account_id)));
  for (const auto& [rule_id, field, pattern, move_to, sources] : rule_rows) {
    // A rule that moves mail into the subtree is reported as moving even if it also watches a
    // folder there; its sources are read only when it doesn't.
    bool moves = move_to && in_subtree.count(*move_to);
    bool watches = false;
    if (!moves)
      for (std::int64_t s : sources_of(sources)) watches = watches || in_subtree.count(s) > 0;
    if (!moves && !watches) continue;
    Json r = Json::object();
    r["id"] = rule_id;
    r["field"] = field;
    r["pattern"] = pattern;
    r["moves"] = moves;
    rules.push_back(std::move(r));
  }
  bool close_folder = TV_TRY(store::query_optional<std::int64_t>(
                                 g.conn(), "SELECT 1 FROM accounts WHERE id = ?1 AND on_close_folder IN (" + ids + ")",
                                 folder.account_id))
                          .has_value();
  check["ticketMessages"] = ticket_messages;
  check["tickets"] = tickets;
  check["ticketsEmptied"] = emptied;
  check["rules"] = std::move(rules);
  check["closeFolder"] = close_folder;
  // The same condition as in folder_delete_run: only a single folder without messages can be
  // deleted without typing its name.
  check["needsName"] = total != 0 || parts->size() >= 2;
  return check;
}

// The guard, the target test, the count and the typed name can all refuse before anything is
// changed. After that the server's steps can't be rolled back as a whole, so the end asks the
// server what is left instead of assuming success.
Result<Json> folder_delete_run(store::Store& store, const FolderDeleteArgs& args,
                               const sync::PasswordSource& passwords) {
  FolderRow folder;
  std::vector<std::int64_t> subtree_ids;
  {
    auto g = TV_TRY(store::store_lock(store));
    folder = TV_TRY(folder_delete_lookup(g.conn(), args.id));
  }
  {
    auto g = TV_TRY(store::store_lock(store));
    TV_TRY(folder_delete_guard(g.conn(), args.id));
  }
  {
    auto g = TV_TRY(store::store_lock(store));
    // Taken before anything is deleted: these ids later choose the messages to move and limit
    // which rows may be treated as gone.
    subtree_ids = member_ids(TV_TRY(folder_subtree_local(g.conn(), folder)));
  }
  std::optional<sync::TargetFolder> target;
  if (args.move_to) {
    auto g = TV_TRY(store::store_lock(store));
    target = TV_TRY(sync::target_folder_get(g.conn(), *args.move_to));
    // A target within the subtree would be deleted too, together with the messages moved into it.
    const bool inside = std::find(subtree_ids.begin(), subtree_ids.end(), *args.move_to) != subtree_ids.end();
    if (target->account_id != folder.account_id || !target->selectable || inside) {
      return AppError::msg(i18n::trf(
          "Do „{name}” nie można przenieść wiadomości z usuwanego folderu (inne konto, sam usuwany folder albo folder "
          "bez wiadomości).",
          "Messages from the folder being deleted can't be moved to “{name}” (another account, the deleted folder "
          "itself, or a folder that can't hold messages).",
          {i18n::arg("name", target->name)}));
    }
  }

  auto session = TV_TRY(open_session(store, folder.account_id, passwords));
  std::vector<imap::ImapFolder> subtree;
  std::uint32_t total = 0;
  {
    // Fills subtree and total for the steps below. With all these checks in one lambda, a refusal
    // or error closes the session in a single place.
    auto prepared = [&]() -> Status {
      auto listing = TV_TRY(imap::imap_list_folders(session));
      subtree = TV_TRY(folder_subtree_server(listing, folder));
      total = parts_total(TV_TRY(folder_parts_count(session, subtree)));
      if (total != 0 || subtree.size() >= 2) {
        const std::string leaf = folder_leaf_name(folder);
        // Spaces around the typed name are dropped, but the rest must equal the last path part
        // exactly, including case. A missing name is refused as well.
        if (!args.confirm_name || std::string(unicode::trim(*args.confirm_name)) != leaf) {
          return AppError::msg(
              i18n::trf("Folder „{0}” ma wiadomości albo podfoldery: żeby go usunąć, wpisz jego nazwę.",
                        "The folder “{0}” has messages or subfolders: type its name to delete it.", {folder.name}));
        }
      }
      // Only growth stops the deletion: with 12 expected, 15 is refused so that mail the user
      // hasn't counted isn't lost, while 10 goes on.
      if (total > args.expected) {
        return AppError::msg(i18n::trf(
            "W międzyczasie w folderze „{0}” przybyło wiadomości ({1} zamiast {2}). Sprawdź jeszcze raz przed "
            "usunięciem.",
            "Meanwhile, more messages arrived in the folder “{0}” ({1} instead of {2}). Check again before deleting.",
            {folder.name, total, args.expected}));
      }
      return {};
    }();
    if (!prepared.ok()) {
      (void)imap::imap_logout(session);
      return std::move(prepared).error();
    }
  }

  if (target) {
    std::vector<std::int64_t> to_move;
    {
      auto g = store::store_lock(store);
      if (!g.ok()) return std::move(g).error();
      // IMAP UIDs start at 1, so uid > 0 leaves out rows without a server number. Copies marked
      // local_only are refiled in the database further down.
      auto ids =
          store::query_all<std::int64_t>(g->conn(), "SELECT id FROM messages WHERE folder_id IN (" +
                                                        id_list(subtree_ids) + ") AND local_only = 0 AND uid > 0");
      if (!ids.ok()) return std::move(ids).error();
      to_move = std::move(ids).value();
    }
    // The session is closed while messages_move_to_folder works with the password source, and a
    // new one is opened for the deletion. With nothing to move, the current session stays in use.
    if (!to_move.empty()) {
      (void)imap::imap_logout(session);
      auto moved = TV_TRY(sync::messages_move_to_folder(store, to_move, *args.move_to, passwords));
      for (const sync::MoveResult& r : moved) {
        // One failed message is enough to keep all the folders; messages already moved stay in the
        // target.
        if (r.ok) continue;
        return AppError::msg(i18n::trf("Nie udało się przenieść wszystkich wiadomości, więc folder zostaje: {error}",
                                       "Not all messages could be moved, so the folder stays: {error}",
                                       {i18n::arg("error", r.error.value_or(""))}));
      }
      session = TV_TRY(open_session(store, folder.account_id, passwords));
    }
  }

  auto caps = imap::imap_capabilities(session);
  if (!caps.ok()) {
    (void)imap::imap_logout(session);
    return std::move(caps).error();
  }

  Json deleted = Json::array();
  // A failed delete is kept here rather than returned at once, because folders removed before it
  // must still be cleared from the local rows.
  std::optional<AppError> pending;
  for (const imap::ImapFolder& member : subtree) {
    Status st = [&]() -> Status {
      if (member.selectable) {
        auto status = TV_TRY(imap::imap_folder_status(session, member.path, false));
        // Counted again for each folder, since the server may hold messages the local rows don't
        // know. An empty folder goes straight to the delete.
        if (status.messages != 0) {
          TV_TRY(imap::imap_select(session, member.path));
          if (target) {
            auto uids = TV_TRY(imap::imap_fetch_uids(session, "1:*"));
            TV_TRY(imap::imap_move_messages(session, member.path, uids, target->path, *caps));
            // Checked before the delete, because messages still in the folder would be lost with
            // it.
            auto after = TV_TRY(imap::imap_folder_status(session, member.path, false));
            if (after.messages != 0) {
              return AppError::msg(i18n::trf("w folderze „{0}” zostało {1} wiadomości po przeniesieniu",
                                             "{1} messages were left in the folder “{0}” after moving",
                                             {member.name, after.messages}));
            }
          } else {
            // IMAP removes messages in two steps, the \Deleted flag and then an expunge. Both act
            // on the selected folder, which is why it is selected above.
            TV_TRY(imap::imap_uid_store(session, "1:*", "+FLAGS.SILENT (\\Deleted)"));
            TV_TRY(imap::imap_expunge(session));
          }
        }
      }
      // A server may refuse to delete the folder that is selected.
      (void)imap::imap_select(session, "INBOX");
      TV_TRY(imap::imap_delete_folder(session, member.path));
      return {};
    }();
    // The first failure ends the loop, so the folders after it, which are as deep or higher, are
    // left alone.
    if (!st.ok()) {
      pending = AppError::msg(i18n::trf(
          "Serwer nie usunął folderu „{name}”: {error}", "The server didn't delete the folder “{name}”: {error}",
          {i18n::arg("name", member.name), i18n::arg("error", error_display(st.error()))}));
      break;
    }
    (void)imap::imap_unsubscribe(session, member.path);
    deleted.push_back(member.name);
  }

  // This new listing, not the deleted array, decides what is gone. If it can't be read, the local
  // rows and rules stay as they are and the outcome reports 0 rules.
  auto fresh = imap::imap_list_folders(session);
  (void)imap::imap_logout(session);
  std::int64_t rules = 0;
  if (fresh.ok()) {
    auto g = TV_TRY(store::store_lock(store));
    std::set<std::string> listed;
    for (const imap::ImapFolder& f : *fresh) listed.insert(f.path);
    // Sorted deepest first, so that the last gone row is the highest folder, whose name goes into
    // the ticket history.
    auto rows = TV_TRY((store::query_all<std::tuple<std::int64_t, std::string, std::string>>(
        g.conn(), "SELECT id, path, name FROM folders WHERE account_id = ?1 ORDER BY depth DESC", folder.account_id)));
    std::vector<FolderRow> gone;
    for (auto& [id, path, name] : rows) {
      // Both tests are needed: a subtree folder that is still listed was not deleted, and a row
      // outside the subtree is not this command's concern even when the listing lacks it.
      if (std::find(subtree_ids.begin(), subtree_ids.end(), id) == subtree_ids.end() || listed.count(path)) continue;
      // The delimiter is left out because folder_delete_rules_fix reads only the id, path and
      // name.
      gone.push_back(FolderRow{id, folder.account_id, path, name, std::nullopt});
    }
    if (!gone.empty()) {
      // Rule changes, history lines and refiled copies are committed together. The new folder list
      // is stored after that, when the rules no longer name the gone ids and the local copies have
      // another folder.
      auto tx = TV_TRY(store::begin_transaction(g.conn()));
      rules = TV_TRY(folder_delete_rules_fix(g.conn(), folder.account_id, gone, target.has_value()));
      if (target) {
        // Copies that exist only here would otherwise stay behind in a folder row kept for them.
        std::vector<std::int64_t> gone_ids;
        for (const FolderRow& f : gone) gone_ids.push_back(f.id);
        TV_TRY(store::execute(
            g.conn(),
            "UPDATE messages SET folder_id = ?1 WHERE local_only = 1 AND folder_id IN (" + id_list(gone_ids) + ")",
            *args.move_to));
      }
      TV_TRY(tx.commit());
      std::vector<sync::ListedFolder> listing;
      for (imap::ImapFolder& f : *fresh)
        listing.push_back({f.path, f.name, f.delimiter, f.role, f.selectable, f.role_by_name});
      TV_TRY(sync::folders_store_list(g.conn(), folder.account_id, listing));
    }
  }
  // Reported only now, after the local rows reflect the folders that were deleted before the
  // failure.
  if (pending) return std::move(*pending);
  Json outcome = Json::object();
  outcome["deleted"] = std::move(deleted);
  // The count taken before the deletion, not a tally of what was moved or expunged.
  outcome["messages"] = total;
  outcome["moved"] = args.move_to.has_value();
  outcome["rules"] = rules;
  return outcome;
}

Result<Json> folder_delete_check(store::Store& store, std::int64_t id) {
  return folder_delete_check_with(store, id, sync::default_password_source());
}

// Announces the change even when the run failed, because messages may have been moved or
// subfolders deleted before the error.
Result<Json> folder_delete(App& app, store::Store& store, std::int64_t id, std::optional<std::string> confirm_name,
                           std::uint32_t expected, std::optional<std::int64_t> move_to) {
  auto r = folder_delete_run(store, {id, std::move(confirm_name), expected, move_to}, sync::default_password_source());
  emit_mail_changed(app);
  return r;
}

}  // namespace torvelle::api
