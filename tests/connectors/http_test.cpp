// The connector HTTP layer against a local stand-in: size limit, status messages with masked
// excerpts, header rules, time-outs, redirects kept on the request's own server, TLS trust; and
// the address rules, the join and the percent-encoding.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "connectors/http.h"
#include "i18n/i18n.h"
#include "lib/base64.h"
#include "support/connector_standin.h"
#include "support/test_certs.h"

namespace torvelle::connectors {
namespace {

using namespace std::chrono_literals;
using torvelle::test::ConnectorStandIn;
using torvelle::test::StandInReply;

// The expected texts are English, so each test that compares them holds one of these for its whole
// length; going back to Polish keeps the tests independent of their order.
struct HttpEnglish {
  HttpEnglish() { i18n::set_ui_language(i18n::kEnglish); }
  ~HttpEnglish() { i18n::set_ui_language(i18n::kPolish); }
};

// A request without headers and with no body at all, which is not the same as an empty one.
ConnectorRequest get(const std::string& url) { return {"GET", url, {}, std::nullopt}; }

TEST(ConnectorHttp, BodyOfExactlyOneMebibytePassesAndOneByteMoreFails) {
  HttpEnglish en;
  ConnectorStandIn s;
  // The two routes sit on either side of the limit: a body of exactly the limit is delivered
  // whole, and a single byte more turns the reply into an error and not into shortened text.
  s.route("GET", "/exact", StandInReply::json(200, std::string(kReplyBodyLimit, 'a')));
  s.route("GET", "/over", StandInReply::json(200, std::string(kReplyBodyLimit + 1, 'a')));
  auto ok = http_request_send(get(s.base_url() + "/exact"), 30);
  ASSERT_TRUE(ok.ok()) << error_display(ok.error());
  EXPECT_EQ(ok->text.size(), kReplyBodyLimit);
  auto over = http_request_send(get(s.base_url() + "/over"), 30);
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().text(), "The system's response is too large (over 1 MB).");
}

TEST(ConnectorHttp, StatusMessagesCarryHintAndMaskedExcerpt) {
  HttpEnglish en;
  const std::string token = "tok-secret-1234";
  const std::string cred = base64_encode("anna@firma.example:" + token);
  // 204 gives no message. Only 401, 403 and 404 add a hint; 429 and 500 show just the code and the
  // excerpt. Line breaks in the body become single spaces, and a body of blanks counts as empty.
  struct Case {
    int status;
    std::string body;
    std::string expected;
  } cases[] = {
      {204, "", ""},
      {500, "", "Op: the server responded with code 500. Response: (empty response)"},
      {401, "bad credential " + cred + " and " + token,
       "Op: the server responded with code 401. The sign-in details were rejected. Response: bad credential *** and ***"},
      {403, "<html>\n<body>no</body>\n</html>", "Op: the server responded with code 403. Permission denied. Response: <html> <body>no</body> </html>"},
      {404, "  ", "Op: the server responded with code 404. Not found (check the address and path). Response: (empty response)"},
      {429, "slow down", "Op: the server responded with code 429. Response: slow down"},
  };
  for (const auto& c : cases) {
    ConnectorReply reply{c.body, static_cast<std::uint16_t>(c.status)};
    // The Base64 form is listed beside the token because masking replaces exact text: the encoded
    // credential doesn't contain the token, so it would otherwise stay readable.
    auto e = http_status_hint(reply, "Op", {token, cred});
    if (c.expected.empty()) {
      EXPECT_FALSE(e) << c.status;
    } else {
      ASSERT_TRUE(e) << c.status;
      EXPECT_EQ(e->text(), c.expected);
    }
  }
}

TEST(ConnectorHttp, ExcerptCutsAt300CharactersAndMasksOnlyLongSecrets) {
  HttpEnglish en;
  // 300 characters pass unchanged; with 301 the first 300 stay and an ellipsis is added, so the
  // cut is visible.
  EXPECT_EQ(response_excerpt(std::string(300, 'x'), {}), std::string(300, 'x'));
  EXPECT_EQ(response_excerpt(std::string(301, 'x'), {}), std::string(300, 'x') + "\u2026");
  // Secrets shorter than four characters are not masked, since such a short text would also hit
  // ordinary words, as "abc" would inside "abcd". From four characters on they are.
  EXPECT_EQ(response_excerpt("abc abcd", {"abc"}), "abc abcd");
  EXPECT_EQ(response_excerpt("abc abcd", {"abcd"}), "abc ***");
  EXPECT_EQ(response_excerpt(" \t\n ", {}), "(empty response)");
}

TEST(ConnectorHttp, HeaderRulesAndDuplicateNames) {
  HttpEnglish en;
  ConnectorStandIn s;
  s.route("GET", "/h", StandInReply::json(200, "{}"));
  ConnectorRequest r = get(s.base_url() + "/h");
  // Header names compare without case and the later one wins, so "application/json" replaces
  // "text/plain". A tab inside a value is allowed.
  r.headers = {{"X-Tab", "a\tb"}, {"Accept", "text/plain"}, {"accept", "application/json"}};
  ASSERT_TRUE(http_request_send(r, 30).ok());
  const auto rec = s.requests().back();
  EXPECT_EQ(rec.header("x-tab"), "a\tb");
  EXPECT_EQ(rec.header("accept"), "application/json");
  EXPECT_EQ(rec.header("user-agent"), "Torvelle/" TORVELLE_VERSION);
  // No connection outlives its request, and the server hears so unless the request says otherwise.
  EXPECT_EQ(rec.header("connection"), "close");
  r.headers = {{"Connection", "keep-alive"}};
  ASSERT_TRUE(http_request_send(r, 30).ok());
  EXPECT_EQ(s.requests().back().header("connection"), "keep-alive");

  // A line feed or carriage return would end the header line early and let the rest of the value
  // pass as another header, so both are refused.
  r.headers = {{"X-Secret", "a\nb"}};
  auto lf = http_request_send(r, 30);
  ASSERT_FALSE(lf.ok());
  EXPECT_EQ(lf.error().text(), "Sekret albo nagłówek zawiera niedozwolone znaki.");
  r.headers = {{"X-Secret", "a\rInjected: 1"}};
  EXPECT_FALSE(http_request_send(r, 30).ok());
  r.headers = {{"Bad Name", "x"}};
  EXPECT_EQ(http_request_send(r, 30).error().text(), "Invalid header name.");
  // The bad header has to go first, or it could be the one refused in place of the method.
  r.headers.clear();
  r.method = "GE T";
  EXPECT_EQ(http_request_send(r, 30).error().text(), "Invalid HTTP method.");
  // Only the two good requests arrived: the refusals above happen before anything is sent.
  EXPECT_EQ(s.request_count(), 2u);
}

TEST(ConnectorHttp, TimeOutNamesTheCallersSeconds) {
  HttpEnglish en;
  ConnectorStandIn s;
  StandInReply slow = StandInReply::json(200, "{}");
  slow.delay = 1500ms;
  s.route("GET", "/slow", slow);
  // The first limit covers connecting and the second the wait for the reply. The reply takes 1500
  // ms against 300 ms, so the test ends quickly although the caller asked for 30 s.
  http_time_limits_override(2000ms, 300ms);
  auto r = http_request_send(get(s.base_url() + "/slow"), 30);
  // Taken back before the first assertion, which could leave the test early and pass the short
  // limits on to the tests that follow.
  http_time_limits_override(0ms, 0ms);
  ASSERT_FALSE(r.ok());
  // The message names the caller's 30 s and not the 300 ms that really applied.
  EXPECT_EQ(r.error().text(), "Timed out waiting for the system to respond (30 s).");
}

TEST(ConnectorHttp, StalledTlsHandshakeTimesOutAndRefusedConnectionSaysConnect) {
  HttpEnglish en;
  // A listener that accepts and never answers the TLS hello.
  ConnectorStandIn plain;
  const std::string url = "https://127.0.0.1:" + std::to_string(plain.port()) + "/";
  http_time_limits_override(300ms, 5000ms);
  auto stalled = http_request_send(get(url), 30);
  http_time_limits_override(0ms, 0ms);
  ASSERT_FALSE(stalled.ok());
  // Either wording is accepted; what counts is that the call ends with an error, and that the
  // error doesn't quote the address.
  EXPECT_TRUE(stalled.error().text().starts_with("Timed out") ||
              stalled.error().text().starts_with("Couldn't connect"))
      << stalled.error().text();
  EXPECT_EQ(stalled.error().text().find("127.0.0.1"), std::string::npos);

  // Normally nothing listens on port 1 of the local machine, so the connection is refused at once
  // and no limit has to run out.
  auto refused = http_request_send(get("http://127.0.0.1:1/x"), 30);
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(refused.error().text().starts_with("Couldn't connect to the system")) << refused.error().text();
  EXPECT_EQ(refused.error().text().find("127.0.0.1"), std::string::npos);
}

TEST(ConnectorHttp, HttpsWithTheTestCaIsTrusted) {
  ::setenv("SSL_CERT_FILE", torvelle::test::test_ca_file().c_str(), 1);
  // The certificate variable is set just around this one request and cleared before the
  // assertions, so a failure here can't change what later tests trust.
  ConnectorStandIn s(true);
  s.route("GET", "/ok", StandInReply::json(200, "{\"a\":1}"));
  auto r = http_request_send(get(s.base_url() + "/ok"), 30);
  ::unsetenv("SSL_CERT_FILE");
  ASSERT_TRUE(r.ok()) << error_display(r.error());
  EXPECT_EQ(r->text, "{\"a\":1}");
}

TEST(ConnectorHttp, RedirectsAreFollowedOnlyOnTheSameServer) {
  HttpEnglish en;
  ConnectorStandIn s;
  ConnectorStandIn other;
  other.route("GET", "/elsewhere", StandInReply::json(200, "{}"));
  StandInReply inside = StandInReply::json(302, "");
  inside.headers = {{"Location", "/final"}};
  s.route("GET", "/start", inside);
  s.route("GET", "/final", StandInReply::json(200, "{\"done\":true}"));
  StandInReply outside = StandInReply::json(302, "");
  outside.headers = {{"Location", other.base_url() + "/elsewhere"}};
  s.route("POST", "/out", outside);

  auto in = http_request_send(get(s.base_url() + "/start"), 30);
  ASSERT_TRUE(in.ok());
  EXPECT_EQ(in->status, 200);
  EXPECT_EQ(in->text, "{\"done\":true}");

  ConnectorRequest post{"POST", s.base_url() + "/out", {{"Authorization", "Bearer secret-token"}}, "{\"t\":1}"};
  auto out = http_request_send(post, 30);
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(out->status, 302);
  EXPECT_EQ(other.request_count(), 0u);
  // The unfollowed redirect isn't a sending error; it becomes a message only when the status is
  // examined.
  auto msg = http_status_hint(*out, "Op", {});
  ASSERT_TRUE(msg);
  EXPECT_NE(msg->text().find("The server redirected to another address"), std::string::npos);
}

TEST(ConnectorAddress, Rules) {
  HttpEnglish en;
  struct Case {
    std::string address;
    std::string error;  // empty: accepted
  } cases[] = {
      {"http://localhost:8080/api", ""},
      {"http://[::1]/x", ""},
      {"http://127.0.0.1", ""},
      {"  https://jira.example.com/  ", ""},
      {"http://192.168.1.5/", "Unencrypted connections (http) are only allowed for localhost and 127.0.0.1. Use https."},
      {"ftp://files.example.com/", "Only http and https addresses are allowed."},
      {"mailto:anna@example.com", "W adresie brakuje nazwy serwera."},
      {"https://user@example.com/", "The address can't contain a user name or password. Sign-in details are entered separately."},
      {"not an address", "The system address is invalid (expected e.g. https://tickets.example.com/api)."},
  };
  for (const auto& c : cases) {
    auto r = system_address_check(c.address);
    if (c.error.empty()) EXPECT_TRUE(r.ok()) << c.address << ": " << error_display(r.error());
    else {
      ASSERT_FALSE(r.ok()) << c.address;
      EXPECT_EQ(r.error().text(), c.error) << c.address;
    }
  }
}

TEST(ConnectorAddress, JoinKeepsTheServerAndRefusesDotSegments) {
  HttpEnglish en;
  const Url base = *url_parse("https://api.example.com/api/");
  // The slash that ends the base and the one that starts the path become a single one.
  EXPECT_EQ(*base_and_path_join(base, "/issues/5"), "https://api.example.com/api/issues/5");
  EXPECT_EQ(*base_and_path_join(base, ""), "https://api.example.com/api/");
  // Leading slashes are dropped before joining. Resolved as a relative link, `//evil.example/x`
  // would replace the host; here it is just another path segment of the same server.
  EXPECT_EQ(base_and_path_join(base, "//evil.example/x").value_or("?"), "https://api.example.com/api/evil.example/x");
  const std::string bad = "The base address and path don't make a valid address.";
  // Dot segments would let a path climb out of the base, from `/api/` to `/admin` for instance.
  // Their percent-encoded forms are refused too, since URL parsers treat `%2e` as a dot, and a
  // single dot is no exception.
  for (const char* p : {"tasks/../admin", "tasks/..", "..", "tasks/./x", "a/%2e%2E/b", "a/.%2e"})
    EXPECT_EQ(base_and_path_join(base, p).error().text(), bad) << p;
  const Url local = *url_parse("http://localhost:9000");
  // A query in the path is kept as one, and a base without a path gets its slash.
  EXPECT_EQ(*base_and_path_join(local, "x?q=1"), "http://localhost:9000/x?q=1");
}

TEST(ConnectorAddress, EncodeComponentAndZeltraUrl) {
  EXPECT_EQ(url_encode_component("abc-XYZ_09.~"), "abc-XYZ_09.~");
  // Encoding goes byte by byte over UTF-8, so "ą" becomes two escapes. The slash is escaped as
  // well, which keeps an inserted value within one path segment.
  EXPECT_EQ(url_encode_component("a b/ą"), "a%20b%2F%C4%85");
  EXPECT_EQ(url_encode_component(""), "");
  // Spaces and trailing slashes of the base and leading slashes of the path all go, and exactly
  // one slash is put between them, even when the path is empty.
  EXPECT_EQ(zeltra_url(" https://z.example/// ", "//php/x.php"), "https://z.example/php/x.php");
  EXPECT_EQ(zeltra_url("https://z.example", ""), "https://z.example/");
  // The last entry is the Base64 of name and password joined by a colon, the form a reply might
  // echo. The name is trimmed first, so " jan " is encoded as "jan".
  EXPECT_EQ(zeltra_masked_secrets(" jan ", "pw").back(), base64_encode("jan:pw"));
}

}  // namespace
}  // namespace torvelle::connectors
