// The full-text indexes as the triggers maintain them, with the folding of ł and Ł, and their
// segments left to the merge commands instead of being merged at commit.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <optional>
#include <string>
#include <vector>

#include "store/fts.h"
#include "store/store.h"
#include "store_fixture.h"

namespace torvelle::store {
namespace {

using test::must_exec;

using Ids = std::vector<std::int64_t>;

class FullText : public ::testing::Test {
 protected:
  void SetUp() override {
    auto c = open_store(":memory:");
    ASSERT_TRUE(c.ok()) << error_debug(c.error());
    conn_ = std::move(c).value();
    must_exec(conn_,
              "INSERT INTO accounts (id, name, email, username, imap_host, imap_port, imap_security, smtp_host, "
              "smtp_port, smtp_security) VALUES (1, 'A', 'a@x.pl', 'a', 'i', 993, 'tls', 's', 465, 'tls');"
              "INSERT INTO folders (id, account_id, path, name) VALUES (1, 1, 'INBOX', 'Inbox');");
  }

  std::int64_t add_message(std::string_view subject, std::string_view body, std::string_view bcc = "") {
    auto id = query_one<std::int64_t>(
        conn_,
        "INSERT INTO messages (folder_id, uid, subject, from_name, from_addr, to_addrs, cc_addrs, bcc_addrs, date, "
        "preview, body_text, body_html) VALUES (1, ?1, ?2, 'Paweł Nowak', 'pawel@firma.pl', 'biuro@x.pl', "
        "'kopia@x.pl', ?3, 0, '', ?4, '') RETURNING id",
        ++uid_, subject, bcc, body);
    EXPECT_TRUE(id.ok()) << error_debug(id.error());
    return id.value_or(0);
  }

  std::vector<std::int64_t> mail(std::string_view query) {
    auto ids = query_all<std::int64_t>(conn_, "SELECT rowid FROM mail_index WHERE mail_index MATCH ?1 ORDER BY rowid",
                                       query);
    EXPECT_TRUE(ids.ok()) << query << ": " << error_debug(ids.error());
    return ids.value_or(Ids{});
  }

  Connection conn_;
  int uid_ = 0;
};

TEST_F(FullText, PolishLettersAreFoundByTheirPlainForms) {
  std::int64_t id = add_message("Dostawa do łódź", "Zażółć gęślą jaźń. ŁOSOŚ");
  struct Case {
    const char* query;
    Ids expected;
  } cases[] = {
      {"lodz", {id}},
      {"LODZ", {id}},
      {"zazolc", {id}},
      {"gesla", {id}},
      {"losos", {id}},
      {"subject:lodz", {id}},
      {"body:lodz", {}},
      {"pawel", {id}},    // the sender's name in addrs
      {"addrs:kopia", {id}},
      // The query text must be folded like the indexed text: unicode61 leaves ł alone.
      {"łódź", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(mail(c.query), c.expected) << c.query;
  EXPECT_EQ(mail(index_fold("łódź")), Ids{id});
  EXPECT_EQ(mail(index_fold("Łódź")), Ids{id});
}

TEST(IndexFold, ReplacesOnlyTheTwoLetters) {
  EXPECT_EQ(index_fold("Łódź, łąka i Ćma"), "Lódź, ląka i Ćma");
  EXPECT_EQ(index_fold(""), "");
  EXPECT_EQ(index_fold("\xC5"), "\xC5");  // a cut sequence stays as it was
}

// The store step folds in C++ what the schema's triggers fold with replace(): both must give the
// same index text, or a message would be found or missed depending on who indexed it.
TEST(IndexFold, AgreesWithTheTriggersReplace) {
  auto conn = open_store(":memory:");
  ASSERT_TRUE(conn.ok());
  const std::string cases[] = {
      "ł", "Ł", "łŁłŁ", "żółć łąka", "ściółka", "plain ascii",
      "\xC5\xC5\x82",        // a stray lead byte before a ł
      "\xC5\x83\xC5\x82",   // ń then ł: only the second pair folds
      "a\xC5",               // a lead byte at the end
      "\x82\xC5\x81\x81",   // continuation bytes around a Ł
      "Ł" + std::string(5000, 'x') + "ł",
      std::string("a\0ł", 4),  // an embedded NUL
  };
  for (const std::string& text : cases) {
    auto st = conn->prepare("SELECT replace(replace(?1, 'ł', 'l'), 'Ł', 'L')");
    ASSERT_TRUE(st.ok());
    st->bind(1, std::string_view(text));
    ASSERT_TRUE(st->step().value());
    EXPECT_EQ(index_fold(text), std::string(st->column_text(0))) << text;
  }
}

TEST_F(FullText, OnlyTheFirst200000CharactersOfTheBodyAreIndexed) {
  std::string body = "poczatek ";
  while (body.size() < 199'989) body += "w ";  // plain words up to character 199,989
  body.resize(199'989);
  body += " srodek ";  // ends before the cut at 200,000
  while (body.size() < 210'000) body += "z ";
  body += " koniec";
  std::int64_t id = add_message("s", body);
  EXPECT_EQ(mail("poczatek"), Ids{id});
  EXPECT_EQ(mail("srodek"), Ids{id});
  EXPECT_EQ(mail("koniec"), Ids{});
}

TEST_F(FullText, OnlyIndexedColumnsReindexAndDeletesUnindex) {
  std::int64_t id = add_message("pierwszy", "tresc", "ukryty@x.pl");
  EXPECT_EQ(mail("ukryty"), Ids{}) << "Bcc is not indexed";
  // Drop the index row behind the triggers' back: an update that re-indexes puts it back.
  must_exec(conn_, "DELETE FROM mail_index WHERE rowid = " + std::to_string(id));
  for (const char* update : {"UPDATE messages SET seen = 1", "UPDATE messages SET bcc_addrs = 'inny@x.pl'",
                             "UPDATE messages SET body_html = '<p>pierwszy</p>'"}) {
    must_exec(conn_, update);
    EXPECT_EQ(mail("pierwszy"), Ids{}) << update;
  }
  must_exec(conn_, "UPDATE messages SET subject = 'drugi'");
  EXPECT_EQ(mail("drugi"), Ids{id});
  EXPECT_EQ(mail("pierwszy"), Ids{});
  must_exec(conn_, "UPDATE messages SET cc_addrs = 'nowa@x.pl'");
  EXPECT_EQ(mail("nowa"), Ids{id});
  EXPECT_EQ(mail("kopia"), Ids{});

  must_exec(conn_, "DELETE FROM messages WHERE id = " + std::to_string(id));
  EXPECT_EQ(mail("drugi"), Ids{});
}

TEST_F(FullText, AttachmentTextsAreIndexedAndUnindexed) {
  std::int64_t msg = add_message("s", "b");
  auto att = query_one<std::int64_t>(
      conn_, "INSERT INTO attachment_texts (message_id, name, text) VALUES (?1, 'f.pdf', ?2) RETURNING id", msg,
      "Faktura za usługę, Łeba");
  ASSERT_TRUE(att.ok());
  auto found = [&](std::string_view q) {
    return query_all<std::int64_t>(conn_, "SELECT rowid FROM attachment_index WHERE attachment_index MATCH ?1", q)
        .value_or(Ids{});
  };
  EXPECT_EQ(found("usluge"), Ids{*att});
  EXPECT_EQ(found("leba"), Ids{*att});
  // Deleting the message cascades to its texts, and their trigger unindexes them.
  must_exec(conn_, "DELETE FROM messages WHERE id = " + std::to_string(msg));
  EXPECT_EQ(found("usluge"), Ids{});
}

// The segments of a full-text table: each has its own rows in the table's %_idx, one per leaf page.
std::int64_t segments(Connection& conn, std::string_view table) {
  auto n = query_one<std::int64_t>(conn, "SELECT count(DISTINCT segid) FROM " + std::string(table) + "_idx");
  EXPECT_TRUE(n.ok()) << error_debug(n.error());
  return n.value_or(-1);
}

std::optional<std::int64_t> setting(Connection& conn, std::string_view table, const char* key) {
  auto v = query_optional<std::int64_t>(conn, "SELECT v FROM " + std::string(table) + "_config WHERE k = ?1",
                                        std::string(key));
  EXPECT_TRUE(v.ok()) << error_debug(v.error());
  return v.value_or(std::nullopt);
}

void expect_merge_settings(Connection& conn) {
  for (std::string_view table : kFtsTables) {
    EXPECT_EQ(setting(conn, table, "automerge"), 0) << table;
    EXPECT_EQ(setting(conn, table, "usermerge"), kMergeFanIn) << table;
    EXPECT_EQ(setting(conn, table, "crisismerge"), kCrisisMerge) << table;
  }
}

TEST_F(FullText, EveryTableIsOpenedWithoutMergingAtCommit) {
  expect_merge_settings(conn_);
  // A version that set them back (or a table made without them) is set again; the rest is left
  // alone.
  must_exec(conn_, "INSERT INTO attachment_index (attachment_index, rank) VALUES ('automerge', 4)");
  must_exec(conn_, "INSERT INTO mail_index (mail_index, rank) VALUES ('usermerge', 4)");
  must_exec(conn_, "INSERT INTO address_index (address_index, rank) VALUES ('crisismerge', 16)");
  ASSERT_TRUE(fts_merge_settings_ensure(conn_).ok());
  expect_merge_settings(conn_);
  const auto changes = sqlite3_total_changes64(conn_.raw());
  ASSERT_TRUE(fts_merge_settings_ensure(conn_).ok());
  EXPECT_EQ(sqlite3_total_changes64(conn_.raw()), changes) << "nothing is written once all are set";
}

TEST_F(FullText, CommitsAddSegmentsThatOnlyTheMergeCommandJoins) {
  Ids ids;
  for (int i = 0; i < kMergeFanIn - 1; ++i) ids.push_back(add_message("s", "wspolne slowo " + std::to_string(i)));
  // Each insert is its own commit: a segment each, where merging at commit would have joined them
  // four at a time. Fewer than the fan-in wait for more.
  EXPECT_EQ(segments(conn_, "mail_index"), kMergeFanIn - 1);
  EXPECT_EQ(segments(conn_, "address_index"), kMergeFanIn - 1);
  auto merged = fts_merge(conn_, "mail_index", 1000);
  ASSERT_TRUE(merged.ok()) << error_debug(merged.error());
  EXPECT_FALSE(*merged);
  EXPECT_EQ(segments(conn_, "mail_index"), kMergeFanIn - 1);

  ids.push_back(add_message("s", "wspolne slowo ostatnie"));
  merged = fts_merge(conn_, "mail_index", 1000);
  ASSERT_TRUE(merged.ok()) << error_debug(merged.error());
  EXPECT_TRUE(*merged);
  EXPECT_EQ(segments(conn_, "mail_index"), 1);
  EXPECT_EQ(mail("wspolne"), ids);
  EXPECT_EQ(mail("4"), Ids{ids[4]});
  // One segment is nothing to merge, unless a good part of it was deleted since.
  merged = fts_merge(conn_, "mail_index", 1000);
  ASSERT_TRUE(merged.ok());
  EXPECT_FALSE(*merged);
  for (int i = 0; i < 2; ++i) must_exec(conn_, "DELETE FROM messages WHERE id = " + std::to_string(ids[i]));
  merged = fts_merge(conn_, "mail_index", 1000);
  ASSERT_TRUE(merged.ok());
  EXPECT_TRUE(*merged) << "the deleted entries are dropped";
  merged = fts_merge(conn_, "mail_index", 1000);
  ASSERT_TRUE(merged.ok());
  EXPECT_FALSE(*merged);
  EXPECT_EQ(mail("wspolne"), Ids(ids.begin() + 2, ids.end()));
  must_exec(conn_, "INSERT INTO mail_index (mail_index, rank) VALUES ('integrity-check', 0)");

  // Only the full-text tables' names are written into the command.
  auto wrong = fts_merge(conn_, "messages", 10);
  EXPECT_FALSE(wrong.ok());
}

}  // namespace
}  // namespace torvelle::store
