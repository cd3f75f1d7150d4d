// header_summary_parse: the stored message record built from what a partial fetch brought: the
// header block, the part list of the structure and the fetched bytes of the text and HTML parts
// (whole, or only their first bytes, marked partial). Header fields come from parse_message of
// the header block, bodies from body_part_decode of the parts, the preview from the text body (or
// the HTML rendered as text when the text is blank), the attachment list from the parts marked
// as attachments. Pure, any thread.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "imap/body_structure.h"
#include "mime/parse_message.h"

namespace torvelle::imap {

// One text part handed to header_summary_parse: the part and the bytes fetched for its section.
struct FetchedPart {
  BodyPart part;
  std::string_view bytes;
};

// Nothing when the header block cannot be parsed.
std::optional<mime::ParsedMessage> header_summary_parse(std::string_view header, const std::vector<BodyPart>& parts,
                                                        std::optional<FetchedPart> text,
                                                        std::optional<FetchedPart> html, bool partial);

}  // namespace torvelle::imap
