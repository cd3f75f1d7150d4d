// The IMAP folder listing and fetch operations that folder sync and the message store use, as the
// IMAP client declares them (folder listing and status, examine, UID listing, header, body and
// section fetches, flags of a fetch answer, message records from fetched parts). They belong to
// the IMAP client; this header only states the names and shapes the sync code is written
// against until the client's own headers are in the tree, and goes away then.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "imap/imap_session.h"
#include "lib/error.h"
#include "mime/parse_message.h"

namespace torvelle::imap {

struct ImapFolder {
  std::string path;
  std::string name;
  std::optional<std::string> delimiter;
  std::optional<std::string> role;
  bool selectable = true;
  bool role_by_name = false;
};

struct FolderStatus {
  std::uint32_t messages = 0;
  std::optional<std::uint32_t> uid_next;
  std::optional<std::uint32_t> uid_validity;
  std::optional<std::uint64_t> highest_modseq;
};

struct ExamineResult {
  std::optional<std::uint32_t> uid_next;
  std::uint32_t uid_validity = 0;
};

struct MessageFlags {
  bool seen = false;
  bool answered = false;
  bool flagged = false;
  bool forwarded = false;
  bool mdn_sent = false;
  std::int64_t label = 0;
  std::vector<std::string> keywords;
};

struct BodyPart {
  std::string section;
  std::string mime;
  std::string charset;
  std::string encoding;
  std::optional<std::string> file_name;
  std::optional<std::string> content_id;
  std::uint32_t size = 0;
  bool is_attachment = false;
};

struct FetchedSummary {
  std::uint32_t uid = 0;
  std::optional<std::int64_t> internal_date;
  std::uint32_t size = 0;
  MessageFlags flags;
  std::vector<BodyPart> parts;
  std::string header;
};

// One text part handed to header_summary_parse: the part and the bytes fetched for it.
struct FetchedPart {
  BodyPart part;
  std::string_view bytes;
};

Result<std::vector<ImapFolder>> imap_list_folders(ImapSession& session);
Result<FolderStatus> imap_folder_status(ImapSession& session, std::string_view path, bool with_modseq);
Result<ExamineResult> imap_examine(ImapSession& session, std::string_view path);
Result<std::vector<std::uint32_t>> imap_fetch_uids(ImapSession& session, std::string_view uid_set);
Result<std::vector<FetchedSummary>> imap_fetch_headers(ImapSession& session, const std::vector<std::uint32_t>& uids,
                                                       bool with_structure);
Result<std::vector<std::pair<std::uint32_t, std::string>>> imap_fetch_bodies(ImapSession& session,
                                                                             const std::vector<std::uint32_t>& uids);
Result<std::map<std::uint32_t, std::string>> imap_fetch_items(ImapSession& session,
                                                              const std::vector<std::uint32_t>& uids,
                                                              std::string_view section,
                                                              std::optional<std::uint32_t> limit);
std::optional<mime::ParsedMessage> header_summary_parse(std::string_view header, const std::vector<BodyPart>& parts,
                                                        std::optional<FetchedPart> text,
                                                        std::optional<FetchedPart> html, bool partial);

}  // namespace torvelle::imap
