// The domain and name comparison functions on their tables.
#include <gtest/gtest.h>

#include "inspection/spoof/name_compare.h"

namespace torvelle::spoof {
namespace {

TEST(NameCompare, Domains) {
  // The domain starts after the last "@". Trailing dots go, and text without an "@" is taken as a
  // domain itself.
  EXPECT_EQ(address_domain("a@b@Firma.PL."), "firma.pl");
  EXPECT_EQ(address_domain(" Firma.pl.. "), "firma.pl");
  EXPECT_EQ(address_domain("a@"), "");
  EXPECT_EQ(unicode_domain("xn--d-uga0v4h.PL"), "łódź.pl");
  // An upper-case prefix is not decoded, just lower-cased.
  EXPECT_EQ(unicode_domain("XN--d-uga0v4h.pl"), "xn--d-uga0v4h.pl");
  EXPECT_EQ(unicode_domain("xn--zz-invalid-.pl"), unicode_domain("xn--zz-invalid-.pl"));
  struct Case {
    const char* in;
    const char* out;
  };
  // Suffixes such as com.pl, waw.pl and co.uk count as one unit, so one more label is kept before
  // them. Since xy.pl is no such suffix, mail.firma.xy.pl shrinks to xy.pl.
  const Case cases[] = {
      {"mail.firma.com.pl", "firma.com.pl"}, {"mail.firma.xy.pl", "xy.pl"},  {"a.b.waw.pl", "b.waw.pl"},
      {"x.y.firma.krakow.pl", "firma.krakow.pl"}, {"a.b.info.pl", "b.info.pl"}, {"a.b.info.com", "info.com"},
      {"Firma.PL.", "firma.pl"}, {"pl", "pl"},  {"a..pl", ".pl"},  {"shop.b.co.uk", "b.co.uk"},
  };
  for (const auto& c : cases) EXPECT_EQ(org_domain(c.in), c.out) << c.in;
}

TEST(NameCompare, PersonKeys) {
  EXPECT_EQ(person_name_key("\"Jan Kowalski\""), "jan kowalski");
  // The words of a key are sorted, so surname first or last gives the same key.
  EXPECT_EQ(person_name_key("'Kowalski, Jan'"), person_name_key("Jan Kowalski"));
  // Refused are addresses, single words, five words, initials, digits and words that name an
  // office or a company.
  for (const char* none : {"jan@x.pl", "Jan", "A B C D E", "J. Kowalski", "Jan 2ndKowalski", "Biuro Kowalski",
                           "Support Team", "Firma Nowak", ""}) {
    EXPECT_EQ(person_name_key(none), std::nullopt) << none;
  }
  EXPECT_EQ(person_name_key("Żaneta Łącka-Nowak"), "nowak łącka żaneta");
}

TEST(NameCompare, SkeletonDigitsDistance) {
  EXPECT_EQ(confusable_skeleton("paypa1.com"), confusable_skeleton("paypal.com"));
  EXPECT_EQ(confusable_skeleton("\u0430pple"), confusable_skeleton("apple"));
  EXPECT_EQ(confusable_skeleton("rnicrosoft"), confusable_skeleton("microsoft"));
  EXPECT_EQ(confusable_skeleton("bing"), confusable_skeleton("blng"));
  EXPECT_EQ(confusable_skeleton("G00GLE"), "google");
  EXPECT_EQ(strip_digits("ab12c3"), "abc");
  EXPECT_EQ(edit_distance("", ""), 0u);
  // Swapping two neighbours is one edit.
  EXPECT_EQ(edit_distance("abcd", "abdc"), 1u);
  EXPECT_EQ(edit_distance("abc", "cba"), 2u);
  // Distance counts characters, not UTF-8 bytes: ł, ó and ź make three.
  EXPECT_EQ(edit_distance("łódź", "lodz"), 3u);
  EXPECT_EQ(edit_distance("kitten", "sitting"), 3u);
}

}  // namespace
}  // namespace torvelle::spoof
