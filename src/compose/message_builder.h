// build_message: every message the program writes from composed HTML (sent mail, drafts,
// automatic replies) becomes RFC 5322 bytes here, on GMime. The message always carries HTML with
// a plain-text alternative; data: pictures become inline parts referenced by Content-ID;
// attachments wrap the whole in multipart/mixed. Output is 7-bit with CR LF line ends, header
// order From, Subject, Date, Message-ID, User-Agent, To, Cc, Bcc (drafts only), In-Reply-To,
// References, MIME-Version, Content-Type. Bcc recipients appear only in the envelope outside
// drafts. Reads no database, file or network; time from the process Clock, tokens from
// unique_token. Any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/error.h"
#include "mime/header_words.h"

namespace torvelle::compose {

struct OutgoingAttachment {
  std::string name;
  std::string mime_type;
  std::string data;
};

struct OutgoingMail {
  std::string account_name;
  std::string account_email;
  std::vector<mime::Recipient> to, cc, bcc;
  std::string subject;
  std::string html;
  std::vector<OutgoingAttachment> attachments;
  std::vector<std::string> references;  // bare Message-IDs
  std::optional<std::string> in_reply_to;
};

struct BuiltMessage {
  std::string bytes;
  std::vector<std::string> envelope_to;
  std::optional<std::string> envelope_from;
  std::string message_id;
};

inline constexpr std::string_view kUserAgent = "Torvelle";

// `draft`: keep the Bcc header and accept a message without recipients. `shrink_images`: the
// message really goes out, so its pictures are scaled first.
Result<BuiltMessage> build_message(const OutgoingMail& mail, bool draft, bool shrink_images);

// One collected inline picture of the data: scan.
struct InlinePicture {
  std::string content_id;
  std::string media_type;  // lower case
  std::string data;        // decoded
};
// The scan of data: src values: returns the HTML with "cid:" references in their place and
// appends the distinct pictures. `picture_token` and `id_domain` form the content ids.
std::string replace_data_images(std::string_view html, std::string_view picture_token, std::string_view id_domain,
                                std::vector<InlinePicture>& pictures);

// Only visible ASCII without "<" or ">" may stand between the angle brackets of an id header.
bool message_id_writable(std::string_view id);

}  // namespace torvelle::compose
