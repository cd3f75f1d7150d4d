// Two computers on one account's sync folder on a real Dovecot. B's exchange merges A's changes in
// chunks and is cut between two of them (its profile locked, the connection closed as a kill
// closes it) once every incoming field is stored and none is applied yet: of a ticket, a note and
// a contact B had before, and of the ticket, note, contact, company, knowledge entry, reply
// template, mail rule and ticket rule the merge made for A's. Whatever B's user changes of them
// then, before the next exchange or the next start has finished the merge, stays on B, waits in
// B's queue and reaches A, as an edit made after an uncut merge does; so it does when the server
// does not answer at first. The next start finishes the merge with no server.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "exchange_run.h"
#include "fixture.h"
#include "statesync/merge.h"
#include "statesync/status.h"
#include "support/dovecot.h"
#include "sync/sync_store.h"

namespace torvelle::statesync {
namespace {

// A port on the loopback where nobody listens while it lives: a server that does not answer.
class DeadPort {
 public:
  DeadPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&a), n) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n) == 0) {
      port_ = ntohs(a.sin_port);
    }
  }
  ~DeadPort() {
    if (fd_ >= 0) ::close(fd_);
  }
  std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// One object's synced field: where it lives on either computer, what A set it to, what B held
// before the apply, and what B's user sets it to after the cut.
struct CutTarget {
  const char* what;
  const char* kind;
  const char* field;
  const char* table;
  const char* where;
  const char* column;
  const char* from_a;   // the column on A after its change, and its stored value
  const char* a_value;
  const char* before;   // the column on B at the cut
  const char* edit;     // B's edit, as the column then reads, and its stored value
  const char* b_value;
};

const CutTarget kCutTargets[] = {
    {"ticket B had", "t", "priority", "tickets", "id = (SELECT ticket_id FROM messages WHERE message_id = 'm1@x')",
     "priority", "1", "1", "2", "4", "4"},
    {"ticket the merge made from B's thread", "t", "priority", "tickets",
     "id = (SELECT ticket_id FROM messages WHERE message_id = 'm2@x')", "priority", "3", "3", "0", "5", "5"},
    {"note B had", "n", "text", "notes", "at = 111", "text", "Oddzwonić w piątek.", "\"Oddzwonić w piątek.\"",
     "Pierwsza notatka.", "Oddzwonić w poniedziałek.", "\"Oddzwonić w poniedziałek.\""},
    {"note the merge made", "n", "text", "notes", "at = 222", "text", "Wysłano fakturę.", "\"Wysłano fakturę.\"",
     "Wysłano fakturę.", "Wysłano korektę faktury.", "\"Wysłano korektę faktury.\""},
    {"contact B had", "c", "role", "clients", "lower(trim(email)) = 'jan@klient.example'", "role", "Kierownik",
     "\"Kierownik\"", "", "Prezes", "\"Prezes\""},
    {"contact the merge made", "c", "role", "clients", "lower(trim(email)) = 'ola@inna.example'", "role", "Szefowa",
     "\"Szefowa\"", "", "Księgowa", "\"Księgowa\""},
    {"company the merge made", "co", "phone", "companies", "name = 'Nowa Firma'", "phone", "111 222", "\"111 222\"", "",
     "333 444", "\"333 444\""},
    {"knowledge entry the merge made", "kp", "body", "knowledge", "title = 'Zwroty'", "body", "Zwroty w 14 dni.",
     "\"Zwroty w 14 dni.\"", "Zwroty w 14 dni.", "Zwroty w 30 dni.", "\"Zwroty w 30 dni.\""},
    {"reply template the merge made", "ra", "body", "reply_templates", "name = 'Przeprosiny'", "body", "Przepraszamy.",
     "\"Przepraszamy.\"", "Przepraszamy.", "Bardzo przepraszamy.", "\"Bardzo przepraszamy.\""},
    {"mail rule the merge made", "r", "prio", "rules", "pattern = 'zwroty@klient.example'", "priority", "2", "2", "2",
     "4", "4"},
    {"ticket rule the merge made", "tr", "on", "ticket_rules", "name = 'Pilne'", "enabled", "0", "false", "0", "1",
     "true"},
};

std::string target_column(const CutTarget& t) {
  return std::string("SELECT CAST(") + t.column + " AS TEXT) FROM " + t.table + " WHERE " + t.where;
}
// The key the object is bound to on either computer.
std::string target_key(const CutTarget& t) {
  return std::string("SELECT key FROM sync_entities WHERE kind = '") + t.kind +
         "' AND alias_of IS NULL AND local_id = (SELECT id FROM " + t.table + " WHERE " + t.where + ")";
}
std::string target_stored(const CutTarget& t, const std::string& what) {
  return "SELECT " + what + " FROM sync_fields WHERE kind = '" + t.kind + "' AND field = '" + t.field +
         "' AND key = (" + target_key(t) + ")";
}

class ExchangeCut : public test::SyncDb {
 protected:
  torvelle::test::DovecotServer server;
  test::SyncPeer b;

  // Both computers in step on a thread with a note and its customer's contact, every category
  // synced; B also holds the mail of a second thread that is no ticket there. Then A changes or
  // makes every target.
  ExchangeCut() {
    sync_account(1, true, true, true, true);
    const std::int64_t t1 = add_ticket();
    add_message(t1, "m1@x", 10);
    exec("INSERT INTO notes (ticket_id, at, author, text) VALUES (" + std::to_string(t1) +
         ", 111, 'user', 'Pierwsza notatka.')");
    b.sync_account(1, true, true, true, true);
    b.add_message(b.add_ticket(), "m1@x", 10);
    b.exec("INSERT INTO messages (folder_id, uid, ticket_id, threaded, message_id, subject, from_name, from_addr, "
           "to_addrs, date, preview, body_text, body_html) VALUES (1, 900, NULL, 0, 'm2@x', 'Faktura', 'Jan', "
           "'jan@klient.example', '', 20, '', '', '')");
    exchange_a();
    exchange_b();
    exchange_a();
    EXPECT_EQ(b.one<std::string>(target_column(kCutTargets[2])), "Pierwsza notatka.");

    b.clock_.advance(std::chrono::seconds(10));
    exec("UPDATE tickets SET priority = 1 WHERE id = " + std::to_string(t1));
    const std::int64_t t2 = add_ticket();
    add_message(t2, "m2@x", 20);
    exec("UPDATE tickets SET priority = 3 WHERE id = " + std::to_string(t2));
    exec("UPDATE notes SET text = 'Oddzwonić w piątek.' WHERE at = 111;"
         "INSERT INTO notes (ticket_id, at, author, text) VALUES (" + std::to_string(t1) +
         ", 222, 'user', 'Wysłano fakturę.');"
         "UPDATE clients SET role = 'Kierownik' WHERE id = 1;"
         "INSERT INTO clients (email, name, domain, role) VALUES ('ola@inna.example', 'Ola', 'inna.example', "
         "'Szefowa');"
         "INSERT INTO companies (name, domains, phone, created_at, updated_at) VALUES ('Nowa Firma', "
         "'[\"nowa.example\"]', '111 222', 1, 1);"
         "INSERT INTO knowledge (account_id, title, title_key, body, created_at, updated_at) VALUES (NULL, 'Zwroty', "
         "'zwroty', 'Zwroty w 14 dni.', 1, 1);"
         "INSERT INTO reply_templates (account_id, name, name_key, body, created_at, updated_at) VALUES (1, "
         "'Przeprosiny', 'przeprosiny', 'Przepraszamy.', 1, 1);"
         "INSERT INTO rules (account_id, field, pattern, priority) VALUES (1, 'from', 'zwroty@klient.example', 2);"
         "INSERT INTO ticket_rules (name, name_key, enabled, conditions, actions, created_at, updated_at) VALUES "
         "('Pilne', 'pilne', 0, '[{\"kind\":\"subject\",\"value\":\"pilne\"}]', '{\"priority\":1}', 1, 1)");
    exchange_a();
    for (const auto& t : kCutTargets) EXPECT_EQ(one<std::string>(target_column(t)), t.from_a) << t.what;
  }
  ~ExchangeCut() override { merge_chunk_test_set({}); }

  Result<ExchangeOutcome> exchange_at(std::shared_ptr<store::Store>& store, std::uint16_t port) {
    return test::exchange_account_1(*store, port, server.user(), server.password());
  }
  void exchange_a() {
    release();
    auto out = exchange_at(store_, server.imap_port());
    hold();
    EXPECT_TRUE(out.ok()) << (out.ok() ? "" : error_debug(out.error()));
  }
  void exchange_b() {
    b.release();
    auto out = exchange_at(b.store_, server.imap_port());
    b.hold();
    EXPECT_TRUE(out.ok()) << (out.ok() ? "" : error_debug(out.error()));
  }

  // B's exchange of A's changes, in chunks of one object, cut at the first break where every
  // target's incoming value is stored under the key of a local object; then B's program again.
  void cut_exchange_b() {
    bool cut = false;
    merge_chunk_test_set(MergeChunkTest{1, 0, [&] {
                                          if (cut) return;
                                          {
                                            auto g = std::move(store::store_lock(*b.store_)).value();
                                            for (const auto& t : kCutTargets) {
                                              auto v = store::query_optional<std::string>(g.conn(),
                                                                                         target_stored(t, "value"));
                                              if (!v.ok() || !*v || **v != t.a_value) return;
                                            }
                                          }
                                          cut = true;
                                          (void)store::store_take(*b.store_);
                                        }});
    b.release();
    auto out = exchange_at(b.store_, server.imap_port());
    merge_chunk_test_set({});
    ASSERT_TRUE(cut) << "the merge was never cut";
    EXPECT_FALSE(out.ok());
    auto again = store::open_store(b.dir_.path() / "profile.db");
    ASSERT_TRUE(again.ok()) << error_debug(again.error());
    store::store_put(*b.store_, std::move(again).value());
    b.hold();
    // Stored, not applied yet (a note is made with its text).
    for (const auto& t : kCutTargets) {
      EXPECT_EQ(b.one<std::string>(target_column(t)), t.before) << t.what;
      EXPECT_EQ(b.one<std::string>(target_stored(t, "value")), t.a_value) << t.what;
    }
  }

  // B's program at its next start, before any exchange: the cut merge is finished on B alone.
  void finish_cut_on_b() {
    b.release();
    auto sstore = sync::SyncStore::begin(*b.store_);
    ASSERT_TRUE(sstore.ok()) << error_debug(sstore.error());
    auto finished = merge_finish_cut(*sstore);
    b.hold();
    ASSERT_TRUE(finished.ok()) << error_debug(finished.error());
    EXPECT_TRUE(finished->has_value()) << "no cut merge was found";
  }

  void edit_on_b() {
    b.clock_.advance(std::chrono::seconds(10));
    for (const auto& t : kCutTargets) {
      const std::string sql = std::string("UPDATE ") + t.table + " SET " + t.column + " = ?1 WHERE " + t.where;
      auto r = store::execute(b.conn(), sql, std::string(t.edit));
      ASSERT_TRUE(r.ok()) << t.what << ": " << error_debug(r.error());
    }
  }

  // B's next exchange finishes the merge; at its last break, after the capture, each edit waits
  // in B's queue and is counted. The entry it sends then carries them to A.
  void finish_and_check() {
    const std::string device = b.one<std::string>("SELECT value FROM settings WHERE key = 'statesync.device'");
    std::vector<std::string> queued;
    std::int64_t pending = 0;
    merge_chunk_test_set(MergeChunkTest{1, 0, [&] {
                                          auto g = std::move(store::store_lock(*b.store_)).value();
                                          queued.clear();
                                          for (const auto& t : kCutTargets) {
                                            auto n = store::query_one<std::int64_t>(
                                                g.conn(), "SELECT count(*) FROM sync_outbox WHERE account_id = 1 AND "
                                                          "kind = '" + std::string(t.kind) + "' AND field = '" +
                                                              t.field + "' AND key = (" + target_key(t) + ")");
                                            if (n.ok() && *n == 1) queued.push_back(t.what);
                                          }
                                          auto status = statesync_status_build(g.conn(), 1);
                                          pending = status.ok() ? status->pending_changes : -1;
                                        }});
    b.clock_.advance(std::chrono::seconds(10));
    exchange_b();
    merge_chunk_test_set({});
    std::vector<std::string> every;
    for (const auto& t : kCutTargets) every.push_back(t.what);
    EXPECT_EQ(queued, every);
    EXPECT_GE(pending, static_cast<std::int64_t>(std::size(kCutTargets)));
    for (const auto& t : kCutTargets) {
      EXPECT_EQ(b.one<std::string>(target_column(t)), t.edit) << t.what;
      EXPECT_EQ(b.one<std::string>(target_stored(t, "value || ' ' || dev")), std::string(t.b_value) + " " + device)
          << t.what;
    }
    EXPECT_EQ(b.one<std::int64_t>("SELECT count(*) FROM sync_outbox"), 0) << "B's changes were sent";

    b.clock_.advance(std::chrono::seconds(10));
    exchange_a();
    for (const auto& t : kCutTargets) EXPECT_EQ(one<std::string>(target_column(t)), t.edit) << t.what;
  }
};

TEST_F(ExchangeCut, EditsAfterACutMergeWinAndReachTheOtherComputer) {
  ASSERT_NO_FATAL_FAILURE(cut_exchange_b());
  ASSERT_NO_FATAL_FAILURE(edit_on_b());
  finish_and_check();
}

// B's program started again finishes the cut merge before anything else, with no server: every
// object shows what A set. What B's user changes afterwards reaches A as after any merge.
TEST_F(ExchangeCut, ACutMergeIsFinishedAtTheNextStartWithNoServer) {
  ASSERT_NO_FATAL_FAILURE(cut_exchange_b());
  ASSERT_NO_FATAL_FAILURE(finish_cut_on_b());
  for (const auto& t : kCutTargets) EXPECT_EQ(b.one<std::string>(target_column(t)), t.from_a) << t.what;
  ASSERT_NO_FATAL_FAILURE(edit_on_b());
  finish_and_check();
}

// Edits made after the cut but before the start finishes the merge outrank what it applies.
TEST_F(ExchangeCut, EditsMadeBeforeTheCutMergeIsFinishedOutrankIt) {
  ASSERT_NO_FATAL_FAILURE(cut_exchange_b());
  ASSERT_NO_FATAL_FAILURE(edit_on_b());
  ASSERT_NO_FATAL_FAILURE(finish_cut_on_b());
  for (const auto& t : kCutTargets) EXPECT_EQ(b.one<std::string>(target_column(t)), t.edit) << t.what;
  finish_and_check();
}

// Started again while the server does not answer: the edits are made between exchanges that
// fail to connect, and the first one that gets through takes them up.
TEST_F(ExchangeCut, EditsWhileTheServerDoesNotAnswerWinOnceItDoes) {
  ASSERT_NO_FATAL_FAILURE(cut_exchange_b());
  const DeadPort down;
  ASSERT_NE(down.port(), 0);
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (attempt == 1) ASSERT_NO_FATAL_FAILURE(edit_on_b());
    b.release();
    auto out = exchange_at(b.store_, down.port());
    b.hold();
    EXPECT_FALSE(out.ok());
  }
  for (const auto& t : kCutTargets) EXPECT_EQ(b.one<std::string>(target_column(t)), t.edit) << t.what;
  finish_and_check();
}

}  // namespace
}  // namespace torvelle::statesync
