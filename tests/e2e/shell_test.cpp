// The real GTK shell in-process: the embedded page loads in both windows, calls reach the
// dispatcher through the bridge and come back, events reach the page, the policy holds, closing
// main hides it and quit ends the loop. The DOM is read with WebKit's own script evaluation.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <nlohmann/json.hpp>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "app/app_config.h"
#include "app/setup.h"
#include "app/window_events.h"
#include "lib/app.h"
#include "lib/assets.h"
#include "lib/events.h"
#include "lib/paths.h"
#include "platform/gtk_shell.h"
#include "support/ai_standin.h"
#include "support/dovecot.h"
#include "support/headless_account.h"
#include "support/temp_dir.h"

namespace torvelle {
namespace {

using namespace std::chrono_literals;

// One turn of the main loop: dispatches what is ready, or sleeps in the loop's poll until
// something is or `wake` comes. Waking only for work keeps a waiting test off the CPU that the
// web processes and the core need.
void loop_turn(std::chrono::steady_clock::time_point wake) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(wake - std::chrono::steady_clock::now());
  GSource* timer = g_timeout_source_new(static_cast<guint>(std::max<std::int64_t>(left.count(), 0)));
  g_source_set_callback(timer, +[](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr, nullptr);
  g_source_attach(timer, nullptr);
  g_main_context_iteration(nullptr, TRUE);
  g_source_destroy(timer);
  g_source_unref(timer);
}

// For conditions that the loop's own events change (a script's answer, a snapshot): each event
// wakes the wait at once. The loop is still looked at every 50 ms, in case another thread
// changed the condition without waking it.
bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    const auto now = std::chrono::steady_clock::now();
    if (now > end) return false;
    loop_turn(std::min(end, now + 50ms));
  }
  return true;
}

// Serves the loop's events for `d`, asleep between them.
void spin_for(std::chrono::milliseconds d) {
  const auto end = std::chrono::steady_clock::now() + d;
  while (std::chrono::steady_clock::now() < end) loop_turn(end);
}

// For conditions read from the page: each reading is a script run in the web process, so the
// readings are taken 25 ms apart and the page loads and renders between them, instead of sharing
// the CPU with a loop of readings.
bool poll_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    spin_for(25ms);
  }
}

// Runs an async function body in the page's main world and returns its result as JSON text.
// The answer is awaited up to a minute: some bodies wait inside the page for up to 30 s. Its
// holder is shared with the callback, so an answer that comes after the wait ended writes into
// memory still alive rather than into this frame's old stack.
std::string page_eval(void* view, const std::string& body) {
  struct Out {
    bool done = false;
    std::string json;
  };
  auto out = std::make_shared<Out>();
  webkit_web_view_call_async_javascript_function(
      WEBKIT_WEB_VIEW(view), body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      +[](GObject* src, GAsyncResult* res, gpointer data) {
        std::unique_ptr<std::shared_ptr<Out>> holder(static_cast<std::shared_ptr<Out>*>(data));
        Out* o = holder->get();
        GError* err = nullptr;
        JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(src), res, &err);
        if (v) {
          char* j = jsc_value_to_json(v, 0);
          o->json = j ? j : "null";
          g_free(j);
          g_object_unref(v);
        } else {
          o->json = std::string("{\"jsError\":") + nlohmann::json(err ? err->message : "?").dump() + "}";
          if (err) g_error_free(err);
        }
        o->done = true;
      },
      new std::shared_ptr<Out>(out));
  spin_until([&] { return out->done; }, 60s);
  return out->json;
}

// A raw call over the page's bridge protocol, from the page's own main world.
std::string page_call(void* view, const std::string& cmd, const std::string& args_json = "{}") {
  return page_eval(view, R"(
    const id = Math.floor(Math.random() * 1e9);
    return await new Promise((resolve) => {
      const on = (e) => {
        if (e.source !== window || !e.data || e.data.torvelle !== 'reply' || e.data.id !== id) return;
        window.removeEventListener('message', on);
        resolve({ ok: e.data.ok, value: JSON.parse(e.data.json) });
      };
      window.addEventListener('message', on);
      window.postMessage({ torvelle: 'call', id, cmd: )" + nlohmann::json(cmd).dump() + ", args: " + args_json + R"( }, '*');
    });)");
}

// Waits until the page is at rest for a snapshot: what it animates to an end (a closing
// dialog's fade) has ended and two frames were drawn since. Endless animations (a spinner) are
// not waited for, and neither is a frame that a hidden page never draws.
void wait_page_at_rest(void* view) {
  page_eval(view, R"(
    const frame = () => new Promise((r) => { requestAnimationFrame(() => r()); setTimeout(r, 500); });
    await frame();
    const ending = document.getAnimations().filter((a) => a.playState === 'running' &&
      Number.isFinite(a.effect?.getComputedTiming().endTime ?? Infinity));
    await Promise.race([Promise.all(ending.map((a) => a.finished.catch(() => null))),
                        new Promise((r) => setTimeout(r, 2000))]);
    await frame();
    await frame();
    return true;)");
}

struct Recorded {
  std::string name;
  std::string args;
  std::string window;
};

// Open tickets as the panel asks for them: two critical ones (one with a passed due date), a high
// one with a reply deadline close, a low one and one still to assess.
constexpr const char* kPanelTickets =
    R"([{"id":11,"priority":1,"due":null,"lastMessageAt":1765960000,"subject":"Serwer nie odpowiada",)"
    R"("clientName":"Anna Nowak","clientEmail":"anna@firma.pl","replyDeadline":{"level":"over","left":-1800,"due":1765958200,"workHours":false}},)"
    R"({"id":12,"priority":1,"due":1765900000,"lastMessageAt":1765950000,"subject":"Faktura do korekty",)"
    R"("clientName":"","clientEmail":"ksiegowosc@klient.pl","replyDeadline":null},)"
    R"({"id":13,"priority":2,"due":null,"lastMessageAt":1765940000,"subject":"Zapytanie o ofertę",)"
    R"("clientName":"Jan Kowal","clientEmail":"jan@kowal.pl","replyDeadline":{"level":"warn","left":2400,"due":1765962400,"workHours":true}},)"
    R"({"id":14,"priority":4,"due":null,"lastMessageAt":1765930000,"subject":"","clientName":"Ola","clientEmail":"ola@x.pl","replyDeadline":null},)"
    R"({"id":15,"priority":0,"due":null,"lastMessageAt":1765970000,"subject":"Do oceny","clientName":"Ewa","clientEmail":"ewa@x.pl","replyDeadline":null}])";

class ShellTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Software rendering keeps the virtual display's screenshots reliable.
    g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
    // The page follows the system's language; these tests read Polish texts.
    g_setenv("LANGUAGE", "pl_PL", TRUE);
    if (!gtk_shell_init()) GTEST_SKIP() << "no display";
  }

  void SetUp() override {
    if (!gdk_display_get_default()) GTEST_SKIP() << "no display";
    // A build made without the front end embeds only its one-page fallback, which these tests
    // would wait on in vain; scripts/build.sh always builds the front end first.
    if (embedded_assets().size() < 2) GTEST_SKIP() << "no front end in this build (run scripts/build-ui.sh)";
  }

  // Builds the shell with a recording dispatcher and runs `driver` inside the loop once the
  // windows exist; returns the loop's exit code.
  int run(const std::function<void(DesktopShell&)>& driver) {
    DesktopHooks hooks;
    hooks.dispatch = [this](CommandCall call) {
      if (real_dispatch_) return invoke_handler(std::move(call));
      {
        std::lock_guard lock(mutex_);
        calls_.push_back({call.name, call.args_json, call.window});
      }
      if (call.name == "profile_current") {
        call.resolver.resolve(R"({"profile":{"id":"default","name":"Główny","color":"#2563eb","emoji":"",)"
                              R"("protected":false,"hasPassword":false},"locked":false,"systemAuth":null})");
        return true;
      }
      if (panel_data_ && call.name == "stats") {
        call.resolver.resolve(R"({"open":[2,1,3,5,1,4],"overdue":1,"accounts":1,"syncing":false})");
        return true;
      }
      if (panel_data_ && call.name == "tickets_list") {
        call.resolver.resolve(kPanelTickets);
        return true;
      }
      if (call.name == "quit") {
        shell_->request_exit(0);
        call.resolver.resolve("null");
        return true;
      }
      if (call.name == "diag_note" || call.name == "theme_set" || call.name == "ui_zoom_set" ||
          call.name == "app_language_set" || call.name == "profile_touch") {
        call.resolver.resolve("null");
        return true;
      }
      return false;
    };
    hooks.setup = [this, driver](Shell& shell) {
      Status s = setup_ ? setup_(shell) : Status{};
      if (!setup_) set_app_data_dir(data_.path());
      shell.run_on_main([this, driver] { driver(*shell_); });
      return s;
    };
    hooks.window_event = [](Shell& shell, std::string_view window, WindowEvent event) {
      return app::window_event_handler(shell, window, event);
    };
    hooks.website_data_dir = [this] { return data_.path() / "webview"; };
    hooks.startup_error = [this]() -> std::optional<std::string> {
      return setup_ ? app::startup_error() : startup_error_;
    };
    auto shell = make_gtk_shell(shell_config_of(app_config_build()), hooks);
    shell_ = shell.get();
    // As the program does: the core's events go to the windows.
    set_event_sink(shell.get());
    int code = shell->run();
    set_event_sink(nullptr);
    shell_ = nullptr;
    set_app_data_dir(std::nullopt);
    return code;
  }

  bool wait_for_text(void* view, const std::string& text) {
    return poll_until([&] {
      std::string got = page_eval(view, "return document.body ? document.body.innerText : '';");
      return got.find(text) != std::string::npos;
    });
  }

  // Reloads the page and waits for the new document to show `text`. Until the reload commits the
  // old document keeps answering, and it may show the same text (its lists refresh on the core's
  // events): steps taken there are lost with it. The mark left on the old window tells them apart.
  bool reload_and_wait_for_text(void* view, const std::string& text) {
    page_eval(view, "window.__beforeReload = true; location.reload(); return true;");
    return poll_until([&] {
      return page_eval(view, "return window.__beforeReload !== true && !!document.body && document.body.innerText.includes(" +
                                 nlohmann::json(text).dump() + ");") == "true";
    });
  }

  // For the hidden panel, whose page is never laid out: its text as written, not as rendered.
  bool wait_for_content(void* view, const std::string& text) {
    return poll_until([&] {
      std::string got = page_eval(view, "return document.body ? document.body.textContent : '';");
      return got.find(text) != std::string::npos;
    });
  }

  std::vector<Recorded> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

  std::size_t count(const std::string& name, const std::string& window = "") {
    std::size_t n = 0;
    for (const auto& c : calls())
      if (c.name == name && (window.empty() || c.window == window)) ++n;
    return n;
  }

  test::TempDir data_{"torvelle-shell"};
  DesktopShell* shell_ = nullptr;
  std::optional<std::string> startup_error_;
  std::function<Status(Shell&)> setup_;
  bool real_dispatch_ = false;  // the real setup sequence instead of a bare data directory
  bool panel_data_ = false;     // answers the panel's counts and open tickets
  std::mutex mutex_;
  std::vector<Recorded> calls_;
};

void write_snapshot(void* view, const std::filesystem::path& file) {
  struct Out {
    bool done = false;
    cairo_surface_t* surface = nullptr;
  } out;
  webkit_web_view_get_snapshot(
      WEBKIT_WEB_VIEW(view), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      +[](GObject* src, GAsyncResult* res, gpointer data) {
        auto* o = static_cast<Out*>(data);
        o->surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(src), res, nullptr);
        o->done = true;
      },
      &out);
  spin_until([&] { return out.done; });
  ASSERT_NE(out.surface, nullptr);
  std::filesystem::create_directories(file.parent_path());
  EXPECT_EQ(cairo_surface_write_to_png(out.surface, file.c_str()), CAIRO_STATUS_SUCCESS);
  cairo_surface_destroy(out.surface);
}

TEST_F(ShellTest, BothWindowsLoadThePageAndTheMainOneShowsTheProfileAnswer) {
  int code = run([&](DesktopShell& shell) {
    void* main = shell.native_web_view("main");
    void* panel = shell.native_web_view("panel");
    ASSERT_NE(main, nullptr);
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(wait_for_text(main, "Zgłoszenia")) << page_eval(main, "return document.body.innerHTML;");
    EXPECT_TRUE(wait_for_content(panel, "Otwórz Torvelle"));
    EXPECT_EQ(page_eval(main, "return document.documentElement.lang;"), "\"pl\"");
    EXPECT_EQ(page_eval(main, "return document.title;"), "\"Torvelle\"");
    EXPECT_GE(count("profile_current", "main"), 1u);
    EXPECT_GE(count("profile_current", "panel"), 1u);
    // The start steps announced theme, zoom and language.
    EXPECT_GE(count("theme_set", "main"), 1u);
    EXPECT_GE(count("ui_zoom_set", "main"), 1u);
    EXPECT_GE(count("app_language_set", "main"), 1u);

    GtkWidget* main_win = GTK_WIDGET(shell.native_window("main"));
    GtkWidget* panel_win = GTK_WIDGET(shell.native_window("panel"));
    EXPECT_TRUE(gtk_widget_get_visible(main_win));
    EXPECT_FALSE(gtk_widget_get_visible(panel_win));
    EXPECT_TRUE(gtk_window_get_resizable(GTK_WINDOW(main_win)));
    EXPECT_FALSE(gtk_window_get_resizable(GTK_WINDOW(panel_win)));
    EXPECT_FALSE(gtk_window_get_decorated(GTK_WINDOW(panel_win)));
    EXPECT_TRUE(gtk_window_get_skip_taskbar_hint(GTK_WINDOW(panel_win)));
    EXPECT_TRUE(gtk_window_get_decorated(GTK_WINDOW(main_win)));
    EXPECT_FALSE(gtk_window_get_skip_taskbar_hint(GTK_WINDOW(main_win)));
    int w = 0, h = 0;
    gtk_window_get_default_size(GTK_WINDOW(main_win), &w, &h);
    EXPECT_EQ(std::pair(w, h), std::pair(1280, 820));
    gtk_window_get_default_size(GTK_WINDOW(panel_win), &w, &h);
    EXPECT_EQ(std::pair(w, h), std::pair(380, 600));
    // The main window does not shrink below its minimum.
    int w0 = 0, h0 = 0;
    gtk_window_get_size(GTK_WINDOW(main_win), &w0, &h0);
    gtk_window_resize(GTK_WINDOW(main_win), 400, 300);
    // The request goes through the X server and comes back as the window's new size.
    spin_until([&] {
      gtk_window_get_size(GTK_WINDOW(main_win), &w, &h);
      return w != w0 || h != h0;
    }, 2s);
    gtk_window_get_size(GTK_WINDOW(main_win), &w, &h);
    EXPECT_GE(w, 1000);
    EXPECT_GE(h, 620);

    wait_page_at_rest(main);
    write_snapshot(main, std::filesystem::path(TORVELLE_BINARY_DIR) / "e2e-artifacts" / "main.png");
    shell.request_exit(0);
  });
  EXPECT_EQ(code, 0);
}

TEST_F(ShellTest, ThePanelWindowShowsTheCountsAndTheMostUrgentTicketsInItsSize) {
  panel_data_ = true;
  int code = run([&](DesktopShell& shell) {
    void* panel = shell.native_web_view("panel");
    ASSERT_NE(panel, nullptr);
    gtk_widget_show(GTK_WIDGET(shell.native_window("panel")));
    ASSERT_TRUE(wait_for_text(panel, "Zapytanie o ofertę")) << page_eval(panel, "return document.body.innerText;");
    EXPECT_EQ(page_eval(panel, "return [...document.querySelectorAll('.panel .stat b')].map(b => b.textContent).join(',');"),
              "\"1,3,5,1\"");
    // The dated critical ticket first, the one still to assess left out.
    EXPECT_EQ(page_eval(panel, "return [...document.querySelectorAll('.panel-list .tk')].map(t => t.dataset.ticket).join(',');"),
              "\"12,11,13,14\"");
    EXPECT_EQ(page_eval(panel, "return document.documentElement.scrollWidth <= window.innerWidth;"), "true");
    wait_page_at_rest(panel);
    write_snapshot(panel, std::filesystem::path(TORVELLE_BINARY_DIR) / "e2e-artifacts" / "panel.png");
    shell.request_exit(0);
  });
  EXPECT_EQ(code, 0);
}

TEST_F(ShellTest, CallsAreAnsweredOnceAndUnknownOnesAreRefusedByName) {
  run([&](DesktopShell& shell) {
    void* main = shell.native_web_view("main");
    ASSERT_TRUE(wait_for_text(main, "Zgłoszenia"));
    auto refused = nlohmann::json::parse(page_call(main, "no_such_command"));
    EXPECT_EQ(refused["ok"], false);
    EXPECT_NE(refused["value"].get<std::string>().find("no_such_command"), std::string::npos) << refused.dump();
    auto answered = nlohmann::json::parse(page_call(main, "profile_current"));
    EXPECT_EQ(answered["ok"], true);
    EXPECT_EQ(answered["value"]["profile"]["name"], "Główny");
    auto version = nlohmann::json::parse(page_call(main, "plugin:app|version"));
    EXPECT_EQ(version["value"], TORVELLE_VERSION);
    auto joined = nlohmann::json::parse(page_call(main, "plugin:path|join", R"({"paths":["/a","b.txt"]})"));
    EXPECT_EQ(joined["value"], "/a/b.txt");
    // The page may not move, resize or close its window through the shell; it asks the core.
    for (const char* op : {"plugin:window|close", "plugin:window|set_size", "plugin:window|hide"}) {
      auto refused_op = nlohmann::json::parse(page_call(main, op));
      EXPECT_EQ(refused_op["ok"], false) << op;
    }
    EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(shell.native_window("main"))));
    // Arguments reach the dispatcher as the page sent them, with the caller's window.
    page_call(main, "diag_note", R"({"kind":"reload"})");
    bool seen = false;
    for (const auto& c : calls())
      if (c.name == "diag_note" && c.args == R"({"kind":"reload"})" && c.window == "main") seen = true;
    EXPECT_TRUE(seen);
    shell.request_exit(0);
  });
}

TEST_F(ShellTest, EventsFromTheCoreReachThePages) {
  run([&](DesktopShell& shell) {
    void* main = shell.native_web_view("main");
    void* panel = shell.native_web_view("panel");
    ASSERT_TRUE(wait_for_text(main, "Zgłoszenia"));
    ASSERT_TRUE(wait_for_content(panel, "Otwórz Torvelle"));
    // Each page notes every "mail-changed" it receives (its data loaders note their reloads too).
    auto noted = [&](const std::string& window) {
      std::size_t n = 0;
      for (const auto& c : calls())
        if (c.name == "diag_note" && c.window == window && c.args.find("mail-changed") != std::string::npos) ++n;
      return n;
    };
    std::size_t main_before = noted("main"), panel_before = noted("panel");
    // Emitted from another thread, as the core's tasks do.
    std::thread([&] { shell.emit("mail-changed", nullptr); }).join();
    EXPECT_TRUE(poll_until([&] { return noted("main") > main_before && noted("panel") > panel_before; }));
    // "profile-changed" makes the pages reload, so the profile is asked for again.
    std::size_t asked = count("profile_current", "main");
    shell.emit_to("main", "profile-changed", nlohmann::ordered_json::object());
    EXPECT_TRUE(poll_until([&] { return count("profile_current", "main") > asked; }));
    shell.request_exit(0);
  });
}

TEST_F(ShellTest, ThePagePolicyKeepsInlineScriptsAndTheRawChannelOut) {
  run([&](DesktopShell& shell) {
    void* main = shell.native_web_view("main");
    ASSERT_TRUE(wait_for_text(main, "Zgłoszenia"));
    std::string inline_ran = page_eval(main, R"(
      window.__inlineRan = false;
      const s = document.createElement('script');
      s.textContent = 'window.__inlineRan = true;';
      document.head.appendChild(s);
      await new Promise((r) => setTimeout(r, 50));
      return window.__inlineRan;)");
    EXPECT_EQ(inline_ran, "false");
    EXPECT_EQ(page_eval(main, "return !!(window.webkit && window.webkit.messageHandlers && "
                              "window.webkit.messageHandlers.torvelle);"),
              "false");
    // A message that comes from a child frame is not a call, even when it is well formed. Only
    // the main page's calls count: the panel may still be loading and asking on its own.
    std::size_t asked = count("profile_current", "main");
    page_eval(main, R"(
      const f = document.createElement('iframe');
      f.setAttribute('sandbox', 'allow-scripts');
      document.body.appendChild(f);
      window.dispatchEvent(new MessageEvent('message',
        { data: { torvelle: 'call', id: 5, cmd: 'profile_current', args: {} }, source: f.contentWindow }));
      return true;)");
    page_call(main, "diag_note", R"({"kind":"reload"})");
    EXPECT_EQ(count("profile_current", "main"), asked);
    // Remote pages never replace ours.
    page_eval(main, "location.href = 'http://127.0.0.1:9/'; return true;");
    spin_for(500ms);
    EXPECT_EQ(std::string(webkit_web_view_get_uri(WEBKIT_WEB_VIEW(main))).rfind("torvelle://app/", 0), 0u);
    shell.request_exit(0);
  });
}

TEST_F(ShellTest, BothWindowsShareOnePersistentStorage) {
  run([&](DesktopShell& shell) {
    void* main = shell.native_web_view("main");
    void* panel = shell.native_web_view("panel");
    ASSERT_TRUE(wait_for_text(main, "Zgłoszenia"));
    ASSERT_TRUE(wait_for_content(panel, "Otwórz Torvelle"));
    EXPECT_EQ(page_eval(main, "return window.isSecureContext;"), "true");
    EXPECT_EQ(page_eval(main, "return location.origin;"), "\"torvelle://app\"");
    page_eval(main, "localStorage.setItem('quillmar.skin', 'forest'); return true;");
    EXPECT_EQ(page_eval(main, "return localStorage.getItem('quillmar.skin');"), "\"forest\"");
    // Changes reach the other window's process a moment later.
    EXPECT_TRUE(poll_until([&] {
      return page_eval(panel, "return localStorage.getItem('quillmar.skin');") == "\"forest\"";
    }, 5s));
    // The other window follows a skin change at once.
    EXPECT_TRUE(poll_until([&] {
      return page_eval(panel, "return document.documentElement.getAttribute('data-skin');") == "\"forest\"";
    }, 5s));
    shell.request_exit(0);
  });
  EXPECT_TRUE(std::filesystem::exists(data_ / "webview" / "data"));
}

// Answers the first dialog that appears: `respond` gets the dialog window.
void answer_dialog_soon(std::function<void(GtkWidget*)> respond) {
  auto* fn = new std::function<void(GtkWidget*)>(std::move(respond));
  g_timeout_add(50, +[](gpointer data) -> gboolean {
    auto* f = static_cast<std::function<void(GtkWidget*)>*>(data);
    GList* tops = gtk_window_list_toplevels();
    GtkWidget* dialog = nullptr;
    for (GList* it = tops; it; it = it->next)
      if (GTK_IS_DIALOG(it->data) && gtk_widget_get_visible(GTK_WIDGET(it->data))) dialog = GTK_WIDGET(it->data);
    g_list_free(tops);
    if (!dialog) return G_SOURCE_CONTINUE;
    (*f)(dialog);
    delete f;
    return G_SOURCE_REMOVE;
  }, fn);
}

TEST_F(ShellTest, DialogsAnswerThePageWithTheUsersChoice) {
  run([&](DesktopShell& shell) {
    void* main = shell.native_web_view("main");
    ASSERT_TRUE(wait_for_text(main, "Zgłoszenia"));
    answer_dialog_soon([](GtkWidget* d) { gtk_dialog_response(GTK_DIALOG(d), 1); });
    auto picked = nlohmann::json::parse(page_call(
        main, "plugin:dialog|message",
        R"({"message":"Usunąć?","title":"Torvelle","kind":"warning","buttons":{"OkCancelCustom":["Usuń","Anuluj"]}})"));
    EXPECT_EQ(picked["value"], "Anuluj");

    answer_dialog_soon([](GtkWidget* d) { gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_DELETE_EVENT); });
    auto closed = nlohmann::json::parse(page_call(
        main, "plugin:dialog|message", R"({"message":"?","buttons":{"OkCancelCustom":["OK","Nie"]}})"));
    EXPECT_EQ(closed["value"], "Nie") << "closing the box counts as the refusing button";

    answer_dialog_soon([](GtkWidget* d) { gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_CANCEL); });
    auto not_saved = nlohmann::json::parse(page_call(main, "plugin:dialog|save", R"({"options":{"title":"Zapisz"}})"));
    EXPECT_TRUE(not_saved["value"].is_null());

    answer_dialog_soon([](GtkWidget* d) { gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_CANCEL); });
    auto cancelled = nlohmann::json::parse(page_call(main, "plugin:dialog|open", R"({"options":{"multiple":true}})"));
    EXPECT_TRUE(cancelled["value"].is_null());
    shell.request_exit(0);
  });
}

TEST_F(ShellTest, ThemeAndZoomReachEveryWebView) {
  run([&](DesktopShell& shell) {
    void* main = shell.native_web_view("main");
    void* panel = shell.native_web_view("panel");
    ASSERT_TRUE(wait_for_text(main, "Zgłoszenia"));
    shell.set_theme(Theme::Dark);
    EXPECT_TRUE(poll_until([&] {
      return page_eval(main, "return matchMedia('(prefers-color-scheme: dark)').matches;") == "true";
    }, 5s));
    shell.set_theme(Theme::Light);
    EXPECT_TRUE(poll_until([&] {
      return page_eval(main, "return matchMedia('(prefers-color-scheme: dark)').matches;") == "false";
    }, 5s));
    shell.set_zoom(1.1);
    EXPECT_DOUBLE_EQ(webkit_web_view_get_zoom_level(WEBKIT_WEB_VIEW(main)), 1.1);
    EXPECT_DOUBLE_EQ(webkit_web_view_get_zoom_level(WEBKIT_WEB_VIEW(panel)), 1.1);
    shell.request_exit(0);
  });
}

TEST_F(ShellTest, ClosingMainHidesItAndQuitFromThePageEndsWithZero) {
  int code = run([&](DesktopShell& shell) {
    void* main = shell.native_web_view("main");
    ASSERT_TRUE(wait_for_text(main, "Zgłoszenia"));
    GtkWidget* win = GTK_WIDGET(shell.native_window("main"));
    gtk_window_close(GTK_WINDOW(win));
    // The close request comes back as an event; the window is looked at only while it is still
    // the shell's main one, so a wrongly destroyed one is not touched.
    spin_until([&] { return shell.native_window("main") != win || !gtk_widget_get_visible(win); }, 5s);
    ASSERT_EQ(shell.native_window("main"), win);
    EXPECT_FALSE(gtk_widget_get_visible(win));
    shell.show_main();
    EXPECT_TRUE(gtk_widget_get_visible(win));
    page_eval(main, "window.postMessage({ torvelle: 'call', id: 1, cmd: 'quit', args: {} }, '*'); return true;");
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(count("quit", "main"), 1u);
}

TEST_F(ShellTest, TheStartupErrorIsShownAbovetheLockedProfile) {
  startup_error_ = "baza danych: disk I/O error";
  run([&](DesktopShell& shell) {
    void* main = shell.native_web_view("main");
    EXPECT_TRUE(wait_for_text(main, "disk I/O error"));
    shell.request_exit(0);
  });
}

// The real setup sequence and the real dispatcher run once per process (ctest runs each test in
// its own); run directly, the second of these tests skips.
bool setup_already_ran() { return process_app() != nullptr; }

// Adds the test server's account from the page and waits for its first sync to end.
::testing::AssertionResult account_added_and_synced(void* main, const test::DovecotServer& server) {
  nlohmann::json input = test::plain_account_input(server);
  auto added = nlohmann::json::parse(page_call(main, "account_add", nlohmann::json{{"input", input}}.dump()));
  if (added["ok"] != true) return ::testing::AssertionFailure() << added.dump();
  if (!poll_until([&] {
        auto list = nlohmann::json::parse(page_call(main, "accounts_list"));
        return list["ok"] == true && !list["value"].empty() && !list["value"][0]["lastSync"].is_null();
      }, 60s))
    return ::testing::AssertionFailure() << "the account's first sync did not end within 60 s";
  return ::testing::AssertionSuccess();
}

// A customer's mail for the ticket tests.
constexpr const char* kPrinterMail =
    "From: Anna Nowak <anna@klient.example>\r\nTo: biuro@example.com\r\n"
    "Subject: Drukarka nie drukuje\r\nDate: Mon, 1 Jan 2035 10:00:00 +0000\r\n"
    "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n"
    "Dzień dobry, od rana drukarka w biurze nie drukuje.\r\n";

struct MailTicket {
  std::int64_t message = 0;
  std::int64_t ticket = 0;
};

// The inbox's first message and its ticket. The intake may have made the ticket already; making
// it by hand answers the same ticket.
std::optional<MailTicket> first_mail_as_ticket(void* main) {
  MailTicket got;
  const bool made = poll_until([&] {
    auto list = nlohmann::json::parse(page_call(main, "messages_list", R"({"scope":"inbox","query":null,"filter":{},"limit":50})"));
    if (list["ok"] != true || list["value"].empty()) return false;
    got.message = list["value"][0]["id"].get<std::int64_t>();
    auto ticket = nlohmann::json::parse(page_call(main, "ticket_from_message", nlohmann::json{{"messageId", got.message}}.dump()));
    if (ticket["ok"] != true) return false;
    got.ticket = ticket["value"].get<std::int64_t>();
    return true;
  }, 30s);
  if (!made) return std::nullopt;
  return got;
}

// The program as it starts for a user: the page asks the core for the current profile and shows
// it, an event the core emits reaches the page, a profile change reloads the page, closing main
// only hides it, and quit from the page ends the loop with 0.
TEST_F(ShellTest, TheRealSetupAndDispatcherServeThePage) {
  if (setup_already_ran()) GTEST_SKIP() << "the setup sequence already ran in this process";
  g_setenv("QUILLMAR_DATA_DIR", data_.path().c_str(), TRUE);
  static App application;  // tasks started by the setup may outlive the test
  setup_ = [](Shell& shell) { return app::app_setup(shell, application); };
  real_dispatch_ = true;
  int code = run([&](DesktopShell& shell) {
    void* main = shell.native_web_view("main");
    void* panel = shell.native_web_view("panel");
    EXPECT_TRUE(wait_for_text(main, "Zgłoszenia")) << page_eval(main, "return document.body.innerText;");
    EXPECT_TRUE(wait_for_content(panel, "Otwórz Torvelle"));
    auto refused = nlohmann::json::parse(page_call(main, "no_such_command"));
    EXPECT_EQ(refused["ok"], false);
    auto locked = nlohmann::json::parse(page_call(main, "profile_current"));
    EXPECT_EQ(locked["value"]["locked"], false);
    write_snapshot(main, std::filesystem::path(TORVELLE_BINARY_DIR) / "e2e-artifacts" / "main-real.png");

    // An event from a core thread, the way tasks announce changes, reaches both pages.
    const char* record = R"(
      const deliver = window.__torvelleDispatch;
      window.__seen = [];
      window.__torvelleDispatch = (event, payload) => { window.__seen.push(event); deliver(event, payload); };
      return true;)";
    page_eval(main, record);
    page_eval(panel, record);
    std::thread([] { emit_event("mail-changed", nullptr); }).join();
    for (void* view : {main, panel}) {
      EXPECT_TRUE(poll_until([&] { return page_eval(view, "return window.__seen.includes('mail-changed');") == "true"; }));
    }

    page_eval(main, "window.__beforeReload = true; return true;");
    emit_event("profile-changed", nlohmann::ordered_json::object());
    EXPECT_TRUE(poll_until([&] { return page_eval(main, "return window.__beforeReload === true;") == "false"; }));
    EXPECT_TRUE(wait_for_text(main, "Zgłoszenia"));

    GtkWidget* win = GTK_WIDGET(shell.native_window("main"));
    gtk_window_close(GTK_WINDOW(win));
    spin_until([&] { return shell.native_window("main") != win || !gtk_widget_get_visible(win); }, 5s);
    EXPECT_EQ(shell.native_window("main"), win) << "closing main destroyed it";
    EXPECT_FALSE(gtk_widget_get_visible(win));
    auto shown = nlohmann::json::parse(page_call(main, "show_main"));
    EXPECT_EQ(shown["ok"], true);
    EXPECT_TRUE(gtk_widget_get_visible(win));
    page_eval(main, "window.postMessage({ torvelle: 'call', id: 1, cmd: 'quit', args: {} }, '*'); return true;");
  });
  g_unsetenv("QUILLMAR_DATA_DIR");
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(std::filesystem::exists(data_ / "profiles.json"));
}

// The real setup sequence over a data directory whose profile database cannot be opened: the
// program comes up with the profile locked and the page tells why.
TEST_F(ShellTest, AProfileThatCannotBeOpenedStartsLockedWithItsErrorOnThePage) {
  if (setup_already_ran()) GTEST_SKIP() << "the setup sequence already ran in this process";
  std::filesystem::create_directories(data_ / "quillmar.db");  // a folder where the file belongs
  g_setenv("QUILLMAR_DATA_DIR", data_.path().c_str(), TRUE);
  static App application;
  setup_ = [](Shell& shell) { return app::app_setup(shell, application); };
  real_dispatch_ = true;
  int code = run([&](DesktopShell& shell) {
    void* main = shell.native_web_view("main");
    EXPECT_TRUE(wait_for_text(main, "Nie udało się otworzyć profilu przy starcie"))
        << page_eval(main, "return document.body.innerText;");
    EXPECT_TRUE(wait_for_text(main, "Profil jest zablokowany."));
    write_snapshot(main, std::filesystem::path(TORVELLE_BINARY_DIR) / "e2e-artifacts" / "startup-error.png");
    shell.request_exit(0);
  });
  g_unsetenv("QUILLMAR_DATA_DIR");
  EXPECT_EQ(code, 0);
  ASSERT_TRUE(app::startup_error());
}

TEST_F(ShellTest, AFailedSetupEndsWith101AndNoWindow) {
  DesktopHooks hooks;
  hooks.setup = [](Shell&) -> Status { return AppError::io("PermissionDenied", "read-only data directory"); };
  auto shell = make_gtk_shell(shell_config_of(app_config_build()), hooks);
  EXPECT_EQ(shell->run(), 101);
  EXPECT_EQ(shell->native_window("main"), nullptr);
}

// The main frame in the real WebKitGTK window with a profile that has a real account (a throwaway
// Dovecot): the account row appears, and the time from navigation start to that frame is
// reported (first-render time) beside the screenshot.
TEST_F(ShellTest, TheFrameWithARealAccount) {
  if (setup_already_ran()) GTEST_SKIP() << "the setup sequence already ran in this process";
  test::DovecotServer server;
  g_setenv("QUILLMAR_DATA_DIR", data_.path().c_str(), TRUE);
  static App application;  // tasks started by the setup may outlive the test
  setup_ = [](Shell& shell) { return app::app_setup(shell, application); };
  real_dispatch_ = true;
  int code = run([&](DesktopShell& shell) {
    void* main = shell.native_web_view("main");
    ASSERT_TRUE(wait_for_text(main, "Zgłoszenia"));
    ASSERT_TRUE(account_added_and_synced(main, server));
    page_eval(main, "window.__beforeReload = true; location.reload(); return true;");
    // The reloaded page marks the moment its frame first shows accounts.
    const char* mark = "const m = performance.getEntriesByName('torvelle:frame-accounts')[0];"
                       "return window.__beforeReload !== true && m ? Math.round(m.startTime) : 0;";
    ASSERT_TRUE(poll_until([&] { return page_eval(main, mark) != "0"; }));
    std::string ms = page_eval(main, mark);
    std::printf("first render (navigation start to the frame with accounts), WebKitGTK: %s ms\n", ms.c_str());
    EXPECT_TRUE(wait_for_text(main, "biuro@example.com"));
    // What's New opened on this first start with an account; close it for the picture.
    page_eval(main, "document.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true})); return true;");
    poll_until([&] { return page_eval(main, "return !document.querySelector('.whatsnew');") == "true"; }, 5s);
    wait_page_at_rest(main);
    const auto dir = std::filesystem::path(TORVELLE_BINARY_DIR) / "e2e-artifacts";
    std::filesystem::create_directories(dir);
    FILE* f = std::fopen((dir / "frame-webkit-first-render.txt").c_str(), "w");
    if (f) {
      std::fprintf(f, "%s\n", ms.c_str());
      std::fclose(f);
    }
    write_snapshot(main, dir / "frame-webkit.png");
    shell.request_exit(0);
  });
  EXPECT_EQ(code, 0);
}

// The reader in WebKitGTK: a mail with inline styles and an inline picture shows both inside
// the sandboxed srcdoc frame, which inherits the page's policy on top of its own.
TEST_F(ShellTest, TheReaderShowsInlineStylesAndAnInlinePicture) {
  if (setup_already_ran()) GTEST_SKIP() << "the setup sequence already ran in this process";
  test::DovecotServer server;
  const std::string png =
      "iVBORw0KGgoAAAANSUhEUgAAAAgAAAAICAIAAABLbSncAAAAEUlEQVR4nGOQyzuBFTEMLQkADDdVAYyuhw4AAAAASUVORK5CYII=";
  const std::string raw =
      "From: Anna Nowak <anna@klient.example>\r\nTo: biuro@example.com\r\nSubject: Styled test\r\n"
      "Date: " + std::string("Mon, 1 Jan 2035 10:00:00 +0000") + "\r\nMIME-Version: 1.0\r\n"
      "Content-Type: multipart/related; boundary=\"rel\"\r\n\r\n--rel\r\nContent-Type: text/html; charset=utf-8\r\n\r\n"
      "<p style=\"color: rgb(200, 0, 0); font-weight: bold\">Inline style</p>"
      "<img src=\"cid:pic1\" width=\"64\" height=\"64\">\r\n"
      "--rel\r\nContent-Type: image/png\r\nContent-ID: <pic1>\r\nContent-Transfer-Encoding: base64\r\n\r\n" + png +
      "\r\n--rel--\r\n";
  ASSERT_TRUE(server.save_message("INBOX", raw));
  g_setenv("QUILLMAR_DATA_DIR", data_.path().c_str(), TRUE);
  static App application;  // tasks started by the setup may outlive the test
  setup_ = [](Shell& shell) { return app::app_setup(shell, application); };
  real_dispatch_ = true;
  int code = run([&](DesktopShell& shell) {
    // The checks run in their own function so that a failed one still ends the shell's loop.
    [&] {
    void* main = shell.native_web_view("main");
    ASSERT_TRUE(wait_for_text(main, "Zgłoszenia"));
    ASSERT_TRUE(account_added_and_synced(main, server));
    ASSERT_TRUE(reload_and_wait_for_text(main, "biuro@example.com"));
    // What's New opens once the version is known; then the INBOX row of the sidebar opens the list.
    ASSERT_TRUE(poll_until([&] {
      return page_eval(main, R"(if (!document.querySelector('.whatsnew')) {
          const row = document.querySelector('[data-path="INBOX"]');
          if (row) row.click();
          return !!document.querySelector('.list-body .item');
        }
        document.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true}));
        window.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true}));
        return false;)") == "true";
    }, 30s));
    ASSERT_TRUE(poll_until([&] { return page_eval(main, "const r = document.querySelector('.list-body .item'); if (r) r.click(); return !!r;") == "true"; }, 20s));
    const char* probe = R"(const f = document.querySelector('.reader iframe.mailframe');
      const d = f && f.contentDocument; const p = d && d.querySelector('p'); const img = d && d.querySelector('img');
      if (!p || !img || !img.complete || f.getBoundingClientRect().height < d.documentElement.scrollHeight) return null;
      return { color: getComputedStyle(p).color, weight: getComputedStyle(p).fontWeight, picture: img.naturalWidth,
               sandbox: f.getAttribute('sandbox'), height: f.getBoundingClientRect().height };)";
    std::string seen;
    const bool shown = poll_until([&] {
      seen = page_eval(main, probe);
      return seen != "null";
    }, 30s);
    if (!shown) {
      write_snapshot(main, std::filesystem::path(TORVELLE_BINARY_DIR) / "e2e-artifacts" / "reader-webkit-failed.png");
      seen = page_eval(main, "const f = document.querySelector('.reader iframe'); return [document.querySelector('[data-view=\"poczta\"]')?.innerText?.slice(0, 400) ?? null, f ? f.getAttribute('srcdoc')?.slice(0, 300) : null, f && f.contentDocument ? f.contentDocument.body?.innerHTML?.slice(0, 300) : 'no document'];");
    }
    ASSERT_TRUE(shown) << seen;
    auto got = nlohmann::json::parse(seen);
    EXPECT_EQ(got["color"], "rgb(200, 0, 0)") << seen;
    EXPECT_EQ(got["sandbox"], "allow-same-origin") << seen;
    EXPECT_GT(got["picture"].get<int>(), 0) << seen;
    EXPECT_GT(got["height"].get<double>(), 64) << seen;  // the whole picture, not the first 80 px
    wait_page_at_rest(main);
    const auto dir = std::filesystem::path(TORVELLE_BINARY_DIR) / "e2e-artifacts";
    std::filesystem::create_directories(dir);
    write_snapshot(main, dir / "reader-webkit.png");
    }();
    shell.request_exit(0);
  });
  EXPECT_EQ(code, 0);
}

// The ticket detail in WebKitGTK: a customer's mail made a ticket opens from the list with its
// thread, the client card and the reply area.
TEST_F(ShellTest, TheTicketDetailWithItsThreadAndClientCard) {
  if (setup_already_ran()) GTEST_SKIP() << "the setup sequence already ran in this process";
  test::DovecotServer server;
  ASSERT_TRUE(server.save_message("INBOX", kPrinterMail));
  g_setenv("QUILLMAR_DATA_DIR", data_.path().c_str(), TRUE);
  static App application;  // tasks started by the setup may outlive the test
  setup_ = [](Shell& shell) { return app::app_setup(shell, application); };
  real_dispatch_ = true;
  int code = run([&](DesktopShell& shell) {
    [&] {
    void* main = shell.native_web_view("main");
    ASSERT_TRUE(wait_for_text(main, "Zgłoszenia"));
    ASSERT_TRUE(account_added_and_synced(main, server));
    const auto made = first_mail_as_ticket(main);
    ASSERT_TRUE(made);
    const std::int64_t ticket = made->ticket;
    ASSERT_TRUE(reload_and_wait_for_text(main, "biuro@example.com"));
    const std::string row = "[data-list=\"tickets\"] [data-id=\"" + std::to_string(ticket) + "\"]";
    const std::string pane = ".detail[data-ticket=\"" + std::to_string(ticket) + "\"]";
    ASSERT_TRUE(poll_until([&] {
      return page_eval(main, R"(if (document.querySelector('.whatsnew')) {
          window.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true}));
          return false;
        }
        if (!document.querySelector('[data-view="zgloszenia"]')) document.querySelector('[data-nav="zgloszenia"]')?.click();
        const row = document.querySelector(')" + row + R"(');
        if (row && !document.querySelector(')" + pane + R"(')) row.click();
        return !!document.querySelector(')" + pane + R"( .msgview') && !!document.querySelector(')" + pane + R"( .clientcard');)") == "true";
    }, 30s)) << page_eval(main, "const d = document.querySelector('" + pane + "'); return JSON.stringify({detail: !!d, "
                                "thread: !!d?.querySelector('.msgview'), card: !!d?.querySelector('.clientcard'), "
                                "text: (d ?? document.body).innerText.slice(-900)});");
    EXPECT_TRUE(wait_for_text(main, "Drukarka nie drukuje"));
    EXPECT_EQ(page_eval(main, "return document.documentElement.scrollWidth <= window.innerWidth;"), "true");
    wait_page_at_rest(main);
    const auto dir = std::filesystem::path(TORVELLE_BINARY_DIR) / "e2e-artifacts";
    std::filesystem::create_directories(dir);
    write_snapshot(main, dir / "ticket-detail-webkit.png");
    }();
    shell.request_exit(0);
  });
  EXPECT_EQ(code, 0);
}

// The assistant in WebKitGTK, docked beside the tickets view: the open ticket's request answered
// by a local OpenAI-compatible stand-in, its ticket and message references shown as links.
TEST_F(ShellTest, TheAssistantDockedBesideTheTickets) {
  if (setup_already_ran()) GTEST_SKIP() << "the setup sequence already ran in this process";
  test::DovecotServer server;
  ASSERT_TRUE(server.save_message("INBOX", kPrinterMail));
  test::AiStandIn model(test::AiStandInKind::OpenAi);
  g_setenv("QUILLMAR_DATA_DIR", data_.path().c_str(), TRUE);
  static App application;  // tasks started by the setup may outlive the test
  setup_ = [](Shell& shell) { return app::app_setup(shell, application); };
  real_dispatch_ = true;
  int code = run([&](DesktopShell& shell) {
    [&] {
    void* main = shell.native_web_view("main");
    ASSERT_TRUE(wait_for_text(main, "Zgłoszenia"));
    ASSERT_TRUE(account_added_and_synced(main, server));
    const auto made = first_mail_as_ticket(main);
    ASSERT_TRUE(made);
    const auto [message, ticket] = *made;
    nlohmann::json entry = {{"kind", "openai"}, {"name", "Lokalny"}, {"baseUrl", model.base_url()}, {"model", "local-x"}};
    auto saved = nlohmann::json::parse(page_call(main, "ai_model_save", nlohmann::json{{"input", entry}}.dump()));
    ASSERT_EQ(saved["ok"], true) << saved.dump();
    auto active = nlohmann::json::parse(page_call(main, "ai_model_activate", nlohmann::json{{"id", saved["value"]["id"]}}.dump()));
    ASSERT_EQ(active["ok"], true) << active.dump();
    model.script_answer_text("Zgłoszenie #" + std::to_string(ticket) + " dotyczy drukarki w biurze; klientka pisze o tym w [wiadomości #" +
                             std::to_string(message) + "]. Proponuję odpisać, że serwis przyjedzie jutro rano.");
    ASSERT_TRUE(reload_and_wait_for_text(main, "biuro@example.com"));
    const std::string row = "[data-list=\"tickets\"] [data-id=\"" + std::to_string(ticket) + "\"]";
    const std::string pane = ".detail[data-ticket=\"" + std::to_string(ticket) + "\"]";
    ASSERT_TRUE(poll_until([&] {
      return page_eval(main, R"(if (document.querySelector('.whatsnew')) {
          window.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true}));
          return false;
        }
        if (!document.querySelector('[data-view="zgloszenia"]')) document.querySelector('[data-nav="zgloszenia"]')?.click();
        const row = document.querySelector(')" + row + R"(');
        if (row && !document.querySelector(')" + pane + R"(')) row.click();
        return !!document.querySelector(')" + pane + R"( .msgview');)") == "true";
    }, 30s));
    // Ctrl+J opens the panel; an example request goes out with the open ticket as its context.
    ASSERT_TRUE(poll_until([&] {
      return page_eval(main, R"(if (document.querySelector('.asst .asst-empty .asst-example:not([disabled])')) return true;
        if (!document.querySelector('.asst'))
          document.body.dispatchEvent(new KeyboardEvent('keydown', {key: 'j', code: 'KeyJ', ctrlKey: true, bubbles: true}));
        return false;)") == "true";
    }, 20s)) << page_eval(main, "return document.querySelector('.asst')?.innerText ?? 'no panel';");
    page_eval(main, "document.querySelector('.asst .asst-example').click(); return true;");
    ASSERT_TRUE(poll_until([&] {
      return page_eval(main, "return !!document.querySelector('.asst-text button[title]') && !document.querySelector('.asst-busy');") == "true";
    }, 30s)) << page_eval(main, "return document.querySelector('.asst')?.innerText ?? 'no panel';");
    ASSERT_EQ(model.request_count(), 1u);
    EXPECT_NE(model.requests()[0].body.find("#" + std::to_string(ticket)), std::string::npos) << "the request names the open ticket";
    EXPECT_EQ(page_eval(main, "return getComputedStyle(document.documentElement).getPropertyValue('--asst-dock').trim() !== '0px' && "
                              "!!document.querySelector('.asst.docked');"),
              "true") << "the panel docks beside the content";
    EXPECT_EQ(page_eval(main, "const a = document.querySelector('.asst').getBoundingClientRect(); "
                              "const d = document.querySelector('" + pane + "').getBoundingClientRect(); return d.right <= a.left + 1;"),
              "true") << "the ticket detail ends where the panel begins";
    // About 240 pixels are left to the detail: no field label's text (a label's own box is its
    // whole grid cell, so a range measures the words and the pill) may meet another's, and nothing
    // may push the pane into scrolling sideways.
    EXPECT_EQ(page_eval(main, "const pane = document.querySelector('" + pane + "'); "
                              "const drawn = [...pane.querySelectorAll('.kv .stat > .label')].map((l) => { "
                              "  const r = document.createRange(); r.selectNodeContents(l); return r.getBoundingClientRect(); }); "
                              "const meet = drawn.some((a, i) => drawn.slice(i + 1).some((b) => "
                              "  a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom)); "
                              "return drawn.length >= 4 && !meet && pane.scrollWidth <= pane.clientWidth;"),
              "true") << "the narrow detail's fields stack without overlapping";
    wait_page_at_rest(main);
    const auto dir = std::filesystem::path(TORVELLE_BINARY_DIR) / "e2e-artifacts";
    std::filesystem::create_directories(dir);
    write_snapshot(main, dir / "assistant-docked-webkit.png");
    }();
    shell.request_exit(0);
  });
  EXPECT_EQ(code, 0);
}

// The composer in WebKitGTK: a pasted picture goes into the body as a data URL, selecting it
// shows its size bar, and the footer under the editor gives the message's estimated size.
TEST_F(ShellTest, TheComposerWithAPastedPictureAndItsSizeBar) {
  if (setup_already_ran()) GTEST_SKIP() << "the setup sequence already ran in this process";
  test::DovecotServer server;
  // A long message to reply to: the time to an editable reply with its 200 KB quote is reported.
  std::string lines;
  for (int i = 0; i < 3000; ++i) lines += "<p>Line " + std::to_string(i) + " of the earlier conversation, with <b>some</b> text.</p>";
  ASSERT_TRUE(server.save_message("INBOX", "From: Ewa Duda <ewa@klient.example>\r\nTo: biuro@example.com\r\nSubject: Long history\r\n"
                                           "Date: Mon, 1 Jan 2035 10:00:00 +0000\r\nMIME-Version: 1.0\r\n"
                                           "Content-Type: text/html; charset=utf-8\r\n\r\n" + lines + "\r\n"));
  g_setenv("QUILLMAR_DATA_DIR", data_.path().c_str(), TRUE);
  static App application;  // tasks started by the setup may outlive the test
  setup_ = [](Shell& shell) { return app::app_setup(shell, application); };
  real_dispatch_ = true;
  int code = run([&](DesktopShell& shell) {
    [&] {
    void* main = shell.native_web_view("main");
    ASSERT_TRUE(wait_for_text(main, "Zgłoszenia"));
    ASSERT_TRUE(account_added_and_synced(main, server));
    ASSERT_TRUE(reload_and_wait_for_text(main, "biuro@example.com"));
    // What's New opens once the version is known; N then opens a new message.
    ASSERT_TRUE(poll_until([&] {
      return page_eval(main, R"(if (document.querySelector('.compose-dialog .rich-body')) return true;
        if (document.querySelector('.whatsnew')) {
          window.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true}));
          return false;
        }
        if (!document.querySelector('.compose-dialog'))
          document.body.dispatchEvent(new KeyboardEvent('keydown', {key: 'n', bubbles: true}));
        return false;)") == "true";
    }, 30s));
    // A drawn picture, pasted as a file the way the clipboard hands one over.
    std::string pasted = page_eval(main, R"(
      const c = document.createElement('canvas');
      c.width = 480; c.height = 300;
      const g = c.getContext('2d');
      const grad = g.createLinearGradient(0, 0, 480, 300);
      grad.addColorStop(0, '#2f7cf6'); grad.addColorStop(1, '#e5484d');
      g.fillStyle = grad; g.fillRect(0, 0, 480, 300);
      const blob = await new Promise((r) => c.toBlob(r, 'image/png'));
      const dt = new DataTransfer();
      dt.items.add(new File([blob], 'chart.png', { type: 'image/png' }));
      // The editor may be made again once the composer has prepared its content: take the one
      // that is there now.
      let body = null;
      for (let i = 0; i < 600 && !body; i++) {
        body = document.querySelector('.compose-dialog .rich-body');
        if (!body) await new Promise((r) => setTimeout(r, 50));
      }
      body.focus();
      const ev = new ClipboardEvent('paste', { clipboardData: dt, bubbles: true, cancelable: true });
      body.dispatchEvent(ev);
      return ev.defaultPrevented;)");
    EXPECT_EQ(pasted, "true");
    ASSERT_TRUE(poll_until([&] {
      return page_eval(main, "const i = document.querySelector('.compose-dialog .rich-body img[src^=\"data:\"]'); "
                             "return !!i && i.complete && i.naturalWidth === 480 && i.src.startsWith('data:image/png');") == "true";
    }, 10s)) << page_eval(main, "const b = document.querySelector('.compose-dialog .rich-body'); const i = b?.querySelector('img[src^=\"data:\"]'); "
                             "return [b?.innerHTML.slice(0, 300) ?? null, i ? [i.complete, i.naturalWidth] : null];");
    // A click on the picture selects it and shows its size bar.
    ASSERT_TRUE(poll_until([&] {
      return page_eval(main, R"(if (document.querySelector('.img-size-bar')) return true;
        const img = document.querySelector('.compose-dialog .rich-body img[src^="data:"]');
        const r = img.getBoundingClientRect();
        const at = { bubbles: true, cancelable: true, clientX: r.left + r.width / 2, clientY: r.top + r.height / 2, button: 0 };
        img.dispatchEvent(new MouseEvent('mousedown', at));
        img.dispatchEvent(new MouseEvent('mouseup', at));
        img.dispatchEvent(new MouseEvent('click', at));
        return false;)") == "true";
    }, 10s));
    EXPECT_TRUE(poll_until([&] {
      return page_eval(main, "return /480 × 300 px/.test(document.querySelector('.img-size-bar')?.textContent ?? '') && "
                             "/KB|MB/.test(document.querySelector('.img-size-footer')?.textContent ?? '');") == "true";
    }, 5s)) << page_eval(main, "return [document.querySelector('.img-size-bar')?.textContent, document.querySelector('.img-size-footer')?.textContent];");
    wait_page_at_rest(main);
    const auto dir = std::filesystem::path(TORVELLE_BINARY_DIR) / "e2e-artifacts";
    std::filesystem::create_directories(dir);
    write_snapshot(main, dir / "composer-image-webkit.png");

    // Discard this one (the box answered with its first button), then reply to the long message.
    answer_dialog_soon([](GtkWidget* d) { gtk_dialog_response(GTK_DIALOG(d), 0); });
    page_eval(main, "document.querySelector('.compose-foot button.secondary').click(); return true;");
    ASSERT_TRUE(poll_until([&] { return page_eval(main, "return !document.querySelector('.compose-dialog');") == "true"; }, 20s));
    ASSERT_TRUE(poll_until([&] {
      return page_eval(main, R"(const row = document.querySelector('[data-path="INBOX"]');
        if (row && !document.querySelector('.list-body .item')) row.click();
        const item = document.querySelector('.list-body .item');
        if (item && !document.querySelector('.replybar')) item.click();
        const reply = document.querySelector('.replybar button.primary');
        if (reply && !document.querySelector('.compose-dialog')) reply.click();
        return !!document.querySelector('.compose-dialog .rich-body blockquote');)") == "true";
    }, 40s));
    std::string took = page_eval(main, "const a = performance.getEntriesByName('torvelle:compose-open')[0];"
                                       "const b = performance.getEntriesByName('torvelle:compose-editable')[0];"
                                       "return a && b ? Math.round(b.startTime - a.startTime) : null;");
    std::printf("reply with a 200 KB quote, openCompose to an editable editor, WebKitGTK: %s ms\n", took.c_str());
    FILE* f = std::fopen((dir / "composer-reply-200k-webkit.txt").c_str(), "w");
    if (f) {
      std::fprintf(f, "%s\n", took.c_str());
      std::fclose(f);
    }
    }();
    shell.request_exit(0);
  });
  EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace torvelle
