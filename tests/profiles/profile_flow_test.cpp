/*
 * Runs profile creation, id drawing, opening of the active store, protection and deletion against
 * a temporary data directory, and checks the returned view, the registry in memory, the list on
 * disk, the databases and the recorded events against each other. The ProfileCreate tests run on a
 * fixed clock so that timestamps compare exactly. ProfileLifecycle runs one scenario per
 * credential backend: SetUp swaps the process-wide store, and TearDown removes the test's entries
 * before putting the old one back.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <fstream>

#include "i18n/i18n.h"
#include "platform/credential_store.h"
#include "platform/secret_service.h"
#include "profile_fixture.h"
#include "profiles/active_store.h"
#include "profiles/profile_commands.h"
#include "store/migrations.h"
#include "store/settings.h"
#include "store/store.h"

namespace torvelle::profiles {
namespace {

// Member order matters: clock must exist before scoped refers to it, and both come before fx, so
// the fixture is built with the fixed time in place and is destroyed first.
class ProfileCreate : public testing::Test {
 protected:
  // Error texts are compared in English below, so the process-wide language is set before each
  // test.
  void SetUp() override { i18n::set_ui_language(i18n::kEnglish); }
  test::FixedClock clock{1712000000};
  runtime::ScopedClock scoped{clock};
  test::ProfilesFixture fx{test::registry_of({"Main"})};
  Profiles& profiles() { return *fx.profiles; }
};

TEST_F(ProfileCreate, NewProfileHasItsDatabaseBeforeItIsListed) {
  ProfilePatch input;
  // The spaces around the name must be trimmed, giving "Praca" in the view.
  input.name = "  Praca  ";
  auto view = profile_create(profiles(), input);
  ASSERT_TRUE(view.ok()) << view.error().text();
  EXPECT_TRUE(profile_id_valid(view->id));
  EXPECT_NE(view->id, "default");
  EXPECT_EQ(view->name, "Praca");
  EXPECT_EQ(view->color, "#16a34a");  // palette position 1: one profile before it
  EXPECT_EQ(view->emoji, "");
  EXPECT_FALSE(view->is_protected);
  EXPECT_FALSE(view->has_password);
  EXPECT_TRUE(view->ask_at_start);
  EXPECT_EQ(view->auto_lock_minutes, 0u);
  EXPECT_EQ(view->created_at, 1712000000);
  EXPECT_FALSE(view->last_used_at);
  EXPECT_FALSE(view->active);
  EXPECT_EQ(fx.sink.events(), std::vector<std::string>{"profiles-list-changed"});

  auto path = fx.dir / "profiles" / view->id / "quillmar.db";
  // Opens the file directly under the folder named after the id, without going through Profiles,
  // so the schema version and ai.mode are read from the database itself.
  auto conn = store::open_store(path);
  ASSERT_TRUE(conn.ok()) << conn.error().text();
  EXPECT_EQ(*store::schema_version(*conn), store::kSchemaVersion);
  EXPECT_EQ(**store::settings_get(*conn, "ai.mode"), "shared");
  // The new entry is appended after "default", and creating it doesn't switch the active profile.
  auto on_disk = registry_load(fx.dir.path());
  ASSERT_TRUE(on_disk.ok());
  ASSERT_EQ(on_disk->profiles.size(), 2u);
  EXPECT_EQ(on_disk->profiles[1].id, view->id);
  EXPECT_EQ(on_disk->active, "default");
}

TEST_F(ProfileCreate, InputFieldsAndPaletteByCount) {
  ProfilePatch input;
  input.name = "A";
  // An empty colour that was given explicitly is kept; only an absent colour takes one from the
  // palette.
  input.color = "";
  input.emoji = "😀😁😂🤣😃";
  input.ask_at_start = false;
  input.auto_lock_minutes = 5000;  // no upper limit here
  auto a = profile_create(profiles(), input);
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(a->color, "");
  EXPECT_EQ(a->emoji, "😀😁😂🤣😃");
  EXPECT_FALSE(a->ask_at_start);
  EXPECT_EQ(a->auto_lock_minutes, 5000u);
  ProfilePatch b;
  b.name = "B";
  // Two profiles exist by now, Main and A, so B takes palette position 2; A counts although its
  // own colour is empty.
  EXPECT_EQ(profile_create(profiles(), b)->color, "#9333ea");

  ProfilePatch dup;
  // Names are compared without regard to case, so "main" collides with "Main".
  dup.name = "main";
  EXPECT_EQ(profile_create(profiles(), dup).error().text(), "a profile with this name already exists");
  EXPECT_EQ(profile_create(profiles(), {}).error().text(), "the profile name must be 1 to 40 characters");
  // Main, A and B: the two refused calls added no entry.
  EXPECT_EQ(profiles().snapshot().profiles.size(), 3u);
}

TEST_F(ProfileCreate, IdIsDrawnAgainWhileTakenByAnEntryOrALeftoverFolder) {
  profiles().with_registry([](Registry& r) { r.profiles.push_back(test::make_profile("p0a0b0c0d", "X")); });
  std::filesystem::create_directories(fx.dir / "profiles" / "p01020304");
  // The first draw spells p0a0b0c0d, which the registry already lists; the second spells
  // p01020304, which has only a folder; the third, pdeadbeef, is free.
  std::deque<std::array<std::uint8_t, 4>> draws = {{0x0a, 0x0b, 0x0c, 0x0d}, {1, 2, 3, 4}, {0xde, 0xad, 0xbe, 0xef}};
  // Hands out one scripted draw per call, so the id has to be settled within three calls.
  RandomSource scripted = [&](std::span<std::uint8_t> out) -> Status {
    std::copy(draws.front().begin(), draws.front().end(), out.begin());
    draws.pop_front();
    return {};
  };
  auto id = profile_id_draw(profiles(), scripted);
  ASSERT_TRUE(id.ok());
  EXPECT_EQ(*id, "pdeadbeef");
  // An empty queue shows that both taken ids caused another draw.
  EXPECT_TRUE(draws.empty());
}

TEST_F(ProfileCreate, OpenActiveProfileStoreInstallsTheDatabaseAndRecordsTheOpen) {
  ProfilePatch input;
  input.name = "Praca";
  auto view = profile_create(profiles(), input);
  ASSERT_TRUE(view.ok());
  store::Store store;
  // Moves the clock 500 seconds past the creation time, so the times recorded by the open can't be
  // mistaken for created_at.
  clock.set(1712000500);
  ASSERT_TRUE(open_active_profile_store(profiles(), store, view->id).ok());
  EXPECT_FALSE(profiles().locked.load());
  EXPECT_EQ(profiles().last_activity.load(), 1712000500);
  EXPECT_EQ(profiles().active_id(), view->id);
  EXPECT_EQ(profile_find(profiles(), view->id)->last_used_at, 1712000500);
  EXPECT_EQ(store::current_profile_id(), view->id);
  auto guard = store::store_lock(store);
  ASSERT_TRUE(guard.ok());
  EXPECT_EQ(**store::settings_get(guard->conn(), "ai.mode"), "shared");
  // Releases the store before it is opened and locked again below.
  guard->unlock();
  EXPECT_EQ(registry_load(fx.dir.path())->active, view->id);

  EXPECT_EQ(open_active_profile_store(profiles(), store, "p99999999").error().text(), "no such profile");
  EXPECT_TRUE(store::store_lock(store).ok());  // an unknown id changes nothing
}

TEST_F(ProfileCreate, FailedOpenLeavesTheStoreEmpty) {
  store::Store store;
  // Puts a working database into the store first; otherwise an empty store after the failed open
  // would prove nothing.
  ASSERT_TRUE(open_active_profile_store(profiles(), store, "default").ok());
  // The id is registered so that the lookup succeeds and the failure comes from the database file.
  profiles().with_registry([](Registry& r) { r.profiles.push_back(test::make_profile("p00000042", "Broken")); });
  std::filesystem::create_directories(fx.dir / "profiles" / "p00000042");
  // The temporary stream closes at the end of the statement, so all 4096 bytes, which form no
  // valid database, are on disk before the open.
  std::ofstream(fx.dir / "profiles" / "p00000042" / "quillmar.db") << std::string(4096, 'x');
  EXPECT_FALSE(open_active_profile_store(profiles(), store, "p00000042").ok());
  // Unlike an unknown id, a failed open takes the previous database out of the store, yet the
  // active id stays as it was.
  EXPECT_FALSE(store::store_lock(store).ok());
  EXPECT_EQ(profiles().active_id(), "default");
}

enum class Backend { Memory, SecretService };
// GoogleTest finds this by argument-dependent lookup and prints the backend's name in its
// messages.
void PrintTo(Backend b, std::ostream* os) { *os << (b == Backend::Memory ? "Memory" : "SecretService"); }

// Create, protect and delete a profile that has accounts, a connector, a model and secrets.
class ProfileLifecycle : public testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    i18n::set_ui_language(i18n::kEnglish);
    // The development service name, so a developer's installed program never sees these.
    setenv("QUILLMAR_DATA_DIR", fx.dir.path().c_str(), 1);
    // The memory backend needs no outside service, so this variant isn't skipped.
    if (GetParam() == Backend::Memory) {
      previous_ = platform::set_credential_store(platform::make_memory_credential_store());
      return;
    }
    std::string why;
    // Skipping here bypasses the test body, but TearDown still runs, with previous_ empty and
    // nothing in cleanup_.
    if (!platform::secret_service_available(&why)) GTEST_SKIP() << "no Secret Service: " << why;
    auto backend = platform::make_secret_service_credential_store();
    ASSERT_TRUE(backend.ok()) << backend.error().text();
    previous_ = platform::set_credential_store(std::move(backend).value());
  }
  // Entries are removed while the test's backend is still installed and the data directory
  // variable is still set, so the removals reach the same store and service name as the writes.
  void TearDown() override {
    for (const auto& e : cleanup_) (void)platform::credential_store().remove(platform::credential_service(), e);
    // previous_ is null when SetUp stopped before the swap; then there is nothing to restore.
    if (previous_) platform::set_credential_store(std::move(previous_));
    unsetenv("QUILLMAR_DATA_DIR");
  }
  void store_secret(const std::string& entry) {
    // Recorded before the write, so that TearDown tries to remove the entry even if the write
    // reports a failure.
    cleanup_.push_back(entry);
    ASSERT_TRUE(platform::credential_store().write(platform::credential_service(), entry, "s3cret-" + entry).ok());
  }
  bool has_secret(const std::string& entry) {
    return platform::credential_store().read(platform::credential_service(), entry).ok();
  }

  test::ProfilesFixture fx{test::registry_of({"Main"})};
  std::unique_ptr<platform::CredentialStore> previous_;
  std::vector<std::string> cleanup_;
};

TEST_P(ProfileLifecycle, CreateProtectDelete) {
  auto& profiles = *fx.profiles;
  ProfilePatch input;
  input.name = "Klient";
  auto view = profile_create(profiles, input);
  ASSERT_TRUE(view.ok()) << view.error().text();
  const std::string id = view->id;
  const auto folder = fx.dir / "profiles" / id;
  {
    // The inner scope closes this connection before the profile is protected and its folder
    // deleted.
    auto conn = store::open_store(folder / "quillmar.db");
    ASSERT_TRUE(conn.ok());
    for (const char* sql :
         {"INSERT INTO accounts (id, name, email, username, imap_host, imap_port, imap_security, smtp_host, "
          "smtp_port, smtp_security) VALUES (7, 'a', 'a@x', 'a', '127.0.0.1', 143, 'none', '127.0.0.1', 25, 'none'),"
          " (8, 'b', 'b@x', 'b', '127.0.0.1', 143, 'none', '127.0.0.1', 25, 'none')",
          "INSERT INTO connectors (id, kind, name) VALUES (2, 'rest', 'tasks')"})
      ASSERT_TRUE(store::execute(*conn, sql).ok()) << sql;
    ASSERT_TRUE(store::settings_set(*conn, "ai.models", R"([{"id":"local-1","name":"L","kind":"openai"}])").ok());
  }
  // These match the rows inserted above: accounts 7 and 8, connector 2 and the model local-1, plus
  // two providers and the token. Each ends in "@" and the profile id.
  const std::vector<std::string> secrets = {"imap-7@" + id,       "imap-8@" + id,    "connector-2@" + id,
                                            "ai-anthropic@" + id, "ai-openai@" + id, "ai-local-1@" + id,
                                            "mcp-token@" + id};
  for (const auto& e : secrets) store_secret(e);
  // Contains the id but lacks the "@" suffix, while the next entry has the same account number
  // under p00000000. Deletion must leave both, so matching on part of a name would fail here.
  const std::string shared = "shared-ai-torvelle-test-" + id;
  const std::string other_profile = "imap-7@p" + std::string(8, '0');
  store_secret(shared);
  store_secret(other_profile);

  ProtectionInput protect;
  protect.is_protected = true;
  protect.password = ProtectionInput::Password::Set;
  protect.new_password = "tajne";
  // No current credentials are passed, because the profile isn't protected yet.
  auto protected_view = profile_set_protection(profiles, id, protect, std::nullopt);
  ASSERT_TRUE(protected_view.ok()) << protected_view.error().text();
  EXPECT_TRUE(protected_view->is_protected && protected_view->has_password);

  // A wrong password must be refused before anything is removed; the folder and the first secret
  // are checked right after.
  EXPECT_EQ(profile_delete(profiles, id, "Klient", AuthInput{"wrong"}).error().text(), "incorrect profile password");
  EXPECT_TRUE(std::filesystem::exists(folder));
  EXPECT_TRUE(has_secret(secrets[0]));

  ASSERT_TRUE(profile_delete(profiles, id, "Klient", AuthInput{"tajne"}).ok());
  EXPECT_FALSE(std::filesystem::exists(folder));
  for (const auto& e : secrets) EXPECT_FALSE(has_secret(e)) << e;
  EXPECT_TRUE(has_secret(shared));
  EXPECT_TRUE(has_secret(other_profile));
  EXPECT_EQ(profiles.snapshot().profiles.size(), 1u);
  EXPECT_EQ(profiles.active_id(), "default");
  // One event each for creation, protection and the successful deletion; the refused deletion
  // emits none.
  EXPECT_EQ(fx.sink.events(), std::vector<std::string>(3, "profiles-list-changed"));
}

// The last argument names the variants, so the tests end in /Memory and /SecretService instead of
// an index.
INSTANTIATE_TEST_SUITE_P(Backends, ProfileLifecycle, testing::Values(Backend::Memory, Backend::SecretService),
                         [](const auto& info) { return info.param == Backend::Memory ? "Memory" : "SecretService"; });

}  // namespace
}  // namespace torvelle::profiles
