/*
 * Keeps the mail_categories rows and the keyword that marks a category's messages on the server. A
 * name is trimmed and checked before it is written, and name, name_key and keyword are derived
 * from it together. A changed keyword or a deleted category also queues flag_jobs rows for the
 * linked messages, in the same transaction as the row change. Full reads select
 * mail_category_columns and decode them with mail_category_row_read, so those two must change
 * together. The last functions adapt all this to tool arguments and JSON.
 */
#include "mail/mail_categories.h"

#include <cstdio>

#include "agent_tools/tool_args.h"
#include "i18n/i18n.h"
#include "lib/unicode.h"
#include "mail/category_tools.h"
#include "mail/snooze.h"
#include "runtime/clock.h"
#include "store/sqlite.h"
#include <nlohmann/json.hpp>

namespace torvelle::mail_categories {

namespace {

using unicode::ascii_lower;

// The Polish letters that get a short two-character form instead of the hexadecimal escape, so
// keywords of Polish names stay readable on the server. Capitals are the same letters with "_".
struct PolishLetter {
  char32_t small;
  char32_t capital;
  // The codes are distinct, with x for ź because z stands for ż, and none is "u", which opens the
  // hexadecimal escape.
  char code;
};
constexpr PolishLetter kPolishLetters[] = {
    {U'ą', U'Ą', 'a'}, {U'ć', U'Ć', 'c'}, {U'ę', U'Ę', 'e'}, {U'ł', U'Ł', 'l'}, {U'ń', U'Ń', 'n'},
    {U'ó', U'Ó', 'o'}, {U'ś', U'Ś', 's'}, {U'ź', U'Ź', 'x'}, {U'ż', U'Ż', 'z'},
};

}  // namespace

Result<std::string> mail_category_name_check(std::string_view name) {
  const std::string_view trimmed = unicode::trim(name);
  if (trimmed.empty()) return msg_error("Podaj nazwę kategorii.", "Enter a category name.");
  std::size_t pos = 0;
  std::size_t count = 0;
  while (pos < trimmed.size()) {
    const char32_t c = unicode::next_char(trimmed, pos);
    // Counts code points, not bytes, so "ż" uses up one of the kNameMax characters although it
    // takes two bytes in UTF-8.
    ++count;
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F))
      return msg_error("Nazwa kategorii nie może zawierać znaków sterujących.",
                       "The category name can't contain control characters.");
  }
  if (count > kNameMax)
    return AppError::msg(i18n::trf("Nazwa kategorii jest za długa (najwyżej {NAME_MAX} znaków).",
                                   "The category name is too long ({NAME_MAX} characters at most).",
                                   {i18n::arg("NAME_MAX", static_cast<long long>(kNameMax))}));
  return std::string(trimmed);
}

Result<std::optional<std::int64_t>> mail_category_id_by_key(store::Connection& conn, std::string_view name) {
  // Must produce the same key as the insert and update below, which store to_lower of the trimmed
  // name; otherwise existing categories would not be found.
  const std::string key = unicode::to_lower(unicode::trim(name));
  return store::query_optional<std::int64_t>(conn, "SELECT id FROM mail_categories WHERE name_key = ?1", key);
}

Result<std::string> mail_category_name_unique(store::Connection& conn, std::string_view name,
                                              std::optional<std::int64_t> exclude) {
  std::string trimmed = TV_TRY(mail_category_name_check(name));
  const auto found = TV_TRY(mail_category_id_by_key(conn, trimmed));
  // `exclude` is the category being renamed. Changing "work" to "Work" finds the category's own
  // row by the unchanged key, and without this test that rename would be refused.
  if (found && (!exclude || *found != *exclude)) {
    const auto existing =
        TV_TRY(store::query_one<std::string>(conn, "SELECT name FROM mail_categories WHERE id = ?1", *found));
    return AppError::msg(i18n::trf("Kategoria „{existing}” już jest.", "The category “{existing}” already exists.",
                                   {i18n::arg("existing", existing)}));
  }
  return trimmed;
}

Result<std::optional<std::string>> mail_category_color_check(std::optional<std::string_view> color) {
  if (!color) return std::optional<std::string>();
  const std::string_view c = unicode::trim(*color);
  // Blank text means the same as no colour: a successful result holding an empty optional, not an
  // error.
  if (c.empty()) return std::optional<std::string>();
  // Either the palette name or its value is accepted in any letter case, but the lower-cased value
  // is what gets stored.
  for (const auto& row : kPalette)
    if (unicode::ascii_iequals(c, row.name) || unicode::ascii_iequals(c, row.value))
      return std::optional<std::string>(ascii_lower(row.value));
  std::string names;
  for (const auto& row : kPalette) {
    if (!names.empty()) names += ", ";
    names += row.name;
  }
  return AppError::msg(i18n::trf("Nieznany kolor kategorii: {c} (dostępne: {}).",
                                 "Unknown category color: {c} (available: {}).",
                                 {i18n::FmtArg(names), i18n::arg("c", std::string(c))}));
}

// Builds the keyword from the prefix and an ASCII form of the name that keeps letter case. "Żółw
// A1" adds "_.z.o.lw-_a1" to the prefix. The marker characters are themselves escaped when they
// occur in a name, "-" as ".u2d.", "." as ".u2e." and "_" as ".u5f.", so they can't be mistaken
// for an encoded space, letter or capital.
std::string category_keyword_encode(std::string_view name) {
  std::string out(kKeywordPrefix);
  std::size_t pos = 0;
  while (pos < name.size()) {
    const char32_t c = unicode::next_char(name, pos);
    if ((c >= U'0' && c <= U'9') || (c >= U'a' && c <= U'z')) {
      out += static_cast<char>(c);
      continue;
    }
    if (c >= U'A' && c <= U'Z') {
      out += '_';
      out += static_cast<char>(c - U'A' + U'a');
      continue;
    }
    if (c == U' ') {
      out += '-';
      continue;
    }
    bool done = false;
    for (const auto& letter : kPolishLetters) {
      if (c == letter.small || c == letter.capital) {
        out += c == letter.capital ? "_." : ".";
        out += letter.code;
        done = true;
        break;
      }
    }
    if (done) continue;
    // The longest escape of a Unicode character, ".u10ffff.", needs 10 bytes with its terminator.
    char buf[16];
    std::snprintf(buf, sizeof buf, ".u%x.", static_cast<unsigned>(c));
    out += buf;
  }
  return out;
}

Result<std::int64_t> mail_category_insert(store::Connection& conn, std::string_view name,
                                          std::optional<std::string_view> color) {
  const std::string trimmed = TV_TRY(mail_category_name_unique(conn, name));
  const auto stored_color = TV_TRY(mail_category_color_check(color));
  const std::string key = unicode::to_lower(trimmed);
  const std::string keyword = category_keyword_encode(trimmed);
  const std::int64_t now = runtime::clock().unix_seconds();
  TV_TRY(store::execute(conn,
                        "INSERT INTO mail_categories (name, name_key, keyword, color, created_at) "
                        "VALUES (?1, ?2, ?3, ?4, ?5)",
                        trimmed, key, keyword, stored_color, now));
  // Read straight after the insert, because another insert on this connection would replace the
  // value.
  return conn.last_insert_rowid();
}

Result<std::string> mail_category_keyword(store::Connection& conn, std::int64_t id) {
  auto kw = TV_TRY(
      store::query_optional<std::string>(conn, "SELECT keyword FROM mail_categories WHERE id = ?1", id));
  if (!kw)
    return AppError::msg(i18n::trf("Nie ma kategorii poczty #{id}.", "No mail category #{id}.",
                                   {i18n::arg("id", static_cast<long long>(id))}));
  return std::move(*kw);
}

Result<std::int64_t> mail_category_rule_uses(store::Connection& conn, std::int64_t id) {
  return store::query_one<std::int64_t>(conn, "SELECT count(*) FROM rule_categories WHERE category_id = ?1", id);
}

// Queues setting (1) or clearing (0) `keyword` on the category's messages, skipping links marked
// local and messages that are local_only. A job already queued for the same message and flag is
// overwritten and its attempts and error are reset, so the latest wish wins: renaming A to B and
// back leaves A at 1 and B at 0. The WHERE clause also matters to SQLite's parser, which could
// otherwise read ON CONFLICT after the SELECT as a join condition.
Result<int> category_keyword_jobs(store::Connection& conn, std::int64_t category_id, std::string_view keyword,
                                  int value) {
  const std::string flag = "kw:" + std::string(keyword);
  const std::int64_t now = runtime::clock().unix_seconds();
  return store::execute(
      conn,
      "INSERT INTO flag_jobs (message_id, flag, value, queued_at)\n"
      "         SELECT mc.message_id, ?2, ?3, ?4 FROM message_categories mc JOIN messages m ON m.id = mc.message_id\n"
      "         WHERE mc.category_id = ?1 AND mc.local = 0 AND m.local_only = 0\n"
      "         ON CONFLICT(message_id, flag) DO UPDATE SET value = excluded.value, queued_at = excluded.queued_at, "
      "attempts = 0, error = NULL",
      category_id, flag, value, now);
}

// The text expects mail_categories under the alias c. `unread` is a condition on messages m,
// appended after AND without parentheses, so an OR in it needs its own.
std::string mail_category_columns(std::string_view unread) {
  // coalesce keeps folders without a role: NULL NOT IN (...) is NULL, which would drop them from
  // the counts.
  const std::string in_category =
      "m.id IN (SELECT mc.message_id FROM message_categories mc WHERE mc.category_id = c.id) AND m.folder_id IN "
      "(SELECT id FROM folders WHERE watch = 1 AND selectable = 1 AND coalesce(role, '') NOT IN ('trash', 'junk'))";
  // The first count takes in all linked messages, the other two only those in watched, selectable
  // folders outside trash and junk. A category with 5 messages, 2 of them in trash, can have
  // messages 5 and total 3.
  return "c.id, c.name, c.color, c.keyword, (SELECT count(*) FROM message_categories mc WHERE mc.category_id = c.id),"
         "\n         (SELECT count(*) FROM messages m WHERE " +
         in_category + "), (SELECT count(*) FROM messages m WHERE " + in_category + " AND " + std::string(unread) + ")";
}

Result<MailCategory> mail_category_row_read(const store::Statement& row) {
  MailCategory c;
  // The indexes follow the column order of mail_category_columns; a column added in the middle
  // there shifts the ones after it here.
  c.id = TV_TRY(row.get<std::int64_t>(0));
  c.name = TV_TRY(row.get<std::string>(1));
  c.color = TV_TRY(row.get<std::optional<std::string>>(2));
  c.keyword = TV_TRY(row.get<std::string>(3));
  c.messages = TV_TRY(row.get<std::int64_t>(4));
  c.total = TV_TRY(row.get<std::int64_t>(5));
  c.unread = TV_TRY(row.get<std::int64_t>(6));
  return c;
}

Result<MailCategory> mail_category_get(store::Connection& conn, std::int64_t id) {
  const std::string unread = TV_TRY(mail::mail_snooze_filter_sql(conn));
  auto st = TV_TRY(conn.prepare("SELECT " + mail_category_columns(unread) + " FROM mail_categories c WHERE c.id = ?1"));
  st.bind(1, id);
  if (!TV_TRY(st.step())) return msg_error("Nie ma takiej kategorii poczty.", "No such mail category.");
  return mail_category_row_read(st);
}

Result<MailCategory> mail_category_update_row(store::Connection& conn, std::int64_t id, const CategoryPatch& patch) {
  // Read before any change: it stops on an unknown id and keeps the old keyword, which the UPDATE
  // below overwrites.
  const MailCategory before = TV_TRY(mail_category_get(conn, id));
  auto tx = TV_TRY(store::begin_transaction(conn));
  if (patch.color) {
    // The patch has two levels: no outer value leaves the colour alone, while an outer value with
    // nothing inside clears it.
    std::optional<std::string_view> given;
    if (*patch.color) given = **patch.color;
    const auto color = TV_TRY(mail_category_color_check(given));
    TV_TRY(store::execute(conn, "UPDATE mail_categories SET color = ?2 WHERE id = ?1", id, color));
  }
  if (patch.name) {
    const std::string trimmed = TV_TRY(mail_category_name_unique(conn, *patch.name, id));
    const std::string keyword = category_keyword_encode(trimmed);
    TV_TRY(store::execute(conn, "UPDATE mail_categories SET name = ?2, name_key = ?3, keyword = ?4 WHERE id = ?1", id,
                          trimmed, unicode::to_lower(trimmed), keyword));
    // A change of case alone gets here too, since "work" encodes as "work" and "Work" as "_work"
    // after the prefix. The old keyword is then cleared and the new one set on the same messages.
    if (keyword != before.keyword) {
      TV_TRY(category_keyword_jobs(conn, id, before.keyword, 0));
      TV_TRY(category_keyword_jobs(conn, id, keyword, 1));
    }
  }
  TV_TRY(tx.commit());
  return mail_category_get(conn, id);
}

Result<std::int64_t> mail_category_delete_row(store::Connection& conn, std::int64_t id) {
  const MailCategory before = TV_TRY(mail_category_get(conn, id));
  auto tx = TV_TRY(store::begin_transaction(conn));
  // Has to come before the DELETE, because the jobs are selected through the category's message
  // links. They carry the keyword text itself, so they don't need the category row later.
  TV_TRY(category_keyword_jobs(conn, id, before.keyword, 0));
  TV_TRY(store::execute(conn, "DELETE FROM mail_categories WHERE id = ?1", id));
  TV_TRY(tx.commit());
  // The count of linked messages from before the deletion, trash and junk included.
  return before.messages;
}

Result<MailCategory> mail_category_args_parse(store::Connection& conn, const Json& args) {
  const std::string name = TV_TRY(agent_tools::tool_arg_str_required(args, "name", 200));
  const auto resolved = TV_TRY(mail_categories::mail_category_names_resolve(conn, {name}));
  // An unknown name has already returned as an error, so `resolved` holds exactly one entry. Its
  // errors are tool texts already; only this second read still needs converting.
  auto c = mail_category_get(conn, resolved.front().first);
  if (!c.ok()) return agent_tools::tool_error_display(c.error());
  return std::move(c).value();
}

Json mail_category_tool_json(const MailCategory& category) {
  Json o = Json::object();
  o["name"] = category.name;
  // Set first so that the key is present even without a colour or when the stored value matches no
  // palette row. Otherwise the palette name is reported, not the stored value.
  o["color"] = nullptr;
  if (category.color)
    for (const auto& row : kPalette)
      if (unicode::ascii_iequals(*category.color, row.value)) {
        o["color"] = std::string(row.name);
        break;
      }
  o["messages"] = category.messages;
  return o;
}

}  // namespace torvelle::mail_categories
