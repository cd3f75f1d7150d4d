/*
 * Turns a sender's attachment name into a single file name and appends such names to a folder.
 * Sanitising repairs a name step by step, and each step relies on the earlier ones, with the
 * length limit last because other steps can add bytes. Joining repairs nothing: it refuses a name
 * that isn't one plain component.
 */
#include "attachments/file_names.h"

#include <array>

#include "lib/unicode.h"

namespace torvelle::attachments {
namespace {

bool replaced_char(char32_t c) {
  switch (c) {
    case U'"': case U'*': case U'/': case U':': case U'<': case U'>': case U'?': case U'\\': case U'|':
      return true;
    default:
      break;
  }
  if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return true;
  // Invisible formatting characters: zero-width, bidirectional overrides and isolates, BOM. They
  // would let a name show ".pdf" while it ends in ".exe".
  if ((c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF)
    return true;
  return false;
}

// Leading dots hide files on Unix-like systems, and Windows drops trailing dots and spaces, so the
// saved name would differ from the one asked for.
bool trimmed_char(char32_t c) { return c == U'.' || unicode::is_white_space(c); }

// Start of the last scalar value before `end` (never inside a multi-byte sequence of valid UTF-8).
std::size_t prev_char_start(std::string_view s, std::size_t end) {
  // Needs end to be at least 1, as 0 would wrap around; trim_chars calls it only on non-empty
  // text.
  std::size_t i = end - 1;
  while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
  return i;
}

// Trims the end in every case and the start only when front is set. The result is a view into s,
// so it lasts only as long as the caller's text.
std::string_view trim_chars(std::string_view s, bool (*pred)(char32_t), bool front) {
  if (front) {
    std::size_t pos = 0;
    while (pos < s.size()) {
      std::size_t next = pos;
      if (!pred(unicode::next_char(s, next))) break;
      pos = next;
    }
    s.remove_prefix(pos);
  }
  while (!s.empty()) {
    std::size_t start = prev_char_start(s, s.size());
    std::size_t p = start;
    if (!pred(unicode::next_char(s, p))) break;
    s.remove_suffix(s.size() - start);
  }
  return s;
}

std::string_view extension_for(std::string_view mime) {
  struct Entry {
    std::string_view mime, ext;
  };
  static constexpr std::array<Entry, 12> kTable{{
      {"image/png", "png"},       {"image/jpg", "jpg"},        {"image/jpeg", "jpg"},
      {"image/gif", "gif"},       {"image/webp", "webp"},      {"text/html", "html"},
      {"text/plain", "txt"},      {"text/calendar", "ics"},    {"message/rfc822", "eml"},
      {"message/global", "eml"},  {"application/pdf", "pdf"}, {"application/zip", "zip"},
  }};
  for (const auto& e : kTable)
    if (e.mime == mime) return e.ext;
  return {};
}

// Expects a lower-cased stem without extension. "com1" matches, while "com10" fails the length
// test.
bool device_name(std::string_view stem) {
  static constexpr std::array<std::string_view, 6> kPlain{"con", "prn", "aux", "nul", "conin$", "conout$"};
  for (auto n : kPlain)
    if (stem == n) return true;
  if (stem.size() == 4 && (stem.starts_with("com") || stem.starts_with("lpt")) && stem[3] >= '0' && stem[3] <= '9')
    return true;
  return false;
}

}  // namespace

// For example, " ../a:b.pdf" first becomes " .._a_b.pdf", and trimming then leaves "_a_b.pdf".
std::string safe_file_name(std::string_view name, std::string_view mime) {
  std::string text;
  text.reserve(name.size());
  for (std::size_t pos = 0; pos < name.size();) {
    char32_t c = unicode::next_char(name, pos);
    if (replaced_char(c))
      text.push_back('_');
    else
      unicode::append_utf8(text, c);
  }

  text = std::string(trim_chars(text, trimmed_char, true));

  // Each pass removes one dot, so "a...b" goes through "a..b" to "a.b" and the loop ends.
  for (std::size_t at; (at = text.find("..")) != std::string::npos;) text.erase(at, 1);

  if (text.find_first_not_of('_') == std::string::npos) text = std::string(kNamelessAttachment);

  // Runs after the placeholder is set, so a nameless PNG gets ".png" too.
  if (text.find('.') == std::string::npos) {
    auto ext = extension_for(mime);
    if (!ext.empty()) {
      text.push_back('.');
      text.append(ext);
    }
  }

  {
    // Windows reserves device names even with an extension, so the stem ends at the first dot:
    // "con.tar.gz" is tested as "con", and "con .txt" also once its space is trimmed.
    std::string_view stem = std::string_view(text).substr(0, text.find('.'));
    stem = trim_chars(stem, unicode::is_white_space, false);
    if (device_name(unicode::to_lower(stem))) text = "_" + text;
  }

  if (text.size() > kMaxFileNameBytes) {
    std::string tail;
    std::string_view stem = text;
    auto dot = text.rfind('.');
    // The limit excludes the dot. A longer ending is treated as part of the stem and may be cut.
    if (dot != std::string::npos && text.size() - dot - 1 <= kMaxKeptExtensionBytes) {
      tail = text.substr(dot);
      stem = std::string_view(text).substr(0, dot);
    }
    // With 300 letters and ".pdf", the tail takes 4 bytes and the stem keeps 176, giving 180.
    std::size_t room = kMaxFileNameBytes - tail.size();
    if (stem.size() > room) {
      std::size_t cut = room;
      // Step back to a character boundary: never split a multi-byte character.
      while (cut > 0 && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80) --cut;
      stem = stem.substr(0, cut);
    }
    while (!stem.empty() && (stem.back() == '.' || stem.back() == ' ')) stem.remove_suffix(1);
    // The stem is copied before the assignment because it is a view into text itself.
    text = std::string(stem) + tail;
  }
  return text;
}

Result<std::filesystem::path> join_file_name(const std::filesystem::path& folder, std::string_view file_name) {
  auto refuse = [] { return msg_error("niedozwolona nazwa pliku", "file name not allowed"); };
  if (file_name.empty() || file_name == "." || file_name == "..") return refuse();
  // The explicit length 3 keeps the NUL in the searched set; without it the view would end before
  // that character.
  if (file_name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos) return refuse();
  // A drive prefix ("C:" and what follows) is a path relative to that drive's current folder.
  auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  // On Windows, appending a path with another drive replaces the folder instead of extending it.
  if (file_name.size() >= 2 && letter(file_name[0]) && file_name[1] == ':') return refuse();
  return folder / std::filesystem::path(std::string(file_name));
}

}  // namespace torvelle::attachments
