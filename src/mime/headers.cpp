// Header-block line logic and the small classification helpers.
#include "mime/headers.h"

#include <algorithm>

#include "lib/unicode.h"
#include "mime/text_util.h"

namespace torvelle::mime {
using detail::ascii_lower;
using detail::trim_end;

namespace {

// Measured in bytes on the joined and trimmed value; a longer one makes list_unsubscribe_headers
// return none instead of a cut text.
constexpr std::size_t kMaxUnsubscribeLinks = 4000;
constexpr std::size_t kMaxUnsubscribePostChars = 200;

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

std::string block_text(std::string_view raw) {
  return detail::to_text(header_block(raw));
}

// Drops a CR only when an LF follows directly; a lone CR stays in the text. "a\r\r\nb" therefore
// becomes "a\r\nb": the first CR is followed by another CR and is kept.
std::string crlf_to_lf(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') continue;
    out += s[i];
  }
  return out;
}

bool header_continues(std::string_view line) {
  return !line.empty() && (line.front() == ' ' || line.front() == '\t');
}

}  // namespace

std::string_view header_block(std::string_view raw) {
  // Whichever blank line comes first: a message with LF line ends may still carry a CR LF CR LF
  // somewhere in its body.
  std::size_t crlf = raw.find("\r\n\r\n");
  std::size_t lf = raw.find("\n\n");
  // npos is the largest size_t, so min picks whichever blank line was found and yields npos only
  // when both searches failed. For "A: 1\n\nx\r\n\r\n" it takes 4 over 7, and the block is "A: 1".
  std::size_t end = std::min(crlf, lf);
  return end == std::string_view::npos ? raw : raw.substr(0, end);
}

// Walks the block line by line in two phases: until the name matches, `value` is empty and lines
// are tested; afterwards only continuation lines are taken.
std::optional<std::string> raw_header_value(std::string_view raw, std::string_view name) {
  std::string text = crlf_to_lf(block_text(raw));
  std::string_view all(text);
  std::optional<std::string> value;
  for (std::size_t pos = 0; pos <= all.size();) {
    std::size_t lf = all.find('\n', pos);
    std::string_view line = all.substr(pos, lf == std::string_view::npos ? std::string_view::npos : lf - pos);
    // One past the end marks the last line as done. The loop condition allows pos == size, so a
    // last line without LF is still read.
    pos = lf == std::string_view::npos ? all.size() + 1 : lf + 1;
    if (value) {
      // The first line that is not folded ends the value, so a later header of the same name is
      // not looked at.
      if (!header_continues(line)) break;
      *value += ' ';
      *value += unicode::trim(line);
      continue;
    }
    // A folded line of some other header must not be searched for a colon, or its text could pass
    // for a header name.
    if (header_continues(line)) continue;
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    if (ascii_iequals(trim_end(line.substr(0, colon)), name)) value = std::string(unicode::trim(line.substr(colon + 1)));
  }
  return value;
}

// Works on the text it is given and does not look for a blank line, so a caller with a whole
// message has to cut out the header block first. Repeated names stay separate entries.
std::vector<HeaderField> header_block_fields(std::string_view header_text) {
  std::vector<HeaderField> fields;
  for (std::size_t pos = 0; pos <= header_text.size();) {
    std::size_t lf = header_text.find('\n', pos);
    std::string_view line =
        header_text.substr(pos, lf == std::string_view::npos ? std::string_view::npos : lf - pos);
    pos = lf == std::string_view::npos ? header_text.size() + 1 : lf + 1;
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (header_continues(line)) {
      // A continuation line before the first field has nothing to join and is dropped.
      if (!fields.empty()) {
        fields.back().value += ' ';
        fields.back().value += unicode::trim(line);
      }
      continue;
    }
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    fields.push_back({ascii_lower(unicode::trim(line.substr(0, colon))), std::string(unicode::trim(line.substr(colon + 1)))});
  }
  return fields;
}

std::string lowercase_header_text(std::string_view raw) {
  // The leading LF puts the first header at a line start too, so that the search for "\n" + name +
  // ":" can find it.
  std::string text(1, '\n');
  text += crlf_to_lf(unicode::to_lower(block_text(raw)));
  return text;
}

// Both arguments must already be lower-case, since the search is exact. In "\nfrom: a\nto: c" the
// name "to" gives the needle "\nto:" and the result "c".
std::optional<std::string> header_text_value(std::string_view lower_header_text, std::string_view lower_name) {
  std::string needle(1, '\n');
  needle += lower_name;
  needle += ':';
  std::size_t at = lower_header_text.find(needle);
  if (at == std::string_view::npos) return std::nullopt;
  std::size_t start = at + needle.size();
  std::size_t end = lower_header_text.find('\n', start);
  std::string_view value = lower_header_text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
  if (!value.empty() && value.back() == '\r') value.remove_suffix(1);
  return std::string(unicode::trim(value));
}

bool domain_matches(std::string_view a, std::string_view b) {
  while (!a.empty() && a.back() == '.') a.remove_suffix(1);
  while (!b.empty() && b.back() == '.') b.remove_suffix(1);
  // Tested after the dots are gone, so "." counts as empty too; without this, two empty domains
  // would compare equal below.
  if (a.empty() || b.empty()) return false;
  if (a == b) return true;
  auto is_sub = [](std::string_view sub, std::string_view parent) {
    // The length test comes first and keeps the index from wrapping. The dot test demands a whole
    // label: "mail.example.org" has "." at index 4 before "example.org" and matches, while
    // "myexample.org" has "y" there and does not.
    return sub.size() > parent.size() && sub.ends_with(parent) && sub[sub.size() - parent.size() - 1] == '.';
  };
  return is_sub(a, b) || is_sub(b, a);
}

bool is_calendar_part(std::string_view content_type, std::string_view file_name) {
  std::string type = unicode::to_lower(content_type);
  // The type is compared as a whole, so one that still carries parameters does not match here and
  // depends on the file name.
  if (type == "text/calendar" || type == "application/ics") return true;
  std::string name = unicode::to_lower(file_name);
  return trim_end(name).ends_with(".ics");
}

bool is_null_sender(std::string_view return_path) { return return_path == "<>"; }

std::optional<UnsubscribeHeaders> list_unsubscribe_headers(std::string_view raw) {
  std::optional<std::string> links = raw_header_value(raw, "list-unsubscribe");
  // Without a usable links value there is no result at all, even when the post header is present.
  if (!links || links->empty() || links->size() > kMaxUnsubscribeLinks) return std::nullopt;
  UnsubscribeHeaders h;
  h.links = std::move(*links);
  if (auto post = raw_header_value(raw, "list-unsubscribe-post"))
    h.post = std::string(unicode::cut_chars(*post, kMaxUnsubscribePostChars));
  return h;
}

// A known extension wins over the content type: "report.pdf" sent as text/plain gives Pdf. An
// unknown or absent extension falls through to the type, which must be lower-case and without
// parameters to match.
std::optional<ExtractKind> attachment_text_kind(std::string_view file_name, std::string_view content_type) {
  std::string_view name = file_name;
  while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.remove_suffix(1);
  if (std::size_t dot = name.rfind('.'); dot != std::string_view::npos) {
    std::string ext = ascii_lower(name.substr(dot + 1));
    if (ext == "md" || ext == "txt" || ext == "csv" || ext == "tsv") return ExtractKind::Text;
    if (ext == "pdf") return ExtractKind::Pdf;
    if (ext == "odt") return ExtractKind::Odt;
    if (ext == "docx") return ExtractKind::Docx;
  }
  if (content_type == "text/plain" || content_type == "text/csv" || content_type == "text/tab-separated-values")
    return ExtractKind::Text;
  if (content_type == "application/pdf") return ExtractKind::Pdf;
  if (content_type == "application/vnd.oasis.opendocument.text") return ExtractKind::Odt;
  if (content_type == "application/vnd.openxmlformats-officedocument.wordprocessingml.document")
    return ExtractKind::Docx;
  return std::nullopt;
}

}  // namespace torvelle::mime
