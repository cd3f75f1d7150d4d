// The Zeltra commands end to end: torvelle-headless with tickets from a throwaway Dovecot's mail
// and the Zeltra stand-in. The form is prepared with the customer found by the company's name and
// the contact by the sender's, sent (the save body of 32 fields and "ids"), prepared again for a
// second ticket of the company from the remembered choices; the task is started, its finish
// window filled, changed, given a file from the mail (downloaded and cached once, then sent from
// the cache with the mail server gone) and finished; a second task finished at Zeltra closes its
// ticket on refresh; an open task is matched to a third ticket and linked. Each command's request
// count is checked against the stand-in's log.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "store/sqlite.h"
#include "store/store.h"
#include "support/dovecot.h"
#include "support/headless_account.h"
#include "support/temp_dir.h"
#include "support/zeltra_standin.h"
#include "sync/headless_driver.h"

namespace torvelle::connectors {
namespace {

using torvelle::test::DovecotServer;
using torvelle::test::zeltra_form_decode;

constexpr const char* kPassword = "zeltra-e2e-haslo-91";

std::string mail(const std::string& subject, const std::string& msgid, std::int64_t date, bool attachment) {
  char buf[64];
  std::time_t t = static_cast<std::time_t>(date);
  std::tm tm{};
  gmtime_r(&t, &tm);
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S +0000", &tm);
  std::string head = "From: Jan Kowalski <jan.kowalski@klient.example>\r\nTo: biuro@example.com\r\nSubject: " +
                     subject + "\r\nMessage-ID: " + msgid + "\r\nDate: " + buf + "\r\nMIME-Version: 1.0\r\n";
  if (!attachment) return head + "Content-Type: text/plain; charset=utf-8\r\n\r\nDrukarka nie drukuje.\r\n";
  return head +
         "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n--b1\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n"
         "W załączniku protokół.\r\n--b1\r\nContent-Type: text/plain; name=\"protokol.txt\"\r\n"
         "Content-Disposition: attachment; filename=\"protokol.txt\"\r\nContent-Transfer-Encoding: base64\r\n\r\n"
         "UHJvdG9rw7PFgiBzZXJ3aXNvd3k=\r\n--b1--\r\n";
}

TEST(ZeltraHeadless, FromMailToAFinishedTask) {
  if (!std::filesystem::exists(sync::headless::binary())) GTEST_SKIP() << "torvelle-headless is not built";
  std::optional<DovecotServer> server(std::in_place);
  torvelle::test::ZeltraStandIn z("anna", kPassword);
  z.add_employee(7, "Anna", "Nowak", "Anna");
  z.add_customer(203, "Klient SA", "22 111 22 33");
  z.add_customer(204, "Biuro Rachunkowe");
  z.add_contact(203, 15, "Jan Kowalski");
  z.add_contact(203, 16, "Anna Nowak");
  torvelle::test::TempDir data("torvelle-zeltra-e2e");
  sync::headless::Child child(data.path());
  int next_id = 1;
  auto call = [&](const std::string& cmd, Json args = Json::object()) {
    auto r = child.call(next_id++, cmd, args);
    EXPECT_TRUE(r && r->contains("ok")) << cmd << ": " << (r ? r->dump() : "no answer");
    return r && r->contains("ok") ? (*r)["ok"] : Json();
  };
  auto requests_of = [&](const std::function<void()>& f) {
    z.clear_requests();
    f();
    return z.requests().size();
  };

  call("account_add", {{"input", torvelle::test::plain_account_input(*server)}});
  auto db = store::open_store(data.path() / "quillmar.db");
  ASSERT_TRUE(db.ok());
  ASSERT_TRUE(db->exec("INSERT INTO companies (name, domains, created_at, updated_at) VALUES "
                       "('Klient SA', '[\"klient.example\"]', 0, 0)")
                  .ok());
  // The connector's password goes to the session's keyring under the connector's id, which every
  // fresh profile starts at 1: a turned-off row of a high id keeps this run's own.
  ASSERT_TRUE(
      db->exec("INSERT INTO connectors (id, kind, name, config, enabled) VALUES (5801, 'rest', 'Stary', '{}', 0)").ok());
  const std::int64_t t0 = std::time(nullptr) - 3600;
  ASSERT_TRUE(server->save_message("INBOX", mail("Awaria drukarki", "<a@klient.example>", t0, true)).ok());
  ASSERT_TRUE(server->save_message("INBOX", mail("Brak faktury", "<b@klient.example>", t0 + 60, false)).ok());
  ASSERT_TRUE(server->save_message("INBOX", mail("Zamówienie ZAM4711", "<c@klient.example>", t0 + 120, false)).ok());
  call("sync_now");
  auto count = [&](const std::string& sql) { return store::query_one<std::int64_t>(*db, sql).value_or(-1); };
  for (int i = 0; i < 100 && count("SELECT count(*) FROM tickets") < 3; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_EQ(count("SELECT count(*) FROM tickets"), 3);
  const auto first = count("SELECT id FROM tickets WHERE subject = 'Awaria drukarki'");
  const auto second = count("SELECT id FROM tickets WHERE subject = 'Brak faktury'");
  const auto third = count("SELECT id FROM tickets WHERE subject = 'Zamówienie ZAM4711'");

  const Json config = {{"baseUrl", z.base_url()}, {"username", "anna"}};
  const auto added = call("connector_add", {{"input", {{"kind", "zeltra"}, {"name", "Zeltra"}, {"config", config},
                                                        {"secret", kPassword}}}});
  const auto id = added["id"].get<std::int64_t>();

  Json prepared;
  EXPECT_EQ(requests_of([&] { prepared = call("zeltra_prepare", {{"ticketId", first}, {"connectorId", id}}); }), 2u);
  EXPECT_EQ(prepared["customerId"], 203);
  EXPECT_EQ(prepared["customerReason"], "ta sama nazwa firmy");
  Json contacts;
  EXPECT_EQ(requests_of([&] {
              contacts = call("zeltra_contacts", {{"ticketId", first}, {"connectorId", id}, {"customerId", 203}});
            }),
            1u);
  EXPECT_EQ(contacts["contactId"], 15);
  EXPECT_EQ(contacts["contactReason"], "imię i nazwisko nadawcy");

  Json form = prepared["form"];
  form["contactId"] = 15;
  Json link;
  EXPECT_EQ(requests_of([&] { link = call("ticket_send_to_zeltra", {{"ticketId", first}, {"connectorId", id}, {"form", form}}); }),
            3u);  // employee, save, the list that gives the number
  const std::string number = link["externalId"].get<std::string>();
  ASSERT_EQ(number, z.tasks().at(0).number);
  {
    std::string save;
    for (const auto& r : z.requests())
      if (r.method == "POST") save = r.body;
    const auto pairs = zeltra_form_decode(save);
    EXPECT_EQ(pairs.size(), 33u);
    const std::string row = pairs.at("ids");
    EXPECT_EQ(std::stoll(row), std::stoll(pairs.at(row + "_id")) + 1);
    EXPECT_EQ(pairs.at(row + "_id_bpkh"), "15");
  }
  EXPECT_EQ(call("zeltra_prepare", {{"ticketId", second}, {"connectorId", id}})["customerReason"], "zapamiętany wybór");
  EXPECT_EQ(call("zeltra_prepare", {{"ticketId", second}, {"connectorId", id}})["form"]["contactId"], 15);

  Json started;
  EXPECT_EQ(requests_of([&] { started = call("zeltra_start", {{"ticketId", first}, {"connectorId", id}}); }), 4u);
  EXPECT_EQ(started["status"], "W toku");
  const auto window = call("zeltra_finish_prepare", {{"ticketId", first}, {"connectorId", id}});
  EXPECT_EQ(window["form"]["workTime"], "07:00:00");
  EXPECT_EQ(call("zeltra_work_time", {{"connectorId", id}, {"started", ""}, {"finished", ""}}), "00:00:00");

  const auto view = call("zeltra_task_get", {{"ticketId", first}, {"connectorId", id}});
  EXPECT_EQ(view["missing"].dump(), "[]");
  const auto changed = call("zeltra_task_update",
                            {{"ticketId", first}, {"connectorId", id}, {"change", {{"commentAdd", "Dzwoniono do klienta"}}}});
  EXPECT_EQ(changed["externalId"], number);
  EXPECT_NE(z.task(number).fields.at("komentarz").find("Dzwoniono do klienta"), std::string::npos);

  const auto sources = call("zeltra_attach_sources", {{"ticketId", first}});
  ASSERT_EQ(sources.size(), 1u);
  EXPECT_EQ(sources[0]["name"], "protokol.txt");
  const Json source = {{"messageId", sources[0]["messageId"]}, {"index", 0}};
  const auto attached = call("zeltra_attach", {{"ticketId", first}, {"connectorId", id}, {"source", source}, {"overwrite", false}});
  EXPECT_EQ(attached["name"], "protokol.txt");
  ASSERT_EQ(z.task(number).files.size(), 1u);
  EXPECT_EQ(z.task(number).files[0].second, "Protokół serwisowy");
  // The mail server goes; the cached copy is sent again.
  server.reset();
  const auto again = call("zeltra_attach", {{"ticketId", first}, {"connectorId", id}, {"source", source}, {"overwrite", true}});
  EXPECT_EQ(again["name"], "protokol.txt");
  EXPECT_EQ(call("zeltra_files", {{"ticketId", first}, {"connectorId", id}})["files"].size(), 1u);
  EXPECT_EQ(call("zeltra_file_delete", {{"ticketId", first}, {"connectorId", id}, {"name", "protokol.txt"}})["files"].size(), 0u);

  // Records with a key of their own, or a pair of three, are refused before anything is sent.
  z.clear_requests();
  for (const auto& [cmd, args] : std::vector<std::pair<std::string, Json>>{
           {"zeltra_finish", {{"ticketId", first}, {"connectorId", id}, {"finish", {{"workTime", "1:00:00"}, {"extra", ""}}}}},
           {"zeltra_task_update", {{"ticketId", first}, {"connectorId", id}, {"change", {{"title", "x"}}}}},
           {"zeltra_link_tasks", {{"connectorId", id}, {"pairs", Json::array({Json::array({third, "1", "2"})})}}},
           {"zeltra_attach", {{"ticketId", first}, {"connectorId", id}, {"source", {{"index", -1}}}, {"overwrite", false}}}}) {
    auto r = child.call(next_id++, cmd, args);
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->contains("ok")) << cmd << ": " << r->dump();
  }
  EXPECT_EQ(z.requests().size(), 0u);

  const Json finish = {{"started", window["form"]["started"]}, {"finished", window["form"]["finished"]},
                       {"workTime", "7:00:00"}, {"comment", "Gotowe"}};
  Json finished;
  EXPECT_EQ(requests_of([&] { finished = call("zeltra_finish", {{"ticketId", first}, {"connectorId", id}, {"finish", finish}}); }),
            5u);  // the employee, the two open lists, the finish data, the close
  EXPECT_EQ(finished["done"], true);
  EXPECT_EQ(z.task(number).status, "ZAK");
  {
    std::string posted;
    for (const auto& r : z.requests())
      if (r.target.find("update_finished_task") != std::string::npos) posted = r.body;
    EXPECT_EQ(zeltra_form_decode(posted).size(), 6u) << posted;
  }

  // A task finished at Zeltra closes its ticket on the framework's refresh.
  const auto second_link = call("ticket_send_to_zeltra", {{"ticketId", second}, {"connectorId", id}, {"form", form}});
  z.set_status(second_link["externalId"].get<std::string>(), "ZAK");
  EXPECT_EQ(call("ticket_link_refresh", {{"ticketId", second}, {"connectorId", id}})["done"], true);
  EXPECT_EQ(count("SELECT count(*) FROM tickets WHERE id = " + std::to_string(second) + " AND status = 'closed'"), 1);

  torvelle::test::ZeltraTaskModel open;
  open.title = "Zamówienie ZAM4711 - dostawa";
  open.customer = 203;
  open.employee = 7;
  const std::string open_number = z.add_task(open);
  const auto suggested = call("zeltra_match_suggest", {{"connectorId", id}});
  ASSERT_EQ(suggested.size(), 1u) << suggested.dump();
  EXPECT_EQ(suggested[0]["ticketId"], third);
  EXPECT_EQ(suggested[0]["task"]["number"], open_number);
  const auto linked = call("zeltra_link_tasks", {{"connectorId", id}, {"pairs", Json::array({Json::array({third, open_number})})}});
  EXPECT_EQ(linked.dump(), R"({"linked":1,"errors":[]})");

  EXPECT_EQ(count("SELECT count(*) FROM ticket_events WHERE ticket_id = " + std::to_string(first) +
                  " AND what LIKE '%7:00:00%Gotowe%'"),
            1);
}

}  // namespace
}  // namespace torvelle::connectors
