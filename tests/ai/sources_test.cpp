// Citation labels left in a model's reply, and the cited sources.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "ai/sources/sources.h"
#include "lib/json.h"

namespace torvelle::ai {
namespace {

// A removed label takes the space in front of it along, so "Done [S1] [S2]." closes up to "Done.",
// while a tab in front stays. Brackets count as a label only when S-numbers fill them completely:
// "[S]", "[S1,]" and "[see S1]" are left as typed.
TEST(ReplyCitations, Strip) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"The price is 10 zł [S1].", "The price is 10 zł."},
      {"Done [S1] [S2].", "Done."},
      {"See [S1, S2,S3] here", "See here"},
      {"See [ S1 ] here", "See here"},
      {"lower [s2] and zeros [S007]", "lower and zeros"},
      {"empty [] stays", "empty [] stays"},
      {"bare [S] stays", "bare [S] stays"},
      {"trailing comma [S1,] stays", "trailing comma [S1,] stays"},
      {"text [see S1] stays", "text [see S1] stays"},
      {"open [S1 never closed", "open [S1 never closed"},
      {"nested [a [S2] b]", "nested [a b]"},
      {"tab\t[S1]", "tab\t"},
      {"<p>Hello [S3]</p>", "<p>Hello</p>"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(reply_citations_strip(c.in), c.out) << c.in;
}

TEST(ReplyCitations, CitedSources) {
  std::vector<ReplySource> offered;
  for (std::uint64_t n = 1; n <= 3; ++n) offered.push_back({n, "knowledge", static_cast<std::int64_t>(n * 10), "t", "x", "", {}, false, false});
  // No offered source has the number 9, so it is dropped without an error and three cited numbers
  // give two sources.
  auto kept = reply_sources_cited(offered, {1, 3, 9});
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].n, 1u);
  EXPECT_EQ(kept[1].n, 3u);
  EXPECT_TRUE(reply_sources_cited(offered, {}).empty());
  // The dump is compared as text, which pins the key order too, and an unset date must appear as
  // null instead of being left out.
  EXPECT_EQ(reply_source_json(offered[0]).dump(),
            R"({"n":1,"kind":"knowledge","id":10,"title":"t","text":"x","question":"","date":null,)"
            R"("sameClient":false,"sameCompany":false})");
}

}  // namespace
}  // namespace torvelle::ai
