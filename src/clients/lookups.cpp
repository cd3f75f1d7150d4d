// Lookups of the client register that the company and contact commands, the assistant and the
// agent tools call; the ones that the mail model shares are in mail/sender_lookups.h.
#include <algorithm>
#include <nlohmann/json.hpp>

#include "clients/clients.h"
#include "lib/json.h"
#include "lib/unicode.h"
#include "mail/sender_lookups.h"

namespace torvelle::clients {

// An entry that domain_normalize gives no value for is dropped without an error, so the result can
// be shorter than the input, or empty.
std::vector<std::string> company_domains_parse(const std::vector<std::string>& entries) {
  std::vector<std::string> out;
  out.reserve(entries.size());
  for (const auto& e : entries)
    if (auto d = mail::domain_normalize(e)) out.push_back(std::move(*d));
  // unique removes only equal neighbours, so the sort must come first: b.com, a.com, b.com ends as
  // a.com, b.com.
  std::stable_sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::string company_sla_text(const SlaMap& sla) {
  Json obj = Json::object();
  // dump() throws on a string that is not valid UTF-8, so the keys are repaired before they go in.
  for (const auto& [k, v] : sla) obj[unicode::to_valid_utf8(k)] = v;
  return obj.dump();
}

// All or nothing: one fractional or text value, as in {"a":1,"b":1.5}, rejects the whole map. "{}"
// is accepted and gives an empty map, which differs from no value.
std::optional<SlaMap> company_sla_parse(std::string_view text) {
  auto parsed = json_parse_strict(text);
  if (!parsed.ok() || !parsed->is_object()) return std::nullopt;
  SlaMap out;
  for (const auto& [k, v] : parsed->items()) {
    // The JSON library parses non-negative integers as unsigned, so this branch takes the negative
    // ones and the next takes the rest up to INT64_MAX.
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

Result<std::optional<std::int64_t>> contact_id_by_email(store::Connection& conn, std::string_view email) {
  return store::query_optional<std::int64_t>(conn, "SELECT id FROM clients WHERE lower(email) = lower(?1)",
                                             unicode::trim(email));
}

}  // namespace torvelle::clients
