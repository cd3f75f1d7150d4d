// A profile database for the search and navigation tests: a temporary profile behind a Store on
// the fake clock, account 1 with Inbox, Sent, Trash, Junk and a headers-only Archive, all watched
// and selectable, and a helper that stores a message with the columns the searches read.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/clock.h"
#include "runtime/fake_clock.h"
#include "store/sqlite.h"
#include "store/store.h"
#include "support/temp_dir.h"

namespace torvelle::test {

struct TestMessage {
  std::int64_t folder = 1;
  std::int64_t date = 1000;
  std::string subject = "Temat";
  std::string from_name;
  std::string from_addr = "klient@klient.example";
  std::string to_addrs = "pomoc@firma.example";
  std::string body_text;
  std::string body_html;
  std::string message_id;
  bool seen = false;
  bool has_body = true;
  bool flagged = false;
  bool has_attachments = false;
};

class SearchDb : public ::testing::Test {
 protected:
  SearchDb();
  ~SearchDb() override;

  store::Connection& conn();
  void unlock() { guard_.reset(); }
  void exec(std::string_view sql);
  std::int64_t count(std::string_view sql);
  std::int64_t add(const TestMessage& m);

  static constexpr std::int64_t kInbox = 1, kSent = 2, kTrash = 3, kJunk = 4, kArchive = 5;

  TempDir dir_{"torvelle-search"};
  runtime::FakeClock clock_;
  runtime::ScopedClock scoped_{clock_};
  store::Store store_;
  std::optional<store::StoreGuard> guard_;
  std::int64_t next_uid_ = 1;
};

}  // namespace torvelle::test
