/*
 * Checks template formatting in both directions: filling placeholders with arguments, and
 * recovering the placeholder texts from a finished string. A template is first split into literals
 * and directives, and that split is what the piecewise formatter and both recovery functions work
 * on. Malformed templates and failed recoveries come back as an empty optional, so tests compare
 * against nullopt. The interface language is state shared between calls, so the test that changes
 * it also sets it again at the end.
 */
#include "i18n/format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "i18n/i18n.h"

namespace torvelle::i18n {
namespace {

// An expected value of nullopt means the template must be refused as a whole, with no partly
// filled text returned.
struct FormatCase {
  const char* name;
  const char* tpl;
  std::vector<FmtArg> args;
  std::optional<std::string> expected;
};

// Explicit indices leave the automatic counter alone: "{1} {0} {}" with a and b gives "b a a",
// since the bare placeholder still starts at 0. A bare placeholder takes the first unnamed
// argument even when a named one is listed before it. Width counts characters and includes the
// sign, so "{:05}" turns -42 into "-0042". Centring two characters in five puts one blank on the
// left and two on the right.
TEST(FormatTemplate, Cases) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const FormatCase cases[] = {
      {"plain text", "plain", {}, "plain"},
      {"next positional", "{} and {}", {"a", 2}, "a and 2"},
      {"indices do not move the counter", "{1} {0} {}", {"a", "b"}, "b a a"},
      {"named", "{name} has {n} items", {arg("name", "Ann"), arg("n", 3)}, "Ann has 3 items"},
      {"escaped braces", "{{literal}} {}}}", {5}, "{literal} 5}"},
      {"named after positional", "{} of {total}", {1, arg("total", 4)}, "1 of 4"},
      {"named used by position", "{0}/{1}", {7, arg("total", 9)}, "7/9"},
      {"named before positional", "{verb} {} tickets", {arg("verb", "Accepted"), 3}, "Accepted 3 tickets"},
      {"unused arguments are fine", "{b}", {arg("a", 1), arg("b", 2), 3}, "2"},
      {"empty format directive after colon", "{:}", {"x"}, "x"},
      {"string right", "[{:>5}]", {"ab"}, "[   ab]"},
      {"number left", "[{:<5}]", {42}, "[42   ]"},
      {"centre, extra on the right", "[{:^5}]", {"ab"}, "[ ab  ]"},
      {"strings default left", "[{:5}]", {"ab"}, "[ab   ]"},
      {"numbers default right", "[{:5}]", {42}, "[   42]"},
      {"fill", "[{:*>5}]", {7}, "[****7]"},
      {"multi-byte fill", "[{:·<4}]", {"x"}, "[x···]"},
      {"width counts characters, not bytes", "[{:>4}]", {"żó"}, "[  żó]"},
      {"wider text is not cut", "[{:>2}]", {"abcd"}, "[abcd]"},
      {"named with format directive", "[{name:>3}]", {arg("name", 7)}, "[  7]"},
      {"zero pad after the sign", "{:05}", {-42}, "-0042"},
      {"zero flag ignores alignment", "{:<05}", {42}, "00042"},
      {"zero flag does not pad strings with zeros", "[{:05}]", {"ab"}, "[ab   ]"},
      {"plus sign", "{:+} {:+}", {5, -5}, "+5 -5"},
      {"unsigned maximum", "{}", {18446744073709551615ull}, "18446744073709551615"},
      {"signed minimum", "{}", {std::numeric_limits<long long>::min()}, "-9223372036854775808"},
      {"precision on a float", "{:.1}", {3.14159}, "3.1"},
      {"precision pads decimals", "{:.3}", {1.0}, "1.000"},
      {"precision rounds", "{:.0} {:.2}", {2.7, 0.125001}, "3 0.13"},
      {"precision ignored for integers", "{:.2}", {5}, "5"},
      {"precision cuts strings by character", "{:.3}", {"żółw"}, "żół"},
      {"precision and width on a string", "[{:>6.2}]", {"abcdef"}, "[    ab]"},
      {"float shortest form without exponent", "{} {} {} {}", {8.0, 10.5, 0.1, 1e21},
       "8 10.5 0.1 1000000000000000000000"},
      {"small float", "{}", {1e-7}, "0.0000001"},
      {"negative zero", "{}", {-0.0}, "-0"},
      {"not a number and infinity", "{} {} {:+}", {nan, -inf, inf}, "NaN -inf +inf"},
      {"zero padded float", "{:08.2}", {-3.14159}, "-0003.14"},
      {"position index, named placeholder and format directive mixed", "{1:>3}|{x:.1}", {"a", "b", arg("x", 2.26)},
       "  b|2.3"},

      {"missing positional", "{} {}", {"a"}, std::nullopt},
      {"index out of range", "{2}", {"a", "b"}, std::nullopt},
      {"missing name", "{missing}", {arg("other", 1)}, std::nullopt},
      {"index with letters", "{0a}", {"a"}, std::nullopt},
      {"type letters are not supported", "{:x}", {255}, std::nullopt},
      {"width taken from an argument is not supported", "{:1$}", {1, 2}, std::nullopt},
      {"precision without digits", "{:.}", {1.0}, std::nullopt},
      {"absurd width", "{:99999999}", {1}, std::nullopt},
      {"ends inside a placeholder", "count: {0", {1}, std::nullopt},
      {"lone open brace at the end", "count {", {}, std::nullopt},
      {"lone close brace", "a } b", {}, std::nullopt},
      {"close brace after a placeholder", "{}}", {1}, std::nullopt},
  };
  for (const auto& c : cases) {
    // Comparing the optionals directly covers both outcomes: a refused template matches only
    // nullopt, and an empty string would not count as a refusal.
    auto got = format_template(c.tpl, FmtArgs(c.args));
    EXPECT_EQ(got, c.expected) << c.name << ": " << c.tpl;
  }
}

// The bare braces are the point here: both calls must compile and pick the overload that takes an
// argument list, with nothing in it.
TEST(FormatTemplate, InitializerListOverloadsAcceptNoArguments) {
  EXPECT_EQ(translate_format("no placeholders here", {}), "no placeholders here");
  // trf receives the Polish text first and the English one second, and takes no language argument,
  // so the choice has to be set before the call.
  set_ui_language(kEnglish);
  EXPECT_EQ(trf("brak", "none", {}), "none");
  // The setting outlasts this test, so Polish is selected again for whatever runs later in the
  // same process.
  set_ui_language(kPolish);
}

// There is one more segment than there are directives, with empty segments at the ends and between
// adjacent placeholders; "{}" gives two empty segments and one empty directive. Doubled braces are
// already reduced in the segments: of five opening braces, four become two literal ones and the
// fifth opens the placeholder.
TEST(SplitTemplate, SegmentsAndSpecs) {
  struct Case {
    const char* tpl;
    std::vector<std::string> segments;
    std::vector<std::string_view> fmt_specs;
  };
  const Case cases[] = {
      {"", {""}, {}},
      {"{}", {"", ""}, {""}},
      {"Unknown placeholder {{{{{name}}}}}. Available: {}.",
       {"Unknown placeholder {{", "}}. Available: ", "."},
       {"name", ""}},
      {"{0}{name:>5}x{:.1}", {"", "", "x", ""}, {"0", "name:>5", ":.1"}},
      // Everything up to the closing brace is the directive, an opening brace included.
      {"a{b{c}d", {"a", "d"}, {"b{c"}},
  };
  for (const auto& c : cases) {
    auto split = split_template(c.tpl);
    // A fatal check is needed because the lines below dereference the result. It leaves the test
    // at once, so later rows are not tried.
    ASSERT_TRUE(split) << c.tpl;
    EXPECT_EQ(split->segments, c.segments) << c.tpl;
    EXPECT_EQ(split->fmt_specs, c.fmt_specs) << c.tpl;
  }
}

TEST(PlaceholderTexts, SearchCutsAtTheFirstOccurrenceAndNeedsTheLiterals) {
  // Without pieces only the text is left: a placeholder ends where its following literal first
  // appears, which is why the recorded pieces are tried first.
  auto tpl = split_template("On {} {} wrote");
  ASSERT_TRUE(tpl);
  // After "On ", the first placeholder stops at the first space and yields "Mon,". The second runs
  // up to " wrote" and takes "5 May Ann", although the date was meant to be "Mon, 5 May".
  EXPECT_EQ(placeholder_texts_by_search(*tpl, "On Mon, 5 May Ann wrote"),
            (std::vector<std::string>{"Mon,", "5 May Ann"}));
  // These three fail on different literals: the opening "On " does not match, no space follows
  // "5May", and " wrote" never appears.
  EXPECT_EQ(placeholder_texts_by_search(*tpl, "In 5 May Ann wrote"), std::nullopt);
  EXPECT_EQ(placeholder_texts_by_search(*tpl, "On 5May"), std::nullopt);
  EXPECT_EQ(placeholder_texts_by_search(*tpl, "On 5 Ann said"), std::nullopt);
  auto adjacent = split_template("{}{}!");
  ASSERT_TRUE(adjacent);
  // The literal between the two placeholders is empty, so nothing shows where one text ends and
  // the next begins. The search gives up instead of guessing a split of "ab".
  EXPECT_EQ(placeholder_texts_by_search(*adjacent, "ab!"), std::nullopt);

  auto formatted = format_split(*tpl, std::vector<FmtArg>{"Mon, 5 May", "Ann"});
  ASSERT_TRUE(formatted);
  // The pieces recorded while formatting keep the boundaries, so the date comes back whole despite
  // its spaces, where the search above cut it short.
  EXPECT_EQ(placeholder_texts_by_pieces(*tpl, *formatted), (std::vector<std::string>{"Mon, 5 May", "Ann"}));
}

}  // namespace
}  // namespace torvelle::i18n
