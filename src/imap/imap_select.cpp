#include "imap/imap_select.h"

#include "imap/imap_common.h"

namespace torvelle::imap {

Result<SelectResult> imap_select(ImapSession& session, std::string_view path) {
  std::string command = "SELECT " + TV_TRY(imap_quote(path));
  SelectResult out;
  auto take_code = [&out](const ImapResponse& r) {
    std::string_view code = r.code_name();
    if (detail::iequals(code, "PERMANENTFLAGS")) {
      std::vector<std::string> atoms;
      if (r.code.size() > 1 && r.code[1].is_list()) {
        for (const ImapValue& v : r.code[1].list)
          if (v.is_text()) atoms.push_back(v.text);
      }
      out.permanent_flags = std::move(atoms);
    } else if (detail::iequals(code, "UIDVALIDITY") && r.code.size() > 1) {
      out.uid_validity = r.code[1].as_u32();
    } else if (detail::iequals(code, "UIDNEXT") && r.code.size() > 1) {
      out.uid_next = r.code[1].as_u32();
    }
  };
  TV_TRY(imap_command(session, command, [&](ImapResponse& r) {
    if (r.status == ImapStatus::Ok) take_code(r);
    if (detail::iequals(r.keyword(), "EXISTS") && r.number()) out.exists = *r.number();
    return true;
  }));
  return out;
}

Status imap_uid_store(ImapSession& session, std::string_view uid_set, std::string_view item) {
  return detail::store_flags(session, uid_set, item);
}

Status imap_expunge(ImapSession& session) { return detail::expunge_uids(session, {}, false); }

Status imap_delete_folder(ImapSession& session, std::string_view path) {
  TV_TRY(imap_command(session, "DELETE " + TV_TRY(imap_quote(path))));
  return {};
}

Status imap_unsubscribe(ImapSession& session, std::string_view path) {
  TV_TRY(imap_command(session, "UNSUBSCRIBE " + TV_TRY(imap_quote(path))));
  return {};
}

Status imap_create_folder(ImapSession& session, std::string_view path) {
  TV_TRY(imap_command(session, "CREATE " + TV_TRY(imap_quote(path))));
  return {};
}

Status imap_subscribe(ImapSession& session, std::string_view path) {
  TV_TRY(imap_command(session, "SUBSCRIBE " + TV_TRY(imap_quote(path))));
  return {};
}

std::string imap_error_code(const AppError& error) {
  if (error.kind() != ErrorKind::Imap) return {};
  if (error.imap_kind() != ImapErrorKind::No && error.imap_kind() != ImapErrorKind::Bad) return {};
  std::string_view text = error.detail();
  if (text.empty() || text.front() != '[') return {};
  std::size_t end = text.find_first_of(" ]");
  if (end == std::string_view::npos) return {};
  std::string code(text.substr(1, end - 1));
  for (char& c : code) c = detail::ascii_upper(c);
  return code;
}

bool imap_refusal_is_passing(const AppError& error) {
  std::string code = imap_error_code(error);
  return code == "THROTTLED" || code == "UNAVAILABLE" || code == "INUSE" || code == "LIMIT";
}

}  // namespace torvelle::imap
