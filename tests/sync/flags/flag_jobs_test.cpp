// The flag-job queue and the local side of mark changes: what each change writes on the
// message, what it queues, and what it keeps local because the folder's server will not keep a
// keyword. Jobs are read back as (flag, value, attempts) rows per message.
#include "sync/flags/flag_jobs.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "../sync_fixture.h"
#include "flag_marks.h"
#include "i18n/i18n.h"
#include "runtime/fake_clock.h"
#include "store/sqlite.h"

namespace torvelle::sync {
namespace {

using Row = std::tuple<std::string, std::int64_t, std::int64_t>;  // flag, value, attempts

// The helpers take the database lock for one call each, so every change and every read back is a
// step of its own. Messages a and b lie in INBOX under server UIDs; the third stands for mail
// without a server copy.
class FlagJobsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = i18n::ui_language();
    i18n::set_ui_language(i18n::kEnglish);
    db_.add_account(1);
    inbox_ = db_.add_folder(1, "INBOX");
    a_ = db_.add_message(inbox_, 10);
    b_ = db_.add_message(inbox_, 11);
    // The negative UID marks a message that the server does not have, so its changes have nowhere
    // to be sent.
    local_ = db_.add_message(inbox_, -3, std::nullopt, true);
    // The ids are fixed because the tests pass 1 and 2 as literals and expect these keywords in
    // the job names.
    db_.exec(
        "INSERT INTO mail_categories (id, name, name_key, keyword) VALUES (1, 'Oferta', 'oferta', '$kzr.oferta'), "
        "(2, 'Pilne', 'pilne', '$kzr.pilne')");
  }
  void TearDown() override { i18n::set_ui_language(saved_); }

  // Ordering by flag makes the result comparable as a list when a message has several jobs.
  std::vector<Row> jobs(std::int64_t id) {
    auto g = db_.lock();
    return *store::query_all<Row>(
        g.conn(), "SELECT flag, value, attempts FROM flag_jobs WHERE message_id = ?1 ORDER BY flag", id);
  }
  // Passing nullopt stores NULL, the case where it is not known which flags the folder keeps; that
  // differs from a stored but blank list.
  void set_permanent(std::optional<std::string> text) {
    auto g = db_.lock();
    ASSERT_TRUE(store::execute(g.conn(), "UPDATE folders SET permanent_flags = ?2 WHERE id = ?1", inbox_, text).ok());
  }
  Result<std::vector<FlagOutcome>> set(std::vector<std::int64_t> ids, fixture::Marks change) {
    auto g = db_.lock();
    return message_flags_set(g.conn(), ids, change);
  }
  Result<std::vector<CategoryOutcome>> categories(std::vector<std::int64_t> ids, std::vector<std::int64_t> add,
                                                  std::vector<std::int64_t> remove) {
    auto g = db_.lock();
    return message_categories_set(g.conn(), ids, add, remove);
  }
  std::tuple<std::int64_t, std::int64_t> label_of(std::int64_t id) {
    auto g = db_.lock();
    return *store::query_one<std::tuple<std::int64_t, std::int64_t>>(
        g.conn(), "SELECT label, label_local FROM messages WHERE id = ?1", id);
  }

  // The clock is declared before the object that refers to it, since members are built in this
  // order and destroyed in reverse.
  runtime::FakeClock clock_;
  runtime::ScopedClock scoped_{clock_};
  fixture::SyncDb db_;
  std::int64_t inbox_ = 0, a_ = 0, b_ = 0, local_ = 0;
  std::uint8_t saved_ = 0;
};

// NULL gives Unknown, a blank list allows, and `\*` allows any keyword. Otherwise the keyword must
// be in the list as a whole word, compared without regard to case: `$label10` does not allow
// `$label1`, but `$LABEL1` does.
TEST(PermanentFlagsAllow, Table) {
  struct Case {
    std::optional<std::string> text;
    std::string keyword;
    KeywordAnswer want;
  } cases[] = {
      {std::nullopt, "$label1", KeywordAnswer::Unknown},
      {"", "$label1", KeywordAnswer::Allowed},
      {"  \t ", "$label1", KeywordAnswer::Allowed},
      {"\\Seen \\Answered \\Flagged \\Deleted \\Draft", "$label1", KeywordAnswer::Refused},
      {"\\Seen \\*", "$label1", KeywordAnswer::Allowed},
      {"\\Seen $LABEL1", "$label1", KeywordAnswer::Allowed},
      {"\\Seen\u00a0$label1", "$label1", KeywordAnswer::Allowed},  // no-break space separates too
      {"\\Seen $label10", "$label1", KeywordAnswer::Refused},
      {"\\Seen $Forwarded", "$forwarded", KeywordAnswer::Allowed},
  };
  for (const Case& c : cases)
    EXPECT_EQ(permanent_flags_allow(c.text, c.keyword), c.want) << c.text.value_or("(null)") << " " << c.keyword;
}

TEST_F(FlagJobsTest, NewerChangeReplacesTheQueuedOneAndResetsItsAttempts) {
  ASSERT_TRUE(set({a_}, {.seen = true}).ok());
  // Puts the queued job into the state of one that has failed four times, so that the reset can be
  // seen.
  db_.exec("UPDATE flag_jobs SET attempts = 4, error = 'mail server: gone'");
  clock_.advance(std::chrono::seconds(30));
  ASSERT_TRUE(set({a_}, {.seen = false}).ok());
  // One row remains, with the new value and no attempts: the first change is overwritten, not
  // followed by a second job.
  EXPECT_EQ(jobs(a_), (std::vector<Row>{{"seen", 0, 0}}));
  // The error is cleared and the queue time moves on as well: the fake clock starts at 1704067200
  // and was advanced by 30 seconds.
  EXPECT_EQ(db_.count("SELECT COUNT(*) FROM flag_jobs WHERE error IS NULL AND queued_at = 1704067230"), 1);
}

TEST_F(FlagJobsTest, EmptyChangeQueuesNothingButStillReportsMissingMessages) {
  // There is one outcome per id, in the order asked. A missing message is reported in its own
  // entry and does not fail the call.
  auto r = set({a_, 999}, {});
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r->size(), 2u);
  EXPECT_TRUE((*r)[0].ok);
  EXPECT_FALSE((*r)[1].ok);
  EXPECT_EQ((*r)[1].error, "no such message");
  EXPECT_EQ(db_.count("SELECT COUNT(*) FROM flag_jobs"), 0);
}

TEST_F(FlagJobsTest, LabelOutOfRangeChangesNothing) {
  for (std::int64_t bad : {6, -1}) {
    // The valid seen mark travels with the bad label to show that the range is checked before
    // anything is written for either message.
    auto r = set({a_, b_}, {.seen = true, .label = bad});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(error_display(r.error()), "the label must be numbered 0 to 5");
  }
  EXPECT_EQ(db_.count("SELECT COUNT(*) FROM messages WHERE seen = 1"), 0);
  EXPECT_EQ(db_.count("SELECT COUNT(*) FROM flag_jobs"), 0);
}

// A refused label is kept on this computer and marked local; clearing a label there leaves nothing
// to mark. An unknown or blank list is treated as allowed, so the job is queued. A folder that
// lists only `$LABEL1` still gets label 3 queued, so the decision does not hang on the exact label
// asked for.
TEST_F(FlagJobsTest, LabelFollowsWhatTheFolderKeeps) {
  struct Case {
    std::optional<std::string> permanent;
    std::int64_t label;
    bool local;
    bool queued;
  } cases[] = {
      {"\\Seen \\Answered \\Flagged \\Deleted \\Draft", 3, true, false},
      {"\\Seen \\Answered \\Flagged \\Deleted \\Draft", 0, false, false},
      {"\\Seen \\*", 3, false, true},
      {"\\Seen $LABEL1", 3, false, true},
      {std::nullopt, 3, false, true},
      {"", 3, false, true},
      {"\\Seen \\*", 0, false, true},
  };
  for (const Case& c : cases) {
    // All cases use the same message, so jobs of the previous case must go or they would be
    // counted again. The label itself is not reset: the second case clears the local label that
    // the first one set.
    db_.exec("DELETE FROM flag_jobs");
    set_permanent(c.permanent);
    ASSERT_TRUE(set({a_}, {.label = c.label}).ok());
    EXPECT_EQ(label_of(a_), std::make_tuple(c.label, std::int64_t{c.local}))
        << c.permanent.value_or("(null)") << " label " << c.label;
    EXPECT_EQ(jobs(a_).size(), c.queued ? 1u : 0u) << c.permanent.value_or("(null)") << " label " << c.label;
    if (c.queued) {
      EXPECT_EQ(jobs(a_)[0], Row("label", c.label, 0));
    }
  }
}

TEST_F(FlagJobsTest, LocalOnlyMessageChangesLocallyAndQueuesNothing) {
  auto r = set({local_}, {.seen = true, .flagged = true, .label = 2});
  ASSERT_TRUE(r.ok());
  // The outcome tells the caller that the label is kept only here; the database columns are
  // checked separately below.
  EXPECT_TRUE((*r)[0].label_local);
  EXPECT_EQ(label_of(local_), std::make_tuple(std::int64_t{2}, std::int64_t{1}));
  EXPECT_EQ(
      db_.count("SELECT COUNT(*) FROM messages WHERE id = " + std::to_string(local_) + " AND seen = 1 AND flagged = 1"),
      1);
  EXPECT_TRUE(jobs(local_).empty());
}

TEST_F(FlagJobsTest, SettingAMarkAlreadySetStillQueues) {
  // The row already has the value that is set next. The job follows from the request and not from
  // a difference in the row, so it is queued all the same.
  db_.exec("UPDATE messages SET flagged = 1");
  ASSERT_TRUE(set({a_}, {.flagged = true}).ok());
  EXPECT_EQ(jobs(a_), (std::vector<Row>{{"flagged", 1, 0}}));
}

TEST_F(FlagJobsTest, CategoriesQueueOnlyRealChanges) {
  // Adding twice queues once; removing a category the message lacks queues nothing.
  ASSERT_TRUE(categories({a_}, {1}, {}).ok());
  // Removes the job of the first call, so the next check sees only what the second call adds.
  db_.exec("DELETE FROM flag_jobs");
  ASSERT_TRUE(categories({a_}, {1}, {2}).ok());
  EXPECT_TRUE(jobs(a_).empty());

  // An id in both lists is only added.
  ASSERT_TRUE(categories({b_}, {2}, {2}).ok());
  // The job's flag is `kw:` followed by the category's keyword, and its value is 1 for adding and
  // 0 for removing.
  EXPECT_EQ(jobs(b_), (std::vector<Row>{{"kw:$kzr.pilne", 1, 0}}));

  ASSERT_TRUE(categories({a_}, {}, {1}).ok());
  EXPECT_EQ(jobs(a_), (std::vector<Row>{{"kw:$kzr.oferta", 0, 0}}));
  EXPECT_EQ(db_.count("SELECT COUNT(*) FROM message_categories WHERE message_id = " + std::to_string(a_)), 0);
}

TEST_F(FlagJobsTest, CategoriesOnAFolderThatRefusesKeywordsStayLocal) {
  set_permanent("\\Seen \\Flagged");
  // One id for each case: a message in a refusing folder, a message without a server copy, and an
  // id that does not exist.
  auto r = categories({a_, local_, 999}, {1}, {});
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r->size(), 3u);
  EXPECT_TRUE((*r)[0].local);
  EXPECT_TRUE((*r)[1].local);
  EXPECT_EQ((*r)[2].error, "no such message");
  EXPECT_EQ(db_.count("SELECT COUNT(*) FROM message_categories WHERE local = 1"), 2);
  EXPECT_EQ(db_.count("SELECT COUNT(*) FROM flag_jobs"), 0);

  // The server never got this category, so removing it deletes the link and queues nothing.
  ASSERT_TRUE(categories({a_}, {}, {1}).ok());
  EXPECT_EQ(db_.count("SELECT COUNT(*) FROM message_categories WHERE message_id = " + std::to_string(a_)), 0);
  EXPECT_EQ(db_.count("SELECT COUNT(*) FROM flag_jobs"), 0);
}

TEST_F(FlagJobsTest, UnknownCategoryChangesNothing) {
  // Category 1 exists and comes first, yet it is not added either: one unknown id fails the whole
  // call.
  auto r = categories({a_}, {1, 77}, {});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(error_display(r.error()), "No mail category #77.");
  EXPECT_EQ(db_.count("SELECT COUNT(*) FROM message_categories"), 0);
}

}  // namespace
}  // namespace torvelle::sync
