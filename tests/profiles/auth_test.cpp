/*
 * Checks how a profile's password and the system verifier are weighed against each other, and what
 * the user is told when neither lets them in. A table of cases drives profile_authenticate against
 * a two-profile registry with a fake verifier that gives a scripted result and counts its calls.
 * The other tests cover the translated error texts, the platform's real verifier, the reading of
 * the auth argument from JSON and the prompt texts. The UI language outlasts the test that sets
 * it, so tests that compare translated text set it first.
 */
#include "profiles/auth.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "i18n/i18n.h"
#include "profile_fixture.h"
#include "profiles/password_hash.h"

namespace torvelle::profiles {
namespace {

using platform::SystemAuthResult;

// One row of the decision table: the state of the stored profile, what the caller sends, what the
// verifier would answer, and the outcome. If has_hash is set, stored is not looked at.
struct AuthCase {
  const char* name;
  bool is_protected;
  bool has_hash;       // a real hash of "secret"
  // Null leaves the profile's hash as the registry made it. A non-null pointer is stored whatever
  // its text, because the test checks the pointer and not the contents.
  const char* stored;  // a stored hash text instead (when has_hash is false)
  // Nullopt stands for no auth at all and AuthInput{} for one without a password. On a protected
  // profile both are expected to end at the system verifier.
  std::optional<AuthInput> auth;
  SystemAuthResult system;
  const char* expected;  // "" for success
  // An exact count, so a row with 0 also proves that the user saw no system prompt.
  int verify_calls;
};

// The static local is filled at the first call, so rows that need a real hash share one hashing
// run per process.
const std::string& secret_hash() {
  static const std::string hash = *password_hash_make("secret");
  return hash;
}

std::optional<AuthInput> with_password(const char* pw) { return AuthInput{pw}; }

// GoogleTest finds this by argument-dependent lookup and prints the case name in its output
// instead of the raw bytes of the struct.
void PrintTo(const AuthCase& c, std::ostream* os) { *os << c.name; }

class ProfileAuthenticate : public testing::TestWithParam<AuthCase> {};

TEST_P(ProfileAuthenticate, Decides) {
  const auto& c = GetParam();
  i18n::set_ui_language(i18n::kEnglish);
  auto registry = test::registry_of({"Main", "Work"});
  // Index 1 is "Work", which the call below addresses as p00000001. The edits have to come before
  // the registry is moved into the fixture.
  auto& p = registry.profiles[1];
  p.is_protected = c.is_protected;
  if (c.has_hash)
    p.password_hash = secret_hash();
  else if (c.stored)
    p.password_hash = c.stored;
  test::ProfilesFixture fx(std::move(registry));
  fx.auth.result = c.system;

  auto st = profile_authenticate(*fx.profiles, "p00000001", c.auth, "open it");
  if (std::string_view(c.expected).empty()) {
    // The streamed part is evaluated only if the expectation fails, so error() is not read on a
    // success.
    EXPECT_TRUE(st.ok()) << st.error().text();
  } else {
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().kind(), ErrorKind::Msg);
    EXPECT_EQ(st.error().text(), c.expected);
  }
  EXPECT_EQ(fx.auth.verify_calls.load(), c.verify_calls);
  // Without a verifier call there is no prompt from this authentication to compare.
  if (c.verify_calls > 0) {
    EXPECT_EQ(fx.auth.last_prompt, "open it");
  }
}

const SystemAuthResult kVerified = SystemAuthResult::verified();
const SystemAuthResult kUnavailable = SystemAuthResult::unavailable();
// The Polish word stands for the system's own wording. The SystemRefused row expects it unchanged
// inside an English sentence.
const SystemAuthResult kCancelled = SystemAuthResult::failed("anulowano");

// Together the rows fix the order of decisions. An unprotected profile lets any input through. On
// a protected one a given password is judged by the stored hash alone: "Secret" against "secret"
// is refused with 0 verifier calls, although the system would have agreed. Without a password the
// system decides, and if it is unavailable the text depends on whether the profile has a password
// to fall back on.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProfileAuthenticate,
    testing::Values(
        AuthCase{"UnprotectedAcceptsAWrongPassword", false, true, nullptr, with_password("wrong"), kUnavailable, "", 0},
        AuthCase{"UnprotectedAsksNothing", false, false, nullptr, std::nullopt, kUnavailable, "", 0},
        AuthCase{"RightPassword", true, true, nullptr, with_password("secret"), kUnavailable, "", 0},
        AuthCase{"WrongPasswordDoesNotTryTheSystem", true, true, nullptr, with_password("Secret"), kVerified,
                 "incorrect profile password", 0},
        AuthCase{"PasswordForAProfileWithout", true, false, nullptr, with_password("secret"), kVerified,
                 "this profile has no password: use system authentication", 0},
        AuthCase{"HandEditedHash", true, false, "not a phc string", with_password("secret"), kVerified,
                 "incorrect profile password", 0},
        AuthCase{"EmptyStoredHash", true, false, "", with_password("secret"), kVerified, "incorrect profile password",
                 0},
        AuthCase{"HandEditedHashStillAllowsTheSystem", true, false, "garbage", std::nullopt, kVerified, "", 1},
        AuthCase{"NoAuthWithSystemVerified", true, true, nullptr, std::nullopt, kVerified, "", 1},
        AuthCase{"EmptyPasswordAsksTheSystem", true, true, nullptr, with_password(""), kVerified, "", 1},
        AuthCase{"AuthWithoutPasswordAsksTheSystem", true, true, nullptr, AuthInput{}, kVerified, "", 1},
        AuthCase{"NoSystemMethodButAPassword", true, true, nullptr, std::nullopt, kUnavailable,
                 "system authentication is unavailable: enter the profile password", 1},
        AuthCase{"NoSystemMethodAndNoPassword", true, false, nullptr, std::nullopt, kUnavailable,
                 "no way to authenticate on this computer", 1},
        AuthCase{"SystemRefused", true, true, nullptr, std::nullopt, kCancelled, "identity not confirmed: anulowano",
                 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ProfileAuthenticateMisc, UnknownIdAndPolishTexts) {
  test::ProfilesFixture fx(test::registry_of({"Main"}));
  i18n::set_ui_language(i18n::kEnglish);
  EXPECT_EQ(profile_authenticate(*fx.profiles, "p99999999", std::nullopt, "x").error().text(), "no such profile");
  // Protection without a hash, while the fake still has its initial result: with no password and
  // no system method, the "no way to authenticate" text is the one left.
  fx.profiles->with_registry([](Registry& r) { r.profiles[0].is_protected = true; });
  i18n::set_ui_language(i18n::kPolish);
  EXPECT_EQ(profile_authenticate(*fx.profiles, "default", std::nullopt, "x").error().text(),
            "brak sposobu uwierzytelnienia na tym komputerze");
  // The system's failure text goes into the German template.
  fx.auth.result = SystemAuthResult::failed("anulowano");
  i18n::set_ui_language(i18n::kGerman);
  EXPECT_EQ(profile_authenticate(*fx.profiles, "default", std::nullopt, "x").error().text(),
            "Identität nicht bestätigt: anulowano");
  i18n::set_ui_language(i18n::kPolish);
  EXPECT_EQ(profile_authenticate(*fx.profiles, "default", std::nullopt, "x").error().text(),
            "nie potwierdzono tożsamości: anulowano");
}

// Uses the real provider, not the fake. Unavailable is the same kind of result that makes
// profile_authenticate point the user to the password.
TEST(ProfileAuthenticateMisc, TheLinuxProviderOffersNoMethod) {
  auto auth = platform::make_system_auth();
  EXPECT_FALSE(auth->system_auth_method());
  EXPECT_EQ(auth->system_auth_verify("x").kind, SystemAuthResult::Kind::Unavailable);
}

TEST(AuthInputReader, MissingNullObjectOrRefusal) {
  // The reader returns a Result around an optional: the first dereference opens the Result, the
  // second the optional. A missing key and null both read as an empty optional, not as an error.
  auto read = [](const char* args) { return auth_input_read(Json::parse(args)); };
  EXPECT_FALSE(*read("{}"));
  EXPECT_FALSE(*read(R"({"auth":null})"));
  auto empty = read(R"({"auth":{}})");
  ASSERT_TRUE(empty.ok() && *empty);
  EXPECT_FALSE((*empty)->password);
  // An unknown key beside the password is ignored.
  EXPECT_EQ(*(*read(R"({"auth":{"password":"x","other":1}})"))->password, "x");
  // A value of the wrong type is an error, so it cannot pass for a request without a password.
  for (const char* bad : {R"({"auth":{"password":1}})", R"({"auth":"secret"})", R"({"auth":[]})"}) {
    auto r = read(bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error().kind(), ErrorKind::Msg);
  }
}

TEST(AuthPrompts, CarryTheName) {
  i18n::set_ui_language(i18n::kEnglish);
  EXPECT_EQ(auth_prompt_open("Praca"), "open the profile “Praca” in Torvelle");
  EXPECT_EQ(auth_prompt_protection("Praca"), "change the protection of the profile “Praca”");
  EXPECT_EQ(auth_prompt_delete("Praca"), "delete the profile “Praca”");
  i18n::set_ui_language(i18n::kPolish);
  EXPECT_EQ(auth_prompt_delete("Praca"), "usunąć profil „Praca”");
}

}  // namespace
}  // namespace torvelle::profiles
