// imap_connect: TCP, the security mode, the greeting and LOGIN under one deadline.
#include <algorithm>
#include <chrono>
#include <optional>

#include "i18n/i18n.h"
#include "imap/imap_session.h"
#include "runtime/deadline.h"

namespace torvelle::imap {
namespace {

constexpr auto kConnectTimeout = std::chrono::seconds(20);

AppError timeout_error() {
  return msg_error("serwer nie odpowiada (przekroczony czas połączenia)",
                   "the server is not responding (connection timed out)");
}

AppError security_error(std::string_view value) {
  return AppError::msg(i18n::trf("nieznany rodzaj zabezpieczenia: {other}", "unknown security type: {other}",
                                 {i18n::arg("other", value)}));
}

AppError login_disabled_error() {
  return msg_error(
      "serwer nie pozwala logować się hasłem przez to połączenie (LOGINDISABLED); wybierz zabezpieczenie TLS lub STARTTLS",
      "the server does not allow a password login on this connection (LOGINDISABLED); choose TLS or STARTTLS security");
}

// The greeting is read before any command: its failures are connection (Io) errors.
AppError greeting_error(const AppError& e) {
  if (e.kind() != ErrorKind::Imap) return AppError::io(e.detail().empty() ? "Other" : e.detail(), e.text());
  switch (e.imap_kind()) {
    case ImapErrorKind::ConnectionLost: return AppError::io("UnexpectedEof", e.text());
    case ImapErrorKind::Parse: return AppError::io("InvalidData", e.text());
    default: return AppError::io("Other", e.text());
  }
}

bool has_atom_ignoring_case(const std::vector<std::string>& atoms, std::string_view word) {
  return std::any_of(atoms.begin(), atoms.end(), [&](const std::string& a) {
    return a.size() == word.size() && std::equal(a.begin(), a.end(), word.begin(), [](char x, char y) {
             auto up = [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; };
             return up(x) == up(y);
           });
  });
}

// Capabilities a greeting announced in its response code, if it carried any.
std::optional<std::vector<std::string>> greeting_capabilities(const ImapResponse& greeting) {
  if (greeting.code.empty() || !greeting.code.front().is_atom("CAPABILITY")) return std::nullopt;
  std::vector<std::string> atoms;
  for (std::size_t i = 1; i < greeting.code.size(); ++i)
    if (greeting.code[i].is_text()) atoms.push_back(greeting.code[i].text);
  return atoms;
}

// Greeting, STARTTLS and its completion on the plain stream, then the handshake.
Result<std::unique_ptr<ImapStream>> upgrade_with_starttls(const std::string& host, std::unique_ptr<TcpStream> tcp) {
  ImapClient plain(std::move(tcp));
  if (auto greeting = plain.read_response(); !greeting) return greeting_error(greeting.error());
  std::string tag = TV_TRY(imap_run_command(plain, "STARTTLS"));
  ImapResponse done = TV_TRY(imap_read_completion(plain, tag));
  TV_TRY(imap_completion_ok(done));
  // Whatever the reader already holds past the OK came before the handshake, in the clear: an
  // attacker's injected answers. It is thrown away with the plain client, so nothing of it is
  // ever read as if it came over TLS; bytes still in the socket only spoil the handshake.
  // The stream given to `plain` above is this TcpStream.
  std::unique_ptr<TcpStream> back(static_cast<TcpStream*>(plain.release_stream().release()));
  return imap_tls_connect(host, std::move(back));
}

Result<std::unique_ptr<ImapClient>> connect_and_login(const ImapSettings& s, std::string_view password,
                                                      const runtime::Deadline& deadline, std::stop_token stop) {
  // A line break cannot be quoted: refuse before anything reaches the server.
  std::string user = TV_TRY(imap_quote(s.username));
  std::string pass = TV_TRY(imap_quote(password));

  auto tcp = TV_TRY(tcp_connect(s.imap_host, s.imap_port, deadline, std::move(stop)));
  std::unique_ptr<ImapStream> stream;
  bool greeting_follows = true;
  if (s.imap_security == "tls") {
    stream = TV_TRY(imap_tls_connect(s.imap_host, std::move(tcp)));
  } else if (s.imap_security == "starttls") {
    stream = TV_TRY(upgrade_with_starttls(s.imap_host, std::move(tcp)));
    greeting_follows = false;  // no greeting after the upgrade
  } else if (s.imap_security == "none") {
    stream = std::move(tcp);
  } else {
    return security_error(s.imap_security);
  }

  auto client = std::make_unique<ImapClient>(std::move(stream));
  std::optional<std::vector<std::string>> announced;
  if (greeting_follows) {
    auto greeting = client->read_response();
    if (!greeting) return greeting_error(greeting.error());
    announced = greeting_capabilities(*greeting);
  }
  // On an unencrypted connection the password would cross the network in the clear; a server
  // that forbids that says LOGINDISABLED, and then the password is not sent at all.
  if (s.imap_security == "none" && !announced) announced = TV_TRY(imap_capability_atoms(*client));
  if (announced && has_atom_ignoring_case(*announced, "LOGINDISABLED")) return login_disabled_error();

  std::string command = "LOGIN ";
  command += user;
  command += ' ';
  command += pass;
  std::string tag = TV_TRY(imap_run_command(*client, command));
  ImapResponse done = TV_TRY(imap_read_completion(*client, tag));
  TV_TRY(imap_completion_ok(done));
  return client;
}

}  // namespace

Result<ImapSession> imap_connect(const ImapSettings& settings, std::string_view password, std::int64_t account_id,
                                 std::stop_token stop) {
  // One deadline for every wait from the name lookup to the LOGIN answer.
  const auto deadline = runtime::Deadline::after(kConnectTimeout);
  auto unit = connect_and_login(settings, password, deadline, stop);
  // A stop is the owner's decision, not a failure of the server: it is not recorded.
  if (stop.stop_requested()) return interrupted_error();
  if (unit && !deadline.expired()) {
    std::unique_ptr<ImapClient> client = std::move(unit).value();
    client->set_deadline(runtime::Deadline::never());
    return ImapSession(std::move(client), account_id);
  }
  AppError error = deadline.expired() ? timeout_error() : std::move(unit).error();
  diag::diag_log_event(diag::kKindImapConnect, error_display(error));
  return error;
}

}  // namespace torvelle::imap
