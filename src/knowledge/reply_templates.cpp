/*
 * Keeps reply templates for the whole profile or for one account, works out which are in force for
 * an account, and serves them as JSON to the front end and as parsed arguments to the agent tools.
 * Functions that take a connection run under the caller's Store lock, while the commands at the
 * end take the lock themselves and emit the change event after releasing it. Inserts and updates
 * pass name, body and shortcut through the validators, then check uniqueness on the normalised
 * values, and only then write. A missing account means the profile-wide scope throughout.
 */
#include "knowledge/reply_templates.h"
#include "lib/text_replace.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <tuple>

#include <nlohmann/json.hpp>

#include "agent_tools/tool_args.h"
#include "html/html_escape.h"
#include "i18n/i18n.h"
#include "knowledge/scope_label.h"
#include "lib/events.h"
#include "lib/json.h"
#include "lib/name_key.h"
#include "lib/unicode.h"
#include "mime/html_to_text.h"
#include "runtime/clock.h"
#include "store/store.h"

namespace torvelle::knowledge {
namespace {

using i18n::arg;

// The order must match TemplateRow and the indices in from_row, and the first eight fields of
// ListRow in reply_templates_list_load.
constexpr std::string_view kColumns = "t.id, t.name, t.body, t.shortcut, t.account_id, t.position, t.created_at, t.updated_at";
// Where two rows share a position, sync_key decides, with a missing key counted as an empty one,
// and the unique id comes last so that the order is always definite.
constexpr std::string_view kOrder = "t.position, coalesce(t.sync_key, ''), t.id";

using TemplateRow = std::tuple<std::int64_t, std::string, std::string, std::string, std::optional<std::int64_t>,
                               std::int64_t, std::int64_t, std::int64_t>;

ReplyTemplate from_row(TemplateRow&& r) {
  ReplyTemplate t;
  t.id = std::get<0>(r);
  t.name = std::move(std::get<1>(r));
  t.body = std::move(std::get<2>(r));
  t.shortcut = std::move(std::get<3>(r));
  t.account_id = std::get<4>(r);
  t.position = std::get<5>(r);
  t.created_at = std::get<6>(r);
  t.updated_at = std::get<7>(r);
  return t;
}

std::string select_sql(std::string_view rest) {
  std::string sql = "SELECT ";
  sql += kColumns;
  sql += " FROM reply_templates t ";
  sql += rest;
  return sql;
}

// Covers 0 to 31 and 127 to 159, so tab and line feed count as control characters too;
// reply_template_args_parse has to exempt those two for multi-line text.
bool is_control_char(char32_t c) { return c <= 31 || (c >= 127 && c <= 159); }

// Goes by Unicode properties and not by ASCII ranges, so “ł” and “½” pass while a space or a full
// stop does not.
bool is_letter_or_digit(char32_t c) {
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC) ||
         u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}



Json nullable(const std::optional<std::int64_t>& v) { return v ? Json(*v) : Json(nullptr); }

const char* scope_word(TemplateScope s) {
  switch (s) {
    case TemplateScope::Profile: return "profile";
    case TemplateScope::Account: return "account";
    case TemplateScope::Override: return "override";
  }
  return "profile";
}

}  // namespace

// Returns the name in the form to be stored. White space is collapsed first, so a name of spaces
// alone is refused as empty and surplus spaces do not count towards the limit.
Result<std::string> validate_template_name(std::string_view name) {
  std::string n = unicode::collapse_white_space(name);
  if (n.empty()) return msg_error("Podaj nazwę gotowej odpowiedzi.", "Enter a name for the reply template.");
  std::size_t pos = 0;
  while (pos < n.size()) {
    // next_char moves pos past the character it returns, which is what advances the loop.
    if (is_control_char(unicode::next_char(n, pos))) {
      return msg_error("Nazwa nie może zawierać znaków sterujących.", "The name can't contain control characters.");
    }
  }
  // The limit counts characters, not bytes, so a Polish letter that takes two bytes in UTF-8
  // counts once.
  if (unicode::char_count(n) > kTemplateNameMax) {
    return AppError::msg(i18n::trf("Nazwa jest za długa (najwyżej {NAME_MAX} znaków).",
                                   "The name is too long ({NAME_MAX} characters at most).",
                                   {arg("NAME_MAX", static_cast<unsigned long long>(kTemplateNameMax))}));
  }
  return n;
}

// Trims, drops one leading slash and lower-cases, so “ /Thanks” becomes “thanks”. A blank input or
// a lone “/” gives an empty string, which means no shortcut. Only one slash is dropped and nothing
// is trimmed after it, so “//x” and “/ x” fail the character check.
Result<std::string> validate_reply_template_shortcut(std::string_view shortcut) {
  std::string_view s = unicode::trim(shortcut);
  if (!s.empty() && s.front() == '/') s.remove_prefix(1);
  // Shortcuts are stored in lower case, which lets reply_template_check_unique find a clash with a
  // plain SQL comparison whatever case the user typed.
  std::string lower = unicode::to_lower(s);
  if (lower.empty()) return std::string();
  std::size_t pos = 0;
  while (pos < lower.size()) {
    const char32_t c = unicode::next_char(lower, pos);
    if (!(c == '-' || c == '_' || is_letter_or_digit(c))) {
      return msg_error("Skrót może zawierać tylko litery, cyfry, „-” i „_” (bez spacji), np. „/potw”.",
                       "A shortcut can contain only letters, digits, “-” and “_” (no spaces), e.g. “/thanks”.");
    }
  }
  if (unicode::char_count(lower) > kTemplateShortcutMax) {
    return AppError::msg(i18n::trf("Skrót jest za długi (najwyżej {SHORTCUT_MAX} znaków).",
                                   "The shortcut is too long ({SHORTCUT_MAX} characters at most).",
                                   {arg("SHORTCUT_MAX", static_cast<unsigned long long>(kTemplateShortcutMax))}));
  }
  return lower;
}

// Returns the body trimmed but otherwise as given. The emptiness test looks at the text left after
// removing the markup, so “<p> </p>” is refused, while a body that has only an image is accepted.
Result<std::string> reply_template_body_check(std::string_view body) {
  std::string html(unicode::trim(body));
  const std::string text = mime::html_to_text(html);
  if (unicode::trim(text).empty() && html.find("<img") == std::string::npos) {
    return msg_error("Wpisz treść gotowej odpowiedzi.", "Enter the text of the reply template.");
  }
  // The limit applies to the HTML source, so tags and image data embedded in it count as well as
  // the visible text.
  const std::size_t count = unicode::char_count(html);
  if (count > kTemplateBodyMax) {
    return AppError::msg(i18n::trf(
        "Treść jest za długa: {count} znaków HTML (najwyżej {BODY_MAX}). Usuń obrazki albo skróć tekst.",
        "The text is too long: {count} HTML characters ({BODY_MAX} at most). Remove images or shorten the text.",
        {arg("count", static_cast<unsigned long long>(count)),
         arg("BODY_MAX", static_cast<unsigned long long>(kTemplateBodyMax))}));
  }
  return html;
}

// Expects a name and shortcut that have already been through the validators. exclude is the id of
// the template being updated, or nothing for an insert.
Status reply_template_check_unique(store::Connection& conn, std::optional<std::int64_t> account, std::string_view name,
                                   std::string_view shortcut, std::optional<std::int64_t> exclude) {
  auto same = TV_TRY(reply_template_find_by_name_key(conn, account, name));
  // Comparing an id with an empty optional gives “not equal”, so on an insert a template with the
  // same name key is always a conflict.
  if (same && same->id != exclude) {
    return AppError::msg(i18n::trf("Gotowa odpowiedź „{}” już jest {}.", "The reply template “{}” already exists {}.",
                                   {same->name, scope_label(conn, account)}));
  }
  // Templates without a shortcut never clash, so many of them can sit in one scope.
  if (shortcut.empty()) return {};
  const std::string key = unicode::name_key(name);
  // The query looks in all scopes at once; the loop then decides for each hit whether both
  // templates could be in force for the same account.
  auto rows = TV_TRY(store::query_all<TemplateRow>(conn, select_sql("WHERE t.shortcut = ?1"), shortcut));
  for (auto& row : rows) {
    ReplyTemplate t = from_row(std::move(row));
    if (exclude && t.id == *exclude) continue;
    bool clash;
    // Within one scope a shared shortcut always clashes, and two different accounts never clash.
    // Between the profile and an account it clashes unless the name keys match, because then the
    // account's template replaces the profile's and only one is in force. With a profile template
    // “Thanks” on /ty, an account may have its own “Thanks” on /ty, but not a “Hello” on /ty.
    if (account) {
      if (t.account_id) {
        clash = *t.account_id == *account;
      } else {
        clash = unicode::name_key(t.name) != key;
      }
    } else {
      clash = t.account_id ? unicode::name_key(t.name) != key : true;
    }
    if (clash) {
      return AppError::msg(i18n::trf("Skrót /{shortcut} ma już gotowa odpowiedź „{}” {}.",
                                     "The shortcut /{shortcut} is already used by the reply template “{}” {}.",
                                     {t.name, scope_label(conn, t.account_id), arg("shortcut", shortcut)}));
    }
  }
  return {};
}

Result<ReplyTemplate> reply_template_get(store::Connection& conn, std::int64_t id) {
  auto row = TV_TRY(store::query_optional<TemplateRow>(conn, select_sql("WHERE t.id = ?1"), id));
  if (!row) return msg_error("Nie ma takiej gotowej odpowiedzi.", "No such reply template.");
  return from_row(std::move(*row));
}

Result<std::optional<ReplyTemplate>> reply_template_find_by_name_key(store::Connection& conn,
                                                                     std::optional<std::int64_t> account,
                                                                     std::string_view name) {
  // IS instead of = makes one query serve both scopes: in SQL, NULL = NULL is not true, so = would
  // never find a profile-wide template.
  auto row = TV_TRY(store::query_optional<TemplateRow>(
      conn, select_sql("WHERE t.account_id IS ?1 AND t.name_key = ?2"), account, unicode::name_key(name)));
  if (!row) return std::optional<ReplyTemplate>{};
  return std::optional<ReplyTemplate>(from_row(std::move(*row)));
}

// New templates go to the end of their scope. An empty scope gives -1 + 1 = 0, and positions 0, 1
// and 4 give 5, so gaps left by deletions are not filled.
Result<std::int64_t> reply_template_next_position(store::Connection& conn, std::optional<std::int64_t> account) {
  return store::query_one<std::int64_t>(
      conn, "SELECT coalesce(max(position), -1) + 1 FROM reply_templates WHERE account_id IS ?1", account);
}

// Returns the new id. The caller must keep the lock for the whole call, or another write could
// take the name or shortcut between the uniqueness check and the INSERT.
Result<std::int64_t> reply_template_insert_row(store::Connection& conn, std::optional<std::int64_t> account,
                                               std::string_view name_in, std::string_view body_in,
                                               std::string_view shortcut_in) {
  if (account) {
    const bool exists =
        TV_TRY(store::query_one<bool>(conn, "SELECT EXISTS (SELECT 1 FROM accounts WHERE id = ?1)", *account));
    if (!exists) return msg_error("Nie ma takiego konta.", "No such account.");
  }
  const std::string name = TV_TRY(validate_template_name(name_in));
  const std::string body = TV_TRY(reply_template_body_check(body_in));
  const std::string shortcut = TV_TRY(validate_reply_template_shortcut(shortcut_in));
  TV_TRY(reply_template_check_unique(conn, account, name, shortcut, std::nullopt));
  const std::int64_t position = TV_TRY(reply_template_next_position(conn, account));
  const std::int64_t now = runtime::clock().unix_seconds();
  // name_key is stored beside the name because the lookups and the override counts compare it in
  // SQL; both must be written together. ?7 is bound once and used twice, so a new row has equal
  // created_at and updated_at.
  TV_TRY(store::execute(conn,
                        "INSERT INTO reply_templates (account_id, name, name_key, body, shortcut, position, "
                        "created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?7)",
                        account, name, unicode::name_key(name), body, shortcut, position, now));
  // Must directly follow the INSERT, since a further insert on this connection would change the
  // value.
  return conn.last_insert_rowid();
}

// A missing name or shortcut keeps the stored one, while an empty shortcut clears it; the body is
// always replaced. The scope cannot change here, so uniqueness is checked against the stored
// account.
Result<ReplyTemplate> reply_template_update_row(store::Connection& conn, std::int64_t id,
                                                std::optional<std::string_view> name_in, std::string_view body_in,
                                                std::optional<std::string_view> shortcut_in) {
  const ReplyTemplate stored = TV_TRY(reply_template_get(conn, id));
  const std::string name = name_in ? TV_TRY(validate_template_name(*name_in)) : stored.name;
  const std::string body = TV_TRY(reply_template_body_check(body_in));
  const std::string shortcut = shortcut_in ? TV_TRY(validate_reply_template_shortcut(*shortcut_in)) : stored.shortcut;
  TV_TRY(reply_template_check_unique(conn, stored.account_id, name, shortcut, id));
  // Saving identical values writes nothing, so updated_at moves only on a real change.
  if (name != stored.name || body != stored.body || shortcut != stored.shortcut) {
    TV_TRY(store::execute(conn,
                          "UPDATE reply_templates SET name = ?2, name_key = ?3, body = ?4, shortcut = ?5, "
                          "updated_at = ?6 WHERE id = ?1",
                          id, name, unicode::name_key(name), body, shortcut, runtime::clock().unix_seconds()));
  }
  return reply_template_get(conn, id);
}

Result<std::vector<ReplyTemplate>> reply_templates_scope_load(store::Connection& conn,
                                                              std::optional<std::int64_t> account) {
  std::string rest = "WHERE t.account_id IS ?1 ORDER BY ";
  rest += kOrder;
  auto rows = TV_TRY(store::query_all<TemplateRow>(conn, select_sql(rest), account));
  std::vector<ReplyTemplate> out;
  out.reserve(rows.size());
  for (auto& r : rows) out.push_back(from_row(std::move(r)));
  return out;
}

// Walks the profile's templates in their order and puts the account's template of the same name
// key in place of each one it overrides, then appends the account's remaining ones. Profile A, B
// and account B, C give A (profile), B from the account (override) and C (account).
Result<std::vector<EffectiveReplyTemplate>> reply_templates_effective_load(store::Connection& conn,
                                                                           std::optional<std::int64_t> account) {
  auto profile = TV_TRY(reply_templates_scope_load(conn, std::nullopt));
  std::vector<EffectiveReplyTemplate> out;
  if (!account) {
    for (auto& t : profile) out.push_back({std::move(t), TemplateScope::Profile});
    return out;
  }
  auto own = TV_TRY(reply_templates_scope_load(conn, account));
  for (auto& p : profile) {
    const std::string key = unicode::name_key(p.name);
    // The queries do not fetch the stored name_key, so the keys are worked out again from the
    // names.
    auto it = std::find_if(own.begin(), own.end(), [&](const ReplyTemplate& a) { return unicode::name_key(a.name) == key; });
    if (it != own.end()) {
      out.push_back({std::move(*it), TemplateScope::Override});
      // Removing the match leaves in own only the templates without a profile counterpart, which
      // the last loop relies on.
      own.erase(it);
    } else {
      out.push_back({std::move(p), TemplateScope::Profile});
    }
  }
  for (auto& a : own) out.push_back({std::move(a), TemplateScope::Account});
  return out;
}

Result<std::vector<ReplyTemplateListEntry>> reply_templates_list_load(store::Connection& conn) {
  std::string sql = "SELECT ";
  sql += kColumns;
  // The final column counts, for a profile-wide template, the account templates that override it;
  // for an account template it is 1 or 0 for whether it overrides one. The first sort term is 0
  // for profile-wide rows and 1 for the others, so the profile comes first and the accounts follow
  // by address.
  sql +=
      ", a.email,\n"
      "       CASE WHEN t.account_id IS NULL\n"
      "            THEN (SELECT count(*) FROM reply_templates o WHERE o.account_id IS NOT NULL AND o.name_key = t.name_key)\n"
      "            ELSE EXISTS (SELECT 1 FROM reply_templates p WHERE p.account_id IS NULL AND p.name_key = t.name_key)\n"
      "       END\n"
      "  FROM reply_templates t LEFT JOIN accounts a ON a.id = t.account_id\n"
      " ORDER BY t.account_id IS NOT NULL, a.email, ";
  sql += kOrder;
  using ListRow = std::tuple<std::int64_t, std::string, std::string, std::string, std::optional<std::int64_t>,
                             std::int64_t, std::int64_t, std::int64_t, std::optional<std::string>, std::int64_t>;
  auto rows = TV_TRY(store::query_all<ListRow>(conn, sql));
  std::vector<ReplyTemplateListEntry> out;
  out.reserve(rows.size());
  for (auto& r : rows) {
    ReplyTemplateListEntry e;
    // The first eight columns are repacked so that from_row stays the one place that maps them;
    // columns 8 and 9 belong to the list entry alone.
    e.tpl = from_row(TemplateRow(std::get<0>(r), std::move(std::get<1>(r)), std::move(std::get<2>(r)),
                                 std::move(std::get<3>(r)), std::get<4>(r), std::get<5>(r), std::get<6>(r),
                                 std::get<7>(r)));
    e.account_email = std::move(std::get<8>(r));
    e.overrides = std::get<9>(r);
    out.push_back(std::move(e));
  }
  return out;
}

// Blank lines separate paragraphs and single line breaks become <br>, so “Hi\n\nA & B\nBye” turns
// into “<p>Hi</p><p>A &amp; B<br>Bye</p>”. Blank input gives an empty string.
std::string template_text_to_html(std::string_view text) {
  // The pair \r\n has to go first: replacing a lone \r before it would turn each Windows line end
  // into two line feeds and so into a paragraph break.
  std::string s = replace_all(replace_all(std::string(text), "\r\n", "\n"), "\r", "\n");
  s = std::string(unicode::trim(s));
  std::string out;
  std::size_t start = 0;
  while (start <= s.size()) {
    std::size_t cut = s.find("\n\n", start);
    if (cut == std::string::npos) cut = s.size();
    // Trimming takes off the extra line feed when three stand in a row, and runs of four or more
    // leave empty pieces that are skipped.
    std::string_view para = unicode::trim(std::string_view(s).substr(start, cut - start));
    if (!para.empty()) {
      out += "<p>";
      // Escaping comes before the <br> tags are put in, otherwise they would be escaped too and
      // show as text.
      out += replace_all(html::html_escape(para), "\n", "<br>");
      out += "</p>";
    }
    // Skips the two line feeds. After the last paragraph cut is s.size(), so start passes the end
    // and the loop stops.
    start = cut + 2;
  }
  return out;
}

// Checks the arguments of a tool call and writes nothing. Validator errors are passed on as the
// text that error_display gives. The result carries both the plain text and the HTML made from it,
// and the template that already has this name in the scope, if there is one.
Result<ReplyTemplateArgs> reply_template_args_parse(store::Connection& conn, const Json& args) {
  ReplyTemplateArgs out;
  auto scope = TV_TRY(agent_tools::tool_arg_str(args, "scope", 20));
  if (!scope || (*scope != "profile" && *scope != "account")) {
    return AppError::msg("scope must be \"profile\" or \"account\"");
  }
  // account_id is read only for the account scope; with “profile” it is ignored and out.account
  // stays empty.
  if (*scope == "account") {
    auto id = TV_TRY(agent_tools::tool_arg_int(args, "account_id"));
    if (!id) return AppError::msg("account_id is required with scope \"account\"");
    TV_TRY(agent_tools::account_exists_check(conn, *id));
    out.account = *id;
  }
  auto name = TV_TRY(agent_tools::tool_arg_str(args, "name", kTemplateNameMax));
  if (!name) return AppError::msg("name is required");
  auto valid_name = validate_template_name(*name);
  if (!valid_name.ok()) return AppError::msg(error_display(valid_name.error()));
  out.name = std::move(*valid_name);
  const std::string body = TV_TRY(agent_tools::tool_arg_str_required(args, "body", 20000));
  out.text = std::string(unicode::trim(replace_all(body, "\r\n", "\n")));
  std::size_t pos = 0;
  while (pos < out.text.size()) {
    const char32_t c = unicode::next_char(out.text, pos);
    // Tab (9) and line feed (10) are allowed. Only \r\n pairs were replaced above, so a lone
    // carriage return inside the text is refused here.
    if (is_control_char(c) && c != 9 && c != 10) return AppError::msg("body must not contain control characters");
  }
  // The 20000 limit above was for plain text; escaping and tags make the HTML longer, so it has to
  // meet the body limit as well.
  auto html = reply_template_body_check(template_text_to_html(out.text));
  if (!html.ok()) return AppError::msg(error_display(html.error()));
  out.body = std::move(*html);
  auto shortcut = TV_TRY(agent_tools::tool_arg_str(args, "shortcut", 31));
  if (shortcut) {
    auto valid = validate_reply_template_shortcut(*shortcut);
    if (!valid.ok()) return AppError::msg(error_display(valid.error()));
    out.shortcut = std::move(*valid);
  }
  auto existing = reply_template_find_by_name_key(conn, out.account, out.name);
  if (!existing.ok()) return AppError::msg(error_display(existing.error()));
  out.existing = std::move(*existing);
  return out;
}

Json reply_template_json(const ReplyTemplate& t) {
  Json o = Json::object();
  o["id"] = t.id;
  o["name"] = t.name;
  o["body"] = t.body;
  o["shortcut"] = t.shortcut;
  o["accountId"] = nullable(t.account_id);
  o["position"] = t.position;
  o["createdAt"] = t.created_at;
  o["updatedAt"] = t.updated_at;
  return o;
}

Json template_scope_entry(const EffectiveReplyTemplate& e) {
  Json o = reply_template_json(e.tpl);
  o["scope"] = scope_word(e.scope);
  return o;
}

Json to_json(const ReplyTemplateListEntry& e) {
  Json o = reply_template_json(e.tpl);
  o["accountEmail"] = e.account_email ? Json(*e.account_email) : Json(nullptr);
  o["overrides"] = e.overrides;
  return o;
}

// ---- commands -----------------------------------------------------------------------------

namespace {
void notify_reply_templates_changed() { emit_event(kReplyTemplatesChanged, Json(nullptr)); }
}  // namespace

Result<Json> reply_templates_list(store::Store& store) {
  auto g = TV_TRY(store::store_lock(store));
  auto list = TV_TRY(reply_templates_list_load(g.conn()));
  Json a = Json::array();
  for (const auto& e : list) a.push_back(to_json(e));
  return a;
}

Result<Json> reply_templates_effective(store::Store& store, std::optional<std::int64_t> account_id) {
  auto g = TV_TRY(store::store_lock(store));
  auto list = TV_TRY(reply_templates_effective_load(g.conn(), account_id));
  Json a = Json::array();
  for (const auto& e : list) a.push_back(template_scope_entry(e));
  return a;
}

Result<Json> reply_template_create(store::Store& store, std::optional<std::int64_t> account_id, std::string name,
                                   std::string body, std::string shortcut) {
  Json out;
  {
    auto g = TV_TRY(store::store_lock(store));
    const std::int64_t id = TV_TRY(reply_template_insert_row(g.conn(), account_id, name, body, shortcut));
    out = reply_template_json(TV_TRY(reply_template_get(g.conn(), id)));
  }
  // The inner block has ended, so a listener that reloads the list does not meet a lock still held
  // here.
  notify_reply_templates_changed();
  return out;
}

// Name and shortcut are always passed on as given, so an empty shortcut removes the stored one.
// The event goes out after each successful call, even when the row already had these values.
Result<Json> reply_template_update(store::Store& store, std::int64_t id, std::string name, std::string body,
                                   std::string shortcut) {
  Json out;
  {
    auto g = TV_TRY(store::store_lock(store));
    out = reply_template_json(TV_TRY(reply_template_update_row(g.conn(), id, std::string_view(name), body,
                                                               std::string_view(shortcut))));
  }
  notify_reply_templates_changed();
  return out;
}

Status reply_template_delete(store::Store& store, std::int64_t id) {
  {
    auto g = TV_TRY(store::store_lock(store));
    // A DELETE that matches no row still succeeds in SQL, so this lookup is what reports an
    // unknown id.
    TV_TRY(reply_template_get(g.conn(), id));
    TV_TRY(store::execute(g.conn(), "DELETE FROM reply_templates WHERE id = ?1", id));
  }
  notify_reply_templates_changed();
  return {};
}

// ids is the complete new order of one scope: {7, 3, 5} gives template 7 position 0, 3 position 1
// and 5 position 2. updated_at is left alone, as moving a template does not change its content.
Status reply_templates_reorder(store::Store& store, std::optional<std::int64_t> account_id,
                               std::vector<std::int64_t> ids) {
  {
    auto g = TV_TRY(store::store_lock(store));
    auto scope = TV_TRY(reply_templates_scope_load(g.conn(), account_id));
    // Sorted copies are compared, since ids itself must keep the requested order. They match only
    // if each template of the scope is named exactly once: for templates 1, 2, 3 the lists {1, 1,
    // 2} and {1, 2} are both refused, as is an id from another scope.
    std::vector<std::int64_t> given = ids, current;
    for (const auto& t : scope) current.push_back(t.id);
    std::sort(given.begin(), given.end());
    std::sort(current.begin(), current.end());
    if (given != current) {
      return msg_error("Lista gotowych odpowiedzi zmieniła się w międzyczasie. Odśwież ją i spróbuj ponownie.",
                       "The list of reply templates changed in the meantime. Refresh it and try again.");
    }
    // The updates are committed together after the last one, so a failure partway does not leave a
    // mix of old and new positions.
    auto tx = TV_TRY(store::begin_transaction(g.conn()));
    for (std::size_t i = 0; i < ids.size(); ++i) {
      TV_TRY(store::execute(g.conn(), "UPDATE reply_templates SET position = ?2 WHERE id = ?1", ids[i],
                            static_cast<std::int64_t>(i)));
    }
    TV_TRY(tx.commit());
  }
  notify_reply_templates_changed();
  return {};
}

}  // namespace torvelle::knowledge
