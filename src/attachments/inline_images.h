// Inline pictures of partially stored messages. A message stored only in part (partial = 1)
// keeps the "cid:" references of its HTML while the picture parts they name are not stored;
// load_inline_images finds those references, matches them to image parts of the server's
// BODYSTRUCTURE, fetches only those sections (BODY.PEEK) over one session bounded by 120 s, and
// writes them into the stored HTML as data URLs. Each picture is taken up to 2 MiB and one call
// adds up to 16 MiB (estimated from the encoded size before anything is fetched); what does not
// fit stays a reference that a later call may load. partial stays 1, so the full download
// remains available. The Store lock is taken only for short reads and the final write, which
// reads the HTML afresh so a load racing another changes only references still present.
// The scanner and selection functions are pure; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "imap/body_structure.h"
#include "lib/error.h"
#include "sync/message_content.h"

namespace torvelle::store {
class Connection;
class Store;
}  // namespace torvelle::store

namespace torvelle::attachments {

inline constexpr std::size_t kMaxInlineImageBytes = 2 * 1024 * 1024;
inline constexpr std::size_t kMaxInlineImagesPerCall = 16 * 1024 * 1024;
inline constexpr std::int64_t kInlineImagesSeconds = 120;

// One "cid:" reference: its span (from the "c" to the terminator) and its percent-decoded value.
struct CidRef {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::string value;
  bool operator==(const CidRef&) const = default;
};

// Every reference in text order, repeats included. "cid:" in any letter case, running to the first
// TAB, LF, FF, CR, space, quote, apostrophe, parenthesis, "<" or ">"; an empty one is skipped.
std::vector<CidRef> cid_ref_scan(std::string_view html);
// The distinct values in order of first appearance.
std::vector<std::string> collect_cid_refs(std::string_view html);

struct SelectedImage {
  std::string value;
  std::size_t part = 0;  // index into the parts given
};
// For each distinct value, the first image part it names (by Content-ID exactly, or, for a part
// without one, by file name or "name@..."), while the estimates stay within the limits.
std::vector<SelectedImage> inline_parts_select(const std::vector<imap::BodyPart>& parts, std::string_view html);

struct FetchedImage {
  std::string value;
  std::string mime;
  std::string bytes;  // decoded
};
// The HTML with every reference to a fetched value replaced by its data URL, and the number of
// distinct values replaced. Images that are empty, above 2 MiB or of an invalid type are dropped.
std::pair<std::string, std::size_t> inline_images_apply(std::string_view html, const std::vector<FetchedImage>& images);

// "image/" and at least one more character, only ASCII letters, digits, "+", "-", "." and "/".
bool valid_image_mime(std::string_view mime);

// SELECT body_html, partial FROM messages WHERE id = ?1 AND has_body = 1.
struct HtmlPartial {
  std::string html;
  bool partial = false;
};
Result<std::optional<HtmlPartial>> message_html_partial(store::Connection& conn, std::int64_t message_id);

// The number of distinct references replaced and written; 0 when there was nothing to do.
Result<std::size_t> load_inline_images(store::Store& store, const sync::PasswordSource& passwords,
                                       std::int64_t message_id, std::stop_token stop = {});

}  // namespace torvelle::attachments
