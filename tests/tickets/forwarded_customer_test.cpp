#include "tickets/forwarded_customer.h"

#include <gtest/gtest.h>

#include "tickets_fixture.h"

namespace torvelle::tickets::test {
namespace {

const ForwarderLists kUs{{"pomoc@firma.example", "kasia@prywatna.example"}, {"firma.example", "partner.example"}};

TEST(Forwarders, AddressesDomainsAndSubdomains) {
  struct Case {
    const char* addr;
    bool ours;
  } cases[] = {
      {"pomoc@firma.example", true},
      {"  Kasia@Prywatna.EXAMPLE ", true},
      {"ola@prywatna.example", false},
      {"x@firma.example", true},
      {"x@biuro.partner.example", true},
      {"x@notpartner.example", false},
      {"x@partner.example.pl", false},
      {"firma.example", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_forwarder(kUs, c.addr), c.ours) << c.addr;
}

TEST(ForwardedCustomer, PicksTheLastCandidateThatIsNotOneOfUs) {
  // The last block names a colleague, the earlier one the customer.
  const std::string chain =
      "FYI\n\n---------- Forwarded message ---------\nFrom: Anna <anna@klient.example>\nDate: wczoraj\n"
      "Subject: Reklamacja\n\n---------- Forwarded message ---------\nFrom: Ola <ola@firma.example>\nDate: dziś\n"
      "Subject: Fwd: x\n\nTreść\n";
  auto c = forwarded_customer(kUs, "Fwd: Fwd: x", chain, "", {});
  ASSERT_TRUE(c);
  EXPECT_EQ(c->addr, "anna@klient.example");
  EXPECT_EQ(c->subject, "Reklamacja");

  // A colleague's attached forward comes after the blocks and is skipped as well.
  const std::vector<mime::Forwarded> attached = {{"", "kasia@prywatna.example", "", "s"}};
  c = forwarded_customer(kUs, "Fwd: x", chain, "", attached);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->addr, "anna@klient.example");
  // Only our own people: no customer.
  EXPECT_FALSE(forwarded_customer(kUs, "Fwd: x", "", "", attached));
  EXPECT_FALSE(forwarded_customer(kUs, "Fwd: x", "no blocks here", "", {}));
}

TEST(ForwardedCustomer, SubjectNameAndAttachedForwards) {
  // No subject in the block: the own subject after the last forward prefix.
  const std::string no_subject =
      "---------- Forwarded message ---------\nFrom: ANNA@Klient.example <anna@klient.example>\nDate: wczoraj\n\nx\n";
  auto c = forwarded_customer(kUs, "Fwd: PD: Re: Zamówienie 7 ", no_subject, "", {});
  ASSERT_TRUE(c);
  EXPECT_EQ(c->subject, "Re: Zamówienie 7");
  EXPECT_EQ(c->name, "");  // the name was the address in other letter case
  EXPECT_EQ(c->date, "wczoraj");

  // An attached forwarded message when the body has no block; the stored list must be an array
  // of objects.
  const auto list = forwarded_attached_parse(
      R"([{"name":"Piotr","addr":"piotr@odbiorca.example","subject":"Fwd: Oferta","date":"wt"}])");
  ASSERT_EQ(list.size(), 1u);
  c = forwarded_customer(kUs, "Oferta", "Patrz załącznik.", "", list);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->name, "Piotr");
  EXPECT_EQ(c->subject, "Oferta");
  for (const char* bad : {"", "{}", "[1]", R"([{"addr":5}])", "nie json"})
    EXPECT_TRUE(forwarded_attached_parse(bad).empty()) << bad;
}

class ForwarderListsDb : public TicketsDb {};

TEST_F(ForwarderListsDb, OwnAccountsColleaguesAndDomainsFromSettings) {
  exec(
      "INSERT INTO accounts (id, name, email, username, imap_host, imap_port, imap_security, smtp_host, smtp_port, "
      "smtp_security) VALUES (2, 'B', 'Ja@Gmail.com', 'b', 'h', 1, 'tls', 'h', 1, 'tls');"
      "INSERT INTO settings (key, value) VALUES ('forward.colleagues', '[\"<Ola@Dom.example>\", \"zły\"]'),"
      "('forward.domains', '[\"@Partner.example.\", \"firma.example\", \"outlook.com\"]')");
  auto lists = forwarder_lists_load(conn_);
  ASSERT_TRUE(lists.ok());
  ASSERT_TRUE(*lists);
  EXPECT_EQ((*lists)->addresses, (std::vector<std::string>{"pomoc@firma.example", "ja@gmail.com", "ola@dom.example"}));
  // A public mail domain is never one of ours, not even an account's.
  EXPECT_EQ((*lists)->domains, (std::vector<std::string>{"firma.example", "partner.example"}));
  exec("INSERT INTO settings (key, value) VALUES ('forward.enabled', '0')");
  EXPECT_FALSE(*forwarder_lists_load(conn_));
}

}  // namespace
}  // namespace torvelle::tickets::test
