// A migrated profile database in a temporary folder, held by a Store, with a few helpers to add
// accounts, folders, messages, clients and tickets; and an event sink that records what the
// commands announce.
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "lib/events.h"
#include "store/sqlite.h"
#include "store/store.h"
#include "support/new_store.h"
#include "support/temp_dir.h"

namespace torvelle::compose::test {

class RecordingSink : public EventSink {
 public:
  RecordingSink() { set_event_sink(this); }
  ~RecordingSink() override { set_event_sink(nullptr); }
  void emit(std::string_view event, const Json&) override {
    std::lock_guard lock(mutex_);
    events_.emplace_back(event);
  }
  void emit_to(std::string_view, std::string_view event, const Json& payload) override { emit(event, payload); }
  std::vector<std::string> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(events_, {});
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> events_;
};

class ProfileDb : public ::testing::Test {
 protected:
  void SetUp() override {
    auto conn = torvelle::test::open_new_store(dir_ / "quillmar.db");
    ASSERT_TRUE(conn) << error_debug(conn.error());
    store::store_put(store_, std::move(conn).value());
  }

  store::Connection& conn() {
    // Tests run on one thread: a guard per call is enough and never held across a command.
    guard_.reset();
    guard_.emplace(std::move(store::store_lock(store_)).value());
    return guard_->conn();
  }
  void release() { guard_.reset(); }

  void exec(const std::string& sql) {
    auto s = conn().exec(sql);
    ASSERT_TRUE(s) << error_debug(s.error()) << "\n" << sql;
    release();
  }
  void add_account(int id, const std::string& email, const std::string& name = "Konto") {
    exec("INSERT INTO accounts (id, name, email, username, imap_host, imap_port, imap_security, smtp_host, "
         "smtp_port, smtp_security) VALUES (" +
         std::to_string(id) + ", '" + name + "', '" + email + "', 'u', 'h', 993, 'tls', 'h', 465, 'tls')");
  }

  ::torvelle::test::TempDir dir_;
  store::Store store_;
  std::optional<store::StoreGuard> guard_;
};

}  // namespace torvelle::compose::test
