// SmtpServer: a throwaway SMTP server on 127.0.0.1 (Debian's aiosmtpd, run by /usr/bin/python3
// with a small handler script the fixture writes into its temporary directory). Every message
// it accepts is stored as files before the server answers 250 to the end of DATA, so once a
// client has seen that answer, messages() returns the message. The constructor returns once the
// server listens, or throws std::runtime_error with the server's output; the destructor kills
// it and removes the directory. Options: AUTH PLAIN and LOGIN with one fixed login (required
// before MAIL when set), STARTTLS or implicit TLS with a certificate from the process's test CA
// (test_certs.h). Any thread may call messages().
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/temp_dir.h"

namespace torvelle::test {

enum class SmtpSecurity {
  None,      // plain text only, no STARTTLS offered
  StartTls,  // plain text, STARTTLS offered (not required)
  Tls,       // TLS from the first byte
};

struct SmtpLogin {
  std::string user;
  std::string password;
};

// Where the server stops answering: after the final dot (no reply, nothing stored), or at QUIT
// (after the 250 of the message), or drop the connection at QUIT without a reply.
enum class SmtpStall { None, Data, Quit, QuitDrop };

struct SmtpOptions {
  SmtpSecurity security = SmtpSecurity::None;
  // When set, AUTH PLAIN and AUTH LOGIN are offered (also without TLS) and required before MAIL.
  std::optional<SmtpLogin> login;
  // Names in the server certificate; {"other.invalid"} makes host-name checks fail.
  std::vector<std::string> certificate_names{"localhost", "127.0.0.1"};
  // RCPT TO of these addresses is answered 550.
  std::vector<std::string> refuse_rcpt;
  // MAIL FROM:<> is answered 550.
  bool refuse_null_sender = false;
  // The server closes the connection after the 354 of DATA, inside the message.
  bool close_in_data = false;
  SmtpStall stall = SmtpStall::None;
  // The final dot is answered 554 (nothing stored).
  bool refuse_data = false;
  // AUTH is announced (and accepted) only once the session is encrypted.
  bool auth_after_starttls = false;
  // The AUTH mechanisms offered, of PLAIN and LOGIN.
  std::vector<std::string> mechanisms{"PLAIN", "LOGIN"};
};

struct ReceivedMail {
  std::string mail_from;  // "" for the null sender (MAIL FROM:<>)
  std::vector<std::string> rcpt_tos;
  std::string data;        // the message as received: dot-unstuffed, CR LF kept, final "." gone
  std::string auth_user;   // the login used, "" without AUTH
  bool tls = false;        // whether the session was encrypted
};

class SmtpServer {
 public:
  explicit SmtpServer(SmtpOptions options = {});
  ~SmtpServer();
  SmtpServer(const SmtpServer&) = delete;
  SmtpServer& operator=(const SmtpServer&) = delete;

  std::uint16_t port() const { return port_; }
  const std::filesystem::path& ca_file() const;
  // Every accepted message so far, in the order received.
  std::vector<ReceivedMail> messages() const;
  // Every command received so far, all sessions in order: "EHLO name", "STARTTLS",
  // "AUTH PLAIN" (mechanism only), "MAIL FROM:<a>", "RCPT TO:<b>", "DATA", "QUIT".
  std::vector<std::string> commands() const;
  // The server's own output (errors, tracebacks) for failure messages.
  std::string log() const;

 private:
  SmtpOptions options_;
  TempDir dir_;
  std::uint16_t port_ = 0;
  ServerProcess process_;
};

}  // namespace torvelle::test
