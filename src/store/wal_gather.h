// Log write gathering: the VFS the profile's connections open their files through, over the
// system's own. SQLite writes a transaction's frames to the write-ahead log one 24-byte header and
// one page at a time, two write calls per frame at offsets that straddle the page cache's pages;
// a sync step of 20 messages wrote about 190 frames, and those 380 calls were a third of the
// committing thread's time (the kernel's per-call work, not the copying). Here the frames of a
// transaction are gathered in memory and reach the log in one write at its commit frame.
//
// What keeps it safe:
// - Only writes that continue the gathered run (or overwrite a frame inside it) are gathered; any
//   other write, read, sync, truncation, size query or file control on the log first writes out
//   what was gathered, so the file always answers as if every write had gone straight through.
// - The commit frame is the one whose header carries a database size. Its page's write ends the
//   transaction's frames: everything gathered is written then, and a failed write fails that write
//   call, so SQLite fails the commit before its index makes the frames visible to any reader. A
//   commit header rewritten on its own (SQLite recomputing checksums) is written straight through.
// - Before the database file of the same path touches the shared index's locks or barrier, and
//   at close, whatever is still gathered (frames of a transaction that spilled and rolled back) is
//   written out, so it can never land on top of a later writer's frames.
// - At most kGatherBytes are held per log; a longer run is written in pieces of that size, as the
//   system's VFS takes no single write of 128 KiB or more.
// Files other than logs pass straight through. A log's gathered bytes are guarded by a mutex of
// its own, as another connection's thread may write them out; the registry of logs by one more.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "lib/error.h"

struct sqlite3_vfs;

namespace torvelle::store {

inline constexpr std::size_t kGatherBytes = 64 * 1024;

// The name of the gathering VFS over the system's default one, registered (not as the default)
// on the first call; any thread.
const char* wal_gather_vfs();

// Registers a gathering VFS called `name` over `base` (tests put one over a VFS that fails on
// request). Fails when the name is taken.
Status wal_gather_vfs_register(const std::string& name, sqlite3_vfs* base);

// Write calls the gathering VFSes of the process handed to log files, for tests and benchmarks.
std::uint64_t wal_gather_log_writes();

}  // namespace torvelle::store
