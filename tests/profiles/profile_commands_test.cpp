/*
 * Runs the commands that list, read, update and protect profiles against a fixture with two
 * profiles, a fake system authenticator and a recorder of events. Tests prepare state by writing
 * to the registry directly, call a command, then look at the returned view, the stored entry, the
 * number of authentication calls and the emitted events. A successful update or protection change
 * announces one list event, while a refusal leaves the entry and the events as they were. The
 * argument readers turn JSON into the inputs of these commands and leave the range rules to them.
 */
#include "profiles/profile_commands.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "i18n/i18n.h"
#include "profile_fixture.h"
#include "profiles/password_hash.h"
#include "profiles/profile_view.h"

namespace torvelle::profiles {
namespace {

using platform::SystemAuthResult;

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class ProfileCommands : public testing::Test {
 protected:
  // The tests compare whole error texts, which depend on the language in use, so it is set before
  // each one.
  void SetUp() override { i18n::set_ui_language(i18n::kEnglish); }
  test::ProfilesFixture fx{test::registry_of({"Main", "Work"})};
  Profiles& profiles() { return *fx.profiles; }
  // Returns a copy, so an entry taken before a command can be compared with one taken after it.
  ProfileMeta entry(std::string_view id) { return *profile_find(profiles(), id); }
  // Changes the registry without going through the commands: no authentication and no event, so
  // the counts a test checks later come only from the command it calls. A hash of nullopt gives a
  // protected profile without a password.
  void protect(std::string_view id, std::optional<std::string> hash, std::uint32_t auto_lock = 5) {
    profiles().with_registry([&](Registry& r) {
      for (auto& p : r.profiles)
        if (p.id == id) p.is_protected = true, p.password_hash = hash, p.auto_lock_minutes = auto_lock;
    });
  }
};

TEST_F(ProfileCommands, ListAndCurrentShowViewsWithoutTheHash) {
  protect("p00000001", *password_hash_make("abcd"));
  auto list = to_json(profile_list(profiles()));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["active"], true);
  EXPECT_EQ(list[1]["active"], false);
  EXPECT_EQ(list[1]["hasPassword"], true);
  EXPECT_EQ(list[0]["lastUsedAt"], nullptr);
  std::vector<std::string> keys;
  for (const auto& [k, v] : list[1].items()) keys.push_back(k);
  // Comparing the keys in order catches a new field as well as a missing one, so anything added to
  // the view has to be allowed here first.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "color", "emoji", "protected", "hasPassword", "askAtStart",
                                            "autoLockMinutes", "createdAt", "lastUsedAt", "active"}));
  // The stored hash starts with $argon2id, so this search would find it under any key.
  EXPECT_EQ(list.dump().find("argon2"), std::string::npos);

  auto current = profile_current(profiles());
  ASSERT_TRUE(current.ok());
  auto j = to_json(*current);
  EXPECT_EQ(j["profile"]["id"], "default");
  EXPECT_EQ(j["locked"], true);
  EXPECT_EQ(j["systemAuth"], nullptr);
  fx.auth.method = "Fingerprint";
  profiles().locked = false;
  j = to_json(*profile_current(profiles()));
  EXPECT_EQ(j["systemAuth"], "Fingerprint");
  EXPECT_EQ(j["locked"], false);
  EXPECT_TRUE(fx.sink.events().empty());
}

TEST_F(ProfileCommands, CurrentFailsWhenTheActiveIdNamesNoEntry) {
  profiles().with_registry([](Registry& r) { r.active = "p12345678"; });
  EXPECT_EQ(profile_current(profiles()).error().text(), "no such profile");
}

TEST_F(ProfileCommands, NameRule) {
  EXPECT_EQ(*profile_name_check(profiles(), "  Dom\t", std::nullopt), "Dom");
  const std::string forty(40, 'a');
  // Forty times ą is 80 bytes in UTF-8, so the limit of 40 has to count characters, not bytes.
  std::string forty_accented;
  for (int i = 0; i < 40; ++i) forty_accented += "ą";
  EXPECT_TRUE(profile_name_check(profiles(), forty, std::nullopt).ok());
  EXPECT_TRUE(profile_name_check(profiles(), forty_accented, std::nullopt).ok());
  // The third value holds a no-break space between two spaces; it must trim to nothing and so
  // count as empty.
  for (const auto& bad : std::vector<std::optional<std::string>>{std::nullopt, "", " \u00a0 ", forty + "a"})
    EXPECT_EQ(profile_name_check(profiles(), bad, std::nullopt).error().text(),
              "the profile name must be 1 to 40 characters");
  EXPECT_EQ(profile_name_check(profiles(), "WORK", std::nullopt).error().text(),
            "a profile with this name already exists");
  // The last argument is the profile being renamed, which is left out of the duplicate search;
  // without that, Work could not become WORK.
  EXPECT_EQ(*profile_name_check(profiles(), "WORK", "p00000001"), "WORK");
}

struct WeakenCase {
  const char* name;
  bool ask_at_start_before;
  std::uint32_t before;
  ProfilePatch patch;
  bool asks;
};

void PrintTo(const WeakenCase& c, std::ostream* os) { *os << c.name; }

class ProfileUpdateWeakening : public ProfileCommands, public testing::WithParamInterface<WeakenCase> {};

TEST_P(ProfileUpdateWeakening, AsksOnlyWhenProtectionGetsWeaker) {
  const auto& c = GetParam();
  protect("p00000001", std::nullopt, c.before);
  profiles().with_registry([&](Registry& r) { r.profiles[1].ask_at_start = c.ask_at_start_before; });
  // Any question now ends in a refusal, and no password is stored, so a patch that goes through
  // proves that nobody was asked.
  fx.auth.result = SystemAuthResult::failed("no");
  auto r = profile_update(profiles(), "p00000001", c.patch, std::nullopt);
  EXPECT_EQ(fx.auth.verify_calls.load(), c.asks ? 1 : 0);
  EXPECT_EQ(r.ok(), !c.asks);
  if (c.asks) {
    EXPECT_EQ(r.error().text(), "identity not confirmed: no");
    EXPECT_EQ(entry("p00000001").auto_lock_minutes, c.before);
    EXPECT_EQ(fx.auth.last_prompt, "change the protection of the profile “Work”");
    EXPECT_TRUE(fx.sink.events().empty());
  }
}

ProfilePatch lock(std::uint32_t minutes) {
  ProfilePatch p;
  p.auto_lock_minutes = minutes;
  return p;
}
ProfilePatch ask(bool v) {
  ProfilePatch p;
  p.ask_at_start = v;
  return p;
}
ProfilePatch rename(const char* n) {
  ProfilePatch p;
  p.name = n;
  p.color = "#fff";
  p.emoji = "🙂";
  return p;
}

// Zero is the smallest number but stands for never locking, so a plain comparison would get two
// cases wrong: 5 to 0 loosens the protection and must ask, while 0 to 5 tightens it and must not.
// Settings that stay equal don't ask, nor does a new name, colour or emoji.
INSTANTIATE_TEST_SUITE_P(Cases, ProfileUpdateWeakening,
                         testing::Values(WeakenCase{"FiveToTen", true, 5, lock(10), true},
                                         WeakenCase{"FiveToNever", true, 5, lock(0), true},
                                         WeakenCase{"NeverToFive", true, 0, lock(5), false},
                                         WeakenCase{"TenToFive", true, 10, lock(5), false},
                                         WeakenCase{"Unchanged", true, 5, lock(5), false},
                                         WeakenCase{"AskAtStartOff", true, 5, ask(false), true},
                                         WeakenCase{"AskAtStartAlreadyOff", false, 5, ask(false), false},
                                         WeakenCase{"AskAtStartOn", false, 5, ask(true), false},
                                         WeakenCase{"RenameAndColour", true, 5, rename("Praca"), false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProfileCommands, UpdateAppliesTheChangeWritesAndAnnounces) {
  ProfilePatch patch;
  patch.name = "  work ";  // its own name in other letter case
  patch.emoji = "😀😁😂🤣😃";
  patch.auto_lock_minutes = 1440;
  patch.ask_at_start = false;
  // Switching off the start question can demand a confirmation on a protected profile. This one is
  // unprotected, so the wrong password passed along makes no difference.
  auto view = profile_update(profiles(), "p00000001", patch, AuthInput{"wrong"});
  ASSERT_TRUE(view.ok()) << view.error().text();
  EXPECT_EQ(view->name, "work");
  EXPECT_EQ(view->emoji, "😀😁😂🤣");
  EXPECT_EQ(view->auto_lock_minutes, 1440u);
  EXPECT_FALSE(view->active);
  EXPECT_EQ(fx.auth.verify_calls.load(), 0);  // unprotected: never asks
  EXPECT_EQ(fx.sink.events(), std::vector<std::string>{"profiles-list-changed"});
  EXPECT_TRUE(fx.sink.all_payloads_null());
  auto on_disk = registry_parse(read_file(fx.dir / "profiles.json"));
  EXPECT_EQ(on_disk->profiles[1].name, "work");

  EXPECT_EQ(profile_update(profiles(), "p00000001", lock(1441), std::nullopt).error().text(),
            "auto-lock: at most 1440 minutes");
  EXPECT_EQ(profile_update(profiles(), "p00000009", {}, std::nullopt).error().text(), "no such profile");
  EXPECT_EQ(profile_update(profiles(), "p00000001", rename("MAIN"), std::nullopt).error().text(),
            "a profile with this name already exists");
  // The three refusals above added no event. The empty patch below still counts as an update and
  // announces itself.
  EXPECT_EQ(fx.sink.events().size(), 1u);
  EXPECT_TRUE(profile_update(profiles(), "p00000001", {}, std::nullopt).ok());
  EXPECT_EQ(fx.sink.events().size(), 2u);
}

TEST_F(ProfileCommands, ArgumentReaders) {
  auto patch = [](const char* args) { return profile_patch_read(Json::parse(args), "patch"); };
  // null and unknown keys are tolerated: color reads as unset and x is skipped. The minutes are
  // the largest unsigned 32-bit value, far over 1440, because the reader checks only that the
  // number fits its type and leaves the limit to the update.
  auto p = patch(R"({"patch":{"name":"A","color":null,"autoLockMinutes":4294967295,"x":1}})");
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(*p->name, "A");
  EXPECT_FALSE(p->color);
  EXPECT_EQ(*p->auto_lock_minutes, 4294967295u);
  // 4294967296 is 2^32; cut down to 32 bits it would turn into 0, which means never lock, so it
  // has to be an error.
  for (const char* bad : {R"({"patch":{"autoLockMinutes":4294967296}})", R"({"patch":{"autoLockMinutes":-1}})",
                          R"({"patch":{"autoLockMinutes":1.5}})", R"({"patch":{"askAtStart":1}})",
                          R"({"patch":{"name":5}})", R"({"patch":[]})", R"({})"})
    EXPECT_FALSE(patch(bad).ok()) << bad;
  EXPECT_NE(patch(R"({"patch":{"autoLockMinutes":-1}})").error().text().find("autoLockMinutes"), std::string::npos);

  auto protection = [](const char* args) { return protection_input_read(Json::parse(args), "input"); };
  // A missing password and a null one differ: absent keeps the stored one, null removes it, and a
  // string sets a new one. A reader that treated the first two alike could wipe a password when
  // only the switch changes.
  EXPECT_EQ(protection(R"({"input":{"protected":true,"password":null}})")->password, ProtectionInput::Password::Remove);
  EXPECT_EQ(protection(R"({"input":{"protected":false}})")->password, ProtectionInput::Password::Keep);
  auto set = protection(R"({"input":{"protected":true,"password":"abcd"}})");
  EXPECT_EQ(set->password, ProtectionInput::Password::Set);
  EXPECT_EQ(set->new_password, "abcd");
  for (const char* bad : {R"({"input":{}})", R"({"input":{"protected":"yes"}})", R"({"input":{"protected":null}})",
                          R"({"input":{"protected":true,"password":4}})"})
    EXPECT_FALSE(protection(bad).ok()) << bad;
}

struct ProtectionCase {
  const char* name;
  bool had_hash;
  bool system_method;
  bool protect;
  ProtectionInput::Password password;
  const char* new_password;
  const char* expected_error;  // "" for success
  bool has_password_after;
};

void PrintTo(const ProtectionCase& c, std::ostream* os) { *os << c.name; }

class ProfileSetProtection : public ProfileCommands, public testing::WithParamInterface<ProtectionCase> {};

TEST_P(ProfileSetProtection, ResultingState) {
  const auto& c = GetParam();
  const std::string old_hash = *password_hash_make("old!");
  if (c.had_hash) profiles().with_registry([&](Registry& r) { r.profiles[1].password_hash = old_hash; });
  if (c.system_method) fx.auth.method = "Fingerprint";
  ProtectionInput in;
  in.is_protected = c.protect;
  in.password = c.password;
  in.new_password = c.new_password;
  auto before = entry("p00000001");
  auto r = profile_set_protection(profiles(), "p00000001", in, std::nullopt);
  auto after = entry("p00000001");
  if (*c.expected_error) {
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), c.expected_error);
    // Whole entries are compared, so a refused change can't leave half its fields behind, such as
    // the switch on without a password.
    EXPECT_EQ(after, before);
    EXPECT_TRUE(fx.sink.events().empty());
    return;
  }
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(fx.auth.verify_calls.load(), 0);  // an unprotected profile is never asked
  EXPECT_EQ(r->is_protected, c.protect);
  EXPECT_EQ(r->has_password, c.has_password_after);
  if (c.password == ProtectionInput::Password::Set) {
    EXPECT_TRUE(password_hash_verify(c.new_password, *after.password_hash));
  }
  if (c.password == ProtectionInput::Password::Keep && c.had_hash) {
    // Keep must leave the very same string; a new hash of the same password would differ through
    // its salt.
    EXPECT_EQ(*after.password_hash, old_hash);
  }
  EXPECT_EQ(fx.sink.events(), std::vector<std::string>{"profiles-list-changed"});
}

using PW = ProtectionInput::Password;
constexpr const char* kNoSystem = "this computer has no Touch ID or Windows Hello: set a profile password";

// Turning protection on needs something left to unlock with: a password or a system method.
// OnRemovingPasswordNoSystem starts with a hash but would end with neither, so it fails, while
// OnSystemOnly may drop its hash. The minimum of 4 counts characters: ąęść passes with 4
// characters in 8 bytes, and abc fails with 3. Turning protection off has no such need, so the
// password may stay, go or be newly stored.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProfileSetProtection,
    testing::Values(ProtectionCase{"OnWithFourCharacters", false, false, true, PW::Set, "abcd", "", true},
                    ProtectionCase{"OnWithFourAccentedLetters", false, false, true, PW::Set, "ąęść", "", true},
                    ProtectionCase{"OnWithFourEmoji", false, false, true, PW::Set, "🔑🔒🔓🗝", "", true},
                    ProtectionCase{"ThreeCharactersFail", false, false, true, PW::Set, "abc",
                                   "the profile password must have at least 4 characters", false},
                    ProtectionCase{"OnKeepingTheOldPassword", true, false, true, PW::Keep, "", "", true},
                    ProtectionCase{"OnWithoutPasswordNoSystem", false, false, true, PW::Keep, "", kNoSystem, false},
                    ProtectionCase{"OnRemovingPasswordNoSystem", true, false, true, PW::Remove, "", kNoSystem, false},
                    ProtectionCase{"OnSystemOnly", true, true, true, PW::Remove, "", "", false},
                    ProtectionCase{"OffKeepsThePassword", true, false, false, PW::Keep, "", "", true},
                    ProtectionCase{"OffRemovesThePassword", true, false, false, PW::Remove, "", "", false},
                    ProtectionCase{"OffStoresANewPassword", false, false, false, PW::Set, "abcd", "", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProfileCommands, ProtectedProfileAlwaysAsksFirst) {
  protect("p00000001", *password_hash_make("right"));
  ProtectionInput in;
  in.is_protected = true;
  in.password = PW::Set;
  in.new_password = "newer";
  // The old password guards the change itself: after a wrong one the stored hash still matches
  // "right", so the new password was not written.
  auto r = profile_set_protection(profiles(), "p00000001", in, AuthInput{"wrong"});
  EXPECT_EQ(r.error().text(), "incorrect profile password");
  EXPECT_TRUE(password_hash_verify("right", *entry("p00000001").password_hash));
  r = profile_set_protection(profiles(), "p00000001", in, AuthInput{"right"});
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_TRUE(password_hash_verify("newer", *entry("p00000001").password_hash));
  // The active profile's protection changes emit only the list event.
  in.password = PW::Keep;
  // default is the active profile in this fixture. The wrong attempt above announced nothing, so
  // the two events expected below stand for the two successful calls.
  protect("default", *password_hash_make("main"));
  ASSERT_TRUE(profile_set_protection(profiles(), "default", in, AuthInput{"main"}).ok());
  EXPECT_EQ(fx.sink.events(), (std::vector<std::string>{"profiles-list-changed", "profiles-list-changed"}));
}

}  // namespace
}  // namespace torvelle::profiles
