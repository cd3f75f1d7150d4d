// Lookups of the client register that ticket intake, the composer and the other subsystems call.
#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>

#include "clients/clients.h"
#include "lib/json.h"
#include "lib/unicode.h"

namespace torvelle::clients {

namespace {

// Public free-mail services: a sender from one of these says nothing about the sender's firm.
constexpr std::array<std::string_view, 23> kPublicMailDomains = {
    "wp.pl",      "o2.pl",       "op.pl",      "vp.pl",          "onet.pl",
    "onet.eu",    "interia.pl",  "interia.eu", "gazeta.pl",      "tlen.pl",
    "poczta.fm",  "gmail.com",   "yahoo.com",  "googlemail.com", "outlook.com",
    "hotmail.com", "live.com",   "icloud.com", "me.com",         "aol.com",
    "gmx.com",    "proton.me",   "protonmail.com",
};

std::string_view drop_leading_at(std::string_view s) {
  while (!s.empty() && s.front() == '@') s.remove_prefix(1);
  return s;
}

bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// A stored list that is not a JSON array of texts reads as no list at all.
std::optional<std::vector<std::string>> domains_array(std::string_view text) {
  auto parsed = json_parse_strict(text);
  if (!parsed.ok() || !parsed->is_array()) return std::nullopt;
  std::vector<std::string> out;
  out.reserve(parsed->size());
  for (const auto& v : *parsed) {
    if (!v.is_string()) return std::nullopt;
    out.push_back(v.get<std::string>());
  }
  return out;
}

}  // namespace

const std::vector<std::string_view>& public_mail_domains() {
  static const std::vector<std::string_view> list(kPublicMailDomains.begin(), kPublicMailDomains.end());
  return list;
}

bool is_public_mail_domain(std::string_view domain) {
  const std::string d = unicode::to_lower(unicode::trim(domain));
  return std::find(kPublicMailDomains.begin(), kPublicMailDomains.end(), d) != kPublicMailDomains.end();
}

std::optional<std::string> domain_normalize(std::string_view entry) {
  std::string out = unicode::to_lower(drop_leading_at(unicode::trim(entry)));
  if (out.empty()) return std::nullopt;
  return out;
}

std::vector<std::string> company_domains_parse(const std::vector<std::string>& entries) {
  std::vector<std::string> out;
  out.reserve(entries.size());
  for (const auto& e : entries)
    if (auto d = domain_normalize(e)) out.push_back(std::move(*d));
  std::stable_sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::vector<std::string> company_domains_read(std::string_view text) {
  return domains_array(text).value_or(std::vector<std::string>{});
}

std::string company_domains_text(const std::vector<std::string>& domains) {
  Json arr = Json::array();
  for (const auto& d : domains) arr.push_back(d);
  // Invalid UTF-8 cannot be stored as JSON text; replace it rather than lose the list.
  auto text = json_dump(arr);
  if (text.ok()) return std::move(text).value();
  Json safe = Json::array();
  for (const auto& d : domains) safe.push_back(unicode::to_valid_utf8(d));
  return safe.dump();
}

std::string company_sla_text(const SlaMap& sla) {
  Json obj = Json::object();
  for (const auto& [k, v] : sla) obj[unicode::to_valid_utf8(k)] = v;
  return obj.dump();
}

std::optional<SlaMap> company_sla_parse(std::string_view text) {
  auto parsed = json_parse_strict(text);
  if (!parsed.ok() || !parsed->is_object()) return std::nullopt;
  SlaMap out;
  for (const auto& [k, v] : parsed->items()) {
    if (v.is_number_integer() && !v.is_number_unsigned()) {
      out[k] = v.get<std::int64_t>();
    } else if (v.is_number_unsigned() && v.get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX)) {
      out[k] = static_cast<std::int64_t>(v.get<std::uint64_t>());
    } else {
      return std::nullopt;
    }
  }
  return out;
}

Result<std::optional<std::int64_t>> company_for_address(store::Connection& conn, std::string_view domain) {
  const std::string wanted = unicode::to_lower(drop_leading_at(unicode::trim(domain)));
  if (wanted.empty() || is_public_mail_domain(wanted)) return std::optional<std::int64_t>();
  auto st = TV_TRY(conn.prepare_cached("SELECT id, domains FROM companies ORDER BY id"));
  while (TV_TRY(st.step())) {
    const auto id = TV_TRY(st.get<std::int64_t>(0));
    const auto text = TV_TRY(st.get<std::string>(1));
    auto list = domains_array(text);
    if (!list) continue;
    for (const auto& entry : *list) {
      if (ascii_iequal(drop_leading_at(unicode::trim(entry)), wanted)) {
        st.reset();
        return std::optional<std::int64_t>(id);
      }
    }
  }
  return std::optional<std::int64_t>();
}

Result<std::optional<std::int64_t>> contact_id_by_email(store::Connection& conn, std::string_view email) {
  return store::query_optional<std::int64_t>(conn, "SELECT id FROM clients WHERE lower(email) = lower(?1)",
                                             unicode::trim(email));
}

}  // namespace torvelle::clients
