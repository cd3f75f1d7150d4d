// ManageSieveClient: the program's own ManageSieve client. One call is one short connection to
// the account's IMAP host on the ManageSieve port: greeting, STARTTLS unless the account's
// security is "none" (never implicit TLS), PLAIN login, LISTSCRIPTS, then the install or removal
// of the program's one script, and LOGOUT. It never changes a script of another name: when one
// is active it reports that and installs nothing.
// Lines and literals are limited to 1,000,000 bytes; nothing the server sent before the TLS
// handshake is carried into the encrypted stream. The password goes only into the AUTHENTICATE
// line, never into an error or a log. Holds no lock of the program; a call owns its state and
// runs on the caller's thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "imap/imap_stream.h"
#include "invites/vacation_settings.h"
#include "lib/error.h"

namespace torvelle::invites {

inline constexpr std::size_t kSieveMaxLine = 1000000;

struct SieveConnection {
  std::string host;
  std::uint16_t port = 4190;
  bool tls = true;  // STARTTLS on the ManageSieve port
  std::string username;
};

struct SieveInstall {
  VacationRow row;
  std::vector<std::string> addresses;  // for :addresses
};

struct SieveCapabilities {
  std::vector<std::string> sieve;  // lower-cased
  std::vector<std::string> sasl;   // upper-cased
  bool starttls = false;
};

struct SieveToken {
  enum class Kind : std::uint8_t { Atom, String };
  Kind kind = Kind::Atom;
  std::string text;
  bool operator==(const SieveToken&) const = default;
};

struct SieveResponse {
  std::vector<std::vector<SieveToken>> lines;  // data lines before the status line
  bool ok = false;
  std::string text;  // the status line's human-readable text
};

struct ScriptEntry {
  std::string name;
  bool active = false;
};

struct SieveOutcome {
  enum class Kind : std::uint8_t { Installed, Inactive, NoVacation, OtherActive };
  Kind kind = Kind::Inactive;
  bool dated = false;  // Installed: the script checks the dates itself
  std::string name;    // OtherActive: the active script
};

// The limits of one call. Tests pass short ones.
struct SieveTimeouts {
  std::chrono::milliseconds connect{20000};  // steps up to and including the login
  std::chrono::milliseconds command{20000};  // each later command
  std::chrono::milliseconds logout{3000};
};

// One buffered reader over the connection's current stream.
class SieveReader {
 public:
  explicit SieveReader(imap::ImapStream* stream) : stream_(stream) {}
  void set_stream(imap::ImapStream* stream) { stream_ = stream; }
  // Reads at most 4096 bytes onto the buffer; a read of zero bytes is "closed the connection".
  Status fill_buffer();
  std::string& buffer() { return buffer_; }
  std::size_t buffered() const { return buffer_.size() - pos_; }
  // Takes the line before the next CR LF (filling as needed).
  Result<std::string> read_line();
  // Takes exactly n bytes.
  Result<std::string> read_bytes(std::size_t n);

 private:
  imap::ImapStream* stream_;
  std::string buffer_;
  std::size_t pos_ = 0;
};

struct TokenizedLine {
  std::vector<SieveToken> tokens;
  std::optional<std::size_t> literal;  // the line ended with {n} or {n+}
};
TokenizedLine tokenize_line(std::string_view line);

// One complete response: data lines up to the OK, NO or BYE line.
Result<SieveResponse> read_response(SieveReader& reader);

SieveCapabilities parse_capabilities(const std::vector<std::vector<SieveToken>>& lines);
std::vector<ScriptEntry> script_entries(const std::vector<std::vector<SieveToken>>& lines);

// Installs the reply when `install` is given (or removes the script when the server cannot check
// dates and today lies outside the window), else removes the program's script.
Result<SieveOutcome> managesieve_apply(const SieveConnection& conn, std::string_view password,
                                       const std::optional<SieveInstall>& install, const Day& today,
                                       const SieveTimeouts& timeouts = {}, std::stop_token stop = {});

}  // namespace torvelle::invites
