/*
 * Builds the lines of text that tell the model where the user is in the app. app_context_build
 * first settles one current account and a folder that belongs to it, then adds the open and
 * selected items, the knowledge titles and the folder instructions, and wraps it all in the tags.
 * Names, titles and instructions from the database pass through one_line or app_context_neutralise
 * on the way in. With a null connection the queries are skipped and the block rests on ctx and now
 * alone.
 */
#include "ai/chat/context.h"

#include <cstdio>

#include <date/date.h>
#include <tuple>
#include <utility>

#include "agent_tools/tool_json.h"
#include "knowledge/knowledge.h"
#include "folder_roles/folder_ai.h"
#include "i18n/i18n.h"
#include "lib/unicode.h"
#include "runtime/local_time.h"

namespace torvelle::chat {

namespace {

// The search resumes after the inserted text, so a replacement is never searched again. from must
// not be empty: find would then match at every position and the loop would not end.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
  for (std::size_t pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size()))
    s.replace(pos, from.size(), to);
}

// A database text on one line of the block: server data and agent-written titles can hold line
// breaks (a folder name in modified UTF-7 too) and the closing tag.
std::string one_line(std::string_view text) {
  std::string s = app_context_neutralise(text);
  for (char& ch : s) {
    if (ch == '\n' || ch == '\r') ch = ' ';
  }
  return s;
}

// In the zone the rest of the program's local times use (tickets' local calendar).
std::string local_now(std::int64_t now) {
  static constexpr const char* kDays[] = {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};
  const std::int64_t day = runtime::local_day_of(now);
  std::int64_t minutes = 0;
  if (auto midnight = runtime::local_instant(day, 0)) {
    minutes = (now - *midnight) / 60;
    // A day with a clock change: walk back to the wall-clock minute that maps to `now`.
    while (minutes > 0) {
      auto at = runtime::local_instant(day, minutes);
      if (at && *at <= now) break;
      --minutes;
    }
  }
  const date::year_month_day ymd{date::sys_days{date::days{day}}};
  char text[64];
  // ISO weekdays run from 1 for Monday to 7 for Sunday, so adding 6 modulo 7 gives the index in
  // kDays: Monday is (1 + 6) % 7 = 0 and Sunday is (7 + 6) % 7 = 6.
  std::snprintf(text, sizeof text, "%04d-%02u-%02u (%s) %02d:%02d, czas lokalny", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                kDays[(runtime::iso_weekday(day) + 6) % 7], static_cast<int>(minutes / 60 % 24),
                static_cast<int>(minutes % 60));
  return text;
}

// Maps known view keys to display names. An unknown key gives nothing and the caller leaves the
// line out, so a free string from the request never enters the block this way.
std::optional<std::string> view_name(const std::optional<std::string>& view) {
  if (!view) return std::nullopt;
  if (*view == "pulpit") return "Pulpit";
  if (*view == "poczta") return "Poczta";
  if (*view == "klienci") return "Klienci";
  if (*view == "zgloszenia") return "Zgłoszenia";
  if (*view == "propozycje") return i18n::tr("Propozycje AI", "AI proposals");
  if (*view == "ustawienia") return "Ustawienia";
  return std::nullopt;
}

// Gives an empty string when the read fails, nothing is set or the text is blank; the callers then
// add no line.
std::string folder_instructions_line(store::Connection& conn, std::int64_t folder_id, std::string_view path,
                                     std::string_view source) {
  auto got = folder_roles::folder_ai_instructions_get(conn, folder_id);
  if (!got.ok() || !got->has_value()) return {};
  const folder_roles::FolderAi& ai = **got;
  std::string text = app_context_neutralise(unicode::trim(ai.text));
  if (text.empty()) return {};
  const std::size_t n = unicode::char_count(text);
  // The limit counts characters while substr needs bytes, hence the conversion. A text of 4500
  // characters keeps its first 4000, and the note says that 500 were cut and how to get the whole.
  if (n > 4000) {
    text = std::string(text.substr(0, unicode::byte_offset_of_char(text, 4000))) + "\n[…ucięto " +
           std::to_string(n - 4000) + " znaków; całość: list_folders z folder_id " + std::to_string(folder_id) + "]";
  }
  std::string inherited;
  if (ai.inherited) {
    inherited = ", odziedziczone z folderu nadrzędnego „" + agent_tools::tool_text_clip(one_line(ai.source_name), 120) + "”";
  }
  return "Wskazówki użytkownika dla poczty z folderu „" + agent_tools::tool_text_clip(one_line(path), 120) + "” (" +
         std::string(source) + ", folder_id " + std::to_string(folder_id) + inherited +
         "); stosuj je przy odpowiedziach i działaniach dla poczty z tego folderu:\n\"\"\"\n" + text + "\n\"\"\"";
}

std::string join_ids(const std::vector<std::int64_t>& ids, std::string_view prefix) {
  std::string out;
  // At most the first 200 ids are written. With the prefix "#", ids 7 and 9 give "#7, #9".
  for (std::size_t i = 0; i < ids.size() && i < 200; ++i) {
    if (i) out += ", ";
    out += std::string(prefix) + std::to_string(ids[i]);
  }
  return out;
}

}  // namespace

std::string app_context_neutralise(std::string_view text) {
  // The angle brackets become single angle quotes, so the word stays readable but no longer
  // matches the tag.
  std::string s(text);
  replace_all(s, "<app_context>", "\u2039app_context\u203a");
  replace_all(s, "</app_context>", "\u2039/app_context\u203a");
  return s;
}

AppContextBlock app_context_build(const ChatContext& ctx, store::Connection* conn, std::int64_t now) {
  std::vector<std::string> lines;
  lines.push_back("Dzisiaj: " + local_now(now));
  if (auto v = view_name(ctx.view)) lines.push_back("Widok: " + *v);

  std::optional<std::int64_t> account;
  std::string account_email;
  std::optional<std::pair<std::int64_t, std::string>> folder;  // id, path
  if (conn) {
    std::optional<std::tuple<std::int64_t, std::int64_t, std::string>> folder_row;
    if (ctx.folder_id) {
      auto r = store::query_optional<std::tuple<std::int64_t, std::int64_t, std::string>>(
          *conn, "SELECT id, account_id, path FROM folders WHERE id = ?1", *ctx.folder_id);
      if (r.ok()) folder_row = std::move(*r);
    }
    std::optional<std::int64_t> ticket_account;
    if (ctx.open_ticket_id) {
      auto r = store::query_optional<std::int64_t>(*conn, "SELECT account_id FROM tickets WHERE id = ?1",
                                                   *ctx.open_ticket_id);
      if (r.ok()) ticket_account = *r;
    }
    // The open ticket's account comes first, then the folder's, then the one named in the request.
    // If the ticket belongs to account 2 and the folder to account 5, the candidate is 2 and the
    // folder is dropped below.
    std::optional<std::int64_t> candidate = ticket_account;
    if (!candidate && folder_row) candidate = std::get<1>(*folder_row);
    if (!candidate) candidate = ctx.account_id;
    if (candidate) {
      auto r = store::query_optional<std::string>(*conn, "SELECT email FROM accounts WHERE id = ?1", *candidate);
      // The candidate becomes the current account only when its row is found, so a stale id from
      // the request gives no account line.
      if (r.ok() && r->has_value()) {
        account = candidate;
        account_email = **r;
      }
    }
    // A folder of another account is left out, so the account and folder lines can't contradict
    // each other.
    if (account && folder_row && std::get<1>(*folder_row) == *account)
      folder = std::make_pair(std::get<0>(*folder_row), std::get<2>(*folder_row));
  }

  if (account) lines.push_back("Bieżące konto: account_id " + std::to_string(*account) + " (" + one_line(account_email) + ")");
  if (folder) lines.push_back("Bieżący folder: folder_id " + std::to_string(folder->first) + " (" + one_line(folder->second) + ")");
  if (ctx.open_ticket_id) lines.push_back("Otwarte zgłoszenie: #" + std::to_string(*ctx.open_ticket_id));
  if (!ctx.selected_ticket_ids.empty()) lines.push_back("Zaznaczone zgłoszenia: " + join_ids(ctx.selected_ticket_ids, "#"));
  if (ctx.open_message_id) lines.push_back("Otwarta wiadomość: message_id " + std::to_string(*ctx.open_message_id));
  if (!ctx.selected_message_ids.empty())
    lines.push_back("Zaznaczone wiadomości (message_id): " + join_ids(ctx.selected_message_ids, ""));

  const std::string scope = account ? "obowiązujące dla bieżącego konta" : "profilu";
  std::vector<knowledge::KnowledgeInForce> entries;
  if (conn) {
    // With no current account an empty optional is passed, and the label above then speaks of the
    // profile instead of the account.
    auto r = knowledge::knowledge_effective_list(*conn, account);
    if (r.ok()) entries = std::move(*r);
  }
  if (entries.empty()) {
    lines.push_back("Baza wiedzy (" + scope + "): brak wpisów");
  } else {
    std::string items;
    // The cap on entries and the clipping of each title keep the line bounded. With 130 entries,
    // 100 titles are listed and the tail says 30 more and names the tool that lists them.
    for (std::size_t i = 0; i < entries.size() && i < 100; ++i) {
      if (i) items += ", ";
      const std::string title = agent_tools::tool_text_clip(one_line(entries[i].entry.title), 120);
      items += "„" + title + "”";
      if (entries[i].scope == knowledge::KnowledgeScope::Account) items += " (to konto)";
      if (entries[i].scope == knowledge::KnowledgeScope::AccountOverride) items += " (to konto, zamiast wpisu profilu)";
    }
    if (entries.size() > 100) items += ", …i " + std::to_string(entries.size() - 100) + " więcej (list_knowledge)";
    lines.push_back("Baza wiedzy (" + scope + "; treść: read_knowledge): " + items);
  }

  if (conn) {
    if (folder) {
      if (auto l = folder_instructions_line(*conn, folder->first, folder->second, "bieżący folder"); !l.empty())
        lines.push_back(std::move(l));
    }
    if (ctx.open_message_id) {
      auto r = store::query_optional<std::tuple<std::int64_t, std::string>>(
          *conn, "SELECT f.id, f.path FROM messages m JOIN folders f ON f.id = m.folder_id WHERE m.id = ?1",
          *ctx.open_message_id);
      if (r.ok() && r->has_value()) {
        const auto& [fid, path] = **r;
        // The open message can lie in another folder than the current one, or there may be no
        // current folder. Its folder's instructions are added only then, so one folder isn't
        // described twice.
        if (!folder || folder->first != fid) {
          if (auto l = folder_instructions_line(*conn, fid, path, "folder otwartej wiadomości"); !l.empty())
            lines.push_back(std::move(l));
        }
      }
    }
  }

  AppContextBlock out;
  out.text = "<app_context>\n";
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out.text += "\n";
    out.text += lines[i];
  }
  out.text += "\n</app_context>\n\n";
  out.account = account;
  return out;
}

}  // namespace torvelle::chat
