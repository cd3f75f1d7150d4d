// Folder AI instructions: free text a user gives a folder on how the AI should treat its mail.
// A folder without text of its own inherits the text of its nearest ancestor (by parent path,
// inside the account) that has one; a missing parent or a cycle of parent paths ends the walk
// with nothing. Texts are stored normalised (LF line ends, trimmed, no control characters, at
// most 8000 characters); `ai_instructions_at` dates the last real change for state sync.
// Everything but the commands runs on a connection the caller holds under the Store lock; the
// commands take the lock themselves and emit "mail-changed" after releasing it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lib/error.h"
#include "lib/json_fwd.h"

namespace torvelle {
struct App;
}
namespace torvelle::store {
class Connection;
class Store;
}  // namespace torvelle::store

namespace torvelle::folder_roles {

inline constexpr std::size_t kFolderAiMaxChars = 8000;

struct FolderAi {
  std::int64_t folder_id = 0;
  std::int64_t source_id = 0;
  std::string source_name;
  std::string source_path;
  bool inherited = false;
  std::string text;
};
Json to_json(const FolderAi& ai);

struct FolderAiRow {
  std::int64_t account_id = 0;
  std::string name;
  std::string path;
  std::optional<std::string> parent_path;
  std::string ai_instructions;
};

struct FolderAiView {
  std::int64_t folder_id = 0;
  std::string folder_name;
  std::string account_email;
  std::string own;
  std::optional<FolderAi> effective;
  std::int64_t inheriting = 0;
};
Json to_json(const FolderAiView& view);

struct FolderAiChange {
  std::int64_t folder_id = 0;
  std::int64_t account_id = 0;
  std::string path;
  std::string current;
  std::string text;
  std::optional<FolderAi> after_removal;
};

Result<std::string> folder_ai_instructions_check(std::string_view text);
Result<std::optional<FolderAiRow>> folder_ai_row_get(store::Connection& conn, std::int64_t folder_id);
Result<std::optional<FolderAi>> folder_ai_instructions_get(store::Connection& conn, std::int64_t folder_id);
Result<std::string> folder_ai_instructions_set(store::Connection& conn, std::int64_t folder_id, std::string_view text);
Result<std::optional<std::int64_t>> folder_parent_id(store::Connection& conn, std::int64_t folder_id);
Result<FolderAiView> folder_ai_view_load(store::Connection& conn, std::int64_t folder_id);
// Reads and checks the arguments of the tool that sets a folder's instructions; writes nothing.
Result<FolderAiChange> folder_ai_instructions_update(store::Connection& conn, const Json& args);

Result<Json> folder_ai_get(store::Store& store, std::int64_t id);
Result<Json> folder_ai_set(App& app, store::Store& store, std::int64_t id, std::string_view text);
Result<Json> folder_ai_for_message(store::Store& store, std::int64_t message_id);

}  // namespace torvelle::folder_roles
