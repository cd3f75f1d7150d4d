/*
 * Checks the commands behind three settings: whether mood raises priority, whether mail is marked
 * read automatically, and which senders may load remote images. Each test works on a fresh profile
 * database under a fixed clock. Some values are written to the settings table directly, past the
 * setters, to see how the getters read unexpected text.
 */
#include "inspection/settings_commands.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "i18n/i18n.h"
#include "runtime/clock.h"
#include "runtime/fake_clock.h"
#include "store/settings.h"
#include "store/sqlite.h"
#include "store/store.h"
#include "support/new_store.h"
#include "support/temp_dir.h"

namespace torvelle::inspection {
namespace {

class InspectionSettings : public ::testing::Test {
 protected:
  InspectionSettings() {
    // The tests compare error messages as English text, so the language is fixed here. The
    // destructor sets Polish again.
    i18n::set_ui_language(i18n::kEnglish);
    clock_.set_unix_seconds(1'750'000'000);
    auto c = torvelle::test::open_new_store(dir_ / "profile.db");
    EXPECT_TRUE(c.ok());
    store::store_put(store_, std::move(c).value());
  }
  ~InspectionSettings() override {
    store::store_take(store_);
    i18n::set_ui_language(i18n::kPolish);
  }
  void set(std::string_view key, std::string_view value) {
    auto g = store::store_lock(store_);
    ASSERT_TRUE(store::settings_set(g->conn(), key, value).ok());
  }
  void exec(std::string_view sql) {
    auto g = store::store_lock(store_);
    ASSERT_TRUE(g->conn().exec(sql).ok());
  }

  test::TempDir dir_{"torvelle-insp"};
  runtime::FakeClock clock_;
  runtime::ScopedClock scoped_{clock_};
  store::Store store_;
};

// A missing value and texts such as "false" or an empty string all read as on. Here the switches
// go off only through their setters.
TEST_F(InspectionSettings, SwitchesReadOnUnlessZero) {
  EXPECT_EQ(mood_settings_get(store_).value().dump(), R"({"raisePriority":true})");
  EXPECT_TRUE(mail_autoread_get(store_).value());
  for (const char* stored : {"false", "no", ""}) {
    set("mood_raise", stored);
    set("mail.autoread", stored);
    EXPECT_TRUE(mood_settings_get(store_).value()["raisePriority"].get<bool>()) << stored;
    EXPECT_TRUE(mail_autoread_get(store_).value()) << stored;
  }
  EXPECT_EQ(mood_settings_set(store_, MoodSettings{false}).value().dump(), R"({"raisePriority":false})");
  EXPECT_FALSE(mood_settings_get(store_).value()["raisePriority"].get<bool>());
  EXPECT_FALSE(mail_autoread_set(store_, false).value());
  EXPECT_FALSE(mail_autoread_get(store_).value());
  // Unknown keys are ignored, but raisePriority itself must be present.
  EXPECT_FALSE(mood_settings_read(Json::parse(R"({"settings":{"x":1}})"), "settings").ok());
  EXPECT_TRUE(mood_settings_read(Json::parse(R"({"settings":{"raisePriority":true,"x":1}})"), "settings").ok());
}

TEST_F(InspectionSettings, RemoteImageDefaultAndSenders) {
  EXPECT_EQ(remote_images_settings(store_).value().dump(), R"({"defaultAllow":false,"senders":[]})");
  ASSERT_TRUE(remote_images_set_default(store_, true).ok());
  // Addresses are stored trimmed and in lower case. Both get the same time from the fixed clock,
  // and ala is listed before zed although it was added second.
  ASSERT_TRUE(remote_images_set_sender(store_, "  Zed@B.example ", true).ok());
  ASSERT_TRUE(remote_images_set_sender(store_, "ala@b.example", true).ok());
  EXPECT_EQ(remote_images_settings(store_).value().dump(),
            R"({"defaultAllow":true,"senders":[{"addr":"ala@b.example","addedAt":1750000000},)"
            R"({"addr":"zed@b.example","addedAt":1750000000}]})");
  set("remote_images_default", "Allow");
  // The stored word is matched exactly, so a capital letter leaves the default at not allowed.
  EXPECT_FALSE(remote_images_settings(store_).value()["defaultAllow"].get<bool>());
  ASSERT_TRUE(remote_images_set_sender(store_, "ZED@b.example", false).ok());
  // Removing an address that is not listed succeeds and changes nothing, which leaves ala alone.
  ASSERT_TRUE(remote_images_set_sender(store_, "none@b.example", false).ok());
  EXPECT_EQ(remote_images_settings(store_).value()["senders"].size(), 1u);
  // The address is checked for a removal too, not just when a sender is added.
  for (const char* bad : {"", "a", "a@b@c", "@b", "b@", "a b@c"}) {
    auto r = remote_images_set_sender(store_, bad, false);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(error_display(r.error()), "This isn't a valid sender email address.");
  }
  // Counting from 2 to 5000 adds 4999 rows, and with ala the list holds exactly 5000.
  exec("WITH RECURSIVE n(i) AS (SELECT 2 UNION ALL SELECT i + 1 FROM n WHERE i < 5000) "
       "INSERT INTO remote_image_senders (addr, added_at) SELECT 'a' || i || '@x', 1 FROM n");
  auto full = remote_images_set_sender(store_, "ala@b.example", true);
  ASSERT_FALSE(full.ok()) << "a full list refuses even a listed address";
  EXPECT_EQ(error_display(full.error()), "The list of senders with images can have at most 5000 addresses.");
  EXPECT_TRUE(remote_images_set_sender(store_, "ala@b.example", false).ok());
  EXPECT_TRUE(remote_images_set_sender(store_, "new@b.example", true).ok()) << "4999 rows: one more fits";
}

}  // namespace
}  // namespace torvelle::inspection
