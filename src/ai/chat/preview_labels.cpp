#include "ai/chat/preview_labels.h"

#include <vector>

#include <nlohmann/json.hpp>

#include "i18n/i18n.h"
#include "lib/json.h"
#include "lib/unicode.h"
#include "mcp/tools/tool_args.h"
#include "mcp/tools/tool_json.h"
#include "mime/message_helpers.h"

namespace torvelle::chat {

std::string pair_text(std::string_view pl_tpl, std::string_view en_tpl, std::initializer_list<PairValue> values) {
  std::vector<i18n::FmtArg> args;
  args.reserve(values.size());
  const bool polish = i18n::ui_language() != i18n::kEnglish && i18n::ui_language() != i18n::kGerman;
  for (const auto& v : values) {
    i18n::FmtArg a(v.value);
    args.push_back(polish || v.name.empty() ? std::move(a) : std::move(a).named(v.name));
  }
  if (polish) return i18n::format_template(pl_tpl, args).value_or(std::string());
  if (i18n::ui_language() == i18n::kGerman) return i18n::translate_format(en_tpl, args);
  return i18n::format_template(en_tpl, args).value_or(std::string());
}

std::optional<std::string> connector_name_by_id(store::Connection& conn, std::int64_t id) {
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
  auto r = store::query_optional<std::optional<std::int64_t>>(conn, "SELECT priority FROM tickets WHERE id = ?1", id);
  if (!r.ok() || !r->has_value()) return std::nullopt;
  return **r;
}

std::string quote_text(std::string_view text) { return "\u201e" + std::string(text) + "\u201d"; }

std::optional<std::string> tool_arg_quoted(const Json& args, std::string_view key, std::size_t limit) {
  if (!args.is_object()) return std::nullopt;
  auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return std::nullopt;
  return quote_text(mcp::tools::tool_text_clip(it->get_ref<const std::string&>(), limit));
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
    return "#" + std::to_string(*ticket_id) + " " + quote_text(mcp::tools::tool_text_clip(**subject, 80));
  }
  return i18n::trf("#{} (nie ma takiego zgłoszenia)", "#{id} (no such ticket)",
                   {i18n::arg("id", static_cast<long long>(*ticket_id))});
}

std::string priority_label(std::int64_t priority) {
  static constexpr std::string_view kPl[] = {"do oceny", "krytyczny", "wysoki", "normalny", "niski", "bez znaczenia"};
  static constexpr std::string_view kEn[] = {"to assess", "critical", "high", "normal", "low", "unimportant"};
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
    if (auto at = mcp::tools::rfc3339_parse(unicode::trim(s))) {
      std::string local = mime::format_local_minutes(*at);
      if (!local.empty()) return local;
    }
    return s;
  }
  return json_compact(value);
}

}  // namespace torvelle::chat
