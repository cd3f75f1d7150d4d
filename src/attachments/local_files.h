// LocalFile: one local file chosen or prepared for sending (its full path, the name shown and
// sent, its size), and the one JSON form of a list of them that the forwarding of attachments,
// the outbox preview and the description of chosen files all write. Pure; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace torvelle::attachments {

struct LocalFile {
  std::string path;
  std::string name;
  std::uint64_t size = 0;
  bool operator==(const LocalFile&) const = default;
};

// Appends the files to `out` as a compact JSON array of {"path","name","size"} objects, keys in
// that order, no spaces; [] for none. Strings are escaped as JSON does (a backslash is written
// twice); bytes that are not UTF-8 are written as U+FFFD so the output always parses.
void attachment_files_json(const std::vector<LocalFile>& files, std::string& out);

}  // namespace torvelle::attachments
