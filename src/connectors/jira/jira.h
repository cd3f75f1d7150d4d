// Jira connector operations: one call to a Jira Cloud site (REST API version 3) signed with the
// account's e-mail and API token, the status of one issue, and the issue that a ticket becomes.
// The token and its Basic credential are masked in every reply excerpt. jira_request and
// jira_status_get block on the request; the builders are pure.
#pragma once

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "connectors/http.h"
#include "connectors/records.h"
#include "connectors/template/template.h"

namespace torvelle::connectors {

SecretList jira_secrets(const JiraConnector& c);
Result<ConnectorReply> jira_request(const JiraConnector& c, std::string_view method, std::string_view path,
                                    const std::optional<Json>& body, std::string_view what, std::stop_token stop = {});

struct JiraStatus {
  std::string name;
  bool done = false;
};
Result<JiraStatus> jira_status_get(const JiraConnector& c, std::string_view key, std::stop_token stop = {});

// {"fields": {...}} of a new issue made from the ticket.
Json jira_issue_build(const JiraConfig& config, const TaskSource& source);
// The summary: white space runs made one space, trimmed, at most 250 characters, "(bez tematu)"
// when nothing is left.
std::string jira_summary(std::string_view subject);

Json adf_paragraph(std::string_view text);
void adf_labeled_paragraph(std::vector<Json>& nodes, std::string_view label, std::string_view value);

// The site without white space and trailing slashes.
std::string jira_site(const JiraConfig& config);

}  // namespace torvelle::connectors
