// The task list: one task found by its number, a linked task's state in the order of the lists,
// the open tasks newest first; and the refresh of a link through the framework.
#include <gtest/gtest.h>

#include "connectors/operations.h"
#include "connectors/zeltra/tasks.h"
#include "connectors/zeltra_arms.h"
#include "zeltra_fixture.h"

namespace torvelle::connectors {
namespace {

using torvelle::test::StandInReply;
using torvelle::test::zeltra_reply;
using torvelle::test::ZeltraTaskModel;

// The number is taken from id_bzad, or from id when that is blank, and is trimmed before an exact
// comparison. The number asked for is not trimmed, so “ 12” finds nothing. An unknown number is a
// success with no row, unlike broken XML, which is an error.
TEST(ZeltraTaskRows, FindByNumberAndReadFields) {
  const std::string reply =
      "<rows><item id=\"1\"><id_bzad> </id_bzad><id>  77 </id><status>AKT</status><id_bkth>+15</id_bkth>"
      "<data_wprow>0000-00-00 00:00:00</data_wprow><data_rozp>0000</data_rozp></item>"
      "<item id=\"2\"><id_bzad>12</id_bzad><id_bkth>1a</id_bkth><data_wprow> 2024-05-01 10:00:00 </data_wprow>"
      "</item></rows>";
  auto by_id = zeltra_task_rows_parse(reply, "77");
  ASSERT_TRUE(by_id.ok() && *by_id);
  const ZeltraTaskRow a = zeltra_task_row_read(**by_id);
  EXPECT_EQ(a.id_bzad, "");
  EXPECT_EQ(a.status, "AKT");
  EXPECT_EQ(a.id_bkth, 15);
  // The full zero date counts as no date, but the shorter 0000 is passed through as it is.
  EXPECT_EQ(a.data_wprow, "");
  EXPECT_EQ(a.data_rozp, "0000");
  const ZeltraTaskRow b = zeltra_task_row_read(**zeltra_task_rows_parse(reply, "12"));
  // The whole text must be a number: +15 reads as 15, while 1a gives 0 and not 1.
  EXPECT_EQ(b.id_bkth, 0);
  EXPECT_EQ(b.data_wprow, "2024-05-01 10:00:00");
  EXPECT_FALSE(*zeltra_task_rows_parse(reply, " 12"));
  EXPECT_FALSE(*zeltra_task_rows_parse(reply, "2"));  // the item's attribute plays no part
  EXPECT_FALSE(zeltra_task_rows_parse("<rows", "12").ok());
}

// Here, unlike in the lookup by number, the item's id attribute can serve as the number, as for
// 31, which has no other. A number that is present but not all digits drops the task, even with a
// usable attribute, 32, beside it.
TEST(ZeltraTaskRows, OpenTaskNeedsANumberOfDigits) {
  auto items = *zeltra_xml_parse(
      "<rows><item id=\"31\"><nazwa>  Awaria\n  drukarki   biuro </nazwa><id_bkth>-1</id_bkth></item>"
      "<item id=\"32\"><id_bzad>12a</id_bzad></item><item><symbol> Klient SA </symbol></item></rows>");
  auto a = zeltra_open_task_from_row(items[0]);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->number, "31");
  EXPECT_EQ(a->name, "Awaria drukarki biuro");
  EXPECT_EQ(a->customer, -1);
  EXPECT_FALSE(zeltra_open_task_from_row(items[1]));
  EXPECT_FALSE(zeltra_open_task_from_row(items[2]));
}

class ZeltraTasks : public test::ZeltraDb {
 protected:
  ZeltraClient client(std::int64_t employee = 7) {
    auto l = zeltra_connector_load(*store_, add_zeltra(employee));
    EXPECT_TRUE(l.ok()) << l.error().text();
    return l->client;
  }
  std::string task(const std::string& status, std::int64_t customer = 203, const std::string& entered = "",
                   const std::string& number = "") {
    ZeltraTaskModel t;
    t.number = number;
    t.status = status;
    t.customer = customer;
    t.employee = 7;
    t.title = "Zadanie " + status;
    t.entered = entered;
    return z_.add_task(t);
  }
};

// The lists are asked in the order WPR, AKT, ZAK and the search stops at the first hit, so a WPR
// task costs one request and an AKT task two.
TEST_F(ZeltraTasks, StatusAsksOnlyAsFarAsNeeded) {
  const auto c = client();
  const auto wpr = task("WPR");
  const auto akt = task("AKT");
  const auto zak = task("ZAK");

  auto row = zeltra_task_status(c, wpr, {});
  ASSERT_TRUE(row.ok() && *row);
  EXPECT_EQ((*row)->status, "WPR");
  EXPECT_EQ(z_.count("php/tasks_data.php"), 1u);
  EXPECT_EQ(z_.requests().at(0).target,
            "/zeltra/php/tasks_data.php?status=WPR&id_bkth=-1&id_bpra=7&verify=0&admin=0");

  z_.clear_requests();
  EXPECT_EQ((*zeltra_task_status(c, akt, {}))->status, "AKT");
  EXPECT_EQ(z_.count("php/tasks_data.php"), 2u);

  // A finished task without a remembered customer is not looked for among the finished ones.
  z_.clear_requests();
  EXPECT_FALSE(*zeltra_task_status(c, zak, {}));
  EXPECT_EQ(z_.count("php/tasks_data.php"), 2u);

  // A copy of the client with customer 203 remembered for this number. That opens the way to the
  // finished list, which is asked for this one customer where the WPR list is asked with
  // id_bkth=-1.
  auto known = c;
  known.task_map[zak] = 203;
  z_.clear_requests();
  auto finished = zeltra_task_status(known, zak, {});
  ASSERT_TRUE(finished.ok() && *finished);
  EXPECT_EQ((*finished)->status, "ZAK");
  EXPECT_EQ((*finished)->id_bkth, 203);
  EXPECT_EQ(z_.requests().back().target,
            "/zeltra/php/tasks_data.php?status=ZAK&id_bkth=203&id_bpra=7&verify=0&admin=0");

  // A failed list ends the search with an error that quotes the status and the body, so an outage
  // is not mistaken for a missing task.
  z_.script("php/tasks_data.php", zeltra_reply(429, "slow down", "text/plain"));
  EXPECT_EQ(zeltra_task_status(c, wpr, {}).error().text(),
            "Pobranie listy zadań z Zeltra: serwer odpowiedział kodem 429. Odpowiedź: slow down");
}

// Newest entry first. Tasks 9 and 10 share a time and go by number, where text order would put 10
// first; 11 has no date and comes last. Task 13 is the newest of all but finished, so it is left
// out.
TEST_F(ZeltraTasks, OpenTasksNewestFirstEachOnce) {
  const auto c = client();
  task("WPR", 203, "2024-05-02 08:00:00", "10");
  task("WPR", 203, "2024-05-02 08:00:00", "9");
  task("WPR", 204, "", "11");
  task("AKT", 204, "2024-05-03 08:00:00", "12");
  task("ZAK", 204, "2024-06-03 08:00:00", "13");
  auto list = zeltra_open_tasks(c);
  ASSERT_TRUE(list.ok()) << list.error().text();
  std::vector<std::string> numbers;
  for (const auto& t : *list) numbers.push_back(t.number);
  EXPECT_EQ(numbers, (std::vector<std::string>{"12", "9", "10", "11"}));
  EXPECT_EQ((*list)[0].customer_name, "Biuro Rachunkowe");
  EXPECT_EQ((*list)[0].entered, "2024-05-03 08:00:00");

  // Both lists naming one task list it once.
  z_.script("php/tasks_data.php",
            zeltra_reply(200, "<rows><item><id_bzad>5</id_bzad><data_wprow>x</data_wprow></item></rows>", "text/xml"));
  z_.script("php/tasks_data.php",
            zeltra_reply(200, "<rows><item><id_bzad>5</id_bzad><data_wprow>x</data_wprow></item></rows>", "text/xml"));
  EXPECT_EQ(zeltra_open_tasks(c)->size(), 1u);

  // The first list reads well and the second does not: the whole call fails rather than returning
  // half of the tasks.
  z_.script("php/tasks_data.php", zeltra_reply(200, "<rows/>", "text/xml"));
  z_.script("php/tasks_data.php", zeltra_reply(200, "Fatal error", "text/html"));
  EXPECT_FALSE(zeltra_open_tasks(c).ok());
}

TEST_F(ZeltraTasks, RefreshStoresTheLabelAndClosesTheTicketWhenFinished) {
  const auto connector = add_zeltra(7);
  const auto ticket = add_ticket("Awaria");
  const auto number = task("AKT");
  exec("INSERT INTO ticket_links (ticket_id, connector_id, external_id, url, status, done) VALUES (" +
       std::to_string(ticket) + ", " + std::to_string(connector) + ", '" + number + "', NULL, 'Wprowadzone', 0)");
  // Remembers customer 203 for the ticket's task. Without a remembered customer the finished list
  // is not asked, and the refresh after the change to ZAK could not find the task.
  exec("INSERT INTO connector_maps (connector_id, kind, local_id, external_id, parent, updated_at) VALUES (" +
       std::to_string(connector) + ", 'task', " + std::to_string(ticket) + ", '', '203', 0)");
  auto open = refresh_linked_task(*store_, "user", ticket, connector);
  ASSERT_TRUE(open.ok()) << open.error().text();
  EXPECT_EQ(open->status, "W toku");
  EXPECT_FALSE(open->done);

  z_.set_status(number, "ZAK");
  auto done = refresh_linked_task(*store_, "user", ticket, connector);
  ASSERT_TRUE(done.ok()) << done.error().text();
  EXPECT_EQ(done->status, "Zakończone");
  EXPECT_TRUE(done->done);
  EXPECT_EQ(one<std::string>("SELECT status FROM tickets WHERE id = " + std::to_string(ticket)), "closed");

  // This link has an unknown number, 999, and no remembered customer. The refresh still succeeds
  // and leaves the link not done, since absence from the open tasks does not prove that the work
  // was finished.
  const auto other = add_ticket("Inne");
  exec("INSERT INTO ticket_links (ticket_id, connector_id, external_id, url, status, done) VALUES (" +
       std::to_string(other) + ", " + std::to_string(connector) + ", '999', NULL, 'W toku', 0)");
  auto gone = refresh_linked_task(*store_, "user", other, connector);
  ASSERT_TRUE(gone.ok());
  EXPECT_EQ(gone->status, "Nie ma wśród otwartych zadań");
  EXPECT_FALSE(gone->done);
}

TEST_F(ZeltraTasks, ConnectionTestNamesTheEmployeeAndCountsCustomers) {
  // Employee 0 leaves the person to be found by login: “  anna.nowak ” meets the stored “
  // Anna.NOWAK ” once spaces and case are ignored, which gives the 7 in the customer request.
  const auto c = client(0);
  auto ok = zeltra_connection_test(c, {});
  EXPECT_TRUE(ok.ok);
  EXPECT_EQ(ok.message, "Połączono jako Nowak Anna (pracownik nr 7). Klientów w Zeltra: 2.");
  EXPECT_EQ(z_.requests().back().target, "/zeltra/php/customers_data.php?id_bpra=7&id_bgkh=-1&sortowanie=0");
  // The rows element is well formed; the DOCTYPE in front of it gets the reply refused.
  z_.script("php/customers_data.php", zeltra_reply(200, "<!DOCTYPE x><rows/>", "text/xml"));
  auto bad = zeltra_connection_test(c, {});
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.message, "Zeltra zwrócił odpowiedź, która nie jest poprawnym XML-em.");
}

}  // namespace
}  // namespace torvelle::connectors
