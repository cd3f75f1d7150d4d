// Account connection settings from the database, credential-store entry names, the password read
// with its missing-entry message.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>

#include "i18n/i18n.h"
#include "imap/imap_settings.h"
#include "platform/credential_store.h"

namespace torvelle::imap {
namespace {

class AccountSettings : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK);
    exec(
        "CREATE TABLE accounts (id INTEGER PRIMARY KEY, name TEXT NOT NULL, email TEXT NOT NULL, username TEXT NOT NULL,"
        " imap_host TEXT NOT NULL, imap_port INTEGER NOT NULL, imap_security TEXT NOT NULL);");
  }
  void TearDown() override { sqlite3_close(db_); }
  void exec(const char* sql) {
    char* err = nullptr;
    ASSERT_EQ(sqlite3_exec(db_, sql, nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
  }
  sqlite3* db_ = nullptr;
};

TEST_F(AccountSettings, ReadsTheRowUnchanged) {
  exec("INSERT INTO accounts VALUES (12, 'n', 'e', 'jan@example.test', 'imap.example.test', 993, 'TLS');");
  auto s = account_imap_settings_get(db_, 12);
  ASSERT_TRUE(s.ok()) << error_debug(s.error());
  EXPECT_EQ(s->imap_host, "imap.example.test");
  EXPECT_EQ(s->imap_port, 993);
  EXPECT_EQ(s->imap_security, "TLS") << "refused at connect time, not here";
  EXPECT_EQ(s->username, "jan@example.test");
}

TEST_F(AccountSettings, BadRowsAreDbErrors) {
  exec(
      "INSERT INTO accounts VALUES (1, 'n', 'e', 'u', 'h', 70000, 'tls');"
      "INSERT INTO accounts VALUES (2, 'n', 'e', 'u', 'h', -1, 'tls');"
      "INSERT INTO accounts VALUES (3, 'n', 'e', 'u', 'h', '993x', 'tls');"
      "INSERT INTO accounts VALUES (4, 'n', 'e', 'u', 'h', 993.5, 'tls');"
      "INSERT INTO accounts VALUES (5, 'n', 'e', 'u', x'6869', 993, 'tls');"
      "INSERT INTO accounts VALUES (6, 'n', 'e', 'u', 'h', 65535, 'tls');");
  struct Case {
    std::int64_t id;
    int code;
  };
  for (const Case& c : {Case{1, AppError::kWrongType}, Case{2, AppError::kWrongType}, Case{3, AppError::kWrongType},
                        Case{4, AppError::kWrongType}, Case{5, AppError::kWrongType}, Case{99, AppError::kNoRow}}) {
    auto s = account_imap_settings_get(db_, c.id);
    ASSERT_FALSE(s.ok()) << c.id;
    EXPECT_EQ(s.error().kind(), ErrorKind::Db) << c.id;
    EXPECT_EQ(s.error().db_code(), c.code) << c.id;
  }
  auto top = account_imap_settings_get(db_, 6);
  ASSERT_TRUE(top.ok());
  EXPECT_EQ(top->imap_port, 65535);
}

class Keychain : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = platform::set_credential_store(platform::make_memory_credential_store());
    ::unsetenv("QUILLMAR_DATA_DIR");
    saved_language_ = i18n::ui_language();
  }
  void TearDown() override {
    platform::set_credential_store(std::move(previous_));
    ::unsetenv("QUILLMAR_DATA_DIR");
    i18n::set_ui_language(saved_language_);
  }
  std::unique_ptr<platform::CredentialStore> previous_;
  std::uint8_t saved_language_ = 0;
};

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
  auto dev = credential_entry("imap-12", "default");
  ASSERT_TRUE(dev.ok());
  EXPECT_EQ(dev->service, "pl.velmora.quillmar.dev");
}

// Two profiles each hold a password for their account 1: each read gets its own profile's, so a
// profile switch between reading the settings and the password cannot mix them up.
TEST_F(Keychain, PasswordComesFromTheGivenProfile) {
  ASSERT_TRUE(platform::credential_store().write("pl.velmora.quillmar", "imap-1", "default-secret").ok());
  ASSERT_TRUE(platform::credential_store().write("pl.velmora.quillmar", "imap-1@b3", "b3-secret").ok());
  EXPECT_EQ(keychain_password_get(1, "default").value_or(""), "default-secret");
  EXPECT_EQ(keychain_password_get(1, "b3").value_or(""), "b3-secret");
  ::setenv("QUILLMAR_DATA_DIR", "/tmp/x", 1);
  EXPECT_FALSE(keychain_password_get(1, "default").ok()) << "the development service is another store";
}

TEST_F(Keychain, MissingPasswordSaysToAddTheAccountAgain) {
  struct Case {
    std::uint8_t language;
    std::string text;
  };
  const std::string en = "no password in the keychain: add the account again";
  const Case cases[] = {
      {i18n::kPolish, "brak hasła w pęku kluczy: dodaj konto ponownie"},
      {i18n::kEnglish, en},
      {i18n::kGerman, std::string(i18n::german_text(en).value_or(en))},
      {7, "brak hasła w pęku kluczy: dodaj konto ponownie"},
  };
  for (const auto& c : cases) {
    i18n::set_ui_language(c.language);
    auto pw = keychain_password_get(5, "default");
    ASSERT_FALSE(pw.ok());
    EXPECT_EQ(pw.error().kind(), ErrorKind::Msg);
    EXPECT_EQ(pw.error().text(), c.text) << int(c.language);
  }
}

// Other credential-store failures stay Keyring errors.
TEST_F(Keychain, OtherFailuresStayKeyringErrors) {
  class Failing final : public platform::CredentialStore {
   public:
    Result<std::string> read(std::string_view, std::string_view) override {
      return AppError::keyring(KeyringErrorKind::Platform, "the secret service is not running");
    }
    Status write(std::string_view, std::string_view, std::string_view) override { return {}; }
    Status remove(std::string_view, std::string_view) override { return {}; }
  };
  platform::set_credential_store(std::make_unique<Failing>());
  auto pw = keychain_password_get(5, "default");
  ASSERT_FALSE(pw.ok());
  EXPECT_EQ(pw.error().kind(), ErrorKind::Keyring);
}

}  // namespace
}  // namespace torvelle::imap
