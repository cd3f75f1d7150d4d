/*
 * Cleans the HTML of a mail for display: it drops scripts, tracking images and, unless allowed,
 * other remote images, and counts the images it blocks. sanitize_html first scans the text for
 * tracker sources, then runs the sanitizer with one shared policy, whose hook adds trackers found
 * in parsed images and whose filters judge attributes and style elements. Both steps share one
 * ImageFilterState, which the policy reaches through a thread-local pointer set for the length of
 * the call. Tracker sources are stored and looked up in url_strip form, so the two steps agree.
 */
#include "html/mail_sanitize.h"

#include <array>
#include <cctype>
#include <limits>
#include <vector>

#include "html/sanitizer.h"
#include "lib/unicode.h"

namespace torvelle::html {

namespace {

// Servers of mail-tracking and mail-marketing services. Three forms: a host name or its leading
// labels; leading labels ending in "."; a host, "/" and a path prefix.
constexpr std::array<std::string_view, 40> kTrackerHosts = {
    "mailtrack.io",         "mltrk.io",           "mailstat.us",          "pixel.watch",
    "getnotify.com",        "bananatag.com",      "yesware.com",          "track.mixmax.com",
    "t.sidekickopen",       "mailfoogae.appspot.com", "trk.klclick.com",  "emltrk.com",
    "trk.cp20.com",         "r.superhuman.com",   "track.getsidekick.com", "pixel.app.returnpath.net",
    "open.convertkit-mail.com", "ct.sendgrid.net", "e.customeriomail.com", "links.iterable.com",
    "tracking.tldrnewsletter.com", "mailtracker.io", "opens.responder.co", "trk.mail.ru",
    "t.signaux",            "pixel.",             "tracking.",
    "google-analytics.com/collect", "list-manage.com/track/", "sendgrid.net/wf/open",
    "mandrillapp.com/track/", "hubspot.com/e2t/", "facebook.com/tr", "mailgun.org/o/",
    "sparkpostmail.com/q/", "rs6.net/on.jsp",    "mcsv.net/track/",      "exct.net/open.aspx",
    "cmail19.com/t/",       "createsend1.com/t/"};

// Searched anywhere after the host, so a deeper path or the query can match too. Entries must be
// lower case because is_tracker_url lowers the URL first; those ending in "?" match only when a
// query follows.
constexpr std::array<std::string_view, 20> kTrackerPaths = {
    "/track/open", "/tracking/open", "/open.php",   "/open.aspx",     "/open.gif",
    "/open.png",   "/wf/open",       "/e/o/",       "/trk/open",      "/pixel.gif",
    "/pixel.png",  "/tracking.gif",  "/beacon.gif", "/spacer.gif?",   "/emailopen",
    "/email/open", "/mail/open",     "/o.gif?",     "/imp?",          "/openmail"};

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Maps each byte to one byte, so offsets in the result are valid in the source too;
// scan_tracking_images relies on that.
std::string ascii_lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

// Expects a url_strip result in lower case; "HTTP:" or a leading space would not count as remote
// here.
bool is_remote(std::string_view stripped_lower) {
  return stripped_lower.starts_with("http:") || stripped_lower.starts_with("https:") ||
         stripped_lower.starts_with("//");
}

bool is_html_space(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

// Returns -1 for anything but a hex digit, so callers also use it as the test for one.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Surrogates and values above U+10FFFF are not characters and have no valid UTF-8 form.
bool scalar_ok(std::uint64_t v) { return v <= 0x10FFFF && !(v >= 0xD800 && v <= 0xDFFF); }

// The few character references a pre-scanned attribute may use; unknown ones stay as written.
std::string decode_references(std::string_view s) {
  std::string out;
  std::size_t i = 0;
  while (i < s.size()) {
    if (s[i] != '&') {
      out += s[i++];
      continue;
    }
    const std::size_t semi = s.find(';', i + 1);
    // At most nine characters may stand between "&" and ";", enough for "#x10FFFF" with its eight.
    // Otherwise the "&" is plain text, as between the parameters of a query string.
    if (semi == std::string_view::npos || semi - i > 10) {
      out += s[i++];
      continue;
    }
    const std::string_view name = s.substr(i + 1, semi - i - 1);
    std::optional<char32_t> c;
    if (name == "lt") c = '<';
    else if (name == "gt") c = '>';
    else if (name == "amp") c = '&';
    else if (name == "quot") c = '"';
    else if (name == "apos") c = '\'';
    else if (name.size() > 1 && name[0] == '#') {
      std::string_view digits = name.substr(1);
      bool hex = false;
      if (!digits.empty() && (digits[0] == 'x' || digits[0] == 'X')) {
        hex = true;
        digits.remove_prefix(1);
      }
      if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
      // For "&#x41;" v becomes 4, then 4 * 16 + 1 = 65, which is "A".
      std::uint64_t v = 0;
      bool ok = !digits.empty();
      for (char d : digits) {
        const int dv = hex ? hex_value(d) : (d >= '0' && d <= '9' ? d - '0' : -1);
        if (dv < 0) {
          ok = false;
          break;
        }
        v = v * (hex ? 16 : 10) + static_cast<std::uint64_t>(dv);
        if (v > 0xFFFFFFFFull) {
          ok = false;
          break;
        }
      }
      if (ok && scalar_ok(v)) c = static_cast<char32_t>(v);
    }
    // Only the "&" is copied; the rest of the unknown reference follows as ordinary text in the
    // next rounds.
    if (!c) {
      out += s[i++];
      continue;
    }
    unicode::append_utf8(out, *c);
    i = semi + 1;
  }
  return out;
}

struct ImgAttributes {
  std::optional<std::string> src, width, height, style;
};

// Takes the text between "<img" and the closing ">". For example, SRC=a.gif width="1" width="9"
// gives src "a.gif" and width "1". An attribute written without a value is present with an empty
// string, unlike a missing one.
ImgAttributes parse_img_attributes(std::string_view t) {
  ImgAttributes a;
  std::size_t i = 0;
  auto skip_space = [&] {
    while (i < t.size() && is_html_space(t[i])) ++i;
  };
  while (true) {
    while (i < t.size() && (is_html_space(t[i]) || t[i] == '/')) ++i;
    if (i >= t.size()) break;
    std::size_t j = i;
    while (j < t.size() && !is_html_space(t[j]) && t[j] != '/' && t[j] != '=' && t[j] != '>') ++j;
    // No name starts here because the character is a stray "=" or ">"; stepping over it keeps the
    // loop moving.
    if (j == i) {
      ++i;
      continue;
    }
    const std::string name = ascii_lowered(t.substr(i, j - i));
    i = j;
    skip_space();
    std::string value;
    if (i < t.size() && t[i] == '=') {
      ++i;
      skip_space();
      if (i < t.size() && (t[i] == '"' || t[i] == '\'')) {
        const char q = t[i++];
        const std::size_t end = t.find(q, i);
        // A quote that is never closed makes the value run to the end of the tag text.
        const std::size_t stop = end == std::string_view::npos ? t.size() : end;
        value = std::string(t.substr(i, stop - i));
        i = end == std::string_view::npos ? t.size() : end + 1;
      } else {
        // Unlike a name, an unquoted value doesn't end at "/", so src=//host/a.gif is read whole.
        std::size_t k = i;
        while (k < t.size() && !is_html_space(t[k]) && t[k] != '>') ++k;
        value = std::string(t.substr(i, k - i));
        i = k;
      }
    }
    if (value.find('&') != std::string::npos) value = decode_references(value);
    std::optional<std::string>* slot = name == "src"      ? &a.src
                                       : name == "width"  ? &a.width
                                       : name == "height" ? &a.height
                                       : name == "style"  ? &a.style
                                                          : nullptr;
    // The first occurrence wins, as in HTML parsing, even when its value is empty.
    if (slot && !*slot) *slot = std::move(value);
  }
  return a;
}

// Turns "Width : 1PX" into "width:1px", so that the style checks can look for exact text. It steps
// by whole characters because Unicode white space can take several bytes.
std::string compact_style(std::string_view style) {
  const std::string lowered = unicode::to_lower(style);
  std::string out;
  std::size_t pos = 0;
  while (pos < lowered.size()) {
    const std::size_t start = pos;
    const char32_t c = unicode::next_char(lowered, pos);
    if (!unicode::is_white_space(c)) out.append(lowered, start, pos - start);
  }
  return out;
}

// The parts are views into s, which must outlive them. There is at least one part, and "a;" gives
// "a" and an empty one.
std::vector<std::string_view> split_semicolons(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  while (true) {
    const std::size_t semi = s.find(';', i);
    parts.push_back(s.substr(i, semi == std::string_view::npos ? std::string_view::npos : semi - i));
    if (semi == std::string_view::npos) break;
    i = semi + 1;
  }
  return parts;
}

bool style_hides(std::string_view style) {
  const std::string compact = compact_style(style);
  if (compact.find("display:none") != std::string::npos || compact.find("visibility:hidden") != std::string::npos)
    return true;
  // Compared as whole declarations, since a text search for "opacity:0" would also hit
  // "opacity:0.5".
  for (std::string_view d : split_semicolons(compact))
    if (d == "opacity:0" || d == "opacity:0.0") return true;
  // Width and height must both be tiny, because one alone may just be a thin line; a tiny maximum
  // in either direction is enough.
  return (style_prop_tiny(compact, "width") && style_prop_tiny(compact, "height")) ||
         style_prop_tiny(compact, "max-height") || style_prop_tiny(compact, "max-width");
}

// The source of a remote image that is hidden, tiny or from a tracking service (url_strip form).
std::optional<std::string> tracker_source(const ImgAttributes& a) {
  if (!a.src) return std::nullopt;
  std::string source = url_strip(*a.src);
  if (!is_remote(unicode::to_lower(source))) return std::nullopt;
  std::optional<std::uint32_t> w, h;
  if (a.width) w = image_dimension(*a.width);
  if (a.height) h = image_dimension(*a.height);
  // One zero side is enough, but a side of 1 needs the other to be at most 1: 1x1 counts as a
  // tracker, 1x20 doesn't by size. If a side is missing and the other isn't 0, the style and the
  // URL decide.
  bool tracker = (w && *w == 0) || (h && *h == 0) || (w && h && *w <= 1 && *h <= 1);
  if (!tracker && a.style) tracker = style_hides(*a.style);
  if (!tracker) tracker = is_tracker_url(source);
  if (!tracker) return std::nullopt;
  // Returned with its letter case kept, since image_attribute_filter looks up exactly this form.
  return source;
}

// CSS text as the style engine tokenises it: comments gone, escapes decoded, lower case.
std::string css_plain(std::string_view css) {
  std::string out;
  std::size_t i = 0;
  while (i < css.size()) {
    if (css[i] == '/' && i + 1 < css.size() && css[i + 1] == '*') {
      const std::size_t end = css.find("*/", i + 2);
      i = end == std::string_view::npos ? css.size() : end + 2;
      continue;
    }
    if (css[i] == '\\' && i + 1 < css.size()) {
      ++i;
      if (hex_value(css[i]) >= 0) {
        std::uint32_t v = 0;
        int n = 0;
        // At most six hex digits belong to an escape, so v fits in 24 bits. In "\75rl(" the "r"
        // ends the number, and 0x75 is "u", which gives "url(".
        while (i < css.size() && n < 6 && hex_value(css[i]) >= 0) {
          v = v * 16 + static_cast<std::uint32_t>(hex_value(css[i]));
          ++i;
          ++n;
        }
        // One white space character after a hex escape is part of it, with CR LF counting as one.
        // If it stayed, "\75 rl(" would become "u rl(" and the search for "url(" would miss it.
        if (i < css.size() && (is_html_space(css[i]))) {
          if (css[i] == '\r' && i + 1 < css.size() && css[i + 1] == '\n') ++i;
          ++i;
        }
        unicode::append_utf8(out, v == 0 || !scalar_ok(v) ? U'\uFFFD' : static_cast<char32_t>(v));
        continue;
      }
      if (css[i] == '\n' || css[i] == '\f' || css[i] == '\r') {  // a line continuation
        ++i;
        continue;
      }
      out += css[i++];
      continue;
    }
    out += css[i++];
  }
  // Lowering comes last so that letters produced by escapes are folded too: "\55RL(" ends as
  // "url(".
  return unicode::to_lower(out);
}

// Starts from the sanitizer's default policy. The insert calls widen it, while an assignment
// replaces the whole list, so a default that is not repeated in such a list no longer applies.
SanitizePolicy build_policy() {
  SanitizePolicy p = default_policy();
  p.elements.insert("font");
  p.elements.insert("style");
  // The style element must stay out of this list: it is allowed above, and raw_text_filter judges
  // its content.
  p.drop_with_content = {"script"};
  p.generic_attributes = {"lang", "title", "style", "align", "valign", "bgcolor", "width", "height", "dir"};
  p.element_attributes["blockquote"] = {"cite", "type"};
  p.element_attributes["font"] = {"color", "face", "size"};
  p.element_attributes["img"] = {"align", "alt", "height", "src", "width", "data-size", "data-size-auto"};
  p.element_attributes["table"] = {"align", "char", "charoff", "summary", "cellpadding", "cellspacing", "border"};
  p.element_classes["div"] = {"gmail_quote", "gmail_attr", "gmail_signature", "moz-cite-prefix", "moz-signature",
                              "OutlookMessageHeader"};
  p.element_classes["blockquote"] = {"gmail_quote"};
  p.url_schemes.insert("cid");
  // Admitting the scheme here is only the first step; image_attribute_filter then narrows it to
  // data:image/ in the src of an img.
  p.url_schemes.insert("data");
  return p;
}

// The call's filter state, reached by the shared policy's filter (one call per thread at a time).
thread_local ImageFilterState* t_state = nullptr;

const SanitizePolicy& display_policy() {
  // Built once and shared by all threads, so the callbacks capture nothing and reach the state of
  // their call through t_state, which must be set before the policy is used.
  static const SanitizePolicy policy = [] {
    SanitizePolicy p = build_policy();
    // The pre-scan reads the raw text; the parser may read an image's attributes otherwise (named
    // character references, NUL, repaired bytes). Judging the parsed image too keeps a tracker
    // that the parser sees from loading, and the result stable when cleaned again.
    p.element_hook = [](std::string_view element,
                        const std::vector<std::pair<std::string_view, std::string_view>>& attributes) {
      if (element != "img") return;
      ImgAttributes a;
      for (const auto& [name, value] : attributes) {
        std::optional<std::string>* slot = name == "src"      ? &a.src
                                           : name == "width"  ? &a.width
                                           : name == "height" ? &a.height
                                           : name == "style"  ? &a.style
                                                              : nullptr;
        if (slot && !*slot) *slot = std::string(value);
      }
      // The filter for src consults this set, so the hook has to run before the attributes of the
      // same image are filtered.
      if (auto source = tracker_source(a)) t_state->trackers.insert(std::move(*source));
    };
    p.attribute_filter = [](std::string_view element, std::string_view attribute, std::string_view value) {
      return image_attribute_filter(*t_state, element, attribute, value);
    };
    // Whole style elements that could load anything go.
    p.raw_text_filter = [](std::string_view, std::string_view markup) { return !css_loads(markup, false); };
    return p;
  }();
  return policy;
}

}  // namespace

// Drops spaces and control characters at both ends and tab, LF and CR anywhere, as browsers do
// when they parse a URL; "ht", a tab and "tps:" become "https:".
std::string url_strip(std::string_view url) {
  std::size_t b = 0, e = url.size();
  while (b < e && static_cast<unsigned char>(url[b]) <= 0x20) ++b;
  while (e > b && static_cast<unsigned char>(url[e - 1]) <= 0x20) --e;
  std::string out;
  out.reserve(e - b);
  for (std::size_t i = b; i < e; ++i)
    if (url[i] != '\t' && url[i] != '\n' && url[i] != '\r') out += url[i];
  // Browsers read a leading "\\" as "//". At most the first two characters change, and the loop
  // stops at the first other one, so "/a\b" stays as it is.
  for (std::size_t i = 0; i < 2 && i < out.size() && (out[i] == '\\' || out[i] == '/'); ++i) out[i] = '/';
  return out;
}

bool is_tracker_url(std::string_view url) {
  const std::string u = unicode::to_lower(unicode::trim(url));
  std::string_view rest = u;
  if (rest.starts_with("https://")) rest.remove_prefix(8);
  else if (rest.starts_with("http://")) rest.remove_prefix(7);
  else if (rest.starts_with("//")) rest.remove_prefix(2);
  else return false;
  // The tail keeps its delimiter, so the path entries, which begin with "/", can be compared with
  // it directly. Without a delimiter the whole rest is the host and the tail is empty.
  const std::size_t cut = rest.find_first_of("#/?");
  const std::string_view host = rest.substr(0, cut);
  const std::string_view tail = cut == std::string_view::npos ? std::string_view() : rest.substr(cut);
  auto dot_suffix = [&](std::string_view h) {
    // The dot before the suffix is required, or "mypixel.example" would pass for "pixel.example".
    // The size test comes first so that the index can't wrap below zero.
    return host.size() > h.size() && host.ends_with(h) && host[host.size() - h.size() - 1] == '.';
  };
  for (std::string_view entry : kTrackerHosts) {
    const std::size_t slash = entry.find('/');
    if (slash == std::string_view::npos) {
      // Such an entry matches at the start of the host or after a dot: "pixel." hits
      // "pixel.example" and "a.pixel.example" but not "mypixel.example".
      if (entry.ends_with('.')) {
        if (host.starts_with(entry) || host.find("." + std::string(entry)) != std::string_view::npos) return true;
      } else if (host == entry || dot_suffix(entry) || host.starts_with(entry)) {
        // Besides the host itself and its subdomains, a host that merely begins with the entry
        // matches, which lets an entry leave the end of the name open.
        return true;
      }
      continue;
    }
    // An entry "h/p/" is split into the host h and the prefix "/p/"; both must fit, and the prefix
    // only at the very start of the path.
    const std::string_view h = entry.substr(0, slash);
    const std::string prefix = "/" + std::string(entry.substr(slash + 1));
    if ((host == h || dot_suffix(h)) && tail.starts_with(prefix)) return true;
  }
  for (std::string_view marker : kTrackerPaths)
    if (tail.find(marker) != std::string_view::npos) return true;
  return false;
}

// Reads the leading digits and ignores what follows: "1px" gives 1, "50%" gives 50 and "0.5" gives
// 0. Text without a leading digit, such as "auto" or an empty value, gives no dimension.
std::optional<std::uint32_t> image_dimension(std::string_view text) {
  const std::string_view t = unicode::trim(text);
  std::uint64_t v = 0;
  std::size_t n = 0;
  while (n < t.size() && t[n] >= '0' && t[n] <= '9') {
    v = v * 10 + static_cast<std::uint64_t>(t[n] - '0');
    // Checked after each digit, so the 64-bit v can't overflow; 4294967295 is the largest value
    // returned.
    if (v > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    ++n;
  }
  if (n == 0) return std::nullopt;
  return static_cast<std::uint32_t>(v);
}

// Expects the output of compact_style. The name must start the declaration and a colon must follow
// it, so asking for "width" doesn't match "max-width:1px".
bool style_prop_tiny(std::string_view compact_style, std::string_view property) {
  for (std::string_view d : split_semicolons(compact_style)) {
    if (!d.starts_with(property) || d.size() <= property.size() || d[property.size()] != ':') continue;
    std::string_view value = d.substr(property.size() + 1);
    while (value.ends_with("!important")) value.remove_suffix(10);
    if (value == "0" || value == "0px" || value == "1px") return true;
  }
  return false;
}

// Searches the decoded text rather than the raw one, so comments, escapes and letter case make no
// difference. The expression flag adds the check for "expression(", which the style attribute
// filter asks for.
bool css_loads(std::string_view css, bool expression) {
  const std::string plain = css_plain(css);
  return plain.find("url(") != std::string::npos || plain.find("@import") != std::string::npos ||
         plain.find("image-set(") != std::string::npos ||
         (expression && plain.find("expression(") != std::string::npos);
}

std::set<std::string, std::less<>> scan_tracking_images(std::string_view html) {
  std::set<std::string, std::less<>> found;
  const std::string lowered = ascii_lowered(html);
  std::size_t pos = 0;
  while (true) {
    const std::size_t at = lowered.find("<img", pos);
    if (at == std::string::npos) break;
    const std::size_t after = at + 4;
    // A letter or digit right after "<img" means a longer element name, such as "<imgx".
    if (after < html.size() && std::isalnum(static_cast<unsigned char>(html[after]))) {
      pos = after;
      continue;
    }
    std::size_t end = after;
    char quote = 0;
    // A ">" inside quotes belongs to the value, so alt="a > b" doesn't end the tag. Without a
    // closing ">", end reaches the end of the text and this image is the last one examined.
    for (; end < html.size(); ++end) {
      const char c = html[end];
      if (quote) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '>') {
        break;
      }
    }
    const ImgAttributes a = parse_img_attributes(html.substr(after, end - after));
    pos = end;
    if (!a.src) continue;
    if (auto source = tracker_source(a)) found.insert(std::move(*source));
  }
  return found;
}

// Returns true to keep the attribute. The counters in state grow only when the src of a remote img
// is refused, so they count images rather than attributes.
bool image_attribute_filter(ImageFilterState& state, std::string_view element, std::string_view attribute,
                            std::string_view value) {
  if (attribute == "style") return !css_loads(value, true);
  // Judged as the browser reads the URL, so " https://…" or "\\host/…" are remote images too.
  const std::string stripped = url_strip(value);
  const std::string v = unicode::to_lower(stripped);
  if (element == "img" && attribute == "src" && is_remote(v)) {
    // The lookup uses stripped and not the lowered v, because the set keeps letter case. Trackers
    // are tested before allow_remote, so they go even when remote images are allowed and are not
    // counted as ordinary blocked images.
    if (state.trackers.contains(stripped) || is_tracker_url(stripped)) {
      ++state.blocked_trackers;
      return false;
    }
    if (!state.allow_remote) {
      ++state.blocked_images;
      return false;
    }
    return true;
  }
  if (v.starts_with("data:")) return element == "img" && attribute == "src" && v.starts_with("data:image/");
  return true;
}

SanitizedHtml sanitize_html(std::string_view raw, bool allow_remote) {
  // The pre-scan and the parser must read the same characters: the parser replaces ill-formed
  // UTF-8, so a tracker's source written with a stray byte would otherwise escape the set.
  std::string repaired;
  std::string_view html = raw;
  if (!unicode::is_valid_utf8(raw)) {
    // html becomes a view into repaired, which therefore has to live until sanitize returns.
    repaired = unicode::to_valid_utf8(raw);
    html = repaired;
  }
  ImageFilterState state;
  state.trackers = scan_tracking_images(html);
  state.allow_remote = allow_remote;
  // The policy's callbacks read t_state during sanitize. The earlier pointer is put back
  // afterwards because state ends with this function.
  ImageFilterState* const saved = t_state;
  t_state = &state;
  std::string clean = sanitize(html, display_policy());
  t_state = saved;
  SanitizedHtml out;
  out.clean_html = std::move(clean);
  out.blocked_images = state.blocked_images;
  out.blocked_trackers = state.blocked_trackers;
  return out;
}

// Forbids every load first, then admits inline styles and images from data: and cid:. allow_remote
// should be the value given to sanitize_html; if it is false only here, remote images that the
// sanitizer kept won't load.
std::string mail_frame_csp(bool allow_remote) {
  std::string csp = "default-src 'none'; style-src 'unsafe-inline'; img-src data: cid:";
  if (allow_remote) csp += " http: https:";
  return csp;
}

}  // namespace torvelle::html
