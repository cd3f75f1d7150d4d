// Risk check, previewable types, save names and checks, and the attachment cache on a real
// temporary folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <fstream>

#include "attachments/cache.h"
#include "attachments/cache_generation.h"
#include "attachments/commands.h"
#include "attachments/risk.h"
#include "attachments/save.h"
#include "i18n/i18n.h"
#include "support/temp_dir.h"

namespace torvelle::attachments {
namespace {
namespace fs = std::filesystem;

// Switches the interface to English for tests that compare error texts, then puts the previous
// language back so that tests run later see what they had before.
class English : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = i18n::ui_language();
    i18n::set_ui_language(i18n::kEnglish);
  }
  void TearDown() override { i18n::set_ui_language(saved_); }
  std::uint8_t saved_ = 0;
};

// Reads in binary so bytes compare exactly. A file that can't be opened gives an empty string, not
// a failure.
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Creates a file of the given size and age, with parent folders. Size must be at least 1, because
// the last byte is written at size - 1.
void write(const fs::path& p, std::size_t size, std::int64_t mtime_s) {
  fs::create_directories(p.parent_path());
  {
    // The inner block closes the stream before the times are set; a flush at a later close would
    // move the modification time to now.
    std::ofstream out(p, std::ios::binary);
    // Seeking past the end and writing one byte gives the full length without writing the rest,
    // which keeps the 150 MiB files of the prune test cheap.
    out.seekp(static_cast<std::streamoff>(size) - 1);
    out.put('x');
  }
  struct timeval tv[2] = {{mtime_s, 0}, {mtime_s, 0}};
  ::utimes(p.c_str(), tv);
}

TEST(RiskyFileName, Table) {
  // The last extension decides, without regard to case and after trailing dots and spaces are
  // dropped: "setup.exe. " is risky, "archive.exe.zip" is not. A name that is nothing but ".exe"
  // counts, while "exe" has no dot and so no extension.
  const std::pair<const char*, bool> cases[] = {
      {"setup.EXE", true},     {"setup.exe. ", true},   {".exe", true},        {"exe", false},
      {"archive.exe.zip", false}, {"readme.txt.lnk", true}, {"photo.jpg", false}, {"report.docm", true},
      {"report.docx", false},  {"x.AppImage", true},    {"lib.so", true},      {"a.tar.gz", false},
  };
  for (const auto& [name, risky] : cases) EXPECT_EQ(risky_file_name(name), risky) << name;
}

TEST(Previewable, Table) {
  struct Case {
    const char* name;
    const char* mime;
    bool ok;
  };
  // An extension outranks the type: "archive.tar.gz" stays unpreviewable even as image/png, and
  // "drawing.svg" passes as text/plain. The type decides for names without an extension, after
  // trimming and lowercasing, as " Image/PNG " shows.
  const Case cases[] = {
      {"report.PDF", "", true},          {"photo.JPEG.", "", true},          {"archive.tar.gz", "image/png", false},
      {"picture", " Image/PNG ", true},  {"drawing.svg", "text/plain", true}, {"scan", "application/x-pdf", true},
      {"doc", "application/msword", false}, {"x.heic", "image/jpeg", false},
  };
  for (const auto& c : cases) EXPECT_EQ(previewable(c.name, c.mime), c.ok) << c.name;
}

TEST_F(English, DownloadConfirmRoundsMegabytesUp) {
  // 50 * 1,048,576 = 52,428,800 is exactly 50 MB here; one byte more already counts as 51, so the
  // size shown to the user is not understated.
  EXPECT_EQ(megabytes_rounded_up(52'428'800), 50u);
  EXPECT_EQ(megabytes_rounded_up(52'428'801), 51u);
  EXPECT_EQ(megabytes_rounded_up(60 * 1'048'576), 60u);
  EXPECT_EQ(download_confirm_error(52'428'801).text(), "The attachment is about 51 MB: confirm the download.");
}

TEST(UniqueNames, Series) {
  // Number 1 is the name itself, and numbering starts at 2. The number goes before the last dot,
  // so "archive.tar.gz" gives "archive.tar (2).gz". A leading dot does not start an extension,
  // hence ".env (2)".
  const std::tuple<const char*, std::size_t, const char*> cases[] = {
      {"report.pdf", 1, "report.pdf"},  {"report.pdf", 2, "report (2).pdf"}, {"report.pdf", 3, "report (3).pdf"},
      {"archive.tar.gz", 2, "archive.tar (2).gz"}, {"README", 2, "README (2)"}, {".env", 2, ".env (2)"},
      {".a.b", 9999, ".a (9999).b"},
  };
  for (const auto& [name, i, expected] : cases) EXPECT_EQ(unique_name_candidate(name, i), expected) << name << i;
}

TEST_F(English, SaveUniqueFileSkipsTakenNamesAndNeverOverwrites) {
  test::TempDir dir;
  // Each temporary stream closes at the end of its statement, so both names are taken on disk
  // before the save starts.
  std::ofstream(dir / "scan.pdf") << "old";
  std::ofstream(dir / "scan (2).pdf") << "old2";
  auto p = save_unique_file(dir.path(), "scan.pdf", "new");
  ASSERT_TRUE(p.ok()) << error_display(p.error());
  // Candidates 1 and 2 exist, so the third is the first free one.
  EXPECT_EQ(p->filename(), "scan (3).pdf");
  EXPECT_EQ(read(dir / "scan.pdf"), "old");
  EXPECT_EQ(read(*p), "new");
  struct stat st {};
  ASSERT_EQ(::stat(p->c_str(), &st), 0);
  // 0111 covers the execute bits of owner, group and others.
  EXPECT_EQ(st.st_mode & 0111, 0u) << "saved files are never executable";

  // The name goes through the same refusal as join_file_name gives, so ".." can't lead out of the
  // folder.
  auto refused = save_unique_file(dir.path(), "..", "x");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().text(), "file name not allowed");
  // A missing folder is reported as an Io error, a different kind from the refused name above.
  auto missing = save_unique_file(dir / "nope", "a.pdf", "x");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind(), ErrorKind::Io);
}

TEST_F(English, SaveChecks) {
  test::TempDir dir;
  std::ofstream(dir / "file.txt") << "x";
  EXPECT_TRUE(save_folder_check(dir.path().string()).ok());
  // A relative path, a plain file, a missing folder and an empty string share one message, so the
  // caller can't tell them apart by text.
  for (const std::string& bad : {std::string("Downloads"), (dir / "file.txt").string(), (dir / "missing").string(),
                                std::string("")}) {
    auto r = save_folder_check(bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error().text(), "the chosen folder doesn't exist");
  }
  // An existing file is accepted as a target, and so is a path whose parent folder doesn't exist:
  // this check is about the form of the path, and a missing folder shows up when the write is
  // tried.
  EXPECT_TRUE(save_path_check((dir / "file.txt").string()).ok());
  EXPECT_TRUE(save_path_check((dir / "missing" / "a.pdf").string()).ok());
  // The path must be absolute and end in a file name. "x" is never created here, so a test for an
  // existing folder would not catch "x/.."; the last component itself has to be refused.
  for (const std::string& bad : {std::string("a.pdf"), dir.path().string(), std::string("/"),
                                (dir / "x" / "..").string(), (dir / ".").string(), dir.path().string() + "/"}) {
    auto r = save_path_check(bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error().text(), "invalid save location");
  }
}

TEST(FileReplace, ReplacesWholeAndLeavesNoTemporaryFile) {
  test::TempDir dir;
  // The old content is longer than the new, so overwriting in place without truncating would leave
  // a tail that the comparison shows.
  std::ofstream(dir / "a.pdf") << "old content that is longer";
  ASSERT_TRUE(file_replace(dir / "a.pdf", "new").ok());
  EXPECT_EQ(read(dir / "a.pdf"), "new");
  // Counting entries finds a leftover temporary file whatever its name is.
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++n;
  EXPECT_EQ(n, 1u);
  // A write that cannot start keeps the old file untouched.
  EXPECT_FALSE(file_replace(dir / "missing" / "a.pdf", "x").ok());
  EXPECT_EQ(read(dir / "a.pdf"), "new");
}

TEST(AttachmentCache, PathLayoutAndWrite) {
  test::TempDir data;
  // The layout is root, profile, message id, attachment index. Two attachments of one message may
  // share a name because the index separates them.
  EXPECT_EQ(attachment_cache_path(data.path(), "default", 1234, 2), data / "attachments-cache/default/1234/2");
  // The profile name is reduced to one folder name: slashes become underscores and the double dot
  // shrinks to one, so it can't climb out of the cache. A negative message id is kept as it is.
  EXPECT_EQ(attachment_cache_path(data.path(), "p/../x", -5, 0), data / "attachments-cache/p_._x/-5/0");

  // The generation is read before writing and handed to each write, which compares it with the
  // current one.
  const auto gen = attachments::cache_generation();
  auto written = attachment_cache_write(data.path(), "default", 7, 0, "a.pdf", "bytes", gen);
  ASSERT_TRUE(written.ok()) << error_display(written.error());
  // There are two layers: the outer result holds an error, the inner optional tells whether a file
  // was written. That is why the path is read with two stars.
  ASSERT_TRUE(written->has_value());
  EXPECT_EQ(**written, data / "attachments-cache/default/7/0/a.pdf");
  EXPECT_EQ(read(**written), "bytes");
  struct stat st {};
  // Folders are 0700 and files 0600, so other accounts on the machine can't read cached mail.
  ASSERT_EQ(::stat((data / "attachments-cache/default/7").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((**written).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Two writes of one attachment: the final file holds complete bytes, no temporary file stays.
  ASSERT_TRUE(attachment_cache_write(data.path(), "default", 7, 0, "a.pdf", "second", gen).ok());
  EXPECT_EQ(read(**written), "second");
  EXPECT_EQ(cache_files_list(data / "attachments-cache").size(), 1u);

  // A stale generation writes nothing at all.
  auto stale = attachment_cache_write(data.path(), "default", 8, 0, "b.pdf", "x", gen + 1);
  // A generation mismatch is not an error: the result is ok with an empty optional, and callers
  // must check both.
  ASSERT_TRUE(stale.ok());
  EXPECT_FALSE(stale->has_value());
  EXPECT_FALSE(fs::exists(data / "attachments-cache/default/8"));

  auto refused = attachment_cache_write(data.path(), "default", 9, 0, "a/b", "x", gen);
  ASSERT_FALSE(refused.ok());
  // The name is refused before any folder is made, so a refused write leaves no empty folder
  // behind.
  EXPECT_FALSE(fs::exists(data / "attachments-cache/default/9"));
}

TEST(AttachmentCache, ListingDoesNotFollowLinks) {
  test::TempDir data, outside;
  // This file sits outside the cache and can be reached just through the link. If the listing
  // followed links, its 1000 bytes would count toward the cache size and pruning could delete it.
  write(outside / "big", 1000, 100);
  write(data / "c/p/1/0/a.bin", 10, 100);
  fs::create_directory_symlink(outside.path(), data / "c/p/1/link");
  auto files = cache_files_list(data / "c");
  // The two entries are a.bin and the link itself, which is listed as a plain entry.
  ASSERT_EQ(files.size(), 2u);
  // Directory iteration has no fixed order, so sort before indexing.
  std::sort(files.begin(), files.end(), [](auto& a, auto& b) { return a.path < b.path; });
  EXPECT_EQ(files[0].path, data / "c/p/1/0/a.bin");
  EXPECT_EQ(files[0].size, 10u);
  // Times are in nanoseconds: 100 s * 1,000,000,000.
  EXPECT_EQ(files[0].mtime_ns, 100'000'000'000);
  EXPECT_EQ(files[1].path, data / "c/p/1/link");
  // A cache folder that doesn't exist yet gives an empty list, not an error.
  EXPECT_TRUE(cache_files_list(data / "missing").empty());
}

TEST(AttachmentCache, PruneOrderIsOldestFirstThenPath) {
  // The first field is the modification time. Ties are broken by path compared as text, so
  // "/c/a/10" comes before "/c/a/2".
  std::vector<CacheFile> files{{5, 1, "/c/b/1"}, {3, 1, "/c/z"}, {5, 1, "/c/a/2"}, {5, 1, "/c/a/10"}};
  cache_prune_order(files);
  std::vector<std::string> order;
  for (const auto& f : files) order.push_back(f.path.string());
  EXPECT_EQ(order, (std::vector<std::string>{"/c/z", "/c/a/10", "/c/a/2", "/c/b/1"}));
}

TEST(AttachmentCache, PruneKeepsTheLimitAndTheFileJustWritten) {
  constexpr std::size_t MiB = 1'048'576;
  {
    test::TempDir data;
    // 150 + 40 + 30 = 220 MiB is over the 200 MiB limit. Removing the oldest leaves 70, so pruning
    // stops after one file.
    write(data / "c/p/1/0/old", 150 * MiB, 100);
    write(data / "c/p/2/0/mid", 40 * MiB, 200);
    write(data / "c/p/3/0/new", 30 * MiB, 300);
    attachment_cache_prune(data / "c", data / "c/p/3/0/new");
    EXPECT_FALSE(fs::exists(data / "c/p/1/0/old"));
    EXPECT_FALSE(fs::exists(data / "c/p/1/0")) << "an emptied index folder goes";
    EXPECT_TRUE(fs::exists(data / "c/p/1")) << "the message folder stays";
    EXPECT_TRUE(fs::exists(data / "c/p/2/0/mid"));
    EXPECT_TRUE(fs::exists(data / "c/p/3/0/new"));
  }
  {
    test::TempDir data;  // the file just written is the oldest: the next oldest go instead
    write(data / "c/p/1/0/kept", 150 * MiB, 100);
    write(data / "c/p/2/0/a", 40 * MiB, 200);
    write(data / "c/p/3/0/b", 30 * MiB, 300);
    // The 150 MiB file is protected although it is the oldest. Dropping "a" leaves 180 MiB, which
    // fits, so "b" stays.
    attachment_cache_prune(data / "c", data / "c/p/1/0/kept");
    EXPECT_TRUE(fs::exists(data / "c/p/1/0/kept"));
    EXPECT_FALSE(fs::exists(data / "c/p/2/0/a"));
    EXPECT_TRUE(fs::exists(data / "c/p/3/0/b"));
  }
  {
    test::TempDir data;  // exactly 200 MiB: nothing goes
    write(data / "c/p/1/0/a", 100 * MiB, 100);
    write(data / "c/p/2/0/b", 100 * MiB, 200);
    // The empty path protects no file, so both survive because of the limit alone: it is
    // inclusive.
    attachment_cache_prune(data / "c", {});
    EXPECT_TRUE(fs::exists(data / "c/p/1/0/a"));
    EXPECT_TRUE(fs::exists(data / "c/p/2/0/b"));
  }
}

}  // namespace
}  // namespace torvelle::attachments
