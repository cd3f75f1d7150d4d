/*
 * Answers the agent tools for mail categories, folder AI instructions, knowledge entries and reply
 * templates. Each handler first takes the Store lock through the host, since reading the arguments
 * can already need the database, and holds it until it returns. Failures of the argument readers
 * are passed on by TV_TRY, while failures of the database calls made by the handlers go through
 * tool_error_display. Saving handlers build their answer from what the write returned, not from
 * the arguments. The two handlers that return long texts limit the total with a TextBudget.
 */
#include "mcp/tools/settings_tools.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "agent_tools/tool_args.h"
#include "knowledge/knowledge.h"
#include "knowledge/reply_templates.h"
#include "folder_roles/folder_ai.h"
#include "lib/json.h"
#include "lib/name_key.h"
#include "lib/unicode.h"
#include "mail/category_tools.h"
#include "mail/mail_categories.h"
#include "mcp/tools/dispatch.h"
#include "mime/html_to_text.h"
#include "store/sqlite.h"
#include "store/store.h"

namespace torvelle::mcp::tools {

// The agent-tool kit (argument readers, errors, JSON forms) is the tools' own vocabulary.
using namespace agent_tools;

namespace {

// Takes text from a budget of characters: the whole text while it fits, else its first
// budget-many characters and "…", leaving the budget empty.
struct TextBudget {
  // Counted in characters as unicode::char_count sees them, not in bytes.
  std::size_t left;
  // Stays true once any text has been cut, whereas was_cut in take speaks of the current text
  // alone.
  bool cut = false;
  // With left at 10, a text of 7 characters passes whole and leaves 3; a following text of 5 comes
  // back as its first 3 characters and the ellipsis, which is not charged, and left becomes 0. A
  // text that fits exactly also empties the budget but does not set cut, so callers must notice
  // for themselves when items remain after it.
  std::string take(std::string_view text, bool& was_cut) {
    const std::size_t n = unicode::char_count(text);
    was_cut = n > left;
    if (!was_cut) {
      left -= n;
      return std::string(text);
    }
    std::string out(unicode::cut_chars(text, left));
    out += "…";
    left = 0;
    cut = true;
    return out;
  }
};

// An optional query: trimmed, none when that leaves nothing.
Result<std::optional<std::string>> query_arg(const Json& args) {
  auto q = TV_TRY(tool_arg_str(args, "query", 200));
  if (!q) return q;
  std::string trimmed(unicode::trim(*q));
  // A query of white space alone counts as not given: read_knowledge_tool then needs titles, and
  // list_reply_templates_tool does not filter.
  if (trimmed.empty()) return std::optional<std::string>{};
  return std::optional<std::string>(std::move(trimmed));
}

// An optional account_id that must name an account.
Result<std::optional<std::int64_t>> account_arg(store::Connection& conn, const Json& args) {
  auto id = TV_TRY(tool_arg_int(args, "account_id"));
  // An unknown account ends the call here, before anything is loaded. Without an account_id
  // nothing is checked and the empty optional goes on to the loaders.
  if (id) TV_TRY(account_exists_check(conn, *id));
  return id;
}

// An absent id becomes an explicit null, so the answers carry the account_id key in either case.
Json nullable_id(const std::optional<std::int64_t>& id) { return id ? Json(*id) : Json(nullptr); }

// The switch has no default, so a compiler can warn about an enumerator without a case; a value
// that matches none is reported as "profile". Override has a longer word than its enumerator,
// which matters to whoever compares the output.
std::string_view template_scope_word(knowledge::TemplateScope scope) {
  switch (scope) {
    case knowledge::TemplateScope::Profile: return "profile";
    case knowledge::TemplateScope::Account: return "account";
    case knowledge::TemplateScope::Override: return "account_override";
  }
  return "profile";
}

}  // namespace

// ---- mail categories ----------------------------------------------------------------------

Result<Json> list_mail_categories_tool(ToolHost& host, store::Store&, const Json&) {
  // The guard is a named local because the lock and the connection are needed until the answer is
  // built; a temporary would release the lock at the end of this statement.
  auto guard = TV_TRY(host.store_lock());
  auto all = mail_categories::mail_categories_with_counts(guard.conn());
  if (!all.ok()) return tool_error_display(all.error());
  Json list = Json::array();
  for (const auto& c : *all) list.push_back(mail_categories::mail_category_tool_json(c));
  return Json{{"categories", std::move(list)}};
}

Result<Json> create_mail_category_tool(ToolHost& host, store::Store&, const Json& args) {
  auto guard = TV_TRY(host.store_lock());
  store::Connection& conn = guard.conn();
  const auto name = TV_TRY(tool_arg_str(args, "name", 200));
  if (!name) return tool_error_text("name is required");
  const auto color = TV_TRY(tool_arg_str(args, "color", 20));
  // This view points into color, which must therefore outlive the insert. It stays empty when no
  // color was given.
  std::optional<std::string_view> color_view;
  if (color) color_view = *color;
  auto id = mail_categories::mail_category_insert(conn, *name, color_view);
  if (!id.ok()) return tool_error_display(id.error());
  // Reading the row back by its new id lets the answer show the category as stored, including
  // whatever the insert filled in.
  auto category = mail_categories::mail_category_get(conn, *id);
  if (!category.ok()) return tool_error_display(category.error());
  return Json{{"category", mail_categories::mail_category_tool_json(*category)}, {"created", true}};
}

Result<Json> update_mail_category_tool(ToolHost& host, store::Store&, const Json& args) {
  auto guard = TV_TRY(host.store_lock());
  store::Connection& conn = guard.conn();
  const auto category = TV_TRY(mail_categories::mail_category_args_parse(conn, args));
  mail_categories::CategoryPatch patch;
  // The key is looked up directly because absent and null mean different things. Absent leaves
  // patch.color unset, so the color is no part of the change; a string sets it; null asks for no
  // color.
  if (const Json* color = json_find(args, "color")) {
    if (color->is_string()) {
      patch.color.emplace(color->get<std::string>());
    } else if (color->is_null()) {
      // Sets the outer optional with an empty inner one. Assigning std::nullopt to patch.color
      // would clear the outer one instead and make the request look as if no color had been given.
      patch.color.emplace(std::nullopt);
    } else {
      return tool_error_text("color must be a color name or null");
    }
  }
  patch.name = TV_TRY(tool_arg_str(args, "new_name", 200));
  // A null color has set the outer optional, so it is enough of a change by itself; only a call
  // with neither change is refused.
  if (!patch.name && !patch.color) return tool_error_text("give new_name and/or color");
  auto changed = mail_categories::mail_category_update_row(conn, category.id, patch);
  if (!changed.ok()) return tool_error_display(changed.error());
  return Json{{"category", mail_categories::mail_category_tool_json(*changed)}, {"updated", true}};
}

Result<Json> delete_mail_category_tool(ToolHost& host, store::Store&, const Json& args) {
  auto guard = TV_TRY(host.store_lock());
  store::Connection& conn = guard.conn();
  const auto category = TV_TRY(mail_categories::mail_category_args_parse(conn, args));
  // The uses in rules must be read before the delete, because once the category is gone they can
  // no longer be found through its id.
  auto rules = mail_categories::mail_category_rule_uses(conn, category.id);
  if (!rules.ok()) return tool_error_display(rules.error());
  auto messages = mail_categories::mail_category_delete_row(conn, category.id);
  if (!messages.ok()) return tool_error_display(messages.error());
  return Json{{"deleted", true},
              {"name", category.name},
              {"removed_from_messages", *messages},
              {"removed_from_rules", *rules}};
}

// ---- folder AI instructions ---------------------------------------------------------------

Result<Json> set_folder_ai_instructions_tool(ToolHost& host, store::Store&, const Json& args) {
  auto guard = TV_TRY(host.store_lock());
  store::Connection& conn = guard.conn();
  const auto change = TV_TRY(folder_roles::folder_ai_instructions_update(conn, args));
  auto stored = folder_roles::folder_ai_instructions_set(conn, change.folder_id, change.text);
  if (!stored.ok()) return tool_error_display(stored.error());
  // Looked up again after the write, because the instructions in force need not come from the
  // folder just changed. The answer names their source path, or null when none are in force.
  auto effective = folder_roles::folder_ai_instructions_get(conn, change.folder_id);
  if (!effective.ok()) return tool_error_display(effective.error());
  Json out = Json::object();
  // Counts the text that the write returned, not the argument, so the number fits what was saved.
  out["chars"] = unicode::char_count(*stored);
  out["effective_from"] = *effective ? Json((*effective)->source_path) : Json(nullptr);
  out["folder_id"] = change.folder_id;
  out["path"] = change.path;
  // Says that the stored text is now empty, not that there was some text before.
  out["removed"] = stored->empty();
  out["saved"] = true;
  return out;
}

// ---- knowledge ----------------------------------------------------------------------------

Result<Json> list_knowledge_tool(ToolHost& host, store::Store&, const Json& args) {
  auto guard = TV_TRY(host.store_lock());
  store::Connection& conn = guard.conn();
  const auto account = TV_TRY(account_arg(conn, args));
  auto items = knowledge::knowledge_effective_list(conn, account);
  if (!items.ok()) return tool_error_display(items.error());
  Json entries = Json::array();
  for (const auto& item : *items) entries.push_back(knowledge::knowledge_item_json(item));
  // The note tells the agent which scope it is looking at, since a list without an account leaves
  // out what a single account adds or replaces.
  return Json{{"account_id", nullable_id(account)},
              {"entries", std::move(entries)},
              {"note", account ? "Entries in force for this account."
                               : "Profile entries only (shared by all accounts); pass account_id for one "
                                 "account's entries in force."}};
}

// Gathers entries in two passes, first by title in the order asked and then by query in the order
// of the search, and spends one text budget on them in that order. When the budget runs short,
// entries asked for by title thus come before mere search hits.
Result<Json> read_knowledge_tool(ToolHost& host, store::Store&, const Json& args) {
  auto guard = TV_TRY(host.store_lock());
  store::Connection& conn = guard.conn();
  const auto account = TV_TRY(account_arg(conn, args));
  const auto titles = TV_TRY(tool_arg_str_list(args, "titles", 20, 200));
  const auto query = TV_TRY(query_arg(args));
  // An empty titles list counts as not given, so it needs a query beside it.
  if ((!titles || titles->empty()) && !query) return tool_error_text("give titles and/or query");

  auto loaded = knowledge::knowledge_effective_list(conn, account);
  if (!loaded.ok()) return tool_error_display(loaded.error());
  const auto& items = *loaded;
  // Holds pointers into the loaded list, which must not be changed or moved until the entries have
  // been written out.
  std::vector<const knowledge::KnowledgeInForce*> selected;
  // Repeats are recognised by address, not by content, so an entry found by title and again by the
  // query is listed once. This relies on knowledge_search returning pointers into the same items.
  auto select = [&](const knowledge::KnowledgeInForce* item) {
    if (std::find(selected.begin(), selected.end(), item) == selected.end()) selected.push_back(item);
  };
  Json missing = Json::array();
  for (const auto& title : titles.value_or(std::vector<std::string>{})) {
    // Both sides are compared by their name_key, so the asked title need not be spelled exactly
    // like the stored one.
    const std::string key = unicode::name_key(title);
    const knowledge::KnowledgeInForce* found = nullptr;
    for (const auto& item : items) {
      if (unicode::name_key(item.entry.title) != key) continue;
      if (std::find(selected.begin(), selected.end(), &item) != selected.end()) continue;
      found = &item;
      break;
    }
    if (found != nullptr) {
      select(found);
    } else {
      missing.push_back(title);
    }
  }
  if (query) {
    for (const auto* item : knowledge::knowledge_search(items, *query)) select(item);
  }

  TextBudget budget{kKnowledgeReadBudget};
  bool truncated = false;
  Json entries = Json::array();
  for (const auto* item : selected) {
    // Tested before an entry is built, so that entries with no room left are dropped and not
    // listed with a bare ellipsis. It runs only when an item remains, so a last body that fits
    // exactly does not count as truncation.
    if (budget.left == 0) {
      truncated = true;
      break;
    }
    Json entry = knowledge::knowledge_item_json(*item);
    bool cut = false;
    entry["body"] = budget.take(item->entry.body, cut);
    // A cut empties the budget and the next pass stops, so at most one entry carries this mark,
    // and it is the last one.
    if (cut) entry["body_truncated"] = true;
    entries.push_back(std::move(entry));
  }
  // Joins the two ways of losing text: whole entries left out, and a body cut short.
  truncated = truncated || budget.cut;
  return Json{{"account_id", nullable_id(account)},
              {"entries", std::move(entries)},
              {"missing_titles", std::move(missing)},
              {"truncated", truncated}};
}

Result<Json> save_knowledge_tool(ToolHost& host, store::Store&, const Json& args) {
  auto guard = TV_TRY(host.store_lock());
  store::Connection& conn = guard.conn();
  const auto parsed = TV_TRY(knowledge::knowledge_args_parse(conn, args, true));
  // Update and insert share one result type, so a single check below covers both. TV_TRY inside
  // the lambda leaves only the lambda, which brings a failed insert to tool_error_display as well.
  auto write = [&]() -> Result<knowledge::KnowledgeEntry> {
    if (parsed.existing) {
      // The views stay empty for fields that were not given, which keeps "not given" apart from an
      // empty text. They point into parsed, which outlives the call.
      std::optional<std::string_view> title, body;
      if (parsed.new_title) title = *parsed.new_title;
      if (parsed.body) body = *parsed.body;
      return knowledge::knowledge_update_row(conn, parsed.existing->id, title, body);
    }
    const std::int64_t id = TV_TRY(knowledge::knowledge_insert_row(conn, parsed.account, parsed.title, *parsed.body));
    return knowledge::knowledge_get(conn, id);
  };
  auto saved = write();
  if (!saved.ok()) return tool_error_display(saved.error());
  bool overrides = false;
  // Only an entry of an account can override one of the profile. The lookup uses the saved title,
  // so after a rename the new title decides.
  if (parsed.account) {
    auto profile = knowledge::knowledge_find_by_title_key(conn, std::nullopt, saved->title);
    if (!profile.ok()) return tool_error_display(profile.error());
    overrides = profile->has_value();
  }
  Json entry = Json::object();
  entry["account_id"] = nullable_id(saved->account_id);
  entry["chars"] = unicode::char_count(saved->body);
  entry["id"] = saved->id;
  entry["title"] = saved->title;
  return Json{{"created", !parsed.existing.has_value()},
              {"entry", std::move(entry)},
              {"overrides_profile_entry", overrides},
              {"saved", true}};
}

Result<Json> delete_knowledge_tool(ToolHost& host, store::Store&, const Json& args) {
  auto guard = TV_TRY(host.store_lock());
  store::Connection& conn = guard.conn();
  // With false as its last argument the parse has to yield an existing entry whenever it succeeds,
  // since the delete takes the id straight from it.
  const auto parsed = TV_TRY(knowledge::knowledge_args_parse(conn, args, false));
  auto deleted = knowledge::knowledge_delete_row(conn, parsed.existing->id);
  if (!deleted.ok()) return tool_error_display(deleted.error());
  bool applies_again = false;
  // The deleted entry may have covered a profile entry with the same title key. The title comes
  // from what the delete returned, as the row itself is gone.
  if (parsed.account) {
    auto profile = knowledge::knowledge_find_by_title_key(conn, std::nullopt, deleted->title);
    if (!profile.ok()) return tool_error_display(profile.error());
    applies_again = profile->has_value();
  }
  return Json{{"account_id", nullable_id(deleted->account_id)},
              {"deleted", true},
              {"profile_entry_applies_again", applies_again},
              {"title", deleted->title}};
}

// ---- reply templates ----------------------------------------------------------------------

Result<Json> list_reply_templates_tool(ToolHost& host, store::Store&, const Json& args) {
  auto guard = TV_TRY(host.store_lock());
  store::Connection& conn = guard.conn();
  const auto account = TV_TRY(account_arg(conn, args));
  const auto query = TV_TRY(query_arg(args));
  std::vector<std::string_view> words;
  // The words are views into this string, so it is declared outside the if to keep them valid
  // throughout the loop.
  std::string lowered;
  if (query) {
    lowered = unicode::to_lower(*query);
    words = unicode::white_space_words(lowered);
  }
  auto loaded = knowledge::reply_templates_effective_load(conn, account);
  if (!loaded.ok()) return tool_error_display(loaded.error());

  TextBudget budget{kTemplateListBudget};
  bool truncated = false;
  Json templates = Json::array();
  for (const auto& e : *loaded) {
    // Search and budget work on the plain text, so markup in the body neither matches a word nor
    // uses up characters.
    const std::string text(unicode::trim(mime::html_to_text(e.tpl.body)));
    if (!words.empty()) {
      // The line break keeps a word from matching across the end of the name and the start of the
      // text; the words were split at white space and cannot contain it.
      const std::string haystack = unicode::to_lower(e.tpl.name) + "\n" + unicode::to_lower(text);
      bool all = true;
      // Each word must occur somewhere, in any order and also inside longer words: "pol ref" finds
      // "Refund policy".
      for (auto w : words) all = all && haystack.find(w) != std::string::npos;
      if (!all) continue;
    }
    // Placed after the filter, so truncated is set only when a further matching template is left
    // out, not for one that the query would have skipped.
    if (budget.left == 0) {
      truncated = true;
      break;
    }
    // Needed by take but not reported for the single template; a cut shows in the common truncated
    // flag through budget.cut.
    bool cut = false;
    Json item = Json::object();
    item["id"] = e.tpl.id;
    item["name"] = e.tpl.name;
    item["scope"] = template_scope_word(e.scope);
    item["shortcut"] = e.tpl.shortcut;
    item["text"] = budget.take(text, cut);
    templates.push_back(std::move(item));
  }
  truncated = truncated || budget.cut;
  return Json{{"account_id", nullable_id(account)}, {"templates", std::move(templates)}, {"truncated", truncated}};
}

Result<Json> save_reply_template_tool(ToolHost& host, store::Store&, const Json& args) {
  auto guard = TV_TRY(host.store_lock());
  store::Connection& conn = guard.conn();
  const auto parsed = TV_TRY(knowledge::reply_template_args_parse(conn, args));
  // Works like the lambda in save_knowledge_tool: errors from update, insert and read-back all end
  // in the one check of saved.
  auto write = [&]() -> Result<knowledge::ReplyTemplate> {
    if (parsed.existing) {
      // Stays empty when no shortcut was given, so the update can tell that apart from an empty
      // shortcut. A new template has no earlier value to keep, and the insert below uses an empty
      // string.
      std::optional<std::string_view> shortcut;
      if (parsed.shortcut) shortcut = *parsed.shortcut;
      // The stored name stays: a name in other letter case or spacing names the same template.
      return knowledge::reply_template_update_row(conn, parsed.existing->id, std::nullopt, parsed.body, shortcut);
    }
    const std::int64_t id = TV_TRY(knowledge::reply_template_insert_row(conn, parsed.account, parsed.name, parsed.body,
                                                                      parsed.shortcut.value_or("")));
    return knowledge::reply_template_get(conn, id);
  };
  auto saved = write();
  if (!saved.ok()) return tool_error_display(saved.error());
  bool overrides = false;
  // Looks for a profile template under the stored name, which an update leaves as it was. A
  // template saved for the profile itself reports false.
  if (parsed.account) {
    auto profile = knowledge::reply_template_find_by_name_key(conn, std::nullopt, saved->name);
    if (!profile.ok()) return tool_error_display(profile.error());
    overrides = profile->has_value();
  }
  Json tpl = Json::object();
  tpl["account_id"] = nullable_id(saved->account_id);
  tpl["id"] = saved->id;
  tpl["name"] = saved->name;
  tpl["shortcut"] = saved->shortcut;
  // Whether a template was created follows from the parse, which looked for an existing one before
  // the write.
  return Json{{"created", !parsed.existing.has_value()},
              {"overrides_profile_template", overrides},
              {"saved", true},
              {"template", std::move(tpl)}};
}

}  // namespace torvelle::mcp::tools
