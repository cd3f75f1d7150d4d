/*
 * Adds and edits AI model entries, sets the daily limit and reads the settings view. A save runs
 * the raw JSON through model_input_read, then checks address, model and name, and only then
 * changes the resolved list and stores it, so a refused field leaves the settings untouched. The
 * address check relies on a small URL reader that brings hosts to one canonical form, lower-case
 * names and normalised IPv4 and IPv6 addresses, so that different spellings of localhost compare
 * equal. The helpers signal bad input with an empty optional, and the checks turn that into a
 * message in the UI language.
 */
#include "ai/model_commands.h"

#include <array>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "ai/key_commands.h"
#include "ai/settings.h"
#include "ai/worker.h"
#include "i18n/i18n.h"
#include "lib/unicode.h"
#include "profiles/secure_random.h"
#include "store/settings.h"
#include "store/store.h"

namespace torvelle::ai {

namespace {

AppError input_error(std::string_view what) {
  return AppError::msg("struct ModelInput: " + std::string(what));
}

Result<std::string> text_field(const Json& v, std::string_view key) {
  if (!v.is_string()) return input_error("\"" + std::string(key) + "\" must be a string");
  return v.get<std::string>();
}

bool ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// One IPv4 part as WHATWG reads it: decimal, 0x hex or 0 octal.
std::optional<std::uint64_t> ipv4_number(std::string_view s) {
  // An empty part is a failure, which makes "1..2" invalid, whereas a bare "0x" gives 0 below. A
  // single "0" stays decimal because a prefix needs two characters. So "0x7f" is 127, "010" is 8,
  // and "08" fails.
  if (s.empty()) return std::nullopt;
  int base = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s.remove_prefix(2);
  } else if (s.size() >= 2 && s[0] == '0') {
    base = 8;
    s.remove_prefix(1);
  }
  if (s.empty()) return 0;
  std::uint64_t v = 0;
  for (char c : s) {
    // 99 marks a character that is no digit; it is above every base, so the next test refuses it.
    int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : 99;
    if (d >= base) return std::nullopt;
    v = v * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(d);
    // Testing after each digit keeps v within 32 bits, so the next multiplication can't overflow
    // the 64-bit value.
    if (v > 0xFFFFFFFFull) return std::nullopt;
  }
  return v;
}

// Decides whether the host has to be an IPv4 address, by its last label and ignoring one trailing
// dot. "example.com" is a name; "a.1" is not, and ipv4_host then refuses it.
bool ends_in_number(std::string_view host) {
  std::string_view last = host;
  if (!last.empty() && last.back() == '.') last.remove_suffix(1);
  if (auto dot = last.rfind('.'); dot != std::string_view::npos) last = last.substr(dot + 1);
  if (last.empty()) return false;
  // Digits alone are enough, even if they are no valid number: "a.09" must fail as an address
  // instead of passing as a name.
  if (last.find_first_not_of("0123456789") == std::string_view::npos) return true;
  return ipv4_number(last).has_value() && last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X');
}

// A host ending in a number must be an IPv4 address; gives its dotted form or none (failure).
std::optional<std::string> ipv4_host(std::string_view host) {
  if (!host.empty() && host.back() == '.') host.remove_suffix(1);
  std::vector<std::uint64_t> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t dot = host.find('.', start);
    auto n = ipv4_number(host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (!n) return std::nullopt;
    parts.push_back(*n);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (parts.size() > 4) return std::nullopt;
  // Every part but the last stands for exactly one byte.
  for (std::size_t i = 0; i + 1 < parts.size(); ++i)
    if (parts[i] > 255) return std::nullopt;
  const std::uint64_t last = parts.back();
  if (last >= (1ull << (8 * (5 - parts.size())))) return std::nullopt;
  std::uint64_t v = last;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) v += parts[i] << (8 * (3 - i));
  char buf[16];
  std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", static_cast<unsigned>(v >> 24), static_cast<unsigned>((v >> 16) & 255),
                static_cast<unsigned>((v >> 8) & 255), static_cast<unsigned>(v & 255));
  return std::string(buf);
}

// Enough of IPv6 to tell an address from junk, serialised in compressed lower-case form.
std::optional<std::string> ipv6_host(std::string_view s) {
  std::array<std::uint16_t, 8> groups{};
  // compress is the index of the group at which "::" stands, or -1 without one.
  int count = 0, compress = -1;
  std::size_t i = 0;
  if (s.starts_with("::")) {
    compress = 0;
    i = 2;
  } else if (s.starts_with(":")) {
    return std::nullopt;
  }
  while (i < s.size()) {
    if (count == 8) return std::nullopt;
    // The separator after a group is consumed further down, so a colon seen here is the second of
    // a "::". Another one after that is refused.
    if (s[i] == ':') {
      if (compress >= 0) return std::nullopt;
      compress = count;
      ++i;
      continue;
    }
    std::size_t start = i;
    unsigned v = 0;
    // Reads four hex digits at most; a fifth one is then found where a colon must be, and the
    // address fails.
    while (i < s.size() && i - start < 4 && std::isxdigit(static_cast<unsigned char>(s[i]))) {
      v = v * 16 + static_cast<unsigned>(std::stoi(std::string(1, s[i]), nullptr, 16));
      ++i;
    }
    if (i == start) return std::nullopt;
    // The digits just read as hex are dropped and the text is read again from the start of the
    // group, now as IPv4. It needs two free groups, hence at most six before it.
    if (i < s.size() && s[i] == '.') {
      // An embedded IPv4 tail takes the last two groups.
      auto v4 = ipv4_host(s.substr(start));
      if (!v4 || count > 6) return std::nullopt;
      unsigned a, b, c, d;
      std::sscanf(v4->c_str(), "%u.%u.%u.%u", &a, &b, &c, &d);
      groups[count++] = static_cast<std::uint16_t>(a << 8 | b);
      groups[count++] = static_cast<std::uint16_t>(c << 8 | d);
      i = s.size();
      break;
    }
    groups[count++] = static_cast<std::uint16_t>(v);
    if (i < s.size()) {
      if (s[i] != ':') return std::nullopt;
      ++i;
      // A single colon at the end is refused, while "1::" passes, because its second colon is
      // still unread at this point.
      if (i == s.size()) return std::nullopt;
    }
  }
  if (compress >= 0) {
    // Moves the groups after "::" to the end, last one first so that none is overwritten before it
    // is copied, and clears the gap. For "::1", count is 1 and compress 0, so the 1 moves from
    // group 0 to group 7.
    const int move = count - compress;
    for (int k = 0; k < move; ++k) groups[7 - k] = groups[count - 1 - k];
    for (int k = compress; k < 8 - move; ++k) groups[k] = 0;
  } else if (count != 8) {
    return std::nullopt;
  }
  // The longest run of two or more zero groups becomes "::".
  int best = -1, best_len = 1;
  for (int k = 0; k < 8;) {
    if (groups[k] != 0) {
      ++k;
      continue;
    }
    int j = k;
    while (j < 8 && groups[j] == 0) ++j;
    // Strictly longer, so the first of two equal runs wins, and the starting length of 1 leaves a
    // lone zero group as it is.
    if (j - k > best_len) {
      best = k;
      best_len = j - k;
    }
    k = j;
  }
  std::string out = "[";
  for (int k = 0; k < 8; ++k) {
    if (k == best) {
      // The group before the run has already written its colon, so one more completes the "::".
      // 1:0:0:2:0:0:0:3 becomes "[1:0:0:2::3]".
      out += k == 0 ? "::" : ":";
      // The loop's own increment takes the last step past the run.
      k += best_len - 1;
      continue;
    }
    char buf[8];
    std::snprintf(buf, sizeof buf, "%x", groups[k]);
    out += buf;
    if (k < 7) out += ':';
  }
  out += "]";
  return out;
}

}  // namespace

// Accepts an object, or an array of five with the fields in the order id, kind, name, baseUrl,
// model. A null id, or one missing from the object, means a new entry. The other fields must be
// strings but may be empty; what they contain is checked later by ai_model_save.
Result<ModelInput> model_input_read(const Json& input) {
  ModelInput in;
  if (input.is_array()) {
    if (input.size() != 5) return input_error("an array of five values is expected");
    if (!input[0].is_null()) in.id = TV_TRY(text_field(input[0], "id"));
    in.kind = TV_TRY(text_field(input[1], "kind"));
    in.name = TV_TRY(text_field(input[2], "name"));
    in.base_url = TV_TRY(text_field(input[3], "baseUrl"));
    in.model = TV_TRY(text_field(input[4], "model"));
    return in;
  }
  if (!input.is_object()) return input_error("an object is expected");
  auto req = [&](const char* key) -> Result<std::string> {
    auto it = input.find(key);
    if (it == input.end()) return input_error("missing \"" + std::string(key) + "\"");
    return text_field(*it, key);
  };
  if (auto it = input.find("id"); it != input.end() && !it->is_null()) in.id = TV_TRY(text_field(*it, "id"));
  in.kind = TV_TRY(req("kind"));
  in.name = TV_TRY(req("name"));
  in.base_url = TV_TRY(req("baseUrl"));
  in.model = TV_TRY(req("model"));
  return in;
}

// Reads just the scheme and the host, in the lenient way browsers do, and validates the port
// without returning it. An empty result means the address can't be read; an empty host is not a
// failure here and is left to the caller.
std::optional<UrlParts> url_parts(std::string_view url) {
  // Browsers drop C0 controls and spaces at both ends and tabs and line feeds anywhere.
  std::string s;
  for (char c : url)
    if (c != '\t' && c != '\n' && c != '\r') s += c;
  std::size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= 0x20) ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= 0x20) --e;
  std::string_view v = std::string_view(s).substr(b, e - b);
  if (v.empty() || !ascii_alpha(v[0])) return std::nullopt;
  std::size_t colon = 0;
  while (colon < v.size() && (ascii_alpha(v[colon]) || (v[colon] >= '0' && v[colon] <= '9') || v[colon] == '+' ||
                              v[colon] == '-' || v[colon] == '.'))
    ++colon;
  if (colon >= v.size() || v[colon] != ':') return std::nullopt;
  UrlParts parts;
  for (char c : v.substr(0, colon)) parts.scheme += lower(c);
  std::string_view rest = v.substr(colon + 1);
  // For these schemes a backslash counts as a slash and the number of slashes doesn't matter, so
  // "http:example.com" has the host example.com.
  const bool special = parts.scheme == "http" || parts.scheme == "https" || parts.scheme == "ws" ||
                       parts.scheme == "wss" || parts.scheme == "ftp";
  if (!special) {
    // Only an authority after "//" has a host; the checks need nothing else of these.
    if (!rest.starts_with("//")) return parts;
    rest.remove_prefix(2);
  } else {
    while (!rest.empty() && (rest[0] == '/' || rest[0] == '\\')) rest.remove_prefix(1);
  }
  std::size_t end = rest.find_first_of(special ? "/\\?#" : "/?#");
  std::string_view authority = rest.substr(0, end);
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view host = authority;
  std::string_view port;
  // Brackets are handled first because the colons inside them don't introduce a port.
  if (host.starts_with("[")) {
    auto close = host.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    port = host.substr(close + 1);
    auto v6 = ipv6_host(host.substr(1, close - 1));
    if (!v6) return std::nullopt;
    parts.host = *v6;
    if (!port.empty()) {
      if (port[0] != ':') return std::nullopt;
      port.remove_prefix(1);
    }
  } else {
    // Splits at the last colon. An earlier one stays in the host and is refused by the loop below,
    // so "a:b:80" fails.
    if (auto c = host.rfind(':'); c != std::string_view::npos) {
      port = host.substr(c + 1);
      host = host.substr(0, c);
    }
    for (char c : host) {
      if (std::string_view(" #%/:<>?@[\\]^|").find(c) != std::string_view::npos ||
          static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
        return std::nullopt;
    }
    std::string lowered = unicode::to_lower(host);
    if (special && ends_in_number(lowered)) {
      auto v4 = ipv4_host(lowered);
      if (!v4) return std::nullopt;
      lowered = *v4;
    }
    parts.host = std::move(lowered);
  }
  if (port.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  if (!port.empty()) {
    // Leading zeros are skipped before the length test, so "00080" is port 80. With five digits at
    // most, std::stoul can't overflow; 65535 passes and 65536 doesn't.
    std::size_t p = port.find_first_not_of('0');
    if (p != std::string_view::npos && (port.size() - p > 5 || std::stoul(std::string(port.substr(p))) > 65535))
      return std::nullopt;
  }
  return parts;
}

// Returns the text as entered, less outer white space and trailing slashes, not the canonical form
// used for the checks. An empty address is valid and stands for the default of the kind.
Result<std::string> ai_base_url_check(std::string_view kind, std::string_view base_url) {
  std::string_view url = unicode::trim(base_url);
  while (url.ends_with("/")) url.remove_suffix(1);
  if (url.empty()) return std::string();
  auto parts = url_parts(url);
  if (!parts) {
    const std::string example(ai_default_base_url("anthropic"));
    return msg_error("Adres serwera jest nieprawidłowy (np. " + example + ").",
                     "The server address is invalid (e.g. " + example + ").");
  }
  if (parts->scheme != "http" && parts->scheme != "https")
    return msg_error("Adres serwera musi zaczynać się od http:// lub https://.",
                     "The server address must start with http:// or https://.");
  // Plain http is limited to this computer for the "anthropic" kind; an OpenAI-compatible server
  // may use it with any host. Since url_parts shortens IPv6, "[0:0:0:0:0:0:0:1]" matches "[::1]"
  // too.
  if (parts->scheme == "http" && kind == "anthropic" && parts->host != "localhost" && parts->host != "127.0.0.1" &&
      parts->host != "[::1]" && parts->host != "::1")
    return msg_error("Adres dla Claude API musi zaczynać się od https:// (http tylko dla localhost).",
                     "The Claude API address must start with https:// (http only for localhost).");
  if (parts->host.empty())
    return msg_error("W adresie serwera brakuje nazwy hosta.", "The server address is missing a host name.");
  return std::string(url);
}

// An empty name passes and leaves the choice to ai_model_defaults. The length is counted in
// characters, not bytes.
Result<std::string> ai_model_id_check(std::string_view model) {
  std::string_view m = unicode::trim(model);
  bool bad = unicode::char_count(m) > kModelIdMax;
  for (std::size_t pos = 0; !bad && pos < m.size();) bad = unicode::is_white_space(unicode::next_char(m, pos));
  if (bad)
    return msg_error("Nazwa modelu jest nieprawidłowa (bez spacji, najwyżej 100 znaków).",
                     "The model name is invalid (no spaces, 100 characters at most).");
  return std::string(m);
}

// Names must differ by more than letter case. exclude is the id of the entry being edited, so it
// can keep its own name.
Result<std::string> ai_model_name_check(const std::vector<ModelEntry>& entries, std::string_view name,
                                        std::optional<std::string_view> exclude) {
  std::string_view n = unicode::trim(name);
  const std::size_t len = unicode::char_count(n);
  if (len < 1 || len > kModelNameMax)
    return AppError::msg(i18n::trf("Nazwa modelu AI musi mieć od 1 do {} znaków.",
                                   "The AI model name must be 1 to {NAME_MAX} characters.",
                                   {i18n::arg("NAME_MAX", static_cast<long long>(kModelNameMax))}));
  const std::string key = unicode::to_lower(n);
  for (const auto& e : entries) {
    if (exclude && e.id == *exclude) continue;
    if (unicode::to_lower(e.name) == key)
      return msg_error("Model AI o tej nazwie już jest.", "An AI model with this name already exists.");
  }
  return std::string(n);
}

Result<Json> ai_model_save(App& app, store::Store& store, profiles::Profiles& profiles, Json input_json) {
  // Held from reading the configuration to storing it, also past the Store lock in the shared
  // mode, so overlapping saves cannot start from one list and drop each other's entry.
  std::lock_guard write(ai_settings_write_lock());
  std::optional<SharedAi> shared;
  std::string saved_id;
  {
    auto guard = TV_TRY(store::store_lock(store));
    ModelInput input = TV_TRY(model_input_read(input_json));
    AiConfig config = TV_TRY(ai_model_resolve(guard.conn()));
    std::string kind;
    // Points into config.models, so nothing may be added to the list while it is in use; the
    // branch for a new entry, which does add, leaves it null.
    ModelEntry* existing = nullptr;
    if (input.id) {
      for (auto& e : config.models)
        if (e.id == *input.id) existing = &e;
      if (!existing) return msg_error("Nie ma takiego modelu AI.", "No such AI model.");
      // An existing entry keeps its kind whatever the input says, and its address is checked
      // against that kind.
      kind = existing->kind;
    } else {
      if (input.kind != "anthropic" && input.kind != "openai")
        return msg_error("Nieznany dostawca AI.", "Unknown AI provider.");
      kind = input.kind;
    }
    std::string base_url = TV_TRY(ai_base_url_check(kind, input.base_url));
    std::string model = TV_TRY(ai_model_id_check(input.model));
    std::optional<std::string_view> exclude;
    if (input.id) exclude = *input.id;
    std::string name = TV_TRY(ai_model_name_check(config.models, input.name, exclude));
    if (existing) {
      existing->name = std::move(name);
      existing->base_url = std::move(base_url);
      existing->model = std::move(model);
      saved_id = existing->id;
    } else {
      // Draws ids until one is unused. Bytes 0a ff 00 1c give "m0aff001c": nine characters, which
      // with the terminator fill buf exactly.
      for (;;) {
        std::array<std::uint8_t, 4> bytes{};
        TV_TRY(profiles::secure_random(bytes));
        char buf[10];
        std::snprintf(buf, sizeof buf, "m%02x%02x%02x%02x", bytes[0], bytes[1], bytes[2], bytes[3]);
        if (!config.find(buf)) {
          saved_id = buf;
          break;
        }
      }
      config.models.push_back(ModelEntry{saved_id, std::move(name), kind, std::move(base_url), std::move(model)});
    }
    shared = TV_TRY(ai_config_save(guard.conn(), config));
  }
  // Runs after the Store lock is released but still under the write lock. In own mode shared is
  // empty, as the list has already been written.
  AiSettingsView view = TV_TRY(ai_settings_commit(app, store, profiles, shared));
  Json out = Json::object();
  out["id"] = saved_id;
  out["settings"] = ai_settings_json(view);
  return out;
}

// Limits from 0 to kDailyLimitMax are stored as decimal text; 0 means no limit.
Result<Json> ai_limit_set(store::Store& store, std::int64_t daily_limit) {
  if (daily_limit < 0 || daily_limit > kDailyLimitMax)
    return msg_error("Dzienny limit musi być liczbą od 0 (bez limitu) do 1 000 000.",
                     "The daily limit must be a number from 0 (no limit) to 1,000,000.");
  AiSettingsView view;
  {
    auto guard = TV_TRY(store::store_lock(store));
    TV_TRY(store::settings_set(guard.conn(), "ai.daily_limit", std::to_string(daily_limit)));
    // Read under the same lock as the write, so the view returned shows the new limit.
    view = TV_TRY(ai_settings_view(guard.conn()));
  }
  ai_worker_ensure(store);
  return ai_settings_json(view);
}

Result<Json> ai_settings_get(store::Store& store) {
  auto guard = TV_TRY(store::store_lock(store));
  return ai_settings_json(TV_TRY(ai_settings_view(guard.conn())));
}

}  // namespace torvelle::ai
