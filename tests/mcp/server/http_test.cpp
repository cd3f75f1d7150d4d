// The HTTP side over raw sockets: the hostile requests (headers, body cap, bad bodies) answered
// exactly and reaching nothing; notifications, other routes and methods;
// the inactivity timeout; the deadlines of heads and bodies and the connection limit; a crowd of
// connections; suspended calls and the bound on waiting ones.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include <atomic>
#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "mcp/server/http.h"
#include "mcp/server/hostile_requests.h"
#include "runtime/fake_clock.h"
#include "support/mcp_peer.h"

namespace torvelle::mcp::server {
namespace {

using namespace std::chrono_literals;

// 43 characters long, the length the token test requires of a generated token. The hostile cases
// build a shorter and a longer value from it, so they differ from the good one by a single
// character.
constexpr std::string_view kHttpToken = "tok-abcdefghijklmnopqrstuvwxyz0123456789ABC";

// Takes the place of the real tools behind the server. It counts a call before it does anything
// else, so a call that throws or sleeps is counted too, and a count of 0 proves that no call
// arrived. The counter is atomic because the server may run calls on its own threads while the
// test reads it.
class FakeEndpoint final : public McpEndpoint {
 public:
  tools::ToolLevel level() override { return tools::ToolLevel::Full; }
  tools::ToolResult call(std::string_view name, const Json& args) override {
    ++calls;
    // Two names choose a special outcome: "boom" throws, to exercise the internal error reply, and
    // "slow" sleeps for the "ms" argument, or 300 ms without it. Other names return at once.
    if (name == "boom") throw std::runtime_error("tool exploded");
    if (name == "slow") std::this_thread::sleep_for(std::chrono::milliseconds(args.value("ms", 300)));
    // Echoes the name, so the reply text shows which call ran.
    return Json{{"tool", name}};
  }
  std::atomic<int> calls{0};
};

class McpHttp : public testing::Test {
 protected:
  // Opens the listening socket first and hands its descriptor to the server, along with the port,
  // which the Host check compares against. A failed assertion here ends start() but not the test
  // that called it, and can leave server_ null.
  void start(McpHttpOptions options = {}) {
    port_ = test::free_port();
    Listener l = mcp_listen(port_);
    ASSERT_GE(l.fd, 0) << l.error;
    auto s = McpHttpServer::start(l.fd, std::string(kHttpToken), port_, endpoint_, options);
    ASSERT_TRUE(s.ok());
    server_ = std::move(s).value();
  }
  void TearDown() override {
    // Some tests have already stopped the server by now, so stop() has to bear a second call.
    if (server_) server_->stop();
  }
  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
  // Sends the bytes over a fresh connection and waits up to 5 s of real time for the answer. The
  // connection ends with the helper, so nothing carries over between exchanges.
  test::RawResponse exchange(const std::string& bytes) {
    test::RawClient c(port_);
    EXPECT_TRUE(c.connected());
    c.send(bytes);
    return c.read_response(5s);
  }

  // Shared with the server, so the test can still read the count after handing the endpoint over.
  std::shared_ptr<FakeEndpoint> endpoint_ = std::make_shared<FakeEndpoint>();
  std::shared_ptr<McpHttpServer> server_;
  std::uint16_t port_ = 0;
};

TEST_F(McpHttp, HostileRequestsAreAnsweredExactlyAndReachNothing) {
  start();
  test::expect_hostile_answers(port_, kHttpToken);
  // Many of the hostile requests carry the good token and a complete changing call, so 0 here
  // means the refusals came before the tools and not merely in the answer.
  EXPECT_EQ(endpoint_->calls.load(), 0);
}

TEST_F(McpHttp, NotificationsOtherRoutesAndMethods) {
  start();
  const std::string bearer = "Authorization: Bearer " + std::string(kHttpToken) + "\r\n";
  auto post = [&](std::string_view body, std::string path = "/mcp") {
    return exchange("POST " + path + " HTTP/1.1\r\nHost: " + host() + "\r\n" + bearer +
                    "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
                    std::string(body));
  };
  EXPECT_EQ(post(R"({"jsonrpc":"2.0","method":"notifications/initialized"})").status, 202);
  const test::RawResponse other = post("{}", "/other");
  EXPECT_EQ(other.status, 404);
  EXPECT_EQ(other.body, "");
  // A path below /mcp is served like /mcp itself, whereas /other gets an empty 404.
  EXPECT_EQ(post(R"({"jsonrpc":"2.0","id":1,"method":"ping"})", "/mcp/sub").body,
            R"({"jsonrpc":"2.0","id":1,"result":{}})");
  for (const char* method : {"GET", "DELETE"}) {
    const test::RawResponse r =
        exchange(std::string(method) + " /mcp HTTP/1.1\r\nHost: " + host() + "\r\n" + bearer + "Connection: close\r\n\r\n");
    EXPECT_EQ(r.status, 405) << method;
  }
  // A refused request to another path gets the guard's answer, not the 404.
  EXPECT_EQ(exchange("POST /other HTTP/1.1\r\nHost: " + host() + "\r\nContent-Length: 0\r\n\r\n").status, 401);
  EXPECT_EQ(endpoint_->calls.load(), 0);
}

TEST_F(McpHttp, CallsRunOffTheServerThreadsAndAnswerTheirOutcome) {
  start();
  const std::string call = R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"list_accounts"}})";
  const test::RawResponse r = test::mcp_post(port_, kHttpToken, call);
  EXPECT_EQ(r.status, 200);
  // The tool's result travels as text: its JSON is written out and then embedded as a string,
  // hence the escaped quotes.
  EXPECT_EQ(r.body,
            R"({"jsonrpc":"2.0","id":7,"result":{"content":[{"type":"text","text":"{\"tool\":\"list_accounts\"}"}],"isError":false}})");
  const test::RawResponse boom =
      test::mcp_post(port_, kHttpToken, R"({"jsonrpc":"2.0","id":8,"method":"tools/call","params":{"name":"boom"}})");
  EXPECT_EQ(boom.body, R"({"jsonrpc":"2.0","id":8,"error":{"code":-32603,"message":"Internal error: tool exploded"}})");

  // Slow calls in parallel do not hold up a listing.
  std::vector<std::thread> slow;
  // Eight calls of 500 ms each. The listing starts about 50 ms in, so if it had to wait for them
  // it would take about 450 ms and break the 400 ms bound below.
  for (int i = 0; i < 8; ++i) {
    slow.emplace_back([&] {
      EXPECT_EQ(test::mcp_post(port_, kHttpToken,
                               R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"slow","arguments":{"ms":500}}})")
                    .status,
                200);
    });
  }
  std::this_thread::sleep_for(50ms);
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(test::mcp_post(port_, kHttpToken, R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})").status, 200);
  EXPECT_LT(std::chrono::steady_clock::now() - before, 400ms);
  // The threads use the fixture's port and report into this test, so they must end before it does.
  for (auto& t : slow) t.join();
}

TEST_F(McpHttp, AStopDropsCallsStillRunningAndClosesEverything) {
  McpHttpOptions o;
  // The drain is far shorter than the 1500 ms call. After the 100 ms pause about 1400 ms of it
  // remain, so a stop that returns within 1 s cannot have waited for the call to finish.
  o.stop_drain_ms = 100;
  start(o);
  test::RawClient c(port_);
  const std::string body = R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"slow","arguments":{"ms":1500}}})";
  c.send("POST /mcp HTTP/1.1\r\nHost: " + host() + "\r\nAuthorization: Bearer " + std::string(kHttpToken) +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
  std::this_thread::sleep_for(100ms);
  const auto before = std::chrono::steady_clock::now();
  server_->stop();
  EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
  EXPECT_TRUE(c.closed_within(1s));
  EXPECT_FALSE(test::RawClient::connects(port_));
  // 1600 ms outlasts what remains of the tool's sleep, so the call ends while the test is still
  // running.
  std::this_thread::sleep_for(1600ms);  // the call ends on its own and answers nobody
}

TEST_F(McpHttp, ADribblingClientIsClosedByTheTimeout) {
  McpHttpOptions o;
  o.idle_timeout_seconds = 1;
  start(o);
  test::RawClient c(port_);
  // The head breaks off inside a header name, so no request is ever complete and the timeout alone
  // can end the connection.
  c.send("POST /mcp HTTP/1.1\r\nHo");
  EXPECT_TRUE(c.closed_within(4s));
}

// A connection that has sent a whole request and kept open; the ping answers 200.
std::string kept_ping(const std::string& host) {
  // Without a Connection: close header, HTTP/1.1 keeps the connection open for the next request.
  const std::string body = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
  return "POST /mcp HTTP/1.1\r\nHost: " + host + "\r\nAuthorization: Bearer " + std::string(kHttpToken) +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// A head with the token that announces a body of 100 bytes, and the first 10 of them.
std::string trickled_body(const std::string& host) {
  return "POST /mcp HTTP/1.1\r\nHost: " + host + "\r\nAuthorization: Bearer " + std::string(kHttpToken) +
         "\r\nContent-Length: 100\r\n\r\n{\"jsonrpc\"";
}

TEST_F(McpHttp, HeadsAndBodiesPastTheirDeadlinesAreClosedWhileAKeptConnectionStays) {
  runtime::FakeClock clock;
  runtime::ScopedClock scoped(clock);
  McpHttpOptions o;
  o.threads = 1;  // accepts in order: once the kept connection is answered, the others are in
  start(o);
  // The server's deadlines wait on this clock: it stops before the clock goes.
  const std::unique_ptr<McpHttpServer, void (*)(McpHttpServer*)> stop_first(server_.get(),
                                                                            [](McpHttpServer* s) { s->stop(); });
  test::RawClient head(port_);
  head.send("POST /mcp HTTP/1.1\r\nHo");
  test::RawClient body(port_);
  body.send(trickled_body(host()));
  test::RawClient kept(port_);
  // The first answer shows that the two connections opened earlier were accepted before the clock
  // moves. The second shows that the connection is reused.
  for (int i = 0; i < 2; ++i) {
    kept.send(kept_ping(host()));
    ASSERT_EQ(kept.read_response(5s).status, 200);
  }
  // 4 s on the fake clock is short of the 5 s deadline. The 300 ms waits below run in real time
  // and only give a wrong close the chance to appear.
  clock.advance(4s);
  EXPECT_FALSE(head.closed_within(300ms));
  EXPECT_FALSE(body.closed_within(300ms));
  // Now at 7 s, past the head's 5 s.
  clock.advance(3s);
  EXPECT_TRUE(head.closed_within(2s)) << "the head is due 5 s after the accept";
  // Now at 12 s, past the body's deadline, which falls due at 10 s at the latest by the messages
  // here.
  clock.advance(5s);
  EXPECT_TRUE(body.closed_within(2s)) << "the body is due 5 s after that";
  // Between its requests a kept connection waits for no deadline.
  kept.send(kept_ping(host()));
  EXPECT_EQ(kept.read_response(5s).status, 200);
  EXPECT_EQ(endpoint_->calls.load(), 0);
}

TEST_F(McpHttp, PastTheLimitTheIdlestConnectionWithoutARequestIsClosed) {
  McpHttpOptions o;
  o.connection_limit = 8;
  start(o);
  test::RawClient kept(port_);
  kept.send(kept_ping(host()));
  ASSERT_EQ(kept.read_response(5s).status, 200);
  std::vector<std::unique_ptr<test::RawClient>> idle;
  std::vector<std::unique_ptr<test::RawClient>> trickling;
  // With the kept connection this makes 41 against a limit of 8. Each idle one is opened just
  // before a trickling one, so idle.front() is the oldest that has sent nothing.
  for (int i = 0; i < 20; ++i) {
    idle.push_back(std::make_unique<test::RawClient>(port_));
    trickling.push_back(std::make_unique<test::RawClient>(port_));
    trickling.back()->send(trickled_body(host()));
  }
  EXPECT_TRUE(idle.front()->closed_within(2s)) << "the oldest connection that sent nothing goes first";
  EXPECT_EQ(test::mcp_post(port_, kHttpToken, R"({"jsonrpc":"2.0","id":1,"method":"ping"})").status, 200);
  kept.send(kept_ping(host()));
  EXPECT_EQ(kept.read_response(5s).status, 200) << "a connection that has sent a request is kept";
}

TEST_F(McpHttp, ACrowdOfConnectionsIsAnsweredOrClosedThenAClientIsServed) {
  start();
  std::vector<std::unique_ptr<test::RawClient>> crowd;
  for (int i = 0; i < 1000; ++i) {
    crowd.push_back(std::make_unique<test::RawClient>(port_));
    crowd.back()->send("POST /mcp HTTP/1.1\r\nHost: " + host() + "\r\nContent-Length: 0\r\n\r\n");
  }
  // Status 0 means no answer was read. The sum must reach 1000, so any third outcome fails the
  // test, and at least one client must get the guard's 401.
  int answered = 0;
  int closed = 0;
  for (auto& c : crowd) {
    const test::RawResponse r = c->read_response(10s);
    if (r.status == 401) {
      ++answered;
    } else if (r.status == 0) {
      ++closed;
    }
  }
  EXPECT_EQ(answered + closed, 1000);
  EXPECT_GT(answered, 0);
  crowd.clear();
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(test::mcp_post(port_, kHttpToken, R"({"jsonrpc":"2.0","id":1,"method":"ping"})").status, 200);
  EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
}

TEST_F(McpHttp, CallsPastTheWaitingBoundAreRefusedUnrun) {
  McpHttpOptions o;
  // With no room to wait, even the first call is refused. The refusal still carries the request's
  // id, so the client can match it.
  o.waiting_calls = 0;
  start(o);
  const test::RawResponse r =
      test::mcp_post(port_, kHttpToken, R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"x"}})");
  EXPECT_EQ(r.status, 503);
  EXPECT_EQ(r.body, R"({"jsonrpc":"2.0","id":3,"error":{"code":-32000,"message":"Server busy: too many calls waiting"}})");
  EXPECT_EQ(endpoint_->calls.load(), 0);
}

TEST(McpListen, APortHeldByAnotherListenerIsInUse) {
  for (bool reuse_port : {false, true}) {
    const std::uint16_t port = test::free_port();
    const int other = ::socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    // Has to be set before the bind to count. Sharing a port takes the option on both sockets, so
    // this round would fail if mcp_listen set it too.
    if (reuse_port) ::setsockopt(other, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(other, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(other, 4), 0);
    const Listener l = mcp_listen(port);
    EXPECT_LT(l.fd, 0);
    EXPECT_EQ(l.error, EADDRINUSE) << reuse_port;
    ::close(other);
  }
}

}  // namespace
}  // namespace torvelle::mcp::server
