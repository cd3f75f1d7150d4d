// The correspondence of one client of the register (a company, a contact, an address or a mail
// domain): the newest matching messages with their direction, the number of distinct matching
// messages, and the client as resolved. The one definition of "mail exchanged with a client"
// that the agent history tool, the company overview and the person card share.
// Only integer ids from the database are written into SQL text; every address, domain, pattern
// and full-text expression is a bound parameter. Reads only, on the caller's connection under its
// Store lock. Its own messages are plain English (they go to agents).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "lib/error.h"
#include "store/sqlite.h"

namespace torvelle::clients {

struct CompanyTarget {
  std::int64_t id = 0;
};
struct ContactTarget {
  std::int64_t id = 0;
};
struct AddressTarget {
  std::string text;
};
using ClientTarget = std::variant<CompanyTarget, ContactTarget, AddressTarget>;

struct CorrespondenceArgs {
  std::optional<std::int64_t> account_id;
  std::optional<std::int64_t> date_from;
  std::optional<std::int64_t> date_to;
  std::optional<std::string> query;
  ClientTarget target;
  std::uint32_t limit = 12;
};

struct ResolvedClient {
  std::string kind;  // "company", "contact", "address" or "domain"
  std::optional<std::int64_t> id;
  std::optional<std::int64_t> company_id;
  std::string name;
  std::vector<std::string> emails;
  std::vector<std::string> domains;
  std::vector<std::int64_t> contact_ids;
};

struct CorrespondenceRow {
  std::int64_t id = 0;
  std::optional<std::int64_t> ticket_id;
  std::int64_t date = 0;
  std::int64_t account_id = 0;
  std::string folder;
  std::string from_name;
  std::string from_addr;
  std::string subject;
  bool has_body = false;
  std::string direction;  // "from_us", "from_client" or "other"
};

struct Correspondence {
  ResolvedClient client;
  CorrespondenceArgs args;
  std::vector<CorrespondenceRow> messages;
  std::int64_t total = 0;
  bool index_incomplete = false;
};

inline constexpr std::uint32_t kCorrespondenceLimitMax = 30;

// The To and Cc lists as one lower-case text in which every address stands between commas.
inline constexpr std::string_view recipient_list_sql =
    "(',' || replace(replace(replace(replace(lower(m.to_addrs || ',' || m.cc_addrs), '<', ','), '>', ','), ' ', "
    "','), ';', ',') || ',')";

Result<Correspondence> build_company_view(store::Connection& conn, const CorrespondenceArgs& args);
// The contact of a lower-case address: its id and name.
Result<std::optional<std::pair<std::int64_t, std::string>>> contact_by_email(store::Connection& conn,
                                                                             std::string_view address);
// "\" doubled, then "%" and "_" escaped by "\"; no trimming, no wrapping.
std::string escape_like_raw(std::string_view text);

}  // namespace torvelle::clients
