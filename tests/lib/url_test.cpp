// The address parser against a generated corpus whose expected results come from Node's built-in
// URL (scripts/url_corpus.mjs), and a few cases that the connectors rely on by name.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "lib/url.h"

namespace torvelle {
namespace {

TEST(Url, AgreesWithTheBrowserParserOnTheCorpus) {
  std::ifstream in(std::string(TORVELLE_TEST_DATA) + "/url_corpus.json");
  ASSERT_TRUE(in) << "url_corpus.json";
  std::stringstream text;
  text << in.rdbuf();
  const auto cases = nlohmann::json::parse(text.str());
  // An empty corpus would let the loop below pass without comparing anything.
  ASSERT_GT(cases.size(), 1000u);
  int failures = 0;
  for (const auto& c : cases) {
    const std::string input = c["input"];
    std::optional<Url> base;
    if (!c["base"].is_null()) base = url_parse(c["base"].get<std::string>());
    const auto parsed = url_parse(input, base ? &*base : nullptr);
    // A refused address becomes nullopt and is compared with a null href, so accepting what should
    // be refused counts as a mismatch too.
    const std::optional<std::string> got = parsed ? std::optional<std::string>(parsed->href()) : std::nullopt;
    const std::optional<std::string> want =
        c["href"].is_null() ? std::nullopt : std::optional<std::string>(c["href"].get<std::string>());
    // Every mismatch is counted but only the first 20 are printed. The comparison must stay on the
    // left, so that the counter moves only on a mismatch.
    if (got != want && ++failures <= 20)
      ADD_FAILURE() << "input " << input << " base " << c["base"] << "\n  got  " << got.value_or("(failure)")
                    << "\n  want " << want.value_or("(failure)");
  }
  EXPECT_EQ(failures, 0);
}

TEST(Url, PartsTheConnectorsRead) {
  // One address covers several rules: 443 is the default for https and is dropped, the host is
  // lower-cased and put in Punycode, and the dot segments reduce the path to /a/c, while the user
  // name keeps its case.
  auto u = url_parse("HTTPS://User@Bücher.Example:443/a/./b/../c?x=1#f");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->scheme, "https");
  EXPECT_EQ(u->host, "xn--bcher-kva.example");
  EXPECT_FALSE(u->port);
  EXPECT_EQ(u->path_text(), "/a/c");
  EXPECT_EQ(u->username, "User");
  auto v6 = url_parse("http://[0:0::1]:8080");
  ASSERT_TRUE(v6);
  EXPECT_EQ(v6->host, "[::1]");
  EXPECT_EQ(v6->port, 8080);
  // The last number fills the remaining three bytes: 0x7f is 127 and 1 becomes 0.0.1.
  EXPECT_EQ(url_parse("http://0x7f.1/")->host, "127.0.0.1");
  EXPECT_FALSE(url_parse("https://example.com:65536/"));
  EXPECT_FALSE(url_parse("relative/path"));
  // This one parses but has no host, unlike the relative path above, which fails without a base.
  EXPECT_FALSE(url_parse("mailto:x@y")->host);
}

}  // namespace
}  // namespace torvelle
