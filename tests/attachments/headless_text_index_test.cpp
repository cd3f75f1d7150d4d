// Attachment text end to end: torvelle-headless against Dovecot. A message with twelve PDFs gets
// ten texts at sync and a match in the full-text index; previewing the eleventh adds its row; a
// text attachment in ISO-8859-2 keeps its Polish letters; with indexing off a new message gets
// no texts while the stored ones stay.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "lib/base64.h"
#include "store/sqlite.h"
#include "store/store.h"
#include "support/documents.h"
#include "support/dovecot.h"
#include "support/headless_account.h"
#include "support/temp_dir.h"
#include "sync/headless_driver.h"

namespace torvelle::attachments {
namespace {

namespace fs = std::filesystem;
using torvelle::test::DovecotServer;

// Wraps the base64 at 76 characters and ends each line in CRLF, so parts can be joined directly.
// Each header passed in needs its own CRLF because the encoding header follows at once.
std::string b64_part(const std::string& headers, const std::string& bytes) {
  std::string b = base64_encode(bytes), lines;
  for (std::size_t i = 0; i < b.size(); i += 76) lines += b.substr(i, 76) + "\r\n";
  return "--b\r\n" + headers + "Content-Transfer-Encoding: base64\r\n\r\n" + lines;
}

// `parts` is zero or more complete parts, each opening with "--b" and ending in CRLF. The short
// text part before them makes the message body and is not an attachment.
std::string index_message(const std::string& subject, const std::string& parts) {
  return "From: Klient <klient@example.org>\r\nTo: biuro@example.com\r\nSubject: " + subject +
         "\r\nDate: Mon, 01 Jan 2024 10:00:00 +0000\r\nMessage-ID: <" + subject +
         "@example.org>\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
         "--b\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nW załączeniu.\r\n" +
         parts + "--b--\r\n";
}

// File numbers start at 1 while attachment indexes start at 0, so f11.pdf is index 10. Each PDF
// contains its number and the shared word, such as "Faktura 3 zeppelin", so one search can find
// them all and one text can still be told from another.
std::string pdfs(int count, const std::string& word) {
  std::string out;
  for (int i = 1; i <= count; ++i) {
    out += b64_part("Content-Type: application/pdf\r\nContent-Disposition: attachment; filename=\"f" +
                        std::to_string(i) + ".pdf\"\r\n",
                    test::pdf_text("Faktura " + std::to_string(i) + " " + word));
  }
  return out;
}

TEST(HeadlessAttachmentText, SyncPreviewCharsetsAndTheSetting) {
  if (!fs::exists(sync::headless::binary())) GTEST_SKIP() << "torvelle-headless is not built";
  DovecotServer server;
  // The letters are raw ISO-8859-2 bytes sent as 8bit, for example \xb3 for ł, and are not valid
  // UTF-8, so the stored text is right only if the declared charset is used. A hex escape swallows
  // every hex digit after it, so keep the characters a-f and 0-9 from directly following one.
  const std::string polish = index_message(
      "polish", "--b\r\nContent-Type: text/plain; charset=iso-8859-2; name=\"notatka.txt\"\r\nContent-Disposition: "
                "attachment\r\nContent-Transfer-Encoding: 8bit\r\n\r\nZa\xbf\xf3\xb3\xe6 g\xea\xb6l\xb1 ja\xbc\xf1\r\n");
  ASSERT_TRUE(server.append_messages("INBOX", {index_message("twelve", pdfs(12, "zeppelin")), polish}).ok());

  torvelle::test::TempDir data("torvelle-headless-attachment-text");
  sync::headless::Child child(data.path());
  child.mark();
  const Json account = test::plain_account_input(server);
  ASSERT_TRUE(child.call(1, "account_add", {{"input", account}}));
  ASSERT_TRUE(child.wait_mail_changed(3));

  auto db = store::open_store(data.path() / "quillmar.db");
  ASSERT_TRUE(db.ok());
  // A failed query gives -1, which matches no expected count and keeps the polling loop below
  // waiting.
  auto number = [&](const std::string& sql) {
    auto r = store::query_one<std::int64_t>(*db, sql);
    return r.ok() ? *r : -1;
  };
  const auto twelve = number("SELECT id FROM messages WHERE subject = 'twelve'");
  // A shared tail for several queries: it starts with a space to follow the column list and ends
  // in a WHERE clause that can be extended with AND.
  const std::string of_twelve = " FROM attachment_texts WHERE message_id = " + std::to_string(twelve);
  EXPECT_EQ(number("SELECT count(*)" + of_twelve), 10);
  // f11.pdf is the first file beyond the ten, so it must have no row yet; otherwise the preview
  // step below would prove nothing.
  EXPECT_EQ(number("SELECT count(*)" + of_twelve + " AND name = 'f11.pdf'"), 0);
  EXPECT_EQ(number("SELECT count(*) FROM attachment_index WHERE attachment_index MATCH 'zeppelin'"), 10);
  auto text = store::query_one<std::string>(*db, "SELECT text" + of_twelve + " AND name = 'f3.pdf'");
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text, "Faktura 3 zeppelin");
  auto notes = store::query_one<std::string>(*db, "SELECT text FROM attachment_texts WHERE name = 'notatka.txt'");
  ASSERT_TRUE(notes.ok());
  EXPECT_EQ(*notes, "Zażółć gęślą jaźń");

  // The eleventh PDF gets its text once it has been downloaded.
  auto preview = child.call(2, "attachment_preview", {{"messageId", twelve}, {"index", 10}});
  ASSERT_TRUE(preview && preview->contains("bytes")) << (preview ? preview->dump() : "no answer");
  // The row may appear after the preview has been answered, so the test polls for up to 1000 × 20
  // ms, about 20 seconds. Running out of time is not an error here; the check after the loop
  // catches it.
  for (int i = 0; i < 1000 && number("SELECT count(*)" + of_twelve) < 11; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(number("SELECT count(*)" + of_twelve + " AND name = 'f11.pdf'"), 1);

  // Indexing off: a new message keeps no texts, the stored ones stay.
  auto off = child.call(3, "attachment_search_set", {{"enabled", false}});
  ASSERT_TRUE(off && off->contains("ok")) << (off ? off->dump() : "no answer");
  ASSERT_TRUE(server.append_messages("INBOX", {index_message("later", pdfs(2, "later"))}).ok());
  child.mark();
  ASSERT_TRUE(child.call(4, "sync_now"));
  ASSERT_TRUE(child.wait_mail_changed(2));
  // Proves that the message arrived; without it the zero texts below could simply mean that
  // nothing was synced.
  EXPECT_EQ(number("SELECT count(*) FROM messages WHERE subject = 'later'"), 1);
  EXPECT_EQ(number("SELECT count(*) FROM attachment_texts t JOIN messages m ON m.id = t.message_id "
                   "WHERE m.subject = 'later'"),
            0);
  auto got = child.call(5, "attachment_search_get");
  ASSERT_TRUE(got);
  // 12 is the ten texts from sync, f11.pdf from the preview and notatka.txt. Switching indexing
  // off removed none of them.
  EXPECT_EQ((*got)["ok"].dump(), R"({"enabled":false,"indexed":12})");
  auto [status, usage] = child.finish();
  (void)usage;
  // WEXITSTATUS means something only after a normal exit, so WIFEXITED is tested first; a child
  // killed by a signal fails here too.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace torvelle::attachments
