/*
 * Runs the whole application behind a loopback HTTP server, with standard input and output
 * standing in for dialogs, notifications and opened links. Commands arrive on server threads, are
 * queued in the shell and start one by one on the thread that called the entry function, while the
 * server thread waits on a future for the answer. Events go the other way: they are copied to the
 * queue of each matching stream, whose own server thread sends them. Setup comes before the server
 * starts, and the streams are closed before it is stopped.
 */
#include "app/headless_http.h"

#include <httplib.h>
#include <openssl/rand.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <deque>
#include <future>
#include <iostream>
#include <list>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>

#include "app/app_config.h"
#include "app/setup.h"
#include "lib/app.h"
#include "lib/assets.h"
#include "lib/command.h"
#include "lib/dispatch_texts.h"
#include "lib/json.h"
#include "lib/shell.h"
#include "platform/gtk_shell.h"
#include "platform/page_plugins.h"
#include "platform/tray.h"

namespace torvelle::app {
namespace {

// Bytes that are not valid UTF-8 become replacement characters, where the default handler would
// throw. The indent of -1 keeps the text on one line, which the output lines and the event stream
// both rely on.
std::string dump(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

// Gives 64 hex digits from 32 random bytes, or an empty string when the generator fails, which the
// caller has to check.
std::string random_token() {
  unsigned char bytes[32];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return {};
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    // High half first: the byte 0xA7 adds 'a' and then '7'.
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  return out;
}

// Compares without stopping at the first difference, so the time taken tells nothing.
bool same_secret(std::string_view a, std::string_view b) {
  // An absent token comes in as an empty string and ends here, since its length differs from 64.
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  // A differing byte leaves a bit set in diff that later equal bytes cannot clear.
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// The input thread and the main loop can both write, so the lock keeps an object and its newline
// together. Without the flush a driver reading through a pipe would wait until the buffer fills.
void write_line(const Json& line) {
  static std::mutex mutex;
  std::string text = dump(line);
  std::lock_guard lock(mutex);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// One open event stream of one page.
struct Subscriber {
  std::string window;
  // Oldest first; filled by publish() and drained by next_event(), both under events_mutex_.
  std::deque<std::string> queue;
  // Never goes back to false. It ends the wait in next_event() and makes the stream's provider
  // stop.
  bool closed = false;
};

// Turns notifications into output lines. Action types and the listener are dropped, so no click
// comes back in this mode.
class LineNotifications final : public platform::NotificationBackend {
 public:
  void register_action_type(std::string, std::vector<platform::NotificationAction>) override {}
  void set_listener(Listener) override {}
  void show(platform::Notification n) override {
    // An extra of another type is replaced by {}, so the reader of the line can count on an
    // object.
    Json extra = n.extra.is_object() ? std::move(n.extra) : Json::object();
    Json body = {{"title", n.title}, {"body", n.body}, {"extra", extra}};
    body["actionType"] = n.action_type.empty() ? Json(nullptr) : Json(n.action_type);
    write_line(Json{{"notification", body}});
  }
};

// Where the server threads and the main loop meet. mutex_ with cv_ guards the jobs, dialog answers
// and exit code; events_mutex_ with events_cv_ guards the streams. No method holds both, so there
// is no lock order to keep.
class HttpShell final : public Shell {
 public:
  // EventSink
  void emit(std::string_view event, const Json& payload) override { publish({}, event, payload); }
  void emit_to(std::string_view window, std::string_view event, const Json& payload) override {
    publish(std::string(window), event, payload);
  }

  // Shell
  void run_on_main(std::function<void()> fn) override {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(fn));
    cv_.notify_all();
  }
  void exit_now(int code) override {
    std::lock_guard lock(mutex_);
    // The first code wins: after exit_now(0), a later exit_now(3) changes nothing.
    if (!exit_code_) exit_code_ = code;
    cv_.notify_all();
  }
  void show_main() override {}
  void open_file_dialog(FileDialogOptions, std::function<void(std::vector<std::string>)> done) override {
    // The answer is taken at once and done runs on the caller's thread before this method returns.
    // A string gives one path, an array gives its string members, and null or another type gives
    // an empty list, meaning cancelled.
    Json answer = next_dialog_answer();
    std::vector<std::string> files;
    if (answer.is_string()) files.push_back(answer.get<std::string>());
    if (answer.is_array())
      for (const auto& f : answer)
        if (f.is_string()) files.push_back(f.get<std::string>());
    done(std::move(files));
  }
  void save_file_dialog(FileDialogOptions, std::function<void(std::optional<std::string>)> done) override {
    Json answer = next_dialog_answer();
    done(answer.is_string() ? std::optional<std::string>(answer.get<std::string>()) : std::nullopt);
  }
  void message_dialog(MessageDialogOptions options, std::function<void(std::string)> done) override {
    Json answer = next_dialog_answer();
    // Closing the box without a button answers with the last one, as on the desktop.
    std::string closed = options.buttons.empty() ? std::string("OK") : options.buttons.back();
    // With the buttons Yes and No, a queued "No" or "Yes" is passed on as it stands, and null
    // gives "No".
    done(answer.is_string() ? answer.get<std::string>() : closed);
  }
  bool open_url(std::string_view url) override {
    // An address turned down here leaves no output line.
    if (!url_opens_externally(url)) return false;
    write_line(Json{{"opened", std::string(url)}});
    return true;
  }
  platform::NotificationBackend& notifications() override { return notifications_; }

  // Acknowledged on standard output once queued, so that a driver can wait for it before it
  // makes the page ask: a question asked first would find the queue empty.
  void push_dialog_answer(Json answer) {
    std::size_t queued = 0;
    {
      std::lock_guard lock(mutex_);
      dialogs_.push_back(std::move(answer));
      queued = dialogs_.size();
    }
    write_line(Json{{"dialogQueued", queued}});
  }

  // The stream is listed before its request handler returns, so events published from then on wait
  // in the queue even if nothing has been sent yet. Earlier events are not replayed.
  std::shared_ptr<Subscriber> subscribe(std::string window) {
    auto sub = std::make_shared<Subscriber>();
    sub->window = std::move(window);
    std::lock_guard lock(events_mutex_);
    subscribers_.push_back(sub);
    return sub;
  }
  // The list drops its pointer here, but the Subscriber lives on for as long as the stream's
  // callbacks hold theirs.
  void unsubscribe(const std::shared_ptr<Subscriber>& sub) {
    std::lock_guard lock(events_mutex_);
    sub->closed = true;
    subscribers_.remove(sub);
  }
  // Waits up to `wait` for the stream's next message; empty when none came.
  std::optional<std::string> next_event(const std::shared_ptr<Subscriber>& sub, std::chrono::milliseconds wait) {
    std::unique_lock lock(events_mutex_);
    // The streams share one condition variable, so a thread can wake for a message meant for
    // another; the predicate sends it back to waiting.
    events_cv_.wait_for(lock, wait, [&] { return !sub->queue.empty() || sub->closed; });
    // Reached on a timeout and also when the stream was closed with nothing queued; the caller
    // looks at closed to tell them apart.
    if (sub->queue.empty()) return std::nullopt;
    std::string text = std::move(sub->queue.front());
    sub->queue.pop_front();
    return text;
  }
  void close_streams() {
    std::lock_guard lock(events_mutex_);
    // The streams stay listed here; each is removed through unsubscribe() when the server releases
    // its provider.
    for (auto& sub : subscribers_) sub->closed = true;
    events_cv_.notify_all();
  }

  // The main loop: runs posted work in order until an exit is asked for.
  int run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      // Checked before the queue, so work still waiting when an exit is asked for is not run.
      if (exit_code_) return *exit_code_;
      if (jobs_.empty()) {
        cv_.wait(lock);
        continue;
      }
      auto fn = std::move(jobs_.front());
      jobs_.pop_front();
      // The job runs unlocked because it may itself post work, open a dialog or ask to exit. Each
      // of these takes mutex_, which one thread cannot lock twice.
      lock.unlock();
      if (fn) fn();
      lock.lock();
    }
  }

 private:
  // Without a window the event goes to every open stream. The text is built once, outside the
  // lock, and copied into the matching queues; with no such stream it is dropped.
  void publish(std::optional<std::string> window, std::string_view event, const Json& payload) {
    std::string text = dump(Json{{"event", std::string(event)}, {"payload", payload}});
    std::lock_guard lock(events_mutex_);
    for (auto& sub : subscribers_)
      if (!window || sub->window == *window) sub->queue.push_back(text);
    events_cv_.notify_all();
  }
  Json next_dialog_answer() {
    std::lock_guard lock(mutex_);
    // Answering at once, rather than waiting for input, keeps a dialog from blocking the main
    // loop.
    if (dialogs_.empty()) return nullptr;
    Json answer = std::move(dialogs_.front());
    dialogs_.pop_front();
    return answer;
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  std::deque<Json> dialogs_;
  std::optional<int> exit_code_;

  std::mutex events_mutex_;
  std::condition_variable events_cv_;
  std::list<std::shared_ptr<Subscriber>> subscribers_;

  LineNotifications notifications_;
};

// Any label but panel, including the empty one of a missing parameter, counts as main.
std::string window_of(std::string_view label) { return label == "panel" ? "panel" : "main"; }

// Uses the shape of a failed command's answer, so a page can read both in the same way.
void refuse(httplib::Response& res, int status, std::string_view why) {
  res.status = status;
  res.set_content(dump(Json{{"ok", false}, {"value", std::string(why)}}), "application/json; charset=utf-8");
}

// The scheme must match in case and spacing; another scheme or a missing header gives an empty
// string.
std::string bearer(const httplib::Request& req) {
  std::string auth = req.get_header_value("Authorization");
  constexpr std::string_view kPrefix = "Bearer ";
  return auth.starts_with(kPrefix) ? auth.substr(kPrefix.size()) : std::string{};
}

// A plain page load carries no Authorization header, so assets are served without the token. The
// Host and Origin check still applies to them.
void serve_asset(const httplib::Request& req, httplib::Response& res) {
  auto served = asset_serve(req.path);
  if (!served) return refuse(res, 500, error_display(served.error()));
  std::string type(served->content_type);
  // For example, text/html becomes "text/html; charset=utf-8", while an image type stays as it is.
  if (type.starts_with("text/") || type == "application/json") type += "; charset=utf-8";
  // Given with its length through a provider: the HTTP library would otherwise compress every
  // text answer anew for each request, at a cost of most of a second for the script.
  auto body = std::make_shared<std::string>(std::move(served->body));
  // The server calls the provider after this handler has returned, possibly several times with
  // growing offsets, so the lambdas share ownership of the body.
  res.set_content_provider(
      body->size(), type.c_str(),
      [body](size_t offset, size_t length, httplib::DataSink& sink) {
        return sink.write(body->data() + offset, std::min(length, body->size() - offset));
      },
      [body](bool) {});
}

}  // namespace

int run_http_headless() {
  // Static, so the handlers and detached threads can use it without capturing it and it outlives
  // this function.
  static HttpShell shell;
  set_process_shell(&shell);
  // Both are set before app_setup(), so events raised during the setup already reach this shell.
  set_event_sink(&shell);

  // The application lives until the process ends: detached tasks may still reach it.
  static App application;
  if (Status s = app_setup(shell, application); !s) {
    std::fprintf(stderr, "torvelle-headless: %s\n", error_display(s.error()).c_str());
    return 101;
  }
  // Unlike a failed setup, this error is only reported and the start goes on; the page plugins get
  // it as well, through info.
  if (auto failure = startup_error()) std::fprintf(stderr, "torvelle-headless: %s\n", failure->c_str());

  const std::string token = random_token();
  // The start has to stop here: same_secret() would match an empty token with a request that
  // carries none.
  if (token.empty()) {
    std::fprintf(stderr, "torvelle-headless: no random source for the token\n");
    return 101;
  }
  static httplib::Server server;
  // Each open page holds one thread with its event stream; calls may wait for long commands.
  server.new_task_queue = [] { return new httplib::ThreadPool(32); };
  // Answers go out at once rather than waiting for the browser to acknowledge the last part.
  server.set_tcp_nodelay(true);
  // Binding is separate from listening so that the port is known before the handlers that compare
  // against it are made.
  const int port = server.bind_to_any_port("127.0.0.1");
  if (port <= 0) {
    std::fprintf(stderr, "torvelle-headless: no free port on 127.0.0.1\n");
    return 101;
  }
  const std::string host = "127.0.0.1:" + std::to_string(port);
  const std::string origin = "http://" + host;
  server.set_default_headers({{"Content-Security-Policy", kContentSecurityPolicy},
                              {"X-Content-Type-Options", "nosniff"},
                              {"Cache-Control", "no-store"}});

  // Runs before routing and so covers the assets too. Host is compared as text: with port 40123,
  // localhost:40123 is refused although it can reach the same server. A missing Origin passes, as
  // browsers leave it out of plain page loads.
  server.set_pre_routing_handler([host, origin](const httplib::Request& req, httplib::Response& res) {
    const bool host_ok = req.get_header_value("Host") == host;
    const bool origin_ok = !req.has_header("Origin") || req.get_header_value("Origin") == origin;
    if (host_ok && origin_ok) return httplib::Server::HandlerResponse::Unhandled;
    refuse(res, 403, "refused: foreign host or origin");
    return httplib::Server::HandlerResponse::Handled;
  });

  const platform::PageInfo info{std::string(TORVELLE_VERSION), [] { return startup_error(); }};
  server.Post("/invoke", [token, info](const httplib::Request& req, httplib::Response& res) {
    if (!same_secret(bearer(req), token)) return refuse(res, 401, "refused: missing or wrong token");
    // With exceptions off, a body that does not parse gives a discarded value, which is not an
    // object and so ends in the 400 below.
    Json msg = Json::parse(req.body, nullptr, false);
    if (!msg.is_object() || !msg.contains("cmd") || !msg["cmd"].is_string())
      return refuse(res, 400, "refused: malformed call");
    std::string name = msg["cmd"].get<std::string>();
    // Missing arguments and arguments that are not an object both become {}.
    Json args = msg.contains("args") && msg["args"].is_object() ? msg["args"] : Json::object();
    std::string window = window_of(msg.contains("window") && msg["window"].is_string()
                                       ? msg["window"].get<std::string>()
                                       : std::string("main"));
    // ok, body, and whether the body is raw bytes (a command answering bytes, such as an
    // attachment preview), which go out as they are, as the desktop bridge hands them over.
    struct Answer {
      bool ok;
      std::string body;
      bool raw;
    };
    // A std::promise cannot be copied, so both resolver callbacks share one through a pointer. It
    // takes a single answer; a second set_value would throw.
    auto answer = std::make_shared<std::promise<Answer>>();
    auto done = answer->get_future();
    Resolver resolver([answer](bool ok, std::string json) { answer->set_value({ok, std::move(json), false}); },
                      [answer](std::string bytes) { answer->set_value({true, std::move(bytes), true}); });
    // Hands the call to the main loop, with its data captured by value. Names starting with
    // "plugin:" go to the page plugins, the others to invoke_handler(), whose false means that no
    // command has that name.
    shell.run_on_main([name, args, window, resolver, info] {
      if (name.starts_with("plugin:")) return platform::run_page_plugin(shell, info, name, args, resolver);
      if (!invoke_handler(CommandCall{name, dump(args), window, resolver})) resolver.reject(dispatch_not_found(name));
    });
    // Blocks this server thread until the command is answered, which may be well after the posted
    // job has returned; the main loop is free to run other jobs meanwhile.
    auto [ok, body, raw] = done.get();
    if (raw) return res.set_content(std::move(body), "application/octet-stream");
    // body is already JSON text and is spliced in unparsed: a result of 5 gives
    // {"ok":true,"value":5}. A failed command also goes out with status 200, so callers must look
    // at ok.
    res.set_content(std::string("{\"ok\":") + (ok ? "true" : "false") + ",\"value\":" + body + "}",
                    "application/json; charset=utf-8");
  });

  server.Get("/events", [token](const httplib::Request& req, httplib::Response& res) {
    // A token parameter wins whenever it is present, even empty; the header is then not looked at.
    std::string given = req.has_param("token") ? req.get_param_value("token") : bearer(req);
    if (!same_secret(given, token)) return refuse(res, 401, "refused: missing or wrong token");
    auto sub = shell.subscribe(window_of(req.get_param_value("window")));
    res.set_header("Cache-Control", "no-store");
    // The server calls the provider repeatedly, one chunk each time, until it returns false; the
    // last lambda then takes the stream off the list.
    res.set_chunked_content_provider(
        "text/event-stream",
        [sub, first = true](size_t, httplib::DataSink& sink) mutable {
          if (first) {
            first = false;
            // Sent at once, so the page sees the stream open without waiting up to ten seconds for
            // an event or idle line. Lines starting with a colon are comments in this format.
            const std::string ready = ": ready\n\n";
            return sink.write(ready.data(), ready.size());
          }
          auto text = shell.next_event(sub, std::chrono::seconds(10));
          if (sub->closed) return false;
          // A comment line now and then finds streams whose page has gone.
          std::string chunk = text ? "data: " + *text + "\n\n" : std::string(": idle\n\n");
          // dump() escapes line breaks inside strings, so a single data line holds the whole
          // message.
          return sink.write(chunk.data(), chunk.size());
        },
        [sub](bool) { shell.unsubscribe(sub); });
  });

  // Must stay after /events: handlers are tried in the order they were added, and this pattern
  // matches every path.
  server.Get(".*", serve_asset);

  // Detached because listen_after_bind() keeps its thread until the server stops; server is static
  // and so outlives this function.
  std::thread([] { server.listen_after_bind(); }).detach();

  std::thread([] {
    std::string line;
    while (std::getline(std::cin, line)) {
      if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
      auto parsed = json_parse_strict(line);
      if (parsed.ok() && parsed->is_object() && parsed->contains("dialog")) {
        shell.push_dialog_answer((*parsed)["dialog"]);
      } else {
        // Goes to standard error so that standard output keeps to one JSON object a line.
        std::fprintf(stderr, "torvelle-headless: ignored input line (expected {\"dialog\": …})\n");
      }
    }
    shell.request_exit(0);
  }).detach();

  // Written once the port is bound and the routes are set, so a driver can connect as soon as it
  // reads the line.
  write_line(Json{{"http", origin + "/"}, {"token", token}});

  int code = shell.run();
  // Comes before stop(): a stream waiting in next_event() could otherwise hold its server thread
  // for up to ten seconds.
  shell.close_streams();
  server.stop();
  std::fflush(stdout);
  app_close(application);
  return code;
}

}  // namespace torvelle::app
