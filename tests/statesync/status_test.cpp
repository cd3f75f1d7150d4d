// The status record, the other-device hint and the settings commands.
#include <gtest/gtest.h>

#include <mutex>

#include "fixture.h"
#include "app/wiring.h"
#include "lib/app.h"
#include "lib/events.h"
#include "statesync/device.h"
#include "statesync/rule_problems.h"
#include "statesync/status.h"
#include "store/settings.h"
#include "sync/sync_state.h"

namespace torvelle::statesync {
namespace {

// Checks what the status record reports, when a hint about other computers appears, and which sync
// state the settings commands keep or reset. A test writes rows straight into the database, runs
// the code under test and compares the JSON, a packed row or the recorded event names. Direct
// calls use the connection the test holds, while commands go through a helper that gives up the
// Store lock for their duration. The event recorder is registered when the fixture is built and
// removed before it is destroyed. The last test needs no database and covers the wording and JSON
// of rule problems.
class Events final : public EventSink {
 public:
  void emit(std::string_view event, const Json&) override {
    std::lock_guard lock(mutex);
    names.emplace_back(event);
  }
  // The target is dropped, so a targeted event is recorded just like one sent through emit.
  void emit_to(std::string_view, std::string_view event, const Json& p) override { emit(event, p); }
  std::mutex mutex;
  std::vector<std::string> names;
};

class SyncStatus : public test::SyncDb {
 protected:
  // The members exist by the time this body runs, so the sink may point at events_. The destructor
  // takes the pointer back before events_ goes away; a later event would otherwise reach a dead
  // object.
  SyncStatus() {
    app::app_wire(app_);
    app_.store = store_;
    set_event_sink(&events_);
  }
  ~SyncStatus() override { set_event_sink(nullptr); }

  // A build error marks the test as failed but gives a null Json, so the rest of the test still
  // runs.
  Json status(std::int64_t account) {
    auto s = statesync_status_build(conn(), account);
    EXPECT_TRUE(s.ok()) << (s.ok() ? "" : error_debug(s.error()));
    return s.ok() ? statesync_status_to_json(*s) : Json();
  }
  // A command, run as the dispatcher runs it: without the test's hold on the Store lock.
  template <class F>
  auto command(F f) {
    // From here f does its own locking, and it must not use conn() before hold() has taken the
    // lock back.
    release();
    auto r = f();
    hold();
    return r;
  }
  // Absent means not given, which differs from giving the current value: the same limit given
  // again still clears the warning. Here vip comes before tickets, rules and knowledge, whereas
  // sync_account takes it last.
  Result<Json> configure(std::int64_t account, std::optional<bool> enabled, std::optional<std::int64_t> limit,
                         std::optional<bool> vip, std::optional<bool> tickets, std::optional<bool> rules,
                         std::optional<bool> knowledge) {
    return command([&] {
      return statesync_configure(app_, *store_, sync_, account, enabled, limit, vip, tickets, rules, knowledge);
    });
  }
  // The five digits are enabled, tickets, rules, knowledge and vip; then come initialized,
  // last_uid, uid_kinds, warning and last_error. So "10101 0 0 {} w -" is sync on with rules and
  // VIP, fully reset, with warning w and no error. coalesce is needed because a single NULL would
  // turn the whole joined string into NULL.
  std::string row(std::int64_t account) {
    return one<std::string>(
        "SELECT enabled || sync_tickets || sync_rules || sync_knowledge || sync_vip || ' ' || initialized || ' ' || "
        "last_uid || ' ' || uid_kinds || ' ' || coalesce(warning, '-') || ' ' || coalesce(last_error, '-') FROM "
        "sync_accounts WHERE account_id = " +
        std::to_string(account));
  }
  // Gives the columns a reset may clear a value unlike their cleared form, so that row() shows
  // what a command touched. It only updates, so the account's row must exist first.
  void synced_before(std::int64_t account) {
    exec("UPDATE sync_accounts SET initialized = 1, last_uid = 9, uid_kinds = '{\"9\":1}', warning = 'w', "
         "last_error = 'e' WHERE account_id = " + std::to_string(account));
  }

  App app_;
  SyncState sync_;
  Events events_;
};

TEST_F(SyncStatus, FreshAccount) {
  const Json s = status(1);
  EXPECT_EQ(s.dump(),
            R"({"accountId":1,"enabled":false,"limitBytes":104857600,)"
            R"("limits":[52428800,104857600,524288000,1073741824],"folder":null,"entries":null,"sizeBytes":null,)"
            R"("lastSync":null,"lastError":null,"warning":null,"pendingChanges":0,"syncVip":true,)"
            R"("syncTickets":false,"syncRules":false,"rulesLinked":0,"ticketRulesLinked":0,"syncKnowledge":false,)"
            R"("knowledgeLinked":0,"templatesLinked":0,"folderHintsLinked":0,"folderHintsWaiting":[],)"
            R"("ticketsLinked":0,"ticketsFromOthers":0,"diagnostics":null,"found":null})");
  // Reading the status has created the missing row with the default limit, 100 * 1048576 =
  // 104857600 bytes.
  EXPECT_EQ(count("SELECT limit_bytes FROM sync_accounts WHERE account_id = 1"), 104857600);
  // An account that does not exist has no row to read.
  EXPECT_FALSE(statesync_status_build(conn(), 99).ok());
  EXPECT_EQ(count("SELECT count(*) FROM sync_accounts WHERE account_id = 99"), 0);
}

TEST_F(SyncStatus, CountsFolderAndDiagnostics) {
  sync_account(1, true);
  const auto dev = *statesync_device_id(conn());
  exec("UPDATE sync_accounts SET folder_path = 'INBOX/Za&AXwA8wFCAQc-' WHERE account_id = 1;"
       "INSERT INTO sync_outbox VALUES (1, 't', 'a', 'status', 1), (2, 't', 'a', 'status', 1)");
  // Four keys stand for two tickets: c shares t2 with b, and d has no local ticket, so
  // ticketsLinked comes to 2.
  const auto t1 = add_ticket(), t2 = add_ticket();
  entity(1, "t", "a", t1);
  entity(1, "t", "b", t2);
  entity(1, "t", "c", t2, "b");
  entity(1, "t", "d", std::nullopt);
  // Key a holds only a value from this device. Keys b and c each hold a category stored without
  // that device id, but both belong to t2, so ticketsFromOthers is 1.
  field(1, "t", "a", "status", "\"open\"", 1, "\"open\"", dev);
  field(1, "t", "b", "status", "\"open\"", 1, "\"open\"", dev);
  field(1, "t", "b", "category", "\"x\"", 1, "\"x\"");
  field(1, "t", "c", "category", "\"x\"", 1, "\"x\"");
  // Zero padding makes text order equal number order. F00 has an empty text and is not waiting; of
  // the other 24 the list keeps the first 20, F01 to F20.
  for (int i = 0; i < 25; ++i) {
    const std::string key = "F" + std::string(i < 10 ? "0" : "") + std::to_string(i);
    entity(1, "fa", key, std::nullopt);
    field(1, "fa", key, "text", i == 0 ? "\"\"" : "\"rób\"", 1, std::nullopt);
  }
  exec("UPDATE folders SET ai_instructions = 'x' WHERE id = 1");
  entity(1, "fa", "INBOX", 1);
  // Entries under account 0 count for account 1 as well, those under account 2 do not: k1 and k2
  // make knowledgeLinked 2, and r1 makes ticketRulesLinked 1.
  entity(0, "kp", "k1", 5);
  entity(1, "ka", "k2", 6);
  entity(2, "ka", "k3", 7);
  entity(0, "tr", "r1", 1);
  const auto s = status(1);
  // The path is stored in IMAP's modified UTF-7, and the status has to show it decoded.
  EXPECT_EQ(s["folder"], "INBOX/Zażółć");
  EXPECT_EQ(s["pendingChanges"], 1);
  EXPECT_EQ(s["ticketsLinked"], 2);
  EXPECT_EQ(s["ticketsFromOthers"], 1);
  EXPECT_EQ(s["knowledgeLinked"], 2);
  EXPECT_EQ(s["ticketRulesLinked"], 1);
  EXPECT_EQ(s["folderHintsLinked"], 1);
  ASSERT_EQ(s["folderHintsWaiting"].size(), 20u);
  EXPECT_EQ(s["folderHintsWaiting"][0], "F01");
  EXPECT_EQ(s["folderHintsWaiting"][19], "F20");

  // A stored text that is not a full record gives null diagnostics, while the status itself still
  // succeeds. The second text lacks failures and the third names "at" twice; the last has an extra
  // member x, which is tolerated.
  const std::pair<std::string, bool> diags[] = {
      {"{}", false},
      {R"({"at":1,"waiting":0,"dismissed":0,"waitingFolders":[]})", false},
      {R"({"at":1,"at":2,"waiting":0,"dismissed":0,"waitingFolders":[],"failures":[]})", false},
      {"not json", false},
      {R"({"x":5,"at":1,"waiting":2,"dismissed":0,"waitingFolders":[{"path":"P","count":2,"state":"off"}],)"
       R"("failures":[]})",
       true},
  };
  for (const auto& [text, ok] : diags) {
    ASSERT_TRUE(store::settings_set(conn(), "statesync.diag.1", text).ok());
    EXPECT_EQ(!status(1)["diagnostics"].is_null(), ok) << text;
  }
  // The loop left its last text in place. The unknown x is gone from the output, and the three
  // rule members the text lacks appear as 0 and empty lists.
  EXPECT_EQ(status(1)["diagnostics"].dump(),
            R"({"at":1,"waiting":2,"dismissed":0,"waitingFolders":[{"path":"P","count":2,"state":"off"}],)"
            R"("failures":[],"rulesSynced":0,"rulesIncomplete":[],"rulesRejected":[]})");
}

TEST_F(SyncStatus, HintFromOtherComputers) {
  // In other and dismissed, bit 1 stands for tickets, 2 for VIP and 16 for knowledge; 8 alone
  // raises no hint. A category in use here is left out: 3 with tickets on leaves only VIP,
  // "01000". While sync is off its switches do not count as in use, so 17 still offers tickets.
  // The hint is dismissed once hint_dismissed covers all it offers: 1 does not cover 17, but 17
  // and 31 do.
  const struct {
    bool enabled, tickets, vip;
    int other, dismissed;
    const char* want;  // tickets vip rules knowledge dismissed, or "-" for no hint
  } cases[] = {
      {true, true, true, 8, 0, "-"},          {true, true, true, 1, 0, "-"},
      {true, true, false, 3, 0, "01000"},     {false, true, true, 17, 1, "10010"},
      {false, true, true, 17, 17, "10011"},   {false, true, true, 17, 31, "10011"},
  };
  for (const auto& c : cases) {
    sync_account(1, c.enabled, c.tickets, false, false, c.vip);
    exec("UPDATE sync_accounts SET other_cats = " + std::to_string(c.other) +
         ", other_host = 'Biuro', other_at = 5, other_devices = 2, hint_dismissed = " + std::to_string(c.dismissed));
    auto h = *sync_hint_read(conn(), 1);
    std::string got = "-";
    if (h) {
      got.clear();
      for (bool b : {h->tickets, h->vip, h->rules, h->knowledge, h->dismissed}) got += b ? '1' : '0';
      EXPECT_EQ(sync_hint_to_json(*h).dump(),
                R"({"accountId":1,"tickets":)" + std::string(h->tickets ? "true" : "false") + R"(,"vip":)" +
                    (h->vip ? "true" : "false") + R"(,"rules":false,"knowledge":)" + (h->knowledge ? "true" : "false") +
                    R"(,"host":"Biuro","at":5,"devices":2,"dismissed":)" + (h->dismissed ? "true" : "false") + "}");
    }
    EXPECT_EQ(got, c.want) << c.other << " " << c.dismissed;
  }
  // The list leaves out dismissed hints and rows of removed accounts.
  sync_account(2, false);
  sync_account(3, false);
  // With foreign keys enforced, the delete could be refused or take the sync row along; with them
  // off, the orphan row of account 3 stays for the list to skip. Account 1 is missing from the
  // list because the last case above left its hint dismissed.
  exec("UPDATE sync_accounts SET other_cats = 1, hint_dismissed = 0 WHERE account_id IN (2, 3);"
       "PRAGMA foreign_keys = OFF; DELETE FROM accounts WHERE id = 3; PRAGMA foreign_keys = ON");
  auto hints = command([&] { return statesync_hints(*store_); });
  ASSERT_TRUE(hints.ok());
  ASSERT_EQ(hints->size(), 1u);
  EXPECT_EQ((*hints)[0]["accountId"], 2);
}

TEST_F(SyncStatus, ConfigureTransitions) {
  // Limits.
  for (std::int64_t bad : {100000000LL, 0LL, -1LL}) {
    // The message is compared as text below, so the language has to be fixed first.
    i18n::set_ui_language(i18n::kEnglish);
    auto r = configure(1, true, bad, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), "unsupported sync folder limit");
  }
  // The limit is checked before anything is written: although enabled was given too, no row was
  // made and no event sent.
  EXPECT_EQ(count("SELECT count(*) FROM sync_accounts"), 0);
  EXPECT_TRUE(events_.names.empty());

  // Enabling with every switch off turns tickets on with a snapshot-only reset.
  sync_account(1, false, false, false, false);
  synced_before(1);
  auto r = configure(1, true, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
  ASSERT_TRUE(r.ok()) << error_debug(r.error());
  // Of the sync position only initialized went back to 0. last_uid and uid_kinds survive, unlike
  // in a full reset, which reads "0 0 {}". The old error is cleared.
  EXPECT_EQ(row(1), "11001 0 9 {\"9\":1} w -");
  EXPECT_TRUE(sync_.now_signal.pending());
  EXPECT_EQ(events_.names, std::vector<std::string>{"mail-changed"});

  // A given limit clears the warning even when it is the same; absent, the warning stays.
  r = configure(1, std::nullopt, 104857600, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
  EXPECT_EQ(row(1), "11001 0 9 {\"9\":1} - -");
  exec("UPDATE sync_accounts SET warning = 'w' WHERE account_id = 1");
  r = configure(1, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
  EXPECT_EQ(row(1), "11001 0 9 {\"9\":1} w -");

  // The cases start from initialized 1, last_uid 9, warning w and error e. In the first, tickets
  // was on while sync was off, and turning rules on drops it. Changing tickets or rules clears the
  // error; giving VIP alone leaves both error and warning. Only the case that ends with sync off
  // clears the warning.
  const struct {
    std::array<bool, 5> before;  // enabled tickets rules knowledge vip
    std::optional<bool> tickets, rules, vip;
    const char* want;
  } cases[] = {
      // Rules on while sync is off: exactly rules on, with a full reset.
      {{false, true, false, false, true}, std::nullopt, true, std::nullopt, "10101 0 0 {} w -"},
      // Tickets off with rules still on: no reset, the warning stays.
      {{true, true, true, false, true}, false, std::nullopt, std::nullopt, "10101 1 9 {\"9\":1} w -"},
      // The last category off switches sync off.
      {{true, true, false, false, true}, false, std::nullopt, std::nullopt, "00001 1 9 {\"9\":1} - -"},
      // VIP on while already on: no reset; VIP off changes it alone.
      {{true, true, false, false, true}, std::nullopt, std::nullopt, true, "11001 1 9 {\"9\":1} w e"},
      {{true, true, false, false, true}, std::nullopt, std::nullopt, false, "11000 1 9 {\"9\":1} w e"},
      {{true, true, false, false, false}, std::nullopt, std::nullopt, true, "11001 0 0 {} w e"},
  };
  for (const auto& c : cases) {
    // The switches are set anew and the sync marks put back after them, so a case does not start
    // from the result of the one before.
    sync_account(2, c.before[0], c.before[1], c.before[2], c.before[3], c.before[4]);
    synced_before(2);
    auto s = configure(2, std::nullopt, std::nullopt, c.vip, c.tickets, c.rules, std::nullopt);
    ASSERT_TRUE(s.ok());
    EXPECT_EQ(row(2), c.want);
    EXPECT_EQ((*s)["enabled"], c.want[0] == '1');
  }
}

TEST_F(SyncStatus, EnableFoundAndDismiss) {
  sync_account(1, false, false, false, false, false);
  synced_before(1);
  // 11 is 8 + 2 + 1. Tickets and VIP get switched on and 8 switches nothing on, yet hint_dismissed
  // takes the whole 11, so the returned status has no found hint left.
  exec("UPDATE sync_accounts SET other_cats = 11 WHERE account_id = 1");
  auto s = command([&] { return statesync_enable_found(app_, *store_, sync_, 1); });
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(row(1), "11001 0 0 {} w -");
  EXPECT_EQ(count("SELECT hint_dismissed FROM sync_accounts WHERE account_id = 1"), 11);
  EXPECT_EQ((*s)["found"], Json(nullptr));

  // Nothing found: nothing written, the status still comes and "mail-changed" too.
  sync_account(2, false);
  // The earlier command has already recorded an event, which would spoil the exact comparison
  // below.
  events_.names.clear();
  s = command([&] { return statesync_enable_found(app_, *store_, sync_, 2); });
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(count("SELECT hint_dismissed FROM sync_accounts WHERE account_id = 2"), 0);
  EXPECT_EQ(events_.names, std::vector<std::string>{"mail-changed"});

  exec("UPDATE sync_accounts SET other_cats = 20 WHERE account_id = 2");
  // Dismissing copies the whole other_cats value, here 20, into hint_dismissed. For account 77,
  // which was never set up here, the call still succeeds.
  ASSERT_TRUE(command([&] { return statesync_hint_dismiss(app_, *store_, 2); }).ok());
  EXPECT_EQ(count("SELECT hint_dismissed FROM sync_accounts WHERE account_id = 2"), 20);
  EXPECT_TRUE(command([&] { return statesync_hint_dismiss(app_, *store_, 77); }).ok());
}

TEST(RuleProblems, DescribeAndJson) {
  EXPECT_EQ(rule_condition_describe("subject", "faktura"), "fragment tematu: faktura");
  // This wording leaves the value out, whereas body gets the general form, which keeps it.
  EXPECT_EQ(rule_condition_describe("list", "x"), "lista mailingowa");
  EXPECT_EQ(rule_condition_describe("body", "x"), "reguła: x");
  const std::vector<RuleProblem> list = {{"k", "adresat: a", "nieprawidłowe pola: pos", 5}};
  EXPECT_EQ(rule_problem_to_json(list), R"([{"key":"k","rule":"adresat: a","reason":"nieprawidłowe pola: pos","at":5}])");
  EXPECT_EQ(*rule_problems_from_json(rule_problem_to_json(list)), list);
  // An entry with missing members fails the whole parse; they are not filled with defaults.
  EXPECT_FALSE(rule_problems_from_json(R"([{"key":"k"}])").ok());
}

}  // namespace
}  // namespace torvelle::statesync
