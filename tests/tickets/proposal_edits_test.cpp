// The reader of the owner's edits to an AI proposal: objects and arrays that read, and the
// values it refuses with a message instead of guessing.
#include "tickets/proposal_edits.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace torvelle::tickets {
namespace {

TEST(ProposalEditsRead, ObjectsArraysAndRefusals) {
  struct Case {
    const char* text;
    bool ok;
    std::optional<std::int64_t> priority;
    std::optional<std::string> category;
    Change<std::int64_t>::State due;
  };
  using S = Change<std::int64_t>::State;
  // An array is read by position as priority, category and due: two elements leave due Absent,
  // while one or four are refused. An explicit null clears due, but for priority and category it
  // gives the same empty result as a missing key. Numbers must be written as integers, so 1e3 is
  // refused although it equals 1000, and 9223372036854775808 is one past the largest int64.
  const Case cases[] = {
      {R"({})", true, {}, {}, S::Absent},
      {R"({"priority":2,"category":"","due":null,"other":[1]})", true, 2, "", S::Cleared},
      {R"({"priority":null,"category":null,"due":1700000000})", true, {}, {}, S::Set},
      {R"([1,"Awaria"])", true, 1, "Awaria", S::Absent},
      {R"([null,null,null])", true, {}, {}, S::Cleared},
      {R"([1])", false, {}, {}, S::Absent},
      {R"([1,"a",2,3])", false, {}, {}, S::Absent},
      {R"({"priority":1.5})", false, {}, {}, S::Absent},
      {R"({"due":1e3})", false, {}, {}, S::Absent},
      {R"({"priority":9223372036854775808})", false, {}, {}, S::Absent},
      {R"({"category":3})", false, {}, {}, S::Absent},
      {R"({"priority":1,"priority":2})", false, {}, {}, S::Absent},
      {R"("high")", false, {}, {}, S::Absent},
  };
  for (const auto& c : cases) {
    auto e = proposal_edits_parse(c.text);
    ASSERT_EQ(e.ok(), c.ok) << c.text;
    // A refused row has no value to compare, so it only needs a message that is not empty; its
    // remaining expected fields are fillers.
    if (!e.ok()) {
      EXPECT_FALSE(error_display(e.error()).empty()) << c.text;
      continue;
    }
    EXPECT_EQ(e->priority, c.priority) << c.text;
    EXPECT_EQ(e->category, c.category) << c.text;
    EXPECT_EQ(e->due.state, c.due) << c.text;
  }
}

}  // namespace
}  // namespace torvelle::tickets
