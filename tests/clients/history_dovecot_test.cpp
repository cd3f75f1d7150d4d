// The correspondence history against Dovecot: torvelle-headless syncs a headers-only folder, then
// the history of the sender fetches the three newest missing bodies from the server, one after
// another, and leaves the fourth for a later call.
#include <gtest/gtest.h>

#include <ctime>
#include <nlohmann/json.hpp>

#include "clients/history/client_history.h"
#include "store/sqlite.h"
#include "store/store.h"
#include "support/dovecot.h"
#include "support/headless_account.h"
#include "support/temp_dir.h"
#include "sync/headless_driver.h"

namespace torvelle::clients {
namespace {

using torvelle::test::DovecotServer;

// Builds a complete raw message with CRLF line ends. The number i goes into the subject, the
// Message-ID and the body, so a test can tell which message it got back. The body ends with a
// quoted earlier mail, which the history's excerpt must drop, leaving just the first line of text.
std::string mail(int i, std::time_t date) {
  char when[64];
  std::tm tm{};
  gmtime_r(&date, &tm);
  std::strftime(when, sizeof when, "%a, %d %b %Y %H:%M:%S +0000", &tm);
  return "From: Klient <klient@firma-h.pl>\r\nTo: biuro@example.com\r\nSubject: Sprawa " + std::to_string(i) +
         "\r\nMessage-ID: <h" + std::to_string(i) + "@firma-h.pl>\r\nDate: " + when +
         "\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nTreść numer " + std::to_string(i) +
         ".\r\n\r\nW dniu wczoraj Biuro napisał:\r\n> poprzednia wiadomość\r\n";
}

TEST(HistoryDovecot, TheThreeNewestMissingBodiesAreFetched) {
  if (!std::filesystem::exists(sync::headless::binary())) GTEST_SKIP() << "torvelle-headless is not built";
  DovecotServer server;
  const std::time_t now = std::time(nullptr);
  ASSERT_TRUE(server.create_mailbox("Archiwum").ok());
  // The dates lie 1000 seconds apart, so number 4 is the newest and number 1 the oldest.
  ASSERT_TRUE(server.append_messages("Archiwum", {mail(1, now - 4000), mail(2, now - 3000), mail(3, now - 2000),
                                                  mail(4, now - 1000)}).ok());
  torvelle::test::TempDir data("torvelle-history-dovecot");
  sync::headless::Child child(data.path());
  child.mark();
  ASSERT_TRUE(child.call(1, "account_add", {{"input", torvelle::test::plain_account_input(server)}})->contains("ok"));
  ASSERT_TRUE(child.wait_mail_changed(3));
  // This is a second connection to the database the child process works on. It switches the folder
  // to headers before sync_now, so that the sync stores the messages without bodies.
  auto db = std::move(store::open_store(data.path() / "quillmar.db")).value();
  ASSERT_TRUE(db.exec("UPDATE folders SET mode = 'headers', explicit = 1 WHERE path = 'Archiwum'").ok());
  child.mark();
  ASSERT_TRUE(child.call(2, "sync_now")->contains("ok"));
  ASSERT_TRUE(child.wait_mail_changed(2));
  // Guards the premise: with a body already stored, the history would have less to fetch and the
  // checks below would not test the limit of three.
  ASSERT_EQ(*store::query_one<std::int64_t>(db, "SELECT count(*) FROM messages WHERE from_addr = 'klient@firma-h.pl' "
                                                "AND has_body = 0"), 4);

  // The connection moves into the Store, so direct queries through db have to come before this
  // point.
  store::Store store;
  store::store_put(store, std::move(db));
  CorrespondenceArgs args;
  args.target = AddressTarget{"klient@firma-h.pl"};
  const std::string password = server.password();
  auto r = client_history_run(store, [&](std::int64_t) -> Result<std::string> { return password; }, args, true);
  ASSERT_TRUE(r.ok()) << r.error().text();
  const Json& m = (*r)["messages"];
  ASSERT_EQ(m.size(), 4u);
  // Rows come newest first, so row i is message 4 - i: row 0 is number 4 and row 2 is number 2.
  // Number 1 is left as row 3.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(m[i]["body"], "fetched") << i;
    EXPECT_EQ(m[i]["subject"], "Sprawa " + std::to_string(4 - i));
    EXPECT_EQ(m[i]["untrusted_excerpt"], "Treść numer " + std::to_string(4 - i) + ".") << "the quoted mail is cut";
  }
  EXPECT_EQ(m[3]["body"], "not_fetched");
  EXPECT_FALSE(m[3].contains("untrusted_excerpt"));

  // A later call finds those bodies stored and fetches the last one.
  r = client_history_run(store, [&](std::int64_t) -> Result<std::string> { return password; }, args, true);
  ASSERT_TRUE(r.ok()) << r.error().text();
  std::vector<std::string> bodies;
  for (const auto& e : (*r)["messages"]) bodies.push_back(e["body"]);
  // The first call stored three bodies, so one is missing now and it fits within the limit.
  EXPECT_EQ(bodies, (std::vector<std::string>{"local", "local", "local", "fetched"}));
}

}  // namespace
}  // namespace torvelle::clients
