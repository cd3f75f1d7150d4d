/*
 * Finds which other devices have entries in the account's sync folder and stores a summary of them
 * in the account's row. check_sync_hint reads its preconditions under the store lock, releases it
 * for the IMAP work in scan, then locks again to write the outcome. scan gathers one record per
 * device from the message headers, opens at most one body per device where headers lack the
 * categories, and folds the records into a single Found. The folder is opened with EXAMINE, so the
 * session is left on it read-only.
 */
#include "statesync/transport/hint.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "imap/imap_fetch.h"
#include "imap/imap_folders.h"
#include "lib/unicode.h"
#include "mime/mime_message.h"
#include "runtime/clock.h"
#include "statesync/device.h"
#include "statesync/status.h"
#include "statesync/transport/entry.h"
#include "statesync/transport/folder.h"
#include "statesync/transport/remote.h"
#include "store/sqlite.h"

namespace torvelle::statesync {

namespace {

constexpr std::int64_t kCheckEvery = 86400;
// Subtracted from the current time when stored as the last check: 86400 - 82800 leaves 3600
// seconds until the next one is due.
constexpr std::int64_t kRetryAfterFailure = 82800;  // checked again an hour later
constexpr std::uint32_t kMaxCandidate = 4194304;
constexpr std::size_t kHeaderBatch = 200;
// Equals 1 + 2 + 4 + 16, the same bits scan requires before it counts a device; bit 8 is outside
// it.
constexpr std::uint8_t kAllCategories = 23;  // on, with tickets, vip, rules and knowledge

enum class CandidateKind : std::uint8_t { None, Log, Snapshot };

// What the entries of one device add up to while the headers are read. The candidate is the one
// message whose body may be fetched, and bits is the union over all its entries.
struct HintDevice {
  std::optional<std::int64_t> at;
  std::optional<std::string> host;
  std::uint32_t candidate_uid = 0;
  std::uint32_t candidate_size = 0;
  CandidateKind candidate = CandidateKind::None;
  std::uint8_t bits = 0;
};

struct Found {
  std::uint8_t cats = 0;
  std::optional<std::string> host;
  std::optional<std::int64_t> at;
  std::int64_t devices = 0;
};

std::int64_t now_seconds() { return runtime::clock().unix_seconds(); }

// Wraps the value in a minimal message so that the MIME parser does the date parsing. A missing
// header or a failed parse gives no date.
std::optional<std::int64_t> header_date(std::string_view header_block) {
  auto value = sync_header_value(header_block, "Date");
  if (!value) return std::nullopt;
  const std::string mini = "Date: " + std::string(unicode::trim(*value)) + "\r\n\r\n";
  auto parsed = mime::MimeMessage::parse(mini);
  if (!parsed) return std::nullopt;
  return parsed->messages().front().headers.date;
}

// The folder's message count, examined read-only (EXAMINE's answer as our client reads it keeps
// no count, so STATUS gives it).
std::optional<std::uint32_t> examine(imap::ImapSession& session, const std::string& path) {
  auto status = imap::imap_folder_status(session, path, false);
  if (!status.ok() || !imap::imap_examine(session, path).ok()) return std::nullopt;
  return status->messages;
}

// The stored folder, else the one listed; nothing when there is no sync folder or the one found
// cannot be examined.
Result<std::optional<std::uint32_t>> examine_folder(imap::ImapSession& session,
                                                    const std::optional<std::string>& stored) {
  if (stored) {
    // A stored path that can no longer be examined is not an error here; the folder list is
    // searched instead.
    if (auto n = examine(session, *stored)) return n;
  }
  auto found = TV_TRY(sync_find_folder(session));
  if (!found) return std::optional<std::uint32_t>();
  return examine(session, *found);
}

Result<Found> scan(imap::ImapSession& session, const std::optional<std::string>& stored, const std::string& self) {
  Found out;
  auto exists = TV_TRY(examine_folder(session, stored));
  // No folder is an empty result rather than a failure, so the caller overwrites earlier findings
  // with zeros and waits the full day.
  if (!exists) return out;
  const auto sizes = TV_TRY(sync_fetch_sizes(session, *exists));
  std::map<std::uint32_t, std::uint32_t> size_of;
  for (const auto& [uid, size] : sizes) size_of[uid] = size;

  std::map<std::string, HintDevice> devices;
  for (std::size_t at = 0; at < sizes.size(); at += kHeaderBatch) {
    std::vector<std::uint32_t> batch;
    for (std::size_t i = at; i < std::min(sizes.size(), at + kHeaderBatch); ++i) batch.push_back(sizes[i].first);
    auto headers = TV_TRY(sync_fetch_headers(session, batch));
    // Headers come in the server's answer order, while the candidate choice below relies on
    // ascending UIDs so that a later entry replaces an earlier one.
    std::stable_sort(headers.begin(), headers.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [uid, head] : headers) {
      if (!sync_header_value(head, "X-Torvelle-Sync")) continue;
      // Mail delivered into the folder is no entry, whatever it claims.
      if (sync_header_value(head, "Received") || sync_header_value(head, "Return-Path") ||
          sync_header_value(head, "Delivered-To")) {
        continue;
      }
      const auto device_value = sync_header_value(head, "X-Torvelle-Device");
      if (!device_value) continue;
      const std::string device(unicode::trim(*device_value));
      if (!device_id_valid(device) || device == self) continue;
      const auto date = header_date(head);
      std::optional<std::string> host;
      if (auto h = sync_header_value(head, "X-Torvelle-Host")) host = sync_host_decode(*h);

      HintDevice& d = devices[device];
      // The host follows the newest dated entry, and on equal dates the later UID wins. An undated
      // entry only fills in a host when none is known yet.
      if (!date || (d.at && *date < *d.at)) {
        if (!d.host) d.host = host;
      } else {
        d.at = date;
        if (host) d.host = host;
      }
      if (auto data = sync_header_value(head, "X-Torvelle-Data")) {
        d.bits |= sync_category_bits(*data);
      } else {
        const auto type = sync_header_value(head, "X-Torvelle-Type");
        const bool snapshot = type && unicode::trim(*type) == "snapshot";
        // The last snapshot wins, or the last log when there is no snapshot. With log 5, snapshot
        // 7 and log 9, the candidate stays 7, because a log cannot displace a snapshot.
        if (snapshot || d.candidate != CandidateKind::Snapshot) {
          d.candidate = snapshot ? CandidateKind::Snapshot : CandidateKind::Log;
          d.candidate_uid = uid;
          auto s = size_of.find(uid);
          d.candidate_size = s == size_of.end() ? 0 : s->second;
        }
      }
    }
  }

  for (auto& [id, d] : devices) {
    // A device whose entries all carried the data header has no candidate and costs no fetch. An
    // oversized candidate is passed over, leaving only the bits its headers gave.
    if (d.candidate == CandidateKind::None || d.candidate_size > kMaxCandidate) continue;
    for (const auto& [uid, raw] : TV_TRY(imap::imap_fetch_bodies(session, {d.candidate_uid}))) {
      auto r = read_sync_entry(raw);
      if (auto* e = std::get_if<SyncEntry>(&r)) {
        d.bits |= e->categories;
      } else if (auto* err = std::get_if<SyncReadError>(&r); err && err->kind == SyncReadError::Kind::Newer) {
        // An entry in a newer format cannot tell its categories, so it is marked with a bit of its
        // own.
        d.bits |= 8;
      }
    }
  }

  const HintDevice* chosen = nullptr;
  for (const auto& [id, d] : devices) {
    // Bit 8 alone does not count a device: bits of 8 are skipped, while 9 passes and adds both
    // bits to cats.
    if ((d.bits & (1 | 2 | 4 | 16)) == 0) continue;
    out.cats |= d.bits;
    ++out.devices;
    // Picks the device with the newest date. An undated choice gives way to the next device, and
    // equal dates keep the earlier one in id order.
    if (chosen == nullptr || !chosen->at || (d.at && *d.at > *chosen->at)) chosen = &d;
  }
  if (chosen != nullptr) {
    out.host = chosen->host;
    out.at = chosen->at;
  }
  return out;
}

}  // namespace

void check_sync_hint(const sync::SyncStore& store, imap::ImapSession& session, std::int64_t account_id) {
  const std::int64_t now = now_seconds();
  std::optional<std::string> stored;
  std::string self;
  {
    // This guard ends with the block, so the store is not held during the network reads.
    auto g = store.lock();
    if (!g.ok()) return;
    auto& conn = g->conn();
    if (!sync_account_ensure(conn, account_id).ok()) return;
    auto mask = sync_options_get(conn, account_id);
    if (!mask.ok() || *mask == kAllCategories) return;
    auto checked = store::query_optional<std::optional<std::int64_t>>(
        conn, "SELECT other_checked FROM sync_accounts WHERE account_id = ?1", account_id);
    if (!checked.ok()) return;
    if (*checked && **checked) {
      const std::int64_t since = now - ***checked;
      // A negative difference means the clock was set back since the last check; checking again
      // then avoids waiting until the stored time is reached.
      if (since >= 0 && since < kCheckEvery) return;
    }
    auto path = store::query_optional<std::optional<std::string>>(
        conn, "SELECT folder_path FROM sync_accounts WHERE account_id = ?1", account_id);
    if (!path.ok()) return;
    if (*path) stored = **path;
    auto id = statesync_device_id(conn);
    if (!id.ok()) return;
    self = std::move(*id);
  }

  auto found = scan(session, stored, self);
  // Taken before the outcome is examined because both branches write. A scan failure is still
  // logged when the lock cannot be had.
  auto g = store.lock();
  if (!found.ok()) {
    std::fprintf(stderr, "synchronizacja stanu konta %lld: sprawdzenie folderu: %s\n", static_cast<long long>(account_id),
                 error_display(found.error()).c_str());
    if (g.ok()) {
      (void)store::execute(g->conn(), "UPDATE sync_accounts SET other_checked = ?2 WHERE account_id = ?1", account_id,
                           now - kRetryAfterFailure);
    }
    return;
  }
  // The update replaces the whole previous finding, and its check time is the moment this run
  // began, not when the scan ended.
  if (!g.ok()) return;
  (void)store::execute(g->conn(),
                       "UPDATE sync_accounts SET other_cats = ?2, other_host = ?3, other_at = ?4, other_devices = ?5, "
                       "other_checked = ?6 WHERE account_id = ?1",
                       account_id, static_cast<std::int64_t>(found->cats), found->host, found->at, found->devices, now);
}

}  // namespace torvelle::statesync
