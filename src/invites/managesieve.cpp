/*
 * Speaks ManageSieve to a filter server to install or remove the vacation script within one
 * connection. managesieve_apply connects, switches to TLS if configured, logs in and logs out, and
 * exchange does the script work in between. Beneath them SieveReader buffers stream bytes,
 * read_response gathers lines and literals into token lists up to the closing OK, NO or BYE, and
 * parse_capabilities and script_entries interpret those lists. Session holds the stream, its
 * reader and the current deadline. Replies carry no link to their command here, so each one must
 * be read before the next command is sent.
 */
#include "invites/managesieve.h"

#include <algorithm>

#include "i18n/i18n.h"
#include "invites/sieve_script.h"
#include "lib/base64.h"
#include "lib/unicode.h"

namespace torvelle::invites {

namespace {

AppError closed_error() {
  return AppError::msg(i18n::tr("serwer filtrów zamknął połączenie", "the filter server closed the connection"));
}
AppError too_long_error() {
  return AppError::msg(
      i18n::tr("serwer filtrów przysłał za długą odpowiedź", "the filter server sent a reply that is too long"));
}
AppError silent_error() {
  return AppError::msg(i18n::tr("serwer filtrów nie odpowiada", "the filter server is not responding"));
}
AppError refused_error(std::string_view what, std::string_view text) {
  return AppError::msg(i18n::trf("serwer filtrów odmówił ({what}): {text}", "the filter server refused ({what}): {text}",
                                 {i18n::arg("what", what), i18n::arg("text", text)}));
}

bool contains(const std::vector<std::string>& list, std::string_view item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

// A literal marker: "{" digits "+"* "}" as the whole rest of the line.
std::optional<std::size_t> literal_marker(std::string_view rest) {
  // The shortest marker is "{0}". Both "{12}" and "{12+}" give 12, while "{}", "{+}" and "{12}x"
  // give nothing, and tokenize_line then reads them as plain atoms.
  if (rest.size() < 3 || rest.front() != '{' || rest.back() != '}') return std::nullopt;
  std::string_view inner = rest.substr(1, rest.size() - 2);
  std::size_t digits = 0;
  while (digits < inner.size() && inner[digits] >= '0' && inner[digits] <= '9') ++digits;
  if (digits == 0) return std::nullopt;
  for (std::size_t i = digits; i < inner.size(); ++i) {
    if (inner[i] != '+') return std::nullopt;
  }
  // Anything above the line limit is refused anyway; saturate instead of overflowing.
  std::size_t n = 0;
  for (std::size_t i = 0; i < digits; ++i) {
    n = n * 10 + static_cast<std::size_t>(inner[i] - '0');
    if (n > kSieveMaxLine) return kSieveMaxLine + 1;
  }
  return n;
}

// The connection of one call: the plain socket until STARTTLS, then the TLS stream.
struct Session {
  std::unique_ptr<imap::TcpStream> tcp;
  std::unique_ptr<imap::ImapStream> tls;
  // Holds a bare pointer to the stream, so it must be pointed anew whenever the stream changes.
  SieveReader reader{nullptr};
  runtime::Deadline deadline = runtime::Deadline::never();

  // Once tls is set, tcp has been moved into it and is null, so tls has to be tried first.
  imap::ImapStream& stream() { return tls ? *tls : static_cast<imap::ImapStream&>(*tcp); }
  // The deadline goes to two places: the stream uses it to limit its waits, and timed reads the
  // copy to tell silence from other failures. It needs a stream, so it cannot be called before the
  // connection exists.
  void set_deadline(runtime::Deadline d) {
    deadline = d;
    stream().set_deadline(d);
  }
  // A failure after the deadline passed is the server's silence, whatever the wait reported.
  AppError timed(AppError e) const { return deadline.expired() ? silent_error() : std::move(e); }

  // A NO or BYE is still a successful Result here, with ok false; command turns it into an error,
  // while other callers must look at ok themselves.
  Result<SieveResponse> response() {
    auto r = read_response(reader);
    if (!r.ok()) return timed(r.error());
    return r;
  }
  // The line comes without its CR LF. Since a refusal becomes an error, a caller using TV_TRY goes
  // on only after an OK.
  Result<SieveResponse> command(std::string_view what, std::string_view line) {
    std::string bytes(line);
    bytes += "\r\n";
    if (auto w = stream().write_all(bytes); !w.ok()) return timed(w.error());
    auto r = TV_TRY(response());
    if (!r.ok) return refused_error(what, r.text);
    return r;
  }
  // Gives this command a time limit of its own, where plain command runs on whatever is left of
  // the current deadline.
  Result<SieveResponse> command_timed(std::string_view what, std::string_view line, std::chrono::milliseconds limit) {
    set_deadline(runtime::Deadline::after(limit));
    return command(what, line);
  }
};

Result<SieveOutcome> exchange(Session& s, const SieveCapabilities& caps, const std::optional<SieveInstall>& install,
                              const Day& today, const SieveTimeouts& t) {
  // Checked before anything is sent, so the server's scripts stay as they were. Removal does not
  // need the extension and skips the test.
  if (install && !contains(caps.sieve, "vacation")) return SieveOutcome{SieveOutcome::Kind::NoVacation, false, {}};
  auto listed = TV_TRY(s.command_timed("LISTSCRIPTS", "LISTSCRIPTS", t.command));
  const auto entries = script_entries(listed.lines);
  bool exists = false;
  bool active = false;
  for (const auto& e : entries) {
    if (e.name == kVacationScriptName) {
      exists = true;
      active = e.active;
      break;
    }
  }
  const std::string quoted_name = sieve_quote(kVacationScriptName);
  bool remove = !install;
  bool dated = false;
  if (install) {
    for (const auto& e : entries) {
      // ManageSieve allows one active script at a time, so activating ours would switch off the
      // user's own. Its name is returned and nothing is changed.
      if (e.active && e.name != kVacationScriptName) return SieveOutcome{SieveOutcome::Kind::OtherActive, false, e.name};
    }
    const bool has_dates =
        !unicode::trim(install->row.start_date).empty() || !unicode::trim(install->row.end_date).empty();
    // Dates go into the script only if the server offers both extensions. With a start date but
    // only "date" on offer, dated is false and today's date decides: outside the period the script
    // is removed, inside it is installed without dates.
    dated = has_dates && contains(caps.sieve, "date") && contains(caps.sieve, "relational");
    if (!dated && !active_on(install->row, today)) remove = true;
  }
  if (!remove) {
    const std::string script = vacation_script(install->row, install->addresses, dated);
    // The "+" lets the script follow at once, without waiting for the server to ask for it. The
    // count is in bytes, as size() gives it, so a 120-byte script is announced as {120+}.
    std::string put = "PUTSCRIPT " + quoted_name + " {" + std::to_string(script.size()) + "+}\r\n" + script;
    TV_TRY(s.command_timed("PUTSCRIPT", put, t.command));
    // PUTSCRIPT only stores the script; it takes effect once made active, and the name must exist
    // by then.
    TV_TRY(s.command_timed("SETACTIVE", "SETACTIVE " + quoted_name, t.command));
    return SieveOutcome{SieveOutcome::Kind::Installed, dated, {}};
  }
  // Deactivating comes first because a ManageSieve server refuses to delete the active script. If
  // ours is not there at all, neither command is sent and the outcome is still Inactive.
  if (active) TV_TRY(s.command_timed("SETACTIVE", "SETACTIVE \"\"", t.command));
  if (exists) TV_TRY(s.command_timed("DELETESCRIPT", "DELETESCRIPT " + quoted_name, t.command));
  return SieveOutcome{SieveOutcome::Kind::Inactive, false, {}};
}

}  // namespace

Status SieveReader::fill_buffer() {
  // Consumed bytes go before each read, so the buffer holds at most one line or literal and a
  // chunk beyond it.
  if (pos_ > 0) {
    buffer_.erase(0, pos_);
    pos_ = 0;
  }
  char chunk[4096];
  auto n = TV_TRY(stream_->read_some(chunk, sizeof chunk));
  // Zero bytes means the end of the stream, so a reply cut off halfway ends in this error.
  if (n == 0) return closed_error();
  buffer_.append(chunk, n);
  return {};
}

Result<std::string> SieveReader::read_line() {
  std::size_t searched = 0;  // how far past pos_ no CR LF starts; fill_buffer may move pos_
  for (;;) {
    const std::size_t at = buffer_.find("\r\n", pos_ + searched);
    if (at != std::string::npos) {
      std::string line = buffer_.substr(pos_, at - pos_);
      pos_ = at + 2;
      return line;
    }
    // Stops a server that never sends CR LF from growing the buffer without end.
    if (buffer_.size() - pos_ > kSieveMaxLine) return too_long_error();
    // Steps back one byte because the CR may be the last byte read and its LF the first of the
    // next chunk. With "OK\r" unread, searched becomes 2 and the next search starts at the CR.
    searched = buffer_.size() - pos_ > 0 ? buffer_.size() - pos_ - 1 : 0;
    TV_TRY(fill_buffer());
  }
}

// Buffers until n bytes are there, with no limit of its own, so the caller must bound n first, as
// read_response does.
Result<std::string> SieveReader::read_bytes(std::size_t n) {
  while (buffer_.size() - pos_ < n) TV_TRY(fill_buffer());
  std::string out = buffer_.substr(pos_, n);
  pos_ += n;
  return out;
}

// The line "vacation" ACTIVE, with the name in quotes, gives a String and an Atom. A literal
// marker ending the line becomes no token but sets literal, telling the caller to read that many
// bytes next.
TokenizedLine tokenize_line(std::string_view line) {
  TokenizedLine out;
  std::size_t i = 0;
  while (i < line.size()) {
    const char c = line[i];
    if (c == ' ' || c == '\t') {
      ++i;
      continue;
    }
    if (c == '"') {
      std::string text;
      ++i;
      while (i < line.size() && line[i] != '"') {
        // A backslash is dropped and the character after it taken as it is, so an escaped quote
        // does not end the string.
        if (line[i] == '\\' && i + 1 < line.size()) ++i;
        text += line[i++];
      }
      if (i < line.size()) ++i;  // the closing quote
      out.tokens.push_back({SieveToken::Kind::String, std::move(text)});
      continue;
    }
    // A response code in parentheses stays one atom, blanks included, so strings inside it are not
    // mistaken for the message text. Without a closing parenthesis it runs to the end of the line.
    if (c == '(') {
      const std::size_t close = line.find(')', i);
      const std::size_t end = close == std::string_view::npos ? line.size() : close + 1;
      out.tokens.push_back({SieveToken::Kind::Atom, std::string(line.substr(i, end - i))});
      i = end;
      continue;
    }
    if (c == '{') {
      if (auto n = literal_marker(line.substr(i))) {
        out.literal = *n;
        return out;
      }
    }
    const std::size_t blank = line.find(' ', i);
    const std::size_t end = blank == std::string_view::npos ? line.size() : blank;
    out.tokens.push_back({SieveToken::Kind::Atom, std::string(line.substr(i, end - i))});
    i = end;
  }
  return out;
}

Result<SieveResponse> read_response(SieveReader& reader) {
  SieveResponse response;
  for (;;) {
    const std::string raw = TV_TRY(reader.read_line());
    TokenizedLine part = tokenize_line(unicode::to_valid_utf8(raw));
    std::vector<SieveToken> tokens = std::move(part.tokens);
    // One line may hold several literals, as each continuation can end in another marker. For
    // "{8}" followed by "vacation ACTIVE", read_bytes takes the 8 bytes of the name and the rest
    // of the line adds the atom ACTIVE.
    while (part.literal) {
      // literal_marker caps huge counts just above the limit, so they are turned down here before
      // any byte is awaited.
      if (*part.literal > kSieveMaxLine) return too_long_error();
      std::string literal = TV_TRY(reader.read_bytes(*part.literal));
      tokens.push_back({SieveToken::Kind::String, unicode::to_valid_utf8(literal)});
      // The text after the literal continues the same line.
      const std::string rest = TV_TRY(reader.read_line());
      part = tokenize_line(unicode::to_valid_utf8(rest));
      for (auto& t : part.tokens) tokens.push_back(std::move(t));
    }
    // The kind matters: a script named "OK" is listed as a string, so it is not taken for the end
    // of the reply.
    if (!tokens.empty() && tokens.front().kind == SieveToken::Kind::Atom &&
        (unicode::ascii_iequals(tokens.front().text, "OK") || unicode::ascii_iequals(tokens.front().text, "NO") ||
         unicode::ascii_iequals(tokens.front().text, "BYE"))) {
      response.ok = unicode::ascii_iequals(tokens.front().text, "OK");
      const SieveToken* text = nullptr;
      // The last string wins, as the readable text follows any response code. Without a string the
      // second token, such as "(QUOTA)", serves instead.
      for (std::size_t k = 1; k < tokens.size(); ++k) {
        if (tokens[k].kind == SieveToken::Kind::String) text = &tokens[k];
      }
      if (!text && tokens.size() > 1) text = &tokens[1];
      if (text) response.text = text->text;
      return response;
    }
    response.lines.push_back(std::move(tokens));
  }
}

// Mechanisms are upper-cased and extensions lower-cased because contains compares exactly, against
// "PLAIN" and "vacation" for instance. A repeated line replaces the earlier list.
SieveCapabilities parse_capabilities(const std::vector<std::vector<SieveToken>>& lines) {
  SieveCapabilities caps;
  for (const auto& line : lines) {
    if (line.empty()) continue;
    const std::string name = unicode::ascii_upper(line[0].text);
    const std::string value = line.size() > 1 ? line[1].text : std::string();
    if (name == "SASL") {
      caps.sasl.clear();
      for (auto w : unicode::white_space_words(value)) caps.sasl.push_back(unicode::ascii_upper(w));
    } else if (name == "SIEVE") {
      caps.sieve.clear();
      for (auto w : unicode::white_space_words(value)) caps.sieve.push_back(unicode::ascii_lower(w));
    } else if (name == "STARTTLS") {
      caps.starttls = true;
    }
  }
  return caps;
}

std::vector<ScriptEntry> script_entries(const std::vector<std::vector<SieveToken>>& lines) {
  std::vector<ScriptEntry> out;
  for (const auto& line : lines) {
    if (line.empty()) continue;
    const bool active = line.size() > 1 && line[1].text.size() == 6 && unicode::ascii_iequals(line[1].text, "ACTIVE");
    out.push_back({line[0].text, active});
  }
  return out;
}

Result<SieveOutcome> managesieve_apply(const SieveConnection& conn, std::string_view password,
                                       const std::optional<SieveInstall>& install, const Day& today,
                                       const SieveTimeouts& t, std::stop_token stop) {
  Session s;
  // This one deadline covers connecting, the greeting, TLS and login together. It is set directly
  // because there is no stream yet for set_deadline.
  s.deadline = runtime::Deadline::after(t.connect);
  auto tcp = imap::tcp_connect(conn.host, conn.port, s.deadline, stop);
  if (!tcp.ok()) return s.timed(tcp.error());
  s.tcp = std::move(tcp).value();
  s.reader.set_stream(s.tcp.get());

  auto greeting = TV_TRY(s.response());
  if (!greeting.ok) {
    return AppError::msg(i18n::trf("serwer filtrów odmówił połączenia: {}", "the filter server refused the connection: {}",
                                   {greeting.text}));
  }
  SieveCapabilities caps = parse_capabilities(greeting.lines);
  if (conn.tls) {
    // There is no fallback to an unencrypted session: the call ends here, before the password is
    // sent.
    if (!caps.starttls) {
      return AppError::msg(
          i18n::tr("serwer filtrów nie obsługuje szyfrowania", "the filter server doesn't support encryption"));
    }
    TV_TRY(s.command("STARTTLS", "STARTTLS"));
    // Whatever the server sent after its OK arrived unencrypted: it must not be read as if it
    // came through the encrypted stream.
    if (s.reader.buffered() > 0) {
      return AppError::msg(i18n::tr("serwer filtrów przysłał dane przed szyfrowaniem",
                                    "the filter server sent data before encryption"));
    }
    // s.tcp is given away here whatever the outcome, so after a failure the session has no usable
    // stream and the function returns at once.
    auto tls = imap::imap_tls_connect(conn.host, std::move(s.tcp));
    if (!tls.ok()) return s.timed(tls.error());
    s.tls = std::move(tls).value();
    s.reader = SieveReader(s.tls.get());
    s.tls->set_deadline(s.deadline);
    // After the handshake the server announces its capabilities again unasked. Reading them keeps
    // later replies in step, and they replace the list that arrived unencrypted.
    auto again = TV_TRY(s.response());
    caps = parse_capabilities(again.lines);
  }
  if (!contains(caps.sasl, "PLAIN")) {
    return AppError::msg(
        i18n::tr("serwer filtrów nie przyjmuje zwykłego logowania", "the filter server doesn't accept plain login"));
  }
  // SASL PLAIN is an empty authorization identity, NUL, the user name, NUL, the password: "ann"
  // with "pw" makes 7 bytes before base64. The NULs are added as single characters, since
  // appending a "\0" literal would add nothing.
  std::string plain;
  plain += '\0';
  plain += conn.username;
  plain += '\0';
  plain += password;
  TV_TRY(s.command(i18n::tr("logowanie", "login"), "AUTHENTICATE \"PLAIN\" " + sieve_quote(base64_encode(plain))));

  // Kept without TV_TRY so that LOGOUT is sent after a failed exchange too, and the failure is
  // still what the caller gets.
  Result<SieveOutcome> outcome = exchange(s, caps, install, today, t);

  // The result of LOGOUT does not matter, nor a server that closes at once.
  s.set_deadline(runtime::Deadline::after(t.logout));
  if (s.stream().write_all("LOGOUT\r\n").ok()) (void)read_response(s.reader);
  return outcome;
}

}  // namespace torvelle::invites
