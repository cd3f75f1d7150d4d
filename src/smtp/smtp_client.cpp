/*
 * Delivers one message in a single blocking SMTP conversation. smtp_deliver_detailed checks the
 * security mode and the envelope, connects, and passes a Connection to transfer, which runs the
 * commands in their fixed order. Each reply goes through smtp_reply_parse, working on a buffer
 * that keeps bytes not yet used. Progress belongs to the caller of transfer, so it still tells
 * after an error whether the message had been written. Loading the account is a separate step that
 * must come first, and the only one here that takes the Store lock.
 */
#include "smtp/smtp_client.h"

#include <unistd.h>

#include <chrono>
#include <climits>
#include <memory>
#include <tuple>

#include "i18n/i18n.h"
#include "imap/imap_stream.h"
#include "lib/base64.h"
#include "lib/unicode.h"
#include "runtime/deadline.h"
#include "store/store.h"

namespace torvelle::smtp {
namespace {

constexpr auto kStepLimit = std::chrono::seconds(60);
constexpr std::size_t kMaxReplyBytes = 64 * 1024;
constexpr std::size_t kMaxReplyLines = 512;

std::string trim(std::string_view s) { return std::string(unicode::trim(s)); }

// One connection's bytes: the stream (plain, then perhaps TLS) and what was read but not used.
class Connection {
 public:
  explicit Connection(std::unique_ptr<imap::TcpStream> tcp) : tcp_(std::move(tcp)) {}
  explicit Connection(std::unique_ptr<imap::ImapStream> tls) : tls_(std::move(tls)) {}

  // The TLS stream wins once it exists; after upgrade tcp_ has been handed over and must not be
  // used.
  imap::ImapStream& stream() { return tls_ ? *tls_ : static_cast<imap::ImapStream&>(*tcp_); }

  void step() { stream().set_deadline(runtime::Deadline::after(kStepLimit)); }

  Status write(std::string_view bytes) {
    step();
    return stream().write_all(bytes);
  }

  Result<SmtpReply> reply() {
    // One deadline covers all reads of this reply, so a server that sends a few bytes at a time
    // cannot stretch the limit.
    step();
    for (;;) {
      // Parsing comes before reading because an earlier read may already have brought this reply;
      // reading first could wait for bytes that never come.
      auto parsed = TV_TRY(smtp_reply_parse(buffer_));
      if (parsed) return std::move(*parsed);
      char chunk[4096];
      std::size_t n = TV_TRY(stream().read_some(chunk, sizeof chunk));
      if (n == 0) return AppError::io("ConnectionAborted", "the server closed the connection");
      buffer_.append(chunk, n);
    }
  }

  // STARTTLS: whatever came after the 220 arrived in the clear before the handshake, so it is
  // dropped rather than read as if it came over TLS.
  Status upgrade(std::string_view host) {
    buffer_.clear();
    // The handshake runs on the TCP stream, so its limit is set there before the stream is handed
    // over.
    tcp_->set_deadline(runtime::Deadline::after(kStepLimit));
    tls_ = TV_TRY(imap::imap_tls_connect(host, std::move(tcp_)));
    return {};
  }

 private:
  std::unique_ptr<imap::TcpStream> tcp_;
  std::unique_ptr<imap::ImapStream> tls_;
  std::string buffer_;
};

AppError refused(std::string_view what, const SmtpReply& r) {
  return AppError::msg(std::string(what) + ": " + std::to_string(r.code) + " " + r.text);
}

// Both bounds are inclusive. A reply outside them becomes an error carrying the server's code and
// text.
Result<SmtpReply> expect(Connection& c, std::string_view what, int lo, int hi) {
  SmtpReply r = TV_TRY(c.reply());
  if (r.code < lo || r.code > hi) return refused(what, r);
  return r;
}

// The default range takes 251 as well as 250, since a server may answer RCPT with 251 when it will
// forward the mail.
Result<SmtpReply> command(Connection& c, std::string_view line, std::string_view what, int lo = 250, int hi = 259) {
  TV_TRY(c.write(std::string(line) + "\r\n"));
  return expect(c, what, lo, hi);
}

struct Extensions {
  bool starttls = false;
  bool auth = false;
  bool plain = false;
  bool login = false;
};

// Changes ASCII letters only, so the result does not depend on the process locale.
std::string upper(std::string_view s) {
  std::string out(s);
  for (char& ch : out)
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  return out;
}

Extensions extensions_of(const SmtpReply& ehlo) {
  Extensions e;
  // The first line is the greeting of the server; the keywords follow.
  for (std::size_t i = 1; i < ehlo.lines.size(); ++i) {
    std::string line = upper(ehlo.lines[i]);
    if (line == "STARTTLS") e.starttls = true;
    // The character after AUTH is checked so that a longer keyword does not match; the
    // "AUTH=LOGIN" spelling is accepted too.
    if (line.rfind("AUTH", 0) == 0 && (line.size() == 4 || line[4] == ' ' || line[4] == '=')) {
      e.auth = true;
      std::size_t pos = 5;
      // For "AUTH PLAIN LOGIN" the scan starts at 5, takes PLAIN up to 10, then LOGIN from 11. A
      // bare "AUTH" leaves both mechanisms false, and authenticate then fails.
      while (pos < line.size()) {
        std::size_t end = line.find(' ', pos);
        if (end == std::string::npos) end = line.size();
        std::string_view mech = std::string_view(line).substr(pos, end - pos);
        if (mech == "PLAIN") e.plain = true;
        if (mech == "LOGIN") e.login = true;
        pos = end + 1;
      }
    }
  }
  return e;
}

Result<Extensions> ehlo(Connection& c, const std::string& name) {
  SmtpReply r = TV_TRY(command(c, "EHLO " + name, "EHLO refused"));
  return extensions_of(r);
}

// The login; our own lines never enter an error text (they carry the password).
Status authenticate(Connection& c, const Extensions& ext, std::string_view user, std::string_view password) {
  if (ext.plain) {
    // The token is NUL, user, NUL, password. Nothing stands before the first NUL, which leaves the
    // authorization identity empty; user "ann" with password "pw" gives 7 bytes before base64.
    std::string token;
    token += '\0';
    token += user;
    token += '\0';
    token += password;
    TV_TRY(c.write("AUTH PLAIN " + base64_encode(token) + "\r\n"));
    SmtpReply r = TV_TRY(c.reply());
    if (r.code == 334) {  // a server that wants the initial response on its own line
      // A lone "*" cancels the exchange. The answer to it is ignored, and the error reports the
      // 334 itself.
      TV_TRY(c.write("*\r\n"));
      (void)c.reply();
      return refused("login refused", r);
    }
    if (r.code != 235) return refused("login refused", r);
    return {};
  }
  if (ext.login) {
    // The server prompts with 334 twice, first for the user and then for the password; the text of
    // the prompts is not looked at.
    TV_TRY(c.write("AUTH LOGIN\r\n"));
    SmtpReply r = TV_TRY(c.reply());
    if (r.code != 334) return refused("login refused", r);
    TV_TRY(c.write(base64_encode(user) + "\r\n"));
    r = TV_TRY(c.reply());
    if (r.code != 334) return refused("login refused", r);
    TV_TRY(c.write(base64_encode(password) + "\r\n"));
    r = TV_TRY(c.reply());
    if (r.code != 235) return refused("login refused", r);
    return {};
  }
  return AppError::msg("the server offers no login mechanism we support (PLAIN, LOGIN)");
}

struct Progress {
  bool data_ended = false;
};

Status transfer(Connection& c, const SmtpAccount& account, const std::string& host, std::string_view user,
                std::string_view password, const SmtpEnvelope& envelope, std::string_view raw, Progress& progress) {
  // In SMTP the server speaks first, so the greeting is taken before anything is written;
  // otherwise it would be read as the reply to EHLO.
  TV_TRY(expect(c, "greeting refused", 220, 220));
  const std::string name = smtp_client_name();
  Extensions ext = TV_TRY(ehlo(c, name));
  if (account.smtp_security == "starttls") {
    if (!ext.starttls) return AppError::msg("the server does not offer STARTTLS");
    TV_TRY(command(c, "STARTTLS", "STARTTLS refused", 220, 220));
    TV_TRY(c.upgrade(host));
    // What was announced before TLS no longer counts, and many servers offer AUTH only after it,
    // so the extensions are asked for again and replaced whole.
    ext = TV_TRY(ehlo(c, name));
  }
  if (ext.auth) TV_TRY(authenticate(c, ext, user, password));
  TV_TRY(command(c, "MAIL FROM:<" + envelope.from + ">", "sender refused"));
  // One refused recipient ends the delivery before DATA, so none of the others gets the message
  // either.
  for (const std::string& to : envelope.to) TV_TRY(command(c, "RCPT TO:<" + to + ">", "recipient refused"));
  TV_TRY(command(c, "DATA", "DATA refused", 354, 354));
  std::string body = smtp_dot_stuff(raw);
  TV_TRY(c.write(body));
  // Set between the write and the reply: a connection lost while waiting does not tell whether the
  // server took the message. A refusal after this point counts as ended too.
  progress.data_ended = true;
  TV_TRY(expect(c, "message refused", 250, 259));
  // Accepted: the goodbye is a courtesy, and its failure changes nothing.
  if (c.write("QUIT\r\n")) (void)c.reply();
  return {};
}

AppError sending_failed(const std::string& host, const AppError& e) {
  return AppError::msg(i18n::trf("wysyłka nie powiodła się ({host}): {error}", "sending failed ({host}): {error}",
                                 {i18n::arg("host", host), i18n::arg("error", error_display(e))}));
}

}  // namespace

Result<SmtpAccount> smtp_account_load(store::Store& store, std::int64_t account_id) {
  // The guard lives until the return, so the IMAP settings below are read under the same lock as
  // the account row.
  auto guard = TV_TRY(store::store_lock(store));
  using Row = std::tuple<std::string, std::string, std::string, std::int64_t, std::string, std::int64_t,
                         std::optional<std::string>>;
  // The subquery prefers the primary Sent folder, then the lowest id. Without a selectable one it
  // yields NULL, and sent_folder stays empty.
  auto row = TV_TRY(store::query_optional<Row>(
      guard.conn(),
      "SELECT name, email, smtp_host, smtp_port, smtp_security, save_sent, "
      "(SELECT path FROM folders f WHERE f.account_id = accounts.id AND f.role = 'sent' AND f.selectable = 1 "
      "ORDER BY f.role_primary DESC, f.id LIMIT 1) FROM accounts WHERE id = ?1",
      account_id));
  if (!row) return msg_error("nie ma takiego konta", "no such account");
  SmtpAccount a;
  a.id = account_id;
  std::int64_t port = 0, save = 0;
  std::tie(a.name, a.email, a.smtp_host, port, a.smtp_security, save, a.sent_folder) = std::move(*row);
  // Checked before narrowing to 16 bits, where 65536 would turn into port 0.
  if (port < 0 || port > 65535) return AppError::db(AppError::kWrongType, "smtp_port out of range");
  a.smtp_port = static_cast<std::uint16_t>(port);
  a.save_sent = save != 0;
  a.imap = TV_TRY(imap::account_imap_settings_get(guard.conn(), account_id));
  return a;
}

bool smtp_client_name_usable(std::string_view name) {
  if (name.empty() || name.size() > 255) return false;
  for (char ch : name) {
    auto u = static_cast<unsigned char>(ch);
    if (u <= 0x20 || u >= 0x7f || ch == '<' || ch == '>') return false;
  }
  return true;
}

std::string smtp_client_name() {
  char buf[HOST_NAME_MAX + 1] = {};
  // The last byte of the zeroed buffer is kept back, so the name is terminated even if it gets
  // cut.
  if (gethostname(buf, sizeof buf - 1) == 0) {
    std::string name(buf);
    if (smtp_client_name_usable(name)) return name;
  }
  // An address literal is valid in EHLO where a domain is not available, so a host name such as
  // "my pc" does not stop the sending.
  return "[127.0.0.1]";
}

// An empty address passes, which the null sender needs; recipients are tested for emptiness by the
// caller.
bool smtp_argument_ok(std::string_view address) {
  for (char ch : address) {
    if (ch == '\r' || ch == '\n' || ch == '\0' || ch == ' ' || ch == '<' || ch == '>') return false;
  }
  return true;
}

// "a\n.b" becomes "a\r\n..b\r\n.\r\n": the LF gains its CR, the leading dot is doubled, the last
// line is ended and the marker follows. An existing CR LF passes unchanged, and empty input gives
// the marker alone.
std::string smtp_dot_stuff(std::string_view raw) {
  std::string out;
  out.reserve(raw.size() + raw.size() / 64 + 8);
  bool line_start = true;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    char ch = raw[i];
    if (line_start && ch == '.') out += '.';
    if (ch == '\n' && (i == 0 || raw[i - 1] != '\r')) out += '\r';
    if (ch == '\r' && (i + 1 >= raw.size() || raw[i + 1] != '\n')) {
      out += "\r\n";  // a bare CR cannot travel alone in DATA
      line_start = true;
      continue;
    }
    out += ch;
    line_start = ch == '\n';
  }
  // The marker counts only on a line of its own; glued to an unfinished last line it would be
  // message text, and the server would keep waiting.
  if (!line_start) out += "\r\n";
  out += ".\r\n";
  return out;
}

// Nothing is removed until the last line has arrived, so each call starts again at the front.
// "250-a\r\n250 b\r\n" gives code 250, text "a b" and the lines "a" and "b".
Result<std::optional<SmtpReply>> smtp_reply_parse(std::string& buffer) {
  SmtpReply r;
  std::size_t pos = 0;
  for (;;) {
    std::size_t eol = buffer.find('\n', pos);
    if (eol == std::string::npos) {
      // Bounds a reply whose end has not come, which would otherwise let the buffer grow without
      // limit; the check below covers a long one whose lines are complete.
      if (buffer.size() > kMaxReplyBytes) return AppError::msg("the server's reply is too long");
      return std::optional<SmtpReply>();
    }
    if (eol > kMaxReplyBytes) return AppError::msg("the server's reply is too long");
    std::string_view line = std::string_view(buffer).substr(pos, eol - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() < 3 || line[0] < '2' || line[0] > '5' || line[1] < '0' || line[1] > '9' || line[2] < '0' ||
        line[2] > '9' || (line.size() > 3 && line[3] != ' ' && line[3] != '-')) {
      return AppError::msg("the server's reply cannot be read");
    }
    int code = (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
    // Every line of a reply must repeat the same code; a change means the lines do not belong
    // together.
    if (!r.lines.empty() && code != r.code) return AppError::msg("the server's reply cannot be read");
    r.code = code;
    // Copied out of the buffer, because the erase below invalidates views into it.
    std::string text(line.size() > 4 ? line.substr(4) : std::string_view());
    // This text ends up in error messages, so control characters become blanks.
    for (char& ch : text) {
      auto u = static_cast<unsigned char>(ch);
      if (u < 0x20 || u == 0x7f) ch = ' ';
    }
    if (!r.text.empty() && !text.empty()) r.text += ' ';
    r.text += text;
    r.lines.push_back(std::move(text));
    if (r.lines.size() > kMaxReplyLines) return AppError::msg("the server's reply is too long");
    pos = eol + 1;
    // A hyphen after the code announces another line; a blank or a bare code ends the reply. Bytes
    // after it stay in the buffer for the next call.
    if (line.size() == 3 || line[3] == ' ') {
      buffer.erase(0, pos);
      return std::optional<SmtpReply>(std::move(r));
    }
  }
}

std::optional<SmtpFailure> smtp_deliver_detailed(const SmtpAccount& account, std::string_view username,
                                                 std::string_view password, const SmtpEnvelope& envelope,
                                                 std::string_view raw, std::stop_token stop) {
  const std::string host = trim(account.smtp_host);
  const std::string& sec = account.smtp_security;
  // Unknown values must stop here, since the code below starts in plain TCP for whatever is not
  // "tls".
  if (sec != "none" && sec != "tls" && sec != "starttls") {
    return SmtpFailure{AppError::msg(i18n::trf("nieznany rodzaj zabezpieczenia: {other}",
                                               "unknown security type: {other}", {i18n::arg("other", sec)})),
                       false};
  }
  if (sec != "none" && host.empty()) {
    return SmtpFailure{
        AppError::msg(i18n::trf("szyfrowanie połączenia SMTP: {error}", "SMTP secure connection: {error}",
                                {i18n::arg("error", std::string("no server name"))})),
        false};
  }
  // Arguments are checked before anything reaches the server: a line break in an address
  // would otherwise write a command of its own.
  bool args_ok = smtp_argument_ok(envelope.from) && !envelope.to.empty();
  for (const auto& to : envelope.to) args_ok = args_ok && !to.empty() && smtp_argument_ok(to);
  if (!args_ok) {
    return SmtpFailure{sending_failed(host, AppError::msg("an envelope address cannot be written")), false};
  }

  auto tcp = imap::tcp_connect(host, account.smtp_port, runtime::Deadline::after(kStepLimit), stop);
  if (!tcp) return SmtpFailure{sending_failed(host, tcp.error()), false};
  std::unique_ptr<imap::TcpStream> plain = std::move(*tcp);
  Progress progress;
  Status done;
  if (sec == "tls") {
    // The handshake gets a fresh limit rather than what connecting left over.
    plain->set_deadline(runtime::Deadline::after(kStepLimit));
    auto tls = imap::imap_tls_connect(host, std::move(plain));
    if (!tls) return SmtpFailure{sending_failed(host, tls.error()), false};
    Connection c(std::move(*tls));
    done = transfer(c, account, host, username, password, envelope, raw, progress);
  } else {
    Connection c(std::move(plain));
    done = transfer(c, account, host, username, password, envelope, raw, progress);
  }
  if (!done) return SmtpFailure{sending_failed(host, done.error()), progress.data_ended};
  return std::nullopt;
}

Result<void> smtp_deliver(const SmtpAccount& account, std::string_view username, std::string_view password,
                          const SmtpEnvelope& envelope, std::string_view raw, std::stop_token stop) {
  // Drops data_ended, so a caller that may try again needs the detailed form.
  if (auto failed = smtp_deliver_detailed(account, username, password, envelope, raw, std::move(stop))) {
    return std::move(failed->error);
  }
  return {};
}

}  // namespace torvelle::smtp
