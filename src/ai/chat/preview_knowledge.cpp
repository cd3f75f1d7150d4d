/*
 * Turns a proposed change to a knowledge base entry or to a folder's AI instructions into a title
 * and detail lines in the UI language. knowledge_preview picks the branch by tool name; the branch
 * has the arguments checked and resolved against the database, then words the result: scope first,
 * then old and new text, then what applies afterwards. Arguments that fail this check end in a
 * shared fallback that lists them as given. A failed side lookup just leaves out a hint.
 */
#include "ai/chat/preview_knowledge.h"

#include <cstdint>
#include <optional>

#include <nlohmann/json.hpp>

#include "agent_tools/tool_json.h"
#include "ai/chat/preview_labels.h"
#include "ai/chat/tools.h"
#include "knowledge/knowledge.h"
#include "folder_roles/folder_ai.h"
#include "i18n/i18n.h"
#include "lib/name_key.h"
#include "store/sqlite.h"

namespace torvelle::chat {

namespace {

using agent_tools::tool_text_clip;

// Assigns to details instead of appending, so lines put there earlier are lost. Both callers reach
// this before they add a line of their own, and a caller that turned to it later would drop its
// own lines.
std::string knowledge_run_fallback(std::string_view name, const Json& args, std::vector<std::string>& details) {
  details = tool_args_lines(args);
  return i18n::trf("Wykonać: {}", "Run: {}", {i18n::FmtArg(tool_label(name))});
}

// The accounts that have their own entry with this title; a failed count counts none.
std::int64_t knowledge_override_count(store::Connection& conn, std::string_view title) {
  // title_key is compared with unicode::name_key of the title, so the key in the table has to be
  // built the same way for a match. The account_id condition keeps the profile entry itself out of
  // the count.
  auto n = store::query_one<std::int64_t>(
      conn, "SELECT count(*) FROM knowledge WHERE account_id IS NOT NULL AND title_key = ?1", unicode::name_key(title));
  return n.ok() ? *n : 0;
}

// std::nullopt as the account asks for the profile entry. A failed lookup reads as no entry, and
// the preview then words the scope without the hint that a profile entry is replaced.
bool knowledge_profile_has(store::Connection& conn, std::string_view title) {
  auto found = knowledge::knowledge_find_by_title_key(conn, std::nullopt, title);
  return found.ok() && found->has_value();
}

std::string knowledge_entry_preview(store::Connection& conn, std::string_view name, const Json& args,
                                    std::vector<std::string>& details) {
  const bool save = name == "save_knowledge";
  auto parsed = knowledge::knowledge_args_parse(conn, args, save);
  if (!parsed.ok()) return knowledge_run_fallback(name, args, details);
  const knowledge::KnowledgeArgs& k = *parsed;

  // At most one of these two is filled: a profile entry counts the accounts that override it, an
  // account entry asks whether a profile entry lies beneath. An account entry thus keeps overrides
  // at 0 and skips the override lines further down.
  std::int64_t overrides = 0;
  bool profile_entry = false;
  if (!k.account) {
    overrides = knowledge_override_count(conn, k.title);
    details.push_back(i18n::tr("Zakres: profil (wszystkie konta)", "Scope: profile (all accounts)"));
  } else {
    profile_entry = knowledge_profile_has(conn, k.title);
    const std::string account = account_label(conn, k.account);
    details.push_back(profile_entry ? i18n::trf("Zakres: tylko konto {} (zastępuje na nim wpis profilu o tym tytule)",
                                                "Scope: account {} only (replaces the profile entry with this title "
                                                "there)",
                                                {i18n::FmtArg(account)})
                                    : i18n::trf("Zakres: tylko konto {}", "Scope: account {} only",
                                                {i18n::FmtArg(account)}));
  }
  // The clipped title is for display; the lookups above take the full k.title, as a cut one could
  // give another key.
  const std::string title = tool_text_clip(k.title, 120);
  const std::string count = std::to_string(overrides);

  if (save) {
    std::string heading;
    if (k.existing) {
      if (k.new_title) {
        details.push_back(i18n::trf("Tytuł: „{}” → „{}”", "Title: “{}” → “{}”",
                                    {i18n::FmtArg(tool_text_clip(k.existing->title, 120)),
                                     i18n::FmtArg(tool_text_clip(*k.new_title, 120))}));
      }
      // Three cases: no body argument gives no line about the text, an equal body says it is
      // unchanged, a different one shows both. The old text is cut to 600 characters while the new
      // one goes in whole, so a new text of 2000 characters can be read in full before it is
      // approved.
      if (k.body && *k.body != k.existing->body) {
        details.push_back(i18n::trf("Treść przed: „{}”", "Text before: “{}”",
                                    {i18n::FmtArg(tool_text_clip(k.existing->body, 600))}));
        details.push_back(pair_text("Treść po: „{}”", "Text after: “{body}”", {{"body", *k.body}}));
      } else if (k.body) {
        details.push_back(i18n::tr("Treść bez zmian", "Text unchanged"));
      }
      heading = pair_text("Zmienić wpis bazy wiedzy „{}”", "Change the knowledge base entry “{title}”",
                          {{"title", title}});
    } else {
      details.push_back(i18n::trf("Treść: „{}”", "Text: “{}”", {i18n::FmtArg(k.body.value_or(""))}));
      heading = pair_text("Zapisać w bazie wiedzy nowy wpis „{}”", "Save a new knowledge base entry “{title}”",
                          {{"title", title}});
    }
    if (overrides >= 1) {
      details.push_back(pair_text("Na kontach z własnym wpisem o tym tytule ({}) dalej obowiązuje ich wpis",
                                  "Accounts with their own entry with this title ({overrides}) keep using it",
                                  {{"overrides", count}}));
    }
    return heading;
  }

  if (k.existing) {
    details.push_back(
        i18n::trf("Treść: „{}”", "Text: “{}”", {i18n::FmtArg(tool_text_clip(k.existing->body, 600))}));
  }
  if (k.account) {
    details.push_back(profile_entry ? i18n::tr("Po usunięciu na tym koncie znów obowiązuje wpis profilu o tym tytule",
                                               "After deletion, the profile entry with this title applies to this "
                                               "account again")
                                    : i18n::tr("Wpis zniknie z tego konta", "The entry will be removed from this account"));
  } else {
    details.push_back(i18n::tr("Wpis zniknie dla wszystkich kont", "The entry will be removed for all accounts"));
    if (overrides >= 1) {
      details.push_back(pair_text("Konta z własnym wpisem o tym tytule zachowają go ({})",
                                  "Accounts with their own entry with this title keep it ({overrides})",
                                  {{"overrides", count}}));
    }
  }
  details.push_back(i18n::tr("Tego nie da się cofnąć", "This can't be undone"));
  return pair_text("Usunąć z bazy wiedzy wpis „{}”", "Delete the knowledge base entry “{title}”", {{"title", title}});
}

// The plan's texts choose the wording: current empty and text set is Set, both set is Change, text
// empty is Delete. The title is returned from inside the branch for a new text, so the code after
// it deals with removal alone.
std::string folder_instructions_preview(store::Connection& conn, const Json& args, std::vector<std::string>& details) {
  auto planned = folder_roles::folder_ai_instructions_update(conn, args);
  if (!planned.ok()) return knowledge_run_fallback("set_folder_ai_instructions", args, details);
  const folder_roles::FolderAiChange& c = *planned;
  const std::string folder = tool_text_clip(c.path, 120);

  details.push_back(i18n::trf("Konto: {}", "Account: {}", {i18n::FmtArg(account_label(conn, c.account_id))}));
  details.push_back(pair_text("Folder: „{}”", "Folder: “{folder}”", {{"folder", folder}}));
  if (!c.current.empty()) {
    details.push_back(i18n::trf("Wskazówki przed: „{}”", "Instructions before: “{}”",
                                {i18n::FmtArg(tool_text_clip(c.current, 600))}));
  }
  if (!c.text.empty()) {
    details.push_back(i18n::trf("Wskazówki po: „{}”", "Instructions after: “{}”", {i18n::FmtArg(c.text)}));
    details.push_back(i18n::tr("Obowiązują przy propozycjach odpowiedzi i w asystencie dla poczty z tego folderu oraz "
                               "jego podfolderów bez własnych wskazówek",
                               "They apply to reply suggestions and the assistant for mail in this folder and its "
                               "subfolders without their own instructions"));
    details.push_back(i18n::tr("Trafiają do dostawcy AI razem z zapytaniem",
                               "They are sent to the AI provider with the request"));
    if (c.current.empty()) {
      return pair_text("Ustawić wskazówki AI folderu „{}”", "Set the AI instructions of the folder “{folder}”",
                       {{"folder", folder}});
    }
    return pair_text("Zmienić wskazówki AI folderu „{}”", "Change the AI instructions of the folder “{folder}”",
                     {{"folder", folder}});
  }
  // after_removal tells which folder's instructions take over once the folder's own are gone;
  // without a value nothing is inherited.
  if (c.after_removal) {
    details.push_back(i18n::trf("Po usunięciu folder bierze wskazówki z folderu nadrzędnego „{}”",
                                "After deletion, the folder uses the instructions of the parent folder “{}”",
                                {i18n::FmtArg(tool_text_clip(c.after_removal->source_path, 120))}));
  } else {
    details.push_back(
        i18n::tr("Po usunięciu folder nie ma wskazówek AI", "After deletion, the folder has no AI instructions"));
  }
  return pair_text("Usunąć wskazówki AI folderu „{}”", "Delete the AI instructions of the folder “{folder}”",
                   {{"folder", folder}});
}

}  // namespace

// A name added here also needs a branch in knowledge_preview: without one it falls through to
// knowledge_entry_preview and is worded as a deletion.
bool knowledge_preview_handles(std::string_view name) {
  return name == "save_knowledge" || name == "delete_knowledge" || name == "set_folder_ai_instructions";
}

std::string knowledge_preview(store::Connection& conn, std::string_view name, const Json& args,
                              std::vector<std::string>& details) {
  if (name == "set_folder_ai_instructions") return folder_instructions_preview(conn, args, details);
  return knowledge_entry_preview(conn, name, args, details);
}

}  // namespace torvelle::chat
