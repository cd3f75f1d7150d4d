/*
 * Describes the saving of a reply template from the arguments after parsing, not from the raw
 * JSON. Scope comes first, then the shortcut if there is something to say, then the text: one
 * version for a new template, two for a changed one. Whether the parser found an existing template
 * decides between adding and changing. For a profile template, a last query counts the account
 * versions that the change won't reach.
 */
#include "ai/chat/preview_templates.h"

#include <cstdint>

#include <nlohmann/json.hpp>

#include "agent_tools/tool_json.h"
#include "ai/chat/preview_labels.h"
#include "ai/chat/tools.h"
#include "knowledge/reply_templates.h"
#include "i18n/i18n.h"
#include "lib/name_key.h"
#include "lib/unicode.h"
#include "mime/html_to_text.h"
#include "store/sqlite.h"

namespace torvelle::chat {

namespace {

std::string template_scope_line(store::Connection& conn, const knowledge::ReplyTemplateArgs& t) {
  if (!t.account) return i18n::tr("Zakres: profil (wszystkie konta)", "Scope: profile (all accounts)");
  const std::string account = account_label(conn, t.account);
  auto profile = knowledge::reply_template_find_by_name_key(conn, std::nullopt, t.name);
  // Two tests are needed: ok() says the lookup worked, has_value() that a profile template was
  // found. If either is false, the plain scope line is used.
  if (profile.ok() && profile->has_value()) {
    return i18n::trf("Zakres: tylko konto {} (zastępuje na nim gotową odpowiedź profilu o tej nazwie)",
                     "Scope: account {} only (replaces the profile reply template with this name there)",
                     {i18n::FmtArg(account)});
  }
  return i18n::trf("Zakres: tylko konto {}", "Scope: account {} only", {i18n::FmtArg(account)});
}

// At most one line on what the save does to the shortcut; none when there is none before or
// after.
std::optional<std::string> template_shortcut_line(const knowledge::ReplyTemplateArgs& t) {
  // An empty `old` covers both a new template and an existing one without a shortcut.
  const std::string old = t.existing ? t.existing->shortcut : std::string();
  const auto unchanged = [&] {
    return pair_text("Skrót: /{} (bez zmian)", "Shortcut: /{old_shortcut} (unchanged)", {{"old_shortcut", old}});
  };
  // An absent shortcut means keep, an empty one means remove. With old "abc": absent gives "/abc
  // (unchanged)", "" gives the removal line, "abc" gives unchanged again and "xyz" gives "/xyz".
  if (!t.shortcut) {
    if (old.empty()) return std::nullopt;
    return unchanged();
  }
  // Must come before the comparison with `old`; otherwise two empty shortcuts would count as equal
  // and print a bare "/" as unchanged.
  if (t.shortcut->empty()) {
    if (old.empty()) return std::nullopt;
    return pair_text("Skrót /{} zostanie usunięty", "The shortcut /{old_shortcut} will be removed",
                     {{"old_shortcut", old}});
  }
  if (*t.shortcut == old) return unchanged();
  return pair_text("Skrót: /{}", "Shortcut: /{s}", {{"s", *t.shortcut}});
}

}  // namespace

std::string reply_template_preview(store::Connection& conn, const Json& args, std::vector<std::string>& details) {
  auto parsed = knowledge::reply_template_args_parse(conn, args);
  if (!parsed.ok()) {
    // Replaces the contents of `details`, unlike the lines below, which append.
    details = tool_args_lines(args);
    return i18n::trf("Wykonać: {}", "Run: {}", {i18n::FmtArg(tool_label("save_reply_template"))});
  }
  const knowledge::ReplyTemplateArgs& t = *parsed;
  details.push_back(template_scope_line(conn, t));
  if (auto line = template_shortcut_line(t)) details.push_back(std::move(*line));
  const std::string name = agent_tools::tool_text_clip(t.name, 120);

  if (!t.existing) {
    details.push_back(i18n::trf("Treść: „{}”", "Text: “{}”", {i18n::FmtArg(t.text)}));
    details.push_back(i18n::tr("Pola w nawiasach {…} uzupełnią się przy wstawianiu do odpowiedzi",
                               "Fields in braces {…} are filled in when inserted into a reply"));
    return pair_text("Dodać gotową odpowiedź „{}”", "Add the reply template “{name}”", {{"name", name}});
  }

  // The stored body is HTML, so it is turned into trimmed text to be readable next to the new
  // text. Copying into a std::string within the same statement keeps the result valid even if trim
  // returns a view of the temporary.
  const std::string before = std::string(unicode::trim(mime::html_to_text(t.existing->body)));
  details.push_back(i18n::trf("Treść przed: „{}”", "Text before: “{}”",
                              {i18n::FmtArg(agent_tools::tool_text_clip(before, 600))}));
  details.push_back(i18n::trf("Treść po: „{}”", "Text after: “{}”", {i18n::FmtArg(t.text)}));
  if (!t.account) {
    // Matches on the name key, not the name as typed, and skips profile rows by requiring an
    // account. If the count fails, the line is simply left out.
    auto overrides = store::query_one<std::int64_t>(
        conn, "SELECT count(*) FROM reply_templates WHERE account_id IS NOT NULL AND name_key = ?1",
        unicode::name_key(t.name));
    if (overrides.ok() && *overrides > 0) {
      details.push_back(pair_text("Na kontach z własną wersją tej odpowiedzi ({}) dalej obowiązuje ich wersja",
                                  "Accounts with their own version of this template ({overrides}) keep using it",
                                  {{"overrides", std::to_string(*overrides)}}));
    }
  }
  return pair_text("Zmienić gotową odpowiedź „{}”", "Change the reply template “{name}”", {{"name", name}});
}

}  // namespace torvelle::chat
