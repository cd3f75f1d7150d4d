/*
 * Collects the attachments of a stored message as files on disk for forwarding. forward_files_with
 * reads the message under the lock and gets the bytes with the lock released, through the
 * callbacks of ForwardSource: cut from the whole message when a partial one was downloaded in
 * full, otherwise by attachment_fetch. A size budget is applied twice, to the declared sizes
 * before fetching and to the real ones after it. Attachments that can't be delivered don't fail
 * the call: their names go to missing or too_large, and a reason to error. Only failing to lock
 * the store or to load the message does.
 */
#include "compose/forward_files.h"

#include <cerrno>
#include <chrono>
#include <fstream>
#include <system_error>
#include <tuple>

#include <nlohmann/json.hpp>

#include "attachments/file_names.h"
#include "attachments/full_download.h"
#include "attachments/inline_images.h"
#include "compose/unique_token.h"
#include "i18n/i18n.h"
#include "mime/attachment_list.h"
#include "profiles/profiles.h"
#include "runtime/clock.h"
#include "store/store.h"

namespace torvelle::compose {
namespace {

namespace fs = std::filesystem;

AppError fs_error(const std::error_code& ec, const fs::path& where) {
  return AppError::io_errno(ec.value(), where.string());
}

// Removes call folders last written more than a day ago, in every profile's folder; errors are
// ignored: a folder that stays is removed at the next start.
void remove_old_call_folders(const fs::path& root) {
  std::error_code ec;
  const auto now = runtime::clock().wall();
  for (fs::directory_iterator profile(root, ec), end; !ec && profile != end; profile.increment(ec)) {
    // Each level has its own error code, so a failure inside one profile or on one call folder
    // doesn't stop the walk over the others.
    std::error_code ec2;
    for (fs::directory_iterator call(profile->path(), ec2), end2; !ec2 && call != end2; call.increment(ec2)) {
      std::error_code ec3;
      const auto written = fs::last_write_time(call->path(), ec3);
      if (ec3) continue;
      const auto written_sys = std::chrono::file_clock::to_sys(written);
      if (now - written_sys > std::chrono::hours(24)) fs::remove_all(call->path(), ec3);
    }
  }
}

Status write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return AppError::io_errno(errno, path.string());
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes what is still buffered, so a full disk may show only here. The stream is
  // therefore checked after it, and EIO stands in when errno is 0.
  out.close();
  if (!out) return AppError::io_errno(errno ? errno : EIO, path.string());
  return {};
}

}  // namespace

Json to_json(const ForwardFilesResult& r) {
  Json o = Json::object();
  std::string files;
  attachments::attachment_files_json(r.files, files);
  o["files"] = Json::parse(files);
  Json missing = Json::array(), too_large = Json::array();
  for (const auto& m : r.missing) missing.push_back(m);
  for (const auto& t : r.too_large) too_large.push_back(t);
  o["missing"] = std::move(missing);
  o["error"] = r.error ? Json(*r.error) : Json(nullptr);
  o["tooLarge"] = std::move(too_large);
  o["limitMb"] = kForwardLimitMb;
  return o;
}

ForwardSizeSplit forward_size_split(const std::vector<mime::Attachment>& list) {
  ForwardSizeSplit split;
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < list.size(); ++i) {
    // total never exceeds the budget, so the subtraction can't wrap. An attachment that doesn't
    // fit is passed over and later ones are still tried: with a budget of 25, sizes 10, 20 and 5
    // give wanted 0 and 2, and the second is too large.
    if (list[i].size <= kForwardBudgetBytes - total) {
      total += list[i].size;
      split.wanted.push_back(i);
    } else {
      split.too_large.push_back(list[i].name);
    }
  }
  return split;
}

Result<ForwardMessageInfo> forward_message_info_load(store::Connection& conn, std::int64_t message_id) {
  auto row = TV_TRY((store::query_optional<std::tuple<bool, std::int64_t, std::string, std::string>>(
      conn, "SELECT partial, size, body_html, attachments FROM messages WHERE id = ?1", message_id)));
  if (!row) return msg_error("nie ma takiej wiadomości", "no such message");
  ForwardMessageInfo info;
  info.partial = std::get<0>(*row);
  info.size = std::get<1>(*row);
  info.body_html = std::move(std::get<2>(*row));
  // An attachment list that can't be parsed leaves attachments empty; the message still counts as
  // loaded.
  if (auto list = mime::attachments_meta_json(std::get<3>(*row)); list.ok()) info.attachments = std::move(*list);
  return info;
}

// Binds the four steps to the attachments functions, with the default password source.
// find_attachment_part takes no passwords because it searches bytes that are already downloaded.
ForwardSource forward_default_source() {
  ForwardSource s;
  s.download_full_message = [](store::Store& store, std::int64_t id) {
    return attachments::download_full_message(store, sync::default_password_source(), id);
  };
  s.load_inline_images = [](store::Store& store, std::int64_t id) -> Status {
    TV_TRY(attachments::load_inline_images(store, sync::default_password_source(), id));
    return {};
  };
  s.attachment_fetch = [](store::Store& store, std::int64_t id, const std::vector<std::size_t>& positions) {
    return attachments::attachment_fetch(store, id, positions, sync::default_password_source());
  };
  s.find_attachment_part = [](std::string_view raw, const std::vector<mime::Attachment>& list, std::size_t index) {
    return attachments::find_attachment_part(raw, list, index);
  };
  return s;
}

Result<ForwardFilesResult> forward_files_with(store::Store& store, const fs::path& data_dir,
                                              std::string_view profile_id, std::int64_t message_id,
                                              const ForwardSource& source) {
  const fs::path root = data_dir / std::string(kForwardFilesFolder);
  const fs::path profile_dir = root / attachments::safe_file_name(profile_id, "");
  remove_old_call_folders(root);

  ForwardMessageInfo info;
  std::uint64_t generation = 0;
  {
    auto g = TV_TRY(store::store_lock(store));
    generation = g.generation();
    info = TV_TRY(forward_message_info_load(g.conn(), message_id));
  }

  ForwardFilesResult result;
  std::optional<std::string> raw;
  if (info.partial) {
    const auto fits = forward_size_split(info.attachments).wanted.size();
    const auto cids = attachments::collect_cid_refs(info.body_html).size();
    // The whole message is fetched only if some attachment fits the budget or the body refers to
    // inline images, and only up to the size limit.
    if ((fits != 0 || cids != 0) && info.size <= kForwardFullDownloadMax) {
      auto downloaded = source.download_full_message(store, message_id);
      if (downloaded.ok()) {
        raw = std::move(*downloaded);
      } else {
        result.error = error_display(downloaded.error());
      }
      // The message is read again whether the download worked or not, so that the indexes used
      // below belong to the attachment list as it is now stored.
      auto g = TV_TRY(store::store_relock(store, generation));
      info = TV_TRY(forward_message_info_load(g.conn(), message_id));
    } else if (cids != 0) {
      // Reached when the message is above kForwardFullDownloadMax: just the inline images are
      // loaded, and the attachments are left to attachment_fetch unless this fails.
      if (Status s = source.load_inline_images(store, message_id); !s.ok()) result.error = error_display(s.error());
    }
  }

  const ForwardSizeSplit split = forward_size_split(info.attachments);
  result.too_large = split.too_large;
  std::vector<attachments::FetchedAttachment> fetched;
  // Three cases: with the whole message at hand the parts are cut from it; without it and with no
  // error so far they are fetched by position; after an error nothing more is fetched and all
  // wanted names go to missing.
  if (raw) {
    for (std::size_t index : split.wanted) {
      if (auto bytes = source.find_attachment_part(*raw, info.attachments, index)) {
        fetched.push_back({info.attachments[index], std::move(*bytes)});
      } else {
        result.missing.push_back(info.attachments[index].name);
      }
    }
    if (!result.missing.empty() && !result.error) {
      result.error = i18n::tr("Nie udało się odnaleźć tego załącznika w wiadomości na serwerze.",
                              "Couldn't find this attachment in the message on the server.");
    }
  } else if (!result.error) {
    if (!split.wanted.empty()) {
      auto got = source.attachment_fetch(store, message_id, split.wanted);
      if (got.ok()) {
        fetched = std::move(*got);
      } else {
        result.error = error_display(got.error());
        for (std::size_t index : split.wanted) result.missing.push_back(info.attachments[index].name);
      }
    }
  } else {
    for (std::size_t index : split.wanted) result.missing.push_back(info.attachments[index].name);
  }
  // The whole message can be large; its memory is released before the files are written.
  raw.reset();

  // The declared sizes were the sender's word; the real ones decide now.
  std::vector<attachments::FetchedAttachment> keep;
  std::uint64_t total = 0;
  for (auto& f : fetched) {
    // The same running budget, now with the bytes received: an attachment declared as 1 byte but
    // bringing more than what is left is dropped here and listed as too large.
    if (f.bytes.size() <= kForwardBudgetBytes - total) {
      total += f.bytes.size();
      keep.push_back(std::move(f));
    } else {
      result.too_large.push_back(f.entry.name);
    }
  }
  if (keep.empty()) return result;

  Status written = [&]() -> Status {
    std::error_code ec;
    // The token keeps the files of separate calls for the same message apart.
    const fs::path call = profile_dir / (std::to_string(message_id) + "-" + unique_token());
    fs::create_directories(call, ec);
    if (ec) return fs_error(ec, call);
    for (std::size_t n = 0; n < keep.size(); ++n) {
      // Each attachment gets its own numbered folder, so two with the same name lie in 0 and 1 and
      // neither overwrites the other.
      const fs::path folder = call / std::to_string(n);
      fs::create_directory(folder, ec);
      if (ec) return fs_error(ec, folder);
      if (!fs::is_directory(folder, ec)) return AppError::io_errno(ENOTDIR, folder.string());
      const std::string name = attachments::safe_file_name(keep[n].entry.name, keep[n].entry.mime);
      const fs::path path = TV_TRY(attachments::join_file_name(folder, name));
      TV_TRY(write_file(path, keep[n].bytes));
      result.files.push_back({path.string(), name, keep[n].bytes.size()});
    }
    return {};
  }();
  // For the caller, writing is all or nothing: one failure empties files and puts every kept name
  // in missing. Files written before it stay on disk until remove_old_call_folders takes their
  // folder.
  if (!written.ok()) {
    result.error = i18n::trf("nie udało się zapisać plików na dysku: {e}", "couldn't save the files to disk: {e}",
                             {i18n::arg("e", error_display(written.error()))});
    result.files.clear();
    for (const auto& f : keep) result.missing.push_back(f.entry.name);
  }
  return result;
}

Result<ForwardFilesResult> forward_files(store::Store& store, profiles::Profiles& profiles, std::int64_t message_id) {
  return forward_files_with(store, profiles.data_dir(), profiles.active_id(), message_id, forward_default_source());
}

}  // namespace torvelle::compose
