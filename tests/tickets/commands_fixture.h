// The tickets database of TicketsDb behind a Store of the application, with an unlocked
// "default" profile, a shell that records the notifications it is asked to show (and holds the
// main-thread work until the test drains it), recorded events and seam notifications, and calls
// through the command dispatcher. The Store has its own connection to the same file, so the
// fixture's helpers and the commands see the same data.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "app/wiring.h"
#include "i18n/i18n.h"
#include "lib/app.h"
#include "lib/dispatch.h"
#include "lib/dispatch_fixture.h"
#include "lib/events.h"
#include "lib/json.h"
#include "lib/shell.h"
#include "platform/tray.h"
#include "profiles/profiles.h"
#include "store/store.h"
#include "tickets_fixture.h"

namespace torvelle::tickets::test {

class NoteRecorder final : public platform::NotificationBackend {
 public:
  void register_action_type(std::string, std::vector<platform::NotificationAction>) override {}
  void set_listener(Listener) override {}
  void show(platform::Notification n) override { shown.emplace_back(n.title, n.body); }
  std::vector<std::pair<std::string, std::string>> shown;
};

class NoteShell final : public Shell {
 public:
  void emit(std::string_view event, const Json&) override { events.emplace_back(event); }
  void emit_to(std::string_view, std::string_view event, const Json&) override { events.emplace_back(event); }
  void run_on_main(std::function<void()> fn) override {
    std::lock_guard lock(mutex);
    queued.push_back(std::move(fn));
  }
  void exit_now(int) override {}
  void show_main() override {}
  platform::NotificationBackend& notifications() override { return notes; }
  // Runs the main-thread work posted so far.
  void drain() {
    for (;;) {
      std::function<void()> fn;
      {
        std::lock_guard lock(mutex);
        if (queued.empty()) return;
        fn = std::move(queued.front());
        queued.pop_front();
      }
      fn();
    }
  }
  std::size_t queued_count() {
    std::lock_guard lock(mutex);
    return queued.size();
  }
  // Waits in real time (a worker posts) until `n` jobs are queued.
  bool wait_queued(std::size_t n) {
    for (int i = 0; i < 1000; ++i) {
      if (queued_count() >= n) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  std::mutex mutex;
  std::vector<std::string> events;
  std::deque<std::function<void()>> queued;
  NoteRecorder notes;
};

class CommandsDb : public TicketsDb {
 protected:
  CommandsDb() {
    i18n::set_ui_language(i18n::kPolish);
    auto c = store::open_store(dir_ / "quillmar.db");
    if (!c.ok()) {
      ADD_FAILURE() << error_debug(c.error());
      return;
    }
    store::store_put(*store_, std::move(c).value());
    app_.store = store_;
    profiles::Registry registry;
    registry.active = "default";
    app_.profiles = std::make_shared<profiles::Profiles>(dir_.path(), nullptr, registry);
    app_.profiles->locked = false;
    app::app_wire(app_);
    app_.shell = &shell_;
    set_event_sink(&shell_);
  }
  ~CommandsDb() override {
    set_event_sink(nullptr);
    i18n::set_ui_language(i18n::kPolish);
  }

  // One call through the dispatcher: (ok, answer JSON).
  std::pair<bool, Json> call(std::string name, std::string args = "{}") {
    torvelle::test::AnswerBox box;
    EXPECT_TRUE(dispatch_call(app_, box.call(name, std::move(args)))) << name;
    auto answer = box.wait();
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
  std::string fails(std::string name, std::string args = "{}") {
    auto [good, json] = call(name, args);
    EXPECT_FALSE(good) << name << " " << args << ": " << json.dump();
    return json.is_string() ? json.get<std::string>() : json.dump();
  }
  std::size_t mail_changed() const {
    std::size_t n = 0;
    for (const auto& e : shell_.events) n += e == "mail-changed";
    return n;
  }
  void switch_profile(const std::string& id) {
    app_.profiles->with_registry([&](profiles::Registry& r) { r.active = id; });
  }

  std::shared_ptr<store::Store> store_ = std::make_shared<store::Store>();
  NoteShell shell_;
  App app_;
};

}  // namespace torvelle::tickets::test
