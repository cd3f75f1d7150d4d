// The file layer the store's connections open their databases through: the operating system's
// own, except that each frame SQLite appends to a write-ahead log reaches the file in one write
// call instead of two.
#pragma once

namespace torvelle::store {

// The name to pass to sqlite3_open_v2, registered on first use; null when it could not be made
// (the connection then opens through SQLite's default).
const char* log_writes_vfs_name();

}  // namespace torvelle::store
