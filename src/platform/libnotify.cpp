/*
 * Shows desktop notifications and routes clicks on them back to one listener. show copies the
 * buttons registered for the notification's type and posts a job to the default GLib context;
 * run_show builds the libnotify object there, and on_action later finds the click data attached to
 * that object and calls deliver. The mutex guards the type table and the listener. Buttons are
 * looked up when show is called, so a type has to be registered before the first notification that
 * uses it.
 */
#include "platform/libnotify.h"

#include <glib.h>
#include <libnotify/notify.h>

#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace torvelle::platform {

namespace {

// A null list skips the loop and gives false. The caller owns both the list and its strings, hence
// the full free.
bool server_has(const char* capability) {
  GList* caps = notify_get_server_caps();
  bool found = false;
  for (GList* c = caps; c; c = c->next) {
    if (g_strcmp0(static_cast<const char*>(c->data), capability) == 0) found = true;
  }
  g_list_free_full(caps, g_free);
  return found;
}

class LibnotifyNotifications;

// What a shown notification carries back: its click data and the backend, kept until the
// notification is closed.
struct Shown {
  // Not owned: the backend has to outlive every notification that can still call back.
  LibnotifyNotifications* backend = nullptr;
  Json extra;
};

class LibnotifyNotifications final : public NotificationBackend {
 public:
  explicit LibnotifyNotifications(const std::string& app_name) {
    // libnotify's initialisation is process-wide, so a second backend keeps the application name
    // set by the first.
    if (!notify_is_initted()) notify_init(app_name.c_str());
  }

  void register_action_type(std::string type, std::vector<NotificationAction> actions) override {
    std::lock_guard lock(mutex_);
    types_[std::move(type)] = std::move(actions);
  }
  void set_listener(Listener on_action) override {
    std::lock_guard lock(mutex_);
    listener_ = std::move(on_action);
  }
  void show(Notification n) override {
    std::vector<NotificationAction> actions;
    {
      std::lock_guard lock(mutex_);
      // An unregistered type leaves `actions` empty, and the notification is shown without
      // buttons. The lookup comes before `n` is moved into the job.
      if (auto it = types_.find(n.action_type); it != types_.end()) actions = it->second;
    }
    auto* job = new Job{this, std::move(n), std::move(actions)};
    // On a thread that already owns the default context run_show runs at once, before this call
    // returns; otherwise it is queued. GLib calls the deleter after run_show in both cases.
    g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, &LibnotifyNotifications::run_show, job,
                               [](gpointer p) { delete static_cast<Job*>(p); });
  }

  void deliver(const std::string& action, const Json& extra) {
    Listener listener;
    {
      std::lock_guard lock(mutex_);
      // The listener is copied and called outside the lock, so it may itself call show or
      // set_listener; the mutex is not recursive and would deadlock.
      listener = listener_;
    }
    if (listener) listener(action, extra);
  }

 private:
  struct Job {
    LibnotifyNotifications* self;
    Notification n;
    std::vector<NotificationAction> actions;
  };

  static gboolean run_show(gpointer p) {
    auto* job = static_cast<Job*>(p);
    const std::string body = server_has("body-markup") ? notification_body_escape(job->n.body) : job->n.body;
    NotifyNotification* note = notify_notification_new(job->n.title.c_str(), body.c_str(), nullptr);
    auto* shown = new Shown{job->self, job->n.extra};
    // The click data live as long as the notification object.
    g_object_set_data_full(G_OBJECT(note), "torvelle-shown", shown, [](gpointer s) { delete static_cast<Shown*>(s); });
    if (!job->actions.empty() && server_has("actions")) {
      // libnotify refuses an empty label; servers that list the default action at all show it
      // by the notification's own title.
      const std::string label = job->n.title.empty() ? std::string("Torvelle") : job->n.title;
      notify_notification_add_action(note, "default", label.c_str(), &LibnotifyNotifications::on_action, nullptr,
                                     nullptr);
      for (const NotificationAction& a : job->actions) {
        notify_notification_add_action(note, a.id.c_str(), a.label.c_str(), &LibnotifyNotifications::on_action,
                                       nullptr, nullptr);
      }
    }
    // Dropped when the server closes it; the reference keeps it alive for its callbacks.
    g_signal_connect(note, "closed", G_CALLBACK(+[](NotifyNotification* n, gpointer) { g_object_unref(n); }), nullptr);
    GError* error = nullptr;
    if (!notify_notification_show(note, &error)) {
      // A server that refuses it: nothing to show, nothing to keep.
      if (error) g_error_free(error);
      // Drops the creating reference here because "closed" is not expected for a notification that
      // was not shown; the attached Shown goes with the object.
      g_object_unref(note);
    }
    return G_SOURCE_REMOVE;
  }

  static void on_action(NotifyNotification* note, char* action, gpointer) {
    auto* shown = static_cast<Shown*>(g_object_get_data(G_OBJECT(note), "torvelle-shown"));
    if (!shown || !action) return;
    const std::string id = g_strcmp0(action, "default") == 0 ? std::string("tap") : std::string(action);
    shown->backend->deliver(id, shown->extra);
  }

  std::mutex mutex_;
  std::map<std::string, std::vector<NotificationAction>> types_;
  Listener listener_;
};

}  // namespace

std::string notification_body_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // One pass over the input, so the ampersands it adds are not escaped again: "a<b & c" becomes
  // "a&lt;b &amp; c".
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

std::unique_ptr<NotificationBackend> make_libnotify_notifications(const std::string& app_name) {
  return std::make_unique<LibnotifyNotifications>(app_name);
}

}  // namespace torvelle::platform
