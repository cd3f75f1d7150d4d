/*
 * Runs the spoofing analysis first as plain functions over a hand-made message and context, then
 * through a real SQLite profile. In the second half, rows for messages, accounts and companies go
 * into a temporary database, spoof_check builds its findings from them by message id, and pairs
 * stored by spoof_trust are taken out of the next result. The clock stands still at kNow, so ages
 * and cutoffs are exact. The UI language is shared by the whole process: tests that compare error
 * texts switch it to English and put Polish back at the end.
 */
#include "spoof/spoof_check.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "i18n/i18n.h"
#include "runtime/clock.h"
#include "runtime/fake_clock.h"
#include "spoof/name_compare.h"
#include "store/sqlite.h"
#include "store/store.h"
#include "support/temp_dir.h"

namespace torvelle::spoof {
namespace {

// Unix time in seconds. The fake clock is set to the same value, so a message dated kNow is
// exactly zero seconds old.
constexpr std::int64_t kNow = 1'750'000'000;
constexpr std::int64_t kDay = 86400;

// Everything but the sender has a default, so a case spells out only the headers it is about.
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

// The smallest context: one own address, its domain, and a cutoff 14 days back. No contacts and no
// earlier mail, so a case that needs a known domain or person has to add it.
SpoofContext base() {
  SpoofContext c;
  c.own_addresses = {"pomoc@firma.example"};
  c.own_domains = {"firma.example"};
  c.cutoff = kNow - 14 * kDay;
  return c;
}

// Each case gives the full list of warnings in order, so an extra warning fails as surely as a
// missing one. A warning is written as its kind, the sender's domain, and what it was compared
// with or which checks failed.
TEST(SpoofAnalyse, WarningsOfEachKind) {
  struct Case {
    const char* name;
    SpoofMessage m;
    SpoofContext ctx;
    std::vector<SpoofWarning> want;
  };
  // Domains mail was sent to are the ones a sender may be imitating. Their first labels have
  // different lengths because the permitted distance grows with length: one edit for kowalsky
  // against kowalski, two for abcdxfghy against abcdefghi.
  SpoofContext known = base();
  known.sent_domains = {"kowalski.com", "budowlanka.com", "abcdefghi.com"};
  // kowalc is one letter from both entries, and they are listed with the larger first, so list
  // order cannot be what picks kowala.
  SpoofContext ties = base();
  ties.sent_domains = {"kowalb.com", "kowala.com"};
  // nadawcz is one letter from both domains, but both were first seen a day ago, after the cutoff,
  // so neither can be imitated yet. The copy below moves only nadawcy.com to 20 days ago, past the
  // 14-day cutoff, and it alone becomes a candidate.
  SpoofContext seen_late = base();
  seen_late.domain_first_seen = {{"nadawca.com", kNow - kDay}, {"nadawcy.com", kNow - kDay}};
  SpoofContext seen_early = seen_late;
  seen_early.domain_first_seen["nadawcy.com"] = kNow - 20 * kDay;
  SpoofContext contacts = base();
  contacts.contact_addresses = {"anna.nowak@klient.example", "anna.nowak@inny.example"};
  contacts.contact_names = {
      {*person_name_key("Anna Nowak"), {"anna.nowak@klient.example", "anna.nowak@inny.example"}}};
  // The Reply-To case needs a sender already written to. Without these entries a foreign Reply-To
  // raises nothing, as the last case shows with the plain context.
  SpoofContext replies = base();
  replies.sent_addresses = {"jan@klient.example"};
  replies.sent_domains = {"klient.example"};
  // Some rules show only when cases are read together. Mixed scripts count within one label, not
  // across the whole domain. Failing methods are joined into one auth warning, as in dmarc,spf,
  // and an aligned pass of dmarc or dkim clears a failing spf. The own address returns early with
  // nothing, even when dmarc fails.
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
         // abc.co and abc.com differ just as kowalski.co and kowalski.com do, but a first label of
         // three letters is too short for the comparison to mean anything.
         SpoofContext c = base();
         c.sent_domains = {"abc.com"};
         return c;
       }(), {}},
      {"first labels differing in digits only", msg("a@budowlanka1.com"), known, {}},
      {"five letters at distance one", msg("a@kowalsky.com"), known, {{"lookalike", "kowalsky.com", "kowalski.com"}}},
      {"nine letters at distance two", msg("a@abcdxfghy.com"), known, {{"lookalike", "abcdxfghy.com", "abcdefghi.com"}}},
      {"five letters at distance two: none", msg("a@kowxlsky.com"), [] {
         // kowxlsky differs from kowal by one changed letter and three added ones, too far for a
         // label of that length.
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
  for (const Case& c : cases) EXPECT_EQ(spoof_analyse(c.m, c.ctx), c.want) << c.name;
}

// The part before the first semicolon names the server and gives no entry. Comments are dropped
// before the split, nested ones too, so the semicolon inside one does not separate. In the first
// entry the version after the slash goes, case is lowered, quotes are removed, and the bare word
// note is no property.
TEST(SpoofAnalyse, AuthResultsParsing) {
  const auto r = parse_auth_results(
      "mx.example (comment; with (nested) semicolon); DKIM/1=Pass (ok) header.d=\"Bank.Example\" note; spf=none");
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].method, "dkim");
  EXPECT_EQ(r[0].result, "pass");
  ASSERT_EQ(r[0].properties.size(), 1u);
  EXPECT_EQ(r[0].properties[0], (std::pair<std::string, std::string>{"header.d", "bank.example"}));
  EXPECT_EQ(r[1].method, "spf");
  // Without a semicolon the whole text is the server part. In the next line none has no equals
  // sign, so it is not a result either.
  EXPECT_TRUE(parse_auth_results("no semicolons here").empty());
  EXPECT_TRUE(parse_auth_results("mx; none").empty());
}

TEST(SpoofAnalyse, SenderAddressValidation) {
  i18n::set_ui_language(i18n::kEnglish);
  EXPECT_EQ(validate_sender_address("  Jan@Firma.Example ").value(), "jan@firma.example");
  // The suffix has ten characters, so this address is exactly 320 long, the longest accepted. The
  // same address with one x more is among the refused ones below.
  const std::string at320 = std::string(310, 'a') + "@b.example";
  ASSERT_EQ(at320.size(), 320u);
  EXPECT_TRUE(validate_sender_address(at320).ok());
  // Two at signs, an empty side, white space, a control character in ASCII or in its two-byte
  // UTF-8 form, too great a length, and nothing at all: each gives the same message.
  for (const std::string& bad : std::vector<std::string>{"a@b@c", "@b.example", "a@", "a b@c", "a\tb@c", std::string("a\x01@c"),
                                std::string("a\xC2\x85@c"), at320 + "x", std::string("")}) {
    auto r = validate_sender_address(bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(error_display(r.error()), "This isn't a valid sender email address.");
  }
  i18n::set_ui_language(i18n::kPolish);
}

// A profile in a temporary folder with one account and its inbox, sent and drafts folders as ids
// 1, 2 and 3. The helpers exec, count and add each take the store lock for the length of one call.
class SpoofDb : public ::testing::Test {
 protected:
  SpoofDb() {
    // The language and the clock are set before the store is opened, so whatever opening does
    // already sees the fixed time. The account's address is stored with capitals, while the
    // messages use it in lower case.
    i18n::set_ui_language(i18n::kEnglish);
    clock_.set_unix_seconds(kNow);
    auto c = store::open_store(dir_ / "profile.db");
    EXPECT_TRUE(c.ok());
    store::store_put(store_, std::move(c).value());
    exec("INSERT INTO accounts (id, name, email, username, imap_host, imap_port, imap_security, smtp_host, "
         "smtp_port, smtp_security) VALUES (1, 'Pomoc', 'Pomoc@Firma.Example', 'pomoc', 'h', 993, 'tls', 'h', 465, "
         "'tls');"
         "INSERT INTO folders (id, account_id, path, name, role) VALUES (1, 1, 'INBOX', 'INBOX', 'inbox'), "
         "(2, 1, 'Sent', 'Sent', 'sent'), (3, 1, 'Drafts', 'Drafts', 'drafts');");
  }
  ~SpoofDb() override {
    // Takes the connection out of the store and drops it here, while the temporary folder still
    // exists, since dir_ is destroyed only after this body has run.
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
  // Adds a message and returns its row id. The shared uid_ counter keeps each uid unique. The
  // display name is left empty, so no warning about names can arise from these rows. A
  // message_auth row is written only when one of its two texts is given, so a plain call stands
  // for mail without recorded headers.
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
    // Read before the second insert, which would replace it with the id of the message_auth row.
    const std::int64_t id = conn.last_insert_rowid();
    if (!auth.empty() || !reply_to.empty())
      EXPECT_TRUE(store::execute(conn, "INSERT INTO message_auth (message_id, reply_to, auth) VALUES (?1, ?2, ?3)",
                                 id, reply_to, auth)
                      .ok());
    return id;
  }

  // The order matters: members are destroyed in reverse, so the store goes before the folder that
  // holds its file, and the scoped clock before the clock it refers to.
  test::TempDir dir_{"torvelle-spoof"};
  runtime::FakeClock clock_;
  runtime::ScopedClock scoped_{clock_};
  store::Store store_;
  std::int64_t uid_ = 1;
};

TEST_F(SpoofDb, CheckReadsTheProfileAndDropsTrustedPairs) {
  // Mail sent 30 days ago, before the 14-day cutoff, makes klient.com a domain the profile knows.
  // The address has capitals and shares its field with a second one, so the recipient list has to
  // be split and lowered.
  add(2, "pomoc@firma.example", kNow - 30 * kDay, "Jan@Klient.com, ola@klient.com");
  const std::int64_t sent = add(2, "pomoc@firma.example", kNow, "x@y.example", "", "", true);
  const std::int64_t draft = add(3, "a@b.example", kNow);
  // klient.co imitates klient.com and fails spf, hence two warnings below. The foreign Reply-To
  // adds no third, because this sender has never been written to.
  const std::int64_t spoofed =
      add(1, "jan@klient.co", kNow, "", "mx; spf=fail smtp.mailfrom=klient.co", "zwrot@obcy.example");
  // The company's domain carries spaces, an at sign and a capital. The second company holds text
  // that is no JSON, which must not make the check fail.
  exec("INSERT INTO companies (id, name, domains, created_at, updated_at) VALUES (1, 'K', '[\" @Klient.com \"]', 1, 1), (2, 'Bad', 'not json', 1, 1)");

  // An unknown id, an outgoing message and a draft give a null result, not an error.
  EXPECT_TRUE(spoof_check(store_, 999).value().is_null());
  EXPECT_TRUE(spoof_check(store_, sent).value().is_null());
  EXPECT_TRUE(spoof_check(store_, draft).value().is_null());

  Json j = spoof_check(store_, spoofed).value();
  EXPECT_EQ(j.dump(),
            R"({"sender":"jan@klient.co","warnings":[{"kind":"lookalike","domain":"klient.co","other":"klient.com"},)"
            R"({"kind":"auth","domain":"klient.co","other":"spf"}],"isList":false,"trustedLinks":[]})");

  // Six items leave three rows. An item may be an object or a pair. The auth domain is trimmed and
  // lowered, and an extra key is ignored. Script with a capital and dmarc are not accepted as
  // kinds, and the second link to a.example is a duplicate.
  ASSERT_TRUE(spoof_trust(store_, " JAN@klient.co ",
                          Json::parse(R"([{"kind":"auth","domain":" Klient.CO ","x":1},["link","b.example"],)"
                                      R"(["link","a.example"],{"kind":"Script","domain":"klient.co"},)"
                                      R"({"kind":"dmarc","domain":"klient.co"},["link","a.example"]])"))
                  .ok());
  EXPECT_EQ(count("SELECT count(*) FROM spoof_trusted"), 3);
  // The trusted auth pair is gone from the warnings while lookalike for the same domain stays,
  // since trust covers one kind at a time. The trusted links come back sorted, not in the order
  // they were given.
  j = spoof_check(store_, spoofed).value();
  EXPECT_EQ(j["warnings"].size(), 1u);
  EXPECT_EQ(j["warnings"][0]["kind"], "lookalike");
  EXPECT_EQ(j["trustedLinks"].dump(), R"(["a.example","b.example"])");
  // The same pair trusted for another sender does not count.
  ASSERT_TRUE(spoof_trust(store_, "ola@klient.co", Json::parse(R"([["lookalike","klient.co"]])")).ok());
  EXPECT_EQ(spoof_check(store_, spoofed).value()["warnings"].size(), 1u);

  auto bad = spoof_trust(store_, "a@@b", Json::array());
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(error_display(bad.error()), "This isn't a valid sender email address.");
}

TEST_F(SpoofDb, TrustKeepsTheNewest5000AndTakesFiftyItems) {
  // Fills the table to its limit with rows of one age, so only the row id can decide which is
  // dropped. The new pair makes 5001, and d1 goes while d2 stays.
  exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5000) "
       "INSERT INTO spoof_trusted (sender, kind, domain, added_at) SELECT 's@x', 'auth', 'd' || i || '.example', 100 FROM n");
  ASSERT_TRUE(spoof_trust(store_, "t@x", Json::parse(R"([["auth","new.example"]])")).ok());
  EXPECT_EQ(count("SELECT count(*) FROM spoof_trusted"), 5000);
  EXPECT_EQ(count("SELECT count(*) FROM spoof_trusted WHERE domain = 'd1.example'"), 0) << "lowest row id goes first";
  EXPECT_EQ(count("SELECT count(*) FROM spoof_trusted WHERE domain = 'd2.example'"), 1);

  exec("DELETE FROM spoof_trusted");
  // Sixty valid items and one more after them, of which one call stores only fifty. The limit is
  // for each call: the next one adds a row and makes 51, using a domain of 255 characters, which
  // is still accepted.
  Json items = Json::array();
  for (int i = 0; i < 60; ++i) items.push_back(Json::array({"link", "d" + std::to_string(i) + ".example"}));
  items.push_back(Json::array({"link", std::string(256, 'a')}));
  ASSERT_TRUE(spoof_trust(store_, "t@x", items).ok());
  EXPECT_EQ(count("SELECT count(*) FROM spoof_trusted"), 50);
  ASSERT_TRUE(spoof_trust(store_, "t@x", Json::array({Json::array({"link", std::string(255, 'b')})})).ok());
  EXPECT_EQ(count("SELECT count(*) FROM spoof_trusted"), 51);
}

// The full analysis stays silent about an own address, but this check does not: a dmarc failure
// flags the message even then, since an own address is easy to put in a From line. A pass, or no
// recorded result, does not flag it.
TEST_F(SpoofDb, IntakeFlagsFailedAuthenticationEvenForOwnAddresses) {
  const std::int64_t own = add(1, "pomoc@firma.example", kNow, "", "mx; dmarc=fail header.from=firma.example");
  const std::int64_t passed = add(1, "pomoc@firma.example", kNow, "", "mx; dmarc=pass header.from=firma.example");
  const std::int64_t none = add(1, "pomoc@firma.example", kNow);
  // Taken only after the messages are in, because add takes the lock itself.
  auto g = store::store_lock(store_);
  EXPECT_TRUE(sender_spoof_flagged(g->conn(), own).value());
  EXPECT_FALSE(sender_spoof_flagged(g->conn(), passed).value());
  EXPECT_FALSE(sender_spoof_flagged(g->conn(), none).value());
}

}  // namespace
}  // namespace torvelle::spoof
