/*
 * These are the IMAP commands for the sync folder: finding or creating it, selecting it, and
 * fetching sizes and headers by UID. Each fetch or listing passes imap_command a callback that
 * picks the matching untagged answers, moves their values out and returns false for the rest.
 * sync_ensure_folder builds on the listing, both to recognise an existing folder and to work out
 * where the server allows a new one.
 */
#include "statesync/transport/folder.h"

#include <algorithm>

#include "imap/imap_folders.h"
#include "imap/imap_response.h"
#include "imap/imap_select.h"
#include "lib/unicode.h"

namespace torvelle::statesync {

using imap::ImapResponse;
using imap::ImapStatus;
using imap::ImapValue;

namespace {

// The item list of a "* n FETCH (...)" answer.
std::vector<ImapValue>* fetch_items(ImapResponse& r) {
  // The size check must come first, as the later tests index into the data. The returned pointer
  // leads into `r` and is valid only as long as `r` is.
  if (r.status != ImapStatus::None || r.data.size() < 3 || !r.data[1].is_atom("FETCH") || !r.data[2].is_list()) {
    return nullptr;
  }
  return &r.data[2].list;
}

}  // namespace

Result<std::vector<ListedFolder>> sync_list_folders(imap::ImapSession& session) {
  std::vector<ListedFolder> out;
  TV_TRY(imap::imap_command(session, "LIST \"\" *", [&](ImapResponse& r) {
    if (r.status != ImapStatus::None || r.data.empty() || !r.data.front().is_atom("LIST")) return false;
    if (r.data.size() >= 4 && r.data[3].is_text()) {
      ListedFolder f;
      f.name = std::move(r.data[3].text);
      // A server without a folder hierarchy sends NIL here, which leaves the delimiter unset.
      if (r.data[2].is_text()) f.delimiter = std::move(r.data[2].text);
      out.push_back(std::move(f));
    }
    return true;
  }));
  return out;
}

Result<std::optional<std::string>> sync_find_folder(imap::ImapSession& session) {
  auto folders = TV_TRY(sync_list_folders(session));
  for (auto& f : folders) {
    if (imap::is_sync_folder_name(f.name, f.delimiter)) return std::optional<std::string>(std::move(f.name));
  }
  return std::optional<std::string>();
}

// Tries the likelier place first and the other one after it. With delimiter "." and folders INBOX
// and INBOX.Sent, everything lies under INBOX, so INBOX.Torvelle is tried before Torvelle.
Result<std::string> sync_ensure_folder(imap::ImapSession& session) {
  const auto folders = TV_TRY(sync_list_folders(session));
  for (const auto& f : folders) {
    if (imap::is_sync_folder_name(f.name, f.delimiter)) return f.name;
  }
  std::string delim;
  for (const auto& f : folders) {
    if (f.delimiter) {
      delim = *f.delimiter;
      break;
    }
  }
  std::vector<std::string> candidates{"Torvelle"};
  if (!delim.empty()) {
    const std::string prefix = "inbox" + unicode::ascii_lower(delim);
    bool any_other = false;
    bool all_under_inbox = true;
    for (const auto& f : folders) {
      // INBOX itself says nothing about where folders may be made; if it is alone, the top level
      // is tried first.
      if (unicode::ascii_lower(f.name) == "inbox") continue;
      any_other = true;
      if (!unicode::ascii_lower(f.name).starts_with(prefix)) all_under_inbox = false;
    }
    const std::string under = "INBOX" + delim + "Torvelle";
    if (any_other && all_under_inbox) {
      candidates.insert(candidates.begin(), under);
    } else {
      candidates.push_back(under);
    }
  }
  std::optional<AppError> first_failure;
  for (const auto& c : candidates) {
    auto quoted = imap::imap_quote(c);
    if (!quoted.ok()) {
      if (!first_failure) first_failure = quoted.error();
      continue;
    }
    auto created = imap::imap_command(session, "CREATE " + quoted.value());
    if (created.ok()) return c;
    // The first failure is kept because it belongs to the preferred place.
    if (!first_failure) first_failure = created.error();
  }
  // Another computer may have made it between our listing and our CREATE.
  if (auto found = TV_TRY(sync_find_folder(session))) return *found;
  // Always set here: there is at least one candidate, and each one either returned or left an
  // error.
  return *first_failure;
}

Result<SelectedSyncFolder> sync_select_folder(imap::ImapSession& session, const std::string& path) {
  auto sel = TV_TRY(imap::imap_select(session, path));
  // Without UIDVALIDITY there is no telling whether stored UIDs still name the same messages, so
  // this is an error.
  if (!sel.uid_validity) return AppError::msg("serwer nie podał UIDVALIDITY folderu synchronizacji");
  return SelectedSyncFolder{*sel.uid_validity, sel.exists};
}

Result<std::vector<std::pair<std::uint32_t, std::uint32_t>>> sync_fetch_sizes(imap::ImapSession& session,
                                                                             std::uint32_t exists) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
  if (exists == 0) return out;
  TV_TRY(imap::imap_command(session, "UID FETCH 1:* (UID RFC822.SIZE)", [&](ImapResponse& r) {
    auto* items = fetch_items(r);
    if (items == nullptr) return false;
    std::optional<std::uint32_t> uid;
    std::uint32_t size = 0;
    // Items come as name and value pairs; a name without a value at the end is ignored.
    for (std::size_t i = 0; i + 1 < items->size(); i += 2) {
      if ((*items)[i].is_atom("UID") && !uid) uid = (*items)[i + 1].as_u32();
      // An unreadable size counts as 0, so the message still appears in the list.
      if ((*items)[i].is_atom("RFC822.SIZE")) size = (*items)[i + 1].as_u32().value_or(0);
    }
    if (uid) out.emplace_back(*uid, size);
    return true;
  }));
  // Callers rely on ascending, unique UIDs. Pairs sort by UID and then size, so of (9, 500) and
  // (9, 300) the smaller size, 300, is kept.
  std::stable_sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first == b.first; }),
            out.end());
  return out;
}

Result<std::vector<std::pair<std::uint32_t, std::string>>> sync_fetch_headers(imap::ImapSession& session,
                                                                             const std::vector<std::uint32_t>& uids) {
  std::vector<std::pair<std::uint32_t, std::string>> out;
  // An empty UID set would make the command invalid.
  if (uids.empty()) return out;
  std::string set;
  for (std::uint32_t u : uids) {
    if (!set.empty()) set += ',';
    set += std::to_string(u);
  }
  // PEEK leaves the \Seen flag alone. The result keeps the server's order, and a UID it does not
  // answer is simply absent.
  TV_TRY(imap::imap_command(session, "UID FETCH " + set + " (UID BODY.PEEK[HEADER])", [&](ImapResponse& r) {
    auto* items = fetch_items(r);
    if (items == nullptr) return false;
    std::optional<std::uint32_t> uid;
    std::optional<std::string> header;
    for (std::size_t i = 0; i + 1 < items->size(); i += 2) {
      ImapValue& value = (*items)[i + 1];
      if ((*items)[i].is_atom("UID")) uid = value.as_u32();
      if (((*items)[i].is_atom("BODY[HEADER]") || (*items)[i].is_atom("RFC822.HEADER")) && value.is_string()) {
        header = std::move(value.text);
      }
    }
    // The UID may come after the header, so the pair is stored only once all items have been seen.
    if (uid && header) out.emplace_back(*uid, std::move(*header));
    return true;
  }));
  return out;
}

}  // namespace torvelle::statesync
