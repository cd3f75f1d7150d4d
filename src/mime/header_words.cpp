#include "mime/header_words.h"

#include <array>

#include "lib/unicode.h"

namespace torvelle::mime {
namespace {

bool is_atext(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+': case '-':
    case '/': case '=': case '?': case '^': case '_': case '`': case '{': case '|': case '}': case '~':
      return true;
    default:
      return false;
  }
}

bool dot_atom(std::string_view s) {
  if (s.empty() || s.front() == '.' || s.back() == '.') return false;
  char prev = 0;
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '.') {
      if (prev == '.') return false;
    } else if (!is_atext(c)) {
      return false;
    }
    prev = ch;
  }
  return true;
}

bool quoted_local(std::string_view s) {
  if (s.size() < 2 || s.front() != '"' || s.back() != '"') return false;
  for (std::size_t i = 1; i + 1 < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == '\\') {
      if (i + 2 >= s.size()) return false;  // the closing quote cannot be escaped
      const auto n = static_cast<unsigned char>(s[++i]);
      if (n < 0x20 || n > 0x7E) return false;
      continue;
    }
    if (c == '"' || c < 0x20 || c > 0x7E) return false;
  }
  return true;
}

bool ldh_domain(std::string_view d) {
  if (d.empty() || d.size() > 253) return false;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = d.find('.', start);
    std::string_view label = d.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    for (char ch : label) {
      const auto c = static_cast<unsigned char>(ch);
      const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
      if (!ok) return false;
    }
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

bool address_literal(std::string_view d) {
  if (d.size() < 3 || d.front() != '[' || d.back() != ']') return false;
  std::string_view inner = d.substr(1, d.size() - 2);
  if (inner.substr(0, 5) == "IPv6:") {
    inner.remove_prefix(5);
    if (inner.empty()) return false;
    for (char c : inner) {
      const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' || c == '.';
      if (!ok) return false;
    }
    return true;
  }
  // Dotted IPv4: four numbers of 0 to 255.
  int parts = 0;
  std::size_t pos = 0;
  while (pos <= inner.size()) {
    std::size_t end = inner.find('.', pos);
    if (end == std::string_view::npos) end = inner.size();
    std::string_view n = inner.substr(pos, end - pos);
    if (n.empty() || n.size() > 3) return false;
    int v = 0;
    for (char c : n) {
      if (c < '0' || c > '9') return false;
      v = v * 10 + (c - '0');
    }
    if (v > 255) return false;
    ++parts;
    pos = end + 1;
    if (end == inner.size()) break;
  }
  return parts == 4;
}

bool ascii_only(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

std::string Recipient::domain() const {
  const std::size_t at = address.rfind('@');
  return at == std::string::npos ? std::string() : address.substr(at + 1);
}

std::optional<std::string> address_check(std::string_view address) {
  const std::size_t at = address.rfind('@');
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view local = address.substr(0, at), domain = address.substr(at + 1);
  if (local.size() > 64 || !ascii_only(local)) return std::nullopt;
  if (!dot_atom(local) && !quoted_local(local)) return std::nullopt;
  std::string wire_domain;
  if (address_literal(domain)) {
    wire_domain = std::string(domain);
  } else if (ascii_only(domain)) {
    if (!ldh_domain(domain)) return std::nullopt;
    wire_domain = std::string(domain);
  } else {
    auto a = unicode::idna_to_ascii(domain);
    if (!a || !ldh_domain(*a)) return std::nullopt;
    wire_domain = std::move(*a);
  }
  std::string out(local);
  out += '@';
  out += wire_domain;
  return out;
}

std::optional<Recipient> parse_recipient(std::string_view entry) {
  Recipient r;
  const std::size_t lt = entry.rfind('<');
  std::string_view address;
  if (lt != std::string_view::npos) {
    if (entry.empty() || entry.back() != '>') return std::nullopt;
    std::string_view name = unicode::trim(entry.substr(0, lt));
    if (name.size() > 1 && name.front() == '"' && name.back() == '"') {
      std::string_view inner = name.substr(1, name.size() - 2);
      std::string unq;
      for (std::size_t i = 0; i < inner.size(); ++i) {
        if (inner[i] == '\\' && i + 1 < inner.size() && inner[i + 1] == '"') {
          unq += '"';
          ++i;
        } else {
          unq += inner[i];
        }
      }
      std::string unq2;
      for (std::size_t i = 0; i < unq.size(); ++i) {
        if (unq[i] == '\\' && i + 1 < unq.size() && unq[i + 1] == '\\') {
          unq2 += '\\';
          ++i;
        } else {
          unq2 += unq[i];
        }
      }
      if (!unq2.empty()) r.name = std::move(unq2);
    } else if (!name.empty()) {
      r.name = std::string(name);
    }
    address = unicode::trim(entry.substr(lt + 1, entry.size() - lt - 2));
    if (address.empty()) return std::nullopt;
  } else {
    if (entry.empty() || entry.back() == '>') return std::nullopt;
    address = entry;
  }
  if (unicode::has_white_space(address)) return std::nullopt;
  if (address.find('@') == std::string_view::npos) return std::nullopt;
  auto wire = address_check(address);
  if (!wire) return std::nullopt;
  r.address = std::string(address);
  r.ascii_address = std::move(*wire);
  const std::string d = r.domain();
  if (d.find('.') == std::string::npos && d != "localhost") return std::nullopt;
  return r;
}

std::string clean_header_value(std::string_view text) {
  std::string s(text);
  for (char& c : s) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return std::string(unicode::trim(s));
}

std::string encode_header_words(std::string_view text) {
  const std::string clean = clean_header_value(text);
  if (ascii_only(clean)) return clean;
  std::string out;
  std::size_t pos = 0;
  while (pos < clean.size()) {
    std::size_t end = pos;
    while (end < clean.size()) {
      std::size_t next = end;
      unicode::next_char(clean, next);
      if (next - pos > 42) break;
      end = next;
    }
    if (end == pos) unicode::next_char(clean, end);  // cannot happen for valid UTF-8
    if (!out.empty()) out += "\r\n ";
    out += "=?UTF-8?B?";
    out += base64_encode(std::string_view(clean).substr(pos, end - pos));
    out += "?=";
    pos = end;
  }
  return out;
}

std::string base64_encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += kB64[(v >> 18) & 63];
    out += kB64[(v >> 12) & 63];
    out += kB64[(v >> 6) & 63];
    out += kB64[v & 63];
  }
  if (i + 1 == bytes.size()) {
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    out += kB64[(v >> 18) & 63];
    out += kB64[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == bytes.size()) {
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
    out += kB64[(v >> 18) & 63];
    out += kB64[(v >> 12) & 63];
    out += kB64[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

std::optional<std::string> base64_decode_strict(std::string_view text) {
  static const std::array<signed char, 256> table = [] {
    std::array<signed char, 256> t{};
    t.fill(-1);
    for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kB64[i])] = static_cast<signed char>(i);
    return t;
  }();
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      const auto c = static_cast<unsigned char>(text[i + k]);
      if (c == '=') {
        if (!last || k < 2) return std::nullopt;
        ++pad;
        v[k] = 0;
        continue;
      }
      if (pad > 0) return std::nullopt;  // data after padding
      v[k] = table[c];
      if (v[k] < 0) return std::nullopt;
    }
    const unsigned n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
    out += static_cast<char>((n >> 16) & 0xFF);
    if (pad < 2) out += static_cast<char>((n >> 8) & 0xFF);
    if (pad < 1) out += static_cast<char>(n & 0xFF);
  }
  return out;
}

std::vector<std::string> split_address_field(std::string_view field) {
  std::vector<std::string> out;
  std::string current;
  bool in_quotes = false, in_angle = false, escaped = false;
  auto finish = [&] {
    std::string_view t = unicode::trim(current);
    if (!t.empty()) out.emplace_back(t);
    current.clear();
  };
  for (char c : field) {
    if (escaped) {
      escaped = false;
      current += c;
      continue;
    }
    if (in_quotes && c == '\\') {
      escaped = true;
      current += c;
      continue;
    }
    if (c == '"') {
      in_quotes = !in_quotes;
    } else if (!in_quotes && c == '<') {
      in_angle = true;
    } else if (!in_quotes && c == '>') {
      in_angle = false;
    } else if (!in_quotes && !in_angle && (c == ',' || c == ';')) {
      finish();
      continue;
    }
    current += c;
  }
  finish();
  return out;
}

}  // namespace torvelle::mime
