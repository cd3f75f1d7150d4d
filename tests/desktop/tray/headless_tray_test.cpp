// The tray through torvelle-headless with TORVELLE_TRAY_LINES=1 against a throwaway Dovecot: the
// tooltip, the dot and the taskbar badge follow the unread mail and the urgent tickets, in the UI
// language, and a locked profile shows the bare name.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>

#include "lib/base64.h"
#include "store/sqlite.h"
#include "store/store.h"
#include "support/dovecot.h"
#include "support/headless_account.h"
#include "support/temp_dir.h"
#include "sync/headless_driver.h"
#include "sync/sync_corpus.h"
#include "desktop/tray/drawing.h"

namespace torvelle::tray {
namespace {

using namespace std::chrono_literals;
using torvelle::test::DovecotServer;
using Child = sync::headless::Child;

Json account_input(const DovecotServer& server) {
  return test::plain_account_input(server);
}

std::vector<std::string> corpus_range(int from, int count) {
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) out.push_back(sync::corpus::message(from + i));
  return out;
}

std::string rgba_of(const platform::TrayImage& image) {
  return base64_encode(std::string_view(reinterpret_cast<const char*>(image.rgba.data()), image.rgba.size()));
}

// The tray lines read until the tooltip `tooltip` arrives (the refresh's first line), then the
// lines of that refresh up to its overlay line.
struct Refresh {
  std::vector<Json> before;  // tray lines before the tooltip
  std::optional<Json> image;
  std::optional<Json> overlay;
};

std::optional<Refresh> refresh_with(Child& child, const std::string& tooltip, std::chrono::milliseconds timeout = 60s) {
  Refresh r;
  const auto until = std::chrono::steady_clock::now() + timeout;
  bool found = false;
  while (std::chrono::steady_clock::now() < until) {
    auto line = child.next(std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()));
    if (!line) break;
    if (!line->contains("tray")) continue;
    const Json& tray = (*line)["tray"];
    if (!found) {
      if (tray.contains("tooltip") && tray["tooltip"] == tooltip) {
        found = true;
      } else {
        r.before.push_back(tray);
      }
      continue;
    }
    if (tray.contains("image")) r.image = tray["image"];
    if (tray.contains("overlay")) {
      r.overlay = tray["overlay"];
      return r;
    }
  }
  std::string seen;
  for (const Json& t : r.before) {
    if (t.contains("tooltip")) seen += "\n  " + t["tooltip"].get<std::string>();
  }
  ADD_FAILURE() << "no tray refresh with the tooltip " << tooltip << "; tooltips seen:" << seen;
  return std::nullopt;
}

// Sends a call without reading: the refresh it causes is written before its answer, and a
// reading call would pass over those lines.
void send(Child& child, int id, const std::string& cmd, const Json& args = Json::object()) {
  child.send(Json{{"id", id}, {"cmd", cmd}, {"args", args}}.dump());
}

class TrayLines {
 public:
  TrayLines() { setenv("TORVELLE_TRAY_LINES", "1", 1); }
  ~TrayLines() { unsetenv("TORVELLE_TRAY_LINES"); }
};

TEST(HeadlessTray, CountsTooltipDotAndBadgeFollowTheProfile) {
  if (!std::filesystem::exists(sync::headless::binary())) GTEST_SKIP() << "torvelle-headless is not built";
  DovecotServer server;
  ASSERT_TRUE(server.append_messages("INBOX", corpus_range(0, 3)).ok());
  torvelle::test::TempDir data("torvelle-headless-tray");
  std::optional<Child> started;
  {
    TrayLines lines;
    started.emplace(data.path());
  }
  Child& child = *started;

  ASSERT_TRUE(child.call(1, "app_language_set", {{"choice", "en"}, {"lang", "en"}}));
  child.mark();
  ASSERT_TRUE(child.call(2, "account_add", {{"input", account_input(server)}})->contains("ok"));
  ASSERT_TRUE(child.wait_mail_changed(3));
  // Whatever tickets the intake made of the mail, none is assessed: the dot is blue.
  send(child, 3, "tray_badge_set", {{"mode", "unread"}});
  auto three = refresh_with(child, "Torvelle — 3 unread");
  ASSERT_TRUE(three);
  ASSERT_TRUE(three->overlay);
  EXPECT_EQ((*three->overlay)["count"], 3);
  EXPECT_EQ((*three->overlay)["image"]["rgba"], rgba_of(taskbar_overlay_render(3, kBaseBlue)));

  // 3 to 4 unread under the same colour: no new image.
  ASSERT_TRUE(server.append_messages("INBOX", corpus_range(3, 1)).ok());
  send(child, 4, "sync_now");
  auto four = refresh_with(child, "Torvelle — 4 unread");
  ASSERT_TRUE(four);
  EXPECT_FALSE(four->image);
  EXPECT_EQ((*four->overlay)["count"], 4);

  // Two critical tickets and an overdue one, written beside the running program.
  ASSERT_TRUE(server.append_messages("INBOX", corpus_range(4, 1)).ok());
  send(child, 5, "sync_now");
  ASSERT_TRUE(refresh_with(child, "Torvelle — 5 unread"));
  {
    auto db = store::open_store(data.path() / "quillmar.db");
    ASSERT_TRUE(db.ok());
    ASSERT_TRUE(db->exec("INSERT INTO tickets (account_id, subject, norm_subject, priority, status, created_at, "
                         "updated_at, last_message_at, due) VALUES "
                         "(1, 'a', 'a', 1, 'open', 1, 1, 1, NULL), (1, 'b', 'b', 1, 'new', 1, 1, 1, NULL), "
                         "(1, 'c', 'c', 3, 'open', 1, 1, 1, 1000)")
                    .ok());
  }
  send(child, 6, "tray_badge_set", {{"mode", "unread"}});
  auto urgent = refresh_with(child, "Torvelle — 2 critical, 1 overdue, 5 unread");
  ASSERT_TRUE(urgent);
  ASSERT_TRUE(urgent->image);
  EXPECT_EQ((*urgent->image)["rgba"], rgba_of(tray_icon_render(kBadgeRed)));
  EXPECT_EQ((*urgent->overlay)["image"]["rgba"], rgba_of(taskbar_overlay_render(5, kBadgeRed)));

  // Polish: the tooltip and the menu change in the same step.
  send(child, 7, "app_language_set", {{"choice", "pl"}, {"lang", "pl"}});
  auto polish = refresh_with(child, "Torvelle — 2 krytyczne, 1 po terminie, 5 nieprzeczytanych");
  ASSERT_TRUE(polish);
  bool menu = false;
  for (const Json& line : polish->before) {
    if (line.contains("menu")) menu = line["menu"][0]["label"] == "Otwórz Torvelle";
  }
  EXPECT_TRUE(menu);

  // 150 unread: the tooltip counts them all, the badge shows 99.
  ASSERT_TRUE(child.call(8, "app_language_set", {{"choice", "en"}, {"lang", "en"}}));
  ASSERT_TRUE(server.append_messages("INBOX", corpus_range(5, 145)).ok());
  send(child, 9, "sync_now");
  auto many = refresh_with(child, "Torvelle — 2 critical, 1 overdue, 150 unread", 120s);
  ASSERT_TRUE(many);
  EXPECT_EQ((*many->overlay)["count"], 150);
  EXPECT_EQ((*many->overlay)["image"]["rgba"], rgba_of(taskbar_overlay_render(99, kBadgeRed)));

  auto refused = child.call(10, "tray_badge_set", {{"mode", "Tickets"}});
  ASSERT_TRUE(refused);
  EXPECT_EQ((*refused)["err"], "Unknown app icon setting.");

  send(child, 11, "profile_lock");
  auto locked = refresh_with(child, "Torvelle");
  ASSERT_TRUE(locked);
  EXPECT_EQ((*locked->overlay)["count"], 0);
  ASSERT_TRUE(locked->image);
  EXPECT_EQ((*locked->image)["rgba"], rgba_of(tray_icon_render(std::nullopt)));
  auto [status, usage] = child.finish();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace torvelle::tray
