// The stored send input: strict reading (duplicates, missing keys, wrong types, trailing text),
// defaults, the fixed twelve-key writing; and the small readers the outbox shares (undo delay,
// address fields, content types, the receipt header).
#include "outbox/send_input.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "i18n/i18n.h"
#include "mime/header_words.h"
#include "outbox/outbox_items.h"
#include "outbox/prepare.h"
#include "outbox/worker.h"

namespace torvelle::outbox {
namespace {

// Carries the tests that compare error texts; the other suites here check no translated text and
// set no language.
class English : public ::testing::Test {
 protected:
  void SetUp() override { i18n::set_ui_language(i18n::kEnglish); }
  void TearDown() override { i18n::set_ui_language(i18n::kPolish); }
};

using SendInputRead = English;

TEST_F(SendInputRead, TheFourRequiredKeysReadWithDefaultsAndWriteAllTwelveInOrder) {
  auto in = send_input_from_json(R"( {"accountId":3,"to":"a@b.pl","subject":"S","html":"<p>x</p>"} )");
  ASSERT_TRUE(in) << error_display(in.error());
  EXPECT_EQ(in->cc, "");
  EXPECT_TRUE(in->attachments.empty());
  EXPECT_FALSE(in->replaces_draft);
  EXPECT_FALSE(in->request_receipt);
  auto text = send_input_to_json(*in);
  ASSERT_TRUE(text);
  // Absent optional values are written as null, and null reads back as absent, so the second
  // reading equals the first.
  EXPECT_EQ(*text, R"({"accountId":3,"to":"a@b.pl","cc":"","bcc":"","subject":"S","html":"<p>x</p>","attachments":[],)"
                   R"("replyToMessageId":null,"ticketId":null,"forwardedMessageId":null,"replacesDraft":null,)"
                   R"("requestReceipt":false})");
  auto again = send_input_from_json(*text);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *in);
}

TEST_F(SendInputRead, RefusalsNameTheFaultAfterTheDamagedPrefix) {
  // The four required keys without braces, so a case can add its own key before closing the
  // object.
  const std::string base = R"("accountId":1,"to":"a@b.pl","subject":"S","html":"h")";
  // Unknown keys are skipped, even nested ones. Null passes for an optional id but not for cc; a
  // repeated key is refused rather than letting the last one win. 18446744073709551615 is 2^64 -
  // 1, above the largest signed 64-bit number.
  struct Case {
    std::string text;
    bool ok;
  } cases[] = {
      {"{" + base + R"(,"extra":[{"a":[1,{"b":null}]}]})", true},
      {"{" + base + R"(,"cc":null})", false},
      {"{" + base + R"(,"replyToMessageId":null})", true},
      {"{" + base + R"(,"subject":"again"})", false},
      {R"({"accountId":1,"to":"a","subject":"S"})", false},
      {"{" + base + "} {}", false},
      {"{" + base + R"(,"accountId":1.5})", false},
      {"{" + base + R"(,"attachments":["a",1]})", false},
      {"{" + base + R"(,"requestReceipt":"yes"})", false},
      {"{" + base + R"(,"ticketId":18446744073709551615})", false},
  };
  for (const auto& c : cases) {
    auto in = send_input_from_json(c.text);
    EXPECT_EQ(in.ok(), c.ok) << c.text;
    if (!in) {
      EXPECT_EQ(error_display(in.error()).rfind("damaged message in the queue: ", 0), 0u) << c.text;
    }
  }
}

TEST_F(SendInputRead, TheDraftReferenceReadsByTheSameRules) {
  // Left open after the colon: a case supplies the draft object and the outer closing brace.
  const std::string base = R"({"accountId":1,"to":"a","subject":"S","html":"h","replacesDraft":)";
  auto empty = send_input_from_json(base + "{}}");
  ASSERT_TRUE(empty);
  // An empty object still counts as a reference, with default fields; a missing key leaves
  // replaces_draft unset.
  ASSERT_TRUE(empty->replaces_draft);
  EXPECT_EQ(*empty->replaces_draft, DraftRef{});
  auto seven = send_input_from_json(base + R"({"id":7,"key":null,"x":[1]}})");
  ASSERT_TRUE(seven);
  EXPECT_EQ(*seven->replaces_draft, (DraftRef{7, std::nullopt}));
  EXPECT_FALSE(send_input_from_json(base + R"({"id":1,"id":2}})"));
  auto text = send_input_to_json(*seven);
  ASSERT_TRUE(text);
  EXPECT_NE(text->find(R"("replacesDraft":{"id":7,"key":null})"), std::string::npos);
}

// Text that is not an offered delay becomes 10. “7” is a number but not offered, “ 5” fails on its
// leading space while “+5” reads as 5, and 0 is a real choice that stays 0.
TEST(UndoSeconds, OnlyTheFiveValuesSurvive) {
  struct Case {
    std::optional<std::string> text;
    std::int64_t want;
  } cases[] = {{std::nullopt, 10}, {"15", 10}, {"abc", 10}, {"45", 10}, {" 5", 10}, {"+5", 5},
               {"0", 0},           {"30", 30}, {"-5", 10},  {"7", 10},  {"20", 20}, {"", 10}};
  for (const auto& c : cases) EXPECT_EQ(undo_seconds_normalise(c.text), c.want) << c.text.value_or("(none)");
}

TEST(AddressFields, SplitsOutsideQuotesAndAngles) {
  EXPECT_EQ(mime::split_address_field("a@x.pl; ;b@y.pl "), (std::vector<std::string>{"a@x.pl", "b@y.pl"}));
  EXPECT_EQ(mime::split_address_field(R"("Kowal, Jan" <j@x.pl>, k@y.pl)"),
            (std::vector<std::string>{R"("Kowal, Jan" <j@x.pl>)", "k@y.pl"}));
  // The escaped quote does not end the quoted name; if it did, the comma after b would split the
  // entry.
  EXPECT_EQ(mime::split_address_field(R"("a\"b, c" <j@x.pl>)"), (std::vector<std::string>{R"("a\"b, c" <j@x.pl>)"}));
  EXPECT_EQ(mime::split_address_field("<a,b@x.pl>"), (std::vector<std::string>{"<a,b@x.pl>"}));
}

TEST_F(SendInputRead, AnInvalidEntryIsNamedWithItsLabel) {
  auto r = parse_address_list("DW", " Jan <j@x.pl ");
  ASSERT_FALSE(r);
  EXPECT_EQ(error_display(r.error()), "field “DW”: invalid address “Jan <j@x.pl”");
}

// The last dot decides, so a.tar.gz is gzip. No dot, or nothing after it, gives the general binary
// type.
TEST(ContentTypes, ByTheLastExtensionInAnyCase) {
  EXPECT_EQ(content_type_for_name("Umowa.PDF"), "application/pdf");
  EXPECT_EQ(content_type_for_name("a.tar.gz"), "application/gzip");
  EXPECT_EQ(content_type_for_name("README"), "application/octet-stream");
  EXPECT_EQ(content_type_for_name("x."), "application/octet-stream");
  EXPECT_EQ(content_type_for_name("list.docx"),
            "application/vnd.openxmlformats-officedocument.wordprocessingml.document");
}

TEST(ReceiptHeader, ALineBreakInTheNameNeverMakesASecondHeader) {
  // CR and LF each turn into a space, hence the two spaces after Jan: the Bcc text stays inside
  // the name. The new header goes in front of the existing ones.
  std::string raw = receipt_header_add("From: x\r\n\r\nbody", "Jan\r\nBcc: victim@example.com", "j@x.pl");
  EXPECT_EQ(raw.rfind("Disposition-Notification-To: Jan  Bcc: victim@example.com <j@x.pl>\r\nFrom: x\r\n", 0), 0u)
      << raw;
  EXPECT_EQ(receipt_header_add("R", "  ", "j@x.pl"), "Disposition-Notification-To: <j@x.pl>\r\nR");
}

}  // namespace
}  // namespace torvelle::outbox

namespace torvelle::outbox {
namespace {

TEST(FolderCleanUp, OnlyOldNumberedFoldersWithoutARowGo) {
  namespace fs = std::filesystem;
  // The process id keeps parallel runs apart; the removal below clears what an earlier process
  // with the same id may have left.
  const fs::path root = fs::temp_directory_path() / ("torvelle-clean-" + std::to_string(::getpid()));
  fs::remove_all(root);
  const auto now = fs::file_time_type::clock::now();
  // A folder goes when its name starts with a number, that number has no row, and it is old
  // enough: 25 hours is, 1 hour is not. “+20” and “21.part” go as numbered folders; “tmp” and a
  // number beyond 64 bits stay even after 100 hours.
  struct Case {
    const char* name;
    std::chrono::hours age;
    bool kept;
  } cases[] = {
      {"17", std::chrono::hours(25), true},   // its row exists
      {"18", std::chrono::hours(25), false},  // no row, old
      {"19", std::chrono::hours(1), true},    // no row, recent
      {"tmp", std::chrono::hours(100), true},
      {"99999999999999999999", std::chrono::hours(100), true},  // beyond 64 bits
      {"+20", std::chrono::hours(30), false},
      {"21.part", std::chrono::hours(30), false},
      {"22", std::chrono::hours(-2), true},  // written in the future
  };
  for (const auto& c : cases) {
    fs::create_directories(root / c.name / "0");
    // Set after the subfolder is made, since creating an entry updates the parent's modification
    // time and would make the folder look new.
    fs::last_write_time(root / c.name, now - c.age);
  }
  outbox_folders_clean(root, {17}, now);
  for (const auto& c : cases) EXPECT_EQ(fs::exists(root / c.name), c.kept) << c.name;
  fs::remove_all(root);
}

}  // namespace
}  // namespace torvelle::outbox
