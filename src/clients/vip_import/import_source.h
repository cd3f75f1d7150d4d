// Where the VIP import's preview gets its addresses: pasted text, or an address-book file whose
// reader is chosen by its extension and content (property lists also by their "bplist" start).
// A file is opened once and judged by that descriptor (a regular file of at most 5,242,880
// bytes), and at most one byte more is ever read, so a path swapped after the check, a FIFO or a
// file that grows can neither block the reader nor exhaust memory. Failures carry the messages
// the preview answers. No database; any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "clients/vip_import/import_scan.h"
#include "lib/error.h"

namespace torvelle::clients {

inline constexpr std::size_t kImportMaxBytes = 5'242'880;

// The reader's choice for file content and the file name (its last path component). Fails with
// the supported-files message, or the property-list reader's refusal.
Result<ImportScan> vip_import_scan_file(std::string_view bytes, std::string_view file_name);
// The whole file, or the failure the preview answers: unreadable, not a regular file, too large.
Result<std::string> vip_import_file_read(const std::string& path);
// The scan of a preview's source: the file when a path is given, else the pasted text.
Result<ImportScan> vip_import_source(const std::optional<std::string>& text, const std::optional<std::string>& path);

}  // namespace torvelle::clients
