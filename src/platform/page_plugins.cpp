/*
 * Answers the page's "plugin:" calls by matching the name against a chain of branches, each of
 * which returns after settling the resolver or handing it to a dialog callback. Arguments come
 * from the page as untyped JSON, so the helpers check the type before each read: optional fields
 * fall back to defaults, while required ones lead to a bad_args refusal. Results go back as JSON
 * text, with the literal "null" where there is nothing to report.
 */
#include "platform/page_plugins.h"

#include <glib.h>
#include <nlohmann/json.hpp>

#include <filesystem>

#include "i18n/i18n.h"

namespace torvelle::platform {
namespace {

// Compact output; invalid UTF-8 is replaced instead of making dump throw. File paths need this,
// since on Linux they may hold arbitrary bytes.
std::string json_text(const Json& v) { return v.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace

std::string page_call_not_found(std::string_view name) {
  return i18n::trf("nieznane polecenie {name}", "command {name} not found", {i18n::arg("name", name)});
}

namespace {

std::string bad_args(std::string_view name, std::string_view key) {
  return i18n::trf("polecenie {name}: brak lub zły typ argumentu {key}",
                   "command {name}: missing or invalid argument {key}",
                   {i18n::arg("name", name), i18n::arg("key", key)});
}

std::string text_or(const Json& obj, const char* key, std::string fallback = {}) {
  // The contains check must come first: operator[] on a const object requires the key to exist.
  if (obj.is_object() && obj.contains(key) && obj[key].is_string()) return obj[key].get<std::string>();
  return fallback;
}

bool flag(const Json& obj, const char* key) {
  // Only a JSON true counts; 1 or "true" reads as false.
  return obj.is_object() && obj.contains(key) && obj[key].is_boolean() && obj[key].get<bool>();
}

FileDialogOptions dialog_options(const Json& args) {
  FileDialogOptions o;
  // Anything but an object under "options" fails the checks below and leaves the defaults in
  // place.
  const Json opts = args.is_object() && args.contains("options") ? args["options"] : Json::object();
  o.title = text_or(opts, "title");
  o.multiple = flag(opts, "multiple");
  o.directory = flag(opts, "directory");
  if (opts.is_object() && opts.contains("defaultPath") && opts["defaultPath"].is_string())
    o.default_path = opts["defaultPath"].get<std::string>();
  if (opts.is_object() && opts.contains("filters") && opts["filters"].is_array()) {
    for (const auto& f : opts["filters"]) {
      FileFilter filter;
      filter.name = text_or(f, "name");
      if (f.is_object() && f.contains("extensions") && f["extensions"].is_array())
        for (const auto& e : f["extensions"])
          if (e.is_string()) filter.extensions.push_back(e.get<std::string>());
      // A filter is kept even when its name or extensions are missing, with those fields empty;
      // only non-string extensions are dropped.
      o.filters.push_back(std::move(filter));
    }
  }
  return o;
}

MessageDialogOptions message_options(const Json& args) {
  MessageDialogOptions o;
  o.message = text_or(args, "message");
  o.title = text_or(args, "title");
  std::string kind = text_or(args, "kind");
  // An absent or unknown kind falls back to Info.
  o.kind = kind == "warning" ? MessageKind::Warning : kind == "error" ? MessageKind::Error : MessageKind::Info;
  const Json buttons = args.is_object() && args.contains("buttons") ? args["buttons"] : Json();
  // Buttons arrive either as an object, {"OkCancelCustom": ["Send", "Discard"]}, which gives those
  // two labels in order, or as the plain string "YesNo" or "OkCancel". Everything else, including
  // a missing value, gives a single OK.
  if (buttons.is_object() && buttons.contains("OkCancelCustom") && buttons["OkCancelCustom"].is_array()) {
    for (const auto& b : buttons["OkCancelCustom"])
      if (b.is_string()) o.buttons.push_back(b.get<std::string>());
  } else if (buttons.is_string() && buttons.get<std::string>() == "YesNo") {
    o.buttons = {i18n::tr("Tak", "Yes"), i18n::tr("Nie", "No")};
  } else if (buttons.is_string() && buttons.get<std::string>() == "OkCancel") {
    o.buttons = {"OK", i18n::tr("Anuluj", "Cancel")};
  } else {
    o.buttons = {"OK"};
  }
  return o;
}

}  // namespace

void run_page_plugin(Shell& shell, const PageInfo& info, const std::string& name, const Json& args,
                     Resolver resolver) {
  if (name == "plugin:app|version") return resolver.resolve(json_text(Json(info.version)));
  if (name == "plugin:app|startup_error") {
    // An empty std::function throws when called, so an unset startup_error is treated as no error.
    auto err = info.startup_error ? info.startup_error() : std::nullopt;
    return resolver.resolve(err ? json_text(Json(*err)) : "null");
  }
  if (name == "plugin:opener|open_url") {
    if (!args.is_object() || !args.contains("url") || !args["url"].is_string())
      return resolver.reject(bad_args(name, "url"));
    if (!shell.open_url(args["url"].get<std::string>()))
      return resolver.reject(i18n::tr("nie można otworzyć tego adresu", "this address cannot be opened"));
    return resolver.resolve("null");
  }
  if (name == "plugin:dialog|open") {
    FileDialogOptions o = dialog_options(args);
    // Read before `o` is moved into the call, because the callback needs it to choose the shape of
    // the answer.
    bool multiple = o.multiple;
    return shell.open_file_dialog(std::move(o), [resolver, multiple](std::vector<std::string> files) {
      // No files gives null. A single choice gives a string, "/a/x.txt", but with `multiple` the
      // answer is an array even for one file, ["/a/x.txt"].
      if (files.empty()) return resolver.resolve("null");
      if (!multiple) return resolver.resolve(json_text(Json(files.front())));
      resolver.resolve(json_text(Json(files)));
    });
  }
  if (name == "plugin:dialog|save") {
    // The resolver is captured by value because the callback may run after this function has
    // returned.
    return shell.save_file_dialog(dialog_options(args), [resolver](std::optional<std::string> file) {
      resolver.resolve(file ? json_text(Json(*file)) : "null");
    });
  }
  if (name == "plugin:dialog|message") {
    return shell.message_dialog(message_options(args),
                                [resolver](std::string label) { resolver.resolve(json_text(Json(label))); });
  }
  if (name == "plugin:path|resolve_directory") {
    if (text_or(args, "directory") != "download") return resolver.reject(bad_args(name, "directory"));
    // GLib owns the returned string, so it is not freed here. It is null when no download
    // directory is configured, and then a home of /home/u gives /home/u/Downloads.
    const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    std::string path = dir ? dir : (std::filesystem::path(g_get_home_dir()) / "Downloads").string();
    return resolver.resolve(json_text(Json(path)));
  }
  if (name == "plugin:path|join") {
    if (!args.is_object() || !args.contains("paths") || !args["paths"].is_array())
      return resolver.reject(bad_args(name, "paths"));
    std::filesystem::path joined;
    for (const auto& p : args["paths"]) {
      if (!p.is_string()) return resolver.reject(bad_args(name, "paths"));
      // Follows std::filesystem rules: "/a" and "b" give "/a/b", but an absolute part replaces
      // what came before, so "/a" and "/b" give "/b". Nothing is normalised or looked up on disk,
      // and an empty list gives an empty string.
      joined /= p.get<std::string>();
    }
    return resolver.resolve(json_text(Json(joined.string())));
  }
  resolver.reject(page_call_not_found(name));
}


}  // namespace torvelle::platform
