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
  }
}

}  // namespace
}  // namespace torvelle
