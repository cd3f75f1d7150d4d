// On a corpus of awkward messages (nameless parts, equal names, RFC 2231 and RFC 2047 names, an
// attached message with an attachment of the same name inside): the list sync stores, the match
// in the structure Dovecot reports, and the lookup inside the whole raw message all point at the
// same bytes for every entry.
#include <gtest/gtest.h>

#include <fstream>

#include "attachments/fetch.h"
#include "attachments/transfer.h"
#include "imap/imap_fetch.h"
#include "imap/imap_session.h"
#include "mime/mime_message.h"
#include "mime/parse_message.h"
#include "support/dovecot.h"

namespace torvelle::attachments {
namespace {

std::string fixture(const std::string& name) {
  std::ifstream in(std::string(TORVELLE_TEST_DATA) + "/attachments/" + name, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(AttachmentCorpus, StoredListStructureMatchAndRawLookupAgree) {
  test::DovecotServer server;
  const char* names[] = {"nameless.eml", "equal_names.eml", "nested_rfc822.eml"};
  std::vector<std::string> raws;
  for (const char* n : names) {
    raws.push_back(fixture(n));
    ASSERT_FALSE(raws.back().empty()) << n;
  }
  auto uids = server.append_messages("INBOX", raws);
  ASSERT_TRUE(uids.ok());
  auto session = imap::imap_connect({"127.0.0.1", server.imap_port(), "none", server.user()}, server.password(), 1);
  ASSERT_TRUE(session.ok()) << error_display(session.error());
  ASSERT_TRUE(imap::imap_examine(*session, "INBOX").ok());

  for (std::size_t m = 0; m < raws.size(); ++m) {
    SCOPED_TRACE(names[m]);
    const std::uint32_t uid = (*uids)[m];
    auto raw = server.message("INBOX", uid);  // as the server hands it out
    ASSERT_TRUE(raw.ok());
    auto mime = mime::MimeMessage::parse(*raw);
    ASSERT_TRUE(mime);
    const auto content = mime::message_content(*mime);
    const auto& list = content.attachments;
    ASSERT_GE(list.size(), 3u);
    auto headers = imap::imap_fetch_headers(*session, {uid}, true);
    ASSERT_TRUE(headers.ok() && headers->size() == 1);
    // Without the recorded sections the name and type rules must find the same parts.
    std::vector<mime::Attachment> unrecorded = list;
    for (auto& e : unrecorded) e.part.reset();
    for (std::size_t i = 0; i < list.size(); ++i) {
      SCOPED_TRACE(list[i].name + " #" + std::to_string(i));
      const std::string expected = mime->part_bytes(content.attachment_parts[i]);
      auto from_raw = find_attachment_part(*raw, list, i);
      ASSERT_TRUE(from_raw);
      EXPECT_EQ(*from_raw, expected);
      const std::vector<mime::Attachment>* both[] = {&list, &unrecorded};
      for (const auto* entries : both) {
        auto part = body_part_for((*headers)[0].parts, *entries, i);
        ASSERT_TRUE(part);
        const auto& bp = (*headers)[0].parts[*part];
        auto items = imap::imap_fetch_items(*session, {uid}, bp.section, std::nullopt);
        ASSERT_TRUE(items.ok() && items->count(uid));
        EXPECT_EQ(transfer_decode(bp.encoding, items->at(uid)), expected) << bp.section;
      }
    }
    EXPECT_FALSE(find_attachment_part(*raw, list, list.size()));
    EXPECT_FALSE(body_part_for((*headers)[0].parts, list, list.size()));
  }
  (void)imap::imap_logout(*session);
}

}  // namespace
}  // namespace torvelle::attachments
