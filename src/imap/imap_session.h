// ImapSession: one authenticated IMAP session of one job, from imap_connect to imap_logout.
// It owns the connection (plain or TLS stream, response reader, tag counter, queue of
// unsolicited responses) and the diagnostics registration that counts it as open until it is
// dropped. Dropping closes the connection without LOGOUT. A session is used by one thread at a
// time and runs one command at a time; it is never shared while a command runs.
// After any read or write failure the framing of the stream is lost: the session then refuses
// further commands, and its owner ends the job.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "diag/diag.h"
#include "imap/imap_response.h"
#include "imap/imap_settings.h"
#include "lib/error.h"

namespace torvelle::imap {

// The protocol client under a session: a stream, its reader and the command tags.
class ImapClient {
 public:
  explicit ImapClient(std::unique_ptr<ImapStream> stream, std::size_t max_response = kImapMaxResponse);
  ~ImapClient();
  ImapClient(const ImapClient&) = delete;
  ImapClient& operator=(const ImapClient&) = delete;

  // "A" and four digits: the counter is raised first, the number is the counter modulo 10000.
  std::string next_tag();
  // Writes bytes as they are. A failure is an Imap error of the I/O kind and breaks the client.
  Status write(std::string_view bytes);
  // The next response; Io and Tls failures come back as Imap errors of the I/O kind.
  Result<ImapResponse> read_response();

  std::deque<ImapResponse>& unsolicited() { return unsolicited_; }
  bool broken() const { return broken_; }
  // Gives the stream up (STARTTLS); the client is unusable afterwards.
  std::unique_ptr<ImapStream> release_stream();
  // The deadline of the waits from now on (never, unless a caller bounds a command).
  void set_deadline(const runtime::Deadline& deadline);

 private:
  std::unique_ptr<ImapStream> stream_;
  ImapReader reader_;
  std::uint32_t tag_counter_ = 0;
  bool broken_ = false;
  std::deque<ImapResponse> unsolicited_;
};

class ImapSession {
 public:
  ImapSession(std::unique_ptr<ImapClient> client, std::int64_t account_id);
  ImapSession(ImapSession&&) noexcept = default;
  ImapSession& operator=(ImapSession&&) noexcept = default;

  std::int64_t account_id() const { return account_id_; }
  ImapClient& client() { return *client_; }

 private:
  std::unique_ptr<ImapClient> client_;
  std::int64_t account_id_;
  diag::DiagSessionGuard registration_;
};

struct ImapCapabilities {
  bool move = false;
  bool uidplus = false;
  bool quota = false;
  bool condstore = false;  // CONDSTORE or QRESYNC
};

// Opens an authenticated session: TCP to the settings' host and port, the security mode (tls,
// starttls, none), the greeting and LOGIN, all under one 20-second deadline of the process
// clock. Every failure is recorded in the diagnostics under "połączenie IMAP". `stop` (the
// owning task's) ends the attempt and, later, any wait of the session; a stopped attempt gives
// the Io error "Interrupted" and is not recorded.
Result<ImapSession> imap_connect(const ImapSettings& settings, std::string_view password, std::int64_t account_id,
                                 std::stop_token stop = {});

// Sends "<tag> <command>\r\n" and returns the tag; reads nothing. The text is sent unchanged.
Result<std::string> imap_run_command(ImapSession& session, std::string_view command);
Result<std::string> imap_run_command(ImapClient& client, std::string_view command);

// Called with each untagged response while a command runs; returns true when it took the
// response, false to leave it in the session's queue of unsolicited responses. The handler may
// move data (literals) out of the response.
using ImapUntaggedHandler = std::function<bool(ImapResponse&)>;

// Reads until the tagged completion of `tag` and returns it (whatever its status). With
// `until_continuation`, a continuation request ends the read as well and is returned.
Result<ImapResponse> imap_read_completion(ImapClient& client, std::string_view tag,
                                          const ImapUntaggedHandler& on_untagged = {},
                                          bool until_continuation = false);
Result<ImapResponse> imap_read_completion(ImapSession& session, std::string_view tag,
                                          const ImapUntaggedHandler& on_untagged = {},
                                          bool until_continuation = false);

// OK passes; NO and BAD become Imap errors (kinds No and Bad) carrying the server's response
// code and text; anything else is an Imap Parse error.
Status imap_completion_ok(const ImapResponse& completion);

// imap_run_command, imap_read_completion and imap_completion_ok in one; returns the completion.
Result<ImapResponse> imap_command(ImapSession& session, std::string_view command,
                                  const ImapUntaggedHandler& on_untagged = {});

// An IMAP quoted string: backslash and double quote escaped with a backslash. A carriage return
// or line feed cannot be quoted: an Imap Validate error, and the command is not sent.
Result<std::string> imap_quote(std::string_view text);

// CAPABILITY reduced to four flags (atoms matched exactly, letter case included).
Result<ImapCapabilities> imap_capabilities(ImapSession& session);
// Every atom of the untagged CAPABILITY responses of one CAPABILITY command.
Result<std::vector<std::string>> imap_capability_atoms(ImapClient& client);

// The UIDs sorted, without repeats, as runs "a:b" and singles joined by ",": 2:3,9.
std::string imap_uid_set(std::vector<std::uint32_t> uids);

// LOGOUT and its completion; a BYE before it is normal. Callers ignore the outcome and then drop
// the session.
Status imap_logout(ImapSession& session);

}  // namespace torvelle::imap
