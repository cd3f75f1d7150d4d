// Configuration records: the reader's texts, defaults, the validators' messages in order, the
// written form and its idempotence, and the identity key.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "connectors/config.h"
#include "i18n/i18n.h"

namespace torvelle::connectors {
namespace {

// Must be a named local: a temporary would switch back to Polish at once. The destructor runs even
// when an ASSERT leaves the test early, so later tests in the same process start in Polish.
struct English {
  English() { i18n::set_ui_language(i18n::kEnglish); }
  ~English() { i18n::set_ui_language(i18n::kPolish); }
};

Json j(const char* text) { return Json::parse(text); }

// The base that the validation rows patch. {{priority}} stands outside quotes in the body, so the
// template is JSON only after substitution, and a check of the raw text would refuse it.
Json valid_rest() {
  return j(R"({"baseUrl":"https://tasks.example.com/api/","auth":{"kind":"bearer"},
    "create":{"method":"post","path":"/tasks","body":"{\"title\":\"{{subject}}\",\"p\":{{priority}}}"},
    "complete":{"method":"PATCH","path":"/tasks/{{external_id}}","body":"{\"done\":true}"},
    "externalIdPointer":"/id"})");
}

TEST(ConnectorConfig, ReaderTexts) {
  // These texts come out without English being set. Key names are matched exactly, so `baseurl` is
  // unknown and not ignored, and null is a wrong type and doesn't mean "use the default".
  struct Case {
    const char* json;
    std::string expected;
  } cases[] = {
      {R"({"baseurl":""})",
       "unknown field `baseurl`, expected one of `baseUrl`, `auth`, `create`, `complete`, `status`, `test`, "
       "`externalIdPointer`, `urlPointer`, `urlTemplate`, `statusPointer`, `doneValues`, `priorityMap`"},
      {R"({"urlPointer":null})", "invalid type: null, expected a string"},
      {R"({"baseUrl":5})", "invalid type: integer `5`, expected a string"},
      {R"({"auth":true})", "invalid type: boolean `true`, expected struct RestAuth"},
      {R"({"create":"x"})", "invalid type: string \"x\", expected struct RestOp"},
      {R"({"doneValues":{}})", "invalid type: map, expected a sequence"},
      {R"({"priorityMap":[]})", "invalid type: sequence, expected a map"},
      {R"({"auth":["a","b","c","d"]})", "invalid length 4, expected fewer elements in array"},
      {"null", "invalid type: null, expected struct RestConfig"},
  };
  for (const auto& c : cases) {
    auto r = rest_config_from_json(j(c.json));
    ASSERT_FALSE(r.ok()) << c.json;
    EXPECT_EQ(r.error().text(), c.expected) << c.json;
  }
  // A record may also be written as an array, its values taken in field order: kind, header name,
  // user name. Three values fill it; the four in the table above are one too many.
  auto auth = rest_config_from_json(j(R"({"auth":["header","X-Key","u"]})"));
  ASSERT_TRUE(auth.ok());
  EXPECT_EQ(auth->auth.header_name, "X-Key");
  EXPECT_EQ(zeltra_config_from_json(j(R"({"employeeId":1.5})")).error().text(),
            "invalid type: floating point `1.5`, expected i64");
  // A whole number written as 5.0 is still a floating point value and is refused, so no conversion
  // happens silently.
  EXPECT_EQ(zeltra_config_from_json(j(R"({"employeeId":5.0})")).error().text(),
            "invalid type: floating point `5.0`, expected i64");
  // This is one more than the largest signed 64-bit integer. The type is right and the value
  // doesn't fit, hence "invalid value" in place of "invalid type".
  EXPECT_EQ(zeltra_config_from_json(j(R"({"employeeId":9223372036854775808})")).error().text(),
            "invalid value: integer `9223372036854775808`, expected i64");
}

TEST(ConnectorConfig, Defaults) {
  auto rest = rest_config_from_json(j("{}"));
  ASSERT_TRUE(rest.ok());
  EXPECT_EQ(rest->auth.kind, "none");
  auto jira = jira_config_from_json(j("{}"));
  EXPECT_EQ(jira->issue_type, "Task");
  EXPECT_EQ(jira->priority_map.size(), 5u);
  // An empty map that was given explicitly stays empty; the five default entries apply only when
  // the key is absent.
  EXPECT_TRUE(jira_config_from_json(j(R"({"priorityMap":{}})"))->priority_map.empty());
  auto z = zeltra_config_from_json(j("{}"));
  EXPECT_EQ(z->default_source, "EMA");
  EXPECT_EQ(z->employee_id, 0);
}

TEST(ConnectorConfig, RestValidationInOrder) {
  English en;
  // Reading has to succeed first, so a row tests the validator and not the reader. An empty string
  // stands for "accepted".
  auto msg = [](Json c) {
    auto r = rest_config_from_json(c);
    EXPECT_TRUE(r.ok());
    auto st = rest_config_validate(*r);
    return st.ok() ? std::string() : st.error().text();
  };
  EXPECT_EQ(msg(valid_rest()), "");
  // An empty record breaks several rules, but the validator stops at the first one, the address.
  EXPECT_EQ(msg(j("{}")), "The system address is invalid (expected e.g. https://tickets.example.com/api).");
  // Each patch changes one part of the valid record. Kinds are case-sensitive, so "Basic" is
  // unknown. Header names are trimmed before the check, but a space inside fails. The `test`
  // operation isn't checked here, so even a bogus method passes. A link template may be a bare
  // path, yet a full address must be http or https. Reading the status needs at least one done
  // value that isn't blank. Messages without an English text appear in Polish.
  struct Case {
    const char* patch;
    std::string expected;
  } cases[] = {
      {R"({"auth":{"kind":"Basic"}})", "Unknown authentication method."},
      {R"({"auth":{"kind":"basic","username":"  "}})", "Enter a user name for HTTP Basic."},
      {R"({"auth":{"kind":"header","headerName":"X Key"}})", "The authentication header name is invalid."},
      {R"({"auth":{"kind":"header","headerName":""}})", "The authentication header name is invalid."},
      {R"({"auth":{"kind":"header","headerName":"  X-Api-Key "}})", ""},
      {R"({"create":{"method":"HEAD"}})", "Operacja „Utwórz zadanie”: wybierz metodę (GET, POST, PUT, PATCH albo DELETE)."},
      {R"({"complete":{"path":" "}})", "Operacja „Oznacz jako wykonane”: podaj ścieżkę."},
      {R"({"create":{"path":"/t/{{foo}}"}})", "Operacja „Utwórz zadanie”, ścieżka: Unknown placeholder {{foo}}. Available: "
                                              "{{subject}}, {{summary}}, {{priority}}, {{priority_name}}, "
                                              "{{priority_local}}, {{category}}, {{client_name}}, {{client_email}}, "
                                              "{{due}}, {{due_date}}, {{text}}, {{ticket_id}}, {{external_id}}."},
      {R"({"create":{"body":"{\"a\":1,}"}})", "Operacja „Utwórz zadanie”, treść: After substitution, the body template isn't valid JSON. Check the commas and quotes."},
      {R"({"test":{"method":"bogus","path":" "}})", ""},
      {R"({"externalIdPointer":" "})", "Enter where the task ID is in the “Create task” response (a pointer, e.g. /id)."},
      {R"({"urlTemplate":"/t/{{external_id}}"})", ""},
      {R"({"urlTemplate":"ftp://x/{{external_id}}"})", "Szablon adresu zadania: Only http and https addresses are allowed."},
      {R"({"status":{"method":"GET","path":"/s"},"statusPointer":"/s","doneValues":[" "]})",
       "For “Get status”, enter the status pointer in the response and the values that mean “done”."},
      {R"({"status":{"method":"GET","path":"/s"},"statusPointer":"/s","doneValues":[" ","Done"]})", ""},
  };
  for (const auto& c : cases) {
    Json config = valid_rest();
    // A merge patch goes into nested objects, so a row that sets only `create.path` keeps the
    // method and body of the base. Arrays are replaced whole, and a null would remove its key.
    config.merge_patch(j(c.patch));
    EXPECT_EQ(msg(config), c.expected) << c.patch;
  }
}

TEST(ConnectorConfig, JiraAndZeltraChecks) {
  English en;
  // Patches a minimal valid record; the dereference relies on the reader accepting each patch used
  // here.
  auto jira = [](const char* patch) {
    Json c = j(R"({"siteUrl":"https://firma.atlassian.net","email":"a@firma.example","projectKey":"SUP"})");
    c.merge_patch(j(patch));
    auto st = jira_config_validate(*jira_config_from_json(c));
    return st.ok() ? std::string() : st.error().text();
  };
  EXPECT_EQ(jira("{}"), "");
  EXPECT_EQ(jira(R"({"email":"nobody"})"), "Enter the email address of the Atlassian account the token belongs to.");
  EXPECT_EQ(jira(R"({"projectKey":"SUP-1"})"), "The project key is letters and digits, e.g. SUPPORT.");
  // The key is trimmed, and lower case, digits and underscore all pass, while the hyphen in
  // "SUP-1" doesn't.
  EXPECT_EQ(jira(R"({"projectKey":" sup_2 "})"), "");
  EXPECT_EQ(jira(R"({"issueType":" "})"), "Enter the Jira issue type (e.g. Task).");
  auto zeltra = [](const char* patch) {
    Json c = j(R"({"baseUrl":"https://zeltra.example"})");
    c.merge_patch(j(patch));
    auto st = zeltra_config_check(*zeltra_config_from_json(c));
    return st.ok() ? std::string() : st.error().text();
  };
  // Name and password are joined by a colon for signing in, so a colon in the name would move the
  // point where the two are split. A blank name is allowed.
  EXPECT_EQ(zeltra(R"({"username":"a:b"})"), "Login do Zeltra nie może zawierać dwukropka.");
  EXPECT_EQ(zeltra(R"({"username":"  "})"), "");
  EXPECT_EQ(zeltra(R"({"employeeId":-1})"), "Numer pracownika jest nieprawidłowy.");
  // The sources are case-sensitive: the default is "EMA", and its lower-case form is unknown.
  EXPECT_EQ(zeltra(R"({"defaultSource":"ema"})"), "Nieznany domyślny rodzaj zgłoszenia.");
  EXPECT_EQ(zeltra(R"({"defaultType":"XYZ"})"), "Nieznany domyślny typ zadania.");
}

TEST(ConnectorConfig, NormaliseWritesEveryKeySortedAndIsIdempotent) {
  English en;
  // Normalising reads, validates and writes the record again, with defaults filled in, so two
  // equal configurations give equal text.
  auto once = connector_config_normalize("rest", valid_rest());
  ASSERT_TRUE(once.ok()) << error_display(once.error());
  const std::string text = once->dump();
  EXPECT_TRUE(text.starts_with(R"({"auth":{"headerName":"","kind":"bearer","username":""},"baseUrl":)")) << text;
  // Feeding the result back must give the same bytes, or saving an unchanged connector would look
  // like a change.
  EXPECT_EQ(connector_config_normalize("rest", *once)->dump(), text);
  auto jira = connector_config_normalize("jira", j(R"({"siteUrl":"https://x.atlassian.net","email":"a@b","projectKey":"K"})"));
  ASSERT_TRUE(jira.ok());
  EXPECT_EQ(jira->dump(),
            R"({"email":"a@b","issueType":"Task","priorityMap":{"1":"Highest","2":"High","3":"Medium","4":"Low","5":"Lowest"},"projectKey":"K","siteUrl":"https://x.atlassian.net"})");
  EXPECT_EQ(connector_config_normalize("Rest", valid_rest()).error().text(), "Unknown connector type.");
  // An array is read as the fields in order, so the 1 lands in the first text field. That is why
  // the message complains of an integer and not of a sequence.
  EXPECT_EQ(connector_config_normalize("jira", j("[1]")).error().text(),
            "The connector configuration is invalid: invalid type: integer `1`, expected a string");
}

TEST(ConnectorIdentity, Keys) {
  struct Case {
    std::string kind;
    std::string config;
    std::optional<std::string> key;
  } cases[] = {
      {"rest", R"({"baseUrl":"https://H.example:8443/api/tasks/"})", "rest:h.example:8443/api/tasks"},
      {"jira", R"({"siteUrl":"https://firma.atlassian.net/"})", "jira:firma.atlassian.net"},
      {"rest", R"({"baseUrl":"https://h.example:443/a?x=1#f"})", "rest:h.example/a"},
      {"rest", R"({"baseUrl":"http://u:p@h.example:8080//"})", "rest:h.example:8080"},
      {"jira", R"({"baseUrl":5,"siteUrl":"https://s.example"})", "jira:s.example"},
      {"jira", R"({"baseUrl":" ","siteUrl":"https://s.example"})", std::nullopt},
      {"rest", "{}", std::nullopt},
      {"rest", "not json", std::nullopt},
      {"rest", R"({"baseUrl":"mailto:x@y"})", std::nullopt},
      {"zeltra", R"({"baseUrl":"https://[::1]:9/z"})", "zeltra:[::1]:9/z"},
  };
  // `siteUrl` is used when `baseUrl` is not a string, but a blank `baseUrl` still counts as given
  // and leaves no key. Unreadable JSON or an address without a host also gives none, not an error.
  for (const auto& c : cases) EXPECT_EQ(connector_config_read_fields(c.kind, c.config), c.key) << c.config;
}

}  // namespace
}  // namespace torvelle::connectors
