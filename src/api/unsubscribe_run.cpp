/*
 * Carries out the unsubscribe option stored for a message and records it per sender. The option is
 * read under the Store lock, the lock is released for the network work, and the record is written
 * under a second hold that is given the first one's generation. A one-click request has two steps:
 * a guard resolves the host and judges each address, then a POST goes to those same addresses. A
 * mail option goes through the supplied send function; a web option makes no request and its
 * address is returned to the caller. The guard in use is process-wide state behind a mutex.
 */
#include "api/unsubscribe_run.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <mutex>
#include <nlohmann/json.hpp>
#include <variant>

#include "lib/mail_changed.h"
#include "html/text_html.h"
#include "i18n/i18n.h"
#include "imap/imap_settings.h"
#include "lib/unicode.h"
#include "outbox/send.h"
#include "runtime/blocking_call.h"
#include "runtime/clock.h"
#include "store/sqlite.h"
#include "store/store.h"
#include "inspection/unsubscribe/address_checks.h"
#include "inspection/unsubscribe/options.h"
#include "inspection/unsubscribe/senders.h"

namespace torvelle::unsubscribe {

namespace {

using namespace std::chrono_literals;

// The request body, exactly; its length is part of what list servers check.
constexpr std::string_view kOneClickBody = "List-Unsubscribe=One-Click";
// The system guard's limit. It is applied to the lookup and to the transfer separately, so a
// one-click request can take about 40 s in all.
constexpr auto kRequestLimit = 20s;

// Gives the host's IPv4 and IPv6 addresses as text. Other families are skipped, so a lookup that
// succeeds can still give an empty list, which one_click_route refuses.
Result<std::vector<std::string>> system_resolve(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Without a socket type getaddrinfo repeats an address for each type it supports.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  const int rc = ::getaddrinfo(host.c_str(), "443", &hints, &list);
  // For EAI_SYSTEM the cause is in errno, which must be read before another call changes it; other
  // codes have texts of their own.
  if (rc != 0) return AppError::msg(rc == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(rc));
  std::vector<std::string> out;
  for (addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
    char text[INET6_ADDRSTRLEN] = {};
    if (ai->ai_family == AF_INET)
      ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(ai->ai_addr)->sin_addr, text, sizeof text);
    else if (ai->ai_family == AF_INET6)
      ::inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(ai->ai_addr)->sin6_addr, text, sizeof text);
    else
      continue;
    out.emplace_back(text);
  }
  ::freeaddrinfo(list);
  return out;
}

// Sends one host to a fixed address, port and CA file and leaves the other hosts to the system
// guard. Host names are compared without regard to letter case. The pin's time limit holds for
// every host, pinned or not.
class PinnedGuard : public SystemOneClickGuard {
 public:
  explicit PinnedGuard(OneClickPin pin) : pin_(std::move(pin)) {}
  Result<std::vector<std::string>> resolve(const std::string& host) const override {
    if (pinned(host)) return std::vector<std::string>{pin_.address};
    return SystemOneClickGuard::resolve(host);
  }
  // Only the pinned host may reach the pinned (loopback) address; everything else is judged as
  // the program judges it.
  bool allowed(const std::string& host, const std::string& address) const override {
    if (pinned(host)) return address == pin_.address;
    return SystemOneClickGuard::allowed(host, address);
  }
  int connect_port(const std::string& host) const override { return pinned(host) ? pin_.port : 443; }
  std::string ca_file(const std::string& host) const override { return pinned(host) ? pin_.ca_file : std::string(); }
  std::chrono::milliseconds limit() const override { return pin_.limit; }

 private:
  bool pinned(const std::string& host) const { return unicode::to_lower(host) == unicode::to_lower(pin_.host); }
  OneClickPin pin_;
};

// Held for each read and write of g_guard. Callers get their own shared_ptr, so replacing the
// guard does not destroy one that a running request still uses.
std::mutex g_guard_mutex;
std::shared_ptr<const OneClickGuard> g_guard;  // empty: the system guard

AppError local_network_error() {
  return msg_error("Adres wypisu prowadzi do sieci lokalnej, więc program go nie odwiedzi.",
                   "The unsubscribe address leads to a local network, so the app won't visit it.");
}

bool is_ipv6_text(const std::string& s) {
  in6_addr a{};
  return ::inet_pton(AF_INET6, s.c_str(), &a) == 1;
}
bool is_ip_text(const std::string& s) {
  in_addr a{};
  return ::inet_pton(AF_INET, s.c_str(), &a) == 1 || is_ipv6_text(s);
}

// Owns the handle and lists of one request. curl keeps pointers to the lists, not copies, so they
// must live until the transfer ends; the destructor frees them on every return path, and a list
// never made is a null that curl accepts.
struct CurlRequest {
  CURL* handle = curl_easy_init();
  curl_slist* headers = nullptr;
  curl_slist* resolve = nullptr;
  curl_slist* connect_to = nullptr;
  ~CurlRequest() {
    curl_slist_free_all(headers);
    curl_slist_free_all(resolve);
    curl_slist_free_all(connect_to);
    if (handle) curl_easy_cleanup(handle);
  }
};

// The answer's body is never read: the first byte of it ends the transfer.
std::size_t stop_at_body(char*, std::size_t, std::size_t, void*) { return 0; }

AppError no_answer(std::string_view error) {
  return AppError::msg(i18n::trf("Serwer wypisu nie odpowiedział ({error}).",
                                 "The unsubscribe server didn't respond ({error}).", {i18n::arg("error", error)}));
}

// The text recorded as the target: the mail address or the link. Web is what remains after the two
// tests; std::get would throw for another alternative.
std::string entry_target(const UnsubscribeOption& option) {
  if (const auto* m = std::get_if<Mailto>(&option)) return m->address;
  if (const auto* o = std::get_if<OneClick>(&option)) return o->url.text;
  return std::get<Web>(option).url.text;
}

bool has_visible_char(std::string_view s) {
  std::size_t pos = 0;
  while (pos < s.size())
    if (!unicode::is_white_space(unicode::next_char(s, pos))) return true;
  return false;
}

// Builds the input as JSON so that it passes through send_input_from_value. A body that is empty
// or only white space is replaced by the word "unsubscribe"; a null reply and ticket leave the
// mail tied to neither.
Result<outbox::SendInput> mailto_input(std::int64_t account_id, const Mailto& m) {
  const std::string text = has_visible_char(m.body) ? m.body : std::string("unsubscribe");
  Json j = Json::object();
  j["accountId"] = account_id;
  j["to"] = m.address;
  j["subject"] = m.subject;
  j["html"] = html::text_to_html(text);
  j["replyToMessageId"] = nullptr;
  j["ticketId"] = nullptr;
  return outbox::send_input_from_value(j);
}

}  // namespace

Result<std::vector<std::string>> SystemOneClickGuard::resolve(const std::string& host) const {
  return system_resolve(host);
}
bool SystemOneClickGuard::allowed(const std::string&, const std::string& address) const {
  return is_public_ip(address);
}
int SystemOneClickGuard::connect_port(const std::string&) const { return 443; }
// Empty makes one_click_post leave CURLOPT_CAINFO unset, so curl's default certificates apply.
std::string SystemOneClickGuard::ca_file(const std::string&) const { return {}; }
std::chrono::milliseconds SystemOneClickGuard::limit() const { return kRequestLimit; }

std::shared_ptr<const OneClickGuard> system_one_click_guard() { return std::make_shared<SystemOneClickGuard>(); }

std::shared_ptr<const OneClickGuard> pinned_one_click_guard(OneClickPin pin) {
  return std::make_shared<PinnedGuard>(std::move(pin));
}

// Reads "host|address|port|ca_file" with an optional fifth part, the limit in milliseconds.
// "h|A|8443|" has four parts, the last one empty: that is accepted if A is a literal address, with
// no CA file and the limit at its default.
std::optional<OneClickPin> one_click_pin_parse(std::string_view text) {
  std::vector<std::string_view> parts;
  for (std::string_view rest = text;;) {
    const auto bar = rest.find('|');
    parts.push_back(rest.substr(0, bar));
    if (bar == std::string_view::npos) break;
    rest.remove_prefix(bar + 1);
  }
  if (parts.size() != 4 && parts.size() != 5) return std::nullopt;
  auto number = [](std::string_view s, long long& out) {
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    // The number must fill the whole part: "443x" stops before the end and is refused, and so is
    // an empty part.
    return ec == std::errc() && end == s.data() + s.size();
  };
  OneClickPin pin;
  pin.host = std::string(parts[0]);
  pin.address = std::string(parts[1]);
  pin.ca_file = std::string(parts[3]);
  long long port = 0;
  if (pin.host.empty() || !is_ip_text(pin.address) || !number(parts[2], port) || port < 1 || port > 65535)
    return std::nullopt;
  pin.port = static_cast<int>(port);
  if (parts.size() == 5) {
    long long ms = 0;
    if (!number(parts[4], ms) || ms < 1) return std::nullopt;
    pin.limit = std::chrono::milliseconds(ms);
  }
  return pin;
}

std::shared_ptr<const OneClickGuard> one_click_guard() {
  std::lock_guard lock(g_guard_mutex);
  if (!g_guard) g_guard = system_one_click_guard();
  return g_guard;
}

// An empty guard restores the default: the next one_click_guard call creates the system guard
// again.
void one_click_guard_set(std::shared_ptr<const OneClickGuard> guard) {
  std::lock_guard lock(g_guard_mutex);
  g_guard = std::move(guard);
}

// Resolves the host once and passes on the addresses only if the guard allows all of them.
// one_click_post connects to this list rather than looking the name up again, so the addresses
// judged are the ones used.
Result<OneClickRoute> one_click_route(std::shared_ptr<const OneClickGuard> guard, const std::string& host) {
  OneClickRoute route;
  // An IPv6 literal stands in brackets in a URL, but the resolver and inet_pton need it bare:
  // "[A]" becomes "A". The length is tested first because front and back need a nonempty string.
  route.host = host.size() >= 2 && host.front() == '[' && host.back() == ']' ? host.substr(1, host.size() - 2) : host;
  route.limit = guard->limit();
  // getaddrinfo cannot be cancelled; a resolver that hangs is abandoned at the limit.
  auto outcome = runtime::run_blocking_until([guard, name = route.host] { return guard->resolve(name); },
                                             runtime::Deadline::after(route.limit), {});
  auto not_found = [&host](std::string_view error) {
    return AppError::msg(i18n::trf("Nie udało się odnaleźć serwera {host} ({error}).",
                                   "Couldn't find the server {host} ({error}).",
                                   {i18n::arg("host", host), i18n::arg("error", error)}));
  };
  if (outcome.status != runtime::WaitResult::Ready) return not_found(curl_easy_strerror(CURLE_OPERATION_TIMEDOUT));
  if (!outcome.value->ok()) return not_found(error_display(outcome.value->error()));
  route.addresses = std::move(*outcome.value).value();
  // With no address the check below would pass without judging anything, so an empty list is
  // refused here.
  if (route.addresses.empty()) return local_network_error();
  // Every answer counts: one private address among public ones is enough for a rebinding trick.
  for (const std::string& a : route.addresses)
    if (!guard->allowed(route.host, a)) return local_network_error();
  route.port = guard->connect_port(route.host);
  route.ca_file = guard->ca_file(route.host);
  return route;
}

// Sends the one-click POST to the route's addresses. The route must come from one_click_route for
// this URL's host, because nothing is judged again here.
Status one_click_post(const OneClickRoute& route, const std::string& url) {
  CurlRequest r;
  if (!r.handle) return AppError::msg("curl_easy_init");
  CURL* h = r.handle;
  // Builds curl's "host:port:address,address" entry, with IPv6 in brackets: host h on port 443
  // with A (IPv4) and B (IPv6) gives "h:443:A,[B]".
  std::string pinned = route.host + ":" + std::to_string(route.port) + ":";
  for (std::size_t i = 0; i < route.addresses.size(); ++i) {
    if (i) pinned += ',';
    pinned += is_ipv6_text(route.addresses[i]) ? "[" + route.addresses[i] + "]" : route.addresses[i];
  }
  // A literal address in the link is connected to as it is (it was the address checked).
  const bool by_name = !is_ip_text(route.host);
  const bool other_port = by_name && route.port != 443;
  if (by_name) r.resolve = curl_slist_append(nullptr, pinned.c_str());
  if (other_port) {
    // Redirects the connection alone: with port 8443 the entry is "h:443:h:8443", and curl then
    // finds the resolve entry above under 8443. The URL's host still decides the certificate
    // check.
    const std::string to = route.host + ":443:" + route.host + ":" + std::to_string(route.port);
    r.connect_to = curl_slist_append(nullptr, to.c_str());
  }
  r.headers = curl_slist_append(nullptr, "Content-Type: application/x-www-form-urlencoded");
  if (!r.headers || (by_name && !r.resolve) || (other_port && !r.connect_to)) return AppError::msg("curl_slist_append");
  char error[CURL_ERROR_SIZE] = {};
  // curl_easy_setopt is variadic, so a value must have exactly the type curl reads: 0L rather than
  // 0, curl_off_t for the large size.
  auto set = [&](CURLoption option, auto value) {
    const CURLcode c = curl_easy_setopt(h, option, value);
    return c == CURLE_OK;
  };
  const long limit_ms = static_cast<long>(route.limit.count());
  // Redirects stay off because their target would be a host the guard has not judged. curl does
  // not copy the POST body; it points at a constant that outlives the request.
  const bool ok = set(CURLOPT_ERRORBUFFER, error) && set(CURLOPT_URL, url.c_str()) &&
                  set(CURLOPT_PROTOCOLS_STR, "https") && set(CURLOPT_FOLLOWLOCATION, 0L) &&
                  // An empty proxy turns off the proxy variables of the environment as well.
                  set(CURLOPT_PROXY, "") && set(CURLOPT_NOSIGNAL, 1L) && set(CURLOPT_TIMEOUT_MS, limit_ms) &&
                  set(CURLOPT_USERAGENT, "Torvelle") && set(CURLOPT_HTTPHEADER, r.headers) &&
                  set(CURLOPT_POST, 1L) && set(CURLOPT_POSTFIELDS, kOneClickBody.data()) &&
                  set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(kOneClickBody.size())) &&
                  set(CURLOPT_SSL_VERIFYPEER, 1L) && set(CURLOPT_SSL_VERIFYHOST, 2L) &&
                  set(CURLOPT_WRITEFUNCTION, &stop_at_body) &&
                  (!r.resolve || set(CURLOPT_RESOLVE, r.resolve)) &&
                  (!r.connect_to || set(CURLOPT_CONNECT_TO, r.connect_to)) &&
                  (route.ca_file.empty() || set(CURLOPT_CAINFO, route.ca_file.c_str()));
  if (!ok) return AppError::msg(error[0] ? error : "curl_easy_setopt");
  const CURLcode code = curl_easy_perform(h);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  // stop_at_body makes curl end with CURLE_WRITE_ERROR as soon as a body arrives. With a status
  // already received that counts as an answer; with status 0 it is a failure like the others.
  if (code != CURLE_OK && !(code == CURLE_WRITE_ERROR && status != 0))
    return no_answer(error[0] ? error : curl_easy_strerror(code));
  // A redirect counts as accepted though it is not followed: 302 succeeds, 404 is a rejection.
  if (status < 200 || status > 399)
    return AppError::msg(i18n::trf("Serwer wypisu odrzucił prośbę (kod {code}).",
                                   "The unsubscribe server rejected the request (code {code}).",
                                   {i18n::arg("code", std::to_string(status))}));
  return {};
}

// The send function holds a reference to the store, so the result must not outlive it. The guard
// is fixed here, while the password is read only when a mail is sent.
RunDeps run_deps_default(store::Store& store) {
  RunDeps deps;
  deps.guard = one_click_guard();
  deps.send = [&store](const outbox::SendInput& input) -> Status {
    const std::string password = TV_TRY(imap::keychain_password_get(input.account_id));
    TV_TRY(outbox::send_direct(store, input, password));
    return {};
  };
  return deps;
}

// Runs the option if it still matches the method the caller chose. A failed request or mail
// returns before the insert, so the sender's earlier record stays as it was.
Result<Json> unsubscribe_run_with(store::Store& store, std::int64_t message_id, const std::string& method,
                                  const RunDeps& deps) {
  std::uint64_t generation = 0;
  UnsubscribeSource source;
  {
    auto g = TV_TRY(store::store_lock(store));
    generation = g.generation();
    source = TV_TRY(unsubscribe_source_load(g.conn(), message_id));
  }
  std::optional<UnsubscribeOption> option;
  if (source.stored) option = parse_unsubscribe_option(source.stored->first, source.stored->second);
  if (!option)
    return msg_error("Ta wiadomość nie podaje sposobu wypisania.", "This message doesn't offer a way to unsubscribe.");
  const std::string chosen(option_method(*option));
  // The option is read afresh from the store, so a method picked from an older view is refused
  // instead of running a different one.
  if (chosen != method)
    return msg_error("Sposób wypisania się zmienił. Otwórz wiadomość ponownie.",
                     "The unsubscribe method has changed. Open the message again.");

  if (const auto* o = std::get_if<OneClick>(&*option)) {
    const OneClickRoute route = TV_TRY(one_click_route(deps.guard, o->url.host));
    TV_TRY(one_click_post(route, o->url.text));
  } else if (const auto* m = std::get_if<Mailto>(&*option)) {
    const outbox::SendInput input = TV_TRY(mailto_input(source.account_id, *m));
    TV_TRY(deps.send(input));
  }

  const std::string target = entry_target(*option);
  const std::int64_t at = runtime::clock().unix_seconds();
  {
    auto g = TV_TRY(store::store_relock(store, generation));
    // One row per sender: unsubscribing again overwrites the time, method and target.
    TV_TRY(store::execute(g.conn(),
                          "INSERT INTO unsubscribed (sender, at, method, target) VALUES (?1, ?2, ?3, ?4) "
                          "ON CONFLICT(sender) DO UPDATE SET at = excluded.at, method = excluded.method, "
                          "target = excluded.target",
                          source.sender, at, chosen, target));
  }
  Json out = Json::object();
  out["sender"] = source.sender;
  out["at"] = at;
  out["method"] = chosen;
  out["target"] = target;
  // Nothing has been requested for a web option; the caller gets the address to open.
  if (std::holds_alternative<Web>(*option)) out["openUrl"] = target;
  return out;
}

Result<Json> unsubscribe_run(App& app, store::Store& store, std::int64_t message_id, std::string method) {
  Json entry = TV_TRY(unsubscribe_run_with(store, message_id, method, run_deps_default(store)));
  // Of the three methods only this one sends a mail. The line is reached only after success, when
  // the method equals the one that ran.
  if (method == "mailto") emit_mail_changed(app);
  return entry;
}

}  // namespace torvelle::unsubscribe
