// The hint about other computers' data: what a scan of a real sync folder finds and stores, and
// when it does not look at all.
#include <gtest/gtest.h>

#include "fixture.h"
#include "imap/imap_settings.h"
#include "statesync/device.h"
#include "statesync/transport/entry.h"
#include "statesync/transport/hint.h"
#include "support/dovecot.h"

namespace torvelle::statesync {
namespace {

struct Other {
  std::optional<std::int64_t> cats, at, devices, checked;
  std::optional<std::string> host;
};

class HintTest : public test::SyncDb {
 protected:
  torvelle::test::DovecotServer server;

  // An entry of `device` written at `at_s` (Unix seconds), its records giving its categories.
  std::string entry(const std::string& device, std::vector<std::string> kinds, std::int64_t at_s,
                    std::optional<std::string> host = "pc") {
    SyncEntry e;
    e.type = "log";
    e.device = device;
    e.seq = 1;
    for (auto& k : kinds) e.records.push_back(SyncRecord{k, "k", {}, {}});
    return write_sync_entry_at(e, host, at_s * 1000);
  }
  void save(const std::string& raw) {
    if (!folder_) {
      ASSERT_TRUE(server.create_mailbox("Torvelle").ok());
      folder_ = true;
    }
    ASSERT_TRUE(server.save_message("Torvelle", raw).ok());
  }
  void run() {
    release();
    imap::ImapSettings settings{"127.0.0.1", server.imap_port(), "none", server.user()};
    auto session = imap::imap_connect(settings, server.password(), 1);
    ASSERT_TRUE(session.ok());
    auto store = sync::SyncStore::begin(*store_);
    ASSERT_TRUE(store.ok());
    check_sync_hint(*store, *session, 1);
    hold();
  }
  Other other() {
    using Row = std::tuple<std::optional<std::int64_t>, std::optional<std::string>, std::optional<std::int64_t>,
                           std::optional<std::int64_t>, std::optional<std::int64_t>>;
    auto r = store::query_one<Row>(conn(),
                                   "SELECT other_cats, other_host, other_at, other_devices, other_checked FROM "
                                   "sync_accounts WHERE account_id = 1");
    EXPECT_TRUE(r.ok());
    const auto& [cats, host, at, devices, checked] = *r;
    return Other{cats, at, devices, checked, host};
  }
  std::string self() { return statesync_device_id(conn()).value(); }

 private:
  bool folder_ = false;
};

TEST_F(HintTest, NothingFoundWithoutAFolderOrWithOnlyOurOwnEntries) {
  run();
  Other o = other();
  EXPECT_EQ(o.cats, 0);
  EXPECT_EQ(o.devices, 0);
  EXPECT_EQ(o.host, std::nullopt);
  EXPECT_EQ(o.at, std::nullopt);
  EXPECT_EQ(o.checked, kNow);

  save(entry(self(), {"t"}, kNow - 10));
  save("From: x@example.com\r\nSubject: plain\r\n\r\nhello\r\n");
  clock_.set_unix_seconds(kNow + 86400);
  run();
  o = other();
  EXPECT_EQ(o.cats, 0);
  EXPECT_EQ(o.checked, kNow + 86400);
}

TEST_F(HintTest, DevicesCountedByTheirCategoriesNewestNamed) {
  save(entry("dev-a", {"t"}, 1000, "alpha.local"));
  save(entry("dev-a", {"r"}, 900, std::nullopt));
  save(entry("dev-b", {"kp"}, 2000, "beta"));
  save(entry("dev-c", {"t"}, 2000, "gamma"));  // same date as dev-b, later id: not named
  save(entry("dev-only-other", {"zz"}, 5000, "other"));  // only "other": not counted
  save(entry("bad_id", {"t"}, 9000, "bad"));  // not a device id: ignored
  // Delivered into the folder: not an entry, whatever it says.
  save("Received: from mx\r\n" + entry("dev-z", {"t"}, 9000, "intruder"));
  // No data header: the entry itself is read for its categories.
  std::string no_data = entry("dev-d", {"c"}, 100, "delta");
  const auto at = no_data.find("X-Torvelle-Data:");
  no_data.erase(at, no_data.find("\r\n", at) + 2 - at);
  save(no_data);
  run();
  const Other o = other();
  EXPECT_EQ(o.cats, 1 | 4 | 16);
  EXPECT_EQ(o.devices, 4);
  EXPECT_EQ(o.host, std::optional<std::string>("beta"));
  EXPECT_EQ(o.at, 2000);
}

TEST_F(HintTest, CheckedOnceADayAndNeverWhenEverythingIsSynced) {
  save(entry("dev-a", {"t"}, 1000));
  exec("INSERT INTO sync_accounts (account_id, other_checked) VALUES (1, " + std::to_string(kNow - 86399) + ")");
  run();
  EXPECT_EQ(other().cats, 0);
  clock_.set_unix_seconds(kNow + 1);
  run();
  EXPECT_EQ(other().cats, 1);
  EXPECT_EQ(other().checked, kNow + 1);

  // A stored time in the future does not hold the check back.
  exec("UPDATE sync_accounts SET other_checked = " + std::to_string(kNow + 50000) + ", other_cats = 0");
  run();
  EXPECT_EQ(other().cats, 1);

  // Every category synced here: nothing to hint at, nothing looked at.
  exec("UPDATE sync_accounts SET other_checked = NULL, other_cats = 0");
  sync_account(1, true, true, true, true, true);
  run();
  EXPECT_EQ(other().cats, 0);
  EXPECT_EQ(other().checked, std::nullopt);
}

}  // namespace
}  // namespace torvelle::statesync
