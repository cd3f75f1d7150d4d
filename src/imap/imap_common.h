// Internal to src/imap: small helpers that the folder, fetch, move and append operations share.
// ASCII letter-case comparisons (IMAP atoms, flags and keywords ignore ASCII case only), the
// SELECT that opens a folder read-write, and the one test of whether the server offers UIDPLUS.
// Pure functions, or operations on the caller's session, which the caller owns exclusively.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "imap/imap_session.h"
#include "lib/error.h"

namespace torvelle::imap::detail {

inline char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
inline char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

inline bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_upper(a[i]) != ascii_upper(b[i])) return false;
  return true;
}

inline bool istarts_with(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && iequals(s.substr(0, prefix.size()), prefix);
}

inline std::string ascii_lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

// "INBOX" in any ASCII letter case.
inline bool is_inbox_name(std::string_view path) { return iequals(path, "INBOX"); }

// SELECT with the quoted path, read-write; the folder data of the answer is consumed and dropped.
Status select_folder(ImapSession& session, std::string_view path);

// Whether the server offers UIDPLUS. The flag the caller asked for settles it when set; when it
// is not, the server is asked again and its atoms are compared ignoring letter case, because a
// plain EXPUNGE in its place would also remove messages that other clients marked \Deleted.
// `known` caches the answer for the rest of one operation.
Result<bool> server_has_uidplus(ImapSession& session, bool flag, std::optional<bool>& known);

// "UID EXPUNGE <set>" when the server offers UIDPLUS, else "EXPUNGE"; its untagged EXPUNGE
// answers are consumed.
Status expunge_uids(ImapSession& session, std::string_view set, bool uidplus);

// "UID STORE <set> <what>"; the untagged FETCH answers that report the new flags are consumed.
Status store_flags(ImapSession& session, std::string_view set, std::string_view what);

}  // namespace torvelle::imap::detail
