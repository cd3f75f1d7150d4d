/*
 * Reads an absolute or base-relative URL into a Url record and writes such a record back as text.
 * url_parse cleans the input into code points and walks a state machine over them, collecting the
 * current part in a buffer and stepping its index back when the next state has to see the same
 * character. A host goes through host_parse, which takes the IPv6, opaque or domain route and
 * hands domains ending in a number to the IPv4 reader. Parts are stored percent-encoded, so
 * Url::href only joins them with their separators.
 */
#include "lib/url.h"

#include <unicode/uidna.h>

#include <array>
#include <cstdio>
#include <mutex>

#include "lib/unicode.h"

namespace torvelle {

namespace {

// Lies beyond the last code point, so the end of the input can be tested like a character. in_set
// would count it as one to encode, so states check for it before they encode.
constexpr char32_t kEof = 0xFFFFFFFF;

// Special schemes take "\" as a slash, have their host read as a domain, and get "'" encoded in
// the query.
bool is_special_scheme(std::string_view s) {
  return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

bool ascii_alpha(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }
bool ascii_hex(char32_t c) { return ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char32_t ascii_lower(char32_t c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }

enum class EncodeSet { C0, Fragment, Query, SpecialQuery, Path, Userinfo };

// "%" is in none of the sets, so escapes already present in the input are kept and never encoded
// twice.
bool in_set(char32_t c, EncodeSet set) {
  if (c < 0x20 || c > 0x7E) return true;
  switch (set) {
    case EncodeSet::C0:
      return false;
    case EncodeSet::Fragment:
      return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::Query:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case EncodeSet::SpecialQuery:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '\'';
    case EncodeSet::Path:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' || c == '`' || c == '{' ||
             c == '}';
    case EncodeSet::Userinfo:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' || c == '`' || c == '{' ||
             c == '}' || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || (c >= '[' && c <= '^') ||
             c == '|';
  }
  return false;
}

// A character to be encoded becomes one "%XX" for each of its UTF-8 bytes: a space gives "%20" and
// "é" gives "%C3%A9".
void encode_into(std::string& out, char32_t c, EncodeSet set) {
  if (!in_set(c, set)) {
    out += static_cast<char>(c);
    return;
  }
  std::string bytes;
  unicode::append_utf8(bytes, c);
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (unsigned char b : bytes) {
    out += '%';
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
}

// Accepts all hexadecimal digits; ipv4_number must therefore still compare the result with its
// radix.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Makes a single pass, so "%2541" becomes "%41" and not "A". A "%" without two hexadecimal digits
// behind it stays as it is. The result may be invalid UTF-8, which host_parse repairs before using
// it.
std::string percent_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      const int hi = hex_value(s[i + 1]);
      const int lo = hex_value(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

std::string utf8_of(const std::u32string& s) {
  std::string out;
  for (char32_t c : s) unicode::append_utf8(out, c);
  return out;
}

// ---- hosts --------------------------------------------------------------------------------

bool forbidden_host(char32_t c) {
  switch (c) {
    case 0: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':': case '<': case '>':
    case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

// Checked after percent-decoding, so a "%" found here is a real character of the name and not the
// start of an escape.
bool forbidden_domain(char32_t c) { return forbidden_host(c) || c <= 0x1F || c == '%' || c == 0x7F; }

// Opened once with stricter bidi and joiner checks than the instance in unicode.cpp, and kept for
// the life of the process. STD3 rules are not asked for, so ICU lets "_" pass; forbidden
// characters are refused by host_parse.
const UIDNA* whatwg_idna() {
  static UIDNA* idna = [] {
    UErrorCode err = U_ZERO_ERROR;
    UIDNA* u = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                                   UIDNA_NONTRANSITIONAL_TO_UNICODE,
                               &err);
    return U_FAILURE(err) ? nullptr : u;
  }();
  return idna;
}

// Gives the lower-case ASCII form of a domain, or none when it is empty or refused. Plain ASCII
// names are only lower-cased, without ICU; names with other characters or with an "xn--" label
// take the full conversion.
std::optional<std::string> domain_to_ascii(std::string_view domain) {
  bool plain = true;
  for (unsigned char b : domain)
    if (b >= 0x80) plain = false;
  if (plain) {
    std::string lower;
    for (char c : domain) lower += static_cast<char>(ascii_lower(static_cast<unsigned char>(c)));
    // A label in its A-form still has to be checked by the full conversion.
    bool punycode = lower.starts_with("xn--") || lower.find(".xn--") != std::string::npos;
    if (!punycode) return lower.empty() ? std::nullopt : std::optional<std::string>(lower);
  }
  const UIDNA* idna = whatwg_idna();
  if (idna == nullptr || domain.size() > 4096) return std::nullopt;
  // Generous room for the longer A-labels; if it were still too small, ICU would report an error
  // and the domain would be refused.
  std::string out(domain.size() * 4 + 64, '\0');
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  UErrorCode err = U_ZERO_ERROR;
  const int32_t n = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                           static_cast<int32_t>(out.size()), &info, &err);
  if (U_FAILURE(err) || n < 0) return std::nullopt;
  // Hyphen places and DNS lengths are not checked by browsers.
  constexpr std::uint32_t kIgnored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                     UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                     UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  if ((info.errors & ~kIgnored) != 0) return std::nullopt;
  out.resize(static_cast<std::size_t>(n));
  if (out.empty()) return std::nullopt;
  return out;
}

// A part of an IPv4 address: decimal, octal with a leading 0, hexadecimal with 0x. None when
// it is not a number; values beyond 32 bits saturate above 2^32.
std::optional<std::uint64_t> ipv4_number(std::string_view s) {
  // An empty part, as in "1..2", is no number, but a bare "0x" is 0, as the later check after the
  // prefix shows.
  if (s.empty()) return std::nullopt;
  int radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    radix = 16;
    s.remove_prefix(2);
  } else if (s.size() >= 2 && s[0] == '0') {
    // A lone "0" does not come here and is read as decimal. "010" is 8, and "08" is refused
    // because 8 is not an octal digit.
    radix = 8;
    s.remove_prefix(1);
  }
  if (s.empty()) return 0;
  std::uint64_t v = 0;
  for (char c : s) {
    int d = hex_value(c);
    if (d < 0 || d >= radix) return std::nullopt;
    v = v * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(d);
    // The cap keeps the next multiplication far from overflowing 64 bits, and it is still larger
    // than any limit in ipv4_parse.
    if (v > (1ULL << 40)) v = 1ULL << 40;
  }
  return v;
}

// Returns at least one part, even for an empty text, so callers may use back() without a check.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    auto dot = s.find('.', start);
    parts.push_back(s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts;
}

bool ends_in_number(std::string_view s) {
  auto parts = split_dots(s);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  if (!last.empty()) {
    bool digits = true;
    for (char c : last) digits = digits && ascii_digit(static_cast<unsigned char>(c));
    if (digits) return true;
  }
  return ipv4_number(last).has_value();
}

std::optional<std::string> ipv4_parse(std::string_view s) {
  auto parts = split_dots(s);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (auto p : parts) {
    auto n = ipv4_number(p);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return std::nullopt;
  const std::size_t n = numbers.size();
  std::uint64_t limit = 1;
  for (std::size_t i = 0; i < 5 - n; ++i) limit *= 256;
  if (numbers.back() >= limit) return std::nullopt;
  std::uint64_t v = numbers.back();
  // Part i belongs in byte i counted from the top, so it is multiplied by 256 to the power 3 - i.
  for (std::size_t i = 0; i + 1 < n; ++i) {
    std::uint64_t m = 1;
    for (std::size_t k = 0; k < 3 - i; ++k) m *= 256;
    v += numbers[i] * m;
  }
  char buf[32];
  std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", static_cast<unsigned>((v >> 24) & 255),
                static_cast<unsigned>((v >> 16) & 255), static_cast<unsigned>((v >> 8) & 255),
                static_cast<unsigned>(v & 255));
  return std::string(buf);
}

// Reads the text between the brackets into eight 16-bit pieces and writes them back in the
// shortest form, brackets included. `piece` is the next slot to fill, and `compress` is the slot
// after the "::", or -1 while none was seen.
std::optional<std::string> ipv6_parse(const std::u32string& in) {
  std::array<std::uint16_t, 8> address{};
  int piece = 0;
  int compress = -1;
  std::size_t p = 0;
  auto at = [&](std::size_t i) -> char32_t { return i < in.size() ? in[i] : kEof; };
  if (at(p) == ':') {
    // A single colon at the start is refused; only "::" may open an address.
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    compress = ++piece;
  }
  while (at(p) != kEof) {
    if (piece == 8) return std::nullopt;
    if (at(p) == ':') {
      // The first colon was consumed after the previous piece, so a second one here means "::",
      // which may appear only once.
      if (compress != -1) return std::nullopt;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    while (length < 4 && ascii_hex(at(p))) {
      value = value * 16 + static_cast<unsigned>(hex_value(static_cast<char>(at(p))));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return std::nullopt;
      // The digits just read as hexadecimal belong to a decimal IPv4 tail, so the index goes back
      // to read them again.
      p -= static_cast<std::size_t>(length);
      // The IPv4 tail takes two pieces, so at most six may come before it.
      if (piece > 6) return std::nullopt;
      int numbers_seen = 0;
      while (at(p) != kEof) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) ++p;
          else return std::nullopt;
        }
        if (!ascii_digit(at(p))) return std::nullopt;
        while (ascii_digit(at(p))) {
          const int number = static_cast<int>(at(p) - '0');
          // -1 means that no digit was read yet. A 0 followed by another digit is refused, so
          // leading zeros are not allowed here, unlike in ipv4_parse.
          if (ipv4_piece == -1) ipv4_piece = number;
          else if (ipv4_piece == 0) return std::nullopt;
          else ipv4_piece = ipv4_piece * 10 + number;
          if (ipv4_piece > 255) return std::nullopt;
          ++p;
        }
        // Two decimal numbers share one piece: for 1.2 the slot holds 1 and then 1 * 256 + 2,
        // which is 0x0102. `piece` moves on after the second and the fourth number.
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    } else if (at(p) == ':') {
      ++p;
      // A single colon must be followed by something, so "1:2:" is refused.
      if (at(p) == kEof) return std::nullopt;
    } else if (at(p) != kEof) {
      return std::nullopt;
    }
    address[piece] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  if (compress != -1) {
    // Moves the pieces read after "::" to the end, leaving the zeros in between. For "::1" `piece`
    // is 2 and `compress` is 1, so one swap takes slot 1 to slot 7.
    int swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  // The first longest run of two or more zero pieces is written as "::".
  int best = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best_len) {
      best = i;
      best_len = j - i;
    }
    i = j;
  }
  std::string out = "[";
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    if (best == i) {
      // Behind an earlier piece one colon is already written, so a second one completes the "::";
      // at the very start both are needed.
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    char buf[8];
    std::snprintf(buf, sizeof buf, "%x", address[i]);
    out += buf;
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

// Text in brackets must be an IPv6 address for any scheme. An opaque host is only checked and
// encoded, and may be empty; otherwise the host is a domain or an IPv4 address.
std::optional<std::string> host_parse(const std::u32string& input, bool opaque) {
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']') return std::nullopt;
    return ipv6_parse(input.substr(1, input.size() - 2));
  }
  if (opaque) {
    std::string out;
    for (char32_t c : input) {
      if (forbidden_host(c)) return std::nullopt;
      encode_into(out, c, EncodeSet::C0);
    }
    return out;
  }
  // Decoding comes before the IDNA conversion and the character check, so an escaped character is
  // treated like a plain one: "%41b" becomes "ab", while "a%2Fb" is refused for its "/".
  const std::string decoded = percent_decode(utf8_of(input));
  auto ascii = domain_to_ascii(unicode::to_valid_utf8(decoded));
  if (!ascii) return std::nullopt;
  for (unsigned char c : *ascii)
    if (forbidden_domain(c)) return std::nullopt;
  // Tested on the converted name, so that digits which IDNA maps to ASCII are also recognized as
  // an address.
  if (ends_in_number(*ascii)) return ipv4_parse(*ascii);
  return ascii;
}

// ---- paths --------------------------------------------------------------------------------

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(ascii_lower(static_cast<unsigned char>(c)));
  return out;
}

// Path text reaches these tests with its escapes intact, so the encoded spellings of the dot, in
// either case, have to be listed too.
bool single_dot(std::string_view s) { return s == "." || lower_ascii(s) == "%2e"; }
bool double_dot(std::string_view s) {
  const std::string l = lower_ascii(s);
  return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

bool drive_letter(std::string_view s) { return s.size() == 2 && ascii_alpha(static_cast<unsigned char>(s[0])) && (s[1] == ':' || s[1] == '|'); }
bool normalized_drive_letter(std::string_view s) { return drive_letter(s) && s[1] == ':'; }

// True for a letter and ":" or "|" at `p`, if the input ends there or a separator follows: "C:/x"
// passes, "C:x" does not.
bool starts_with_drive_letter(const std::u32string& in, std::size_t p) {
  if (in.size() < p + 2) return false;
  if (!ascii_alpha(in[p]) || (in[p + 1] != ':' && in[p + 1] != '|')) return false;
  if (in.size() == p + 2) return true;
  const char32_t c = in[p + 2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

// Drops the last path segment for ".." and for relative references. The lone drive letter of a
// file URL stays, so ".." cannot climb above "C:"; on an empty path nothing happens.
void shorten(Url& url) {
  if (url.scheme == "file" && url.path.size() == 1 && normalized_drive_letter(url.path[0])) return;
  if (!url.path.empty()) url.path.pop_back();
}

// Relative and RelativeSlash read `base` without a check, so they may be entered only when there
// is one.
enum class State {
  SchemeStart, Scheme, NoScheme, SpecialRelativeOrAuthority, PathOrAuthority, Relative, RelativeSlash,
  SpecialAuthoritySlashes, SpecialAuthorityIgnoreSlashes, Authority, Host, Port, File, FileSlash, FileHost,
  PathStart, Path, OpaquePath, Query, Fragment
};

}  // namespace

bool Url::special() const { return is_special_scheme(scheme); }

std::optional<std::uint16_t> url_default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

// Each segment brings its own leading "/", so a single empty segment is "/" and an empty list is
// the empty text.
std::string Url::path_text() const {
  if (opaque_path) return opaque;
  std::string out;
  for (const auto& seg : path) {
    out += '/';
    out += seg;
  }
  return out;
}

// An empty query or fragment still writes its "?" or "#", while an absent one writes nothing.
std::string Url::href() const {
  std::string out = scheme + ":";
  if (host) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out += '@';
    }
    out += *host;
    if (port) out += ":" + std::to_string(*port);
  } else if (!opaque_path && path.size() > 1 && path[0].empty()) {
    // Without a host, a path that starts with an empty segment would begin with "//" and be read
    // back as a host. The segments "" and "p" under scheme "a" are therefore written "a:/.//p".
    out += "/.";
  }
  out += path_text();
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

// Returns none when the text is refused. `base` may be null, and then a text without a scheme
// fails; otherwise it is only read, and parts of it are copied into the result.
std::optional<Url> url_parse(std::string_view raw, const Url* base) {
  // Leading and trailing C0 controls and spaces go, and so does every tab and line break.
  std::u32string in;
  {
    std::u32string all;
    std::size_t pos = 0;
    while (pos < raw.size()) all.push_back(unicode::next_char(raw, pos));
    std::size_t b = 0, e = all.size();
    while (b < e && all[b] <= 0x20) ++b;
    while (e > b && all[e - 1] <= 0x20) --e;
    for (std::size_t i = b; i < e; ++i)
      if (all[i] != '\t' && all[i] != '\n' && all[i] != '\r') in.push_back(all[i]);
  }

  Url url;
  State state = State::SchemeStart;
  // Holds the part being read; a state that finishes a part clears it, except where FileHost hands
  // a drive letter on to Path.
  std::u32string buffer;
  bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
  // The index is signed because restarting the scan sets it to -1 before the loop's increment.
  auto at = [&](std::ptrdiff_t i) -> char32_t {
    return i >= 0 && static_cast<std::size_t>(i) < in.size() ? in[static_cast<std::size_t>(i)] : kEof;
  };
  auto remaining_starts = [&](std::ptrdiff_t p, char32_t c) { return at(p + 1) == c; };

  for (std::ptrdiff_t p = 0;; ++p) {
    const char32_t c = at(p);
    switch (state) {
      case State::SchemeStart:
        if (ascii_alpha(c)) {
          buffer.push_back(ascii_lower(c));
          state = State::Scheme;
        } else {
          state = State::NoScheme;
          // Stepping back cancels the loop's increment, so the next state sees this same
          // character. The other states use it in the same way.
          --p;
        }
        break;
      case State::Scheme:
        if (c != kEof && (ascii_alpha(c) || ascii_digit(c) || c == '+' || c == '-' || c == '.')) {
          buffer.push_back(ascii_lower(c));
        } else if (c == ':') {
          url.scheme = utf8_of(buffer);
          buffer.clear();
          if (url.scheme == "file") {
            state = State::File;
          } else if (url.special() && base && base->scheme == url.scheme) {
            // With a base of the same scheme "https:foo" is a relative reference; with any other
            // base, or none, "foo" becomes the host.
            state = State::SpecialRelativeOrAuthority;
          } else if (url.special()) {
            state = State::SpecialAuthoritySlashes;
          } else if (remaining_starts(p, '/')) {
            state = State::PathOrAuthority;
            // Skips the slash that was just looked at, so PathOrAuthority starts behind it and
            // only has to check for a second one.
            ++p;
          } else {
            url.opaque_path = true;
            state = State::OpaquePath;
          }
        } else {
          buffer.clear();
          state = State::NoScheme;
          // There was no scheme after all, as in "foo/bar", so the text is read again from its
          // first character.
          p = -1;
        }
        break;
      case State::NoScheme:
        // An opaque base has no path to resolve against, so only a pure fragment reference such as
        // "#x" may use it.
        if (!base || (base->opaque_path && c != '#')) return std::nullopt;
        if (base->opaque_path && c == '#') {
          url.scheme = base->scheme;
          url.opaque_path = true;
          url.opaque = base->opaque;
          url.query = base->query;
          url.fragment = "";
          state = State::Fragment;
        } else if (base->scheme != "file") {
          state = State::Relative;
          --p;
        } else {
          state = State::File;
          --p;
        }
        break;
      case State::SpecialRelativeOrAuthority:
        if (c == '/' && remaining_starts(p, '/')) {
          state = State::SpecialAuthorityIgnoreSlashes;
          ++p;
        } else {
          state = State::Relative;
          --p;
        }
        break;
      case State::PathOrAuthority:
        if (c == '/') {
          state = State::Authority;
        } else {
          state = State::Path;
          --p;
        }
        break;
      case State::Relative:
        url.scheme = base->scheme;
        if (c == '/') {
          state = State::RelativeSlash;
        } else if (url.special() && c == '\\') {
          state = State::RelativeSlash;
        } else {
          // Starts from a copy of the base without its fragment; an empty reference therefore
          // yields the base minus its fragment.
          url.username = base->username;
          url.password = base->password;
          url.host = base->host;
          url.port = base->port;
          url.path = base->path;
          url.query = base->query;
          if (c == '?') {
            url.query = "";
            state = State::Query;
          } else if (c == '#') {
            url.fragment = "";
            state = State::Fragment;
          } else if (c != kEof) {
            // A new path replaces the base's query and last segment: "c" against "/a/b?q" gives
            // "/a/c".
            url.query.reset();
            shorten(url);
            state = State::Path;
            --p;
          }
        }
        break;
      case State::RelativeSlash:
        if (url.special() && (c == '/' || c == '\\')) {
          state = State::SpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
          state = State::Authority;
        } else {
          // The reference starts with a single slash, so it keeps the base's host but none of its
          // path or query.
          url.username = base->username;
          url.password = base->password;
          url.host = base->host;
          url.port = base->port;
          state = State::Path;
          --p;
        }
        break;
      case State::SpecialAuthoritySlashes:
        state = State::SpecialAuthorityIgnoreSlashes;
        if (c == '/' && remaining_starts(p, '/')) ++p;
        else --p;
        break;
      case State::SpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state = State::Authority;
          --p;
        }
        break;
      case State::Authority:
        if (c == '@') {
          // An earlier "@" turned out to belong to the user information, so it is put back
          // encoded: "a@b@c" gives the user name "a%40b" and the host "c".
          if (at_sign_seen) buffer.insert(0, U"%40");
          at_sign_seen = true;
          for (char32_t b : buffer) {
            // Only the first colon divides name from password; later ones are encoded, so "u:p:q@"
            // has the password "p%3Aq".
            if (b == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            encode_into(password_token_seen ? url.password : url.username, b, EncodeSet::Userinfo);
          }
          buffer.clear();
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (url.special() && c == '\\')) {
          if (at_sign_seen && buffer.empty()) return std::nullopt;
          // The buffer held the host and not user information, so the index goes back to its first
          // character. With "h.com" in the buffer it moves back 6, and the loop's increment makes
          // that 5.
          p -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          state = State::Host;
        } else {
          buffer.push_back(c);
        }
        break;
      case State::Host:
        // Colons inside brackets are part of an IPv6 address and do not start a port.
        if (c == ':' && !inside_brackets) {
          if (buffer.empty()) return std::nullopt;
          url.host = host_parse(buffer, !url.special());
          if (!url.host) return std::nullopt;
          buffer.clear();
          state = State::Port;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (url.special() && c == '\\')) {
          --p;
          if (url.special() && buffer.empty()) return std::nullopt;
          url.host = host_parse(buffer, !url.special());
          if (!url.host) return std::nullopt;
          buffer.clear();
          state = State::PathStart;
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          buffer.push_back(c);
        }
        break;
      case State::Port:
        if (ascii_digit(c)) {
          buffer.push_back(c);
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (url.special() && c == '\\')) {
          if (!buffer.empty()) {
            std::uint64_t v = 0;
            for (char32_t d : buffer) {
              v = v * 10 + (d - '0');
              // Checked after each digit, so a long run of digits cannot overflow; leading zeros
              // do no harm.
              if (v > 65535) return std::nullopt;
            }
            // Schemes without a default port compare unequal here, so their port is always kept.
            // With no digits after the colon the port stays unset.
            if (url_default_port(url.scheme) == v) url.port.reset();
            else url.port = static_cast<std::uint16_t>(v);
            buffer.clear();
          }
          state = State::PathStart;
          --p;
        } else {
          return std::nullopt;
        }
        break;
      case State::File:
        url.scheme = "file";
        url.host = "";
        if (c == '/' || c == '\\') {
          state = State::FileSlash;
        } else if (base && base->scheme == "file") {
          url.host = base->host;
          url.path = base->path;
          url.query = base->query;
          if (c == '?') {
            url.query = "";
            state = State::Query;
          } else if (c == '#') {
            url.fragment = "";
            state = State::Fragment;
          } else if (c != kEof) {
            url.query.reset();
            // A reference with its own drive letter replaces the base's path; any other one only
            // replaces the last segment.
            if (!starts_with_drive_letter(in, static_cast<std::size_t>(p))) shorten(url);
            else url.path.clear();
            state = State::Path;
            --p;
          }
        } else {
          state = State::Path;
          --p;
        }
        break;
      case State::FileSlash:
        if (c == '/' || c == '\\') {
          state = State::FileHost;
        } else {
          if (base && base->scheme == "file") {
            url.host = base->host;
            if (!starts_with_drive_letter(in, static_cast<std::size_t>(p)) && !base->path.empty() &&
                normalized_drive_letter(base->path[0]))
              url.path.push_back(base->path[0]);
          }
          state = State::Path;
          --p;
        }
        break;
      case State::FileHost:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --p;
          if (buffer.size() == 2 && drive_letter(utf8_of(buffer))) {
            state = State::Path;  // the drive letter stays in the buffer and opens the path
          } else if (buffer.empty()) {
            url.host = "";
            state = State::PathStart;
          } else {
            url.host = host_parse(buffer, false);
            if (!url.host) return std::nullopt;
            if (*url.host == "localhost") url.host = "";
            buffer.clear();
            state = State::PathStart;
          }
        } else {
          buffer.push_back(c);
        }
        break;
      case State::PathStart:
        if (url.special()) {
          state = State::Path;
          if (c != '/' && c != '\\') --p;
        } else if (c == '?') {
          url.query = "";
          state = State::Query;
        } else if (c == '#') {
          url.fragment = "";
          state = State::Fragment;
        } else if (c != kEof) {
          state = State::Path;
          if (c != '/') --p;
        }
        break;
      case State::Path:
        if (c == kEof || c == '/' || (url.special() && c == '\\') || c == '?' || c == '#') {
          const std::string seg = utf8_of(buffer);
          const bool slash = c == '/' || (url.special() && c == '\\');
          if (double_dot(seg)) {
            shorten(url);
            // When no slash follows, the result still names a directory, so an empty last segment
            // is added: "/a/b/.." becomes "/a/" and not "/a". The next branch does the same for a
            // final ".".
            if (!slash) url.path.emplace_back();
          } else if (single_dot(seg) && !slash) {
            url.path.emplace_back();
          } else if (!single_dot(seg)) {
            std::string s = seg;
            // Writes "C|" as "C:", the form that shorten recognizes and keeps.
            if (url.scheme == "file" && url.path.empty() && drive_letter(s)) s[1] = ':';
            url.path.push_back(std::move(s));
          }
          buffer.clear();
          if (c == '?') {
            url.query = "";
            state = State::Query;
          }
          if (c == '#') {
            url.fragment = "";
            state = State::Fragment;
          }
        } else {
          // Percent-encoded at once: the dot tests above read the encoded text.
          std::string enc;
          encode_into(enc, c, EncodeSet::Path);
          std::size_t pos = 0;
          while (pos < enc.size()) buffer.push_back(unicode::next_char(enc, pos));
        }
        break;
      case State::OpaquePath:
        if (c == '?') {
          url.query = "";
          state = State::Query;
        } else if (c == '#') {
          url.fragment = "";
          state = State::Fragment;
        } else if (c != kEof) {
          encode_into(url.opaque, c, EncodeSet::C0);
        }
        break;
      case State::Query:
        if (c == kEof || c == '#') {
          // The set depends on the scheme: "'" becomes "%27" for special schemes and stays as it
          // is for others.
          const EncodeSet set = url.special() ? EncodeSet::SpecialQuery : EncodeSet::Query;
          for (char32_t b : buffer) encode_into(*url.query, b, set);
          buffer.clear();
          if (c == '#') {
            url.fragment = "";
            state = State::Fragment;
          }
        } else {
          buffer.push_back(c);
        }
        break;
      case State::Fragment:
        if (c != kEof) encode_into(*url.fragment, c, EncodeSet::Fragment);
        break;
    }
    if (c == kEof && p >= static_cast<std::ptrdiff_t>(in.size())) break;
  }
  return url;
}

}  // namespace torvelle
