// File names of attachments on disk. Every attachment name that reaches the disk passes through
// safe_file_name, and every file name is put into a folder only through join_file_name, so a
// sender's name can neither leave the chosen folder nor name a device or a hidden path. Both keep
// the rules of the strictest desktop system we ship on (Windows) on every platform, so a name
// that works on one works on all. Pure; any thread.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "lib/error.h"

namespace torvelle::attachments {

// The name given to attachments that have none, and to names that sanitise to nothing.
inline constexpr std::string_view kNamelessAttachment = "załącznik";
// Longest safe name in bytes of UTF-8, and the longest extension kept when a name is cut.
inline constexpr std::size_t kMaxFileNameBytes = 180;
inline constexpr std::size_t kMaxKeptExtensionBytes = 16;

// The attachment's recorded name as a file name: reserved and invisible characters become "_",
// dots and white space are trimmed at both ends, runs of dots collapse, a name without a dot
// gains an extension from a few MIME types (compared exactly), device names ("con", "lpt1"...)
// get a leading "_", and the result is at most 180 bytes with the extension kept. Never empty.
std::string safe_file_name(std::string_view name, std::string_view mime);

// `folder` with `file_name` appended, when the name is exactly one plain component read as a
// Windows path: no separator ("/" or "\"), no drive ("C:x") or UNC prefix, not "." or "..", not
// empty, no NUL. Otherwise the Msg error "file name not allowed".
Result<std::filesystem::path> join_file_name(const std::filesystem::path& folder, std::string_view file_name);

}  // namespace torvelle::attachments
