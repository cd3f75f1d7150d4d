// ConnectorStandIn: an HTTP (or, with `tls`, https with a certificate of the test CA) server on
// 127.0.0.1 standing in for an outside task system. Each test sets routes by method and request
// target (path with its query, as sent); a request without a route gets 404 with an empty body.
// Every request is recorded with its method, target, headers and raw body. A reply may be
// delayed or held until release(). Thread-safe.
//
// JiraStandIn puts the calls the Jira connector makes on top of it, as Jira Cloud's REST API
// version 3 answers them: issue creation (201 {id, key, self}, or 400 {errorMessages, errors} for
// an unknown project, issue type or priority, a summary over 255 characters or with a line break,
// a description that is not a version 1 document of paragraphs with non-empty text), the issue's
// status, its transitions and the transition itself, /myself and /project/{key}, all behind
// Basic authentication with the configured e-mail and token.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class Server;
}

namespace torvelle::test {

struct StandInFile {
  std::string name;
  std::string filename;
  std::string content_type;
  std::string content;
};

struct StandInRequest {
  std::string method;
  std::string target;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  std::vector<StandInFile> files;  // the parts of a multipart/form-data body (its raw body is not kept)

  std::string header(const std::string& name) const;
};

struct StandInReply {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
  std::chrono::milliseconds delay{0};
  bool hold = false;  // answers only after release()

  static StandInReply json(int status, std::string body) {
    StandInReply r;
    r.status = status;
    r.body = std::move(body);
    return r;
  }
};

using StandInHandler = std::function<StandInReply(const StandInRequest&)>;

class ConnectorStandIn {
 public:
  explicit ConnectorStandIn(bool tls = false);
  ~ConnectorStandIn();
  ConnectorStandIn(const ConnectorStandIn&) = delete;
  ConnectorStandIn& operator=(const ConnectorStandIn&) = delete;

  int port() const { return port_; }
  std::string base_url() const;

  void route(const std::string& method, const std::string& target, StandInHandler handler);
  void route(const std::string& method, const std::string& target, StandInReply reply);
  // Answers every request that no route takes (instead of the empty 404).
  void fallback(StandInHandler handler);
  void release();
  // A wait before every reply that names none, for routes built elsewhere (Jira's).
  void set_default_delay(std::chrono::milliseconds delay);

  std::vector<StandInRequest> requests() const;
  std::size_t request_count() const;
  void clear_requests();

 private:
  bool tls_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable hold_cv_;
  bool released_ = false;
  std::chrono::milliseconds default_delay_{0};
  std::map<std::pair<std::string, std::string>, StandInHandler> routes_;
  StandInHandler fallback_;
  std::vector<StandInRequest> requests_;
};

class JiraStandIn {
 public:
  JiraStandIn(std::string email, std::string token, bool tls = false);

  ConnectorStandIn& server() { return server_; }
  std::string base_url() const { return server_.base_url(); }

  // The status an issue is in: name and category key ("new", "indeterminate", "done").
  void set_status(const std::string& key, const std::string& name, const std::string& category);
  // The transitions offered from every status (id, target name, target category key).
  void set_transitions(std::vector<std::tuple<std::string, std::string, std::string>> transitions);
  std::string status_name(const std::string& key) const;
  std::size_t issue_count() const;

 private:
  bool authorised(const StandInRequest& req) const;
  StandInReply create(const StandInRequest& req);
  StandInReply issue_route(const StandInRequest& req);

  ConnectorStandIn server_;
  std::string email_;
  std::string token_;
  mutable std::mutex mutex_;
  int next_ = 1;
  std::map<std::string, std::pair<std::string, std::string>> issues_;
  std::vector<std::tuple<std::string, std::string, std::string>> transitions_;
};

}  // namespace torvelle::test
