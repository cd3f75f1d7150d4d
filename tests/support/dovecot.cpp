/*
 * Runs a private Dovecot in a temporary directory and lets tests change and inspect its mail from
 * outside the client they test. The constructor chooses the system users, writes the configuration
 * and the user file, starts the master and waits for a greeting that holds its own random token;
 * if a port was taken, it does this again with new ones. After that most helpers run doveadm
 * through the server's configuration socket, while append_messages and lmtp_deliver talk to its
 * ports. Start failures are thrown, and later ones come back as Status or Result. An empty user
 * name stands for the main user of the options.
 */
#include "support/dovecot.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/line_client.h"
#include "support/test_certs.h"

namespace torvelle::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kDovecot = "/usr/sbin/dovecot";
constexpr const char* kDoveadm = "/usr/bin/doveadm";

// What Dovecot 2.3 announces after login when imap_capability is left alone. Setting
// imap_capability replaces the whole list (and the quota plugin then no longer adds QUOTA), so
// hiding a capability means writing this list without it.
constexpr const char* kDefaultCapabilities[] = {
    "IMAP4rev1", "SASL-IR", "LOGIN-REFERRALS", "ID", "ENABLE", "IDLE", "SORT", "SORT=DISPLAY",
    "THREAD=REFERENCES", "THREAD=REFS", "THREAD=ORDEREDSUBJECT", "MULTIAPPEND", "URL-PARTIAL",
    "CATENATE", "UNSELECT", "CHILDREN", "NAMESPACE", "UIDPLUS", "LIST-EXTENDED", "I18NLEVEL=1",
    "CONDSTORE", "QRESYNC", "ESEARCH", "ESORT", "SEARCHRES", "WITHIN", "CONTEXT=SEARCH",
    "LIST-STATUS", "BINARY", "MOVE", "SNIPPET=FUZZY", "PREVIEW=FUZZY", "PREVIEW", "STATUS=SIZE",
    "SAVEDATE", "LITERAL+", "NOTIFY", "SPECIAL-USE"};

// Mailbox names with their special-use attributes, written to the configuration as they stand
// here; each attribute starts with one backslash.
constexpr const char* kSpecialUse[][2] = {
    {"Sent", "\\Sent"}, {"Drafts", "\\Drafts"}, {"Trash", "\\Trash"},
    {"Junk", "\\Junk"}, {"Archive", "\\Archive"}};

std::string base64(std::string_view data) {
  // Four characters for each started group of three bytes, and one more for the NUL that
  // EVP_EncodeBlock adds. Five bytes need 4 * 2 + 1 = 9, and the resize below cuts that to 8.
  std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// Six random bytes as twelve hex digits. The token stands in the greeting and the instance name,
// so a server started by another test run isn't taken for this one.
std::string random_token() {
  unsigned char bytes[6];
  RAND_bytes(bytes, sizeof bytes);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  return out;
}

void write_text(const fs::path& path, const std::string& text, fs::perms perms) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << text;
  // Closed before the check, because a failed write may show only when the buffer is flushed.
  f.close();
  if (!f) throw std::runtime_error("dovecot fixture: cannot write " + path.string());
  fs::permissions(path, perms);
}

// Only root can give a directory away. For anyone else the mail user is the current user, so the
// new directory has the right owner already.
void make_owned_dir(const fs::path& path, unsigned uid, unsigned gid) {
  fs::create_directories(path);
  if (geteuid() == 0 && chown(path.c_str(), uid, gid) != 0) {
    throw std::runtime_error("dovecot fixture: cannot hand " + path.string() + " to the mail user");
  }
  fs::permissions(path, fs::perms::owner_all);
}

std::string user_name_of(uid_t uid) {
  passwd* pw = getpwuid(uid);
  if (pw == nullptr) throw std::runtime_error("dovecot fixture: no passwd entry for uid " + std::to_string(uid));
  // getpwuid returns static storage that a later call may overwrite, so the name is copied out at
  // once.
  return pw->pw_name;
}

std::string doveadm_failure(const std::vector<std::string>& args, const CommandResult& r) {
  std::string text = "doveadm";
  for (const auto& a : args) text += " " + a;
  text += " exited with " + std::to_string(r.exit_code);
  if (!r.out.empty()) text += "; stdout: " + r.out;
  if (!r.err.empty()) text += "; stderr: " + r.err;
  return text;
}

// Rows of doveadm's tab formatter, each a map from the header's column names.
std::vector<std::map<std::string, std::string>> parse_tab(const std::string& text) {
  std::vector<std::map<std::string, std::string>> rows;
  std::istringstream in(text);
  std::string line;
  std::vector<std::string> header;
  auto split = [](const std::string& l) {
    std::vector<std::string> cells;
    std::size_t start = 0;
    for (;;) {
      auto tab = l.find('\t', start);
      // Empty cells are kept, so the columns stay in step with the header: a line with two tabs in
      // a row has an empty cell between them.
      cells.push_back(l.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
      if (tab == std::string::npos) return cells;
      start = tab + 1;
    }
  };
  while (std::getline(in, line)) {
    // The first line that isn't empty names the columns. Empty output and a header alone both give
    // no rows.
    if (header.empty()) {
      header = split(line);
      continue;
    }
    auto cells = split(line);
    std::map<std::string, std::string> row;
    // A short line leaves its last columns out of the map, and cells beyond the header are
    // dropped.
    for (std::size_t i = 0; i < header.size() && i < cells.size(); ++i) row[header[i]] = cells[i];
    rows.push_back(std::move(row));
  }
  return rows;
}

template <class T>
Result<T> parse_number(const std::string& text, const char* what) {
  T value{};
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text has to be the number: "12x", an empty cell and a value too large for T are all
  // errors, so a changed output format isn't read as 0.
  if (ec != std::errc() || p != text.data() + text.size()) {
    return AppError::msg(std::string("doveadm gave no number for ") + what + ": \"" + text + "\"");
  }
  return value;
}

// An IMAP quoted string: a"b becomes "a\"b". Such a string can't hold line breaks, so the input
// must have none.
std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

DovecotServer::DovecotServer(DovecotOptions options) : options_(std::move(options)), dir_("torvelle-dovecot") {
  // Checked before anything is written, as the character goes straight into the configuration.
  if (options_.separator != '/' && options_.separator != '.') {
    throw std::invalid_argument("dovecot fixture: the separator must be '/' or '.'");
  }
  // Dovecot refuses to run mail processes as root, so as root the mail belongs to the dovecot
  // user; as anyone else every process simply runs as that user.
  if (geteuid() == 0) {
    passwd* pw = getpwnam("dovecot");
    if (pw == nullptr) throw std::runtime_error("dovecot fixture: the system has no \"dovecot\" user");
    mail_uid_ = pw->pw_uid;
    mail_gid_ = pw->pw_gid;
    internal_user_ = "dovecot";
    // Without the separate login user the login processes run as "dovecot" too.
    login_user_ = getpwnam("dovenull") != nullptr ? "dovenull" : "dovecot";
    // Mail processes must reach their home below the private temporary directory.
    fs::permissions(dir_.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  } else {
    mail_uid_ = geteuid();
    mail_gid_ = getegid();
    internal_user_ = login_user_ = user_name_of(geteuid());
    // Sockets that belong to the internal group would need a chown we may not do.
    group* gr = getgrgid(getegid());
    if (gr == nullptr) throw std::runtime_error("dovecot fixture: no group entry for our gid");
    // Stays empty for root, which leaves Dovecot's own default in force.
    internal_group_line_ = std::string("default_internal_group = ") + gr->gr_name + "\n";
  }

  // The measured start time includes failed attempts.
  auto started = Clock::now();
  std::string token = random_token();
  std::string failure;
  // A port taken by another process between choosing and binding it makes Dovecot fail with
  // "Address already in use"; choose again then.
  for (int attempt = 0; attempt < 5; ++attempt) {
    // Each attempt chooses new ports and writes the configuration again, while the token stays the
    // same.
    write_files(token);
    if (try_start(token, failure)) {
      start_seconds_ = std::chrono::duration<double>(Clock::now() - started).count();
      return;
    }
    // New ports can't cure another kind of error, so it is reported at once.
    if (failure.find("Address already in use") == std::string::npos) break;
  }
  throw std::runtime_error("Dovecot did not start: " + failure);
}

// Stopped in the body, before any member is destroyed, so the directory isn't deleted under a
// running server.
DovecotServer::~DovecotServer() { process_.stop(); }

const fs::path& DovecotServer::ca_file() const { return test_ca_file(); }

// Joins what the master printed and what the server logged. The constructor looks for the bind
// error in this text, so leaving out either part could end the retries too early.
std::string DovecotServer::log() const {
  return read_file_or_empty(dir() / "master.out") + read_file_or_empty(dir() / "dovecot.log");
}

// Runs once per attempt, so each step has to bear repetition: existing directories are kept and
// the files are written from scratch.
void DovecotServer::write_files(const std::string& token) {
  // Four ports are requested whatever the options say, and a service that is off gets port 0.
  // lmtp_deliver relies on that 0 to refuse the call.
  auto ports = free_tcp_ports(4);
  if (!ports) throw std::runtime_error("dovecot fixture: no free ports: " + ports.error().text());
  imap_port_ = (*ports)[0];
  imaps_port_ = (*ports)[1];
  sieve_port_ = options_.managesieve ? (*ports)[2] : 0;
  lmtp_port_ = options_.lmtp ? (*ports)[3] : 0;
  const fs::path& d = dir();
  const bool root = geteuid() == 0;

  fs::create_directories(d / "run");
  fs::create_directories(d / "state");
  fs::create_directories(d / "tls");
  auto cert = issue_server_certificate(d / "tls", options_.certificate_names);

  // Passwords as base64 so that any byte (colon, quote, backslash) survives the file format.
  std::string users;
  // Holds pointers into options_, which must not change while the list is in use.
  std::vector<const DovecotUser*> all{&options_.user};
  for (const auto& u : options_.extra_users) all.push_back(&u);
  make_owned_dir(d / "home", mail_uid_, mail_gid_);
  for (const DovecotUser* u : all) {
    fs::path home = d / "home" / u->name;
    make_owned_dir(home, mail_uid_, mail_gid_);
    if (options_.rawlog) make_owned_dir(home / "rawlog", mail_uid_, mail_gid_);
    // The fields are name, password, uid, gid, an empty comment, home, an empty shell and no
    // extras. User "u" with password "abc" gives "u:{PLAIN.b64}YWJj:" and then the ids and the
    // home. The name isn't encoded, so it must not contain a colon.
    users += u->name + ":{PLAIN.b64}" + base64(u->password) + ":" + std::to_string(mail_uid_) + ":" +
             std::to_string(mail_gid_) + "::" + home.string() + "::\n";
  }
  // The auth process runs as the internal user and reads this file itself.
  write_text(d / "users", users, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                     fs::perms::others_read);

  // This one file is the whole configuration and includes nothing from the system, so settings of
  // a Dovecot installed on the machine have no effect. The `<` before the certificate and key
  // paths makes Dovecot read the value from that file. The same user file serves as passdb and
  // userdb, which is why its lines carry both password and home.
  std::ostringstream c;
  c << "# Throwaway test server; every path lives in this directory.\n"
    << "base_dir = " << (d / "run").string() << "\n"
    << "state_dir = " << (d / "state").string() << "\n"
    << "instance_name = torvelle-" << token << "\n"
    << "log_path = " << (d / "dovecot.log").string() << "\n"
    << "protocols = imap" << (options_.managesieve ? " sieve" : "") << (options_.lmtp ? " lmtp" : "") << "\n"
    << "listen = 127.0.0.1\n"
    << "login_greeting = Torvelle test " << token << " ready.\n"
    << "default_internal_user = " << internal_user_ << "\n"
    << "default_login_user = " << login_user_ << "\n"
    << internal_group_line_
    << "first_valid_uid = " << mail_uid_ << "\n"
    << "first_valid_gid = " << mail_gid_ << "\n"
    << "ssl = yes\n"
    << "ssl_cert = <" << cert.cert.string() << "\n"
    << "ssl_key = <" << cert.key.string() << "\n"
    << "ssl_min_protocol = TLSv1.2\n"
    << "disable_plaintext_auth = " << (options_.disable_plaintext_auth ? "yes" : "no") << "\n"
    << "auth_mechanisms = plain login\n"
    << "auth_failure_delay = 0\n"
    << "auth_verbose = yes\n"
    << "mail_location = sdbox:~/mail\n"
    << "mail_fsync = never\n"
    // The kernel's deadlock detection for fcntl locks can refuse a wait that is no deadlock when
    // several sessions of one user lock the same index under load (Dovecot then panics the
    // session); flock locks have no such detection.
    << "lock_method = flock\n"
    << "mail_max_keyword_length = 1000\n"
    << "passdb {\n  driver = passwd-file\n  args = " << (d / "users").string() << "\n}\n"
    << "userdb {\n  driver = passwd-file\n  args = " << (d / "users").string() << "\n}\n"
    << "namespace inbox {\n  inbox = yes\n  separator = " << options_.separator << "\n";
  // With "auto = subscribe" these folders exist and are subscribed without being created, also
  // again after a deletion; recreate_mailbox allows for that.
  if (options_.special_use_folders) {
    for (const auto& [name, use] : kSpecialUse) {
      c << "  mailbox " << name << " {\n    special_use = " << use << "\n    auto = subscribe\n  }\n";
    }
  }
  // Closes the inbox namespace opened above, so the special-use mailboxes have to be written
  // before it.
  c << "}\n";

  // Pigeonhole's configuration hook runs "managesieve -k" on every parse to learn the Sieve
  // capability, twice per start (master and configuration process), about 40% of the start
  // time; DUMP_CAPABILITY in the environment skips it. The ManageSieve process itself exits when it sees that variable, so
  // the configuration process may only pass it on when ManageSieve is off.
  c << "import_environment = TZ" << (options_.managesieve ? "" : " DUMP_CAPABILITY=1") << "\n";

  // The plugin is loaded for all protocols, so mail that arrives by delivery counts as well as
  // mail added over IMAP. Limits of 1024 and 100 give the rule "*:storage=1024K:messages=100".
  if (options_.quota) {
    c << "mail_plugins = $mail_plugins quota\n"
      << "plugin {\n  quota = count:User quota\n  quota_vsizes = yes\n"
      << "  quota_rule = *:storage=" << options_.quota_storage_kib << "K:messages=" << options_.quota_messages
      << "\n}\n";
  }
  c << "protocol imap {\n";
  // Adds the IMAP quota commands to the list set above; `$mail_plugins` keeps what was already
  // loaded.
  if (options_.quota) c << "  mail_plugins = $mail_plugins imap_quota\n";
  // Without hidden names the setting isn't written at all, and Dovecot announces its own list.
  if (!options_.hidden_capabilities.empty()) {
    auto hidden = [&](const std::string& cap) {
      // Compares whole names with exact case: hiding "SORT" leaves "SORT=DISPLAY" in the list.
      return std::find(options_.hidden_capabilities.begin(), options_.hidden_capabilities.end(), cap) !=
             options_.hidden_capabilities.end();
    };
    std::string caps;
    for (const char* cap : kDefaultCapabilities) {
      if (!hidden(cap)) caps += (caps.empty() ? "" : " ") + std::string(cap);
    }
    // Since the list is now fixed, QUOTA has to be added by hand when the plugin is on.
    if (options_.quota && !hidden("QUOTA")) caps += " QUOTA";
    c << "  imap_capability = " << caps << "\n";
  }
  // %h is the user's home, where the directory was made together with the user; imap_rawlog reads
  // it.
  if (options_.rawlog) c << "  rawlog_dir = %h/rawlog\n";
  c << "}\n";
  if (options_.managesieve) {
    // Scripts live in ~/sieve, and ~/.dovecot.sieve points to the active one.
    c << "plugin {\n  sieve = file:~/sieve;active=~/.dovecot.sieve\n";
    if (!options_.sieve_extensions.empty()) c << "  sieve_extensions = " << options_.sieve_extensions << "\n";
    c << "}\n";
  }

  // Mail that a Sieve script sends during local delivery goes to this loopback port, where a test
  // can receive it. The sieve plugin is loaded for the delivery agent only in this case, so
  // without a submission port deliver() runs no scripts.
  if (options_.submission_port != 0) {
    c << "submission_host = 127.0.0.1:" << options_.submission_port << "\n"
      << "postmaster_address = postmaster@localhost\n"
      << "protocol lda {\n  mail_plugins = $mail_plugins sieve\n}\n";
  }

  if (options_.lmtp) {
    // With a submission port the block above has written this setting already.
    if (options_.submission_port == 0) c << "postmaster_address = postmaster@localhost\n";
    // The part after "+" names the target folder: mail to u+Archive@localhost lands in the Archive
    // of "u". %Ln also turns the name to lower case, so only users with lower-case names can be
    // reached.
    c << "recipient_delimiter = +\n"
      << "lmtp_save_to_detail_mailbox = yes\n"
      << "service lmtp {\n  inet_listener lmtp {\n    address = 127.0.0.1\n    port = " << lmtp_port_
      << "\n  }\n}\n"
      // The passwd-file users have no domain; the recipient's is dropped for the lookup.
      << "protocol lmtp {\n  auth_username_format = %Ln\n}\n";
  }

  // A chroot needs root, so for other users the default one is cleared. The same goes for the
  // other services below.
  c << "service imap-login {\n"
    << "  inet_listener imap {\n    port = " << imap_port_ << "\n  }\n"
    << "  inet_listener imaps {\n    port = " << imaps_port_ << "\n    ssl = yes\n  }\n"
    << (root ? "" : "  chroot =\n") << "}\n";
  if (options_.managesieve) {
    c << "service managesieve-login {\n"
      << "  inet_listener sieve {\n    port = " << sieve_port_ << "\n  }\n"
      << (root ? "" : "  chroot =\n") << "}\n";
  }
  // Failed logins from one address would otherwise cost growing delays (up to 15 s) for the
  // next logins; mode 0 on the penalty socket turns that off. With auth_failure_delay at 0 a
  // refusal still waits for the auth process's 500 ms failure timer, but no longer 2 s.
  c << "service anvil {\n  unix_listener anvil-auth-penalty {\n    mode = 0\n  }\n"
    << (root ? "" : "  chroot =\n") << "}\n";
  write_text(d / "dovecot.conf", c.str(), fs::perms::owner_read | fs::perms::owner_write);
}

// Returns true once our own server has greeted. Otherwise the process is stopped and `failure`
// holds the reason with the log, which the constructor searches to decide on another attempt.
bool DovecotServer::try_start(const std::string& token, std::string& failure) {
  const fs::path& d = dir();
  // The old logs go first, or a bind error left from the last attempt would make a different
  // failure look like a taken port.
  fs::remove(d / "master.out");
  fs::remove(d / "dovecot.log");
  // -F keeps the master in the foreground, so it stays our child process and can be watched and
  // stopped.
  auto proc = ServerProcess::start({kDovecot, "-F", "-c", (d / "dovecot.conf").string()},
                                   {{"DUMP_CAPABILITY", "1"}}, d / "master.out");
  if (!proc) {
    failure = error_debug(proc.error());
    return false;
  }
  process_ = std::move(*proc);
  // The master binds every listener before it starts a single child, so a connection is queued
  // as soon as the port is up and the greeting follows once the login and auth processes run.
  // The token in the greeting tells our server apart from whatever else might hold the port.
  auto deadline = Clock::now() + std::chrono::seconds(20);
  while (Clock::now() < deadline) {
    // A master that has exited ends the wait at once instead of using up the 20 seconds.
    if (!process_.running()) break;
    if (auto client = LineClient::connect(imap_port_, std::chrono::milliseconds(2000))) {
      auto greeting = client->read_line();
      // A greeting without the token comes from some other server on that port, so the loop goes
      // on.
      if (greeting && greeting->find(token) != std::string::npos && process_.running()) return true;
    }
    // A short pause, because every test run pays for the wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // Noted before stop(), after which the process is gone in either case and the two reasons
  // couldn't be told apart.
  bool exited = !process_.running();
  process_.stop();
  failure = std::string(exited ? "the master exited" : "no greeting within 20 s") + "; log:\n" + log();
  return false;
}

// Returns a reference to the argument or to options_. If the argument is a temporary, the result
// is valid only within the same full expression, which is how the callers use it.
const std::string& DovecotServer::user_or_default(const std::string& user) const {
  return user.empty() ? options_.user.name : user;
}

// Gives nullptr for an unknown name, so callers have to check. An empty name finds the main user.
const DovecotUser* DovecotServer::find_user(const std::string& name) const {
  if (name.empty() || name == options_.user.name) return &options_.user;
  for (const auto& u : options_.extra_users) {
    if (u.name == name) return &u;
  }
  return nullptr;
}

// Runs doveadm with `input` on its standard input and returns its standard output. An exit code
// other than 0 becomes an error that holds the arguments and both outputs. As the configuration
// comes from the socket, this works only while the server runs.
Result<std::string> DovecotServer::doveadm(const std::vector<std::string>& args, std::string_view input) const {
  // The running server's configuration socket saves doveadm from parsing the file again.
  std::vector<std::string> argv{kDoveadm, "-c", (dir() / "run" / "config").string()};
  argv.insert(argv.end(), args.begin(), args.end());
  auto r = run_command(argv, input);
  if (!r) return r.error();
  if (r->exit_code != 0) return AppError::msg(doveadm_failure(args, *r));
  return std::move(r->out);
}

// Puts the message into the mailbox directly, with no delivery step, so Sieve scripts don't see
// it. Use deliver() or lmtp_deliver() to have it go through delivery.
Status DovecotServer::save_message(const std::string& mailbox, std::string_view raw, const std::string& user) const {
  TV_TRY(doveadm({"save", "-u", user_or_default(user), "-m", mailbox}, raw));
  return {};
}

Status DovecotServer::deliver(std::string_view raw, const std::string& from, const std::string& user) const {
  // The delivery agent gets the configuration file itself, not the socket doveadm uses. -d names
  // the receiving user and -f the envelope sender.
  const std::vector<std::string> argv{"/usr/lib/dovecot/dovecot-lda", "-c", (dir() / "dovecot.conf").string(), "-d",
                                      user_or_default(user), "-f", from};
  auto r = run_command(argv, raw);
  if (!r) return r.error();
  if (r->exit_code != 0) {
    // The log is added because the reason for a failed delivery often stands only there.
    return AppError::msg("dovecot-lda exited with " + std::to_string(r->exit_code) + ": " + r->out + r->err + "\n" +
                         log());
  }
  return {};
}

Status DovecotServer::lmtp_deliver(std::string_view raw, const std::string& from,
                                   const std::string& recipient) const {
  // Port 0 means that the option was off when the configuration was written.
  if (lmtp_port_ == 0) return AppError::msg("the server runs without LMTP");
  auto client = TV_TRY(LineClient::connect(lmtp_port_));
  // One reply, its continuation lines ("250-...") read up to the last one ("250 ...").
  auto reply = [&](char expected) -> Status {
    // Loops over a reply of several lines. With '2' expected, "250-PIPELINING" reads on, "250 OK"
    // ends it, and "550 ..." is an error. Lines under four characters are refused first, because
    // line[3] is read below.
    for (;;) {
      std::string line = TV_TRY(client.read_line());
      if (line.size() < 4 || line[0] != expected) return AppError::msg("LMTP: " + line + "\n" + log());
      if (line[3] == ' ') return {};
    }
  };
  // The server speaks first, so its greeting has to be read before LHLO, or every later reply
  // would be matched to the wrong command.
  TV_TRY(reply('2'));
  for (const std::string& cmd :
       {std::string("LHLO localhost"), "MAIL FROM:<" + from + ">", "RCPT TO:<" + recipient + ">"}) {
    // One command at a time, each waiting for its reply, so an unknown recipient fails here,
    // before any data is sent.
    TV_TRY(client.send_line(cmd));
    TV_TRY(reply('2'));
  }
  TV_TRY(client.send_line("DATA"));
  // DATA is answered with a 3xx code, which asks for the message.
  TV_TRY(reply('3'));
  // Dot-stuffed, CR LF line ends, then the lone dot; LMTP answers once per recipient.
  std::string data;
  std::size_t at = 0;
  while (at < raw.size()) {
    std::size_t nl = raw.find('\n', at);
    // Splits at line feeds, and a last line without one is sent too. "a\n.b" becomes
    // "a\r\n..b\r\n", followed by the closing ".\r\n".
    std::string_view line = raw.substr(at, nl == std::string_view::npos ? std::string_view::npos : nl - at);
    at = nl == std::string_view::npos ? raw.size() : nl + 1;
    // Dropping the CR first lets input with CR LF and with bare LF give the same data.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Without the second dot, a line holding a lone dot would end the message early.
    if (!line.empty() && line.front() == '.') data += '.';
    data.append(line);
    data += "\r\n";
  }
  data += ".\r\n";
  TV_TRY(client.send(data));
  // There is one recipient, so one reply is due. Once it says yes the message is delivered, and
  // the result of QUIT no longer matters.
  TV_TRY(reply('2'));
  (void)client.send_line("QUIT");
  return {};
}

Status DovecotServer::create_mailbox(const std::string& mailbox, const std::string& user) const {
  TV_TRY(doveadm({"mailbox", "create", "-u", user_or_default(user), mailbox}));
  return {};
}

Status DovecotServer::delete_mailbox(const std::string& mailbox, const std::string& user) const {
  TV_TRY(doveadm({"mailbox", "delete", "-u", user_or_default(user), mailbox}));
  return {};
}

Status DovecotServer::rename_mailbox(const std::string& from, const std::string& to, const std::string& user) const {
  TV_TRY(doveadm({"mailbox", "rename", "-u", user_or_default(user), from, to}));
  return {};
}

// Replaces the whole set, so flags not named here are removed. `flags` is a single argument with
// the names separated by spaces, such as "\\Seen \\Flagged".
Status DovecotServer::set_flags(const std::string& mailbox, std::uint32_t uid, const std::string& flags,
                                const std::string& user) const {
  TV_TRY(doveadm({"flags", "replace", "-u", user_or_default(user), flags, "mailbox", mailbox, "uid",
                  std::to_string(uid)}));
  return {};
}

// Adds to the set and leaves the message's other flags alone.
Status DovecotServer::add_flags(const std::string& mailbox, std::uint32_t uid, const std::string& flags,
                                const std::string& user) const {
  TV_TRY(doveadm({"flags", "add", "-u", user_or_default(user), flags, "mailbox", mailbox, "uid",
                  std::to_string(uid)}));
  return {};
}

// Takes away only the named flags.
Status DovecotServer::remove_flags(const std::string& mailbox, std::uint32_t uid, const std::string& flags,
                                   const std::string& user) const {
  TV_TRY(doveadm({"flags", "remove", "-u", user_or_default(user), flags, "mailbox", mailbox, "uid",
                  std::to_string(uid)}));
  return {};
}

Result<std::vector<std::string>> DovecotServer::flags(const std::string& mailbox, std::uint32_t uid,
                                                      const std::string& user) const {
  std::string out = TV_TRY(doveadm({"-f", "tab", "fetch", "-u", user_or_default(user), "flags", "mailbox",
                                    mailbox, "uid", std::to_string(uid)}));
  auto rows = parse_tab(out);
  // No row means no such message. A message without flags still has a row and gives an empty list,
  // so the two cases can be told apart.
  if (rows.empty()) return AppError::msg("no message with UID " + std::to_string(uid) + " in " + mailbox);
  std::vector<std::string> flags;
  std::istringstream words(rows.front()["flags"]);
  for (std::string w; words >> w;) flags.push_back(w);
  return flags;
}

Result<std::string> DovecotServer::message(const std::string& mailbox, std::uint32_t uid,
                                           const std::string& user) const {
  // The pager form prints "text:" and a line end, then the stored bytes unchanged. sdbox keeps
  // bare LF line ends whatever came in, and IMAP hands them out as CR LF: do the same here.
  std::string out = TV_TRY(doveadm({"-f", "pager", "fetch", "-u", user_or_default(user), "text", "mailbox",
                                    mailbox, "uid", std::to_string(uid)}));
  const std::string prefix = "text:\n";
  // Output that doesn't begin with this line holds no message, which is how a missing UID shows.
  if (out.compare(0, prefix.size(), prefix) != 0) {
    return AppError::msg("no message with UID " + std::to_string(uid) + " in " + mailbox);
  }
  std::string text;
  // Room for one added CR in every 32 bytes, so the string rarely has to grow.
  text.reserve(out.size() + out.size() / 32);
  for (std::size_t i = prefix.size(); i < out.size(); ++i) {
    // Adds a CR only to a bare line feed: "a\nb\r\n" becomes "a\r\nb\r\n". An LF that opens the
    // message has no byte of its own before it, so it always gets one.
    if (out[i] == '\n' && (i == prefix.size() || out[i - 1] != '\r')) text += '\r';
    text += out[i];
  }
  return text;
}

Result<MailboxStatus> DovecotServer::status(const std::string& mailbox, const std::string& user) const {
  std::string out = TV_TRY(doveadm({"-f", "tab", "mailbox", "status", "-u", user_or_default(user),
                                    "messages uidnext uidvalidity unseen highestmodseq", mailbox}));
  auto rows = parse_tab(out);
  // A single mailbox must give a single row; a name with wildcards that matches several is refused
  // as well.
  if (rows.size() != 1) return AppError::msg("doveadm mailbox status gave no row: " + out);
  auto& row = rows.front();
  MailboxStatus s;
  // A column missing from the output reads as empty text here, which parse_number turns into an
  // error naming the field.
  s.messages = TV_TRY(parse_number<std::uint32_t>(row["messages"], "messages"));
  s.uid_next = TV_TRY(parse_number<std::uint32_t>(row["uidnext"], "uidnext"));
  s.uid_validity = TV_TRY(parse_number<std::uint32_t>(row["uidvalidity"], "uidvalidity"));
  s.unseen = TV_TRY(parse_number<std::uint32_t>(row["unseen"], "unseen"));
  s.highest_modseq = TV_TRY(parse_number<std::uint64_t>(row["highestmodseq"], "highestmodseq"));
  return s;
}

// The result is sorted in ascending order, so tests can compare it directly. An empty mailbox
// gives an empty list and no error.
Result<std::vector<std::uint32_t>> DovecotServer::uids(const std::string& mailbox, const std::string& user) const {
  std::string out =
      TV_TRY(doveadm({"-f", "tab", "fetch", "-u", user_or_default(user), "uid", "mailbox", mailbox, "all"}));
  std::vector<std::uint32_t> uids;
  for (auto& row : parse_tab(out)) uids.push_back(TV_TRY(parse_number<std::uint32_t>(row["uid"], "uid")));
  std::sort(uids.begin(), uids.end());
  return uids;
}

Result<std::vector<std::string>> DovecotServer::mailboxes(const std::string& user) const {
  std::string out = TV_TRY(doveadm({"mailbox", "list", "-u", user_or_default(user)}));
  std::vector<std::string> names;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) names.push_back(line);
  }
  return names;
}

Status DovecotServer::expunge(const std::string& mailbox, std::uint32_t uid, const std::string& user) const {
  TV_TRY(doveadm({"expunge", "-u", user_or_default(user), "mailbox", mailbox, "uid", std::to_string(uid)}));
  return {};
}

// Deletes the mailbox and makes it again under the same name, with a UIDVALIDITY that differs from
// the old one. This is the case in which a client has to drop the UIDs it remembers. The new value
// is returned.
Result<std::uint32_t> DovecotServer::recreate_mailbox(const std::string& mailbox, const std::string& user) const {
  // Read first, because the old value is gone once the mailbox is deleted.
  MailboxStatus before = TV_TRY(status(mailbox, user));
  TV_TRY(delete_mailbox(mailbox, user));
  // Folders created automatically (the special-use ones) come back by themselves.
  auto created = create_mailbox(mailbox, user);
  MailboxStatus after = TV_TRY(status(mailbox, user));
  // A failed create is accepted if the mailbox exists and is empty, as an automatic folder does.
  // If it still holds messages, the create error is returned.
  if (!created && after.messages != 0) return created.error();
  if (after.uid_validity == before.uid_validity) {
    // Dovecot normally hands out a new value; make sure of it.
    TV_TRY(doveadm({"mailbox", "update", "-u", user_or_default(user), "--uid-validity",
                    std::to_string(before.uid_validity + 1), mailbox}));
    after.uid_validity = before.uid_validity + 1;
  }
  return after.uid_validity;
}

// Appends over a real IMAP session, because the server's answer tells the UID of each message. The
// result has the UIDs in the order of the input. The first failure ends the call, but messages
// appended before it stay in the mailbox.
Result<std::vector<std::uint32_t>> DovecotServer::append_messages(const std::string& mailbox,
                                                                  const std::vector<std::string>& raw_messages,
                                                                  const std::string& flags,
                                                                  const std::string& user) const {
  // The session needs the password, so the user has to be one from the options.
  const DovecotUser* u = find_user(user);
  if (u == nullptr) return AppError::msg("no such test user: " + user);
  LineClient c = TV_TRY(LineClient::connect(imap_port_));
  TV_TRY(c.read_line());
  auto login = TV_TRY(c.command("a", "LOGIN " + quoted(u->name) + " " + quoted(u->password)));
  // "a" is the tag sent with LOGIN, and the last line is the one that carries it.
  if (login.back().compare(0, 5, "a OK ") != 0) return AppError::msg("IMAP LOGIN failed: " + login.back());
  std::vector<std::uint32_t> uids;
  for (std::size_t i = 0; i < raw_messages.size(); ++i) {
    const std::string& raw = raw_messages[i];
    // Each message gets a tag of its own (p0, p1, ...), so an answer can't be taken for that of
    // another message.
    std::string tag = "p" + std::to_string(i);
    // A non-synchronising literal: the message follows the command line at once.
    TV_TRY(c.send(tag + " APPEND " + quoted(mailbox) + (flags.empty() ? "" : " " + flags) + " {" +
                  std::to_string(raw.size()) + "+}\r\n" + raw + "\r\n"));
    auto lines = TV_TRY(c.read_until_tagged(tag));
    const std::string& done = lines.back();
    auto code = done.find("[APPENDUID ");
    if (done.compare(tag.size() + 1, 3, "OK ") != 0 || code == std::string::npos) {
      return AppError::msg("IMAP APPEND failed: " + done);
    }
    // "[APPENDUID " has 11 characters. From "[APPENDUID 1700 42]" the stream reads 1700 as the
    // validity and 42 as the UID, and stops at the bracket.
    std::istringstream fields(done.substr(code + 11));
    std::uint32_t validity = 0, uid = 0;
    fields >> validity >> uid;
    uids.push_back(uid);
  }
  TV_TRY(c.command("z", "LOGOUT"));
  return uids;
}

// Returns what the clients of one user sent over IMAP, the sessions one after another and without
// timestamps. It needs the rawlog option.
std::string DovecotServer::imap_rawlog(const std::string& user) const {
  fs::path dir = this->dir() / "home" / user_or_default(user) / "rawlog";
  std::vector<fs::path> files;
  std::error_code ec;
  // With the error code given, a missing directory is an empty range, and the result is an empty
  // string.
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    if (entry.path().extension() == ".in") files.push_back(entry.path());
  }
  // Names are <date>-<time>.<pid>.<n>.in; within one second the pid does not give the order,
  // the first line's timestamp does.
  std::vector<std::pair<std::string, std::string>> sessions;
  for (const auto& f : files) {
    std::string text = read_file_or_empty(f);
    // The first word of the file is the time of its first line and serves as the sort key of the
    // whole session.
    std::string stamp = text.substr(0, text.find(' '));
    // Every line starts with "<seconds>.<micro> "; drop it.
    std::string clean;
    std::size_t pos = 0;
    while (pos < text.size()) {
      auto end = text.find('\n', pos);
      // The line keeps its line feed, so the joined text has the same line ends as the log.
      std::string line = text.substr(pos, end == std::string::npos ? std::string::npos : end - pos + 1);
      auto space = line.find(' ');
      // Only a first word made wholly of digits and dots is cut: "1700.5 a NOOP" becomes "a NOOP",
      // while "a NOOP" stays whole.
      if (space != std::string::npos && space > 0 &&
          line.find_first_not_of("0123456789.") == space) {
        line.erase(0, space + 1);
      }
      clean += line;
      if (end == std::string::npos) break;
      pos = end + 1;
    }
    sessions.emplace_back(stamp, clean);
  }
  // Compares the times as numbers, because as text "9.5" would come after "10.5". An empty file
  // counts as 0 and comes first, adding nothing to the result.
  std::sort(sessions.begin(), sessions.end(), [](const auto& a, const auto& b) {
    return std::stod(a.first.empty() ? "0" : a.first) < std::stod(b.first.empty() ? "0" : b.first);
  });
  std::string all;
  for (const auto& s : sessions) all += s.second;
  return all;
}

// One server with default options for the whole process, started by the first call and stopped at
// exit. Mail and folders that one test leaves behind are seen by the next, so tests need names of
// their own or have to tidy up. If the start throws, the next call tries again.
DovecotServer& shared_dovecot() {
  static DovecotServer server;
  return server;
}

}  // namespace torvelle::test
