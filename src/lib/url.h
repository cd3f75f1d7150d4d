// Url: addresses parsed and written the way browsers do (the WHATWG URL Standard): special
// schemes with their default ports, domains through IDNA (UTS #46, non-transitional), IPv4 in
// its short and hexadecimal forms, IPv6 with the zero run compressed, the percent-encode sets of
// each component, dot segments ("." and ".." and their %2e forms) resolved in the path, and
// relative references resolved against a base. Outside systems' addresses, the links read from
// their replies and the identity of a connector all go through this one parser, so the program
// and a browser agree on where an address leads.
// Pure values and functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace torvelle {

struct Url {
  std::string scheme;  // lower case, without ":"
  std::string username;
  std::string password;
  std::optional<std::string> host;  // serialised: domain, dotted IPv4, "[v6]", or opaque
  std::optional<std::uint16_t> port;  // absent for the scheme's default port
  // Hierarchical path segments, or one opaque path (mailto:x) when `opaque_path` is set.
  std::vector<std::string> path;
  bool opaque_path = false;
  std::string opaque;
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  bool special() const;
  // The whole address ("href").
  std::string href() const;
  // The path as written ("/a/b", or the opaque path).
  std::string path_text() const;
};

// Parses `input` as an absolute address, or relative to `base` when one is given. None when the
// parser fails (no scheme and no base, a bad host, a port above 65535, ...).
std::optional<Url> url_parse(std::string_view input, const Url* base = nullptr);

// The default port of a special scheme (http 80, https 443, ws 80, wss 443, ftp 21), else none.
std::optional<std::uint16_t> url_default_port(std::string_view scheme);

}  // namespace torvelle
