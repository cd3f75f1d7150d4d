// The SMTP room: handing finished messages to an account's submission server, beside the IMAP
// client whose streams it rides on. It builds no message and keeps no queue: the outbox queues
// and sends, read receipts and automatic replies hand it finished bytes (smtp_send_raw.h). It
// knows nothing above the store.
//
// The SMTP client: one call hands one finished message to an account's submission server, over
// its own connection that is closed again before the call returns. Plain TCP ("none", never
// upgraded), TLS from the first byte ("tls") or a required STARTTLS upgrade ("starttls"), on the
// IMAP layer's TCP and TLS streams; every step has its own 60-second limit on the process clock.
// The server's 250 after the final dot is the acceptance: what follows (QUIT) cannot undo it.
// Nothing here touches the database or takes the Store lock. Any thread; a call owns its state.
#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "imap/imap_settings.h"
#include "lib/error.h"

namespace torvelle::store {
class Store;
}

namespace torvelle::smtp {

// What sending needs of an account (SELECT from accounts, the Sent folder by its role, and the
// IMAP settings for the after-send steps). The password is never part of it.
struct SmtpAccount {
  std::int64_t id = 0;
  std::string name;
  std::string email;
  std::string smtp_host;  // as stored; trimmed when connecting
  std::uint16_t smtp_port = 0;
  std::string smtp_security;
  bool save_sent = true;
  std::optional<std::string> sent_folder;
  imap::ImapSettings imap;
};

// Takes the Store lock for its reads. "profile is locked", "no such account", Db errors.
Result<SmtpAccount> smtp_account_load(store::Store& store, std::int64_t account_id);

struct SmtpEnvelope {
  std::string from;             // "" for the null sender
  std::vector<std::string> to;  // at least one
};

// How far a failed transfer came: only a failure before the final dot was written leaves the
// message certainly unsent, so only that one may be tried again.
struct SmtpFailure {
  AppError error;
  bool data_ended = false;  // the final dot went out: the server may have accepted the message
};

// Connects, greets, upgrades, logs in (only when the server offers AUTH: PLAIN, else LOGIN) and
// sends. Errors: "unknown security type: {other}" and "SMTP secure connection: {error}" before
// any connection; "sending failed ({host}): {error}" for everything after. An envelope address
// holding CR, LF, NUL, a blank, "<" or ">" is refused before connecting. Error texts carry the
// server's replies, never our AUTH lines.
Result<void> smtp_deliver(const SmtpAccount& account, std::string_view username, std::string_view password,
                          const SmtpEnvelope& envelope, std::string_view raw, std::stop_token stop = {});
// The same, telling a failure after the final dot apart.
std::optional<SmtpFailure> smtp_deliver_detailed(const SmtpAccount& account, std::string_view username,
                                                 std::string_view password, const SmtpEnvelope& envelope,
                                                 std::string_view raw, std::stop_token stop = {});

// The name sent with EHLO: the host name when it is a usable domain text, else "[127.0.0.1]".
std::string smtp_client_name();
// Whether `name` may stand in EHLO (non-empty printable ASCII without blanks, "<" or ">").
bool smtp_client_name_usable(std::string_view name);
// Whether an envelope argument may be written: no CR, LF, NUL, blank, "<" or ">".
bool smtp_argument_ok(std::string_view address);
// DATA's transparency: a dot at the start of a line doubled, bare LF written as CR LF, and the
// end marker appended (the message's last line ended first).
std::string smtp_dot_stuff(std::string_view raw);

// One reply as read: the code, and the text of all its lines joined by blanks.
struct SmtpReply {
  int code = 0;
  std::string text;
  std::vector<std::string> lines;  // each line's text after the code and separator
};
// Parses replies from `buffer` (the bytes read so far). Returns the reply and removes its bytes
// once a whole reply is there; none while more bytes are needed; an error for a malformed or
// oversized reply (more than 512 lines or 64 KiB).
Result<std::optional<SmtpReply>> smtp_reply_parse(std::string& buffer);

}  // namespace torvelle::smtp
