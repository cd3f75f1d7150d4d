// The Zeltra commands against the stand-in: the form's preparation and contacts, sending with
// the remembered choices, start, work time and finish, reading and changing a task, matching and
// linking, and the task's files.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>

#include "connectors/operations.h"
#include "app/wiring.h"
#include "connectors/zeltra/files.h"
#include "connectors/zeltra/form.h"
#include "connectors/zeltra/lifecycle.h"
#include "connectors/zeltra/match.h"
#include "connectors/zeltra/prepare.h"
#include "connectors/zeltra/task_edit.h"
#include "attachments/cache.h"
#include "lib/app.h"
#include "profiles/profiles.h"
#include "runtime/local_time.h"
#include "zeltra_fixture.h"

namespace torvelle::connectors {
namespace {

using torvelle::test::StandInRequest;
using torvelle::test::zeltra_form_decode;
using torvelle::test::zeltra_reply;
using torvelle::test::ZeltraTaskModel;

// gtest builds a new fixture for each test, so links, maps and events start from the same rows
// every time. The constructor wires the app, gives the clients a company, adds two contacts to
// customer 203 and creates the connector the tests send through.
class ZeltraCommands : public test::ZeltraDb {
 protected:
  ZeltraCommands() {
    app::app_wire(app_);
    // The company name "Klient S.A." and its domain klient.example are what the customer proposal
    // has to work from. The update has no WHERE, so each client row present at this point belongs
    // to company 1.
    exec("INSERT INTO companies (id, name, domains, created_at, updated_at) VALUES (1, 'Klient S.A.', '[\"klient.example\"]', 0, 0);"
         "UPDATE clients SET company_id = 1;");
    // The extra blanks and the newline are deliberate: the contacts test expects this label back
    // as "Jan Kowalski", so reading a contact must collapse white space.
    z_.add_contact(203, 15, "Jan   Kowalski\n");
    z_.add_contact(203, 16, "Anna Nowak");
    connector_ = add_zeltra(7);
  }

  // A complete form that the send accepts as it stands. Tests vary only the two arguments:
  // customer 0 counts as no choice made, and an empty contact makes the send drop the remembered
  // one.
  ZeltraForm form(std::int64_t customer = 203, std::optional<std::int64_t> contact = 15) {
    ZeltraForm f;
    f.customer_id = customer;
    f.contact_id = contact;
    f.source = "EMA";
    f.task_type = "SER";
    f.subject = "Awaria drukarki";
    f.body = "Nie drukuje.";
    return f;
  }
  // A ticket sent to Zeltra: its task exists with every field of the form.
  std::pair<std::int64_t, std::string> sent_ticket(const std::string& subject = "Awaria drukarki") {
    // The helper returns a value, so it can't use ASSERT, which needs a void function. When the
    // send fails it records the failure and hands back an empty number, and the conditional in the
    // message keeps error() from being called on a good result.
    const auto ticket = add_ticket(subject);
    auto link = ticket_send_to_zeltra(app_, *store_, ticket, connector_, form());
    EXPECT_TRUE(link.ok()) << (link.ok() ? "" : link.error().text());
    return {ticket, link.ok() ? (*link)["externalId"].get<std::string>() : std::string()};
  }
  // Reads a remembered pair as "external/parent". A missing row gives "-", which stays distinct
  // from a row whose external id is empty, such as "/203". Concatenation with NULL is NULL in SQL,
  // so a null column would read as "-" too.
  std::string map_row(const std::string& kind, std::int64_t local) {
    return one<std::string>("SELECT coalesce((SELECT external_id || '/' || parent FROM connector_maps WHERE kind = '" +
                            kind + "' AND local_id = " + std::to_string(local) + "), '-')");
  }
  // The history in insertion order, so back() is the latest event. The query runs while the store
  // lock is held, and the lock goes when the function returns.
  std::vector<std::string> events(std::int64_t ticket) {
    auto g = store::store_lock(*store_);
    return *store::query_all<std::string>(g->conn(), "SELECT what FROM ticket_events WHERE ticket_id = ?1 ORDER BY id",
                                          ticket);
  }

  // The expected texts hold local times, for example 22:26 for 20:26 UTC, so the zone is pinned
  // instead of being taken from the machine. As the first member it is set before app_ is built
  // and restored after app_ is gone.
  test::ScopedTz tz_{"Europe/Warsaw"};
  App app_;
  std::int64_t connector_ = 0;
};

TEST_F(ZeltraCommands, PrepareProposesTheCustomerAndFillsTheForm) {
  const auto ticket = add_ticket("Awaria drukarki", "open", 2);
  auto p = zeltra_prepare(*store_, ticket, connector_);
  ASSERT_TRUE(p.ok()) << p.error().text();
  // Customer 204 stands before 203, so the list must not be compared as if it were ordered by id.
  EXPECT_EQ((*p)["customers"].dump(),
            R"([{"id":204,"name":"Biuro Rachunkowe","phone":"","openTasks":0},)"
            R"({"id":203,"name":"Klient SA","phone":"22 111 22 33","openTasks":0}])");
  EXPECT_EQ((*p)["customerId"], 203);
  // The mail domain decides here: the label "klient" of klient.example fits "Klient SA". The
  // reason text is part of the result, so a change in the order of the rules shows up here even
  // when the proposed id stays the same.
  EXPECT_EQ((*p)["customerReason"], "nazwa jak domena poczty");
  EXPECT_EQ((*p)["companyName"], "Klient S.A.");
  EXPECT_EQ((*p)["clientEmail"], "jan@klient.example");
  // 1780000000 is 2026-05-28 20:26:40 UTC, 22:26 in Warsaw.
  EXPECT_EQ((*p)["form"].dump(),
            R"({"customerId":203,"contactId":null,"source":"EMA","taskType":"SER","subject":"Awaria drukarki",)"
            R"("due":"2026-05-28 22:26","urgent":true,"body":"Dzień dobry,\r\nnie działa.","enteredAt":"2026-05-28 22:26"})");
  EXPECT_EQ((*p)["sources"].dump(), R"([["EMA","E-mail"],["TEL","Telefon"],["SPO","Spotkanie"]])");
  // One preparation may fetch the customer list once only; a second fetch for the proposal would
  // fail this count.
  EXPECT_EQ(z_.count("php/customers_data.php"), 1u);
}

TEST(ZeltraProposals, CustomerRulesScoreAndRefuseTies) {
  // The names are picked to collide: "Kowalski" is also the start of "Kowalski Serwis", and "XY"
  // is shorter than the three bytes a key needs.
  const std::vector<ZeltraCustomer> list = {{1, "ABC Sp. z o.o.", "", 0}, {2, "Kowalski", "", 0},
                                            {3, "Kowalski Serwis", "", 0}, {4, "XY", "", 0}, {5, "Drukarnia", "", 0}};
  // An empty id means that nothing may be proposed. With kowalski.pl the full match on customer 2
  // beats the longer "Kowalski Serwis", while "Kowal" is only the start of both names, so neither
  // wins. "ABC" equals "ABC Sp. z o.o." because the legal form doesn't count.
  struct Case {
    const char* name;
    std::vector<std::string> domains;
    std::optional<std::int64_t> id;
    const char* reason;
  } cases[] = {
      {"ABC", {}, 1, "ta sama nazwa firmy"},
      {"Nowa firma", {"kowalski.pl"}, 2, "nazwa jak domena poczty"},
      {"Drukarnia Nowak", {}, 5, "podobna nazwa"},
      {"Kowal", {}, std::nullopt, ""},  // a prefix of two customers: a tie
      {"Inna", {"drukarnia-lodz.pl"}, 5, "podobna nazwa"},
      {"XY", {}, std::nullopt, ""},  // keys under 3 bytes make no candidate
  };
  for (const auto& c : cases) {
    auto s = zeltra_customer_suggest(list, c.name, c.domains);
    EXPECT_EQ(s.has_value(), c.id.has_value()) << c.name;
    // Both sides are checked before either is dereferenced; a mismatch in presence has already
    // been reported by the line above.
    if (s && c.id) {
      EXPECT_EQ(s->first, *c.id) << c.name;
      EXPECT_EQ(s->second, c.reason) << c.name;
    }
  }
}

TEST(ZeltraProposals, ContactByNameThenByMailbox) {
  const std::vector<ZeltraContact> contacts = {{15, "Jan Kowalski"}, {16, "Kowalski Jan (serwis)"}, {17, "Nowak Anna"}};
  // Word order doesn't matter: "Anna Nowak" finds the label "Nowak Anna" without any help from the
  // mailbox, which is empty here.
  EXPECT_EQ(zeltra_contact_suggest(contacts, "Anna Nowak", ""), 17);
  // Both labels hold both words: the mailbox decides, and "jan" is too short to count.
  EXPECT_EQ(zeltra_contact_suggest(contacts, "Jan Kowalski", "jan.kowalski@x.pl"), 16);
  EXPECT_EQ(zeltra_contact_suggest(contacts, "Anna", "anna.nowak@x.pl"), 17);
  // With neither a name nor a mailbox there is nothing to compare, and the result must be no
  // proposal, not the first contact in the list.
  EXPECT_FALSE(zeltra_contact_suggest(contacts, "", ""));
  // Two of these items survive. " 12 " is trimmed and "+7" is read as 7, while "abc", 0, -5 and
  // the item without a value are dropped because an id must be a positive number. The item with 9
  // is dropped because it sits inside another element and not directly under the root.
  auto read = zeltra_contacts_read(
      "<complete><item value=\" 12 \" label=\" A \n  B \"/><item value=\"+7\"/><item value=\"abc\"/>"
      "<item value=\"0\"/><item value=\"-5\"/><item label=\"x\"/><x><item value=\"9\"/></x></complete>");
  ASSERT_TRUE(read.ok());
  ASSERT_EQ(read->size(), 2u);
  EXPECT_EQ((*read)[0].id, 12);
  EXPECT_EQ((*read)[0].label, "A B");
  EXPECT_EQ((*read)[1].id, 7);
}

TEST_F(ZeltraCommands, ContactsProposeTheRememberedOrTheSender) {
  const auto ticket = add_ticket();
  // Nothing is remembered yet, so the proposal comes from comparing the sender's name with the
  // labels.
  auto c = zeltra_contacts(*store_, ticket, connector_, 203);
  ASSERT_TRUE(c.ok()) << c.error().text();
  EXPECT_EQ((*c).dump(),
            R"({"contacts":[{"id":15,"label":"Jan Kowalski"},{"id":16,"label":"Anna Nowak"}],"contactId":15,)"
            R"("contactReason":"imię i nazwisko nadawcy"})");
  // A remembered contact belongs to client 1 and to customer 203, the latter kept in the parent
  // column. It now outranks the name match: the proposal moves from 15 to 16 although the sender
  // is still Jan Kowalski.
  exec("INSERT INTO connector_maps (connector_id, kind, local_id, external_id, parent, updated_at) VALUES (" +
       std::to_string(connector_) + ", 'contact', 1, '16', '203', 0)");
  EXPECT_EQ((*zeltra_contacts(*store_, ticket, connector_, 203))["contactReason"], "zapamiętany wybór");
  EXPECT_EQ((*zeltra_contacts(*store_, ticket, connector_, 203))["contactId"], 16);
  // Remembered under another customer: not proposed for this one.
  auto other = zeltra_contacts(*store_, ticket, connector_, 204);
  EXPECT_EQ((*other).dump(), R"({"contacts":[],"contactId":null,"contactReason":""})");
  EXPECT_EQ(z_.requests().back().target, "/zeltra/php/customer_contacts_data.php?id_bkth=204");
}

TEST_F(ZeltraCommands, SendRemembersTheChoicesForTheNextForm) {
  const auto [ticket, number] = sent_ticket();
  ASSERT_FALSE(number.empty());
  EXPECT_EQ(z_.task(number).customer, 203);
  // The client has a company, so the customer is remembered for the company and no row is written
  // for the person. The parent part is empty because a customer hangs under nothing, while contact
  // and task rows carry their customer there.
  EXPECT_EQ(map_row("company", 1), "203/");
  EXPECT_EQ(map_row("person", 1), "-");
  EXPECT_EQ(map_row("contact", 1), "15/203");
  EXPECT_EQ(map_row("task", ticket), number + "/203");
  // The refresh finds the finished task through the remembered customer.
  z_.set_status(number, "ZAK");
  EXPECT_EQ(refresh_linked_task(*store_, "user", ticket, connector_)->status, "Zakończone");

  // Another ticket of the same client: the customer now comes from memory and no longer from the
  // mail domain, and the contact is filled in by the preparation itself.
  const auto second = add_ticket("Toner");
  auto p = zeltra_prepare(*store_, second, connector_);
  ASSERT_TRUE(p.ok());
  EXPECT_EQ((*p)["customerReason"], "zapamiętany wybór");
  EXPECT_EQ((*p)["form"]["contactId"], 15);

  // Without a contact the remembered one goes.
  auto f = form(203, std::nullopt);
  ASSERT_TRUE(ticket_send_to_zeltra(app_, *store_, second, connector_, f).ok());
  EXPECT_EQ(map_row("contact", 1), "-");

  // Both refusals below must come before any traffic, so the request count is taken first. The
  // first one lacks a customer; the second is for a ticket that got its link a few lines above.
  const auto before = z_.requests().size();
  EXPECT_EQ(ticket_send_to_zeltra(app_, *store_, add_ticket(), connector_, form(0)).error().text(),
            "Wybierz klienta Zeltra.");
  EXPECT_EQ(ticket_send_to_zeltra(app_, *store_, second, connector_, f).error().text(),
            "to zgłoszenie jest już wysłane do tego systemu");
  EXPECT_EQ(z_.requests().size(), before);
}

TEST_F(ZeltraCommands, StartConfirmsRefreshesAndRecords) {
  const auto [ticket, number] = sent_ticket();
  auto started = zeltra_start(app_, *store_, ticket, connector_);
  ASSERT_TRUE(started.ok()) << started.error().text();
  EXPECT_EQ((*started)["status"], "W toku");
  EXPECT_EQ(z_.task(number).status, "AKT");
  // The time in the event is 09:00:00 and not the 22:26 of the test clock, so it is the start time
  // the server holds for the task.
  EXPECT_EQ(events(ticket).back(), "Rozpoczęto zadanie " + number + " w „Zadania” (2026-05-28 09:00:00)");

  // The reply confirms "0" followed by the number. As integers the two would be equal, so this
  // pins that the confirmed id is compared as text and that a different text counts as no
  // confirmation.
  z_.script("php/change_task_status.php", zeltra_reply(200, "<rows><item id=\"0" + number + "\"/></rows>"));
  EXPECT_EQ(zeltra_start(app_, *store_, ticket, connector_).error().text(),
            "Rozpoczęcie zadania w Zeltra: Zeltra nie potwierdził zmiany zadania " + number + ".");

  {
    // While slot is held, another operation on the same ticket and connector is refused at once
    // and doesn't wait. The inner block ends the hold; without it the checks further down would
    // get this message instead of their own.
    auto slot = task_op_try_lock(ticket, connector_);
    EXPECT_EQ(zeltra_start(app_, *store_, ticket, connector_).error().text(),
              "na tym zadaniu trwa już inna operacja, spróbuj za chwilę");
  }
  // A finished link is not taken back into progress.
  exec("UPDATE ticket_links SET done = 1");
  // The log is emptied so that the count of zero below speaks only of the call on the finished
  // link, not of the earlier starts.
  z_.clear_requests();
  EXPECT_EQ(zeltra_start(app_, *store_, ticket, connector_).error().text(),
            "Zadanie " + number + " jest już zakończone; zakończonego zadania nie zmienia się z Torvelle.");
  EXPECT_EQ(z_.count("php/change_task_status.php"), 0u);

  // done goes back to 0 so that the finished check doesn't answer first. The blank in front of the
  // number then makes the stored id invalid, and it is refused, not trimmed.
  exec("UPDATE ticket_links SET done = 0, external_id = ' " + number + "'");
  EXPECT_EQ(zeltra_start(app_, *store_, ticket, connector_).error().text(),
            "Nie znam numeru zadania w Zeltra (odśwież stan zadania).");
}

TEST(ZeltraWorkTime, RuleOfHoursMinutesSeconds) {
  // A null out marks input that must be refused. Hours take one to four digits and are padded to
  // at least two, so "1:30:00" becomes "01:30:00". Minutes and seconds need exactly two digits and
  // stay below 60. The last row starts with bytes outside ASCII, so only ASCII digits count.
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{" 1:30:00 ", "01:30:00"}, {"00:00:00", "00:00:00"}, {"1234:59:59", "1234:59:59"},
               {"12345:00:00", nullptr}, {"01:60:00", nullptr},     {"01:00:60", nullptr},
               {"01:5:00", nullptr},     {"01:30", nullptr},        {"01:30:00:00", nullptr},
               {"", nullptr},            {"\xD9\xA1:30:00", nullptr}};
  for (const auto& c : cases) {
    auto r = zeltra_work_time_check(c.in);
    // The error text stands in for a missing value, so a wrong refusal prints its message instead
    // of dereferencing a failed result.
    if (c.out) EXPECT_EQ(r.ok() ? *r : r.error().text(), c.out) << c.in;
    else EXPECT_EQ(r.error().text(), "Czas wykonania podaj jako GG:MM:SS, np. 01:30:00.") << c.in;
  }
  // The first item has no czas element and is skipped; the value comes from the second and is
  // trimmed.
  EXPECT_EQ(*zeltra_czas_read("<rows><item><x/></item><item><czas> 02:00:00 </czas></item></rows>"), "02:00:00");
  EXPECT_EQ(zeltra_czas_read("<rows/>").error().text(), "Zeltra nie zwrócił pola „czas”.");
}

TEST_F(ZeltraCommands, FinishPrepareThenFinishClosesTheTaskAndTheLink) {
  const auto [ticket, number] = sent_ticket();
  ASSERT_TRUE(zeltra_start(app_, *store_, ticket, connector_).ok());
  // The proposed start is the one the server recorded when the task was started. The work time
  // isn't worked out locally: the request checked below asks the server for the hours between the
  // two dates, and 09:00 to 16:00 comes back as 07:00:00.
  auto p = zeltra_finish_prepare(*store_, ticket, connector_);
  ASSERT_TRUE(p.ok()) << p.error().text();
  EXPECT_EQ((*p).dump(), R"({"number":")" + number +
                             R"(","status":"W toku","form":{"started":"2026-05-28 09:00:00",)"
                             R"("finished":"2026-05-28 16:00:00","workTime":"07:00:00","comment":""}})");
  EXPECT_EQ(z_.requests().back().target,
            "/zeltra/php/get_date_range_to_work_hours.php?data_od=2026-05-28%2009%3A00%3A00&data_do=2026-05-28%2016%3A00%3A00");
  // With both dates empty the answer is zero time and not an error.
  auto wt = zeltra_work_time(*store_, connector_, "", "");
  EXPECT_EQ(*wt, "00:00:00");

  // The start has no seconds and counts as 16:00:00, so the finish lies one second before it. The
  // refusal is also written to the link, which the next check reads.
  ZeltraFinish bad{"2026-05-28 16:00", "2026-05-28 15:59:59", "7:00:00", ""};
  EXPECT_EQ(zeltra_finish(app_, *store_, ticket, connector_, bad).error().text(),
            "Data zakończenia jest wcześniejsza niż data rozpoczęcia.");
  EXPECT_EQ(one<std::string>("SELECT last_error FROM ticket_links"),
            "Data zakończenia jest wcześniejsza niż data rozpoczęcia.");

  // Each field is written loosely on purpose: a "T" between date and time, missing seconds, a
  // one-digit hour and blanks around the comment. The posted body must hold the normalized forms,
  // 09:00:00 and 07:00:00.
  ZeltraFinish f{"2026-05-28T09:00", "2026-05-28 16:00", " 7:00:00 ", "  Wymieniono toner.  "};
  auto done = zeltra_finish(app_, *store_, ticket, connector_, f);
  ASSERT_TRUE(done.ok()) << done.error().text();
  EXPECT_EQ((*done)["status"], "Zakończone");
  EXPECT_TRUE((*done)["done"].get<bool>());
  // A successful finish also clears the message that the refused attempt left on the link.
  EXPECT_TRUE((*done)["lastError"].is_null());
  EXPECT_EQ(z_.task(number).status, "ZAK");
  std::string posted;
  for (const auto& r : z_.requests())
    if (r.target == "/zeltra/php/update_finished_task.php") posted = r.body;
  // The whole body is compared, so the order of the fields and the encoding of blanks as %20 and
  // colons as %3A are fixed as well. data_wprow is the time the task was entered, with its
  // seconds, and does not come from the finish window.
  EXPECT_EQ(posted, "data_wprow=2026-05-28%2022%3A26%3A40&data_rozp=2026-05-28%2009%3A00%3A00&data_zak=2026-05-28%2016%3A00%3A00"
                    "&komentarz=Wymieniono%20toner.&czas_wyk=07%3A00%3A00&id_bzad=" + number);
  // The event keeps the work time as it was typed, trimmed but not padded: 7:00:00 here against
  // 07:00:00 in the post.
  EXPECT_EQ(events(ticket).back(), "Zakończono zadanie " + number +
                                       " w „Zadania” (czas wykonania 7:00:00), komentarz: „Wymieniono toner.”");
  // A task Zeltra already shows finished is only marked done, whatever the window held.
  z_.clear_requests();
  ASSERT_TRUE(zeltra_finish(app_, *store_, ticket, connector_, ZeltraFinish{}).ok());
  EXPECT_EQ(z_.count("php/update_finished_task.php") + z_.count("php/change_task_status.php"), 0u);
}

TEST_F(ZeltraCommands, FinishOfAnEnteredTaskStartsItFirst) {
  const auto [ticket, number] = sent_ticket();
  // The start date is empty, so the finish itself must fail. The task is still in its entered
  // state, though, and is started before the dates are checked.
  auto r = zeltra_finish(app_, *store_, ticket, connector_, ZeltraFinish{"", "2026-05-28 16:00", "01:00:00", ""});
  EXPECT_EQ(r.error().text(), "Podaj datę rozpoczęcia i zakończenia.");
  // The start isn't undone when the finish is refused: the task stays in progress and the link
  // stays open. A caller has to expect a changed status even after an error.
  EXPECT_EQ(z_.task(number).status, "AKT");
  EXPECT_FALSE(one<std::int64_t>("SELECT done FROM ticket_links"));
}

TEST_F(ZeltraCommands, TaskGetAndUpdatePostTheWholeForm) {
  const auto [ticket, number] = sent_ticket();
  auto view = zeltra_task_get(*store_, ticket, connector_);
  ASSERT_TRUE(view.ok()) << view.error().text();
  EXPECT_EQ((*view)["number"], number);
  EXPECT_EQ((*view)["status"], "Wprowadzone");
  EXPECT_EQ((*view)["body"], "Nie drukuje.");
  EXPECT_EQ((*view)["missing"].dump(), "[]");

  // Three things are set; the others stay unset and must be posted with the values the task
  // already has, because the post replaces the whole record.
  ZeltraUpdate u;
  u.subject = "  Awaria   drukarki HP ";
  u.urgent = false;
  u.comment_add = "Zamówiono toner";
  auto changed = zeltra_task_update(app_, *store_, ticket, connector_, u);
  ASSERT_TRUE(changed.ok()) << changed.error().text();
  std::string posted;
  // The word "updated" is the value of the editor status in the body, which tells the change apart
  // from the POST that created the task.
  for (const auto& r : z_.requests())
    if (r.method == "POST" && r.body.find("updated") != std::string::npos) posted = r.body;
  const auto pairs = zeltra_form_decode(posted);
  // 31 is the number of record fields that zeltra_task_fields_missing also goes through. Three
  // further pairs come on top of them, the editor status and ids among these.
  EXPECT_EQ(pairs.size(), 31u + 3u);
  EXPECT_EQ(pairs.at(number + "_nazwa"), "Awaria drukarki HP");
  EXPECT_EQ(pairs.at(number + "_priorytet"), "0");
  EXPECT_EQ(pairs.at(number + "_tresc"), "<p>Nie drukuje.</p>");
  // A new comment is stamped with the local time of the test clock and wrapped in a paragraph,
  // like the body.
  EXPECT_EQ(pairs.at(number + "_komentarz"), "<p>28.05.2026 22:26: Zamówiono toner</p>");
  EXPECT_EQ(pairs.at(number + "_id_bzad"), number);
  EXPECT_EQ(pairs.at(number + "_!nativeeditor_status"), "updated");
  EXPECT_EQ(pairs.at("ids"), number);
  // The decoded pairs say nothing about order, so the raw text is checked too: id_bpra opens the
  // body, and the status and ids close it, with "!" encoded as %21.
  EXPECT_TRUE(posted.starts_with(number + "_id_bpra=7&")) << posted;
  EXPECT_TRUE(posted.ends_with("&" + number + "_%21nativeeditor_status=updated&ids=" + number)) << posted;
  const auto ev = events(ticket);
  // The size is unsigned, so size() - 2 would wrap round with fewer than two events; ASSERT stops
  // the test before that.
  ASSERT_GE(ev.size(), 2u);
  // One change gives two events: the altered fields share the first, and the added comment gets
  // its own after it.
  EXPECT_EQ(ev[ev.size() - 2], "Zmieniono zadanie " + number + " w „Zadania”: zwykłe, temat");
  EXPECT_EQ(ev.back(), "Dodano komentarz do zadania " + number + " w „Zadania”: „Zamówiono toner”");

  // A record missing a field would be blanked by the post: refused before anything is sent.
  z_.script("php/task_data.php", zeltra_reply(500, ""));
  z_.clear_requests();
  ZeltraUpdate t;
  t.task_type = "ULE";
  auto refused = zeltra_task_update(app_, *store_, ticket, connector_, t);
  EXPECT_TRUE(refused.error().text().starts_with("Zeltra nie podał wszystkich pól zadania " + number + " (brak: id_bpra,"))
      << refused.error().text();
  for (const auto& r : z_.requests()) EXPECT_NE(r.method, "POST");
  EXPECT_EQ(zeltra_task_update(app_, *store_, ticket, connector_, ZeltraUpdate{}).error().text(), "Nic nie zmieniono.");
}

TEST(ZeltraTaskFields, ValuesAndMissingNames) {
  // Each entry shows one reading rule. The body keeps its blanks and other values are trimmed, an
  // all-zero date reads as empty, and the form's "public" is filled from the record's "publiczne".
  ZeltraFields data{{"tresc", " <p>x</p> "}, {"termin", "0000-00-00 00:00:00"}, {"publiczne", " 1 "}, {"typ", " SER "}};
  EXPECT_EQ(zeltra_task_field_value("tresc", data), " <p>x</p> ");
  EXPECT_EQ(zeltra_task_field_value("termin", data), "");
  EXPECT_EQ(zeltra_task_field_value("public", data), "1");
  EXPECT_EQ(zeltra_task_field_value("typ", data), "SER");
  // The name isn't in the data, yet it has a value: it falls back to "0". "nazwa" has no fallback
  // and yields nothing, which is what makes a record incomplete.
  EXPECT_EQ(zeltra_task_field_value("myFiles_count", data), "0");
  EXPECT_FALSE(zeltra_task_field_value("nazwa", data));
  const auto missing = zeltra_task_fields_missing(data);
  EXPECT_EQ(std::count(missing.begin(), missing.end(), "public"), 0);
  EXPECT_EQ(std::count(missing.begin(), missing.end(), "konakt"), 0);
  EXPECT_EQ(missing.front(), "id_bpra");
  // Eight names count as present: those filled from the data above and those with a fallback, such
  // as myFiles_count and konakt. The other 23 are reported in the order of the form, beginning
  // with id_bpra.
  EXPECT_EQ(missing.size(), 31u - 8u);
}

TEST_F(ZeltraCommands, MatchSuggestPairsAndLinkTasks) {
  auto task = [&](const std::string& number, const std::string& title, std::int64_t customer) {
    ZeltraTaskModel t;
    t.number = number;
    t.title = title;
    t.customer = customer;
    // The employee is the 7 the connector was created with, so these tasks are among the open ones
    // it lists.
    t.employee = 7;
    t.entered = "2026-05-27 10:00:00";
    z_.add_task(t);
  };
  task("501", "Awaria drukarki w biurze", 203);
  task("502", "Zamówienie ZAM12345", 204);
  task("503", "Zupełnie inny temat", 204);
  const auto a = add_ticket("RE: Awaria drukarki");
  const auto b = add_ticket("Zamówienie ZAM12345 pilne");
  auto s = zeltra_match_suggest(*store_, connector_);
  ASSERT_TRUE(s.ok()) << s.error().text();
  // Two pairs come out of three tasks, since no ticket has a title near task 503 yet.
  ASSERT_EQ(s->size(), 2u) << s->dump();
  EXPECT_EQ((*s)[0]["ticketId"], a);
  EXPECT_EQ((*s)[0]["task"]["number"], "501");
  EXPECT_EQ((*s)[0]["reasons"].dump(), R"(["tytuł zgodny w 80%","ta sama firma","data zbliżona"])");
  EXPECT_EQ((*s)[0]["score"], 86);
  EXPECT_EQ((*s)[1]["ticketId"], b);
  EXPECT_EQ((*s)[1]["score"], 72);

  // The pairs are handled one by one, and an error doesn't stop the rest. " 502" is looked up with
  // its blank and isn't found, then "502" links. The last pair fails because ticket a got task 501
  // from the first one.
  auto linked = zeltra_link_tasks(app_, *store_, connector_, {{a, "501"}, {b, " 502"}, {b, "502"}, {a, "503"}});
  ASSERT_TRUE(linked.ok()) << linked.error().text();
  EXPECT_EQ((*linked).dump(),
            R"({"linked":2,"errors":["Zadania  502 nie ma już wśród otwartych zadań w Zeltra.",)"
            R"("Zadanie 503: to zgłoszenie ma już zadanie w tej wtyczce"]})");
  // Linking an existing task stores only its customer and leaves the external id empty. A ticket
  // sent from here has its number in that column instead.
  EXPECT_EQ(map_row("task", a), "/203");
  EXPECT_EQ((*zeltra_match_suggest(*store_, connector_)).dump(), "[]");

  const auto c = add_ticket("Zupełnie inny temat");
  auto listed = zeltra_ticket_tasks(*store_, c, connector_);
  ASSERT_TRUE(listed.ok());
  // Tasks 501 and 502 are linked by now, so 503 alone is offered.
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0]["task"]["number"], "503");
  // The company of the ticket is remembered for customer 203 by now: a task of another customer
  // gets no score however well its title fits.
  EXPECT_TRUE((*listed)[0]["score"].is_null());
  // The single link trims the number, unlike the list above, where the blank made the task
  // unknown.
  auto one_link = zeltra_link_task(app_, *store_, c, connector_, " 503 ");
  ASSERT_TRUE(one_link.ok()) << one_link.error().text();
  EXPECT_EQ((*one_link)["status"], "Wprowadzone");
  EXPECT_EQ(zeltra_link_task(app_, *store_, 999, connector_, "777").error().text(),
            "zadania 777 nie ma wśród otwartych zadań w Zeltra");
}

TEST_F(ZeltraCommands, FilesUploadListAndDelete) {
  const auto [ticket, number] = sent_ticket();
  // An upload needs an unlocked profile. The active name "default" and the folder given here also
  // decide where cached attachments are looked for, so they must agree with the cache path built
  // further down.
  profiles::Registry reg;
  reg.active = "default";
  profiles::Profiles profiles(dir_.path(), nullptr, reg);
  profiles.locked = false;
  // The name has a leading blank, dots at both ends and characters that file names may not hold.
  // "Umowa wersja.pdf" is what must be left of it.
  const auto path = dir_.path() / " ..Umowa: wersja?.pdf..";
  {
    // The inner block closes the stream, so the content is on disk before the upload reads the
    // file.
    std::ofstream out(path, std::ios::binary);
    out << "%PDF-1.4 umowa";
  }
  ZeltraAttachInput local;
  local.path = path.string();
  auto sent = zeltra_attach(app_, *store_, profiles, ticket, connector_, local, false);
  ASSERT_TRUE(sent.ok()) << sent.error().text();
  EXPECT_EQ((*sent)["name"], "Umowa wersja.pdf");
  // A blank in the path keeps the file from getting an address.
  EXPECT_EQ((*sent)["files"]["files"][0].dump(), R"({"name":"Umowa wersja.pdf","path":"uploaded/)" +
                                                    std::to_string(z_.task(number).id) +
                                                    R"(/Umowa wersja.pdf","url":null})");
  ASSERT_EQ(z_.task(number).files.size(), 1u);
  EXPECT_EQ(z_.task(number).files[0].second, "%PDF-1.4 umowa");
  StandInRequest upload;
  for (const auto& r : z_.requests())
    if (r.target.find("dhtmlxform_item_upload.php") != std::string::npos) upload = r;
  // The id parameter joins the task's number and its internal id with a comma. The digits after
  // dhxr are the test clock in milliseconds.
  EXPECT_TRUE(upload.target.starts_with("/zeltra/php/dhtmlxform_item_upload.php?id=" + number + "," +
                                        std::to_string(z_.task(number).id) + "&mode=html5&dhxr" +
                                        std::to_string(kNow * 1000)));
  EXPECT_EQ(upload.header("x-requested-with"), "XMLHttpRequest");
  EXPECT_EQ(upload.header("accept"), "*/*");
  ASSERT_EQ(upload.files.size(), 1u);
  // The type goes by the name on disk, whose trailing dots leave it no extension.
  EXPECT_EQ(upload.files[0].content_type, "application/octet-stream");
  EXPECT_EQ(upload.files[0].filename, "Umowa wersja.pdf");
  EXPECT_TRUE(upload.header("content-type").starts_with("multipart/form-data; boundary=----Torvelle"));
  EXPECT_EQ(events(ticket).back(), "Dodano plik „Umowa wersja.pdf” do zadania " + number + " w „Zadania”");

  z_.clear_requests();
  // The final argument is the consent to replace. With false, a file of the same name is refused
  // before the upload; with true, the same call goes through.
  EXPECT_EQ(zeltra_attach(app_, *store_, profiles, ticket, connector_, local, false).error().text(),
            "Przy zadaniu " + number + " jest już plik „Umowa wersja.pdf”; wysłanie go zastąpiłoby tamten plik.");
  EXPECT_EQ(z_.count("php/dhtmlxform_item_upload.php"), 0u);
  EXPECT_TRUE(zeltra_attach(app_, *store_, profiles, ticket, connector_, local, true).ok());

  // An attachment of the ticket's mail that is in the cache goes without the mail server.
  exec("UPDATE messages SET attachments = '[{\"name\":\"faktura.txt\",\"size\":5,\"mime\":\"text/plain\"}]' "
       "WHERE ticket_id = " + std::to_string(ticket));
  const auto message = one<std::int64_t>("SELECT id FROM messages WHERE ticket_id = " + std::to_string(ticket));
  // The last two arguments are the message and the position of the attachment in its list. The
  // file written there has the five bytes that the message's JSON declares.
  const auto folder = attachments::attachment_cache_path(dir_.path(), "default", message, 0);
  std::filesystem::create_directories(folder);
  {
    std::ofstream out(folder / "faktura.txt", std::ios::binary);
    out << "12345";
  }
  auto sources = zeltra_attach_sources(*store_, ticket);
  ASSERT_TRUE(sources.ok());
  EXPECT_EQ((*sources)[0]["name"], "faktura.txt");
  EXPECT_FALSE((*sources)[0]["tooLarge"].get<bool>());
  ZeltraAttachInput att;
  att.message_id = message;
  att.index = 0;
  auto from_mail = zeltra_attach(app_, *store_, profiles, ticket, connector_, att, false);
  ASSERT_TRUE(from_mail.ok()) << from_mail.error().text();
  // Two files and not three: the upload with consent replaced the first one instead of adding to
  // it.
  EXPECT_EQ((*from_mail)["files"]["files"].size(), 2u);

  // A path and a message attachment together are refused in the same way as no source at all, so
  // exactly one of them must be given.
  ZeltraAttachInput both = att;
  both.path = path.string();
  EXPECT_EQ(zeltra_attach(app_, *store_, profiles, ticket, connector_, both, false).error().text(),
            "Nie wskazano pliku do wysłania.");
  ZeltraAttachInput folder_in;
  folder_in.path = dir_.path().string();
  EXPECT_EQ(zeltra_attach(app_, *store_, profiles, ticket, connector_, folder_in, false).error().text(),
            "Wybierz plik, nie folder.");

  const auto big = dir_.path() / "big.bin";
  // resize_file needs an existing file, so the comma expression creates it first and then yields
  // its path. 20971521 is one byte over 20 MB; the message rounds up and therefore says 21 MB.
  std::filesystem::resize_file((std::ofstream(big), big), 20971521);
  ZeltraAttachInput too_big;
  too_big.path = big.string();
  z_.clear_requests();
  EXPECT_EQ(zeltra_attach(app_, *store_, profiles, ticket, connector_, too_big, false).error().text(),
            "Plik „big.bin” ma 21 MB; do Zeltra można wysłać plik do 20 MB.");
  EXPECT_EQ(z_.requests().size(), 0u);

  auto listed = zeltra_files(*store_, ticket, connector_);
  ASSERT_TRUE(listed.ok());
  EXPECT_EQ((*listed)["files"].size(), 2u);
  auto deleted = zeltra_file_delete(app_, *store_, ticket, connector_, "Umowa wersja.pdf");
  ASSERT_TRUE(deleted.ok()) << deleted.error().text();
  EXPECT_EQ((*deleted)["files"].size(), 1u);
  // The deletion is the request before the last one, because the file list is read again
  // afterwards to build the result.
  EXPECT_EQ(z_.requests().at(z_.requests().size() - 2).target,
            "/zeltra/php/unlink_attachments.php?id=" + std::to_string(z_.task(number).id) + "&file=Umowa+wersja.pdf");
  // Deleting compares names exactly: "faktura.txt" is there, but the upper-case name doesn't match
  // it. The check before an upload ignores case.
  EXPECT_EQ(zeltra_file_delete(app_, *store_, ticket, connector_, "FAKTURA.TXT").error().text(),
            "Przy zadaniu " + number + " nie ma już pliku „FAKTURA.TXT”.");
}

TEST_F(ZeltraCommands, FailuresLeaveLinksMapsAndHistoryAsTheyWere) {
  const auto [ticket, number] = sent_ticket();
  ASSERT_TRUE(zeltra_start(app_, *store_, ticket, connector_).ok());
  profiles::Registry reg;
  reg.active = "default";
  profiles::Profiles profiles(dir_.path(), nullptr, reg);
  profiles.locked = false;
  const auto file = dir_.path() / "notatka.txt";
  std::ofstream(file) << "x";
  // One text holds the links, the remembered choices and the number of events, so a single
  // comparison covers them all. url may be NULL, which would drop the whole row from group_concat,
  // hence the coalesce. last_error is left out because a failed finish is allowed to write it.
  auto state = [&] {
    return one<std::string>("SELECT (SELECT group_concat(external_id || status || done || coalesce(url, ''), ';') FROM "
                            "ticket_links) || '|' || (SELECT group_concat(kind || local_id || external_id || parent, "
                            "';') FROM connector_maps) || '|' || (SELECT count(*) FROM ticket_events)");
  };
  struct Case {
    const char* label;
    const char* path;
    torvelle::test::StandInReply reply;
    // With "POST" the scripted reply waits for the write, and the read of the same address before
    // it gets the real record. Without a method that read takes the reply, and the change is
    // refused as incomplete.
    const char* method;
    std::function<Result<Json>()> run;
    // Left empty where the refusal lists missing fields; the loop then checks only how the message
    // begins.
    std::string message;
  };
  ZeltraUpdate u;
  u.subject = "Nowy temat";
  ZeltraAttachInput in;
  in.path = file.string();
  // Some replies sit on a limit: the detail of 250 letters is cut to 200, and 1048577 bytes is one
  // over 1 MB. The pairs with "in a sentence of its own" show that a closing full stop is added
  // only when the server's text doesn't end with a mark already.
  const std::vector<Case> cases = {
      {"start refused", "php/change_task_status.php", zeltra_reply(401, "nope", "text/plain"), "",
       [&] { return zeltra_start(app_, *store_, ticket, connector_); },
       "Rozpoczęcie zadania w Zeltra: serwer odpowiedział kodem 401. Dane logowania zostały odrzucone. Odpowiedź: nope"},
      {"start not XML", "php/change_task_status.php", zeltra_reply(200, "<b>Fatal error</b>: x", "text/html"), "",
       [&] { return zeltra_start(app_, *store_, ticket, connector_); }, "Zeltra zwrócił odpowiedź, która nie jest poprawnym XML-em."},
      {"change with an empty record", "php/task_data.php", zeltra_reply(200, "<data><item/></data>"), "",
       [&] { return zeltra_task_update(app_, *store_, ticket, connector_, u); }, ""},
      {"change of another action", "php/task_data.php",
       zeltra_reply(200, "<data><action type=\"invalid\">" + std::string(250, 'e') + "</action></data>"), "POST",
       [&] { return zeltra_task_update(app_, *store_, ticket, connector_, u); },
       "Zeltra nie zapisał zmiany zadania (odpowiedź „invalid”): " + std::string(200, 'e') + "."},
      {"change of another action, in a sentence of its own", "php/task_data.php",
       zeltra_reply(200, "<data><action type=\"invalid\">Zadanie jest zablokowane!</action></data>"), "POST",
       [&] { return zeltra_task_update(app_, *store_, ticket, connector_, u); },
       "Zeltra nie zapisał zmiany zadania (odpowiedź „invalid”): Zadanie jest zablokowane!"},
      {"change without its record", "php/task_data.php",
       zeltra_reply(500, ""), "", [&] { return zeltra_task_update(app_, *store_, ticket, connector_, u); }, ""},
      {"list unreadable before a deletion", "php/get_attachments.php", zeltra_reply(200, "<html/>"), "",
       [&] { return zeltra_file_delete(app_, *store_, ticket, connector_, "a.pdf"); },
       "Nie udało się odczytać listy plików zadania w Zeltra, więc nic nie usunięto."},
      {"upload rejected", "php/dhtmlxform_item_upload.php",
       zeltra_reply(200, "<br />\n<b>Fatal error</b>: Uncaught Exception: disk full in upload.php", "text/html"), "",
       [&] { return zeltra_attach(app_, *store_, profiles, ticket, connector_, in, false); },
       "Zeltra odrzucił plik „notatka.txt”: Fatal error: Uncaught Exception: disk full in upload.php."},
      {"upload rejected in a sentence of its own", "php/dhtmlxform_item_upload.php",
       zeltra_reply(200, R"({"state": false, "extra": "Plik jest za duży."})", "application/json"), "",
       [&] { return zeltra_attach(app_, *store_, profiles, ticket, connector_, in, false); },
       "Zeltra odrzucił plik „notatka.txt”: Plik jest za duży."},
      {"upload too large a reply", "php/dhtmlxform_item_upload.php", zeltra_reply(200, std::string(1048577, 'x')), "",
       [&] { return zeltra_attach(app_, *store_, profiles, ticket, connector_, in, false); },
       "Odpowiedź systemu jest zbyt duża (ponad 1 MB)."},
  };
  for (const auto& c : cases) {
    const std::string before = state();
    // A scripted reply has to be used up by its own case, since several cases share an address and
    // the next one would otherwise meet the old answer.
    z_.script(c.path, c.reply, c.method);
    auto r = c.run();
    if (c.message.empty()) {
      // A change whose record could not be read is refused as incomplete, before the post.
      ASSERT_FALSE(r.ok()) << c.label;
      EXPECT_TRUE(r.error().text().starts_with("Zeltra nie podał wszystkich pól zadania")) << c.label << ": "
                                                                                           << r.error().text();
    } else {
      ASSERT_FALSE(r.ok()) << c.label;
      EXPECT_EQ(r.error().text(), c.message) << c.label;
    }
    // The snapshot is taken anew for each case, so a failure here points at the case that changed
    // something.
    EXPECT_EQ(state(), before) << c.label;
  }

  // A failed finish records its message on the link and nothing else.
  const std::string before = state();
  z_.script("php/update_finished_task.php", zeltra_reply(500, "błąd bazy", "text/plain"));
  auto r = zeltra_finish(app_, *store_, ticket, connector_, ZeltraFinish{"2026-05-28 09:00", "2026-05-28 10:00", "1:00:00", ""});
  EXPECT_EQ(r.error().text(),
            "Zapis zakończenia zadania w Zeltra: serwer odpowiedział kodem 500. Odpowiedź: błąd bazy");
  EXPECT_EQ(state(), before);
  EXPECT_EQ(one<std::string>("SELECT last_error FROM ticket_links"), r.error().text());
}

TEST(ZeltraFileNames, UploadNamesKeysAndUnlinkPaths) {
  // A name is cut to 150 characters and keeps its extension: 146 letters and ".pdf". An extension
  // of eleven letters is too long to be kept, so that name is simply cut. In the last row five
  // blanks shrink to one before the length is measured, and 144 + 1 + 5 just fits.
  struct Name {
    std::string in;
    std::string out;
  } names[] = {
      {" ..Umowa: wersja?.pdf..", "Umowa wersja.pdf"},
      {"C:\\dokumenty\\raport.docx", "raport.docx"},
      {std::string(200, 'a') + ".pdf", std::string(146, 'a') + ".pdf"},
      {std::string(149, 'b') + ".abcdefghijk", (std::string(149, 'b') + ".abcdefghijk").substr(0, 150)},
      {std::string(144, 'c') + "     x.pdf", std::string(144, 'c') + " x.pdf"},
  };
  for (const auto& n : names) EXPECT_EQ(zeltra_upload_name(n.in).value_or("?"), n.out) << n.in;
  // Names made only of blanks, dots or forbidden characters leave nothing to send and are refused,
  // not replaced by an invented name.
  EXPECT_EQ(zeltra_upload_name(" .. . ").error().text(), "Plik nie ma nazwy, którą można wysłać do Zeltra.");
  EXPECT_EQ(zeltra_upload_name("*?|").error().text(), "Plik nie ma nazwy, którą można wysłać do Zeltra.");

  // The list may hold names with HTML entities or percent escapes. Both are decoded before the
  // comparison, which ignores case, but a "+" stays a plus and isn't taken for a blank.
  const std::vector<ZeltraTaskFile> files = {{"Raport&amp;Plan.PDF", "", {}}, {"Oferta%20nr%201.pdf", "", {}},
                                             {"Oferta+nr+2.pdf", "", {}}};
  EXPECT_TRUE(zeltra_file_exists(files, "raport&plan.pdf"));
  EXPECT_TRUE(zeltra_file_exists(files, "Oferta nr 1.pdf"));
  EXPECT_FALSE(zeltra_file_exists(files, "Oferta nr 2.pdf"));

  // The name to delete comes from the last part of the path, decoded once and encoded again:
  // "a%2520b" becomes "a%20b" and is sent as "a%2520b". Only without a path is the shown name
  // used, and then its slash is encoded too.
  struct Unlink {
    std::string path;
    std::string name;
    std::string file;
  } unlinks[] = {
      {"uploaded/9/umowa_v1.2-x.pdf", "umowa_v1.2-x.pdf", "umowa_v1.2-x.pdf"},
      {"uploaded/9/Umowa%20nowa.pdf", "Umowa nowa.pdf", "Umowa+nowa.pdf"},
      {"uploaded/9/Zażółć~1.pdf", "Zażółć~1.pdf", "Za%C5%BC%C3%B3%C5%82%C4%87%7E1.pdf"},
      // A decoded "+" or "%" would be read by the server as a blank or an escape: another file.
      {"uploaded/9/a%2Bb.pdf", "a+b.pdf", "a%2Bb.pdf"},
      {"uploaded/9/a%2520b.pdf", "a%20b.pdf", "a%2520b.pdf"},
      {"", "R&D #1/2.pdf", "R%26D+%231%2F2.pdf"},
  };
  for (const auto& u : unlinks) {
    auto p = zeltra_unlink_path("77", ZeltraTaskFile{u.name, u.path, {}});
    EXPECT_EQ(p.value_or("?"), "php/unlink_attachments.php?id=77&file=" + u.file) << u.path;
  }
  // The id goes into the address, so one that isn't all digits is refused.
  EXPECT_EQ(zeltra_unlink_path("7a", ZeltraTaskFile{"x", "", {}}).error().text(),
            "Nie znam identyfikatora zadania w Zeltra (odśwież stan zadania).");
}

TEST(ZeltraFileNames, ListRowsAddressesAndReplies) {
  // A cell is split at "^" and its parts are trimmed. A row without a path is kept with an empty
  // one, a row without a name is dropped, and text inside nested markup is joined, which gives
  // "c.txt".
  auto rows = zeltra_file_rows_read(
      "<rows><row><x/><cell> a.pdf ^ uploaded/1/a.pdf ^ 12 </cell></row><row><cell>bez sciezki</cell></row>"
      "<row><cell>^uploaded/1/x</cell></row><row><cell><b>c</b>.txt^uploaded/1/c.txt</cell></row></rows>");
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 3u);
  EXPECT_EQ((*rows)[0].name, "a.pdf");
  EXPECT_EQ((*rows)[0].path, "uploaded/1/a.pdf");
  EXPECT_EQ((*rows)[1].path, "");
  EXPECT_EQ((*rows)[2].name, "c.txt");
  // Nothing but a byte order mark and blanks means a task without files. Any other root element
  // means the list couldn't be read, and callers must keep the two apart: a deletion stops on an
  // unreadable list.
  EXPECT_TRUE(zeltra_file_rows_read("\xEF\xBB\xBF  ")->empty());
  EXPECT_FALSE(zeltra_file_rows_read("<data/>"));
  EXPECT_FALSE(zeltra_file_rows_read("<html><b>Fatal error</b></html>"));
  // A path gets an address only below uploaded/ and with plain parts: blanks, "..", empty parts, a
  // closing slash, a scheme, a query or a backslash each leave the file without a link.
  for (const char* bad : {"uploaded/1/a b.pdf", "uploaded/../x", "uploaded//x", "uploaded/x/", "files/x",
                          "uploaded/http://x", "uploaded/a?b", "uploaded/a\\b"})
    EXPECT_FALSE(zeltra_file_url("https://z.example/", bad)) << bad;
  EXPECT_EQ(zeltra_file_url("https://z.example//", "uploaded/1/a.pdf"), "https://z.example/uploaded/1/a.pdf");

  EXPECT_EQ(zeltra_file_size_check("a", 0).error().text(), "Plik „a” jest pusty.");
  // The limit itself is allowed: 20 * 1048576 = 20971520 bytes pass, and one byte more is refused.
  EXPECT_TRUE(zeltra_file_size_check("a", 20971520).ok());
  EXPECT_EQ(zeltra_file_size_check("a", 20971521).error().text(), "Plik „a” ma 21 MB; do Zeltra można wysłać plik do 20 MB.");

  struct Reply {
    std::string text;
    // No value means the reply reports no error, while an empty text means a rejection without a
    // reason. The value false, the number 0 and the text "false" reject; 0.0, the text "0", a
    // missing state and an array do not. Outside JSON, a fatal error page is recognised and its
    // tags and line breaks are removed.
    std::optional<std::string> detail;
  } replies[] = {
      {R"({"state":false,"extra":"za duży"})", "za duży"}, {R"({"state":0,"error":{"a":1}})", R"({"a":1})"},
      {R"({"state":"false"})", ""},                        {R"({"state":true})", std::nullopt},
      {R"({"state":1})", std::nullopt},                    {R"({"state":0.0})", std::nullopt},
      {R"({"state":"0"})", std::nullopt},                  {R"({})", std::nullopt},
      {R"([false])", std::nullopt},                        {"ok", std::nullopt},
      {"<br />\n<b>Fatal Error</b>:  Allowed memory\n size", "Fatal Error: Allowed memory size"},
  };
  for (const auto& r : replies) EXPECT_EQ(zeltra_php_error_check(r.text), r.detail) << r.text;

  const std::string bytes = "abc";
  const std::string b = *multipart_boundary_new(bytes);
  // Twelve characters of fixed prefix, "----Torvelle", and 24 that follow it.
  EXPECT_EQ(b.size(), 12u + 24u);
  EXPECT_TRUE(b.starts_with("----Torvelle"));
  const std::string body = multipart_file_body(b, "a.xls", " application/vnd.ms-excel ", bytes);
  EXPECT_EQ(body, "--" + b + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.xls\"\r\n"
                  "Content-Type: application/vnd.ms-excel\r\n\r\nabc\r\n--" + b + "--\r\n");
  // A type with parameters, with an empty half, without a slash or empty altogether is replaced by
  // the general binary type, so that it can't spoil the header of the part.
  for (const char* t : {"text/plain; charset=utf-8", "/x", "x/", "plain", ""})
    EXPECT_NE(multipart_file_body(b, "a", t, bytes).find("Content-Type: application/octet-stream\r\n"),
              std::string::npos)
        << t;
}

}  // namespace
}  // namespace torvelle::connectors
