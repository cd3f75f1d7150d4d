// The task form: its checks, date-times, the description HTML, the save body, the save reply,
// and the creation of a task through the framework's send.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "connectors/operations.h"
#include "connectors/zeltra/form.h"
#include "connectors/zeltra/prepare.h"
#include "connectors/zeltra/tasks.h"
#include "support/zeltra_standin.h"
#include "runtime/local_time.h"
#include "zeltra_fixture.h"

namespace torvelle::connectors {
namespace {

using torvelle::test::StandInReply;
using torvelle::test::zeltra_reply;

// The form passes zeltra_form_validate without a contact, due date or description, so a test that
// changes one field can put the resulting message down to that field alone.
ZeltraForm good_form() {
  ZeltraForm f;
  f.customer_id = 203;
  f.source = "EMA";
  f.task_type = "SER";
  f.subject = "Awaria";
  return f;
}

TEST(ZeltraForm, DateTimesAreReadInThreeForms) {
  struct Case {
    // Surrounding blanks are ignored, a missing time becomes midnight and missing seconds become
    // 00. One-digit months, days and hours are padded, so "2024-5-1 9:05" gives "2024-05-01
    // 09:05:00". A day outside the month, hour 24 and trailing text are refused.
    const char* in;
    const char* out;  // nullptr: refused
  } cases[] = {
      {"2024-05-01T10:30", "2024-05-01 10:30:00"},
      {" 2024-05-01 ", "2024-05-01 00:00:00"},
      {"2024-05-01 10:30:45", "2024-05-01 10:30:45"},
      {"2024-5-1 9:05", "2024-05-01 09:05:00"},
      {"", ""},
      {" \t ", ""},
      {"01.05.2024", nullptr},
      {"2024-02-30", nullptr},
      {"2024-05-01 24:00", nullptr},
      {"2024-05-01 10:30:45 extra", nullptr},
      {"2024-05-01T", nullptr},
  };
  for (const auto& c : cases) {
    auto r = zeltra_datetime_parse(c.in);
    // An empty expected string is still a non-null pointer, so the blank inputs take this branch:
    // a blank date is accepted and stays blank, and only nullptr means refusal.
    if (c.out) {
      ASSERT_TRUE(r.ok()) << c.in;
      EXPECT_EQ(*r, c.out) << c.in;
    } else {
      EXPECT_FALSE(r.ok()) << c.in;
    }
  }
  // The message quotes the input after trimming, without its outer blanks.
  EXPECT_EQ(zeltra_datetime_parse(" 01.05.2024 ").error().text(),
            "Data „01.05.2024” jest nieprawidłowa (oczekiwano RRRR-MM-DD GG:MM).");
  // The quoted text ends in a blank where the input had its T. The T is therefore turned into a
  // space after the trimming; trimming afterwards would have removed that blank.
  EXPECT_EQ(zeltra_datetime_parse("2024-05-01T").error().text(),
            "Data „2024-05-01 ” jest nieprawidłowa (oczekiwano RRRR-MM-DD GG:MM).");
}

TEST(ZeltraForm, ChecksRunInOrder) {
  // The lambda applies one change to a fresh valid form and returns the error text, or an empty
  // string when the form passes. Expecting an empty string thus means "accepted".
  auto message = [](auto change) {
    ZeltraForm f = good_form();
    change(f);
    auto st = zeltra_form_validate(f);
    return st.ok() ? std::string() : st.error().text();
  };
  // Here the customer, source, type, subject and due date are all unacceptable at once. Only the
  // customer message comes back, which pins that check ahead of the others.
  EXPECT_EQ(message([](ZeltraForm& f) { f = ZeltraForm{}; f.due = "x"; }), "Wybierz klienta Zeltra.");
  // A contact is optional, but one that is present must be usable: 0 is refused, while the next
  // case shows that no value at all passes.
  EXPECT_EQ(message([](ZeltraForm& f) { f.contact_id = 0; }), "Kontakt jest nieprawidłowy.");
  EXPECT_EQ(message([](ZeltraForm& f) { f.contact_id = std::nullopt; }), "");
  // Source codes are matched with their case: "EMA" in the base form passes and "ema" does not.
  EXPECT_EQ(message([](ZeltraForm& f) { f.source = "ema"; }), "Wybierz rodzaj zgłoszenia (e-mail, telefon, spotkanie).");
  EXPECT_EQ(message([](ZeltraForm& f) { f.task_type = "XYZ"; }), "Wybierz typ zadania (Serwis, Ulepszenie, Błąd).");
  EXPECT_EQ(message([](ZeltraForm& f) { f.subject = " \n "; }), "Podaj temat zadania.");
  EXPECT_EQ(message([](ZeltraForm& f) { f.entered_at = "wczoraj"; }),
            "Data „wczoraj” jest nieprawidłowa (oczekiwano RRRR-MM-DD GG:MM).");
}

// A single line end becomes a break, and a run of blank lines, however long, becomes one paragraph
// boundary. Carriage returns and control characters vanish, including U+0085, which is the two
// bytes C2 85. Indentation is trimmed at the start of a paragraph but kept on its later lines.
// Text with nothing but blanks gives no paragraph at all.
TEST(ZeltraForm, DescriptionBecomesParagraphs) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"Linia 1\nLinia 2  \n\nLinia 3", "<p>Linia 1<br>Linia 2</p><p>Linia 3</p>"},
      {"Linia 1\r\nLinia 2\r\n\r\nLinia 3", "<p>Linia 1<br>Linia 2</p><p>Linia 3</p>"},
      {"a < b & \"c\" 'd' >", "<p>a &lt; b &amp; &quot;c&quot; 'd' &gt;</p>"},
      {"\n \n\n  \n", ""},
      {"x\ry\x01\xC2\x85z\n\n\n\n  w", "<p>xyz</p><p>w</p>"},
      {"  wcięcie\n  drugie", "<p>wcięcie<br>  drugie</p>"},
  };
  for (const auto& c : cases) EXPECT_EQ(zeltra_description_html(c.in), c.out) << c.in;
  std::string long_text(25000, 'a');
  // The 100 control characters in front show that the 20000 limit is applied after they are
  // removed. Cutting first would leave only 19900 letters in the result.
  long_text.insert(0, std::string(100, '\x02'));
  EXPECT_EQ(zeltra_description_html(long_text), "<p>" + std::string(20000, 'a') + "</p>");
}

// The expected body is one exact string, so the order of pairs, the empty fields and the percent
// encoding are all fixed by it. Each name carries the row id 1001 as its prefix, except the
// closing "ids", which holds that row id itself.
TEST(ZeltraForm, SaveBodyCarriesThePrefixedPairs) {
  ZeltraForm f = good_form();
  // Each run of whitespace in the subject, the newline included, collapses to one space and the
  // ends are trimmed.
  f.subject = "  Awaria \n drukarki   w biurze ";
  f.due = "2024-05-01T10:30";
  f.urgent = true;
  // The ampersand is encoded twice, first for HTML and then for the form body: it becomes "&amp;"
  // and then "%26amp%3B".
  f.body = "Nie drukuje!\n\nPilne & ważne";
  // The numbers are the employee 7, the row id 1001 and the task id 1000. The last argument
  // supplies the entry time because the form leaves its own blank.
  auto body = zeltra_form_fields(f, 7, 1001, 1000, "2024-04-30 08:00:00");
  ASSERT_TRUE(body.ok()) << body.error().text();
  EXPECT_EQ(*body,
            "1001_id_bpra=7&1001_id_bpra_wprow=7&1001_id_bkth=203&1001_id=1000&1001_zrodlo=EMA&1001_publiczne=1&"
            "1001_status=WPR&1001_typ=SER&1001_konakt=&1001_id_bzak=&1001_email=&1001_notatka=&"
            "1001_faktura_tresc=&1001_faktura_kwota=&1001_faktura_id_bpra=&1001_faktura_id_bzad=&1001_id_bpkh=&"
            "1001_data_wprow=2024-04-30%2008%3A00%3A00&1001_data_rozp=&1001_data_zak=&"
            "1001_nazwa=Awaria%20drukarki%20w%20biurze&1001_szczegoly=0&1001_termin=2024-05-01%2010%3A30%3A00&"
            "1001_priorytet=1&1001_public=1&1001_weryfikuj=0&1001_faktura=0&1001_kontrahenta=0&"
            "1001_tresc=%3Cp%3ENie%20drukuje%21%3C%2Fp%3E%3Cp%3EPilne%20%26amp%3B%20wa%C5%BCne%3C%2Fp%3E&"
            "1001_komentarz=&1001_myFiles_count=0&1001_%21nativeeditor_status=inserted&ids=1001");
  f.subject = std::string(300, 'x');
  f.contact_id = 15;
  f.entered_at = "2024-04-29 07:00";
  // The form's own entered_at wins over the last argument, which is not even a date here and still
  // causes no error. Seconds are added to it, and the 300-letter subject is cut to 250.
  const auto pairs = torvelle::test::zeltra_form_decode(*zeltra_form_fields(f, 7, 5, 4, "ignored"));
  EXPECT_EQ(pairs.at("5_nazwa"), std::string(250, 'x'));
  EXPECT_EQ(pairs.at("5_id_bpkh"), "15");
  EXPECT_EQ(pairs.at("5_data_wprow"), "2024-04-29 07:00:00");
  // Building the body runs the form checks itself, so an invalid form yields an error and no
  // pairs.
  f.customer_id = 0;
  EXPECT_EQ(zeltra_form_fields(f, 7, 5, 4, "").error().text(), "Wybierz klienta Zeltra.");
}

TEST(ZeltraForm, SaveReplyGivesTheFirstAction) {
  // A byte order mark and blank lines ahead of the root element do not stop the reply from being
  // read.
  auto ok = zeltra_save_reply_read("\xEF\xBB\xBF\n\n<data><action type=\"inserted\"/></data>");
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->first, "inserted");
  EXPECT_EQ(ok->second, "");
  // The first action in document order counts, at whatever depth: the nested one is taken over the
  // later sibling of its parent. Its text comes back trimmed.
  auto nested = zeltra_save_reply_read("<data><x><action type=\"error\"> zły klient </action></x><action/></data>");
  EXPECT_EQ(nested->first, "error");
  EXPECT_EQ(nested->second, "zły klient");
  EXPECT_EQ(zeltra_save_reply_read("<data><other/></data>").error().text(), "Zeltra nie potwierdził zapisu zadania.");
  // An HTML page is rejected even though it contains an action of type "inserted", so a web page
  // is not mistaken for a confirmed save.
  EXPECT_EQ(zeltra_save_reply_read("<!DOCTYPE html><html><action type=\"inserted\"/></html>").error().text(),
            "Zeltra zwrócił po zapisie odpowiedź, która nie jest XML-em.");
}

TEST(ZeltraForm, JsonReaderIsStrict) {
  auto j = [](const char* s) { return zeltra_form_from_json(nlohmann::json::parse(s)); };
  // Keys left out keep their defaults, so reading succeeds on a form that zeltra_form_validate
  // would refuse.
  auto partial = j(R"({"customerId":5,"subject":"x"})");
  ASSERT_TRUE(partial.ok());
  EXPECT_EQ(partial->customer_id, 5);
  EXPECT_FALSE(partial->contact_id);
  // An array is read by position, in the key order that zeltra_form_to_json writes: 5 is the
  // customer, 9 the contact, and so on up to urgent. The two missing at the end, body and
  // enteredAt, stay empty.
  auto array = j(R"([5, 9, "TEL", "BLA", "s", "", true])");
  ASSERT_TRUE(array.ok());
  EXPECT_EQ(array->contact_id, 9);
  EXPECT_TRUE(array->urgent);
  EXPECT_EQ(zeltra_form_to_json(*array).dump(),
            R"({"customerId":5,"contactId":9,"source":"TEL","taskType":"BLA","subject":"s","due":"","urgent":true,"body":"","enteredAt":""})");
  EXPECT_TRUE(j(R"({"extra":1})").error().text().starts_with("unknown field `extra`")) << j(R"({"extra":1})").error().text();
  // Values are not converted between types: a quoted 5 is no number, and 1 is no boolean.
  EXPECT_EQ(j(R"({"customerId":"5"})").error().text(), "invalid type: string \"5\", expected i64");
  EXPECT_EQ(j(R"({"urgent":1})").error().text(), "invalid type: integer `1`, expected a boolean");
}

TEST(ZeltraLocalTimes, FormsShowTheLocalMinute) {
  struct Case {
    const char* zone;
    std::int64_t at;
    std::optional<std::string> due;
    const char* shown;
    const char* due_shown;
  } cases[] = {
      {"UTC", 1780000000, "2026-05-28T20:26:40Z", "2026-05-28 20:26", "2026-05-28 20:26"},
      {"Europe/Warsaw", 1780000000, "2026-05-28T20:26:40Z", "2026-05-28 22:26", "2026-05-28 22:26"},
      {"Europe/Warsaw", 1792887000, "2026-10-25T01:10:00+01:00", "2026-10-25 02:10", "2026-10-25 02:10"},
      {"Europe/Warsaw", 1780000000, "2026-05-28 20:26:40", "2026-05-28 22:26", ""},
      {"UTC", 1780000000, std::nullopt, "2026-05-28 20:26", ""},
  };
  // Seconds are cut, not rounded: 20:26:40 shows as 20:26. The October case is 00:10 UTC, before
  // Warsaw's clocks go back at 01:00 UTC, so the +01:00 time of 01:10 shows as 02:10. A due time
  // without an offset gives an empty string.
  for (const auto& c : cases) {
    test::ScopedTz tz(c.zone);
    EXPECT_EQ(format_local_datetime(c.at), c.shown) << c.zone;
    EXPECT_EQ(zeltra_due_local(c.due), c.due_shown) << c.zone << " " << c.due.value_or("-");
  }
}

class ZeltraCreate : public test::ZeltraDb {
 protected:
  // Passing 0 as the customer gives a form that parses but fails the checks, which tells the two
  // kinds of error apart.
  nlohmann::json form_json(std::int64_t customer = 203) {
    ZeltraForm f = good_form();
    f.customer_id = customer;
    f.body = "Opis";
    return zeltra_form_to_json(f);
  }
};

TEST_F(ZeltraCreate, SendSavesFindsTheNumberAndLinks) {
  runtime::local_zone_override("Europe/Warsaw");
  const auto c = add_zeltra(7);
  const auto ticket = add_ticket("Awaria");
  auto link = create_external_task(*store_, ticket, c, "user", form_json());
  // The override is undone before the first ASSERT, because a failing ASSERT leaves the test at
  // once and would carry the Warsaw zone into later tests.
  runtime::local_zone_override("");
  ASSERT_TRUE(link.ok()) << link.error().text();
  const auto tasks = z_.tasks();
  ASSERT_EQ(tasks.size(), 1u);
  // The link holds the number read from the task list, not the id sent with the save.
  EXPECT_EQ(link->external_id, tasks[0].number);
  EXPECT_EQ(link->status, "Wprowadzone");
  EXPECT_EQ(link->url, z_.base_url());
  EXPECT_FALSE(link->done);
  // The task id is the clock in milliseconds, and the row id that prefixes the fields is one
  // higher.
  EXPECT_EQ(tasks[0].id, kNow * 1000);
  // The fake clock stands at 2026-05-28 20:26:40 UTC, 22:26:40 in Warsaw.
  EXPECT_EQ(tasks[0].entered, "2026-05-28 22:26:40");
  const auto save = z_.requests().at(0);
  EXPECT_EQ(save.target, "/zeltra/php/task_data.php?editing=true");
  EXPECT_EQ(save.header("content-type"), "application/x-www-form-urlencoded; charset=UTF-8");
  EXPECT_NE(save.body.find("ids=" + std::to_string(kNow * 1000 + 1)), std::string::npos);
  // The number is looked up right after the save, in a list narrowed to the new status, the form's
  // customer and the employee.
  EXPECT_EQ(z_.requests().at(1).target,
            "/zeltra/php/tasks_data.php?status=WPR&id_bkth=203&id_bpra=7&verify=0&admin=0");
  EXPECT_EQ(count("SELECT count(*) FROM ticket_events WHERE what = 'Utworzono zadanie w „Zadania”: " +
                  tasks[0].number + "'"),
            1);
}

TEST_F(ZeltraCreate, UnconfirmedOrUnreadableSavesLinkNothing) {
  const auto c = add_zeltra(7);
  const auto ticket = add_ticket("Awaria");
  // Any action but "inserted" seen here fails, "updated" included. The reply's text is appended
  // after a colon and cut to 200 characters, and an empty text leaves the colon out.
  struct Case {
    StandInReply reply;
    std::string message;
  } cases[] = {
      {zeltra_reply(200, "<data><action type=\"error\"></action></data>", "text/xml"),
       "Zeltra nie zapisał zadania (odpowiedź „error”)."},
      {zeltra_reply(200, "<data><action type=\"updated\">" + std::string(300, 'y') + "</action></data>", "text/xml"),
       "Zeltra nie zapisał zadania (odpowiedź „updated”): " + std::string(200, 'y') + "."},
      // The system's own text brings its full stop: the message adds none.
      {zeltra_reply(200, "<data><action type=\"error\">Brak uprawnień do projektu.</action></data>", "text/xml"),
       "Zeltra nie zapisał zadania (odpowiedź „error”): Brak uprawnień do projektu."},
      {zeltra_reply(200, "<data/>", "text/xml"), "Zeltra nie potwierdził zapisu zadania."},
      {zeltra_reply(200, "<b>Fatal error</b>: Uncaught PDOException", "text/html"),
       "Zeltra zwrócił po zapisie odpowiedź, która nie jest XML-em."},
  };
  for (const auto& cs : cases) {
    z_.script("php/task_data.php", cs.reply);
    auto r = create_external_task(*store_, ticket, c, "user", form_json());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), cs.message);
  }
  // A form that cannot be read gets a prefix before the reader's message, while a readable form
  // that fails the checks returns the check's own text.
  auto bad_form = create_external_task(*store_, ticket, c, "user", nlohmann::json{{"customerId", "x"}});
  EXPECT_EQ(bad_form.error().text(), "Pola zadania Zeltra są nieprawidłowe: invalid type: string \"x\", expected i64");
  EXPECT_EQ(create_external_task(*store_, ticket, c, "user", form_json(0)).error().text(), "Wybierz klienta Zeltra.");
  // The counts come after all the attempts on the same ticket, so a link or event left by any one
  // of them would show.
  EXPECT_EQ(count("SELECT count(*) FROM ticket_links"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM ticket_events"), 0);
}

TEST_F(ZeltraCreate, NumberNotFoundAfterTheSaveKeepsTheCreationMark) {
  const auto c = add_zeltra(7);
  const auto ticket = add_ticket("Awaria");
  // The save itself still succeeds; only the list that would give the number fails. The creation
  // is then reported as a success, since the task already exists, and the id sent with the save
  // takes the number's place.
  z_.script("php/tasks_data.php", zeltra_reply(500, "", "text/plain"));
  auto link = create_external_task(*store_, ticket, c, "user", form_json());
  ASSERT_TRUE(link.ok()) << link.error().text();
  EXPECT_EQ(link->external_id, std::to_string(kNow * 1000));
  EXPECT_EQ(link->status, "Wprowadzone");
}

TEST_F(ZeltraCreate, DefaultFormNeedsARememberedCustomer) {
  const auto c = add_zeltra(7);
  const auto ticket = add_ticket("Awaria", "open", 1);
  // Without a form the customer must come from connector_maps. The table has no row for this
  // connector yet, so the call fails.
  auto none = create_external_task(*store_, ticket, c, "user", std::nullopt);
  EXPECT_EQ(none.error().text(),
            "klient Zeltra dla tej firmy nie jest jeszcze ustalony: wyślij pierwsze zgłoszenie z okna wysyłki w Torvelle");
  // The contact row names customer 204 as its parent, matching the customer row. With both in
  // place the same call succeeds and fills in 204 and 15.
  exec("INSERT INTO connector_maps (connector_id, kind, local_id, external_id, parent, updated_at) VALUES (" +
       std::to_string(c) + ", 'person', 1, '204', '', 0), (" + std::to_string(c) + ", 'contact', 1, '15', '204', 0)");
  auto link = create_external_task(*store_, ticket, c, "user", std::nullopt);
  ASSERT_TRUE(link.ok()) << link.error().text();
  const auto t = z_.task(link->external_id);
  EXPECT_EQ(t.customer, 204);
  EXPECT_EQ(t.fields.at("id_bpkh"), "15");
  EXPECT_EQ(t.fields.at("priorytet"), "1");
  EXPECT_EQ(t.fields.at("tresc"), "<p>Dzień dobry,<br>nie działa.</p>");
  EXPECT_EQ(t.fields.at("zrodlo"), "EMA");
}

}  // namespace
}  // namespace torvelle::connectors
