/*
 * Builds, signs and sends the Jira calls and reads their replies. jira_request is the one path to
 * the network here: it joins the trimmed site with a path, adds the Basic credential, and turns a
 * non-2xx reply into an error whose excerpt has the credential masked. jira_status_get sits on top
 * of it and picks two values out of the reply. The issue builder does no I/O: it turns a ticket
 * into an Atlassian Document Format description plus the fields Jira needs, and leaves sending to
 * its caller.
 */
#include "connectors/jira/jira.h"

#include <nlohmann/json.hpp>

#include "lib/base64.h"
#include "lib/unicode.h"

namespace torvelle::connectors {

namespace {

// The e-mail is trimmed, but the token goes in exactly as stored, so white space inside it becomes
// part of the credential.
std::string credential(const JiraConnector& c) {
  std::string cred(unicode::trim(c.config.email));
  cred += ':';
  cred += c.token;
  return base64_encode(cred);
}

AppError not_json() { return AppError::msg("Jira zwróciła odpowiedź, która nie jest JSON-em."); }

}  // namespace

std::string jira_site(const JiraConfig& config) {
  std::string site(unicode::trim(config.site_url));
  while (!site.empty() && site.back() == '/') site.pop_back();
  return site;
}

// The token can't be found by searching its Base64 form, so the encoded credential is listed as a
// separate text to mask.
SecretList jira_secrets(const JiraConnector& c) { return {c.token, credential(c)}; }

Result<ConnectorReply> jira_request(const JiraConnector& c, std::string_view method, std::string_view path,
                                    const std::optional<Json>& body, std::string_view what, std::stop_token stop) {
  ConnectorRequest req;
  req.method = std::string(method);
  req.url = jira_site(c.config) + std::string(path);
  req.headers.emplace_back("Accept", "application/json");
  req.headers.emplace_back("Authorization", "Basic " + credential(c));
  if (body) {
    req.headers.emplace_back("Content-Type", "application/json");
    // The replace handler turns invalid UTF-8 into U+FFFD; the default handler would throw out of
    // this function on such ticket text.
    req.body = body->dump(-1, ' ', false, Json::error_handler_t::replace);
  }
  auto reply = TV_TRY(http_request_send(req, kRequestTimeoutSecs, std::move(stop)));
  if (auto e = http_status_hint(reply, what, jira_secrets(c))) return std::move(*e);
  return reply;
}

// Only a reply that isn't JSON is an error. Missing or oddly typed members leave the defaults, an
// empty name and done = false, so callers must cope with a nameless status.
Result<JiraStatus> jira_status_get(const JiraConnector& c, std::string_view key, std::stop_token stop) {
  auto reply = TV_TRY(jira_request(c, "GET", "/rest/api/3/issue/" + url_encode_component(key) + "?fields=status",
                                   std::nullopt, "Pobranie statusu z Jiry", std::move(stop)));
  Json value;
  try {
    value = Json::parse(reply.text);
  } catch (...) {
    return not_json();
  }
  JiraStatus out;
  // Points into `value`, which must stay alive and unchanged while it is used.
  const Json* status = nullptr;
  if (value.is_object()) {
    auto f = value.find("fields");
    if (f != value.end() && f->is_object()) {
      auto s = f->find("status");
      if (s != f->end() && s->is_object()) status = &*s;
    }
  }
  if (status) {
    if (auto n = status->find("name"); n != status->end() && n->is_string()) out.name = n->get<std::string>();
    if (auto cat = status->find("statusCategory"); cat != status->end() && cat->is_object()) {
      auto k = cat->find("key");
      // Completion is read from the category key, not from the status name, so a status named
      // "Gotowe" under the category "done" counts as done.
      out.done = k != cat->end() && k->is_string() && k->get_ref<const std::string&>() == "done";
    }
  }
  return out;
}

std::string jira_summary(std::string_view subject) {
  std::string s;
  for (auto w : unicode::white_space_words(subject)) {
    if (!s.empty()) s += ' ';
    s += w;
  }
  // The cut comes after the white space is collapsed, so runs of blanks don't use up the 250
  // characters.
  s = std::string(unicode::cut_chars(s, 250));
  return s.empty() ? "(bez tematu)" : s;
}

// ADF doesn't allow an empty text node, so callers pass text that is not blank.
Json adf_paragraph(std::string_view text) {
  Json node = Json::object();
  node["text"] = std::string(text);
  node["type"] = "text";
  Json p = Json::object();
  p["content"] = Json::array({std::move(node)});
  p["type"] = "paragraph";
  return p;
}

void adf_labeled_paragraph(std::vector<Json>& nodes, std::string_view label, std::string_view value) {
  const std::string_view v = unicode::trim(value);
  if (v.empty()) return;
  nodes.push_back(adf_paragraph(std::string(label) + ": " + std::string(v)));
}

Json jira_issue_build(const JiraConfig& config, const TaskSource& source) {
  std::vector<Json> content;
  content.push_back(adf_paragraph("Zgłoszenie z Torvelle #" + std::to_string(source.ticket_id)));
  const std::string_view name = unicode::trim(source.client_name);
  const std::string_view email = unicode::trim(source.client_email);
  std::string client;
  if (!name.empty() && !email.empty() && name != email) client = std::string(name) + " <" + std::string(email) + ">";
  else if (!email.empty()) client = std::string(email);
  else client = std::string(name);
  adf_labeled_paragraph(content, "Klient", client);
  adf_labeled_paragraph(content, "Priorytet", source.priority_name);
  adf_labeled_paragraph(content, "Kategoria", source.category);
  adf_labeled_paragraph(content, "Termin", source.due_text.value_or(""));
  adf_labeled_paragraph(content, "Streszczenie", source.summary);
  if (!unicode::trim(source.text).empty()) {
    content.push_back(adf_paragraph("Ostatnia wiadomość klienta:"));
    int lines = 0;
    std::string_view rest = source.text;
    // Blank lines don't count towards the 60, and lines past the limit are dropped. The last line
    // has no '\n': nl is npos, substr takes the remainder, and the break below ends the loop.
    while (lines < 60) {
      const std::size_t nl = rest.find('\n');
      std::string_view line = rest.substr(0, nl);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      line = unicode::trim(line);
      if (!line.empty()) {
        content.push_back(adf_paragraph(line));
        ++lines;
      }
      if (nl == std::string_view::npos) break;
      rest.remove_prefix(nl + 1);
    }
  }
  Json doc = Json::object();
  doc["content"] = content;
  doc["type"] = "doc";
  doc["version"] = 1;

  Json fields = Json::object();
  fields["description"] = std::move(doc);
  Json type = Json::object();
  type["name"] = std::string(unicode::trim(config.issue_type));
  fields["issuetype"] = std::move(type);
  // The map is keyed by the number as text, so priority 2 looks up "2". Without a mapping, or with
  // a blank one, the field is left out rather than sent empty.
  if (auto it = config.priority_map.find(std::to_string(source.priority)); it != config.priority_map.end()) {
    const std::string_view p = unicode::trim(it->second);
    if (!p.empty()) {
      Json prio = Json::object();
      prio["name"] = std::string(p);
      fields["priority"] = std::move(prio);
    }
  }
  Json project = Json::object();
  project["key"] = std::string(unicode::trim(config.project_key));
  fields["project"] = std::move(project);
  fields["summary"] = jira_summary(source.subject);
  Json issue = Json::object();
  issue["fields"] = std::move(fields);
  return issue;
}

}  // namespace torvelle::connectors
