/*
 * Checks the warnings about forged senders from the pure rules up to the stored profile.
 * spoof_analyse judges a message against a context of known addresses, domains and contacts, first
 * with contexts written by hand. The database tests then go through spoof_check, which builds that
 * context from the profile and leaves out what spoof_trust has stored for the sender. The last
 * tests compare the sender_first_seen table with figures worked out from the messages and watch
 * which SQL the check runs. The clock stands at kNow, so ages are given in days before it.
 */
#include "inspection/spoof/spoof_check.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <functional>
#include <map>
#include <tuple>
#include <nlohmann/json.hpp>

#include "i18n/i18n.h"
#include "lib/unicode.h"
#include "runtime/clock.h"
#include "runtime/fake_clock.h"
#include "inspection/spoof/name_compare.h"
#include "store/migrations.h"
#include "store/sqlite.h"
#include "store/store.h"
#include "support/new_store.h"
#include "support/temp_dir.h"

namespace torvelle::spoof {
namespace {

constexpr std::int64_t kNow = 1'750'000'000;
constexpr std::int64_t kDay = 86400;

// Builds a message dated kNow. The auth text has the form of an authentication results header, a
// server name followed by entries after semicolons, and the empty defaults stand for a message
// without that header or a Reply-To.
SpoofMessage msg(std::string from, std::string name = "", std::string auth = "", std::string reply_to = "",
                 bool list = false) {
  SpoofMessage m;
  m.from_addr = std::move(from);
  m.from_name = std::move(name);
  m.date = kNow;
  m.auth = std::move(auth);
  m.reply_to = std::move(reply_to);
  m.is_list = list;
  return m;
}

// A context that knows our own address and domain and nothing else: no sent mail, no contacts and
// no history. A domain known just from received mail must have been seen by the cutoff, 14 days
// before the message.
SpoofContext base() {
  SpoofContext c;
  c.own_addresses = {"pomoc@firma.example"};
  c.own_domains = {"firma.example"};
  c.cutoff = kNow - 14 * kDay;
  return c;
}

TEST(SpoofAnalyse, WarningsOfEachKind) {
  struct Case {
    const char* name;
    SpoofMessage m;
    SpoofContext ctx;
    std::vector<SpoofWarning> want;
  };
  // Domains we have written to count as known without regard to a date, so no first-seen entry is
  // needed here.
  SpoofContext known = base();
  known.sent_domains = {"kowalski.com", "budowlanka.com", "abcdefghi.com"};
  // Both domains are one letter away from kowalc.com, which forces the tie to be settled by byte
  // order.
  SpoofContext ties = base();
  ties.sent_domains = {"kowalb.com", "kowala.com"};
  // Both domains were first seen yesterday, after the cutoff. In seen_early nadawcy.com moves to
  // 20 days ago and becomes a candidate. nadawca.com stays recent; if it counted, it would win the
  // tie by byte order, so the expected answer also shows that it is left out.
  SpoofContext seen_late = base();
  seen_late.domain_first_seen = {{"nadawca.com", kNow - kDay}, {"nadawcy.com", kNow - kDay}};
  SpoofContext seen_early = seen_late;
  seen_early.domain_first_seen["nadawcy.com"] = kNow - 20 * kDay;
  SpoofContext contacts = base();
  contacts.contact_addresses = {"anna.nowak@klient.example", "anna.nowak@inny.example"};
  // Names are looked up by their normalised key, here with two addresses under one name, so the
  // case below also shows which of them is reported. "Anna Nowak" is a valid person name, so the
  // key can be taken without a check.
  contacts.contact_names = {
      {*person_name_key("Anna Nowak"), {"anna.nowak@klient.example", "anna.nowak@inny.example"}}};
  // An address we have written to makes jan a known sender. The Reply-To cases rest on that, since
  // a stranger's differing Reply-To gives no warning.
  SpoofContext replies = base();
  replies.sent_addresses = {"jan@klient.example"};
  replies.sent_domains = {"klient.example"};
  // Each row holds a name, a message, a context and the expected warnings as kind, suspicious
  // domain and the other value. For example, abcdxfghy differs from abcdefghi in two letters, x
  // for e and y for i, which nine letters still allow, and kowalsky differs from kowalski in one.
  const Case cases[] = {
      {"own address: nothing", msg("pomoc@firma.example", "", "x; dmarc=fail header.from=firma.example"), base(), {}},
      {"no at sign: nothing", msg("nobody"), base(), {}},
      {"Latin and Cyrillic in one label", msg("a@p\xD0\xB0ypal.com"), base(),
       {{"script", "p\xD0\xB0ypal.com", ""}}},
      {"a Cyrillic label beside a Latin one is not mixed", msg("a@\xD0\xBF\xD1\x80\xD0\xB8\xD0\xBC\xD0\xB5\xD1\x80.com"),
       base(), {}},
      {"digits and hyphens never mix", msg("a@abc-123.com"), base(), {}},
      {"co for com with a long first label", msg("a@kowalski.co"), known, {{"lookalike", "kowalski.co", "kowalski.com"}}},
      {"co for com with three letters: none", msg("a@abc.co"), [] {
         SpoofContext c = base();
         // The pair abc.co and abc.com differs just like kowalski.co and kowalski.com, but a first
         // label of three letters is too short for this rule.
         c.sent_domains = {"abc.com"};
         return c;
       }(), {}},
      {"first labels differing in digits only", msg("a@budowlanka1.com"), known, {}},
      {"five letters at distance one", msg("a@kowalsky.com"), known, {{"lookalike", "kowalsky.com", "kowalski.com"}}},
      {"nine letters at distance two", msg("a@abcdxfghy.com"), known, {{"lookalike", "abcdxfghy.com", "abcdefghi.com"}}},
      {"five letters at distance two: none", msg("a@kowxlsky.com"), [] {
         SpoofContext c = base();
         c.sent_domains = {"kowal.com"};
         return c;
       }(), {}},
      {"equal distance: the smaller by bytes", msg("a@kowalc.com"), ties, {{"lookalike", "kowalc.com", "kowala.com"}}},
      {"a domain seen only lately is no candidate", msg("a@nadawcz.com"), seen_late, {}},
      {"a domain seen 14 days before is a candidate", msg("a@nadawcz.com"), seen_early,
       {{"lookalike", "nadawcz.com", "nadawcy.com"}}},
      {"a contact's name at another address, the smaller one named", msg("anna@obcy.example", "Anna Nowak"), contacts,
       {{"name", "obcy.example", "anna.nowak@inny.example"}}},
      {"no display name: none", msg("anna@obcy.example", "anna@obcy.example"), contacts, {}},
      {"aligned dmarc pass outweighs a failing spf",
       msg("a@bank.example", "", "mx; dmarc=pass header.from=bank.example; spf=fail smtp.mailfrom=a@bank.example"),
       base(), {}},
      {"dmarc and spf failing",
       msg("a@bank.example", "", "mx; dmarc=fail header.from=bank.example; spf=fail smtp.mailfrom=x@bank.example"),
       base(), {{"auth", "bank.example", "dmarc,spf"}}},
      {"an aligned dkim pass clears spf", msg("a@bank.example", "", "mx; spf=fail smtp.mailfrom=bank.example; dkim=pass header.d=bank.example"),
       base(), {}},
      {"no semicolon: no entries", msg("a@bank.example", "", "dmarc=fail header.from=bank.example"), base(), {}},
      {"list mail skips auth and Reply-To",
       msg("jan@klient.example", "", "mx; dmarc=fail header.from=klient.example", "x@obcy.example", true), replies, {}},
      {"a known sender's Reply-To to another organisation", msg("jan@klient.example", "", "", " X@Obcy.Example "),
       replies, {{"replyTo", "obcy.example", "x@obcy.example"}}},
      {"Reply-To in the sender's organisation", msg("jan@klient.example", "", "", "ola@klient.example"), replies, {}},
      {"unknown sender at an unknown domain", msg("jan@nowy.example", "", "", "x@obcy.example"), base(), {}},
  };
  // Whole lists are compared, so an extra warning or another order fails as well as a missing one.
  for (const Case& c : cases) EXPECT_EQ(spoof_analyse(c.m, c.ctx), c.want) << c.name;
}

TEST(SpoofAnalyse, AuthResultsParsing) {
  // The semicolon inside the nested comment must not split the text. The method loses its version
  // "/1", names and values are lower-cased, quotes are dropped, and the loose word "note" is no
  // property because it has no equals sign.
  const auto r = parse_auth_results(
      "mx.example (comment; with (nested) semicolon); DKIM/1=Pass (ok) header.d=\"Bank.Example\" note; spf=none");
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].method, "dkim");
  EXPECT_EQ(r[0].result, "pass");
  ASSERT_EQ(r[0].properties.size(), 1u);
  EXPECT_EQ(r[0].properties[0], (std::pair<std::string, std::string>{"header.d", "bank.example"}));
  EXPECT_EQ(r[1].method, "spf");
  // What stands before the first semicolon is the server's name, so text without one holds no
  // entries. "none" after a semicolon has no equals sign and gives none either.
  EXPECT_TRUE(parse_auth_results("no semicolons here").empty());
  EXPECT_TRUE(parse_auth_results("mx; none").empty());
}

TEST(SpoofAnalyse, SenderAddressValidation) {
  i18n::set_ui_language(i18n::kEnglish);
  EXPECT_EQ(validate_sender_address("  Jan@Firma.Example ").value(), "jan@firma.example");
  // The 310 letters and the 10 characters of "@b.example" make 320, the longest address accepted.
  // One more character is refused below.
  const std::string at320 = std::string(310, 'a') + "@b.example";
  ASSERT_EQ(at320.size(), 320u);
  EXPECT_TRUE(validate_sender_address(at320).ok());
  // Besides a missing or repeated "@", white space and control characters are refused. The bytes
  // C2 85 are the UTF-8 form of the control character U+0085, so the check has to look at decoded
  // characters.
  for (const std::string& bad : std::vector<std::string>{"a@b@c", "@b.example", "a@", "a b@c", "a\tb@c", std::string("a\x01@c"),
                                std::string("a\xC2\x85@c"), at320 + "x", std::string("")}) {
    auto r = validate_sender_address(bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(error_display(r.error()), "This isn't a valid sender email address.");
  }
  i18n::set_ui_language(i18n::kPolish);
}

// A profile with one account and three folders whose roles are inbox, sent and drafts. English is
// set because error messages are compared as text, and the destructor closes the database and sets
// Polish again. Each helper takes the store lock itself, so a test must not hold a guard while
// calling one.
class SpoofDb : public ::testing::Test {
 protected:
  SpoofDb() {
    i18n::set_ui_language(i18n::kEnglish);
    clock_.set_unix_seconds(kNow);
    auto c = torvelle::test::open_new_store(dir_ / "profile.db");
    EXPECT_TRUE(c.ok());
    store::store_put(store_, std::move(c).value());
    exec("INSERT INTO accounts (id, name, email, username, imap_host, imap_port, imap_security, smtp_host, "
         "smtp_port, smtp_security) VALUES (1, 'Pomoc', 'Pomoc@Firma.Example', 'pomoc', 'h', 993, 'tls', 'h', 465, "
         "'tls');"
         "INSERT INTO folders (id, account_id, path, name, role) VALUES (1, 1, 'INBOX', 'INBOX', 'inbox'), "
         "(2, 1, 'Sent', 'Sent', 'sent'), (3, 1, 'Drafts', 'Drafts', 'drafts');");
  }
  ~SpoofDb() override {
    store::store_take(store_);
    i18n::set_ui_language(i18n::kPolish);
  }
  void exec(std::string_view sql) {
    auto g = store::store_lock(store_);
    ASSERT_TRUE(g.ok());
    Status st = g->conn().exec(sql);
    ASSERT_TRUE(st.ok()) << sql << " " << error_debug(st.error());
  }
  std::int64_t count(std::string_view sql) {
    auto g = store::store_lock(store_);
    return store::query_one<std::int64_t>(g->conn(), sql).value();
  }
  // Stores one message and returns its id. The display name is left empty, so tests that need one
  // set it by an update. A message_auth row is added only when auth or reply_to has text, which
  // leaves a plain message without such a row.
  std::int64_t add(std::int64_t folder, std::string from, std::int64_t date, std::string to = "",
                   std::string auth = "", std::string reply_to = "", bool outgoing = false) {
    auto g = store::store_lock(store_);
    auto& conn = g->conn();
    EXPECT_TRUE(store::execute(conn,
                               "INSERT INTO messages (folder_id, uid, threaded, subject, from_name, from_addr, "
                               "to_addrs, date, outgoing, preview, body_text, body_html) "
                               "VALUES (?1, ?2, 1, 's', '', ?3, ?4, ?5, ?6, '', '', '')",
                               folder, uid_++, from, to, date, outgoing ? 1 : 0)
                    .ok());
    // Read before the insert below, which can change the connection's last row id.
    const std::int64_t id = conn.last_insert_rowid();
    if (!auth.empty() || !reply_to.empty()) {
      EXPECT_TRUE(store::execute(conn, "INSERT INTO message_auth (message_id, reply_to, auth) VALUES (?1, ?2, ?3)",
                                 id, reply_to, auth)
                      .ok());
    }
    return id;
  }

  test::TempDir dir_{"torvelle-spoof"};
  runtime::FakeClock clock_;
  runtime::ScopedClock scoped_{clock_};
  store::Store store_;
  std::int64_t uid_ = 1;
};

TEST_F(SpoofDb, CheckReadsTheProfileAndDropsTrustedPairs) {
  // A message in the sent folder with two recipients at klient.com, one of them in mixed case. The
  // message from klient.co further down is measured against that domain.
  add(2, "pomoc@firma.example", kNow - 30 * kDay, "Jan@Klient.com, ola@klient.com");
  const std::int64_t sent = add(2, "pomoc@firma.example", kNow, "x@y.example", "", "", true);
  const std::int64_t draft = add(3, "a@b.example", kNow);
  const std::int64_t spoofed =
      add(1, "jan@klient.co", kNow, "", "mx; spf=fail smtp.mailfrom=klient.co", "zwrot@obcy.example");
  // The first company lists its domain with spaces, an "@" and a capital letter. The second holds
  // text that is not JSON, which must not make the check fail.
  exec("INSERT INTO companies (id, name, domains, created_at, updated_at) VALUES (1, 'K', '[\" @Klient.com \"]', 1, 1), (2, 'Bad', 'not json', 1, 1)");

  // An unknown id, an outgoing message and a draft all give null, not an empty list of warnings.
  EXPECT_TRUE(spoof_check(store_, 999).value().is_null());
  EXPECT_TRUE(spoof_check(store_, sent).value().is_null());
  EXPECT_TRUE(spoof_check(store_, draft).value().is_null());

  Json j = spoof_check(store_, spoofed).value();
  // The dump is compared as text, so the order of the fields is fixed too.
  EXPECT_EQ(j.dump(),
            R"({"sender":"jan@klient.co","warnings":[{"kind":"lookalike","domain":"klient.co","other":"klient.com"},)"
            R"({"kind":"auth","domain":"klient.co","other":"spf"}],"isList":false,"trustedLinks":[]})");

  // Items may be objects or pairs, and extra keys are ignored. Of the six given, three are stored:
  // auth for klient.co, trimmed and lower-cased, and the links to a.example and b.example.
  // "Script" with a capital and "dmarc" are no accepted kinds, and the second a.example is a
  // duplicate.
  ASSERT_TRUE(spoof_trust(store_, " JAN@klient.co ",
                          Json::parse(R"([{"kind":"auth","domain":" Klient.CO ","x":1},["link","b.example"],)"
                                      R"(["link","a.example"],{"kind":"Script","domain":"klient.co"},)"
                                      R"({"kind":"dmarc","domain":"klient.co"},["link","a.example"]])"))
                  .ok());
  EXPECT_EQ(count("SELECT count(*) FROM spoof_trusted"), 3);
  j = spoof_check(store_, spoofed).value();
  // The trusted auth warning is gone, while the look-alike for the same domain stays, because
  // trust is held per kind. The links come back sorted although b.example was given first.
  EXPECT_EQ(j["warnings"].size(), 1u);
  EXPECT_EQ(j["warnings"][0]["kind"], "lookalike");
  EXPECT_EQ(j["trustedLinks"].dump(), R"(["a.example","b.example"])");
  // The same pair trusted for another sender does not count.
  ASSERT_TRUE(spoof_trust(store_, "ola@klient.co", Json::parse(R"([["lookalike","klient.co"]])")).ok());
  EXPECT_EQ(spoof_check(store_, spoofed).value()["warnings"].size(), 1u);

  // The sender is checked even when there are no items to store.
  auto bad = spoof_trust(store_, "a@@b", Json::array());
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(error_display(bad.error()), "This isn't a valid sender email address.");
}

TEST_F(SpoofDb, TrustKeepsTheNewest5000AndTakesFiftyItems) {
  // Fills the list to its limit of 5000 with rows of the same age, so the row id has to decide
  // which one makes room.
  exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5000) "
       "INSERT INTO spoof_trusted (sender, kind, domain, added_at) SELECT 's@x', 'auth', 'd' || i || '.example', 100 FROM n");
  ASSERT_TRUE(spoof_trust(store_, "t@x", Json::parse(R"([["auth","new.example"]])")).ok());
  EXPECT_EQ(count("SELECT count(*) FROM spoof_trusted"), 5000);
  EXPECT_EQ(count("SELECT count(*) FROM spoof_trusted WHERE domain = 'd1.example'"), 0) << "lowest row id goes first";
  EXPECT_EQ(count("SELECT count(*) FROM spoof_trusted WHERE domain = 'd2.example'"), 1);

  exec("DELETE FROM spoof_trusted");
  Json items = Json::array();
  // Sixty valid links go in one call, and just fifty of them are stored.
  for (int i = 0; i < 60; ++i) items.push_back(Json::array({"link", "d" + std::to_string(i) + ".example"}));
  items.push_back(Json::array({"link", std::string(256, 'a')}));
  ASSERT_TRUE(spoof_trust(store_, "t@x", items).ok());
  EXPECT_EQ(count("SELECT count(*) FROM spoof_trusted"), 50);
  // A domain of 255 characters is accepted, and a new call has its own allowance of items, so the
  // count rises to 51.
  ASSERT_TRUE(spoof_trust(store_, "t@x", Json::array({Json::array({"link", std::string(255, 'b')})})).ok());
  EXPECT_EQ(count("SELECT count(*) FROM spoof_trusted"), 51);
}

// The check at intake is stricter than spoof_analyse, which gives no warning for our own address:
// a failed dmarc flags it here. A pass and a message without a message_auth row are not flagged.
TEST_F(SpoofDb, IntakeFlagsFailedAuthenticationEvenForOwnAddresses) {
  const std::int64_t own = add(1, "pomoc@firma.example", kNow, "", "mx; dmarc=fail header.from=firma.example");
  const std::int64_t passed = add(1, "pomoc@firma.example", kNow, "", "mx; dmarc=pass header.from=firma.example");
  const std::int64_t none = add(1, "pomoc@firma.example", kNow);
  // Taken after the messages are added, since add() locks the store itself.
  auto g = store::store_lock(store_);
  EXPECT_TRUE(sender_spoof_flagged(g->conn(), own).value());
  EXPECT_FALSE(sender_spoof_flagged(g->conn(), passed).value());
  EXPECT_FALSE(sender_spoof_flagged(g->conn(), none).value());
}


// The sender history kept beside the messages, against the aggregate over the messages, worked
// out here: per address holding an "@", the text after its last "@" lower-cased and the earliest
// date.
using SenderRows = std::map<std::string, std::pair<std::string, std::int64_t>>;

// Reads the kept table as it stands, keyed by the address exactly as it was stored.
SenderRows sender_rows(store::Connection& c) {
  SenderRows out;
  const auto rows = store::query_all<std::tuple<std::string, std::string, std::int64_t>>(
                        c, "SELECT from_addr, domain, first_date FROM sender_first_seen")
                        .value();
  for (const auto& [addr, domain, at] : rows) out[addr] = {domain, at};
  return out;
}

// Works the same figures out again from the messages alone, without using the kept table, so that
// it can serve as the expected value.
SenderRows sender_aggregate(store::Connection& c) {
  SenderRows out;
  const auto rows =
      store::query_all<std::tuple<std::string, std::int64_t>>(c, "SELECT from_addr, date FROM messages").value();
  for (const auto& [addr, at] : rows) {
    // The last "@" counts: the quoted address "a@b"@dwa.example belongs to dwa.example, not to the
    // text after its first "@".
    const std::size_t last = addr.rfind('@');
    if (last == std::string::npos) continue;
    std::string domain = addr.substr(last + 1);
    // The cast to unsigned char matters because std::tolower is undefined for negative values,
    // which bytes above 127 can be as plain char.
    std::transform(domain.begin(), domain.end(), domain.begin(),
                   [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
    // A new address starts with this message's date, and a repeated one keeps the earlier of the
    // two.
    auto [it, fresh] = out.try_emplace(addr, domain, at);
    if (!fresh) it->second.second = std::min(it->second.second, at);
  }
  return out;
}

// Writes 40 messages whose sender goes by i % 5. One of the five has no "@" and the last one
// splits by i % 3 into x0, x1 and x2, which leaves six addresses that count. The dates jump about
// between 978 and 1000, so the earliest message of an address need not be its first row.
void seed_senders(store::Connection& c) {
  ASSERT_TRUE(c.exec("INSERT INTO accounts (id, name, email, username, imap_host, imap_port, imap_security, "
                     "smtp_host, smtp_port, smtp_security) VALUES (1, 'a', 'a@x', 'a', 'h', 143, 'none', 'h', 25, "
                     "'none');"
                     "INSERT INTO folders (id, account_id, path, name) VALUES (1, 1, 'INBOX', 'INBOX'), "
                     "(2, 1, 'Old', 'Old');"
                     "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < 40) "
                     "INSERT INTO messages (folder_id, uid, subject, from_name, from_addr, to_addrs, date, preview, "
                     "body_text, body_html) SELECT 1 + i % 2, i, 's', '', CASE i % 5 WHEN 0 THEN 'jan@klient.example' "
                     "WHEN 1 THEN 'ola@Sklep.Example' WHEN 2 THEN '\"a@b\"@dwa.example' WHEN 3 THEN 'bez-malpy' "
                     "ELSE 'x' || (i % 3) || '@klient.example' END, '', 1000 - i * 7 % 23, '', '', '' FROM k;")
                  .ok());
}

TEST(SenderFirstSeen, FollowsEveryChangeOfTheMessages) {
  test::TempDir dir("torvelle-senders");
  auto conn = store::open_store(dir / "p.db");
  ASSERT_TRUE(conn.ok());
  store::Connection& c = *conn;
  seed_senders(c);
  ASSERT_EQ(sender_rows(c).size(), 6u);
  EXPECT_EQ(sender_rows(c).at("\"a@b\"@dwa.example").first, "dwa.example") << "the domain follows the last @";
  EXPECT_EQ(sender_rows(c).at("ola@Sklep.Example").first, "sklep.example");
  EXPECT_EQ(sender_rows(c), sender_aggregate(c));
  // The steps build on one another in a single database. Moving every message to folder 2 leaves
  // the one inserted afterwards alone in folder 1. Its date of 1 is the earliest for jan, so
  // deleting that folder has to give jan a later first date again.
  const char* steps[] = {
      // The earliest message of an address goes, then all of another address.
      "DELETE FROM messages WHERE id = (SELECT id FROM messages WHERE from_addr = 'jan@klient.example' "
      "ORDER BY date LIMIT 1)",
      "DELETE FROM messages WHERE from_addr = 'x1@klient.example'",
      "UPDATE messages SET date = date - 500 WHERE id % 6 = 0",
      "UPDATE messages SET date = date + 900 WHERE from_addr = 'ola@Sklep.Example'",
      "UPDATE messages SET from_addr = 'nowy@inny.example' WHERE id % 4 = 1",
      "UPDATE messages SET from_addr = 'bez-malpy' WHERE from_addr = 'x2@klient.example'",
      "UPDATE messages SET subject = 'other', folder_id = 2",
      "INSERT INTO messages (folder_id, uid, subject, from_name, from_addr, to_addrs, date, preview, body_text, "
      "body_html) VALUES (1, 500, 's', '', 'jan@klient.example', '', 1, '', '', '')",
      "DELETE FROM folders WHERE id = 1",
  };
  for (const char* step : steps) {
    SCOPED_TRACE(step);
    ASSERT_TRUE(c.exec(step).ok());
    // Compared after each step, so that a wrong figure is reported with the statement that caused
    // it.
    EXPECT_EQ(sender_rows(c), sender_aggregate(c));
  }
  ASSERT_TRUE(c.exec("DELETE FROM messages").ok());
  EXPECT_TRUE(sender_rows(c).empty());
}

TEST(SenderFirstSeen, AnExistingDatabaseIsFilledAtItsFirstOpen) {
  test::TempDir dir("torvelle-senders");
  {
    // Prepares a file with messages in it. The inner scope closes this connection before the loop
    // opens the same file.
    auto old = store::open_store_with_scripts(dir / "p.db", store::migration_scripts());
    ASSERT_TRUE(old.ok());
    seed_senders(*old);
  }
  // The first pass fills the history from the messages already there, and the second shows that
  // opening again leaves the figures as they are.
  for (int open = 0; open < 2; ++open) {
    auto conn = store::open_store(dir / "p.db");
    ASSERT_TRUE(conn.ok());
    EXPECT_EQ(sender_rows(*conn).size(), 6u);
    EXPECT_EQ(sender_rows(*conn), sender_aggregate(*conn));
  }
}

// The check's answers with the sender history read from sender_first_seen equal those with the
// history grouped from every message but the one in hand, through deletes and date changes.
TEST_F(SpoofDb, HistoryFromTheKeptFiguresGivesTheAnswersOfTheFullGrouping) {
  exec("INSERT INTO clients (email, name, domain) VALUES ('anna.nowak@klient.example', 'Anna Nowak', "
       "'klient.example'), ('anna.nowak@stary.example', 'Anna Nowak', 'stary.example'), "
       "('jan.kot@dawny.example', 'Jan Kot', 'dawny.example')");
  add(1, "anna.nowak@stary.example", kNow - 40 * kDay);
  add(1, "jan.kot@dawny.example", kNow - 3 * kDay);
  add(1, "biuro@budowlanka.example", kNow - 30 * kDay);
  add(1, "a@sub.hurtownia.example", kNow - 20 * kDay);
  add(1, "b@hurtownia.example", kNow - 2 * kDay);
  add(1, "nowy@swiezak.example", kNow - kDay);
  // The positions matter: two messages get their display names by index below, and the expected
  // counts depend on what each message gives.
  const std::vector<std::int64_t> checked = {
      add(1, "anna@obcy.example", kNow),                  // a contact's name, the contact known by history
      add(1, "x@budowlanki.example", kNow),               // its domain known by the copy below
      add(1, "x@budowlanki.example", kNow - 16 * kDay),   // a look-alike, its cut-off on that domain's first day
      add(1, "c@hurtowniq.example", kNow),                // look-alike of a subdomain's organisation
      add(1, "c@hurtownia.example", kNow),                // a name whose contact is only seen lately
      add(1, "anna.nowak@stary.example", kNow, "", "", "q@obcy.example"),  // a known sender's Reply-To
      add(1, "nowy@swiezak.example", kNow, "", "", "q@obcy.example"),
      add(1, "jan@klient.example", kNow, "", "mx; dmarc=fail header.from=klient.example")};
  exec("UPDATE messages SET from_name = 'Anna Nowak' WHERE id = " + std::to_string(checked[0]));
  exec("UPDATE messages SET from_name = 'Jan Kot' WHERE id = " + std::to_string(checked[4]));
  // Takes a copy of the built context and replaces just its two history maps, so that any
  // difference in the answers comes from the history.
  auto grouped = [](store::Connection& conn, std::int64_t id, SpoofContext c) {
    c.sender_first_seen.clear();
    c.domain_first_seen.clear();
    // The message in hand is left out, or its own date would count as earlier history of its
    // sender.
    const auto rows = store::query_all<std::tuple<std::string, std::int64_t>>(
                          conn, "SELECT from_addr, MIN(date) FROM messages WHERE id != ?1 GROUP BY from_addr", id)
                          .value();
    for (const auto& [from, at] : rows) {
      // Addresses that differ in case or outer spaces fall together here, after the SQL grouping,
      // so keep() has to take the earliest date again.
      const std::string a = unicode::to_lower(unicode::trim(from));
      if (a.find('@') == std::string::npos) continue;
      auto keep = [at = at](auto& map, const std::string& key) {
        auto [it, fresh] = map.emplace(key, at);
        if (!fresh) it->second = std::min(it->second, at);
      };
      keep(c.sender_first_seen, a);
      // Kept per organisation, so mail from sub.hurtownia.example also makes hurtownia.example
      // known since that day.
      keep(c.domain_first_seen, address_org_domain(a));
    }
    return c;
  };
  auto compare = [&](const char* when, std::size_t warnings) {
    SCOPED_TRACE(when);
    // The lock is held for the whole comparison, so the updates between two calls run after it has
    // been released.
    auto g = store::store_lock(store_);
    std::size_t warned = 0;
    for (std::int64_t id : checked) {
      const auto m = spoof_message_read(g->conn(), id).value();
      ASSERT_TRUE(m);
      const SpoofContext kept = spoof_context_build(g->conn(), *m, kNow).value();
      const auto want = spoof_analyse(*m, grouped(g->conn(), id, kept));
      EXPECT_EQ(spoof_analyse(*m, kept), want) << m->from_addr;
      // Counts the warnings of the full grouping. The expected totals make sure that the changes
      // to the history really alter the answers, since two equal but empty lists would also match.
      warned += want.size();
    }
    EXPECT_EQ(warned, warnings) << "the history should change the answers";
  };
  compare("as stored", 5);
  exec("DELETE FROM messages WHERE from_addr = 'biuro@budowlanka.example'");
  // Without budowlanka.example in the history, the older budowlanki message has nothing left to
  // resemble.
  compare("after the only old message of a domain went", 4);
  exec("UPDATE messages SET date = " + std::to_string(kNow - 30 * kDay) + " WHERE from_addr = 'jan.kot@dawny.example'");
  exec("UPDATE messages SET date = " + std::to_string(kNow - kDay) + " WHERE from_addr = 'anna.nowak@stary.example' "
       "AND date < " + std::to_string(kNow - kDay));
  compare("after date changes", 3);
}

// Every statement run on `db` while `work` runs, by its SQL text.
std::vector<std::string> statements_run(sqlite3* db, const std::function<void()>& work) {
  std::vector<std::string> seen;
  sqlite3_trace_v2(
      db, SQLITE_TRACE_STMT,
      [](unsigned, void* ctx, void* p, void*) {
        // This is the text as prepared, with placeholders such as ?1 instead of values, so it can
        // be prepared again for its query plan.
        const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(p));
        static_cast<std::vector<std::string>*>(ctx)->push_back(sql ? sql : "");
        return 0;
      },
      &seen);
  work();
  // The trace holds a pointer to the local vector, so it must be switched off before the function
  // returns.
  sqlite3_trace_v2(db, 0, nullptr, nullptr);
  return seen;
}

// The check runs under the Store lock while the reading pane opens a message: no statement of it
// may walk the messages, and the history must come from the kept figures.
TEST_F(SpoofDb, CheckReadsMessagesThroughIndexesOnly) {
  add(2, "pomoc@firma.example", kNow - 30 * kDay, "jan@klient.com");
  // Gives the check several things to look up: a domain close to klient.com, a failed spf, a
  // foreign Reply-To and, after the update below, a contact's name.
  const std::int64_t id = add(1, "jan@klient.co", kNow, "", "mx; spf=fail smtp.mailfrom=klient.co", "x@obcy.example");
  exec("INSERT INTO clients (email, name, domain, added) VALUES ('jan@klient.com', 'Jan Nowak', 'klient.com', 1);"
       "UPDATE messages SET from_name = 'Jan Nowak' WHERE id = " + std::to_string(id));
  // Keeps the raw handle and lets the guard go at the end of the statement, because spoof_check
  // takes the lock itself.
  sqlite3* db = store::store_lock(store_)->conn().raw();
  const auto run = statements_run(db, [&] { EXPECT_FALSE(spoof_check(store_, id).value().is_null()); });
  // Without a lower bound an empty trace would pass the loop below unnoticed.
  ASSERT_GE(run.size(), 6u);
  auto g = store::store_lock(store_);
  bool history = false;
  for (const std::string& sql : run) {
    // EXPLAIN QUERY PLAN describes how SQLite would run the statement without running it. Its
    // fourth column holds the readable detail, such as SCAN for a walk over all rows or SEARCH for
    // an index lookup.
    auto st = g->conn().prepare("EXPLAIN QUERY PLAN " + sql);
    ASSERT_TRUE(st.ok()) << sql;
    std::string plan;
    while (st->step().value_or(false)) plan += std::string(st->column_text(3)) + "\n";
    // The short names end in a space or a newline, so that other tables whose names merely begin
    // with the same letter do not match.
    for (const char* walk : {"SCAN m\n", "SCAN m ", "SCAN messages", "SCAN s\n", "SCAN s "})
      EXPECT_EQ(plan.find(walk), std::string::npos) << sql << "\n" << plan;
    if (sql.find("sender_first_seen") != std::string::npos) {
      history = true;
      // A temporary B-tree would mean that SQLite sorts or groups rows on the spot instead of
      // reading the kept figures in index order.
      EXPECT_EQ(plan.find("TEMP B-TREE"), std::string::npos) << sql << "\n" << plan;
    }
  }
  // Shows that the history was read from its table at all; otherwise the check above would never
  // have applied.
  EXPECT_TRUE(history);
}

}  // namespace
}  // namespace torvelle::spoof
