/*
 * Replaces cid: references in a stored HTML body with data: URLs holding the images fetched from
 * the IMAP server. load_inline_images drives the work: it reads the message under the store lock,
 * lets go of it during the network part, then locks again and rewrites the body as it stands by
 * then. One scanner, cid_ref_scan, serves both the choice of parts to download and the final
 * replacement, so the two agree on what a reference is and on its decoded value. Size limits apply
 * twice, to the announced sizes before download and to the real bytes afterwards.
 */
#include "attachments/inline_images.h"

#include <chrono>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "attachments/fetch.h"
#include "attachments/message_session.h"
#include "attachments/transfer.h"
#include "imap/imap_fetch.h"
#include "lib/base64.h"
#include "lib/unicode.h"
#include "runtime/deadline.h"
#include "store/sqlite.h"
#include "store/store.h"

namespace torvelle::attachments {
namespace {

// Characters that end a reference, covering quoted and bare attributes as well as url(...) in CSS.
bool terminator(char c) {
  switch (c) {
    case '\t': case '\n': case '\f': case '\r': case ' ': case '"': case '\'': case '(': case ')': case '<': case '>':
      return true;
    default:
      return false;
  }
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // An escape needs both digits inside the text, so "a%40b" becomes "a@b" while a trailing "%4"
    // or a "%zz" is kept as written. Decoded bytes may form broken UTF-8, hence the repair at the
    // end.
    if (s[i] == '%' && i + 2 < s.size()) {
      const int hi = hex_digit(s[i + 1]), lo = hex_digit(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return unicode::to_valid_utf8(out);
}

bool lower_eq(char c, char lower) { return c == lower || c == lower - 'a' + 'A'; }

std::uint64_t decoded_estimate(const imap::BodyPart& p) {
  // Four base64 characters carry three bytes, so 4,000 count as 3,000. Line breaks are counted as
  // well, which makes the estimate slightly high.
  return p.encoding == "base64" ? static_cast<std::uint64_t>(p.size) * 3 / 4 : p.size;
}

}  // namespace

// A plain text scan that does not parse tags. In <img src="cid:x"> it reports begin 10, end 15 and
// value "x"; the range includes the "cid:" prefix, so all of it gets replaced. Results are in
// ascending order and do not overlap, which inline_images_apply relies on.
std::vector<CidRef> cid_ref_scan(std::string_view html) {
  std::vector<CidRef> out;
  for (std::size_t i = 0; i + 4 <= html.size(); ++i) {
    if (!lower_eq(html[i], 'c') || !lower_eq(html[i + 1], 'i') || !lower_eq(html[i + 2], 'd') || html[i + 3] != ':')
      continue;
    std::size_t end = i + 4;
    while (end < html.size() && !terminator(html[end])) ++end;
    if (end == i + 4) continue;
    out.push_back({i, end, percent_decode(html.substr(i + 4, end - i - 4))});
    i = end - 1;
  }
  return out;
}

std::vector<std::string> collect_cid_refs(std::string_view html) {
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  // Keeps the order of first appearance, which decides who gets room under the total limit. insert
  // copies the value, so it can still be moved into the result.
  for (auto& r : cid_ref_scan(html))
    if (seen.insert(r.value).second) out.push_back(std::move(r.value));
  return out;
}

// The type is pasted into the HTML unescaped, so the allowed characters exclude quotes, spaces,
// semicolons and angle brackets. The length test rejects a bare "image/".
bool valid_image_mime(std::string_view mime) {
  if (mime.size() <= 6 || !mime.starts_with("image/")) return false;
  for (char c : mime) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
                    c == '-' || c == '.' || c == '/';
    if (!ok) return false;
  }
  return true;
}

std::vector<SelectedImage> inline_parts_select(const std::vector<imap::BodyPart>& parts, std::string_view html) {
  std::vector<SelectedImage> out;
  std::uint64_t total = 0;
  for (auto& value : collect_cid_refs(html)) {
    std::optional<std::size_t> found;
    for (std::size_t i = 0; i < parts.size() && !found; ++i) {
      const auto& p = parts[i];
      if (!valid_image_mime(p.mime)) continue;
      // A part with a Content-ID is matched by that alone; the file name serves only parts without
      // one.
      if (p.content_id) {
        if (*p.content_id == value) found = i;
        continue;
      }
      if (!p.file_name || p.file_name->empty()) continue;
      const std::string& n = *p.file_name;
      // Accepts the bare name or the name followed by "@": "logo.png@01" matches logo.png,
      // "logo.png2" does not.
      if (value == n || (value.size() > n.size() && value.starts_with(n) && value[n.size()] == '@')) found = i;
    }
    if (!found) continue;
    const std::uint64_t estimate = decoded_estimate(parts[*found]);
    // An image that does not fit is skipped without ending the loop, so a smaller one later may
    // still be taken.
    if (estimate > kMaxInlineImageBytes || total + estimate > kMaxInlineImagesPerCall) continue;
    total += estimate;
    out.push_back({std::move(value), *found});
  }
  return out;
}

std::pair<std::string, std::size_t> inline_images_apply(std::string_view html, const std::vector<FetchedImage>& images) {
  std::unordered_map<std::string, std::string> urls;
  for (const auto& img : images) {
    // Repeats the limit on the decoded bytes, since the selection relied on an estimate from the
    // announced size.
    if (img.bytes.empty() || img.bytes.size() > kMaxInlineImageBytes || !valid_image_mime(img.mime)) continue;
    urls.try_emplace(img.value, "data:" + img.mime + ";base64," + base64_encode(img.bytes));
  }
  std::string out;
  std::unordered_set<std::string> replaced;
  std::size_t copied = 0;
  // Offsets refer to the original html, and the text between references is copied in pieces, so
  // inserted URLs neither shift later offsets nor get scanned. References without an image stay as
  // they were.
  for (const auto& r : cid_ref_scan(html)) {
    auto url = urls.find(r.value);
    if (url == urls.end()) continue;
    out.append(html.substr(copied, r.begin - copied));
    out.append(url->second);
    copied = r.end;
    replaced.insert(r.value);
  }
  out.append(html.substr(copied));
  // Counts distinct values: one logo used three times counts as 1.
  return {std::move(out), replaced.size()};
}

Result<std::optional<HtmlPartial>> message_html_partial(store::Connection& conn, std::int64_t message_id) {
  auto row = TV_TRY((store::query_optional<std::tuple<std::optional<std::string>, bool>>(
      conn, "SELECT body_html, partial FROM messages WHERE id = ?1 AND has_body = 1", message_id)));
  // No row means the body has not been stored yet; a stored body that is NULL comes back as empty
  // HTML instead.
  if (!row) return std::optional<HtmlPartial>{};
  return std::optional<HtmlPartial>{HtmlPartial{std::get<0>(*row).value_or(""), std::get<1>(*row)}};
}

Result<std::size_t> load_inline_images(store::Store& store, const sync::PasswordSource& passwords,
                                       std::int64_t message_id, std::stop_token stop) {
  MessageLocation loc;
  std::optional<HtmlPartial> row;
  std::uint64_t generation = 0;
  {
    auto g = TV_TRY(store::store_lock(store));
    generation = g.generation();
    loc = TV_TRY(message_location_load(g.conn(), message_id));
  }
  {
    auto g = TV_TRY(store::store_relock(store, generation));
    row = TV_TRY(message_html_partial(g.conn(), message_id));
  }
  if (!row) return msg_error("Treść wiadomości nie jest jeszcze wczytana.", "The message content isn't loaded yet.");
  // These two exits come before the location checks, so a message with nothing to fetch gives 0
  // and not an error about a deleted or moved message.
  if (!row->partial) return std::size_t{0};
  if (collect_cid_refs(row->html).empty()) return std::size_t{0};
  if (loc.local_only) {
    return msg_error("Wiadomość usunięto z serwera, więc obrazków nie da się już pobrać.",
                     "The message was deleted from the server, so the images can no longer be downloaded.");
  }
  // IMAP UIDs are non-zero 32-bit numbers; this range makes the cast below lossless.
  if (loc.uid <= 0 || loc.uid > 0xffffffffLL) {
    return msg_error("Obrazki będą dostępne po synchronizacji folderu, do którego przeniesiono wiadomość.",
                     "The images will be available after the folder the message was moved to syncs.");
  }
  const auto login = TV_TRY(detail::account_login(store, generation, loc.account_id, passwords));
  const auto uid = static_cast<std::uint32_t>(loc.uid);
  const auto deadline = runtime::Deadline::after(std::chrono::seconds(kInlineImagesSeconds));

  auto fetched = [&]() -> Result<std::vector<FetchedImage>> {
    auto session = TV_TRY(detail::open_message_folder(loc, login.settings, login.password,
                                                      detail::DownloadKind::Images, deadline, stop));
    // A function of its own so that an error inside it still passes the logout below before being
    // returned.
    auto images = [&]() -> Result<std::vector<FetchedImage>> {
      auto headers = TV_TRY(imap::imap_fetch_headers(session, {uid}, true));
      const imap::FetchedSummary* summary = nullptr;
      for (const auto& h : headers)
        if (h.uid == uid && !summary) summary = &h;
      if (!summary) return detail::moved_message_error();
      std::vector<FetchedImage> out;
      for (const auto& sel : inline_parts_select(summary->parts, row->html)) {
        const auto& bp = summary->parts[sel.part];
        auto items = TV_TRY(imap::imap_fetch_items(session, {uid}, bp.section, std::nullopt));
        auto it = items.find(uid);
        if (it == items.end()) return detail::moved_message_error();
        out.push_back({sel.value, bp.mime, transfer_decode(bp.encoding, it->second)});
      }
      return out;
    }();
    // A session whose time ran out is abandoned: LOGOUT would only wait again.
    if (!deadline.expired()) (void)imap::imap_logout(session);
    return images;
  }();
  if (!fetched.ok()) {
    // Once the time is up, whatever error came back is reported as a timeout.
    if (deadline.expired()) {
      return msg_error("Serwer nie odpowiada (przekroczony czas pobierania obrazków).",
                       "The server is not responding (image download timed out).");
    }
    return std::move(fetched).error();
  }
  if (fetched->empty()) return std::size_t{0};

  auto g = TV_TRY(store::store_relock(store, generation));
  // The lock was not held during the download, so the body is read again and the images go into
  // the current text, not the earlier copy.
  auto fresh = TV_TRY(message_html_partial(g.conn(), message_id));
  if (!fresh) return std::size_t{0};
  auto [html, count] = inline_images_apply(fresh->html, *fetched);
  if (count == 0) return std::size_t{0};
  // body_size is in bytes: the cast to BLOB makes length count bytes, as html.size() does, where
  // "ż" is 2 and not 1.
  TV_TRY(store::execute(g.conn(),
                        "UPDATE messages SET body_html = ?2, body_size = length(CAST(COALESCE(body_text, '') AS BLOB)) "
                        "+ ?3 WHERE id = ?1",
                        message_id, html, static_cast<std::int64_t>(html.size())));
  return count;
}

}  // namespace torvelle::attachments
