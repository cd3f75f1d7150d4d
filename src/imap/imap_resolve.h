// The name lookup behind tcp_connect: the system resolver unless a test installs another with
// ScopedImapResolver (to give a fixed address order, or a lookup that never returns).
// Resolvers run on a helper thread and must be callable from any thread.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "lib/error.h"

namespace torvelle::imap {

struct ResolvedAddress {
  sockaddr_storage addr{};
  socklen_t len = 0;
};

using ImapResolver =
    std::function<Result<std::vector<ResolvedAddress>>(const std::string& host, std::uint16_t port)>;

// getaddrinfo for TCP, addresses in the order it returns them.
Result<std::vector<ResolvedAddress>> system_resolve(const std::string& host, std::uint16_t port);

// A numeric address (IPv4 or IPv6) with a port; false when `ip` is not a literal.
bool address_from_literal(const std::string& ip, std::uint16_t port, ResolvedAddress& out);

class ScopedImapResolver {
 public:
  explicit ScopedImapResolver(ImapResolver resolver);
  ~ScopedImapResolver();
  ScopedImapResolver(const ScopedImapResolver&) = delete;
  ScopedImapResolver& operator=(const ScopedImapResolver&) = delete;

 private:
  ImapResolver previous_;
};

// The resolver in use now (a copy, so a test may swap it while a lookup runs).
ImapResolver current_resolver();

}  // namespace torvelle::imap
