/*
 * Builds one page of the attachment list as JSON, and turns one cached picture into a data: URL.
 * For the list, the parsed query selects messages, their attachment rows are read, and the rows
 * are searched, freed of copies, classified, counted, sorted and cut to a page. The sorted items
 * only point into the message map and the row list, so both must stay alive and unchanged until
 * the JSON is built. Both entry points share the classification by name and MIME type and the
 * cache lookup.
 */
#include "attachments/gallery.h"

#include <algorithm>
#include <cerrno>
#include <array>
#include <fstream>
#include <nlohmann/json.hpp>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "attachments/cache.h"
#include "attachments/file_names.h"
#include "lib/base64.h"
#include "lib/json.h"
#include "lib/unicode.h"
#include "profiles/profiles.h"
#include "store/sqlite.h"
#include "store/store.h"

namespace torvelle::gallery {

namespace {

namespace fs = std::filesystem;

// Serves as the default page size and also as the largest one a query can get.
constexpr std::uint64_t kDefaultPage = 500;
// In bytes: an image up to 12 KiB counts as inline whatever else its row says.
constexpr std::uint64_t kInlineAlways = 12'288;
// An image up to 64 KiB counts as inline only when its row has cid_html set.
constexpr std::uint64_t kInlineWithCid = 65'536;
// A cached picture above 4 MiB gets no thumbnail.
constexpr std::uintmax_t kThumbLimit = 4'194'304;
// Below this many messages in scope their rows are read by key; above, in one pass.
constexpr std::size_t kKeyedReadLimit = 20'000;

// The order must match AttachmentKind, because words and enum values are turned into each other by
// position. The same words are the keys of the counts in the reply.
constexpr std::array<std::string_view, 5> kKindWords = {"document", "image", "sheet", "archive", "other"};

enum class ScopeKind : std::uint8_t { All, Folder, Account, Person };
enum class SortKey : std::uint8_t { Date, Size, Name };

// The checked form of the JSON query. id is used for the folder and account scopes, address for
// the person scope, and an empty kinds list lets every kind through.
struct Query {
  ScopeKind scope = ScopeKind::All;
  std::int64_t id = 0;
  std::string address;
  std::vector<AttachmentKind> kinds;
  std::string search;
  SortKey sort = SortKey::Date;
  bool reverse = false;
  bool show_inline = false;
  std::uint64_t offset = 0;
  std::optional<std::uint64_t> limit;
};

// What the list needs to know of a message before its wide row is read. In the folder scope
// message_id stays empty and shared_id false, since copies are not looked for there.
struct MessageFacts {
  std::int64_t folder_id = 0;
  std::int64_t account_id = 0;
  std::int64_t date = 0;
  std::string message_id;  // trimmed; "" when none
  bool shared_id = false;  // another message in scope has the same Message-ID
};

// Filled for the messages of the page only; not_on_server becomes the reversed "available" flag in
// the reply.
struct Sender {
  std::string from_name, from_addr, subject;
  bool not_on_server = false;
};

AppError bad_word(std::string_view key, std::string_view word) {
  return msg_error("klucz \"" + std::string(key) + "\": nieznana wartość \"" + std::string(word) + "\"",
                   "key \"" + std::string(key) + "\": unknown value \"" + std::string(word) + "\"");
}

// The match is exact, so "Image" is refused while "image" gives the value at position 1.
std::optional<AttachmentKind> kind_from_word(std::string_view w) {
  for (std::size_t i = 0; i < kKindWords.size(); ++i) {
    if (kKindWords[i] == w) return static_cast<AttachmentKind>(i);
  }
  return std::nullopt;
}

// Stops at the first missing, mistyped or unknown value and returns its error. The scope is
// required; the other keys have defaults.
Result<Query> read_query(const Json& q) {
  if (!q.is_object()) return msg_error("zapytanie galerii musi być obiektem", "the gallery query must be an object");
  Query out;
  const Json* scope = TV_TRY(json_get_object(q, "scope"));
  const std::string kind = TV_TRY(json_get<std::string>(*scope, "kind"));
  if (kind == "all") {
    out.scope = ScopeKind::All;
  } else if (kind == "folder" || kind == "account") {
    out.scope = kind == "folder" ? ScopeKind::Folder : ScopeKind::Account;
    out.id = TV_TRY(json_get<std::int64_t>(*scope, "id"));
  } else if (kind == "person") {
    out.scope = ScopeKind::Person;
    // Normalized here because read_scope compares it with from_addr by plain equality.
    out.address = unicode::to_lower(unicode::trim(TV_TRY(json_get<std::string>(*scope, "address"))));
  } else {
    return bad_word("kind", kind);
  }
  if (auto kinds = TV_TRY(json_get_opt<std::vector<std::string>>(q, "kinds"))) {
    for (const auto& w : *kinds) {
      auto k = kind_from_word(w);
      if (!k) return bad_word("kinds", w);
      // A repeated kind does no harm, as the list is only searched for membership.
      out.kinds.push_back(*k);
    }
  }
  // Lower-cased once here; gallery_list lower-cases each name before looking for this text in it.
  if (auto s = TV_TRY(json_get_opt<std::string>(q, "search"))) out.search = unicode::to_lower(unicode::trim(*s));
  if (auto s = TV_TRY(json_get_opt<std::string>(q, "sort"))) {
    if (*s == "date") {
      out.sort = SortKey::Date;
    } else if (*s == "size") {
      out.sort = SortKey::Size;
    } else if (*s == "name") {
      out.sort = SortKey::Name;
    } else {
      return bad_word("sort", *s);
    }
  }
  out.reverse = TV_TRY(json_get_opt<bool>(q, "reverse")).value_or(false);
  out.show_inline = TV_TRY(json_get_opt<bool>(q, "showInline")).value_or(false);
  // An offset given as null is refused; only the limit takes null (the default page).
  if (json_find(q, "offset")) out.offset = TV_TRY(json_get<std::uint64_t>(q, "offset"));
  out.limit = TV_TRY(json_get_opt<std::uint64_t>(q, "limit"));
  return out;
}

// Lower-cased: ASCII text directly, anything else through full Unicode lower-casing.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    // The first non-ASCII byte drops the half-converted copy and starts again from the untouched
    // input, so the result never mixes the two methods.
    if (static_cast<unsigned char>(c) >= 0x80) return unicode::to_lower(s);
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool in_list(std::string_view ext, std::initializer_list<std::string_view> list) {
  return std::find(list.begin(), list.end(), ext) != list.end();
}

// Folders: id to (account, outside trash and junk).
Result<std::unordered_map<std::int64_t, std::pair<std::int64_t, bool>>> read_folders(store::Connection& conn) {
  std::unordered_map<std::int64_t, std::pair<std::int64_t, bool>> out;
  // Without coalesce a folder with no role would give NULL instead of true, which reads as 0 and
  // would hide the folder like trash.
  auto st = TV_TRY(conn.prepare("SELECT id, account_id, coalesce(role, '') NOT IN ('trash', 'junk') FROM folders"));
  while (TV_TRY(st.step())) out[st.column_int64(0)] = {st.column_int64(1), st.column_int64(2) != 0};
  return out;
}

// The messages of the scope with their folder and date, from covering indexes only.
Result<std::unordered_map<std::int64_t, MessageFacts>> read_scope(store::Connection& conn, const Query& q) {
  auto folders = TV_TRY(read_folders(conn));
  std::unordered_map<std::int64_t, MessageFacts> out;
  // With filter set, messages in trash and junk are left out. The folder scope passes false, so
  // opening the trash folder itself still lists its attachments.
  auto add = [&](store::Statement& st, bool filter) -> Status {
    while (TV_TRY(st.step())) {
      const std::int64_t folder = st.column_int64(1);
      auto f = folders.find(folder);
      if (f == folders.end()) continue;  // the join with folders drops it
      if (filter && !f->second.second) continue;
      if (q.scope == ScopeKind::Account && f->second.first != q.id) continue;
      // The Message-ID is left empty here and is filled in below when copies have to be found.
      out[st.column_int64(0)] = {folder, f->second.first, st.column_int64(2), {}};
    }
    return {};
  };
  switch (q.scope) {
    case ScopeKind::Folder: {
      auto st = TV_TRY(conn.prepare("SELECT id, folder_id, date FROM messages WHERE folder_id = ?1"));
      st.bind_all(q.id);
      TV_TRY(add(st, false));
      break;
    }
    case ScopeKind::Person: {
      // One sender's mail can lie in any folder, so trash and junk are dropped row by row in add.
      auto st = TV_TRY(conn.prepare("SELECT id, folder_id, date FROM messages WHERE from_addr = ?1"));
      st.bind_all(q.address);
      TV_TRY(add(st, true));
      break;
    }
    case ScopeKind::All:
    case ScopeKind::Account: {
      // One range of the folder-and-date index per folder in scope.
      auto st = TV_TRY(conn.prepare("SELECT id, folder_id, date FROM messages WHERE folder_id = ?1"));
      for (const auto& [folder, facts] : folders) {
        if (!facts.second) continue;
        if (q.scope == ScopeKind::Account && facts.first != q.id) continue;
        // SQLite refuses to bind a statement that has been stepped and not reset, so each turn of
        // the loop resets it first.
        st.reset();
        st.bind_all(folder);
        TV_TRY(add(st, true));
      }
      break;
    }
  }
  // A single folder is listed with its duplicates, so the Message-IDs are read only for the wider
  // scopes.
  if (q.scope != ScopeKind::Folder && !out.empty()) {
    auto st = TV_TRY(conn.prepare("SELECT id, message_id FROM messages WHERE message_id IS NOT NULL"));
    while (TV_TRY(st.step())) {
      auto it = out.find(st.column_int64(0));
      if (it != out.end()) it->second.message_id = std::string(unicode::trim(st.column_text(1)));
    }
    // Only rows of messages that share their Message-ID with another can be copies.
    std::unordered_map<std::string_view, MessageFacts*> first;
    // The keys of first are views into the strings held in out, so out must not change during this
    // loop.
    for (auto& [id, facts] : out) {
      if (facts.message_id.empty()) continue;
      // With three messages of one Message-ID, the first is inserted, the second marks the first
      // and itself, and the third marks the first again and itself.
      auto [it, inserted] = first.emplace(facts.message_id, &facts);
      if (!inserted) {
        it->second->shared_id = true;
        facts.shared_id = true;
      }
    }
  }
  return out;
}

// The field order follows the column order of both SELECTs in read_rows, which fill it by
// position.
struct GalleryRow {
  std::int64_t message_id;
  std::uint64_t index;
  std::string name;
  std::uint64_t size;
  std::string mime;
  bool cid_html;
};

// One kept row: pointers into the rows and facts read under the lock, so that sorting moves
// small records.
struct Item {
  const GalleryRow* row = nullptr;
  const MessageFacts* m = nullptr;
  AttachmentKind kind = AttachmentKind::Other;
  bool inline_image = false;
  std::string sort_name;  // lower-cased, for the name order only
};

// Keeps a negative stored number from turning into a huge unsigned one: -1 becomes 0, not 2^64 -
// 1.
std::uint64_t non_negative(std::int64_t v) { return v < 0 ? 0 : static_cast<std::uint64_t>(v); }

// The attachment rows of the messages in scope, by message id and then index.
Result<std::vector<GalleryRow>> read_rows(store::Connection& conn,
                                          const std::unordered_map<std::int64_t, MessageFacts>& scope) {
  std::vector<GalleryRow> out;
  auto take = [&](store::Statement& st) {
    out.push_back({st.column_int64(0), non_negative(st.column_int64(1)), std::string(st.column_text(2)),
                   non_negative(st.column_int64(3)), std::string(st.column_text(4)), st.column_int64(5) != 0});
  };
  // Exactly 20,000 messages still go by key. Both ways give the rows in the same order, which the
  // removal of copies relies on.
  if (scope.size() <= kKeyedReadLimit) {
    std::vector<std::int64_t> ids;
    ids.reserve(scope.size());
    for (const auto& [id, facts] : scope) ids.push_back(id);
    // The map has no order of its own. Sorted ids give the order of the single pass, so the same
    // copy of a message survives whichever way is used.
    std::sort(ids.begin(), ids.end());
    auto st = TV_TRY(conn.prepare(
        "SELECT message_id, idx, name, size, mime, cid_html FROM attachment_gallery WHERE message_id = ?1 ORDER BY idx"));
    for (std::int64_t id : ids) {
      st.reset();
      st.bind_all(id);
      while (TV_TRY(st.step())) take(st);
    }
    return out;
  }
  // Growing the list row by row would move every row several times.
  out.reserve(static_cast<std::size_t>(
      std::max<std::int64_t>(0, TV_TRY(store::query_one<std::int64_t>(conn, "SELECT count(*) FROM attachment_gallery")))));
  // Reads the whole table; the list was reserved for its full row count, an upper bound for what
  // the scope keeps.
  auto st = TV_TRY(conn.prepare(
      "SELECT message_id, idx, name, size, mime, cid_html FROM attachment_gallery ORDER BY message_id, idx"));
  while (TV_TRY(st.step())) {
    if (scope.contains(st.column_int64(0))) take(st);
  }
  return out;
}

// Two rows are copies when all five fields agree, so the same message held in two accounts is
// listed once for each account. The views point into the scope map and the rows, which must
// outlive the set.
struct DedupKey {
  std::string_view message_id, name;
  std::int64_t account_id;
  std::uint64_t index, size;
  bool operator==(const DedupKey&) const = default;
};
struct DedupHash {
  std::size_t operator()(const DedupKey& k) const {
    std::size_t h = std::hash<std::string_view>()(k.message_id);
    // Each field is mixed into the running hash with shifts, so the order of the fields matters:
    // index 1 with size 2 normally hashes differently from index 2 with size 1.
    auto mix = [&h](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
    mix(std::hash<std::string_view>()(k.name));
    mix(std::hash<std::int64_t>()(k.account_id));
    mix(std::hash<std::uint64_t>()(k.index));
    mix(std::hash<std::uint64_t>()(k.size));
    return h;
  }
};

// Each order falls back on the date order, whose last steps are the message id and the index. Rows
// that tie on the main key therefore keep fixed places, and pages fetched one after another fit
// together while the data is unchanged.
void sort_items(std::vector<Item>& items, const Query& q) {
  // Newest first, then the larger message id, then the smaller index.
  auto by_date = [](const Item& a, const Item& b) {
    if (a.m->date != b.m->date) return a.m->date > b.m->date;
    if (a.row->message_id != b.row->message_id) return a.row->message_id > b.row->message_id;
    return a.row->index < b.row->index;
  };
  switch (q.sort) {
    case SortKey::Date:
      if (q.reverse) {
        // Swapping the arguments turns the tie-breaks round as well: of two messages with the same
        // date, ids 7 and 9, the normal order puts 9 first and the reversed one puts 7 first.
        std::stable_sort(items.begin(), items.end(), [&](const Item& a, const Item& b) { return by_date(b, a); });
      } else {
        std::stable_sort(items.begin(), items.end(), by_date);
      }
      break;
    case SortKey::Size:
      std::stable_sort(items.begin(), items.end(), [&](const Item& a, const Item& b) {
        // Largest first unless reversed. Reversing affects only the size; equal sizes stay newest
        // first.
        if (a.row->size != b.row->size) return q.reverse ? a.row->size < b.row->size : a.row->size > b.row->size;
        return by_date(a, b);
      });
      break;
    case SortKey::Name:
      // Lower-cased once per item, not in each comparison, and only when this order is asked for.
      for (auto& i : items) i.sort_name = lower(i.row->name);
      std::stable_sort(items.begin(), items.end(), [&](const Item& a, const Item& b) {
        if (a.sort_name != b.sort_name) return q.reverse ? a.sort_name > b.sort_name : a.sort_name < b.sort_name;
        return by_date(a, b);
      });
      break;
  }
}

}  // namespace

std::string_view attachment_kind_word(AttachmentKind kind) { return kKindWords[static_cast<std::size_t>(kind)]; }

// The extension decides first and the MIME type is asked only when the extension is absent or not
// listed. "report.xlsx" sent as application/octet-stream is a sheet, and "scan" sent as image/png
// is an image.
AttachmentKind attachment_kind(std::string_view name, std::string_view mime) {
  const std::string n = lower(unicode::trim(name));
  // The last dot counts, so "logs.tar.gz" is judged by "gz" and becomes an archive. A name ending
  // in a dot gives an empty extension, which matches no list.
  if (auto dot = n.rfind('.'); dot != std::string::npos) {
    const std::string_view ext = unicode::trim(std::string_view(n).substr(dot + 1));
    if (in_list(ext, {"xls", "xlsx", "xlsm", "xlsb", "xlt", "xltx", "ods", "csv", "tsv", "numbers"})) {
      return AttachmentKind::Sheet;
    }
    if (in_list(ext, {"pdf", "doc", "docx", "docm", "dot", "dotx", "odt", "rtf", "txt", "md", "pages", "ppt", "pptx",
                      "pps", "ppsx", "odp", "key", "xps", "epub"})) {
      return AttachmentKind::Document;
    }
    if (in_list(ext, {"jpg", "jpeg", "png", "gif", "webp", "heic", "heif", "bmp", "tif", "tiff", "svg", "avif",
                      "ico"})) {
      return AttachmentKind::Image;
    }
    if (in_list(ext, {"zip", "rar", "7z", "tar", "gz", "tgz", "bz2", "xz", "zst", "cab", "lz", "lzma"})) {
      return AttachmentKind::Archive;
    }
  }
  const std::string m = lower(unicode::trim(mime));
  auto has = [&](std::string_view s) { return m.find(s) != std::string::npos; };
  if (has("spreadsheet") || has("ms-excel") || m == "text/csv" || m == "text/tab-separated-values") {
    return AttachmentKind::Sheet;
  }
  if (m.starts_with("image/")) return AttachmentKind::Image;
  if (m == "application/msword" || m == "application/pdf" || has("wordprocessing") || has("presentation") ||
      has("ms-powerpoint") || m == "application/rtf" || m == "text/rtf" || m == "text/markdown" ||
      m == "text/plain") {
    return AttachmentKind::Document;
  }
  // Parts of the type are enough here, which covers variants such as application/x-zip-compressed
  // and application/vnd.rar.
  if (has("zip") || has("rar") || has("7z") || has("x-tar") || has("gzip") || has("bzip") || has("x-xz")) {
    return AttachmentKind::Archive;
  }
  return AttachmentKind::Other;
}

// The path is computed from the ids, name and MIME type, not searched for, so a file kept under
// another name is not found. Failure of any step counts as not cached.
std::optional<fs::path> cached_attachment_path(const fs::path& data_dir, std::string_view profile_id,
                                               std::int64_t message_id, std::uint64_t index, std::string_view name,
                                               std::string_view mime) {
  const fs::path folder =
      attachments::attachment_cache_path(data_dir, profile_id, message_id, static_cast<std::size_t>(index));
  auto path = attachments::join_file_name(folder, attachments::safe_file_name(name, mime));
  if (!path.ok()) return std::nullopt;
  std::error_code ec;
  // symlink_status looks at the entry itself, where fs::status would follow a link and describe
  // its target. A missing file also ends in none.
  const auto status = fs::symlink_status(*path, ec);
  if (ec || !fs::is_regular_file(status)) return std::nullopt;
  return std::move(path).value();
}

Result<Json> gallery_list(store::Store& store, profiles::Profiles& profiles, Json query) {
  const Query q = TV_TRY(read_query(query));
  std::vector<Item> page;
  std::uint64_t total = 0;
  std::array<std::uint64_t, 5> counts{};
  std::uint64_t hidden_inline = 0;
  std::unordered_map<std::int64_t, Sender> senders;
  // The scope map and the rows are declared outside the locked block because the page items still
  // point into them after the lock is released.
  std::unordered_map<std::int64_t, MessageFacts> scope;
  std::vector<GalleryRow> rows;
  {
    auto g = TV_TRY(store::store_lock(store));
    scope = TV_TRY(read_scope(g.conn(), q));
    rows = TV_TRY(read_rows(g.conn(), scope));

    std::unordered_set<DedupKey, DedupHash> seen;
    std::vector<Item> kept;
    for (const GalleryRow& r : rows) {
      // A name that fails the search leaves before any counting, so the total, the counts and the
      // hidden number all describe the search result.
      if (!q.search.empty() && lower(r.name).find(q.search) == std::string::npos) continue;
      const MessageFacts& m = scope.at(r.message_id);
      if (q.scope != ScopeKind::Folder && m.shared_id) {
        // The first row with a given key stays. Rows come by rising message id, so the copy with
        // the lowest id is the one listed.
        if (!seen.insert({m.message_id, r.name, m.account_id, r.index, r.size}).second) continue;
      }
      const AttachmentKind kind = attachment_kind(r.name, r.mime);
      bool is_inline = false;
      if (kind == AttachmentKind::Image) {
        // A 10,000-byte image is inline in any case, a 50,000-byte one only with cid_html, and a
        // 70,000-byte one never. Both limits are inclusive.
        is_inline = r.size <= kInlineAlways || (r.cid_html && r.size <= kInlineWithCid);
        if (is_inline && !q.show_inline) {
          // Counted before the kind filter, so the number is given even when the query asks for
          // documents only. Hidden images are missing from the counts by kind.
          ++hidden_inline;
          continue;
        }
      }
      // Also ahead of the kind filter: choosing one kind leaves the counts of the others as they
      // were.
      ++counts[static_cast<std::size_t>(kind)];
      if (!q.kinds.empty() && std::find(q.kinds.begin(), q.kinds.end(), kind) == q.kinds.end()) continue;
      // The addresses stay valid because neither rows nor scope grows after this loop has begun.
      kept.push_back({&r, &m, kind, is_inline, {}});
    }
    // Taken after all filters and before paging, so it is the number of items over all pages.
    total = kept.size();
    sort_items(kept, q);
    std::uint64_t n = q.limit.value_or(kDefaultPage);
    // A limit of 0 becomes 1 and a limit of 2,000 becomes 500.
    n = std::clamp<std::uint64_t>(n, 1, kDefaultPage);
    // An offset at or past the end gives an empty page with the total still set. The test also
    // keeps the sum below from overflowing.
    if (q.offset < kept.size()) {
      const auto from = kept.begin() + static_cast<std::ptrdiff_t>(q.offset);
      // With 1,200 kept rows, offset 1,000 and n 500, the end is the smaller of 1,200 and 1,500,
      // so the page has 200 items.
      const auto to = kept.begin() + static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(kept.size(), q.offset + n));
      page.assign(std::make_move_iterator(from), std::make_move_iterator(to));
    }
    // The wide message rows are read for the page only.
    auto st = TV_TRY(g.conn().prepare(
        "SELECT from_name, from_addr, subject, (local_only = 1 OR uid <= 0) FROM messages WHERE id = ?1"));
    for (const Item& i : page) {
      // Several attachments of one message share a single read of its row.
      if (senders.contains(i.row->message_id)) continue;
      st.reset();
      st.bind_all(i.row->message_id);
      Sender s;
      if (TV_TRY(st.step())) {
        // The texts are copied before the reset, since SQLite's column data does not outlive it.
        s = {std::string(st.column_text(0)), std::string(st.column_text(1)), std::string(st.column_text(2)),
             st.column_int64(3) != 0};
      }
      st.reset();
      senders.emplace(i.row->message_id, std::move(s));
    }
  }

  const fs::path data_dir = profiles.data_dir();
  const std::string profile_id = profiles.active_id();
  Json items = Json::array();
  for (const Item& i : page) {
    const GalleryRow& r = *i.row;
    const Sender& s = senders[r.message_id];
    Json item = Json::object();
    item["messageId"] = r.message_id;
    item["index"] = r.index;
    item["name"] = r.name;
    item["size"] = r.size;
    item["mime"] = r.mime;
    item["kind"] = attachment_kind_word(i.kind);
    item["date"] = i.m->date;
    item["fromName"] = s.from_name;
    item["fromAddr"] = s.from_addr;
    item["subject"] = s.subject;
    item["folderId"] = i.m->folder_id;
    item["accountId"] = i.m->account_id;
    item["inline"] = i.inline_image;
    // Looks at the file system once per item, at most 500 times a call, which is why it waits
    // until the lock is released.
    item["cached"] = cached_attachment_path(data_dir, profile_id, r.message_id, r.index, r.name, r.mime).has_value();
    item["available"] = !s.not_on_server;
    items.push_back(std::move(item));
  }
  Json kinds = Json::object();
  // All five words appear in the reply, with 0 for a kind that has no rows.
  for (std::size_t k = 0; k < kKindWords.size(); ++k) kinds[std::string(kKindWords[k])] = counts[k];
  Json out = Json::object();
  out["items"] = std::move(items);
  out["total"] = total;
  out["counts"] = std::move(kinds);
  out["hiddenInline"] = hidden_inline;
  return out;
}

// JSON null means there is no thumbnail to show: unknown row, not an image, unsupported format,
// not cached or too large. A database error or a failed read is returned as an error.
Result<Json> gallery_thumb(store::Store& store, profiles::Profiles& profiles, std::int64_t message_id,
                           std::uint64_t index) {
  using NameMime = std::tuple<std::string, std::string>;
  // The alias also keeps the comma between the tuple's types out of the TV_TRY argument below.
  std::optional<NameMime> row;
  {
    auto g = TV_TRY(store::store_lock(store));
    row = TV_TRY(store::query_optional<NameMime>(
        g.conn(), "SELECT name, mime FROM attachment_gallery WHERE message_id = ?1 AND idx = ?2", message_id, index));
  }
  if (!row) return Json(nullptr);
  const auto& [name, mime] = *row;
  if (attachment_kind(name, mime) != AttachmentKind::Image) return Json(nullptr);
  std::string ext;
  if (auto dot = name.rfind('.'); dot != std::string::npos) ext = unicode::to_lower(std::string_view(name).substr(dot + 1));
  std::string_view type;
  // Either the MIME type or the extension is enough, and the formats are tried in order: "a.png"
  // sent as image/jpeg is labelled image/png. The file's content is not examined.
  if (mime == "image/png" || ext == "png") {
    type = "image/png";
  } else if (mime == "image/jpeg" || mime == "image/jpg" || ext == "jpeg" || ext == "jpg") {
    type = "image/jpeg";
  } else if (mime == "image/gif" || ext == "gif") {
    type = "image/gif";
  } else if (mime == "image/webp" || ext == "webp") {
    type = "image/webp";
  } else {
    // Other image formats, such as heic or svg, end here although they are listed in the gallery
    // as images.
    return Json(nullptr);
  }
  auto path = cached_attachment_path(profiles.data_dir(), profiles.active_id(), message_id, index, name, mime);
  if (!path) return Json(nullptr);
  std::error_code ec;
  const auto size = fs::file_size(*path, ec);
  // Checked before the buffer is allocated, so memory use stays bounded; a file of exactly 4 MiB
  // passes.
  if (ec || size > kThumbLimit) return Json(nullptr);
  std::ifstream in(*path, std::ios::binary);
  std::string bytes(static_cast<std::size_t>(size), '\0');
  // A read that yields fewer bytes than the measured size fails as well, for instance when the
  // file has shrunk in between, so a cut-off picture is not returned.
  if (!in || !in.read(bytes.data(), static_cast<std::streamsize>(size))) return AppError::io_errno(errno);
  // Base64 makes 4 characters of every 3 bytes, so the largest accepted file gives about 5.6
  // million characters.
  return Json("data:" + std::string(type) + ";base64," + base64_encode(bytes));
}

}  // namespace torvelle::gallery
