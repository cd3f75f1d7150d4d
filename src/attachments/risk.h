// Size and risk of one stored attachment, answered from the message's attachment list without
// the server: large (above 50 MiB, a download worth confirming) and risky (its safe name ends in
// an extension that can run a program, so opening it needs the user's confirmation). The same
// record guards open and save; the confirmation texts live here too. Pure except the reads on a
// connection the caller holds under the Store lock; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "lib/error.h"
#include "lib/json_fwd.h"
#include "mime/parse_message.h"

namespace torvelle::store {
class Connection;
}

namespace torvelle::attachments {

inline constexpr std::uint64_t kLargeDownloadBytes = 52'428'800;

struct AttachmentRisk {
  std::string name;  // safe_file_name of the entry's name and type
  std::uint64_t size = 0;
  bool large = false;
  bool risky = false;
};
// {"name","size","large","risky"} in this order.
Json to_json(const AttachmentRisk& risk);

// Trailing dots and spaces ignored; risky when the text after the last dot, lower-cased, is one
// of the extensions of programs, installers, scripts, shortcuts, disk images and macro documents.
bool risky_file_name(std::string_view name);

// Entry `index` of the message's list: "no such message", "no such attachment", Db errors.
Result<mime::Attachment> attachment_entry_get(store::Connection& conn, std::int64_t message_id, std::size_t index);
Result<AttachmentRisk> attachment_risk_info(store::Connection& conn, std::int64_t message_id, std::size_t index);

// MB rounded up: size / 1,048,576, plus one for a remainder.
std::uint64_t megabytes_rounded_up(std::uint64_t bytes);
// "The attachment is about {} MB: confirm the download."
AppError download_confirm_error(std::uint64_t bytes);

}  // namespace torvelle::attachments
