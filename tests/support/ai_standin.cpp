/*
 * Runs a scripted HTTP or HTTPS server on a loopback port, in its own thread, so that client code
 * can be tested without a real provider. The POST handler records a request, refuses it with 400
 * if protocol_break() finds an unanswered tool call, and otherwise picks a reply: first one
 * matched by body text, then the head of the script queue, then a default answer. The records,
 * both reply lists and the release flag are shared between test threads and handler threads under
 * mutex_. Replies have to be scripted before the request that should get them arrives.
 */
#include "support/ai_standin.h"

#include <algorithm>
#include <optional>
#include <vector>

#include <httplib.h>

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "support/temp_dir.h"
#include "support/test_certs.h"

namespace torvelle::test {

namespace {

// Folds ASCII letters only, whatever the locale, which is enough for header names.
std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// What the providers answer 400 to: a tool call without its result right after it.
std::optional<std::string> protocol_break(AiStandInKind kind, const std::string& body) {
  // With exceptions off, a body that is not JSON parses to a discarded value; is_object() is then
  // false and the request counts as unbroken.
  const auto j = nlohmann::json::parse(body, nullptr, false);
  if (!j.is_object() || !j.contains("messages") || !j["messages"].is_array()) return std::nullopt;
  const auto& m = j["messages"];
  for (std::size_t i = 0; i < m.size(); ++i) {
    if (!m[i].is_object() || m[i].value("role", "") != "assistant") continue;
    std::vector<std::string> ids;
    // In this form the calls are tool_use blocks inside the content array, and their results must
    // all sit in the single user message that follows.
    if (kind == AiStandInKind::Anthropic) {
      if (!m[i].contains("content") || !m[i]["content"].is_array()) continue;
      for (const auto& b : m[i]["content"])
        if (b.is_object() && b.value("type", "") == "tool_use") ids.push_back(b.value("id", ""));
      if (ids.empty()) continue;
      std::vector<std::string> answered;
      if (i + 1 < m.size() && m[i + 1].value("role", "") == "user" && m[i + 1]["content"].is_array()) {
        for (const auto& b : m[i + 1]["content"])
          if (b.is_object() && b.value("type", "") == "tool_result") answered.push_back(b.value("tool_use_id", ""));
      }
      for (const auto& id : ids) {
        // If message 1 calls ids a and b and message 2 holds a result for a only, the text starts
        // with "messages.1" and ends with b. The first id without a result ends the search.
        if (std::find(answered.begin(), answered.end(), id) == answered.end())
          return "messages." + std::to_string(i) + ": `tool_use` ids were found without `tool_result` blocks "
                 "immediately after: " + id;
      }
    } else {
      if (!m[i].contains("tool_calls") || !m[i]["tool_calls"].is_array()) continue;
      for (const auto& c : m[i]["tool_calls"])
        if (c.is_object()) ids.push_back(c.value("id", ""));
      std::vector<std::string> answered;
      // Here each result is a message of its own, so the whole unbroken run of tool messages is
      // collected. A result placed after a message of another role is not counted.
      for (std::size_t k = i + 1; k < m.size() && m[k].value("role", "") == "tool"; ++k)
        answered.push_back(m[k].value("tool_call_id", ""));
      for (const auto& id : ids) {
        if (std::find(answered.begin(), answered.end(), id) == answered.end())
          return "An assistant message with 'tool_calls' must be followed by tool messages responding to each "
                 "'tool_call_id'. The following tool_call_ids did not have response messages: " + id;
      }
    }
  }
  return std::nullopt;
}

}  // namespace

std::string AiStandIn::anthropic_answer(const std::string& text) {
  // The explicit json::array keeps content a list with one block; the token counts are fixed, so
  // tests can expect 12 in and 5 out.
  nlohmann::json j = {{"id", "msg_1"},
                      {"type", "message"},
                      {"role", "assistant"},
                      {"content", nlohmann::json::array({{{"type", "text"}, {"text", text}}})},
                      {"stop_reason", "end_turn"},
                      {"usage",
                       {{"input_tokens", 12},
                        {"cache_creation_input_tokens", 0},
                        {"cache_read_input_tokens", 0},
                        {"output_tokens", 5}}}};
  return j.dump();
}

std::string AiStandIn::openai_answer(const std::string& text) {
  // Same fixed usage as anthropic_answer(), 12 and 5, under this form's own field names.
  nlohmann::json j = {
      {"id", "chatcmpl-1"},
      {"object", "chat.completion"},
      {"choices", nlohmann::json::array({{{"index", 0},
                                          {"message", {{"role", "assistant"}, {"content", text}}},
                                          {"finish_reason", "stop"}}})},
      {"usage", {{"prompt_tokens", 12}, {"completion_tokens", 5}}}};
  return j.dump();
}

AiStandIn::AiStandIn(AiStandInKind kind, bool tls) : kind_(kind), tls_(tls) {
  if (tls) {
    // Both statics are set up by the first TLS instance and reused by later ones, so a certificate
    // is issued once per process. The directory is static as well because each SSLServer reads the
    // files from it.
    static TempDir cert_dir("torvelle-ai-standin-tls");
    static const ServerCertificateFiles files = issue_server_certificate(cert_dir.path(), {"127.0.0.1"}, "ai");
    server_ = std::make_unique<httplib::SSLServer>(files.cert.c_str(), files.key.c_str());
  } else {
    server_ = std::make_unique<httplib::Server>();
  }
  auto handler = [this](const httplib::Request& req, httplib::Response& res) {
    AiScriptedReply reply;
    // Taken before the lock, so time spent waiting for mutex_ falls between received and answered.
    const auto received = std::chrono::steady_clock::now();
    std::size_t index = 0;
    {
      std::unique_lock lock(mutex_);
      AiRecordedRequest rec;
      rec.received = received;
      rec.path = req.path;
      for (const auto& [name, value] : req.headers) rec.headers[lower(name)] = value;
      rec.body = req.body;
      // The position is fixed under the same lock as the push_back, so concurrent requests each
      // find their own record when they fill in the answer time.
      index = requests_.size();
      requests_.push_back(std::move(rec));
      // Checked before a reply is chosen, so a refused request leaves both the matched replies and
      // the queue as they were.
      if (auto broken = protocol_break(kind_, req.body)) {
        res.status = 400;
        res.set_content(nlohmann::json{{"type", "error"}, {"error", {{"type", "invalid_request_error"}, {"message", *broken}}}}.dump(),
                        "application/json");
        requests_[index].answered = std::chrono::steady_clock::now();
        return;
      }
      // Searches the raw JSON text in the order the needles were added, so a needle has to be
      // written as it appears after JSON escaping. The reply found is erased and serves one
      // request.
      auto match = std::find_if(matched_.begin(), matched_.end(),
                                [&](const auto& m) { return req.body.find(m.first) != std::string::npos; });
      if (match != matched_.end()) {
        reply = std::move(match->second);
        matched_.erase(match);
      } else if (!script_.empty()) {
        reply = std::move(script_.front());
        script_.pop_front();
      }
      // The wait gives up mutex_, so other requests are still handled meanwhile. Once released, a
      // stalled request gets a bare 500; its scripted status, body and delay are not used and its
      // answered time stays unset.
      if (reply.stall) {
        stall_cv_.wait(lock, [this] { return released_; });
        res.status = 500;
        return;
      }
      // Unlike a stall, a held reply goes on to its delay and scripted answer after the release.
      if (reply.hold) stall_cv_.wait(lock, [this] { return released_; });
    }
    // Sleeps with the lock released, so one slow reply does not hold up other requests or the
    // test's own calls.
    if (reply.delay.count() > 0) std::this_thread::sleep_for(reply.delay);
    res.status = reply.status;
    if (reply.retry_after) res.set_header("retry-after", *reply.retry_after);
    std::string body = reply.body;
    // The default fills in for status 200 only; a scripted 500 with an empty body is sent empty.
    if (body.empty() && reply.status == 200)
      body = kind_ == AiStandInKind::Anthropic ? anthropic_answer("{\"ok\": true}") : openai_answer("{\"ok\": true}");
    res.set_content(body, "application/json");
    std::lock_guard lock(mutex_);
    // clear_requests() may have emptied the vector while the lock was released, so the index is
    // checked again before use.
    if (index < requests_.size()) requests_[index].answered = std::chrono::steady_clock::now();
  };
  // The pattern takes any path, and the path is recorded but not checked, so a test has to assert
  // on it itself.
  server_->Post(R"(.*)", handler);
  // Binding happens before the thread starts, so port_ is settled and a failure can be thrown from
  // the constructor with no thread to join.
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("AI stand-in: cannot bind");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // stop() before the accept loop runs would be lost and the join would hang.
  while (!server_->is_running()) std::this_thread::yield();
}

AiStandIn::~AiStandIn() {
  // The release must come first: a handler still waiting on stall_cv_ would keep the server from
  // finishing, and join() would not return.
  release_stalls();
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string AiStandIn::base_url() const {
  std::string url = std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
  if (kind_ == AiStandInKind::OpenAi) url += "/v1";
  return url;
}

void AiStandIn::script(AiScriptedReply reply) {
  std::lock_guard lock(mutex_);
  script_.push_back(std::move(reply));
}

void AiStandIn::script_error(int status, const std::string& message, std::optional<std::string> retry_after) {
  AiScriptedReply r;
  r.status = status;
  // Both kinds get this same error shape.
  r.body = nlohmann::json{{"type", "error"}, {"error", {{"type", "error"}, {"message", message}}}}.dump();
  r.retry_after = std::move(retry_after);
  script(std::move(r));
}

void AiStandIn::script_answer_text(const std::string& model_text) {
  AiScriptedReply r;
  r.body = kind_ == AiStandInKind::Anthropic ? anthropic_answer(model_text) : openai_answer(model_text);
  script(std::move(r));
}

void AiStandIn::script_answer_text_for(const std::string& needle, const std::string& model_text) {
  AiScriptedReply r;
  r.body = kind_ == AiStandInKind::Anthropic ? anthropic_answer(model_text) : openai_answer(model_text);
  // Takes the lock itself because the reply goes to matched_, not through script() to the queue.
  std::lock_guard lock(mutex_);
  matched_.emplace_back(needle, std::move(r));
}

void AiStandIn::release_stalls() {
  {
    std::lock_guard lock(mutex_);
    // Nothing sets this back to false, so stalls and holds scripted after the first release no
    // longer wait.
    released_ = true;
  }
  stall_cv_.notify_all();
}

std::vector<AiRecordedRequest> AiStandIn::requests() const {
  std::lock_guard lock(mutex_);
  // Returns a copy made under the lock, so the caller can read it while new requests come in.
  return requests_;
}

std::size_t AiStandIn::request_count() const {
  std::lock_guard lock(mutex_);
  return requests_.size();
}

void AiStandIn::clear_requests() {
  std::lock_guard lock(mutex_);
  requests_.clear();
}

}  // namespace torvelle::test
