// SyncDb: a profile database in a temporary directory behind a Store, with helpers that put
// accounts, folders and messages in place for the sync tests, and lock and unlock the profile.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "store/sqlite.h"
#include "store/store.h"
#include "support/temp_dir.h"

namespace torvelle::sync::fixture {

class SyncDb {
 public:
  SyncDb();
  ~SyncDb();

  store::Store& store() { return store_; }
  // The connection, taken under the Store lock for the caller's statements.
  store::StoreGuard lock();

  // An account row (IMAP host 127.0.0.1) with the given id and sync interval.
  void add_account(std::int64_t id, std::int64_t interval = 120, std::uint16_t imap_port = 143,
                   std::string_view username = "tester");
  void set_interval(std::int64_t id, std::int64_t interval);
  void remove_accounts();
  // A folder row; returns its id.
  std::int64_t add_folder(std::int64_t account_id, std::string_view path, std::string_view mode = "full",
                          std::optional<std::string_view> role = std::nullopt, std::string_view delimiter = "/");
  // A minimal message row; returns its id.
  std::int64_t add_message(std::int64_t folder_id, std::int64_t uid, std::optional<std::string_view> message_id = {},
                           bool local_only = false);

  // Runs statements that must succeed.
  void exec(std::string_view sql);
  std::int64_t count(std::string_view sql);
  std::optional<std::string> text(std::string_view sql);
  std::optional<std::int64_t> integer(std::string_view sql);

  void lock_profile();
  void unlock_profile();

 private:
  torvelle::test::TempDir dir_;
  store::Store store_;
  std::optional<store::Connection> parked_;
};

}  // namespace torvelle::sync::fixture
