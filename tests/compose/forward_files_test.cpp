// forward_files on a fake attachment source: the budget by declared and by real size, partly
// stored messages, server and disk failures, and the clean-up of old call folders on the fake
// clock.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "compose/forward_files.h"
#include "compose/unique_token.h"
#include "compose_fixture.h"
#include "i18n/i18n.h"
#include "runtime/clock.h"
#include "runtime/fake_clock.h"

namespace torvelle::compose {
namespace {

namespace fs = std::filesystem;
constexpr std::uint64_t kMiB = 1048576;

// forward_size_split gives wanted as positions in the list but too_large as names; this turns the
// positions into names so both can be compared alike.
std::vector<std::string> names(const std::vector<std::size_t>& wanted, const std::vector<mime::Attachment>& list) {
  std::vector<std::string> out;
  for (auto i : wanted) out.push_back(list[i].name);
  return out;
}

TEST(ForwardBudget, DeclaredSizes) {
  // The budget is filled in list order, and a file that does not fit is skipped without ending the
  // pass: a brings the total to 20 MiB, b would make it 30 and is left out, c makes it 25 and
  // still fits.
  std::vector<mime::Attachment> list = {{"a", 20 * kMiB, "", {}}, {"b", 10 * kMiB, "", {}}, {"c", 5 * kMiB, "", {}}};
  auto split = forward_size_split(list);
  EXPECT_EQ(names(split.wanted, list), (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(split.too_large, (std::vector<std::string>{"b"}));
  // The limit is inclusive: 10 bytes on top of the budget less 10 fill it exactly, and 11 bytes go
  // one over.
  list = {{"a", kForwardBudgetBytes - 10, "", {}}, {"b", 10, "", {}}};
  EXPECT_TRUE(forward_size_split(list).too_large.empty());
  list[1].size = 11;
  EXPECT_EQ(forward_size_split(list).too_large, (std::vector<std::string>{"b"}));
}

class ForwardFiles : public test::ProfileDb {
 protected:
  void SetUp() override {
    ProfileDb::SetUp();
    add_account(1, "ja@firma.example");
    exec("INSERT INTO folders (id, account_id, path, name) VALUES (1, 1, 'INBOX', 'INBOX')");
    i18n::set_ui_language(i18n::kEnglish);
    // Each fake notes its call before it can fail, so calls_ shows attempts as well as successes.
    // The positions index list_ and contents_ alike, so a test that reaches the fetch must fill
    // both in the same order.
    source_.attachment_fetch = [this](store::Store&, std::int64_t, const std::vector<std::size_t>& positions)
        -> Result<std::vector<attachments::FetchedAttachment>> {
      calls_.push_back("fetch");
      if (server_down_) return AppError::io("ConnectionRefused", "connection refused");
      std::vector<attachments::FetchedAttachment> out;
      for (auto p : positions) out.push_back({list_[p], contents_[p]});
      return out;
    };
    source_.download_full_message = [this](store::Store&, std::int64_t) -> Result<std::optional<std::string>> {
      calls_.push_back("full");
      if (server_down_) return AppError::io("TimedOut", "timed out");
      return std::optional<std::string>("raw message");
    };
    source_.load_inline_images = [this](store::Store&, std::int64_t) -> Status {
      calls_.push_back("images");
      return {};
    };
    // The content "<missing>" marks an attachment that the downloaded message turns out not to
    // hold.
    source_.find_attachment_part = [this](std::string_view raw, const std::vector<mime::Attachment>&,
                                          std::size_t index) -> std::optional<std::string> {
      EXPECT_EQ(raw, "raw message");
      if (index >= contents_.size() || contents_[index] == "<missing>") return std::nullopt;
      return contents_[index];
    };
  }
  void TearDown() override { i18n::set_ui_language(i18n::kPolish); }

  // The row is built from list_, so list_ must be filled first. The sizes written here are the
  // declared ones; the real ones come from contents_ and may differ. The id is 5, the one run()
  // asks for.
  void message(bool partial, std::int64_t size, const std::string& html) {
    Json list = Json::array();
    for (const auto& a : list_) list.push_back(Json{{"name", a.name}, {"size", a.size}, {"mime", a.mime}});
    auto s = store::execute(conn(),
                            "INSERT INTO messages (id, folder_id, uid, subject, from_name, from_addr, to_addrs, date, "
                            "preview, body_text, body_html, attachments, partial, size) VALUES (5, 1, 1, 's', '', "
                            "'a@b.c', '', 0, '', '', ?1, ?2, ?3, ?4)",
                            html, list.dump(), partial, size);
    ASSERT_TRUE(s) << error_debug(s.error());
    release();
  }
  Result<ForwardFilesResult> run() { return forward_files_with(store_, data_, "default", 5, source_); }

  fs::path data_ = dir_ / "data";
  ForwardSource source_;
  std::vector<mime::Attachment> list_;
  std::vector<std::string> contents_;
  std::vector<std::string> calls_;
  bool server_down_ = false;
  // The clock is declared before the scope that installs it, so it is destroyed after that scope
  // has ended.
  runtime::FakeClock clock_;
  runtime::ScopedClock scoped_{clock_};
  // A counting source with a fixed start makes the call folder's name the same in each test, so
  // the tests can spell out the path.
  ScopedTokenSource tokens_{counting_token_source(7)};
};

TEST_F(ForwardFiles, NoAttachmentsNoFolder) {
  message(false, 100, "<p>x</p>");
  auto r = run();
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(to_json(*r).dump(), R"({"files":[],"missing":[],"error":null,"tooLarge":[],"limitMb":25})");
  EXPECT_FALSE(fs::exists(data_ / "forward-files"));
  EXPECT_TRUE(calls_.empty());
}

TEST_F(ForwardFiles, WritesNumberedFoldersAndChecksRealSizes) {
  list_ = {{"umowa.pdf", 10, "application/pdf", {}}, {"umowa.pdf", 10, "application/pdf", {}}, {"duzy.bin", 10, "", {}}};
  // All three files declare 10 bytes and pass the first check. Only the fetched bytes show that
  // the third, after 8 and 5 bytes already taken, goes over the budget.
  contents_ = {"pierwsza", "druga", std::string(kForwardBudgetBytes, 'x')};
  message(false, 100, "");
  auto r = run();
  ASSERT_TRUE(r) << r.error().text();
  ASSERT_EQ(r->files.size(), 2u);
  EXPECT_EQ(r->too_large, (std::vector<std::string>{"duzy.bin"}));
  const fs::path call = data_ / "forward-files" / "default" / "5-7.1092.0.0000000001000193";
  // Each file gets a folder named after its position, so two attachments with the same name do not
  // overwrite each other.
  EXPECT_EQ(r->files[0].path, (call / "0" / "umowa.pdf").string());
  EXPECT_EQ(r->files[1].path, (call / "1" / "umowa.pdf").string());
  // The reported size is that of the written bytes, 5 for "druga", and not the declared 10.
  EXPECT_EQ(r->files[1].size, 5u);
  std::ifstream in(r->files[1].path, std::ios::binary);
  std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(got, "druga");
  EXPECT_EQ(calls_, (std::vector<std::string>{"fetch"}));
}

TEST_F(ForwardFiles, ServerDownIsReportedInsideTheResult) {
  list_ = {{"a.txt", 1, "", {}}, {"b.txt", 1, "", {}}};
  contents_ = {"a", "b"};
  message(false, 100, "");
  server_down_ = true;
  auto r = run();
  // An unreachable server is no failure of the command: the result is a success that lists the
  // files as missing and carries the error text.
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->files.empty());
  EXPECT_EQ(r->missing, (std::vector<std::string>{"a.txt", "b.txt"}));
  EXPECT_EQ(r->error, "connection: connection refused");
}

TEST_F(ForwardFiles, PartlyStoredMessages) {
  list_ = {{"a.txt", 1, "", {}}, {"b.txt", 1, "", {}}};
  contents_ = {"a", "<missing>"};
  message(true, 1000, "");
  auto r = run();
  ASSERT_TRUE(r);
  // For a partly stored message the whole message is downloaded once and the attachments are cut
  // out of it, with no separate fetch. One that cannot be found goes to missing while the others
  // are still delivered.
  EXPECT_EQ(calls_, (std::vector<std::string>{"full"}));
  EXPECT_EQ(r->files.size(), 1u);
  EXPECT_EQ(r->missing, (std::vector<std::string>{"b.txt"}));
  EXPECT_EQ(r->error, "Couldn't find this attachment in the message on the server.");

  // A failed full download fetches nothing.
  calls_.clear();
  server_down_ = true;
  r = run();
  EXPECT_EQ(calls_, (std::vector<std::string>{"full"}));
  EXPECT_EQ(r->missing, (std::vector<std::string>{"a.txt", "b.txt"}));
  EXPECT_EQ(r->error, "connection: timed out");

  // Too large to download whole, with inline pictures: only the pictures, then a fetch.
  calls_.clear();
  server_down_ = false;
  // 62914560 bytes are 60 MiB. The cid reference in the HTML is what calls for the inline
  // pictures, and they are loaded before the attachments are fetched.
  exec("UPDATE messages SET size = 62914560, body_html = '<img src=\"cid:p1\">' WHERE id = 5");
  r = run();
  EXPECT_EQ(calls_, (std::vector<std::string>{"images", "fetch"}));
}

TEST_F(ForwardFiles, DiskErrorEmptiesTheFiles) {
  list_ = {{"a.txt", 1, "", {}}, {"b.txt", 1, "", {}}, {"c.txt", 1, "", {}}};
  contents_ = {"a", "b", "c"};
  message(false, 100, "");
  const fs::path call = data_ / "forward-files" / "default" / "5-7.1092.0.0000000001000193";
  fs::create_directories(call);
  // An ordinary file named "1" stands where the second attachment needs its folder. The first
  // attachment has no such obstacle, yet the result must list no files and report all three as
  // missing, so a caller never gets half a set.
  std::ofstream(call / "1") << "a file where the folder goes";
  auto r = run();
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->files.empty());
  EXPECT_EQ(r->missing, (std::vector<std::string>{"a.txt", "b.txt", "c.txt"}));
  ASSERT_TRUE(r->error);
  // Only the start is compared, because the rest of the text comes from the system.
  EXPECT_EQ(r->error->rfind("couldn't save the files to disk: ", 0), 0u) << *r->error;
}

TEST_F(ForwardFiles, OldCallFoldersAreCleared) {
  message(false, 100, "");
  // The old folders belong to profile "other" while run() works for "default", and the message has
  // no attachments: the clean-up must reach across profiles and happen even when there is nothing
  // to write.
  const fs::path profile = data_ / "forward-files" / "other";
  fs::create_directories(profile / "old");
  fs::create_directories(profile / "recent");
  // File times use their own clock, so the fake wall time is converted first. Ages are set against
  // the fake clock: 25 hours is old enough to go, 23 is not.
  const auto now = std::chrono::file_clock::from_sys(clock_.wall());
  fs::last_write_time(profile / "old", now - std::chrono::hours(25));
  fs::last_write_time(profile / "recent", now - std::chrono::hours(23));
  ASSERT_TRUE(run());
  EXPECT_FALSE(fs::exists(profile / "old"));
  EXPECT_TRUE(fs::exists(profile / "recent"));

  auto none = forward_files_with(store_, data_, "default", 99, source_);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text(), "no such message");
}

}  // namespace
}  // namespace torvelle::compose
