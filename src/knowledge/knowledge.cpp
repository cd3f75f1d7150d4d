#include "knowledge/knowledge.h"

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "agent_tools/tool_args.h"
#include "i18n/i18n.h"
#include "knowledge/scope_label.h"
#include "lib/json.h"
#include "lib/name_key.h"
#include "lib/unicode.h"
#include "runtime/clock.h"
#include "store/sqlite.h"

namespace torvelle::knowledge {

const std::string_view kKnowledgeColumns = "k.id, k.title, k.body, k.account_id, k.created_at, k.updated_at";

namespace {

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

std::string with_columns(std::string_view tpl) {
  std::string out;
  std::size_t pos = 0;
  while (true) {
    const std::size_t hit = tpl.find("{}", pos);
    if (hit == std::string_view::npos) break;
    out.append(tpl.substr(pos, hit - pos));
    out.append(kKnowledgeColumns);
    pos = hit + 2;
  }
  out.append(tpl.substr(pos));
  return out;
}

// A title between double quotes, backslash-escaped, other unprintable characters as \u{hex}.
std::string quote_title(std::string_view s) {
  std::string out = "\"";
  std::size_t pos = 0;
  while (pos < s.size()) {
    const std::size_t start = pos;
    const char32_t c = unicode::next_char(s, pos);
    if (c == U'"' || c == U'\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (is_control(c) || c == 0x2028 || c == 0x2029) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
      out += buf;
    } else {
      out.append(s.substr(start, pos - start));
    }
  }
  out += '"';
  return out;
}

AppError no_such_entry() { return msg_error("Nie ma takiego wpisu w bazie wiedzy.", "No such knowledge base entry."); }

bool bytes_less(std::string_view a, std::string_view b) { return a < b; }

}  // namespace

Result<std::string> knowledge_title_check(std::string_view title) {
  std::string t;
  std::size_t pos = 0;
  bool gap = false;
  while (pos < title.size()) {
    const std::size_t start = pos;
    const char32_t c = unicode::next_char(title, pos);
    if (unicode::is_white_space(c)) {
      gap = !t.empty();
      continue;
    }
    if (gap) t += ' ';
    gap = false;
    t.append(title.substr(start, pos - start));
  }
  if (t.empty()) return msg_error("Podaj tytuł wpisu.", "Enter a title for the entry.");
  pos = 0;
  while (pos < t.size())
    if (is_control(unicode::next_char(t, pos)))
      return msg_error("Tytuł wpisu nie może zawierać znaków sterujących.",
                       "The entry title can't contain control characters.");
  if (unicode::char_count(t) > kTitleMax)
    return AppError::msg(i18n::trf("Tytuł wpisu jest za długi (najwyżej {TITLE_MAX} znaków).",
                                   "The entry title is too long ({TITLE_MAX} characters at most).",
                                   {i18n::arg("TITLE_MAX", static_cast<unsigned long>(kTitleMax))}));
  return t;
}

Result<std::string> knowledge_body_check(std::string_view body) {
  std::string b;
  b.reserve(body.size());
  for (std::size_t i = 0; i < body.size(); ++i) {
    if (body[i] == '\r') {
      b += '\n';
      if (i + 1 < body.size() && body[i + 1] == '\n') ++i;
    } else {
      b += body[i];
    }
  }
  std::string t(unicode::trim(b));
  if (t.empty()) return msg_error("Wpisz treść wpisu.", "Enter the text of the entry.");
  std::size_t pos = 0;
  while (pos < t.size()) {
    const char32_t c = unicode::next_char(t, pos);
    if (is_control(c) && c != U'\t' && c != U'\n')
      return msg_error("Treść wpisu nie może zawierać znaków sterujących.",
                       "The entry text can't contain control characters.");
  }
  if (const std::size_t count = unicode::char_count(t); count > kBodyMax)
    return AppError::msg(i18n::trf(
        "Treść wpisu jest za długa: {count} znaków (najwyżej {BODY_MAX}). Podziel ją na kilka wpisów.",
        "The entry text is too long: {count} characters ({BODY_MAX} at most). Split it into several entries.",
        {i18n::arg("count", static_cast<unsigned long>(count)),
         i18n::arg("BODY_MAX", static_cast<unsigned long>(kBodyMax))}));
  return t;
}

Result<KnowledgeEntry> knowledge_row_read(const store::Statement& row) {
  KnowledgeEntry e;
  e.id = TV_TRY(row.get<std::int64_t>(0));
  e.title = TV_TRY(row.get<std::string>(1));
  e.body = TV_TRY(row.get<std::string>(2));
  e.account_id = TV_TRY(row.get<std::optional<std::int64_t>>(3));
  e.created_at = TV_TRY(row.get<std::int64_t>(4));
  e.updated_at = TV_TRY(row.get<std::int64_t>(5));
  return e;
}

Result<KnowledgeEntry> knowledge_get(store::Connection& conn, std::int64_t id) {
  auto st = TV_TRY(conn.prepare_cached(with_columns("SELECT {} FROM knowledge k WHERE k.id = ?1")));
  st.bind(1, id);
  if (!TV_TRY(st.step())) return no_such_entry();
  return knowledge_row_read(st);
}

Result<std::optional<KnowledgeEntry>> knowledge_find_by_title_key(store::Connection& conn,
                                                                  std::optional<std::int64_t> account,
                                                                  std::string_view title) {
  auto st = TV_TRY(
      conn.prepare_cached(with_columns("SELECT {} FROM knowledge k WHERE k.account_id IS ?1 AND k.title_key = ?2")));
  st.bind(1, account).bind(2, unicode::name_key(title));
  if (!TV_TRY(st.step())) return std::optional<KnowledgeEntry>();
  return std::optional<KnowledgeEntry>(TV_TRY(knowledge_row_read(st)));
}

Status knowledge_title_taken_check(store::Connection& conn, std::optional<std::int64_t> account,
                                   std::string_view title, std::optional<std::int64_t> exclude) {
  const auto found = TV_TRY(knowledge_find_by_title_key(conn, account, title));
  if (!found || (exclude && found->id == *exclude)) return {};
  return AppError::msg(i18n::trf("Wpis „{}” już jest {}.", "The entry “{}” already exists {}.",
                                 {i18n::FmtArg(found->title), i18n::FmtArg(scope_label(conn, account))}));
}

Result<std::int64_t> knowledge_insert_row(store::Connection& conn, std::optional<std::int64_t> account,
                                          std::string_view title, std::string_view body) {
  if (account) {
    const bool exists =
        TV_TRY(store::query_one<bool>(conn, "SELECT EXISTS (SELECT 1 FROM accounts WHERE id = ?1)", *account));
    if (!exists) return msg_error("Nie ma takiego konta.", "No such account.");
  }
  const std::string t = TV_TRY(knowledge_title_check(title));
  const std::string b = TV_TRY(knowledge_body_check(body));
  TV_TRY(knowledge_title_taken_check(conn, account, t, std::nullopt));
  const std::int64_t now = runtime::clock().unix_seconds();
  TV_TRY(store::execute(conn,
                        "INSERT INTO knowledge (account_id, title, title_key, body, created_at, updated_at) "
                        "VALUES (?1, ?2, ?3, ?4, ?5, ?5)",
                        account, t, unicode::name_key(t), b, now));
  return conn.last_insert_rowid();
}

Result<KnowledgeEntry> knowledge_update_row(store::Connection& conn, std::int64_t id,
                                            std::optional<std::string_view> title,
                                            std::optional<std::string_view> body) {
  const KnowledgeEntry current = TV_TRY(knowledge_get(conn, id));
  const std::string t = title ? TV_TRY(knowledge_title_check(*title)) : current.title;
  const std::string b = body ? TV_TRY(knowledge_body_check(*body)) : current.body;
  TV_TRY(knowledge_title_taken_check(conn, current.account_id, t, id));
  if (t != current.title || b != current.body) {
    TV_TRY(store::execute(conn,
                          "UPDATE knowledge SET title = ?2, title_key = ?3, body = ?4, updated_at = ?5 WHERE id = ?1",
                          id, t, unicode::name_key(t), b, runtime::clock().unix_seconds()));
  }
  return knowledge_get(conn, id);
}

Result<KnowledgeEntry> knowledge_delete_row(store::Connection& conn, std::int64_t id) {
  KnowledgeEntry e = TV_TRY(knowledge_get(conn, id));
  TV_TRY(store::execute(conn, "DELETE FROM knowledge WHERE id = ?1", id));
  return e;
}

std::string knowledge_tool_scope_text(std::optional<std::int64_t> account) {
  return account ? "for account " + std::to_string(*account) : "in the profile";
}

Result<KnowledgeArgs> knowledge_args_parse(store::Connection& conn, const Json& args, bool save) {
  KnowledgeArgs out;
  const auto scope = TV_TRY(agent_tools::tool_arg_str(args, "scope", 20));
  if (!scope || (*scope != "profile" && *scope != "account"))
    return AppError::msg("scope must be \"profile\" or \"account\"");
  if (*scope == "account") {
    const auto id = TV_TRY(agent_tools::tool_arg_int(args, "account_id"));
    if (!id) return AppError::msg("account_id is required with scope \"account\"");
    TV_TRY(agent_tools::account_exists_check(conn, *id));
    out.account = *id;
  }
  const std::string raw_title = TV_TRY(agent_tools::tool_arg_str_required(args, "title", kTitleMax));
  auto title = knowledge_title_check(raw_title);
  if (!title.ok()) return agent_tools::tool_error_display(title.error());
  out.title = std::move(title).value();
  auto existing = knowledge_find_by_title_key(conn, out.account, out.title);
  if (!existing.ok()) return agent_tools::tool_error_display(existing.error());
  out.existing = std::move(existing).value();
  const std::string scope_words = knowledge_tool_scope_text(out.account);
  if (!save) {
    if (out.existing) return out;
    return AppError::msg("no knowledge entry titled " + quote_title(out.title) + " " + scope_words + "; see list_knowledge");
  }
  if (auto body = TV_TRY(agent_tools::tool_arg_str(args, "body", kBodyMax))) {
    auto checked = knowledge_body_check(*body);
    if (!checked.ok()) return agent_tools::tool_error_display(checked.error());
    out.body = std::move(checked).value();
  }
  if (auto renamed = TV_TRY(agent_tools::tool_arg_str(args, "new_title", kTitleMax))) {
    auto checked = knowledge_title_check(*renamed);
    if (!checked.ok()) return agent_tools::tool_error_display(checked.error());
    out.new_title = std::move(checked).value();
  }
  if (out.existing) {
    if (!out.body && !out.new_title) return AppError::msg("give body and/or new_title");
    if (out.new_title) {
      auto other = knowledge_find_by_title_key(conn, out.account, *out.new_title);
      if (!other.ok()) return agent_tools::tool_error_display(other.error());
      if (*other && (*other)->id != out.existing->id)
        return AppError::msg("an entry titled " + quote_title((*other)->title) + " already exists " + scope_words);
    }
    return out;
  }
  if (out.new_title)
    return AppError::msg("no knowledge entry titled " + quote_title(out.title) + " " + scope_words + " to rename");
  if (!out.body) return AppError::msg("body is required for a new entry");
  return out;
}

bool knowledge_list_order(const KnowledgeListRow& a, const KnowledgeListRow& b) {
  const bool a_profile = !a.entry.account_id, b_profile = !b.entry.account_id;
  if (a_profile != b_profile) return a_profile;
  const std::string_view ea = a.email ? std::string_view(*a.email) : std::string_view();
  const std::string_view eb = b.email ? std::string_view(*b.email) : std::string_view();
  if (ea != eb) return bytes_less(ea, eb);
  const std::string ka = unicode::name_key(a.entry.title), kb = unicode::name_key(b.entry.title);
  if (ka != kb) return bytes_less(ka, kb);
  return a.entry.id < b.entry.id;
}

Result<KnowledgeInForce> knowledge_effective_row_read(const store::Statement& row) {
  KnowledgeInForce item;
  item.entry = TV_TRY(knowledge_row_read(row));
  const std::int64_t scope = TV_TRY(row.get<std::int64_t>(6));
  item.scope = scope == 0 ? KnowledgeScope::Profile : scope == 1 ? KnowledgeScope::Account
                                                                 : KnowledgeScope::AccountOverride;
  return item;
}

Result<std::vector<KnowledgeInForce>> knowledge_effective_list(store::Connection& conn,
                                                               std::optional<std::int64_t> account) {
  auto st = TV_TRY(conn.prepare_cached(with_columns(
      "SELECT {}, 0 FROM knowledge k\n"
      "WHERE k.account_id IS NULL\n"
      "AND NOT EXISTS (SELECT 1 FROM knowledge o WHERE ?1 IS NOT NULL AND o.account_id = ?1 AND o.title_key = "
      "k.title_key)\n"
      "UNION ALL\n"
      "SELECT {}, 1 + EXISTS (SELECT 1 FROM knowledge p WHERE p.account_id IS NULL AND p.title_key = k.title_key)\n"
      "FROM knowledge k WHERE ?1 IS NOT NULL AND k.account_id = ?1")));
  st.bind(1, account);
  std::vector<std::pair<std::string, KnowledgeInForce>> keyed;
  while (TV_TRY(st.step())) {
    KnowledgeInForce item = TV_TRY(knowledge_effective_row_read(st));
    std::string key = unicode::name_key(item.entry.title);
    keyed.emplace_back(std::move(key), std::move(item));
  }
  std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    if (a.first != b.first) return bytes_less(a.first, b.first);
    return a.second.entry.id < b.second.entry.id;
  });
  std::vector<KnowledgeInForce> out;
  out.reserve(keyed.size());
  for (auto& [_, item] : keyed) out.push_back(std::move(item));
  return out;
}

Json knowledge_item_json(const KnowledgeInForce& item) {
  static constexpr const char* kNames[] = {"profile", "account", "account_override"};
  Json o = Json::object();
  o["id"] = item.entry.id;
  o["title"] = item.entry.title;
  o["scope"] = kNames[static_cast<int>(item.scope)];
  o["chars"] = unicode::char_count(item.entry.body);
  return o;
}

std::unordered_set<std::string> text_words(std::string_view text) {
  const std::string lower = unicode::to_lower(text);
  std::unordered_set<std::string> stems;
  std::size_t pos = 0;
  std::string word;
  std::size_t chars = 0;
  std::size_t cut = 0;  // byte length of the first 5 characters
  std::size_t cut4 = 0, cut3 = 0;
  auto flush = [&] {
    if (chars == 3) stems.insert(word);
    else if (chars == 4) stems.insert(word.substr(0, cut3));
    else if (chars == 5) stems.insert(word.substr(0, cut4));
    else if (chars >= 6) stems.insert(word.substr(0, cut));
    word.clear();
    chars = cut = cut3 = cut4 = 0;
  };
  while (pos < lower.size()) {
    const std::size_t start = pos;
    const char32_t c = unicode::next_char(lower, pos);
    if (!unicode::is_alphanumeric(c)) {
      flush();
      continue;
    }
    word.append(lower, start, pos - start);
    ++chars;
    if (chars == 3) cut3 = word.size();
    if (chars == 4) cut4 = word.size();
    if (chars == 5) cut = word.size();
  }
  flush();
  return stems;
}

std::optional<std::size_t> knowledge_search_score(const KnowledgeInForce& item,
                                                  const std::unordered_set<std::string>& stems) {
  const std::string title = unicode::to_lower(item.entry.title);
  const std::string body = unicode::to_lower(item.entry.body);
  std::size_t score = 0;
  for (const auto& stem : stems) {
    const bool in_title = title.find(stem) != std::string::npos;
    if (!in_title && body.find(stem) == std::string::npos) return std::nullopt;
    score += in_title ? 1 : 0;
  }
  return score;
}

bool knowledge_search_plain(const KnowledgeInForce& item, std::string_view lowered_query) {
  return unicode::to_lower(item.entry.title).find(lowered_query) != std::string::npos ||
         unicode::to_lower(item.entry.body).find(lowered_query) != std::string::npos;
}

std::vector<const KnowledgeInForce*> knowledge_search(const std::vector<KnowledgeInForce>& items,
                                                      std::string_view query) {
  std::vector<const KnowledgeInForce*> out;
  const auto stems = text_words(query);
  if (!stems.empty()) {
    std::vector<std::pair<std::size_t, const KnowledgeInForce*>> scored;
    for (const auto& item : items)
      if (auto s = knowledge_search_score(item, stems)) scored.emplace_back(*s, &item);
    std::stable_sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    for (const auto& [_, item] : scored) out.push_back(item);
    return out;
  }
  const std::string q = unicode::to_lower(unicode::trim(query));
  if (q.empty()) return out;
  for (const auto& item : items)
    if (knowledge_search_plain(item, q)) out.push_back(&item);
  return out;
}

}  // namespace torvelle::knowledge
