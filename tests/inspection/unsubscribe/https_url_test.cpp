/*
 * Checks URL handling in two steps: parse_https_url turns text into one normal form or nothing,
 * and check_unsubscribe_url accepts fewer links, refusing credentials, other ports and local
 * hosts. Both give an optional whose text is the normal form.
 */
#include "inspection/unsubscribe/https_url.h"

#include <gtest/gtest.h>

namespace torvelle::unsubscribe {
namespace {

TEST(HttpsUrl, SerialisationAsBrowsersReadIt) {
  // In the dot-segment row "." vanishes, ".." removes b, and the escaped "%2e%2E" counts as ".."
  // and removes c, leaving /a/d. 127.1, 0x7f000001 and 0177.0.0.1 are short, hexadecimal and octal
  // spellings of 127.0.0.1. The bücher literal is split in two because the c after \xBC would
  // otherwise be read as another hex digit.
  const std::pair<const char*, const char*> cases[] = {
      {"https://News.Example.com/u?id=1&t=x", "https://news.example.com/u?id=1&t=x"},
      {"HTTPS://list.example.com", "https://list.example.com/"},
      {"https:\\\\list.example.com\\a\\b", "https://list.example.com/a/b"},
      {"https://list.example.com:443/x", "https://list.example.com/x"},
      {"https://list.example.com/a/./b/../c/%2e%2E/d", "https://list.example.com/a/d"},
      {"https://list.example.com/a b\"<>?q=a b'#f g", "https://list.example.com/a%20b%22%3C%3E?q=a%20b%27#f%20g"},
      {"https://b\xC3\xBC" "cher.example.com/", "https://xn--bcher-kva.example.com/"},
      {"https://127.1/", "https://127.0.0.1/"},
      {"https://0x7f000001/", "https://127.0.0.1/"},
      {"https://0177.0.0.1/", "https://127.0.0.1/"},
      {"https://[::1]/", "https://[::1]/"},
      {"https://@list.example.com/", "https://list.example.com/"},
  };
  for (const auto& [in, out] : cases) {
    const auto u = parse_https_url(in);
    ASSERT_TRUE(u.has_value()) << in;
    EXPECT_EQ(u->text, out) << in;
  }
  for (const char* bad : {"list.example.com/u", "//list.example.com/", "https://", "https://exa mple.com/",
                          "https://a.example.com:99999/", "https://a.example.com:8x/", "https://256.256.256.256/",
                          "https://1.2.3.4.5/", "https://[::1/"})
    EXPECT_FALSE(parse_https_url(bad).has_value()) << bad;
}

TEST(HttpsUrl, UnsubscribeLinkChecks) {
  EXPECT_TRUE(check_unsubscribe_url("https://list.example.com/u?x=1").has_value());
  EXPECT_TRUE(check_unsubscribe_url("https://list.example.com./u").has_value()) << "a trailing dot is no local name";
  // The default port drops out of the text, whereas 8443 below is refused.
  EXPECT_EQ(check_unsubscribe_url("https://list.example.com:443/u")->text, "https://list.example.com/u");
  for (const char* bad : {"http://list.example.com/u", "https://user@list.example.com/", "https://:pw@list.example.com/",
                          "https://list.example.com:8443/", "https://intranet/u", "https://printer.local/",
                          "https://nas.home.arpa/", "https://list.example.com/\x01", "mailto:a@b.example.com"})
    EXPECT_FALSE(check_unsubscribe_url(bad).has_value()) << bad;
  // 2048 characters is the last accepted length: the prefix has 25, so 2023 letters fill it up,
  // and one more is refused.
  std::string longest = "https://list.example.com/";
  longest += std::string(2048 - longest.size(), 'a');
  EXPECT_TRUE(check_unsubscribe_url(longest).has_value());
  EXPECT_FALSE(check_unsubscribe_url(longest + "a").has_value());
}

}  // namespace
}  // namespace torvelle::unsubscribe
