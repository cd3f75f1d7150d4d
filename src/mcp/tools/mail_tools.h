// The mail tools: reading (list_folders, get_message, search_messages, list_senders, the
// outgoing queue of list_scheduled) and acting (mark_messages, create_folder on the account's
// server, create_draft, which only queues a draft for the user's approval). Bodies of
// tool_dispatch; each takes the Store lock through its host for its database work only, and
// create_folder talks to the server without it. search_messages lets the window and the sync
// take the Store between its index reads.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "lib/error.h"
#include "lib/json_fwd.h"

namespace torvelle::store {
class Connection;
class Store;
}  // namespace torvelle::store

namespace torvelle::mcp::tools {

class ToolHost;

// A light address test, no RFC 5322 parser: on the trimmed text, something before the last
// "@", a "." after it, and no white space, control character, ",", ";", "<" or ">".
bool email_plausible(std::string_view address);
// Whether the message lies in a folder of the account.
Result<bool> message_in_account_check(store::Connection& conn, std::int64_t message_id, std::int64_t account_id);
// A row of the drafts and actions awaiting the user, payload as compact JSON; the new row's id.
Result<std::int64_t> mcp_pending_insert(store::Connection& conn, std::string_view kind, const Json& payload);

Result<Json> list_folders_tool(ToolHost& host, store::Store& store, const Json& args);
Result<Json> get_message_tool(ToolHost& host, store::Store& store, const Json& args);
Result<Json> search_messages_tool(ToolHost& host, store::Store& store, const Json& args);
Result<Json> mark_messages_tool(ToolHost& host, store::Store& store, const Json& args);
Result<Json> list_senders_tool(ToolHost& host, store::Store& store, const Json& args);
Result<Json> create_folder_tool(ToolHost& host, store::Store& store, const Json& args);
Result<Json> list_scheduled_tool(ToolHost& host, store::Store& store, const Json& args);
Result<Json> create_draft_tool(ToolHost& host, store::Store& store, const Json& args);

}  // namespace torvelle::mcp::tools
