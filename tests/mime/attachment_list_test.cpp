// The reader of a stored attachment list on good and malformed lists.
#include <optional>

#include <gtest/gtest.h>

#include "mime/attachment_list.h"

namespace torvelle::mime {
namespace {

// Reads one stored list and compares every field, then checks that malformed inputs are refused
// and that an empty array is not.
TEST(AttachmentsMetaJson, ReadsTheStoredListOrRefusesIt) {
  auto list = attachments_meta_json(
      R"([{"name":"a.pdf","size":10,"mime":"application/pdf","part":"2"},{"name":"b","size":0}])");
  ASSERT_TRUE(list) << error_debug(list.error());
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0], (Attachment{"a.pdf", 10, "application/pdf", "2"}));
  // A missing mime becomes an empty string, while a missing part stays nullopt.
  EXPECT_EQ((*list)[1], (Attachment{"b", 0, "", std::nullopt}));
  // Even the empty string is refused; "[]" is the way to store no attachments.
  for (const char* bad : {"", "{}", "not json", R"([{"size":1}])", R"([{"name":"a"}])", R"([{"name":"a","size":-1}])",
                          R"([1])"}) {
    EXPECT_FALSE(attachments_meta_json(bad)) << bad;
  }
  EXPECT_TRUE(attachments_meta_json("[]"));
}

}  // namespace
}  // namespace torvelle::mime
