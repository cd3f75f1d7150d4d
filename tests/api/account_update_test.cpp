// account_update on a small profile: the patch reader, each key's check or normalisation, the
// one-transaction rule (a late refusal stores nothing), the triage re-filing, and reply times
// that recompute the open tickets' clocks and refuse values beyond a year.
#include "api/account_update.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/wiring.h"
#include "lib/app.h"
#include "progress/progress.h"
#include "store/sqlite.h"
#include "support/api_fixture.h"

namespace torvelle::api {
namespace {

// Account 1, which apply patches, must already exist through the base fixture. Account 2 and its
// folder 9 are added so that a target folder of another account can be offered and refused.
class AccountUpdate : public test::ApiDb {
 protected:
  AccountUpdate() {
    app::app_wire(app_);
    add_account(2);
    exec("INSERT INTO folders (id, account_id, path, name) VALUES (9, 2, 'INBOX', 'INBOX')");
  }
  // The command's outcome: "" on success, else the message.
  std::string apply(const char* patch_json) {
    auto patch = account_patch_from_json(Json::parse(patch_json));
    if (!patch.ok()) return "unreadable: " + error_display(patch.error());
    // account_update is handed the whole store, not a connection, so the guard left by earlier
    // exec or text calls is dropped before it runs.
    unlock();
    Status st = account_update(app_, store_, 1, *patch);
    return st.ok() ? std::string() : error_display(st.error());
  }
  // Casting to text and spelling out NULL lets one string comparison cover numbers, JSON and
  // cleared columns. The name is pasted into the query, so pass a plain column name.
  std::string col(const std::string& column) {
    return text("SELECT coalesce(CAST(" + column + " AS TEXT), 'NULL') FROM accounts WHERE id = 1");
  }
  App app_;
};

TEST_F(AccountUpdate, KeysAreCheckedAndNormalised) {
  struct Case {
    const char* patch;
    const char* error;  // empty: succeeds
    const char* column;
    const char* stored;
  };
  // Rows run in order on one account and lean on each other: a refused row expects the value an
  // earlier row stored, so the one with 1.5 days still finds 3650. Out-of-range days are clamped
  // (0 to 1, 5000 to 3650, -3 to 0, 90 to 60), while an unknown mode, folder or interval is
  // refused. A reply-time map replaces the old one whole: once 525600 (365 days of 1440 minutes)
  // is stored, keys 0 and 2 are gone.
  const std::vector<Case> cases = {
      {R"({"name": "  Biuro  "})", "", "name", "Biuro"},
      {R"({"syncDays": 0})", "", "sync_days", "1"},
      {R"({"syncDays": 5000})", "", "sync_days", "3650"},
      {R"({"ticketDays": -3})", "", "ticket_days", "0"},
      {R"({"followupDays": 90})", "", "followup_days", "60"},
      {R"({"categories": ["B", "A", "B"]})", "", "categories", R"(["B","A","B"])"},
      {R"({"aiMode": "manual"})", "", "ai_mode", "manual"},
      {R"({"aiMode": "Auto"})", "unknown value for aiMode: Auto", "ai_mode", "manual"},
      {R"({"aiApply": "later"})", "unknown value for aiApply: later", "ai_apply", "direct"},
      {R"({"onClose": "move", "onCloseFolderId": 4})", "", "on_close_folder", "4"},
      {R"({"onCloseFolderId": null})", "", "on_close_folder", "NULL"},
      {R"({"onCloseFolderId": 9})", "the target folder must belong to this account", "on_close_folder", "NULL"},
      {R"({"onCloseFolderId": 999})", "the target folder must belong to this account", "on_close_folder", "NULL"},
      {R"({"deleteMode": "permanent"})", "", "delete_mode", "permanent"},
      {R"({"syncInterval": 300})", "", "sync_interval", "300"},
      {R"({"name": "Nowa", "syncInterval": 45})", "unsupported sync interval: 45 s", "name", "Biuro"},
      {R"({"sla": {"2": 30, "1": 0, "0": -5}})", "", "sla", R"({"0":-5,"1":0,"2":30})"},
      {R"({"sla": {"1": 525601}})", "Response times must be positive and at most a year.", "sla",
       R"({"0":-5,"1":0,"2":30})"},
      {R"({"sla": {"1": 525600}})", "", "sla", R"({"1":525600})"},
      {R"({"syncDays": 1.5})", "unreadable", "sync_days", "3650"},
      {R"({"name": 5})", "unreadable", "name", "Biuro"},
      {R"({"aiEnabled": null, "unknown": 1})", "", "ai_enabled", "0"},
  };
  for (const auto& c : cases) {
    const std::string got = apply(c.patch);
    if (std::string_view(c.error) == "unreadable") {
      // Only the prefix added by apply is pinned, because the rest of the message is the reader's
      // wording.
      EXPECT_EQ(got.rfind("unreadable", 0), 0u) << c.patch << ": " << got;
    } else {
      EXPECT_EQ(got, c.error) << c.patch;
    }
    // Checked after refusals too, which shows that the name sent along with an interval of 45 was
    // not kept.
    EXPECT_EQ(col(c.column), c.stored) << c.patch;
  }
}

TEST_F(AccountUpdate, TriageMailIsRefiledUnlessAutomaticAnalysisIsOn) {
  const auto waiting = add_message(std::nullopt, kInbox, 100);
  exec("UPDATE messages SET no_ticket = 'triage' WHERE id = " + std::to_string(waiting));
  EXPECT_EQ(apply(R"({"aiEnabled": true, "aiMode": "auto"})"), "");
  EXPECT_EQ(text("SELECT no_ticket FROM messages WHERE id = " + std::to_string(waiting)), "triage");
  EXPECT_EQ(apply(R"({})"), "");
  EXPECT_EQ(text("SELECT no_ticket FROM messages WHERE id = " + std::to_string(waiting)), "triage");
  // Only the switch is sent; the mode is still auto from the first patch. Turning analysis off is
  // therefore enough to move the waiting message from triage to policy.
  EXPECT_EQ(apply(R"({"aiEnabled": false})"), "");
  EXPECT_EQ(text("SELECT no_ticket FROM messages WHERE id = " + std::to_string(waiting)), "policy");
}

TEST_F(AccountUpdate, AutomaticHistoryNoticeClearedEvenWhenALaterKeyFails) {
  // The note sits in the progress registry, not in the account's row, so refusing the interval of
  // 7 does not bring it back.
  progress::auto_history_note_set(1, std::string("paused"));
  EXPECT_EQ(apply(R"({"autoHistory": true, "syncInterval": 7})"), "unsupported sync interval: 7 s");
  for (const auto& [account, note] : progress::progress_registry().history_notes()) EXPECT_NE(account, 1);
}

TEST_F(AccountUpdate, ReplyTimesRecomputeOpenTicketsAndStampTheSettings) {
  // With sla_work at 0, the 30 minutes sent below become 1800 seconds counted from the last
  // incoming mail, 600 seconds ago; the earlier 240 would have given 14400.
  exec("UPDATE accounts SET sla_on = 1, sla_work = 0, sla = '{\"1\":240}' WHERE id = 1");
  const auto t = add_ticket("open", 1);
  const std::int64_t at = clock_.unix_seconds() - 600;
  add_message(t, kInbox, at);
  exec("UPDATE tickets SET last_incoming_at = " + std::to_string(at) + " WHERE id = " + std::to_string(t));
  EXPECT_EQ(apply(R"({"sla": {"1": 30}})"), "");
  EXPECT_EQ(col("sla_at"), std::to_string(clock_.unix_seconds()));
  EXPECT_EQ(text("SELECT CAST(reply_start AS TEXT) || ' ' || CAST(reply_total AS TEXT) FROM tickets WHERE id = " +
                 std::to_string(t)),
            std::to_string(at) + " 1800");
}

// Pasted into an UPDATE, this column text would assign both name and imap_host. The call must fail
// instead and leave imap_host at its starting h.
TEST_F(AccountUpdate, OnlyFixedColumnsAreWritten) {
  Status st = account_column_set(conn(), 1, "name = 'x', imap_host", ColumnValue{std::string("evil")});
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(text("SELECT imap_host FROM accounts WHERE id = 1"), "h");
}

}  // namespace
}  // namespace torvelle::api
