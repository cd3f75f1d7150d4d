// LIST into folders with roles, the role table, and STATUS.
#include "imap/imap_folders.h"

#include <algorithm>
#include <array>

#include "imap/imap_common.h"
#include "imap/imap_utf7.h"
#include "lib/unicode.h"

namespace torvelle::imap {
namespace {

using detail::iequals;

// Links one role to the folder names that suggest it. The role text must equal what
// special_use_role returns, because folder_role_by_name compares the two to find folders the
// server has marked.
struct RoleNames {
  const char* role;
  std::vector<std::string_view> names;
};

// In the form folder_name_key gives, tried in this order.
const std::array<RoleNames, 5>& role_table() {
  // Built once, on the first call. Names are compared for equality with a finished key, so a new
  // entry must be in lower case, with single spaces and folded letters: "wyslane", not "Wysłane".
  static const std::array<RoleNames, 5> table{{
      {"sent",
       {"sent", "sent items", "sent mail", "sent messages", "sent-mail", "sent_items", "sentmail", "wyslane",
        "wyslane elementy", "elementy wyslane", "poczta wyslana", "wiadomosci wyslane", "gesendet",
        "gesendete elemente", "gesendete objekte", "gesendete nachrichten"}},
      {"drafts",
       {"drafts", "draft", "szkice", "szkic", "kopie robocze", "wersje robocze", "robocze", "entwurfe", "entwuerfe"}},
      {"trash",
       {"trash", "deleted", "deleted items", "deleted messages", "bin", "kosz", "usuniete", "elementy usuniete",
        "usuniete elementy", "papierkorb", "geloschte elemente", "geloschte objekte", "geloeschte elemente",
        "geloeschte objekte"}},
      {"junk",
       {"junk", "spam", "junk e-mail", "junk email", "junk-e-mail", "junk mail", "bulk mail", "niechciane",
        "niechciana poczta", "wiadomosci-smieci", "wiadomosci smieci", "spamverdacht"}},
      {"archive", {"archive", "archives", "archiwum", "archiv"}},
  }};
  return table;
}

// Maps the special-use attributes of a LIST answer to role names. Others, such as \HasChildren,
// give no role, so the caller can go on to the next attribute.
std::optional<std::string> special_use_role(std::string_view attribute) {
  if (iequals(attribute, "\\Archive")) return "archive";
  if (iequals(attribute, "\\Drafts")) return "drafts";
  if (iequals(attribute, "\\Junk")) return "junk";
  if (iequals(attribute, "\\Sent")) return "sent";
  if (iequals(attribute, "\\Trash")) return "trash";
  return std::nullopt;
}

// One LIST answer: * LIST (attributes) delimiter name [extended items].
std::optional<ImapFolder> folder_from_list(ImapResponse& r) {
  // All four positions are checked before use, since the lines below read data[1] to data[3]
  // directly.
  if (r.data.size() < 4 || !r.data[1].is_list() || !r.data[3].is_text()) return std::nullopt;
  ImapFolder f;
  f.path = std::move(r.data[3].text);
  if (r.data[2].is_text()) f.delimiter = std::move(r.data[2].text);
  for (const ImapValue& a : r.data[1].list) {
    if (!a.is_text()) continue;
    if (iequals(a.text, "\\Noselect")) f.selectable = false;
    // The first attribute that gives a role wins; later ones are not looked at.
    if (!f.role) f.role = special_use_role(a.text);
  }
  // path keeps the server's own spelling, while name is the decoded text. folder_segments and the
  // sorting work on name.
  f.name = imap_utf7_decode(f.path);
  // Done last so that INBOX keeps this role even if the server also gave it a special-use
  // attribute.
  if (detail::is_inbox_name(f.path)) f.role = "inbox";
  return f;
}

// ß, and the Polish and German letters with marks, to their base letters; others unchanged.
void append_folded(std::string& out, char32_t c) {
  // Only lower-case letters are listed, so the text must be lower-cased first, as folder_name_key
  // does. "entwürfe" becomes "entwurfe".
  switch (c) {
    case U'ß': out += "ss"; return;
    case U'ä': case U'ą': out += 'a'; return;
    case U'ó': case U'ö': out += 'o'; return;
    case U'ü': out += 'u'; return;
    case U'ć': out += 'c'; return;
    case U'ę': out += 'e'; return;
    case U'ł': out += 'l'; return;
    case U'ń': out += 'n'; return;
    case U'ś': out += 's'; return;
    case U'ź': case U'ż': out += 'z'; return;
    default: unicode::append_utf8(out, c);
  }
}

}  // namespace

// Matches the exact kSyncFolder name at the top level or directly below INBOX. Only the INBOX part
// ignores letter case; folders deeper down do not match.
bool is_sync_folder_name(std::string_view name, const std::optional<std::string>& delimiter) {
  constexpr std::string_view kSyncFolder = "Torvelle";
  if (name == kSyncFolder) return true;
  // Without a delimiter there is no hierarchy, so just the plain name above can match.
  if (!delimiter || delimiter->empty()) return false;
  if (name.size() < 5 || !detail::is_inbox_name(name.substr(0, 5))) return false;
  std::string_view rest = name.substr(5);
  if (rest.substr(0, delimiter->size()) != *delimiter) return false;
  return rest.substr(delimiter->size()) == kSyncFolder;
}

// Makes names comparable with the role table: ends trimmed, lower case, runs of white space
// reduced to one space, letters folded. "  Elementy   wysłane " becomes "elementy wyslane".
std::string folder_name_key(std::string_view name) {
  std::string lower = unicode::to_lower(unicode::trim(name));
  std::string out;
  out.reserve(lower.size());
  bool after_space = false;
  std::size_t pos = 0;
  while (pos < lower.size()) {
    char32_t c = unicode::next_char(lower, pos);
    if (unicode::is_white_space(c)) {
      if (!after_space) out += ' ';
      after_space = true;
      continue;
    }
    after_space = false;
    append_folded(out, c);
  }
  return out;
}

// Returns at least one segment, which folder_role_by_name needs for its call to back(). With "/"
// the name "INBOX/Sent/2024" gives three segments, and a trailing delimiter gives an empty last
// one.
std::vector<std::string> folder_segments(const ImapFolder& folder) {
  std::vector<std::string> segments;
  // An empty delimiter must not reach the loop: find would match at start each time and start
  // would not advance.
  if (!folder.delimiter || folder.delimiter->empty()) {
    segments.push_back(folder.name);
    return segments;
  }
  const std::string& d = *folder.delimiter;
  std::size_t start = 0;
  for (;;) {
    std::size_t at = folder.name.find(d, start);
    if (at == std::string::npos) {
      segments.push_back(folder.name.substr(start));
      return segments;
    }
    segments.push_back(folder.name.substr(start, at - start));
    start = at + d.size();
  }
}

unsigned folder_depth(const std::vector<std::string>& segments) {
  if (segments.empty()) return 0;
  unsigned depth = static_cast<unsigned>(segments.size() - 1);
  // A folder below one of these roots counts as one level higher, so "INBOX.Sent" has depth 0 like
  // a top-level "Sent", while "Work.Sent" has 1. With a single segment depth is already 0, and the
  // decrement would wrap around.
  if (segments.size() >= 2) {
    std::string first = folder_name_key(segments.front());
    if (first == "inbox" || first == "[gmail]" || first == "[google mail]") --depth;
  }
  return depth;
}

// Gives roles by name to folders the server left unmarked. Depths and keys are worked out once, at
// the same index as their folder, then each role in the table is tried in turn.
void folder_role_by_name(std::vector<ImapFolder>& folders) {
  std::vector<unsigned> depth(folders.size());
  std::vector<std::string> last_key(folders.size());
  for (std::size_t i = 0; i < folders.size(); ++i) {
    std::vector<std::string> segments = folder_segments(folders[i]);
    depth[i] = folder_depth(segments);
    last_key[i] = folder_name_key(segments.back());
  }
  for (const RoleNames& entry : role_table()) {
    // The smallest depth of a folder that already has this role, empty if there is none.
    std::optional<unsigned> marked;
    for (std::size_t i = 0; i < folders.size(); ++i)
      if (folders[i].role == entry.role) marked = std::min(marked.value_or(depth[i]), depth[i]);

    std::vector<std::size_t> candidates;
    for (std::size_t i = 0; i < folders.size(); ++i) {
      const ImapFolder& f = folders[i];
      if (f.role || !f.selectable || detail::is_inbox_name(f.path)) continue;
      if (std::find(entry.names.begin(), entry.names.end(), last_key[i]) != entry.names.end()) candidates.push_back(i);
    }
    if (candidates.empty()) continue;
    unsigned limit = depth[candidates.front()];
    for (std::size_t i : candidates) limit = std::min(limit, depth[i]);
    // A marked folder also limits the guess: with a marked "Sent" at depth 0, an unmarked
    // "Work/Sent" at depth 1 gets no role. Without a marked one, the shallowest candidates get it.
    if (marked) limit = std::min(limit, *marked);
    for (std::size_t i : candidates) {
      // Candidates at the same depth all pass, so "Sent" and "Sent Items" side by side both get
      // the role.
      if (depth[i] > limit) continue;
      folders[i].role = entry.role;
      // Tells a role guessed here from one the server announced.
      folders[i].role_by_name = true;
    }
  }
}

Result<std::vector<ImapFolder>> imap_list_folders(ImapSession& session) {
  std::vector<ImapFolder> folders;
  TV_TRY(imap_command(session, "LIST \"\" *", [&](ImapResponse& r) {
    if (r.status != ImapStatus::None || r.data.empty() || !r.data.front().is_atom("LIST")) return false;
    // The sync folder is left out before roles are guessed, so it takes no part in that or in the
    // sorting.
    if (auto f = folder_from_list(r); f && !is_sync_folder_name(f->path, f->delimiter))
      folders.push_back(std::move(*f));
    return true;
  }));
  folder_role_by_name(folders);
  if (folders.size() >= 2) {
    std::vector<std::string> keys;
    keys.reserve(folders.size());
    for (const ImapFolder& f : folders) keys.push_back(unicode::to_lower(f.name));
    // Indexes are sorted instead of folders, because keys is matched to folders by position and
    // must stay so during the sort.
    std::vector<std::size_t> order(folders.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    // The stable sort leaves names that differ only in letter case in the server's order.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      bool ia = folders[a].role == "inbox", ib = folders[b].role == "inbox";
      if (ia != ib) return ia;
      return keys[a] < keys[b];  // byte order of UTF-8 is code-point order
    });
    std::vector<ImapFolder> sorted;
    sorted.reserve(folders.size());
    // Each index occurs once in order, so each folder is moved from exactly once.
    for (std::size_t i : order) sorted.push_back(std::move(folders[i]));
    folders = std::move(sorted);
  }
  return folders;
}

Result<FolderStatus> imap_folder_status(ImapSession& session, std::string_view path, bool with_modseq) {
  std::string command = "STATUS " + TV_TRY(imap_quote(path));
  command += with_modseq ? " (MESSAGES UIDNEXT UIDVALIDITY HIGHESTMODSEQ)" : " (MESSAGES UIDNEXT UIDVALIDITY)";
  FolderStatus status;
  TV_TRY(imap_command(session, command, [&](ImapResponse& r) {
    if (r.status != ImapStatus::None || r.data.size() < 3 || !r.data[0].is_atom("STATUS")) return false;
    const ImapValue& name = r.data[1];
    // INBOX names the same folder in any letter case.
    bool same = name.is_text() && (name.text == path || (detail::is_inbox_name(path) && detail::is_inbox_name(name.text)));
    // A STATUS answer for another folder is not taken, so its numbers cannot end up in this
    // result.
    if (!same || !r.data[2].is_list()) return false;
    const auto& items = r.data[2].list;
    for (std::size_t i = 0; i + 1 < items.size(); i += 2) {
      const ImapValue& key = items[i];
      const ImapValue& value = items[i + 1];
      if (key.is_atom("MESSAGES")) {
        // A value that is not a number leaves the count as it was, while the optional fields below
        // are overwritten with an empty value.
        if (auto v = value.as_u32()) status.messages = *v;
      } else if (key.is_atom("UIDNEXT")) {
        status.uid_next = value.as_u32();
      } else if (key.is_atom("UIDVALIDITY")) {
        status.uid_validity = value.as_u32();
      } else if (key.is_atom("HIGHESTMODSEQ")) {
        status.highest_modseq = value.as_u64();
      }
    }
    return true;
  }));
  // A server may send the value unasked. Clearing it means that a caller who did not request it
  // sees none.
  if (!with_modseq) status.highest_modseq.reset();
  return status;
}

}  // namespace torvelle::imap
