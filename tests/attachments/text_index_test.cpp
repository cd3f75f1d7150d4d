// Attachment text indexing: which attachments of a message are extracted, the background task's
// store step (whole message or by name, the setting, a vanished or partial message, a task that
// got no answer), the offer of downloaded attachments, and the two setting commands.
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "attachment_text/indexing.h"
#include "attachment_text/search_settings.h"
#include "attachments/text_index.h"
#include "imap/imap_test_util.h"
#include "lib/tasks.h"
#include "store/sqlite.h"
#include "support/documents.h"
#include "sync/sync_fixture.h"

namespace torvelle::attachment_text {
namespace {

// One MIME part with its opening boundary line. The boundary b is fixed in message(), which also
// writes the closing line, so the result is only valid inside it.
std::string part(const std::string& headers, const std::string& body) {
  return "--b\r\n" + headers + "\r\n\r\n" + body + "\r\n";
}

// Builds a Base64 part with an encoder of its own. For "%PDF" the loop turns "%PD" into JVBE, and
// the byte F left over becomes Rg==, giving JVBERg==.
std::string b64_part(const std::string& type, const std::string& disposition, const std::string& bytes) {
  static const char* t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  // Takes full groups of three and leaves i at the first byte not yet encoded, so the branches
  // below see a remainder of one, two or none. The casts to unsigned char keep bytes above 0x7F
  // from being sign-extended into the other bits.
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8 | (unsigned char)bytes[i + 2];
    out += {t[v >> 18], t[(v >> 12) & 63], t[(v >> 6) & 63], t[v & 63]};
  }
  if (i + 1 == bytes.size()) {
    const unsigned v = (unsigned char)bytes[i] << 16;
    out += {t[v >> 18], t[(v >> 12) & 63], '=', '='};
  } else if (i + 2 == bytes.size()) {
    const unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8;
    out += {t[v >> 18], t[(v >> 12) & 63], t[(v >> 6) & 63], '='};
  }
  std::string headers = "Content-Type: " + type + "\r\nContent-Transfer-Encoding: base64";
  if (!disposition.empty()) headers += "\r\nContent-Disposition: " + disposition;
  return part(headers, out);
}

// Puts a plain text body before the given parts, so each message has a first part that is not an
// attachment and must not be listed as one.
std::string message(const std::vector<std::string>& parts) {
  std::string m = "From: a@example.com\r\nTo: b@example.com\r\nSubject: s\r\nMessage-ID: <m@x>\r\n"
                  "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n";
  m += part("Content-Type: text/plain", "body");
  for (const auto& p : parts) m += p;
  return m + "--b--\r\n";
}

// Checks the limit first and then the choice by name and type.
TEST(ExtractableAttachments, NamesKindsAndLimit) {
  std::vector<std::string> parts;
  for (int i = 1; i <= 12; ++i) {
    parts.push_back(b64_part("application/pdf", "attachment; filename=\"p" + std::to_string(i) + ".pdf\"", "%PDF"));
  }
  // Twelve PDFs go in and the first ten come out, in message order.
  auto items = extractable_attachments(message(parts));
  ASSERT_EQ(items.size(), 10u);
  EXPECT_EQ(items.front().name, "p1.pdf");
  EXPECT_EQ(items.back().name, "p10.pdf");

  items = extractable_attachments(message({
      b64_part("application/pdf", "attachment", "%PDF"),  // no name
      b64_part("application/octet-stream", "attachment; filename=\"Report.PDF\"", "%PDF"),
      b64_part("application/pdf", "attachment; filename=\"data.bin\"", "%PDF"),
      b64_part("image/png", "attachment; filename=\"x.png\"", "PNG"),
      part("Content-Type: text/plain; charset=iso-8859-2; name=\"notes.txt\"\r\nContent-Disposition: attachment\r\n"
           "Content-Transfer-Encoding: 8bit",
           "Za\xbf\xf3\xb3\xe6 g\xea\xb6l\xb1 ja\xbc\xf1"),
  }));
  // Three of the five remain. The PDF without a name and the picture are left out; Report.PDF
  // counts by its extension, in capitals and despite the general type, and data.bin by its type
  // despite the extension.
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].name, "Report.PDF");
  EXPECT_EQ(items[0].kind, mime::ExtractKind::Pdf);
  EXPECT_EQ(items[1].name, "data.bin");
  EXPECT_EQ(items[1].kind, mime::ExtractKind::Pdf);
  EXPECT_EQ(items[2].kind, mime::ExtractKind::Text);
  // The part was sent as ISO-8859-2 bytes, and the extracted data is already UTF-8.
  EXPECT_EQ(items[2].data, "Zażółć gęślą jaźń");
  EXPECT_TRUE(extractable_attachments("").empty());
}

TEST(IndexAttachmentTexts, ExtractsInOrderOrNothingWhenOff) {
  const std::string raw = message({b64_part("application/pdf", "attachment; filename=\"a.pdf\"", test::pdf_text("Alpha")),
                                   b64_part("text/plain", "attachment; filename=\"b.txt\"", "Beta")});
  const std::vector<AttachmentText> want = {{"a.pdf", "Alpha"}, {"b.txt", "Beta"}};
  EXPECT_EQ(index_attachment_texts(raw, true), want);
  EXPECT_TRUE(index_attachment_texts(raw, false).empty());
}

// One account, folder and message for each test. put() writes texts directly, as if indexed
// earlier, and texts() reads back what the code under test left.
class TextIndex : public test::EnglishUi {
 protected:
  void SetUp() override {
    EnglishUi::SetUp();
    db_.add_account(1);
    folder_ = db_.add_folder(1, "INBOX", "full", "inbox");
    id_ = db_.add_message(folder_, 1);
  }
  // Lists the rows as name=text in the order of their ids, so a text that was deleted and inserted
  // again moves to the end. The lock is released on return, before the test goes on using the
  // store.
  std::vector<std::string> texts() {
    std::vector<std::string> out;
    auto g = db_.lock();
    auto rows = store::query_all<std::tuple<std::string, std::string>>(
        g.conn(), "SELECT name, text FROM attachment_texts WHERE message_id = ?1 ORDER BY id", id_);
    for (const auto& [n, t] : *rows) out.push_back(n + "=" + t);
    return out;
  }
  void put(const std::string& name, const std::string& text) {
    auto g = db_.lock();
    // A failed ASSERT leaves only put(), not the test that called it.
    ASSERT_TRUE(store::execute(g.conn(), "INSERT INTO attachment_texts (message_id, name, text) VALUES (?1, ?2, ?3)",
                               id_, name, text)
                    .ok());
  }
  // The items are plain text, so the extracted text equals the bytes given and no real document is
  // needed.
  static std::vector<ExtractableAttachment> items(std::initializer_list<std::pair<const char*, const char*>> list) {
    std::vector<ExtractableAttachment> out;
    for (auto [n, t] : list) out.push_back({n, t, mime::ExtractKind::Text});
    return out;
  }
  sync::fixture::SyncDb db_;
  std::int64_t folder_ = 0, id_ = 0;
};

// The flag after the items chooses between replacing all texts of the message (true) and replacing
// only those of the same names (false).
TEST_F(TextIndex, WholeMessageReplacesAllTextsWhileTheBodyIsWhole) {
  put("old.pdf", "old");
  attachment_text_task(db_.store(), id_, items({{"a.txt", "A"}, {"b.txt", "B"}}), true, {});
  EXPECT_EQ(texts(), (std::vector<std::string>{"a.txt=A", "b.txt=B"}));
  db_.exec("UPDATE messages SET partial = 1");
  // A partial message refuses the whole-message form, so the earlier texts stay and c.txt isn't
  // added.
  attachment_text_task(db_.store(), id_, items({{"c.txt", "C"}}), true, {});
  EXPECT_EQ(texts(), (std::vector<std::string>{"a.txt=A", "b.txt=B"}));
  // By name the message only has to exist.
  attachment_text_task(db_.store(), id_, items({{"a.txt", "A2"}}), false, {});
  // a.txt now follows b.txt because its old row was removed and a new one inserted with a higher
  // id.
  EXPECT_EQ(texts(), (std::vector<std::string>{"b.txt=B", "a.txt=A2"}));
}

TEST_F(TextIndex, SettingOffGoneMessageAndNoAnswerStoreNothing) {
  put("keep.pdf", "kept");
  db_.exec("INSERT INTO settings (key, value) VALUES ('search.attachments', '0')");
  attachment_text_task(db_.store(), id_, items({{"a.txt", "A"}}), true, {});
  EXPECT_EQ(texts(), (std::vector<std::string>{"keep.pdf=kept"}));
  // Without a row the setting counts as on, so what follows isn't stopped by it.
  db_.exec("DELETE FROM settings");

  // A task stopped before its answer came (the profile was locked): no empty list replaces the
  // message's texts.
  std::stop_source stopped;
  // Stop is requested before the task starts, so it has no answer to store. This must stay
  // distinct from an answer without texts, which does clear the message.
  stopped.request_stop();
  attachment_text_task(db_.store(), id_, items({{"a.txt", "A"}}), true, stopped.get_token());
  EXPECT_EQ(texts(), (std::vector<std::string>{"keep.pdf=kept"}));
  // A batch in which nothing gave text is an answer: the whole message then has no texts.
  attachment_text_task(db_.store(), id_, {{"x.pdf", "not a pdf", mime::ExtractKind::Pdf}}, true, {});
  EXPECT_TRUE(texts().empty());

  attachment_text_task(db_.store(), id_ + 99, items({{"a.txt", "A"}}), false, {});
  EXPECT_TRUE(texts().empty());
}

// Offers downloaded attachments by name: one already indexed, one name twice and one picture that
// gives no text.
TEST_F(TextIndex, FetchedAttachmentsSkipIndexedNamesAndRespectTheSetting) {
  put("seen.txt", "old");
  std::vector<attachments::FetchedAttachment> fetched = {
      {{"seen.txt", 3, "text/plain", {}}, "new"},
      {{"scan.txt", 3, "text/plain", {}}, "first"},
      {{"scan.txt", 3, "text/plain", {}}, "second"},
      {{"photo.png", 3, "image/png", {}}, "png"},
  };
  attachments::index_fetched_attachments(db_.store(), id_, fetched);
  // Indexing runs in the background, so the test polls, for about 5 seconds at most (500 × 10 ms),
  // until the second text appears.
  for (int i = 0; i < 500 && texts().size() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The indexed seen.txt keeps its old text, and of the two scan.txt only the first is taken.
  EXPECT_EQ(texts(), (std::vector<std::string>{"seen.txt=old", "scan.txt=first"}));

  db_.exec("INSERT INTO settings (key, value) VALUES ('search.attachments', '0')");
  // With the setting off no task may be started at all, so the number of running tasks is compared
  // instead of waiting for a text that never comes.
  const auto running = profile_task_registry().running();
  attachments::index_fetched_attachments(db_.store(), id_, {{{"other.txt", 3, "text/plain", {}}, "x"}});
  EXPECT_EQ(profile_task_registry().running(), running);
}

TEST_F(TextIndex, SearchSettingCommands) {
  auto got = attachment_text::attachment_search_get(db_.store());
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->dump(), R"({"enabled":true,"indexed":0})");
  put("a.pdf", "text");
  ASSERT_TRUE(attachment_text::attachment_search_set(db_.store(), false).ok());
  // Switching the search off keeps the texts already indexed: the count stays at 1, and switching
  // it on again finds them.
  EXPECT_EQ(attachment_text::attachment_search_get(db_.store())->dump(), R"({"enabled":false,"indexed":1})");
  ASSERT_TRUE(attachment_text::attachment_search_set(db_.store(), true).ok());
  // Switching on writes "1" and doesn't go back to the missing row, though both read as enabled.
  EXPECT_EQ(db_.text("SELECT value FROM settings WHERE key = 'search.attachments'"), "1");
  EXPECT_EQ(attachment_text::attachment_search_get(db_.store())->dump(), R"({"enabled":true,"indexed":1})");
  db_.lock_profile();
  EXPECT_EQ(attachment_text::attachment_search_get(db_.store()).error().text(), "profile is locked");
  EXPECT_EQ(attachment_text::attachment_search_set(db_.store(), true).error().text(), "profile is locked");
  db_.unlock_profile();
}

}  // namespace
}  // namespace torvelle::attachment_text
