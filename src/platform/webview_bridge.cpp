// The command bridge between a page and the core. The message handler lives in an isolated script
// world that page scripts cannot reach; our own script in that world, injected into the top frame
// of our own pages only, relays calls that the page posts to its own window (postMessage with
// source === window, so no child frame can pose as the page) and posts each answer back. The
// native side checks once more that the view shows a page of our scheme, routes "plugin:" names
// to the shell's own operations (platform/page_plugins.h) and everything else to the dispatcher,
// and answers every call exactly once on the main thread, as "o" + JSON (success) or "e" + JSON
// (failure), or, for a command that answers raw bytes, as an ArrayBuffer, which the relay hands
// the page as it is.
#include <glib.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <memory>

#include "platform/page_plugins.h"
#include "platform/webview_internal.h"

namespace torvelle::gtkshell {
namespace {

constexpr const char* kBridgeWorld = "torvelle-bridge";
constexpr const char* kHandler = "torvelle";

constexpr const char* kBridgeScript = R"JS((() => {
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.torvelle;
  if (!channel) return;
  const ours = () => location.protocol === 'torvelle:' && location.host === 'app';
  const answer = (id, ok, json) => window.postMessage({ torvelle: 'reply', id, ok, json }, '*');
  const failure = (e) => JSON.stringify(String((e && e.message) || e));
  window.addEventListener('message', (event) => {
    if (event.source !== window || !ours()) return;
    const m = event.data;
    if (!m || typeof m !== 'object' || m.torvelle !== 'call') return;
    if (typeof m.id !== 'number' || typeof m.cmd !== 'string') return;
    let text;
    try {
      text = JSON.stringify({ cmd: m.cmd, args: m.args === undefined ? {} : m.args });
    } catch (e) {
      answer(m.id, false, failure(e));
      return;
    }
    channel.postMessage(text).then(
      (r) => {
        if (r instanceof ArrayBuffer) {
          window.postMessage({ torvelle: 'reply', id: m.id, ok: true, bytes: r }, '*');
          return;
        }
        const s = String(r);
        answer(m.id, s.charAt(0) === 'o', s.slice(1));
      },
      (e) => answer(m.id, false, failure(e)));
  });
})();)JS";

std::string bridge_json_text(const Json& v) { return v.dump(-1, ' ', false, Json::error_handler_t::replace); }

// Owns one reference to the page's reply until it is answered; the last owner gives it back on
// the main thread, so an unanswered call never leaks the page's promise.
struct ReplyHandle {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  explicit ReplyHandle(WebKitScriptMessageReply* r, JSCContext* c) : reply(webkit_script_message_reply_ref(r)), context(c) {
    g_object_ref(context);
  }
  ~ReplyHandle() {
    auto* r = reply;
    auto* c = context;
    g_idle_add_full(G_PRIORITY_DEFAULT, +[](gpointer data) -> gboolean {
      webkit_script_message_reply_unref(static_cast<WebKitScriptMessageReply*>(data));
      return G_SOURCE_REMOVE;
    }, r, nullptr);
    g_idle_add_full(G_PRIORITY_DEFAULT, +[](gpointer data) -> gboolean {
      g_object_unref(data);
      return G_SOURCE_REMOVE;
    }, c, nullptr);
  }
};

// Answers are made in the context of the page's message: a JavaScriptCore context of our own in
// this process would stop the web views from loading.
Resolver make_resolver(JSCValue* message, WebKitScriptMessageReply* reply) {
  auto handle = std::make_shared<ReplyHandle>(reply, jsc_value_get_context(message));
  // Posted straight to the main context, not through the shell: an answer may come after the
  // shell is gone, and the reply object stays valid on its own.
  using Job = std::pair<std::shared_ptr<ReplyHandle>, std::string>;
  return Resolver(
      [handle](bool ok, std::string json) {
        auto* job = new Job(handle, (ok ? "o" : "e") + json);
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            +[](gpointer data) -> gboolean {
              auto* j = static_cast<Job*>(data);
              JSCValue* value = jsc_value_new_string(j->first->context, j->second.c_str());
              webkit_script_message_reply_return_value(j->first->reply, value);
              g_object_unref(value);
              return G_SOURCE_REMOVE;
            },
            job, +[](gpointer data) { delete static_cast<Job*>(data); });
      },
      [handle](std::string bytes) {
        auto* job = new Job(handle, std::move(bytes));
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            +[](gpointer data) -> gboolean {
              auto* j = static_cast<Job*>(data);
              // The buffer owns the bytes from here on; the engine frees them with the buffer.
              auto* owned = new std::string(std::move(j->second));
              JSCValue* value = jsc_value_new_array_buffer(
                  j->first->context, owned->data(), owned->size(),
                  +[](void* p) { delete static_cast<std::string*>(p); }, owned);
              webkit_script_message_reply_return_value(j->first->reply, value);
              g_object_unref(value);
              return G_SOURCE_REMOVE;
            },
            job, +[](gpointer data) { delete static_cast<Job*>(data); });
      });
}

gboolean on_call(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto* slot = static_cast<ViewSlot*>(data);
  GtkShell& shell = *slot->shell;
  if (!slot->view || !is_app_uri(webkit_web_view_get_uri(slot->view))) {
    webkit_script_message_reply_return_error_message(reply, "refused: not an application page");
    return TRUE;
  }
  Json msg;
  if (jsc_value_is_string(value)) {
    char* text = jsc_value_to_string(value);
    msg = Json::parse(text, nullptr, false);
    g_free(text);
  }
  if (!msg.is_object() || !msg.contains("cmd") || !msg["cmd"].is_string()) {
    webkit_script_message_reply_return_error_message(reply, "refused: malformed call");
    return TRUE;
  }
  std::string name = msg["cmd"].get<std::string>();
  Json args = msg.contains("args") ? msg["args"] : Json::object();
  Resolver resolver = make_resolver(value, reply);
  if (name.starts_with("plugin:")) {
    platform::PageInfo info{shell.config().version, shell.hooks().startup_error};
    platform::run_page_plugin(shell, info, name, args, resolver);
    return TRUE;
  }
  CommandCall call{name, bridge_json_text(args), slot->config.label, resolver};
  bool handled = shell.hooks().dispatch && shell.hooks().dispatch(std::move(call));
  if (!handled) resolver.reject(platform::page_call_not_found(name));
  return TRUE;
}

}  // namespace

void install_bridge(ViewSlot& slot) {
  WebKitUserContentManager* content = slot.content;
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandler, kBridgeWorld);
  g_signal_connect(content, "script-message-with-reply-received::torvelle", G_CALLBACK(on_call), &slot);

  const gchar* allow[] = {"torvelle://app/*", nullptr};
  WebKitUserScript* bridge =
      webkit_user_script_new_for_world(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kBridgeWorld, allow, nullptr);
  webkit_user_content_manager_add_script(content, bridge);
  webkit_user_script_unref(bridge);

  // The page learns which window it is in before its own script runs.
  std::string meta = "Object.defineProperty(window,'__TORVELLE_WINDOW__',{value:" +
                     bridge_json_text(Json(slot.config.label)) + ",enumerable:false,writable:false});";
  WebKitUserScript* label = webkit_user_script_new(meta.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content, label);
  webkit_user_script_unref(label);
}

}  // namespace torvelle::gtkshell
