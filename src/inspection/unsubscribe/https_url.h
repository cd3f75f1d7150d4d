// Our own parser and serialiser for the one kind of URL the unsubscribe links may be: absolute
// https URLs, read as browsers read them (backslashes as slashes, dot segments resolved, the
// host through UTS #46 ToASCII, numeric hosts such as "127.1" or "0x7f000001" read as the IPv4
// address they name, the default port dropped, unsafe characters percent-encoded). Pure.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace torvelle::unsubscribe {

struct HttpsUrl {
  std::string scheme;  // lower case
  bool has_credentials = false;  // a non-empty user name or a password was given
  std::string host;    // ASCII form; IPv4 dotted, IPv6 in brackets
  std::optional<int> port;  // none for the default
  std::string path;    // begins with "/"
  std::optional<std::string> query;
  std::optional<std::string> fragment;
  std::string text;    // the serialisation
};

// None when `input` is no absolute URL with a special-style authority or fails to parse.
std::optional<HttpsUrl> parse_https_url(std::string_view input);

// The link as checked for unsubscribing: https, no credentials, port 443, a public-looking host.
std::optional<HttpsUrl> check_unsubscribe_url(std::string_view link);

}  // namespace torvelle::unsubscribe
