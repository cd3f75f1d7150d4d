/*
 * Text helpers shared by the prompt builders, and the reading of model replies. On the way in,
 * mail text loses its quoted lines, has the block markers replaced and is cut by character count.
 * On the way out, ai_reply_html finds the JSON object in a reply, takes its "html" member and
 * sanitizes it with a small set of elements.
 */
#include "ai/prompt/prompt.h"
#include "lib/text_replace.h"

#include <ctime>
#include <nlohmann/json.hpp>

#include "html/sanitizer.h"
#include "lib/json.h"
#include "lib/unicode.h"

namespace torvelle::ai {

namespace {


// Relies on unicode::trim returning a view into s: the pointer difference is the length of the
// leading space. For "  ab " it is 2, plus a size of 2, so the first four bytes are kept.
std::string_view trim_end(std::string_view s) {
  const std::string_view t = unicode::trim(s);
  if (t.empty()) return {};
  return s.substr(0, static_cast<std::size_t>(t.data() - s.data()) + t.size());
}

std::string_view trim_start(std::string_view s) {
  const std::string_view t = unicode::trim(s);
  if (t.empty()) return {};
  return s.substr(static_cast<std::size_t>(t.data() - s.data()));
}

const html::SanitizePolicy& reply_policy() {
  // Built once on first use. Only the element list is replaced; the other settings are those of
  // the default policy.
  static const html::SanitizePolicy policy = [] {
    html::SanitizePolicy p = html::default_policy();
    p.elements = {"p", "br", "b", "strong", "i", "em", "u", "ul", "ol", "li", "blockquote"};
    return p;
  }();
  return policy;
}

}  // namespace

// The second value is the number of characters cut off, 0 when the text fits.
std::pair<std::string, std::size_t> truncate_chars(std::string_view text, std::size_t limit) {
  const std::size_t count = unicode::char_count(text);
  if (count > limit) return {std::string(unicode::cut_chars(text, limit)), count - limit};
  return {std::string(text), 0};
}

std::string prompt_text_compact(std::string_view text, std::size_t limit) {
  std::string out;
  std::size_t pos = 0;
  bool pending_space = false;
  while (pos < text.size()) {
    const std::size_t start = pos;
    const char32_t c = unicode::next_char(text, pos);
    if (unicode::is_white_space(c)) {
      // A space is only noted here and written before the next visible character, so leading and
      // trailing white space vanish: "  a \n b " becomes "a b".
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) out += ' ';
    pending_space = false;
    out.append(text.substr(start, pos - start));
  }
  return truncate_chars(out, limit).first;
}

std::string strip_quoted_lines(std::string_view text) {
  std::string out;
  int blanks = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    pos = nl == std::string_view::npos ? text.size() : nl + 1;
    line = trim_end(line);
    // Skipped before the blank count is touched, so empty lines on both sides of a quote still
    // merge into one.
    if (trim_start(line).starts_with('>')) continue;
    if (!line.empty()) {
      out.append(line);
      out += '\n';
      blanks = 0;
    } else if (++blanks == 1) {
      out += '\n';
    }
  }
  return std::string(unicode::trim(out));
}

std::string prompt_data_neutralize(std::string_view text) {
  // Whole markers go first: replacing "<<<" earlier would break up the opening marker, and this
  // search would no longer find it.
  std::string s = replace_all(text, kDataOpen, "‹DANE›");
  s = replace_all(s, kDataClose, "‹DANE›");
  s = replace_all(s, "<<<", "‹‹‹");
  return replace_all(s, ">>>", "›››");
}

std::string local_datetime_text(std::int64_t unix_seconds) {
  // Years outside 0000-9999 have no four-digit RFC 3339 form.
  constexpr std::int64_t kMin = -62167219200;  // 0000-01-01T00:00:00Z
  constexpr std::int64_t kMax = 253402300799;  // 9999-12-31T23:59:59Z
  if (unix_seconds < kMin || unix_seconds > kMax) return {};
  const std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  if (!localtime_r(&t, &tm)) return {};
  // The local offset can push a time near the limits into a year outside four digits.
  if (tm.tm_year + 1900 < 0 || tm.tm_year + 1900 > 9999) return {};
  char buf[40];
  if (std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm) == 0) return {};
  const long off = tm.tm_gmtoff;
  // The sign is split off first, so that the division works on a positive number: -12600 seconds
  // give "-03:30".
  const long a = off < 0 ? -off : off;
  char zone[48];
  std::snprintf(zone, sizeof zone, "%c%02ld:%02ld", off < 0 ? '-' : '+', a / 3600, (a % 3600) / 60);
  return std::string(buf) + zone;
}

Result<Json> ai_json_reply_parse(std::string_view reply) {
  const std::string_view trimmed = unicode::trim(reply);
  if (auto whole = json_parse_strict(trimmed); whole.ok()) return std::move(whole).value();
  // Second attempt, for a reply with text around the object: parses from the first "{" to the last
  // "}". The open < close test keeps the length from wrapping around on a text like "} {".
  const std::size_t open = trimmed.find('{');
  const std::size_t close = trimmed.rfind('}');
  if (open != std::string_view::npos && close != std::string_view::npos && open < close)
    if (auto inner = json_parse_strict(trimmed.substr(open, close - open + 1)); inner.ok())
      return std::move(inner).value();
  return AppError::msg(std::string(kReplyNotJson));
}

Result<std::string> ai_reply_html(std::string_view reply) {
  const Json value = TV_TRY(ai_json_reply_parse(reply));
  const Json* member = json_find(value, "html");
  if (!member || !member->is_string()) return AppError::msg(std::string(kReplyNoHtml));
  // A reference into value, which therefore has to outlive the sanitize call below.
  const std::string& text = member->get_ref<const std::string&>();
  if (unicode::trim(text).empty()) return AppError::msg(std::string(kReplyEmpty));
  return html::sanitize(text, reply_policy());
}

}  // namespace torvelle::ai
