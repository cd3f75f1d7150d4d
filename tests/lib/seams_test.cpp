// The two ground-floor seams: "mail-changed" reaches the windows before the observers run, in
// their order, and notify_show hands a batch to the outlet of the application it is given.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/app.h"
#include "lib/events.h"
#include "lib/mail_changed.h"
#include "lib/notify.h"

namespace torvelle {
namespace {

// The sink, the outlet and the observers all write here, so one sequence shows the order between
// them. SetUp empties it for each test.
std::vector<std::string> g_log;

class LogSink final : public EventSink {
 public:
  void emit(std::string_view event, const Json&) override { g_log.push_back("event " + std::string(event)); }
  void emit_to(std::string_view, std::string_view, const Json&) override {}
};

void outlet(App&, std::string_view profile_id, std::vector<notify::NotifyItem> items) {
  for (const auto& item : items) g_log.push_back(std::string(profile_id) + " " + item.title);
}

class Seams : public ::testing::Test {
 protected:
  void SetUp() override {
    g_log.clear();
    // The sink is registered by address and belongs to the fixture, so TearDown has to take it out
    // before the fixture is destroyed.
    set_event_sink(&sink_);
  }
  void TearDown() override { set_event_sink(nullptr); }

  LogSink sink_;
  App app_;
};

TEST_F(Seams, MailChangedIsAnnouncedThenItsObserversRunInOrder) {
  app_.after_mail_changed = {{"first", [](App&) { g_log.push_back("first"); }},
                             {"second", [](App&) { g_log.push_back("second"); }}};
  emit_mail_changed(app_);
  EXPECT_EQ(g_log, (std::vector<std::string>{"event mail-changed", "first", "second"}));
}

TEST_F(Seams, NoticesGoToTheOutletOfTheApplicationAndNowhereWithoutOne) {
  // No outlet is set yet, so this batch is lost rather than kept for later: "dropped" is also
  // missing from the log after the second call.
  notify::notify_show(app_, "default", {{std::nullopt, "dropped", "", 1}});
  EXPECT_TRUE(g_log.empty());
  app_.notify_outlet = &outlet;
  notify::notify_show(app_, "default", {{std::nullopt, "a", "", 1}, {7, "b", "", 2}});
  // The outlet writes one entry per item, in batch order, with the profile id passed to
  // notify_show.
  EXPECT_EQ(g_log, (std::vector<std::string>{"default a", "default b"}));
}

}  // namespace
}  // namespace torvelle
