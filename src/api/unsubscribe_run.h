// Carrying out the way to unsubscribe that a message offers: the one-click POST, the mail to the
// list's address, or handing a web link back for the browser; then remembering the sender.
//
// The one-click request is the only place where the program itself visits an address taken from
// a mail header, so the link's host is resolved here, every answer is checked, and the HTTP
// client is pinned to exactly those checked addresses (it looks nothing up again, so a second
// answer of the name server cannot swap in a private address). The resolver, the check, the
// trust store and the time limit sit behind one OneClickGuard; the program uses the system's
// (system resolver, public addresses only, system CAs, 20 s). A guard is immutable once made and
// shared between threads. The process-wide guard is replaced only by the headless test program.
//
// The Store lock is taken only for the two database steps, never across resolving, the request
// or sending. Any thread; the resolution runs on a blocking worker.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/error.h"
#include "lib/json_fwd.h"
#include "outbox/send_input.h"

namespace torvelle {
struct App;
}
namespace torvelle::store {
class Store;
}

namespace torvelle::unsubscribe {

class OneClickGuard {
 public:
  virtual ~OneClickGuard() = default;
  // The textual addresses of `host` in the resolver's order; the error carries the resolver's
  // own text. Called on a blocking worker that may be abandoned.
  virtual Result<std::vector<std::string>> resolve(const std::string& host) const = 0;
  // May the request connect to this address that `host` resolved to?
  virtual bool allowed(const std::string& host, const std::string& address) const = 0;
  // The port to connect to; the link's own port is always 443.
  virtual int connect_port(const std::string& host) const = 0;
  // A CA file to trust instead of the system's store; empty for the system's.
  virtual std::string ca_file(const std::string& host) const = 0;
  // The limit on the resolution and, again, on the whole request.
  virtual std::chrono::milliseconds limit() const = 0;
};

// The system resolver, public addresses only, the system's CAs, 20 seconds.
class SystemOneClickGuard : public OneClickGuard {
 public:
  Result<std::vector<std::string>> resolve(const std::string& host) const override;
  bool allowed(const std::string& host, const std::string& address) const override;
  int connect_port(const std::string& host) const override;
  std::string ca_file(const std::string& host) const override;
  std::chrono::milliseconds limit() const override;
};
std::shared_ptr<const OneClickGuard> system_one_click_guard();

// One host answered by one loopback address, port and CA file, under a shorter limit; every
// other host as the system guard has it.
struct OneClickPin {
  std::string host;
  std::string address;
  int port = 443;
  std::string ca_file;
  std::chrono::milliseconds limit{20000};
};
std::shared_ptr<const OneClickGuard> pinned_one_click_guard(OneClickPin pin);
// Reads "host|address|port|CA-file[|limit-ms]"; none when the text is malformed.
std::optional<OneClickPin> one_click_pin_parse(std::string_view text);

std::shared_ptr<const OneClickGuard> one_click_guard();
void one_click_guard_set(std::shared_ptr<const OneClickGuard> guard);

// Where the request may go: the checked addresses and how to connect.
struct OneClickRoute {
  std::string host;  // as the link names it, without IPv6 brackets
  std::vector<std::string> addresses;
  int port = 443;
  std::string ca_file;
  std::chrono::milliseconds limit{20000};
};
// Resolves and checks; fails with the not-found or the local-network message.
Result<OneClickRoute> one_click_route(std::shared_ptr<const OneClickGuard> guard, const std::string& host);
// The POST itself; fails with the didn't-respond or the rejected message.
Status one_click_post(const OneClickRoute& route, const std::string& url);

struct RunDeps {
  std::shared_ptr<const OneClickGuard> guard;
  // Sends the unsubscribe mail at once (the account's SMTP server, the copy to Sent).
  std::function<Status(const outbox::SendInput& input)> send;
};
RunDeps run_deps_default(store::Store& store);

// Everything but the event; the UnsubscribedEntry of the recorded row.
Result<Json> unsubscribe_run_with(store::Store& store, std::int64_t message_id, const std::string& method,
                                  const RunDeps& deps);
// The command: "mail-changed" follows a sent mail.
Result<Json> unsubscribe_run(App& app, store::Store& store, std::int64_t message_id, std::string method);

}  // namespace torvelle::unsubscribe
