/*
 * Sends UID SEARCH and GETQUOTAROOT through the session's command primitive and turns the untagged
 * answers into sets and figures. In both commands a handler sees each response, fills a local
 * variable and returns true only for the kinds it takes. The result goes back to the caller once
 * the command itself has succeeded. Text for a Message-ID search is built separately, as a quoted
 * string that the caller passes on as the criterion.
 */
#include "sync/imap_extra.h"

#include <limits>

#include "imap/imap_response.h"
#include "imap/imap_session.h"

namespace torvelle::sync {

using imap::ImapResponse;
using imap::ImapStatus;
using imap::ImapValue;

Result<std::set<std::uint32_t>> imap_uid_search(imap::ImapSession& session, std::string_view criterion) {
  std::set<std::uint32_t> uids;
  std::string command = "UID SEARCH ";
  command += criterion;
  TV_TRY(imap::imap_command(session, command, [&](ImapResponse& r) {
    if (r.status != ImapStatus::None || r.data.empty() || !r.data.front().is_atom("SEARCH")) return false;
    // The union of several SEARCH lines is kept. Items that are not 32-bit numbers are skipped,
    // and a repeated UID counts once.
    for (std::size_t i = 1; i < r.data.size(); ++i) {
      if (auto u = r.data[i].as_u32()) uids.insert(*u);
    }
    return true;
  }));
  return uids;
}

std::optional<std::string> message_id_search_criterion(std::string_view message_id) {
  if (message_id.empty()) return std::nullopt;
  std::string out = "HEADER Message-ID \"";
  for (char ch : message_id) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7f || c >= 0x80) return std::nullopt;
    // Inside a quoted string a quote or backslash needs a backslash: the id a"b gives HEADER
    // Message-ID "a\"b".
    if (c == '"' || c == '\\') out += '\\';
    out += ch;
  }
  out += '"';
  return out;
}

namespace {

std::optional<std::int64_t> times_1024(std::uint64_t kib) {
  // The largest accepted value is 9007199254740991, as one more would overflow the signed result;
  // 10 gives 10240.
  if (kib > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() / 1024)) return std::nullopt;
  return static_cast<std::int64_t>(kib * 1024);
}
std::optional<std::int64_t> as_count(std::uint64_t n) {
  if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
  return static_cast<std::int64_t>(n);
}

}  // namespace

bool quota_response_apply(const ImapResponse& r, QuotaFigures& figures) {
  // * QUOTA "User quota" (STORAGE 10 1024 MESSAGE 3 100000)
  if (r.data.size() < 3 || !r.data[0].is_atom("QUOTA")) return true;
  const ImapValue& list = r.data[2];
  // Resources come as name, usage and limit, so the length must be a multiple of three; an empty
  // list passes and changes nothing.
  if (!list.is_list() || list.list.size() % 3 != 0) return false;
  for (std::size_t i = 0; i < list.list.size(); i += 3) {
    const ImapValue& name = list.list[i];
    auto usage = list.list[i + 1].as_u64();
    auto limit = list.list[i + 2].as_u64();
    // Triples before an unreadable one are already in the figures, so a caller must drop them on
    // false.
    if (!name.is_text() || !usage || !limit) return false;
    if (name.is_atom("STORAGE")) {
      figures.used_bytes = times_1024(*usage);
      figures.limit_bytes = times_1024(*limit);
    } else if (name.is_atom("MESSAGE")) {
      figures.messages = as_count(*usage);
      figures.messages_limit = as_count(*limit);
    }
  }
  return true;
}

Result<QuotaFigures> imap_quota_inbox(imap::ImapSession& session) {
  QuotaFigures figures;
  bool readable = true;
  TV_TRY(imap::imap_command(session, "GETQUOTAROOT \"INBOX\"", [&](ImapResponse& r) {
    if (r.status != ImapStatus::None || r.data.empty()) return false;
    if (r.data.front().is_atom("QUOTAROOT")) return true;
    if (!r.data.front().is_atom("QUOTA")) return false;
    // The failure is only noted here, so the command still runs to its end before the error is
    // returned.
    if (!quota_response_apply(r, figures)) readable = false;
    return true;
  }));
  if (!readable) return AppError::imap(ImapErrorKind::Parse, "unreadable QUOTA answer");
  return figures;
}

}  // namespace torvelle::sync
