/*
 * Reads an http or https link much as a browser would, normalises its parts and rebuilds the text
 * from them, then decides whether it is acceptable as an unsubscribe link. The parser cuts the
 * input into scheme, authority, path, query and fragment; the host goes through percent-decoding,
 * IDNA and, when its last label is numeric, the IPv4 reading. The link check sits on top and
 * applies its stricter rules to the normalised parts, so different spellings of one host are
 * judged alike. Nothing is shared between calls.
 */
#include "inspection/unsubscribe/https_url.h"

#include <arpa/inet.h>

#include <cstdint>
#include <vector>

#include "lib/unicode.h"
#include "inspection/unsubscribe/address_checks.h"

namespace torvelle::unsubscribe {

namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

int hexval(char c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Escapes bytes up to 0x20, from 0x7F up, and those in the set. UTF-8 is escaped byte by byte, so
// "é" becomes "%C3%A9". The sets used here leave out "%", so an escape already in the link is not
// escaped twice.
void encode(std::string& out, std::string_view s, std::string_view set) {
  static const char* kHex = "0123456789ABCDEF";
  for (char ch : s) {
    // As a signed char, a byte above 0x7F could give a negative index into kHex.
    const auto c = static_cast<unsigned char>(ch);
    if (c <= 0x20 || c >= 0x7F || set.find(ch) != std::string_view::npos) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += ch;
    }
  }
}

// The result is raw bytes and may be invalid UTF-8; parse_host checks that before going on.
std::string percent_decode_bytes(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hexval(s[i + 1]) >= 0 && hexval(s[i + 2]) >= 0) {
      out += static_cast<char>(hexval(s[i + 1]) * 16 + hexval(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// One IPv4 part: decimal, 0x hexadecimal or 0 octal; none when it is not a number.
std::optional<std::uint64_t> ipv4_number(std::string_view p) {
  if (p.empty()) return std::nullopt;
  int base = 10;
  // "0x1F" is 31 and "010" is 8, while "08" fails as octal. A bare "0x" leaves no digits and reads
  // as 0; a lone "0" stays decimal.
  if (p.size() >= 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    base = 16;
    p.remove_prefix(2);
  } else if (p.size() >= 2 && p[0] == '0') {
    base = 8;
    p.remove_prefix(1);
  }
  std::uint64_t v = 0;
  for (char c : p) {
    const int d = base == 16 ? hexval(c) : (is_digit(c) ? c - '0' : -1);
    if (d < 0 || d >= base) return std::nullopt;
    v = v * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(d);
    // Pinning the value at 2^32 keeps a long digit run from wrapping round to a small number.
    // parse_ipv4 refuses 2^32 in any position.
    if (v > 0xFFFFFFFFull) v = 0x100000000ull;  // overflow is caught below
  }
  return v;
}

// Only the last label counts, after dropping one trailing dot. A true result commits the host to
// parse_ipv4, whose failure rejects the URL.
bool ends_in_number(std::string_view host) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = host.find('.', start);
    parts.push_back(host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  bool digits = !last.empty();
  for (char c : last) digits = digits && is_digit(c);
  return digits || ipv4_number(last).has_value();
}

// The WHATWG IPv4 reading; none on failure (the whole URL then fails).
std::optional<std::string> parse_ipv4(std::string_view host) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = host.find('.', start);
    parts.push_back(host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (std::string_view p : parts) {
    const auto n = ipv4_number(p);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return std::nullopt;
  // The last part fills all the bytes the earlier ones leave: with four parts it must be below
  // 256, with two below 2^24. So "127.1" is 127 shifted by 24 plus 1, giving 127.0.0.1.
  const std::uint64_t limit = 1ull << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::nullopt;
  std::uint64_t v = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) v += numbers[i] << (8 * (3 - i));
  return std::to_string((v >> 24) & 255) + "." + std::to_string((v >> 16) & 255) + "." +
         std::to_string((v >> 8) & 255) + "." + std::to_string(v & 255);
}

std::optional<std::string> parse_host(std::string_view raw) {
  if (raw.empty()) return std::nullopt;
  if (raw.front() == '[') {
    // This also turns away a lone "[", so the substr below has both brackets to strip.
    if (raw.back() != ']') return std::nullopt;
    const std::string inner(raw.substr(1, raw.size() - 2));
    in6_addr a{};
    if (inet_pton(AF_INET6, inner.c_str(), &a) != 1) return std::nullopt;
    // Printing the parsed address gives one spelling: "[0:0::1]" becomes "[::1]".
    char buf[INET6_ADDRSTRLEN];
    if (!inet_ntop(AF_INET6, &a, buf, sizeof buf)) return std::nullopt;
    return "[" + std::string(buf) + "]";
  }
  // Decoded before any check, so "%6Cocalhost" is seen as "localhost".
  const std::string decoded = percent_decode_bytes(raw);
  if (!unicode::is_valid_utf8(decoded)) return std::nullopt;
  const auto ascii = unicode::idna_to_ascii(decoded);
  if (!ascii || ascii->empty()) return std::nullopt;
  std::string host;
  for (char c : *ascii) host += lower(c);
  // Checked after decoding, since "%2F" would otherwise put a slash inside the host.
  for (char c : host)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F || std::string_view("#%/:<>?@[\\]^|").find(c) != std::string_view::npos)
      return std::nullopt;
  if (ends_in_number(host)) return parse_ipv4(host);
  return host;
}

// An escaped dot counts as a dot, so "%2e%2e" climbs a directory just as ".." does.
bool single_dot(std::string_view s) { return s == "." || s == "%2e" || s == "%2E"; }
bool double_dot(std::string_view s) {
  std::string l;
  for (char c : s) l += lower(c);
  return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

}  // namespace

std::optional<HttpsUrl> parse_https_url(std::string_view input) {
  std::size_t b = 0, e = input.size();
  while (b < e && static_cast<unsigned char>(input[b]) <= 0x20) ++b;
  while (e > b && static_cast<unsigned char>(input[e - 1]) <= 0x20) --e;
  std::string s;
  // Tabs and line breaks are dropped wherever they stand, even inside the scheme.
  for (std::size_t i = b; i < e; ++i)
    if (input[i] != '\t' && input[i] != '\n' && input[i] != '\r') s += input[i];
  if (s.empty() || !is_alpha(s[0])) return std::nullopt;
  std::size_t i = 0;
  while (i < s.size() && (is_alpha(s[i]) || is_digit(s[i]) || s[i] == '+' || s[i] == '-' || s[i] == '.')) ++i;
  if (i >= s.size() || s[i] != ':') return std::nullopt;
  HttpsUrl u;
  for (std::size_t k = 0; k < i; ++k) u.scheme += lower(s[k]);
  if (u.scheme != "https" && u.scheme != "http") return std::nullopt;  // only special schemes are read here
  ++i;
  while (i < s.size() && (s[i] == '/' || s[i] == '\\')) ++i;
  std::size_t end = i;
  while (end < s.size() && s[end] != '/' && s[end] != '\\' && s[end] != '?' && s[end] != '#') ++end;
  std::string_view authority = std::string_view(s).substr(i, end - i);
  // The last "@" separates the user part: in "a@b@host" the host is "host". An empty user and
  // password, as in ":@host", do not count as credentials.
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    const std::string_view info = authority.substr(0, at);
    const std::size_t colon = info.find(':');
    const std::string_view user = info.substr(0, colon);
    const std::string_view pass = colon == std::string_view::npos ? std::string_view() : info.substr(colon + 1);
    u.has_credentials = !user.empty() || !pass.empty();
    authority = authority.substr(at + 1);
  }
  std::string_view host_text = authority;
  std::string_view port_text;
  const std::size_t bracket = authority.rfind(']');
  const std::size_t colon = authority.rfind(':');
  // A colon inside brackets belongs to an IPv6 address; only one after the "]" starts a port.
  if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
    host_text = authority.substr(0, colon);
    port_text = authority.substr(colon + 1);
  }
  if (!port_text.empty()) {
    long port = 0;
    for (char c : port_text) {
      if (!is_digit(c)) return std::nullopt;
      port = port * 10 + (c - '0');
      // Stopping here also keeps a long digit run from overflowing.
      if (port > 65535) return std::nullopt;
    }
    const int default_port = u.scheme == "https" ? 443 : 80;
    // The scheme's default port is left unset, so ":443" on https disappears from the text and
    // passes the link check.
    if (port != default_port) u.port = static_cast<int>(port);
  }
  const auto host = parse_host(host_text);
  if (!host) return std::nullopt;
  u.host = *host;

  std::size_t qpos = s.find('?', end);
  std::size_t hpos = s.find('#', end);
  // In "/a#b?c" the "?" is part of the fragment.
  if (qpos != std::string::npos && hpos != std::string::npos && qpos > hpos) qpos = std::string::npos;
  // npos is the largest value, so min picks whichever delimiter is present.
  const std::size_t path_end = std::min(qpos, hpos);
  std::string path_raw = s.substr(end, path_end == std::string::npos ? std::string::npos : path_end - end);
  for (char& c : path_raw)
    if (c == '\\') c = '/';
  std::vector<std::string> segments;
  // A non-empty path begins with a slash, which is skipped. For "/" the loop still runs once and
  // yields one empty segment.
  std::size_t p = path_raw.empty() ? std::string::npos : 1;
  bool trailing_slash = false;
  while (p != std::string::npos && p <= path_raw.size()) {
    const std::size_t slash = path_raw.find('/', p);
    const std::string seg = path_raw.substr(p, slash == std::string::npos ? std::string::npos : slash - p);
    const bool last = slash == std::string::npos;
    // ".." removes the previous segment and has no effect at the root. As the last segment it
    // leaves a trailing slash: "/a/b/.." becomes "/a/".
    if (double_dot(seg)) {
      if (!segments.empty()) segments.pop_back();
      trailing_slash = last;
    } else if (single_dot(seg)) {
      trailing_slash = last;
    } else {
      std::string enc;
      encode(enc, seg, "\"#<>?`{}");
      segments.push_back(std::move(enc));
      trailing_slash = false;
    }
    if (last) break;
    p = slash + 1;
  }
  u.path.clear();
  for (const auto& seg : segments) u.path += "/" + seg;
  if (trailing_slash || u.path.empty()) u.path += "/";
  // A "?" with nothing after it gives an empty but present query, so the "?" stays in the text.
  if (qpos != std::string::npos) {
    std::string q;
    encode(q, std::string_view(s).substr(qpos + 1, hpos == std::string::npos ? std::string::npos : hpos - qpos - 1),
           "\"#<>'");
    u.query = std::move(q);
  }
  if (hpos != std::string::npos) {
    std::string f;
    encode(f, std::string_view(s).substr(hpos + 1), "\"<>`");
    u.fragment = std::move(f);
  }
  u.text = u.scheme + "://" + u.host + (u.port ? ":" + std::to_string(*u.port) : "") + u.path;
  if (u.query) u.text += "?" + *u.query;
  if (u.fragment) u.text += "#" + *u.fragment;
  return u;
}

// The limit is in bytes. Control characters are looked for in the raw link because the parser
// would silently trim or drop some of them. They are compared as code points, since the bytes 0x80
// to 0x9F also occur inside ordinary UTF-8 characters.
std::optional<HttpsUrl> check_unsubscribe_url(std::string_view link) {
  if (link.size() > 2048) return std::nullopt;
  std::size_t pos = 0;
  while (pos < link.size()) {
    const char32_t c = unicode::next_char(link, pos);
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return std::nullopt;
  }
  auto u = parse_https_url(link);
  // The port is set only when it differs from the default, so this refuses non-default ports
  // alone.
  if (!u || u->scheme != "https" || u->has_credentials || u->port) return std::nullopt;
  std::string_view bare = u->host;
  if (bare.starts_with('[')) return u;  // an address literal: judged when resolved
  if (is_local_host_name(bare)) return std::nullopt;
  return u;
}

}  // namespace torvelle::unsubscribe
