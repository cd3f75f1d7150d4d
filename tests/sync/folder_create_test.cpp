// Folder creation against a real Dovecot (names checked before the server is asked, Polish
// letters sent in modified UTF-7, a new folder switched to full sync) and folder_mode_set's
// checks and history resets; the blocking bridge off a task and on a plain thread.
#include "sync/folder_create.h"

#include <gtest/gtest.h>

#include <thread>

#include "i18n/i18n.h"
#include "store/sqlite.h"
#include "support/dovecot.h"
#include "sync/block_on_sync.h"
#include "sync_fixture.h"

namespace torvelle::sync {
namespace {

// Runs against a live Dovecot with the interface in English, since the tests compare error texts;
// the previous language is put back in TearDown.
class FolderCreateDovecot : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = i18n::ui_language();
    i18n::set_ui_language(i18n::kEnglish);
    db_.add_account(1, 120, server_.imap_port(), server_.user());
    // Points at the same server but gets no folder rows, so nothing local tells its folder
    // separator.
    db_.add_account(2, 120, server_.imap_port(), server_.user());
    inbox_ = db_.add_folder(1, "INBOX", "full", "inbox");
    // INBOX is the only row at this point, so no WHERE is needed.
    db_.exec("UPDATE folders SET name = 'INBOX'");
  }
  void TearDown() override { i18n::set_ui_language(saved_); }
  // Counts how often a password is asked for, which shows whether a call got as far as preparing a
  // login.
  PasswordSource passwords() {
    return [this](std::int64_t) -> Result<std::string> {
      ++asked_;
      return server_.password();
    };
  }
  // Success comes back as the word "created", so a name that is wrongly accepted shows up as a
  // plain text mismatch.
  std::string refusal(const std::string& path, std::int64_t account = 1) {
    auto r = folder_create_on_server(db_.store(), path, passwords(), account);
    return r.ok() ? "created" : error_display(r.error());
  }

  test::DovecotServer server_;
  fixture::SyncDb db_;
  std::int64_t inbox_ = 0;
  int asked_ = 0;
  std::uint8_t saved_ = 0;
};

// Each name must be refused from local data alone. The reserved name is matched in any letter
// case, as "inbox/Torvelle" shows, and a missing parent is looked up among the stored folders.
TEST_F(FolderCreateDovecot, NamesAreCheckedBeforeTheServerIsAsked) {
  const std::string invalid = "the folder name is empty, too long, or has forbidden characters (* % \" \\)";
  struct Case {
    std::string path;
    std::string error;
  } cases[] = {
      {"", invalid},
      {"a*b", invalid},
      {"a%b", invalid},
      {"a\tb", invalid},
      {"a\u0085b", invalid},
      {std::string(201, 'x'), invalid},
      {"Nowhere/Child", "no parent folder “Nowhere” (separator “/”)"},
      {"INBOX/ x", "the last part of the folder name is empty or starts or ends with a space"},
      {"INBOX/", "the last part of the folder name is empty or starts or ends with a space"},
      {"inbox/Torvelle", "the name “inbox/Torvelle” is reserved for Torvelle sync data"},
      {"INBOX", "the folder “INBOX” already exists"},
  };
  for (const Case& c : cases) EXPECT_EQ(refusal(c.path), c.error) << c.path;
  EXPECT_EQ(refusal("Any", 2), "the server doesn't support folder hierarchy");
  // No password was requested in any of the cases, account 2 included, so none of them reached a
  // login.
  EXPECT_EQ(asked_, 0);
}

// The outer spaces are trimmed. The path column keeps the wire form, where żółć (017C 00F3 0142
// 0107) becomes &AXwA8wFCAQc-, and the name column keeps the readable form.
TEST_F(FolderCreateDovecot, PolishLettersTravelInModifiedUtf7AndTheFolderIsSynced) {
  auto id = folder_create_on_server(db_.store(), "  Zażółć  ", passwords(), 1);
  ASSERT_TRUE(id.ok()) << error_display(id.error());
  auto boxes = *server_.mailboxes();
  EXPECT_NE(std::find(boxes.begin(), boxes.end(), "Zażółć"), boxes.end());
  // The last three columns are joined without spaces, so 110 reads as explicit 1, watch 1, analyze
  // 0.
  EXPECT_EQ(db_.text("SELECT path || ' ' || name || ' ' || mode || ' ' || explicit || watch || analyze FROM folders "
                     "WHERE id = " + std::to_string(*id)),
            "Za&AXwA8wFCAQc- Zażółć full 110");
  // Depends on the folder created above: its readable name has to be found as the parent although
  // its stored path is encoded.
  auto nested = folder_create_on_server(db_.store(), "Zażółć/Two words", passwords(), 1);
  ASSERT_TRUE(nested.ok()) << error_display(nested.error());
}

TEST_F(FolderCreateDovecot, ModeChangesAndTheHistoryMark) {
  auto g = db_.lock();
  auto set = [&](std::optional<std::string> mode, bool reset = false) {
    FolderPatch p;
    p.mode = std::move(mode);
    p.reset = reset;
    return folder_mode_set(g.conn(), inbox_, p);
  };
  auto done = [&] {
    return *store::query_one<std::int64_t>(g.conn(), "SELECT history_done FROM folders WHERE id = ?1", inbox_);
  };
  // Set by hand before each step that matters, so that a reset to 0 can be seen.
  ASSERT_TRUE(store::execute(g.conn(), "UPDATE folders SET history_done = 1").ok());
  // Mode names are case sensitive, and a refused patch must leave the history mark alone.
  EXPECT_EQ(error_display(set("Full").error()), "unknown folder mode: Full");
  EXPECT_EQ(done(), 1);
  ASSERT_TRUE(set("off").ok());
  EXPECT_EQ(done(), 1);  // full to off keeps it
  // Going from off to headers clears the mark, so history is fetched again under the new mode.
  ASSERT_TRUE(set("headers").ok());
  EXPECT_EQ(done(), 0);
  ASSERT_TRUE(store::execute(g.conn(), "UPDATE folders SET history_done = 1").ok());
  ASSERT_TRUE(set(std::nullopt).ok());  // an empty patch changes nothing
  EXPECT_EQ(done(), 1);
  EXPECT_EQ(error_display(folder_mode_set(g.conn(), 999, {}).error()), "no such folder");
  FolderPatch policy;
  policy.ticket_policy = "some";
  EXPECT_EQ(error_display(folder_mode_set(g.conn(), inbox_, policy).error()), "unknown ticket policy: some");
}

// The same operation runs once on the test's own thread and once on a new one, and must give the
// same error both times.
TEST(BlockOnSync, TheSameResultOnAnyThread) {
  auto op = [] { return Result<int>(msg_error("nie ma takiej reguły", "no such rule")); };
  auto here = block_on_sync(op);
  // If the call on the thread stored no result, this text would remain and fail the comparison.
  Result<int> there = AppError::msg("unset");
  std::thread([&] { there = block_on_sync(op); }).join();
  EXPECT_EQ(error_display(here.error()), error_display(there.error()));
  EXPECT_EQ(*block_on_sync([] { return Result<int>(7); }), 7);
}

}  // namespace
}  // namespace torvelle::sync
