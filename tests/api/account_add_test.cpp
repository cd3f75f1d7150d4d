// account_add with its live login test against Dovecot, and a stored account's new password
// checked by the same test.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "api/accounts.h"
#include "app/wiring.h"
#include "i18n/i18n.h"
#include "imap/imap_settings.h"
#include "lib/app.h"
#include "lib/events.h"
#include "platform/credential_store.h"
#include "store/sqlite.h"
#include "store/store.h"
#include "support/dovecot.h"
#include "support/new_store.h"
#include "support/temp_dir.h"
#include "sync/sync_state.h"

namespace torvelle::api {
namespace {

using torvelle::test::DovecotServer;

// A credential store that has no entries and refuses to save any. Removing succeeds, so an
// operation that undoes its work after the refusal can still clean up.
class RefusingStore : public platform::CredentialStore {
 public:
  Result<std::string> read(std::string_view, std::string_view) override {
    return AppError::keyring(KeyringErrorKind::NoEntry, "none");
  }
  Status write(std::string_view, std::string_view, std::string_view) override {
    // This text reaches the user after the prefix "keychain: ", as the test of the refused secret
    // checks.
    return AppError::keyring(KeyringErrorKind::Platform, "the keyring is locked");
  }
  Status remove(std::string_view, std::string_view) override { return {}; }
};

// A loopback IMAP server that accepts one session, answers LOGIN with the given completion and
// says OK to every other command, so it lists no folder at all, which no real server does. Every
// wait is bounded so a broken client cannot hang the test.
class LoopbackImapServer {
 public:
  // The port is left at 0, so the system picks a free one, and getsockname reads it back. The
  // socket is listening before the thread starts, so a client can connect as soon as the
  // constructor returns.
  explicit LoopbackImapServer(std::string login_answer = "OK done") : login_answer_(std::move(login_answer)) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&a), len), 0);
    EXPECT_EQ(listen(fd_, 1), 0);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~LoopbackImapServer() {
    // The thread still uses the listening socket, so it has to end before the socket is closed.
    if (thread_.joinable()) thread_.join();
    close(fd_);
  }
  std::uint16_t port() const { return port_; }
  // The commands received, without their tags; read after the client has logged out.
  std::vector<std::string> commands() {
    // Waits for the session to end. After that the thread no longer writes to the list, and it can
    // be read without a lock.
    if (thread_.joinable()) thread_.join();
    return commands_;
  }

 private:
  static bool readable(int fd) {
    // Waits up to 10 seconds. A timeout and an error both give false, which ends the session.
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, 10000) > 0;
  }
  // A failed or short write is ignored on purpose; the client then sees a missing answer.
  static void send_text(int fd, const std::string& text) { (void)!write(fd, text.data(), text.size()); }
  void serve() {
    // If no client ever connects, the thread ends here and the join does not hang.
    if (!readable(fd_)) return;
    const int c = accept(fd_, nullptr, nullptr);
    if (c < 0) return;
    send_text(c, "* OK [CAPABILITY IMAP4rev1] ready\r\n");
    std::string buffer;
    char chunk[4096];
    bool open = true;
    while (open && readable(c)) {
      const ssize_t n = read(c, chunk, sizeof chunk);
      // 0 means that the client closed the connection, and a negative value is an error.
      if (n <= 0) break;
      // One read may bring half a command or several at once. The buffer keeps an incomplete line
      // until its line end arrives.
      buffer.append(chunk, static_cast<std::size_t>(n));
      for (auto nl = buffer.find("\r\n"); open && nl != std::string::npos; nl = buffer.find("\r\n")) {
        const std::string line = buffer.substr(0, nl);
        buffer.erase(0, nl + 2);
        // "a1 LIST x y" splits into the tag "a1" and the command "LIST x y". A line without a
        // space is all tag, with an empty command.
        const auto sp = line.find(' ');
        const std::string tag = line.substr(0, sp);
        const std::string command = sp == std::string::npos ? std::string() : line.substr(sp + 1);
        commands_.push_back(command);
        // The untagged BYE comes before the tagged answer below, as IMAP asks. Clearing open ends
        // both loops, but only after that answer is sent.
        if (command.rfind("LOGOUT", 0) == 0) {
          send_text(c, "* BYE\r\n");
          open = false;
        }
        // The client matches an answer to its command by the tag, so the tag is sent back first. A
        // LIST gets a bare OK with no folder lines before it.
        send_text(c, tag + " " + (command.rfind("LOGIN", 0) == 0 ? login_answer_ : "OK done") + "\r\n");
      }
    }
    close(c);
  }

  std::string login_answer_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
  std::vector<std::string> commands_;
};

// Gives every test a wired app, a new database, an empty in-memory credential store and English
// messages. The IMAP server is shared between the tests.
class AccountAdd : public ::testing::Test {
 protected:
  AccountAdd() : dir_("torvelle-add") {
    app::app_wire(app_);
    auto c = torvelle::test::open_new_store(dir_ / "quillmar.db");
    EXPECT_TRUE(c.ok());
    store::store_put(store_, std::move(c).value());
    previous_ = platform::set_credential_store(platform::make_memory_credential_store());
    i18n::set_ui_language(i18n::kEnglish);
  }
  ~AccountAdd() override {
    // Language and credential store belong to the whole process, so both go back to what other
    // tests expect.
    i18n::set_ui_language(i18n::kPolish);
    platform::set_credential_store(std::move(previous_));
    store::store_take(store_);
  }
  static DovecotServer& server() { return torvelle::test::shared_dovecot(); }
  // Input that the server accepts. The names, addresses and hosts carry extra spaces or a tab to
  // show that they are trimmed. The security types do not, because " tls" is refused.
  AccountInput input() {
    AccountInput in;
    in.name = "  Biuro ";
    in.email = " biuro@example.com\t";
    in.username = " " + server().user() + " ";
    in.password = server().password();
    in.imap_host = " 127.0.0.1 ";
    in.imap_port = server().imap_port();
    in.imap_security = "none";
    in.smtp_host = " smtp.example.com ";
    in.smtp_port = 587;
    in.smtp_security = "starttls";
    return in;
  }
  // Takes the store's lock for one query, so do not call it while the test holds that lock.
  std::int64_t count(std::string_view sql) {
    auto g = store::store_lock(store_);
    return *store::query_one<std::int64_t>(g->conn(), sql);
  }

  // Declared first and so destroyed last, after the store whose database file lies in it.
  torvelle::test::TempDir dir_;
  store::Store store_;
  SyncState sync_;
  App app_;
  std::unique_ptr<platform::CredentialStore> previous_;
};

TEST_F(AccountAdd, AnUnknownSecurityTypeIsRefusedBeforeAnyConnection) {
  // The types are compared exactly: upper case, a leading space and an unknown word are all
  // refused.
  for (const char* bad : {"TLS", " tls", "ssl"}) {
    auto in = input();
    in.imap_port = 1;  // nothing listens there: the refusal must come first
    in.smtp_security = bad;
    auto r = account_add(app_, store_, sync_, in);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(error_display(r.error()), std::string("unknown security type: ") + bad);
  }
  EXPECT_EQ(count("SELECT count(*) FROM accounts"), 0);
}

TEST_F(AccountAdd, ARefusedLoginStoresNothing) {
  auto in = input();
  // One more character makes the password wrong while the user name stays valid.
  in.password += "x";
  auto r = account_add(app_, store_, sync_, in);
  ASSERT_FALSE(r.ok());
  const std::string text = error_display(r.error());
  EXPECT_EQ(text.rfind("Couldn't sign in to 127.0.0.1: ", 0), 0u) << text;
  EXPECT_NE(text.find("Check the server address, user name, and password."), std::string::npos);
  // The server's sentence and the program's own are joined without a doubled full stop.
  EXPECT_EQ(text.find(".."), std::string::npos) << text;
  // The rejected password must not show up in the message.
  EXPECT_EQ(text.find(in.password), std::string::npos);
  EXPECT_EQ(count("SELECT count(*) FROM accounts"), 0);
  // No synchronisation is requested for an account that was not stored.
  EXPECT_FALSE(sync_.now_signal.pending());
}

TEST_F(AccountAdd, AServerThatListsNoFolderIsASignInFailureAndStoresNothing) {
  // With its default answer the server accepts the login, so what fails is the step after it.
  LoopbackImapServer empty;
  auto in = input();
  in.imap_port = empty.port();
  auto r = account_add(app_, store_, sync_, in);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(error_display(r.error()),
            "Couldn't sign in to 127.0.0.1: the server listed no folders. Check the server address, user name, "
            "and password.");
  const auto sent = empty.commands();
  // Shows that the folders were really asked for, so the error does not come from an earlier step.
  EXPECT_TRUE(std::any_of(sent.begin(), sent.end(), [](const std::string& c) { return c.rfind("LIST", 0) == 0; }));
  EXPECT_EQ(count("SELECT count(*) FROM accounts"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM folders"), 0);
  EXPECT_FALSE(sync_.now_signal.pending());
}

// Servers end their refusals in a full stop, or in another sentence end, or in none: the message
// around the refusal adds its own full stop only where the server gave none, in every language.
TEST_F(AccountAdd, TheServersRefusalEndsItsSentenceOnceInTheSignInMessage) {
  // The refusal is the server's whole answer after the tag. Its "NO" is dropped from the message,
  // but a code in brackets is kept.
  struct Case {
    std::uint8_t lang;
    const char* refusal;
    const char* expected;
  };
  const Case cases[] = {
      {i18n::kEnglish, "NO [AUTHENTICATIONFAILED] Authentication failed.",
       "Couldn't sign in to 127.0.0.1: mail server: [AUTHENTICATIONFAILED] Authentication failed. Check the server "
       "address, user name, and password."},
      {i18n::kEnglish, "NO Too many attempts!",
       "Couldn't sign in to 127.0.0.1: mail server: Too many attempts! Check the server address, user name, and "
       "password."},
      {i18n::kEnglish, "NO Is the account enabled?",
       "Couldn't sign in to 127.0.0.1: mail server: Is the account enabled? Check the server address, user name, and "
       "password."},
      {i18n::kEnglish, "NO Authentication failed…",
       "Couldn't sign in to 127.0.0.1: mail server: Authentication failed… Check the server address, user name, and "
       "password."},
      {i18n::kEnglish, "NO Authentication failed",
       "Couldn't sign in to 127.0.0.1: mail server: Authentication failed. Check the server address, user name, and "
       "password."},
      {i18n::kPolish, "NO Authentication failed.",
       "Nie udało się zalogować do 127.0.0.1: serwer poczty: Authentication failed. Sprawdź adres serwera, nazwę "
       "użytkownika i hasło."},
      {i18n::kPolish, "NO Authentication failed",
       "Nie udało się zalogować do 127.0.0.1: serwer poczty: Authentication failed. Sprawdź adres serwera, nazwę "
       "użytkownika i hasło."},
      {i18n::kGerman, "NO Authentication failed.",
       "Anmeldung bei 127.0.0.1 fehlgeschlagen: Mailserver: Authentication failed. Prüfen Sie Serveradresse, "
       "Benutzername und Passwort."},
      {i18n::kGerman, "NO Authentication failed",
       "Anmeldung bei 127.0.0.1 fehlgeschlagen: Mailserver: Authentication failed. Prüfen Sie Serveradresse, "
       "Benutzername und Passwort."},
  };
  for (const auto& c : cases) {
    // Each server accepts one session, so every case needs its own.
    LoopbackImapServer refusing(c.refusal);
    auto in = input();
    in.imap_port = refusing.port();
    // The language is set for the call alone. The message is read after English is back and is
    // still in the case's language, so its text is fixed when the error is made.
    i18n::set_ui_language(c.lang);
    auto r = account_add(app_, store_, sync_, in);
    i18n::set_ui_language(i18n::kEnglish);
    ASSERT_FALSE(r.ok()) << c.refusal;
    EXPECT_EQ(error_display(r.error()), c.expected) << c.refusal;
  }
  EXPECT_EQ(count("SELECT count(*) FROM accounts"), 0);
}

// The login is tested first; then the account, its folders and its password are stored and a
// synchronisation is requested.
TEST_F(AccountAdd, AnAcceptedLoginStoresTheAccountItsFoldersAndItsPassword) {
  auto r = account_add(app_, store_, sync_, input());
  ASSERT_TRUE(r.ok()) << error_display(r.error());
  const Json& a = *r;
  EXPECT_EQ(a["name"], "Biuro");
  EXPECT_EQ(a["email"], "biuro@example.com");
  EXPECT_EQ(a["username"], server().user());
  EXPECT_EQ(a["imapHost"], "127.0.0.1");
  EXPECT_EQ(a["smtpHost"], "smtp.example.com");
  // The input says nothing about how AI results are applied; a new account starts with review.
  EXPECT_EQ(a["aiApply"], "review");
  EXPECT_EQ(a["folders"][0]["path"], "INBOX");
  EXPECT_EQ(a["folders"][0]["mode"], "full");
  EXPECT_GE(a["folders"].size(), 6u);  // INBOX and the special-use folders
  const std::int64_t id = a["id"];
  // The password is found in the credential store under the new account's id.
  EXPECT_EQ(*imap::keychain_password_get(id), server().password());
  EXPECT_TRUE(sync_.now_signal.pending());
  // The password is nowhere in the database.
  auto g = store::store_lock(store_);
  // Joins the account's text columns into one string, so a single search covers them. It queries
  // through g, because count() would ask for the lock that g already holds.
  auto dump = store::query_one<std::string>(g->conn(),
                                            "SELECT name || email || username || imap_host || smtp_host || signature "
                                            "|| instructions FROM accounts");
  EXPECT_EQ(dump->find(server().password()), std::string::npos);
}

TEST_F(AccountAdd, ACredentialStoreThatRefusesTheSecretUndoesTheAccount) {
  // Replaces the fixture's store after setup. The login still succeeds, so the failure comes when
  // the secret is saved.
  platform::set_credential_store(std::make_unique<RefusingStore>());
  auto r = account_add(app_, store_, sync_, input());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(error_display(r.error()), "keychain: the keyring is locked");
  // The account and its folders are taken out again; an account without its password could not
  // sign in.
  EXPECT_EQ(count("SELECT count(*) FROM accounts"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM folders"), 0);
  EXPECT_FALSE(sync_.now_signal.pending());
}

TEST_F(AccountAdd, ANewPasswordIsStoredOnlyOnceTheStoredServersAcceptIt) {
  auto added = account_add(app_, store_, sync_, input());
  ASSERT_TRUE(added.ok()) << error_display(added.error());
  const std::int64_t id = (*added)["id"];
  // Stores a password that differs from the server's real one, so the checks can tell whether the
  // stored value was kept or replaced.
  ASSERT_TRUE(keychain_password_set(id, store::current_profile_id(), "changed on the server").ok());
  SyncState sync;  // account_add's own signal stays apart

  auto refused = account_password_set(app_, store_, sync, id, "a typing mistake");
  ASSERT_FALSE(refused.ok());
  const std::string text = error_display(refused.error());
  EXPECT_EQ(text.rfind("Couldn't sign in to 127.0.0.1: ", 0), 0u) << text;
  // The refused password has not replaced the stored one.
  EXPECT_EQ(*imap::keychain_password_get(id), "changed on the server");
  EXPECT_FALSE(sync.now_signal.pending());

  // Uses the right password, so the missing account is the only possible cause of the error.
  auto missing = account_password_set(app_, store_, sync, id + 1, server().password());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(error_display(missing.error()), "no such account");

  // No server is passed in: the login test uses the host, port and user name stored with the
  // account.
  ASSERT_TRUE(account_password_set(app_, store_, sync, id, server().password()).ok());
  EXPECT_EQ(*imap::keychain_password_get(id), server().password());
  EXPECT_TRUE(sync.now_signal.pending());
  // The servers, the user name and everything else of the account stay as they were.
  EXPECT_EQ(count("SELECT count(*) FROM accounts WHERE username = (SELECT username FROM accounts) AND "
                  "imap_host = '127.0.0.1' AND smtp_host = 'smtp.example.com'"),
            1);
}

}  // namespace
}  // namespace torvelle::api
