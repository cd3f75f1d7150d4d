/*
 * Checks how IP literals are sorted into public and not public, which host names count as local,
 * and how percent escapes are decoded.
 */
#include "inspection/unsubscribe/address_checks.h"

#include <gtest/gtest.h>

namespace torvelle::unsubscribe {
namespace {

TEST(AddressChecks, PublicAddresses) {
  const std::pair<const char*, bool> cases[] = {
      {"100.63.255.255", true}, {"100.128.0.0", true},  {"100.64.0.1", false},     {"172.15.0.1", true},
      {"172.32.0.1", true},     {"172.16.0.1", false},  {"192.0.2.1", false},      {"192.0.3.1", true},
      {"127.0.0.1", false},     {"10.1.2.3", false},    {"169.254.1.1", false},    {"198.19.255.255", false},
      {"224.0.0.1", false},     {"255.255.255.255", false}, {"0.1.2.3", false},    {"8.8.8.8", true},
      {"::ffff:10.0.0.1", false}, {"::ffff:8.8.8.8", true}, {"2001:db9::1", true}, {"2001:db8::1", false},
      {"::", false},            {"::1", false},         {"fe80::1", false},        {"fd00::1", false},
      {"ff02::1", false},       {"64:ff9b::1.2.3.4", false}, {"::8.8.8.8", true},  {"fec0::1", true},
      {"2a00:1450::1", true},   {"not an address", false}};
  for (const auto& [a, want] : cases) EXPECT_EQ(is_public_ip(a), want) << a;
}

TEST(AddressChecks, LocalHostNamesAndDecoding) {
  for (const char* h : {"", "...", "localhost", "intranet", "printer.local", "nas.home.arpa", "A.LOCALHOST", "x.example"})
    EXPECT_TRUE(is_local_host_name(h)) << h;
  // One trailing dot is ignored, and a suffix has to match a whole label: "mylocal" is not
  // "local".
  for (const char* h : {"news.example.com.", "shop.mylocal.com", "list.firma.pl"})
    EXPECT_FALSE(is_local_host_name(h)) << h;
  EXPECT_EQ(percent_decode_lossy("a%2Bb%zz%4"), "a+b%zz%4");
  // C5 82 is one valid UTF-8 letter; the lone FF is not valid and becomes U+FFFD, bytes EF BF BD.
  EXPECT_EQ(percent_decode_lossy("%C5%82+%FF"), "\xC5\x82+\xEF\xBF\xBD");
}

}  // namespace
}  // namespace torvelle::unsubscribe
