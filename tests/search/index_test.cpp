// The index texts (the HTML walker's cases, the ł folding, the 200,000-character cut), the entry
// of an HTML-only message kept after its subject changes, the backfill's passes on the fake
// clock: batch bounds, the pause without the lock, bookmarks that end it, a failing pass rolled
// back, one segment per pass and the text budget; and the merge steps: their time budget, the
// merging between passes and on a commit's request, an index that stays whole.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>
#include <thread>

#include "lib/app.h"
#include "lib/tasks.h"
#include "lib/unicode.h"
#include "search/backfill_mark.h"
#include "search/index_text.h"
#include "search/mail_index.h"
#include "store/fts.h"
#include "store/settings.h"
#include "support/search_profile.h"

namespace torvelle::search {
namespace {

TEST(HtmlToIndexText, Cases) {
  struct Case {
    const char* html;
    const char* text;
  } cases[] = {
      {"<p>Hello&nbsp;<b>World</b></p><p>A&amp;B</p>", "Hello World\n\nA&B"},
      {"<style>p{}</style><p>x</p>", "x"},
      {"<head><title>T</title></head>body", "body"},
      {"<h5>T</h5>", "T"},
      {"<td>a</td><td>b</td>", "ab"},
      {"&amp;lt;", "&lt;"},
      {"&eacute; &#233;", "&eacute; &#233;"},
      {"<!-- a > b -->text", "b -->text"},
      {"a<b", "a"},
      {"x<head>never closed", "x"},
      {"<SCRIPT>var a = '<p>';</script >after", "after"},
      {"  <div> one </div>\n\n\n<div>two</div>  ", "one\n\ntwo"},
      {"<br><br><br>a<br/><br/><br/><br/>b", "a\n\nb"},
      {"&quot;q&quot; &#39;s&#39; &lt;t&gt; \xC2\xA0x", "\"q\" 's' <t>  x"},
      {"Łódź <BR>Żółć", "Łódź\nŻółć"},
      // References are read once, after the tags: a decoded one is neither a tag nor read again.
      {"&amp;nbsp; &amp;amp; &amp;#39;", "&nbsp; &amp; &#39;"},
      {"&lt;p&gt;x&lt;/p&gt;", "<p>x</p>"},
      {"&nbsp\xC2\xA0;& &;", "&nbsp ;& &;"},
      {"a\xC2" "b&#39", "a\xC2" "b&#39"},
      // References far into a long run of text, and a no-break space between them.
      {"0123456789abcdefghij&lt;0123456789abcdefghijklmnop\xC2\xA0z 0123456789abcdefghijklmnopqrstu&amp;",
       "0123456789abcdefghij<0123456789abcdefghijklmnop z 0123456789abcdefghijklmnopqrstu&"},
      // Lines lose the white space at both ends, the characters beyond ASCII too, and keep what
      // is none (a zero-width space, a malformed byte, a letter).
      {"<p>a\u3000\u2028 \u0085</p><p>\u3000b\u1680\u200A</p><p>c\u200B</p><p>d\xE2\xE2\x80\xA8</p>"
       "<p>e\u202F\u205F\t\u2029</p><p>za\u017C\u00F3\u0142\u0107</p><p>\xF0\x9F\x98\x80</p>",
       "a\n\nb\n\nc\u200B\n\nd\xE2\n\ne\n\nza\u017C\u00F3\u0142\u0107\n\n\xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) EXPECT_EQ(html_to_index_text(c.html), c.text) << c.html;
}

// A paragraph's text is its line trimmed as unicode::trim trims it, whatever white space, letters
// and stray bytes of UTF-8 sequences stand at its ends.
TEST(HtmlToIndexText, LinesTrimmedAsTheDecoderReadsThem) {
  const std::vector<std::string> pieces = {"a",      "\u017C", " ",      "\t",     "\v",     "\r",     "\u3000",
                                           "\u2028", "\u0085", "\u200B", "\u1680", "\u200A", "\u202F", "\u205F",
                                           "\xE2",   "\xE3",   "\x80",   "\x81",   "\xA8",   "\x9F",   "\xC2",
                                           "\x85",   "\x9A",   "\xE1",   "\xF0\x9F\x98\x80"};
  std::mt19937 rng(11);
  for (int n = 0; n < 20000; ++n) {
    std::string line;
    for (int k = static_cast<int>(rng() % 7); k > 0; --k) line += pieces[rng() % pieces.size()];
    EXPECT_EQ(html_to_index_text("<p>" + line + "</p>"), std::string(unicode::trim(line))) << line;
  }
}

// The text of an HTML body's first bytes, cut anywhere, is a start of the whole body's text,
// followed there by a line break unless empty: references, no-break spaces, white space,
// characters and malformed bytes around the cut, lines and tags across it, skipped elements open
// at it.
TEST(HtmlHeadToIndexText, AStartOfTheWholeText) {
  const std::vector<std::string> pieces = {
      "a",     "Łódź", " ",      "\n",  "\t",   "<p>",   "</p>",   "<br>",  "<b>",    "</b>", "<div>", "<style>",
      "</style>", "<script>", "</script >", "<head>", "</head>", "&nbsp;", "&amp;", "&lt;", "&", "nbsp;", "amp;",
      "&nb",   "\xC2",  "\xA0",   "\xC2\xA0", "\u3000", "\xE2", "\x80", "\u2028", ">", "<", "x y",
      "<!-- c > d -->", "&#39;", "#39;", "\u0085"};
  std::mt19937 rng(17);
  for (int n = 0; n < 4000; ++n) {
    std::string html;
    for (int k = static_cast<int>(rng() % 40); k > 0; --k) html += pieces[rng() % pieces.size()];
    const std::string whole = html_to_index_text(html);
    for (std::size_t at = 0; at <= html.size(); ++at) {
      const std::string head = html_head_to_index_text(std::string_view(html).substr(0, at));
      ASSERT_LE(head.size(), whole.size()) << html << " cut after " << at;
      EXPECT_EQ(whole.substr(0, head.size()), head) << html << " cut after " << at;
      if (!head.empty() && head.size() < whole.size()) {
        EXPECT_EQ(whole[head.size()], '\n') << html << " cut after " << at;
      }
    }
  }
}

TEST(FoldLStroke, OnlyTheTwoLettersChange) {
  EXPECT_EQ(fold_l_stroke("Łódź spółka"), "Lódź spólka");
  EXPECT_EQ(fold_l_stroke("plain"), "plain");
  EXPECT_EQ(fold_l_stroke(""), "");
}

class Index : public test::SearchDb {
 protected:
  std::int64_t hits(std::string_view match) {
    auto v = store::query_one<std::int64_t>(conn(), "SELECT count(*) FROM mail_index WHERE mail_index MATCH ?1",
                                            std::string(match));
    EXPECT_TRUE(v.ok()) << (v.ok() ? "" : error_debug(v.error()));
    return v.ok() ? *v : -1;
  }
  std::int64_t mark() {
    auto v = search_backfill_mark(conn());
    return v.ok() ? *v : -1;
  }
  void set_mark(std::string_view value) { ASSERT_TRUE(store::settings_set(conn(), "search.backfill", value).ok()); }
  std::int64_t segments() { return count("SELECT count(DISTINCT segid) FROM mail_index_idx"); }
};

TEST_F(Index, HtmlOnlyMessageKeepsItsBodyWordsAfterItsSubjectChanges) {
  test::TestMessage m;
  m.subject = "Łódź spółka";
  m.body_html = "<p>Zamówienie&nbsp;<b>kwiatów</b></p>";
  const auto id = add(m);
  ASSERT_TRUE(mail_index_one(conn(), id).ok());
  EXPECT_EQ(hits("kwiatow"), 1);
  EXPECT_EQ(hits("subject : lodz"), 1);
  EXPECT_EQ(hits("subject : spolka"), 1);

  // The trigger alone rewrites the entry from the empty text body ...
  exec("UPDATE messages SET subject = 'Nowy temat' WHERE id = " + std::to_string(id));
  EXPECT_EQ(hits("kwiatow"), 0);
  // ... so whoever changes those columns writes the entry again.
  ASSERT_TRUE(mail_index_one(conn(), id).ok());
  EXPECT_EQ(hits("kwiatow"), 1);
  EXPECT_EQ(hits("subject : nowy"), 1);
  EXPECT_EQ(hits("subject : lodz"), 0);
}

TEST_F(Index, EntryTextsAndTheBodyCut) {
  MailIndexRow row;
  row.id = add({});
  row.subject = "s";
  row.body_text = std::string(199995, 'a') + " koniec tail";  // "koniec" ends at 200,001 characters
  ASSERT_TRUE(mail_index_write(conn(), row).ok());
  EXPECT_EQ(hits("koniec"), 0);
  row.body_text = std::string(199990, 'a') + " koniec tail";
  ASSERT_TRUE(mail_index_write(conn(), row).ok());
  EXPECT_EQ(hits("koniec"), 1);
  EXPECT_EQ(hits("tail"), 0);
  // Empty name fields still leave four fields in addrs.
  row.from_addr = "ktos@example.com";
  ASSERT_TRUE(mail_index_write(conn(), row).ok());
  EXPECT_EQ(hits("addrs : ktos"), 1);
  // A missing message is nothing to do.
  EXPECT_TRUE(mail_index_one(conn(), 999999).ok());
}

class Backfill : public Index {
 protected:
  void fill(int n) {
    exec("DROP TRIGGER IF EXISTS mail_index_insert");
    exec("BEGIN");
    for (int i = 1; i <= n; ++i) {
      test::TestMessage m;
      m.body_text = "alfa";
      add(m);
    }
    exec("COMMIT");
  }
  // The task has committed a pass when the bookmark moved; it then parks in its pause.
  void wait_for_mark(std::int64_t expected) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < give_up) {
      const std::int64_t now = mark();
      unlock();
      if (now == expected) break;
      std::this_thread::yield();
    }
    ASSERT_TRUE(clock_.wait_for_waiters(1));
  }
  std::tuple<std::int64_t, std::int64_t, std::int64_t> indexed() {
    auto v = store::query_one<std::tuple<std::int64_t, std::int64_t, std::int64_t>>(
        conn(), "SELECT count(*), coalesce(min(rowid), 0), coalesce(max(rowid), 0) FROM mail_index WHERE mail_index MATCH 'alfa'");
    EXPECT_TRUE(v.ok());
    return v.ok() ? *v : std::tuple<std::int64_t, std::int64_t, std::int64_t>{-1, -1, -1};
  }
};

TEST_F(Backfill, PassesRunNewestFirstWithThePauseOutsideTheLock) {
  fill(1000);
  set_mark("1000");
  unlock();
  std::jthread task([this](std::stop_token stop) { search_backfill_run(store_, stop); });

  ASSERT_TRUE(clock_.wait_for_waiters(1));
  EXPECT_EQ(mark(), 600);  // the lock is free during the pause
  EXPECT_EQ(indexed(), std::make_tuple(400, 601, 1000));
  unlock();
  clock_.advance(std::chrono::milliseconds(15));
  wait_for_mark(200);
  EXPECT_EQ(mark(), 200);
  EXPECT_EQ(indexed(), std::make_tuple(800, 201, 1000));
  unlock();
  clock_.advance(std::chrono::milliseconds(15));
  task.join();
  EXPECT_EQ(mark(), 0);
  EXPECT_EQ(indexed(), std::make_tuple(1000, 1, 1000));
}

TEST_F(Backfill, BookmarksThatEndItAndBatchBorders) {
  fill(400);
  struct Case {
    std::optional<const char*> value;
    std::int64_t after;
    std::int64_t indexed;
  } cases[] = {
      {std::nullopt, 0, 0}, {"", 0, 0}, {"abc", 0, 0}, {"-5", 0, 0}, {"0", 0, 0},
      {"400", 0, 400},  // exactly 400 rows, the lowest id 1: done
  };
  for (const auto& c : cases) {
    exec("DELETE FROM settings WHERE key = 'search.backfill'");
    if (c.value) set_mark(*c.value);
    auto next = search_backfill_pass(conn());
    ASSERT_TRUE(next.ok()) << error_debug(next.error());
    EXPECT_EQ(*next, c.after) << c.value.value_or("(missing)");
    EXPECT_EQ(std::get<0>(indexed()), c.indexed) << c.value.value_or("(missing)");
  }
  // A bookmark below every id stores 0 after one pass.
  exec("DELETE FROM messages WHERE id <= 500");
  set_mark("500");
  auto next = search_backfill_pass(conn());
  ASSERT_TRUE(next.ok());
  EXPECT_EQ(*next, 0);
  EXPECT_EQ(mark(), 0);
}

// A clock whose time moves 10 ms every time it is read, so a pass sees its budget run out after a
// known number of rows.
class TickingClock : public runtime::Clock {
 public:
  Instant monotonic() const override { return Instant(std::chrono::milliseconds(10 * ++reads_)); }
  WallTime wall() const override { return WallTime(std::chrono::seconds(1750000000)); }
  bool wait_until(Instant, std::stop_token) override { return true; }

 private:
  mutable std::int64_t reads_ = 0;
};

TEST_F(Backfill, APassEndsAtItsBudgetAndTheNextGoesOnBelowIt) {
  // With a budget of 25 ms a pass ends after its third row; the bookmark is then the id below it.
  struct Case {
    int messages;
    std::int64_t after;
    std::int64_t indexed;
  } cases[] = {
      {1000, 997, 3},  // cut short: the next pass starts at 997
      {3, 0, 3},       // cut at id 1: nothing is left
      {2, 0, 2},       // fewer rows than the budget allows: done
  };
  for (const auto& c : cases) {
    exec("DELETE FROM messages");  // the ids start at 1 again
    fill(c.messages);
    set_mark(std::to_string(c.messages));
    {
      TickingClock ticking;
      runtime::ScopedClock scoped(ticking);
      auto next = search_backfill_pass(conn(), std::chrono::milliseconds(25));
      ASSERT_TRUE(next.ok()) << error_debug(next.error());
      EXPECT_EQ(*next, c.after) << c.messages;
    }
    EXPECT_EQ(std::get<0>(indexed()), c.indexed) << c.messages;
    EXPECT_EQ(mark(), c.after) << c.messages;
  }
  // Without a budget the next pass takes the whole batch of 400 below the bookmark.
  exec("DELETE FROM messages");
  fill(1000);
  set_mark("997");
  auto next = search_backfill_pass(conn());
  ASSERT_TRUE(next.ok());
  EXPECT_EQ(*next, 597);
  EXPECT_EQ(std::get<0>(indexed()), 400);
}

TEST_F(Backfill, AFailingPassRollsBackAndEndsTheTask) {
  fill(1000);
  set_mark("1000");
  exec(
      "CREATE TRIGGER refuse BEFORE UPDATE ON settings WHEN new.key = 'search.backfill' AND new.value = '200' "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  unlock();
  ASSERT_TRUE(running_flag_claim(Worker::SearchIndexer));
  std::jthread task([this](std::stop_token stop) { search_backfill_run(store_, stop); running_flag_release(Worker::SearchIndexer); });
  ASSERT_TRUE(clock_.wait_for_waiters(1));
  EXPECT_EQ(mark(), 600);
  unlock();
  testing::internal::CaptureStderr();
  clock_.advance(std::chrono::milliseconds(15));
  task.join();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("indeks wyszukiwania: "), std::string::npos) << err;
  EXPECT_EQ(mark(), 600);
  EXPECT_EQ(indexed(), std::make_tuple(400, 601, 1000));
  EXPECT_TRUE(running_flag_claim(Worker::SearchIndexer));
  running_flag_release(Worker::SearchIndexer);
}

TEST_F(Backfill, APassIsOneSegmentAndEndsAtTheRowThatReachesItsTextBudget) {
  // Rows of exactly 1,000 characters: subject, sender, recipient and body.
  const std::string body = "alfa " + std::string(1000 - 5 - 5 - 21 - 19, 'b');
  struct Case {
    std::size_t chars;
    std::int64_t written;
    std::int64_t after;
  } cases[] = {
      {2500, 3, 7},  // the third row reaches the budget
      {1000, 1, 9},  // the first does
      {1, 1, 9},     // a pass writes at least one row
      {10000, 10, 0},  // the last row reaches it: nothing below
      {50000, 10, 0},
  };
  for (const auto& c : cases) {
    exec("DELETE FROM messages");
    exec("INSERT INTO mail_index (mail_index) VALUES ('delete-all')");
    exec("DROP TRIGGER IF EXISTS mail_index_insert");
    for (int i = 0; i < 10; ++i) {
      test::TestMessage m;
      m.body_text = body;
      add(m);
    }
    set_mark("10");  // the ids start at 1 again
    auto next = search_backfill_pass(conn(), std::nullopt, c.chars);
    ASSERT_TRUE(next.ok()) << error_debug(next.error());
    EXPECT_EQ(*next, c.after) << c.chars;
    EXPECT_EQ(indexed(), std::make_tuple(c.written, 11 - c.written, std::int64_t{10})) << c.chars;
    EXPECT_EQ(segments(), 1) << c.chars;
  }
  // A whole batch of 400 is one segment too, where writing newest first gave one per row.
  exec("DELETE FROM messages");
  exec("INSERT INTO mail_index (mail_index) VALUES ('delete-all')");
  fill(400);
  set_mark(std::to_string(count("SELECT max(id) FROM messages")));
  ASSERT_TRUE(search_backfill_pass(conn()).ok());
  EXPECT_EQ(std::get<0>(indexed()), 400);
  EXPECT_EQ(segments(), 1);
}

// Segments of the mail index big enough that merging them takes several 'merge' commands: each
// commit adds one segment of 30 entries with 150 words of their own, written as the backfill
// writes them (every statement that fires the insert trigger would start a segment of its own).
class Merging : public Backfill {
 protected:
  void commits(int n) {
    exec("DROP TRIGGER IF EXISTS mail_index_insert");
    for (int k = 0; k < n; ++k) {
      exec("BEGIN");
      std::vector<MailIndexRow> rows;
      for (int i = 0; i < 30; ++i) {
        MailIndexRow row;
        row.id = add({});
        for (int w = 0; w < 150; ++w) row.body_text += "w" + std::to_string(added_ * 1000 + w) + " ";
        row.body_text += "wspolne";
        rows.push_back(std::move(row));
        ++added_;
      }
      for (const auto& row : rows) ASSERT_TRUE(mail_index_write(conn(), row).ok());
      exec("COMMIT");
    }
  }
  void expect_whole() {
    EXPECT_EQ(hits("wspolne"), added_);
    for (int id : {0, added_ / 2, added_ - 1}) EXPECT_EQ(hits("w" + std::to_string(id * 1000 + 7)), 1) << id;
    exec("INSERT INTO mail_index (mail_index, rank) VALUES ('integrity-check', 0)");
  }
  int added_ = 0;
};

TEST_F(Merging, AStepEndsAtItsBudgetAndTheStepsLeaveTheIndexWhole) {
  commits(store::kMergeFanIn);
  ASSERT_EQ(segments(), store::kMergeFanIn);
  int steps = 0;
  {
    TickingClock ticking;  // 10 ms a reading: a step of 5 ms runs one 'merge' command
    runtime::ScopedClock scoped(ticking);
    while (true) {
      auto more = search_index_merge_step(conn(), std::chrono::milliseconds(5));
      ASSERT_TRUE(more.ok()) << error_debug(more.error());
      ++steps;
      if (!*more) break;
      ASSERT_LT(steps, 1000);
    }
  }
  EXPECT_GT(steps, 2) << "the merge was cut into steps";
  EXPECT_EQ(segments(), 1);
  expect_whole();
  // Nothing left to merge: a step says so and rewrites nothing.
  const std::string pages = "SELECT count(*) || ' ' || max(id) FROM mail_index_data";
  const auto before = store::query_one<std::string>(conn(), pages);
  auto more = search_index_merge_step(conn());
  ASSERT_TRUE(more.ok());
  EXPECT_FALSE(*more);
  EXPECT_EQ(store::query_one<std::string>(conn(), pages).value_or("-"), before.value_or("?"));
}

TEST_F(Merging, TheBackfillMergesBetweenItsPasses) {
  // One pass more than the fan-in.
  const int n = static_cast<int>(kBackfillBatch) * (store::kMergeFanIn + 1);
  fill(n);
  set_mark(std::to_string(n));
  unlock();
  std::jthread task([this](std::stop_token stop) { search_backfill_run(store_, stop); });
  for (std::int64_t mark = n - kBackfillBatch; mark > 0; mark -= kBackfillBatch) {
    wait_for_mark(mark);
    clock_.advance(std::chrono::milliseconds(15));
  }
  task.join();
  EXPECT_EQ(mark(), 0);
  EXPECT_EQ(indexed(), std::make_tuple(n, 1, n));
  // The passes up to the fan-in were merged into one segment after the last of them.
  EXPECT_EQ(segments(), 2);
}

TEST_F(Merging, ACommitsRequestStartsATaskThatMergesAndEnds) {
  commits(store::kMergeFanIn - 2);
  ASSERT_EQ(segments(), store::kMergeFanIn - 2);
  unlock();
  App app;
  app.store = std::shared_ptr<store::Store>(&store_, [](store::Store*) {});
  running_flags_clear();
  search_index_merge_request();  // without the process's application nothing starts
  EXPECT_FALSE(running_flag_set(Worker::SearchIndexer));
  EXPECT_EQ(segments(), store::kMergeFanIn - 2);
  unlock();

  set_process_app(&app);
  search_index_merge_request();
  search_index_merge_request();  // the running task takes it
  // The task waits for the commits that follow before it merges them all.
  ASSERT_TRUE(clock_.wait_for_waiters(1));
  EXPECT_TRUE(running_flag_set(Worker::SearchIndexer));
  commits(2);
  EXPECT_EQ(segments(), store::kMergeFanIn);
  unlock();
  search_index_merge_request();
  clock_.advance(kMergeRequestDelay);
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (running_flag_set(Worker::SearchIndexer) && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::yield();
  }
  EXPECT_FALSE(running_flag_set(Worker::SearchIndexer));
  profile_task_registry().drain_abort_and_join();
  set_process_app(nullptr);
  EXPECT_EQ(segments(), 1);
  expect_whole();
}

}  // namespace
}  // namespace torvelle::search
