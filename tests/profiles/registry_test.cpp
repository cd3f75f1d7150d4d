/*
 * Checks how the profile list is parsed, serialised, loaded, repaired and written. The parser and
 * serialiser tests work on strings alone; the load tests put files into a temporary directory and
 * go through registry_load or profiles_open. The later write tests change a registry held by a
 * ProfilesFixture and compare the disk with its snapshot. The UI language and the shared AI
 * settings are process-wide, so tests that check them first set them or load a file that does.
 */
#include "profiles/registry.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "i18n/i18n.h"
#include "profile_fixture.h"
#include "profiles/profiles.h"

namespace torvelle::profiles {
namespace {

// Binary mode keeps the bytes unchanged for exact comparison. A file that can't be opened gives an
// empty string, which then fails the caller's checks.
std::string registry_read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Replaces any earlier content, and the stream closes on return, so the loader sees the complete
// text.
void write_file(const std::filesystem::path& p, std::string_view text) {
  std::ofstream out(p, std::ios::binary);
  out << text;
}

// Holds just the four required keys; leaving out any one of them is a refusal case below.
const std::string kEntry = R"({"id":"default","name":"A","color":"#000","createdAt":1})";

// Wraps one entry in an otherwise valid file, so a refusal can only come from the entry.
std::string with_entry(std::string_view entry) {
  return std::string(R"({"version":1,"active":"default","profiles":[)") + std::string(entry) + "]}";
}

// The name becomes part of the test name, so it must be unique and made of characters GoogleTest
// allows there.
struct Refusal {
  const char* name;
  std::string text;
};
// Prints the short name in test listings and failures instead of the contents of the struct.
void PrintTo(const Refusal& c, std::ostream* os) { *os << c.name; }

class RegistryRefuses : public testing::TestWithParam<Refusal> {};

// One bad value must refuse the whole text; the parser doesn't drop the bad entry and keep the
// rest.
TEST_P(RegistryRefuses, TheWholeFile) {
  auto r = registry_parse(GetParam().text);
  EXPECT_FALSE(r.ok()) << GetParam().text;
}

// Most cases break a single rule. 4294967296 is 2^32, one more than 32 unsigned bits hold. 1.0 and
// 1e0 equal 1 but aren't written as integers. emoji and protected refuse null, although
// passwordHash and lastUsedAt accept it. p1234ABCD has the right length and fails only on upper
// case. The last case uses ordinary escapes instead of a raw string because \xC3 must be a real
// byte: it opens a two-byte UTF-8 sequence that the closing quote cuts short.
INSTANTIATE_TEST_SUITE_P(
    Cases, RegistryRefuses,
    testing::Values(
        Refusal{"NotJson", "{version:1}"}, Refusal{"Empty", ""},
        Refusal{"ByteOrderMark", "\xEF\xBB\xBF" + with_entry(kEntry)},
        Refusal{"TrailingText", with_entry(kEntry) + " x"},
        Refusal{"TwoObjects", with_entry(kEntry) + with_entry(kEntry)},
        Refusal{"TopLevelArray", "[" + with_entry(kEntry) + "]"},
        Refusal{"VersionString", R"({"version":"1","active":"default","profiles":[]})"},
        Refusal{"VersionNegative", R"({"version":-1,"active":"default","profiles":[]})"},
        Refusal{"VersionTooLarge", R"({"version":4294967296,"active":"default","profiles":[]})"},
        Refusal{"VersionFraction", R"({"version":1.0,"active":"default","profiles":[]})"},
        Refusal{"VersionExponent", R"({"version":1e0,"active":"default","profiles":[]})"},
        Refusal{"MissingVersion", R"({"active":"default","profiles":[]})"},
        Refusal{"MissingActive", R"({"version":1,"profiles":[]})"},
        Refusal{"MissingProfiles", R"({"version":1,"active":"default"})"},
        Refusal{"ProfilesObject", R"({"version":1,"active":"default","profiles":{}})"},
        Refusal{"DuplicateTopKey", R"({"version":1,"version":1,"active":"default","profiles":[]})"},
        Refusal{"DuplicateProfileKey",
                with_entry(R"({"id":"default","name":"A","name":"B","color":"#000","createdAt":1})")},
        Refusal{"DuplicateAppKey",
                R"({"version":1,"active":"default","profiles":[],"app":{"language":"pl","language":"en"}})"},
        Refusal{"MissingColor", with_entry(R"({"id":"default","name":"A","createdAt":1})")},
        Refusal{"MissingId", with_entry(R"({"name":"A","color":"#000","createdAt":1})")},
        Refusal{"MissingName", with_entry(R"({"id":"default","color":"#000","createdAt":1})")},
        Refusal{"MissingCreatedAt", with_entry(R"({"id":"default","name":"A","color":"#000"})")},
        Refusal{"CreatedAtString", with_entry(R"({"id":"default","name":"A","color":"#000","createdAt":"1"})")},
        Refusal{"AutoLockNegative",
                with_entry(R"({"id":"default","name":"A","color":"#000","createdAt":1,"autoLockMinutes":-1})")},
        Refusal{"AutoLockFraction",
                with_entry(R"({"id":"default","name":"A","color":"#000","createdAt":1,"autoLockMinutes":1.5})")},
        Refusal{"EmojiNull", with_entry(R"({"id":"default","name":"A","color":"#000","createdAt":1,"emoji":null})")},
        Refusal{"ProtectedNull",
                with_entry(R"({"id":"default","name":"A","color":"#000","createdAt":1,"protected":null})")},
        Refusal{"ProtectedString",
                with_entry(R"({"id":"default","name":"A","color":"#000","createdAt":1,"protected":"true"})")},
        Refusal{"IdEmpty", with_entry(R"({"id":"","name":"A","color":"#000","createdAt":1})")},
        Refusal{"IdDotDot", with_entry(R"({"id":"..","name":"A","color":"#000","createdAt":1})")},
        Refusal{"IdWithSlash", with_entry(R"({"id":"p1234567/","name":"A","color":"#000","createdAt":1})")},
        Refusal{"IdUpperHex", with_entry(R"({"id":"p1234ABCD","name":"A","color":"#000","createdAt":1})")},
        Refusal{"IdOtherCaseDefault", with_entry(R"({"id":"Default","name":"A","color":"#000","createdAt":1})")},
        Refusal{"AppNull", R"({"version":1,"active":"default","profiles":[],"app":null})"},
        Refusal{"ModelWithoutKind",
                R"({"version":1,"active":"default","profiles":[],"app":{"ai":{"models":[{"id":"m","name":"M"}]}}})"},
        Refusal{"ProviderEntryString",
                R"({"version":1,"active":"default","profiles":[],"app":{"ai":{"providers":{"x":"y"}}}})"},
        Refusal{"LoneSurrogate", with_entry(R"({"id":"default","name":"\ud800","color":"#000","createdAt":1})")},
        Refusal{"InvalidUtf8",
                with_entry("{\"id\":\"default\",\"name\":\"\xC3\",\"color\":\"#000\",\"createdAt\":1}")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RegistryReader, FillsDefaultsForKeysOlderWritersLeftOut) {
  // JSON whitespace before and after the object is accepted, in contrast to the TrailingText case.
  auto r = registry_parse(" \t\r\n" + with_entry(kEntry) + "\n ");
  ASSERT_TRUE(r.ok()) << r.error().text();
  ASSERT_EQ(r->profiles.size(), 1u);
  const auto& p = r->profiles[0];
  EXPECT_EQ(p.emoji, "");
  EXPECT_FALSE(p.is_protected);
  EXPECT_FALSE(p.password_hash);
  EXPECT_TRUE(p.ask_at_start);
  EXPECT_EQ(p.auto_lock_minutes, 0u);
  EXPECT_FALSE(p.last_used_at);
  EXPECT_EQ(r->app, AppSettings{});
}

// Null in an optional app field means the same as leaving the key out, and unknown keys are
// skipped at the top level, in a profile and in app, even when they hold nested values.
TEST(RegistryReader, AcceptsNullsUnknownKeysAndAnyOrder) {
  auto r = registry_parse(R"({
    "app": {"autoUpdate": null, "ai": null, "language": null, "theme": "dark"},
    "profiles": [{"createdAt": -5, "lastUsedAt": null, "passwordHash": null, "extra": {"a": [1, 2]},
                  "color": "", "name": "Ą", "id": "p0a1b2c3d", "autoLockMinutes": 4294967295}],
    "future": [1, {"x": 1}],
    "active": "p0a1b2c3d",
    "version": 7
  })");
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r->version, 7u);
  EXPECT_EQ(r->active, "p0a1b2c3d");
  EXPECT_EQ(r->profiles[0].created_at, -5);
  // 4294967295 is 2^32 - 1, the largest value that fits; the VersionTooLarge case above is one
  // higher.
  EXPECT_EQ(r->profiles[0].auto_lock_minutes, 4294967295u);
  EXPECT_EQ(r->app, AppSettings{});
}

// Provider names are map keys, so a repeated one replaces the earlier value, whereas a repeated
// field name such as "version" refuses the file.
TEST(RegistryReader, LaterProviderWinsAndProvidersAreKeptInByteOrder) {
  auto r = registry_parse(R"({"version":1,"active":"default","profiles":[],"app":{"ai":{
    "providers": {"openai": {"model": "a"}, "Zed": {"baseUrl": "z"}, "openai": {"model": "b"}, "ä": {}},
    "models": [{"id": "m1", "name": "M", "kind": "openai"}]}}})");
  ASSERT_TRUE(r.ok()) << r.error().text();
  const auto& ai = *r->app.ai;
  EXPECT_EQ(ai.provider, "");
  // Four members were given, but "openai" appears twice, which leaves three.
  ASSERT_EQ(ai.providers.size(), 3u);
  EXPECT_EQ(ai.providers.at("openai").model, "b");
  std::vector<std::string> keys;
  for (const auto& [k, v] : ai.providers) keys.push_back(k);
  // Order follows the UTF-8 bytes, not an alphabet: Z is 0x5A, o is 0x6F and ä starts with 0xC3.
  EXPECT_EQ(keys, (std::vector<std::string>{"Zed", "openai", "ä"}));
  EXPECT_EQ(ai.models[0].base_url, "");
}

// Between them, the two profiles and the app settings move each optional field away from its
// default, so a field lost in writing or parsing shows up as a difference.
Registry full_registry() {
  Registry r;
  r.version = 1;
  r.active = "p0000beef";
  auto a = test::make_profile("default", "Główny");
  a.last_used_at = 1700000100;
  auto b = test::make_profile("p0000beef", "Praca 💼");
  b.emoji = "💼";
  b.is_protected = true;
  b.password_hash = "$argon2id$v=19$m=19456,t=2,p=1$c2FsdHNhbHRzYWx0c2FsdA$aGFzaGhhc2hoYXNoaGFzaGhhc2hoYXNoaGFzaGhhc2g";
  b.ask_at_start = false;
  b.auto_lock_minutes = 15;
  r.profiles = {a, b};
  r.app.auto_update = false;
  r.app.language = "de";
  SharedAi ai;
  ai.provider = "anthropic";
  // Inserted ahead of "anthropic" on purpose: the output must follow the key order, not the order
  // of insertion.
  ai.providers["openai"] = {"https://api.example", "gpt"};
  ai.providers["anthropic"] = {"", "claude"};
  // The quotes in the model name make the round trip cover escaping too.
  ai.models.push_back({"m1", "Model \"1\"", "openai", "http://127.0.0.1:8080", "local"});
  r.app.ai = ai;
  return r;
}

TEST(RegistryWriter, WritesTheFixedLayout) {
  // version isn't assigned, so the expected 1 below comes from the default.
  Registry r;
  r.active = "default";
  r.profiles.push_back(test::make_profile("default", "Główny"));
  r.app.ai = SharedAi{"x", {}, {}};
  auto text = registry_serialize(r);
  ASSERT_TRUE(text.ok());
  // Compared byte for byte: two-space indentation and no newline at the end. An unset autoUpdate
  // is written as null, but an unset language is left out, as are empty providers and models.
  EXPECT_EQ(*text, R"({
  "version": 1,
  "active": "default",
  "profiles": [
    {
      "id": "default",
      "name": "Główny",
      "color": "#2563eb",
      "emoji": "",
      "protected": false,
      "passwordHash": null,
      "askAtStart": true,
      "autoLockMinutes": 0,
      "createdAt": 1700000000,
      "lastUsedAt": null
    }
  ],
  "app": {
    "autoUpdate": null,
    "ai": {
      "provider": "x"
    }
  }
})");
  // An empty list stays on one line as [] instead of being spread over several.
  Registry empty;
  empty.active = "default";
  EXPECT_NE(registry_serialize(empty)->find("\"profiles\": [],"), std::string::npos);
}

TEST(RegistryWriter, RoundTripKeepsValuesAndMemberOrder) {
  auto first = registry_serialize(full_registry());
  ASSERT_TRUE(first.ok());
  auto parsed = registry_parse(*first);
  ASSERT_TRUE(parsed.ok()) << parsed.error().text();
  // Equal values alone wouldn't reveal a changed member order, so the text is also compared after
  // a second serialisation.
  EXPECT_EQ(*parsed, full_registry());
  EXPECT_EQ(*registry_serialize(*parsed), *first);
  // Keys in the writer's order, providers by key.
  auto pos = [&](std::string_view key) { return first->find(key); };
  EXPECT_LT(pos("\"version\""), pos("\"active\""));
  EXPECT_LT(pos("\"active\""), pos("\"profiles\""));
  EXPECT_LT(pos("\"profiles\""), pos("\"app\""));
  EXPECT_LT(pos("\"autoUpdate\""), pos("\"ai\""));
  EXPECT_LT(pos("\"ai\""), pos("\"language\""));
  // The colon and brace select the provider keys; the bare words also occur as values, "anthropic"
  // as the chosen provider and "openai" as a model's kind.
  EXPECT_LT(pos("\"anthropic\": {"), pos("\"openai\": {"));
  EXPECT_NE(first->find("Praca 💼"), std::string::npos);  // UTF-8, not escaped
  EXPECT_NE(first->back(), '\n');
}

TEST(RegistryWriter, ReorderedFileIsWrittenInTheFixedOrderAndDropsUnknownKeys) {
  auto parsed = registry_parse(R"({"app":{"language":"pl"},"profiles":[{"createdAt":1,"color":"c","name":"n",
    "id":"default","unknown":true}],"active":"default","version":1})");
  ASSERT_TRUE(parsed.ok());
  // The parser discards the unknown key, so loading and saving such a file loses it.
  auto text = *registry_serialize(*parsed);
  EXPECT_EQ(text.find("unknown"), std::string::npos);
  EXPECT_LT(text.find("\"version\""), text.find("\"app\""));
  // Once in the fixed layout, the text must come through another parse and write unchanged.
  EXPECT_EQ(*registry_serialize(*registry_parse(text)), text);
}

TEST(RegistryWriter, StringThatIsNotUtf8FailsWithTheSerialiserText) {
  Registry r;
  r.active = "default";
  // The byte 0xFF can't occur in UTF-8. make_profile doesn't check the name, so the serialiser is
  // the first to meet it, and it must return an error instead of throwing.
  r.profiles.push_back(test::make_profile("default", "bad \xFF name"));
  auto text = registry_serialize(r);
  ASSERT_FALSE(text.ok());
  EXPECT_EQ(text.error().kind(), ErrorKind::Msg);
  EXPECT_FALSE(text.error().text().empty());
}

// Valid ids are "default" or p followed by exactly eight lower-case hex digits. Ids name folders
// under profiles, so separators and dots must not pass.
TEST(ProfileIds, OnlyTheFormsThisProgramMakes) {
  for (const char* ok : {"default", "p00000000", "p0a1b2c3d", "pffffffff"}) EXPECT_TRUE(profile_id_valid(ok)) << ok;
  // p0000000 has seven digits and p000000000 has nine. The variants with g, the slash in the
  // middle and the newline have the right length, so a length check alone would let them through.
  for (const char* bad : {"", ".", "..", "Default", "p", "p0000000", "p000000000", "p0000000g", "P00000000",
                          "p0000/000", "../p000000", "p0000000\n"})
    EXPECT_FALSE(profile_id_valid(bad)) << bad;
}

// The fixed clock supplies the creation time of a default profile and the suffix of a damaged
// file's new name, so both can be compared exactly.
class RegistryLoad : public testing::Test {
 protected:
  void SetUp() override { i18n::set_ui_language(i18n::kEnglish); }
  test::TempDir dir{"torvelle-registry"};
  test::FixedClock clock{1712345678};
  runtime::ScopedClock scoped{clock};
};

TEST_F(RegistryLoad, MissingFileGivesTheDefaultListAndTheStartWritesIt) {
  // No verifier is needed, because these tests don't unlock a profile.
  auto profiles = profiles_open(dir.path(), nullptr);
  ASSERT_TRUE(profiles.ok()) << profiles.error().text();
  auto r = (*profiles)->snapshot();
  ASSERT_EQ(r.profiles.size(), 1u);
  EXPECT_EQ(r.active, "default");
  EXPECT_EQ(r.profiles[0].id, "default");
  EXPECT_EQ(r.profiles[0].color, "#2563eb");
  EXPECT_EQ(r.profiles[0].created_at, 1712345678);
  // A freshly made default profile counts as used at the moment it is created.
  EXPECT_EQ(r.profiles[0].last_used_at, 1712345678);
  // Profiles start locked; opening a profile's store is what clears the flag.
  EXPECT_TRUE((*profiles)->locked.load());
  EXPECT_EQ((*profiles)->last_activity.load(), 1712345678);
  auto text = registry_read_file(dir / "profiles.json");
  EXPECT_NE(text.find("\"app\": {\n    \"autoUpdate\": null\n  }"), std::string::npos) << text;
  // A finished write must not leave its temporary file behind.
  EXPECT_FALSE(std::filesystem::exists(dir / "profiles.json.tmp"));
}

TEST_F(RegistryLoad, DamagedFileIsMovedAsideAndAFreshListWritten) {
  // Well-formed JSON that lacks color and createdAt: a missing required key counts as damage just
  // as broken syntax does.
  const std::string damaged = R"({"version":1,"active":"default","profiles":[{"id":"default","name":"A"}]})";
  write_file(dir / "profiles.json", damaged);
  auto profiles = profiles_open(dir.path(), nullptr);
  ASSERT_TRUE(profiles.ok());
  // The suffix is the fixed clock's time in seconds.
  auto aside = dir / "profiles.json.uszkodzony-1712345678";
  ASSERT_TRUE(std::filesystem::exists(aside));
  // The old bytes must survive the move unchanged, so that their content can still be recovered.
  EXPECT_EQ(registry_read_file(aside), damaged);
  auto fresh = registry_parse(registry_read_file(dir / "profiles.json"));
  ASSERT_TRUE(fresh.ok());
  ASSERT_EQ(fresh->profiles.size(), 1u);
  EXPECT_EQ(fresh->profiles[0].name, i18n::tr("Główny", "Main"));  // in the system's language
}

TEST_F(RegistryLoad, EmptyListGainsTheDefaultProfileAndActiveIsRepaired) {
  // Two repairs in one load: the empty list gains a default profile, and active, which names no
  // entry, is pointed at it. The version is kept as 3.
  write_file(dir / "profiles.json", R"({"version":3,"active":"p12345678","profiles":[]})");
  auto r = registry_load(dir.path());
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->version, 3u);
  ASSERT_EQ(r->profiles.size(), 1u);
  EXPECT_EQ(r->active, "default");

  // Now the list isn't empty but has no "default" entry, so active moves to the profile that is
  // there.
  write_file(dir / "profiles.json", with_entry(R"({"id":"p00000001","name":"A","color":"#000","createdAt":1})"));
  r = registry_load(dir.path());
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->active, "p00000001");
}

TEST_F(RegistryLoad, ReadErrorOtherThanMissingFailsAndLeavesTheFileAlone) {
  // A directory where the file should be: opening works, reading fails.
  std::filesystem::create_directory(dir / "profiles.json");
  // A marker that shows afterwards whether the directory was moved or replaced.
  write_file(dir / "profiles.json" / "keep", "x");
  auto r = registry_load(dir.path());
  ASSERT_FALSE(r.ok());
  // The Io kind separates an unreadable file from a damaged one; only damage may lead to a fresh
  // list.
  EXPECT_EQ(r.error().kind(), ErrorKind::Io);
  auto profiles = profiles_open(dir.path(), nullptr);
  // Starting with a fresh list here would hide profiles that may still be intact, so the open has
  // to fail.
  EXPECT_FALSE(profiles.ok());
  EXPECT_TRUE(std::filesystem::exists(dir / "profiles.json" / "keep"));
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    EXPECT_EQ(e.path().filename().string().find(".uszkodzony-"), std::string::npos);
}

TEST_F(RegistryLoad, SetsTheUiLanguageFromTheFile) {
  write_file(dir / "profiles.json", R"({"version":1,"active":"default","profiles":[],"app":{"language":"de"}})");
  ASSERT_TRUE(registry_load(dir.path()).ok());
  EXPECT_EQ(i18n::ui_language(), i18n::kGerman);
  // A second language shows that each load sets it anew, not just the first.
  write_file(dir / "profiles.json", R"({"version":1,"active":"default","profiles":[],"app":{"language":"pl"}})");
  ASSERT_TRUE(registry_load(dir.path()).ok());
  EXPECT_EQ(i18n::ui_language(), i18n::kPolish);
}

TEST_F(RegistryLoad, PublishesTheSharedAiSettings) {
  write_file(dir / "profiles.json", R"({"version":1,"active":"default","profiles":[],"app":{"ai":{"provider":"p"}}})");
  ASSERT_TRUE(registry_load(dir.path()).ok());
  ASSERT_TRUE(shared_ai_current());
  EXPECT_EQ(shared_ai_current()->provider, "p");
  // Loading a file without an ai section must clear what the previous load published, or stale
  // settings would stay in use.
  write_file(dir / "profiles.json", R"({"version":1,"active":"default","profiles":[]})");
  ASSERT_TRUE(registry_load(dir.path()).ok());
  EXPECT_FALSE(shared_ai_current());
}

// Eight threads make 25 writes each, 200 in all, through the same data directory.
TEST(RegistryWrite, ConcurrentWritersNeverCollideInTheTemporaryFile) {
  test::ProfilesFixture fx(test::registry_of({"A", "B"}));
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 8; ++t) {
    // t is captured by value because the loop goes on changing it; the other captures are
    // references that stay valid until the joins below.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) {
        // With i below 25, the threads use 0 to 24, 100 to 124 and so on up to 724, so no two
        // changes store the same value.
        fx.profiles->with_registry([&](Registry& r) { r.profiles[1].auto_lock_minutes = t * 100 + i; });
        if (!registry_write(*fx.profiles).ok()) ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  auto on_disk = registry_parse(registry_read_file(fx.dir / "profiles.json"));
  ASSERT_TRUE(on_disk.ok());
  // The change and the write are separate calls, so a writer that saved an older snapshot last
  // would leave the file behind memory and fail here.
  EXPECT_EQ(*on_disk, fx.profiles->snapshot());
}

TEST(RegistryWrite, FailureIsIoAndKeepsTheChangeInMemory) {
  test::ProfilesFixture fx(test::registry_of({"A"}));
  // A directory with something in it occupies the temporary file's path, so the file can't be
  // created there.
  std::filesystem::create_directory(fx.dir / "profiles.json.tmp");
  std::filesystem::create_directory(fx.dir / "profiles.json.tmp" / "x");
  fx.profiles->with_registry([](Registry& r) { r.profiles[0].name = "B"; });
  auto st = registry_write(*fx.profiles);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().kind(), ErrorKind::Io);
  // A failed write doesn't roll the change back; memory and disk differ until a later write
  // succeeds.
  EXPECT_EQ(fx.profiles->snapshot().profiles[0].name, "B");
}

TEST(AppSettings, SaveReplacesPublishesAndWrites) {
  test::ProfilesFixture fx(test::registry_of({"A"}));
  // Edits a copy; the registry changes only through app_settings_save.
  auto settings = app_settings_snapshot(*fx.profiles);
  settings.auto_update = true;
  settings.ai = SharedAi{"anthropic", {}, {}};
  ASSERT_TRUE(app_settings_save(*fx.profiles, settings).ok());
  EXPECT_EQ(app_settings_snapshot(*fx.profiles), settings);
  EXPECT_EQ(shared_ai_current(), settings.ai);
  auto on_disk = registry_parse(registry_read_file(fx.dir / "profiles.json"));
  ASSERT_TRUE(on_disk.ok());
  // The empty providers and models are left out of the file and read back as empty, so the
  // comparison still holds.
  EXPECT_EQ(on_disk->app, settings);
}

TEST(ProfileFind, ExactIdOrNoSuchProfile) {
  i18n::set_ui_language(i18n::kEnglish);
  test::ProfilesFixture fx(test::registry_of({"A", "B"}));
  EXPECT_EQ(profile_find(*fx.profiles, "p00000001")->name, "B");
  // Differs from B's id only in the capital P, so lookup must not ignore case.
  auto missing = profile_find(*fx.profiles, "P00000001");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text(), "no such profile");
  i18n::set_ui_language(i18n::kPolish);
  // The error text follows the language in force when the lookup is made.
  EXPECT_EQ(profile_find(*fx.profiles, "x").error().text(), "nie ma takiego profilu");
}

}  // namespace
}  // namespace torvelle::profiles
