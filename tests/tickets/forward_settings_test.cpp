// Forwarding settings: the two normalisers on their table of cases, and the load/save round trip
// against a migrated profile database.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tickets/forward_settings.h"
#include "store/settings.h"
#include "store/sqlite.h"
#include "store/store.h"
#include "support/new_store.h"
#include "support/temp_dir.h"

namespace torvelle::tickets {
namespace {

TEST(ForwardNormalize, Domains) {
  struct Case {
    const char* in;
    const char* out;  // nullptr: refused
  };
  // Outer spaces, leading @ signs and trailing dots are cut and letters lowered, beyond ASCII too:
  // "  @@Firma.PL.. " gives "firma.pl". What remains needs a dot and may hold no space, no-break
  // space or @. The public mail domain gmail.com is refused, but its subdomain passes, so the
  // match is on the whole name.
  const Case cases[] = {
      {"firma.pl", "firma.pl"},
      {"  @@Firma.PL.. ", "firma.pl"},
      {"@sub.Example.com.", "sub.example.com"},
      {"ŁÓDŹ.pl", "łódź.pl"},
      {"", nullptr},
      {" @ . ", nullptr},
      {"localhost", nullptr},
      {"firma pl.com", nullptr},
      {"firma\u00a0x.pl", nullptr},
      {"a@b.pl", nullptr},
      {"@@.", nullptr},
      {"Gmail.com", nullptr},
      {"@gmail.com.", nullptr},
      {"mail.gmail.com", "mail.gmail.com"},
  };
  for (const auto& c : cases) {
    auto got = forward_domain_normalize(c.in);
    if (c.out) {
      ASSERT_TRUE(got) << c.in;
      EXPECT_EQ(*got, c.out) << c.in;
    } else {
      // The value is read only when the expectation fails, which is just when there is one.
      EXPECT_FALSE(got) << c.in << " gave " << *got;
    }
  }
}

TEST(ForwardNormalize, Addresses) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Spaces and even doubled angle brackets around the address are removed. There must be something
  // before the @ and a dot in what follows, while a second @ does not get an address refused.
  const Case cases[] = {
      {"Jan@Firma.PL", "jan@firma.pl"},
      {" <<Jan@Firma.PL>> ", "jan@firma.pl"},
      {"jan.firma.pl", nullptr},
      {"@firma.pl", nullptr},
      {"jan@localhost", nullptr},
      {"jan kowal@firma.pl", nullptr},
      {"jan@firma@x.pl", "jan@firma@x.pl"},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    auto got = forward_address_normalize(c.in);
    if (c.out) {
      ASSERT_TRUE(got) << c.in;
      EXPECT_EQ(*got, c.out) << c.in;
    } else {
      EXPECT_FALSE(got) << c.in << " gave " << *got;
    }
  }
}

class ForwardSettingsDb : public ::testing::Test {
 protected:
  void SetUp() override {
    auto conn = torvelle::test::open_new_store(dir_ / "quillmar.db");
    ASSERT_TRUE(conn) << error_debug(conn.error());
    conn_ = std::move(conn).value();
  }
  void add_account(int id, const std::string& email) {
    ASSERT_TRUE(store::execute(conn_,
                               "INSERT INTO accounts (id, name, email, username, imap_host, imap_port, "
                               "imap_security, smtp_host, smtp_port, smtp_security) VALUES (?1, 'A', ?2, 'a', "
                               "'h', 993, 'tls', 'h', 465, 'tls')",
                               id, email));
  }

  // Declared before the connection so that it is destroyed after it: the database is closed before
  // its directory is removed.
  torvelle::test::TempDir dir_;
  store::Connection conn_;
};

TEST_F(ForwardSettingsDb, FreshProfileDefaultsAndOwnDomains) {
  add_account(1, "Ja@Firma.PL");
  add_account(2, "biuro@firma.pl");
  add_account(3, "bez-malpy");
  add_account(4, "x@Druga.Example.");
  add_account(5, "prywatny@gmail.com");
  auto own = own_account_addresses_load(conn_);
  ASSERT_TRUE(own);
  // Addresses are only lowered: the entry without an @ and the trailing dot both stay. Domains are
  // stricter: firma.pl appears once for two accounts, the dot is cut, and the entry without an @
  // and the public gmail.com give none.
  EXPECT_EQ(own->addresses, (std::vector<std::string>{"ja@firma.pl", "biuro@firma.pl", "bez-malpy", "x@druga.example.", "prywatny@gmail.com"}));
  EXPECT_EQ(own->domains, (std::vector<std::string>{"firma.pl", "druga.example"}));

  auto s = forward_settings_load(conn_);
  ASSERT_TRUE(s);
  EXPECT_EQ(forward_settings_json(*s),
            R"({"enabled":true,"domains":[],"colleagues":[],"accountDomains":["firma.pl","druga.example"]})");
}

TEST_F(ForwardSettingsDb, StoredValuesReadLeniently) {
  struct Case {
    const char* enabled;
    const char* domains;
    bool want_enabled;
    std::vector<std::string> want_domains;
  };
  // Of these values only "0" switches forwarding off; an empty or odd one leaves it on. A domain
  // list counts as a whole: ["a.pl",2] reads as empty, not as a.pl alone.
  const Case cases[] = {
      {"0", R"(["a.pl","B.PL"])", false, {"a.pl", "B.PL"}},  // read as stored, not normalised
      {"", "not json", true, {}},
      {"no", R"({"a":1})", true, {}},
      {"1", R"(["a.pl",2])", true, {}},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(store::settings_set(conn_, kForwardEnabledKey, c.enabled));
    ASSERT_TRUE(store::settings_set(conn_, kForwardDomainsKey, c.domains));
    auto s = forward_settings_load(conn_);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->enabled, c.want_enabled) << c.enabled;
    EXPECT_EQ(s->domains, c.want_domains) << c.domains;
  }
}

TEST_F(ForwardSettingsDb, SaveNormalisesDropsAndReadsBack) {
  add_account(1, "ja@firma.pl");
  ForwardSettings in;
  in.enabled = false;
  // The first two become the same domain and are kept once; "bad" has no dot, " " is blank and
  // GMAIL.com is public, which leaves two entries in their original order.
  in.domains = {"@Partner.PL.", "partner.pl", "bad", " ", "GMAIL.com", "inna.example"};
  in.colleagues = {"<Ola@Partner.PL>", "ola@partner.pl", "bez-malpy", "@x.pl", "a@b", "a b@c.pl"};
  // Must not survive the save: the account domains come from the accounts table, not from the
  // caller.
  in.account_domains = {"ignored.example"};
  auto s = forward_settings_save(conn_, in);
  ASSERT_TRUE(s);
  EXPECT_EQ(forward_settings_json(*s),
            R"({"enabled":false,"domains":["partner.pl","inna.example"],"colleagues":["ola@partner.pl"],)"
            R"("accountDomains":["firma.pl"]})");
  // Looks at the stored text itself, because loading does not normalise and the work therefore has
  // to be done on saving.
  auto stored = store::settings_get(conn_, kForwardDomainsKey);
  ASSERT_TRUE(stored);
  EXPECT_EQ(**stored, R"(["partner.pl","inna.example"])");
  auto enabled = store::settings_get(conn_, kForwardEnabledKey);
  EXPECT_EQ(**enabled, "0");
}

TEST_F(ForwardSettingsDb, CommandsNeedAnOpenProfile) {
  // A store that was never given a connection stands for a locked profile, and the command answers
  // with that error instead of defaults.
  store::Store empty;
  auto got = forward_settings_get(empty);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), store::profile_locked_error().text());
}

}  // namespace
}  // namespace torvelle::tickets
