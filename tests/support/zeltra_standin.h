// ZeltraStandIn: a Zeltra web system on 127.0.0.1 (http, or https with the test CA) for the
// connector tests. It keeps a small model (employees, customers and their contacts, tasks in the
// states WPR, AKT and ZAK with their fields and files) behind Basic sign-in and answers the
// endpoints below "php/" with the XML and form protocol the connector speaks. Every request is
// recorded; a test may script the next replies of one path (a failure, a page that is no XML, a
// slow reply) before the model answers again. Thread-safe.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "support/connector_standin.h"

namespace torvelle::test {

struct ZeltraTaskModel {
  std::int64_t id = 0;   // internal id
  std::string number;    // id_bzad
  std::string status = "WPR";
  std::int64_t customer = 0;
  std::int64_t employee = 0;
  std::string title;
  std::string entered;
  std::string started;
  std::map<std::string, std::string> fields;  // every other field as last saved
  std::vector<std::pair<std::string, std::string>> files;  // (name, content)
};

class ZeltraStandIn {
 public:
  ZeltraStandIn(std::string login, std::string password, bool tls = false);

  ConnectorStandIn& server() { return server_; }
  // The base address the connector is configured with.
  std::string base_url() const { return server_.base_url() + "/zeltra/"; }

  void add_employee(std::int64_t id, const std::string& login, const std::string& surname, const std::string& first);
  void add_customer(std::int64_t id, const std::string& symbol, const std::string& phone = "");
  void add_contact(std::int64_t customer, std::int64_t id, const std::string& label);
  // Returns the task number.
  std::string add_task(ZeltraTaskModel task);
  ZeltraTaskModel task(const std::string& number) const;
  std::vector<ZeltraTaskModel> tasks() const;
  void set_status(const std::string& number, const std::string& status);

  // The next request whose path (below the base, without the query) is `path`, and whose method
  // is `method` when one is given, gets `reply`.
  void script(const std::string& path, StandInReply reply, const std::string& method = "");

  std::vector<StandInRequest> requests() const { return server_.requests(); }
  // Requests whose path (below the base, without the query) is `path`.
  std::size_t count(const std::string& path) const;
  void clear_requests() { server_.clear_requests(); }

 private:
  StandInReply answer(const StandInRequest& req);
  StandInReply tasks_list(const std::map<std::string, std::string>& query);
  StandInReply task_save(const std::string& body);

  ConnectorStandIn server_;
  std::string login_;
  std::string password_;
  mutable std::mutex mutex_;
  struct Employee {
    std::int64_t id;
    std::string login, surname, first;
  };
  struct Customer {
    std::int64_t id;
    std::string symbol, phone;
  };
  std::vector<Employee> employees_;
  std::vector<Customer> customers_;
  std::map<std::int64_t, std::vector<std::pair<std::int64_t, std::string>>> contacts_;
  std::vector<ZeltraTaskModel> tasks_;
  std::int64_t next_number_ = 1001;
  std::map<std::string, std::deque<std::pair<std::string, StandInReply>>> scripted_;
};

// A scripted reply.
inline StandInReply zeltra_reply(int status, std::string body, std::string content_type = "text/xml") {
  StandInReply r;
  r.status = status;
  r.body = std::move(body);
  r.content_type = std::move(content_type);
  return r;
}

// Path and query of a request target below the stand-in's base; the query decoded as a form.
std::string zeltra_path_of(const std::string& target);
std::map<std::string, std::string> zeltra_form_decode(const std::string& text);
std::string xml_escape_text(const std::string& s);

}  // namespace torvelle::test
