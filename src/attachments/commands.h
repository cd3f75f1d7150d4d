// The front-end commands of attachments: check (size and risk from the stored list), preview
// (the bytes of an image or PDF, through the cache), open (through the cache and the desktop
// shell's opener), save one to a chosen path, save all into a chosen folder, save a gallery
// selection from many messages (reported per item), load the inline pictures of a partial
// message, and download a partial message whole. Each runs as its own task; none holds the
// Store lock across a download, a file operation or the opener. Passwords come from the
// credential store.
//
// attachment_preview answers raw bytes. The page must show SVG and PDF bytes only as an image
// (<img> of a blob URL) or in the PDF viewer with scripting off, never insert them into its own
// document: an SVG or PDF from a sender can carry scripts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "attachments/risk.h"
#include "lib/command.h"
#include "lib/error.h"
#include "lib/json_fwd.h"

namespace torvelle::store {
class Store;
}
namespace torvelle::profiles {
class Profiles;
}

namespace torvelle::attachments {

inline constexpr std::uint64_t kPreviewLimitBytes = 31'457'280;

// One selected gallery attachment.
struct GalleryRef {
  std::int64_t message_id = 0;
  std::uint64_t index = 0;
};
// {"saved": [file names], "failed": [{"name", "error"}]}.
struct GallerySaveResult {
  std::vector<std::string> saved;
  std::vector<std::pair<std::string, std::string>> failed;
};
Json to_json(const GallerySaveResult& result);

// Whether the page may show the attachment itself: decided by the safe name's extension, or by
// the type for a name without a dot.
bool previewable(std::string_view safe_name, std::string_view mime);

Result<AttachmentRisk> attachment_check(store::Store& store, std::int64_t message_id, std::uint64_t index);
Result<RawBytes> attachment_preview(store::Store& store, profiles::Profiles& profiles, std::int64_t message_id,
                                    std::uint64_t index);
Status attachment_open(store::Store& store, profiles::Profiles& profiles, std::int64_t message_id,
                       std::uint64_t index, bool allow_large, bool allow_risky);
Result<std::string> attachment_save(store::Store& store, std::int64_t message_id, std::uint64_t index,
                                    std::string path, bool allow_large);
Result<std::vector<std::string>> attachments_save_all(store::Store& store, std::int64_t message_id, std::string dir,
                                                      bool allow_large);
Result<GallerySaveResult> gallery_save_selected(store::Store& store, std::vector<GalleryRef> items, std::string dir,
                                                bool allow_large);
Result<std::int64_t> message_load_images(store::Store& store, std::int64_t message_id);
Result<bool> message_download_full(store::Store& store, std::int64_t message_id);

}  // namespace torvelle::attachments
