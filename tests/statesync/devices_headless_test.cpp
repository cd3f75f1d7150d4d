// Computers of one user through torvelle-headless (each its own data directory and name)
// on one Dovecot account with the same mail, every category synced. Between exchanges two of them
// change records of every kind at once (tickets, a ticket merge, notes, snoozes, contacts and
// companies merged and deleted, a mail rule waiting for a folder one computer lacks, reply-time
// settings, ticket rules, knowledge, reply templates, folder instructions); after exchanges in
// turn, the synced state read from each profile is the same everywhere. Exchanges cut by SIGKILL
// leave every profile whole and converge as well.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <random>
#include <thread>
#include <ctime>
#include <memory>
#include <set>
#include <nlohmann/json.hpp>

#include "diag/counters.h"
#include "diag/diag.h"
#include "statesync/transport/entry.h"
#include "store/sqlite.h"
#include "store/store.h"
#include "support/dovecot.h"
#include "support/headless_account.h"
#include "support/imap_relay.h"
#include "support/mail_date.h"
#include "support/temp_dir.h"
#include "sync/headless_driver.h"

namespace torvelle::statesync {
namespace {

using namespace std::chrono_literals;

std::string devices_mail(const std::string& from, const std::string& subject, const std::string& msgid,
                         std::int64_t date) {
  return "From: " + from + "\r\nTo: Pomoc <pomoc@firma.example>\r\nSubject: " + subject + "\r\nMessage-ID: <" + msgid +
         ">\r\nDate: " + torvelle::test::rfc2822_date(date) +
         "\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nDzień dobry.\r\n";
}

// The lines of one dump missing from the other, each marked with the side that has it.
std::string devices_differences(const std::string& a, const std::string& b) {
  auto lines = [](const std::string& text) {
    std::multiset<std::string> out;
    for (std::size_t at = 0; at < text.size();) {
      const std::size_t nl = std::min(text.find('\n', at), text.size());
      out.insert(text.substr(at, nl - at));
      at = nl + 1;
    }
    return out;
  };
  const auto la = lines(a), lb = lines(b);
  std::string out;
  for (const auto& l : la)
    if (la.count(l) > lb.count(l)) out += "- " + l + "\n";
  for (const auto& l : lb)
    if (lb.count(l) > la.count(l)) out += "+ " + l + "\n";
  return out;
}

constexpr const char* kFaketimeLibrary = "/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1";

// One computer: its program, its database read beside it, and the account's id there.
class Device {
 public:
  // `imap_port`: where the account reaches the server, 0 for the server's own port.
  Device(const std::string& name, const torvelle::test::DovecotServer& server, std::uint16_t imap_port = 0)
      : data_("torvelle-statesync-dev"),
        name_(name),
        child_(std::make_unique<sync::headless::Child>(data_.path(), environment())),
        server_(server),
        port_(imap_port != 0 ? imap_port : server.imap_port()) {}

  // The wall clock of the program from its next start on, as faketime's offset ("+3d", "-3d");
  // empty for the real one.
  void set_clock_offset(std::string offset) { clock_offset_ = std::move(offset); }
  // The program's merges in chunks of a few objects from its next start on, killing itself after
  // one of them ("steps,kill-after"); empty for chunks by time.
  void set_merge_chunks(std::string chunks) { merge_chunks_ = std::move(chunks); }
  // The steps in which its uploaded entries' fields leave the queue from its next start on,
  // killing itself after one of them ("fields,kill-after"); empty for steps by time.
  void set_commit_steps(std::string steps) { commit_steps_ = std::move(steps); }

  // SIGKILL, as a crash or a power cut would end it, then the program again on the same data.
  void restart() {
    child_.reset();
    db_.reset();
    child_ = std::make_unique<sync::headless::Child>(data_.path(), environment());
  }
  // Reads the program's output until nothing has come for `quiet`: its runs are over.
  void settle(std::chrono::milliseconds quiet = 700ms) {
    while (child_->next(quiet)) {
    }
  }

  Json call(const std::string& cmd, const Json& args = Json::object()) {
    auto r = child_->call(++id_, cmd, args);
    return r ? *r : Json{{"err", "no answer to " + cmd}};
  }
  Json ok(const std::string& cmd, const Json& args = Json::object()) {
    Json r = call(cmd, args);
    EXPECT_TRUE(r.contains("ok")) << cmd << " " << args.dump() << ": " << r.dump();
    return r.value("ok", Json());
  }

  std::string text(const std::string& sql) {
    if (!db_) {
      auto c = store::open_store(data_.path() / "quillmar.db");
      if (!c.ok()) return error_display(c.error());
      db_ = std::make_unique<store::Connection>(std::move(c).value());
    }
    auto r = store::query_one<std::optional<std::string>>(*db_, "SELECT CAST((" + sql + ") AS TEXT)");
    return r.ok() ? r->value_or("") : error_display(r.error());
  }
  std::int64_t number(const std::string& sql) {
    const std::string t = text(sql);
    return t.empty() ? 0 : std::stoll(t);
  }
  std::int64_t ticket(const std::string& msgid) {
    return number("SELECT ticket_id FROM messages WHERE message_id LIKE '%" + msgid + "%'");
  }
  std::int64_t contact(const std::string& email) {
    return number("SELECT id FROM clients WHERE lower(trim(email)) = '" + email + "'");
  }

  bool wait_for(const std::string& sql, const std::string& want, std::chrono::seconds limit = 60s) {
    for (const auto until = std::chrono::steady_clock::now() + limit;
         text(sql) != want && std::chrono::steady_clock::now() < until;) {
      child_->next(100ms);
    }
    return text(sql) == want;
  }

  void start() {
    ok("app_language_set", {{"choice", "en"}, {"lang", "en"}});
    Json input = torvelle::test::plain_account_input(server_);
    input["name"] = "Pomoc";
    input["email"] = "pomoc@firma.example";
    input["imapPort"] = port_;
    child_->mark();
    ok("account_add", {{"input", input}});
    ASSERT_TRUE(child_->wait_mail_changed(3));
    account_ = number("SELECT id FROM accounts");
    // Every customer thread of the inbox becomes a ticket, with no AI to triage.
    ASSERT_EQ(text("SELECT count(*) FROM folders WHERE path = 'INBOX'"), "1");
    ok("folder_configure",
       {{"id", number("SELECT id FROM folders WHERE path = 'INBOX'")}, {"patch", {{"ticketPolicy", "all"}}}});
  }

  // One full run of the account with its exchange, started after this call and waited for to its
  // end. sync_now only wakes the scheduler: a run already going (started by statesync_configure,
  // a restart or the interval) finishes first and the asked-for one follows it, and every run
  // announces "mail-changed" at its start and its end, so counting those events ends the wait at
  // the start of the asked-for run or after the one already going, before this computer sent its
  // changes or read the others'. The program's own count of account runs tells them apart.
  void exchange() {
    // A sync_now with no run started between the counts read around it is followed by a run
    // numbered after them. A start in between may have come before the call, so the call is
    // made again; that one meets the run going and asks for another after it.
    std::uint64_t before = 0;
    for (int attempt = 0;; ++attempt) {
      ASSERT_LT(attempt, 20) << name_ << ": a run started around every sync_now";
      before = runs().started;
      ok("sync_now");
      if (runs().started == before) break;
    }
    // Runs of one account never overlap: once a run numbered after `before` has been seen, none
    // going, or a later one started, means it ended.
    bool seen = false;
    for (const auto until = std::chrono::steady_clock::now() + 120s;;) {
      ASSERT_LT(std::chrono::steady_clock::now(), until) << name_ << ": the run asked for never ended";
      const Runs now = runs();
      if (now.started > before + 1 || (seen && now.current == 0)) break;
      seen = seen || now.started > before;
      child_->next(50ms);
    }
    Json status = ok("statesync_status", {{"accountId", account_}});
    EXPECT_TRUE(status["lastError"].is_null()) << status.dump();
  }
  std::int64_t pending() { return ok("statesync_status", {{"accountId", account_}}).value("pendingChanges", -1); }

  // The synced state as this computer holds it: every record field with its winner, and the
  // local objects' synced columns by their keys.
  std::string dump() {
    auto lines = [&](const std::string& what, const std::string& select) {
      return what + ":\n" + text("SELECT group_concat(line, char(10)) FROM (" + select + ")") + "\n";
    };
    std::string out;
    out += lines("fields", "SELECT (account_id != 0) || ' ' || kind || ' ' || key || ' ' || field || '=' || value || "
                           "' @' || ts || ' ' || dev AS line FROM sync_fields ORDER BY account_id != 0, kind, key, "
                           "field");
    out += lines("tickets", "SELECT e.key || ' ' || t.status || ' ' || t.priority || ' ' || quote(t.category) || "
                            "' ' || quote(t.snoozed_until) || ' ' || (SELECT count(*) FROM messages m WHERE "
                            "m.ticket_id = t.id) AS line FROM sync_entities e JOIN tickets t ON e.kind = 't' AND "
                            "e.local_id = t.id AND e.alias_of IS NULL ORDER BY e.key");
    out += lines("ticket count", "SELECT count(*) AS line FROM tickets");
    out += lines("notes", "SELECT n.sync_key || ' ' || n.text || ' ' || (SELECT e.key FROM sync_entities e WHERE "
                          "e.kind = 't' AND e.local_id = n.ticket_id AND e.alias_of IS NULL) AS line FROM notes n "
                          "ORDER BY n.sync_key");
    out += lines("contacts", "SELECT lower(trim(email)) || ' ' || quote(name) || ' ' || vip || ' ' || quote(role) || "
                             "' ' || quote(phone) || ' ' || quote((SELECT name FROM companies WHERE id = "
                             "clients.company_id)) AS line FROM clients ORDER BY lower(trim(email))");
    out += lines("companies", "SELECT quote(name) || ' ' || quote(domains) || ' ' || quote(phone) || ' ' || "
                              "quote(notes) AS line FROM companies ORDER BY name");
    out += lines("mail rules", "SELECT r.sync_key || ' ' || r.field || ' ' || r.pattern || ' ' || quote(r.priority) || "
                               "' ' || r.create_ticket || ' ' || quote(r.sync_missing) || ' ' || quote((SELECT path "
                               "FROM folders WHERE id = r.move_to)) AS line FROM rules r ORDER BY r.sync_key");
    out += lines("reply time", "SELECT sla_on || ' ' || quote(sla) || ' ' || quote(sla_next) || ' ' || sla_work AS "
                               "line FROM accounts");
    out += lines("ticket rules", "SELECT sync_key || ' ' || name || ' ' || enabled || ' ' || conditions || ' ' || "
                                 "actions AS line FROM ticket_rules ORDER BY sync_key");
    out += lines("knowledge", "SELECT sync_key || ' ' || (account_id IS NULL) || ' ' || title || ' ' || body AS line "
                              "FROM knowledge ORDER BY sync_key");
    out += lines("templates", "SELECT sync_key || ' ' || (account_id IS NULL) || ' ' || name || ' ' || body || ' ' || "
                              "quote(shortcut) AS line FROM reply_templates ORDER BY sync_key");
    out += lines("folder instructions", "SELECT path || ' ' || ai_instructions AS line FROM folders WHERE "
                                        "ai_instructions IS NOT NULL ORDER BY path");
    return out;
  }

  std::int64_t account() const { return account_; }
  sync::headless::Child& child() { return *child_; }

 private:
  // Account runs since the program started, and those going now, as its diagnostics count them.
  struct Runs {
    std::uint64_t started = 0;
    std::uint64_t current = 0;
  };
  Runs runs() {
    const Json report = ok("diag_report");
    const std::string_view sync_task = diag::kDiagTaskNames[static_cast<std::size_t>(diag::DiagTaskKind::Sync)];
    for (const Json& t : report.value("tasks", Json::array())) {
      if (t.value("name", "") == sync_task) {
        return {t.value("started", std::uint64_t{0}), t.value("current", std::uint64_t{0})};
      }
    }
    ADD_FAILURE() << "diag_report has no account runs: " << report.dump();
    return {};
  }

  std::function<void()> environment() const {
    return [name = name_, offset = clock_offset_, chunks = merge_chunks_, commits = commit_steps_] {
      setenv("COMPUTERNAME", name.c_str(), 1);
      if (!chunks.empty()) setenv("TORVELLE_STATESYNC_TEST_CHUNK", chunks.c_str(), 1);
      if (!commits.empty()) setenv("TORVELLE_STATESYNC_TEST_COMMIT", commits.c_str(), 1);
      if (!offset.empty()) {
        setenv("LD_PRELOAD", kFaketimeLibrary, 1);
        setenv("FAKETIME", offset.c_str(), 1);
        setenv("FAKETIME_DONT_FAKE_MONOTONIC", "1", 1);
      }
    };
  }

  torvelle::test::TempDir data_;
  std::string name_;
  std::string clock_offset_;
  std::string merge_chunks_;
  std::string commit_steps_;
  std::unique_ptr<sync::headless::Child> child_;
  const torvelle::test::DovecotServer& server_;
  std::uint16_t port_;
  std::unique_ptr<store::Connection> db_;
  int id_ = 0;
  std::int64_t account_ = 0;
};

TEST(StateSyncDevices, ThreeComputersChangingEveryKindAtOnceEndEqual) {
  if (!std::filesystem::exists(sync::headless::binary())) GTEST_SKIP() << "torvelle-headless is not built";
  torvelle::test::DovecotServer server;
  Device a("Biuro-A", server), b("Biuro-B", server), c("Dom-C", server);
  for (Device* d : {&a, &b, &c}) ASSERT_NO_FATAL_FAILURE(d->start());
  // Mail that arrives once every computer knows the account becomes tickets everywhere.
  const std::int64_t t0 = std::time(nullptr) - 7200;
  const std::vector<std::array<std::string, 3>> mails{
      {"Jan <jan@klient.example>", "Awaria drukarki", "m1@klient.example"},
      {"Anna <anna@klient.example>", "Faktura", "m2@klient.example"},
      {"Jan K <jan.k@klient.example>", "Faktura raz jeszcze", "m3@klient.example"},
      {"Ola <ola@inna.example>", "Zamówienie", "m4@inna.example"}};
  for (std::size_t i = 0; i < mails.size(); ++i) {
    const auto& [from, subject, msgid] = mails[i];
    ASSERT_TRUE(server.save_message("INBOX", devices_mail(from, subject, msgid, t0 + 60 * static_cast<int>(i))).ok());
  }

  for (Device* d : {&a, &b, &c}) {
    d->child().mark();
    Json on = d->ok("statesync_configure", {{"accountId", d->account()},
                                            {"syncTickets", true},
                                            {"syncVip", true},
                                            {"syncRules", true},
                                            {"syncKnowledge", true}});
    ASSERT_EQ(on.value("enabled", false), true) << on.dump();
    ASSERT_TRUE(d->child().wait_mail_changed(2, 120s));
    ASSERT_TRUE(d->wait_for("SELECT count(*) FROM tickets", "4"));
  }
  auto rounds = [&](int n) {
    for (int i = 0; i < n; ++i) {
      for (Device* d : {&a, &b, &c}) ASSERT_NO_FATAL_FAILURE(d->exchange());
    }
  };
  ASSERT_NO_FATAL_FAILURE(rounds(1));

  // A: ticket fields, a merge of two tickets, a note, a contact merged into another, a company,
  // a folder with a rule moving mail into it, reply times, a ticket rule, knowledge and a template.
  a.ok("ticket_update", {{"id", a.ticket("m1@klient.example")}, {"patch", {{"status", "closed"}, {"priority", 4}}}});
  a.ok("tickets_merge", {{"ticketIds", {a.ticket("m3@klient.example"), a.ticket("m2@klient.example")}},
                         {"keepId", a.ticket("m3@klient.example")}});
  a.ok("note_add", {{"ticketId", a.ticket("m4@inna.example")}, {"text", "Klient czeka na wycenę."}});
  a.ok("contacts_merge", {{"keepId", a.contact("jan@klient.example")}, {"mergeId", a.contact("jan.k@klient.example")}});
  a.ok("contact_update", {{"id", a.contact("anna@klient.example")}, {"patch", {{"role", "Księgowa"}, {"vip", true}}}});
  a.ok("company_create", {{"patch", {{"name", "Klient SA"}, {"domains", {"klient.example"}}}}});
  Json folder = a.ok("folder_create", {{"accountId", a.account()}, {"path", "Klienci"}});
  ASSERT_TRUE(a.wait_for("SELECT count(*) FROM folders WHERE path = 'Klienci'", "1"));
  a.ok("rule_add", {{"accountId", a.account()},
                    {"field", "domain"},
                    {"pattern", "inna.example"},
                    {"priority", 3},
                    {"options", {{"moveToFolderId", a.number("SELECT id FROM folders WHERE path = 'Klienci'")}}},
                    {"mail", Json::object()}});
  Json sla = a.ok("sla_settings_get", {{"accountId", a.account()}});
  sla["on"] = true;
  a.ok("sla_settings_set", {{"accountId", a.account()}, {"settings", sla}});
  a.ok("ticket_rule_create", {{"rule", {{"name", "Drukarki"},
                                        {"conditions", {{{"kind", "subject"}, {"value", "drukark"}}}},
                                        {"actions", {{"category", "Sprzęt"}}}}}});
  a.ok("knowledge_create", {{"accountId", nullptr}, {"title", "Godziny pracy"}, {"body", "Od 8 do 16."}});
  a.ok("reply_template_create",
       {{"accountId", a.account()}, {"name", "Podziękowanie"}, {"body", "<p>Dziękujemy.</p>"}, {"shortcut", "dz"}});

  // B at the same time: other fields of the same ticket and one of A's, a company made and
  // deleted, one merged into another, folder instructions, a snooze and its own knowledge.
  b.ok("ticket_update", {{"id", b.ticket("m1@klient.example")}, {"patch", {{"category", "Sprzęt"}, {"priority", 2}}}});
  b.ok("ticket_update",
       {{"id", b.ticket("m4@inna.example")}, {"patch", {{"snoozedUntil", std::time(nullptr) + 86400}}}});
  const std::int64_t inna = b.ok("company_create", {{"patch", {{"name", "Inna"}, {"domains", {"inna.example"}}}}})
                                .value("id", std::int64_t{0});
  const std::int64_t gone =
      b.ok("company_create", {{"patch", {{"name", "Do usunięcia"}}}}).value("id", std::int64_t{0});
  const std::int64_t twin = b.ok("company_create", {{"patch", {{"name", "Inna bis"}, {"phone", "123"}}}})
                                .value("id", std::int64_t{0});
  b.ok("company_delete", {{"id", gone}});
  b.ok("companies_merge", {{"keepId", inna}, {"mergeId", twin}});
  b.ok("folder_ai_set",
       {{"id", b.number("SELECT id FROM folders WHERE path = 'INBOX'")}, {"text", "Odpowiadaj krótko."}});
  b.ok("knowledge_create", {{"accountId", b.account()}, {"title", "Adres"}, {"body", "ul. Długa 1"}});
  b.ok("contact_update", {{"id", b.contact("anna@klient.example")}, {"patch", {{"phone", "+48 600 000 000"}}}});

  // A sends first; the folder then disappears before B reads the rule, so B lacks it until it
  // is made again.
  ASSERT_NO_FATAL_FAILURE(a.exchange());
  ASSERT_TRUE(server.delete_mailbox("Klienci").ok());
  ASSERT_NO_FATAL_FAILURE(b.exchange());
  EXPECT_EQ(b.text("SELECT count(*) FROM folders WHERE path = 'Klienci'"), "0");
  EXPECT_EQ(b.text("SELECT quote(move_to) || ' ' || (sync_missing IS NOT NULL) FROM rules WHERE pattern = "
                   "'inna.example'"),
            "NULL 1")
      << "a rule moving mail into a folder B lacks waits for it";
  ASSERT_TRUE(server.create_mailbox("Klienci").ok());
  ASSERT_NO_FATAL_FAILURE(c.exchange());
  ASSERT_NO_FATAL_FAILURE(rounds(2));
  EXPECT_EQ(b.text("SELECT (SELECT path FROM folders WHERE id = move_to) || ' ' || quote(sync_missing) FROM rules "
                   "WHERE pattern = 'inna.example'"),
            "Klienci NULL");

  for (int round = 0; round < 3 && (a.pending() || b.pending() || c.pending()); ++round) {
    ASSERT_NO_FATAL_FAILURE(rounds(1));
  }
  EXPECT_EQ(a.pending() + b.pending() + c.pending(), 0);
  const std::string want = a.dump();
  EXPECT_EQ(devices_differences(want, b.dump()), "") << "B";
  EXPECT_EQ(devices_differences(want, c.dump()), "") << "C";
  // The winners are the changes made here: the later of two edits of one field, every other field
  // as its one editor set it.
  EXPECT_EQ(c.text("SELECT status || ' ' || priority || ' ' || category FROM tickets WHERE id = " +
                   std::to_string(c.ticket("m1@klient.example"))),
            "closed 2 Sprzęt");
  EXPECT_EQ(c.text("SELECT count(*) FROM tickets"), "3");
  EXPECT_EQ(c.text("SELECT group_concat(name, ', ') FROM (SELECT name FROM companies ORDER BY name)"),
            "Inna, Klient SA");
  EXPECT_EQ(c.text("SELECT count(*) FROM clients WHERE lower(trim(email)) = 'jan.k@klient.example'"), "0");
  EXPECT_EQ(c.text("SELECT role || ' ' || phone || ' ' || vip FROM clients WHERE lower(trim(email)) = "
                   "'anna@klient.example'"),
            "Księgowa +48 600 000 000 1");
  EXPECT_EQ(c.text("SELECT count(*) FROM knowledge"), "2");
  EXPECT_EQ(c.text("SELECT ai_instructions FROM folders WHERE path = 'INBOX'"), "Odpowiadaj krótko.");

  for (Device* d : {&a, &b, &c}) EXPECT_EQ(d->child().finish().first, 0);
}

}  // namespace
}  // namespace torvelle::statesync

namespace torvelle::statesync {
namespace {

// Two computers whose exchanges are cut by SIGKILL at the points where one could leave the folder
// and the database apart: before the entries are fetched, before and after an entry goes up, and
// before the clean-up deletes what a snapshot replaced; then at random instants. After each
// restart the database is whole, and later exchanges bring both computers to the same state.
TEST(StateSyncDevices, KilledExchangesLeaveTheProfileWholeAndConverge) {
  if (!std::filesystem::exists(sync::headless::binary())) GTEST_SKIP() << "torvelle-headless is not built";
  torvelle::test::DovecotServer server;
  torvelle::test::ImapRelay relay(server.imap_port());
  Device a("Biuro-A", server, relay.port()), b("Biuro-B", server, relay.port());
  ASSERT_NO_FATAL_FAILURE(a.start());
  ASSERT_NO_FATAL_FAILURE(b.start());
  const std::int64_t t0 = std::time(nullptr) - 3600;
  ASSERT_TRUE(
      server.save_message("INBOX", devices_mail("Jan <jan@klient.example>", "Awaria", "k1@klient.example", t0)).ok());
  ASSERT_TRUE(
      server.save_message("INBOX", devices_mail("Ola <ola@inna.example>", "Pytanie", "k2@inna.example", t0 + 60)).ok());
  const Json all = {{"syncTickets", true}, {"syncVip", true}, {"syncRules", true}, {"syncKnowledge", true}};
  auto configure = [&](Device& d) {
    Json args = all;
    args["accountId"] = d.account();
    d.child().mark();
    d.ok("statesync_configure", args);
  };
  configure(a);
  ASSERT_TRUE(a.child().wait_mail_changed(2, 120s));
  ASSERT_TRUE(a.wait_for("SELECT count(*) FROM tickets", "2"));

  auto integrity = [](Device& d, const std::string& where) {
    EXPECT_EQ(d.text("SELECT group_concat(integrity_check) FROM pragma_integrity_check"), "ok") << where;
  };
  // Exchanges in turn until both hold the same state and nothing waits to be sent.
  auto converge = [&](const std::string& where) {
    std::string diff = "never compared";
    for (int round = 0; round < 6 && !diff.empty(); ++round) {
      for (Device* d : {&a, &b}) {
        d->settle();
        ASSERT_NO_FATAL_FAILURE(d->exchange());
      }
      a.settle();
      b.settle();
      diff = a.pending() + b.pending() == 0 ? devices_differences(a.dump(), b.dump()) : "changes wait";
    }
    EXPECT_EQ(diff, "") << where;
    EXPECT_EQ(b.text("SELECT count(*) FROM tickets"), "2") << where;
  };
  // Arms the hold, starts what reaches it, kills the program held there and starts it again.
  auto kill_at = [&](Device& d, torvelle::test::HoldRule rule, const std::function<void()>& start,
                     const std::string& where) {
    relay.hold(rule);
    start();
    const bool held = relay.wait_held(60s);
    d.restart();
    relay.release();
    ASSERT_TRUE(held) << where << " was never reached";
    integrity(d, where);
  };

  // B's first exchange reads A's snapshot and replaces it with its own: cut before the deletion.
  ASSERT_NO_FATAL_FAILURE(kill_at(
      b, {"UID STORE", "Deleted", torvelle::test::HoldPoint::Before}, [&] { configure(b); },
      "before the clean-up"));
  ASSERT_NO_FATAL_FAILURE(converge("after the clean-up was cut"));

  int priority = 0;
  const std::vector<std::pair<std::string, torvelle::test::HoldRule>> holds{
      {"before the body fetch", {"UID FETCH", "(UID BODY.PEEK[])", torvelle::test::HoldPoint::Before}},
      {"before the append", {"APPEND", "Torvelle", torvelle::test::HoldPoint::Before}},
      {"after the append", {"APPEND", "Torvelle", torvelle::test::HoldPoint::After}}};
  for (const auto& [where, rule] : holds) {
    // A change on each side, A's already in the folder, so B has both to read and to send.
    priority = priority % 5 + 1;
    a.ok("ticket_update", {{"id", a.ticket("k2@inna.example")}, {"patch", {{"priority", priority}}}});
    ASSERT_NO_FATAL_FAILURE(a.exchange());
    b.ok("ticket_update", {{"id", b.ticket("k1@klient.example")}, {"patch", {{"priority", priority}}}});
    b.settle();
    ASSERT_NO_FATAL_FAILURE(kill_at(b, rule, [&] { b.ok("sync_now"); }, where));
    ASSERT_NO_FATAL_FAILURE(converge("after a kill " + where));
    EXPECT_EQ(a.text("SELECT priority FROM tickets WHERE id = " + std::to_string(a.ticket("k1@klient.example"))),
              std::to_string(priority))
        << where;
  }

  // Random instants of an exchange on both sides.
  const auto seed = static_cast<std::uint32_t>(std::random_device{}());
  std::mt19937 random(seed);
  SCOPED_TRACE("seed " + std::to_string(seed));
  // Each computer edits a ticket of its own, so that its last edit must win.
  for (int i = 0; i < 20; ++i) {
    Device& d = i % 2 ? b : a;
    const std::string status = (i / 2) % 2 ? "waiting" : "closed";
    d.ok("ticket_update",
         {{"id", d.ticket(i % 2 ? "k2@inna.example" : "k1@klient.example")}, {"patch", {{"status", status}}}});
    d.ok("sync_now");
    std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 250)(random)));
    d.restart();
    integrity(d, "after a kill at random, step " + std::to_string(i));
  }
  ASSERT_NO_FATAL_FAILURE(converge("after kills at random"));
  for (Device* d : {&a, &b}) {
    EXPECT_EQ(d->text("SELECT group_concat(status, ' ') FROM (SELECT status FROM tickets ORDER BY id)"),
              "waiting waiting");
  }

  a.child().finish();
  b.child().finish();
}

}  // namespace
}  // namespace torvelle::statesync

namespace torvelle::statesync {
namespace {

// A computer whose clock runs three days ahead stamps its edits far into the future; a later edit
// elsewhere still wins on every computer, and so does one made on a computer three days behind
// once it has merged the others.
TEST(StateSyncDevices, ALaterEditWinsWhateverTheClocksSay) {
  if (!std::filesystem::exists(sync::headless::binary())) GTEST_SKIP() << "torvelle-headless is not built";
  if (!std::filesystem::exists(kFaketimeLibrary)) GTEST_SKIP() << "faketime is not installed";
  torvelle::test::DovecotServer server;
  Device a("Biuro-A", server), b("Biuro-B", server), c("Laptop-C", server);
  c.set_clock_offset("+3d");
  c.restart();
  for (Device* d : {&a, &b, &c}) ASSERT_NO_FATAL_FAILURE(d->start());
  ASSERT_TRUE(server.save_message("INBOX", devices_mail("Jan <jan@klient.example>", "Awaria", "z1@klient.example",
                                                        std::time(nullptr) - 600))
                  .ok());
  for (Device* d : {&a, &b, &c}) {
    d->child().mark();
    d->ok("statesync_configure", {{"accountId", d->account()}, {"syncTickets", true}});
    ASSERT_TRUE(d->child().wait_mail_changed(2, 120s));
    ASSERT_TRUE(d->wait_for("SELECT count(*) FROM tickets", "1"));
  }
  auto priorities = [&] {
    std::string out;
    for (Device* d : {&a, &b, &c}) out += d->text("SELECT priority FROM tickets") + " ";
    return out;
  };
  auto round = [&] {
    for (Device* d : {&a, &b, &c}) ASSERT_NO_FATAL_FAILURE(d->exchange());
  };
  ASSERT_NO_FATAL_FAILURE(round());

  // C, three days ahead, edits; A merges that and edits the same field later.
  c.ok("ticket_update", {{"id", c.ticket("z1@klient.example")}, {"patch", {{"priority", 5}}}});
  ASSERT_NO_FATAL_FAILURE(c.exchange());
  ASSERT_NO_FATAL_FAILURE(a.exchange());
  ASSERT_EQ(a.text("SELECT priority FROM tickets"), "5");
  const std::int64_t two_days_ms = 2 * 86400 * std::int64_t{1000};
  ASSERT_GT(a.number("SELECT ts FROM sync_fields WHERE kind = 't' AND field = 'priority'"),
            std::int64_t{std::time(nullptr)} * 1000 + two_days_ms)
      << "C's clock runs ahead";
  a.ok("ticket_update", {{"id", a.ticket("z1@klient.example")}, {"patch", {{"priority", 1}}}});
  ASSERT_NO_FATAL_FAILURE(round());
  ASSERT_NO_FATAL_FAILURE(round());
  EXPECT_EQ(priorities(), "1 1 1 ");

  // B now runs three days behind; having merged the others, its later edit wins.
  b.set_clock_offset("-3d");
  b.restart();
  ASSERT_NO_FATAL_FAILURE(b.exchange());
  ASSERT_LT(b.number("SELECT last_sync FROM sync_accounts"), std::int64_t{std::time(nullptr)} - 2 * 86400)
      << "B's clock runs behind";
  b.ok("ticket_update", {{"id", b.ticket("z1@klient.example")}, {"patch", {{"priority", 3}}}});
  ASSERT_NO_FATAL_FAILURE(round());
  ASSERT_NO_FATAL_FAILURE(round());
  EXPECT_EQ(priorities(), "3 3 3 ");
  EXPECT_EQ(devices_differences(a.dump(), b.dump()), "");
  EXPECT_EQ(devices_differences(a.dump(), c.dump()), "");
}

}  // namespace
}  // namespace torvelle::statesync

namespace torvelle::statesync {
namespace {

// An entry whose field is stamped at the latest time readers take, from a device id that wins
// every tie: no computer lets it win, and the edits after it reach the other computer.
TEST(StateSyncDevices, AStampAtTheFormatsBoundNeitherWinsNorStopsTheNextEdit) {
  if (!std::filesystem::exists(sync::headless::binary())) GTEST_SKIP() << "torvelle-headless is not built";
  torvelle::test::DovecotServer server;
  Device a("Biuro-A", server), b("Biuro-B", server);
  for (Device* d : {&a, &b}) ASSERT_NO_FATAL_FAILURE(d->start());
  ASSERT_TRUE(server.save_message("INBOX", devices_mail("Jan <jan@klient.example>", "Awaria", "f1@klient.example",
                                                        std::time(nullptr) - 600))
                  .ok());
  for (Device* d : {&a, &b}) {
    d->child().mark();
    d->ok("statesync_configure", {{"accountId", d->account()}, {"syncTickets", true}});
    ASSERT_TRUE(d->child().wait_mail_changed(2, 120s));
    ASSERT_TRUE(d->wait_for("SELECT count(*) FROM tickets", "1"));
  }
  auto round = [&] {
    for (Device* d : {&a, &b}) ASSERT_NO_FATAL_FAILURE(d->exchange());
  };
  auto priorities = [&] { return a.text("SELECT priority FROM tickets") + " " + b.text("SELECT priority FROM tickets"); };
  ASSERT_NO_FATAL_FAILURE(round());

  SyncRecord forged;
  forged.kind = "t";
  forged.key = "f1@klient.example";
  forged.fields["priority"] = WireField{5, kSyncMaxTs, "zzzzzzzz"};
  SyncEntry entry;
  entry.type = "log";
  entry.device = "zzzzzzzz";
  entry.seq = 1;
  entry.records.push_back(forged);
  ASSERT_TRUE(server.save_message("Torvelle", write_sync_entry_at(entry, "evil", std::time(nullptr) * 1000)).ok());
  const std::string before = priorities();
  ASSERT_NO_FATAL_FAILURE(round());
  ASSERT_EQ(priorities(), before);

  a.ok("ticket_update", {{"id", a.ticket("f1@klient.example")}, {"patch", {{"priority", 1}}}});
  ASSERT_NO_FATAL_FAILURE(round());
  ASSERT_NO_FATAL_FAILURE(round());
  EXPECT_EQ(priorities(), "1 1");
  b.ok("ticket_update", {{"id", b.ticket("f1@klient.example")}, {"patch", {{"priority", 3}}}});
  ASSERT_NO_FATAL_FAILURE(round());
  ASSERT_NO_FATAL_FAILURE(round());
  EXPECT_EQ(priorities(), "3 3");
  for (Device* d : {&a, &b}) {
    EXPECT_LE(d->number("SELECT max(ts) FROM sync_fields"), kSyncMaxTs);
    EXPECT_EQ(d->pending(), 0);
  }
  EXPECT_EQ(devices_differences(a.dump(), b.dump()), "");
}

}  // namespace
}  // namespace torvelle::statesync

namespace torvelle::statesync {
namespace {

// A knowledge entry edited on another computer: its title and body arrive; a title that another
// entry here already holds is refused there as its editor refuses it, while the body of the same
// edit still arrives, and the exchanges go on without an error.
TEST(StateSyncDevices, KnowledgeEditedOnAnotherComputer) {
  if (!std::filesystem::exists(sync::headless::binary())) GTEST_SKIP() << "torvelle-headless is not built";
  torvelle::test::DovecotServer server;
  Device a("Biuro-A", server), b("Biuro-B", server);
  for (Device* d : {&a, &b}) {
    ASSERT_NO_FATAL_FAILURE(d->start());
    d->child().mark();
    d->ok("statesync_configure", {{"accountId", d->account()}, {"syncKnowledge", true}});
    ASSERT_TRUE(d->child().wait_mail_changed(2, 120s));
  }
  auto rounds = [&](int n) {
    for (int i = 0; i < n; ++i) {
      for (Device* d : {&a, &b}) ASSERT_NO_FATAL_FAILURE(d->exchange());
    }
  };
  auto entries = [](Device& d) {
    return d.text("SELECT group_concat(title || ': ' || body, ' | ') FROM (SELECT title, body FROM knowledge ORDER BY "
                  "sync_key)");
  };
  auto id = [](Device& d, const std::string& title) {
    return d.number("SELECT id FROM knowledge WHERE title = '" + title + "'");
  };
  a.ok("knowledge_create", {{"accountId", nullptr}, {"title", "Godziny pracy"}, {"body", "Od 8 do 16."}});
  a.ok("knowledge_create", {{"accountId", nullptr}, {"title", "Adres"}, {"body", "ul. Długa 1"}});
  ASSERT_NO_FATAL_FAILURE(rounds(2));
  ASSERT_EQ(entries(b), entries(a));

  b.ok("knowledge_update", {{"id", id(b, "Godziny pracy")}, {"title", "Godziny otwarcia"}, {"body", "Od 9 do 17.\nW soboty nieczynne."}});
  ASSERT_NO_FATAL_FAILURE(rounds(2));
  EXPECT_EQ(a.text("SELECT title || ': ' || body FROM knowledge WHERE sync_key = (SELECT sync_key FROM knowledge "
                   "WHERE title = 'Godziny otwarcia')"),
            "Godziny otwarcia: Od 9 do 17.\nW soboty nieczynne.");
  EXPECT_EQ(entries(a), entries(b));

  // Both computers give a different entry the same new title before either has the other's.
  a.ok("knowledge_update", {{"id", id(a, "Adres")}, {"title", "Cennik"}, {"body", "ul. Długa 1"}});
  ASSERT_NO_FATAL_FAILURE(a.exchange());
  b.ok("knowledge_update", {{"id", id(b, "Godziny otwarcia")}, {"title", "cennik"}, {"body", "Od 9 do 18."}});
  ASSERT_NO_FATAL_FAILURE(rounds(2));
  EXPECT_EQ(a.text("SELECT group_concat(title || ': ' || body, ' | ') FROM (SELECT title, body FROM knowledge ORDER "
                   "BY title)"),
            "Cennik: ul. Długa 1 | Godziny otwarcia: Od 9 do 18.");
  EXPECT_EQ(b.text("SELECT group_concat(title || ': ' || body, ' | ') FROM (SELECT title, body FROM knowledge ORDER "
                   "BY title)"),
            "Adres: ul. Długa 1 | cennik: Od 9 do 18.");
  for (Device* d : {&a, &b}) EXPECT_EQ(d->text("SELECT count(DISTINCT title_key) FROM knowledge"), "2");
}

}  // namespace
}  // namespace torvelle::statesync

namespace torvelle::statesync {
namespace {

// A computer joining is killed (SIGKILL) between two chunks of its first merge, its own edit not
// sent yet. Started again, its next exchange finishes the merge: once the computers have
// exchanged in turn, it holds what a computer that joined without a cut holds, with nothing lost
// (its edit reaches the others) and nothing doubled (one ticket per thread, one contact per
// address, one note).
TEST(StateSyncDevices, AMergeCutBetweenChunksIsFinishedByTheNextExchange) {
  if (!std::filesystem::exists(sync::headless::binary())) GTEST_SKIP() << "torvelle-headless is not built";
  torvelle::test::DovecotServer server;
  Device a("Biuro-A", server), b("Biuro-B", server), c("Biuro-C", server);
  // Chunks of two objects, the program killed once its sixth chunk is committed.
  b.set_merge_chunks("2,6");
  b.restart();
  for (Device* d : {&a, &b, &c}) ASSERT_NO_FATAL_FAILURE(d->start());
  const std::int64_t t0 = std::time(nullptr) - 3600;
  const std::array<std::pair<const char*, const char*>, 4> threads{{{"Jan <jan@klient.example>", "c1@klient.example"},
                                                                   {"Ola <ola@inna.example>", "c2@inna.example"},
                                                                   {"Ewa <ewa@trzecia.example>", "c3@trzecia.example"},
                                                                   {"Piotr <piotr@czwarta.example>", "c4@czwarta.example"}}};
  for (std::size_t i = 0; i < threads.size(); ++i) {
    ASSERT_TRUE(server
                    .save_message("INBOX", devices_mail(threads[i].first, "Sprawa " + std::to_string(i),
                                                        threads[i].second, t0 + 60 * static_cast<std::int64_t>(i)))
                    .ok());
  }
  auto configure = [&](Device& d) {
    d.child().mark();
    d.ok("statesync_configure", {{"accountId", d.account()}, {"syncTickets", true}, {"syncVip", true}});
  };
  for (Device* d : {&a, &b, &c}) {
    d->ok("sync_now");
    ASSERT_TRUE(d->wait_for("SELECT count(*) FROM tickets", "4"));
  }

  configure(a);
  ASSERT_TRUE(a.child().wait_mail_changed(2, 120s));
  a.settle();
  a.ok("ticket_update", {{"id", a.ticket("c1@klient.example")}, {"patch", {{"priority", 1}}}});
  a.ok("note_add", {{"ticketId", a.ticket("c2@inna.example")}, {"text", "Oddzwonić jutro."}});
  a.ok("contact_update", {{"id", a.contact("ewa@trzecia.example")}, {"patch", {{"role", "Kierowniczka"}}}});
  ASSERT_NO_FATAL_FAILURE(a.exchange());
  configure(c);
  ASSERT_TRUE(c.child().wait_mail_changed(2, 120s));
  c.settle();

  // B's own edit, then its first exchange, cut in the middle of the merge.
  b.ok("ticket_update", {{"id", b.ticket("c4@czwarta.example")}, {"patch", {{"status", "waiting"}}}});
  configure(b);
  const auto status = b.child().wait_exit(120s);
  ASSERT_TRUE(status.has_value()) << "the merge was never cut";
  ASSERT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL) << *status;
  // Part of the merge is stored, the reading position is not.
  EXPECT_GT(b.number("SELECT count(*) FROM sync_fields"), 0);
  EXPECT_EQ(b.text("SELECT last_uid FROM sync_accounts"), "0");

  b.set_merge_chunks("");
  b.restart();
  EXPECT_EQ(b.text("SELECT group_concat(integrity_check) FROM pragma_integrity_check"), "ok");
  std::string diff = "never compared";
  for (int round = 0; round < 6 && !diff.empty(); ++round) {
    for (Device* d : {&b, &a, &c}) {
      d->settle();
      ASSERT_NO_FATAL_FAILURE(d->exchange());
    }
    for (Device* d : {&a, &b, &c}) d->settle();
    diff = a.pending() + b.pending() + c.pending() == 0 ? devices_differences(b.dump(), c.dump()) : "changes wait";
  }
  EXPECT_EQ(diff, "");
  EXPECT_EQ(devices_differences(a.dump(), b.dump()), "");
  for (Device* d : {&a, &b, &c}) {
    EXPECT_EQ(d->text("SELECT count(*) FROM tickets"), "4");
    EXPECT_EQ(d->text("SELECT count(*) FROM clients"), "4");
    EXPECT_EQ(d->text("SELECT group_concat(text) FROM notes"), "Oddzwonić jutro.");
    EXPECT_EQ(d->text("SELECT status FROM tickets WHERE id = " + std::to_string(d->ticket("c4@czwarta.example"))),
              "waiting");
    EXPECT_EQ(d->text("SELECT priority FROM tickets WHERE id = " + std::to_string(d->ticket("c1@klient.example"))), "1");
    EXPECT_EQ(d->text("SELECT role FROM clients WHERE id = " + std::to_string(d->contact("ewa@trzecia.example"))),
              "Kierowniczka");
  }
  for (Device* d : {&a, &b, &c}) d->child().finish();
}

}  // namespace
}  // namespace torvelle::statesync

namespace torvelle::statesync {
namespace {

// A computer's first snapshot is cut (SIGKILL) between the steps in which its fields leave the
// queue: the entry is in the folder and counted, part of its fields still queued. Started again,
// its next exchange sends those once more with the stamps the snapshot carried, and the other
// computer ends with what a computer that read an uncut snapshot holds: nothing lost, nothing
// doubled.
TEST(StateSyncDevices, ASnapshotCutWhileItsFieldsLeaveTheQueueIsCompletedByTheNextExchange) {
  if (!std::filesystem::exists(sync::headless::binary())) GTEST_SKIP() << "torvelle-headless is not built";
  torvelle::test::DovecotServer server;
  Device a("Biuro-A", server), b("Biuro-B", server);
  // Steps of three fields, the program killed once its first step is committed.
  a.set_commit_steps("3,1");
  a.restart();
  for (Device* d : {&a, &b}) ASSERT_NO_FATAL_FAILURE(d->start());
  const std::int64_t t0 = std::time(nullptr) - 3600;
  const std::array<std::pair<const char*, const char*>, 3> threads{{{"Jan <jan@klient.example>", "s1@klient.example"},
                                                                   {"Ola <ola@inna.example>", "s2@inna.example"},
                                                                   {"Ewa <ewa@trzecia.example>", "s3@trzecia.example"}}};
  for (std::size_t i = 0; i < threads.size(); ++i) {
    ASSERT_TRUE(server
                    .save_message("INBOX", devices_mail(threads[i].first, "Sprawa " + std::to_string(i),
                                                        threads[i].second, t0 + 60 * static_cast<std::int64_t>(i)))
                    .ok());
  }
  for (Device* d : {&a, &b}) {
    d->ok("sync_now");
    ASSERT_TRUE(d->wait_for("SELECT count(*) FROM tickets", "3"));
  }
  a.ok("ticket_update", {{"id", a.ticket("s1@klient.example")}, {"patch", {{"priority", 1}}}});
  a.ok("contact_update", {{"id", a.contact("ewa@trzecia.example")}, {"patch", {{"role", "Kierowniczka"}}}});
  a.ok("statesync_configure", {{"accountId", a.account()}, {"syncTickets", true}, {"syncVip", true}});
  const auto status = a.child().wait_exit(120s);
  ASSERT_TRUE(status.has_value()) << "the commit was never cut";
  ASSERT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL) << *status;
  // The snapshot is in the folder and counted; most of its fields wait in the queue.
  EXPECT_EQ(a.text("SELECT seq || ' ' || initialized FROM sync_accounts"), "1 1");
  EXPECT_GT(a.number("SELECT count(*) FROM sync_outbox"), 3);

  a.set_commit_steps("");
  a.restart();
  EXPECT_EQ(a.text("SELECT group_concat(integrity_check) FROM pragma_integrity_check"), "ok");
  b.ok("statesync_configure", {{"accountId", b.account()}, {"syncTickets", true}, {"syncVip", true}});
  std::string diff = "never compared";
  for (int round = 0; round < 6 && !diff.empty(); ++round) {
    for (Device* d : {&a, &b}) {
      d->settle();
      ASSERT_NO_FATAL_FAILURE(d->exchange());
    }
    for (Device* d : {&a, &b}) d->settle();
    diff = a.pending() + b.pending() == 0 ? devices_differences(a.dump(), b.dump()) : "changes wait";
  }
  EXPECT_EQ(diff, "");
  for (Device* d : {&a, &b}) {
    EXPECT_EQ(d->text("SELECT count(*) FROM tickets"), "3");
    EXPECT_EQ(d->text("SELECT count(*) FROM clients"), "3");
    EXPECT_EQ(d->text("SELECT priority FROM tickets WHERE id = " + std::to_string(d->ticket("s1@klient.example"))), "1");
    EXPECT_EQ(d->text("SELECT role FROM clients WHERE id = " + std::to_string(d->contact("ewa@trzecia.example"))),
              "Kierowniczka");
  }
  for (Device* d : {&a, &b}) d->child().finish();
}

}  // namespace
}  // namespace torvelle::statesync
