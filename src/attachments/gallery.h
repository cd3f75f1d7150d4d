// The attachment gallery: gallery_list, one page of every attachment of the stored mail in a
// scope (all, one folder, one account, one sender), filtered by kind and a name search, without
// copies of one message kept in several folders, sorted stably by date, size or name; and
// gallery_thumb, a cached image attachment as a data: URL, unchanged.
//
// The list reads the narrow attachment_gallery table and, for the messages in scope, only
// what covering indexes of messages hold (id, folder, date, Message-ID); the wide message rows
// (bodies) are read only for the items of the page, so a page costs about the same at any depth
// and the Store lock is held for the reads and the in-memory filter, sort and page, never for the
// file system checks. Any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "lib/error.h"
#include "lib/json_fwd.h"

namespace torvelle::store {
class Store;
}
namespace torvelle::profiles {
class Profiles;
}

namespace torvelle::gallery {

enum class AttachmentKind : std::uint8_t { Document, Image, Sheet, Archive, Other };
std::string_view attachment_kind_word(AttachmentKind kind);

AttachmentKind attachment_kind(std::string_view name, std::string_view mime);

// The attachment's file in the cache when it is a regular file there (not a folder, not a link).
std::optional<std::filesystem::path> cached_attachment_path(const std::filesystem::path& data_dir,
                                                            std::string_view profile_id, std::int64_t message_id,
                                                            std::uint64_t index, std::string_view name,
                                                            std::string_view mime);

Result<Json> gallery_list(store::Store& store, profiles::Profiles& profiles, Json query);
// A JSON text with the data: URL, or JSON null.
Result<Json> gallery_thumb(store::Store& store, profiles::Profiles& profiles, std::int64_t message_id,
                           std::uint64_t index);

}  // namespace torvelle::gallery
