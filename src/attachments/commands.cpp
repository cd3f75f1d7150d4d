/*
 * Carries out the attachment commands by combining short database reads with downloads and file
 * operations. Preview and open share a path: metadata is read under the store lock, the lock is
 * released, cache_target records the profile and cache generation, and download_into_cache runs if
 * no cached copy exists. The save commands bypass the cache, fetch the bytes and write straight to
 * the chosen place. Fetched bytes are also passed to index_fetched_attachments. Stored sizes and
 * confirmations are checked before a download starts, so a refusal there costs no traffic.
 */
#include "attachments/commands.h"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <tuple>

#include "attachments/cache.h"
#include "attachments/cache_generation.h"
#include "attachments/fetch.h"
#include "attachments/file_names.h"
#include "attachments/full_download.h"
#include "attachments/inline_images.h"
#include "attachments/message_session.h"
#include "attachments/save.h"
#include "attachments/text_index.h"
#include "i18n/i18n.h"
#include "lib/shell.h"
#include "profiles/profiles.h"
#include "store/sqlite.h"
#include "store/store.h"

namespace torvelle::attachments {
namespace fs = std::filesystem;

namespace {

AppError not_previewable() {
  return msg_error("Tego pliku nie da się pokazać w podglądzie.", "This file can't be previewed.");
}

AppError too_large_to_preview() {
  // The 30 shown is kPreviewLimitBytes in units of 1,048,576 bytes (31,457,280 / 1,048,576); the
  // two have to change together.
  return AppError::msg(i18n::trf("Plik jest za duży na podgląd (ponad {} MB). Otwórz go w programie.",
                                 "The file is too large to preview (over {} MB). Open it in an app instead.", {30}));
}

// Parameters are not cut off: " Image/PNG " becomes image/png, while "image/png; name=x" keeps its
// tail and matches no entry in previewable.
std::string ascii_lower_trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// What a cached copy needs: where it goes and the state that must not change meanwhile.
struct CacheTarget {
  fs::path data_dir;
  std::string profile_id;
  std::uint64_t generation = 0;
  // Empty when join_file_name refused the name; cached_file_exists then answers false.
  fs::path path;
};

// Must run before the download: the profile id and generation taken here are what
// download_into_cache and attachment_cache_write later compare with the current ones to notice a
// switch or clear in between.
CacheTarget cache_target(profiles::Profiles& profiles, std::int64_t message_id, std::size_t index,
                         const std::string& safe_name) {
  CacheTarget t;
  t.data_dir = profiles.data_dir();
  t.profile_id = profiles.active_id();
  t.generation = attachments::cache_generation();
  // A name join_file_name refuses never reaches the disk; the write reports it.
  auto joined = join_file_name(attachment_cache_path(t.data_dir, t.profile_id, message_id, index), safe_name);
  if (joined.ok()) t.path = std::move(joined).value();
  return t;
}

bool cached_file_exists(const fs::path& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

// Downloads the attachment into the cache (steps shared by preview and open) and returns the
// path of the cached copy.
Result<fs::path> download_into_cache(store::Store& store, profiles::Profiles& profiles, const CacheTarget& target,
                                     std::int64_t message_id, std::size_t index, const std::string& safe_name) {
  auto fetched = TV_TRY(attachment_fetch(store, message_id, {index}, sync::default_password_source()));
  if (fetched.empty()) return detail::not_found_in_message_error();
  // The download may have taken long enough for the user to lock or switch the profile. This test
  // comes before indexing, so that text from one profile's message is not recorded after such a
  // change.
  if (profiles.locked.load() || profiles.active_id() != target.profile_id) return store::profile_locked_error();
  index_fetched_attachments(store, message_id, fetched);
  auto written = TV_TRY(attachment_cache_write(target.data_dir, target.profile_id, message_id, index, safe_name,
                                               fetched.front().bytes, target.generation));
  if (!written) return store::profile_locked_error();
  // Pruning follows the write and is told to keep the new file, because the caller is about to
  // read or open it.
  attachment_cache_prune(attachments::attachments_cache_dir(target.data_dir), *written);
  return *written;
}

Result<std::string> read_whole_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // The stream need not set errno when opening fails, so a zero is replaced by ENOENT to keep the
  // error from reading as success.
  if (!in) return AppError::io_errno(errno ? errno : ENOENT, path.string());
  std::string out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return AppError::io_errno(EIO, path.string());
  return out;
}

}  // namespace

Json to_json(const GallerySaveResult& result) {
  Json j = Json::object();
  j["saved"] = result.saved;
  Json failed = Json::array();
  for (const auto& [name, error] : result.failed) {
    Json f = Json::object();
    f["name"] = name;
    f["error"] = error;
    failed.push_back(std::move(f));
  }
  j["failed"] = std::move(failed);
  return j;
}

// Trailing dots and spaces are dropped first, so "scan.pdf. " counts as pdf. If a dot remains, the
// extension alone decides: "photo.xyz" sent as image/png is refused, while "photo" with that type
// is accepted.
bool previewable(std::string_view safe_name, std::string_view mime) {
  while (!safe_name.empty() && (safe_name.back() == '.' || safe_name.back() == ' ')) safe_name.remove_suffix(1);
  if (auto dot = safe_name.rfind('.'); dot != std::string_view::npos) {
    std::string ext(safe_name.substr(dot + 1));
    for (char& c : ext)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    static const std::set<std::string, std::less<>> kExt{"pdf", "jpg", "jpeg", "png", "gif", "bmp", "webp", "svg"};
    return kExt.contains(ext);
  }
  static const std::set<std::string, std::less<>> kTypes{
      "image/jpg", "image/jpeg", "image/pjpeg",   "image/png",     "image/gif",       "image/bmp",
      "image/x-ms-bmp", "image/webp", "image/svg+xml", "application/pdf", "application/x-pdf"};
  return kTypes.contains(ascii_lower_trimmed(mime));
}

Result<AttachmentRisk> attachment_check(store::Store& store, std::int64_t message_id, std::uint64_t index) {
  auto g = TV_TRY(store::store_lock(store));
  return attachment_risk_info(g.conn(), message_id, static_cast<std::size_t>(index));
}

Result<RawBytes> attachment_preview(store::Store& store, profiles::Profiles& profiles, std::int64_t message_id,
                                    std::uint64_t index) {
  const auto idx = static_cast<std::size_t>(index);
  std::string safe_name;
  {
    // The guard lives in this block alone, which releases the store before the possibly long
    // download below.
    auto g = TV_TRY(store::store_lock(store));
    auto entry = TV_TRY(attachment_entry_get(g.conn(), message_id, idx));
    safe_name = safe_file_name(entry.name, entry.mime);
    if (risky_file_name(safe_name) || !previewable(safe_name, entry.mime)) return not_previewable();
    if (entry.size > kPreviewLimitBytes) return too_large_to_preview();
  }
  const CacheTarget target = cache_target(profiles, message_id, idx, safe_name);
  fs::path path = target.path;
  if (!cached_file_exists(path)) path = TV_TRY(download_into_cache(store, profiles, target, message_id, idx, safe_name));
  // The stored size was checked above, but the bytes on disk may differ from it, so the file is
  // measured again before it is read into memory.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return AppError::io_errno(errno, path.string());
  if (static_cast<std::uint64_t>(st.st_size) > kPreviewLimitBytes) return too_large_to_preview();
  return RawBytes{TV_TRY(read_whole_file(path))};
}

// The two confirmations are asked one after the other: a file both large and risky first returns
// the size error, and a repeat with allow_large set returns the risk error. Both are required even
// when a cached copy exists, since they are tested before the cache is looked at.
Status attachment_open(store::Store& store, profiles::Profiles& profiles, std::int64_t message_id,
                       std::uint64_t index, bool allow_large, bool allow_risky) {
  const auto idx = static_cast<std::size_t>(index);
  AttachmentRisk risk;
  {
    auto g = TV_TRY(store::store_lock(store));
    risk = TV_TRY(attachment_risk_info(g.conn(), message_id, idx));
  }
  if (risk.large && !allow_large) return download_confirm_error(risk.size);
  if (risk.risky && !allow_risky) {
    return msg_error("Otwarcie tego pliku wymaga potwierdzenia: może uruchomić program.",
                     "Opening this file needs confirmation: it may run a program.");
  }
  const CacheTarget target = cache_target(profiles, message_id, idx, risk.name);
  fs::path path = target.path;
  if (!cached_file_exists(path)) path = TV_TRY(download_into_cache(store, profiles, target, message_id, idx, risk.name));
  Shell* shell = process_shell();
  // Without a shell a plain error takes the place of its answer, so both failures get the same
  // wrapping message below.
  Status opened = shell ? shell->open_path(path.string())
                        : Status(msg_error("brak programu do otwierania plików", "no application to open files"));
  if (!opened.ok()) {
    return AppError::msg(i18n::trf("Nie udało się otworzyć pliku: {error}", "Couldn't open the file: {error}",
                                   {i18n::arg("error", error_display(opened.error()))}));
  }
  return {};
}

Result<std::string> attachment_save(store::Store& store, std::int64_t message_id, std::uint64_t index,
                                    std::string path, bool allow_large) {
  const auto idx = static_cast<std::size_t>(index);
  AttachmentRisk risk;
  {
    auto g = TV_TRY(store::store_lock(store));
    risk = TV_TRY(attachment_risk_info(g.conn(), message_id, idx));
  }
  if (risk.large && !allow_large) return download_confirm_error(risk.size);
  TV_TRY(save_path_check(path));
  auto fetched = TV_TRY(attachment_fetch(store, message_id, {idx}, sync::default_password_source()));
  if (fetched.empty()) return detail::not_found_in_message_error();
  // Written beside the target and renamed over it: a failed write keeps an existing file whole.
  TV_TRY(file_replace(fs::path(path), fetched.front().bytes));
  index_fetched_attachments(store, message_id, fetched);
  return path;
}

// The first file that can't be written ends the call with its error; files written before it stay
// in the folder. gallery_save_selected differs in that it notes the failure and goes on.
Result<std::vector<std::string>> attachments_save_all(store::Store& store, std::int64_t message_id, std::string dir,
                                                      bool allow_large) {
  TV_TRY(save_folder_check(dir));
  MessageLocation loc;
  {
    auto g = TV_TRY(store::store_lock(store));
    loc = TV_TRY(message_location_load(g.conn(), message_id));
  }
  std::uint64_t total = 0;
  // The sum decides, so many small attachments can need confirmation although none would alone.
  for (const auto& a : loc.attachments) total += a.size;
  if (total > kLargeDownloadBytes && !allow_large) return download_confirm_error(total);
  std::vector<std::size_t> all(loc.attachments.size());
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
  auto fetched = TV_TRY(attachment_fetch(store, message_id, all, sync::default_password_source()));
  std::vector<std::string> names;
  for (const auto& f : fetched) {
    auto written = TV_TRY(save_unique_file(fs::path(dir), safe_file_name(f.entry.name, f.entry.mime), f.bytes));
    names.push_back(written.filename().string());
  }
  index_fetched_attachments(store, message_id, fetched);
  return names;
}

// Works in three passes: group the items by message, look up names and sizes under the lock, then
// download and save message by message. A refused folder, a failed lock or prepare, or a missing
// confirmation ends the call; after that, fetch and write errors are collected in the result.
Result<GallerySaveResult> gallery_save_selected(store::Store& store, std::vector<GalleryRef> items, std::string dir,
                                                bool allow_large) {
  TV_TRY(save_folder_check(dir));
  // One group per message in order of first appearance, each index once.
  std::vector<std::pair<std::int64_t, std::vector<std::size_t>>> groups;
  // Items (7,0), (9,2), (7,1), (7,0) become 7 with indexes 0 and 1, then 9 with index 2. Grouping
  // lets one fetch serve a whole message.
  for (const auto& item : items) {
    auto g = std::find_if(groups.begin(), groups.end(), [&](const auto& e) { return e.first == item.message_id; });
    if (g == groups.end()) {
      groups.push_back({item.message_id, {}});
      g = std::prev(groups.end());
    }
    const auto idx = static_cast<std::size_t>(item.index);
    if (std::find(g->second.begin(), g->second.end(), idx) == g->second.end()) g->second.push_back(idx);
  }
  std::map<std::pair<std::int64_t, std::size_t>, std::pair<std::string, std::uint64_t>> known;
  {
    auto g = TV_TRY(store::store_lock(store));
    // Declared after the guard, the statement is destroyed first, while the store is still locked.
    auto st = TV_TRY(g.conn().prepare("SELECT name, size FROM attachment_gallery WHERE message_id = ?1 AND idx = ?2"));
    for (const auto& [message_id, indexes] : groups) {
      for (std::size_t idx : indexes) {
        st.reset();
        st.bind_all(message_id, static_cast<std::int64_t>(idx));
        auto has_row = st.step();
        if (!has_row.ok() || !*has_row) continue;
        auto row = st.row<std::tuple<std::string, std::int64_t>>();
        st.reset();
        if (!row.ok()) continue;
        const auto size = std::get<1>(*row);
        // A negative size would turn into a huge unsigned number and force a confirmation, so it
        // counts as 0.
        known[{message_id, idx}] = {std::get<0>(*row), size < 0 ? 0u : static_cast<std::uint64_t>(size)};
      }
    }
  }
  std::uint64_t total = 0;
  for (const auto& [key, value] : known) total += value.second;
  if (total > kLargeDownloadBytes && !allow_large) {
    const auto mb = static_cast<unsigned long long>(megabytes_rounded_up(total));
    return AppError::msg(i18n::trf("Załączniki mają razem około {} MB: potwierdź pobranie.",
                                   "The attachments total about {} MB: confirm the download.", {mb}));
  }
  GallerySaveResult result;
  for (const auto& [message_id, indexes] : groups) {
    // The whole message shares one outcome: if the fetch fails, each of its indexes becomes a
    // failed entry with the same error and the next message is tried.
    auto fetched = attachment_fetch(store, message_id, indexes, sync::default_password_source());
    if (!fetched.ok()) {
      const std::string error = error_display(fetched.error());
      for (std::size_t idx : indexes) {
        auto k = known.find({message_id, idx});
        result.failed.emplace_back(k != known.end() ? k->second.first : i18n::tr("załącznik", "attachment"), error);
      }
      continue;
    }
    for (const auto& f : *fetched) {
      auto written = save_unique_file(fs::path(dir), safe_file_name(f.entry.name, f.entry.mime), f.bytes);
      if (written.ok())
        result.saved.push_back(written->filename().string());
      else
        result.failed.emplace_back(f.entry.name, error_display(written.error()));
    }
    // Files that could not be saved are indexed too, since their bytes did arrive.
    if (!fetched->empty()) index_fetched_attachments(store, message_id, *fetched);
  }
  return result;
}

Result<std::int64_t> message_load_images(store::Store& store, std::int64_t message_id) {
  auto count = TV_TRY(load_inline_images(store, sync::default_password_source(), message_id));
  return static_cast<std::int64_t>(count);
}

// False is not an error: it says that download_full_message finished without returning a message.
Result<bool> message_download_full(store::Store& store, std::int64_t message_id) {
  auto raw = TV_TRY(download_full_message(store, sync::default_password_source(), message_id));
  return raw.has_value();
}

}  // namespace torvelle::attachments
