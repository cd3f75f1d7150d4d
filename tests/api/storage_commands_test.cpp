// The storage commands over 80 MiB of stored bodies, and the note commands' order of checks.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "api/notes.h"
#include "api/storage.h"
#include "lib/app.h"
#include "store/settings.h"
#include "store/sqlite.h"
#include "support/api_fixture.h"

namespace torvelle::api {
namespace {

class StorageCommands : public test::ApiDb {
 protected:
  App app_;
};

TEST_F(StorageCommands, LimitRefusedBelowFiftyMebibytesEvenWhenLocked) {
  unlock();
  // With its connection taken out, the store answers as a locked profile. The three limits below
  // must still fail on their size, which shows that the number is checked before the store is
  // touched.
  auto conn_out = store::store_take(store_);
  for (const std::int64_t bytes : {std::int64_t{52428799}, std::int64_t{10}, std::int64_t{-1}}) {
    auto r = storage_set_limit(app_, store_, bytes);
    ASSERT_FALSE(r.ok()) << bytes;
    EXPECT_EQ(error_display(r.error()), "the limit must be at least 50 MB") << bytes;
  }
  // 52428800 is 50 * 1048576, the smallest limit allowed and one more than the first value refused
  // above. It passes the size check and so gets as far as the lock.
  auto locked = storage_set_limit(app_, store_, 52428800);
  ASSERT_FALSE(locked.ok());
  EXPECT_EQ(error_display(locked.error()), "profile is locked");
  // Gives the connection back; otherwise it would close with conn_out and leave store_ locked.
  store::store_put(store_, std::move(*conn_out));
}

TEST_F(StorageCommands, PruneSparesOpenTicketsAndStopsAtNinetyPercent) {
  // 80 bodies of 1 MiB: the oldest 20 belong to an open ticket, the rest to none.
  const auto open = add_ticket("open");
  constexpr std::int64_t kMiB = 1048576;
  // The dates run from 1000 to 1079, so the open ticket's 20 bodies are the oldest. Pruning by age
  // alone would take them first and fail the count of 20 below.
  for (int i = 0; i < 80; ++i) {
    const auto id = add_message(i < 20 ? std::optional<std::int64_t>(open) : std::nullopt, kInbox, 1000 + i);
    // Only the body_size column says 1 MiB; no text of that size is written. The usage figures
    // must come from this column to give 80 MiB.
    exec("UPDATE messages SET has_body = 1, body_size = " + std::to_string(kMiB) + " WHERE id = " + std::to_string(id));
  }
  auto before = storage_usage_read(conn());
  ASSERT_TRUE(before.ok());
  EXPECT_EQ(before->body_bytes, 80 * kMiB);
  // 1024 MiB, the limit in force while the settings hold none.
  EXPECT_EQ(before->body_limit_bytes, 1073741824);
  EXPECT_EQ(before->messages_with_body, 80);
  unlock();

  auto r = storage_set_limit(app_, store_, 50 * kMiB);
  ASSERT_TRUE(r.ok()) << error_debug(r.error());
  EXPECT_EQ(r->body_limit_bytes, 50 * kMiB);
  // Nine tenths of 50 MiB is 47185920 bytes, or 45 MiB. At least 35 of the 80 bodies have to go,
  // and the 60 outside the open ticket are enough for that.
  EXPECT_LE(r->body_bytes, 50 * kMiB / 10 * 9);
  // Pruning drops bodies, not messages: each pruned message moves from one count to the other and
  // the sum stays 80.
  EXPECT_EQ(r->messages_with_body + r->messages_without_body, 80);
  EXPECT_EQ(count("SELECT count(*) FROM messages WHERE ticket_id IS NOT NULL AND has_body = 1"), 20)
      << "bodies of an open ticket stay";
  EXPECT_EQ(text("SELECT value FROM settings WHERE key = 'storage.body_limit'"), "52428800");

  const Json shape = to_json(*r);
  std::vector<std::string> keys;
  for (const auto& [k, v] : shape.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"dbBytes", "bodyBytes", "bodyLimitBytes", "messagesWithBody",
                                            "messagesWithoutBody", "localOnlyMessages"}));
  EXPECT_GT(shape["dbBytes"].get<std::int64_t>(), 0);
}

TEST_F(StorageCommands, NoteCheckOrders) {
  const auto t = add_ticket();
  // Note 1 belongs to 'mcp' and note 2 to 'user', the author these commands treat as oneself.
  // Neither has an edited time yet.
  exec("INSERT INTO notes (id, ticket_id, at, author, text) VALUES (1, " + std::to_string(t) +
       ", 5, 'mcp', 'tool note'), (2, " + std::to_string(t) + ", 6, 'user', 'mine')");
  unlock();
  struct Case {
    const char* name;
    std::function<Status()> run;
    const char* error;  // empty: succeeds
  };
  const std::string too_long(20001, 'x');
  // The rows run in this order on the same database. Note 1 must still exist for the two updates
  // aimed at it, so its deletion comes after them. Where a row breaks two rules at once, the
  // expected error shows which one is checked first.
  const std::vector<Case> cases = {
      {"add: empty text before the missing ticket", [&] { return note_add(app_, store_, 999, " \n "); },
       "the note is empty"},
      {"add: missing ticket", [&] { return note_add(app_, store_, 999, "x"); }, "no such ticket"},
      {"update: the length before the author", [&] { return note_update(app_, store_, 1, too_long); },
       "the note is too long (at most 20000 characters)"},
      {"update: the text before existence", [&] { return note_update(app_, store_, 99, ""); }, "the note is empty"},
      {"update: missing note", [&] { return note_update(app_, store_, 99, "x"); }, "no such note"},
      {"update: someone else's note", [&] { return note_update(app_, store_, 1, "x"); },
       "only your own notes can be edited"},
      {"update: same text", [&] { return note_update(app_, store_, 2, " mine "); }, ""},
      {"delete: someone else's note", [&] { return note_delete(app_, store_, 1); }, ""},
      {"delete: missing note", [&] { return note_delete(app_, store_, 99); }, ""},
  };
  for (const auto& c : cases) {
    Status st = c.run();
    // Tests the first character: an empty string starts with the terminating zero, which reads as
    // false and means the call must succeed.
    if (*c.error) {
      ASSERT_FALSE(st.ok()) << c.name;
      EXPECT_EQ(error_display(st.error()), c.error) << c.name;
    } else {
      EXPECT_TRUE(st.ok()) << c.name << " " << error_debug(st.error());
    }
  }
  // " mine " trims to the stored "mine", so it counts as no change and must not set an edited
  // time.
  EXPECT_EQ(count("SELECT count(*) FROM notes WHERE id = 2 AND edited IS NULL"), 1) << "same text keeps edited";
  // Deleting has no author rule: the note from 'mcp' is gone, although editing it was refused.
  EXPECT_EQ(count("SELECT count(*) FROM notes WHERE id = 1"), 0);
}

}  // namespace
}  // namespace torvelle::api
