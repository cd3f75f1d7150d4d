#include "sync/message_store.h"

#include <gtest/gtest.h>

#include <chrono>

#include "runtime/fake_clock.h"
#include "sync_fixture.h"

namespace torvelle::sync {
namespace {

constexpr std::int64_t kNow = runtime::FakeClock::kDefaultUnixSeconds;

SyncedMessage message(std::uint32_t uid, std::string subject = "Hello") {
  SyncedMessage m;
  m.uid = uid;
  m.size = 1000 + uid;
  m.has_body = true;
  m.parsed.subject = std::move(subject);
  m.parsed.from_addr = "klient@example.org";
  m.parsed.from_name = "Klient";
  m.parsed.to_addrs = "tester@example.com";
  m.parsed.body_text = "Body text";
  m.parsed.preview = "Body text";
  m.parsed.date = kNow - 3600;
  m.parsed.message_id = "m" + std::to_string(uid) + "@example.org";
  return m;
}

class MessageStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_.add_account(1);
    inbox_ = db_.add_folder(1, "INBOX", "full", "inbox");
  }
  Result<std::size_t> store(const std::vector<SyncedMessage>& batch, bool from_history = false) {
    auto g = db_.lock();
    return synced_messages_store(g.conn(), inbox_, batch, window_, from_history);
  }
  std::string col(std::uint32_t uid, const std::string& expr) {
    return db_
        .text("SELECT CAST((" + expr + ") AS TEXT) FROM messages WHERE folder_id = " + std::to_string(inbox_) +
              " AND uid = " + std::to_string(uid))
        .value_or("missing");
  }

  runtime::FakeClock clock_;
  runtime::ScopedClock use_{clock_};
  fixture::SyncDb db_;
  std::int64_t inbox_ = 0;
  SyncWindow window_{30, 14, false};
};

TEST_F(MessageStoreTest, ANewMessageGetsItsColumns) {
  auto m = message(7);
  m.seen = true;
  m.flagged = true;
  m.label = 3;
  m.parsed.references = {"a@x", "b@x"};
  m.parsed.in_reply_to = "b@x";
  m.parsed.attachments = {{"faktura.pdf", 1026, "application/pdf", "2"}, {"inner.txt", 5, "text/plain", {}}};
  m.parsed.fwd_attached = {{"Jan", "jan@x", "", "Re: oferta"}};
  m.parsed.importance = 1;
  m.parsed.bcc_addrs = "ukryty@x";
  auto n = store({m});
  ASSERT_TRUE(n.ok()) << error_debug(n.error());
  EXPECT_EQ(*n, 1u);
  EXPECT_EQ(col(7, "subject || '|' || from_addr || '|' || refs || '|' || in_reply_to || '|' || message_id"),
            "Hello|klient@example.org|a@x b@x|b@x|m7@example.org");
  EXPECT_EQ(col(7,
                "seen || answered || flagged || label || read_elsewhere || has_body || partial || backlog || "
                "rules_done || from_history || first_sync || has_attachments || importance || threaded"),
            "10131100000110");
  EXPECT_EQ(col(7, "attachments"), R"([{"name":"faktura.pdf","size":1026,"mime":"application/pdf","part":"2"},)"
                                   R"({"name":"inner.txt","size":5,"mime":"text/plain"}])");
  EXPECT_EQ(col(7, "fwd_attached"), R"([{"name":"Jan","addr":"jan@x","subject":"Re: oferta"}])");
  EXPECT_EQ(col(7, "body_size || ' ' || size || ' ' || bcc_addrs || ' ' || date"),
            "9 1007 ukryty@x " + std::to_string(kNow - 3600));
}

TEST_F(MessageStoreTest, WithoutAttachmentsOrForwardsTheListsAreEmpty) {
  ASSERT_TRUE(store({message(1)}).ok());
  EXPECT_EQ(col(1, "attachments || '|' || fwd_attached || '|'"), "[]||");
}

TEST_F(MessageStoreTest, DateFallsBackToTheInternalDateThenToNow) {
  auto a = message(1);
  a.parsed.date.reset();
  a.internal_date = kNow - 50;
  auto b = message(2);
  b.parsed.date.reset();
  ASSERT_TRUE(store({a, b}).ok());
  EXPECT_EQ(col(1, "date"), std::to_string(kNow - 50));
  EXPECT_EQ(col(2, "date"), std::to_string(kNow));
}

TEST_F(MessageStoreTest, BacklogStartsOneSecondBeforeTheTicketWindow) {
  const std::int64_t cutoff = kNow - 14 * 86400;
  auto at = message(1);
  at.parsed.date = cutoff;
  auto before = message(2);
  before.parsed.date = cutoff - 1;
  ASSERT_TRUE(store({at, before}).ok());
  EXPECT_EQ(col(1, "backlog || rules_done"), "00");
  EXPECT_EQ(col(2, "backlog || rules_done"), "11");
  // Loaded as history: backlog, but the mail rules still look at it.
  auto old = message(3);
  old.parsed.date = cutoff - 1;
  ASSERT_TRUE(store({old}, true).ok());
  EXPECT_EQ(col(3, "backlog || rules_done || from_history"), "101");
}

TEST_F(MessageStoreTest, TheSameUidTwiceInOneBatchIsStoredOnce) {
  auto n = store({message(5, "first"), message(5, "second"), message(6)});
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(*n, 2u);
  EXPECT_EQ(col(5, "subject"), "first");
}

TEST_F(MessageStoreTest, APlaceholderIsCompletedInsteadOfDuplicated) {
  auto p = db_.add_message(inbox_, -42, "m9@example.org");
  db_.exec("UPDATE messages SET subject = 'moved', label = 2, label_local = 1 WHERE id = " + std::to_string(p));
  auto m = message(9);
  m.seen = true;
  m.answered = true;
  auto n = store({m});
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(*n, 0u);
  EXPECT_EQ(db_.count("SELECT count(*) FROM messages"), 1);
  EXPECT_EQ(col(9, "id || ' ' || subject || ' ' || seen || answered || ' ' || size || ' ' || label || label_local"),
            std::to_string(p) + " moved 11 1009 21");  // bodies and date of the row stay; local label kept

  // A server label replaces the local one.
  db_.exec("UPDATE messages SET uid = -42");
  m.label = 3;
  ASSERT_TRUE(store({m}).ok());
  EXPECT_EQ(col(9, "label || label_local"), "30");
}

TEST_F(MessageStoreTest, PendingLocalFlagChangesWinOverTheServerOnAPlaceholder) {
  auto p = db_.add_message(inbox_, -1, "m3@example.org");
  const std::string id = std::to_string(p);
  db_.exec("INSERT INTO mail_categories (id, name, name_key, keyword) VALUES (4, 'Oferta', 'oferta', '$kzr._oferta')");
  db_.exec("INSERT INTO flag_jobs (message_id, flag, value, queued_at) VALUES (" + id + ", 'seen', 0, 1), (" + id +
           ", 'flagged', 1, 1), (" + id + ", 'kw:$kzr._oferta', 1, 1), (" + id + ", 'kw:$kzr.missing', 1, 1), (" + id +
           ", 'subject', 1, 1), (" + id + ", 'seen = 1, subject', 1, 1), (" + id + ", 'mdnsent', 1, 1)");
  auto m = message(3);
  m.seen = true;
  auto n = store({m});
  ASSERT_TRUE(n.ok()) << error_debug(n.error());
  EXPECT_EQ(col(3, "seen || flagged || ' ' || subject"), "01 subject");
  EXPECT_EQ(db_.count("SELECT count(*) FROM message_categories WHERE message_id = " + id + " AND category_id = 4"), 1);
}

TEST(FlagJobColumn, OnlyTheFixedFlagsNameAColumn) {
  for (std::string_view f : {"seen", "label", "flagged", "answered", "forwarded"}) EXPECT_EQ(flag_job_column(f), f);
  for (std::string_view f : {"subject", "Seen", "seen ", "seen = 1, subject", "seen;--", "kw:x", "mdnsent", ""}) {
    EXPECT_EQ(flag_job_column(f), std::nullopt) << f;
  }
}

TEST_F(MessageStoreTest, HtmlOnlyMailIsIndexedAsTextInTheStepsOneSegment) {
  // Mixed batches: each HTML-only message is found by its body words, each message by its subject.
  // All of a step's entries, HTML-only or not, are written out together: one segment per step.
  std::uint32_t uid = 0;
  for (int html_every : {0, 1, 2, 3}) {
    db_.exec("DELETE FROM messages");
    db_.exec("INSERT INTO mail_index (mail_index) VALUES ('delete-all')");
    std::vector<SyncedMessage> batch;
    int html_count = 0;
    for (int i = 0; i < 7; ++i) {
      auto m = message(++uid, "temat" + std::to_string(i));
      if (html_every > 0 && i % html_every == 0) {
        m.parsed.body_text.clear();
        m.parsed.body_html = "<p>Zamówienie <b>łóżka</b> nr" + std::to_string(i) + "</p>";
        ++html_count;
      } else {
        m.parsed.body_text = "zwykły tekst";
      }
      batch.push_back(std::move(m));
    }
    ASSERT_TRUE(store(batch).ok());
    const std::string label = "every " + std::to_string(html_every);
    EXPECT_EQ(db_.count("SELECT count(*) FROM mail_index WHERE mail_index MATCH 'lozka'"), html_count) << label;
    EXPECT_EQ(db_.count("SELECT count(*) FROM mail_index WHERE mail_index MATCH 'zwykly'"), 7 - html_count) << label;
    EXPECT_EQ(db_.count("SELECT count(*) FROM mail_index WHERE mail_index MATCH 'subject : nr3'"), 0) << label;
    EXPECT_EQ(db_.count("SELECT count(*) FROM mail_index WHERE mail_index MATCH 'body : nr3'"),
              html_every == 1 || html_every == 3 ? 1 : 0)
        << label;
    for (int i = 0; i < 7; ++i) {
      EXPECT_EQ(db_.count("SELECT count(*) FROM mail_index WHERE mail_index MATCH 'temat" + std::to_string(i) + "'"), 1)
          << label << " " << i;
    }
    EXPECT_EQ(db_.count("SELECT count(DISTINCT segid) FROM mail_index_idx"), 1) << label;
  }
}

// A step of plain, HTML-only, attachment-carrying and incomplete mail: every new message is found
// by its subject, body, an inner part of its addresses and its attachment's words, through each of
// the three full-text tables, and the step writes one segment to each, not one per message. A
// second step adds one more; a record that was already stored gets no second entry.
TEST_F(MessageStoreTest, AStepIndexesEveryNewMessageInOneSegmentPerTable) {
  auto hits = [&](std::string_view table, std::string_view query) {
    return db_.count("SELECT count(*) FROM " + std::string(table) + " WHERE " + std::string(table) + " MATCH '" +
                     std::string(query) + "'");
  };
  auto segments = [&](std::string_view table) {
    return db_.count("SELECT count(DISTINCT segid) FROM " + std::string(table) + "_idx");
  };
  std::vector<SyncedMessage> batch;
  for (std::uint32_t uid = 1; uid <= 12; ++uid) {
    auto m = message(uid, "temat" + std::to_string(uid));
    m.parsed.from_addr = "nadawca" + std::to_string(uid) + "@sklepik.pl";
    m.parsed.cc_addrs = "kopia@biuro.pl";
    m.parsed.body_text = "treść" + std::to_string(uid);
    if (uid % 3 == 0) {
      m.parsed.body_text.clear();
      m.parsed.body_html = "<div>Żółć <i>html" + std::to_string(uid) + "</i></div>";
    }
    if (uid % 4 == 0) m.attachment_texts = {{"f.txt", "załącznik" + std::to_string(uid)}};
    batch.push_back(std::move(m));
  }
  batch.push_back(incomplete_message(13, 5000, kNow - 10));
  ASSERT_EQ(store(batch).value_or(0), 13U);
  for (std::uint32_t uid = 1; uid <= 12; ++uid) {
    const std::string n = std::to_string(uid);
    SCOPED_TRACE(n);
    EXPECT_EQ(hits("mail_index", "subject : temat" + n), 1);
    EXPECT_EQ(hits("mail_index", "body : " + std::string(uid % 3 == 0 ? "html" : "tresc") + n), 1);
    EXPECT_EQ(hits("mail_index", "addrs : nadawca" + n), 1);
    EXPECT_EQ(hits("address_index", "from_addr : \"dawca" + n + "@\""), 1);
    EXPECT_EQ(hits("attachment_index", "zalacznik" + n), uid % 4 == 0 ? 1 : 0);
  }
  EXPECT_EQ(hits("mail_index", "zolc"), 4);
  EXPECT_EQ(hits("address_index", "\"iuro\""), 12);
  for (std::string_view table : {"mail_index", "address_index", "attachment_index"}) {
    EXPECT_EQ(segments(table), 1) << table;
  }
  EXPECT_EQ(db_.count("SELECT count(*) FROM fts_held"), 0);

  auto again = batch;
  again.push_back(message(14, "temat14"));
  again.back().attachment_texts = {{"g.txt", "załącznik14"}};
  ASSERT_EQ(store(again).value_or(0), 1U);
  EXPECT_EQ(hits("mail_index", "temat14"), 1);
  EXPECT_EQ(hits("attachment_index", "zalacznik14"), 1);
  EXPECT_EQ(hits("mail_index", "temat4"), 1);
  for (std::string_view table : {"mail_index", "address_index", "attachment_index"}) {
    EXPECT_EQ(segments(table), 2) << table;
  }
}

// The step writes its new rows' entries without first removing an entry of the same id, as no
// entry can hold an id above those of the messages so far. Should one be left over from a message
// gone some other way, with an id the next message takes, the new entries replace it, and the
// leftover words do not find the new message.
TEST_F(MessageStoreTest, AnEntryLeftOverAtANewMessagesIdIsReplaced) {
  ASSERT_EQ(store({message(1, "pierwszy")}).value_or(0), 1U);
  const std::int64_t next = db_.count("SELECT max(id) FROM messages") + 1;
  db_.exec("INSERT INTO mail_index (rowid, addrs, subject, body) VALUES (" + std::to_string(next) +
           ", 'stary@adres.pl', 'zostawiony', 'resztka')");
  db_.exec("INSERT INTO address_index (rowid, from_addr, from_name, to_addrs, cc_addrs) VALUES (" +
           std::to_string(next) + ", 'stary@adres.pl', '', '', '')");
  ASSERT_EQ(store({message(2, "drugi"), message(3, "trzeci")}).value_or(0), 2U);
  ASSERT_EQ(db_.count("SELECT id FROM messages WHERE uid = 2"), next);
  EXPECT_EQ(db_.count("SELECT count(*) FROM mail_index WHERE mail_index MATCH 'resztka OR zostawiony'"), 0);
  EXPECT_EQ(db_.count("SELECT count(*) FROM address_index WHERE address_index MATCH '\"stary\"'"), 0);
  EXPECT_EQ(db_.count("SELECT count(*) FROM mail_index WHERE mail_index MATCH 'drugi OR trzeci OR pierwszy'"), 3);
  // With nothing left over, the next step's entries go in as they are, and are found.
  ASSERT_EQ(store({message(4, "czwarty")}).value_or(0), 1U);
  EXPECT_EQ(db_.count("SELECT count(*) FROM mail_index WHERE mail_index MATCH 'czwarty'"), 1);
  EXPECT_EQ(db_.count("SELECT count(*) FROM address_index WHERE address_index MATCH '\"klient\"'"), 4);
}

// The texts a parsing thread makes ahead of the step (synced_message_texts_prepare) and the ones
// the step makes itself store the same: the same lists in the rows and, term by term and position
// by position, the same entries in mail_index. Each message is stored once each way, into two
// folders, and the two copies compared.
TEST_F(MessageStoreTest, TextsMadeBeforeTheStepStoreWhatTheStepWouldMake) {
  const std::int64_t other = db_.add_folder(1, "Kopia", "full");
  std::vector<SyncedMessage> plain;
  auto add = [&](SyncedMessage m) { plain.push_back(std::move(m)); };
  add(message(1, "Łódź i łąka"));
  {
    auto m = message(2, "HTML only");
    m.parsed.body_text.clear();
    m.parsed.body_html = "<html><head><style>p{}</style></head><body><p>Żółć &amp; <b>łoś</b></p>x&nbsp;y</body></html>";
    m.parsed.from_name = "Paweł Łęcki";
    m.parsed.cc_addrs = "Łucja <lucja@example.org>";
    add(std::move(m));
  }
  {
    auto m = message(3, "lists");
    m.parsed.attachments = {{"umowa.pdf", 1234, "application/pdf", "2"}, {"zdjęcie.jpg", 99, "image/jpeg", {}}};
    m.parsed.fwd_attached = {{"Ala", "ala@example.org", "Mon, 1 Jan 2024", "Fwd: ł"}, {"", "b@example.org", "", ""}};
    add(std::move(m));
  }
  {
    auto m = message(4, "long");
    m.parsed.body_text.clear();
    for (int i = 0; m.parsed.body_text.size() < 450'000; ++i) m.parsed.body_text += "słowo" + std::to_string(i) + " ";
    add(std::move(m));
  }
  add(message(5, ""));
  std::vector<SyncedMessage> prepared = plain;
  for (auto& m : prepared) {
    m.uid += 100;
    synced_message_texts_prepare(m);
    ASSERT_TRUE(m.texts.has_value());
  }
  {
    auto g = db_.lock();
    ASSERT_EQ(synced_messages_store(g.conn(), inbox_, plain, window_, false).value_or(0), plain.size());
    ASSERT_EQ(synced_messages_store(g.conn(), other, prepared, window_, false).value_or(0), prepared.size());
  }
  db_.exec("CREATE VIRTUAL TABLE temp.mail_terms USING fts5vocab(main, mail_index, 'instance')");
  for (const auto& m : plain) {
    const std::string uid = std::to_string(m.uid);
    SCOPED_TRACE(uid);
    const std::string a = "(SELECT id FROM messages WHERE folder_id = " + std::to_string(inbox_) + " AND uid = " + uid + ")";
    const std::string b =
        "(SELECT id FROM messages WHERE folder_id = " + std::to_string(other) + " AND uid = " + uid + " + 100)";
    EXPECT_EQ(db_.text("SELECT attachments || '|' || fwd_attached FROM messages WHERE id = " + a),
              db_.text("SELECT attachments || '|' || fwd_attached FROM messages WHERE id = " + b));
    const std::string terms = "SELECT coalesce(group_concat(term || ':' || col || ':' || offset, ' '), '') FROM "
                              "(SELECT term, col, offset FROM mail_terms WHERE doc = ";
    const auto mine = db_.text(terms + a + " ORDER BY term, col, offset)");
    EXPECT_EQ(mine, db_.text(terms + b + " ORDER BY term, col, offset)"));
    if (m.uid != 5) {
      EXPECT_NE(mine.value_or(""), "");
    }
  }
  EXPECT_EQ(db_.count("SELECT count(*) FROM mail_terms WHERE term = 'lodz'"), 2);
  EXPECT_EQ(db_.count("SELECT count(*) FROM mail_terms WHERE term = 'zolc'"), 2);
}

TEST_F(MessageStoreTest, AReadReceiptAboutAHeldMessageIsRecordedAndMarksTheReportRead) {
  auto sent = db_.add_folder(1, "Sent", "full", "sent");
  db_.add_message(sent, 4, "orig@example.com");
  auto r = message(10, "Read: offer");
  r.parsed.mdn_original_message_id = "orig@example.com";
  r.parsed.mdn_reporter = "klient@example.org";
  r.parsed.mdn_disposition = "displayed";
  ASSERT_TRUE(store({r}).ok());
  EXPECT_EQ(db_.text("SELECT original_message_id || ' ' || reporter || ' ' || disposition || ' ' || at FROM "
                     "mdn_receipts"),
            "orig@example.com klient@example.org displayed " + std::to_string(kNow - 3600));
  EXPECT_EQ(col(10, "seen || threaded"), "11");
  EXPECT_EQ(db_.text("SELECT flag || value FROM flag_jobs"), "seen1");
}

TEST_F(MessageStoreTest, AReceiptAboutAnUnknownMessageCountsOnlyForTheAccountsOwnDomain) {
  auto foreign = message(11);
  foreign.parsed.mdn_original_message_id = "x@elsewhere.net";
  foreign.parsed.mdn_disposition = "displayed";
  auto own = message(12);
  own.parsed.mdn_original_message_id = "y@mail.example.com";  // a subdomain of the account's
  own.parsed.mdn_disposition = "";
  own.parsed.in_reply_to = "ignored@x";
  own.seen = true;
  ASSERT_TRUE(store({foreign, own}).ok());
  EXPECT_EQ(db_.count("SELECT count(*) FROM messages"), 2);
  EXPECT_EQ(db_.text("SELECT group_concat(original_message_id || ' ' || reporter || ' ' || disposition) FROM "
                     "mdn_receipts"),
            "y@mail.example.com klient@example.org displayed");
  EXPECT_EQ(db_.count("SELECT count(*) FROM flag_jobs"), 0);  // it was read already
}

// A batch goes in by runs of records in one statement each; the result is the same as storing its
// records one at a time, in order: a UID repeated inside a run and across runs keeps its first
// record, a placeholder in the middle of a run is completed with the records before it already in,
// one whose UID an earlier record of the run took is not, a read receipt sees only the messages
// before it (the one it reports comes later in the batch),
// and everything hanging on each row is written for that row.
TEST(MessageStoreRuns, ABatchStoresWhatItsRecordsStoreOneAtATime) {
  runtime::FakeClock clock;
  runtime::ScopedClock use{clock};
  const SyncWindow window{30, 14, false};
  std::vector<SyncedMessage> batch;
  for (std::uint32_t uid = 1; uid <= 45; ++uid) {
    auto m = message(uid, "Temat " + std::to_string(uid));
    m.parsed.from_addr = "nadawca" + std::to_string(uid % 7) + "@firma" + std::to_string(uid % 3) + ".pl";
    m.parsed.cc_addrs = uid % 4 == 0 ? "Kopia <kopia@biuro.pl>" : "";
    m.seen = uid % 5 == 0;
    m.parsed.date = kNow - 3600 * static_cast<std::int64_t>(uid % 11);
    if (uid % 6 == 0) m.attachment_texts = {{"a.txt", "tekst " + std::to_string(uid)}};
    if (uid % 9 == 0) m.parsed.ics = "BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n";
    if (uid % 8 == 0) m.keywords = {"$pilne"};
    if (uid % 10 == 0) m.parsed.auth = "spf=pass";
    batch.push_back(std::move(m));
  }
  batch[20] = message(3, "the same UID as the third record");
  batch[5] = message(batch[4].uid, "the same UID as the record before it, in the same run");
  batch[5].attachment_texts = {{"dup.txt", "duplikat"}};
  batch[5].keywords = {"$pilne"};
  batch[30].parsed.message_id = "moved@example.org";  // completes the placeholder
  batch[34].parsed.message_id = "moved2@example.org";  // its UID was just stored: completes nothing
  batch[34].uid = batch[33].uid;
  batch[12].parsed.mdn_original_message_id = batch[14].parsed.message_id;  // reported later in the batch
  batch[12].parsed.mdn_disposition = "displayed";
  batch[25].parsed.mdn_original_message_id = batch[4].parsed.message_id;  // reported earlier
  batch[25].parsed.mdn_disposition = "displayed";
  batch.push_back(incomplete_message(46, 7000, kNow - 50));
  batch.push_back(batch[7]);  // the same record again at the end

  auto dump = [&](bool one_at_a_time) {
    fixture::SyncDb db;
    db.add_account(1);
    const std::int64_t inbox = db.add_folder(1, "INBOX", "full", "inbox");
    db.add_message(inbox, -5, "moved@example.org");
    db.add_message(inbox, -6, "moved2@example.org");
    db.exec("INSERT INTO mail_categories (id, name, name_key, keyword) VALUES (1, 'Pilne', 'pilne', '$pilne')");
    db.exec("INSERT INTO vacation (account_id, enabled, mode) VALUES (1, 1, '')");
    {
      auto g = db.lock();
      if (one_at_a_time) {
        for (const auto& m : batch) EXPECT_TRUE(synced_messages_store(g.conn(), inbox, {m}, window, false).ok());
      } else {
        EXPECT_TRUE(synced_messages_store(g.conn(), inbox, batch, window, false).ok());
      }
    }
    std::string out;
    auto g = db.lock();
    for (const char* sql :
         {"SELECT * FROM messages ORDER BY id", "SELECT * FROM folder_counts ORDER BY folder_id",
          "SELECT * FROM mdn_receipts ORDER BY 1, 2, 3", "SELECT * FROM flag_jobs ORDER BY 1, 2",
          "SELECT * FROM message_categories ORDER BY 1, 2", "SELECT * FROM attachment_texts ORDER BY id",
          "SELECT * FROM invites ORDER BY 1", "SELECT * FROM message_unsubscribe ORDER BY 1",
          "SELECT * FROM vacation_queue ORDER BY 1", "SELECT * FROM message_auth ORDER BY 1",
          "SELECT * FROM message_addresses ORDER BY 1, 2", "SELECT * FROM message_senders ORDER BY 1",
          "SELECT * FROM sender_first_seen ORDER BY 1", "SELECT * FROM attachment_gallery ORDER BY 1, 2",
          "SELECT rowid FROM mail_index WHERE mail_index MATCH 'temat' ORDER BY 1",
          "SELECT rowid FROM address_index WHERE address_index MATCH '\"firma1\"' ORDER BY 1"}) {
      auto st = g.conn().prepare(sql);
      EXPECT_TRUE(st.ok()) << sql;
      if (!st.ok()) continue;
      out += std::string(sql) + "\n";
      while (st->step().value_or(false)) {
        for (int c = 0; c < st->column_count(); ++c) out += std::string(st->column_text(c)) + "|";
        out += "\n";
      }
    }
    return out;
  };
  const std::string runs = dump(false);
  EXPECT_EQ(runs, dump(true));
  EXPECT_NE(runs.find("moved@example.org"), std::string::npos);
}

// New mail waits for the automatic reply only in the inbox of an account whose reply is on and
// sent by this program.
TEST_F(MessageStoreTest, OnlyTheInboxOfAnAccountWithItsOwnAutomaticReplyQueuesNewMail) {
  db_.add_account(2);
  const std::int64_t archive = db_.add_folder(1, "Archive", "full", "archive");
  const std::int64_t other_inbox = db_.add_folder(2, "INBOX", "full", "inbox");
  db_.exec("INSERT INTO vacation (account_id, enabled, mode) VALUES (1, 1, ''), (2, 1, 'server')");
  struct Case {
    const char* name;
    std::int64_t folder;
    std::int64_t account;  // whose queue the mail joins; 0 for none
  };
  const Case cases[] = {{"inbox, own reply", inbox_, 1}, {"another folder", archive, 0}, {"server's reply", other_inbox, 0}};
  std::uint32_t uid = 0;
  for (const Case& c : cases) {
    {
      auto g = db_.lock();
      ASSERT_TRUE(synced_messages_store(g.conn(), c.folder, {message(++uid)}, window_, false).ok()) << c.name;
    }
    EXPECT_EQ(db_.count("SELECT coalesce(sum(q.account_id), 0) FROM vacation_queue q JOIN messages m ON m.id = "
                        "q.message_id WHERE m.uid = " + std::to_string(uid) + " AND m.folder_id = " +
                        std::to_string(c.folder)),
              c.account)
        << c.name;
  }
  db_.exec("UPDATE vacation SET enabled = 0 WHERE account_id = 1");
  ASSERT_TRUE(store({message(++uid)}).ok());
  EXPECT_EQ(db_.count("SELECT count(*) FROM vacation_queue"), 1) << "reply off";
}

TEST_F(MessageStoreTest, ReceiptRequestAndVacationQueue) {
  db_.exec("INSERT INTO vacation (account_id, enabled, mode) VALUES (1, 1, '')");
  auto m = message(1);
  m.parsed.mdn_to = "klient@example.org";
  m.parsed.mdn_same_domain = true;
  m.receipt_sent = true;
  auto list = message(2);
  list.parsed.is_list = true;
  ASSERT_TRUE(store({m, list}).ok());
  EXPECT_EQ(col(1, "mdn_to || ' ' || mdn_same_domain || ' ' || mdn_state"), "klient@example.org 1 remote");
  EXPECT_EQ(db_.count("SELECT count(*) FROM vacation_queue"), 1);
  EXPECT_EQ(db_.count("SELECT count(*) FROM message_unsubscribe"), 1);  // the list message, empty data

  window_.first_sync = true;
  ASSERT_TRUE(store({message(3)}).ok());
  EXPECT_EQ(col(3, "first_sync"), "1");
  EXPECT_EQ(db_.count("SELECT count(*) FROM vacation_queue"), 1);
}

TEST_F(MessageStoreTest, AuthenticationDataInvitationAndAttachmentTexts) {
  auto m = message(1);
  m.parsed.reply_to = "inny@x";
  m.parsed.ics = "BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n";
  m.attachment_texts = {{"a.pdf", "treść"}};
  ASSERT_TRUE(store({m, message(2)}).ok());
  EXPECT_EQ(db_.text("SELECT reply_to || '|' || auth FROM message_auth"), "inny@x|");
  EXPECT_EQ(db_.count("SELECT count(*) FROM invites"), 1);
  EXPECT_EQ(db_.text("SELECT name || ' ' || text FROM attachment_texts"), "a.pdf treść");
}

// The step holds back the insert triggers of the spoofing check's sender history and of the
// attachment gallery and writes their rows itself, once per step: the rows are what the triggers
// keep, the aggregates over every message. Senders come back in later steps with older and newer
// dates, in another letter case, without an "@"; attachments with and without pictures the HTML
// shows; a plain insert beside the steps still goes through the triggers.
TEST_F(MessageStoreTest, TheStepWritesTheSenderHistoryAndGalleryTheTriggersKeep) {
  auto sender = [](std::uint32_t uid, std::string from, std::int64_t date) {
    auto m = message(uid);
    m.parsed.from_addr = std::move(from);
    m.parsed.date = date;
    if (uid % 3 == 0) m.parsed.attachments = {{"faktura.pdf", 1200, "Application/PDF", "2"}, {"b.png", 90, "image/png", {}}};
    if (uid % 6 == 0) m.parsed.body_html = "<img src=\"cid:logo@x\">";
    return m;
  };
  const std::vector<std::vector<SyncedMessage>> steps = {
      {sender(1, "a@one.pl", 500), sender(2, "b@two.pl", 400), sender(3, "a@one.pl", 300), sender(4, "bez-malpy", 1)},
      {sender(5, "a@one.pl", 900), sender(6, "b@two.pl", 100), sender(7, "A@One.PL", 50), sender(3, "a@one.pl", 1)},
      {sender(8, "c@x@three.pl", 700), sender(9, "a@one.pl", 200), incomplete_message(10, 100, 5)},
  };
  for (const auto& batch : steps) ASSERT_TRUE(store(batch).ok());
  db_.exec("INSERT INTO messages (folder_id, uid, subject, from_name, from_addr, to_addrs, date, preview, body_text, "
           "body_html, attachments, has_attachments) VALUES (" + std::to_string(inbox_) +
           ", 20, 's', '', 'd@four.pl', '', 10, '', '', 'cid:', '[{\"name\":\"x.txt\",\"size\":1,\"mime\":\"Text/Plain\"}]', 1)");
  const std::string first_seen =
      "SELECT group_concat(from_addr || ' ' || domain || ' ' || first_date, ', ') FROM (SELECT * FROM "
      "sender_first_seen ORDER BY from_addr)";
  const std::string first_seen_of_messages =
      "SELECT group_concat(from_addr || ' ' || lower(substr(from_addr, length(rtrim(from_addr, replace(from_addr, "
      "'@', ''))) + 1)) || ' ' || d, ', ') FROM (SELECT from_addr, min(date) AS d FROM messages WHERE "
      "instr(from_addr, '@') > 0 GROUP BY from_addr ORDER BY from_addr)";
  EXPECT_EQ(db_.text(first_seen), db_.text(first_seen_of_messages));
  EXPECT_EQ(db_.text(first_seen), "A@One.PL one.pl 50, a@one.pl one.pl 200, b@two.pl two.pl 100, "
                                  "c@x@three.pl three.pl 700, d@four.pl four.pl 10");
  const std::string gallery =
      "SELECT group_concat(m.uid || ':' || g.idx || ' ' || g.name || ' ' || g.size || ' ' || g.mime || ' ' || "
      "g.cid_html, ', ') FROM (SELECT * FROM attachment_gallery ORDER BY message_id, idx) g JOIN messages m ON "
      "m.id = g.message_id";
  EXPECT_EQ(db_.text(gallery),
            "3:0 faktura.pdf 1200 application/pdf 0, 3:1 b.png 90 image/png 0, "
            "6:0 faktura.pdf 1200 application/pdf 1, 6:1 b.png 90 image/png 1, "
            "9:0 faktura.pdf 1200 application/pdf 0, 9:1 b.png 90 image/png 0, 20:0 x.txt 1 text/plain 1");
  EXPECT_EQ(db_.count("SELECT count(*) FROM fts_held"), 0);
}

TEST_F(MessageStoreTest, AnIncompleteMessageIsKeptOutOfTicketsAndRules) {
  auto n = store({incomplete_message(20, 5000, kNow - 10)});
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(*n, 1u);
  EXPECT_EQ(col(20, "has_body || partial || threaded || rules_done || ' ' || size || ' ' || date || ' ' || subject"),
            "0111 5000 " + std::to_string(kNow - 10) + " ");
}

TEST_F(MessageStoreTest, AFailingRecordRollsTheWholeBatchBack) {
  db_.exec(
      "CREATE TEMP TRIGGER refuse AFTER INSERT ON messages WHEN new.subject = 'bad' BEGIN "
      "SELECT RAISE(ABORT, 'refused'); END");
  EXPECT_FALSE(store({message(1), message(2, "bad")}).ok());
  EXPECT_EQ(db_.count("SELECT count(*) FROM messages"), 0);
}

// Stored one record per step, the attachment texts of a record are indexed by the step that
// stores it, whichever record of the batch the step starts at, and steps storing records without
// texts leave the index as it was.
TEST_F(MessageStoreTest, EachStepIndexesTheAttachmentTextsOfTheRecordsItStores) {
  std::vector<SyncedMessage> batch;
  for (std::uint32_t uid = 1; uid <= 5; ++uid) {
    batch.push_back(message(uid, "temat" + std::to_string(uid)));
    if (uid % 2 == 0) batch.back().attachment_texts = {{"f.txt", "załącznik" + std::to_string(uid)}};
  }
  auto hits = [&](std::uint32_t uid) {
    return db_.count("SELECT count(*) FROM attachment_index WHERE attachment_index MATCH 'zalacznik" +
                     std::to_string(uid) + "'");
  };
  for (std::size_t next = 0; next < batch.size();) {
    {
      auto g = db_.lock();
      auto r = synced_messages_store_step(g.conn(), inbox_, batch, next, window_, false, std::chrono::milliseconds(0));
      ASSERT_TRUE(r.ok()) << error_debug(r.error());
      ASSERT_EQ(r->next, next + 1);
      next = r->next;
    }
    SCOPED_TRACE(next);
    for (std::uint32_t uid = 1; uid <= 5; ++uid) EXPECT_EQ(hits(uid), uid % 2 == 0 && uid <= next ? 1 : 0) << uid;
  }
  EXPECT_EQ(db_.count("SELECT count(*) FROM attachment_index"), db_.count("SELECT count(*) FROM attachment_texts"));
}

// With no time budget every step stores one record in a transaction of its own: the steps
// together keep the batch's order and what a single call would store, and a failing step leaves
// the steps before it stored and can be taken again.
TEST_F(MessageStoreTest, ABatchStoredInStepsKeepsItsOrderAndEarlierStepsSurviveAFailure) {
  db_.add_message(inbox_, -42, "m9@example.org");
  db_.exec(
      "CREATE TEMP TRIGGER refuse AFTER INSERT ON messages WHEN new.subject = 'bad' BEGIN "
      "SELECT RAISE(ABORT, 'refused'); END");
  const std::vector<SyncedMessage> batch = {message(5, "first"), message(5, "second"), message(9), message(2, "bad"),
                                            message(3)};
  auto step = [&](std::size_t from) {
    auto g = db_.lock();
    return synced_messages_store_step(g.conn(), inbox_, batch, from, window_, false, std::chrono::milliseconds(0));
  };
  struct Step {
    std::size_t next, added;
  };
  std::vector<Step> taken;
  std::size_t next = 0;
  while (next < 3) {
    auto r = step(next);
    ASSERT_TRUE(r.ok()) << error_debug(r.error());
    taken.push_back({r->next, r->added});
    next = r->next;
  }
  ASSERT_EQ(taken.size(), 3u);
  EXPECT_EQ(taken[0].next, 1u);
  EXPECT_EQ(taken[0].added, 1u);
  EXPECT_EQ(taken[1].added, 0u);  // the same UID again, in a later transaction
  EXPECT_EQ(taken[2].added, 0u);  // completes the placeholder
  EXPECT_FALSE(step(3).ok());
  EXPECT_EQ(db_.count("SELECT count(*) FROM messages"), 2);
  EXPECT_EQ(col(5, "subject"), "first");
  EXPECT_EQ(col(2, "subject"), "missing");

  db_.exec("DROP TRIGGER temp.refuse");
  auto rest = [&] {
    auto g = db_.lock();
    return synced_messages_store_step(g.conn(), inbox_, batch, 3, window_, false, std::chrono::hours(1));
  }();
  ASSERT_TRUE(rest.ok());
  EXPECT_EQ(rest->next, 5u);
  EXPECT_EQ(rest->added, 2u);
  EXPECT_EQ(db_.count("SELECT count(*) FROM messages"), 4);
}

}  // namespace
}  // namespace torvelle::sync
