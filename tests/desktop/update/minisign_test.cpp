// Signatures made by the minisign program itself, with keys made in the test: what verifies, and
// what a tampered package, comment, key or manifest can no longer pass.
#include "desktop/update/minisign.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "i18n/i18n.h"
#include "lib/base64.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace torvelle::update {
namespace {

// A missing file gives an empty string, which then fails where it is parsed or verified.
std::string minisign_slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void minisign_spit(const std::filesystem::path& p, std::string_view text) {
  std::ofstream out(p, std::ios::binary);
  out << text;
}

// The failures are compared in English.
class UpdateVersions : public ::testing::Test {
 protected:
  UpdateVersions() { i18n::set_ui_language(i18n::kEnglish); }
  // Puts the process-wide language back for the tests that run afterwards.
  ~UpdateVersions() override { i18n::set_ui_language(i18n::kPolish); }
};

// Only the tests on this fixture need the minisign program; those on UpdateVersions alone run
// without it.
class MinisignTest : public UpdateVersions {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists("/usr/bin/minisign")) GTEST_SKIP() << "minisign is not installed";
    make_key("a");
    make_key("b");
    minisign_spit(dir_ / "package", "the package's bytes\n");
  }

  void make_key(const std::string& name) {
    // -W leaves the secret key without a password, so neither this run nor a later signing waits
    // for input.
    auto r = test::run_command({"/usr/bin/minisign", "-G", "-W", "-p", (dir_ / (name + ".pub")).string(), "-s",
                                (dir_ / (name + ".sec")).string()});
    ASSERT_TRUE(r.ok() && r->exit_code == 0) << (r.ok() ? r->err : error_debug(r.error()));
  }

  // The signature file of `file` by key `name` with `trusted` as its trusted comment.
  std::string sign(const std::string& name, const std::string& trusted, bool legacy = false,
                   const std::string& file = "package") {
    std::vector<std::string> argv = {"/usr/bin/minisign", "-S"};
    // By default minisign signs a hash of the file; -l signs the file's bytes directly. The
    // verifier has to accept both kinds.
    if (legacy) argv.push_back("-l");
    for (const std::string& a : {std::string("-s"), (dir_ / (name + ".sec")).string(), std::string("-m"),
                                 (dir_ / file).string(), std::string("-x"), (dir_ / "sig").string(),
                                 std::string("-t"), trusted}) {
      argv.push_back(a);
    }
    auto r = test::run_command(argv);
    EXPECT_TRUE(r.ok() && r->exit_code == 0) << (r.ok() ? r->err : error_debug(r.error()));
    // The next call overwrites this file, so callers get its text and can hold several signatures
    // at once.
    return minisign_slurp(dir_ / "sig");
  }

  MinisignKey key(const std::string& name) { return minisign_key_from_setting(base64_encode(minisign_slurp(dir_ / (name + ".pub")))).value(); }

  test::TempDir dir_{"torvelle-minisign"};
};

// The setting wraps the whole key file, comment line included, in base64, while minisign_key_parse
// takes the file's plain text. Both must give the same key id.
TEST_F(MinisignTest, KeySettingIsTheKeyFileInBase64) {
  const std::string setting = base64_encode(minisign_slurp(dir_ / "a.pub"));
  auto parsed = minisign_key_from_setting(setting);
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(parsed->key_id, minisign_key_parse(minisign_slurp(dir_ / "a.pub"))->key_id);
  EXPECT_FALSE(minisign_key_from_setting("not base64 at all!").ok());
  // The base64 itself is valid, but it decodes to 3 bytes, and a minisign public key takes 42.
  EXPECT_FALSE(minisign_key_parse("untrusted comment: x\nAAAA\n").ok());
}

TEST_F(MinisignTest, PrehashedAndLegacySignaturesVerifyWithTheirTrustedComment) {
  const std::string package = minisign_slurp(dir_ / "package");
  for (bool legacy : {false, true}) {
    auto trusted = minisign_verify(key("a"), package, sign("a", "version:1.2.0 file:torvelle-1.2.0", legacy));
    ASSERT_TRUE(trusted.ok()) << legacy << " " << error_display(trusted.error());
    // Success returns the trusted comment, which is where the signed version and file name are
    // read from.
    EXPECT_EQ(*trusted, "version:1.2.0 file:torvelle-1.2.0");
  }
}

TEST_F(MinisignTest, TamperedPackageCommentOrKeyFails) {
  const std::string package = minisign_slurp(dir_ / "package");
  const std::string sig = sign("a", "version:1.2.0 file:torvelle-1.2.0");
  std::string altered_comment = sig;
  // Only the first match changes, the version field of the trusted comment. The package signature
  // stays valid, so the failure has to come from the second signature, which covers the comment.
  altered_comment.replace(altered_comment.find("1.2.0"), 5, "9.9.9");
  struct Case {
    std::string name;
    MinisignKey key;
    std::string data;
    std::string sig;
    std::string error;
  };
  MinisignKey same_id_other_key = key("b");
  // With the id of "a" but the key of "b", the id comparison passes and only the signature check
  // itself can refuse.
  same_id_other_key.key_id = key("a").key_id;
  const Case cases[] = {
      {"changed package", key("a"), package + "x", sig, "the package signature does not match"},
      {"other key id", key("b"), package, sig, "the signature was made with another key"},
      {"other key under the same id", same_id_other_key, package, sig, "the package signature does not match"},
      {"changed trusted comment", key("a"), package, altered_comment, "the trusted comment signature does not match"},
      {"cut signature file", key("a"), package, sig.substr(0, sig.size() / 2), "invalid signature file"},
  };
  for (const Case& c : cases) {
    auto r = minisign_verify(c.key, c.data, c.sig);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(error_display(r.error()), c.error) << c.name;
  }
}

TEST_F(UpdateVersions, OnlyStrictlyNewerDottedVersionsCount) {
  const std::tuple<std::string_view, std::string_view, bool> cases[] = {
      {"0.1.34", "0.1.33", true}, {"0.2", "0.1.33", true},  {"1.10.0", "1.9.3", true}, {"0.1.33", "0.1.33", false},
      {"0.1.33.0", "0.1.33", false}, {"0.1.32", "0.1.33", false}, {"0.1.x", "0.1.33", false}, {"", "0.1.33", false},
      {"-1.0", "0.1", false},     {"1..2", "0.1", false},
  };
  for (const auto& [candidate, running, want] : cases) EXPECT_EQ(version_newer(candidate, running), want) << candidate;
}

// The signed version and file must both match what the manifest offers, and the version must be
// newer than the running one. This stops an old, genuinely signed package from being offered under
// a higher number.
TEST_F(UpdateVersions, APackageInstallsOnlyAsTheVersionItWasSignedAs) {
  const std::string trusted = "timestamp:1 version:0.2.0 file:torvelle-0.2.0";
  EXPECT_TRUE(update_package_acceptable(trusted, "0.2.0", "torvelle-0.2.0", "0.1.33").ok());
  const std::tuple<std::string, std::string, std::string, std::string> refused[] = {
      {"an older package offered under a newer number", "0.3.0", "torvelle-0.2.0",
       "the package was signed as another version"},
      {"another file", "0.2.0", "torvelle-0.2.1", "the package was signed as another version"},
      {"not newer than the running one", "0.2.0", "torvelle-0.2.0", "this version is not newer than the installed one"},
  };
  for (const auto& [name, version, file, error] : refused) {
    // The last row matches its signature in full, so only a running version of 0.2.0 can cause its
    // refusal.
    const std::string running = name == "not newer than the running one" ? "0.2.0" : "0.1.33";
    auto st = update_package_acceptable(trusted, version, file, running);
    ASSERT_FALSE(st.ok()) << name;
    EXPECT_EQ(error_display(st.error()), error) << name;
  }
  // A comment without a version field is refused, even though 0.2.0 is newer than 0.1.
  EXPECT_FALSE(update_package_acceptable("timestamp:1 file:torvelle-0.2.0", "0.2.0", "torvelle-0.2.0", "0.1").ok());
  EXPECT_EQ(trusted_field("a:1\tversion:2 b:3", "version"), "2");
  // Field names must match whole, so the "version:2" inside "subversion:2" is not found. Spaces
  // and tabs both separate fields.
  EXPECT_EQ(trusted_field("subversion:2", "version"), std::nullopt);
}

}  // namespace
}  // namespace torvelle::update
