// The AI assessment end to end inside the test process, on the fake clock in Europe/Warsaw: the
// headless shell, the program's setup sequence and the dispatcher, a throwaway Dovecot and the
// Anthropic stand-in. Eight messages dated at the fake now (three customer tickets, a newsletter,
// four questions from unknown senders) are assessed in review mode up to the daily limit of
// five, a 503 waited out on the fake clock; the captured assessment and triage requests equal
// their golden files. Past local midnight the rest goes on the new day's count, and in direct
// mode a new question becomes a ticket. The child program cannot take a fake clock, so this
// runs the same parts in the test process (once per process: the setup sequence is global).
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <functional>
#include <istream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

#include "ai_test_util.h"
#include "app/headless_shell.h"
#include "app/setup.h"
#include "lib/app.h"
#include "lib/command.h"
#include "lib/events.h"
#include "lib/shell.h"
#include "runtime/fake_clock.h"
#include "store/sqlite.h"
#include "store/store.h"
#include "support/ai_standin.h"
#include "support/dovecot.h"
#include "support/headless_account.h"
#include "support/temp_dir.h"

namespace torvelle::ai {
namespace {

using namespace std::chrono_literals;
using torvelle::test::AiStandIn;
using torvelle::test::AiStandInKind;
using torvelle::test::DovecotServer;

// 2026-01-15 23:40 in Warsaw (CET), twenty minutes before local midnight.
constexpr std::int64_t kStart = 1768516800;

// Input lines for the shell's reader: blocks until a line is pushed or the feed is closed.
class LineFeed : public std::streambuf {
 public:
  void push(const std::string& line) {
    std::lock_guard lock(mutex_);
    pending_ += line + "\n";
    cv_.notify_all();
  }
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    cv_.notify_all();
  }

 protected:
  int_type underflow() override {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [this] { return !pending_.empty() || closed_; });
    if (pending_.empty()) return traits_type::eof();
    current_.swap(pending_);
    pending_.clear();
    setg(current_.data(), current_.data(), current_.data() + current_.size());
    return traits_type::to_int_type(current_[0]);
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::string pending_, current_;
  bool closed_ = false;
};

// The program's parts in this process: the shell's loop on its own main thread, its output read
// back line by line. Everything here lives until the process ends, as in the program, since the
// setup's tasks may still run after the test.
struct InProcess {
  runtime::FakeClock clock{runtime::Clock::WallTime(std::chrono::seconds(kStart))};
  runtime::ScopedClock scoped{clock};
  LineFeed feed;
  std::istream in{&feed};
  std::FILE* out = nullptr;
  int read_fd = -1;
  std::unique_ptr<app::HeadlessShell> shell;
  App application;
  std::thread main, reader;
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<Json> lines;
  std::atomic<bool> set_up{false};
  Status setup_status;
  int next_id = 0;

  void start() {
    int fds[2];
    if (::pipe(fds) != 0) return;
    read_fd = fds[0];
    out = ::fdopen(fds[1], "w");
    shell = std::make_unique<app::HeadlessShell>(out, [](CommandCall call) { return invoke_handler(std::move(call)); });
    reader = std::thread([this] {
      std::FILE* f = ::fdopen(read_fd, "r");
      std::string line;
      for (int c; (c = std::fgetc(f)) != EOF;) {
        if (c != '\n') {
          line += static_cast<char>(c);
          continue;
        }
        Json j = Json::parse(line, nullptr, false);
        line.clear();
        std::lock_guard lock(mutex);
        lines.push_back(std::move(j));
        cv.notify_all();
      }
    });
    main = std::thread([this] {
      set_process_shell(shell.get());
      set_event_sink(shell.get());
      setup_status = app::app_setup(*shell, application);
      set_up.store(true);
      {
        std::lock_guard lock(mutex);
        cv.notify_all();
      }
      if (!setup_status) return;
      shell->run(in);
      app::app_close(application);
    });
    std::unique_lock lock(mutex);
    cv.wait_for(lock, 60s, [this] { return set_up.load(); });
  }

  // The end of the input: the loop answers what it owes, then the profile is closed.
  void stop() {
    feed.close();
    if (main.joinable()) main.join();
  }

  // One command through the shell's line protocol; its answer line.
  Json call(const std::string& cmd, const Json& args) {
    const int id = ++next_id;
    feed.push(Json{{"id", id}, {"cmd", cmd}, {"args", args}}.dump());
    std::unique_lock lock(mutex);
    Json answer;
    cv.wait_for(lock, 120s, [&] {
      for (const auto& l : lines)
        if (l.is_object() && l.contains("id") && l["id"] == id) {
          answer = l;
          return true;
        }
      return false;
    });
    return answer;
  }
  std::size_t events(const std::string& name) {
    std::lock_guard lock(mutex);
    std::size_t n = 0;
    for (const auto& l : lines)
      if (l.is_object() && l.value("event", "") == name) ++n;
    return n;
  }
};

class AiInProcess : public ::testing::Test {
 protected:
  static InProcess& app() {
    static InProcess* p = new InProcess;  // never destroyed: tasks may outlive the test
    return *p;
  }
  std::optional<Json> ok(const std::string& cmd, const Json& args) {
    Json r = app().call(cmd, args);
    if (!r.is_object() || !r.contains("ok")) {
      ADD_FAILURE() << cmd << " " << args.dump() << ": " << r.dump();
      return std::nullopt;
    }
    return r["ok"];
  }
  std::optional<std::int64_t> num_now(const std::string& sql) {
    auto g = store::store_lock(*app().application.store);
    if (!g) return std::nullopt;
    auto r = store::query_one<std::int64_t>(g->conn(), sql);
    return r ? std::optional<std::int64_t>(*r) : std::nullopt;
  }
  std::int64_t num(const std::string& sql) {
    auto v = num_now(sql);
    EXPECT_TRUE(v) << sql;
    return v.value_or(-1);
  }
  std::string text(const std::string& sql) {
    auto g = store::store_lock(*app().application.store);
    if (!g) return "<locked>";
    auto r = store::query_one<std::optional<std::string>>(g->conn(), sql);
    return r ? r->value_or("<null>") : error_display(r.error());
  }
  void exec(const std::string& sql) {
    auto g = store::store_lock(*app().application.store);
    ASSERT_TRUE(g);
    auto r = g->conn().exec(sql);
    ASSERT_TRUE(r.ok()) << error_debug(r.error());
  }
  // Waits in real time (two minutes at most) until `sql` gives `want`; `tick` runs between looks.
  bool wait_for(const std::string& sql, std::int64_t want, const std::function<void()>& tick = {}) {
    const auto until = std::chrono::steady_clock::now() + 2min;
    while (std::chrono::steady_clock::now() < until) {
      if (num_now(sql) == want) return true;
      if (tick) tick();
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }

  static std::string date_at(std::int64_t unix_seconds) {
    const std::time_t t = unix_seconds;
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S +0000", &tm);
    return buf;
  }
  std::string mail(const std::string& from, const std::string& subject, const std::string& id, int seconds_ago,
                   const std::string& body) {
    return "From: " + from + "\r\nTo: biuro@example.com\r\nSubject: " + subject +
           "\r\nDate: " + date_at(app().clock.unix_seconds() - seconds_ago) + "\r\nMessage-ID: <" + id +
           ">\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" + body + "\r\n";
  }
  static std::string assessment(int priority, bool action, const std::string& why = "Zwykłe pytanie.") {
    return R"({"priority":)" + std::to_string(priority) +
           R"(,"category":"Inne","summary":"Klient pyta.","why":")" + why +
           R"(","next_step":"Odpowiedzieć.","due":null,"needs_reply":true,"mood":"calm","mood_reason":"",)"
           R"("resolved":false,"action_needed":)" +
           (action ? "true" : "false") + "}";
  }
};

TEST_F(AiInProcess, AssessesToTheLimitGoesOnPastMidnightAndMakesATicketInDirectMode) {
  if (process_app() != nullptr) GTEST_SKIP() << "the setup sequence already ran in this process";
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus for the Secret Service";
  torvelle::test::TempDir data("torvelle-ai-inprocess");
  ::setenv("TZ", "Europe/Warsaw", 1);
  ::tzset();
  ::setenv("QUILLMAR_DATA_DIR", data.path().c_str(), 1);
  ::setenv("LANGUAGE", "pl", 1);  // the UI language, which the prompts name
  DovecotServer server;
  AiStandIn standin(AiStandInKind::Anthropic);
  InProcess& p = app();
  p.start();
  ASSERT_TRUE(p.set_up.load());
  ASSERT_TRUE(p.setup_status) << error_debug(p.setup_status.error());

  // The first sync ends before any mail arrives, so one later sync takes all eight at once.
  ASSERT_TRUE(ok("account_add", {{"input", test::plain_account_input(server)}}));
  ASSERT_TRUE(wait_for("SELECT count(*) FROM accounts WHERE last_sync IS NOT NULL", 1));
  ASSERT_TRUE(ok("company_create", {{"patch", {{"name", "Klient SA"}, {"domains", {"klient.example"}}}}}));
  auto saved = ok("ai_model_save", {{"input",
                                     {{"kind", "anthropic"},
                                      {"name", "Stand-in"},
                                      {"baseUrl", standin.base_url()},
                                      {"model", "model-x"}}}});
  ASSERT_TRUE(saved);
  const std::string model_id = (*saved)["id"];
  ASSERT_TRUE(ok("ai_key_set", {{"modelId", model_id}, {"key", "sk-test-key"}}));
  ASSERT_TRUE(ok("ai_model_activate", {{"id", model_id}}));
  ASSERT_TRUE(ok("account_update", {{"id", 1}, {"patch", {{"aiEnabled", true}, {"aiMode", "auto"}, {"aiApply", "review"}}}}));
  ASSERT_TRUE(ok("ai_limit_set", {{"dailyLimit", 5}}));
  // The owner's own earlier assessment, which every prompt quotes as an example.
  exec("INSERT INTO tickets (account_id, subject, norm_subject, priority, category, assessed_by, status, created_at, "
       "updated_at, last_message_at) VALUES (1, 'Faktura za grudzień', 'faktura za grudzień', 4, 'Inne', 'user', "
       "'closed', " + std::to_string(kStart - 86400) + ", " + std::to_string(kStart - 86400) + ", " +
       std::to_string(kStart - 86400) + ")");

  // Three tickets, the newsletter (the newest mail waiting for triage), then the newest question
  // after one 503; a sixth item would pass the limit of five.
  for (int n = 0; n < 3; ++n) standin.script_answer_text(assessment(2, true));
  standin.script_answer_text(assessment(5, false, "To reklama."));
  standin.script_error(503, "busy");
  standin.script_answer_text(assessment(3, true));

  for (int n = 1; n <= 3; ++n) {
    const std::string k = std::to_string(n);
    ASSERT_TRUE(server
                    .save_message("INBOX", mail("Klient " + k + " <k" + k + "@klient.example>", "Awaria " + k,
                                                "k" + k + "@klient", 600 - n * 60, "Nie działa system " + k + "."))
                    .ok());
  }
  ASSERT_TRUE(server
                  .save_message("INBOX", mail("Sklep <news@sklep.example>", "Promocja tygodnia", "news@sklep", 10,
                                              "Nowe rabaty w naszym sklepie."))
                  .ok());
  for (int n = 1; n <= 4; ++n) {
    const std::string k = std::to_string(n);
    ASSERT_TRUE(server
                    .save_message("INBOX", mail("Obcy " + k + " <q" + k + "@obcy.example>", "Pytanie " + k,
                                                "q" + k + "@obcy", 60 + n * 60, "Czy możecie przysłać ofertę?"))
                    .ok());
  }

  ASSERT_TRUE(ok("sync_now", Json::object()));
  // The retry after the 503 waits three seconds on the fake clock: move it once the 503 is out.
  auto past_retry_wait = [&] {
    if (standin.request_count() == 5) p.clock.advance(1s);
  };
  ASSERT_TRUE(wait_for("SELECT count(*) FROM ai_triage WHERE status = 'pending'", 1, past_retry_wait))
      << "requests: " << standin.request_count() << "\n"
      << text("SELECT group_concat(ticket_id || ':' || coalesce(error, '-'), ' | ') FROM ai_state") << "\n"
      << text("SELECT group_concat(message_id || ':' || status || ':' || coalesce(error, '-'), ' | ') FROM ai_triage")
      << "\n"
      << text("SELECT group_concat(coalesce(message_id, '?') || '=' || coalesce(no_ticket, '-') || '/' || "
              "coalesce(ticket_id, 0), ' ') FROM messages");
  // The run ends on the daily limit: nothing more is sent, no failure is recorded.
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(standin.request_count(), 6u);
  EXPECT_EQ(num("SELECT count(*) FROM ai_proposals WHERE status = 'pending'"), 3);
  EXPECT_EQ(num("SELECT count(*) FROM ai_proposals p JOIN tickets t ON t.id = p.ticket_id WHERE "
                "p.cur_priority = t.priority AND p.cur_category = t.category AND p.cur_summary = t.summary AND "
                "p.cur_why = t.why AND p.cur_next_step = t.next_step AND p.cur_due IS t.due AND t.priority = 0 AND "
                "t.assessed_by = ''"),
            3);
  EXPECT_EQ(num("SELECT count(*) FROM ai_state WHERE error IS NULL AND incoming_count = 1"), 3);
  EXPECT_EQ(num("SELECT count(*) FROM ai_state WHERE error IS NOT NULL"), 0)
      << text("SELECT group_concat(error, ' | ') FROM ai_state");
  EXPECT_EQ(num("SELECT count(*) FROM ai_triage WHERE status = 'failed'"), 0)
      << text("SELECT group_concat(error, ' | ') FROM ai_triage");
  EXPECT_EQ(text("SELECT no_ticket || ':' || no_ticket_note FROM messages WHERE message_id = 'news@sklep'"),
            "ai:To reklama.");
  EXPECT_EQ(text("SELECT no_ticket FROM messages WHERE message_id = 'q1@obcy'"), "proposed");
  EXPECT_EQ(num("SELECT count(*) FROM messages WHERE no_ticket = 'triage'"), 3);
  const std::string usage = text("SELECT value FROM settings WHERE key = 'ai.usage.2026-01-15'");
  auto day = Json::parse(usage, nullptr, false);
  ASSERT_TRUE(day.is_object()) << usage;
  EXPECT_EQ(day["requests"], 5);
  EXPECT_GT(day["output"].get<int>(), 0);
  EXPECT_GT(day["input"].get<int>(), 0);
  EXPECT_GE(p.events("ai-queue"), 5u);
  EXPECT_GE(p.events("mail-changed"), 5u);

  // The bodies as sent: the first ticket's assessment and the newsletter's triage.
  auto requests = standin.requests();
  ASSERT_EQ(requests.size(), 6u);
  testutil::maybe_update_golden("inprocess_assessment_request.json", requests[0].body);
  EXPECT_EQ(requests[0].body, testutil::read_golden("inprocess_assessment_request.json"));
  testutil::maybe_update_golden("inprocess_triage_request.json", requests[3].body);
  EXPECT_EQ(requests[3].body, testutil::read_golden("inprocess_triage_request.json"));
  EXPECT_EQ(requests[4].body, requests[5].body);  // the retry sends the same request
  for (const auto& r : requests) EXPECT_EQ(r.body.find("sk-test-key"), std::string::npos);

  // Past local midnight the rest of the questions go on the new day's count.
  for (int n = 0; n < 3; ++n) standin.script_answer_text(assessment(3, true));
  p.clock.advance(25min);
  ASSERT_TRUE(ok("sync_now", Json::object()));
  ASSERT_TRUE(wait_for("SELECT count(*) FROM ai_triage WHERE status = 'pending'", 4))
      << "requests: " << standin.request_count();
  EXPECT_EQ(num("SELECT count(*) FROM messages WHERE no_ticket = 'triage'"), 0);
  auto next_day = Json::parse(text("SELECT value FROM settings WHERE key = 'ai.usage.2026-01-16'"), nullptr, false);
  ASSERT_TRUE(next_day.is_object());
  EXPECT_EQ(next_day["requests"], 3);

  // Switched to direct, a new question becomes a ticket with its two events (the creation and
  // the assessment) around the patch's own line for the priority.
  ASSERT_TRUE(ok("account_update", {{"id", 1}, {"patch", {{"aiApply", "direct"}}}}));
  standin.script_answer_text(assessment(4, true));
  ASSERT_TRUE(server
                  .save_message("INBOX", mail("Obcy 5 <q5@obcy.example>", "Pytanie 5", "q5@obcy", 0,
                                              "Czy macie wolny termin?"))
                  .ok());
  ASSERT_TRUE(ok("sync_now", Json::object()));
  ASSERT_TRUE(wait_for("SELECT count(*) FROM messages WHERE message_id = 'q5@obcy' AND ticket_id IS NOT NULL", 1))
      << text("SELECT coalesce(no_ticket, '-') FROM messages WHERE message_id = 'q5@obcy'");
  const std::string ticket = std::to_string(num("SELECT ticket_id FROM messages WHERE message_id = 'q5@obcy'"));
  EXPECT_EQ(num("SELECT priority FROM tickets WHERE id = " + ticket), 4);
  EXPECT_EQ(text("SELECT assessed_by FROM tickets WHERE id = " + ticket), "ai");
  EXPECT_EQ(text("SELECT group_concat(what, ' | ') FROM (SELECT what FROM ticket_events WHERE ticket_id = " + ticket +
                 " ORDER BY id)"),
            "Zgłoszenie założone po wstępnej ocenie AI (model-x) | Priorytet: Do oceny → Niski | Analiza AI (model-x)");
  EXPECT_EQ(standin.request_count(), 10u);

  p.stop();
}

}  // namespace
}  // namespace torvelle::ai
