/*
 * Checks which unsubscribe option is chosen from the two header texts, the links and the post
 * value. Each result goes through describe, so that a table row can state the expected kind and
 * its fields as one string.
 */
#include "inspection/unsubscribe/options.h"

#include <gtest/gtest.h>

namespace torvelle::unsubscribe {
namespace {

// Brackets around subject and body make an empty one visible as []. The last branch needs no test
// of its own, because Web is the alternative left after Mailto and OneClick.
std::string describe(const std::optional<UnsubscribeOption>& o) {
  if (!o) return "none";
  if (const auto* m = std::get_if<Mailto>(&*o)) return "mailto " + m->address + " [" + m->subject + "] [" + m->body + "]";
  if (const auto* c = std::get_if<OneClick>(&*o)) return "oneClick " + c->url.text;
  return "web " + std::get<Web>(*o).url.text;
}

TEST(UnsubscribeOptions, ChoiceBetweenOneClickMailAndWeb) {
  const char* both = "<mailto:Leave@List.Example.com?subject=stop>, <https://list.example.com/u?id=1>";
  // With both kinds of link, mail wins unless the post value asks for one-click, and one-click
  // needs an https link: with an http one the choice falls back to mail. A missing or empty
  // subject becomes "unsubscribe". Folding inside a link is removed, "+" stays a plus, and %0D%0A
  // ends up as a single newline.
  const struct {
    const char* links;
    const char* post;
    const char* want;
  } cases[] = {
      {both, "", "mailto Leave@List.Example.com [stop] []"},
      {both, "List-Unsubscribe = One-Click", "oneClick https://list.example.com/u?id=1"},
      {"<mailto:a@list.example.com>, <http://list.example.com/u>", "List-Unsubscribe=One-Click",
       "mailto a@list.example.com [unsubscribe] []"},
      {"<http://list.example.com/u>", "List-Unsubscribe=One-Click", "none"},
      {"<https://list.example.com/u>", "", "web https://list.example.com/u"},
      {"<https://list.exa\r\n mple.com/u>", "", "web https://list.example.com/u"},
      {"https://list.example.com/u", "", "none"},
      {"<mailto:a@intranet>, <mailto:@list.example.com>, <mailto:a@1.2.3.4>, <mailto:a@[1.2.3.4]>", "", "none"},
      {"<mailto:a@list.example.com?SUBJECT=a+b&body=one%0D%0Atwo&to=x@y.com>", "",
       "mailto a@list.example.com [a+b] [one\ntwo]"},
      {"<mailto:a@list.example.com?subject=>", "", "mailto a@list.example.com [unsubscribe] []"},
      {"<mailto:a%40b@list.example.com>", "", "none"},
  };
  for (const auto& c : cases) EXPECT_EQ(describe(parse_unsubscribe_option(c.links, c.post)), c.want) << c.links;
  const std::string long_subject = "<mailto:a@list.example.com?subject=" + std::string(300, 's') + ">";
  const auto m = parse_unsubscribe_option(long_subject, "");
  // Stops here on a wrong kind, since std::get below would throw.
  ASSERT_TRUE(m && std::holds_alternative<Mailto>(*m));
  EXPECT_EQ(std::get<Mailto>(*m).subject.size(), 200u);
}

}  // namespace
}  // namespace torvelle::unsubscribe
