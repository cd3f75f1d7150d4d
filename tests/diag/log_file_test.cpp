/*
 * Checks the log that slow message loads append to in the data directory. A load is first recorded
 * in the counters and then offered to the log, which writes a note and the full report as one
 * block if the load took over 3000 ms and 20 s of wall time have passed since the last block. The
 * tests move the wall clock to open or close that slot and count the blocks in the real file. They
 * also cover rotation, file errors, a missing directory and the masking of what ends up on disk.
 */
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "diag/diag.h"
#include "diag/report.h"
#include "diag_fixture.h"
#include "support/temp_dir.h"

namespace torvelle::diag::test {
namespace {

namespace fs = std::filesystem;

// A file that is missing or cannot be opened gives an empty string, so blocks() is then 0. Binary
// mode keeps offsets equal to file sizes.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Only a marker at the start of the file or right after a line break counts, so the same
// characters inside a line are not taken for a block.
std::size_t count_blocks(const std::string& log) {
  std::size_t n = 0;
  for (std::size_t pos = 0; (pos = log.find("=== ", pos)) != std::string::npos; pos += 4)
    if (pos == 0 || log[pos - 1] == '\n') ++n;
  return n;
}

class DiagLog : public DiagTest {
 protected:
  void SetUp() override {
    DiagTest::SetUp();
    // Must follow the base SetUp, which clears the data directory.
    set_app_data_dir(dir_.path());
  }
  // What message_get does at the end of a slow load.
  void slow_load(std::uint64_t ms, bool from_server) {
    // Recorded before the log call, so the block already contains the load that caused it.
    diag_body_loaded(ms, from_server, true);
    diag_slow_load(ms, from_server);
  }
  fs::path log() const { return dir_ / "diagnostyka.log"; }
  fs::path backup() const { return dir_ / "diagnostyka.log.1"; }
  std::size_t blocks() const { return count_blocks(read_file(log())); }

  torvelle::test::TempDir dir_{"torvelle-diag"};
};

TEST_F(DiagLog, BlockIsNoteThenReportThenEmptyLine) {
  slow_load(3000, false);
  EXPECT_FALSE(fs::exists(log())) << "3000 ms is not slow";

  slow_load(3001, true);
  // Rendered again after the write; it matches only because the test clock stands still and
  // writing a block changes none of the reported numbers.
  std::string expected = "=== wczytanie treści wiadomości trwało 3001 ms (z serwera: true)\n" +
                         diag_render_text(diag_collect()) + "\n";
  EXPECT_EQ(read_file(log()), expected);
  EXPECT_NE(expected.find("  ostatnie czasy (ms): 3000 3001\n"), std::string::npos)
      << "the report already holds the load just recorded";
}

TEST_F(DiagLog, AtMostOneBlockPer20SecondsOfWallClock) {
  slow_load(5000, false);
  EXPECT_EQ(blocks(), 1u) << "the first slow load of a run always writes";
  clock_.advance_wall(5);
  slow_load(5000, false);
  EXPECT_EQ(blocks(), 1u);
  // 20 s after the first block but only 15 s after the refused load: a refusal does not restart
  // the wait.
  clock_.advance_wall(15);
  slow_load(5000, false);
  EXPECT_EQ(blocks(), 2u) << "20 s after the last block";

  // Last block at start+20. Set the clock back: nothing until it reaches start+40.
  clock_.set_wall(TestClock::kStartWall + 10);
  slow_load(5000, false);
  clock_.set_wall(TestClock::kStartWall + 39);
  slow_load(5000, false);
  EXPECT_EQ(blocks(), 2u);
  clock_.set_wall(TestClock::kStartWall + 40);
  slow_load(5000, false);
  EXPECT_EQ(blocks(), 3u);
}

TEST_F(DiagLog, ConcurrentSlowLoadsWriteOneBlock) {
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) threads.emplace_back([this] { slow_load(4000, true); });
  for (auto& t : threads) t.join();
  // All eight loads fall in the same wall second, so the slot must be checked and taken in one
  // step.
  EXPECT_EQ(blocks(), 1u);
}

TEST_F(DiagLog, RotatesOnlyAbove512KiB) {
  struct Case {
    std::uintmax_t size;
    bool rotated;
  };
  // 524288 bytes is exactly 512 KiB and still appended to; one byte more moves the log to the
  // backup.
  for (Case c : {Case{524288, false}, Case{524289, true}}) {
    SCOPED_TRACE(c.size);
    fs::remove(backup());
    // The line break is part of the size and puts the appended marker at the start of a line,
    // where count_blocks looks for it.
    std::ofstream(log(), std::ios::binary | std::ios::trunc) << std::string(c.size - 1, 'x') << '\n';
    std::ofstream(backup(), std::ios::binary | std::ios::trunc) << "older backup";
    // Opens the slot again; without it the block of the first round would silence the second.
    clock_.advance_wall(20);
    slow_load(4000, false);

    std::string now = read_file(log());
    EXPECT_EQ(count_blocks(now), 1u);
    if (c.rotated) {
      EXPECT_EQ(now.rfind("=== ", 0), 0u) << "the block starts a new log";
      EXPECT_EQ(fs::file_size(backup()), c.size) << "the old log replaced the older backup";
    } else {
      EXPECT_EQ(now.find("=== "), c.size) << "the block is appended";
      EXPECT_EQ(read_file(backup()), "older backup");
    }
  }
}

TEST_F(DiagLog, FileFailuresAreIgnored) {
  // A backup name that cannot be replaced: the block goes into the large log.
  fs::create_directories(backup() / "busy");
  // 600000 bytes, above the limit, so a rotation is attempted and fails on the directory that
  // holds the backup's name.
  std::ofstream(log(), std::ios::binary) << std::string(599999, 'x') << '\n';
  slow_load(4000, false);
  std::string large = read_file(log());
  EXPECT_EQ(large.find("=== "), 600000u);
  EXPECT_EQ(count_blocks(large), 1u);
  EXPECT_TRUE(fs::is_directory(backup()));

  // A log that cannot be opened: nothing written, and the 20-second slot is still used up.
  fs::remove(log());
  fs::create_directory(log());
  clock_.advance_wall(20);
  slow_load(4000, false);
  fs::remove(log());
  // Only 5 s after the failed write, so no file appears although the path is free again. The next
  // 15 s complete the 20.
  clock_.advance_wall(5);
  slow_load(4000, false);
  EXPECT_FALSE(fs::exists(log()));
  clock_.advance_wall(15);
  slow_load(4000, false);
  EXPECT_EQ(blocks(), 1u);
  // All four loads are counted, including the two that wrote nothing.
  EXPECT_EQ(diag_collect().bodies_total, 4u);
}

TEST_F(DiagLog, WithoutDataDirectoryNoFileIsTouched) {
  set_app_data_dir(std::nullopt);
  slow_load(9000, true);
  EXPECT_TRUE(fs::is_empty(dir_.path()));
  EXPECT_EQ(diag_collect().bodies_last_ms, std::vector<std::uint64_t>{9000}) << "the load still counts";

  // The skipped load did not use up the 20-second slot.
  set_app_data_dir(dir_.path());
  slow_load(9000, true);
  // The wall clock has not moved since the load without a directory, so a used slot would have
  // prevented this block.
  EXPECT_EQ(blocks(), 1u);
}

// The log leaves the machine whenever a user attaches it to a support request, so no mail
// address, password or token may reach it, even when a server echoes the command it refused
// inside its error text.
TEST_F(DiagLog, NoAddressPasswordOrTokenReachesTheLogFile) {
  diag_log_event(kKindImapConnect, "A0001 BAD Unknown command: A0001 LOGIN \"jan@firma.pl\" \"s3cr3t haslo\"");
  diag_log_event(kKindImapConnect, "A0002 NO AUTHENTICATE PLAIN AGphbgBzM2NyM3Q= rejected");
  diag_log_event(kKindImapError, "pobieranie treści: mailbox anna.nowak@example.com.pl: <x@y>, @, z@");
  diag_log_event(kKindImapConnect, "połączenie: jan@firma.pl\u00A0odrzucony");
  // One slow load writes the report, and with it all four logged events, to the file.
  slow_load(7000, true);

  std::string text = read_file(log());
  ASSERT_EQ(count_blocks(text), 1u);
  // The bare at sign covers any address left over. "rejected" is harmless in itself but follows
  // the token, so its absence shows that the whole rest of the line was hidden.
  for (const char* secret : {"jan@firma.pl", "anna.nowak", "@", "s3cr3t", "haslo", "AGphbgBzM2NyM3Q", "rejected"})
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  EXPECT_NE(text.find("[połączenie IMAP] A0001 BAD Unknown command: A0001 LOGIN <ukryte>\n"), std::string::npos);
  EXPECT_NE(text.find("[połączenie IMAP] A0002 NO AUTHENTICATE PLAIN <ukryte>\n"), std::string::npos);
  // Four words contain an at sign, even the lone one with a comma, so four masks appear and the
  // punctuation around them is gone.
  EXPECT_NE(text.find("[błąd IMAP] pobieranie treści: mailbox <adres> <adres> <adres> <adres>\n"), std::string::npos);
  // The no-break space separates words like any other white space, so the word after the address
  // survives.
  EXPECT_NE(text.find("[połączenie IMAP] połączenie: <adres> odrzucony\n"), std::string::npos);
}

}  // namespace
}  // namespace torvelle::diag::test
