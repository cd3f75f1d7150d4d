// The settings file (reader, secret scan, written form, summary, file name) and the export and
// import commands with scripted dialogs.
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "app/wiring.h"
#include "connectors/manage.h"
#include "connectors/transfer/file.h"
#include "connectors/transfer/transfer.h"
#include "lib/app.h"
#include "lib/base64.h"
#include "lib/shell.h"
#include "ops_fixture.h"

namespace torvelle::connectors {
namespace {

// A Shell with no windows: dialogs are answered from the answers queue and their callbacks run
// before the dialog call returns, so a command can finish within the test's own call. Events and
// window calls do nothing.
class DialogShell final : public Shell {
 public:
  void emit(std::string_view, const Json&) override {}
  void emit_to(std::string_view, std::string_view, const Json&) override {}
  // Runs the function at once on the calling thread, so work meant for the main thread is done
  // when this returns.
  void run_on_main(std::function<void()> fn) override { fn(); }
  void exit_now(int) override {}
  void show_main() override {}
  void open_file_dialog(FileDialogOptions, std::function<void(std::vector<std::string>)> done) override {
    ++dialogs;
    auto a = next();
    done(a ? std::vector<std::string>{*a} : std::vector<std::string>{});
  }
  void save_file_dialog(FileDialogOptions o, std::function<void(std::optional<std::string>)> done) override {
    ++dialogs;
    last_default = o.default_path.value_or("");
    done(next());
  }
  // Takes one answer per dialog. An empty optional in the queue means the user cancelled, and so
  // does an empty queue, so a dialog without a scripted answer can't block a test.
  std::optional<std::string> next() {
    if (answers.empty()) return std::nullopt;
    auto a = answers.front();
    answers.pop_front();
    return a;
  }
  std::deque<std::optional<std::string>> answers;
  int dialogs = 0;
  std::string last_default;
};

// Binary mode keeps line ends and zero bytes as they are, which the byte comparison needs. A file
// that can't be opened reads as an empty string.
std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The length comes from the view, so zero bytes inside the text are written too; the UTF-16 sample
// needs that.
void write(const std::filesystem::path& p, std::string_view text) {
  std::ofstream out(p, std::ios::binary);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

std::string file_of(const nlohmann::json& config, const std::string& kind = "jira") {
  return nlohmann::json{{"format", "torvelle-connector"}, {"version", 1}, {"kind", kind}, {"name", " Jira "},
                        {"config", config}}
      .dump();
}

// There is no issueType or priorityMap here, so where they turn up later, they were filled in as
// defaults.
const nlohmann::json kJira = {{"siteUrl", "https://firma.atlassian.net"}, {"email", "a@firma.example"}, {"projectKey", "SUP"}};

// Where a text breaks several rules, the expected message shows which check comes first. The
// oversized text is blank, so its size is checked before it is parsed, and apiKey is an unknown
// field too but is reported as a secret. Version 1.0 is refused although it equals 1, as the
// version has to be an integer.
TEST(ConnectorFile, ReaderRefusalsInOrder) {
  i18n::set_ui_language(i18n::kEnglish);
  struct Case {
    std::string text;
    std::string expected;
  } cases[] = {
      {std::string(kFileSizeLimit + 1, ' '), "The file is too large for a configuration file (256 KB limit)."},
      {"{", "To nie jest poprawny plik JSON."},
      {"[]", "This isn't a Torvelle connector configuration file."},
      {"{}", "This isn't a Torvelle connector configuration file (no format marker)."},
      {R"({"format":"torvelle-connector","version":1.0})", "Unsupported file format version."},
      {R"({"format":"torvelle-connector","version":0})", "Unsupported file format version."},
      {R"({"format":"torvelle-connector","version":3})", "The file comes from a newer version of the app (format 3). Update Torvelle."},
      {R"({"format":"torvelle-connector","version":1,"apiKey":"x"})",
       "The file contains something that looks like a secret (field “apiKey”). Configuration files can't contain "
       "passwords or tokens, so it won't be imported."},
      {R"({"format":"torvelle-connector","version":1,"extra":1})",
       "The file has unknown or invalid fields: unknown field `extra`, expected one of `format`, `version`, `kind`, "
       "`name`, `accountHint`, `autoComplete`, `config`"},
      {R"({"format":"torvelle-connector","version":1,"kind":"jira","config":{}})",
       "The file has unknown or invalid fields: missing field `name`"},
      {R"({"format":"torvelle-connector","version":1,"kind":"jira","name":" ","config":{}})",
       "The connector name in the file is empty, too long, or contains control characters."},
      {R"({"format":"torvelle-connector","version":1,"kind":"jira","name":"J","accountHint":null,"config":{}})",
       "The file has unknown or invalid fields: invalid type: null, expected a string"},
      {R"({"format":"torvelle-connector","version":1,"kind":"svn","name":"J","config":{}})", "Unknown connector type."},
  };
  for (const auto& c : cases) {
    auto r = connector_file_parse(c.text);
    ASSERT_FALSE(r.ok()) << c.text.substr(0, 80);
    EXPECT_EQ(r.error().text(), c.expected) << c.text.substr(0, 80);
  }
  // A UTF-8 byte order mark in front of the JSON is skipped, and the blanks that file_of puts
  // around the name are trimmed.
  auto ok = connector_file_parse("\xEF\xBB\xBF" + file_of(kJira));
  ASSERT_TRUE(ok.ok()) << error_display(ok.error());
  EXPECT_EQ(ok->name, "Jira");
  EXPECT_EQ(ok->config["issueType"], "Task");
  i18n::set_ui_language(i18n::kPolish);
}

// The expected place is the path to the field, with dots between members and [n] for a list item,
// counted from 0. A field name such as clientSecret is enough even when its value is empty. Bearer
// with eight characters after it is found, with seven it isn't. A user name before the host of a
// URL is found, but an @ in the path or in an e-mail address isn't. The ghp_ text is found at 40
// characters and not when cut to 19.
TEST(ConnectorFile, SecretScan) {
  const std::string ghp = "ghp_" + std::string(36, 'a');
  struct Case {
    std::string json;
    std::optional<std::string> place;
  } cases[] = {
      {R"({"auth":{"headerName":"X","kind":"header","username":"u"}})", std::nullopt},
      {R"({"a":{"x-auth-token":1}})", "a.x-auth-token"},
      {R"({"clientSecret":""})", "clientSecret"},
      {R"({"Set-Cookie":""})", "Set-Cookie"},
      {R"({"b":"Authorization: Bearer abcdefgh"})", "b"},
      {R"({"b":"Bearer abcdefg"})", std::nullopt},
      {R"({"b":"xbearer {{external}}"})", "b"},
      {R"({"u":"https://user@host.example/x"})", "u"},
      {R"({"u":"https://host.example/x@y","m":"anna@example.com"})", std::nullopt},
      {R"({"l":["ok","ok",")" + ghp + R"("]})", "l[2]"},
      {R"({"l":")" + ghp.substr(0, 19) + R"("})", std::nullopt},
      {R"({"j":"EYJ)" + std::string(27, 'x') + R"("})", "j"},
      {R"({"j":"eyJ)" + std::string(22, 'x') + R"("})", std::nullopt},
      {R"({"k":"AKIA)" + std::string(16, 'Q') + R"("})", "k"},
  };
  for (const auto& c : cases) EXPECT_EQ(secret_scan(Json::parse(c.json), ""), c.place) << c.json;
}

TEST(ConnectorFile, FileNameAndSummary) {
  // Letters are lowered, a run of other characters turns into one hyphen, and hyphens at the ends
  // go. The ł in Zgłoszenia therefore gives zg-oszenia, and ?! leaves nothing, so a fixed word
  // takes its place.
  EXPECT_EQ(connector_file_name("Zgłoszenia IT"), "wtyczka-zg-oszenia-it.json");
  EXPECT_EQ(connector_file_name("?!"), "wtyczka-konfiguracja.json");
  EXPECT_EQ(connector_file_name("--Jira  Cloud--"), "wtyczka-jira-cloud.json");
  ExportFile f = *connector_file_parse(file_of(kJira));
  // The text from file_of has no autoComplete, so it is set here to get tak in the last row.
  f.auto_complete = true;
  EXPECT_EQ(import_summary_build(f).dump(),
            R"([["Rodzaj","Jira Cloud"],["Adres witryny","https://firma.atlassian.net"],["E-mail konta","a@firma.example"],)"
            R"(["Projekt","SUP"],["Typ zgłoszenia","Task"],["Token API","trzeba będzie wpisać po zaimportowaniu"],)"
            R"(["Zamykanie zadań po zamknięciu zgłoszenia","tak"]])");
}

// app_ holds a plain pointer to shell_, which is declared first and so outlives it. The shell is
// assigned after app_wire, so the scripted one is in place when the commands run.
class ConnectorTransfer : public test::OpsDb {
 protected:
  ConnectorTransfer() {
    app_.store = store_;
    app::app_wire(app_);
    app_.shell = &shell_;
  }
  DialogShell shell_;
  App app_;
};

TEST_F(ConnectorTransfer, ExportWritesTheFileByteForByteAndImportsItBack) {
  const auto id = add_connector("jira", kJira, "jira-api-token-1", true, true, 1);
  const auto path = dir_ / "out.json";
  shell_.answers = {path.string()};
  auto written = connector_export(app_, *store_, id);
  ASSERT_TRUE(written.ok()) << error_display(written.error());
  EXPECT_EQ(*written, path.string());
  EXPECT_EQ(shell_.last_default, "wtyczka-jira-firmy.json");
  // The top fields keep a fixed order and config is sorted by key. The account appears as an
  // address and not as an id, and there is no secret and no newline at the end.
  const std::string expected = R"({
  "format": "torvelle-connector",
  "version": 1,
  "kind": "jira",
  "name": "Jira firmy",
  "accountHint": "pomoc@firma.example",
  "autoComplete": true,
  "config": {
    "email": "a@firma.example",
    "issueType": "Task",
    "priorityMap": {
      "1": "Highest",
      "2": "High",
      "3": "Medium",
      "4": "Low",
      "5": "Lowest"
    },
    "projectKey": "SUP",
    "siteUrl": "https://firma.atlassian.net"
  }
})";
  EXPECT_EQ(read_text(path), expected);

  shell_.answers = {path.string()};
  auto picked = connector_import_pick(app_);
  ASSERT_TRUE(picked.ok()) << error_display(picked.error());
  EXPECT_EQ((*picked)["file"]["name"], "Jira firmy");
  // No account is passed, so accountId stays null even though the file has an accountHint, and
  // hasSecret is false because the file carries no secret.
  auto created = connector_import_create(app_, *store_, (*picked)["file"], std::nullopt);
  ASSERT_TRUE(created.ok()) << error_display(created.error());
  EXPECT_EQ((*created)["hasSecret"], false);
  EXPECT_EQ((*created)["enabled"], true);
  EXPECT_TRUE((*created)["accountId"].is_null());
  EXPECT_EQ((*created)["config"], (*picked)["file"]["config"]);

  // A cancelled dialog gives null, not an error, for the export and the import alike.
  shell_.answers = {std::nullopt};
  EXPECT_TRUE(connector_export(app_, *store_, id)->is_null());
  shell_.answers = {std::nullopt};
  EXPECT_TRUE(connector_import_pick(app_)->is_null());
  EXPECT_EQ(connector_import_create(app_, *store_, (*picked)["file"], 42).error().text(), "wybrane konto nie istnieje");

  // Neither the secret nor its credential form is anywhere in the data folder.
  const std::string cred = base64_encode("a@firma.example:jira-api-token-1");
  // The walk also reads the exported out.json. The second search is for the e-mail and token
  // joined by a colon in Base64, the form in which HTTP Basic sends them.
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir_.path())) {
    if (!e.is_regular_file()) continue;
    const std::string bytes = read_text(e.path());
    EXPECT_EQ(bytes.find("jira-api-token-1"), std::string::npos) << e.path();
    EXPECT_EQ(bytes.find(cred), std::string::npos) << e.path();
  }
}

TEST_F(ConnectorTransfer, ExportRefusesAPastedSecretBeforeAnyDialog) {
  english();
  nlohmann::json config = {{"baseUrl", "https://t.example"},
                           {"auth", {{"kind", "basic"}, {"username", "robot"}}},
                           {"create", {{"method", "POST"}, {"path", "/t"}, {"body", R"({"k":"pasted-pw-99"})"}}},
                           {"complete", {{"method", "POST"}, {"path", "/d"}}},
                           {"externalIdPointer", "/id"}};
  const auto pasted = add_connector("rest", config, "pasted-pw-99");
  EXPECT_EQ(connector_export(app_, *store_, pasted).error().text(),
            "A token or password is entered in the configuration (e.g. in the body template or address). Remove it, "
            "save the connector, and then export; the secret belongs only in the password field.");
  // This body has the Base64 of robot:abc, user name and secret together. Plain abc doesn't occur
  // in it, so the encoded form is what has to be recognised.
  config["create"]["body"] = R"({"k":")" + base64_encode("robot:abc") + R"("})";
  const auto encoded = add_connector("rest", config, "abc");
  EXPECT_FALSE(connector_export(app_, *store_, encoded).ok());
  config["create"]["body"] = R"({"k":"ghp_)" + std::string(36, 'z') + R"("})";
  // This secret has nothing to do with the body, so the ghp_ text is found by its form, and the
  // message names the field.
  const auto other = add_connector("rest", config, "unrelated");
  EXPECT_NE(connector_export(app_, *store_, other).error().text().find("(field “config.create.body”)"), std::string::npos);
  // The count is still 0 after three exports, so each refusal came before the save dialog.
  EXPECT_EQ(shell_.dialogs, 0);
}

TEST_F(ConnectorTransfer, PickRefusesLargeAndNonUtf8FilesAndCreateTurnsZeltraAutoCompleteOff) {
  english();
  const auto big = dir_ / "big.json";
  write(big, std::string(kFileSizeLimit + 1, ' '));
  shell_.answers = {big.string()};
  EXPECT_EQ(connector_import_pick(app_).error().text(), "The file is too large for a configuration file (256 KB limit).");
  const auto utf16 = dir_ / "utf16.json";
  // The length 6 is needed: without it the string would end at the zero byte after the first
  // brace. The bytes are a UTF-16 mark followed by {}.
  write(utf16, std::string("\xFF\xFE{\0}\0", 6));
  shell_.answers = {utf16.string()};
  EXPECT_EQ(connector_import_pick(app_).error().text(), "The file isn't UTF-8 text.");

  auto file = nlohmann::json::parse(file_of({{"baseUrl", "https://z.example"}}, "zeltra"));
  file["autoComplete"] = true;
  auto created = connector_import_create(app_, *store_, Json::parse(file.dump()), 1);
  ASSERT_TRUE(created.ok()) << error_display(created.error());
  // The file asked for true, but a zeltra connector is created with it off.
  EXPECT_EQ((*created)["autoComplete"], false);
  EXPECT_EQ((*created)["accountId"], 1);
  // Creation scans the file itself and doesn't depend on an earlier pick. Bearer and eleven
  // characters in username are enough, and the message gives the path config.username.
  file["config"]["username"] = "Bearer abcdefghijk";
  EXPECT_NE(connector_import_create(app_, *store_, Json::parse(file.dump()), 1).error().text().find("config.username"),
            std::string::npos);
}

}  // namespace
}  // namespace torvelle::connectors
