/*
 * Checks category names and colors, stores categories and queues the flag jobs that carry their
 * keywords to messages. A new category passes the name check, the duplicate check by lower-cased
 * key and the color check before its row is written. Its keyword is encoded from the trimmed name
 * at that moment and stored, and later lookups read the stored text instead of encoding again.
 */
#include "mail_categories/mail_categories.h"

#include <cstdio>

#include "i18n/i18n.h"
#include "lib/unicode.h"
#include "runtime/clock.h"
#include "store/sqlite.h"

namespace torvelle::mail_categories {

namespace {

// Folds only A to Z; other bytes, including those of UTF-8 letters, must match exactly.
bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The Polish letters that get a short two-character form instead of the hexadecimal escape, so
// keywords of Polish names stay readable on the server. Capitals are the same letters with "_".
struct PolishLetter {
  char32_t small;
  char32_t capital;
  char code;
};
// No code here is "u", which keeps these forms apart from the ".u" that opens a hexadecimal
// escape.
constexpr PolishLetter kPolishLetters[] = {
    {U'ą', U'Ą', 'a'}, {U'ć', U'Ć', 'c'}, {U'ę', U'Ę', 'e'}, {U'ł', U'Ł', 'l'}, {U'ń', U'Ń', 'n'},
    {U'ó', U'Ó', 'o'}, {U'ś', U'Ś', 's'}, {U'ź', U'Ź', 'x'}, {U'ż', U'Ż', 'z'},
};

}  // namespace

// Returns the trimmed name. Length is counted in decoded characters, not bytes, so a Polish letter
// of two UTF-8 bytes counts once.
Result<std::string> mail_category_name_check(std::string_view name) {
  const std::string_view trimmed = unicode::trim(name);
  if (trimmed.empty()) return msg_error("Podaj nazwę kategorii.", "Enter a category name.");
  std::size_t pos = 0;
  std::size_t count = 0;
  while (pos < trimmed.size()) {
    const char32_t c = unicode::next_char(trimmed, pos);
    ++count;
    // Covers both control ranges, 0x00 to 0x1F and 0x7F to 0x9F, so line breaks and tabs inside a
    // name are refused too.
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

// The key is built with the same trimming and lower-casing that mail_category_insert applies to
// name_key; the two must change together or existing names would no longer be found.
Result<std::optional<std::int64_t>> mail_category_id_by_key(store::Connection& conn, std::string_view name) {
  const std::string key = unicode::to_lower(unicode::trim(name));
  return store::query_optional<std::int64_t>(conn, "SELECT id FROM mail_categories WHERE name_key = ?1", key);
}

Result<std::string> mail_category_name_unique(store::Connection& conn, std::string_view name,
                                              std::optional<std::int64_t> exclude) {
  std::string trimmed = TV_TRY(mail_category_name_check(name));
  const auto found = TV_TRY(mail_category_id_by_key(conn, trimmed));
  // Passing the category's own number as exclude lets a rename change only the case: if category 5
  // is "Invoices", "invoices" finds 5 and is accepted with exclude = 5, but refused without it.
  if (found && (!exclude || *found != *exclude)) {
    const auto existing =
        TV_TRY(store::query_one<std::string>(conn, "SELECT name FROM mail_categories WHERE id = ?1", *found));
    return AppError::msg(i18n::trf("Kategoria „{existing}” już jest.", "The category “{existing}” already exists.",
                                   {i18n::arg("existing", existing)}));
  }
  return trimmed;
}

// A missing or blank color means no color and is not an error. Otherwise the palette's value comes
// back in lower case, whether the caller gave its name or its value, so one color has one stored
// form.
Result<std::optional<std::string>> mail_category_color_check(std::optional<std::string_view> color) {
  if (!color) return std::optional<std::string>();
  const std::string_view c = unicode::trim(*color);
  if (c.empty()) return std::optional<std::string>();
  for (const auto& row : kPalette)
    if (ascii_iequals(c, row.name) || ascii_iequals(c, row.value))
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

// Letters and digits stay, a capital gets "_" before it and a space becomes "-". After the prefix,
// "Żółw 1" gives "_.z.o.lw-1". Characters used as marks are themselves escaped when they occur in
// a name, so a real "-" becomes ".u2d." and cannot be mistaken for a space.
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
    char buf[16];
    // The closing dot ends the hexadecimal digits, so a digit or letter that follows in the name
    // is not read as part of the number. Even eight digits fit the buffer.
    std::snprintf(buf, sizeof buf, ".u%x.", static_cast<unsigned>(c));
    out += buf;
  }
  return out;
}

// The name is checked before the color, so when both are wrong the caller gets the name error;
// nothing is written in either case.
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
  // Must be read before another insert on this connection replaces it.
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

// Queues one job for each message carrying the category, leaving out links marked local and
// messages that are local only. The messages come from message_categories, so a caller that
// removes those links must queue the jobs first, or none would be found.
Result<int> category_keyword_jobs(store::Connection& conn, std::int64_t category_id, std::string_view keyword,
                                  int value) {
  const std::string flag = "kw:" + std::string(keyword);
  const std::int64_t now = runtime::clock().unix_seconds();
  // A message holds one job per flag: queuing value 0 after a waiting 1 overwrites it, so the last
  // request wins. The attempts and error of the earlier job are cleared so that the new value
  // starts afresh.
  return store::execute(
      conn,
      "INSERT INTO flag_jobs (message_id, flag, value, queued_at)\n"
      "         SELECT mc.message_id, ?2, ?3, ?4 FROM message_categories mc JOIN messages m ON m.id = mc.message_id\n"
      "         WHERE mc.category_id = ?1 AND mc.local = 0 AND m.local_only = 0\n"
      "         ON CONFLICT(message_id, flag) DO UPDATE SET value = excluded.value, queued_at = excluded.queued_at, "
      "attempts = 0, error = NULL",
      category_id, flag, value, now);
}

}  // namespace torvelle::mail_categories
