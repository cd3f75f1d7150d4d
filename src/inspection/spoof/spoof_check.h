// The sender-spoofing check: for one stored message, whether its sender may be passing itself off
// as someone the user deals with (mixed scripts in the domain, a look-alike of a known domain, a
// known contact's name at another address, failed sender authentication, a Reply-To leading to
// another organisation). Computed on demand from the profile's accounts, companies, sent mail,
// contacts and sender history; nothing is stored but the pairs the user trusts per sender.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "lib/error.h"
#include "lib/json_fwd.h"

namespace torvelle::store {
class Connection;
class Store;
}  // namespace torvelle::store

namespace torvelle::spoof {

struct SpoofWarning {
  std::string kind;  // "script", "lookalike", "name", "auth", "replyTo"
  std::string domain;
  std::string other;
  bool operator==(const SpoofWarning&) const = default;
};

struct SpoofMessage {
  std::string from_addr;
  std::string from_name;
  std::int64_t date = 0;
  bool outgoing = false;
  bool is_list = false;
  std::string folder_role;
  std::string reply_to;
  std::string auth;
};

struct SpoofContext {
  std::vector<std::unordered_set<std::string>> company_domains;
  std::unordered_set<std::string> own_domains;
  std::unordered_set<std::string> own_addresses;
  std::unordered_set<std::string> sent_addresses;
  std::unordered_set<std::string> sent_domains;
  std::unordered_set<std::string> contact_addresses;
  // Earliest dates of the senders' messages, for comparison with `cutoff` only. A built context
  // holds the addresses the analysis asks about (the sender and the contacts bearing its display
  // name) and the domains first seen by the cut-off.
  std::unordered_map<std::string, std::int64_t> sender_first_seen;
  std::unordered_map<std::string, std::int64_t> domain_first_seen;
  std::unordered_map<std::string, std::vector<std::string>> contact_names;
  std::int64_t cutoff = 0;
};

struct AuthResult {
  std::string method;
  std::string result;
  std::vector<std::pair<std::string, std::string>> properties;
};

// The organisational domain of an address, in its Unicode form.
std::string address_org_domain(std::string_view address);

std::vector<AuthResult> parse_auth_results(std::string_view text);
// The failed mechanisms ("dmarc", "spf", "dkim" in that order) of `auth` for organisation `org`.
std::vector<std::string> auth_failures(std::string_view auth, std::string_view org);
// The warnings before the trust filter (none for a sender of the profile's own addresses).
std::vector<SpoofWarning> spoof_analyse(const SpoofMessage& m, const SpoofContext& ctx);

// Reads the message (none when missing) and builds the context for it. The check holds the Store
// lock meanwhile, so the context reads indexes only: the sender history comes from
// sender_first_seen (the derived schema), never from grouping the messages.
Result<std::optional<SpoofMessage>> spoof_message_read(store::Connection& conn, std::int64_t message_id);
Result<SpoofContext> spoof_context_build(store::Connection& conn, const SpoofMessage& m, std::int64_t now);

// The command: the answer object, or null for a missing, outgoing, sent or draft message.
Result<Json> spoof_check(store::Store& store, std::int64_t message_id);
// Stores the (kind, domain) pairs the user trusts for a sender; keeps the newest 5000 pairs.
Result<Json> spoof_trust(store::Store& store, std::string sender, Json items);
Status spoof_trust_store(store::Connection& conn, std::string_view sender, const Json& items, std::int64_t now);

// Trimmed and lower-cased, or "This isn't a valid sender email address.".
Result<std::string> validate_sender_address(std::string_view text);

// For ticket intake: the message's stored authentication fails for its sender's organisation.
Result<bool> sender_spoof_flagged(store::Connection& conn, std::int64_t message_id);
// The same from the sender's address and the stored authentication results (message_auth.auth,
// empty when the message has no row there), for a caller that read them with its own query.
bool sender_auth_failed(std::string_view from_addr, std::string_view auth);

}  // namespace torvelle::spoof
