#include "lib/dispatch.h"

#include <exception>
#include <nlohmann/json.hpp>
#include <utility>

#include "lib/app.h"
#include "lib/commands_bind.h"
#include "lib/dispatch_texts.h"
#include "lib/json.h"
#include "lib/shell.h"
#include "runtime/caller.h"
#include "runtime/task.h"

namespace torvelle {
namespace {

// Arguments that are not JSON at all are read like arguments that are not an object: a
// required key is missing, an optional one absent.
Json parse_args(std::string_view text) {
  if (text.empty()) return Json::object();
  auto parsed = json_parse_strict(text);
  if (!parsed.ok()) return Json(nullptr);
  return std::move(parsed).value();
}

void run(App& app, const CommandDef& def, const CommandCall& call) {
  // The Store serves a window's command before agents (store/store.h).
  runtime::CallerScope window(runtime::Caller::Window);
  Result<Json> result = AppError::msg({});
  try {
    result = def.entry(app, def, parse_args(call.args_json));
  } catch (const std::exception& e) {
    result = AppError::msg(dispatch_body_crashed(def.name, e.what()));
  } catch (...) {
    result = AppError::msg(dispatch_body_crashed(def.name, "?"));
  }
  if (!result.ok()) {
    call.resolver.reject(error_display(result.error()));
    return;
  }
  // A discarded value is a body's way of giving no answer at all: update_restart, whose process
  // ends and starts anew instead.
  if (result->is_discarded()) return;
  if (result->is_binary()) {
    const auto& bin = result->get_binary();
    call.resolver.resolve_bytes(std::string(bin.begin(), bin.end()));
    return;
  }
  auto text = json_dump(*result);
  if (!text.ok()) {
    call.resolver.reject(error_display(text.error()));
    return;
  }
  call.resolver.resolve(std::move(text).value());
}

App& fallback_app() {
  static App empty;
  return empty;
}

}  // namespace

void dispatch_def(App& app, const CommandDef& def, CommandCall call) {
  if (!def.built()) {
    call.resolver.reject(dispatch_not_built(def.name));
    return;
  }
  if (def.kind == CommandKind::Spawned) {
    // The handle is dropped at once: nobody waits for the call or cancels it.
    runtime::spawn([&app, &def, call = std::move(call)] { run(app, def, call); });
  } else {
    run(app, def, call);
  }
}

bool dispatch_call(App& app, CommandCall call) {
  const CommandDef* def = command_find(call.name);
  if (!def) return false;
  dispatch_def(app, *def, std::move(call));
  return true;
}

bool invoke_handler(CommandCall call) {
  App* app = process_app();
  return dispatch_call(app ? *app : fallback_app(), std::move(call));
}

void dispatch_quit(App& app) {
  if (app.shell) app.shell->request_exit(0);
}

namespace bind_detail {

Result<Json> arg_failure(const CommandDef& def, std::string_view key, const JsonFieldError& e) {
  if (e.reason == JsonFieldError::Reason::Missing) return AppError::msg(dispatch_missing_key(def.name, key));
  return AppError::msg(dispatch_invalid_arg(def.name, key, e.text));
}

}  // namespace bind_detail
}  // namespace torvelle
