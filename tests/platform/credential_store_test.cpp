/*
 * Runs one set of checks on two credential stores, one in memory and one on the Secret Service, so
 * both must keep the same contract: a secret is found by service and entry together, comes back
 * byte for byte, and its absence is an error of its own kind. Tests write under a random service
 * name and TearDown removes the entries, since a keyring outlives the run. Two further tests cover
 * naming and the choice of store; they change environment variables and put them back.
 */
#include "platform/credential_store.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "platform/secret_service.h"

namespace torvelle::platform {
namespace {

// A service name of this test run only, so entries of a developer's own keyring are never
// touched and parallel runs do not meet.
std::string test_service() {
  std::random_device rd;
  return "pl.velmora.quillmar.test-" + std::to_string(rd()) + std::to_string(rd());
}

enum class Backend { Memory, SecretService };
// GoogleTest finds this by argument-dependent lookup and prints the name in its messages instead
// of raw bytes.
void PrintTo(Backend b, std::ostream* os) { *os << (b == Backend::Memory ? "Memory" : "SecretService"); }

class CredentialStoreContract : public testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    if (GetParam() == Backend::Memory) {
      store_ = make_memory_credential_store();
      return;
    }
    std::string why;
    if (!secret_service_available(&why)) GTEST_SKIP() << "no Secret Service: " << why;
    auto store = make_secret_service_credential_store();
    ASSERT_TRUE(store.ok()) << store.error().text();
    store_ = std::move(store).value();
  }
  void TearDown() override {
    // TearDown still runs after a skipped or failed SetUp, when there is no store.
    if (!store_) return;
    // An entry name used in a new test must be added here, or it stays in the keyring. Tests write
    // different entries, so the result of a removal is ignored.
    for (const char* e : {"imap-1", "imap-1@p0000abcd", "mcp-token", "empty"}) (void)store_->remove(service_, e);
    (void)store_->remove(other_service_, "imap-1");
  }

  std::unique_ptr<CredentialStore> store_;
  // Members initialise in order of declaration, so service_ must stay above other_service_, which
  // is built from it.
  std::string service_ = test_service();
  std::string other_service_ = service_ + ".dev";
};

TEST_P(CredentialStoreContract, WriteReadReplaceRemove) {
  EXPECT_TRUE(store_->read(service_, "imap-1").error().is_keyring_no_entry());
  ASSERT_TRUE(store_->write(service_, "imap-1", "pa$$ wörd 🔑").ok());
  EXPECT_EQ(*store_->read(service_, "imap-1"), "pa$$ wörd 🔑");
  ASSERT_TRUE(store_->write(service_, "imap-1", "second").ok());
  EXPECT_EQ(*store_->read(service_, "imap-1"), "second");
  ASSERT_TRUE(store_->remove(service_, "imap-1").ok());
  EXPECT_TRUE(store_->read(service_, "imap-1").error().is_keyring_no_entry());
  // Removing an entry that is gone is an error, not a quiet success.
  auto again = store_->remove(service_, "imap-1");
  ASSERT_FALSE(again.ok());
  EXPECT_TRUE(again.error().is_keyring_no_entry());
}

TEST_P(CredentialStoreContract, ServiceAndEntryBothAddressTheSecret) {
  ASSERT_TRUE(store_->write(service_, "imap-1", "default profile").ok());
  ASSERT_TRUE(store_->write(service_, "imap-1@p0000abcd", "other profile").ok());
  ASSERT_TRUE(store_->write(other_service_, "imap-1", "development").ok());
  EXPECT_EQ(*store_->read(service_, "imap-1"), "default profile");
  EXPECT_EQ(*store_->read(service_, "imap-1@p0000abcd"), "other profile");
  EXPECT_EQ(*store_->read(other_service_, "imap-1"), "development");
  ASSERT_TRUE(store_->remove(service_, "imap-1").ok());
  EXPECT_EQ(*store_->read(other_service_, "imap-1"), "development");
  // “imap-1@p0000abcd” is still stored here, so this shows that entry names match whole, not by
  // prefix.
  EXPECT_TRUE(store_->read(service_, "imap").error().is_keyring_no_entry());
}

TEST_P(CredentialStoreContract, KeepsTheExactBytes) {
  // The explicit length takes in the zero byte; without it the string would end after a. The 0xff
  // byte is not valid UTF-8.
  const std::string secret("a\0b\n\xff", 5);
  ASSERT_TRUE(store_->write(service_, "mcp-token", secret).ok());
  EXPECT_EQ(*store_->read(service_, "mcp-token"), secret);
  ASSERT_TRUE(store_->write(service_, "empty", "").ok());
  EXPECT_EQ(*store_->read(service_, "empty"), "");
}

INSTANTIATE_TEST_SUITE_P(Backends, CredentialStoreContract, testing::Values(Backend::Memory, Backend::SecretService),
                         [](const auto& info) { return info.param == Backend::Memory ? "Memory" : "SecretService"; });

TEST(CredentialNames, EntryNamesAndService) {
  EXPECT_EQ(keychain_entry_name("imap-12", "default"), "imap-12");
  EXPECT_EQ(keychain_entry_name("imap-12", ""), "imap-12");
  EXPECT_EQ(keychain_entry_name("imap-12", "p0000abcd"), "imap-12@p0000abcd");
  // “default” is matched by exact case, so “Default” counts as another profile.
  EXPECT_EQ(keychain_entry_name("mcp-token", "Default"), "mcp-token@Default");
  EXPECT_EQ(shared_ai_entry_name("m1"), "shared-ai-m1");

  // The value is copied because setenv may invalidate the pointer; old is then just tested for
  // null, to tell unset from empty. The variable being set, even to nothing, selects the .dev
  // service.
  const char* old = std::getenv("QUILLMAR_DATA_DIR");
  std::string saved = old ? old : "";
  unsetenv("QUILLMAR_DATA_DIR");
  EXPECT_EQ(credential_service(), "pl.velmora.quillmar");
  setenv("QUILLMAR_DATA_DIR", "", 1);
  EXPECT_EQ(credential_service(), "pl.velmora.quillmar.dev");
  if (old)
    setenv("QUILLMAR_DATA_DIR", saved.c_str(), 1);
  else
    unsetenv("QUILLMAR_DATA_DIR");
}

TEST(CredentialStoreChoice, FallsBackToMemoryWithAReason) {
  std::string why;
  bool available = secret_service_available(&why);
  auto choice = choose_credential_store();
  ASSERT_TRUE(choice.store);
  // Holds on machines with and without a Secret Service: the choice must agree with the probe.
  EXPECT_EQ(choice.persistent, available);
  EXPECT_EQ(choice.fallback_reason.empty(), available);

  // Without any session bus address the probe never tries to start or autolaunch one.
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::string saved_bus = bus ? bus : "", saved_runtime = runtime ? runtime : "";
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  unsetenv("XDG_RUNTIME_DIR");
  auto fallback = choose_credential_store();
  // Restored before the assertions, because a failed ASSERT_TRUE leaves the test at once.
  if (bus) setenv("DBUS_SESSION_BUS_ADDRESS", saved_bus.c_str(), 1);
  if (runtime) setenv("XDG_RUNTIME_DIR", saved_runtime.c_str(), 1);
  EXPECT_FALSE(fallback.persistent);
  EXPECT_NE(fallback.fallback_reason.find("session bus"), std::string::npos) << fallback.fallback_reason;
  ASSERT_TRUE(fallback.store->write("s", "e", "v").ok());
  EXPECT_EQ(*fallback.store->read("s", "e"), "v");
}

}  // namespace
}  // namespace torvelle::platform
