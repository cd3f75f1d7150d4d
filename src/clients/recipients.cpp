#include "clients/recipients.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "lib/unicode.h"

namespace torvelle::clients {

namespace {

struct Ranked {
  RecipientSuggestion s;
  unsigned cls = 0;
  std::int64_t last_incoming = 0;
};

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

bool word_starts_with(std::string_view name, std::string_view q) {
  std::size_t pos = 0;
  std::size_t word = std::string_view::npos;
  while (pos < name.size()) {
    const std::size_t at = pos;
    const bool space = unicode::is_white_space(unicode::next_char(name, pos));
    if (space) {
      word = std::string_view::npos;
    } else if (word == std::string_view::npos) {
      word = at;
      if (starts_with(name.substr(at), q)) return true;
    }
  }
  return false;
}

}  // namespace

Result<std::vector<RecipientSuggestion>> recipients_suggest_read(store::Connection& conn, std::string_view query) {
  const std::string q = unicode::fold_diacritics(unicode::trim(query));
  if (q.empty()) return std::vector<RecipientSuggestion>{};
  auto st = TV_TRY(conn.prepare_cached(
      "SELECT c.name, c.email, co.name, c.vip, coalesce((SELECT max(t.last_incoming_at) FROM tickets t WHERE "
      "t.client_id = c.id), 0)\n"
      "FROM clients c LEFT JOIN companies co ON co.id = c.company_id WHERE c.ignored = 0 AND c.email LIKE '%@%'"));
  std::vector<Ranked> matched;
  while (TV_TRY(st.step())) {
    const std::string name = unicode::fold_diacritics(st.column_text(0));
    const std::string email = unicode::fold_diacritics(st.column_text(1));
    unsigned cls = 0;
    if (starts_with(name, q) || starts_with(email, q) || word_starts_with(name, q)) {
      cls = 0;
    } else if (name.find(q) != std::string::npos || email.find(q) != std::string::npos) {
      cls = 1;
    } else if (!st.column_is_null(2) && unicode::fold_diacritics(st.column_text(2)).find(q) != std::string::npos) {
      cls = 2;
    } else {
      continue;
    }
    Ranked r;
    r.cls = cls;
    r.s.name = TV_TRY(st.get<std::string>(0));
    r.s.email = TV_TRY(st.get<std::string>(1));
    r.s.company = TV_TRY(st.get<std::optional<std::string>>(2));
    r.s.vip = TV_TRY(st.get<bool>(3));
    r.last_incoming = TV_TRY(st.get<std::int64_t>(4));
    matched.push_back(std::move(r));
  }
  std::stable_sort(matched.begin(), matched.end(), [](const Ranked& a, const Ranked& b) {
    if (a.cls != b.cls) return a.cls < b.cls;
    if (a.s.vip != b.s.vip) return a.s.vip;
    if (a.last_incoming != b.last_incoming) return a.last_incoming > b.last_incoming;
    return a.s.email < b.s.email;
  });
  std::vector<RecipientSuggestion> out;
  for (std::size_t i = 0; i < matched.size() && i < kRecipientSuggestionsMax; ++i) out.push_back(std::move(matched[i].s));
  return out;
}

Json recipient_suggestions_json(const std::vector<RecipientSuggestion>& list) {
  Json arr = Json::array();
  for (const auto& s : list) {
    Json o = Json::object();
    o["name"] = s.name;
    o["email"] = s.email;
    o["company"] = s.company ? Json(*s.company) : Json(nullptr);
    o["vip"] = s.vip;
    arr.push_back(std::move(o));
  }
  return arr;
}

}  // namespace torvelle::clients
