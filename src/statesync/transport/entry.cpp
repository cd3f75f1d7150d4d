/*
 * Turns a SyncEntry into a mail message and reads one back. Writing goes from the entry to JSON
 * text, then gzip, then base64 as an attachment beside a readable notice, with headers repeating
 * the device, sequence number, type and data categories. Reading goes the other way, and checks
 * size, marker header, delivery trace and format number before it parses MIME, inflates the
 * attachment and streams the records into the entry one by one. Failures come back as values:
 * NotSyncEntry for mail without the marker header, or a SyncReadError that sync_read_error_text
 * words for the user.
 */
#include "statesync/transport/entry.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <nlohmann/json.hpp>
#include <set>
#include <utility>
#include <vector>

#include "i18n/i18n.h"
#include "lib/base64.h"
#include "lib/json.h"
#include "lib/json_streamed.h"
#include "lib/sync_refs.h"
#include "lib/unicode.h"
#include "mime/mime_message.h"
#include "statesync/collectors.h"
#include "statesync/device.h"
#include "statesync/field_check.h"
#include "statesync/records.h"
#include "statesync/transport/remote.h"
#include "store/store.h"

namespace torvelle::statesync {

namespace {

// Reserved by RFC 6761, so no reply or bounce can ever reach anyone.
constexpr std::string_view kSyncAddress = "sync@torvelle.invalid";
constexpr std::string_view kSyncDomain = "torvelle.invalid";

// Shown to a person who opens the message in a mail program. read_sync_entry never interprets it:
// the first text body is passed over when the data part is looked for.
constexpr std::string_view kNotice =
    "Ta wiadomość przechowuje dane synchronizacji zgłoszeń programu Torvelle między komputerami (statusy, "
    "priorytety, notatki, kartoteka klientów, reguły). Nie przenoś jej i nie usuwaj ręcznie: program sam "
    "porządkuje ten folder. Dane można usunąć w Torvelle: Ustawienia konta, „Usuń dane synchronizacji z "
    "serwera”.\r\n";

// Covers the C0 range, DEL (127) and the C1 range up to 159. CR and LF are among them, so a host
// name filtered with this cannot end its header line early.
bool is_control(char32_t c) { return c < 32 || (c >= 127 && c <= 159); }

// JSON text of a plain string (escapes as JSON requires, UTF-8 kept as it is).
std::string json_string(std::string_view s) { return sync_json_text(Json(std::string(s))); }

// Builds the text by hand in a fixed member order, so equal entries give equal text. A record
// without refs has no "refs" member at all, while "fields" is written even when empty, as {}.
// read_record takes the same names back, so a change here needs its counterpart there.
std::string entry_json(const SyncEntry& entry) {
  std::string out;
  out += "{\"v\":" + std::to_string(entry.v);
  out += ",\"type\":" + json_string(entry.type);
  out += ",\"device\":" + json_string(entry.device);
  out += ",\"seq\":" + std::to_string(entry.seq);
  out += ",\"created\":" + std::to_string(entry.created);
  out += ",\"records\":[";
  bool first_record = true;
  for (const auto& rec : entry.records) {
    if (!first_record) out += ',';
    first_record = false;
    out += "{\"kind\":" + json_string(rec.kind) + ",\"key\":" + json_string(rec.key);
    if (!rec.refs.empty()) {
      out += ",\"refs\":[";
      for (std::size_t i = 0; i < rec.refs.size(); ++i) {
        if (i) out += ',';
        out += json_string(rec.refs[i]);
      }
      out += ']';
    }
    // std::map keeps the names in byte order already.
    out += ",\"fields\":{";
    bool first_field = true;
    for (const auto& [name, f] : rec.fields) {
      if (!first_field) out += ',';
      first_field = false;
      // Each field carries its own value, time stamp and device, for example
      // "status":{"v":"x","ts":5,"d":"y"}. read_wire_field refuses a field that lacks one of the
      // three.
      out += json_string(name) + ":{\"v\":" + sync_json_text(f.v) + ",\"ts\":" + std::to_string(f.ts) +
             ",\"d\":" + json_string(f.d) + '}';
    }
    out += "}}";
  }
  out += "]}";
  return out;
}

std::string gzip_bytes(std::string_view data) {
  // Zero initialisation also leaves the allocator pointers null, which makes zlib use its own
  // defaults.
  z_stream zs{};
  // Adding 16 to the window size of 15 bits asks zlib for a gzip wrapper instead of a zlib one;
  // gunzip_limited passes the same sum.
  if (deflateInit2(&zs, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    std::fputs("zapis do pamięci\n", stderr);
    std::abort();
  }
  // A zero time and the "unknown" system code keep the clock and the platform out of the header.
  // zlib keeps only a pointer to this struct, so it has to live until deflate has written the
  // header.
  gz_header head{};
  head.time = 0;
  head.os = 255;
  deflateSetHeader(&zs, &head);
  std::string out;
  // The single Z_FINISH call below has to fit the whole stream into this buffer, otherwise it
  // would not return Z_STREAM_END and the program would abort. The bound is asked for after the
  // header is set, and the buffer is cut to total_out afterwards.
  out.resize(deflateBound(&zs, static_cast<uLong>(data.size())) + 32);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&zs, Z_FINISH);
  if (rc != Z_STREAM_END) {
    std::fputs("zapis do pamięci\n", stderr);
    std::abort();
  }
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

// Breaks the text into lines of 76 characters, the MIME limit for base64. 100 characters become a
// line of 76, CRLF and a line of 24; no break follows the last line, so the caller adds it.
std::string base64_lines(std::string_view bytes) {
  const std::string b64 = base64_encode(bytes);
  std::string out;
  out.reserve(b64.size() + b64.size() / 76 * 2);
  for (std::size_t i = 0; i < b64.size(); i += 76) {
    if (i) out += "\r\n";
    out.append(b64, i, 76);
  }
  return out;
}

bool pure_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Uses its own English names because strftime would follow the locale, and mail dates need the
// English ones. The time is broken down as UTC, which is why the offset is a fixed +0000.
std::string rfc5322_date(std::int64_t now_ms) {
  static constexpr std::array<const char*, 7> kDays{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr std::array<const char*, 12> kMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::int64_t secs = now_ms / 1000;
  // Division truncates towards zero, so times before 1970 need one second less: -1500 ms gives -1
  // with remainder -500, and becomes -2.
  if (now_ms % 1000 < 0) --secs;
  const std::time_t t = static_cast<std::time_t>(secs);
  std::tm tm{};
  if (gmtime_r(&t, &tm) == nullptr) {
    std::fputs("zapis do pamięci\n", stderr);
    std::abort();
  }
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %d %s %04d %02d:%02d:%02d +0000", kDays[static_cast<std::size_t>(tm.tm_wday)],
                tm.tm_mday, kMonths[static_cast<std::size_t>(tm.tm_mon)], tm.tm_year + 1900, tm.tm_hour, tm.tm_min,
                tm.tm_sec);
  return buf;
}

// The categories an entry carries: the kinds' bits, and vip for any record (mail rules aside)
// that has a "vip" field whatever its value.
std::uint8_t entry_categories(const SyncEntry& entry) {
  std::uint8_t bits = 0;
  for (const auto& rec : entry.records) {
    bits |= sync_kind_category(rec.kind);
    // This repeats the rule read_record applies to incoming records; the two have to agree, or the
    // header would announce other categories than the reader counts.
    if (rec.kind != "r" && rec.fields.contains("vip")) bits |= 2;
  }
  return bits;
}

// Names come out in table order, not in order of bit value: 1|2|8 gives "tickets vip other", and
// 24 gives "knowledge other". Bits outside the table add nothing, and an empty result becomes
// "none", so the header always has a value.
std::string data_value(std::uint8_t bits) {
  static constexpr std::array<std::pair<std::string_view, std::uint8_t>, 5> kNames{
      {{"tickets", 1}, {"vip", 2}, {"rules", 4}, {"knowledge", 16}, {"other", 8}}};
  std::string out;
  for (const auto& [name, bit] : kNames) {
    if ((bits & bit) == 0) continue;
    if (!out.empty()) out += ' ';
    out += name;
  }
  return out.empty() ? std::string("none") : out;
}

}  // namespace

// Gives a host name fit for a header, or nothing when no visible text remains. Only one suffix is
// removed, and the match is case-sensitive: "biuro.local" becomes "biuro", "a.lan.local" becomes
// "a.lan", and ".lan" alone gives nullopt.
std::optional<std::string> sync_host_clean(std::string_view name) {
  std::string_view s = unicode::trim(name);
  if (s.ends_with(".local")) {
    s.remove_suffix(6);
  } else if (s.ends_with(".lan")) {
    s.remove_suffix(4);
  }
  std::string kept;
  std::size_t chars = 0;
  std::size_t pos = 0;
  // The limit counts characters, not bytes, so a multi-byte character is never cut in half.
  // Dropped control characters do not use up the 60.
  while (pos < s.size() && chars < 60) {
    const char32_t c = unicode::next_char(s, pos);
    if (is_control(c)) continue;
    unicode::append_utf8(kept, c);
    ++chars;
  }
  // Trimmed a second time because removing the suffix or a control character, or stopping at 60,
  // can leave a space at an end.
  std::string out(unicode::trim(kept));
  if (out.empty()) return std::nullopt;
  return out;
}

// Takes the time and device name as arguments, so apart from them the message depends only on the
// entry. entry.device and entry.type go into the headers unescaped, and the device into the
// boundary too, so both must be plain header-safe tokens.
std::string write_sync_entry_at(const SyncEntry& entry, const std::optional<std::string>& device_name,
                                std::int64_t now_ms) {
  // Both bodies are base64, whose alphabet has no "-", so no body line can be mistaken for a
  // boundary line.
  const std::string boundary = "torvelle-" + entry.device + "-" + std::to_string(entry.seq);
  const std::string from = "Torvelle <" + std::string(kSyncAddress) + ">";
  const std::string subject_text =
      std::string("Torvelle: synchronizacja (") + (entry.type == "snapshot" ? "stan pełny" : "zmiany") + ")";

  std::optional<std::string> host;
  if (device_name) host = sync_host_clean(*device_name);

  std::string m;
  m += "From: " + from + "\r\n";
  m += "To: " + from + "\r\n";
  // Encoded in both cases, since the snapshot wording contains a letter outside ASCII and raw
  // header text must stay ASCII.
  m += "Subject: =?UTF-8?B?" + base64_encode(subject_text) + "?=\r\n";
  m += "Date: " + rfc5322_date(now_ms) + "\r\n";
  // The time is part of the ID, so writing the same device and sequence number again at a later
  // millisecond gives a message with a different ID.
  m += "Message-ID: <sync-" + entry.device + "-" + std::to_string(entry.seq) + "-" + std::to_string(now_ms) + "@" +
       std::string(kSyncDomain) + ">\r\n";
  m += "MIME-Version: 1.0\r\n";
  m += "X-Torvelle-Sync: " + std::to_string(kSyncFormat) + "\r\n";
  m += "X-Torvelle-Device: " + entry.device + "\r\n";
  m += "X-Torvelle-Seq: " + std::to_string(entry.seq) + "\r\n";
  m += "X-Torvelle-Type: " + entry.type + "\r\n";
  m += "X-Torvelle-Data: " + data_value(entry_categories(entry)) + "\r\n";
  if (host) {
    // An ASCII name containing "=?" is encoded as well, because a mail reader could take it for
    // the start of an encoded word and change it.
    if (pure_ascii(*host) && host->find("=?") == std::string::npos) {
      m += "X-Torvelle-Host: " + *host + "\r\n";
    } else {
      m += "X-Torvelle-Host: =?UTF-8?B?" + base64_encode(*host) + "?=\r\n";
    }
  }
  m += "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n";
  m += "\r\n";
  m += "--" + boundary + "\r\n";
  m += "Content-Type: text/plain; charset=utf-8\r\n";
  m += "Content-Transfer-Encoding: base64\r\n";
  m += "\r\n";
  m += base64_lines(kNotice) + "\r\n";
  m += "--" + boundary + "\r\n";
  m += "Content-Type: application/gzip; name=\"" + std::string(kSyncAttachmentName) + "\"\r\n";
  m += "Content-Disposition: attachment; filename=\"" + std::string(kSyncAttachmentName) + "\"\r\n";
  m += "Content-Transfer-Encoding: base64\r\n";
  m += "\r\n";
  m += base64_lines(gzip_bytes(entry_json(entry))) + "\r\n";
  m += "--" + boundary + "--\r\n";
  return m;
}

// Size of the uncompressed JSON, the same text that the reader holds against kSyncMaxInflated. It
// builds the whole text to measure it, so each call costs as much as serialising the entry.
std::size_t sync_entry_json_size(const SyncEntry& entry) { return entry_json(entry).size(); }

// Adds the device name and current time to write_sync_entry_at. The Store lock is held only inside
// the inner block, so serialising and compressing run after this guard is released.
std::string write_sync_entry(store::Store& store, const SyncEntry& entry) {
  std::optional<std::string> name;
  {
    // A locked profile only leaves the Host line out.
    auto g = store::store_lock(store);
    if (g.ok()) name = statesync_device_name(g->conn());
  }
  const auto now = std::chrono::system_clock::now();
  const std::int64_t now_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  return write_sync_entry_at(entry, name, now_ms);
}

// ---------------------------------------------------------------------------------------------
// Reading

namespace {

// The detail ends up in the message shown by sync_read_error_text; the other two kinds leave it
// empty.
SyncReadError damaged(std::string detail) {
  return SyncReadError{SyncReadError::Kind::Damaged, 0, std::move(detail)};
}
SyncReadError too_large() { return SyncReadError{SyncReadError::Kind::TooLarge, 0, {}}; }
SyncReadError newer(std::uint32_t v) { return SyncReadError{SyncReadError::Kind::Newer, v, {}}; }

// An unsigned 32-bit decimal number, with an optional leading "+".
std::optional<std::uint32_t> parse_u32(std::string_view s) {
  // A lone "+" leaves an empty string and is refused by the next check.
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked after each digit, so v is at most 4294967295 before the next multiplication and the
    // 64-bit sum cannot overflow. "4294967296" is refused here.
    if (v > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  return static_cast<std::uint32_t>(v);
}

// Returns null both for a missing name and for a value that is not an object, so callers need one
// test. A member present with JSON null still gives a pointer. The pointer refers into obj and is
// valid only as long as obj is unchanged.
const Json* member(const Json& obj, std::string_view name) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(std::string(name));
  return it == obj.end() ? nullptr : &*it;
}

// Delivered mail carries a trace header; an entry we append carries none. A message with one was
// filed here by the server (a plus address, a delivery rule) and could come from anyone.
bool has_delivery_trace(std::string_view raw) {
  for (std::string_view name : {"Received", "Return-Path", "Delivered-To"}) {
    if (sync_header_value(raw, name)) return true;
  }
  return false;
}

// The field names each kind shares; other names are ignored without trace.
const std::set<std::string, std::less<>>* kind_fields(std::string_view kind) {
  using Names = std::set<std::string, std::less<>>;
  // The sets are built once and live until the program ends, so the returned pointer stays valid.
  // A kind without a set makes read_record drop the record; a field shared by a new program
  // version must be added here or it is skipped on reading.
  static const Names t{"status", "priority", "category", "client", "company", "snoozed", "due", "summary", "folders",
                       "ext",    "merged",   "tpl",      "rmsg",   "fu_until", "fu_off", "fu_mute", "rs", "rs_off"};
  static const Names n{"ticket", "at", "author", "text", "del", "origin", "edited"};
  static const Names c{"name", "company", "role", "phone", "notes", "prio", "vip", "ignored", "del", "merged", "added", "ext"};
  static const Names co{"name",  "domains", "phone",   "address", "tax_id", "website", "notes",
                        "prio",  "sla",     "ignored", "del",     "merged", "ext"};
  static const Names r{"field", "pattern", "prio", "move", "sources", "ticket", "flag", "label", "cats", "pos", "del"};
  static const Names tr{"name", "on", "all", "conds", "acts", "pos", "del"};
  static const Names sa{"cfg"};
  static const Names ms{"until"};
  static const Names k{"title", "body", "del"};
  static const Names rp{"name", "body", "shortcut", "pos", "del"};
  static const Names fa{"text"};
  if (kind == "t") return &t;
  if (kind == "n") return &n;
  if (kind == "c") return &c;
  if (kind == "co") return &co;
  if (kind == "r") return &r;
  if (kind == "tr") return &tr;
  if (kind == "sa") return &sa;
  if (kind == "ms") return &ms;
  if (kind == "kp" || kind == "ka") return &k;
  if (kind == "rp" || kind == "ra") return &rp;
  if (kind == "fa") return &fa;
  return nullptr;
}

// Accepts two shapes: an object with "v", "ts" and "d", or an array of exactly three in that
// order, such as [true, 5, "y"]. entry_json writes the object form. Only the stamp and device
// types are checked here; the value and the ranges are left to read_record.
std::optional<WireField> read_wire_field(const Json& j) {
  const Json* v = nullptr;
  const Json* ts = nullptr;
  const Json* d = nullptr;
  if (j.is_object()) {
    v = member(j, "v");
    ts = member(j, "ts");
    d = member(j, "d");
  } else if (j.is_array() && j.size() == 3) {
    v = &j[0];
    ts = &j[1];
    d = &j[2];
  }
  if (v == nullptr || ts == nullptr || d == nullptr) return std::nullopt;
  auto stamp = json_int64(*ts);
  if (!stamp || !d->is_string()) return std::nullopt;
  return WireField{*v, *stamp, d->get<std::string>()};
}

// Appends the record to out.records, files a refused rule under out.rejected, or drops the record
// without an error when its kind or key is unusable. One bad record therefore does not stop the
// rest of the entry from being read.
void read_record(const Json& el, SyncEntry& out) {
  const Json* kind_j = member(el, "kind");
  if (kind_j == nullptr || !kind_j->is_string()) return;
  const std::string kind = kind_j->get<std::string>();
  const Json* fields = member(el, "fields");
  // Counted before any check, so that the hint sees what the writer meant to share.
  out.categories |= sync_kind_category(kind);
  if (kind != "r" && fields != nullptr && fields->is_object() && fields->contains("vip")) out.categories |= 2;

  const auto* names = kind_fields(kind);
  if (names == nullptr) return;
  const Json* key_j = member(el, "key");
  if (key_j == nullptr || !key_j->is_string()) return;
  std::string key = key_j->get<std::string>();
  if (!is_valid_sync_key(key)) return;
  if (kind == "t") key = normalize_message_id(key);
  else if (kind == "c") key = unicode::to_lower(key);
  // The key was just rewritten for tickets and contacts, so the new form has to pass the check
  // too, not only the one received.
  if (!is_valid_sync_key(key)) return;

  SyncRecord rec;
  rec.kind = kind;
  rec.key = std::move(key);
  if (kind == "t") {
    if (const Json* refs = member(el, "refs"); refs != nullptr && refs->is_array()) {
      rec.refs = read_sync_refs(*refs, kind, 50);
    }
  }
  std::vector<std::string> refused;
  if (fields != nullptr && fields->is_object()) {
    // Holds views and pointers into el, which must not change during the loop. Sorting makes the
    // refused names come out in byte order whatever order the object gives.
    std::vector<std::pair<std::string_view, const Json*>> members;
    members.reserve(fields->size());
    for (auto it = fields->begin(); it != fields->end(); ++it) members.emplace_back(it.key(), &it.value());
    std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [name, value] : members) {
      // Skipped before the refusal check on purpose of order: an unknown name never lands in
      // refused, so a rule with an extra field is still accepted.
      if (!names->contains(name)) continue;
      auto wf = read_wire_field(*value);
      // The missing-value test comes first because the others dereference wf. Outside the two rule
      // kinds a refused field is merely left out and the record goes on with what remains, even
      // with no fields.
      if (!wf || wf->ts < 0 || wf->ts > kSyncMaxTs || !device_id_valid(wf->d) || !sync_field_check(kind, name, wf->v)) {
        refused.emplace_back(name);
        continue;
      }
      wf->v = sync_value_normalize(kind, name, wf->v);
      rec.fields.emplace(std::string(name), std::move(*wf));
    }
  }
  // A rule missing one of its fields could act differently from what its writer set up.
  if ((kind == "r" || kind == "tr") && !refused.empty()) {
    out.rejected.emplace_back(std::move(rec.key), std::move(refused));
    return;
  }
  out.records.push_back(std::move(rec));
}

// Inflates one gzip member, stopping one byte past the limit.
std::variant<std::string, SyncReadError> gunzip_limited(std::string_view in) {
  z_stream zs{};
  if (inflateInit2(&zs, 15 + 16) != Z_OK) return damaged("gzip: inflateInit2");
  std::string out;
  std::size_t produced = 0;
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  constexpr std::size_t kChunk = 1 << 20;
  int rc = Z_OK;
  while (true) {
    // The extra byte tells "exactly at the limit" from "over it": output of kSyncMaxInflated bytes
    // passes, while one more byte brings produced past the limit and gives TooLarge. Room reaches
    // zero only after that extra byte, so memory stays bounded however far the stream would
    // expand.
    const std::size_t room = std::min(kChunk, kSyncMaxInflated + 1 - produced);
    if (room == 0) break;
    out.resize(produced + room);
    zs.next_out = reinterpret_cast<Bytef*>(out.data() + produced);
    zs.avail_out = static_cast<uInt>(room);
    rc = inflate(&zs, Z_NO_FLUSH);
    produced += room - zs.avail_out;
    if (rc == Z_STREAM_END) break;
    // No progress with no input left means the stream ended before its trailer. Without this exit
    // the loop would go on asking for output that can never come.
    if (rc == Z_BUF_ERROR && zs.avail_in == 0) {
      inflateEnd(&zs);
      return damaged("gzip: dane urwane przed końcem");
    }
    if (rc != Z_OK && rc != Z_BUF_ERROR) {
      std::string what = zs.msg != nullptr ? zs.msg : "błąd dekompresji";
      inflateEnd(&zs);
      return damaged("gzip: " + what);
    }
  }
  inflateEnd(&zs);
  out.resize(produced);
  if (produced > kSyncMaxInflated) return too_large();
  return out;
}

}  // namespace

// The cheap checks come first, and the format is judged before any MIME or JSON work, so an entry
// in a newer layout is reported as Newer instead of Damaged.
SyncReadResult read_sync_entry(std::string_view raw) {
  if (raw.size() > kSyncMaxMessage) return too_large();
  auto header = sync_header_value(raw, "X-Torvelle-Sync");
  if (!header) return NotSyncEntry{};
  if (has_delivery_trace(raw)) return damaged("wiadomość doręczona na adres, nie zapisana przez Torvelle");
  const std::string_view trimmed = unicode::trim(*header);
  // Only the part before the first dot counts: "1.5" is read as 1, and a value without a dot is
  // used whole.
  auto format = parse_u32(trimmed.substr(0, trimmed.find('.')));
  if (!format) return damaged("nagłówek X-Torvelle-Sync: " + std::string(trimmed));
  if (*format > kSyncFormat) return newer(*format);

  auto mime = mime::MimeMessage::parse(raw);
  if (!mime) return damaged("nie da się odczytać wiadomości");
  const auto& parts = mime->parts();
  const auto& info = mime->messages().front();
  const std::size_t text_body = info.text_bodies.empty() ? mime::kNoIndex : info.text_bodies.front();
  std::size_t data_part = mime::kNoIndex;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const auto& p = parts[i];
    // Leaves out parts of nested messages, the notice and container parts. After that either the
    // file name or the content type is enough, and the first match wins.
    if (p.message != 0 || i == text_body || p.kind == mime::PartKind::Multipart || p.kind == mime::PartKind::Message) {
      continue;
    }
    if (p.file_name == kSyncAttachmentName || p.content_type == "application/gzip") {
      data_part = i;
      break;
    }
  }
  if (data_part == mime::kNoIndex) return damaged("brak załącznika z danymi");

  auto inflated = gunzip_limited(mime->part_bytes(data_part));
  if (auto* e = std::get_if<SyncReadError>(&inflated)) return std::move(*e);
  // The records are read one at a time as the parser completes each: held as values all at once
  // beside the entry made of them, an entry of 300,000 records took 475 MB to read.
  SyncEntry entry;
  // Counts every record, including those past the limit that are not read, so that the check after
  // parsing can tell an oversized entry and return TooLarge instead of a shortened one.
  std::size_t records_read = 0;
  auto doc = json_parse_strict_streamed(std::get<std::string>(inflated), "/records", [&](Json& el) {
    if (++records_read <= kSyncMaxRecords) read_record(el, entry);
  });
  // Frees the inflated text as soon as parsing is over, before the rest of the document is
  // examined.
  inflated = std::string();
  if (!doc.ok()) return damaged("JSON: " + error_display(doc.error()));
  const Json& j = doc.value();

  const Json* v = member(j, "v");
  if (v == nullptr || !(v->is_number_integer() || v->is_number_unsigned())) return damaged("brak numeru formatu");
  if (v->is_number_unsigned()) {
    const auto u = v->get<std::uint64_t>();
    if (u == 0) return damaged("format 0");
    // The error holds 32 bits, so a larger number is capped rather than wrapped: 5000000000 is
    // reported as 4294967295.
    if (u > kSyncFormat) return newer(static_cast<std::uint32_t>(std::min<std::uint64_t>(u, 4294967295u)));
  } else {
    const auto s = v->get<std::int64_t>();
    if (s < 0) return damaged("brak numeru formatu");
    if (s == 0) return damaged("format 0");
    if (s > 1) return newer(static_cast<std::uint32_t>(std::min<std::int64_t>(s, 4294967295)));
  }

  const Json* device = member(j, "device");
  if (device == nullptr || !device->is_string() || !device_id_valid(device->get_ref<const std::string&>())) {
    return damaged("brak urządzenia");
  }
  // An accepted older format number is not kept; the entry leaves here marked with the current
  // one.
  entry.v = kSyncFormat;
  entry.device = device->get<std::string>();
  const Json* type = member(j, "type");
  // Anything other than the exact string "snapshot", a missing type included, is treated as a log.
  entry.type = type != nullptr && type->is_string() && type->get_ref<const std::string&>() == "snapshot" ? "snapshot"
                                                                                                         : "log";
  const Json* records = member(j, "records");
  if (records == nullptr || !records->is_array()) return damaged("brak listy rekordów");
  if (records_read > kSyncMaxRecords) return too_large();
  // A sequence number or creation time that is not a usable integer becomes 0 and does not fail
  // the entry.
  if (const Json* seq = member(j, "seq")) entry.seq = json_int64(*seq).value_or(0);
  if (const Json* created = member(j, "created")) entry.created = json_int64(*created).value_or(0);
  return entry;
}

std::string sync_read_error_text(const SyncReadError& error) {
  switch (error.kind) {
    case SyncReadError::Kind::Newer:
      return i18n::trf(
          "dane synchronizacji zapisała nowsza wersja Torvelle (format {v}, ta wersja zna {FORMAT}); zaktualizuj "
          "program na tym komputerze",
          "the sync data was written by a newer version of Torvelle (format {v}, this version knows {FORMAT}); "
          "update the app on this computer",
          {i18n::arg("v", static_cast<std::int64_t>(error.format)),
           i18n::arg("FORMAT", static_cast<std::int64_t>(kSyncFormat))});
    case SyncReadError::Kind::TooLarge:
      return "wpis synchronizacji jest za duży";
    case SyncReadError::Kind::Damaged:
      // Leaves the switch for the return below, the only text that includes the detail.
      break;
  }
  return "uszkodzony wpis synchronizacji: " + error.detail;
}

}  // namespace torvelle::statesync
