// The knowledge room: what the business keeps ready for its replies, the knowledge base and the
// reply templates (reply_templates.h), each profile-wide or per account with the account's entry
// in force over a profile entry of the same name key. It stores, checks and lists them for the
// front end, the agent tools, the AI prompts, ticket rules and state sync; it knows nothing above
// the store and the agent-tool kit.
//
// The knowledge base: short trusted texts about the business that the AI features put into
// their prompts. An entry is profile-wide or belongs to one account; titles are unique per
// scope by their key (name_key), and an account entry overrides a profile-wide entry of the same
// key for that account (the effective list). Titles and texts are stored only normalised.
// Every function taking a connection runs under the caller's Store lock; each write is one
// statement, and validation always runs before it. No events are emitted here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "lib/error.h"
#include "lib/json_fwd.h"

namespace torvelle::store {
class Connection;
class Statement;
}  // namespace torvelle::store

namespace torvelle::knowledge {

inline constexpr std::size_t kTitleMax = 200;
inline constexpr std::size_t kBodyMax = 20000;

struct KnowledgeEntry {
  std::int64_t id = 0;
  std::optional<std::int64_t> account_id;
  std::string title;
  std::string body;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  bool operator==(const KnowledgeEntry&) const = default;
};

// "k.id, k.title, k.body, k.account_id, k.created_at, k.updated_at"
extern const std::string_view kKnowledgeColumns;

Result<std::string> knowledge_title_check(std::string_view title);
Result<std::string> knowledge_body_check(std::string_view body);
Result<KnowledgeEntry> knowledge_row_read(const store::Statement& row);
Result<KnowledgeEntry> knowledge_get(store::Connection& conn, std::int64_t id);
Result<std::optional<KnowledgeEntry>> knowledge_find_by_title_key(store::Connection& conn,
                                                                  std::optional<std::int64_t> account,
                                                                  std::string_view title);
Status knowledge_title_taken_check(store::Connection& conn, std::optional<std::int64_t> account,
                                   std::string_view title, std::optional<std::int64_t> exclude);
Result<std::int64_t> knowledge_insert_row(store::Connection& conn, std::optional<std::int64_t> account,
                                          std::string_view title, std::string_view body);
Result<KnowledgeEntry> knowledge_update_row(store::Connection& conn, std::int64_t id,
                                            std::optional<std::string_view> title,
                                            std::optional<std::string_view> body);
Result<KnowledgeEntry> knowledge_delete_row(store::Connection& conn, std::int64_t id);

// The arguments of the knowledge tools. Failures are tool error texts (English).
struct KnowledgeArgs {
  std::optional<std::int64_t> account;
  std::string title;
  std::optional<KnowledgeEntry> existing;
  std::optional<std::string> body;
  std::optional<std::string> new_title;
};
Result<KnowledgeArgs> knowledge_args_parse(store::Connection& conn, const Json& args, bool save);
// "in the profile" or "for account {id}" (English, for tool messages).
std::string knowledge_tool_scope_text(std::optional<std::int64_t> account);

// One row of the knowledge list: the entry and its account's address.
struct KnowledgeListRow {
  KnowledgeEntry entry;
  std::optional<std::string> email;
};
// Profile-wide first, then by address, title key and id.
bool knowledge_list_order(const KnowledgeListRow& a, const KnowledgeListRow& b);

// ---- the entries in force for an account ------------------------------------------------

enum class KnowledgeScope : std::uint8_t { Profile = 0, Account = 1, AccountOverride = 2 };

struct KnowledgeInForce {
  KnowledgeEntry entry;
  KnowledgeScope scope = KnowledgeScope::Profile;
};

Result<std::vector<KnowledgeInForce>> knowledge_effective_list(store::Connection& conn,
                                                               std::optional<std::int64_t> account);
Result<KnowledgeInForce> knowledge_effective_row_read(const store::Statement& row);
// {"id", "title", "scope", "chars"}.
Json knowledge_item_json(const KnowledgeInForce& item);
// Word stems: lower-cased runs of letters and digits, words below 3 characters dropped, cut to
// at most 5 characters (n - 1 for 4 and 5).
std::unordered_set<std::string> text_words(std::string_view text);
// The items matching the query, best first (stems in the title count), or a substring match
// when the query has no stem.
std::vector<const KnowledgeInForce*> knowledge_search(const std::vector<KnowledgeInForce>& items,
                                                      std::string_view query);
std::optional<std::size_t> knowledge_search_score(const KnowledgeInForce& item,
                                                  const std::unordered_set<std::string>& stems);
bool knowledge_search_plain(const KnowledgeInForce& item, std::string_view lowered_query);

}  // namespace torvelle::knowledge
