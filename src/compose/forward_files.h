// Attachments of a forward as local files: the attachments of one stored message fetched (at
// most 25 MiB per call), each written into a fresh folder under the data directory
// ("forward-files" / profile / message id and a unique token / position / file), with what was
// not delivered and why. A partly stored message is first downloaded whole (up to 50 MiB) or at
// least gets its inline pictures. Call folders older than a day are cleared at the next call; the
// whole folder goes at every start. The Store lock is held only while the message row is read.
// Any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "attachments/fetch.h"
#include "attachments/local_files.h"
#include "lib/error.h"
#include "lib/json_fwd.h"
#include "mime/parse_message.h"
#include "store/sqlite.h"

namespace torvelle::store {
class Store;
}
namespace torvelle::profiles {
class Profiles;
}

namespace torvelle::compose {

inline constexpr std::uint64_t kForwardBudgetBytes = 26214400;
inline constexpr std::int64_t kForwardFullDownloadMax = 52428800;
inline constexpr int kForwardLimitMb = 25;
inline constexpr std::string_view kForwardFilesFolder = "forward-files";

struct ForwardMessageInfo {
  bool partial = false;
  std::int64_t size = 0;
  std::string body_html;
  std::vector<mime::Attachment> attachments;
};

struct ForwardFilesResult {
  std::vector<attachments::LocalFile> files;
  std::vector<std::string> missing;
  std::optional<std::string> error;
  std::vector<std::string> too_large;
};
Json to_json(const ForwardFilesResult& r);

struct ForwardSizeSplit {
  std::vector<std::size_t> wanted;
  std::vector<std::string> too_large;
};
ForwardSizeSplit forward_size_split(const std::vector<mime::Attachment>& list);

Result<ForwardMessageInfo> forward_message_info_load(store::Connection& conn, std::int64_t message_id);

// What the command asks of the attachments subsystem; the command uses the real operations,
// tests their own.
struct ForwardSource {
  std::function<Result<std::optional<std::string>>(store::Store&, std::int64_t)> download_full_message;
  std::function<Status(store::Store&, std::int64_t)> load_inline_images;
  std::function<Result<std::vector<attachments::FetchedAttachment>>(store::Store&, std::int64_t,
                                                                    const std::vector<std::size_t>&)>
      attachment_fetch;
  std::function<std::optional<std::string>(std::string_view, const std::vector<mime::Attachment>&, std::size_t)>
      find_attachment_part;
};
ForwardSource forward_default_source();

Result<ForwardFilesResult> forward_files_with(store::Store& store, const std::filesystem::path& data_dir,
                                              std::string_view profile_id, std::int64_t message_id,
                                              const ForwardSource& source);
// Command.
Result<ForwardFilesResult> forward_files(store::Store& store, profiles::Profiles& profiles, std::int64_t message_id);

}  // namespace torvelle::compose
