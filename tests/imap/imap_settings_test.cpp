// Account connection settings from the database, credential-store entry names, the password read
// with its missing-entry message.
#include <gtest/gtest.h>

#include <cstdlib>

#include "i18n/i18n.h"
#include "imap/imap_settings.h"
#include "platform/credential_store.h"
#include "store/store.h"
#include "support/new_store.h"
#include "support/temp_dir.h"

namespace torvelle::imap {
namespace {

// A profile database at the current schema.
class AccountSettings : public ::testing::Test {
 protected:
  // Each test gets a new database file in its own temporary directory, so account ids can repeat
  // between tests.
  void SetUp() override {
    auto c = torvelle::test::open_new_store(dir_ / "quillmar.db");
    ASSERT_TRUE(c.ok()) << error_debug(c.error());
    conn_ = std::move(c).value();
  }
  // host and port are pasted in as SQL expressions, so a caller adds its own quotes and can store
  // a value of the wrong type: "'993x'" is text, "993.5" a real number and "x'6869'" a blob.
  // security is a plain string that gets its quotes here.
  void add_account(std::int64_t id, const std::string& host, const std::string& port, const std::string& security) {
    std::string sql =
        "INSERT INTO accounts (id, name, email, username, imap_host, imap_port, imap_security, smtp_host, smtp_port,"
        " smtp_security) VALUES (" +
        std::to_string(id) + ", 'n', 'jan@example.test', 'jan@example.test', " + host + ", " + port + ", '" + security +
        "', 'smtp.example.test', 465, 'tls')";
    ASSERT_TRUE(conn_.exec(sql).ok()) << sql;
  }
  // Declared before conn_, so the connection is destroyed first and the directory that holds its
  // file after it.
  test::TempDir dir_;
  store::Connection conn_;
};

TEST_F(AccountSettings, ReadsTheRowUnchanged) {
  add_account(12, "'imap.example.test'", "993", "TLS");
  auto s = account_imap_settings_get(conn_, 12);
  ASSERT_TRUE(s.ok()) << error_debug(s.error());
  EXPECT_EQ(s->imap_host, "imap.example.test");
  EXPECT_EQ(s->imap_port, 993);
  EXPECT_EQ(s->imap_security, "TLS") << "refused at connect time, not here";
  EXPECT_EQ(s->username, "jan@example.test");
}

// A value of the wrong type or outside the port range is reported as kWrongType, apart from kNoRow
// for an account that does not exist. 65535 is the largest port and must still be read.
TEST_F(AccountSettings, BadRowsAreDbErrors) {
  struct Case {
    std::int64_t id;
    const char* host;
    const char* port;
    int code;
  };
  const Case cases[] = {
      {1, "'h'", "70000", AppError::kWrongType},  // never truncated to 4464
      {2, "'h'", "-1", AppError::kWrongType},
      {3, "'h'", "'993x'", AppError::kWrongType},
      {4, "'h'", "993.5", AppError::kWrongType},
      {5, "x'6869'", "993", AppError::kWrongType},
  };
  // All the bad rows are in the table together with the good one, so each read must pick its row
  // by id, and a bad row must not spoil the read of account 6.
  for (const auto& c : cases) add_account(c.id, c.host, c.port, "tls");
  add_account(6, "'h'", "65535", "tls");
  for (const auto& c : cases) {
    auto s = account_imap_settings_get(conn_, c.id);
    ASSERT_FALSE(s.ok()) << c.id;
    EXPECT_EQ(s.error().kind(), ErrorKind::Db) << c.id;
    EXPECT_EQ(s.error().db_code(), c.code) << c.id;
  }
  auto missing = account_imap_settings_get(conn_, 99);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().db_code(), AppError::kNoRow);
  auto top = account_imap_settings_get(conn_, 6);
  ASSERT_TRUE(top.ok());
  EXPECT_EQ(top->imap_port, 65535);
}

// The credential store, current profile id, interface language and environment variable are shared
// by the whole process. The fixture saves the first three and restores them after each test, and
// clears the variable at both ends, so tests do not affect each other.
class Keychain : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_profile_ = store::current_profile_id();
    // Installing a store hands back the one it replaces. It is kept in previous_, and the tests
    // work on a fresh in-memory store instead of the user's keychain.
    previous_ = platform::set_credential_store(platform::make_memory_credential_store());
    ::unsetenv("QUILLMAR_DATA_DIR");
    saved_language_ = i18n::ui_language();
  }
  void TearDown() override {
    // Puts back the store that was there before SetUp, whichever one the test left installed.
    platform::set_credential_store(std::move(previous_));
    ::unsetenv("QUILLMAR_DATA_DIR");
    i18n::set_ui_language(saved_language_);
    store::current_profile_id_set(saved_profile_);
  }
  std::unique_ptr<platform::CredentialStore> previous_;
  std::string saved_profile_;
  std::uint8_t saved_language_ = 0;
};

// The default profile uses the bare entry name, and other profiles add "@" and their id. The
// comparison is case-sensitive: "Default" is another profile and becomes imap-12@Default.
TEST_F(Keychain, EntryNamesFollowTheProfile) {
  struct Case {
    const char* profile;
    const char* name;
  };
  for (const Case& c : {Case{"default", "imap-12"}, Case{"", "imap-12"}, Case{"b3", "imap-12@b3"}, Case{"Default", "imap-12@Default"}}) {
    auto e = credential_entry("imap-12", c.profile);
    ASSERT_TRUE(e.ok());
    EXPECT_EQ(e->service, "pl.velmora.quillmar") << c.profile;
    EXPECT_EQ(e->name, c.name) << c.profile;
  }
  ::setenv("QUILLMAR_DATA_DIR", "", 1);
  // With the data-directory variable set, the service name ends in .dev, so development runs keep
  // their passwords apart from the normal ones.
  auto dev = credential_entry("imap-12", "default");
  ASSERT_TRUE(dev.ok());
  EXPECT_EQ(dev->service, "pl.velmora.quillmar.dev");
}

// Two profiles each hold a password for their account 1: each read gets its own profile's, so a
// profile switch between reading the settings and the password cannot mix them up.
TEST_F(Keychain, PasswordComesFromTheGivenProfile) {
  // Both entries belong to account 1 under the same service; only the "@b3" suffix separates them.
  ASSERT_TRUE(platform::credential_store().write("pl.velmora.quillmar", "imap-1", "default-secret").ok());
  ASSERT_TRUE(platform::credential_store().write("pl.velmora.quillmar", "imap-1@b3", "b3-secret").ok());
  EXPECT_EQ(keychain_password_get(1, "default").value_or(""), "default-secret");
  EXPECT_EQ(keychain_password_get(1, "b3").value_or(""), "b3-secret");
  ::setenv("QUILLMAR_DATA_DIR", "/tmp/x", 1);
  EXPECT_FALSE(keychain_password_get(1, "default").ok()) << "the development service is another store";
}

// A missing entry becomes a plain message in the interface language, not a Keyring error, so it
// can be shown to the user as it is. Language 7 is none of the three named ones and gets the
// Polish text.
TEST_F(Keychain, MissingPasswordSaysWhereToEnterIt) {
  struct Case {
    std::uint8_t language;
    // The German row looks up its text from the English one and expects the English text itself if
    // there is no translation.
    std::string text;
  };
  const std::string en = "no password in the keychain: enter it on the account's Account tab in Settings";
  const Case cases[] = {
      {i18n::kPolish, "brak hasła w pęku kluczy: wpisz je w Ustawieniach na karcie Konto tego konta"},
      {i18n::kEnglish, en},
      {i18n::kGerman, std::string(i18n::german_text(en).value_or(en))},
      {7, "brak hasła w pęku kluczy: wpisz je w Ustawieniach na karcie Konto tego konta"},
  };
  for (const auto& c : cases) {
    i18n::set_ui_language(c.language);
    // Nothing was written to this test's new in-memory store, so account 5 has no entry.
    auto pw = keychain_password_get(5, "default");
    ASSERT_FALSE(pw.ok());
    EXPECT_EQ(pw.error().kind(), ErrorKind::Msg);
    EXPECT_EQ(pw.error().text(), c.text) << int(c.language);
  }
}

// The profile id is looked up again at each call, not remembered from the first: switching from b3
// to default changes the password read for the same account 12 from "b" to "d".
TEST_F(Keychain, WithoutAProfileIdTheCurrentOneIsUsedAtTheCall) {
  ASSERT_TRUE(platform::credential_store().write("pl.velmora.quillmar", "imap-12", "d").ok());
  ASSERT_TRUE(platform::credential_store().write("pl.velmora.quillmar", "imap-12@b3", "b").ok());
  store::current_profile_id_set("b3");
  EXPECT_EQ(credential_entry("imap-12").value().name, "imap-12@b3");
  EXPECT_EQ(keychain_password_get(12).value_or(""), "b");
  store::current_profile_id_set("default");
  EXPECT_EQ(keychain_password_get(12).value_or(""), "d");
  store::current_profile_id_set("");
  EXPECT_EQ(keychain_password_get(12).value_or(""), "d");
}

// Settings and password of one account come from one profile: the profile whose database the
// Store held when the settings were read.
TEST_F(Keychain, LoginReadKeepsSettingsAndPasswordTogether) {
  ASSERT_TRUE(platform::credential_store().write("pl.velmora.quillmar", "imap-1", "default-secret").ok());
  ASSERT_TRUE(platform::credential_store().write("pl.velmora.quillmar", "imap-1@b3", "b3-secret").ok());
  test::TempDir dir;
  store::Store store;
  // The store holds no connection yet, so the login read fails even though a password for account
  // 1 is already in the keychain.
  auto locked = account_imap_login_get(store, 1);
  ASSERT_FALSE(locked.ok());
  EXPECT_EQ(locked.error().kind(), ErrorKind::Msg) << "profile is locked";

  struct Case {
    const char* profile;
    const char* host;
    const char* password;
  };
  // Both rounds use the same Store and the same account id 1. The second one would fail if the
  // host or the password of the first profile were kept.
  for (const Case& c : {Case{"default", "imap.default.test", "default-secret"}, Case{"b3", "imap.b3.test", "b3-secret"}}) {
    // Each profile has its own database file in a directory named after it, so the two accounts
    // with id 1 do not collide.
    auto conn = store::open_store(dir / c.profile / "quillmar.db");
    ASSERT_TRUE(conn.ok());
    ASSERT_TRUE(conn->exec(std::string("INSERT INTO accounts (id, name, email, username, imap_host, imap_port,"
                                       " imap_security, smtp_host, smtp_port, smtp_security) VALUES (1, 'n', 'e', 'u', '") +
                           c.host + "', 993, 'tls', 's', 465, 'tls')")
                    .ok());
    // The profile lifecycle's order: take the old connection out, set the id, put the new one in.
    store::store_take(store);
    store::current_profile_id_set(c.profile);
    store::store_put(store, std::move(conn).value());
    // One call returns both halves: for b3 the host must be imap.b3.test and the password
    // b3-secret, never one from each profile.
    auto login = account_imap_login_get(store, 1);
    ASSERT_TRUE(login.ok()) << error_debug(login.error());
    EXPECT_EQ(login->settings.imap_host, c.host);
    EXPECT_EQ(login->password, c.password);
  }
}

// Other credential-store failures stay Keyring errors.
TEST_F(Keychain, OtherFailuresStayKeyringErrors) {
  // A store whose reads fail for a reason other than a missing entry. Writing and removing succeed
  // and do nothing; they are there because the interface requires them.
  class Failing final : public platform::CredentialStore {
   public:
    Result<std::string> read(std::string_view, std::string_view) override {
      return AppError::keyring(KeyringErrorKind::Platform, "the secret service is not running");
    }
    Status write(std::string_view, std::string_view, std::string_view) override { return {}; }
    Status remove(std::string_view, std::string_view) override { return {}; }
  };
  // The in-memory store this replaces is dropped here. The store from before the test is still in
  // previous_, so TearDown can restore it.
  platform::set_credential_store(std::make_unique<Failing>());
  auto pw = keychain_password_get(5, "default");
  ASSERT_FALSE(pw.ok());
  // The kind must stay Keyring: turning this failure into the "no password" message would send the
  // user to retype a password that may well be stored.
  EXPECT_EQ(pw.error().kind(), ErrorKind::Keyring);
}

}  // namespace
}  // namespace torvelle::imap
