// torvelle-headless --http: the browser-facing test transport, driven by a real HTTP client.
#include <gtest/gtest.h>
#include <httplib.h>

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <thread>

#include "headless_process.h"
#include "support/temp_dir.h"

namespace torvelle::test {
namespace {

// Starts a fresh headless process for each test and reads its address and token from the first
// line it prints. The tests then talk to it over HTTP through client() and call(), while session_
// stays in use for the process's input lines, its remaining output and its exit code.
class HttpTransport : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(session_.started());
    auto first = session_.next_line();
    // Without a first line there is no port to connect to, so the process's error output is shown
    // instead and the test body doesn't run.
    ASSERT_TRUE(first) << session_.errors();
    // Parsing with exceptions off turns bad JSON into a discarded value, which the next check
    // reports together with the raw line.
    hello_ = Json::parse(*first, nullptr, false);
    ASSERT_TRUE(hello_.is_object()) << *first;
    std::string url = hello_["http"].get<std::string>();
    ASSERT_TRUE(url.starts_with("http://127.0.0.1:")) << url;
    port_ = std::stoi(url.substr(std::string("http://127.0.0.1:").size()));
    token_ = hello_["token"].get<std::string>();
  }

  // A new client for each caller, so the reader threads of the event test don't share a connection
  // with call().
  httplib::Client client() { return httplib::Client("127.0.0.1", port_); }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // One call with the right token; the parsed answer, or the status code as "status".
  Json call(const std::string& cmd, const Json& args = Json::object(), httplib::Headers extra = {}) {
    auto c = client();
    httplib::Headers headers{{"Authorization", "Bearer " + token_}};
    // Headers is a multimap, so extra entries are added beside the Authorization header and don't
    // replace it.
    headers.insert(extra.begin(), extra.end());
    auto res = c.Post("/invoke", headers, Json{{"cmd", cmd}, {"args", args}}.dump(), "application/json");
    // Status 0 stands for no HTTP answer at all, which no real response can have.
    if (!res) return {{"status", 0}};
    Json body = Json::parse(res->body, nullptr, false);
    // Any status but 200 is wrapped, so such an answer has no "ok" at its top level and a test
    // comparing "ok" with true or false fails on it.
    if (res->status != 200) return {{"status", res->status}, {"body", body}};
    return body;
  }

  // Declared before session_, which is built from its path. Members are destroyed in reverse
  // order, so the session ends before its data directory goes.
  TempDir data_{"torvelle-http"};
  HeadlessSession session_{data_.path(), {"--http"}};
  Json hello_;
  int port_ = 0;
  std::string token_;
};

TEST_F(HttpTransport, FirstLineGivesTheAddressAndA256BitToken) {
  // 64 hexadecimal digits of 4 bits each make the 256 bits.
  EXPECT_EQ(token_.size(), 64u);
  EXPECT_EQ(token_.find_first_not_of("0123456789abcdef"), std::string::npos);
  auto answer = call("profile_current");
  EXPECT_EQ(answer["ok"], true) << answer.dump();
  EXPECT_EQ(answer["value"]["locked"], false);
  auto unknown = call("no_such_command");
  // An unknown command is still answered with status 200. The failure is in the body, as "ok"
  // false with the command's name in the text.
  EXPECT_EQ(unknown["ok"], false);
  EXPECT_NE(unknown["value"].get<std::string>().find("no_such_command"), std::string::npos);
}

TEST_F(HttpTransport, RefusesCallsWithoutTheTokenOrFromAnotherHostOrOrigin) {
  auto c = client();
  const std::string body = R"({"cmd":"profile_current"})";
  struct Case {
    const char* what;
    httplib::Headers headers;
    int status;
  };
  // A missing or wrong token gives 401. The origin and host cases carry the right token, so their
  // 403 can come only from the origin or host check. The last case shows that an Origin header as
  // such is accepted when it names the program's own address and port.
  const Case cases[] = {
      {"no token", {}, 401},
      {"wrong token", {{"Authorization", "Bearer " + std::string(64, '0')}}, 401},
      {"foreign origin", {{"Authorization", "Bearer " + token_}, {"Origin", "http://example.com"}}, 403},
      {"origin of another port", {{"Authorization", "Bearer " + token_}, {"Origin", "http://127.0.0.1:1"}}, 403},
      {"rebound host name", {{"Authorization", "Bearer " + token_}, {"Host", "attacker.example:" + std::to_string(port_)}}, 403},
      {"own origin", {{"Authorization", "Bearer " + token_}, {"Origin", origin()}}, 200},
  };
  for (const auto& k : cases) {
    auto res = c.Post("/invoke", k.headers, body, "application/json");
    ASSERT_TRUE(res) << k.what;
    EXPECT_EQ(res->status, k.status) << k.what << ": " << res->body;
  }
  // The page itself is refused to a foreign host as well (a rebound name reaching loopback).
  auto page = c.Get("/", {{"Host", "attacker.example"}});
  ASSERT_TRUE(page);
  // This request has no token either, yet the answer is 403 and not 401, so it is the host that is
  // refused here.
  EXPECT_EQ(page->status, 403);
  // The event stream takes its token from the query string and not from a header. A wrong one of
  // the right length gets the same 401 as a wrong bearer token.
  auto stream = c.Get(("/events?window=main&token=" + std::string(64, '1')).c_str());
  ASSERT_TRUE(stream);
  EXPECT_EQ(stream->status, 401);
}

TEST_F(HttpTransport, ServesTheEmbeddedPageWithTheStrictPolicy) {
  auto c = client();
  // The last path names no file. It gets the same page, so a view's address can be loaded
  // directly.
  for (const char* path : {"/", "/index.html", "/some/view/path"}) {
    auto res = c.Get(path);
    ASSERT_TRUE(res) << path;
    EXPECT_EQ(res->status, 200) << path;
    EXPECT_EQ(res->get_header_value("Content-Type"), "text/html; charset=utf-8") << path;
    std::string csp = res->get_header_value("Content-Security-Policy");
    EXPECT_NE(csp.find("script-src 'self'"), std::string::npos) << csp;
    // Inline styles are allowed for the mail frame's documents; scripts never are.
    const std::size_t script_at = csp.find("script-src");
    ASSERT_NE(script_at, std::string::npos) << csp;
    // Cuts out the script-src directive up to its semicolon. If it is the last one, find gives
    // npos and substr simply stops at the end of the text.
    const std::string script_src = csp.substr(script_at, csp.find(';', script_at) - script_at);
    EXPECT_EQ(script_src.find("unsafe-inline"), std::string::npos) << csp;
    // Searched in the whole policy, unlike "unsafe-inline", which the policy may contain for
    // styles.
    EXPECT_EQ(csp.find("unsafe-eval"), std::string::npos) << csp;
    const std::size_t default_at = csp.find("default-src");
    EXPECT_EQ(csp.substr(default_at, csp.find(';', default_at) - default_at).find("unsafe-inline"), std::string::npos) << csp;
    EXPECT_NE(res->body.find("<html"), std::string::npos);
  }
  auto answer = client().Post("/invoke", {{"Authorization", "Bearer " + token_}}, R"({"cmd":"profile_current"})",
                              "application/json");
  ASSERT_TRUE(answer);
  // Answers to commands carry a policy too, not just the page.
  EXPECT_FALSE(answer->get_header_value("Content-Security-Policy").empty());
}

TEST_F(HttpTransport, EventsReachTheStreamOfEveryWindow) {
  std::string main_seen, panel_seen;
  std::atomic<bool> stop{false};
  auto reader = [&](const char* window, std::string* seen) {
    // The window name and target pointer are captured by value, because the parameters of reader
    // are gone by the time the thread runs.
    return std::thread([&, window, seen] {
      auto c = client();
      // Bounds the wait, so a stream that stays quiet ends the request after 20 seconds and the
      // test fails on the missing event instead of hanging.
      c.set_read_timeout(20, 0);
      c.Get(("/events?window=" + std::string(window) + "&token=" + token_).c_str(),
            [&](const char* data, size_t n) {
              seen->append(data, n);
              // Returning false cancels the request, which is how the thread ends once the event
              // has come. The search covers everything received so far, because an event may be
              // split over two chunks.
              return !stop.load() && seen->find("profile-changed") == std::string::npos;
            });
    });
  };
  std::thread a = reader("main", &main_seen);
  std::thread b = reader("panel", &panel_seen);
  // Each stream says it is ready before the first event; wait for both, then lock.
  for (int i = 0; i < 200 && (main_seen.empty() || panel_seen.empty()); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  auto locked = call("profile_lock");
  EXPECT_EQ(locked["ok"], true) << locked.dump();
  a.join();
  b.join();
  stop = true;
  // The "data: " prefix is the field name of a server-sent event, so this checks the framing as
  // well as the event.
  EXPECT_NE(main_seen.find("data: {\"event\":\"profile-changed\""), std::string::npos) << main_seen;
  EXPECT_NE(panel_seen.find("data: {\"event\":\"profile-changed\""), std::string::npos) << panel_seen;
}

TEST_F(HttpTransport, DialogsAnswerFromTheInputQueueAndTheOpenerWritesALine) {
  // The three answers are used up in this order below: a single path for the save dialog, a list
  // for the multiple open dialog and a button label for the message box.
  ASSERT_TRUE(session_.send(R"({"dialog": "/tmp/chosen.pdf"})"));
  ASSERT_TRUE(session_.send(R"({"dialog": ["/tmp/a.txt", "/tmp/b.txt"]})"));
  ASSERT_TRUE(session_.send(R"({"dialog": "Delete"})"));
  // The reader takes the lines in order and says so for each, so no dialog asks before its
  // answer is there.
  for (int queued = 1; queued <= 3; ++queued) {
    auto line = session_.next_line();
    ASSERT_TRUE(line) << session_.errors();
    // The number counts the queued answers from 1, so a lost or repeated line shows up as a wrong
    // count.
    EXPECT_EQ(Json::parse(*line, nullptr, false), Json({{"dialogQueued", queued}}));
  }
  EXPECT_EQ(call("plugin:dialog|save", {{"options", {{"title", "Save"}}}})["value"], "/tmp/chosen.pdf");
  EXPECT_EQ(call("plugin:dialog|open", {{"options", {{"multiple", true}}}})["value"],
            Json::array({"/tmp/a.txt", "/tmp/b.txt"}));
  EXPECT_EQ(call("plugin:dialog|message", {{"message", "Sure?"}, {"buttons", {{"OkCancelCustom", {"Delete", "Keep"}}}}})["value"],
            "Delete");
  // With the queue empty a dialog is cancelled, and a message box closes with its last button.
  EXPECT_EQ(call("plugin:dialog|open", {{"options", Json::object()}})["value"], nullptr);
  EXPECT_EQ(call("plugin:dialog|message", {{"message", "Sure?"}, {"buttons", "YesNo"}})["value"].is_string(), true);
  EXPECT_EQ(call("plugin:path|join", {{"paths", {"/a", "b.txt"}}})["value"], "/a/b.txt");

  EXPECT_EQ(call("plugin:opener|open_url", {{"url", "https://example.com/changes"}})["ok"], true);
  // A file address is refused, and the count at the end shows that it wrote no "opened" line.
  EXPECT_EQ(call("plugin:opener|open_url", {{"url", "file:///etc/passwd"}})["ok"], false);
  std::vector<std::string> rest;
  // Collects the lines not yet read by next_line() and expects a normal exit.
  EXPECT_EQ(session_.finish(&rest), 0);
  int opened = 0;
  for (const auto& line : rest) {
    Json j = Json::parse(line, nullptr, false);
    // Lines that aren't JSON come back as discarded values, which are no objects, and are passed
    // over.
    if (j.is_object() && j.contains("opened")) {
      ++opened;
      EXPECT_EQ(j["opened"], "https://example.com/changes");
    }
  }
  EXPECT_EQ(opened, 1);
}

// In one read: a character at a time through a stream iterator, unoptimised as the tests are
// built, the two programs took seconds.
std::string file_bytes(const std::filesystem::path& p) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(p, ec);
  // An empty string means the file is missing or couldn't be read, so callers must tell that apart
  // from a file without the text they look for.
  if (ec) return {};
  std::string bytes(size, '\0');
  std::ifstream in(p, std::ios::binary);
  // read() fails when it gets fewer bytes than asked for, so a short read gives an empty result
  // and never a half-filled buffer.
  if (!in.read(bytes.data(), static_cast<std::streamsize>(size))) return {};
  return bytes;
}

TEST(HttpTransportLinking, OnlyTheHeadlessProgramCarriesIt) {
  // This text of the HTTP transport serves as its mark in a program's bytes. If the message is
  // reworded there, it must be changed here too, or the first check fails.
  const std::string mark = "refused: foreign host or origin";
  const auto dir = headless_binary().parent_path();
  // Finding the mark here first shows that the search works, which gives its absence from the
  // desktop program a meaning.
  EXPECT_NE(file_bytes(dir / "torvelle-headless").find(mark), std::string::npos);
  const auto desktop = dir / "torvelle";
  if (!std::filesystem::exists(desktop)) GTEST_SKIP() << "the desktop program is not built";
  const std::string desktop_bytes = file_bytes(desktop);
  // An unread file would contain no mark either, and the two checks below would pass for nothing.
  ASSERT_FALSE(desktop_bytes.empty());
  EXPECT_EQ(desktop_bytes.find(mark), std::string::npos);
  EXPECT_EQ(desktop_bytes.find("run_http_headless"), std::string::npos);
}

}  // namespace
}  // namespace torvelle::test
