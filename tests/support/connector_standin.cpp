/*
 * Provides a local HTTP or HTTPS server that answers by exact method and target, and on top of it
 * a small model of a Jira site. The server records each request, looks up a handler under its lock
 * and runs it with the lock released. JiraStandIn relies on that: its create() handler checks the
 * request, stores an issue and registers further routes on the running server for that issue's
 * key. Issue statuses and transitions live under a separate mutex in JiraStandIn, so tests can
 * change them between requests.
 */
#include "support/connector_standin.h"

#include <httplib.h>

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "lib/base64.h"
#include "support/temp_dir.h"
#include "support/test_certs.h"

namespace torvelle::test {

namespace {

std::string standin_lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// General problems go in the errorMessages list, while problems with one field go in the errors
// object under the field's name.
StandInReply jira_error(int status, std::vector<std::string> messages, nlohmann::json errors = nlohmann::json::object()) {
  return StandInReply::json(status, nlohmann::json{{"errorMessages", messages}, {"errors", errors}}.dump());
}

// A description as Jira takes it here: a version 1 document of paragraphs of non-empty text.
bool adf_ok(const nlohmann::json& d) {
  if (!d.is_object() || d.value("type", "") != "doc" || d.value("version", 0) != 1) return false;
  const auto it = d.find("content");
  if (it == d.end() || !it->is_array()) return false;
  // An empty content list passes, and so does a paragraph without text nodes; a text node that is
  // present must hold a non-empty string.
  for (const auto& p : *it) {
    if (!p.is_object() || p.value("type", "") != "paragraph") return false;
    const auto c = p.find("content");
    if (c == p.end() || !c->is_array()) return false;
    for (const auto& t : *c) {
      if (!t.is_object() || t.value("type", "") != "text") return false;
      const auto text = t.find("text");
      if (text == t.end() || !text->is_string() || text->get<std::string>().empty()) return false;
    }
  }
  return true;
}

}  // namespace

std::string StandInRequest::header(const std::string& name) const {
  // Names are stored in lower case by the handler, so folding the argument makes the lookup ignore
  // case. A missing header and an empty one both give an empty string.
  auto it = headers.find(standin_lower(name));
  return it == headers.end() ? std::string() : it->second;
}

ConnectorStandIn::ConnectorStandIn(bool tls) : tls_(tls) {
  if (tls) {
    // Static, so the certificate is issued for the first TLS instance and its files stay in place
    // for later ones in the same process.
    static TempDir cert_dir("torvelle-connector-standin-tls");
    static const ServerCertificateFiles files =
        issue_server_certificate(cert_dir.path(), {"127.0.0.1", "localhost"}, "connector");
    server_ = std::make_unique<httplib::SSLServer>(files.cert.c_str(), files.key.c_str());
  } else {
    server_ = std::make_unique<httplib::Server>();
  }
  auto handler = [this](const httplib::Request& req, httplib::Response& res) {
    StandInRequest rec;
    rec.method = req.method;
    rec.target = req.target;
    // If a header is sent more than once under one name, the last value wins.
    for (const auto& [name, value] : req.headers) rec.headers[standin_lower(name)] = value;
    rec.body = req.body;
    // For multipart requests; the map key is dropped because each part carries its own name.
    for (const auto& [field, part] : req.files)
      rec.files.push_back({part.name, part.filename, part.content_type, part.content});
    StandInHandler route;
    std::chrono::milliseconds default_delay{0};
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(rec);
      // The target includes the query string and must match in full, so a route for "/a" does not
      // serve "/a?x=1".
      auto it = routes_.find({req.method, req.target});
      // The handler is copied so that it can run after the lock is released. A handler may itself
      // call route(), as JiraStandIn::create() does, and that would deadlock if mutex_ were still
      // held.
      if (it != routes_.end()) route = it->second;
      else route = fallback_;
      default_delay = default_delay_;
    }
    StandInReply reply;
    // With neither a route nor a fallback set, the answer is an empty 404.
    if (route) reply = route(rec);
    else reply = StandInReply::json(404, "");
    // Zero means "not set", so a reply cannot opt out of the default delay by asking for zero.
    if (reply.delay.count() == 0) reply.delay = default_delay;
    // A held reply waits first and sleeps its delay afterwards. The handler has already run by
    // then, so its effects are visible before the client gets the answer.
    if (reply.hold) {
      std::unique_lock lock(mutex_);
      hold_cv_.wait(lock, [this] { return released_; });
    }
    if (reply.delay.count() > 0) std::this_thread::sleep_for(reply.delay);
    res.status = reply.status;
    for (const auto& [n, v] : reply.headers) res.set_header(n.c_str(), v);
    // A reply without a body, such as the 204 for a transition, gets no content type either.
    if (!reply.body.empty()) res.set_content(reply.body, reply.content_type.c_str());
  };
  // Headers and body leave in separate writes; without this the body waits for the client's
  // delayed acknowledgement of the headers (about 40 ms on Linux) on every kept-alive reply.
  server_->set_tcp_nodelay(true);
  // The dot in a regular expression does not match line breaks; this class does, so a target with
  // an encoded newline still reaches the handler and is recorded.
  server_->Get(R"([\s\S]*)", handler);
  server_->Post(R"([\s\S]*)", handler);
  server_->Put(R"([\s\S]*)", handler);
  server_->Patch(R"([\s\S]*)", handler);
  server_->Delete(R"([\s\S]*)", handler);
  // Bound before the thread starts, so base_url() is valid once the constructor returns and a
  // failed bind leaves no thread behind.
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("connector stand-in: cannot bind");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::yield();
}

ConnectorStandIn::~ConnectorStandIn() {
  // Handlers waiting on hold_cv_ must be let go before the server stops, or the join below would
  // wait for them without end.
  release();
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string ConnectorStandIn::base_url() const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

void ConnectorStandIn::route(const std::string& method, const std::string& target, StandInHandler handler) {
  std::lock_guard lock(mutex_);
  // Registering the same method and target again replaces the earlier handler. This also works
  // while the server is running and applies from the next lookup.
  routes_[{method, target}] = std::move(handler);
}

void ConnectorStandIn::route(const std::string& method, const std::string& target, StandInReply reply) {
  // The reply is captured by value and returned for every matching request; it is not used up.
  route(method, target, [reply](const StandInRequest&) { return reply; });
}

void ConnectorStandIn::fallback(StandInHandler handler) {
  std::lock_guard lock(mutex_);
  fallback_ = std::move(handler);
}

void ConnectorStandIn::release() {
  {
    std::lock_guard lock(mutex_);
    // Stays true from here on, so replies marked hold no longer wait after the first release.
    released_ = true;
  }
  hold_cv_.notify_all();
}

void ConnectorStandIn::set_default_delay(std::chrono::milliseconds delay) {
  std::lock_guard lock(mutex_);
  // Read once per request at lookup, so requests already past that point keep the earlier delay.
  default_delay_ = delay;
}

std::vector<StandInRequest> ConnectorStandIn::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::size_t ConnectorStandIn::request_count() const {
  std::lock_guard lock(mutex_);
  return requests_.size();
}

void ConnectorStandIn::clear_requests() {
  std::lock_guard lock(mutex_);
  // Drops the records only; routes, fallback and delay stay.
  requests_.clear();
}

// ---- Jira ---------------------------------------------------------------------------------

JiraStandIn::JiraStandIn(std::string email, std::string token, bool tls)
    : server_(tls), email_(std::move(email)), token_(std::move(token)) {
  // Each entry is an id, a status name and a status category. The server already listens at this
  // point, so the list is filled before any route that could read it exists.
  transitions_ = {{"11", "To Do", "new"}, {"21", "In Progress", "indeterminate"}, {"31", "Done", "done"}};
  server_.route("POST", "/rest/api/3/issue", [this](const StandInRequest& r) { return create(r); });
  server_.route("GET", "/rest/api/3/myself", [this](const StandInRequest& r) {
    if (!authorised(r)) return jira_error(401, {"Client must be authenticated to access this resource."});
    return StandInReply::json(200, nlohmann::json{{"accountId", "5b10a2844c20165700ede21g"},
                                                  {"displayName", "Anna Testowa"},
                                                  {"emailAddress", email_}}
                                       .dump());
  });
  // SUP is the one project known here, and create() accepts no other key.
  server_.route("GET", "/rest/api/3/project/SUP", [this](const StandInRequest& r) {
    if (!authorised(r)) return jira_error(401, {"Client must be authenticated to access this resource."});
    return StandInReply::json(200, nlohmann::json{{"id", "10000"}, {"key", "SUP"}, {"name", "Wsparcie"}}.dump());
  });
}

bool JiraStandIn::authorised(const StandInRequest& req) const {
  // Basic authentication sends base64 of "email:token"; for email "a" and token "b" the header
  // must be exactly "Basic YTpi".
  return req.header("authorization") == "Basic " + base64_encode(email_ + ":" + token_);
}

void JiraStandIn::set_status(const std::string& key, const std::string& name, const std::string& category) {
  std::lock_guard lock(mutex_);
  // No check against transitions_ is made, so any name can be set. A key that create() did not
  // make is added and counted by issue_count(), but gets no routes.
  issues_[key] = {name, category};
}

void JiraStandIn::set_transitions(std::vector<std::tuple<std::string, std::string, std::string>> transitions) {
  std::lock_guard lock(mutex_);
  // One list serves all issues, and a change applies to existing ones as well.
  transitions_ = std::move(transitions);
}

std::string JiraStandIn::status_name(const std::string& key) const {
  std::lock_guard lock(mutex_);
  auto it = issues_.find(key);
  // An unknown key gives an empty name.
  return it == issues_.end() ? std::string() : it->second.first;
}

std::size_t JiraStandIn::issue_count() const {
  std::lock_guard lock(mutex_);
  return issues_.size();
}

// Collects all field errors before answering, so one 400 can name several fields. An issue number
// is used up only when every check has passed.
StandInReply JiraStandIn::create(const StandInRequest& req) {
  if (!authorised(req)) return jira_error(401, {"Client must be authenticated to access this resource."});
  nlohmann::json body;
  try {
    body = nlohmann::json::parse(req.body);
  } catch (...) {
    return jira_error(400, {"Unexpected character in the request body."});
  }
  const auto fields = body.value("fields", nlohmann::json::object());
  nlohmann::json errors = nlohmann::json::object();
  // The empty-object and empty-string defaults make a missing project fail the comparison and be
  // reported as a field error instead of throwing.
  if (fields.value("project", nlohmann::json::object()).value("key", "") != "SUP")
    errors["project"] = "valid project is required";
  if (fields.value("issuetype", nlohmann::json::object()).value("name", "") != "Task")
    errors["issuetype"] = "valid issue type is required";
  // The priority may be left out, but if it is present its name must be one of these five, spelled
  // exactly so.
  if (fields.contains("priority")) {
    const std::string p = fields["priority"].value("name", "");
    if (p != "Highest" && p != "High" && p != "Medium" && p != "Low" && p != "Lowest")
      errors["priority"] = "Specify the Priority (name) in the string format";
  }
  // A missing summary reads as empty and gets the same error. The length is counted in bytes: 255
  // pass, 256 do not.
  const std::string summary = fields.value("summary", "");
  if (summary.empty()) errors["summary"] = "You must specify a summary of the issue.";
  else if (summary.size() > 255) errors["summary"] = "Summary must be less than 255 characters.";
  else if (summary.find_first_of("\r\n") != std::string::npos) errors["summary"] = "Field 'summary' cannot contain newline.";
  if (fields.contains("description") && !adf_ok(fields["description"]))
    errors["description"] = "Operation value must be an Atlassian Document (see the Atlassian Document Format)";
  if (!errors.empty()) return jira_error(400, {}, errors);
  // Held while the routes are added, so the lock order is this mutex first and then the server's
  // inside route(). The reverse order does not arise, because the server runs handlers with its
  // own lock released.
  std::lock_guard lock(mutex_);
  // Number 7 gives key SUP-7 and id 10007.
  const int n = next_++;
  const std::string key = "SUP-" + std::to_string(n);
  // A new issue starts here even if set_transitions() has replaced the list.
  issues_[key] = {"To Do", "new"};
  const std::string id = std::to_string(10000 + n);
  // Routes match the whole target, so the status query string is part of the route and each key
  // needs its own three entries.
  server_.route("GET", "/rest/api/3/issue/" + key + "?fields=status",
                [this, key](const StandInRequest& r) { return issue_route(r); });
  server_.route("GET", "/rest/api/3/issue/" + key + "/transitions",
                [this, key](const StandInRequest& r) { return issue_route(r); });
  server_.route("POST", "/rest/api/3/issue/" + key + "/transitions",
                [this, key](const StandInRequest& r) { return issue_route(r); });
  return StandInReply::json(201, nlohmann::json{{"id", id}, {"key", key}, {"self", base_url() + "/rest/api/3/issue/" + id}}.dump());
}

// Serves the three routes create() adds for an issue and tells them apart by target and method.
StandInReply JiraStandIn::issue_route(const StandInRequest& req) {
  if (!authorised(req)) return jira_error(401, {"Client must be authenticated to access this resource."});
  const std::string prefix = "/rest/api/3/issue/";
  std::string rest = req.target.substr(prefix.size());
  // The key ends at the first slash or question mark: "SUP-7?fields=status" and
  // "SUP-7/transitions" both give SUP-7.
  const std::string key = rest.substr(0, rest.find_first_of("/?"));
  // Held to the end, because the iterator into issues_ is read and written below.
  std::lock_guard lock(mutex_);
  auto it = issues_.find(key);
  if (it == issues_.end())
    return jira_error(404, {"Issue does not exist or you do not have permission to see it."});
  // Tested before the method, since this request is also a GET and would otherwise be answered
  // with the transition list.
  if (req.target.ends_with("?fields=status")) {
    return StandInReply::json(
        200, nlohmann::json{{"id", "1"},
                            {"key", key},
                            {"fields",
                             {{"status", {{"name", it->second.first}, {"statusCategory", {{"key", it->second.second}}}}}}}}
                 .dump());
  }
  if (req.method == "GET") {
    // Every transition is offered whatever the issue's current status, and its target status has
    // the same name as the transition.
    nlohmann::json list = nlohmann::json::array();
    for (const auto& [id, name, cat] : transitions_)
      list.push_back({{"id", id}, {"name", name}, {"to", {{"name", name}, {"statusCategory", {{"key", cat}}}}}});
    return StandInReply::json(200, nlohmann::json{{"transitions", list}}.dump());
  }
  nlohmann::json body;
  try {
    body = nlohmann::json::parse(req.body);
  } catch (...) {
    return jira_error(400, {"Unexpected character in the request body."});
  }
  // A body without a transition gives an empty id, which normally matches no entry and ends in the
  // 400 below.
  const std::string id = body.value("transition", nlohmann::json::object()).value("id", "");
  for (const auto& [tid, name, cat] : transitions_) {
    if (tid == id) {
      // With the initial list, id "31" moves the issue to Done in category done, and the next
      // status request shows it.
      it->second = {name, cat};
      StandInReply r;
      r.status = 204;
      return r;
    }
  }
  return jira_error(400, {"Transition id '" + id + "' is not valid for this issue."});
}

}  // namespace torvelle::test
