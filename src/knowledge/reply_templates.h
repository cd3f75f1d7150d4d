// Reply templates: named, ready-made reply texts in HTML, each belonging to the profile (every
// account) or to one account. An account template whose name key equals a profile template's
// replaces it for that account (an override). Here: the table's record and JSON form, the checks
// of name, shortcut and body, the uniqueness rules, the store operations, the reader of the AI
// tools' arguments, and the six front-end commands.
// Store operations run on a connection the caller holds through the Store lock and never take
// it; the checks are pure. The commands take the lock themselves and announce
// "reply-templates-changed" after releasing it. Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/error.h"
#include "lib/json_fwd.h"
#include "store/sqlite.h"

namespace torvelle::store {
class Store;
}

namespace torvelle::knowledge {

inline constexpr std::size_t kTemplateNameMax = 120;
inline constexpr std::size_t kTemplateShortcutMax = 30;
inline constexpr std::size_t kTemplateBodyMax = 200000;
inline constexpr std::string_view kReplyTemplatesChanged = "reply-templates-changed";

struct ReplyTemplate {
  std::int64_t id = 0;
  std::string name;
  std::string body;
  std::string shortcut;
  std::optional<std::int64_t> account_id;
  std::int64_t position = 0;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  bool operator==(const ReplyTemplate&) const = default;
};

enum class TemplateScope : std::uint8_t { Profile, Account, Override };

struct EffectiveReplyTemplate {
  ReplyTemplate tpl;
  TemplateScope scope = TemplateScope::Profile;
};

struct ReplyTemplateListEntry {
  ReplyTemplate tpl;
  std::optional<std::string> account_email;
  std::int64_t overrides = 0;
};

struct ReplyTemplateArgs {
  std::optional<std::int64_t> account;
  std::optional<ReplyTemplate> existing;
  std::string name;
  std::string body;
  std::string text;
  std::optional<std::string> shortcut;
};

// ---- checks -------------------------------------------------------------------------------
Result<std::string> validate_template_name(std::string_view name);
Result<std::string> validate_reply_template_shortcut(std::string_view shortcut);
Result<std::string> reply_template_body_check(std::string_view body);
Status reply_template_check_unique(store::Connection& conn, std::optional<std::int64_t> account, std::string_view name,
                                   std::string_view shortcut, std::optional<std::int64_t> exclude);

// ---- store --------------------------------------------------------------------------------
Result<ReplyTemplate> reply_template_get(store::Connection& conn, std::int64_t id);
Result<std::optional<ReplyTemplate>> reply_template_find_by_name_key(store::Connection& conn,
                                                                     std::optional<std::int64_t> account,
                                                                     std::string_view name);
Result<std::int64_t> reply_template_insert_row(store::Connection& conn, std::optional<std::int64_t> account,
                                               std::string_view name, std::string_view body, std::string_view shortcut);
Result<ReplyTemplate> reply_template_update_row(store::Connection& conn, std::int64_t id,
                                                std::optional<std::string_view> name, std::string_view body,
                                                std::optional<std::string_view> shortcut);
Result<std::int64_t> reply_template_next_position(store::Connection& conn, std::optional<std::int64_t> account);
Result<std::vector<ReplyTemplate>> reply_templates_scope_load(store::Connection& conn,
                                                              std::optional<std::int64_t> account);
Result<std::vector<EffectiveReplyTemplate>> reply_templates_effective_load(store::Connection& conn,
                                                                           std::optional<std::int64_t> account);
Result<std::vector<ReplyTemplateListEntry>> reply_templates_list_load(store::Connection& conn);

// The arguments of the AI tools that save a template; failures are tool error texts.
Result<ReplyTemplateArgs> reply_template_args_parse(store::Connection& conn, const Json& args);
// Plain text as template HTML: paragraphs at blank lines, line feeds as "<br>", escaped.
std::string template_text_to_html(std::string_view text);

Json reply_template_json(const ReplyTemplate& t);
Json template_scope_entry(const EffectiveReplyTemplate& e);
Json to_json(const ReplyTemplateListEntry& e);

// ---- commands -----------------------------------------------------------------------------
Result<Json> reply_templates_list(store::Store& store);
Result<Json> reply_templates_effective(store::Store& store, std::optional<std::int64_t> account_id);
Result<Json> reply_template_create(store::Store& store, std::optional<std::int64_t> account_id, std::string name,
                                   std::string body, std::string shortcut);
Result<Json> reply_template_update(store::Store& store, std::int64_t id, std::string name, std::string body,
                                   std::string shortcut);
Status reply_template_delete(store::Store& store, std::int64_t id);
Status reply_templates_reorder(store::Store& store, std::optional<std::int64_t> account_id,
                               std::vector<std::int64_t> ids);

}  // namespace torvelle::knowledge
