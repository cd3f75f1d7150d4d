// account_add with its live login test against Dovecot.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "api/accounts.h"
#include "i18n/i18n.h"
#include "imap/imap_settings.h"
#include "lib/events.h"
#include "platform/credential_store.h"
#include "store/sqlite.h"
#include "store/store.h"
#include "support/dovecot.h"
#include "support/temp_dir.h"
#include "sync/sync_state.h"

namespace torvelle::api {
namespace {

using torvelle::test::DovecotServer;

class RefusingStore : public platform::CredentialStore {
 public:
  Result<std::string> read(std::string_view, std::string_view) override {
    return AppError::keyring(KeyringErrorKind::NoEntry, "none");
  }
  Status write(std::string_view, std::string_view, std::string_view) override {
    return AppError::keyring(KeyringErrorKind::Platform, "the keyring is locked");
  }
  Status remove(std::string_view, std::string_view) override { return {}; }
};

class AccountAdd : public ::testing::Test {
 protected:
  AccountAdd() : dir_("torvelle-add") {
    auto c = store::open_store(dir_ / "quillmar.db");
    EXPECT_TRUE(c.ok());
    store::store_put(store_, std::move(c).value());
    previous_ = platform::set_credential_store(platform::make_memory_credential_store());
    i18n::set_ui_language(i18n::kEnglish);
  }
  ~AccountAdd() override {
    i18n::set_ui_language(i18n::kPolish);
    platform::set_credential_store(std::move(previous_));
    store::store_take(store_);
  }
  static DovecotServer& server() { return torvelle::test::shared_dovecot(); }
  AccountInput input() {
    AccountInput in;
    in.name = "  Biuro ";
    in.email = " biuro@example.com\t";
    in.username = " " + server().user() + " ";
    in.password = server().password();
    in.imap_host = " 127.0.0.1 ";
    in.imap_port = server().imap_port();
    in.imap_security = "none";
    in.smtp_host = " smtp.example.com ";
    in.smtp_port = 587;
    in.smtp_security = "starttls";
    return in;
  }
  std::int64_t count(std::string_view sql) {
    auto g = store::store_lock(store_);
    return *store::query_one<std::int64_t>(g->conn(), sql);
  }

  torvelle::test::TempDir dir_;
  store::Store store_;
  SyncState sync_;
  std::unique_ptr<platform::CredentialStore> previous_;
};

TEST_F(AccountAdd, AnUnknownSecurityTypeIsRefusedBeforeAnyConnection) {
  for (const char* bad : {"TLS", " tls", "ssl"}) {
    auto in = input();
    in.imap_port = 1;  // nothing listens there: the refusal must come first
    in.smtp_security = bad;
    auto r = account_add(store_, sync_, in);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(error_display(r.error()), std::string("unknown security type: ") + bad);
  }
  EXPECT_EQ(count("SELECT count(*) FROM accounts"), 0);
}

TEST_F(AccountAdd, ARefusedLoginStoresNothing) {
  auto in = input();
  in.password += "x";
  auto r = account_add(store_, sync_, in);
  ASSERT_FALSE(r.ok());
  const std::string text = error_display(r.error());
  EXPECT_EQ(text.rfind("Couldn't sign in to 127.0.0.1: ", 0), 0u) << text;
  EXPECT_NE(text.find("Check the server address, user name, and password."), std::string::npos);
  EXPECT_EQ(text.find(in.password), std::string::npos);
  EXPECT_EQ(count("SELECT count(*) FROM accounts"), 0);
  EXPECT_FALSE(sync_.now_signal.pending());
}

TEST_F(AccountAdd, AnAcceptedLoginStoresTheAccountItsFoldersAndItsPassword) {
  auto r = account_add(store_, sync_, input());
  ASSERT_TRUE(r.ok()) << error_display(r.error());
  const Json& a = *r;
  EXPECT_EQ(a["name"], "Biuro");
  EXPECT_EQ(a["email"], "biuro@example.com");
  EXPECT_EQ(a["username"], server().user());
  EXPECT_EQ(a["imapHost"], "127.0.0.1");
  EXPECT_EQ(a["smtpHost"], "smtp.example.com");
  EXPECT_EQ(a["aiApply"], "review");
  EXPECT_EQ(a["folders"][0]["path"], "INBOX");
  EXPECT_EQ(a["folders"][0]["mode"], "full");
  EXPECT_GE(a["folders"].size(), 6u);  // INBOX and the special-use folders
  const std::int64_t id = a["id"];
  EXPECT_EQ(*imap::keychain_password_get(id), server().password());
  EXPECT_TRUE(sync_.now_signal.pending());
  // The password is nowhere in the database.
  auto g = store::store_lock(store_);
  auto dump = store::query_one<std::string>(g->conn(),
                                            "SELECT name || email || username || imap_host || smtp_host || signature "
                                            "|| instructions FROM accounts");
  EXPECT_EQ(dump->find(server().password()), std::string::npos);
}

TEST_F(AccountAdd, ACredentialStoreThatRefusesTheSecretUndoesTheAccount) {
  platform::set_credential_store(std::make_unique<RefusingStore>());
  auto r = account_add(store_, sync_, input());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(error_display(r.error()), "keychain: the keyring is locked");
  EXPECT_EQ(count("SELECT count(*) FROM accounts"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM folders"), 0);
  EXPECT_FALSE(sync_.now_signal.pending());
}

}  // namespace
}  // namespace torvelle::api
