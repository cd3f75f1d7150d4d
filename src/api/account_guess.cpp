/*
 * Finds the mail-server settings for a new address, from an online XML answer when it is usable
 * and from a fixed pattern otherwise. account_guess_with splits the address at the @, prepares the
 * fallback, and then passes three gates: the domain must be plain enough for a URL, the HTTPS
 * request must succeed, and the XML must name a usable IMAP server. Failing a gate returns the
 * fallback, so an address without an @ is the one case reported as an error. Calls share nothing
 * except the one-time start of libcurl.
 */
#include "api/account_guess.h"

#include <curl/curl.h>

#include <cstdlib>
#include <mutex>
#include <nlohmann/json.hpp>
#include <pugixml.hpp>

#include "lib/unicode.h"

namespace torvelle::api {

namespace {

// Lookups may start on several threads at once, and curl_global_init is not thread-safe in every
// libcurl build, so it runs once per process through this flag.
std::once_flag g_curl_once;

using unicode::ascii_lower;

// A slash, colon, question mark or percent sign is refused, so the domain can't change the path of
// the request URL. A domain with non-ASCII letters fails too and ends with the guessed settings.
bool domain_is_plain(std::string_view d) {
  if (d.empty()) return false;
  for (char c : d) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

// One leading plus sign is accepted, so +993 reads as 993. At most five digits remain, which keeps
// the sum at 99999 or less; the range check after the loop can then refuse 70000 without any
// overflow on the way.
std::optional<std::uint16_t> port_parse(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || s.size() > 5) return std::nullopt;
  std::uint32_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint32_t>(c - '0');
  }
  if (v > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(v);
}

// The search resumes behind the inserted text, so a replacement that itself contains the
// placeholder is not expanded again and the loop ends.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
  for (std::size_t p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size())) {
    s.replace(p, from.size(), to);
  }
}

struct Body {
  std::string data;
  bool too_large = false;
};

std::size_t on_body(char* ptr, std::size_t size, std::size_t n, void* user) {
  auto* body = static_cast<Body*>(user);
  const std::size_t len = size * n;
  // Checked before appending, so the buffer never grows past the limit. It also covers answers
  // that announce no length, which the size option of libcurl may not stop in advance.
  if (body->data.size() + len > kIspdbAnswerMax) {
    body->too_large = true;
    return 0;  // ends the transfer with a write error
  }
  body->data.append(ptr, len);
  return len;
}

// The answer's body, or none for every failure the lookup falls back on.
std::optional<std::string> http_get(const std::string& url, std::chrono::milliseconds timeout) {
  std::call_once(g_curl_once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  CURL* h = curl_easy_init();
  if (!h) return std::nullopt;
  Body body;
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  // Without this libcurl may use signals for name-lookup time-outs, which is unfit for a program
  // with several threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  // The trust of the IMAP client: OpenSSL's default roots, which SSL_CERT_FILE and SSL_CERT_DIR
  // override.
  if (const char* file = std::getenv("SSL_CERT_FILE"); file && *file) curl_easy_setopt(h, CURLOPT_CAINFO, file);
  if (const char* dir = std::getenv("SSL_CERT_DIR"); dir && *dir) curl_easy_setopt(h, CURLOPT_CAPATH, dir);
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kIspdbAnswerMax));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
  const CURLcode rc = curl_easy_perform(h);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(h);
  if (rc != CURLE_OK || body.too_large) return std::nullopt;
  // By default libcurl returns CURLE_OK for error statuses too, so 4xx and 5xx need their own
  // test.
  if (status >= 400 && status <= 599) return std::nullopt;
  return std::move(body.data);
}

}  // namespace

Json to_json(const GuessedSettings& s) {
  Json j = Json::object();
  j["username"] = s.username;
  j["imapHost"] = s.imap_host;
  j["imapPort"] = s.imap_port;
  j["imapSecurity"] = s.imap_security;
  j["smtpHost"] = s.smtp_host;
  j["smtpPort"] = s.smtp_port;
  j["smtpSecurity"] = s.smtp_security;
  j["source"] = s.source;
  return j;
}

GuessedSettings guess_server_settings(std::string_view address, std::string_view domain) {
  GuessedSettings s;
  s.username = std::string(address);
  s.imap_host = "imap." + std::string(domain);
  s.imap_port = 993;
  s.imap_security = "tls";
  s.smtp_host = "smtp." + std::string(domain);
  s.smtp_port = 587;
  s.smtp_security = "starttls";
  s.source = "guess";
  return s;
}

std::optional<ServerEntry> read_server_entry(const pugi::xml_document& doc, std::string_view name,
                                             std::string_view type, std::string_view address,
                                             std::string_view local, std::string_view domain) {
  pugi::xml_node found;
  // Document order, the first element of that name and type only.
  struct Walker : pugi::xml_tree_walker {
    std::string name, type;
    pugi::xml_node hit;
    bool for_each(pugi::xml_node& node) override {
      if (node.type() == pugi::node_element && name == node.name() && type == node.attribute("type").value()) {
        hit = node;
        return false;
      }
      return true;
    }
  } walker;
  walker.name = std::string(name);
  walker.type = std::string(type);
  // traverse is not a const member in pugixml, hence the cast; the walker only reads the nodes.
  const_cast<pugi::xml_document&>(doc).traverse(walker);
  found = walker.hit;
  if (!found) return std::nullopt;

  const pugi::xml_node host = found.child("hostname");
  const pugi::xml_node port = found.child("port");
  const pugi::xml_node socket = found.child("socketType");
  // The first match is final. If it lacks one of these children, or has a bad port or an unknown
  // socket type below, no later element of the same type is tried.
  if (!host || !port || !socket) return std::nullopt;
  ServerEntry e;
  e.host = host.text().get();
  const auto p = port_parse(port.text().get());
  if (!p) return std::nullopt;
  e.port = *p;
  // The answer's words differ from the ones used for accounts: SSL in any case becomes tls, and
  // plain becomes none.
  const std::string sock = ascii_lower(socket.text().get());
  if (sock == "ssl") {
    e.security = "tls";
  } else if (sock == "starttls") {
    e.security = "starttls";
  } else if (sock == "plain") {
    e.security = "none";
  } else {
    return std::nullopt;
  }
  const pugi::xml_node user = found.child("username");
  e.username = user ? user.text().get() : "%EMAILADDRESS%";
  replace_all(e.username, "%EMAILADDRESS%", address);
  replace_all(e.username, "%EMAILLOCALPART%", local);
  replace_all(e.username, "%EMAILDOMAIN%", domain);
  return e;
}

std::optional<GuessedSettings> settings_from_answer(std::string_view body, std::string_view address,
                                                    std::string_view local, std::string_view domain) {
  pugi::xml_document doc;
  // The parser expands only the predefined entities and never reads a DTD; the declaration is
  // kept as a node so that an answer carrying one (an entity bomb) is refused as a whole.
  const unsigned options = pugi::parse_default | pugi::parse_doctype;
  const pugi::xml_parse_result parsed = doc.load_buffer(body.data(), body.size(), options, pugi::encoding_utf8);
  if (!parsed) return std::nullopt;
  for (pugi::xml_node n = doc.first_child(); n; n = n.next_sibling()) {
    // A document type declaration is refused outright rather than skipped.
    if (n.type() == pugi::node_doctype) return std::nullopt;
  }
  const auto imap = read_server_entry(doc, "incomingServer", "imap", address, local, domain);
  if (!imap) return std::nullopt;
  const GuessedSettings fallback = guess_server_settings(address, domain);
  GuessedSettings s;
  s.username = imap->username;
  s.imap_host = imap->host;
  s.imap_port = imap->port;
  s.imap_security = imap->security;
  // IMAP is required but SMTP is not: without a usable SMTP entry its three values come from the
  // guess, while source still says ispdb.
  if (const auto smtp = read_server_entry(doc, "outgoingServer", "smtp", address, local, domain)) {
    s.smtp_host = smtp->host;
    s.smtp_port = smtp->port;
    s.smtp_security = smtp->security;
  } else {
    s.smtp_host = fallback.smtp_host;
    s.smtp_port = fallback.smtp_port;
    s.smtp_security = fallback.smtp_security;
  }
  s.source = "ispdb";
  return s;
}

LookupConfig lookup_config_from_env() {
  LookupConfig c;
  if (const char* base = std::getenv(kIspdbBaseEnv); base && *base) c.base = base;
  if (const char* ms = std::getenv(kIspdbTimeoutEnv); ms && *ms) {
    char* end = nullptr;
    const long long v = std::strtoll(ms, &end, 10);
    // The whole text must be a positive number: 5000 gives five seconds, while 5s or 0 leaves the
    // default. Zero must not get through, because libcurl reads it as no time-out at all.
    if (end && *end == '\0' && v > 0) c.timeout = std::chrono::milliseconds(v);
  }
  return c;
}

Result<GuessedSettings> account_guess_with(std::string_view email, const LookupConfig& config) {
  const std::string address(unicode::trim(email));
  // The last @ separates the parts, so an earlier one stays in the local part.
  const std::size_t at = address.rfind('@');
  if (at == std::string::npos) {
    return msg_error("to nie wygląda na adres e-mail", "this doesn't look like an email address");
  }
  const std::string local = address.substr(0, at);
  // Only the domain is lowered; the user name keeps its case, since a server may tell cases apart.
  const std::string domain = unicode::to_lower(address.substr(at + 1));
  const GuessedSettings fallback = guess_server_settings(address, domain);
  // Only a plain host name goes into the address of the request.
  if (!domain_is_plain(domain)) return fallback;
  const auto body = http_get(config.base + "/v1.1/" + domain, config.timeout);
  if (!body) return fallback;
  auto found = settings_from_answer(*body, address, local, domain);
  if (!found) return fallback;
  return *found;
}

Result<GuessedSettings> account_guess(std::string email) { return account_guess_with(email, lookup_config_from_env()); }

}  // namespace torvelle::api
