// The files of a Zeltra task: the list (one XML row per file, "name^path" in its first cell), the
// deletion of one file by its listed name, the attachments of a ticket's mail offered for
// upload, and the upload itself (the multipart post of Zeltra's own web form), each checked
// against a fresh list. A file is deleted only when the current list shows exactly that name,
// and a deletion or upload counts as done only when a fresh list agrees.
// The name, key and body functions are pure; the commands block on Zeltra and hold the Store
// lock only for their database steps.
#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "connectors/zeltra/access.h"
#include "lib/error.h"
#include "lib/json_fwd.h"

namespace torvelle {
struct App;
}
namespace torvelle::store {
class Store;
}
namespace torvelle::profiles {
class Profiles;
}

namespace torvelle::connectors {

inline constexpr std::uint64_t kZeltraFileLimit = 20971520;

struct ZeltraTaskIds {
  std::string number;
  std::string id;
};
Result<ZeltraTaskIds> zeltra_task_internal_id(const ZeltraFields& row);

struct ZeltraTaskFile {
  std::string name;
  std::string path;
  std::optional<std::string> url;
};
struct ZeltraFilesListed {
  std::vector<ZeltraTaskFile> files;
};
struct ZeltraFilesUnreadable {};
// listed, unreadable, or the failed request's error
using ZeltraFileListing = std::variant<ZeltraFilesListed, ZeltraFilesUnreadable, AppError>;

ZeltraFileListing zeltra_task_files_get(const ZeltraClient& client, const ZeltraTaskIds& ids, std::stop_token stop = {});
// The listing of a reply body (without addresses), or unreadable.
std::optional<std::vector<ZeltraTaskFile>> zeltra_file_rows_read(std::string_view reply);
// The address of a path below "uploaded/" that cannot leave it or carry anything but a path.
std::optional<std::string> zeltra_file_url(std::string_view base, std::string_view path);
std::string percent_decode(std::string_view text);
Result<std::string> zeltra_unlink_path(std::string_view id, const ZeltraTaskFile& file);
Json zeltra_files_json(std::string_view number, const ZeltraFileListing& listing);

// ---- upload names and body ----------------------------------------------------------------

Status zeltra_file_size_check(std::string_view name, std::uint64_t size);
Result<std::string> zeltra_upload_name(std::string_view source_name);
std::string zeltra_file_name_key(std::string_view name);
bool zeltra_file_exists(const std::vector<ZeltraTaskFile>& files, std::string_view name);
Result<std::string> multipart_boundary_new(std::string_view bytes);
std::string multipart_file_body(std::string_view boundary, std::string_view name, std::string_view content_type,
                                std::string_view bytes);
// None: no rejection; else the rejection's detail (possibly empty).
std::optional<std::string> zeltra_php_error_check(std::string_view reply);

// ---- commands -----------------------------------------------------------------------------

Result<Json> zeltra_files(store::Store& store, std::int64_t ticket_id, std::int64_t connector_id);
Result<Json> zeltra_file_delete(App& app, store::Store& store, std::int64_t ticket_id, std::int64_t connector_id,
                                std::string name);
Result<Json> zeltra_attach_sources(store::Store& store, std::int64_t ticket_id);

struct ZeltraAttachInput {
  std::optional<std::int64_t> message_id;
  std::optional<std::uint64_t> index;
  std::optional<std::string> path;
};
Result<ZeltraAttachInput> zeltra_attach_input_from_json(const Json& value);
Result<Json> zeltra_attach(App& app, store::Store& store, profiles::Profiles& profiles, std::int64_t ticket_id,
                           std::int64_t connector_id, ZeltraAttachInput source, bool overwrite);

}  // namespace torvelle::connectors
