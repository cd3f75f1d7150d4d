// The words naming where an entry applies, in each language, for a profile, a known and an
// unknown account.
#include "knowledge/scope_label.h"

#include <gtest/gtest.h>

#include "i18n/i18n.h"
#include "store/sqlite.h"
#include "store/store.h"
#include "support/temp_dir.h"

namespace torvelle::knowledge {
namespace {

TEST(ScopeLabel, NamesTheScope) {
  torvelle::test::TempDir dir;
  auto conn = store::open_store(dir / "quillmar.db");
  ASSERT_TRUE(conn);
  ASSERT_TRUE(conn->exec(
      "INSERT INTO accounts (id, name, email, username, imap_host, imap_port, imap_security, smtp_host, "
      "smtp_port, smtp_security) VALUES (1, 'A', 'a@x.example', 'a', 'h', 993, 'tls', 'h', 465, 'tls')"));
  const auto saved = i18n::ui_language();
  i18n::set_ui_language(i18n::kEnglish);
  EXPECT_EQ(scope_label(*conn, std::nullopt), "in the profile");
  EXPECT_EQ(scope_label(*conn, 1), "on the account a@x.example");
  EXPECT_EQ(scope_label(*conn, 9), "on the account #9");
  i18n::set_ui_language(i18n::kPolish);
  EXPECT_EQ(scope_label(*conn, 9), "na koncie #9");
  i18n::set_ui_language(i18n::kGerman);
  EXPECT_EQ(scope_label(*conn, 1), "im Konto a@x.example");
  i18n::set_ui_language(saved);
}

}  // namespace
}  // namespace torvelle::knowledge
