// account_guess through torvelle-headless against a local HTTPS stand-in of the settings
// database, certified by the test CA: a good answer with placeholders, a lower-case socket type,
// an unusable first IMAP server, no SMTP server, 404, 503, an answer slower than the injected
// time-out, malformed XML, an entity bomb and 5 MiB of answer; an address whose domain is not a
// plain host name sends no request at all; a redirect is not followed, and a certificate the
// program's roots do not trust gives the fallback.
#include <gtest/gtest.h>

#include <httplib.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "api/account_guess.h"
#include "support/temp_dir.h"
#include "support/test_certs.h"
#include "sync/headless_driver.h"

namespace torvelle::api {
namespace {

using namespace std::chrono_literals;

// Runs the command in a child process whose lookups are pointed at a local HTTPS server through
// environment variables, so the whole way from the command to the network and back is covered. The
// domain of the address picks a canned reply, and the child's answer is compared as text with
// either the settings in that reply or the program's own fallback. The server must be listening
// and the variables set before the child starts, since a process gets its environment at its
// start.
struct Reply {
  int status = 200;
  std::string body;
  std::chrono::milliseconds delay{0};
};

// Answers GET /v1.1/<domain> from a table by domain; records the domains asked for.
class SettingsStandIn {
 public:
  explicit SettingsStandIn(std::map<std::string, Reply> replies) : replies_(std::move(replies)) {
    static test::TempDir dir("torvelle-ispdb-standin");
    static const test::ServerCertificateFiles files = test::issue_server_certificate(dir.path(), {"127.0.0.1"}, "ispdb");
    server_ = std::make_unique<httplib::SSLServer>(files.cert.c_str(), files.key.c_str());
    server_->Get(R"(/v1\.1/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
      const std::string domain = req.matches[1];
      Reply r;
      {
        // The handler runs on the server's threads while the test may read asked_ from its own.
        // The lock covers only the lookup and is released before the delay, so a slow reply does
        // not hold up others.
        std::lock_guard lock(mutex_);
        asked_.push_back(domain);
        if (auto it = replies_.find(domain); it != replies_.end()) r = it->second;
        else r.status = 404;
      }
      if (r.delay.count() > 0) std::this_thread::sleep_for(r.delay);
      res.status = r.status;
      // Points at a domain with good settings: were the redirect followed, moved.test would answer
      // with them instead of the fallback.
      if (r.status == 302) res.set_header("Location", base() + "/v1.1/good.test");
      res.set_content(r.body, "text/xml");
    });
    // Binding comes before the thread, so port_ is already known when base() is called.
    port_ = server_->bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::yield();
  }
  ~SettingsStandIn() {
    // Makes listen_after_bind return. Without this the join would wait forever, and without the
    // join the thread's destructor would end the process.
    server_->stop();
    thread_.join();
  }
  std::string base() const { return "https://127.0.0.1:" + std::to_string(port_); }
  // Returns a copy made under the lock, so the caller can count in it while requests still arrive.
  std::vector<std::string> asked() {
    std::lock_guard lock(mutex_);
    return asked_;
  }

 private:
  std::map<std::string, Reply> replies_;
  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mutex_;
  std::vector<std::string> asked_;
};

std::string config(const std::string& incoming, const std::string& outgoing) {
  return "<?xml version=\"1.0\"?>\n<clientConfig version=\"1.1\"><emailProvider id=\"x\">" + incoming + outgoing +
         "</emailProvider></clientConfig>";
}
// An empty user leaves the username element out. The answers then show the full address as the
// username, as for lower.test.
std::string server(const std::string& kind, const std::string& type, const std::string& host, const std::string& port,
                   const std::string& socket, const std::string& user = "") {
  std::string s = "<" + kind + " type=\"" + type + "\"><hostname>" + host + "</hostname><port>" + port +
                  "</port><socketType>" + socket + "</socketType>";
  if (!user.empty()) s += "<username>" + user + "</username>";
  return s + "</" + kind + ">";
}

TEST(HeadlessAccountGuess, LookupsAndFallbacks) {
  if (!std::filesystem::exists(sync::headless::binary())) GTEST_SKIP() << "torvelle-headless is not built";
  const std::string good_smtp = server("outgoingServer", "smtp", "smtp.good.test", "465", "SSL", "%EMAILADDRESS%");
  std::string bomb = "<?xml version=\"1.0\"?>\n<!DOCTYPE lolz [<!ENTITY lol \"lol\">";
  // Each level refers ten times to the one below: lol1 holds 10 copies of "lol", lol2 holds 100
  // and lol9 a billion, about 3 GB of text if expanded. The host name uses lol9, so a reader has
  // to expand it or give up.
  for (int i = 1; i <= 9; ++i) {
    bomb += "<!ENTITY lol" + std::to_string(i) + " \"";
    for (int k = 0; k < 10; ++k) bomb += "&lol" + (i == 1 ? std::string() : std::to_string(i - 1)) + ";";
    bomb += "\">";
  }
  bomb += "]>" + config(server("incomingServer", "imap", "&lol9;", "993", "SSL"), "");
  std::string huge = config(server("incomingServer", "imap", "imap.huge.test", "993", "SSL"), "");
  // The padding is a comment placed just before the closing tag, so the document stays well-formed
  // and its server usable. Only the size can be the reason for the fallback.
  huge.insert(huge.size() - std::string("</clientConfig>").size(), "<!--" + std::string(5 * 1024 * 1024, 'x') + "-->");

  // The port "+993" is written with a sign and must still read as 993. In unusable.test the second
  // server would do, but the expected fallback shows that it is not tried. The body of busy.test
  // is good as well, so there the status alone decides.
  SettingsStandIn standin({
      {"good.test", {200, config(server("incomingServer", "imap", "imap.good.test", "+993", "SSL",
                                        "%EMAILLOCALPART%@%EMAILDOMAIN%"),
                                 good_smtp)}},
      {"lower.test", {200, config(server("incomingServer", "imap", "imap.lower.test", "993", "ssl"), good_smtp)}},
      {"unusable.test", {200, config(server("incomingServer", "imap", "imap1.unusable.test", "993", "TLS") +
                                         server("incomingServer", "imap", "imap2.unusable.test", "993", "SSL"),
                                     good_smtp)}},
      {"nosmtp.test", {200, config(server("incomingServer", "imap", "mail.nosmtp.test", "143", "STARTTLS"), "")}},
      {"gone.test", {404, "not here"}},
      {"moved.test", {302, ""}},
      {"busy.test", {503, config(server("incomingServer", "imap", "imap.busy.test", "993", "SSL"), "")}},
      {"slow.test", {200, config(server("incomingServer", "imap", "imap.slow.test", "993", "SSL"), ""), 2500ms}},
      {"broken.test", {200, "<clientConfig><emailProvider>"}},
      {"bomb.test", {200, bomb}},
      {"huge.test", {200, huge}},
  });
  setenv("SSL_CERT_FILE", test::test_ca_file().c_str(), 1);
  setenv(kIspdbBaseEnv, standin.base().c_str(), 1);
  // Shorter than the 2500 ms delay of slow.test, which therefore times out.
  setenv(kIspdbTimeoutEnv, "1000", 1);
  test::TempDir data("torvelle-headless-account-guess");
  sync::headless::Child child(data.path());
  // The child already has its copy of the environment; clearing it here keeps the values from
  // processes started later.
  unsetenv(kIspdbBaseEnv);
  unsetenv(kIspdbTimeoutEnv);
  unsetenv("SSL_CERT_FILE");
  // The refusal for an address without "@" is compared in English further down.
  child.call(1, "app_language_set", {{"choice", "en"}, {"lang", "en"}});

  auto guess = [&](const std::string& email) {
    // Incremented before use, so the ids start at 11 and do not clash with the 1 used above.
    static int id = 10;
    auto a = child.call(++id, "account_guess", {{"email", email}}, 30s);
    // No answer becomes a JSON null, which has no "ok" and so fails the check in the loop instead
    // of being dereferenced.
    return a ? *a : Json(nullptr);
  };
  // Built with the program's own function: the rows check that the fallback is used, not which
  // values it holds.
  auto fallback = [](const std::string& user, const std::string& domain) {
    return to_json(guess_server_settings(user, domain)).dump();
  };
  struct Case {
    const char* email;
    std::string want;
  };
  // Whole dumped texts are compared, so key order and value types count. Spaces around the address
  // are dropped and its case is kept in the username. Without an SMTP server in the answer,
  // nosmtp.test gets a guessed one, yet the source stays "ispdb". The address with two "@" is
  // split at the last one.
  const std::vector<Case> cases = {
      {"  jan@good.test ",
       R"({"username":"jan@good.test","imapHost":"imap.good.test","imapPort":993,"imapSecurity":"tls",)"
       R"("smtpHost":"smtp.good.test","smtpPort":465,"smtpSecurity":"tls","source":"ispdb"})"},
      {"Ola@Lower.TEST",
       R"({"username":"Ola@Lower.TEST","imapHost":"imap.lower.test","imapPort":993,"imapSecurity":"tls",)"
       R"("smtpHost":"smtp.good.test","smtpPort":465,"smtpSecurity":"tls","source":"ispdb"})"},
      {"a@unusable.test", fallback("a@unusable.test", "unusable.test")},
      {"a@nosmtp.test",
       R"({"username":"a@nosmtp.test","imapHost":"mail.nosmtp.test","imapPort":143,"imapSecurity":"starttls",)"
       R"("smtpHost":"smtp.nosmtp.test","smtpPort":587,"smtpSecurity":"starttls","source":"ispdb"})"},
      {"a@gone.test", fallback("a@gone.test", "gone.test")},
      {"a@moved.test", fallback("a@moved.test", "moved.test")},
      {"a@busy.test", fallback("a@busy.test", "busy.test")},
      {"a@slow.test", fallback("a@slow.test", "slow.test")},
      {"a@broken.test", fallback("a@broken.test", "broken.test")},
      {"a@bomb.test", fallback("a@bomb.test", "bomb.test")},
      {"a@huge.test", fallback("a@huge.test", "huge.test")},
      {"a@b@under_score.test", fallback("a@b@under_score.test", "under_score.test")},
      {"a@", fallback("a@", "")},
  };
  for (const auto& c : cases) {
    const Json a = guess(c.email);
    ASSERT_TRUE(a.contains("ok")) << c.email << ": " << a.dump();
    EXPECT_EQ(a["ok"].dump(), c.want) << c.email;
  }
  const Json bad = guess("no-at-sign");
  EXPECT_EQ(bad.value("err", ""), "this doesn't look like an email address");
  const auto asked = standin.asked();
  EXPECT_EQ(std::count(asked.begin(), asked.end(), "under_score.test"), 0) << "no request for a bad domain";
  // A second request for good.test would mean that the redirect from moved.test was followed.
  EXPECT_EQ(std::count(asked.begin(), asked.end(), "good.test"), 1);
  EXPECT_EQ(std::count(asked.begin(), asked.end(), "lower.test"), 1) << "looked up in lower case";
  child.finish();

  // Without the test CA among the trusted roots the stand-in's certificate is refused.
  setenv(kIspdbBaseEnv, standin.base().c_str(), 1);
  test::TempDir other("torvelle-headless-account-guess-untrusted");
  // Started after SSL_CERT_FILE was cleared. The reply for good.test is usable, as the first child
  // showed, so the fallback here comes from the refused certificate.
  sync::headless::Child untrusted(other.path());
  unsetenv(kIspdbBaseEnv);
  auto a = untrusted.call(1, "account_guess", {{"email", "jan@good.test"}}, 30s);
  ASSERT_TRUE(a && a->contains("ok")) << (a ? a->dump() : "no answer");
  EXPECT_EQ((*a)["ok"].dump(), fallback("jan@good.test", "good.test"));
  untrusted.finish();
}

}  // namespace
}  // namespace torvelle::api
