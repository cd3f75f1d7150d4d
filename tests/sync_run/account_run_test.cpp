// The account run end to end against a throwaway Dovecot: first sync of a fresh account, an
// unchanged second run, new mail, a UIDVALIDITY change, the first-fetch cap, content on demand,
// and the outcome recorded on the account.
#include "sync_run/account_run.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "i18n/i18n.h"
#include "imap/imap_settings.h"
#include "lib/events.h"
#include "platform/credential_store.h"
#include "support/dovecot.h"
#include "sync/message_content.h"
#include "sync/schedule.h"
#include "sync/sync_corpus.h"
#include "sync/sync_fixture.h"
#include "sync/sync_state.h"

namespace torvelle::sync {
namespace {

using torvelle::test::DovecotOptions;
using torvelle::test::DovecotServer;

// Runs the real account sync against a local mail server and compares three things: the rows in
// the database, the commands the client sent and the events it emitted. Mail comes from a numbered
// corpus, so a test can work out the subject, kind and UID it expects from an index. The fixture
// must put the in-memory credential store in place before it saves the password, and a test has to
// call run() before it looks up a folder, because the run creates the folder rows. The server's
// log keeps growing, so tests read it in slices to tell one run's commands from the next.
std::vector<std::string> corpus_range(int from, int count) {
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) out.push_back(corpus::message(from + i));
  return out;
}

// Keeps the event names in order and drops their payloads. Events sent to one window land in the
// same list as broadcasts. The mutex is public because a test takes it while reading names
// directly.
class EventLog : public EventSink {
 public:
  void emit(std::string_view event, const Json&) override {
    std::lock_guard lock(m_);
    names.emplace_back(event);
  }
  void emit_to(std::string_view, std::string_view event, const Json& p) override { emit(event, p); }
  std::mutex m_;
  std::vector<std::string> names;
};

class AccountRun : public ::testing::Test {
 protected:
  static DovecotOptions options() {
    DovecotOptions o;
    // Without the raw log there would be nothing to count commands in, and the check that no
    // connection was made would have no evidence.
    o.rawlog = true;
    return o;
  }
  // Uses EXPECT because googletest's fatal assertions return from the function, which a
  // constructor does not allow. The previous credential store is kept so the destructor can put it
  // back.
  AccountRun() : server_(options()) {
    previous_ = platform::set_credential_store(platform::make_memory_credential_store());
    db_.add_account(1, 120, server_.imap_port(), server_.user());
    auto entry = imap::credential_entry("imap-1");
    EXPECT_TRUE(entry.ok() && entry->set_password(server_.password()).ok());
    set_event_sink(&events_);
  }
  ~AccountRun() override {
    // The sink is a plain pointer to a member, so it is withdrawn here, before events_ is
    // destroyed.
    set_event_sink(nullptr);
    platform::set_credential_store(std::move(previous_));
  }

  // The outcome is read from the account row, where a NULL last_error means success. A failed
  // ASSERT leaves this helper but not the calling test, which goes on to its own checks.
  void run(bool quick = false) {
    sync_run::account_sync_run(db_.store(), state_, shared_, 1, quick, {});
    auto err = db_.text("SELECT last_error FROM accounts WHERE id = 1");
    ASSERT_FALSE(err) << *err;
  }
  // Gives -1 for a path that is not stored, so messages_in then counts 0 instead of failing.
  std::int64_t folder(const std::string& path) {
    return db_.integer("SELECT id FROM folders WHERE path = '" + path + "'").value_or(-1);
  }
  std::int64_t messages_in(const std::string& path) {
    return db_.count("SELECT count(*) FROM messages WHERE folder_id = " + std::to_string(folder(path)));
  }
  // What the client sent in the sessions since the last call.
  std::string commands_since_last() {
    std::string all = server_.imap_rawlog();
    // substr throws when its start lies past the end, so the start is capped in case the log is
    // shorter than at the last call.
    std::string fresh = all.substr(std::min(seen_, all.size()));
    seen_ = all.size();
    return fresh;
  }
  // The search resumes one character after each hit, so overlapping hits count too. Callers put
  // spaces around a command name to match it as a whole word.
  static int count_of(const std::string& haystack, const std::string& needle) {
    int n = 0;
    for (auto p = haystack.find(needle); p != std::string::npos; p = haystack.find(needle, p + 1)) ++n;
    return n;
  }

  DovecotServer server_;
  fixture::SyncDb db_;
  SyncState state_;
  SchedulerShared shared_;
  EventLog events_;
  std::unique_ptr<platform::CredentialStore> previous_;
  std::size_t seen_ = 0;
};

TEST_F(AccountRun, FirstSyncStoresTheWindowAndAnUnchangedRunOnlyAsksStatus) {
  ASSERT_TRUE(server_.append_messages("INBOX", corpus_range(0, 150)).ok());
  // The two index ranges do not overlap, so a subject identifies one message across both folders
  // in the queries below.
  ASSERT_TRUE(server_.append_messages("Sent", corpus_range(1000, 60), "(\\Seen)").ok());
  ASSERT_TRUE(server_.create_mailbox("Projekty/Zażółć gęślą").ok());
  for (const auto& m : corpus_range(2000, 3)) ASSERT_TRUE(server_.save_message("Projekty/Zażółć gęślą", m).ok());
  auto inbox_uids = server_.uids("INBOX");
  ASSERT_TRUE(inbox_uids.ok());
  ASSERT_TRUE(server_.add_flags("INBOX", (*inbox_uids)[0], "\\Seen \\Flagged $label2").ok());

  run();
  EXPECT_EQ(messages_in("INBOX"), 150);
  EXPECT_EQ(messages_in("Sent"), 60);
  // 150 + 60 = 210: the three messages in the third mailbox are left out because that folder is
  // not synced.
  EXPECT_EQ(db_.count("SELECT count(*) FROM messages"), 210);
  EXPECT_TRUE(db_.integer("SELECT last_sync FROM accounts WHERE id = 1"));

  // The plain folder: listed under its decoded name and left unsynced, as its role gives.
  EXPECT_EQ(db_.text("SELECT name || ' ' || mode || ' ' || depth || ' ' || parent_path FROM folders "
                     "WHERE path LIKE 'Projekty/%'"),
            "Projekty/Zażółć gęślą off 1 Projekty");
  EXPECT_EQ(db_.text("SELECT mode || analyze FROM folders WHERE path = 'INBOX'"), "full1");
  EXPECT_EQ(db_.text("SELECT mode || analyze || role FROM folders WHERE path = 'Sent'"), "full0sent");

  // Headers, flags, bodies, previews and the derived columns of a few kinds of message.
  const std::string inbox = std::to_string(folder("INBOX"));
  // The last four digits are seen 1, flagged 1, label 2 and read_elsewhere 1, which come from the
  // three flags set on the server before the run.
  EXPECT_EQ(db_.text("SELECT subject || '|' || from_addr || '|' || seen || flagged || label || read_elsewhere "
                     "FROM messages WHERE folder_id = " +
                     inbox + " AND uid = " + std::to_string((*inbox_uids)[0])),
            corpus::subject(0) + "|klient0@example.org|1121");
  EXPECT_EQ(db_.text("SELECT preview FROM messages WHERE subject = '" + corpus::subject(7) + "'"),
            "Dzień dobry, proszę o ofertę na 7 sztuk łóżek. Pozdrawiam");
  // "101" reads as body stored, not partial, has attachments.
  EXPECT_EQ(db_.text("SELECT has_body || partial || has_attachments || ' ' || json_extract(attachments, '$[0].name') "
                     "FROM messages WHERE subject = '" +
                     corpus::subject(3) + "'"),
            "101 faktura-3.pdf");
  EXPECT_EQ(db_.text("SELECT (body_text LIKE 'Dzień dobry,%') || (body_html LIKE '%<b>1</b>%') FROM messages "
                     "WHERE subject = '" +
                     corpus::subject(1) + "'"),
            "11");
  // Kinds 0 to 4 say "łóżek", kind 5 is a list message, kind 6 an invitation.
  auto of_kind = [](std::initializer_list<int> kinds) {
    int n = 0;
    for (int i : {0, 1000}) {
      for (int j = i; j < i + (i ? 60 : 150); ++j) {
        for (int k : kinds) n += j % corpus::kKinds == k;
      }
    }
    return n;
  };
  // The query is typed without Polish letters and must still find "łóżek" in the indexed text.
  EXPECT_EQ(db_.count("SELECT count(*) FROM mail_index WHERE mail_index MATCH 'lozek'"), of_kind({0, 1, 2, 3, 4}));
  EXPECT_EQ(db_.count("SELECT count(*) FROM invites"), of_kind({6}));
  EXPECT_EQ(db_.count("SELECT count(*) FROM message_unsubscribe"), of_kind({5}));
  EXPECT_EQ(db_.count("SELECT count(*) FROM messages WHERE first_sync = 1"), 210);
  EXPECT_EQ(db_.count("SELECT count(*) FROM messages WHERE seen = 1 AND folder_id = " + std::to_string(folder("Sent"))),
            60);
  // All 150 messages fit in the first fetch, so the oldest stored UID is 1 and the history counts
  // as complete.
  EXPECT_EQ(db_.text("SELECT oldest_uid || ' ' || last_uid || ' ' || history_done || ' ' || status_messages "
                     "FROM folders WHERE path = 'INBOX'"),
            "1 150 1 150");

  // Nothing changed on the server: one STATUS per synced folder, nothing examined or fetched,
  // nothing written to messages or folders.
  commands_since_last();
  // The nullable columns need coalesce: one NULL would make the whole row's string NULL, and
  // group_concat skips NULLs, so that folder would silently drop out of the comparison.
  const auto folders_before = db_.text(
      "SELECT group_concat(id || path || mode || coalesce(uidvalidity, '') || "
      "last_uid || oldest_uid || coalesce(status_messages, '') || "
      "coalesce(flags_at, ''), ',') FROM folders");
  // SQLite's counter runs from the moment the connection was opened, so only the difference
  // between two readings says anything about the second run.
  const auto changes_before = db_.integer("SELECT total_changes()");
  run();
  const std::string second = commands_since_last();
  EXPECT_EQ(count_of(second, " STATUS "), 3) << second;  // INBOX, Sent, Drafts
  EXPECT_EQ(count_of(second, " EXAMINE "), 0) << second;
  EXPECT_EQ(count_of(second, " FETCH "), 0) << second;
  EXPECT_EQ(db_.text("SELECT group_concat(id || path || mode || coalesce(uidvalidity, '') || last_uid || "
                     "oldest_uid || coalesce(status_messages, '') || coalesce(flags_at, ''), ',') FROM folders"),
            folders_before);
  // Only the account's own row changes: its last_sync (twice) and the quota.
  EXPECT_LE(*db_.integer("SELECT total_changes()") - *changes_before, 3);
}

TEST_F(AccountRun, NewMailArrivesOnTheNextRunAndAQuickRunSkipsTheListing) {
  ASSERT_TRUE(server_.append_messages("INBOX", corpus_range(0, 5)).ok());
  run();
  EXPECT_EQ(messages_in("INBOX"), 5);
  ASSERT_TRUE(server_.save_message("INBOX", corpus::message(99)).ok());
  commands_since_last();
  run(true);
  const std::string quick = commands_since_last();
  EXPECT_EQ(count_of(quick, " LIST "), 0);
  EXPECT_EQ(count_of(quick, "GETQUOTAROOT"), 0);
  EXPECT_EQ(messages_in("INBOX"), 6);
  // Mail that arrives after the first sync is stored with first_sync = 0, unlike the initial
  // window.
  EXPECT_EQ(db_.count("SELECT count(*) FROM messages WHERE subject = '" + corpus::subject(99) + "' AND first_sync = 0"),
            1);
  EXPECT_EQ(db_.integer("SELECT last_uid FROM folders WHERE path = 'INBOX'"), 6);
}

// A UID has meaning only together with its mailbox's UIDVALIDITY. Once that changes, the rows
// fetched earlier no longer match anything on the server and have to go, while a copy that exists
// only locally must stay.
TEST_F(AccountRun, AChangedUidValidityResetsTheFolderAndKeepsLocalOnlyCopies) {
  ASSERT_TRUE(server_.append_messages("INBOX", corpus_range(0, 4)).ok());
  run();
  const std::int64_t inbox = folder("INBOX");
  // The copy has a negative UID, which no server message can have. The uid > 0 filter below relies
  // on this to list just the fetched mail.
  db_.add_message(inbox, -3, "local@x", true);
  const auto old_validity = db_.integer("SELECT uidvalidity FROM folders WHERE path = 'INBOX'");
  auto fresh = server_.recreate_mailbox("INBOX");
  ASSERT_TRUE(fresh.ok());
  ASSERT_TRUE(server_.append_messages("INBOX", corpus_range(50, 2)).ok());
  run();
  EXPECT_NE(db_.integer("SELECT uidvalidity FROM folders WHERE path = 'INBOX'"), old_validity);
  EXPECT_EQ(db_.integer("SELECT uidvalidity FROM folders WHERE path = 'INBOX'"), *fresh);
  EXPECT_EQ(db_.text("SELECT group_concat(subject, ',') FROM (SELECT subject FROM messages WHERE folder_id = " +
                     std::to_string(inbox) + " AND uid > 0 ORDER BY uid)"),
            corpus::subject(50) + "," + corpus::subject(51));
  EXPECT_EQ(db_.count("SELECT count(*) FROM messages WHERE local_only = 1"), 1);
}

TEST_F(AccountRun, AFirstFetchTakesTheNewest200AndLeavesTheRestToHistory) {
  ASSERT_TRUE(server_.append_messages("INBOX", corpus_range(0, 250)).ok());
  run();
  EXPECT_EQ(messages_in("INBOX"), 200);
  // UIDs start at 1 here, so the newest 200 of 250 are 51 to 250. history_done stays 0 because
  // older mail is still to come.
  EXPECT_EQ(db_.text("SELECT oldest_uid || ' ' || last_uid || ' ' || history_done FROM folders WHERE path = 'INBOX'"),
            "51 250 0");
  // Corpus indexes start at 0 and UIDs at 1, so index 49 is UID 50, the newest one left out, and
  // index 50 is UID 51, the oldest one taken.
  EXPECT_EQ(db_.count("SELECT count(*) FROM messages WHERE subject = '" + corpus::subject(49) + "'"), 0);
  EXPECT_EQ(db_.count("SELECT count(*) FROM messages WHERE subject = '" + corpus::subject(50) + "'"), 1);
}

TEST_F(AccountRun, AHeadersOnlyFolderStoresPreviewsAndTheBodyComesOnDemand) {
  ASSERT_TRUE(server_.create_mailbox("Archiwum").ok());
  ASSERT_TRUE(server_.append_messages("Archiwum", corpus_range(0, 8)).ok());
  run();
  // The first run only lists the folder, which starts out unsynced. Its row must exist before this
  // update can switch the mode, and the second run then fetches the headers.
  db_.exec("UPDATE folders SET mode = 'headers', explicit = 1 WHERE path = 'Archiwum'");
  run();
  const std::string archive = std::to_string(folder("Archiwum"));
  EXPECT_EQ(db_.count("SELECT count(*) FROM messages WHERE folder_id = " + archive + " AND has_body = 0"), 8);
  // Nothing follows the bar: the preview is stored although the body text is still empty.
  EXPECT_EQ(db_.text("SELECT preview || '|' || body_text FROM messages WHERE subject = '" + corpus::subject(2) + "'"),
            "Dzień dobry, proszę o ofertę na 2 sztuk łóżek. Pozdrawiam|");
  const std::int64_t id = *db_.integer("SELECT id FROM messages WHERE subject = '" + corpus::subject(3) + "'");
  auto st = message_content_download(default_password_source(), db_.store(), id);
  ASSERT_TRUE(st.ok()) << error_display(st.error());
  // The value tells whether this call fetched anything, so success with false, as in the repeat
  // below, means the body was already there.
  EXPECT_TRUE(*st) << "this call downloaded the body";
  EXPECT_EQ(db_.text("SELECT has_body || partial || (body_text LIKE 'Dzień dobry%') FROM messages WHERE id = " +
                     std::to_string(id)),
            "101");
  st = message_content_download(default_password_source(), db_.store(), id);
  ASSERT_TRUE(st.ok()) << error_display(st.error());
  EXPECT_FALSE(*st) << "the body was stored already";

  // After a renumbering on the server the stored UID names another message: refused.
  const std::int64_t other = *db_.integer("SELECT id FROM messages WHERE subject = '" + corpus::subject(4) + "'");
  // No run follows the renumbering, so the database still holds the old UIDVALIDITY and UIDs.
  // Fetching by the old UID could store another message's body under this row.
  ASSERT_TRUE(server_.recreate_mailbox("Archiwum").ok());
  ASSERT_TRUE(server_.append_messages("Archiwum", corpus_range(500, 8)).ok());
  i18n::set_ui_language(i18n::kEnglish);
  st = message_content_download(default_password_source(), db_.store(), other);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(error_display(st.error()), "the folder changed on the server: wait for sync");
  i18n::set_ui_language(i18n::kPolish);
  // The refusal leaves the row as it was: has_body is 0 and the text is empty.
  EXPECT_EQ(db_.text("SELECT has_body || body_text FROM messages WHERE id = " + std::to_string(other)), "0");
}

TEST_F(AccountRun, AFailedRunRecordsTheErrorAndEndsItsBookkeeping) {
  auto entry = imap::credential_entry("imap-1");
  ASSERT_TRUE(entry->set_password("wrong").ok());
  i18n::set_ui_language(i18n::kEnglish);
  // Called directly because run() asserts that no error was recorded, and here one is expected.
  sync_run::account_sync_run(db_.store(), state_, shared_, 1, false, {});
  i18n::set_ui_language(i18n::kPolish);
  EXPECT_TRUE(db_.text("SELECT last_error FROM accounts").has_value());
  EXPECT_FALSE(db_.integer("SELECT last_sync FROM accounts"));
  // A failed run must still give back its active count, add to the finished runs and raise the
  // signal, just as the next checks require.
  EXPECT_EQ(state_.active_runs.load(), 0u);
  EXPECT_EQ(shared_.schedule.runs_finished, 1u);
  EXPECT_TRUE(shared_.run_finished_signal.pending());
  std::lock_guard lock(events_.m_);
  EXPECT_EQ(events_.names, (std::vector<std::string>{"mail-changed", "mail-changed"}));
}

TEST_F(AccountRun, AMissingPasswordNeverConnects) {
  ASSERT_TRUE(imap::credential_entry("imap-1")->delete_password().ok());
  i18n::set_ui_language(i18n::kEnglish);
  sync_run::account_sync_run(db_.store(), state_, shared_, 1, false, {});
  i18n::set_ui_language(i18n::kPolish);
  // The text is compared word for word, which is why the language is switched to English around
  // the run.
  EXPECT_EQ(db_.text("SELECT last_error FROM accounts"), "no password in the keychain: enter it on the account's Account tab in Settings");
  // An empty log shows that the run stopped at the missing password, before it sent the server
  // anything.
  EXPECT_EQ(server_.imap_rawlog(), "");
}

}  // namespace
}  // namespace torvelle::sync
