/*
 * Cleans, stores and reads back the lists that say which senders count as internal. The
 * normalisers bring domains and addresses to one comparable spelling or refuse them; saving runs
 * both lists through them, writes each as JSON text under its own key and returns a fresh load.
 * The commands wrap loading and saving in the Store lock, and the JSON reader at the end turns a
 * command's arguments into settings.
 */
#include "tickets/forward_settings.h"

#include <algorithm>
#include <tuple>

#include <nlohmann/json.hpp>

#include "mail/sender_lookups.h"
#include "lib/json.h"
#include "lib/unicode.h"
#include "store/settings.h"
#include "store/store.h"

namespace torvelle::tickets {
namespace {

void append_new(std::vector<std::string>& list, std::string value) {
  if (std::find(list.begin(), list.end(), value) == list.end()) list.push_back(std::move(value));
}

// Starting from Json::array() makes an empty list dump as [] and not as null.
Json string_array(const std::vector<std::string>& list) {
  Json a = Json::array();
  for (const auto& s : list) a.push_back(s);
  return a;
}

}  // namespace

std::optional<std::string> forward_domain_normalize(std::string_view text) {
  // Trimming comes first so that " @@Example.COM. " ends as "example.com"; a space behind the "@"
  // survives to the white-space test and gets the text refused.
  std::string_view s = unicode::trim(text);
  while (!s.empty() && s.front() == '@') s.remove_prefix(1);
  while (!s.empty() && s.back() == '.') s.remove_suffix(1);
  if (s.empty()) return std::nullopt;
  std::string domain = unicode::to_lower(s);
  if (domain.find('.') == std::string::npos || domain.find('@') != std::string::npos || unicode::has_white_space(domain)) {
    return std::nullopt;
  }
  // A public provider's domain is shared by strangers: it must never make them colleagues.
  if (mail::is_public_mail_domain(domain)) return std::nullopt;
  return domain;
}

std::optional<std::string> forward_address_normalize(std::string_view text) {
  std::string_view s = unicode::trim(text);
  while (!s.empty() && (s.front() == '<' || s.front() == '>')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == '<' || s.back() == '>')) s.remove_suffix(1);
  std::string addr = unicode::to_lower(s);
  const std::size_t at = addr.find('@');
  if (at == std::string::npos || at == 0) return std::nullopt;
  if (addr.find('.', at + 1) == std::string::npos) return std::nullopt;
  if (unicode::has_white_space(addr)) return std::nullopt;
  return addr;
}

Result<OwnAccounts> own_account_addresses_load(store::Connection& conn) {
  auto rows = TV_TRY(store::query_all<std::string>(conn, "SELECT lower(email) FROM accounts ORDER BY id"));
  OwnAccounts own;
  for (auto& addr : rows) {
    const std::size_t at = addr.rfind('@');
    if (at != std::string::npos) {
      // The view points into `addr`, so the domain is taken before the address is moved away. An
      // account at a public provider adds its address but no domain.
      if (auto d = forward_domain_normalize(std::string_view(addr).substr(at + 1))) append_new(own.domains, *d);
    }
    own.addresses.push_back(std::move(addr));
  }
  return own;
}

Result<std::vector<std::string>> forward_list_setting_get(store::Connection& conn, std::string_view key) {
  auto value = TV_TRY(store::settings_get(conn, key));
  std::vector<std::string> list;
  if (!value) return list;
  auto parsed = json_parse_strict(*value);
  if (!parsed.ok() || !parsed->is_array()) return list;
  for (const auto& item : *parsed) {
    // One entry that is not a string discards those already read: ["example.com", 5] gives an
    // empty list.
    if (!item.is_string()) return std::vector<std::string>{};
    list.push_back(item.get<std::string>());
  }
  return list;
}

Result<ForwardSettings> forward_settings_load(store::Connection& conn) {
  ForwardSettings s;
  auto enabled = TV_TRY(store::settings_get(conn, kForwardEnabledKey));
  // Only a stored "0" switches this off; a missing key or another value means on.
  s.enabled = !(enabled && *enabled == "0");
  s.domains = TV_TRY(forward_list_setting_get(conn, kForwardDomainsKey));
  s.colleagues = TV_TRY(forward_list_setting_get(conn, kForwardColleaguesKey));
  s.account_domains = TV_TRY(own_account_addresses_load(conn)).domains;
  return s;
}

Json to_json(const ForwardSettings& s) {
  Json o = Json::object();
  o["enabled"] = s.enabled;
  o["domains"] = string_array(s.domains);
  o["colleagues"] = string_array(s.colleagues);
  o["accountDomains"] = string_array(s.account_domains);
  return o;
}

std::string forward_settings_json(const ForwardSettings& s) { return to_json(s).dump(); }

// Refused entries are dropped without an error, and the caller learns of it from the returned
// lists: "@Example.com", "example.com." and "localhost" are saved as the one entry "example.com".
Result<ForwardSettings> forward_settings_save(store::Connection& conn, const ForwardSettings& in) {
  std::vector<std::string> domains, colleagues;
  for (const auto& d : in.domains) {
    if (auto n = forward_domain_normalize(d)) append_new(domains, std::move(*n));
  }
  for (const auto& c : in.colleagues) {
    if (auto n = forward_address_normalize(c)) append_new(colleagues, std::move(*n));
  }
  TV_TRY(store::settings_set(conn, kForwardEnabledKey, in.enabled ? "1" : "0"));
  TV_TRY(store::settings_set(conn, kForwardDomainsKey, string_array(domains).dump()));
  TV_TRY(store::settings_set(conn, kForwardColleaguesKey, string_array(colleagues).dump()));
  return forward_settings_load(conn);
}

Result<ForwardSettings> forward_settings_get(store::Store& store) {
  auto g = TV_TRY(store::store_lock(store));
  return forward_settings_load(g.conn());
}

Result<ForwardSettings> forward_settings_set(store::Store& store, ForwardSettings settings) {
  // One lock spans the three writes and the read-back, so no other holder of it can write in
  // between.
  auto g = TV_TRY(store::store_lock(store));
  return forward_settings_save(g.conn(), settings);
}

}  // namespace torvelle::tickets

#include "tickets/tickets_commands.h"

namespace torvelle::tickets {

// account_domains is not read and stays empty; the load that ends a save fills it from the
// accounts table.
JsonResult<ForwardSettings> forward_settings_read(const Json& args, std::string_view key) {
  const Json* o = TV_TRY(json_get_object(args, key));
  ForwardSettings s;
  s.enabled = TV_TRY(json_get_bool(*o, "enabled"));
  s.domains = TV_TRY(json_get_string_array(*o, "domains"));
  s.colleagues = TV_TRY(json_get_string_array(*o, "colleagues"));
  return s;
}

}  // namespace torvelle::tickets
