// The agent tools over the client register: reading (list_companies, get_company, find_client,
// client_history) and changing companies (update_company, create_company,
// company_from_contact_domain, merge_companies) and contacts (update_contact, create_contact,
// set_contact_company, merge_contacts). The register's store functions do the work, the same ones
// the front end's commands call, so a card changed by an agent looks like one changed by hand;
// here the snake_case arguments become the register's patch records, create_company looks for a
// company it would duplicate before writing anything, and the answers are shaped for agents.
// Bodies of tool_dispatch; each holds the Store lock for its database work. client_history
// releases it while bodies are downloaded and retakes it at the generation of its first hold.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "clients/clients.h"
#include "clients/history/correspondence.h"
#include "lib/error.h"
#include "lib/json_fwd.h"

namespace torvelle::store {
class Connection;
class Store;
}  // namespace torvelle::store

namespace torvelle::mcp::tools {

class ToolHost;

// A copy of the arguments without `skipped` (an empty key skips nothing), every key from
// snake_case to camelCase: "_" dropped, the ASCII letter after it upper-cased. Values are copied
// as they are. Never fails.
Json tool_args_to_patch(const Json& args, std::string_view skipped);
// "arguments: {reason}" for a patch that could not be read.
AppError patch_args_error(const AppError& error);

// A contact as tools answer it: the register's contact object in snake_case.
Json contact_tool_json(const clients::Contact& contact);

// An existing company that a new one of this name and these domains would duplicate.
struct CompanyConflict {
  std::int64_t id = 0;
  std::string name;
  std::string reason;  // "the same name" or "the domain {domain}"
};
// The first company of the same name (trimmed, case ignored), else the owner of the first of the
// normalised domains that has one. Reads only.
Result<std::optional<CompanyConflict>> company_conflict_find(store::Connection& conn, std::string_view name,
                                                             const std::vector<std::string>& domains);

// client_history's request: exactly one client key, the accounts (one, or all), the query, the
// times and the limit. Reads the accounts when neither account_id nor all_accounts is given.
Result<clients::CorrespondenceArgs> client_history_args_read(store::Connection& conn, const Json& args);

Result<Json> list_companies_tool(ToolHost& host, store::Store& store, const Json& args);
Result<Json> get_company_tool(ToolHost& host, store::Store& store, const Json& args);
Result<Json> find_client_tool(ToolHost& host, store::Store& store, const Json& args);
Result<Json> client_history_tool(ToolHost& host, store::Store& store, const Json& args);

Result<Json> update_company_tool(ToolHost& host, store::Store& store, const Json& args);
Result<Json> create_company_tool(ToolHost& host, store::Store& store, const Json& args);
Result<Json> company_from_contact_domain_tool(ToolHost& host, store::Store& store, const Json& args);
Result<Json> merge_companies_tool(ToolHost& host, store::Store& store, const Json& args);

Result<Json> update_contact_tool(ToolHost& host, store::Store& store, const Json& args);
Result<Json> create_contact_tool(ToolHost& host, store::Store& store, const Json& args);
Result<Json> set_contact_company_tool(ToolHost& host, store::Store& store, const Json& args);
Result<Json> merge_contacts_tool(ToolHost& host, store::Store& store, const Json& args);

}  // namespace torvelle::mcp::tools
