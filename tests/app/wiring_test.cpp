// The wiring's lists in their order: the order is what the lower rooms promise their callers.
#include "app/wiring.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "desktop/notify.h"
#include "lib/app.h"

namespace torvelle {
namespace {

using Names = std::vector<std::string_view>;

TEST(Wiring, FillsEverySeamInItsOrderAndAgainTheSame) {
  App app;
  for (int round = 0; round < 2; ++round) {
    app::app_wire(app);
    EXPECT_EQ(hook_names(app.after_mail_changed), (Names{"tray refresh"}));
    EXPECT_EQ(app.notify_outlet, &notify::notify_desktop_show);
    // The attachment cache goes only after its generation moved on, so that a download of the
    // previous profile still running cannot write into the new one's.
    EXPECT_EQ(hook_names(app.profile_reset),
              (Names{"mcp server shutdown", "outbox undo flush", "outbox notices clear", "profile tasks abort",
                     "sync runs zeroed", "running flags clear", "assistant reset", "attachment cache generation",
                     "attachment cache removed"}));
    EXPECT_EQ(hook_names(app.profile_opened), (Names{"ai settings migrate", "profile tasks start",
                                                     "outbox worker start", "mcp server restart", "tray refresh"}));
    EXPECT_EQ(hook_names(app.profile_changed), (Names{"tray refresh"}));
  }
}

}  // namespace
}  // namespace torvelle
