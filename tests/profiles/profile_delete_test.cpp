/*
 * Checks that deleting a profile takes its database, its secrets in the credential store and its
 * registry entry, and leaves what belongs to others. The names of the secrets come from rows of
 * the profile's own database, so that file must be read before it is removed; make_db and
 * store_secret set up the two sides. Refusals, failed authentication and an unreadable database
 * must leave everything in place. During each test the credential store is swapped for one in
 * memory, so the system keyring is not touched.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>

#include "i18n/i18n.h"
#include "platform/credential_store.h"
#include "profile_fixture.h"
#include "profiles/password_hash.h"
#include "profiles/profile_commands.h"

namespace torvelle::profiles {
namespace {

// A database with the tables whose rows name secrets (only the columns the delete reads).
void make_db(const std::filesystem::path& path, std::string_view extra_sql = {}) {
  std::filesystem::create_directories(path.parent_path());
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  std::string sql =
      "PRAGMA journal_mode = WAL;"
      "CREATE TABLE accounts (id INTEGER PRIMARY KEY, email TEXT);"
      "CREATE TABLE connectors (id INTEGER PRIMARY KEY, name TEXT);"
      "CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT NOT NULL);";
  sql += extra_sql;
  char* err = nullptr;
  ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
  sqlite3_close(db);
}

// The ids are picked for their edge cases. 12 is inserted before 3 while the expected list has 3
// first, so the order is numeric and not that of the text or the insertion. A model whose id is
// openai leads to ai-openai, a name that is on the list anyway and must appear once.
const char* kTwoAccountsOneConnectorOneModel =
    "INSERT INTO accounts VALUES (12, 'a'), (3, 'b');"
    "INSERT INTO connectors VALUES (5, 'jira');"
    "INSERT INTO settings VALUES ('ai.models', "
    "'[{\"id\":\"m-7\",\"name\":\"M\",\"kind\":\"openai\"},{\"id\":\"openai\",\"name\":\"O\",\"kind\":\"openai\"}]');";

class ProfileDelete : public testing::Test {
 protected:
  void SetUp() override {
    i18n::set_ui_language(i18n::kEnglish);
    // The store is global to the process, so the old one is kept and put back in TearDown;
    // otherwise later tests would go on using this one.
    previous_ = platform::set_credential_store(platform::make_memory_credential_store());
    service_ = platform::credential_service();
  }
  void TearDown() override { platform::set_credential_store(std::move(previous_)); }

  void store_secret(const std::string& entry) {
    ASSERT_TRUE(platform::credential_store().write(service_, entry, "secret of " + entry).ok());
  }
  bool has_secret(const std::string& entry) { return platform::credential_store().read(service_, entry).ok(); }

  test::ProfilesFixture fx{test::registry_of({"Main", "Work", "Home"})};
  Profiles& profiles() { return *fx.profiles; }
  std::filesystem::path db_of(std::string_view id) { return *profile_db_path(profiles(), id); }
  std::unique_ptr<platform::CredentialStore> previous_;
  std::string service_;
};

TEST_F(ProfileDelete, RemovesTheFolderTheSecretsAndTheEntry) {
  make_db(db_of("p00000001"), kTwoAccountsOneConnectorOneModel);
  // Each name ends in @ and the profile id. ai-anthropic, ai-openai and mcp-token are listed
  // whatever the rows say; the others come from the accounts, the connectors and the model list.
  const std::vector<std::string> expected = {"imap-3@p00000001",       "imap-12@p00000001",   "connector-5@p00000001",
                                             "ai-anthropic@p00000001", "ai-openai@p00000001", "ai-m-7@p00000001",
                                             "mcp-token@p00000001"};
  auto names = profile_secret_entries(db_of("p00000001"), "p00000001");
  ASSERT_TRUE(names.ok()) << names.error().text();
  EXPECT_EQ(*names, expected);
  for (const auto& e : expected) store_secret(e);
  // Neighbours that must stay: the same names of other profiles and the shared AI keys.
  for (const auto& e : {"imap-3", "imap-3@p00000002", "shared-ai-m-7", "mcp-token"}) store_secret(e);
  make_db(db_of("p00000002"));

  // The typed name is trimmed before it is compared, though letter case still counts, as the
  // refusals below show.
  ASSERT_TRUE(profile_delete(profiles(), "p00000001", "  Work \n", std::nullopt).ok());
  EXPECT_FALSE(std::filesystem::exists(fx.dir / "profiles" / "p00000001"));
  EXPECT_TRUE(std::filesystem::exists(db_of("p00000002")));
  for (const auto& e : expected) EXPECT_FALSE(has_secret(e)) << e;
  for (const auto& e : {"imap-3", "imap-3@p00000002", "shared-ai-m-7", "mcp-token"}) EXPECT_TRUE(has_secret(e)) << e;
  EXPECT_FALSE(profile_find(profiles(), "p00000001").ok());
  EXPECT_EQ(fx.sink.events(), std::vector<std::string>{"profiles-list-changed"});
  std::ifstream in(fx.dir / "profiles.json");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text.find("p00000001"), std::string::npos);
}

TEST_F(ProfileDelete, RefusalsChangeNothing) {
  make_db(db_of("p00000001"));
  struct Case {
    const char* id;
    const char* confirm;
    const char* expected;
  };
  for (const auto& c :
       {Case{"p00000009", "Work", "no such profile"}, Case{"default", "Main", "switch to another profile first"},
        Case{"p00000001", "work", "to delete the profile, type its name exactly"},
        Case{"p00000001", "", "to delete the profile, type its name exactly"}}) {
    auto st = profile_delete(profiles(), c.id, c.confirm, std::nullopt);
    ASSERT_FALSE(st.ok()) << c.id;
    EXPECT_EQ(st.error().text(), c.expected);
  }
  EXPECT_EQ(profiles().snapshot().profiles.size(), 3u);
  EXPECT_TRUE(std::filesystem::exists(db_of("p00000001")));
  EXPECT_TRUE(fx.sink.events().empty());

  // The only profile is also the active one. The error shows that the count is checked first,
  // since advice to switch would be useless here.
  test::ProfilesFixture single(test::registry_of({"Main"}));
  EXPECT_EQ(profile_delete(*single.profiles, "default", "Main", std::nullopt).error().text(),
            "you can't delete the only profile");
}

TEST_F(ProfileDelete, ProtectedProfileAuthenticatesFirst) {
  make_db(db_of("p00000001"));
  profiles().with_registry([](Registry& r) {
    r.profiles[1].is_protected = true;
    r.profiles[1].password_hash = *password_hash_make("open sesame");
  });
  EXPECT_EQ(profile_delete(profiles(), "p00000001", "Work", AuthInput{"wrong"}).error().text(),
            "incorrect profile password");
  EXPECT_TRUE(std::filesystem::exists(db_of("p00000001")));
  // Without a password the call falls back to system authentication, which the fixture doesn't
  // offer by default; the prompt is recorded even so.
  EXPECT_EQ(profile_delete(profiles(), "p00000001", "Work", std::nullopt).error().text(),
            "system authentication is unavailable: enter the profile password");
  EXPECT_EQ(fx.auth.last_prompt, "delete the profile “Work”");
  EXPECT_TRUE(profile_delete(profiles(), "p00000001", "Work", AuthInput{"open sesame"}).ok());
  EXPECT_FALSE(std::filesystem::exists(db_of("p00000001")));
}

TEST_F(ProfileDelete, DefaultProfileRemovesOnlyItsThreeFiles) {
  profiles().with_registry([](Registry& r) { r.active = "p00000001"; });
  make_db(db_of("default"), "INSERT INTO accounts VALUES (1, 'a');");
  // The default profile lives directly in the data folder, beside profiles.json and the other
  // profiles' folders. Removing the whole folder, as for other ids, would take them along, so only
  // its three database files go, and the backup and the cache stay.
  for (const char* f : {"quillmar.db-wal", "quillmar.db-shm", "attachments-cache/x", "quillmar.db.bak"}) {
    std::filesystem::create_directories((fx.dir / f).parent_path());
    std::ofstream(fx.dir / f) << "x";
  }
  make_db(db_of("p00000001"));
  // The default profile's secrets carry no @ suffix; the same entry with another profile's id must
  // survive.
  store_secret("imap-1");
  store_secret("imap-1@p00000001");
  ASSERT_TRUE(profile_delete(profiles(), "default", "Main", std::nullopt).ok());
  for (const char* f : {"quillmar.db", "quillmar.db-wal", "quillmar.db-shm"})
    EXPECT_FALSE(std::filesystem::exists(fx.dir / f)) << f;
  for (const char* f : {"attachments-cache/x", "quillmar.db.bak", "profiles.json", "profiles/p00000001/quillmar.db"})
    EXPECT_TRUE(std::filesystem::exists(fx.dir / f)) << f;
  EXPECT_FALSE(has_secret("imap-1"));
  EXPECT_TRUE(has_secret("imap-1@p00000001"));
}

TEST_F(ProfileDelete, MissingDatabaseStillDeletesTheEntry) {
  store_secret("mcp-token@p00000001");
  // No database means no names to look up, but a file that is already gone must not block removal
  // of the entry.
  ASSERT_TRUE(profile_delete(profiles(), "p00000001", "Work", std::nullopt).ok());
  EXPECT_FALSE(profile_find(profiles(), "p00000001").ok());
  EXPECT_TRUE(has_secret("mcp-token@p00000001"));  // nothing to name it by
}

TEST_F(ProfileDelete, OlderDatabaseAndUnreadableModelListStillNameWhatTheyCan) {
  // No connectors table yet, and a model list that is not JSON.
  std::filesystem::create_directories(db_of("p00000001").parent_path());
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(db_of("p00000001").c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db,
                         "CREATE TABLE accounts (id INTEGER PRIMARY KEY); INSERT INTO accounts VALUES (4);"
                         "CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT NOT NULL);"
                         "INSERT INTO settings VALUES ('ai.models', '[{\"id\":');",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  // Each source fails on its own: the missing table adds nothing, the broken list adds no models,
  // and account 4 and the fixed names still come through.
  auto names = profile_secret_entries(db_of("p00000001"), "p00000001");
  ASSERT_TRUE(names.ok()) << names.error().text();
  EXPECT_EQ(*names, (std::vector<std::string>{"imap-4@p00000001", "ai-anthropic@p00000001", "ai-openai@p00000001",
                                              "mcp-token@p00000001"}));
}

TEST_F(ProfileDelete, UnreadableDatabaseStopsBeforeAnythingIsRemoved) {
  // Without the names its secrets would stay in the keyring with nothing left to find them by.
  std::filesystem::create_directories(db_of("p00000001").parent_path());
  // These 4096 bytes lack SQLite's file header, so opening may succeed but reading fails. A file
  // that exists and can't be read stops the deletion, unlike a missing one.
  std::ofstream(db_of("p00000001")) << std::string(4096, 'x');
  store_secret("mcp-token@p00000001");
  auto st = profile_delete(profiles(), "p00000001", "Work", std::nullopt);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().kind(), ErrorKind::Db);
  EXPECT_TRUE(std::filesystem::exists(db_of("p00000001")));
  EXPECT_TRUE(has_secret("mcp-token@p00000001"));
  EXPECT_TRUE(profile_find(profiles(), "p00000001").ok());
  EXPECT_TRUE(fx.sink.events().empty());
}

TEST_F(ProfileDelete, IdsThatCouldLeaveTheProfilesFolderAreNeverUsedAsPaths) {
  // Only reachable in memory (the reader refuses such files), e.g. from a future caller's bug.
  std::filesystem::create_directories(fx.dir / "profiles" / "keep");
  std::ofstream(fx.dir / "profiles" / "keep" / "quillmar.db") << "x";
  // As path parts the first three would lead to the profiles folder itself, its parent and the
  // folder above that. The last has nine characters like a real id, so checking the length alone
  // would let it through.
  for (const char* bad : {"", "..", "../..", "p0000000/"}) {
    // The name typed below is the entry's own, so the refusal can't come from the confirmation.
    profiles().with_registry(
        [&](Registry& r) { r.profiles.push_back(test::make_profile(bad, std::string("X") + bad)); });
    auto st = profile_delete(profiles(), bad, std::string("X") + bad, std::nullopt);
    EXPECT_FALSE(st.ok()) << bad;
    EXPECT_FALSE(profile_db_path(profiles(), bad).ok()) << bad;
  }
  EXPECT_TRUE(std::filesystem::exists(fx.dir / "profiles" / "keep" / "quillmar.db"));
  EXPECT_TRUE(std::filesystem::exists(fx.dir.path()));
}

}  // namespace
}  // namespace torvelle::profiles
