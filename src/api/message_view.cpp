/*
 * Loads a message with its display policy and writes it as JSON for the front end. message_get
 * reads the stored row, downloads the body if it is missing, reads the row again and records the
 * timing. A row passes through message_view_read, which copies the columns and notes whether
 * remote images may load, and message_view_finish, which sanitises the HTML. The optional
 * stored_html_remote links the two halves: while it is set, the HTML is still raw.
 */
#include "api/message_view.h"

#include <chrono>
#include <iostream>
#include <optional>
#include <utility>
#include <nlohmann/json.hpp>

#include "diag/diag.h"
#include "html/mail_sanitize.h"
#include "lib/unicode.h"
#include "store/settings.h"
#include "store/sqlite.h"
#include "store/store.h"
#include "sync/message_content.h"

namespace torvelle::api {

Result<RemoteImagesPolicy> remote_images_policy(store::Connection& conn, bool allow_remote) {
  RemoteImagesPolicy p;
  if (allow_remote) {
    p.allow_all = true;
  } else {
    const auto setting = TV_TRY(store::settings_get(conn, "remote_images_default"));
    // A missing setting, like any value other than "allow", leaves remote images blocked by
    // default.
    p.allow_all = setting && *setting == "allow";
  }
  // Read even when all images are allowed, because the view also reports whether its sender is on
  // the list.
  const auto senders = TV_TRY(store::query_all<std::string>(conn, "SELECT addr FROM remote_image_senders"));
  p.senders.insert(senders.begin(), senders.end());
  return p;
}

// The order is a contract with message_view_read, which reads columns 0 to 16 by number and hands
// the marks from 17 (flagged) onwards to search::marks_read. A column added or moved here shifts
// those numbers. The last column joins the category ids and marks local ones, so local category 4
// and category 9 can give "4L,9".
const std::string_view kMessageViewColumns =
    "m.id, f.name, m.subject, m.from_name, m.from_addr, m.to_addrs, m.cc_addrs, m.date, m.seen, m.outgoing, "
    "m.body_html, m.body_text, m.attachments, m.message_id, m.has_body, m.partial, m.local_only, m.flagged, "
    "m.answered, m.forwarded, m.label, m.label_local, m.importance, m.has_attachments, "
    "(SELECT group_concat(mc.category_id || CASE WHEN mc.local = 1 THEN 'L' ELSE '' END, ',') "
    "FROM message_categories mc WHERE mc.message_id = m.id)";

namespace {

// Takes what is usable: text that is no JSON array gives an empty list, an element that is no
// object is skipped, and a key that is absent or of the wrong type leaves the field's default,
// such as size 0 or no part.
std::vector<AttachmentItem> attachments_parse(std::string_view text) {
  std::vector<AttachmentItem> out;
  const Json parsed = Json::parse(text, nullptr, false);
  if (!parsed.is_array()) return out;
  for (const auto& a : parsed) {
    if (!a.is_object()) continue;
    AttachmentItem it;
    if (auto v = a.find("name"); v != a.end() && v->is_string()) it.name = v->get<std::string>();
    if (auto v = a.find("size"); v != a.end() && v->is_number_integer()) it.size = v->get<std::int64_t>();
    if (auto v = a.find("mime"); v != a.end() && v->is_string()) it.mime = v->get<std::string>();
    if (auto v = a.find("part"); v != a.end() && v->is_string()) it.part = v->get<std::string>();
    out.push_back(std::move(it));
  }
  return out;
}

}  // namespace

Result<MessageView> message_view_load(const store::Statement& row, const RemoteImagesPolicy& policy) {
  MessageView v = TV_TRY(message_view_read(row, policy));
  message_view_finish(v);
  return v;
}

void message_view_finish(MessageView& v) {
  if (!v.stored_html_remote) return;
  // Takes the permission and clears the marker in one step, so a second call returns at once and
  // does not sanitise the HTML again or overwrite the counts.
  const bool remote = *std::exchange(v.stored_html_remote, std::nullopt);
  if (v.html.empty()) return;
  html::SanitizedHtml clean = html::sanitize_html(v.html, remote);
  v.html = std::move(clean.clean_html);
  v.blocked_images = static_cast<std::int64_t>(clean.blocked_images);
  v.blocked_trackers = static_cast<std::int64_t>(clean.blocked_trackers);
}

Result<MessageView> message_view_read(const store::Statement& row, const RemoteImagesPolicy& policy) {
  MessageView v;
  v.id = row.column_int64(0);
  v.folder_name = std::string(row.column_text(1));
  v.subject = std::string(row.column_text(2));
  v.from_name = std::string(row.column_text(3));
  v.from_addr = std::string(row.column_text(4));
  v.to = std::string(row.column_text(5));
  v.cc = std::string(row.column_text(6));
  v.date = row.column_int64(7);
  v.seen = row.column_int64(8) != 0;
  v.outgoing = row.column_int64(9) != 0;
  // The sender's own list entry is reported whatever the default, so the front end can offer to
  // drop it; remote images load when either says so (trackers never do).
  v.images_sender_allowed =
      policy.senders.contains(unicode::to_lower(unicode::trim(std::string_view(row.column_text(4)))));
  v.html = std::string(row.column_text(10));
  // Settles the image decision now, because message_view_finish gets no policy. Setting it also
  // marks the HTML as raw, even when the body is empty.
  v.stored_html_remote = policy.allow_all || v.images_sender_allowed;
  v.text = std::string(row.column_text(11));
  v.attachments = attachments_parse(row.column_text(12));
  if (!row.column_is_null(13)) v.message_id = std::string(row.column_text(13));
  v.has_body = row.column_int64(14) != 0;
  v.partial = row.column_int64(15) != 0;
  v.local_only = row.column_int64(16) != 0;
  v.marks = search::marks_read(row, 17);
  return v;
}

Result<MessageView> message_view_by_id(store::Connection& conn, std::int64_t id, const RemoteImagesPolicy& policy) {
  std::string sql = "SELECT ";
  sql += kMessageViewColumns;
  sql += " FROM messages m JOIN folders f ON f.id = m.folder_id WHERE m.id = ?1";
  auto st = TV_TRY(conn.prepare_cached(sql));
  st.bind(1, id);
  // No row is an error here, so callers need no separate check for a missing message.
  if (!TV_TRY(st.step())) return msg_error("nie ma takiej wiadomości", "no such message");
  return message_view_load(st, policy);
}

Json to_json(const MessageView& view) {
  // A view whose HTML is still the stored body is never written as it is.
  std::optional<MessageView> finished;
  // The parameter is const, so an unfinished view is copied and the copy sanitised. A finished
  // view is used directly without a copy.
  if (view.stored_html_remote) message_view_finish(finished.emplace(view));
  const MessageView& v = finished ? *finished : view;
  Json j = Json::object();
  j["id"] = v.id;
  j["folderName"] = v.folder_name;
  j["subject"] = v.subject;
  j["fromName"] = v.from_name;
  j["fromAddr"] = v.from_addr;
  j["to"] = v.to;
  j["cc"] = v.cc;
  j["date"] = v.date;
  j["seen"] = v.seen;
  j["outgoing"] = v.outgoing;
  j["html"] = v.html;
  j["text"] = v.text;
  Json atts = Json::array();
  for (const auto& a : v.attachments) {
    atts.push_back(Json{{"name", a.name}, {"size", a.size}, {"mime", a.mime},
                        {"part", a.part ? Json(*a.part) : Json(nullptr)}});
  }
  j["attachments"] = std::move(atts);
  // Derived from the images alone: a message with 0 blocked images and 2 blocked trackers reports
  // false.
  j["remoteBlocked"] = v.blocked_images > 0;
  j["blockedImages"] = v.blocked_images;
  j["blockedTrackers"] = v.blocked_trackers;
  j["imagesSenderAllowed"] = v.images_sender_allowed;
  j["hasBody"] = v.has_body;
  j["partial"] = v.partial;
  j["localOnly"] = v.local_only;
  search::marks_json(j, v.marks);
  return j;
}

namespace {

// Reads the policy and the message under one lock, so both come from the same state of the
// database. The lock ends with the function, which lets message_get download without holding it.
Result<MessageView> load_once(store::Store& store, std::int64_t id, bool allow_remote) {
  auto g = TV_TRY(store::store_lock(store));
  const RemoteImagesPolicy policy = TV_TRY(remote_images_policy(g.conn(), allow_remote));
  return message_view_by_id(g.conn(), id, policy);
}

}  // namespace

Result<Json> message_get(store::Store& store, std::int64_t id, bool allow_remote) {
  const auto start = std::chrono::steady_clock::now();
  const MessageView first = TV_TRY(load_once(store, id, allow_remote));
  const bool fetch = !first.has_body;
  bool download_ok = true;
  if (fetch) {
    if (auto st = sync::message_content_download(sync::default_password_source(), store, id); !st.ok()) {
      // Not the user's business: the message is shown as stored and the failed load recorded.
      std::cerr << "treść wiadomości " << id << ": " << error_display(st.error()) << "\n";
      download_ok = false;
    }
  }
  // Reads the row afresh so that a body just downloaded is shown. After a failed download this
  // returns the message as it was stored.
  auto second = load_once(store, id, allow_remote);
  const auto elapsed = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
  // Recorded before the error check below, so a failed second read is counted too. A failed
  // download also counts as a failure, even though the message is still returned.
  diag::diag_body_loaded(elapsed, fetch, second.ok() && download_ok);
  // Exactly 3000 ms is not yet slow; 3001 ms is. The time includes any download.
  if (elapsed > 3000) diag::diag_slow_load(elapsed, fetch);
  if (!second.ok()) return std::move(second).error();
  return to_json(second.value());
}

}  // namespace torvelle::api
