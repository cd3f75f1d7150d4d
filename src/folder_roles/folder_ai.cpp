/*
 * Finds which instruction text applies to a folder, and checks and stores changes to it. New text
 * passes through folder_ai_instructions_check, so the UPDATE and the tool's preview compare
 * normalised text with what is stored. Reading starts at one folder row and climbs by parent path;
 * the view also asks the reverse question, how many folders take their text from this one. The
 * three commands at the end hold the store lock for all their database work and return JSON, while
 * folder_ai_instructions_update hands back a proposed change without writing it.
 */
#include "folder_roles/folder_ai.h"

#include <nlohmann/json.hpp>
#include <set>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "agent_tools/tool_args.h"
#include "folder_roles/folder_exists.h"
#include "i18n/i18n.h"
#include "lib/mail_changed.h"
#include "lib/unicode.h"
#include "runtime/clock.h"
#include "store/sqlite.h"
#include "store/store.h"

namespace torvelle::folder_roles {

namespace {

AppError no_such_folder() { return msg_error("Nie ma takiego folderu.", "No such folder."); }

// White space alone counts as no text, so the walk to the ancestors passes over it.
bool has_text(std::string_view s) { return !unicode::trim(s).empty(); }

}  // namespace

Json to_json(const FolderAi& ai) {
  Json j = Json::object();
  j["folderId"] = ai.folder_id;
  j["sourceId"] = ai.source_id;
  j["sourceName"] = ai.source_name;
  j["sourcePath"] = ai.source_path;
  j["inherited"] = ai.inherited;
  j["text"] = ai.text;
  return j;
}

Json to_json(const FolderAiView& view) {
  Json j = Json::object();
  j["folderId"] = view.folder_id;
  j["folderName"] = view.folder_name;
  j["accountEmail"] = view.account_email;
  j["own"] = view.own;
  // The key stays in the object as null when neither the folder nor an ancestor has text.
  j["effective"] = view.effective ? to_json(*view.effective) : Json();
  j["inheriting"] = view.inheriting;
  return j;
}

// Line ends are unified first, then the ends trimmed, then the characters counted, so the limit
// applies to the text as it will be stored. An empty result is valid and means removal.
Result<std::string> folder_ai_instructions_check(std::string_view text) {
  std::string lf;
  lf.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      lf += '\n';
      // Skipping the LF after a CR keeps one break for the pair: "a\r\nb\rc" becomes "a\nb\nc".
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      lf += text[i];
    }
  }
  std::string out(unicode::trim(lf));
  std::size_t count = 0;
  // next_char moves pos itself. Counting its results measures characters and not bytes: "żółw"
  // counts as 4 although it takes 7 bytes.
  for (std::size_t pos = 0; pos < out.size();) {
    char32_t c = unicode::next_char(out, pos);
    // Tab (9) and line feed (10) are allowed; the other codes below 32 and those from 127 to 159
    // are refused.
    if ((c < 32 && c != 9 && c != 10) || (c >= 127 && c <= 159)) {
      return msg_error("Wskazówki nie mogą zawierać znaków sterujących.",
                       "The instructions can't contain control characters.");
    }
    ++count;
  }
  if (count > kFolderAiMaxChars) {
    return AppError::msg(i18n::trf("Wskazówki są za długie: {count} znaków (najwyżej {MAX_CHARS}).",
                                   "The instructions are too long: {count} characters ({MAX_CHARS} at most).",
                                   {i18n::arg("count", count), i18n::arg("MAX_CHARS", kFolderAiMaxChars)}));
  }
  return out;
}

Result<std::optional<FolderAiRow>> folder_ai_row_get(store::Connection& conn, std::int64_t folder_id) {
  // The extra parentheses keep the commas of the tuple type from splitting the macro argument. A
  // database failure returns here as an error, while a missing folder is an empty optional.
  auto row = TV_TRY((store::query_optional<
                     std::tuple<std::int64_t, std::string, std::string, std::optional<std::string>, std::string>>(
      conn, "SELECT account_id, name, path, parent_path, ai_instructions FROM folders WHERE id = ?1", folder_id)));
  if (!row) return std::optional<FolderAiRow>();
  auto& [account, name, path, parent, text] = *row;
  return std::optional<FolderAiRow>(
      FolderAiRow{account, std::move(name), std::move(path), std::move(parent), std::move(text)});
}

Result<std::optional<FolderAi>> folder_ai_instructions_get(store::Connection& conn, std::int64_t folder_id) {
  auto row = TV_TRY(folder_ai_row_get(conn, folder_id));
  if (!row) return std::optional<FolderAi>();
  if (has_text(row->ai_instructions))
    return std::optional<FolderAi>(FolderAi{folder_id, folder_id, row->name, row->path, false, row->ai_instructions});
  // Starting with the folder's own path also stops a folder that names itself as parent. With A
  // under B and B under A, the walk from A visits B and ends when A comes up again.
  std::set<std::string> visited{row->path};
  std::optional<std::string> parent = row->parent_path;
  while (parent) {
    if (!visited.insert(*parent).second) return std::optional<FolderAi>();  // a cycle of parent paths
    // Parents are linked by path and not by id, and another account may use the same path, so the
    // account has to be part of the lookup.
    auto up =
        TV_TRY((store::query_optional<std::tuple<std::int64_t, std::string, std::optional<std::string>, std::string>>(
            conn, "SELECT id, name, parent_path, ai_instructions FROM folders WHERE account_id = ?1 AND path = ?2",
            row->account_id, *parent)));
    if (!up) return std::optional<FolderAi>();
    auto& [id, name, next, text] = *up;
    // folder_id stays the folder that was asked about; the source fields name the ancestor that
    // holds the text.
    if (has_text(text)) return std::optional<FolderAi>(FolderAi{folder_id, id, name, *parent, true, text});
    parent = next;
  }
  return std::optional<FolderAi>();
}

Result<std::string> folder_ai_instructions_set(store::Connection& conn, std::int64_t folder_id, std::string_view text) {
  std::string normal = TV_TRY(folder_ai_instructions_check(text));
  // SQL works out the right-hand sides from the old row, so the CASE compares the previous text
  // although the same statement replaces it. Saving an identical text keeps the old date.
  int changed = TV_TRY(store::execute(conn,
                                      "UPDATE folders SET ai_instructions_at = CASE WHEN ai_instructions = ?2 "
                                      "THEN ai_instructions_at ELSE ?3 END, ai_instructions = ?2 WHERE id = ?1",
                                      folder_id, normal, runtime::clock().unix_seconds()));
  // SQLite counts a matched row as changed even when its values stay equal, so 0 means that the id
  // has no row and not that the text was the same.
  if (changed == 0) return no_such_folder();
  return normal;
}

// Empty for an unknown folder as well as for one whose parent has no row, so a caller that needs
// to tell these apart must check the folder itself.
Result<std::optional<std::int64_t>> folder_parent_id(store::Connection& conn, std::int64_t folder_id) {
  return store::query_optional<std::int64_t>(
      conn,
      "SELECT p.id FROM folders f JOIN folders p ON p.account_id = f.account_id AND p.path = f.parent_path "
      "WHERE f.id = ?1",
      folder_id);
}

Result<FolderAiView> folder_ai_view_load(store::Connection& conn, std::int64_t folder_id) {
  auto row = TV_TRY(folder_ai_row_get(conn, folder_id));
  if (!row) return no_such_folder();
  FolderAiView view;
  view.folder_id = folder_id;
  view.folder_name = row->name;
  view.own = row->ai_instructions;
  view.account_email =
      TV_TRY(store::query_optional<std::string>(conn, "SELECT email FROM accounts WHERE id = ?1", row->account_id))
          .value_or("");
  view.effective = TV_TRY(folder_ai_instructions_get(conn, folder_id));

  struct Node {
    std::optional<std::string> parent;
    bool own = false;
  };
  using Row = std::tuple<std::string, std::optional<std::string>, bool>;
  // One query loads the account's tree, and the climbs below run in memory. Testing against '' is
  // enough for texts saved by folder_ai_instructions_set, which are already trimmed.
  auto rows = TV_TRY(store::query_all<Row>(
      conn, "SELECT path, parent_path, ai_instructions != '' FROM folders WHERE account_id = ?1", row->account_id));
  std::unordered_map<std::string, Node> by_path;
  for (auto& [path, parent, own] : rows) by_path[path] = Node{parent, own};
  for (const auto& [path, node] : by_path) {
    // A folder with its own text inherits nothing, and the viewed folder does not count itself.
    if (node.own || path == row->path) continue;
    std::optional<std::string> at = node.parent;
    // Climbs until it meets the viewed folder, a gap, or a nearer folder with its own text.
    // Viewing A in A > B > C gives 2, but 0 once B has text, because C then takes B's. The step
    // limit ends a cycle of parent paths. The viewed folder's own text is not tested, so without
    // one the count tells how many folders would inherit from it.
    for (int steps = 0; at && steps <= 64; ++steps) {
      if (*at == row->path) {
        ++view.inheriting;
        break;
      }
      auto it = by_path.find(*at);
      if (it == by_path.end() || it->second.own) break;
      at = it->second.parent;
    }
  }
  return view;
}

Result<FolderAiChange> folder_ai_instructions_update(store::Connection& conn, const Json& args) {
  const auto id_arg = TV_TRY(agent_tools::tool_arg_int(args, "folder_id"));
  if (!id_arg) return agent_tools::tool_error_text("folder_id is required");
  const std::int64_t id = *id_arg;
  const Json* text = agent_tools::tool_arg_lookup(args, "instructions");
  // A missing argument and an empty string are kept apart, because the empty string is the request
  // to remove the text.
  if (text == nullptr) return agent_tools::tool_error_text("instructions is required (empty string removes them)");
  if (!text->is_string()) {
    return agent_tools::tool_error_text("instructions must be a string (empty string removes them)");
  }

  auto folder = store::query_optional<std::tuple<std::int64_t, std::string>>(
      conn, "SELECT account_id, path FROM folders WHERE id = ?1", id);
  if (!folder.ok()) return agent_tools::tool_db_error(folder.error());
  if (!*folder) return agent_tools::tool_error_text("no folder with id " + std::to_string(id) + "; see list_folders");
  auto normal = folder_ai_instructions_check(text->get<std::string>());
  if (!normal.ok()) return agent_tools::tool_error_display(normal.error());
  auto current = folder_exists_check(conn, id);
  if (!current.ok()) return agent_tools::tool_error_display(current.error());
  // A change that would alter nothing is refused, with separate wording for removing text that
  // isn't there.
  if (*normal == *current) {
    if (normal->empty()) return agent_tools::tool_error_text("the folder has no instructions of its own; nothing to remove");
    return agent_tools::tool_error_text("the folder already has exactly these instructions");
  }
  FolderAiChange change{id, std::get<0>(**folder), std::get<1>(**folder), *current, *normal, std::nullopt};
  // The text is still stored at this point, so asking for the folder itself would find what is
  // about to go. The lookup starts at the parent instead, and its result describes the parent:
  // inherited is false when the text is the parent's own.
  if (normal->empty()) {
    auto parent = folder_parent_id(conn, id);
    if (!parent.ok()) return agent_tools::tool_db_error(parent.error());
    if (*parent) {
      auto inherited = folder_ai_instructions_get(conn, **parent);
      if (!inherited.ok()) return agent_tools::tool_error_display(inherited.error());
      change.after_removal = std::move(*inherited);
    }
  }
  return change;
}

Result<Json> folder_ai_get(store::Store& store, std::int64_t id) {
  auto g = TV_TRY(store::store_lock(store));
  return to_json(TV_TRY(folder_ai_view_load(g.conn(), id)));
}

Result<Json> folder_ai_set(App& app, store::Store& store, std::int64_t id, std::string_view text) {
  Json out;
  {
    auto g = TV_TRY(store::store_lock(store));
    // The view is loaded under the same lock as the write, so it shows this change. A failure in
    // either step returns before the event is sent.
    TV_TRY(folder_ai_instructions_set(g.conn(), id, text));
    out = to_json(TV_TRY(folder_ai_view_load(g.conn(), id)));
  }
  emit_mail_changed(app);
  return out;
}

Result<Json> folder_ai_for_message(store::Store& store, std::int64_t message_id) {
  auto g = TV_TRY(store::store_lock(store));
  auto folder =
      TV_TRY(store::query_optional<std::int64_t>(g.conn(), "SELECT folder_id FROM messages WHERE id = ?1", message_id));
  // Null covers both an unknown message and, below, a folder to which no text applies.
  if (!folder) return Json();
  auto ai = TV_TRY(folder_ai_instructions_get(g.conn(), *folder));
  return ai ? to_json(*ai) : Json();
}

}  // namespace torvelle::folder_roles
