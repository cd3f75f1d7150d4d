// A profile database in a temporary folder behind a Store, for the core command tests, with
// small helpers to write rows and read counts.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "store/sqlite.h"
#include "store/store.h"
#include "support/temp_dir.h"

namespace torvelle::test {

class ApiDb : public ::testing::Test {
 protected:
  ApiDb() : dir_("torvelle-api") {
    auto c = store::open_store(dir_ / "profile.db");
    EXPECT_TRUE(c.ok());
    store::store_put(store_, std::move(c).value());
  }
  // The guard goes first, because it holds the lock on the store that store_take then empties.
  ~ApiDb() override {
    guard_.reset();
    store::store_take(store_);
  }

  // Takes the store lock on first use and keeps it across calls until unlock, so exec and count
  // share one guard.
  store::Connection& conn() {
    if (!guard_) guard_.emplace(std::move(store::store_lock(store_)).value());
    return guard_->conn();
  }
  // Call this before any command that locks the store itself; the next exec or count takes the
  // lock again.
  void unlock() { guard_.reset(); }
  void exec(std::string_view sql) {
    Status st = conn().exec(sql);
    ASSERT_TRUE(st.ok()) << sql << " " << error_debug(st.error());
  }
  std::int64_t count(std::string_view sql) { return *store::query_one<std::int64_t>(conn(), sql); }
  // The id goes into the address, giving each account its own email.
  void add_account(std::int64_t id) {
    exec("INSERT INTO accounts (id, name, email, username, imap_host, imap_port, imap_security, smtp_host, "
         "smtp_port, smtp_security) VALUES (" +
         std::to_string(id) + ", 'A', 'a" + std::to_string(id) +
         "@example.com', 'a', 'imap.example.com', 993, 'tls', 'smtp.example.com', 465, 'tls')");
  }

  TempDir dir_;
  store::Store store_;
  std::optional<store::StoreGuard> guard_;
};

}  // namespace torvelle::test
