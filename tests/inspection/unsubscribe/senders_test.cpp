/*
 * Checks the list of senders already unsubscribed from, the search for a sender's messages and the
 * unsubscribe info of a stored message, all against a real profile database. The fixture opens the
 * database and puts its connection in store_; tests fill the tables through exec and add, then
 * call the functions with the same store. Senders are compared in lower case throughout.
 */
#include "inspection/unsubscribe/senders.h"
#include "inspection/unsubscribe/options.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "i18n/i18n.h"
#include "store/sqlite.h"
#include "store/store.h"
#include "support/new_store.h"
#include "support/temp_dir.h"

namespace torvelle::unsubscribe {
namespace {

class UnsubscribedSenders : public ::testing::Test {
 protected:
  // A constructor cannot use ASSERT_TRUE, which returns from the enclosing function, so the result
  // is checked with EXPECT_TRUE. English is set because one test compares an error text.
  UnsubscribedSenders() {
    i18n::set_ui_language(i18n::kEnglish);
    auto c = torvelle::test::open_new_store(dir_ / "profile.db");
    EXPECT_TRUE(c.ok());
    store::store_put(store_, std::move(c).value());
    // Account 1 has a folder for each role that the sender search treats differently, plus Lists
    // with no role; folder 6 belongs to account 2.
    exec("INSERT INTO accounts (id, name, email, username, imap_host, imap_port, imap_security, smtp_host, "
         "smtp_port, smtp_security) VALUES (1, 'P', 'p@firma.example', 'p', 'h', 993, 'tls', 'h', 465, 'tls'), "
         "(2, 'Q', 'q@firma.example', 'q', 'h', 993, 'tls', 'h', 465, 'tls');"
         "INSERT INTO folders (id, account_id, path, name, role) VALUES (1, 1, 'INBOX', 'INBOX', 'inbox'), "
         "(2, 1, 'Trash', 'Trash', 'trash'), (3, 1, 'Sent', 'Sent', 'sent'), (4, 1, 'Drafts', 'Drafts', 'drafts'), "
         "(5, 1, 'Lists', 'Lists', NULL), (6, 2, 'INBOX', 'INBOX', 'inbox');");
  }
  ~UnsubscribedSenders() override {
    // Takes the connection out of the store before the members are destroyed; dir_ is declared
    // first and so goes last.
    store::store_take(store_);
    i18n::set_ui_language(i18n::kPolish);
  }
  // The lock is held until return. A failed ASSERT_TRUE leaves only this helper, and the calling
  // test goes on.
  void exec(std::string_view sql) {
    auto g = store::store_lock(store_);
    ASSERT_TRUE(g.ok());
    Status st = g->conn().exec(sql);
    ASSERT_TRUE(st.ok()) << sql << " " << error_debug(st.error());
  }
  // Returns the row id of the new message. It uses EXPECT_TRUE because a fatal assertion is not
  // possible in a function that returns a value.
  std::int64_t add(std::int64_t folder, std::string from, std::int64_t date, bool outgoing = false) {
    auto g = store::store_lock(store_);
    EXPECT_TRUE(store::execute(g->conn(),
                               "INSERT INTO messages (folder_id, uid, threaded, subject, from_name, from_addr, "
                               "to_addrs, date, outgoing, preview, body_text, body_html) "
                               "VALUES (?1, ?2, 1, 's', '', ?3, '', ?4, ?5, '', '', '')",
                               folder, uid_++, from, date, outgoing ? 1 : 0)
                    .ok());
    // Read while the lock is still held, so that no other insert through the store can change the
    // id.
    return g->conn().last_insert_rowid();
  }

  test::TempDir dir_{"torvelle-unsub"};
  store::Store store_;
  std::int64_t uid_ = 1;
};

TEST_F(UnsubscribedSenders, ListAndForget) {
  EXPECT_EQ(unsubscribed_list(store_).value().dump(), "[]");
  exec("INSERT INTO unsubscribed (sender, at, method, target) VALUES ('news@a.example', 10, 'oneClick', "
       "'https://a.example/u'), ('list@b.example', 20, 'mailto', 'leave@b.example')");
  // The later entry comes first: at 20 before at 10.
  EXPECT_EQ(unsubscribed_list(store_).value().dump(),
            R"([{"sender":"list@b.example","at":20,"method":"mailto","target":"leave@b.example"},)"
            R"({"sender":"news@a.example","at":10,"method":"oneClick","target":"https://a.example/u"}])");
  ASSERT_TRUE(unsubscribed_forget(store_, "  NEWS@A.Example ").ok());
  ASSERT_TRUE(unsubscribed_forget(store_, "nobody@x.example").ok());
  EXPECT_EQ(unsubscribed_list(store_).value().size(), 1u);
}

TEST_F(UnsubscribedSenders, SenderMessagesOfTheAccountOnly) {
  // Only these two messages belong in the answer: one in the inbox, one in the folder without a
  // role. Each message below breaks a single condition.
  const auto shown = add(1, "News@A.example", 100);
  const auto older = add(5, "news@a.example", 50);
  add(2, "news@a.example", 200);                 // trash
  add(3, "news@a.example", 200);                 // sent
  add(4, "news@a.example", 200);                 // drafts
  add(6, "news@a.example", 200);                 // another account
  add(1, "news@a.example", 300, true);           // outgoing
  add(1, "other@a.example", 300);
  // The ids run from newest to oldest, date 100 before date 50, and the mixed-case address is
  // reported in lower case.
  const Json j = unsubscribe_sender_messages(store_, shown).value();
  EXPECT_EQ(j.dump(), R"({"sender":"news@a.example","accountId":1,"ids":[)" + std::to_string(shown) + "," +
                          std::to_string(older) + "]}");
  auto missing = unsubscribe_sender_messages(store_, 999);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(error_display(missing.error()), "no such message");

  // Adds 6000 messages dated 1 to 6000 in one statement. Their uids start at 1001, clear of the
  // small ones that add hands out.
  exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 6000) "
       "INSERT INTO messages (folder_id, uid, threaded, subject, from_name, from_addr, to_addrs, date, outgoing, "
       "preview, body_text, body_html) SELECT 1, 1000 + i, 1, 's', '', 'bulk@c.example', '', i, 0, '', '', '' FROM n");
  const auto bulk = add(1, "bulk@c.example", 7000);
  const Json many = unsubscribe_sender_messages(store_, bulk).value();
  // The sender now has 6001 messages, and the answer stops at 5000. The message dated 7000 comes
  // first, so the cut drops the oldest.
  ASSERT_EQ(many["ids"].size(), 5000u);
  EXPECT_EQ(many["ids"][0], bulk);
}

TEST_F(UnsubscribedSenders, InfoOfAStoredHeader) {
  const auto list = add(1, "News@A.example", 100);
  // This is the address of account 1 itself, so the message gets no offer although its header has
  // a usable link.
  const auto own = add(1, "p@firma.example", 100);
  const auto empty = add(1, "x@a.example", 100);
  const auto none = add(1, "y@a.example", 100);
  // The message in "empty" gets a row with empty texts, while "none" gets no row at all; both must
  // give null.
  exec("INSERT INTO message_unsubscribe (message_id, links, post) VALUES (" + std::to_string(list) +
       ", '<mailto:leave@a.example.com?subject=stop>, <https://a.example.com/u>', 'List-Unsubscribe=One-Click'), (" +
       std::to_string(own) + ", '<https://a.example.com/u>', ''), (" + std::to_string(empty) + ", '', '')");
  EXPECT_EQ(unsubscribe_info(store_, list).value().dump(),
            R"({"method":"oneClick","domain":"a.example.com","target":"https://a.example.com/u",)"
            R"("sender":"news@a.example","done":null})");
  // The entry is found by sender, not by message, so it fills "done" for a message whose address
  // is stored in mixed case.
  exec("INSERT INTO unsubscribed (sender, at, method, target) VALUES ('news@a.example', 5, 'web', 't')");
  EXPECT_EQ(unsubscribe_info(store_, list).value()["done"].dump(),
            R"({"sender":"news@a.example","at":5,"method":"web","target":"t"})");
  EXPECT_TRUE(unsubscribe_info(store_, own).value().is_null()) << "own mail";
  EXPECT_TRUE(unsubscribe_info(store_, empty).value().is_null());
  EXPECT_TRUE(unsubscribe_info(store_, none).value().is_null());
  // An unknown message is an error, unlike a known one with nothing to offer, which gives null.
  EXPECT_FALSE(unsubscribe_info(store_, 999).ok());
}

}  // namespace
}  // namespace torvelle::unsubscribe
