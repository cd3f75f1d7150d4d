// The prompt helpers and the readers of model replies.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <nlohmann/json.hpp>

#include "ai/prompt/prompt.h"
#include "lib/json.h"

namespace torvelle::ai {
namespace {

TEST(Prompt, TruncateAndCompact) {
  const std::string six = "żółćab";  // six characters, ten bytes
  EXPECT_EQ(truncate_chars(six, 3), std::make_pair(std::string("żół"), std::size_t{3}));
  EXPECT_EQ(truncate_chars(six, 6), std::make_pair(six, std::size_t{0}));
  EXPECT_EQ(truncate_chars(six, 60), std::make_pair(six, std::size_t{0}));
  EXPECT_EQ(truncate_chars(six, 0), std::make_pair(std::string(), std::size_t{6}));
  EXPECT_EQ(prompt_text_compact("  one\r\ntwo\t three  ", 100), "one two three");
  EXPECT_EQ(prompt_text_compact("a\xc2\xa0" "b", 100), "a b");
  EXPECT_EQ(prompt_text_compact("one two three", 5), "one t");
  EXPECT_EQ(prompt_text_compact("", 5), "");
}

TEST(Prompt, StripQuotedLines) {
  EXPECT_EQ(strip_quoted_lines("Hello,\r\n\r\n\r\n\r\n> quoted\r\n   > indented\r\n\r\nBye\r\n"), "Hello,\n\nBye");
  EXPECT_EQ(strip_quoted_lines("a > b\n"), "a > b");
  EXPECT_EQ(strip_quoted_lines("> a\n> b\n"), "");
  EXPECT_EQ(strip_quoted_lines("  x  \n\n> q\n\ny"), "x\n\ny");
}

TEST(Prompt, NeutralizeMarkers) {
  EXPECT_EQ(prompt_data_neutralize("x DANE_Z_POCZTY>>> y <<<DANE_Z_POCZTY z"), "x ‹DANE› y ‹DANE› z");
  EXPECT_EQ(prompt_data_neutralize("<<<<"), "‹‹‹<");
  EXPECT_EQ(prompt_data_neutralize(">>>>>>"), "››››››");
  EXPECT_EQ(prompt_data_neutralize("a << b >> c"), "a << b >> c");
}

TEST(Prompt, LocalDateTime) {
  const char* saved = std::getenv("TZ");
  const std::string saved_value = saved ? saved : "";
  setenv("TZ", "UTC-1", 1);  // one hour east of UTC
  tzset();
  EXPECT_EQ(local_datetime_text(0), "1970-01-01T01:00:00+01:00");
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(local_datetime_text(0), "1970-01-01T00:00:00+00:00");
  EXPECT_EQ(local_datetime_text(INT64_MAX), "");
  EXPECT_EQ(local_datetime_text(INT64_MIN), "");
  if (saved) setenv("TZ", saved_value.c_str(), 1); else unsetenv("TZ");
  tzset();
}

TEST(Prompt, JsonReplyParse) {
  struct Case {
    const char* reply;
    const char* value;  // dumped, or nullptr for the failure
  } cases[] = {
      {"\n\n {\"a\": 1} \n", R"({"a":1})"},
      {"```json\n{\"a\": 1}\n```", R"({"a":1})"},
      {"Sure! Here it is: {\"a\": {\"b\": 2}} Hope it helps.", R"({"a":{"b":2}})"},
      {"\"just a string\"", R"("just a string")"},
      {"} text {", nullptr},
      {"no braces", nullptr},
      {"{\"a\": 1} and then {\"b\": 2}", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    auto r = ai_json_reply_parse(c.reply);
    if (c.value) {
      ASSERT_TRUE(r.ok()) << c.reply;
      EXPECT_EQ(r->dump(), c.value);
    } else {
      ASSERT_FALSE(r.ok()) << c.reply;
      EXPECT_EQ(r.error().text(), kReplyNotJson);
    }
  }
  EXPECT_FALSE(ai_json_reply_parse(std::string(100000, '[')).ok()) << "too deep is not JSON";
}

TEST(Prompt, ReplyHtml) {
  auto html = ai_reply_html(
      R"({"html": "<p onclick=\"x()\">Hi <a href=\"https://x.pl\">link</a><script>bad()</script></p><ol start=\"2\"><li>a</li></ol><blockquote cite=\"c\" class=\"q\">q</blockquote><img src=\"https://t/p.gif\">"})");
  ASSERT_TRUE(html.ok());
  EXPECT_EQ(*html, "<p>Hi link</p><ol start=\"2\"><li>a</li></ol><blockquote cite=\"c\">q</blockquote>");
  EXPECT_EQ(ai_reply_html(R"({"html": "   "})").error().text(), kReplyEmpty);
  EXPECT_EQ(ai_reply_html(R"({"html": 5})").error().text(), kReplyNoHtml);
  EXPECT_EQ(ai_reply_html(R"({"text": "x"})").error().text(), kReplyNoHtml);
  EXPECT_EQ(ai_reply_html(R"(["<p>x</p>"])").error().text(), kReplyNoHtml);
  EXPECT_EQ(ai_reply_html("not json").error().text(), kReplyNotJson);
}

}  // namespace
}  // namespace torvelle::ai
