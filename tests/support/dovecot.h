// DovecotServer: a throwaway Dovecot 2.3 on 127.0.0.1 for tests that need a real IMAP peer.
// Everything lives in one temporary directory (configuration, sockets, logs, mail, certificate);
// the system's own Dovecot configuration and service are never touched. The constructor returns
// once the server greets on its IMAP port, or throws std::runtime_error carrying Dovecot's log;
// the destructor kills the server's whole process group and removes the directory.
//
// The server offers: a plain port with STARTTLS that also accepts LOGIN in plain text, an
// implicit-TLS port, optionally ManageSieve; passwd-file users; sdbox mail; the special-use
// folders Sent, Drafts, Trash, Junk and Archive; a count quota; long keywords. Its certificate
// is signed by the process's test CA (ca_file(), see test_certs.h): point OpenSSL at it with
// ScopedEnv("SSL_CERT_FILE", server.ca_file()).
//
// A refused login is answered within about half a second (Dovecot's auth process sends
// failures on a timer), a successful one at once.
//
// The doveadm helpers run doveadm against this server and report its output on failure. The
// object may be used from several threads once constructed (each helper runs its own process);
// the mailboxes are of course shared.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "lib/error.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace torvelle::test {

struct DovecotUser {
  std::string name;
  std::string password;  // any bytes: a double quote and a backslash are fine
};

struct DovecotOptions {
  DovecotUser user{"tester", "tester-pass"};
  std::vector<DovecotUser> extra_users;
  // The hierarchy separator of the one (INBOX) namespace: '/' or '.'.
  char separator = '/';
  // Sent, Drafts, Trash, Junk and Archive, created on first use and listed with \Sent, \Drafts,
  // \Trash, \Junk and \Archive. Off: no such folders and no special-use attributes.
  bool special_use_folders = true;
  // The count quota "User quota" on every user: GETQUOTAROOT "INBOX" answers with STORAGE (KiB)
  // and MESSAGE resources against these limits. Off: no QUOTA capability, no quota.
  bool quota = true;
  std::uint64_t quota_storage_kib = 1024 * 1024;
  std::uint64_t quota_messages = 100000;
  // Capabilities left out of the list announced after login (e.g. "MOVE", "UIDPLUS"). Dovecot
  // still accepts the commands; only the announcement changes.
  std::vector<std::string> hidden_capabilities;
  // ManageSieve on sieve_port(), with STARTTLS. Costs some start time.
  bool managesieve = false;
  // Pigeonhole's extension list changes, such as "-vacation" or "-date" (the server then
  // neither announces nor runs them).
  std::string sieve_extensions;
  // Plain-text logins only over TLS (Dovecot still counts loopback connections as secure).
  bool disable_plaintext_auth = false;
  // Delivery through dovecot-lda (deliver()) runs the user's active Sieve script, and the
  // replies of its vacation action go to this SMTP port on 127.0.0.1. 0: no such delivery.
  std::uint16_t submission_port = 0;
  // Names in the server certificate; {"other.invalid"} makes host-name checks fail.
  std::vector<std::string> certificate_names{"localhost", "127.0.0.1"};
  // Record every IMAP session's traffic after login (see imap_rawlog()).
  bool rawlog = false;
  // LMTP in plain text on lmtp_port(), with "+" as the recipient delimiter and mail for
  // user+folder saved into that folder when it exists (lmtp_save_to_detail_mailbox), as mail
  // servers that file plus-addressed mail do.
  bool lmtp = false;
};

struct MailboxStatus {
  std::uint32_t messages = 0;
  std::uint32_t uid_next = 0;
  std::uint32_t uid_validity = 0;
  std::uint32_t unseen = 0;
  std::uint64_t highest_modseq = 0;
};

class DovecotServer {
 public:
  explicit DovecotServer(DovecotOptions options = {});
  ~DovecotServer();
  DovecotServer(const DovecotServer&) = delete;
  DovecotServer& operator=(const DovecotServer&) = delete;

  std::uint16_t imap_port() const { return imap_port_; }    // plain, STARTTLS offered
  std::uint16_t imaps_port() const { return imaps_port_; }  // implicit TLS
  std::uint16_t sieve_port() const { return sieve_port_; }  // 0 without ManageSieve
  std::uint16_t lmtp_port() const { return lmtp_port_; }    // 0 without LMTP
  const std::string& user() const { return options_.user.name; }
  const std::string& password() const { return options_.user.password; }
  char separator() const { return options_.separator; }
  const std::filesystem::path& ca_file() const;
  const std::filesystem::path& dir() const { return dir_.path(); }
  // Dovecot's log so far (for failure messages).
  std::string log() const;
  // How long the constructor waited for the server to come up.
  double start_seconds() const { return start_seconds_; }

  // doveadm with this server's configuration; `args` follow the doveadm command line after -c.
  // Fails with doveadm's stdout and stderr when it exits non-zero.
  Result<std::string> doveadm(const std::vector<std::string>& args, std::string_view input = {}) const;

  // Mail helpers. Mailbox names are UTF-8 with this server's separator; `user` empty means the
  // default user.
  Status save_message(const std::string& mailbox, std::string_view raw, const std::string& user = {}) const;
  // Delivers as the mail server's local delivery agent does (options.submission_port): Sieve runs
  // and the message lands where the script files it, INBOX by default. `from` is the envelope
  // sender.
  Status deliver(std::string_view raw, const std::string& from, const std::string& user = {}) const;
  // Delivers over LMTP (options.lmtp) from the envelope sender `from` to `recipient`, such as
  // "tester+Torvelle@example.com"; fails with the server's reply when it refuses.
  Status lmtp_deliver(std::string_view raw, const std::string& from, const std::string& recipient) const;
  Status create_mailbox(const std::string& mailbox, const std::string& user = {}) const;
  Status delete_mailbox(const std::string& mailbox, const std::string& user = {}) const;
  Status rename_mailbox(const std::string& from, const std::string& to, const std::string& user = {}) const;
  // `flags` is a space-separated list such as "\\Seen $label1".
  Status set_flags(const std::string& mailbox, std::uint32_t uid, const std::string& flags,
                   const std::string& user = {}) const;  // replaces all flags
  Status add_flags(const std::string& mailbox, std::uint32_t uid, const std::string& flags,
                   const std::string& user = {}) const;
  Status remove_flags(const std::string& mailbox, std::uint32_t uid, const std::string& flags,
                      const std::string& user = {}) const;
  // The message's flags as doveadm lists them (space-separated, \Recent included when set).
  Result<std::vector<std::string>> flags(const std::string& mailbox, std::uint32_t uid,
                                         const std::string& user = {}) const;
  // The whole message as an IMAP client fetches it (BODY[]): CR LF line ends.
  Result<std::string> message(const std::string& mailbox, std::uint32_t uid, const std::string& user = {}) const;
  Result<MailboxStatus> status(const std::string& mailbox, const std::string& user = {}) const;
  Result<std::vector<std::uint32_t>> uids(const std::string& mailbox, const std::string& user = {}) const;
  Result<std::vector<std::string>> mailboxes(const std::string& user = {}) const;
  Status expunge(const std::string& mailbox, std::uint32_t uid, const std::string& user = {}) const;
  // Deletes and creates the mailbox again, empty, under a new UIDVALIDITY, which is returned.
  Result<std::uint32_t> recreate_mailbox(const std::string& mailbox, const std::string& user = {}) const;

  // Many messages at once over one IMAP session (doveadm costs tens of milliseconds a message).
  // `flags` is an IMAP flag list such as "(\\Seen)" or empty. Returns the new UIDs in order.
  Result<std::vector<std::uint32_t>> append_messages(const std::string& mailbox,
                                                     const std::vector<std::string>& raw_messages,
                                                     const std::string& flags = {},
                                                     const std::string& user = {}) const;

  // With options.rawlog: what the clients sent in the user's IMAP sessions after login, all
  // sessions that have ended, oldest first, CR LF line ends kept.
  std::string imap_rawlog(const std::string& user = {}) const;

 private:
  const std::string& user_or_default(const std::string& user) const;
  const DovecotUser* find_user(const std::string& name) const;
  void write_files(const std::string& token);
  bool try_start(const std::string& token, std::string& failure);

  DovecotOptions options_;
  TempDir dir_;
  std::uint16_t imap_port_ = 0;
  std::uint16_t imaps_port_ = 0;
  std::uint16_t sieve_port_ = 0;
  std::uint16_t lmtp_port_ = 0;
  unsigned mail_uid_ = 0;
  unsigned mail_gid_ = 0;
  std::string internal_user_;
  std::string login_user_;
  std::string internal_group_line_;
  ServerProcess process_;
  double start_seconds_ = 0;
};

// One server with the default options for the whole test program, started on first use and
// stopped at exit. For tests that only read, or that keep to mailboxes of their own.
DovecotServer& shared_dovecot();

}  // namespace torvelle::test
