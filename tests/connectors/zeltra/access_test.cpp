// The Zeltra reply reader, the connector load and the employee lookup, against the stand-in.
#include <gtest/gtest.h>

#include "connectors/http.h"
#include "connectors/zeltra/access.h"
#include "connectors/zeltra/tasks.h"
#include "connectors/zeltra_arms.h"
#include "zeltra_fixture.h"

namespace torvelle::connectors {
namespace {

using torvelle::test::StandInReply;
using torvelle::test::zeltra_reply;

constexpr const char* kNotXml = "Zeltra zwrócił odpowiedź, która nie jest poprawnym XML-em.";

TEST(ZeltraXml, ItemsAreTheRootsItemChildrenWithTheirFirstTexts) {
  // Items are found by local name, so z:item with z:id counts like a plain one. Two byte order
  // marks and a line break before the XML declaration are skipped. The items with ids 9 and 7 are
  // not children of the root, so two items remain.
  auto items = zeltra_xml_parse(
      "\xEF\xBB\xBF\xEF\xBB\xBF\n  <?xml version=\"1.0\"?><z:rows xmlns:z=\"urn:z\">"
      "<z:item z:id=\"5\"><nazwa>Pierwsza</nazwa><nazwa>Druga &amp; ost.</nazwa><opis><![CDATA[<b>x</b>]]></opis>"
      "<pusty/><mieszany><b>w</b>tekst</mieszany><item id=\"9\"><a>x</a></item></z:item>"
      "<other><item id=\"7\"/></other><item><status> AKT </status></item></z:rows>\n");
  ASSERT_TRUE(items.ok()) << items.error().text();
  ASSERT_EQ(items->size(), 2u);
  const auto& a = (*items)[0];
  EXPECT_EQ(a.id, "5");
  // Of two fields with the same name, the later one wins.
  EXPECT_EQ(a.fields.at("nazwa"), "Druga & ost.");
  EXPECT_EQ(a.fields.at("opis"), "<b>x</b>");
  EXPECT_EQ(a.fields.at("pusty"), "");
  // The text follows a child element here, so it isn't taken.
  EXPECT_EQ(a.fields.at("mieszany"), "");
  EXPECT_EQ(a.fields.count("a"), 0u);  // a nested item is no item of its own
  EXPECT_EQ((*items)[1].id, "");
  EXPECT_EQ((*items)[1].fields.at("status"), " AKT ");  // readers trim, the reply stays as it is

  auto empty = zeltra_xml_parse("<rows/>");
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
}

// Some of these are well formed, such as the html page and the empty rows with a document type,
// yet a DOCTYPE is refused whether or not it declares entities. Text after the root, a second root
// and an unclosed item are refused as well.
TEST(ZeltraXml, RefusesWhatIsNoPlainDocument) {
  const char* cases[] = {
      "",
      "   \n",
      "<html><body>Fatal error: Uncaught Error in /var/www/php/tasks_data.php",
      "Warning: mysql_connect(): Access denied",
      "<!DOCTYPE rows [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><rows><item><n>&x;</n></item></rows>",
      "<!DOCTYPE rows SYSTEM \"http://127.0.0.1:9/evil.dtd\"><rows/>",
      "<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ENTITY lol \"lol\"><!ENTITY lol2 \"&lol;&lol;&lol;&lol;\">]>"
      "<lolz>&lol2;</lolz>",
      "<!DOCTYPE html><html><body><p>error</p></body></html>",
      "<rows><item></rows>",
      "<b>Fatal error</b>: Call to undefined function mysql_connect() in /var/www/php/x.php",
      "<rows/><rows/>",
  };
  for (const char* c : cases) {
    auto r = zeltra_xml_parse(c);
    ASSERT_FALSE(r.ok()) << c;
    // The same text is expected in each case, so nothing of the reply shows up in the error.
    EXPECT_EQ(r.error().text(), kNotXml) << c;
  }
}

// Codes are compared exactly: lower case or a leading blank is no match and comes back unchanged,
// so a status has to be trimmed before it gets here. An empty code gives a question mark.
TEST(ZeltraStatus, LabelsAreExact) {
  EXPECT_EQ(zeltra_status_label(""), "?");
  EXPECT_EQ(zeltra_status_label("WPR"), "Wprowadzone");
  EXPECT_EQ(zeltra_status_label("AKT"), "W toku");
  EXPECT_EQ(zeltra_status_label("ZAK"), "Zakończone");
  EXPECT_EQ(zeltra_status_label("zak"), "zak");
  EXPECT_EQ(zeltra_status_label(" ZAK"), " ZAK");
}

class ZeltraAccess : public test::ZeltraDb {};

TEST_F(ZeltraAccess, LoadRefusesWhatIsNoUsableZeltraConnector) {
  const auto rest = add_connector("rest", {{"baseUrl", "https://r.example"}});
  const auto broken = add_zeltra();
  exec("UPDATE connectors SET config = '{nie json' WHERE id = " + std::to_string(broken));
  const auto wrong = add_connector("zeltra", {{"baseUrl", z_.base_url()}, {"employeeId", "7"}}, test::kZeltraPassword);
  const auto nopass = add_connector("zeltra", config(), std::nullopt);
  const auto nulled = add_zeltra();
  exec("UPDATE connectors SET config = 'null' WHERE id = " + std::to_string(nulled));
  struct Case {
    std::int64_t id;
    std::string message;
  } cases[] = {
      {999, "nie ma takiego łącznika"},
      {rest, "to nie jest wtyczka Zeltra"},
      {broken, "konfiguracja łącznika w bazie jest uszkodzona"},
      {wrong, "Konfiguracja łącznika jest nieprawidłowa: invalid type: string \"7\", expected i64"},
      {nopass, "Brak hasła do Zeltra w pęku kluczy. Wpisz je w ustawieniach wtyczki i zapisz."},
  };
  for (const auto& c : cases) {
    auto r = zeltra_connector_load(*store_, c.id);
    ASSERT_FALSE(r.ok()) << c.message;
    EXPECT_EQ(r.error().text(), c.message);
  }
  auto n = zeltra_connector_load(*store_, nulled);
  ASSERT_FALSE(n.ok());
  // The text null is valid JSON but no settings object, so this is the settings error and not the
  // damaged one. Only its start is compared.
  EXPECT_TRUE(n.error().text().starts_with("Konfiguracja łącznika jest nieprawidłowa: ")) << n.error().text();
  // The refusals above all happened before a request was sent.
  EXPECT_EQ(z_.requests().size(), 0u);
}

TEST_F(ZeltraAccess, EmployeeIsFoundByLoginOrNumber) {
  // No employee number is configured here, so the employee is looked up in the list by login.
  auto by_login = zeltra_connector_load(*store_, add_zeltra());
  ASSERT_TRUE(by_login.ok()) << by_login.error().text();
  auto e = zeltra_employees_get(by_login->client);
  ASSERT_TRUE(e.ok()) << e.error().text();
  EXPECT_EQ(e->number, 7);
  EXPECT_EQ(e->name, "Nowak Anna");
  const auto req = z_.requests().at(0);
  EXPECT_EQ(req.method, "GET");
  EXPECT_EQ(req.target, "/zeltra/php/employees_data.php?id_bgkh=-1");
  EXPECT_EQ(req.header("accept"), "text/xml, */*");

  // A configured number is used without asking.
  z_.clear_requests();
  auto by_number = zeltra_connector_load(*store_, add_zeltra(8));
  ASSERT_TRUE(by_number.ok());
  EXPECT_EQ(*zeltra_employee_id(by_number->client), 8);
  // The count was cleared before loading, so neither loading the connector nor asking for the id
  // sends a request.
  EXPECT_EQ(z_.requests().size(), 0u);
  EXPECT_EQ(zeltra_employees_get(by_number->client)->name, "Kowal Jan");

  auto missing = zeltra_connector_load(*store_, add_zeltra(99));
  EXPECT_EQ(zeltra_employees_get(missing->client).error().text(), "W Zeltra nie ma pracownika o numerze 99.");
  // This login starts with the wanted one but is longer, so the error shows that logins must match
  // in full.
  z_.script("php/employees_data.php",
            zeltra_reply(200, "<rows><item><login>anna.nowak.stara</login><id_bpra>5</id_bpra></item></rows>"));
  EXPECT_EQ(zeltra_employee_id(by_login->client).error().text(),
            "Na liście pracowników Zeltra nie ma loginu „anna.nowak”. Wpisz numer pracownika ręcznie.");
}

TEST_F(ZeltraAccess, EmployeeNumbersAreReadStrictly) {
  auto loaded = zeltra_connector_load(*store_, add_zeltra());
  ASSERT_TRUE(loaded.ok());
  // Builds a list with one employee whose number is the text under test. It has a surname and no
  // first name, so the name below is Nowak with no blank.
  auto list = [](const char* id) {
    return zeltra_reply(200,
                        std::string("<rows><item><login>anna.nowak</login><id_bpra>") + id +
                            "</id_bpra><nazwisko>Nowak</nazwisko></item></rows>",
                        "text/xml");
  };
  // The leading 7 isn't taken on its own; a number with a letter after it is refused. Blanks
  // around it and a plus sign are accepted, so the next reply gives 12.
  z_.script("php/employees_data.php", list("7a"));
  EXPECT_EQ(zeltra_employee_id(loaded->client).error().text(), "Zeltra zwrócił nieprawidłowy numer pracownika.");
  z_.script("php/employees_data.php", list(" +12 "));
  auto plus = zeltra_employees_get(loaded->client);
  ASSERT_TRUE(plus.ok());
  EXPECT_EQ(plus->number, 12);
  EXPECT_EQ(plus->name, "Nowak");
}

TEST_F(ZeltraAccess, RequestFailuresNameTheStepAndHideTheSignIn) {
  auto loaded = zeltra_connector_load(*store_, add_zeltra());
  ASSERT_TRUE(loaded.ok());
  // The server's answer contains the password, and the error quotes that answer with *** in its
  // place.
  z_.script("php/employees_data.php", zeltra_reply(500, std::string("błąd: ") + test::kZeltraPassword, "text/plain"));
  EXPECT_EQ(zeltra_employee_id(loaded->client).error().text(),
            "Pobranie listy pracowników z Zeltra: serwer odpowiedział kodem 500. Odpowiedź: błąd: ***");
  // The client is copied, so the wrong password doesn't reach the later steps, which use loaded
  // again.
  auto bad = loaded->client;
  bad.password = "zle-haslo";
  auto refused = zeltra_employee_id(bad);
  EXPECT_TRUE(refused.error().text().starts_with(
      "Pobranie listy pracowników z Zeltra: serwer odpowiedział kodem 401. Dane logowania zostały odrzucone."))
      << refused.error().text();
  z_.script("php/employees_data.php", zeltra_reply(200, "<html><b>Fatal error</b>: Call to undefined", "text/html"));
  EXPECT_EQ(zeltra_employee_id(loaded->client).error().text(), kNotXml);
  // This is 1 MB, 1048576 bytes, plus one. The text isn't XML either, so the size is checked
  // before parsing.
  z_.script("php/employees_data.php", zeltra_reply(200, std::string(1048577, 'x'), "text/xml"));
  EXPECT_EQ(zeltra_employee_id(loaded->client).error().text(), "Odpowiedź systemu jest zbyt duża (ponad 1 MB).");
  auto nologin = loaded->client;
  nologin.config.username = "  ";
  // The count is taken before the call to show that a blank login is refused without a request.
  const auto before = z_.requests().size();
  EXPECT_EQ(zeltra_employee_id(nologin).error().text(),
            "Wpisz login do Zeltra w ustawieniach wtyczki (Ustawienia → Wtyczki).");
  EXPECT_EQ(z_.requests().size(), before);
}

TEST_F(ZeltraAccess, EntitiesOfAReplyReachNothing) {
  auto loaded = zeltra_connector_load(*store_, add_zeltra(7));
  ASSERT_TRUE(loaded.ok());
  torvelle::test::ConnectorStandIn other;
  const std::string url = other.base_url() + "/evil.dtd";
  // The first two replies point to the second server, and one of them to a local file too. The
  // third grows by nesting: a has 10 letters, b 100, c 1000 and d 10000, so the name would come to
  // 40000.
  const std::string replies[] = {
      "<?xml version=\"1.0\"?><!DOCTYPE rows SYSTEM \"" + url + "\"><rows><item><id_bzad>1</id_bzad></item></rows>",
      "<!DOCTYPE rows [<!ENTITY x SYSTEM \"" + url + "\"><!ENTITY y SYSTEM \"file:///etc/passwd\">]>"
      "<rows><item><id_bzad>&x;&y;</id_bzad></item></rows>",
      "<!DOCTYPE rows [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
      "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\"><!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">]>"
      "<rows><item><nazwa>&d;&d;&d;&d;</nazwa></item></rows>",
  };
  for (const auto& r : replies) {
    z_.script("php/tasks_data.php", zeltra_reply(200, r));
    auto status = zeltra_task_status(loaded->client, "1", {});
    ASSERT_FALSE(status.ok()) << r;
    EXPECT_EQ(status.error().text(), kNotXml);
  }
  // No request reached the second server, so its address in the replies was not followed.
  EXPECT_EQ(other.request_count(), 0u);
}

TEST_F(ZeltraAccess, SlowReplyTimesOut) {
  auto loaded = zeltra_connector_load(*store_, add_zeltra(7));
  ASSERT_TRUE(loaded.ok());
  // The reply is held back for 800 ms, which is under the 2000 ms limit and over the 200 ms one,
  // so it is the second that ends the call.
  http_time_limits_override(std::chrono::milliseconds(2000), std::chrono::milliseconds(200));
  auto slow = zeltra_reply(200, "<rows/>");
  slow.delay = std::chrono::milliseconds(800);
  z_.script("php/tasks_data.php", slow);
  auto r = zeltra_task_status(loaded->client, "1", {});
  // The limits are set back before the next ASSERT, which leaves the test on failure and would
  // keep 200 ms in force for later tests.
  http_time_limits_override(std::chrono::milliseconds(0), std::chrono::milliseconds(0));
  ASSERT_FALSE(r.ok());
  // The 30 s is fixed text and doesn't follow the override.
  EXPECT_EQ(r.error().text(), "Przekroczono czas oczekiwania na odpowiedź systemu (30 s).");
}

}  // namespace
}  // namespace torvelle::connectors
