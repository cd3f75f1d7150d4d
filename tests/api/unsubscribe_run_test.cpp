#include "api/unsubscribe_run.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "i18n/i18n.h"
#include "store/sqlite.h"
#include "store/store.h"
#include "support/new_store.h"
#include "support/temp_dir.h"
#include "support/test_certs.h"
#include "inspection/unsubscribe/https_url.h"
#include "inspection/unsubscribe/options.h"

namespace torvelle::unsubscribe {
namespace {

using namespace std::chrono_literals;

// The program's own address check with the name server's answers taken from a table.
class TableGuard : public SystemOneClickGuard {
 public:
  explicit TableGuard(std::map<std::string, Result<std::vector<std::string>>> answers)
      : answers_(std::move(answers)) {}
  // Counts the call before the lookup, so failed lookups count too. A host that is not in the
  // table gets an error, which is different from a host listed with no addresses.
  Result<std::vector<std::string>> resolve(const std::string& host) const override {
    ++asked_;
    auto it = answers_.find(host);
    if (it == answers_.end()) return AppError::msg("Name or service not known");
    return it->second;
  }
  // Mutable because resolve() is const.
  mutable std::atomic<int> asked_{0};

 private:
  std::map<std::string, Result<std::vector<std::string>>> answers_;
};

std::string display(const AppError& e) { return error_display(e); }

TEST(OneClickGuard, EveryResolvedAddressMustBePublic) {
  i18n::set_ui_language(i18n::kEnglish);
  const std::string local = "The unsubscribe address leads to a local network, so the app won't visit it.";
  using Answer = Result<std::vector<std::string>>;
  // One bad address is enough to refuse a host. In mixed.example.com the public address comes
  // first, so a check of the first answer alone would let it through. In mixed-v6.example.com the
  // loopback address is written in IPv4-mapped form.
  auto guard = std::make_shared<TableGuard>(std::map<std::string, Answer>{
      {"private.example.com", std::vector<std::string>{"10.0.0.5"}},
      {"mixed.example.com", std::vector<std::string>{"93.184.216.34", "192.168.1.10"}},
      {"mixed-v6.example.com", std::vector<std::string>{"2a00:1450:4001::1", "::ffff:127.0.0.1"}},
      {"empty.example.com", std::vector<std::string>{}},
      {"public.example.com", std::vector<std::string>{"93.184.216.34", "2a00:1450:4001::1"}},
  });
  struct Case {
    const char* host;
    std::string want;  // "" for a route
  } cases[] = {
      {"private.example.com", local},
      {"mixed.example.com", local},
      {"mixed-v6.example.com", local},
      {"empty.example.com", local},
      {"missing.example.com", "Couldn't find the server missing.example.com (Name or service not known)."},
      {"public.example.com", ""},
  };
  // The empty answer is refused with the local network message, while the missing host reports the
  // resolver's own error text.
  for (const Case& c : cases) {
    auto route = one_click_route(guard, c.host);
    if (c.want.empty()) {
      // The streamed text is evaluated only when the assertion fails, so error() is not called on
      // a successful route.
      ASSERT_TRUE(route.ok()) << c.host << ": " << display(route.error());
      // The route carries both checked addresses, in the order the resolver gave them.
      EXPECT_EQ(route->addresses, (std::vector<std::string>{"93.184.216.34", "2a00:1450:4001::1"}));
      EXPECT_EQ(route->port, 443);
      EXPECT_EQ(route->ca_file, "");
      EXPECT_EQ(route->limit, 20s);
    } else {
      ASSERT_FALSE(route.ok()) << c.host;
      EXPECT_EQ(display(route.error()), c.want) << c.host;
    }
  }
  i18n::set_ui_language(i18n::kPolish);
}

// The system resolver answers literals without a name server; the hosts are as the parser
// serialises 127.1, 0x7f000001 and [::1].
TEST(OneClickGuard, LoopbackLiteralsThroughTheSystemResolverAreRefused) {
  i18n::set_ui_language(i18n::kEnglish);
  for (const char* link : {"https://127.0.0.1/u", "https://127.1/u", "https://0x7f000001/u", "https://[::1]/u"}) {
    auto url = check_unsubscribe_url(link);
    // The links pass the URL check itself; the refusal has to come from the routing step below.
    ASSERT_TRUE(url) << link;
    auto route = one_click_route(system_one_click_guard(), url->host);
    ASSERT_FALSE(route.ok()) << link;
    EXPECT_EQ(display(route.error()), "The unsubscribe address leads to a local network, so the app won't visit it.");
  }
  i18n::set_ui_language(i18n::kPolish);
}

TEST(OneClickGuard, PinOnlyForItsHost) {
  // The fields are host, address, port, CA file and an optional time limit in milliseconds. The
  // refused rows have a name instead of a literal address, port 0, a port above 65535, a letter
  // inside the port, a zero limit, no CA file and an empty host.
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {
      {"unsub.example.com|127.0.0.1|8443|/tmp/ca.pem", true},
      {"unsub.example.com|127.0.0.1|8443|/tmp/ca.pem|500", true},
      {"unsub.example.com|::1|8443|/tmp/ca.pem", true},
      {"unsub.example.com|localhost|8443|/tmp/ca.pem", false},
      {"unsub.example.com|127.0.0.1|0|/tmp/ca.pem", false},
      {"unsub.example.com|127.0.0.1|70000|/tmp/ca.pem", false},
      {"unsub.example.com|127.0.0.1|84x3|/tmp/ca.pem", false},
      {"unsub.example.com|127.0.0.1|8443|/tmp/ca.pem|0", false},
      {"unsub.example.com|127.0.0.1|8443", false},
      {"|127.0.0.1|8443|/tmp/ca.pem", false},
  };
  for (const Case& c : cases) EXPECT_EQ(one_click_pin_parse(c.text).has_value(), c.ok) << c.text;

  auto pin = one_click_pin_parse("unsub.example.com|127.0.0.1|8443|/tmp/ca.pem|500");
  ASSERT_TRUE(pin);
  // The pin supplies the whole route: its address, its port instead of 443, its CA file, and 500
  // from the text as a 500 ms limit.
  auto guard = pinned_one_click_guard(*pin);
  auto route = one_click_route(guard, "unsub.example.com");
  ASSERT_TRUE(route.ok());
  EXPECT_EQ(route->addresses, std::vector<std::string>{"127.0.0.1"});
  EXPECT_EQ(route->port, 8443);
  EXPECT_EQ(route->ca_file, "/tmp/ca.pem");
  EXPECT_EQ(route->limit, 500ms);
  // The pin is looked up by host name, so asking for the pinned address directly still goes
  // through the ordinary check.
  EXPECT_FALSE(one_click_route(guard, "127.0.0.1").ok()) << "the loopback address itself stays refused";
  // Another host may not use the pinned address, and it keeps the default port.
  EXPECT_FALSE(guard->allowed("other.example.com", "127.0.0.1"));
  EXPECT_EQ(guard->connect_port("other.example.com"), 443);
}

// An HTTPS list server on 127.0.0.1 that answers POST /u with a chosen status and remembers what
// it was sent.
class ListServer {
 public:
  struct Seen {
    std::string method, path, content_type, user_agent, body, host;
  };

  ListServer() {
    // Both statics are created once and shared by all ListServer objects, as each fixture test
    // builds its own server. The certificate names unsub.example.com, the host in the links, not
    // the address the server listens on.
    static test::TempDir dir("torvelle-unsub-stub");
    static const test::ServerCertificateFiles files =
        test::issue_server_certificate(dir.path(), {"unsub.example.com"}, "unsub");
    server_ = std::make_unique<httplib::SSLServer>(files.cert.c_str(), files.key.c_str());
    // Runs on the server's threads while the test thread reads and sets state, so seen_ is guarded
    // by the mutex and the two settings are atomic.
    auto handle = [this](const httplib::Request& req, httplib::Response& res) {
      {
        // The request is recorded before any delay, and the lock is released before the sleep. A
        // test can therefore see a request whose answer the client never waited for.
        std::lock_guard lock(m_);
        seen_.push_back({req.method, req.path, req.get_header_value("Content-Type"),
                         req.get_header_value("User-Agent"), req.body, req.get_header_value("Host")});
      }
      // Longer than the fixture's 400 ms limit, so the client gives up about 1.1 s before an
      // answer would come.
      if (silent_) std::this_thread::sleep_for(1500ms);
      res.status = status_;
      // The target has the same host name, so a client that followed the redirect would come back
      // here and add a second entry to seen_.
      if (status_ == 302) res.set_header("Location", "https://unsub.example.com/followed");
      res.set_content("thanks", "text/plain");
    };
    server_->Post(".*", handle);
    // GET is handled too, because a redirect after a POST is commonly followed with GET and must
    // be recorded if it happens.
    server_->Get(".*", handle);
    // Binding comes before the thread starts, so the free port chosen by the system is known as
    // soon as the constructor returns.
    port_ = server_->bind_to_any_port("127.0.0.1");
    // The constructor then waits until the server is running, so no test connects too early.
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::yield();
  }
  ~ListServer() {
    // stop() makes listen_after_bind() return; joining first would wait forever.
    server_->stop();
    thread_.join();
  }
  int port() const { return port_; }
  void answer(int status, bool silent = false) {
    status_ = status;
    silent_ = silent;
  }
  // Returns a copy made under the lock, so the caller can inspect it while requests still arrive.
  std::vector<Seen> seen() {
    std::lock_guard lock(m_);
    return seen_;
  }

 private:
  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;
  int port_ = 0;
  std::atomic<int> status_{200};
  std::atomic<bool> silent_{false};
  std::mutex m_;
  std::vector<Seen> seen_;
};

// Each test gets a fresh database with message 7 from account 3, its own server and an empty list
// of sent mails. Tests set the headers with headers(), act through run() and read the outcome with
// rows().
class UnsubscribeRun : public ::testing::Test {
 protected:
  UnsubscribeRun() {
    i18n::set_ui_language(i18n::kEnglish);
    auto c = torvelle::test::open_new_store(dir_ / "profile.db");
    // EXPECT is used because ASSERT returns from the enclosing function, which does not compile in
    // a constructor.
    EXPECT_TRUE(c.ok());
    store::store_put(store_, std::move(c).value());
    // The sender is stored in mixed case, so the lower-case address expected in the unsubscribed
    // rows shows that it is normalised. The mail servers point to port 1 on the loopback address,
    // where no server is expected to answer.
    exec("INSERT INTO accounts (id, name, email, username, imap_host, imap_port, imap_security, smtp_host, "
         "smtp_port, smtp_security) VALUES (3, 'P', 'p@firma.example', 'p', '127.0.0.1', 1, 'none', '127.0.0.1', 1, "
         "'none');"
         "INSERT INTO folders (id, account_id, path, name, role) VALUES (1, 3, 'INBOX', 'INBOX', 'inbox');"
         "INSERT INTO messages (id, folder_id, uid, threaded, subject, from_name, from_addr, to_addrs, date, "
         "outgoing, is_list, preview, body_text, body_html) VALUES (7, 1, 1, 1, 's', '', 'News@Lista.example.com', "
         "'', 1, 0, 1, '', '', '')");
    OneClickPin pin;
    pin.host = "unsub.example.com";
    pin.address = "127.0.0.1";
    pin.port = server_.port();
    pin.ca_file = test::test_ca_file().string();
    pin.limit = 400ms;
    deps_.guard = pinned_one_click_guard(pin);
    // The input is kept before the failure switch is looked at, so a failed send is captured as
    // well.
    deps_.send = [this](const outbox::SendInput& input) -> Status {
      sent_.push_back(input);
      if (send_fails_) return AppError::msg("sending failed (smtp.example.com): refused");
      return {};
    };
  }
  ~UnsubscribeRun() override {
    store::store_take(store_);
    i18n::set_ui_language(i18n::kPolish);
  }
  // Takes the store lock for the length of the call only, so run() can use the store afterwards. A
  // failed ASSERT here leaves this helper, not the calling test.
  void exec(std::string_view sql) {
    auto g = store::store_lock(store_);
    ASSERT_TRUE(g.ok());
    Status st = g->conn().exec(sql);
    ASSERT_TRUE(st.ok()) << sql << " " << error_debug(st.error());
  }
  // Replaces the stored row of message 7, so a loop can call it again for each case.
  void headers(const std::string& links, const std::string& post) {
    auto g = store::store_lock(store_);
    ASSERT_TRUE(g.ok());
    ASSERT_TRUE(store::execute(g->conn(),
                               "INSERT OR REPLACE INTO message_unsubscribe (message_id, links, post) VALUES (7, ?1, ?2)",
                               links, post)
                    .ok());
  }
  // The time of the attempt is left out, so whole rows can be compared with fixed values. The
  // query sets no order, which is enough while the tests expect one row at most.
  std::vector<std::tuple<std::string, std::string, std::string>> rows() {
    auto g = store::store_lock(store_);
    auto r = store::query_all<std::tuple<std::string, std::string, std::string>>(
        g->conn(), "SELECT sender, method, target FROM unsubscribed");
    EXPECT_TRUE(r.ok());
    // decltype(rows()) only names the return type; it makes no recursive call.
    return r.ok() ? *r : decltype(rows()){};
  }
  Result<Json> run(const std::string& method) { return unsubscribe_run_with(store_, 7, method, deps_); }

  // Declared first, so the port is known when the constructor body builds the pin, and the server
  // is destroyed after the other members.
  ListServer server_;
  test::TempDir dir_{"torvelle-unsub-run"};
  store::Store store_;
  RunDeps deps_;
  std::vector<outbox::SendInput> sent_;
  bool send_fails_ = false;
};

// Offers both a mail and a web link. With the post header the one-click method is the one accepted
// and "mailto" is refused; without the header "oneClick" is refused.
constexpr const char* kOneClickLinks = "<mailto:leave@lista.example.com?subject=stop>, <https://unsub.example.com/u?id=1>";

TEST_F(UnsubscribeRun, OneClickPostsTheExactRequestAndRecords) {
  headers(kOneClickLinks, "List-Unsubscribe=One-Click");
  auto r = run("oneClick");
  ASSERT_TRUE(r.ok()) << error_display(r.error());
  EXPECT_EQ((*r)["method"], "oneClick");
  EXPECT_EQ((*r)["target"], "https://unsub.example.com/u?id=1");
  EXPECT_FALSE(r->contains("openUrl"));
  auto seen = server_.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  // httplib keeps the query apart from the path, so ?id=1 from the link does not show here.
  EXPECT_EQ(seen[0].path, "/u");
  EXPECT_EQ(seen[0].content_type, "application/x-www-form-urlencoded");
  EXPECT_EQ(seen[0].user_agent, "Torvelle");
  EXPECT_EQ(seen[0].body, "List-Unsubscribe=One-Click");
  // 16 bytes for the name, one for the equals sign and 9 for the value: nothing follows, not even
  // a line break.
  EXPECT_EQ(seen[0].body.size(), 26u);
  EXPECT_EQ(seen[0].host, "unsub.example.com") << "the link's name, not the pinned address";
  EXPECT_EQ(rows(), (decltype(rows()){{"news@lista.example.com", "oneClick", "https://unsub.example.com/u?id=1"}}));
  EXPECT_TRUE(sent_.empty());
}

TEST_F(UnsubscribeRun, OneClickAnswers) {
  headers(kOneClickLinks, "List-Unsubscribe=One-Click");
  // A redirect counts as success just like 204. The silent case has status 200, so only the
  // missing answer can make it fail.
  struct Case {
    int status;
    bool silent;
    std::string error;  // "" for success
  } cases[] = {
      {302, false, ""},
      {204, false, ""},
      {404, false, "The unsubscribe server rejected the request (code 404)."},
      {500, false, "The unsubscribe server rejected the request (code 500)."},
      {200, true, "The unsubscribe server didn't respond ("},
  };
  for (const Case& c : cases) {
    // Clears the previous case's row, so the checks below see only this attempt.
    exec("DELETE FROM unsubscribed");
    server_.answer(c.status, c.silent);
    // The server remembers requests across all cases, so each case is measured as a difference.
    const std::size_t before = server_.seen().size();
    auto r = run("oneClick");
    const auto seen = server_.seen();
    ASSERT_EQ(seen.size(), before + 1) << c.status << ": one request, a redirect not followed";
    if (c.error.empty()) {
      EXPECT_TRUE(r.ok()) << c.status << ": " << error_display(r.error());
      EXPECT_EQ(rows().size(), 1u) << c.status;
    } else {
      ASSERT_FALSE(r.ok()) << c.status;
      // Compares only the start of the message, because the timeout text goes on with a detail in
      // brackets that is not fixed here.
      EXPECT_EQ(error_display(r.error()).rfind(c.error, 0), 0u) << error_display(r.error());
      EXPECT_TRUE(rows().empty()) << c.status << ": a failed attempt is not recorded";
    }
  }
}

TEST_F(UnsubscribeRun, OneClickToAPrivateAddressMakesNoRequest) {
  // Two links are offered, but the table knows only the first host, and one of that host's two
  // addresses is private.
  headers("<https://unsub.example.com/u>, <https://intern.example.com/u>", "List-Unsubscribe=One-Click");
  auto guard = std::make_shared<TableGuard>(std::map<std::string, Result<std::vector<std::string>>>{
      {"unsub.example.com", std::vector<std::string>{"93.184.216.34", "10.0.0.5"}}});
  deps_.guard = guard;
  auto r = run("oneClick");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(error_display(r.error()), "The unsubscribe address leads to a local network, so the app won't visit it.");
  // A single lookup shows that the run does not go on to the second link after the first is
  // refused.
  EXPECT_EQ(guard->asked_, 1);
  EXPECT_TRUE(server_.seen().empty());
  EXPECT_TRUE(rows().empty());
}

TEST_F(UnsubscribeRun, MethodAndOptionMustAgree) {
  // The requested method must match what the stored headers offer now. Names are compared exactly,
  // so "Mailto" is refused. A plain http link is no option at all, even with the one-click header
  // beside it.
  struct Case {
    const char* links;
    const char* post;
    const char* method;
    const char* error;
  } cases[] = {
      {kOneClickLinks, "List-Unsubscribe=One-Click", "mailto",
       "The unsubscribe method has changed. Open the message again."},
      {kOneClickLinks, "", "oneClick", "The unsubscribe method has changed. Open the message again."},
      {kOneClickLinks, "", "Mailto", "The unsubscribe method has changed. Open the message again."},
      {"<http://unsub.example.com/u>", "List-Unsubscribe=One-Click", "web",
       "This message doesn't offer a way to unsubscribe."},
      {"", "", "web", "This message doesn't offer a way to unsubscribe."},
  };
  for (const Case& c : cases) {
    headers(c.links, c.post);
    auto r = run(c.method);
    ASSERT_FALSE(r.ok()) << c.links << " " << c.method;
    EXPECT_EQ(error_display(r.error()), c.error) << c.links << " " << c.method;
  }
  // With no row the run ends with the same error as with a row of empty links.
  exec("DELETE FROM message_unsubscribe");
  auto none = run("web");
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(error_display(none.error()), "This message doesn't offer a way to unsubscribe.") << "no stored row";
  auto missing = unsubscribe_run_with(store_, 999, "web", deps_);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(error_display(missing.error()), "no such message");
  // Checked after all the refusals together: none of them sent a mail, reached the server or left
  // a row.
  EXPECT_TRUE(sent_.empty());
  EXPECT_TRUE(server_.seen().empty());
  EXPECT_TRUE(rows().empty());
}

TEST_F(UnsubscribeRun, MailtoSendsTheHeadersSubjectAndBody) {
  // A missing subject, or a body that is only white space once decoded, becomes "unsubscribe". In
  // the last case the plus sign stays a plus, %0D%0A becomes one <br>, the empty line made by
  // %0A%0A starts a new paragraph, and the decoded <b> is escaped.
  struct Case {
    const char* links;
    const char* subject;
    const char* html;
  } cases[] = {
      {"<mailto:leave@lista.example.com?subject=stop>", "stop", "<p>unsubscribe</p>"},
      {"<mailto:leave@lista.example.com?body=%20%0A>", "unsubscribe", "<p>unsubscribe</p>"},
      {"<mailto:leave@lista.example.com?subject=a+b&body=Remove%20me%0D%0Anow%0A%0A%3Cb%3Ex>", "a+b",
       "<p>Remove me<br>now</p><p>&lt;b&gt;x</p>"},
  };
  for (const Case& c : cases) {
    sent_.clear();
    headers(c.links, "");
    auto r = run("mailto");
    ASSERT_TRUE(r.ok()) << c.links << ": " << error_display(r.error());
    ASSERT_EQ(sent_.size(), 1u);
    const outbox::SendInput& in = sent_[0];
    EXPECT_EQ(in.account_id, 3);
    EXPECT_EQ(in.to, "leave@lista.example.com");
    EXPECT_EQ(in.subject, c.subject) << c.links;
    EXPECT_EQ(in.html, c.html) << c.links;
    EXPECT_TRUE(in.cc.empty() && in.bcc.empty() && in.attachments.empty());
    // The mail stands alone: it is not linked to the list message as a reply or forward, nor to a
    // ticket or draft.
    EXPECT_FALSE(in.reply_to_message_id || in.ticket_id || in.forwarded_message_id || in.replaces_draft);
    EXPECT_EQ((*r)["target"], "leave@lista.example.com");
  }
  EXPECT_TRUE(server_.seen().empty());
}

TEST_F(UnsubscribeRun, AFailedMailIsNotRecorded) {
  headers("<mailto:leave@lista.example.com>", "");
  // The mail is handed to the sender, which then fails; its error reaches the caller unchanged and
  // no row is written.
  send_fails_ = true;
  auto r = run("mailto");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(error_display(r.error()), "sending failed (smtp.example.com): refused");
  EXPECT_TRUE(rows().empty());
}

// Nothing answers on the account's server: the list message's headers cannot be fetched, which
// only the log learns; nothing is stored, so the next look tries again.
TEST_F(UnsubscribeRun, InfoOfAListMessageWhoseServerIsUnreachable) {
  testing::internal::CaptureStderr();
  auto info = unsubscribe_info(store_, 7);
  // Collected before the first assertion, so an early return cannot leave stderr redirected.
  const std::string log = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(info.ok()) << error_display(info.error());
  // The failure to fetch is not an error for the caller: the result is ok and holds null.
  EXPECT_TRUE(info->is_null());
  EXPECT_EQ(log.rfind("nagłówki wypisu wiadomości 7: ", 0), 0u) << log;
  auto g = store::store_lock(store_);
  ASSERT_TRUE(g.ok());
  EXPECT_EQ(store::query_one<std::int64_t>(g->conn(), "SELECT count(*) FROM message_unsubscribe").value(), 0);
}

TEST_F(UnsubscribeRun, WebHandsTheLinkBackAndASecondRunReplacesTheRow) {
  headers("<https://unsub.example.com/page?a=1#x>", "");
  auto web = run("web");
  ASSERT_TRUE(web.ok()) << error_display(web.error());
  EXPECT_EQ((*web)["openUrl"], (*web)["target"]);
  EXPECT_EQ((*web)["target"], "https://unsub.example.com/page?a=1#x");
  // The expected order is not alphabetical, so this also requires Json to keep keys in the order
  // they were inserted.
  EXPECT_EQ(std::vector<std::string>({"sender", "at", "method", "target", "openUrl"}),
            [&] {
              std::vector<std::string> keys;
              for (auto it = web->begin(); it != web->end(); ++it) keys.push_back(it.key());
              return keys;
            }());
  EXPECT_TRUE(server_.seen().empty()) << "no traffic for a web link";
  EXPECT_TRUE(sent_.empty());

  // Same sender, different method: the web row from the first run must be gone, leaving only the
  // mailto row.
  headers("<mailto:leave@lista.example.com>", "");
  ASSERT_TRUE(run("mailto").ok());
  EXPECT_EQ(rows(), (decltype(rows()){{"news@lista.example.com", "mailto", "leave@lista.example.com"}}));
}

}  // namespace
}  // namespace torvelle::unsubscribe
