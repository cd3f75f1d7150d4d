/*
 * Sends HTTP requests to outside systems through libcurl and turns replies and failures into
 * values or user-facing errors. http_request_send checks the method and headers, then loops over
 * send_once, which performs exactly one exchange on a fresh curl handle; redirects are followed in
 * that loop and not by curl, so each target can be compared with the first address. Addresses are
 * checked and joined separately, before a request is built. A reply with a non-2xx status still
 * counts as a successful send until http_status_hint turns it into an error with a masked excerpt.
 * zeltra_request runs this whole path for one system with Basic sign-in. The state shared between
 * calls is the one-time curl setup and the two time limit overrides.
 */
#include "connectors/http.h"

#include <curl/curl.h>

#include <atomic>
#include <cstdlib>
#include <mutex>

#include "i18n/i18n.h"
#include "lib/base64.h"
#include "lib/unicode.h"

namespace torvelle::connectors {

namespace {

// curl's global setup has to happen before the first handle is made and must not run twice at
// once, so every send passes through this flag first.
std::once_flag g_curl_once;
// Overrides in milliseconds, where zero or less means none. They are atomic because sends on other
// threads may read them while http_time_limits_override writes; the two are stored separately, so
// a send may see one new and one old value.
std::atomic<std::int64_t> g_connect_ms{0};
std::atomic<std::int64_t> g_total_ms{0};

constexpr int kMaxRedirects = 10;

// State of one transfer, handed to the three curl callbacks as their user pointer. It lives on
// send_once's stack, which is enough because curl_easy_perform returns only after the last
// callback.
struct Exchange {
  std::stop_token stop;
  std::string body;
  bool too_large = false;
  std::optional<std::string> location;
};

// curl delivers the body in pieces, so the limit is tested against the sum before each append; a
// body of exactly kReplyBodyLimit bytes still passes. Returning less than the given length makes
// curl fail the transfer, and too_large lets send_once tell this apart from a real write error.
std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  const std::size_t len = size * n;
  if (ex->body.size() + len > kReplyBodyLimit) {
    ex->too_large = true;
    return 0;  // stops the transfer: an oversized reply is never held whole
  }
  ex->body.append(data, len);
  return len;
}

char lower_char(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// curl calls this once per header line, status lines included. The name is compared without regard
// to case, so "Location:" and "location:" both match, and the last such line wins.
std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  const std::string_view line(data, size * n);
  // One transfer can bring several header blocks, for example an interim 1xx reply before the
  // final one. Each starts with a status line, so clearing here keeps only the final block's
  // target.
  if (line.starts_with("HTTP/")) ex->location.reset();
  constexpr std::string_view kName = "location:";
  // This length test also keeps line[i] below within the line, which is not null-terminated.
  if (line.size() > kName.size()) {
    bool match = true;
    for (std::size_t i = 0; i < kName.size() && match; ++i) match = lower_char(line[i]) == kName[i];
    if (match) {
      std::string_view v = line.substr(kName.size());
      while (!v.empty() && (v.back() == '\n' || v.back() == '\r')) v.remove_suffix(1);
      ex->location = std::string(unicode::trim(v));
    }
  }
  return size * n;
}

// curl calls this regularly during the transfer, also while no data flows, so a stop request ends
// a waiting exchange too. A non-zero result makes curl_easy_perform fail, and the caller gets an
// ordinary connection error.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* ex = static_cast<Exchange*>(user);
  return ex->stop.stop_requested() ? 1 : 0;
}

// Owns the handle and the header list. curl keeps only a pointer to the list, so both must live
// until the transfer is over; a copy would free them twice, so keep a single one per exchange.
struct CurlHandle {
  CURL* h = curl_easy_init();
  curl_slist* headers = nullptr;
  ~CurlHandle() {
    if (headers) curl_slist_free_all(headers);
    if (h) curl_easy_cleanup(h);
  }
};

// The characters HTTP allows in a method or header name. Space, colon, control characters and
// bytes from 0x80 up are refused, as they would end the name early or make the line unreadable.
bool tchar(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+': case '-': case '.':
    case '^': case '_': case '`': case '|': case '~':
      return true;
    default:
      return false;
  }
}

// Tab is the one control character let through; CR and LF must fail, since a line break inside a
// value would start another header line. Bytes from 0x80 up pass, so UTF-8 text is accepted.
bool header_value_ok(std::string_view v) {
  for (unsigned char c : v)
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  return true;
}

// Sorts curl's failures into three texts: a timeout, a failure to reach or verify the server,
// where the address, network or certificate is worth checking, and everything else, including an
// exchange ended by a stop request.
AppError http_error_text(CURLcode rc, std::uint64_t timeout_secs) {
  if (rc == CURLE_OPERATION_TIMEDOUT)
    return AppError::msg(i18n::trf("Przekroczono czas oczekiwania na odpowiedź systemu ({timeout_secs} s).",
                                   "Timed out waiting for the system to respond ({timeout_secs} s).",
                                   {i18n::arg("timeout_secs", static_cast<unsigned long long>(timeout_secs))}));
  // curl's own one-line description names no address.
  const std::string e = curl_easy_strerror(rc);
  switch (rc) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
      return AppError::msg(i18n::trf("Nie udało się połączyć z systemem (sprawdź adres, sieć i certyfikat): {e}",
                                     "Couldn't connect to the system (check the address, network, and certificate): {e}",
                                     {i18n::arg("e", e)}));
    default:
      return AppError::msg(i18n::trf("Błąd połączenia z systemem: {e}", "Connection error: {e}", {i18n::arg("e", e)}));
  }
}

// The redirect target travels beside the reply because only the loop in http_request_send needs
// it; the caller receives just the reply.
struct OneReply {
  ConnectorReply reply;
  std::optional<std::string> location;
};

// Performs one exchange and never follows a redirect. Any HTTP status, 4xx and 5xx included, is a
// success here; an error means that no complete reply arrived. The body is not copied, so it must
// outlive the call.
Result<OneReply> send_once(const std::string& method, const std::string& url,
                           const std::vector<std::pair<std::string, std::string>>& headers,
                           const std::optional<std::string>& body, std::uint64_t timeout_secs, std::stop_token stop) {
  std::call_once(g_curl_once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  CurlHandle c;
  if (!c.h) return AppError::msg("libcurl: cannot create a transfer");
  for (const auto& [name, value] : headers) {
    // curl reads "Name:" with nothing after it as an order to leave that header out; "Name;" is
    // its form for sending a header with an empty value.
    const std::string line = value.empty() ? name + ";" : name + ": " + value;
    c.headers = curl_slist_append(c.headers, line.c_str());
  }
  // Without this curl waits for "100 Continue" before sending a larger body.
  c.headers = curl_slist_append(c.headers, "Expect:");
  bool has_content_type = false, has_connection = false;
  // Names are compared in lower case, so a caller's "content-type" also counts and is not removed
  // by the bare "Content-Type:" below.
  for (const auto& h : headers) {
    const std::string name = unicode::ascii_lower(h.first);
    has_content_type = has_content_type || name == "content-type";
    has_connection = has_connection || name == "connection";
  }
  // The connection is dropped after this one exchange, so the server is told: it then closes at
  // once after its reply, which also pushes out a reply tail it may be holding back for our ACK
  // (a server that writes head and body apart without TCP_NODELAY otherwise waits out our
  // delayed ACK, some 40 ms, on every request).
  if (!has_connection) c.headers = curl_slist_append(c.headers, "Connection: close");
  // curl would label a body it sends as a form; a request that names no type sends none.
  if (!has_content_type) c.headers = curl_slist_append(c.headers, "Content-Type:");
  if (!c.headers) return AppError::msg("libcurl: out of memory");

  Exchange ex{std::move(stop), {}, false, {}};
  curl_easy_setopt(c.h, CURLOPT_URL, url.c_str());
  // Limits the handle to these two schemes, whatever others the installed libcurl supports.
  curl_easy_setopt(c.h, CURLOPT_PROTOCOLS_STR, "http,https");
  // Keeps curl from using signals for its timeouts, which would affect the whole process when
  // sends run on several threads.
  curl_easy_setopt(c.h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c.h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(c.h, CURLOPT_USERAGENT, "Torvelle/" TORVELLE_VERSION);
  // http_request_send follows redirects itself, because the headers, sign-in included, may be
  // repeated only to the same origin.
  curl_easy_setopt(c.h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c.h, CURLOPT_FORBID_REUSE, 1L);
  const std::int64_t connect_ms = g_connect_ms.load();
  const std::int64_t total_ms = g_total_ms.load();
  curl_easy_setopt(c.h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect_ms > 0 ? connect_ms : 10000));
  // The limit covers this one exchange: 30 seconds become 30000 ms, and a followed redirect starts
  // a new count.
  curl_easy_setopt(c.h, CURLOPT_TIMEOUT_MS,
                   static_cast<long>(total_ms > 0 ? total_ms : static_cast<std::int64_t>(timeout_secs) * 1000));
  curl_easy_setopt(c.h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c.h, CURLOPT_SSL_VERIFYHOST, 2L);
  // A variable that is set but empty counts as unset and leaves curl's own certificate location in
  // force.
  if (const char* file = std::getenv("SSL_CERT_FILE"); file && *file) curl_easy_setopt(c.h, CURLOPT_CAINFO, file);
  if (const char* dir = std::getenv("SSL_CERT_DIR"); dir && *dir) curl_easy_setopt(c.h, CURLOPT_CAPATH, dir);
  // HEAD is tested first because its reply has no body even when the headers give a length;
  // without NOBODY curl would wait for one.
  if (method == "HEAD") {
    curl_easy_setopt(c.h, CURLOPT_NOBODY, 1L);
  } else if (body) {
    curl_easy_setopt(c.h, CURLOPT_POSTFIELDS, body->data());
    // The explicit size lets the body hold zero bytes; without it curl would measure the data up
    // to the first one.
    curl_easy_setopt(c.h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
  } else if (method == "POST" || method == "PUT" || method == "PATCH") {
    // A body-less write still says it has no body, so the server does not wait for one.
    curl_easy_setopt(c.h, CURLOPT_POSTFIELDS, "");
    curl_easy_setopt(c.h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
  } else {
    curl_easy_setopt(c.h, CURLOPT_HTTPGET, 1L);
  }
  // Replaces only the method word; how the exchange runs was chosen above. POSTFIELDS would
  // otherwise send a PUT or PATCH as POST, and a DELETE without a body would go out as GET.
  if (method != "GET" && method != "HEAD") curl_easy_setopt(c.h, CURLOPT_CUSTOMREQUEST, method.c_str());
  curl_easy_setopt(c.h, CURLOPT_HTTPHEADER, c.headers);
  curl_easy_setopt(c.h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c.h, CURLOPT_WRITEDATA, &ex);
  curl_easy_setopt(c.h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c.h, CURLOPT_HEADERDATA, &ex);
  curl_easy_setopt(c.h, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(c.h, CURLOPT_XFERINFODATA, &ex);
  // curl skips the progress callback by default, and without this line a stop request would go
  // unnoticed.
  curl_easy_setopt(c.h, CURLOPT_NOPROGRESS, 0L);

  const CURLcode rc = curl_easy_perform(c.h);
  // Tested before rc, because the abort in on_body reaches us as a plain write error, which would
  // hide the real reason.
  if (ex.too_large)
    return msg_error("Odpowiedź systemu jest zbyt duża (ponad 1 MB).", "The system's response is too large (over 1 MB).");
  if (rc != CURLE_OK) return http_error_text(rc, timeout_secs);
  long status = 0;
  curl_easy_getinfo(c.h, CURLINFO_RESPONSE_CODE, &status);
  OneReply out;
  out.reply.status = static_cast<std::uint16_t>(status);
  out.reply.text = unicode::to_valid_utf8(ex.body);
  out.location = std::move(ex.location);
  return out;
}

// Scheme, host and port must all agree, so a step from http to https on one host already counts as
// another origin.
bool same_origin(const Url& a, const Url& b) { return a.scheme == b.scheme && a.host == b.host && a.port == b.port; }

}  // namespace

bool http_token(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s)
    if (!tchar(c)) return false;
  return true;
}

// Applies to the whole process and to exchanges started afterwards. Zero restores the defaults: 10
// seconds to connect and the caller's own timeout for the whole exchange.
void http_time_limits_override(std::chrono::milliseconds connect, std::chrono::milliseconds total) {
  g_connect_ms.store(connect.count());
  g_total_ms.store(total.count());
}

// Sends the request and follows redirects within the origin of the first address. An error means a
// refused request or a failed exchange; a redirect that can't be followed comes back as an
// ordinary 3xx reply.
Result<ConnectorReply> http_request_send(const ConnectorRequest& request, std::uint64_t timeout_secs,
                                         std::stop_token stop) {
  if (!http_token(request.method)) return msg_error("Nieprawidłowa metoda HTTP.", "Invalid HTTP method.");
  std::vector<std::pair<std::string, std::string>> headers;
  for (const auto& [name, value] : request.headers) {
    if (!http_token(name)) return msg_error("Nieprawidłowa nazwa nagłówka.", "Invalid header name.");
    if (!header_value_ok(value)) return AppError::msg("Sekret albo nagłówek zawiera niedozwolone znaki.");
    const std::string lname = unicode::ascii_lower(name);
    bool replaced = false;
    // A repeated name, compared without case, replaces the earlier entry in its place: "accept: a"
    // followed by "Accept: b" sends only "Accept: b".
    for (auto& h : headers) {
      if (unicode::ascii_lower(h.first) == lname) {
        h = {name, value};
        replaced = true;
      }
    }
    if (!replaced) headers.emplace_back(name, value);
  }

  std::string method = request.method;
  std::string url = request.url;
  // The caller's body is sent as it is, not copied: an upload's body is up to 20 MiB.
  static const std::optional<std::string> kNoBody;
  const std::optional<std::string>* body = &request.body;
  // Fixed before the loop, so every hop is compared with the address the caller gave and a chain
  // of redirects can't drift away step by step.
  const auto origin = url_parse(url);
  for (int hop = 0;; ++hop) {
    auto one = TV_TRY(send_once(method, url, headers, *body, timeout_secs, stop));
    const std::uint16_t s = one.reply.status;
    const bool redirect = s == 301 || s == 302 || s == 303 || s == 307 || s == 308;
    // hop starts at 0, so ten redirects are followed at most; if the eleventh exchange also
    // answers with a redirect, that reply is returned as it stands.
    if (!redirect || !one.location || hop >= kMaxRedirects || !origin) return std::move(one.reply);
    const auto current = url_parse(url);
    // A relative target such as "/v2/items" is resolved against the address just requested, not
    // against the first one.
    const auto next = current ? url_parse(*one.location, &*current) : std::nullopt;
    // Elsewhere: the 3xx itself is the answer, and its hint asks for the final address.
    if (!next || !same_origin(*next, *origin)) return std::move(one.reply);
    url = next->href();
    // A 303, or a 301 or 302 after POST, continues as GET without the body, as browsers do; HEAD
    // stays HEAD. Other cases repeat the method and body: a PUT answered with 302 or 307 is sent
    // again as PUT.
    if (s == 303 || ((s == 301 || s == 302) && method == "POST")) {
      if (method != "HEAD") method = "GET";
      body = &kNoBody;
    }
  }
}

// Makes a reply fit for a one-line message. Masking comes before cutting: a secret lying across
// the 300th character would otherwise lose its end, no longer match and leave its beginning
// visible.
std::string response_excerpt(std::string_view text, const SecretList& secrets) {
  std::string out;
  for (auto w : unicode::white_space_words(text)) {
    if (!out.empty()) out += ' ';
    out += w;
  }
  for (const auto& s : secrets) {
    // Replacing very short values would break up ordinary words, and an empty one would match at
    // every position and keep the loop below from ending.
    if (s.size() < 4) continue;
    std::size_t pos = 0;
    while ((pos = out.find(s, pos)) != std::string::npos) {
      out.replace(pos, s.size(), "***");
      // Continues after the three stars, so the inserted text is not searched again.
      pos += 3;
    }
  }
  if (unicode::char_count(out) > 300) out = std::string(unicode::cut_chars(out, 300)) + "\u2026";
  if (out.empty()) return i18n::tr("(pusta odpowiedź)", "(empty response)");
  return out;
}

// Nothing means a 2xx status; any other status becomes an error. Codes without a hint of their
// own, such as 500, leave the hint empty, and each hint starts with a space because the message
// places it directly after a full stop.
std::optional<AppError> http_status_hint(const ConnectorReply& reply, std::string_view what,
                                         const SecretList& secrets) {
  const std::uint16_t s = reply.status;
  if (s >= 200 && s <= 299) return std::nullopt;
  std::string hint;
  // A redirect gets this far only when http_request_send did not follow it, for instance because
  // it leads to another origin.
  if (s == 301 || s == 302 || s == 303 || s == 307 || s == 308)
    hint = i18n::tr(" Serwer przekierował na inny adres; podaj docelowy adres systemu.",
                    " The server redirected to another address; enter the final address of the system.");
  else if (s == 401)
    hint = i18n::tr(" Dane logowania zostały odrzucone.", " The sign-in details were rejected.");
  else if (s == 403)
    hint = i18n::tr(" Brak uprawnień.", " Permission denied.");
  else if (s == 404)
    hint = i18n::tr(" Nie znaleziono (sprawdź adres i ścieżkę).", " Not found (check the address and path).");
  return AppError::msg(i18n::trf("{what}: serwer odpowiedział kodem {code}.{hint} Odpowiedź: {}",
                                 "{what}: the server responded with code {code}.{hint} Response: {}",
                                 {response_excerpt(reply.text, secrets), i18n::arg("what", what),
                                  i18n::arg("code", static_cast<unsigned>(s)), i18n::arg("hint", hint)}));
}

// Compares whole names, so "localhost.example" is not local. The IPv6 loopback is expected in
// brackets, as it stands in an address.
bool is_local_host(std::string_view host) {
  const std::string h = unicode::ascii_lower(host);
  return h == "localhost" || h == "127.0.0.1" || h == "[::1]";
}

// Returns the parsed address, or the text to show the user. The missing host is ruled out before
// the http case reads it, and the sign-in check keeps passwords out of an address that may be
// stored or displayed.
Result<Url> system_address_check(std::string_view address) {
  auto url = url_parse(unicode::trim(address));
  if (!url)
    return msg_error("Adres systemu jest nieprawidłowy (oczekiwano np. https://tickets.example.com/api).",
                     "The system address is invalid (expected e.g. https://tickets.example.com/api).");
  if (!url->host || url->host->empty()) return AppError::msg("W adresie brakuje nazwy serwera.");
  if (!url->username.empty() || !url->password.empty())
    return msg_error("Adres nie może zawierać nazwy użytkownika ani hasła. Dane logowania podaje się osobno.",
                     "The address can't contain a user name or password. Sign-in details are entered separately.");
  if (url->scheme == "http") {
    if (!is_local_host(*url->host))
      return msg_error(
          "Połączenie bez szyfrowania (http) jest dozwolone tylko dla localhost i 127.0.0.1. Użyj https.",
          "Unencrypted connections (http) are only allowed for localhost and 127.0.0.1. Use https.");
  } else if (url->scheme != "https") {
    return msg_error("Dozwolone są tylko adresy http i https.", "Only http and https addresses are allowed.");
  }
  return std::move(*url);
}

// Appends path below the base with exactly one slash between them: a base ending in "/api/" and
// the path "/items/5" give "/api/items/5". The result is parsed again and must keep the base's
// scheme, host and port.
Result<std::string> base_and_path_join(const Url& base, std::string_view path) {
  auto bad = [] {
    return msg_error("Z adresu bazowego i ścieżki nie da się złożyć poprawnego adresu.",
                     "The base address and path don't make a valid address.");
  };
  std::string text = base.href();
  while (!text.empty() && text.back() == '/') text.pop_back();
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  // A "." or ".." segment (also written %2e) would move the request out of the base's path.
  {
    // Only the part before "?" or "#" is split into segments, so dots in a query are allowed.
    std::string_view p = path.substr(0, path.find_first_of("?#"));
    std::size_t start = 0;
    while (start <= p.size()) {
      // The backslash also separates segments, because URL parsers treat it as a slash in http and
      // https addresses. For "a/../b" the segments are "a", ".." and "b", and the second is
      // refused; "v1.2" passes, since only whole segments are compared.
      std::size_t end = p.find_first_of("/\\", start);
      if (end == std::string_view::npos) end = p.size();
      std::string seg = unicode::ascii_lower(p.substr(start, end - start));
      if (seg == "." || seg == ".." || seg == "%2e" || seg == ".%2e" || seg == "%2e." || seg == "%2e%2e")
        return bad();
      // After the last segment end equals p.size(), so this step moves start past it and ends the
      // loop.
      start = end + 1;
    }
  }
  text += '/';
  text += path;
  auto joined = url_parse(text);
  if (!joined) return bad();
  if (joined->scheme != base.scheme || joined->host != base.host || joined->port != base.port)
    return msg_error("Ścieżka nie może zmieniać serwera docelowego.", "The path can't change the target server.");
  return joined->href();
}

// Works on bytes and leaves only letters, digits and "-._~" as they are, so a value can't add a
// separator to a path or query. "a b/ż" becomes "a%20b%2F%C5%BC": a space gives %20, not a plus,
// and a two-byte character gives two escapes.
std::string url_encode_component(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The unsigned type matters: with a signed char, bytes from 0x80 up would give a negative index
  // into kHex.
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// Joins as plain text with one slash between the parts; an empty path leaves the base with a
// trailing slash.
std::string zeltra_url(std::string_view base, std::string_view path) {
  std::string_view b = unicode::trim(base);
  while (!b.empty() && b.back() == '/') b.remove_suffix(1);
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  std::string out(b);
  out += '/';
  out += path;
  return out;
}

// Lists both forms in which a reply could repeat the sign-in: the password itself and the Base64
// text from the Authorization header. The login must be trimmed and joined just as in
// zeltra_request, or the second form would not match what was sent.
SecretList zeltra_masked_secrets(std::string_view login, std::string_view password) {
  std::string cred(unicode::trim(login));
  cred += ':';
  cred += password;
  return {std::string(password), base64_encode(cred)};
}

// Sends one request with Basic sign-in and returns only 2xx replies; any other status becomes an
// error that starts with `what`. The login is trimmed but the password is used exactly as given,
// since spaces may belong to it. An empty login is refused before anything is sent.
Result<ConnectorReply> zeltra_request(std::string_view base, std::string_view login, std::string_view password,
                                      std::string_view method, std::string_view path,
                                      const std::optional<std::string>& form, std::string_view what,
                                      std::stop_token stop) {
  const std::string_view user = unicode::trim(login);
  if (user.empty()) return AppError::msg("Wpisz login do Zeltra w ustawieniach wtyczki (Ustawienia → Wtyczki).");
  ConnectorRequest req;
  req.method = std::string(method);
  req.url = zeltra_url(base, path);
  std::string cred(user);
  cred += ':';
  cred += password;
  req.headers.emplace_back("Authorization", "Basic " + base64_encode(cred));
  req.headers.emplace_back("Accept", "text/xml, */*");
  // The type is named only when there is a form to send; form must already be encoded, as it goes
  // out unchanged.
  if (form) req.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded; charset=UTF-8");
  req.body = form;
  auto reply = TV_TRY(http_request_send(req, kRequestTimeoutSecs, std::move(stop)));
  if (auto e = http_status_hint(reply, what, zeltra_masked_secrets(login, password))) return std::move(*e);
  return reply;
}

}  // namespace torvelle::connectors
