// Any bytes as the arguments of an assistant proposal (a JSON object, or else the bytes as text
// under every key), on a small in-memory profile: the preview of every tool of the tool table (and
// of a name it does not have) is built from them in each UI language, with and without a window
// account. A build never crashes or throws, never changes the database (an authorizer stops at
// the first statement that would write to it, a change count backs it up), and every text it
// shows is valid UTF-8, so no clip cuts a character in two.
#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "ai/chat/screen.h"
#include "i18n/i18n.h"
#include "lib/json.h"
#include "lib/unicode.h"
#include "mcp/tools/tool_table.h"
#include "store/sqlite.h"
#include "store/store.h"
#include "support/ticket_profile.h"

namespace {

using namespace torvelle;

void fail(const char* what, std::string_view detail = {}) {
  std::fprintf(stderr, "%s: %.*s\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

// Statements that would change the profile; the temporary schema is the connection's own. A
// temporary trigger on a profile table (the register's domain map keeps three) is also checked as
// an insert into that table's schema, which it does not make.
bool g_temp_trigger = false;
int deny_writes(void*, int action, const char* a1, const char* a2, const char* db, const char*) {
  const std::string_view schema = db ? db : "";
  const bool after_temp_trigger = std::exchange(g_temp_trigger, action == SQLITE_CREATE_TEMP_TRIGGER);
  if (schema == "temp") return SQLITE_OK;
  if (after_temp_trigger && action == SQLITE_INSERT && a1 != nullptr && std::string_view(a1) == "sqlite_master") {
    return SQLITE_OK;
  }
  switch (action) {
    case SQLITE_INSERT:
    case SQLITE_UPDATE:
    case SQLITE_DELETE:
    case SQLITE_CREATE_INDEX:
    case SQLITE_CREATE_TABLE:
    case SQLITE_CREATE_TRIGGER:
    case SQLITE_CREATE_VIEW:
    case SQLITE_DROP_INDEX:
    case SQLITE_DROP_TABLE:
    case SQLITE_DROP_TRIGGER:
    case SQLITE_DROP_VIEW:
    case SQLITE_ALTER_TABLE:
    case SQLITE_REINDEX:
    case SQLITE_ANALYZE:
    case SQLITE_ATTACH:
    case SQLITE_DETACH:
      fail("a preview prepared a write", a1 ? a1 : "");
      break;
    case SQLITE_PRAGMA:
      if (a2 != nullptr) fail("a preview set a pragma", a1 ? a1 : "");
      break;
    default: break;
  }
  return SQLITE_OK;
}

store::Connection& profile() {
  static store::Connection* conn = [] {
    auto c = store::open_store(":memory:");
    if (!c.ok()) fail("open");
    if (!test::ticket_profile_generate(*c, test::TicketProfileSize{.messages = 200, .folders = 5, .tickets = 30,
                                                                    .contacts = 20, .companies = 4, .seed = 5},
                                       1780390800)
             .ok()) {
      fail("generate");
    }
    if (!c->exec("INSERT INTO rules (id, account_id, field, pattern, priority, position) VALUES "
                 "(1, 1, 'from', 'a@b.pl', 2, 1), (2, 1, 'list', '', NULL, 2);"
                 "UPDATE folders SET ticket_policy = 'selected', mode = 'auto' WHERE id = 2")
             .ok()) {
      fail("profile rows");
    }
    auto* out = new store::Connection(std::move(c).value());
    sqlite3_set_authorizer(out->raw(), deny_writes, nullptr);
    return out;
  }();
  return *conn;
}

constexpr std::string_view kTextKeys[] = {
    "name",    "new_name", "email",    "title",  "new_title", "body",  "text",    "task",     "pattern",
    "field",   "status",   "category", "color",  "scope",     "phone", "tax_id",  "address",  "website",
    "role",    "notes",    "shortcut", "instructions", "summary", "why", "next_step", "comment", "work_time",
    "started", "due",      "snoozed_until", "path", "on_close"};
constexpr std::string_view kIdKeys[] = {"ticket_id", "message_id", "connector_id", "rule_id",  "account_id",
                                        "folder_id", "contact_id", "company_id",   "keep_id",  "merge_id",
                                        "priority",  "move_to_folder_id",          "default_priority"};

void check_text(std::string_view what, const std::string& text) {
  if (!unicode::is_valid_utf8(text)) fail("not UTF-8", what);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  store::Connection& conn = profile();
  const std::string_view text(reinterpret_cast<const char*>(data) + 2, size - 2);
  Json args;
  if (auto parsed = json_parse_strict(text); parsed.ok()) {
    args = std::move(parsed).value();
  } else {
    // Bytes that are not JSON still reach every text a preview shows and clips: the input, made
    // valid UTF-8 (each stray byte a three-byte replacement character), under every text key, and
    // its first bytes as the ids.
    const std::string value = unicode::to_valid_utf8(text);
    args = Json::object();
    for (auto key : kTextKeys) args[std::string(key)] = value;
    for (std::size_t i = 0; i < std::size(kIdKeys); ++i) {
      args[std::string(kIdKeys[i])] = i < text.size() ? static_cast<unsigned char>(text[i]) % 40 : 1;
    }
    args["domains"] = Json::array({value});
    args["set_categories"] = Json::array({value});
  }
  static constexpr std::uint8_t kLanguages[] = {i18n::kPolish, i18n::kEnglish, i18n::kGerman};
  i18n::set_ui_language(kLanguages[data[0] % 3]);
  std::optional<std::int64_t> window;
  if (data[1] % 3 != 0) window = data[1] % 3;

  const auto changes = sqlite3_total_changes64(conn.raw());
  auto build = [&](std::string_view name) {
    const chat::ToolCall call{"call-1", std::string(name), args};
    const chat::ActionPreview p = chat::action_preview_build(conn, call, window);
    check_text("title", p.title);
    check_text("label", p.label);
    for (const auto& line : p.details) check_text("detail", line);
    if (p.name != name || p.id != "call-1") fail("the call's name or id changed", name);
  };
  for (const auto& row : mcp::tools::tool_table()) build(row.name);
  build("no_such_tool");
  if (sqlite3_total_changes64(conn.raw()) != changes) fail("a preview changed rows");
  return 0;
}
