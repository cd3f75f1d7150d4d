#include "profiles/registry.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <nlohmann/json.hpp>
#include <set>

#include "i18n/i18n.h"
#include "lib/json_fwd.h"
#include "profiles/profiles.h"
#include "runtime/clock.h"

namespace torvelle::profiles {
namespace {

// A reason why the text is not a valid profile list; never shown to the user (the file is set
// aside), kept for tests and diagnostics.
struct Invalid {
  std::string why;
};

[[noreturn]] void invalid(std::string why) { throw Invalid{std::move(why)}; }

// Parses JSON and refuses a key that occurs twice in one object, except inside the shared AI
// `providers` map, where the later member wins (as older files were written that way).
Json parse_checked(std::string_view text) {
  if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF && static_cast<unsigned char>(text[1]) == 0xBB &&
      static_cast<unsigned char>(text[2]) == 0xBF)
    invalid("byte-order mark before the object");
  struct Frame {
    bool is_object;
    std::string name;  // the key under which this container sits ("[]" in an array)
    std::set<std::string> keys;
    std::string last_key;
  };
  std::vector<Frame> stack;
  bool duplicate = false;
  std::string duplicate_key;
  auto container_name = [&stack]() -> std::string {
    if (stack.empty()) return {};
    return stack.back().is_object ? stack.back().last_key : "[]";
  };
  auto in_providers = [&stack]() {
    return stack.size() == 4 && stack[1].name == "app" && stack[2].name == "ai" && stack[3].name == "providers";
  };
  Json::parser_callback_t cb = [&](int, Json::parse_event_t event, Json& parsed) {
    using E = Json::parse_event_t;
    switch (event) {
      case E::object_start:
        stack.push_back({true, container_name(), {}, {}});
        break;
      case E::array_start:
        stack.push_back({false, container_name(), {}, {}});
        break;
      case E::object_end:
      case E::array_end:
        if (!stack.empty()) stack.pop_back();
        break;
      case E::key: {
        std::string key = parsed.get<std::string>();
        if (!stack.back().keys.insert(key).second && !in_providers() && !duplicate) {
          duplicate = true;
          duplicate_key = key;
        }
        stack.back().last_key = std::move(key);
        break;
      }
      case E::value:
        break;
    }
    return true;
  };
  Json doc;
  try {
    doc = Json::parse(text.begin(), text.end(), cb, /*allow_exceptions=*/true, /*ignore_comments=*/false);
  } catch (const nlohmann::ordered_json::exception& e) {
    invalid(e.what());
  }
  if (duplicate) invalid("duplicate key \"" + duplicate_key + "\"");
  return doc;
}

const Json& require_object(const Json& v, std::string_view what) {
  if (!v.is_object()) invalid(std::string(what) + ": expected an object");
  return v;
}

std::string read_string(const Json& v, std::string_view what) {
  if (!v.is_string()) invalid(std::string(what) + ": expected a string");
  return v.get<std::string>();
}

bool read_bool(const Json& v, std::string_view what) {
  if (!v.is_boolean()) invalid(std::string(what) + ": expected true or false");
  return v.get<bool>();
}

// Integers only: a fraction or an exponent form is the wrong type, as is a value out of range.
std::uint32_t read_u32(const Json& v, std::string_view what) {
  if (!v.is_number_unsigned() || v.get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max())
    invalid(std::string(what) + ": expected an integer from 0 to 4294967295");
  return static_cast<std::uint32_t>(v.get<std::uint64_t>());
}

std::int64_t read_i64(const Json& v, std::string_view what) {
  if (v.is_number_unsigned()) {
    if (v.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      invalid(std::string(what) + ": integer out of range");
    return static_cast<std::int64_t>(v.get<std::uint64_t>());
  }
  if (!v.is_number_integer()) invalid(std::string(what) + ": expected an integer");
  return v.get<std::int64_t>();
}

ModelEntry read_model(const Json& v) {
  require_object(v, "model entry");
  ModelEntry m;
  bool id = false, name = false, kind = false;
  for (const auto& [key, value] : v.items()) {
    if (key == "id")
      m.id = read_string(value, "id"), id = true;
    else if (key == "name")
      m.name = read_string(value, "name"), name = true;
    else if (key == "kind")
      m.kind = read_string(value, "kind"), kind = true;
    else if (key == "baseUrl")
      m.base_url = read_string(value, "baseUrl");
    else if (key == "model")
      m.model = read_string(value, "model");
  }
  if (!id || !name || !kind) invalid("model entry: id, name and kind are required");
  return m;
}

std::vector<ModelEntry> read_models(const Json& v) {
  if (!v.is_array()) invalid("models: expected an array");
  std::vector<ModelEntry> out;
  for (const auto& item : v) out.push_back(read_model(item));
  return out;
}

SharedAi read_shared_ai(const Json& v) {
  require_object(v, "ai");
  SharedAi ai;
  for (const auto& [key, value] : v.items()) {
    if (key == "provider") {
      ai.provider = read_string(value, "provider");
    } else if (key == "providers") {
      require_object(value, "providers");
      for (const auto& [name, p] : value.items()) {
        require_object(p, "provider entry");
        SharedProvider sp;
        for (const auto& [k, pv] : p.items()) {
          if (k == "baseUrl")
            sp.base_url = read_string(pv, "baseUrl");
          else if (k == "model")
            sp.model = read_string(pv, "model");
        }
        ai.providers[name] = std::move(sp);
      }
    } else if (key == "models") {
      ai.models = read_models(value);
    }
  }
  return ai;
}

AppSettings read_app(const Json& v) {
  require_object(v, "app");
  AppSettings app;
  for (const auto& [key, value] : v.items()) {
    if (key == "autoUpdate") {
      if (!value.is_null()) app.auto_update = read_bool(value, "autoUpdate");
    } else if (key == "ai") {
      if (!value.is_null()) app.ai = read_shared_ai(value);
    } else if (key == "language") {
      if (!value.is_null()) app.language = read_string(value, "language");
    }
  }
  return app;
}

ProfileMeta read_profile(const Json& v) {
  require_object(v, "profile");
  ProfileMeta p;
  bool id = false, name = false, color = false, created = false;
  for (const auto& [key, value] : v.items()) {
    if (key == "id")
      p.id = read_string(value, "id"), id = true;
    else if (key == "name")
      p.name = read_string(value, "name"), name = true;
    else if (key == "color")
      p.color = read_string(value, "color"), color = true;
    else if (key == "emoji")
      p.emoji = read_string(value, "emoji");
    else if (key == "protected")
      p.is_protected = read_bool(value, "protected");
    else if (key == "passwordHash") {
      if (!value.is_null()) p.password_hash = read_string(value, "passwordHash");
    } else if (key == "askAtStart")
      p.ask_at_start = read_bool(value, "askAtStart");
    else if (key == "autoLockMinutes")
      p.auto_lock_minutes = read_u32(value, "autoLockMinutes");
    else if (key == "createdAt")
      p.created_at = read_i64(value, "createdAt"), created = true;
    else if (key == "lastUsedAt") {
      if (!value.is_null()) p.last_used_at = read_i64(value, "lastUsedAt");
    }
  }
  if (!id || !name || !color || !created) invalid("profile: id, name, color and createdAt are required");
  if (!profile_id_valid(p.id)) invalid("profile: id \"" + p.id + "\" is not a profile id");
  return p;
}

Registry read_registry(const Json& doc) {
  require_object(doc, "profile list");
  Registry r;
  bool version = false, active = false, profiles = false;
  for (const auto& [key, value] : doc.items()) {
    if (key == "version") {
      r.version = read_u32(value, "version");
      version = true;
    } else if (key == "active") {
      r.active = read_string(value, "active");
      active = true;
    } else if (key == "profiles") {
      if (!value.is_array()) invalid("profiles: expected an array");
      for (const auto& item : value) r.profiles.push_back(read_profile(item));
      profiles = true;
    } else if (key == "app") {
      r.app = read_app(value);
    }
  }
  if (!version || !active || !profiles) invalid("version, active and profiles are required");
  return r;
}

Json model_json(const ModelEntry& m) {
  Json j = Json::object();
  j["id"] = m.id;
  j["name"] = m.name;
  j["kind"] = m.kind;
  j["baseUrl"] = m.base_url;
  j["model"] = m.model;
  return j;
}

Json registry_json(const Registry& r) {
  Json doc = Json::object();
  doc["version"] = r.version;
  doc["active"] = r.active;
  Json list = Json::array();
  for (const auto& p : r.profiles) {
    Json e = Json::object();
    e["id"] = p.id;
    e["name"] = p.name;
    e["color"] = p.color;
    e["emoji"] = p.emoji;
    e["protected"] = p.is_protected;
    e["passwordHash"] = p.password_hash ? Json(*p.password_hash) : Json(nullptr);
    e["askAtStart"] = p.ask_at_start;
    e["autoLockMinutes"] = p.auto_lock_minutes;
    e["createdAt"] = p.created_at;
    e["lastUsedAt"] = p.last_used_at ? Json(*p.last_used_at) : Json(nullptr);
    list.push_back(std::move(e));
  }
  doc["profiles"] = std::move(list);
  Json app = Json::object();
  app["autoUpdate"] = r.app.auto_update ? Json(*r.app.auto_update) : Json(nullptr);
  if (r.app.ai) {
    Json ai = Json::object();
    ai["provider"] = r.app.ai->provider;
    if (!r.app.ai->providers.empty()) {
      Json providers = Json::object();
      for (const auto& [key, p] : r.app.ai->providers) {
        Json pj = Json::object();
        pj["baseUrl"] = p.base_url;
        pj["model"] = p.model;
        providers[key] = std::move(pj);
      }
      ai["providers"] = std::move(providers);
    }
    if (!r.app.ai->models.empty()) {
      Json models = Json::array();
      for (const auto& m : r.app.ai->models) models.push_back(model_json(m));
      ai["models"] = std::move(models);
    }
    app["ai"] = std::move(ai);
  }
  if (r.app.language) app["language"] = *r.app.language;
  doc["app"] = std::move(app);
  return doc;
}

enum class ReadOutcome { Ok, Missing };

// Reads the whole file; ENOENT is "missing", every other failure an Io error.
Result<ReadOutcome> read_whole(const std::filesystem::path& path, std::string& out) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return ReadOutcome::Missing;
    return AppError::io_errno(errno, path.string());
  }
  char buf[8192];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return AppError::io_errno(err, path.string());
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return ReadOutcome::Ok;
}

Registry default_registry() {
  i18n::set_ui_language(i18n::language_from_code(std::nullopt));
  Registry r;
  r.version = 1;
  r.active = std::string(kDefaultProfileId);
  r.profiles.push_back(default_profile());
  return r;
}

}  // namespace

bool profile_id_valid(std::string_view id) {
  if (id == kDefaultProfileId) return true;
  if (id.size() != 9 || id[0] != 'p') return false;
  for (char c : id.substr(1))
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

ProfileMeta default_profile() {
  ProfileMeta p;
  p.id = std::string(kDefaultProfileId);
  p.name = i18n::tr("Główny", "Main");
  p.color = "#2563eb";
  p.is_protected = false;
  p.ask_at_start = true;
  p.auto_lock_minutes = 0;
  p.created_at = runtime::clock().unix_seconds();
  p.last_used_at = p.created_at;
  return p;
}

Result<Registry> registry_parse(std::string_view text) {
  try {
    return read_registry(parse_checked(text));
  } catch (const Invalid& e) {
    return AppError::msg(e.why);
  } catch (const std::exception& e) {
    return AppError::msg(e.what());
  }
}

Result<std::string> registry_serialize(const Registry& registry) {
  try {
    return registry_json(registry).dump(2);
  } catch (const std::exception& e) {
    return AppError::msg(e.what());
  }
}

Result<std::vector<ModelEntry>> ai_models_parse(std::string_view text) {
  try {
    Json doc = Json::parse(text.begin(), text.end());
    return read_models(doc);
  } catch (const Invalid& e) {
    return AppError::msg(e.why);
  } catch (const std::exception& e) {
    return AppError::msg(e.what());
  }
}

Result<Registry> registry_load(const std::filesystem::path& data_dir) {
  const auto path = data_dir / kRegistryFileName;
  std::string text;
  auto outcome = TV_TRY(read_whole(path, text));

  Registry registry;
  if (outcome == ReadOutcome::Missing) {
    registry = default_registry();
  } else if (auto parsed = registry_parse(text); parsed.ok()) {
    registry = std::move(parsed).value();
    if (registry.profiles.empty()) registry.profiles.push_back(default_profile());
  } else {
    auto aside = path;
    aside += std::string(kDamagedSuffix) + std::to_string(runtime::clock().unix_seconds());
    std::error_code ec;
    std::filesystem::rename(path, aside, ec);  // a failed rename is ignored: the list still starts
    registry = default_registry();
  }

  bool active_found = false;
  for (const auto& p : registry.profiles) active_found = active_found || p.id == registry.active;
  if (!active_found) registry.active = registry.profiles.front().id;

  shared_ai_publish(registry.app.ai);
  i18n::set_ui_language(i18n::language_from_code(registry.app.language));
  return registry;
}

}  // namespace torvelle::profiles
