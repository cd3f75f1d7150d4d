// Shared pieces of the profile tests: a fixed wall clock, a scripted system verifier, an event
// recorder and a data directory with a Profiles built from a list.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "lib/events.h"
#include "lib/json_fwd.h"
#include "platform/system_auth.h"
#include "profiles/profiles.h"
#include "runtime/clock.h"
#include "support/temp_dir.h"

namespace torvelle::test {

class FixedClock final : public runtime::Clock {
 public:
  explicit FixedClock(std::int64_t unix_seconds) : now_(unix_seconds) {}
  Instant monotonic() const override { return Instant(std::chrono::seconds(now_.load())); }
  WallTime wall() const override { return WallTime(std::chrono::seconds(now_.load())); }
  bool wait_until(Instant, std::stop_token) override { return true; }
  void set(std::int64_t unix_seconds) { now_.store(unix_seconds); }

 private:
  std::atomic<std::int64_t> now_;
};

// Answers what the test says and counts the questions.
class FakeSystemAuth final : public platform::SystemAuth {
 public:
  struct State {
    std::optional<std::string> method;
    platform::SystemAuthResult result = platform::SystemAuthResult::unavailable();
    std::atomic<int> verify_calls{0};
    std::string last_prompt;
  };
  explicit FakeSystemAuth(State& state) : state_(state) {}
  std::optional<std::string> system_auth_method() override { return state_.method; }
  platform::SystemAuthResult system_auth_verify(std::string_view prompt) override {
    ++state_.verify_calls;
    state_.last_prompt = std::string(prompt);
    return state_.result;
  }

 private:
  State& state_;
};

class RecordingSink final : public EventSink {
 public:
  void emit(std::string_view event, const Json& payload) override;
  void emit_to(std::string_view, std::string_view event, const Json& payload) override { emit(event, payload); }
  std::vector<std::string> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  bool all_payloads_null() const { return payloads_null_; }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> events_;
  bool payloads_null_ = true;
};

// A profile entry with the given id and name, unprotected.
profiles::ProfileMeta make_profile(std::string id, std::string name);

// A data directory and a Profiles over `registry`, with a fake verifier; the recorder is the
// process event sink while the fixture lives.
struct ProfilesFixture {
  explicit ProfilesFixture(profiles::Registry registry);
  ~ProfilesFixture();
  TempDir dir;
  FakeSystemAuth::State auth;
  std::unique_ptr<profiles::Profiles> profiles;
  RecordingSink sink;
};

// A registry of `names` ("default" first, then p00000001, p00000002, ...), the first active.
profiles::Registry registry_of(const std::vector<std::string>& names);

}  // namespace torvelle::test
