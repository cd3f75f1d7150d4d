// Reading a state-sync record's references.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "lib/sync_refs.h"

namespace torvelle {
namespace {

std::vector<std::string> refs(const char* json, std::string_view kind = "t", std::size_t limit = 50) {
  return read_sync_refs(Json::parse(json), kind, limit);
}

TEST(SyncRefs, TicketReferencesAreNormalisedMessageIds) {
  using V = std::vector<std::string>;
  EXPECT_EQ(refs("[]"), V{});
  // Blanks and runs of angle brackets are stripped from both ends, so " < abc > " gives abc, while
  // a bracket inside stays, as in a<b. Entries left empty and entries that are not text are
  // skipped.
  EXPECT_EQ(refs(R"(["<abc>", "<<abc>>", " < abc > ", "abc", "<>", "   ", 5, null, "a<b>", "<a>b"])"),
            (V{"abc", "abc", "abc", "abc", "a<b", "a>b"}));
  // Trimming comes first and saves "\nabc\n"; a control character still there afterwards drops the
  // entry.
  EXPECT_EQ(refs(R"(["a\nb", "\nabc\n", "x\u007f", "\u0085abc"])"), (V{"abc", "abc"}));
  // Kind "c" takes the text as it stands, even a lone blank.
  EXPECT_EQ(refs(R"([" abc ", "<abc>", " "])", "c"), (V{" abc ", "<abc>", " "}));
  EXPECT_EQ(refs(R"(["\u0085abc"])", "c"), V{});
}

TEST(SyncRefs, LengthsAndLimit) {
  const std::string b600(600, 'a');
  std::string two;
  // Each letter takes two bytes, so 300 of them fill the 600-byte limit exactly and one more
  // exceeds it.
  for (int i = 0; i < 300; ++i) two += "\xC4\x85";
  auto j = nlohmann::json::array({b600, b600 + "a", two, two + "\xC4\x85"});
  EXPECT_EQ(read_sync_refs(Json::parse(j.dump()), "t", 50).size(), 2u);
  nlohmann::json many = nlohmann::json::array();
  // The ten numbers are skipped without using up the limit.
  for (int i = 0; i < 10; ++i) many.push_back(i);
  for (int i = 0; i < 60; ++i) many.push_back("id" + std::to_string(i));
  auto got = read_sync_refs(Json::parse(many.dump()), "t", 50);
  ASSERT_EQ(got.size(), 50u);
  EXPECT_EQ(got.back(), "id49");
  EXPECT_EQ(refs(R"(["x","x"])").size(), 2u);
}

}  // namespace
}  // namespace torvelle
