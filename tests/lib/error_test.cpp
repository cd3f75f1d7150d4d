/*
 * Checks how an AppError becomes text, both for the user in Polish, English or German and for
 * debugging, and how TV_TRY carries a failure out of functions that return Result or Status. The
 * display tests switch the UI language through i18n, a setting that outlives a single test, so the
 * fixture puts Polish back after each one. The propagation test needs no fixture: it runs small
 * halving helpers that fail on odd numbers.
 */
#include "lib/error.h"

#include <gtest/gtest.h>

#include "i18n/i18n.h"

namespace torvelle {
namespace {

class ErrorDisplay : public ::testing::Test {
 protected:
  void TearDown() override { i18n::set_ui_language(i18n::kPolish); }
};

TEST_F(ErrorDisplay, LabelsInEveryLanguage) {
  struct Case {
    AppError error;
    const char* pl;
    const char* en;
    const char* de;
  };
  const Case cases[] = {
      {AppError::db(2067, "UNIQUE constraint failed: t.a"), "baza danych: UNIQUE constraint failed: t.a",
       "database: UNIQUE constraint failed: t.a", "Datenbank: UNIQUE constraint failed: t.a"},
      {AppError::imap(ImapErrorKind::No, "No Response: busy", "busy"), "serwer poczty: No Response: busy",
       "mail server: No Response: busy", "Mailserver: No Response: busy"},
      {AppError::io("TimedOut", "timed out"), "połączenie: timed out", "connection: timed out",
       "Verbindung: timed out"},
      {AppError::tls("timed out"), "szyfrowanie połączenia: timed out", "secure connection: timed out",
       "sichere Verbindung: timed out"},
      {AppError::keyring(KeyringErrorKind::Platform, "denied"), "pęk kluczy: denied", "keychain: denied",
       "Schlüsselbund: denied"},
      {AppError::msg("profile is locked"), "profile is locked", "profile is locked", "profile is locked"},
  };
  for (const auto& c : cases) {
    i18n::set_ui_language(i18n::kPolish);
    EXPECT_EQ(error_display(c.error), c.pl);
    i18n::set_ui_language(i18n::kEnglish);
    EXPECT_EQ(error_display(c.error), c.en);
    i18n::set_ui_language(i18n::kGerman);
    EXPECT_EQ(error_display(c.error), c.de);
    // 99 is not one of the languages, and Polish is expected for it. German was set just before,
    // so keeping the previous language would fail here.
    i18n::set_ui_language(99);
    EXPECT_EQ(error_display(c.error), c.pl);
  }
}

TEST_F(ErrorDisplay, LabelIsChosenAtDisplayTimeButMsgTextAtCreation) {
  i18n::set_ui_language(i18n::kPolish);
  AppError io = AppError::io("Other", "reset");
  AppError msg = msg_error("profil jest zablokowany", "profile is locked");
  EXPECT_EQ(error_display(io), "połączenie: reset");
  i18n::set_ui_language(i18n::kEnglish);
  EXPECT_EQ(error_display(io), "connection: reset");
  // msg_error picked the Polish text when the error was made, so the later switch changes the
  // label of io but not this text.
  EXPECT_EQ(error_display(msg), "profil jest zablokowany");
}

TEST_F(ErrorDisplay, DebugFormNamesTheVariant) {
  EXPECT_EQ(error_debug(AppError::msg("a \"b\"\n")), "Msg(\"a \\\"b\\\"\\n\")");
  EXPECT_EQ(error_debug(AppError::msg("x"), true), "Msg(\n    \"x\",\n)");
  // rfind with position 0 can match only at the start, so this compares the prefix and leaves the
  // rest of the form open.
  EXPECT_EQ(error_debug(AppError::db(1, "boom")).rfind("Db(", 0), 0u);
  EXPECT_EQ(error_debug(AppError::imap(ImapErrorKind::No, "t", "busy")), "Imap(No(\"busy\"))");
}

Result<int> half(int v) {
  if (v % 2) return AppError::msg("odd");
  return v / 2;
}

Result<int> quarter(int v) {
  // On success TV_TRY yields the value; on failure it returns the error from quarter at once. For
  // 6 the first half gives 3 and the second fails with "odd"; for 3 the first call already fails.
  int h = TV_TRY(half(v));
  return TV_TRY(half(h));
}

Status check_even(int v) {
  // The halved value is dropped; only a failure matters, and it leaves as a Status instead of a
  // Result<int>.
  TV_TRY(half(v));
  return {};
}

TEST(ResultType, TryPropagatesTheFirstFailure) {
  EXPECT_EQ(quarter(8).value(), 2);
  auto r = quarter(6);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "odd");
  EXPECT_TRUE(check_even(4).ok());
  EXPECT_FALSE(check_even(3).ok());
  EXPECT_EQ(quarter(3).value_or(-1), -1);
}

}  // namespace
}  // namespace torvelle
