// AssessDb behind an application: an unlocked "default" profile, a shell that records the
// events and the notifications it is asked to show, and calls through the command dispatcher.
// Helpers write proposal and triage rows with only the columns a test needs.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "app/wiring.h"
#include "assess_fixture.h"
#include "i18n/i18n.h"
#include "lib/app.h"
#include "lib/dispatch.h"
#include "lib/dispatch_fixture.h"
#include "lib/events.h"
#include "lib/json.h"
#include "lib/shell.h"
#include "platform/tray.h"
#include "profiles/profiles.h"

namespace torvelle::ai::test {

// Keeps the title and body of each notification. The mutex guards `shown`, so a command may show a
// notification on one thread while the test reads on another.
class ShownRecorder final : public platform::NotificationBackend {
 public:
  void register_action_type(std::string, std::vector<platform::NotificationAction>) override {}
  void set_listener(Listener) override {}
  void show(platform::Notification n) override {
    std::lock_guard lock(mutex);
    shown.emplace_back(n.title, n.body);
  }
  // Hands over the list and leaves it empty, so each call returns only what was shown since the
  // one before.
  std::vector<std::pair<std::string, std::string>> take() {
    std::lock_guard lock(mutex);
    return std::exchange(shown, {});
  }
  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> shown;
};

// Records event names and drops their payloads. Events for a single target land in the same list
// as broadcast ones, so `count` covers both.
class RecordShell final : public Shell {
 public:
  void emit(std::string_view event, const Json&) override {
    std::lock_guard lock(mutex);
    events.emplace_back(event);
  }
  // Must not take the lock itself: `emit` does, and locking a `std::mutex` twice on one thread is
  // undefined and usually hangs.
  void emit_to(std::string_view, std::string_view event, const Json&) override { emit(event, Json()); }
  // Runs the function at once on the calling thread, so no main loop is needed and its effects are
  // there when this returns.
  void run_on_main(std::function<void()> fn) override { fn(); }
  void exit_now(int) override {}
  void show_main() override {}
  platform::NotificationBackend& notifications() override { return notes; }
  std::size_t count(std::string_view event) {
    std::lock_guard lock(mutex);
    return static_cast<std::size_t>(std::count(events.begin(), events.end(), event));
  }
  std::mutex mutex;
  std::vector<std::string> events;
  ShownRecorder notes;
};

class ReviewDb : public AssessDb {
 protected:
  // The store and the unlocked profile are in place before `app_wire` runs. The UI language is
  // global to the process and is set to English because the tests compare English error and event
  // texts.
  ReviewDb() {
    i18n::set_ui_language(i18n::kEnglish);
    app_.store = store_;
    profiles::Registry registry;
    registry.active = "default";
    app_.profiles = std::make_shared<profiles::Profiles>(dir_.path(), nullptr, registry);
    app_.profiles->locked = false;
    app::app_wire(app_);
    app_.shell = &shell_;
    set_event_sink(&shell_);
  }
  // The sink points at `shell_`, a member, so it is cleared here, before the members are
  // destroyed. Polish is put back for tests that run later in the same process.
  ~ReviewDb() override {
    set_event_sink(nullptr);
    i18n::set_ui_language(i18n::kPolish);
  }

  // Sends a command through the dispatcher and waits up to 30 seconds for the answer. The flag
  // tells success from a command error; a missing answer is recorded as a test failure and
  // returned as false with null JSON, so `fails` cannot pass on a timeout.
  std::pair<bool, Json> call(std::string name, std::string args = "{}") {
    torvelle::test::AnswerBox box;
    EXPECT_TRUE(dispatch_call(app_, box.call(name, std::move(args)))) << name;
    auto answer = box.wait(std::chrono::seconds(30));
    if (!answer) {
      ADD_FAILURE() << name << ": no answer";
      return {false, Json()};
    }
    auto parsed = json_parse_strict(answer->json);
    EXPECT_TRUE(parsed.ok()) << answer->json;
    return {answer->ok, parsed.ok() ? *parsed : Json()};
  }
  Json ok(std::string name, std::string args = "{}") {
    auto [good, json] = call(name, args);
    EXPECT_TRUE(good) << name << " " << args << ": " << json.dump();
    return json;
  }
  // Expects an error and returns its text without JSON quotes if it is a string, or the dumped
  // JSON otherwise.
  std::string fails(std::string name, std::string args = "{}") {
    auto [good, json] = call(name, args);
    EXPECT_FALSE(good) << name << " " << args << ": " << json.dump();
    return json.is_string() ? json.get<std::string>() : json.dump();
  }

  // A pending proposal stored when the ticket had its present values and `incoming` messages.
  void add_proposal(std::int64_t ticket, int priority, std::string_view category = "Awaria",
                    std::optional<std::int64_t> due = std::nullopt, std::int64_t incoming = 1,
                    std::int64_t created = kNow, std::string_view summary = "Nowe podsumowanie") {
    // The `cur_` columns are copied from the ticket at this moment, so the ticket must already be
    // in the state the proposal is meant to have seen. For an unknown ticket the SELECT yields no
    // row, and nothing is inserted without any error.
    auto r = store::execute(
        conn_,
        "INSERT OR REPLACE INTO ai_proposals (ticket_id, created_at, model, status, priority, category, summary, why, "
        "next_step, due, needs_reply, cur_priority, cur_category, cur_summary, cur_why, cur_next_step, cur_due, "
        "incoming_count, input_tokens, output_tokens)\n"
        "SELECT ?1, ?2, 'model-x', 'pending', ?3, ?4, ?5, 'Powód', 'Krok', ?6, 1, t.priority, t.category, t.summary, "
        "t.why, t.next_step, t.due, ?7, 100, 20 FROM tickets t WHERE t.id = ?1",
        ticket, created, priority, category, summary, due, incoming);
    ASSERT_TRUE(r.ok()) << error_debug(r.error());
  }
  void add_triage(std::int64_t message, int priority, std::int64_t account = 1, std::int64_t created = kNow) {
    auto r = store::execute(conn_,
                            "INSERT INTO ai_triage (message_id, account_id, created_at, status, model, priority, "
                            "category, summary, why, next_step, needs_reply, input_tokens, output_tokens) VALUES (?1, "
                            "?2, ?3, 'pending', 'model-t', ?4, 'Inne', 'Pyta o ofertę', 'Pytanie', 'Odpowiedzieć', 1, "
                            "50, 10)",
                            message, account, created, priority);
    ASSERT_TRUE(r.ok()) << error_debug(r.error());
    // Detaches the message from its ticket. A test that needs the message linked has to set
    // `ticket_id` again after this call.
    exec("UPDATE messages SET ticket_id = NULL, threaded = 1, no_ticket = 'proposed' WHERE id = " +
         std::to_string(message));
  }

  // Declared before `app_`, which holds a pointer to it, so it is destroyed after `app_`.
  RecordShell shell_;
  App app_;
};

}  // namespace torvelle::ai::test
