/*
 * Lists, deletes and uploads the files of a Zeltra task linked to a ticket. Each operation loads
 * the connector and the link, reads the task row for its two ids and fetches the file list with
 * them. Deleting and uploading take the per-task slot, read the list before the change, send the
 * request and read the list again, because success is judged by the second list. Names pass
 * through cleaning, encoding and comparison helpers, since the server may list a name in another
 * spelling than the one sent. The Store lock is taken for short database steps and isn't held
 * during requests.
 */
#include "connectors/zeltra/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <pugixml.hpp>

#include "lib/mail_changed.h"
#include "attachments/cache.h"
#include "attachments/cache_generation.h"
#include "attachments/fetch.h"
#include "attachments/file_names.h"
#include "attachments/risk.h"
#include "attachments/text_index.h"
#include "connectors/http.h"
#include "connectors/operations.h"
#include "connectors/zeltra/form.h"
#include "connectors/zeltra/tasks.h"
#include "i18n/i18n.h"
#include "lib/base64.h"
#include "lib/unicode.h"
#include "mime/attachment_list.h"
#include "mime/html_to_text.h"
#include "outbox/prepare.h"
#include "profiles/profiles.h"
#include "profiles/secure_random.h"
#include "runtime/clock.h"
#include "store/sqlite.h"
#include "store/store.h"
#include "sync/message_content.h"
#include "tickets/ticket_status.h"

namespace torvelle::connectors {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kListLabel = "Pobranie listy plików zadania z Zeltra";

// Returns -1 for anything but a hex digit, so callers can test a character before using its value.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Rebuilds the error from its displayed text, cut to kFailureTextChars characters; what else the
// original error carried is dropped.
AppError cut(const AppError& e) {
  return AppError::msg(std::string(unicode::cut_chars(error_display(e), kFailureTextChars)));
}

// Joins the words with single blanks, so "  a   b " becomes "a b" and a text of white space alone
// becomes empty.
std::string collapse(std::string_view text) {
  std::string out;
  for (auto w : unicode::white_space_words(text)) {
    if (w.empty()) continue;
    if (!out.empty()) out += ' ';
    out += w;
  }
  return out;
}

}  // namespace

// Both ids must be digits because they are put into request addresses without escaping. The
// messages differ: a missing number can be cured by refreshing the task, while a missing id means
// the server didn't give it.
Result<ZeltraTaskIds> zeltra_task_internal_id(const ZeltraFields& row) {
  ZeltraTaskIds ids{zeltra_field(row, "id_bzad"), zeltra_field(row, "id")};
  if (!zeltra_digits_only(ids.number)) return AppError::msg("Nie znam numeru zadania w Zeltra (odśwież stan zadania).");
  if (!zeltra_digits_only(ids.id))
    return AppError::msg("Zeltra nie podał identyfikatora zadania " + ids.number +
                         ", więc nie wiadomo, gdzie są jego pliki.");
  return ids;
}

// Tells three cases apart: a list with files, an empty list, and none for a reply that can't be
// understood. Callers need the last one, as treating it as an empty list would let an upload
// replace a file unnoticed.
std::optional<std::vector<ZeltraTaskFile>> zeltra_file_rows_read(std::string_view reply) {
  std::string_view t = reply;
  while (t.starts_with("\xEF\xBB\xBF")) t.remove_prefix(3);
  // An empty reply is how a task without files is read; the XML loader would refuse it, so it is
  // handled first.
  if (unicode::trim(t).empty()) return std::vector<ZeltraTaskFile>();
  pugi::xml_document doc;
  if (!zeltra_xml_load(t, doc)) return std::nullopt;
  const pugi::xml_node root = doc.document_element();
  if (std::string_view(root.name()) != "rows") return std::nullopt;
  std::vector<ZeltraTaskFile> out;
  // Rows at any depth inside the root, in document order.
  for (const pugi::xpath_node& found : root.select_nodes(".//row")) {
    const pugi::xml_node row = found.node();
    // The first cell holds both name and path; further cells aren't read, and a row without a cell
    // is skipped.
    pugi::xml_node cell = row.child("cell");
    if (!cell) continue;
    const std::string text(unicode::trim(xml_all_text(cell)));
    ZeltraTaskFile f;
    // The cell reads name^path^rest. In "a.pdf^uploaded/7/a.pdf^x" the carets are at 5 and 22, so
    // the path has 22 - 5 - 1 = 16 characters. Without a caret the whole text is the name and the
    // path stays empty.
    const auto caret = text.find('^');
    if (caret == std::string::npos) {
      f.name = text;
    } else {
      f.name = std::string(unicode::trim(std::string_view(text).substr(0, caret)));
      const auto next = text.find('^', caret + 1);
      f.path = std::string(unicode::trim(std::string_view(text).substr(
          caret + 1, next == std::string::npos ? std::string::npos : next - caret - 1)));
    }
    if (f.name.empty()) continue;
    out.push_back(std::move(f));
  }
  return out;
}

// Builds a link from a path the server listed, or none when the path isn't a plain relative one
// below "uploaded/". None doesn't hide the file: it stays in the list without a link.
std::optional<std::string> zeltra_file_url(std::string_view base, std::string_view path) {
  if (!path.starts_with("uploaded/") || path.find("://") != std::string_view::npos) return std::nullopt;
  std::size_t start = 0;
  // The bound includes the size, so that the empty segment after a final slash is seen too:
  // "uploaded/" gives "uploaded" and then an empty segment at 9, which refuses it.
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view seg = path.substr(start, end - start);
    if (seg.empty() || seg == "." || seg == "..") return std::nullopt;
    start = end + 1;
  }
  std::size_t pos = 0;
  while (pos < path.size()) {
    const char32_t c = unicode::next_char(path, pos);
    // Decoded by character, not by byte, so that white space and control characters beyond ASCII
    // are found as well.
    if (unicode::is_white_space(c) || c < 0x20 || (c >= 0x7F && c <= 0x9F)) return std::nullopt;
    if (std::u32string_view(U"\"#'<>?@\\").find(c) != std::u32string_view::npos) return std::nullopt;
  }
  return zeltra_url(base, path);
}

// The listing is one of three things: the request's error, an unreadable reply, or the files with
// their links filled in. Callers look for the error first.
ZeltraFileListing zeltra_task_files_get(const ZeltraClient& client, const ZeltraTaskIds& ids, std::stop_token stop) {
  auto reply = zeltra_call(client, "GET", "php/get_attachments.php?id=" + ids.number + "," + ids.id, kListLabel,
                           std::nullopt, std::move(stop));
  if (!reply.ok()) return std::move(reply).error();
  auto files = zeltra_file_rows_read(*reply);
  if (!files) return ZeltraFilesUnreadable{};
  for (auto& f : *files) f.url = zeltra_file_url(client.config.base_url, f.path);
  return ZeltraFilesListed{std::move(*files)};
}

// An escape that is incomplete or has a wrong digit stays as it is, so "50%" is unchanged. The
// bytes are collected first and made valid UTF-8 at the end, because one character may span
// several escapes: "%C5%82" is the single letter "ł".
std::string percent_decode(std::string_view s) {
  std::string bytes;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() &&
        hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      bytes += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      i += 2;
    } else {
      bytes += s[i];
    }
  }
  return unicode::to_valid_utf8(bytes);
}

// Builds the address that deletes one file. The id is tested for digits again because it goes into
// the address unescaped. The file is named by the last segment of its path when that is plain, as
// the stored name may differ from the listed one, and otherwise by the encoded listed name.
Result<std::string> zeltra_unlink_path(std::string_view id, const ZeltraTaskFile& file) {
  if (!zeltra_digits_only(id)) return AppError::msg("Nie znam identyfikatora zadania w Zeltra (odśwież stan zadania).");
  const auto slash = file.path.rfind('/');
  // A path without a slash is taken whole; an empty path gives an empty segment, which leads to
  // the encoding of the name below.
  const std::string_view segment =
      slash == std::string::npos ? std::string_view(file.path) : std::string_view(file.path).substr(slash + 1);
  const std::string decoded = percent_decode(segment);
  auto plain = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_';
  };
  std::string param;
  // A decoded "%" or "+" would be read by the server as the start of an escape or as a blank,
  // which names another file of the task: only a segment that decodes to plain characters goes
  // as it is, anything else as the name's own PHP-style encoding.
  if (!decoded.empty() && std::all_of(decoded.begin(), decoded.end(), plain)) {
    param = decoded;
  } else {
    for (char c : url_encode_component(file.name)) {
      // PHP's urlencode escapes the tilde, which the encoder used here may leave alone.
      if (c == '~') param += "%7E";
      else param += c;
    }
    std::string spaced;
    for (std::size_t i = 0; i < param.size(); ++i) {
      // A "%20" at this point can only stand for a blank: a percent sign in the name itself has
      // become "%25", so a file called "a%20b" reads "a%2520b" here and isn't touched. "raport
      // 1.pdf" ends up as "raport+1.pdf".
      if (param.compare(i, 3, "%20") == 0) {
        spaced += '+';
        i += 2;
      } else {
        spaced += param[i];
      }
    }
    param = std::move(spaced);
  }
  if (param.empty()) return AppError::msg("Nie znam nazwy pliku do usunięcia.");
  return "php/unlink_attachments.php?id=" + std::string(id) + "&file=" + param;
}

// An unreadable listing gives an empty files array together with a text under "unreadable"; a
// readable one gives null there. A listing that holds an error would look like an empty list, so
// callers must return the error before this call.
Json zeltra_files_json(std::string_view number, const ZeltraFileListing& listing) {
  Json j = Json::object();
  j["number"] = std::string(number);
  Json files = Json::array();
  if (const auto* l = std::get_if<ZeltraFilesListed>(&listing))
    for (const auto& f : l->files) {
      Json e = Json::object();
      e["name"] = f.name;
      e["path"] = f.path;
      e["url"] = f.url ? Json(*f.url) : Json(nullptr);
      files.push_back(std::move(e));
    }
  j["files"] = std::move(files);
  j["unreadable"] = std::holds_alternative<ZeltraFilesUnreadable>(listing)
                        ? Json("Zeltra zwrócił listę plików w nieznanym formacie.")
                        : Json(nullptr);
  return j;
}

// ---- upload names and body ----------------------------------------------------------------

Status zeltra_file_size_check(std::string_view name, std::uint64_t size) {
  // An empty file is refused as well as one over the limit; a size equal to kZeltraFileLimit
  // passes.
  if (size == 0) return AppError::msg("Plik „" + std::string(name) + "” jest pusty.");
  if (size > kZeltraFileLimit)
    return AppError::msg("Plik „" + std::string(name) + "” ma " + std::to_string(attachments::megabytes_rounded_up(size)) +
                         " MB; do Zeltra można wysłać plik do 20 MB.");
  return {};
}

Result<std::string> zeltra_upload_name(std::string_view source) {
  if (auto cut_at = source.find_last_of("/\\"); cut_at != std::string_view::npos) source.remove_prefix(cut_at + 1);
  std::string kept;
  std::size_t pos = 0;
  while (pos < source.size()) {
    const char32_t c = unicode::next_char(source, pos);
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) continue;
    // A double quote would end the file name in the multipart header, and a caret separates name
    // from path in the server's list, so a name holding one couldn't be read back.
    if (std::u32string_view(U"\"*:<>?^|").find(c) != std::u32string_view::npos) continue;
    unicode::append_utf8(kept, c);
  }
  std::string joined = collapse(kept);
  std::string_view t = joined;
  // Repeated until nothing changes, because removing a dot can uncover a blank and the other way
  // round: ". .a" becomes " .a", then ".a", then "a".
  while (true) {
    const std::string_view before = t;
    t = unicode::trim(t);
    while (!t.empty() && t.front() == '.') t.remove_prefix(1);
    while (!t.empty() && t.back() == '.') t.remove_suffix(1);
    if (t == before) break;
  }
  if (t.empty()) return AppError::msg("Plik nie ma nazwy, którą można wysłać do Zeltra.");
  if (unicode::char_count(t) <= 150) return std::string(t);
  const auto dot = t.rfind('.');
  // An ending of at most 10 characters after the last dot is treated as the extension and kept; a
  // longer one is cut like the rest of the name.
  if (dot != std::string_view::npos && dot != 0 && unicode::char_count(t.substr(dot + 1)) <= 10) {
    const std::string_view ext = t.substr(dot + 1);
    // The dot and the extension count towards the 150: with "pdf" the stem keeps 150 - 1 - 3 = 146
    // characters.
    const std::size_t keep = 150 - 1 - unicode::char_count(ext);
    std::string stem(unicode::cut_chars(t.substr(0, dot), keep));
    // The cut may fall just after a blank, which would leave one before the dot. The trimmed view
    // points into the stem, so its offset and length give the new size; the next round finds
    // nothing to trim and stops.
    while (!stem.empty()) {
      std::string_view s = stem;
      const std::string_view trimmed = unicode::trim(std::string_view(s));
      if (trimmed.size() + (trimmed.data() - s.data()) == s.size()) break;
      stem.resize(trimmed.data() - s.data() + trimmed.size());
    }
    return stem + "." + std::string(ext);
  }
  std::string out(unicode::cut_chars(t, 150));
  const std::string_view trimmed = unicode::trim(std::string_view(out));
  out.resize(static_cast<std::size_t>(trimmed.data() - out.data()) + trimmed.size());
  return out;
}

// Reduces a name to a form for comparison alone: HTML entities and percent escapes decoded, white
// space collapsed, lower case. It must not be sent or shown in place of the name.
std::string zeltra_file_name_key(std::string_view name) {
  std::string s(name);
  auto replace_all = [&](std::string_view from, std::string_view to) {
    std::string out;
    std::size_t i = 0;
    while (i < s.size()) {
      if (s.compare(i, from.size(), from) == 0) {
        out += to;
        i += from.size();
      } else {
        out += s[i++];
      }
    }
    s = std::move(out);
  };
  replace_all("&#39;", "'");
  replace_all("&quot;", "\"");
  replace_all("&lt;", "<");
  replace_all("&gt;", ">");
  // The ampersand comes last so that a name is decoded one level: "&amp;lt;" becomes "&lt;",
  // whereas the other order would go on to "<".
  replace_all("&amp;", "&");
  // A plus means a blank just in an encoded name, and a percent sign is taken as the mark of one,
  // so "a+b.txt" keeps its plus. Pluses are replaced before decoding, so that one written as "%2B"
  // survives: "a+b%2B.txt" becomes "a b+.txt".
  if (s.find('%') != std::string::npos) {
    for (char& c : s)
      if (c == '+') c = ' ';
    s = percent_decode(s);
  }
  return unicode::to_lower(collapse(s));
}

// Matches the exact name or the comparison key, so a file listed with other letter case or in
// encoded form still counts as present.
bool zeltra_file_exists(const std::vector<ZeltraTaskFile>& files, std::string_view name) {
  const std::string key = zeltra_file_name_key(name);
  return std::any_of(files.begin(), files.end(), [&](const ZeltraTaskFile& f) {
    return f.name == name || zeltra_file_name_key(f.name) == key;
  });
}

// Appends 12 random bytes as 24 hex digits and draws again if the result occurs in the file,
// because the server would take that place for the end of the part.
Result<std::string> multipart_boundary_new(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  while (true) {
    std::array<std::uint8_t, 12> random{};
    TV_TRY(profiles::secure_random(random));
    std::string b = "----Torvelle";
    for (std::uint8_t v : random) {
      b += kHex[v >> 4];
      b += kHex[v & 15];
    }
    if (bytes.find(b) == std::string_view::npos) return b;
  }
}

// Writes a body with one part, the file. The name is put between the quotes as it is, so it must
// come from zeltra_upload_name, which removes quotes and control characters.
std::string multipart_file_body(std::string_view boundary, std::string_view name, std::string_view content_type,
                                std::string_view bytes) {
  std::string_view type = unicode::trim(content_type);
  const auto slash = type.find('/');
  // The type has to be of the form "image/png", with text on both sides of the first slash and
  // none but the listed characters, since it is written straight into a header line. One with
  // parameters, such as "text/html; charset=utf-8", is replaced by the general binary type.
  const bool ok = slash != std::string_view::npos && slash != 0 && slash != type.size() - 1 &&
                  std::all_of(type.begin(), type.end(), [](char c) {
                    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
                           c == '-' || c == '.' || c == '/';
                  });
  if (!ok) type = "application/octet-stream";
  std::string body;
  body.reserve(bytes.size() + 256 + name.size());
  body += "--";
  body += boundary;
  body += "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"";
  body += name;
  body += "\"\r\nContent-Type: ";
  body += type;
  body += "\r\n\r\n";
  body += bytes;
  body += "\r\n--";
  body += boundary;
  body += "--\r\n";
  return body;
}

// None means that no rejection was recognized. A value means a rejection, and it may be an empty
// string when the server gave no reason, so callers must test for presence, not for text.
std::optional<std::string> zeltra_php_error_check(std::string_view reply) {
  const std::string_view t = unicode::trim(reply);
  Json value;
  bool json = true;
  try {
    value = Json::parse(t);
  } catch (...) {
    json = false;
  }
  if (json) {
    // A reply that parses as JSON is judged by its "state" alone; without one it isn't a
    // rejection, and the search for PHP messages below isn't run on it.
    if (!value.is_object() || value.empty()) return std::nullopt;
    const auto state = value.find("state");
    if (state == value.end()) return std::nullopt;
    // The server's "no" is accepted in three spellings: false, 0 and the string "false".
    const bool rejects = (state->is_boolean() && !state->get<bool>()) ||
                         (state->is_number_integer() && state->get<std::int64_t>() == 0) ||
                         (state->is_string() && state->get<std::string>() == "false");
    if (!rejects) return std::nullopt;
    std::string detail;
    // "extra" goes before "error", and a value that isn't a string is shown as JSON:
    // {"state":0,"extra":"x"} gives "x".
    auto it = value.find("extra");
    if (it == value.end()) it = value.find("error");
    if (it != value.end()) detail = it->is_string() ? it->get<std::string>() : it->dump();
    return std::string(unicode::cut_chars(detail, 200));
  }
  // PHP can print an error page with a successful HTTP status, so the text is searched for its
  // usual phrases, and the page is reduced to plain text for the message.
  const std::string lower = unicode::to_lower(reply);
  if (lower.find("fatal error") == std::string::npos && lower.find("<b>warning</b>") == std::string::npos &&
      lower.find("parse error") == std::string::npos)
    return std::nullopt;
  return std::string(unicode::cut_chars(collapse(mime::html_to_text(reply)), 200));
}

// ---- commands -----------------------------------------------------------------------------

Result<Json> zeltra_files(store::Store& store, std::int64_t ticket_id, std::int64_t connector_id) {
  const ZeltraLoaded z = TV_TRY(zeltra_connector_load(store, connector_id));
  const TicketLink link = TV_TRY(zeltra_link_read(store, ticket_id, connector_id));
  const ZeltraFields row = TV_TRY(zeltra_task_row_get(z.client, link.external_id));
  const ZeltraTaskIds ids = TV_TRY(zeltra_task_internal_id(row));
  ZeltraFileListing listing = zeltra_task_files_get(z.client, ids);
  // An unreadable list isn't an error here: it goes to the caller as a value that says so.
  if (auto* e = std::get_if<AppError>(&listing)) return std::move(*e);
  return zeltra_files_json(ids.number, listing);
}

namespace {

// Runs with the task's slot held by the caller. The number is handed out through the reference
// because the caller needs it for the ticket's history, while the returned value is the new file
// list.
Result<Json> delete_in_zeltra(const ZeltraClient& client, const TicketLink& link, const std::string& name,
                              std::string& number) {
  if (unicode::trim(name).empty()) return AppError::msg("Nie znam nazwy pliku do usunięcia.");
  const ZeltraFields row = TV_TRY(zeltra_task_row_get(client, link.external_id));
  const ZeltraTaskIds ids = TV_TRY(zeltra_task_internal_id(row));
  number = ids.number;
  ZeltraFileListing before = zeltra_task_files_get(client, ids);
  if (auto* e = std::get_if<AppError>(&before)) return std::move(*e);
  const auto* listed = std::get_if<ZeltraFilesListed>(&before);
  if (!listed) return AppError::msg("Nie udało się odczytać listy plików zadania w Zeltra, więc nic nie usunięto.");
  // Compared exactly, unlike for an upload: the looser key could pick a different file whose name
  // is merely similar, and a deletion must hit the one the user chose.
  auto file = std::find_if(listed->files.begin(), listed->files.end(),
                           [&](const ZeltraTaskFile& f) { return f.name == name; });
  if (file == listed->files.end())
    return AppError::msg("Przy zadaniu " + ids.number + " nie ma już pliku „" + name + "”.");
  const std::string path = TV_TRY(zeltra_unlink_path(ids.id, *file));
  // The reply's text isn't examined; whether the file has gone is decided by the list read next.
  TV_TRY(zeltra_call(client, "GET", path, "Usunięcie pliku zadania w Zeltra"));
  ZeltraFileListing after = zeltra_task_files_get(client, ids);
  if (auto* e = std::get_if<AppError>(&after)) return std::move(*e);
  const auto* now = std::get_if<ZeltraFilesListed>(&after);
  if (!now)
    return AppError::msg("Nie udało się sprawdzić, czy plik „" + name + "” zniknął z zadania " + ids.number + ".");
  if (std::any_of(now->files.begin(), now->files.end(), [&](const ZeltraTaskFile& f) { return f.name == name; }))
    return AppError::msg("Zeltra nie usunął pliku „" + name + "” z zadania " + ids.number + ".");
  return zeltra_files_json(ids.number, after);
}

}  // namespace

Result<Json> zeltra_file_delete(App& app, store::Store& store, std::int64_t ticket_id, std::int64_t connector_id,
                                std::string name) {
  const ZeltraLoaded z = TV_TRY(zeltra_connector_load(store, connector_id));
  const TicketLink link = TV_TRY(zeltra_link_read(store, ticket_id, connector_id));
  Json result;
  std::string number;
  {
    // Held from the first list to the check after the deletion, so another operation that takes
    // the slot for this ticket and connector can't change the files in between. A busy slot is
    // reported at once instead of waited for.
    auto slot = task_op_try_lock(ticket_id, connector_id);
    if (!slot) return task_op_busy_error();
    auto done = delete_in_zeltra(z.client, link, name, number);
    if (!done.ok()) return cut(done.error());
    result = std::move(*done);
  }
  {
    // Reached after a confirmed deletion, so the history doesn't record failed attempts.
    auto g = TV_TRY(store::store_lock(store));
    TV_TRY(tickets::record_ticket_event(g.conn(), ticket_id, "user",
                                        i18n::trf("Usunięto plik „{}” z zadania {} w „{}”",
                                                  "Deleted the file “{}” from task {} in “{}”",
                                                  {name, number, z.row.name})));
  }
  emit_mail_changed(app);
  return result;
}

// Offers the attachments of the ticket's messages, newest message first, from the stored metadata
// alone; nothing is downloaded.
Result<Json> zeltra_attach_sources(store::Store& store, std::int64_t ticket_id) {
  auto g = TV_TRY(store::store_lock(store));
  const auto rows = TV_TRY((store::query_all<std::tuple<std::int64_t, std::string, std::string, std::int64_t, bool>>(
      g.conn(),
      "SELECT id, attachments, CASE WHEN from_name != '' THEN from_name ELSE from_addr END, date, outgoing "
      "FROM messages WHERE ticket_id = ?1 AND attachments != '[]' ORDER BY date DESC, id DESC",
      ticket_id)));
  Json out = Json::array();
  for (const auto& [id, list, from, date, outgoing] : rows) {
    auto entries = mime::attachments_meta_json(list);
    // A message whose list can't be read is left out, so that it doesn't hide the attachments of
    // the others.
    if (!entries.ok()) continue;
    for (std::size_t i = 0; i < entries->size(); ++i) {
      const auto& e = (*entries)[i];
      Json j = Json::object();
      j["messageId"] = id;
      // The position in the message's list, counted from 0; with messageId it is what the upload
      // command takes to find the attachment again.
      j["index"] = i;
      j["name"] = attachments::safe_file_name(e.name, e.mime);
      j["size"] = e.size;
      j["from"] = from;
      j["date"] = date;
      j["outgoing"] = outgoing;
      // Lets the choice be marked before anything is fetched; the upload tests the size again on
      // its own.
      j["tooLarge"] = e.size > kZeltraFileLimit;
      out.push_back(std::move(j));
    }
  }
  return out;
}

// Reads the fields without judging their combination, which zeltra_attach does. A null counts as
// absent, but an unknown key is refused even when its value is null.
Result<ZeltraAttachInput> zeltra_attach_input_from_json(const Json& value) {
  if (!value.is_object())
    return AppError::msg("invalid type: " + json_unexpected(value) + ", expected struct ZeltraAttachInput");
  ZeltraAttachInput in;
  for (auto it = value.begin(); it != value.end(); ++it) {
    const Json& v = it.value();
    const std::string& k = it.key();
    if (k != "messageId" && k != "index" && k != "path")
      return AppError::msg("unknown field `" + k + "`, expected one of `messageId`, `index`, `path`");
    if (v.is_null()) continue;
    if (k == "messageId") {
      std::int64_t n = 0;
      if (auto e = zeltra_read_i64(v, n)) return AppError::msg(*e);
      in.message_id = n;
    } else if (k == "index") {
      // A signed integer is accepted when it isn't negative. The two messages differ: -1 is an
      // integer of the wrong value, while "1" or 1.5 has the wrong type.
      if (!v.is_number_unsigned() && !(v.is_number_integer() && v.get<std::int64_t>() >= 0)) {
        if (v.is_number_integer())
          return AppError::msg("invalid value: integer `" + v.dump() + "`, expected u64");
        return AppError::msg("invalid type: " + json_unexpected(v) + ", expected u64");
      }
      in.index = v.get<std::uint64_t>();
    } else {
      std::string s;
      if (auto e = zeltra_read_string(v, s)) return AppError::msg(*e);
      in.path = std::move(s);
    }
  }
  return in;
}

namespace {

// The common form of both sources, a local file and a message attachment, so the upload doesn't
// need to know which one it got.
struct SourceFile {
  std::string bytes;
  std::string name;
  std::string content_type;
};

Result<SourceFile> local_file_read(const std::string& path) {
  SourceFile out;
  out.name = unicode::to_valid_utf8(fs::path(path).filename().string());
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return read_file_error_text(std::strerror(errno));
  // Tested before opening, because opening a named pipe for reading could block until a writer
  // appears. A link to a regular file passes, as stat follows links.
  if (!S_ISREG(st.st_mode)) return msg_error("Wybierz plik, nie folder.", "Choose a file, not a folder.");
  TV_TRY(zeltra_file_size_check(out.name, static_cast<std::uint64_t>(st.st_size)));
  // The size of the metadata is no promise: the file is read to its end, but never more than one
  // byte past the limit, enough for the size test to refuse it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return read_file_error_text(std::strerror(errno));
  // Room for the expected bytes and the one past the limit, bounded by the limit whatever size was
  // reported.
  out.bytes.reserve(static_cast<std::size_t>(
      std::min<std::uint64_t>(static_cast<std::uint64_t>(st.st_size), kZeltraFileLimit) + 1));
  char buf[65536];
  while (out.bytes.size() <= kZeltraFileLimit) {
    // Never asks for more than what is left up to limit + 1, so the loop ends either at the end of
    // the file or with exactly one byte too many.
    const std::size_t want = std::min<std::size_t>(sizeof buf, kZeltraFileLimit + 1 - out.bytes.size());
    const ssize_t n = ::read(fd, buf, want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Kept before the close, which may set errno itself.
      const int err = errno;
      ::close(fd);
      return read_file_error_text(std::strerror(err));
    }
    if (n == 0) break;
    out.bytes.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  out.content_type = std::string(outbox::content_type_for_name(out.name));
  return out;
}

Result<std::string> cache_file_read(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return AppError::io_errno(errno, path.string());
  std::string out;
  char buf[65536];
  while (true) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      ::close(fd);
      return AppError::io_errno(err, path.string());
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
    // A cache file is ours and at most the stored size, but the size test must still see a
    // too large one rather than read it whole.
    if (out.size() > kZeltraFileLimit) break;
  }
  ::close(fd);
  return out;
}

// Returns the attachment from the cache, or fetches it from the mail server and caches it first.
// The Store lock is taken anew for each database read and is free during the fetch.
Result<SourceFile> attachment_read(store::Store& store, profiles::Profiles& profiles, std::int64_t ticket_id,
                                   std::int64_t message_id, std::size_t index) {
  attachments::AttachmentRisk info;
  std::string mime;
  {
    auto g = TV_TRY(store::store_lock(store));
    const auto owner =
        TV_TRY(store::query_optional<std::optional<std::int64_t>>(g.conn(), "SELECT ticket_id FROM messages WHERE id = ?1",
                                                                  message_id));
    // The outer optional is empty when there is no such message, the inner one when the message
    // has no ticket; both are refused like a message of another ticket.
    if (!owner || !*owner || **owner != ticket_id)
      return msg_error("Ta wiadomość nie należy do zgłoszenia.", "This message isn't part of the ticket.");
  }
  {
    auto g = TV_TRY(store::store_lock(store));
    info = TV_TRY(attachments::attachment_risk_info(g.conn(), message_id, index));
  }
  // Uses the stored size, so an attachment that is too large is refused before it is fetched.
  TV_TRY(zeltra_file_size_check(info.name, info.size));
  {
    auto g = TV_TRY(store::store_lock(store));
    const auto list = TV_TRY(store::query_one<std::string>(g.conn(), "SELECT attachments FROM messages WHERE id = ?1",
                                                           message_id));
    // A list that can't be read or is too short leaves the type empty, and it is then derived from
    // the name at the end.
    if (auto entries = mime::attachments_meta_json(list); entries.ok() && index < entries->size())
      mime = (*entries)[index].mime;
  }
  // Taken before the fetch and passed to the cache write, together with the directory and profile
  // read here, so that the write is tied to the state in which the operation began.
  const std::uint64_t generation = attachments::cache_generation();
  const fs::path data_dir = profiles.data_dir();
  const std::string profile_id = profiles.active_id();
  const fs::path path =
      TV_TRY(attachments::join_file_name(attachments::attachment_cache_path(data_dir, profile_id, message_id, index),
                                         info.name));
  struct stat st {};
  fs::path cached = path;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    auto fetched = TV_TRY(attachments::attachment_fetch(store, message_id, {index}, sync::default_password_source()));
    if (fetched.empty())
      return msg_error("Nie udało się odnaleźć tego załącznika w wiadomości na serwerze.",
                       "Couldn't find this attachment in the message on the server.");
    // The fetch may take long enough for the profile to be locked or switched; the bytes must then
    // not be indexed or written under the old profile.
    if (profiles.locked.load() || profiles.active_id() != profile_id) return store::profile_locked_error();
    std::vector<attachments::FetchedAttachment> last{std::move(fetched.back())};
    attachments::index_fetched_attachments(store, message_id, last);
    auto written = TV_TRY(attachments::attachment_cache_write(data_dir, profile_id, message_id, index, info.name,
                                                              last.front().bytes, generation));
    if (!written) return store::profile_locked_error();
    attachments::attachment_cache_prune(attachments::attachments_cache_dir(data_dir), *written);
    // Reads from the path the write returned, not from the one computed above.
    cached = *written;
  }
  SourceFile out;
  out.bytes = TV_TRY(cache_file_read(cached));
  out.name = info.name;
  out.content_type =
      unicode::trim(mime).empty() ? std::string(outbox::content_type_for_name(info.name)) : mime;
  return out;
}

// What the caller needs after a confirmed upload: the name as sent, the new list and the task
// number for the history.
struct Uploaded {
  std::string name;
  Json files;
  std::string number;
};

// Runs with the task's slot held by the caller. The name, the size and the existing files are
// checked before anything is sent, and the result is returned once the file shows in the new list.
Result<Uploaded> upload_in_zeltra(const ZeltraClient& client, const TicketLink& link, const SourceFile& src,
                                  bool overwrite) {
  const std::string name = TV_TRY(zeltra_upload_name(src.name));
  // The earlier tests used sizes from metadata; this one counts the bytes that were actually read.
  TV_TRY(zeltra_file_size_check(name, src.bytes.size()));
  const ZeltraFields row = TV_TRY(zeltra_task_row_get(client, link.external_id));
  const ZeltraTaskIds ids = TV_TRY(zeltra_task_internal_id(row));
  ZeltraFileListing before = zeltra_task_files_get(client, ids);
  if (auto* e = std::get_if<AppError>(&before)) return std::move(*e);
  const auto* listed = std::get_if<ZeltraFilesListed>(&before);
  if (!listed)
    return AppError::msg("Nie udało się odczytać listy plików zadania w Zeltra, więc plik nie został wysłany.");
  // Without permission to overwrite, a name that differs just in letter case or encoding is
  // refused too. An unreadable list has already stopped the upload, as this question couldn't be
  // answered.
  if (!overwrite && zeltra_file_exists(listed->files, name))
    return AppError::msg("Przy zadaniu " + ids.number + " jest już plik „" + name +
                         "”; wysłanie go zastąpiłoby tamten plik.");
  const std::string boundary = TV_TRY(multipart_boundary_new(src.bytes));
  const std::string_view login = unicode::trim(client.config.username);
  if (login.empty()) return AppError::msg("Wpisz login do Zeltra w ustawieniach wtyczki (Ustawienia → Wtyczki).");
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(
                          runtime::clock().wall().time_since_epoch())
                          .count();
  ConnectorRequest req;
  req.method = "POST";
  req.url = zeltra_url(client.config.base_url, "php/dhtmlxform_item_upload.php?id=" + ids.number + "," + ids.id +
                                                   "&mode=html5&dhxr" + std::to_string(millis));
  req.headers.emplace_back("Authorization", "Basic " + base64_encode(std::string(login) + ":" + client.password));
  req.headers.emplace_back("Accept", "*/*");
  req.headers.emplace_back("X-Requested-With", "XMLHttpRequest");
  req.headers.emplace_back("Content-Type", "multipart/form-data; boundary=" + boundary);
  req.body = multipart_file_body(boundary, name, src.content_type, src.bytes);
  // The second argument grows with the file, by 1 for each full 262144 bytes: 1 MiB gives 60 + 4 =
  // 64.
  const ConnectorReply reply = TV_TRY(http_request_send(req, 60 + src.bytes.size() / 262144));
  if (auto e = http_status_hint(reply, "Wysłanie pliku do Zeltra",
                                zeltra_masked_secrets(client.config.username, client.password)))
    return std::move(*e);
  // Comes after the status test because a reply with a good status can still carry a rejection in
  // its text.
  if (auto detail = zeltra_php_error_check(reply.text))
    return AppError::msg(i18n::end_sentence("Zeltra odrzucił plik „" + name + "”" + (detail->empty() ? "" : ": " + *detail)));
  ZeltraFileListing after = zeltra_task_files_get(client, ids);
  if (auto* e = std::get_if<AppError>(&after)) return std::move(*e);
  const auto* now = std::get_if<ZeltraFilesListed>(&after);
  // The looser comparison is needed here as well, since the server may list the name in another
  // spelling than the one sent.
  if (!now || !zeltra_file_exists(now->files, name))
    return AppError::msg("Zeltra przyjął plik „" + name + "”, ale nie widać go przy zadaniu " + ids.number + ".");
  return Uploaded{name, zeltra_files_json(ids.number, after), ids.number};
}

}  // namespace

Result<Json> zeltra_attach(App& app, store::Store& store, profiles::Profiles& profiles, std::int64_t ticket_id,
                           std::int64_t connector_id, ZeltraAttachInput source, bool overwrite) {
  const ZeltraLoaded z = TV_TRY(zeltra_connector_load(store, connector_id));
  const TicketLink link = TV_TRY(zeltra_link_read(store, ticket_id, connector_id));
  // Exactly one source has to be given: a message with an index, or a path. A mixture, half a pair
  // or nothing at all is refused.
  const bool attachment = source.message_id && source.index && !source.path;
  const bool local = source.path && !source.message_id && !source.index;
  if (!attachment && !local) return msg_error("Nie wskazano pliku do wysłania.", "No file was chosen to send.");
  // Read before the slot is taken, so a slow download doesn't keep other operations on the task
  // waiting or refused.
  const SourceFile src = local ? TV_TRY(local_file_read(*source.path))
                               : TV_TRY(attachment_read(store, profiles, ticket_id, *source.message_id,
                                                        static_cast<std::size_t>(*source.index)));
  Uploaded up;
  {
    auto slot = task_op_try_lock(ticket_id, connector_id);
    if (!slot) return task_op_busy_error();
    auto done = upload_in_zeltra(z.client, link, src, overwrite);
    if (!done.ok()) return cut(done.error());
    up = std::move(*done);
    // The Store lock is taken inside the slot, after the requests are over. Both are released at
    // the end of this block, before the change is announced.
    auto g = TV_TRY(store::store_lock(store));
    TV_TRY(tickets::record_ticket_event(g.conn(), ticket_id, "user",
                                        i18n::trf("Dodano plik „{}” do zadania {} w „{}”",
                                                  "Added the file “{}” to task {} in “{}”",
                                                  {up.name, up.number, z.row.name})));
  }
  emit_mail_changed(app);
  Json out = Json::object();
  out["name"] = up.name;
  out["files"] = std::move(up.files);
  return out;
}

}  // namespace torvelle::connectors
