// The mode decision's write: a change another writer makes to the reply's texts while the
// server is being talked to survives the decision's own write.
#include <gtest/gtest.h>

#include "i18n/i18n.h"
#include "invites/vacation_server.h"
#include "sieve_stub.h"
#include "store/sqlite.h"
#include "store/store.h"
#include "support/temp_dir.h"

namespace torvelle::invites {
namespace {

// The stub changes the texts in the middle of the exchange, so a decision that wrote back the
// whole row it had read would restore 'Stary' and 'Stara'. The last query must show the new texts
// next to the mode and server_on that the decision stored.
TEST(VacationServerWrite, OnlyTheDecisionsOwnColumnsAreWritten) {
  i18n::set_ui_language(i18n::kEnglish);
  ::torvelle::test::TempDir dir{"torvelle-vacation-server"};
  store::Store store;
  auto conn = store::open_store(dir.path() / "quillmar.db");
  ASSERT_TRUE(conn);
  store::store_put(store, std::move(*conn));
  // Locks per statement because the stub's handler calls it too. If the sync held the store lock
  // while waiting for LISTSCRIPTS, the handler could not answer and both sides would hang.
  auto exec = [&](const std::string& sql) {
    auto g = store::store_lock(store);
    ASSERT_TRUE(g && g->conn().exec(sql)) << sql;
  };
  StubServer stub([&](StubServer::Peer& p) {
    p.send("\"SASL\" \"PLAIN\"\r\n\"SIEVE\" \"vacation\"\r\nOK\r\n");
    for (std::string l = p.line(); !l.empty(); l = p.line()) {
      if (l == "LISTSCRIPTS") {
        // Someone else writes the texts meanwhile (a merge of another installation's state).
        exec("UPDATE vacation SET subject = 'Nowy temat', body = 'Nowa treść' WHERE account_id = 1");
      }
      if (l.rfind("PUTSCRIPT", 0) == 0) {
        // The script follows as a literal whose length stands in braces. stoul stops at the first
        // non-digit, so "{120+}" gives 120; the extra line() then takes the line end after the
        // literal.
        p.bytes(std::stoul(l.substr(l.find('{') + 1)));
        p.line();
      }
      // LISTSCRIPTS gets a bare OK as well, which means an empty list: no other active script
      // stands in the way of server mode.
      p.send("OK\r\n");
      if (l == "LOGOUT") break;
    }
  });
  exec("INSERT INTO accounts (id, name, email, username, imap_host, imap_port, imap_security, smtp_host, smtp_port, "
       "smtp_security) VALUES (1, 'B', 'b@firma.example', 'u', '127.0.0.1', 1, 'none', 'h', 1, 'none')");
  // Sends the sync to the stub, so the stub has to exist before this row is written.
  exec("INSERT INTO settings (key, value) VALUES ('vacation.sieve_port', '" + std::to_string(stub.port()) + "')");
  exec("INSERT INTO vacation (account_id, enabled, subject, body, mode) VALUES (1, 1, 'Stary', 'Stara', 'server')");

  auto s = sync::SyncStore::begin(store);
  ASSERT_TRUE(s);
  auto after = vacation_sync_server(*s, 1, "pw", today_local(), true);
  ASSERT_TRUE(after) << error_debug(after.error());
  EXPECT_TRUE(after->server_on);
  auto g = store::store_lock(store);
  EXPECT_EQ(*store::query_one<std::string>(g->conn(),
                                           "SELECT subject || '|' || body || '|' || mode || '|' || server_on FROM "
                                           "vacation"),
            "Nowy temat|Nowa treść|server|1");
  i18n::set_ui_language(i18n::kPolish);
}

TEST(VacationServerWrite, NotesFollowTheLanguage) {
  i18n::set_ui_language(i18n::kPolish);
  EXPECT_EQ(no_vacation_note(),
            "Serwer poczty nie ma autoodpowiedzi, więc odpowiada program — tylko wtedy, gdy jest uruchomiony.");
  i18n::set_ui_language(i18n::kGerman);
  EXPECT_EQ(no_vacation_note().rfind("Der Mailserver bietet keine automatischen Antworten", 0), 0u);
  i18n::set_ui_language(i18n::kEnglish);
  EXPECT_EQ(no_vacation_note(),
            "The mail server has no automatic replies, so the app replies — only while it is running.");
  i18n::set_ui_language(i18n::kPolish);
}

}  // namespace
}  // namespace torvelle::invites
