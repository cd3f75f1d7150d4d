/*
 * Looks up single rows by id and words ids, codes and argument values for the action previews in
 * the UI language. pair_text fits one list of values to the Polish, English and German templates,
 * whose placeholders may differ. The lookups fold a database error and a missing row into one
 * result, none or a fallback text, so a caller can build a line without error handling. Larger
 * labels are put together from the smaller ones: rule_label joins a condition text and a priority
 * name, and quoted_name_list builds on quote_text and comma_join.
 */
#include "ai/chat/preview_labels.h"

#include <cstdint>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent_tools/tool_args.h"
#include "agent_tools/tool_json.h"
#include "i18n/i18n.h"
#include "lib/json.h"
#include "lib/unicode.h"
#include "mail/category_tools.h"
#include "mime/message_helpers.h"

namespace torvelle::chat {

// Values must be listed in the order of the Polish placeholders. In rule_label the list is p = 2
// and an unnamed priority name: Polish fills {} ({}) in that order, while English takes 2 by the
// name p and puts the unnamed value in the remaining {}.
std::string pair_text(std::string_view pl_tpl, std::string_view en_tpl, std::initializer_list<PairValue> values) {
  std::vector<i18n::FmtArg> args;
  args.reserve(values.size());
  // A UI language that is neither English nor German gets the Polish text; message_count_text
  // repeats this test and has to stay in step.
  const bool polish = i18n::ui_language() != i18n::kEnglish && i18n::ui_language() != i18n::kGerman;
  for (const auto& v : values) {
    i18n::FmtArg a(v.value);
    args.push_back(polish || v.name.empty() ? std::move(a) : std::move(a).named(v.name));
  }
  // A template that can't be filled gives an empty string in the Polish and English cases, so a
  // wrong placeholder shows up as a missing text and not as an error. German is looked up by the
  // English template, so rewording en_tpl changes the lookup key too.
  if (polish) return i18n::format_template(pl_tpl, args).value_or(std::string());
  if (i18n::ui_language() == i18n::kGerman) return i18n::translate_format(en_tpl, args);
  return i18n::format_template(en_tpl, args).value_or(std::string());
}

std::optional<std::string> connector_name_by_id(store::Connection& conn, std::int64_t id) {
  // Two layers: r carries a database error, the optional inside it a missing row. Both end as
  // none, and the value needs two dereferences; the lookups below follow the same pattern.
  auto r = store::query_optional<std::string>(conn, "SELECT name FROM connectors WHERE id = ?1", id);
  if (!r.ok() || !r->has_value()) return std::nullopt;
  return **r;
}

std::optional<std::pair<std::string, std::string>> message_subject_sender_by_id(store::Connection& conn,
                                                                                std::int64_t id) {
  auto r = store::query_optional<std::tuple<std::string, std::string>>(
      conn, "SELECT subject, from_addr FROM messages WHERE id = ?1", id);
  if (!r.ok() || !r->has_value()) return std::nullopt;
  return std::pair{std::get<0>(**r), std::get<1>(**r)};
}

std::optional<std::int64_t> ticket_priority_by_id(store::Connection& conn, std::int64_t id) {
  // The column may be NULL, which adds a third layer. A ticket without a priority, a missing
  // ticket and a failed query all come back as none, so the caller can't tell them apart.
  auto r = store::query_optional<std::optional<std::int64_t>>(conn, "SELECT priority FROM tickets WHERE id = ?1", id);
  if (!r.ok() || !r->has_value()) return std::nullopt;
  return **r;
}

std::optional<std::pair<std::string, std::string>> contact_name_email_by_id(store::Connection& conn, std::int64_t id) {
  auto r = store::query_optional<std::tuple<std::string, std::string>>(
      conn, "SELECT name, email FROM clients WHERE id = ?1", id);
  if (!r.ok() || !r->has_value()) return std::nullopt;
  return std::pair{std::get<0>(**r), std::get<1>(**r)};
}

std::optional<std::string> company_name_by_id(store::Connection& conn, std::int64_t id) {
  auto r = store::query_optional<std::string>(conn, "SELECT name FROM companies WHERE id = ?1", id);
  if (!r.ok() || !r->has_value()) return std::nullopt;
  return **r;
}

std::string quote_text(std::string_view text) { return "\u201e" + std::string(text) + "\u201d"; }

std::optional<std::string> tool_arg_quoted(const Json& args, std::string_view key, std::size_t limit) {
  if (!args.is_object()) return std::nullopt;
  auto it = args.find(key);
  // An empty string is still a string and gives an empty pair of quotes, not none. The limit
  // covers the text alone, the quotes come on top.
  if (it == args.end() || !it->is_string()) return std::nullopt;
  return quote_text(agent_tools::tool_text_clip(it->get_ref<const std::string&>(), limit));
}

std::string tool_arg_trimmed(const Json& args, std::string_view key) {
  if (!args.is_object()) return {};
  auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return {};
  return std::string(unicode::trim(it->get_ref<const std::string&>()));
}

std::string ticket_label(store::Connection& conn, std::optional<std::int64_t> ticket_id) {
  if (!ticket_id) return i18n::tr("(bez numeru)", "(no number)");
  auto subject = store::query_optional<std::string>(conn, "SELECT subject FROM tickets WHERE id = ?1", *ticket_id);
  if (subject.ok() && subject->has_value()) {
    return "#" + std::to_string(*ticket_id) + " " + quote_text(agent_tools::tool_text_clip(**subject, 80));
  }
  return i18n::trf("#{} (nie ma takiego zgłoszenia)", "#{id} (no such ticket)",
                   {i18n::arg("id", static_cast<long long>(*ticket_id))});
}

std::string priority_label(std::int64_t priority) {
  static constexpr std::string_view kPl[] = {"do oceny", "krytyczny", "wysoki", "normalny", "niski", "bez znaczenia"};
  static constexpr std::string_view kEn[] = {"to assess", "critical", "high", "normal", "low", "unimportant"};
  // Both tables hold six names in the same order, indexed by the clamped number: 2 gives high, -3
  // becomes 0 (to assess) and 9 becomes 5 (unimportant). A new priority needs both tables and the
  // upper bound changed together.
  const std::size_t i = priority < 0 ? 0 : priority > 5 ? 5 : static_cast<std::size_t>(priority);
  return i18n::tr(kPl[i], kEn[i]);
}

std::string ticket_status_text(std::string_view status) {
  if (status == "new") return i18n::tr("nowe", "new");
  if (status == "open") return i18n::tr("w toku", "in progress");
  if (status == "waiting") return i18n::tr("czeka na klienta", "waiting on customer");
  if (status == "closed") return i18n::tr("zamknięte", "closed");
  return std::string(status);
}

std::string date_value_text(const Json& value, std::string_view fallback) {
  if (value.is_null()) return std::string(fallback);
  if (value.is_string()) {
    const auto& s = value.get_ref<const std::string&>();
    // A time the tool will refuse (outside the years 0000-9999) shows as written, like any
    // other text the tool cannot read, not as a local date of year 10000.
    auto at = agent_tools::rfc3339_parse(unicode::trim(s));
    if (at && agent_tools::rfc3339_writable(*at)) {
      std::string local = mime::format_local_minutes(*at);
      if (!local.empty()) return local;
    }
    // Reached when the text can't be parsed, lies outside the writable range or formats to
    // nothing. It returns the untrimmed text, so the white space removed for parsing is still
    // there.
    return s;
  }
  return json_compact(value);
}

std::string folder_label(store::Connection& conn, std::int64_t folder_id) {
  auto path = store::query_optional<std::string>(conn, "SELECT path FROM folders WHERE id = ?1", folder_id);
  if (path.ok() && path->has_value()) return quote_text(**path);
  return "#" + std::to_string(folder_id);
}

std::vector<std::string> folder_labels(store::Connection& conn, const Json& ids) {
  std::vector<std::string> out;
  if (!ids.is_array()) return out;
  for (const auto& id : ids) {
    // The unsigned test has to come first, because nlohmann counts an unsigned number as an
    // integer too. A value above INT64_MAX, such as 9223372036854775808, is skipped here; in the
    // second branch it would turn into a negative id.
    if (id.is_number_unsigned()) {
      const auto u = id.get<std::uint64_t>();
      if (u <= static_cast<std::uint64_t>(INT64_MAX)) out.push_back(folder_label(conn, static_cast<std::int64_t>(u)));
    } else if (id.is_number_integer()) {
      out.push_back(folder_label(conn, id.get<std::int64_t>()));
    }
  }
  return out;
}

std::string color_label(std::string_view color) {
  struct Name {
    std::string_view key, pl, en;
  };
  static constexpr Name kColors[] = {
      {"red", "czerwony", "red"},     {"green", "zielony", "green"}, {"blue", "niebieski", "blue"},
      {"teal", "morski", "teal"},     {"pink", "różowy", "pink"},    {"gray", "szary", "gray"},
      {"orange", "pomarańczowy", "orange"}, {"yellow", "żółty", "yellow"}, {"purple", "fioletowy", "purple"},
  };
  for (const auto& c : kColors) {
    if (c.key == color) return i18n::tr(c.pl, c.en);
  }
  return agent_tools::tool_text_clip(color, 20);
}

std::string rule_condition_text(std::string_view field, std::string_view pattern) {
  const std::initializer_list<PairValue> value{{"pattern", std::string(pattern)}};
  if (field == "from") return pair_text("nadawca = {}", "sender = {pattern}", value);
  if (field == "domain") return pair_text("domena nadawcy = {}", "sender domain = {pattern}", value);
  if (field == "subject") return pair_text("temat zawiera „{}”", "subject contains “{pattern}”", value);
  if (field == "to") return pair_text("adresat (Do/DW) zawiera „{}”", "recipient (To/Cc) contains “{pattern}”", value);
  if (field == "name") return pair_text("nazwa nadawcy zawiera „{}”", "sender name contains “{pattern}”", value);
  if (field == "list") return i18n::tr("wiadomości z list mailingowych", "mailing list messages");
  return std::string(field) + " = " + std::string(pattern);
}

std::string rule_label(store::Connection& conn, std::optional<std::int64_t> rule_id) {
  if (!rule_id) return i18n::tr("(bez numeru)", "(no number)");
  // The inner join means a rule whose account row is gone is reported as no such rule, as is a
  // failed query.
  auto row = store::query_optional<std::tuple<std::string, std::string, std::optional<std::int64_t>, std::string>>(
      conn,
      "SELECT r.field, r.pattern, r.priority, a.email FROM rules r JOIN accounts a ON a.id = r.account_id "
      "WHERE r.id = ?1",
      *rule_id);
  if (!row.ok() || !row->has_value()) {
    return pair_text("#{} (nie ma takiej reguły)", "#{id} (no such rule)", {{"id", std::to_string(*rule_id)}});
  }
  const auto& [field, pattern, priority, email] = **row;
  std::string out = "#" + std::to_string(*rule_id) + " (" + email + "): " + rule_condition_text(field, pattern);
  if (priority) {
    // The number is shown as stored while its name is clamped, so a stored 7 reads 7
    // (unimportant).
    out += pair_text(" → priorytet {} ({})", " → priority {p} ({})",
                     {{"p", std::to_string(*priority)}, {"", priority_label(*priority)}});
  }
  return out;
}

std::string message_count_text(std::int64_t count) {
  const bool polish = i18n::ui_language() != i18n::kEnglish && i18n::ui_language() != i18n::kGerman;
  std::string noun;
  if (polish) {
    // Subtracting from 0 in unsigned arithmetic gives the magnitude even for INT64_MIN, where
    // negating the signed value would overflow. It picks the noun alone; the number printed below
    // keeps its sign.
    const std::uint64_t n = count < 0 ? 0 - static_cast<std::uint64_t>(count) : static_cast<std::uint64_t>(count);
    noun = n == 1 ? "wiadomość" : "wiadomości";  // the few-form and the many-form are the same word
  } else {
    noun = i18n::tr("wiadomości", count == 1 ? "message" : "messages");
  }
  return std::to_string(count) + " " + noun;
}

std::string quoted_name_list(const std::vector<std::string>& names) {
  std::vector<std::string> quoted;
  quoted.reserve(names.size());
  for (const auto& n : names) quoted.push_back(quote_text(agent_tools::tool_text_clip(n, 60)));
  return comma_join(quoted);
}

void new_categories_note(store::Connection& conn, const std::vector<std::string>& names,
                         std::vector<std::string>& details) {
  if (names.empty()) return;
  auto missing = mail_categories::mail_categories_missing(conn, names);
  if (!missing.ok() || missing->empty()) return;
  const std::string list = quoted_name_list(*missing);
  if (missing->size() == 1) {
    details.push_back(i18n::trf("Zostanie założona nowa kategoria poczty {}", "A new mail category will be created: {}",
                                {i18n::FmtArg(list)}));
  } else {
    details.push_back(i18n::trf("Zostaną założone nowe kategorie poczty: {}", "New mail categories will be created: {}",
                                {i18n::FmtArg(list)}));
  }
}

// Lines follow the order of keys, not of the JSON object, and a key the object lacks gives no
// line.
std::vector<std::string> sla_minutes_lines(const std::vector<std::string>& keys, const Json& sla) {
  std::vector<std::string> out;
  if (!sla.is_object()) return out;
  for (const auto& k : keys) {
    auto it = sla.find(k);
    if (it == sla.end()) continue;
    out.push_back(pair_text("priorytet {}: {} min", "priority {k}: {} min", {{"k", k}, {"", json_compact(*it)}}));
  }
  return out;
}

std::string comma_join(const std::vector<std::string>& texts) {
  std::string out;
  for (const auto& t : texts) {
    // The separator depends on out being non-empty, not on the position: an empty text followed by
    // "x" gives "x" without a comma, while "x" followed by an empty text gives "x, ".
    if (!out.empty()) out += ", ";
    out += t;
  }
  return out;
}

}  // namespace torvelle::chat
