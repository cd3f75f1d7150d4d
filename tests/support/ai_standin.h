// AiStandIn: an HTTP server on 127.0.0.1 that stands in for an AI provider, speaking Anthropic
// Messages (POST .../v1/messages) and OpenAI chat completions (POST .../chat/completions).
// Each request takes the next scripted reply (status, retry-after, body, delay, stall) or,
// when the script is empty, a valid answer carrying {"ok": true} in the kind's own form; every
// request is recorded with its path, headers and raw body. A stalled reply holds the connection
// until release_stalls() or the server's end. A request that breaks the protocol (a tool call
// without its result right after it) is answered 400 as the providers do, taking no reply.
// With `tls` it serves https with a certificate of the test CA (support/test_certs.h).
// Thread-safe.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace torvelle::test {

struct AiScriptedReply {
  int status = 200;
  std::string body;  // empty: the default answer of the kind
  std::optional<std::string> retry_after;
  std::chrono::milliseconds delay{0};
  bool stall = false;
  // Waits for release_stalls(), then answers as scripted: a test decides when the answer comes.
  bool hold = false;

  static AiScriptedReply with_body(int status, std::string body) {
    AiScriptedReply r;
    r.status = status;
    r.body = std::move(body);
    return r;
  }
  static AiScriptedReply stalled() {
    AiScriptedReply r;
    r.stall = true;
    return r;
  }
};

struct AiRecordedRequest {
  std::string path;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  // When the handler got the whole request and when it had the reply ready (real time), so a
  // benchmark can take the stand-in's own share out of a client's time.
  std::chrono::steady_clock::time_point received;
  std::chrono::steady_clock::time_point answered;
};

enum class AiStandInKind { Anthropic, OpenAi };

class AiStandIn {
 public:
  explicit AiStandIn(AiStandInKind kind, bool tls = false);
  ~AiStandIn();
  AiStandIn(const AiStandIn&) = delete;
  AiStandIn& operator=(const AiStandIn&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port>" (anthropic) or that with "/v1" (openai), https with `tls`.
  std::string base_url() const;

  void script(AiScriptedReply reply);
  // Replies `status` with a provider error body whose message is `message`.
  void script_error(int status, const std::string& message, std::optional<std::string> retry_after = {});
  void script_answer_text(const std::string& model_text);
  // Answers the first request whose body holds `needle` with `model_text`, ahead of the queue,
  // for scripts whose requests can come in either order.
  void script_answer_text_for(const std::string& needle, const std::string& model_text);
  void release_stalls();

  std::vector<AiRecordedRequest> requests() const;
  std::size_t request_count() const;
  void clear_requests();

  // The kind's answer form around a model text.
  static std::string anthropic_answer(const std::string& text);
  static std::string openai_answer(const std::string& text);

 private:
  AiStandInKind kind_;
  bool tls_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable stall_cv_;
  bool released_ = false;
  std::deque<AiScriptedReply> script_;
  std::vector<std::pair<std::string, AiScriptedReply>> matched_;
  std::vector<AiRecordedRequest> requests_;
};

}  // namespace torvelle::test
