/*
 * Drives the application through lines of JSON: commands come in on a stream, and answers, events,
 * notifications and tray changes go out to a file. A reader thread queues the lines, and the
 * thread inside run() handles them in turn with work posted by run_on_main(). A command may be
 * answered later and from another thread, so the shell counts the answers still owed and, once the
 * input has ended, waits a limited time for them. The reader and the answer callbacks share
 * ownership of the state and do not touch the shell itself.
 */
#include "app/headless_shell.h"

#include <atomic>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <thread>
#include <utility>
#include <variant>

#include "i18n/i18n.h"
#include "lib/base64.h"
#include "lib/dispatch_texts.h"
#include "lib/json.h"
#include "platform/tray.h"

namespace torvelle::app {

using Job = std::variant<std::string, std::function<void()>>;

// Held through a shared_ptr by the shell, the reader thread and each command's callbacks, so a
// late answer or a blocked reader still finds it after the shell is gone.
struct HeadlessShell::State {
  // Not closed here; it has to stay open for as long as a command may still answer.
  std::FILE* out = nullptr;
  // Kept apart from mutex, so a slow write does not hold up the queue.
  std::mutex write_mutex;

  std::mutex mutex;  // guards everything below
  std::condition_variable cv;
  std::deque<Job> jobs;  // input lines and run_on_main work, in arrival order
  bool input_ended = false;
  bool end_requested = false;  // the end of the input has asked to exit once
  std::optional<int> exit_code;

  // Commands dispatched but not yet answered. It is changed without the mutex, so a decrement must
  // be followed by wake() for the loop to notice it.
  std::atomic<std::size_t> owed{0};

  // The lock covers the text, the newline and the flush, so lines from different threads cannot
  // mix.
  void write(const std::string& line) {
    std::lock_guard lock(write_mutex);
    std::fwrite(line.data(), 1, line.size(), out);
    std::fputc('\n', out);
    std::fflush(out);
  }
  void wake() {
    // Taking the mutex orders the change before the loop's next look at its condition.
    std::lock_guard lock(mutex);
    cv.notify_all();
  }
};

namespace {

// Output is never refused: text that is not valid UTF-8 is written with replacement characters.
std::string dump(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

// Writes notifications through the shell and keeps the listener, so that an "activate" input line
// can play the part of a click.
class LineNotifications final : public platform::NotificationBackend {
 public:
  explicit LineNotifications(HeadlessShell& shell) : shell_(shell) {}
  void register_action_type(std::string, std::vector<platform::NotificationAction>) override {}
  void set_listener(Listener on_action) override {
    std::lock_guard lock(mutex_);
    listener_ = std::move(on_action);
  }
  void show(platform::Notification n) override {
    Json line = Json::object();
    line["title"] = std::move(n.title);
    line["body"] = std::move(n.body);
    line["actionType"] = n.action_type.empty() ? Json(nullptr) : Json(std::move(n.action_type));
    line["extra"] = n.extra.is_object() ? std::move(n.extra) : Json::object();
    shell_.notify(line);
  }
  // What a click would deliver; false when nobody listens.
  bool activate(const std::string& action, const Json& extra) {
    Listener listener;
    {
      // The listener is copied under the lock and called after it is released, so it may call
      // set_listener() itself without a deadlock.
      std::lock_guard lock(mutex_);
      listener = listener_;
    }
    if (!listener) return false;
    listener(action, extra);
    return true;
  }

 private:
  HeadlessShell& shell_;
  std::mutex mutex_;
  Listener listener_;
};

// JSON strings cannot carry arbitrary bytes, so the pixels go out as base64.
Json image_json(const platform::TrayImage& image) {
  Json j = Json::object();
  j["width"] = image.width;
  j["height"] = image.height;
  j["rgba"] = base64_encode(std::string_view(reinterpret_cast<const char*>(image.rgba.data()), image.rgba.size()));
  return j;
}

// The tray as lines: {"tray": {"created": ...}}, {"tray": {"tooltip": ...}}, {"tray": {"image":
// ...}}, {"tray": {"menu": [...]}}, {"tray": {"overlay": {"count": n, "image": ...}}}.
class LineTray final : public platform::TrayBackend {
 public:
  explicit LineTray(HeadlessShell& shell) : shell_(shell) {}
  Status create(std::string id, platform::TrayImage image, std::string tooltip, std::vector<platform::TrayMenuItem> menu,
                std::function<void(const std::string&)> on_menu, platform::TrayEventHandler) override {
    {
      std::lock_guard lock(mutex_);
      // A copy, because id itself is moved into the output line below.
      id_ = id;
      on_menu_ = std::move(on_menu);
    }
    Json created = Json::object();
    created["id"] = std::move(id);
    created["tooltip"] = std::move(tooltip);
    created["image"] = image_json(image);
    created["menu"] = menu_json(menu);
    write("created", std::move(created));
    return {};
  }
  void set_image(platform::TrayImage image) override { write("image", image_json(image)); }
  void set_tooltip(std::string tooltip) override { write("tooltip", Json(std::move(tooltip))); }
  void set_menu(std::vector<platform::TrayMenuItem> menu) override { write("menu", menu_json(menu)); }
  // False until create() has run, and afterwards true for the id given last.
  bool has_icon(const std::string& id) const override {
    std::lock_guard lock(mutex_);
    return id_ && *id_ == id;
  }
  void set_overlay(std::int64_t count, std::optional<platform::TrayImage> image) override {
    Json overlay = Json::object();
    overlay["count"] = count;
    // A missing image is written as null, so the key is present either way.
    overlay["image"] = image ? image_json(*image) : Json(nullptr);
    write("overlay", std::move(overlay));
  }

 private:
  static Json menu_json(const std::vector<platform::TrayMenuItem>& menu) {
    Json items = Json::array();
    for (const auto& item : menu) items.push_back({{"id", item.id}, {"label", item.label}});
    return items;
  }
  // Wraps the value twice: key "tooltip" with value "Hi" gives {"tray":{"tooltip":"Hi"}}.
  void write(std::string_view key, Json value) {
    Json inner = Json::object();
    inner[std::string(key)] = std::move(value);
    Json line = Json::object();
    line["tray"] = std::move(inner);
    shell_.write_raw(dump(line));
  }

  HeadlessShell& shell_;
  mutable std::mutex mutex_;
  std::optional<std::string> id_;
  std::function<void(const std::string&)> on_menu_;
};

std::string bad_line(std::string_view why) {
  return i18n::trf("błędny wiersz wejścia: {error}", "bad input line: {error}", {i18n::arg("error", why)});
}

}  // namespace

HeadlessShell::HeadlessShell(std::FILE* out, Dispatch dispatch)
    : state_(std::make_shared<State>()),
      dispatch_(std::move(dispatch)),
      notifications_(std::make_unique<LineNotifications>(*this)) {
  state_->out = out;
  // Off by default: tests that count output lines must not see the tray's.
  const char* tray_lines = std::getenv("TORVELLE_TRAY_LINES");
  // Only the exact value 1 turns the lines on. Otherwise tray_ stays null and tray() falls back to
  // the base class.
  if (tray_lines && std::string_view(tray_lines) == "1") tray_ = std::make_unique<LineTray>(*this);
}

HeadlessShell::~HeadlessShell() = default;

void HeadlessShell::write_line(const std::string& line) { state_->write(line); }

// Has no "window" key, which is how a reader tells an event for all windows from one sent by
// emit_to().
void HeadlessShell::emit(std::string_view event, const Json& payload) {
  Json line = Json::object();
  line["event"] = event;
  line["payload"] = payload;
  write_line(dump(line));
}

void HeadlessShell::emit_to(std::string_view window, std::string_view event, const Json& payload) {
  Json line = Json::object();
  line["event"] = event;
  line["window"] = window;
  line["payload"] = payload;
  write_line(dump(line));
}

platform::NotificationBackend& HeadlessShell::notifications() { return *notifications_; }

platform::TrayBackend& HeadlessShell::tray() { return tray_ ? *tray_ : Shell::tray(); }

void HeadlessShell::write_raw(const std::string& line) { write_line(line); }

Status HeadlessShell::open_path(const std::string& path) {
  Json line = Json::object();
  line["opened"] = Json::object();
  line["opened"]["path"] = path;
  write_line(dump(line));
  return {};
}

void HeadlessShell::notify(const Json& notification) {
  Json line = Json::object();
  line["notification"] = notification;
  write_line(dump(line));
}

// Posted work joins the same queue as the input lines, so it runs after the lines that arrived
// before it.
void HeadlessShell::run_on_main(std::function<void()> fn) {
  std::lock_guard lock(state_->mutex);
  state_->jobs.push_back(std::move(fn));
  state_->cv.notify_all();
}

// The first code is kept and later ones are ignored. run() notices it before taking its next job.
void HeadlessShell::exit_now(int code) {
  std::lock_guard lock(state_->mutex);
  if (!state_->exit_code) state_->exit_code = code;
  state_->cv.notify_all();
}

bool HeadlessShell::exit_requested() const {
  std::lock_guard lock(state_->mutex);
  return state_->exit_code.has_value();
}

std::size_t HeadlessShell::owed() const { return state_->owed.load(); }

// Handles one input line on the loop's thread. Blank lines are skipped, unusable ones get an "err"
// answer, and a command is dispatched with a resolver that writes its answer whenever it comes.
void HeadlessShell::handle_line(std::string_view line) {
  if (line.find_first_not_of(" \t\r") == std::string_view::npos) return;
  auto parsed = json_parse_strict(line);
  // Stays null when the line does not parse or has no id, so an error answer still has an "id"
  // key. A given id may be any JSON value and is echoed back.
  Json id = nullptr;
  const Json* cmd = nullptr;
  if (parsed.ok() && parsed->is_object()) {
    if (const Json* given = json_find(*parsed, "id")) id = *given;
    cmd = json_find(*parsed, "cmd");
  }
  const std::string id_text = dump(id);
  auto answer_err = [&](const std::string& message) {
    write_line("{\"id\":" + id_text + ",\"err\":" + dump(Json(message)) + "}");
  };
  if (!parsed.ok()) {
    answer_err(bad_line(error_display(parsed.error())));
    return;
  }
  // "activate" is looked at only when there is no "cmd"; a line with both is treated as a command.
  if (!cmd) {
    if (const Json* activation = json_find(*parsed, "activate")) {
      handle_activation(*activation, answer_err);
      return;
    }
  }
  if (!cmd || !cmd->is_string()) {
    answer_err(bad_line(i18n::tr("oczekiwano obiektu z nazwą polecenia pod kluczem \"cmd\"",
                                 "expected an object with the command name under \"cmd\"")));
    return;
  }

  std::string name = cmd->get<std::string>();
  const Json* args = json_find(*parsed, "args");
  // Arguments are passed on as JSON text whatever their type; only a missing key becomes {}.
  std::string args_text = args ? dump(*args) : "{}";

  // The callbacks capture the state and not this, since they may run after the shell is gone.
  std::shared_ptr<State> state = state_;
  // Counted before the dispatch, because a command may answer during it. The decrement would then
  // come first and wrap the unsigned count below zero.
  state->owed.fetch_add(1);
  Resolver resolver(
      [state, id_text](bool ok, std::string json) {
        // The order matters: the line is written before the count drops, so the loop cannot see
        // zero and finish while an answer is unwritten, and wake() comes last so that the loop
        // sees the new count. A result of 5 for id 7 is written as {"id":7,"ok":5}.
        state->write("{\"id\":" + id_text + (ok ? ",\"ok\":" : ",\"err\":") + json + "}");
        state->owed.fetch_sub(1);
        state->wake();
      },
      [state, id_text](std::string bytes) {
        // Raw bytes get a key of their own, so a reader can tell base64 data from a plain string
        // result.
        state->write("{\"id\":" + id_text + ",\"bytes\":\"" + base64_encode(bytes) + "\"}");
        state->owed.fetch_sub(1);
        state->wake();
      });
  // A name of no command is released unanswered; the shell answers for it.
  if (!dispatch_(CommandCall{name, std::move(args_text), "main", resolver})) {
    resolver.reject(dispatch_not_found(name));
  }
}

// Passes a simulated click to the notification listener. Success writes no line of its own, and
// neither does a click that nobody listens for; only a missing or non-string action is answered
// with an error.
void HeadlessShell::handle_activation(const Json& activation, const std::function<void(const std::string&)>& answer_err) {
  const Json* action = activation.is_object() ? json_find(activation, "action") : nullptr;
  if (!action || !action->is_string()) {
    answer_err(bad_line(i18n::tr("oczekiwano nazwy akcji pod kluczem \"action\"",
                                 "expected the action name under \"action\"")));
    return;
  }
  const Json* extra = json_find(activation, "extra");
  // The cast holds because the constructor puts a LineNotifications there.
  auto& lines = static_cast<LineNotifications&>(*notifications_);
  (void)lines.activate(action->get<std::string>(), extra ? *extra : Json(nullptr));
}

// Handles lines and posted work on the calling thread until an exit code is set or the wait for
// owed answers runs out. drain_limit counts only once the input has ended and the queue is empty.
// The reader refers to in, so that stream must outlive run() whenever its input has not ended.
int HeadlessShell::run(std::istream& in, std::chrono::milliseconds drain_limit) {
  std::shared_ptr<State> state = state_;
  // The reader only reads and queues: it never touches the shell, so it may stay blocked on
  // input that never ends after run() has returned.
  std::thread reader([state, &in] {
    std::string line;
    while (std::getline(in, line)) {
      std::lock_guard lock(state->mutex);
      state->jobs.emplace_back(std::move(line));
      state->cv.notify_all();
    }
    std::lock_guard lock(state->mutex);
    // Set after the last line is queued, so the loop never takes the input for ended while a line
    // is still to come.
    state->input_ended = true;
    state->cv.notify_all();
  });

  using Steady = std::chrono::steady_clock;
  std::optional<Steady::time_point> drain_deadline;
  int code = 0;
  std::unique_lock lock(state->mutex);
  for (;;) {
    // Looked at before the queue, so lines and work still waiting when an exit is set are dropped.
    if (state->exit_code) {
      code = *state->exit_code;
      break;
    }
    if (!state->jobs.empty()) {
      Job job = std::move(state->jobs.front());
      state->jobs.pop_front();
      // Unlocked because a command or a posted function may call run_on_main() or exit_now(),
      // which take the same mutex.
      lock.unlock();
      if (auto* line = std::get_if<std::string>(&job)) {
        // A job is either a line or a function; an empty function is passed over.
        handle_line(*line);
      } else if (auto& fn = std::get<std::function<void()>>(job)) {
        fn();
      }
      lock.lock();
      continue;
    }
    if (state->input_ended) {
      if (state->owed.load() == 0) {
        // The end of the input quits the way `quit` does, so a held exit keeps the loop running
        // until the holder asks again.
        if (state->end_requested || exit_asked()) {
          // Waits without a time limit: a new job or exit_now() wakes the loop, which then looks
          // at everything afresh.
          state->cv.wait(lock);
          continue;
        }
        // Set before the lock is released, so the end of the input asks to exit no more than once.
        state->end_requested = true;
        lock.unlock();
        // Called unlocked, since exit_now() takes the mutex.
        request_exit(0);
        lock.lock();
        continue;
      }
      // Fixed the first time the loop finds itself waiting for answers and not moved afterwards:
      // with a limit of 5 seconds, an answer after 3 leaves 2 for the rest.
      if (!drain_deadline) drain_deadline = Steady::now() + drain_limit;
      // Giving up on owed answers leaves code at 0, the same as a normal end.
      if (Steady::now() >= *drain_deadline) break;
      state->cv.wait_until(lock, *drain_deadline);
      continue;
    }
    state->cv.wait(lock);
  }
  // Read while the lock is still held, as the reader may be changing it.
  const bool input_done = state->input_ended;
  lock.unlock();
  if (input_done) {
    // The reader has left its loop by now, so the join is short. In the other case it may be
    // blocked on input for good and is detached, because destroying a joinable std::thread ends
    // the program.
    reader.join();
  } else {
    reader.detach();
  }
  return code;
}

}  // namespace torvelle::app
