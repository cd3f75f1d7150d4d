// The attachment texts of a batch: the documents of several messages go through one extraction
// child, and each text comes back to the message it came from, also when two messages carry
// documents of the same name or a document gives no text. Batches waiting for a core slot at the
// same time share their child.
#include "sync/batch_texts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <latch>
#include <sstream>
#include <thread>
#include <utility>

#include "imap/imap_folders.h"
#include "imap/imap_session.h"
#include "lib/base64.h"
#include "support/documents.h"
#include "support/dovecot.h"
#include "support/temp_dir.h"
#include "sync/batch_pipeline.h"
#include "sync/body_loader.h"
#include "sync/fetch_new.h"
#include "sync_fixture.h"

namespace torvelle::sync {
namespace {

namespace fs = std::filesystem;
using attachment_text::AttachmentText;

const fs::path kExtract = fs::path(TORVELLE_BINARY_DIR) / "torvelle-extract";

struct Document {
  std::string name;
  std::string type;
  std::string bytes;
};

std::string with_documents(const std::string& subject, const std::vector<Document>& documents) {
  std::string out = "From: a@example.org\r\nTo: b@example.org\r\nSubject: " + subject + "\r\nMessage-ID: <" + subject +
                    "@example.org>\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
                    "--b\r\nContent-Type: text/plain\r\n\r\nIn the attachments.\r\n";
  for (const auto& d : documents) {
    out += "--b\r\nContent-Type: " + d.type + "; name=\"" + d.name + "\"\r\nContent-Disposition: attachment; filename=\"" +
           d.name + "\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" + base64_encode(d.bytes) + "\r\n";
  }
  return out + "--b--\r\n";
}

constexpr const char* kPdf = "application/pdf";
constexpr const char* kDocx = "application/vnd.openxmlformats-officedocument.wordprocessingml.document";

// Documents named alike in different messages, one that gives no text before one that does, a
// plain text one, and messages with none.
std::vector<std::string> batch_sources() {
  return {
      with_documents("m0", {{"a.pdf", kPdf, test::pdf_text("Alpha")}, {"notes.txt", "text/plain", "first notes"}}),
      with_documents("m1", {}),
      with_documents("m2", {{"a.pdf", kPdf, test::pdf_text("Bravo")}}),
      with_documents("m3", {{"broken.pdf", kPdf, "%PDF-1.4 nothing"},
                            {"c.docx", kDocx, test::docx("<w:p><w:r><w:t>Charlie</w:t></w:r></w:p>")}}),
  };
}

std::size_t lines_in(const fs::path& p) {
  std::ifstream in(p);
  return static_cast<std::size_t>(std::count(std::istreambuf_iterator<char>(in), {}, '\n'));
}

TEST(BatchAttachmentTexts, OneChildServesTheBatchAndEachMessageGetsItsOwnTexts) {
  const auto sources = batch_sources();
  std::vector<const std::string*> in = {&sources[0], nullptr, &sources[1], &sources[2], &sources[3]};

  test::TempDir dir;
  const fs::path starts = dir / "starts";
  const fs::path counting = dir / "extract";
  {
    std::ofstream s(counting);
    s << "#!/bin/sh\necho x >> " << starts.string() << "\nexec " << kExtract.string() << " \"$@\"\n";
  }
  fs::permissions(counting, fs::perms::owner_all);
  attachment_text::set_default_extractor_executable(counting);
  const auto off = batch_attachment_texts(in, false);
  const auto got = batch_attachment_texts(in, true);
  attachment_text::set_default_extractor_executable(kExtract);

  EXPECT_EQ(off, std::vector<std::vector<AttachmentText>>(in.size()));
  EXPECT_EQ(lines_in(starts), 1u);  // extraction off started none
  ASSERT_EQ(got.size(), in.size());
  EXPECT_EQ(got[0].size(), 2u);
  if (!got[0].empty()) {
    EXPECT_EQ(got[0][0], (AttachmentText{"a.pdf", "Alpha"}));
  }
  EXPECT_TRUE(got[1].empty());
  EXPECT_TRUE(got[2].empty());
  EXPECT_EQ(got[3], (std::vector<AttachmentText>{{"a.pdf", "Bravo"}}));
  EXPECT_EQ(got[4], (std::vector<AttachmentText>{{"c.docx", "Charlie"}}));
  // The same as a call per message gives.
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i]) {
      EXPECT_EQ(got[i], attachment_text::index_attachment_texts(*in[i], true)) << i;
    }
  }
}

// While every core slot is busy, the batches that come for one wait together and then go through
// a single child; each gets the texts of its own messages, as a call per message gives them.
TEST(BatchAttachmentTexts, BatchesWaitingForASlotShareOneChild) {
  const auto sources = batch_sources();
  const std::vector<std::vector<const std::string*>> batches = {
      {&sources[0], &sources[1]}, {&sources[2], nullptr}, {&sources[3], &sources[0]}};

  test::TempDir dir;
  const fs::path starts = dir / "starts";
  const fs::path counting = dir / "extract";
  {
    std::ofstream s(counting);
    s << "#!/bin/sh\necho x >> " << starts.string() << "\nexec " << kExtract.string() << " \"$@\"\n";
  }
  fs::permissions(counting, fs::perms::owner_all);
  attachment_text::set_default_extractor_executable(counting);

  const std::size_t slots = core_slot_count();
  std::latch inside(static_cast<std::ptrdiff_t>(slots));
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::vector<std::thread> holders;
  for (std::size_t k = 0; k < slots; ++k) {
    holders.emplace_back([&] {
      core_slot_run([&] {
        inside.count_down();
        released.wait();
        return 0;
      });
    });
  }
  inside.wait();
  std::vector<std::vector<std::vector<AttachmentText>>> got(batches.size());
  std::vector<std::thread> workers;
  for (std::size_t b = 0; b < batches.size(); ++b) {
    workers.emplace_back([&, b] { got[b] = batch_attachment_texts(batches[b], true); });
  }
  // A round that never forms fails the test instead of hanging it.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (batch_texts_waiting() < batches.size() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
  EXPECT_EQ(batch_texts_waiting(), batches.size());
  release.set_value();
  for (auto& t : holders) t.join();
  for (auto& t : workers) t.join();
  attachment_text::set_default_extractor_executable(kExtract);

  EXPECT_EQ(lines_in(starts), 1u);
  for (std::size_t b = 0; b < batches.size(); ++b) {
    ASSERT_EQ(got[b].size(), batches[b].size()) << b;
    for (std::size_t i = 0; i < batches[b].size(); ++i) {
      const auto want = batches[b][i] ? attachment_text::index_attachment_texts(*batches[b][i], true)
                                      : std::vector<AttachmentText>();
      EXPECT_EQ(got[b][i], want) << "batch " << b << ", message " << i;
    }
  }
  EXPECT_FALSE(got[2][0].empty());  // the docx of m3 came back to the third batch
}

// While a fetch keeps the children, the rounds one after another go through the one child the
// first started, each batch still getting its own texts; once the keeper ends, so does the child,
// and a round without a keeper starts a child of its own that ends with it.
TEST(BatchAttachmentTexts, KeptChildServesLaterRoundsUntilTheKeeperEnds) {
  const auto sources = batch_sources();
  const std::vector<const std::string*> first = {&sources[0], &sources[1]};
  const std::vector<const std::string*> second = {&sources[3], &sources[2]};

  test::TempDir dir;
  const fs::path starts = dir / "starts";
  const fs::path counting = dir / "extract";
  {
    std::ofstream s(counting);
    s << "#!/bin/sh\necho x >> " << starts.string() << "\nexec " << kExtract.string() << " \"$@\"\n";
  }
  fs::permissions(counting, fs::perms::owner_all);
  attachment_text::set_default_extractor_executable(counting);
  std::vector<std::vector<AttachmentText>> got_first, got_second;
  std::size_t kept_while_held = 0;
  {
    const KeptExtractionChildren kept;
    got_first = batch_attachment_texts(first, true);
    got_second = batch_attachment_texts(second, true);
    kept_while_held = batch_texts_kept_children();
  }
  const std::size_t kept_after = batch_texts_kept_children();
  const auto alone = batch_attachment_texts(first, true);
  attachment_text::set_default_extractor_executable(kExtract);

  EXPECT_EQ(kept_while_held, 1u);
  EXPECT_EQ(kept_after, 0u);
  EXPECT_EQ(lines_in(starts), 2u);  // one for both kept rounds, one for the round alone
  EXPECT_EQ(alone, got_first);
  ASSERT_EQ(got_first.size(), first.size());
  ASSERT_EQ(got_second.size(), second.size());
  for (std::size_t i = 0; i < first.size(); ++i) {
    EXPECT_EQ(got_first[i], attachment_text::index_attachment_texts(*first[i], true)) << i;
    EXPECT_EQ(got_second[i], attachment_text::index_attachment_texts(*second[i], true)) << i;
  }
  EXPECT_EQ(got_second[0], (std::vector<AttachmentText>{{"c.docx", "Charlie"}}));
}

// Through the sync's batch: every message's texts are stored under that message.
TEST(BatchAttachmentTexts, FetchedBatchStoresEachTextUnderItsMessage) {
  auto& server = test::shared_dovecot();
  fixture::SyncDb db;
  db.add_account(1, 120, server.imap_port(), server.user());
  ASSERT_TRUE(server.create_mailbox("Docs").ok());
  auto uids = server.append_messages("Docs", batch_sources());
  ASSERT_TRUE(uids.ok());
  auto s = imap::imap_connect(imap::ImapSettings{"127.0.0.1", server.imap_port(), "none", server.user()},
                              server.password(), 1);
  ASSERT_TRUE(s.ok()) << error_display(s.error());
  ASSERT_TRUE(imap::imap_examine(*s, "Docs").ok());
  FolderSyncRow row;
  row.id = db.add_folder(1, "Docs", "full");
  row.path = "Docs";
  row.mode = "full";
  SyncWindow window{30, 14, false};
  auto n = fetch_new_messages(*s, *SyncStore::begin(db.store()), row, *uids, window, false);
  (void)imap::imap_logout(*s);
  ASSERT_TRUE(n.ok()) << error_display(n.error());
  EXPECT_EQ(db.text("SELECT group_concat(subject || ':' || name || '=' || text, ',') FROM (SELECT m.subject, t.name, "
                    "t.text FROM attachment_texts t JOIN messages m ON m.id = t.message_id "
                    "WHERE t.name LIKE '%.pdf' OR t.name LIKE '%.docx' ORDER BY m.subject, t.name)"),
            "m0:a.pdf=Alpha,m2:a.pdf=Bravo,m3:c.docx=Charlie");
  EXPECT_EQ(db.count("SELECT count(*) FROM attachment_texts t JOIN messages m ON m.id = t.message_id "
                     "WHERE m.subject = 'm0' AND t.name = 'notes.txt'"),
            1);
}

// Through the body loader: bodies loaded later give each message its own texts too.
TEST(BatchAttachmentTexts, LoadedBodiesStoreEachTextUnderItsMessage) {
  auto& server = test::shared_dovecot();
  fixture::SyncDb db;
  db.add_account(1, 120, server.imap_port(), server.user());
  ASSERT_TRUE(server.create_mailbox("DocsLater").ok());
  auto uids = server.append_messages("DocsLater", batch_sources());
  ASSERT_TRUE(uids.ok());
  const std::int64_t folder = db.add_folder(1, "DocsLater", "full");
  const char* subjects[] = {"m0", "m1", "m2", "m3"};
  for (std::size_t i = 0; i < uids->size(); ++i) {
    const std::int64_t id = db.add_message(folder, (*uids)[i], std::string(subjects[i]) + "@example.org");
    db.exec("UPDATE messages SET subject = '" + std::string(subjects[i]) +
            "', has_body = 0, body_pending = 1, size = 1000 WHERE id = " + std::to_string(id));
  }
  BodyLoadOptions options;
  options.batch_pause = std::chrono::milliseconds(0);
  Status st = account_bodies_load(server.password(), 1, db.store(), options);
  ASSERT_TRUE(st.ok()) << error_display(st.error());
  EXPECT_EQ(db.count("SELECT count(*) FROM messages WHERE body_pending = 1"), 0);
  EXPECT_EQ(db.text("SELECT group_concat(subject || ':' || name || '=' || text, ',') FROM (SELECT m.subject, t.name, "
                    "t.text FROM attachment_texts t JOIN messages m ON m.id = t.message_id "
                    "WHERE t.name LIKE '%.pdf' OR t.name LIKE '%.docx' ORDER BY m.subject, t.name)"),
            "m0:a.pdf=Alpha,m2:a.pdf=Bravo,m3:c.docx=Charlie");
}

}  // namespace
}  // namespace torvelle::sync
