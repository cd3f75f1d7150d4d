// Saved searches: the condition texts golden, with every user text a bound parameter (a quote,
// a percent sign and an underscore reach SQL only as values), their meaning on a small profile
// (sender words folded, a snoozed unread message counted in the total only), gone saved searches
// after their folder is deleted, and the commands' checks, limit and reorder.
#include "search/saved_searches/saved_searches.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "mail/snooze.h"
#include "search/favorites.h"
#include "support/search_profile.h"

namespace torvelle::saved_searches {
namespace {

// A fixed clock, so the day limits in the golden texts come out as exact numbers.
constexpr std::int64_t kNow = 1750000000;
// The folder part when neither a folder nor an account is chosen. The coalesce matters: a folder
// without a role has NULL there, and NULL NOT IN (...) is not true in SQL, so such a folder would
// drop out of the search.
constexpr std::string_view kAllFolders =
    "m.folder_id IN (SELECT id FROM folders WHERE selectable = 1 AND coalesce(role, '') NOT IN ('trash', 'junk'))";

// Compares the SQL letter for letter, so a change of wording, order or parameter number in the
// condition has to be repeated here.
TEST(SavedSearchCondition, Golden) {
  using P = std::vector<std::pair<std::string, std::string>>;
  SavedSearchCriteria c;
  // With the second argument true the condition is the constant 0, which no row meets. Empty
  // criteria with false would search the folders of kAllFolders instead.
  EXPECT_EQ(saved_search_condition_sql(c, true, kNow).sql, "0");

  // An account narrows the same subquery over folders, so trash, junk and folders that can't be
  // selected stay out.
  c.account_id = 3;
  auto r = saved_search_condition_sql(c, false, kNow);
  EXPECT_EQ(r.sql,
            "m.folder_id IN (SELECT id FROM folders WHERE selectable = 1 AND coalesce(role, '') NOT IN ('trash', "
            "'junk') AND account_id = 3)");
  EXPECT_TRUE(r.params.empty());

  c = {};
  // A chosen folder replaces the whole folder subquery: account 3 leaves no trace in the text, and
  // neither do the role and selectable checks.
  c.folder_id = 7;
  c.account_id = 3;
  c.unread = c.flagged = c.attachments = true;
  c.category_id = 9;
  // The two limits make a half-open window: from 1750000000 - 2592000 = 1747408000 inclusive up to
  // 1750000000 - 604800 = 1749395200 exclusive.
  c.newer_days = 30;
  c.older_days = 7;
  EXPECT_EQ(saved_search_condition_sql(c, false, kNow).sql,
            "m.folder_id = 7 AND m.seen = 0 AND m.flagged = 1 AND m.has_attachments = 1 AND m.id IN (SELECT "
            "mc.message_id FROM message_categories mc WHERE mc.category_id = 9) AND m.date >= " +
                std::to_string(kNow - 30 * 86400) + " AND m.date < " + std::to_string(kNow - 7 * 86400));

  c = {};
  // The text mixes a plain word holding an apostrophe with a quoted phrase, and the sender has
  // outer spaces, an underscore and an apostrophe. Both end up in the one MATCH operand.
  c.text = "O'Brien \"100%\"";
  c.from = "  Jan_Ko'walski  ";
  r = saved_search_condition_sql(c, false, kNow);
  const std::string fold = sender_name_fold_expr();
  EXPECT_EQ(r.sql, std::string(kAllFolders) +
                       " AND m.id IN (SELECT rowid FROM mail_index WHERE mail_index MATCH ?901) AND (" + fold +
                       " LIKE ?902 ESCAPE '\\' OR m.from_addr LIKE ?902 ESCAPE '\\')");
  // The apostrophe splits O'Brien into two tokens of a prefix term, while the quoted 100 gets no
  // star. The sender is used twice: as tokens limited to the addrs column, and trimmed, lowered
  // and escaped as the LIKE pattern, which is bound once and read by both LIKEs.
  EXPECT_EQ(r.params, (P{{"?901", "\"o brien\"* AND \"100\" AND {addrs} : (\"jan ko walski\"*)"},
                         {"?902", "%jan\\_ko'walski%"}}));
  // The same promise without the golden text: no piece of what the user typed may stand in the SQL
  // itself.
  EXPECT_EQ(r.sql.find("Brien"), std::string::npos);
  EXPECT_EQ(r.sql.find("walski"), std::string::npos);

  // Quotes alone yield no terms: no full-text part.
  c = {};
  c.text = "\"\"";
  c.unread = true;
  EXPECT_EQ(saved_search_condition_sql(c, false, kNow).sql, std::string(kAllFolders) + " AND m.seen = 0");
  // Day counts are clamped.
  c = {};
  // 99999 becomes 36500. The LL below is needed because 36500 * 86400 = 3153600000 doesn't fit a
  // 32-bit int; the resulting limit is negative, before 1970.
  c.newer_days = 99999;
  EXPECT_EQ(saved_search_condition_sql(c, false, kNow).sql,
            std::string(kAllFolders) + " AND m.date >= " + std::to_string(kNow - 36500LL * 86400));
  // SQLite's own lower() folds ASCII only, so Polish letters are replaced one by one inside it.
  EXPECT_TRUE(fold.starts_with("lower(replace(replace("));
  EXPECT_NE(fold.find("replace(m.from_name, 'ą', 'a')"), std::string::npos);
}

// Puts the counts of a single search, taken from its condition, beside those the listing and the
// commands return.
class SavedSearches : public test::SearchDb {
 protected:
  // The total is empty in the "unread" mode. The default of -1 is no possible count, so a failed
  // count can't pass for a real one.
  struct Counts {
    std::optional<std::int64_t> total;
    std::int64_t unread = -1;
    bool operator==(const Counts&) const = default;
  };
  // Counts one search on its own: the condition at the fixture's clock, the filter that leaves
  // snoozed messages out of the unread number, then the count. The other tests use it as the
  // reference for the listing.
  Counts counts_of(const SavedSearchCriteria& c, std::string_view mode) {
    const auto cond = saved_search_condition_sql(c, false, clock_.unix_seconds());
    const auto unread = mail::mail_snooze_filter_sql(conn());
    EXPECT_TRUE(unread.ok());
    // When the filter can't be built, the failure is already recorded above; "1" just lets the
    // count run on without a filter.
    auto r = saved_search_count(conn(), cond, mode, unread.ok() ? *unread : "1");
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : error_debug(r.error()));
    return r.ok() ? Counts{r->total, r->unread} : Counts{};
  }
  // For commands expected to succeed: a failure is recorded with its error, and the result is a
  // null JSON value.
  Json call(Result<SavedSearchRow> r) {
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : error_debug(r.error()));
    return r.ok() ? to_json(*r) : Json();
  }
  // For commands expected to fail. An unexpected success gives "(ok)", which then shows up as the
  // mismatch in the comparison.
  std::string fails(Result<SavedSearchRow> r) { return r.ok() ? "(ok)" : error_display(r.error()); }
  // A second account's inbox (folder 6) and a folder that is no longer selectable (7), which the
  // counts must leave out.
  void add_other_folders() {
    // Folder 7 belongs to account 1 and has no role, so it is its selectable = 0 alone that keeps
    // it out of searches over that account.
    exec("INSERT INTO accounts (id, name, email, username, imap_host, imap_port, imap_security, smtp_host, "
         "smtp_port, smtp_security) VALUES (2, 'Drugie', 'b@b.example', 'b', 'h', 993, 'tls', 'h', 465, 'tls');"
         "INSERT INTO folders (id, account_id, path, name, role, watch, selectable) VALUES "
         "(6, 2, 'INBOX', 'INBOX', 'inbox', 1, 1), (7, 1, 'Old', 'Old', NULL, 1, 0)");
  }
};

// Three messages with the same body: one unread and snoozed, one read with the same sender in
// capitals, and one unread from another sender.
TEST_F(SavedSearches, MeaningOnAProfile) {
  test::TestMessage m;
  m.from_name = "Paweł Żółkiewski";
  m.from_addr = "pawel@firma.example";
  m.body_text = "oferta na 100% rabatu";
  m.message_id = "<a@x>";
  add(m);  // unread, snoozed below
  // The same struct is filled again, so fields not set here carry over. The Message-ID has to be
  // cleared, or the snooze on <a@x> would cover this message too.
  m.from_name = "PAWEŁ ŻÓŁKIEWSKI";
  m.message_id = "";
  m.seen = true;
  add(m);
  m.from_name = "Anna";
  m.from_addr = "anna_k@firma.example";
  m.seen = false;
  add(m);
  // A snooze is tied to the account and the Message-ID, not to a message row, and runs for an hour
  // past the fixture's clock.
  exec("INSERT INTO mail_snoozes (account_id, msgid, until) VALUES (1, '<a@x>', " +
       std::to_string(clock_.unix_seconds() + 3600) + ")");
  unlock();
  SavedSearchCriteria c;
  // Typed without Polish letters, it must still find both spellings of the name, since the typed
  // text and the stored name are folded alike.
  c.from = "pawel zolkiewski";
  EXPECT_EQ(counts_of(c, "all"), (Counts{2, 0}));  // the snoozed unread one counts in total only
  EXPECT_EQ(counts_of(c, "unread"), (Counts{std::nullopt, 0}));
  c.from = "Paweł Żółkiewski";
  EXPECT_EQ(counts_of(c, "all"), (Counts{2, 0}));
  c.from = "anna_k";
  EXPECT_EQ(counts_of(c, "all"), (Counts{1, 1}));
  // As tokens this is the same "anna k" as the search before it, so the full-text part alone would
  // let the message through; the escaped LIKE turns it away.
  c.from = "anna%k";  // "%" is literal
  EXPECT_EQ(counts_of(c, "all"), (Counts{0, 0}));
  c.from = "";
  // The body was carried over to the three messages, so the total is 3. Only Anna's is both unread
  // and not snoozed.
  c.text = "100%";
  EXPECT_EQ(counts_of(c, "all"), (Counts{3, 1}));
  // The apostrophe must neither break the statement nor match anything.
  c.text = "O'Brien";
  EXPECT_EQ(counts_of(c, "all"), (Counts{0, 0}));
}

// Searches over folders, unread and flagged alone take their counts from the folder counters
// when no snooze runs: every such search, in both count modes, must list the counts of the
// messages themselves, and so must each after a message is moved, read or flagged (the counters
// follow the rows). A second account's folder and a folder that is no longer selectable stay out.
TEST_F(SavedSearches, FolderAndFlagSearchesListTheCountsOfTheirMessages) {
  add_other_folders();
  // Seventy messages over seven folders give ten to each. The cycles of 3 and 4 below share no
  // factor with 7, so each folder holds read and unread, flagged and unflagged ones.
  const std::int64_t folders[] = {kInbox, kSent, kTrash, kJunk, kArchive, 6, 7};
  for (int i = 0; i < 70; ++i) {
    test::TestMessage m;
    m.folder = folders[i % 7];
    m.seen = i % 3 == 0;
    m.flagged = i % 4 == 1;
    add(m);
  }
  // The last three scopes name a folder directly. Such a condition matches by folder id alone, so
  // Trash and folder 7 do list their own messages there.
  struct Scope {
    std::optional<std::int64_t> account, folder;
  } scopes[] = {{std::nullopt, std::nullopt}, {1, std::nullopt}, {2, std::nullopt}, {std::nullopt, kArchive},
                {std::nullopt, kTrash}, {std::nullopt, 7}};
  // Six scopes, four flag combinations and two modes make 48 searches a run. The lambda returns
  // nothing because ASSERT_TRUE needs a void function, and a failed one leaves only the lambda,
  // not the test.
  auto check = [&](const char* when) {
    for (const Scope& s : scopes) {
      // Bit 0 stands for unread and bit 1 for flagged, so 3 asks for both.
      for (int flags = 0; flags < 4; ++flags) {
        for (const char* mode : {"all", "unread"}) {
          SavedSearchCriteria c;
          c.account_id = s.account;
          c.folder_id = s.folder;
          c.unread = (flags & 1) != 0;
          c.flagged = (flags & 2) != 0;
          // One row at a time, so that front() below is the search just written.
          exec("DELETE FROM saved_searches");
          exec(std::string("INSERT INTO saved_searches (name, count_mode, account_id, folder_id, unread, flagged) VALUES "
                           "('s', '") +
               mode + "', " + (s.account ? std::to_string(*s.account) : "NULL") + ", " +
               (s.folder ? std::to_string(*s.folder) : "NULL") + ", " + std::to_string(c.unread) + ", " +
               std::to_string(c.flagged) + ")");
          auto rows = saved_searches_load(conn(), std::nullopt);
          ASSERT_TRUE(rows.ok() && rows->size() == 1) << when;
          const Counts listed{rows->front().total_count, rows->front().unread_count};
          EXPECT_EQ(listed, counts_of(c, mode)) << when << ": account " << s.account.value_or(0) << ", folder "
                                                << s.folder.value_or(0) << ", unread " << c.unread << ", flagged "
                                                << c.flagged << ", " << mode;
        }
      }
    }
  };
  check("as stored");
  // The four statements pick ids by different remainders, so some rows meet several changes: id 15
  // is moved, flagged and then deleted, and the counters must take back what they added.
  exec("UPDATE messages SET folder_id = 5 WHERE id % 5 = 0");
  // Flips the flag both ways, so the unread counters have to rise as well as fall.
  exec("UPDATE messages SET seen = 1 - seen WHERE id % 7 = 2");
  exec("UPDATE messages SET flagged = 1 WHERE id % 6 = 3");
  exec("DELETE FROM messages WHERE id % 11 = 4");
  check("after changes");
}

// Text searches of one listing share one read of every message's folder and seen flag: each must
// list the counts the search's own count gives, over every folder scope and both count modes,
// with index entries of no message and a search with no word in any message among them.
TEST_F(SavedSearches, TextSearchesListedTogetherCountAsEachAlone) {
  add_other_folders();
  const std::int64_t folders[] = {kInbox, kSent, kTrash, kJunk, kArchive, 6, 7};
  for (int i = 0; i < 60; ++i) {
    test::TestMessage m;
    m.folder = folders[i % 7];
    m.seen = i % 3 == 0;
    // Odd numbers get faktura, even ones oferta, and each fifth also termin: 5 gives "faktura
    // termin" and 10 "oferta termin".
    m.body_text = std::string(i % 2 ? "faktura" : "oferta") + (i % 5 == 0 ? " termin" : "");
    add(m);
  }
  // Index rows 28 and 900 hold searched words but belong to no message. Counting index hits
  // without looking at the messages would give too many.
  exec("DELETE FROM messages WHERE id = 28;"
       "INSERT INTO mail_index (rowid, addrs, subject, body) VALUES (28, '', '', 'faktura oferta termin'), "
       "(900, '', '', 'faktura termin')");
  struct Search {
    const char* text;
    std::optional<std::int64_t> account, folder;
    bool unread;
  } searches[] = {{"faktura", std::nullopt, std::nullopt, false}, {"termin", 1, std::nullopt, false},
                  {"faktura", 2, std::nullopt, true},            {"oferta", std::nullopt, kTrash, false},
                  {"oferta termin", std::nullopt, kArchive, true}, {"faktura", std::nullopt, 7, false},
                  {"brak", std::nullopt, std::nullopt, false}};
  exec("DELETE FROM saved_searches");
  // The position fixes the order of the listing, which the loop over the rows relies on.
  int position = 0;
  for (const Search& s : searches) {
    for (const char* mode : {"all", "unread"}) {
      exec(std::string("INSERT INTO saved_searches (name, position, count_mode, text, account_id, folder_id, unread) "
                       "VALUES ('s', ") +
           std::to_string(position++) + ", '" + mode + "', '" + s.text + "', " +
           (s.account ? std::to_string(*s.account) : "NULL") + ", " + (s.folder ? std::to_string(*s.folder) : "NULL") +
           ", " + std::to_string(s.unread) + ")");
    }
  }
  auto rows = saved_searches_load(conn(), std::nullopt);
  ASSERT_TRUE(rows.ok());
  ASSERT_EQ(rows->size(), std::size(searches) * 2);
  for (std::size_t i = 0; i < rows->size(); ++i) {
    // Two rows were written per search, "all" before "unread": row 5 is searches[2] in the
    // "unread" mode.
    const Search& s = searches[i / 2];
    SavedSearchCriteria c;
    c.text = s.text;
    c.account_id = s.account;
    c.folder_id = s.folder;
    c.unread = s.unread;
    const Counts listed{(*rows)[i].total_count, (*rows)[i].unread_count};
    EXPECT_EQ(listed, counts_of(c, i % 2 ? "unread" : "all")) << s.text << ", search " << i;
  }
}

// Walks the commands in one sequence: refused input first, then two searches, the loss of a
// folder, its repair, unknown ids and a new order. Later steps use the ids of the earlier ones.
TEST_F(SavedSearches, CommandsChecksAndGoneFolder) {
  unlock();
  EXPECT_EQ(fails(saved_search_create(store_, Json{{"name", "   "}, {"unread", true}})), "Enter a name for the search.");
  EXPECT_EQ(fails(saved_search_create(store_, Json{{"name", std::string(61, 'x')}, {"unread", true}})),
            "The name is too long (60 characters at most).");
  EXPECT_EQ(fails(saved_search_create(store_, Json{{"name", "a\tb"}, {"unread", true}})),
            "The name can't contain control characters.");
  // A text of spaces alone is no condition, so nothing is left to search by.
  EXPECT_EQ(fails(saved_search_create(store_, Json{{"name", "x"}, {"text", "   "}})), "Set at least one search condition.");
  // The command refuses a day count out of range, while the condition builder clamps it.
  EXPECT_EQ(fails(saved_search_create(store_, Json{{"name", "x"}, {"newerDays", 0}})),
            "The number of days must be between 1 and 36500.");
  // Equal limits are refused too: with 7 and 7 the window would start and end at the same second.
  EXPECT_EQ(fails(saved_search_create(store_, Json{{"name", "x"}, {"newerDays", 7}, {"olderDays", 7}})),
            "“Newer than” must cover more days than “older than”, otherwise nothing will match.");
  EXPECT_EQ(fails(saved_search_create(store_, Json{{"name", "x"}, {"folderId", 77}})), "The chosen folder no longer exists.");
  EXPECT_EQ(fails(saved_search_create(store_, Json{{"name", "x"}, {"accountId", 9}})), "The chosen account no longer exists.");
  // A flag has to be a JSON boolean; the number 1 is not taken for true.
  EXPECT_FALSE(saved_search_create(store_, Json{{"name", "x"}, {"unread", 1}}).ok());

  // The name is trimmed, and the tab inside the text is dropped, although a tab in a name is an
  // error.
  const Json a = call(saved_search_create(store_, Json{{"name", "  Archiwum  "}, {"folderId", kArchive}, {"count", "all"},
                                                        {"text", "raz\tdwa"}}));
  EXPECT_EQ(a["name"], "Archiwum");
  EXPECT_EQ(a["position"], 0);
  EXPECT_EQ(a["accountId"], 1);  // taken from the folder
  EXPECT_EQ(a["text"], "razdwa");
  EXPECT_EQ(a["totalCount"], 0);
  // The mode is compared with its case: "ALL" is not "all" and falls back to "unread", for which
  // no total is returned.
  const Json b = call(saved_search_create(store_, Json{{"name", "Nieprzeczytane"}, {"unread", true}, {"count", "ALL"}}));
  EXPECT_EQ(b["count"], "unread");
  EXPECT_EQ(b["totalCount"], nullptr);
  EXPECT_EQ(b["position"], 1);

  // The folder goes away on the server and is synced away.
  exec("DELETE FROM folders WHERE id = " + std::to_string(kArchive));
  // Here direct SQL is followed by unlock() before the next call on store_.
  unlock();
  auto list = saved_searches_list(store_);
  ASSERT_TRUE(list.ok());
  // The search remembers that it lost its folder. Without that mark its empty folder and remaining
  // account 1 would read as a search over the whole account; it counts 0 instead.
  EXPECT_EQ((*list)[0]["gone"], "folder");
  EXPECT_EQ((*list)[0]["folderId"], nullptr);
  EXPECT_EQ((*list)[0]["accountId"], 1);
  EXPECT_EQ((*list)[0]["totalCount"], 0);
  {
    // A gone search and an unknown id both give a condition that matches nothing, not an error.
    auto cond = favorites::mail_scope_condition(conn(), search::MailScope{search::ScopeSaved{a["id"].get<std::int64_t>()}});
    ASSERT_TRUE(cond.ok());
    EXPECT_EQ(cond->sql, "0");
    cond = favorites::mail_scope_condition(conn(), search::MailScope{search::ScopeSaved{999}});
    ASSERT_TRUE(cond.ok());
    EXPECT_EQ(cond->sql, "0");
  }
  unlock();
  const Json updated =
      call(saved_search_update(store_, a["id"].get<std::int64_t>(), Json{{"name", "Skrzynka"}, {"folderId", kInbox}}));
  // Saving the search with an existing folder clears the mark.
  EXPECT_EQ(updated["gone"], nullptr);
  EXPECT_EQ(updated["folderId"], kInbox);

  EXPECT_EQ(error_display(saved_search_rename(store_, 999, "x").error()), "There's no such saved search.");
  EXPECT_EQ(error_display(saved_search_set_count(store_, 999, "all").error()), "There's no such saved search.");
  // Deleting an unknown id succeeds, unlike renaming it or changing its count mode.
  EXPECT_TRUE(saved_search_delete(store_, 999).ok());
  EXPECT_TRUE(saved_search_set_count(store_, b["id"].get<std::int64_t>(), "all").ok());

  // Reorder: listed ids first (each occurrence written), unknown ids skipped, the rest after.
  const Json c = call(saved_search_create(store_, Json{{"name", "c"}, {"flagged", true}}));
  const auto ia = a["id"].get<std::int64_t>(), ib = b["id"].get<std::int64_t>(), ic = c["id"].get<std::int64_t>();
  ASSERT_TRUE(saved_searches_reorder(store_, {ic, 4242}).ok());
  list = saved_searches_list(store_);
  ASSERT_TRUE(list.ok());
  std::vector<std::int64_t> order;
  for (const auto& r : *list) order.push_back(r["id"].get<std::int64_t>());
  // The order was a, b, c. Only c is moved to the front, and a and b keep their order.
  EXPECT_EQ(order, (std::vector<std::int64_t>{ic, ia, ib}));
}

// The limit counts stored rows, so the hundred are written straight to the table.
TEST_F(SavedSearches, AtMostAHundred) {
  for (int i = 0; i < 100; ++i) {
    exec("INSERT INTO saved_searches (name, unread) VALUES ('s" + std::to_string(i) + "', 1)");
  }
  unlock();
  EXPECT_EQ(fails(saved_search_create(store_, Json{{"name", "x"}, {"unread", true}})), "You can save at most 100 searches.");
  // Validation speaks first.
  EXPECT_EQ(fails(saved_search_create(store_, Json{{"name", "x"}})), "Set at least one search condition.");
  // With 99 left, the next search is the hundredth and still fits.
  exec("DELETE FROM saved_searches WHERE name = 's0'");
  unlock();
  EXPECT_TRUE(saved_search_create(store_, Json{{"name", "x"}, {"unread", true}}).ok());
}

}  // namespace
}  // namespace torvelle::saved_searches
