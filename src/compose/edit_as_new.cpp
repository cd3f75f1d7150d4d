/*
 * Builds the starting point of a new message from a stored one and supplies the img handling that
 * its body needs. edit_as_new_context_with reads the row, releases the lock for the download, then
 * locks again and reads the row anew, so the context is filled from what is stored afterwards. An
 * HTML body passes through style removal, cleaning and replace_cid_images in that order; plain
 * text is converted only when there is no HTML. replace_cid_images finds each tag itself and asks
 * img_attribute for its src and alt.
 */
#include "compose/edit_as_new.h"

#include <cstdio>
#include <tuple>

#include <nlohmann/json.hpp>

#include "html/text_html.h"
#include "i18n/i18n.h"
#include "lib/unicode.h"
#include "html/mail_sanitize.h"
#include "store/store.h"

namespace torvelle::compose {
namespace {

using unicode::ascii_lower;

bool ascii_iequal(std::string_view a, std::string_view b) { return ascii_lower(a) == ascii_lower(b); }

// Returns the first position at or after pos that holds no white space, or the end; next_char
// moves a copy, so pos advances only past white space.
std::size_t skip_white(std::string_view s, std::size_t pos) {
  while (pos < s.size()) {
    std::size_t next = pos;
    if (!unicode::is_white_space(unicode::next_char(s, next))) break;
    pos = next;
  }
  return pos;
}

// The character before byte `pos` is Unicode white space.
bool white_before(std::string_view s, std::size_t pos) {
  if (pos == 0) return false;
  // Steps back over UTF-8 continuation bytes (10xxxxxx) to the start of the character: for a
  // no-break space, C2 A0, from A0 to C2.
  std::size_t start = pos - 1;
  while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
  std::size_t p = start;
  return unicode::is_white_space(unicode::next_char(s, p));
}

std::string image_placeholder() {
  switch (i18n::ui_language()) {
    case i18n::kEnglish: return "[image]";
    case i18n::kGerman: {
      auto de = i18n::german_text("[image]");
      return de ? std::string(*de) : "[image]";
    }
    default: return "[obrazek]";
  }
}

struct Row {
  std::int64_t account_id = 0;
  std::string account_email;
  std::optional<std::string> role;
  std::string from, to, cc, bcc, subject, html, text;
};

Result<Row> read_row(store::Connection& conn, std::int64_t id) {
  auto r = TV_TRY((store::query_optional<std::tuple<std::int64_t, std::string, std::optional<std::string>, std::string,
                                                    std::string, std::string, std::string, std::string, std::string,
                                                    std::string>>(
      conn,
      "SELECT f.account_id, a.email, f.role, m.from_addr, m.to_addrs, m.cc_addrs, m.bcc_addrs, m.subject, m.body_html, "
      "m.body_text\n         FROM messages m JOIN folders f ON f.id = m.folder_id JOIN accounts a ON a.id = "
      "f.account_id WHERE m.id = ?1",
      id)));
  if (!r) return msg_error("nie ma takiej wiadomości", "no such message");
  Row row;
  std::tie(row.account_id, row.account_email, row.role, row.from, row.to, row.cc, row.bcc, row.subject, row.html,
           row.text) = std::move(*r);
  return row;
}

}  // namespace

Json to_json(const EditAsNewContext& c) {
  Json o = Json::object();
  o["accountId"] = c.account_id;
  o["to"] = c.to;
  o["cc"] = c.cc;
  o["bcc"] = c.bcc;
  o["subject"] = c.subject;
  o["bodyHtml"] = c.body_html;
  o["own"] = c.own;
  return o;
}

std::optional<std::string> img_attribute(std::string_view tag, std::string_view name) {
  // Lowering ASCII letters keeps every byte in place, so offsets found in the copy are valid in
  // tag as well.
  const std::string lower = ascii_lower(tag);
  const std::string key = ascii_lower(name);
  std::size_t from = 0;
  while (true) {
    const std::size_t at = lower.find(key, from);
    if (at == std::string::npos) return std::nullopt;
    from = at + 1;
    // The name must follow white space: a search for src passes over the one in data-src and goes
    // on from the next byte.
    if (!white_before(tag, at)) continue;
    std::size_t eq = skip_white(tag, at + key.size());
    if (eq >= tag.size() || tag[eq] != '=') continue;
    std::size_t v = skip_white(tag, eq + 1);
    if (v < tag.size() && (tag[v] == '"' || tag[v] == '\'')) {
      // The value runs to the matching quote; without one it takes the rest of the tag.
      const std::size_t end = tag.find(tag[v], v + 1);
      return std::string(tag.substr(v + 1, end == std::string_view::npos ? std::string_view::npos : end - v - 1));
    }
    std::size_t end = v;
    while (end < tag.size()) {
      std::size_t next = end;
      const char32_t c = unicode::next_char(tag, next);
      if (c == '>' || unicode::is_white_space(c)) break;
      end = next;
    }
    return std::string(tag.substr(v, end - v));
  }
}

std::string replace_cid_images(std::string_view html) {
  const std::string lower = ascii_lower(html);
  // Without the text "cid:" the loop below would replace nothing, so the HTML is returned
  // unchanged.
  if (lower.find("cid:") == std::string::npos) return std::string(html);
  std::string out;
  std::size_t pos = 0;
  while (true) {
    const std::size_t open = lower.find("<img", pos);
    if (open == std::string::npos) {
      out.append(html.substr(pos));
      break;
    }
    const std::size_t close = html.find('>', open);
    // An img tag that never closes is copied as it stands, with everything after it.
    if (close == std::string_view::npos) {
      out.append(html.substr(pos));
      break;
    }
    out.append(html.substr(pos, open - pos));
    std::string_view tag = html.substr(open, close - open + 1);
    const auto src = img_attribute(tag, "src");
    // The src counts when it begins with cid: after trimming, in any letter case. An img with src
    // "CID:a1" and alt "Logo" becomes "[Logo]"; with a missing or blank alt it becomes the
    // placeholder.
    if (src && ascii_lower(unicode::trim(*src)).rfind("cid:", 0) == 0) {
      const auto alt = img_attribute(tag, "alt");
      const std::string_view alt_text = alt ? unicode::trim(*alt) : std::string_view();
      if (!alt_text.empty()) {
        // The alt value is raw attribute text and lands in markup that is no longer cleaned: its
        // angle brackets must not open tags.
        out += '[';
        for (char c : alt_text) {
          if (c == '<') {
            out += "&lt;";
          } else if (c == '>') {
            out += "&gt;";
          } else {
            out += c;
          }
        }
        out += ']';
      } else {
        out += image_placeholder();
      }
    } else {
      out.append(tag);
    }
    pos = close + 1;
  }
  return out;
}

Result<EditAsNewContext> edit_as_new_context_with(store::Store& store, std::int64_t message_id,
                                                  const sync::PasswordSource& passwords) {
  std::uint64_t generation = 0;
  {
    auto g = TV_TRY(store::store_lock(store));
    generation = g.generation();
    // This first read only makes sure that the message exists before a download is started; its
    // result is dropped.
    TV_TRY(read_row(g.conn(), message_id));
  }
  // A failed download is logged and not returned: the context is then built from the content
  // already stored.
  if (auto s = sync::message_content_download(passwords, store, message_id); !s.ok()) {
    std::fprintf(stderr, "edytuj jako nową, treść wiadomości %lld: %s\n", static_cast<long long>(message_id),
                 error_display(s.error()).c_str());
  }
  Row row;
  {
    auto g = TV_TRY(store::store_relock(store, generation));
    row = TV_TRY(read_row(g.conn(), message_id));
  }
  EditAsNewContext c;
  c.account_id = row.account_id;
  // The folder or the sender can make a message the user's own. For other messages to, cc and bcc
  // stay empty.
  const bool own_folder = row.role && (*row.role == "sent" || *row.role == "drafts");
  c.own = own_folder || ascii_iequal(unicode::trim(row.from), unicode::trim(row.account_email));
  if (c.own) {
    c.to = std::string(unicode::trim(row.to));
    c.cc = std::string(unicode::trim(row.cc));
    c.bcc = std::string(unicode::trim(row.bcc));
  }
  c.subject = std::string(unicode::trim(row.subject));
  // HTML of white space alone counts as absent, so a text body is still used; with neither, the
  // body stays empty.
  if (!unicode::trim(row.html).empty()) {
    // Style blocks go first, so that the cleaner never sees (and never cuts) half of one.
    const std::string unstyled = html::strip_style_blocks(row.html);
    c.body_html = replace_cid_images(html::sanitize_html(unstyled, false).clean_html);
  } else if (!unicode::trim(row.text).empty()) {
    c.body_html = html::text_to_html(row.text);
  }
  return c;
}

Result<EditAsNewContext> edit_as_new_context(store::Store& store, std::int64_t message_id) {
  return edit_as_new_context_with(store, message_id, sync::default_password_source());
}

}  // namespace torvelle::compose
