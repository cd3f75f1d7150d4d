/*
 * Converts the profile list between profiles.json text and plain structs, and prepares it for
 * start-up. Reading runs text through the strict JSON parser and then one reader per object; a
 * reader reports a problem by throwing Invalid, which the public parse functions turn into an
 * error result. Writing builds a JSON tree and prints it. registry_load combines these with the
 * fallbacks for a missing, damaged or empty list, and finally publishes the AI settings and UI
 * language, so it changes process-wide state as well as returning a value.
 */
#include "profiles/registry.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <nlohmann/json.hpp>

#include "i18n/i18n.h"
#include "lib/json.h"
#include "profiles/profiles.h"
#include "runtime/clock.h"

namespace torvelle::profiles {
namespace {

// A reason why the text is not a valid profile list; never shown to the user (the file is set
// aside), kept for tests and diagnostics.
struct Invalid {
  std::string why;
};

// Lets the nested readers stop at the first problem without passing results up through each level.
// It may only be reached from inside registry_parse or ai_models_parse, which catch the exception.
[[noreturn]] void invalid(std::string why) { throw Invalid{std::move(why)}; }

// JSON pointer to the one object where a repeated key is accepted. It is matched from the document
// root, so it has no bearing on the bare array given to ai_models_parse.
constexpr std::string_view kLaterProviderWins[] = {"/app/ai/providers"};

// A repeated key makes the file invalid, except inside the shared AI `providers` map, where the
// later member wins.
Json parse_checked(std::string_view text) {
  JsonStrictOptions options;
  options.last_duplicate_wins = kLaterProviderWins;
  auto doc = json_parse_strict(text, options);
  if (!doc.ok()) invalid(doc.error().text());
  return std::move(doc).value();
}

const Json& require_object(const Json& v, std::string_view what) {
  if (!v.is_object()) invalid(std::string(what) + ": expected an object");
  return v;
}

// A member's value with exactly its JSON type (integers only from integer literals, in range).
template <JsonReadable T>
T as(const Json& v, std::string_view key) {
  // The key only labels the error message; the value has already been looked up by the caller.
  auto r = json_as<T>(v, key);
  if (!r.ok()) invalid(r.error().text);
  return std::move(r).value();
}

std::string read_string(const Json& v, std::string_view key) { return as<std::string>(v, key); }
bool read_bool(const Json& v, std::string_view key) { return as<bool>(v, key); }
std::uint32_t read_u32(const Json& v, std::string_view key) { return as<std::uint32_t>(v, key); }
std::int64_t read_i64(const Json& v, std::string_view key) { return as<std::int64_t>(v, key); }

ModelEntry read_model(const Json& v) {
  require_object(v, "model entry");
  ModelEntry m;
  // These flags record that a key was present, not that its value is non-empty: a name of ""
  // passes the check below, a missing name does not. Keys without a branch are skipped, so extra
  // members do not invalidate the entry, but they are lost at the next write.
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
  // The comparison is exact, so "OpenAI" is refused. One bad model makes the whole document
  // invalid, because the exception leaves every enclosing reader.
  if (m.kind != "anthropic" && m.kind != "openai") invalid("model entry: kind must be \"anthropic\" or \"openai\"");
  return m;
}

std::vector<ModelEntry> read_models(const Json& v) {
  if (!v.is_array()) invalid("models: expected an array");
  std::vector<ModelEntry> out;
  for (const auto& item : v) out.push_back(read_model(item));
  return out;
}

// No member is required here: an empty object gives a SharedAi with empty fields, which is still
// different from having no AI settings at all.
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
        // The map sorts providers by key, so they are written back in that order whatever order
        // the file had.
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
      // Null means "not set", the same as a missing key. The writer emits null for an unset
      // autoUpdate, so this branch is needed to read back the program's own files.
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
  // Only these four members have no acceptable default. The others keep the values from
  // ProfileMeta: a profile without askAtStart asks at start, and one without protected is
  // unprotected.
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
      // Null leaves the hash unset, which is how the writer stores a profile without a password;
      // an empty string would count as a password hash being present.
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
  // Checked after the presence test, so a missing id is reported as missing and not as malformed.
  // Rejecting the id here keeps such an entry out of the registry that later supplies folder
  // names.
  if (!profile_id_valid(p.id)) invalid("profile: id \"" + p.id + "\" is not a profile id");
  return p;
}

Registry read_registry(const Json& doc) {
  require_object(doc, "profile list");
  Registry r;
  bool version = false, active = false, profiles = false;
  for (const auto& [key, value] : doc.items()) {
    if (key == "version") {
      // Any number that fits 32 bits is accepted and written back unchanged; no behaviour here
      // depends on it.
      r.version = read_u32(value, "version");
      version = true;
    } else if (key == "active") {
      r.active = read_string(value, "active");
      active = true;
    } else if (key == "profiles") {
      if (!value.is_array()) invalid("profiles: expected an array");
      for (const auto& item : value) r.profiles.push_back(read_profile(item));
      // An empty array satisfies the requirement; registry_load adds the default profile
      // afterwards.
      profiles = true;
    } else if (key == "app") {
      // Unlike the members inside it, `app` itself may not be null: read_app demands an object.
      // Leaving it out is fine and keeps the default settings.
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

// Must stay in step with the readers above: a member added on one side only is either dropped on
// load or never saved.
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
    // Written as null rather than left out, so every profile entry has the same ten members.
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
    // Empty maps and lists are left out. Reading gives empty containers for the missing keys, so
    // the value survives the round trip.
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
  // An unset language is omitted, while an unset autoUpdate is written as null; the reader treats
  // both forms as unset.
  if (r.app.language) app["language"] = *r.app.language;
  doc["app"] = std::move(app);
  return doc;
}

enum class ReadOutcome { Ok, Missing };

// Reads the whole file; ENOENT is "missing", every other failure an Io error.
Result<ReadOutcome> read_whole(const std::filesystem::path& path, std::string& out) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // Only a file that does not exist may lead to the default list. A permission error, for
    // example, must stay an error, or start-up would replace a list that is still there.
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
    // Zero bytes means end of file. An empty file therefore gives Ok with empty text, which then
    // fails to parse and is set aside as damaged.
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return ReadOutcome::Ok;
}

Registry default_registry() {
  // Has to run before default_profile, which takes the profile's name from the UI language in
  // force at that moment.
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
  // The length is tested first, so id[0] is not read from an empty id. Nine characters are the "p"
  // and eight digits: "p0a1b2c3d" passes, "p0A1B2C3D" fails on its capitals and "p0a1b2c3" on its
  // length.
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
  // Copied rather than read from the clock again, so both times are equal even across a second
  // boundary.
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
    // dump throws on a string that is not valid UTF-8; the handler turns that into an error, so
    // registry_write stops before touching the file.
    return registry_json(registry).dump(2);
  } catch (const std::exception& e) {
    return AppError::msg(e.what());
  }
}

Result<std::vector<ModelEntry>> ai_models_parse(std::string_view text) {
  try {
    return read_models(parse_checked(text));
  } catch (const Invalid& e) {
    return AppError::msg(e.why);
  } catch (const std::exception& e) {
    return AppError::msg(e.what());
  }
}

Result<Registry> registry_load(const std::filesystem::path& data_dir) {
  const auto path = data_dir / kRegistryFileName;
  std::string text;
  // Read errors return here, before the file is renamed or any shared state changes.
  auto outcome = TV_TRY(read_whole(path, text));

  Registry registry;
  if (outcome == ReadOutcome::Missing) {
    registry = default_registry();
  } else if (auto parsed = registry_parse(text); parsed.ok()) {
    registry = std::move(parsed).value();
    if (registry.profiles.empty()) registry.profiles.push_back(default_profile());
  } else {
    auto aside = path;
    // The time in the name keeps earlier damaged copies: one set aside at 1700000000 ends in
    // ".uszkodzony-1700000000", and a later one gets a different number.
    aside += std::string(kDamagedSuffix) + std::to_string(runtime::clock().unix_seconds());
    std::error_code ec;
    std::filesystem::rename(path, aside, ec);  // a failed rename is ignored: the list still starts
    registry = default_registry();
  }

  bool active_found = false;
  for (const auto& p : registry.profiles) active_found = active_found || p.id == registry.active;
  // front() relies on the branches above, each of which leaves at least one profile in the list.
  if (!active_found) registry.active = registry.profiles.front().id;

  // Done last, once the list is final. The language is set again because default_registry may have
  // set it already, and a loaded file can name its own.
  shared_ai_publish(registry.app.ai);
  i18n::set_ui_language(i18n::language_from_code(registry.app.language));
  return registry;
}

}  // namespace torvelle::profiles
