// The gallery list and thumbnails on a profile database: scopes, copies of one message, the
// inline test, kinds and counts, stable sorts, paging, the cache marks and the picture answers.
#include "attachments/gallery.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "attachments/cache.h"
#include "attachments/file_names.h"
#include "imap/imap_test_util.h"
#include "lib/json.h"
#include "profiles/profiles.h"
#include "store/sqlite.h"
#include "support/temp_dir.h"
#include "sync/sync_fixture.h"

namespace torvelle::gallery {
namespace {

namespace fs = std::filesystem;

TEST(AttachmentKind, ExtensionThenType) {
  struct Case {
    const char* name;
    const char* mime;
    AttachmentKind kind;
  };
  // A known extension wins over the type: "notes.txt" stays a document even as application/zip.
  // The type decides when the extension is missing or unknown, so "x.unknown" with image/png is an
  // image. Names and types are trimmed and compared without case. If neither is recognised, the
  // kind is Other.
  const Case cases[] = {
      {"Invoice.PDF", "application/octet-stream", AttachmentKind::Document},
      {"data", "application/x-zip-compressed", AttachmentKind::Archive},
      {"photo", "image/heic", AttachmentKind::Image},
      {"notes.txt", "application/zip", AttachmentKind::Document},
      {"scan.xyz", "application/octet-stream", AttachmentKind::Other},
      {"report.csv", "text/plain", AttachmentKind::Sheet},
      {" table.XLSX ", "", AttachmentKind::Sheet},
      {"x", "application/vnd.ms-excel", AttachmentKind::Sheet},
      {"x", "text/csv", AttachmentKind::Sheet},
      {"x", "application/vnd.openxmlformats-officedocument.presentationml.presentation", AttachmentKind::Document},
      {"x", " TEXT/PLAIN ", AttachmentKind::Document},
      {"x", "application/gzip", AttachmentKind::Archive},
      {"archive.tar.gz", "", AttachmentKind::Archive},
      {"x.unknown", "image/png", AttachmentKind::Image},
  };
  for (const auto& c : cases) EXPECT_EQ(attachment_kind(c.name, c.mime), c.kind) << c.name << " " << c.mime;
}

// Sets up a message store, a data folder for the cache and a profile, with helpers that add
// messages and run gallery queries. Account 1 has an inbox, a plain folder and a trash; account 2
// has just an inbox, enough to test copies across folders and across accounts.
class Gallery : public test::EnglishUi {
 protected:
  void SetUp() override {
    EnglishUi::SetUp();
    // The cache test writes under the profile name "default", so the active profile must carry the
    // same name for those files to be found.
    reg_.active = "default";
    profiles_ = std::make_unique<profiles::Profiles>(data_.path(), nullptr, reg_);
    profiles_->locked = false;
    db_.add_account(1);
    db_.add_account(2);
    inbox_ = db_.add_folder(1, "INBOX", "full", "inbox");
    other_ = db_.add_folder(1, "Other");
    trash_ = db_.add_folder(1, "Trash", "full", "trash");
    second_ = db_.add_folder(2, "INBOX", "full", "inbox");
  }

  // A message with the given attachments ({name, size, mime}) and fields.
  std::int64_t message(std::int64_t folder, const std::vector<std::tuple<std::string, int, std::string>>& atts,
                       std::int64_t date = 1'700'000'000, std::optional<std::string> msgid = {},
                       const std::string& from = "a@example.com", const std::string& html = "") {
    // The uid counter is shared by all folders, so no two messages of a test get the same uid. The
    // row is created first; the update below fills in the fields the gallery reads.
    const std::int64_t id = db_.add_message(folder, ++uid_, msgid);
    Json list = Json::array();
    for (const auto& [name, size, mime] : atts) list.push_back({{"name", name}, {"size", size}, {"mime", mime}});
    // The lock lasts until the function returns, so it is released before a test goes on to query
    // the gallery.
    auto g = db_.lock();
    auto r = store::execute(g.conn(),
                            "UPDATE messages SET attachments = ?2, has_attachments = 1, date = ?3, from_addr = ?4, "
                            "body_html = ?5, from_name = 'Ann', subject = 'Subj' WHERE id = ?1",
                            id, list.dump(), date, from, html);
    // EXPECT is used because ASSERT returns without a value and so can't stand in a function that
    // returns one.
    EXPECT_TRUE(r.ok());
    return id;
  }

  Json list(const std::string& query) {
    auto q = json_parse_strict(query);
    EXPECT_TRUE(q.ok()) << query;
    auto r = gallery_list(db_.store(), *profiles_, *q);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().text());
    // A failed query has already been reported above; the null Json lets the test go on to its own
    // comparisons.
    return r.ok() ? *r : Json();
  }
  // An empty string means success. The "parse: " prefix sets malformed JSON apart from errors the
  // gallery itself gives.
  std::string list_error(const std::string& query) {
    auto q = json_parse_strict(query);
    if (!q.ok()) return "parse: " + q.error().text();
    auto r = gallery_list(db_.store(), *profiles_, *q);
    return r.ok() ? "" : r.error().text();
  }
  // Keeps the page order, so the sort tests can compare whole lists.
  static std::vector<std::string> names(const Json& page) {
    std::vector<std::string> out;
    for (const auto& i : page["items"]) out.push_back(i["name"].get<std::string>());
    return out;
  }

  sync::fixture::SyncDb db_;
  test::TempDir data_;
  profiles::Registry reg_;
  // Built from data_ and reg_, so it is declared after them: members are destroyed in reverse
  // order, and this one goes first.
  std::unique_ptr<profiles::Profiles> profiles_;
  std::int64_t inbox_ = 0, other_ = 0, trash_ = 0, second_ = 0;
  std::int64_t uid_ = 0;
};

TEST_F(Gallery, ItemShapeAndCounts) {
  const auto id = message(inbox_, {{"Report.pdf", 50'000, "application/pdf"}, {"photo.jpg", 90'000, "image/jpeg"}});
  // The message is marked local_only and nothing is cached, and the item is expected with both
  // "cached" and "available" false.
  db_.exec("UPDATE messages SET local_only = 1 WHERE id = " + std::to_string(id));
  const Json page = list(R"({"scope": {"kind": "all"}})");
  EXPECT_EQ(page["total"], 2);
  EXPECT_EQ(page["counts"].dump(), R"({"document":1,"image":1,"sheet":0,"archive":0,"other":0})");
  EXPECT_EQ(page["hiddenInline"], 0);
  const Json& first = page["items"][0];
  // Comparing the dumped text also fixes the key order and fails on a key that is added or
  // dropped.
  EXPECT_EQ(first.dump(), "{\"messageId\":" + std::to_string(id) +
                              ",\"index\":0,\"name\":\"Report.pdf\",\"size\":50000,\"mime\":\"application/pdf\","
                              "\"kind\":\"document\",\"date\":1700000000,\"fromName\":\"Ann\",\"fromAddr\":"
                              "\"a@example.com\",\"subject\":\"Subj\",\"folderId\":" +
                              std::to_string(inbox_) +
                              ",\"accountId\":1,\"inline\":false,\"cached\":false,\"available\":false}");
}

TEST_F(Gallery, ScopesAndCopiesOfOneMessage) {
  // The first three messages share one message id; the second has spaces around it, which must be
  // ignored when copies are matched. The two b.pdf messages have no id, so they can't be
  // recognised as copies and both count.
  message(inbox_, {{"a.pdf", 20'000, "application/pdf"}}, 100, "<m1@x>");
  message(other_, {{"a.pdf", 20'000, "application/pdf"}}, 100, " <m1@x> ");
  message(second_, {{"a.pdf", 20'000, "application/pdf"}}, 100, "<m1@x>");
  message(trash_, {{"t.pdf", 20'000, "application/pdf"}}, 100, "<m2@x>");
  message(inbox_, {{"b.pdf", 20'000, "application/pdf"}}, 100, {}, "b@example.com");
  message(other_, {{"b.pdf", 20'000, "application/pdf"}}, 100, {}, "b@example.com");

  // a.pdf once in each account plus two b.pdf make 4; t.pdf is left out because it lies in the
  // trash.
  EXPECT_EQ(list(R"({"scope": {"kind": "all"}})")["total"], 4);  // one copy per account, both b.pdf
  EXPECT_EQ(list(R"({"scope": {"kind": "account", "id": 1}})")["total"], 3);
  // A folder shows its own copy: a.pdf is counted here although the account scope hides this copy
  // in favour of the one in the inbox.
  EXPECT_EQ(list(R"({"scope": {"kind": "folder", "id": )" + std::to_string(other_) + "}}")["total"], 2);
  // Trash is skipped by the wide scopes but listed when that folder is asked for.
  EXPECT_EQ(list(R"({"scope": {"kind": "folder", "id": )" + std::to_string(trash_) + "}}")["total"], 1);
  // The address is trimmed and compared without case. One a.pdf per account gives 2, and t.pdf
  // from the same sender stays out.
  EXPECT_EQ(list(R"({"scope": {"kind": "person", "address": "  A@Example.com "}})")["total"], 2);
  EXPECT_EQ(list(R"({"scope": {"kind": "person", "address": "b@example.com"}})")["total"], 2);
  // The copy with the lower message id stays.
  const Json page = list(R"({"scope": {"kind": "account", "id": 1}, "search": "a.pdf"})");
  ASSERT_EQ(page["items"].size(), 1u);
  EXPECT_EQ(page["items"][0]["folderId"], inbox_);
}

TEST_F(Gallery, InlineImagesAndKinds) {
  // In a message whose HTML refers to a cid: picture, images of 10,000 and 40,000 bytes count as
  // inline and one of 70,000 does not.
  message(inbox_, {{"tiny.png", 10'000, "image/png"}, {"mid.png", 40'000, "image/png"}, {"big.png", 70'000, "image/png"}},
          100, {}, "a@example.com", "<img src=\"cid:x\">");
  // The same 40,000 bytes are not inline here, since this message has no HTML body. The PDF stays
  // visible despite its 1000 bytes: being small does not hide a document.
  message(inbox_, {{"mid2.png", 40'000, "image/png"}, {"doc.pdf", 1000, "application/pdf"}}, 90);
  Json page = list(R"({"scope": {"kind": "all"}})");
  EXPECT_EQ(names(page), (std::vector<std::string>{"big.png", "mid2.png", "doc.pdf"}));
  // tiny.png and mid.png are hidden, and the image count below covers just the two that remain.
  EXPECT_EQ(page["hiddenInline"], 2);
  EXPECT_EQ(page["counts"]["image"], 2);
  // Once inline pictures are shown nothing is hidden, so the hidden count drops to 0 while the
  // items still carry their inline mark.
  page = list(R"({"scope": {"kind": "all"}, "showInline": true, "kinds": ["image"]})");
  EXPECT_EQ(names(page), (std::vector<std::string>{"tiny.png", "mid.png", "big.png", "mid2.png"}));
  EXPECT_EQ(page["hiddenInline"], 0);
  EXPECT_EQ(page["items"][0]["inline"], true);
  EXPECT_EQ(page["items"][2]["inline"], false);
  EXPECT_EQ(page["counts"]["document"], 1);  // counts cover every kind
  // total follows the kind filter (4 images), unlike counts, which still reports the document.
  EXPECT_EQ(page["total"], 4);
}

TEST_F(Gallery, SearchSortsAndPages) {
  // The first two messages share date 200, so their order depends on the tie-breaks; sizes repeat
  // too, to test those of the size sort.
  const auto m1 = message(inbox_, {{"Report.pdf", 300, "application/pdf"}, {"pdf-guide.docx", 100, "x"}}, 200);
  const auto m2 = message(inbox_, {{"scan.bin", 100, "application/pdf"}, {"b.txt", 300, "text/plain"}}, 200);
  message(inbox_, {{"zeta.txt", 100, "text/plain"}}, 100);
  (void)m1;
  (void)m2;
  // The search is trimmed, ignores case and looks at names: scan.bin has a PDF type but does not
  // match.
  EXPECT_EQ(names(list(R"({"scope": {"kind": "all"}, "search": "  PDF "})")),
            (std::vector<std::string>{"Report.pdf", "pdf-guide.docx"}));
  // Date: newest first, then the larger message id, then the smaller index; reverse turns it round.
  EXPECT_EQ(names(list(R"({"scope": {"kind": "all"}})")),
            (std::vector<std::string>{"scan.bin", "b.txt", "Report.pdf", "pdf-guide.docx", "zeta.txt"}));
  EXPECT_EQ(names(list(R"({"scope": {"kind": "all"}, "reverse": true})")),
            (std::vector<std::string>{"zeta.txt", "pdf-guide.docx", "Report.pdf", "b.txt", "scan.bin"}));
  // Size: equal sizes newest first whatever reverse says.
  EXPECT_EQ(names(list(R"({"scope": {"kind": "all"}, "sort": "size", "reverse": true})")),
            (std::vector<std::string>{"scan.bin", "pdf-guide.docx", "zeta.txt", "b.txt", "Report.pdf"}));
  // Names are compared without case; in byte order "Report.pdf" would come before "b.txt".
  EXPECT_EQ(names(list(R"({"scope": {"kind": "all"}, "sort": "name"})")),
            (std::vector<std::string>{"b.txt", "pdf-guide.docx", "Report.pdf", "scan.bin", "zeta.txt"}));
  // Paging.
  EXPECT_EQ(list(R"({"scope": {"kind": "all"}, "limit": 0})")["items"].size(), 1u);
  // Of the five items in date order, offset 3 leaves the last two; a large limit is accepted.
  EXPECT_EQ(names(list(R"({"scope": {"kind": "all"}, "offset": 3, "limit": 1000})")),
            (std::vector<std::string>{"pdf-guide.docx", "zeta.txt"}));
  // A null limit is allowed and an offset at the end gives an empty page, with total still
  // counting all matches.
  const Json past = list(R"({"scope": {"kind": "all"}, "offset": 5, "limit": null})");
  EXPECT_TRUE(past["items"].empty());
  EXPECT_EQ(past["total"], 5);
}

TEST_F(Gallery, BadQueriesAndLockedProfile) {
  // Wrong types, unknown values and missing fields are refused, not replaced by defaults. A null
  // offset is an error, although a null limit is not. The loop checks that some error comes back,
  // not which one.
  for (const char* q : {R"({})", R"({"scope": {"kind": "everything"}})", R"({"scope": {"kind": "folder"}})",
                        R"({"scope": {"kind": "all"}, "kinds": ["video"]})", R"({"scope": {"kind": "all"}, "sort": "x"})",
                        R"({"scope": {"kind": "all"}, "offset": null})", R"({"scope": {"kind": "all"}, "offset": -1})",
                        R"({"scope": {"kind": "all"}, "limit": -1})", R"({"scope": {"kind": "all"}, "search": 5})",
                        R"([])"}) {
    EXPECT_NE(list_error(q), "") << q;
  }
  // The query is valid, so the error can come just from the lock.
  db_.lock_profile();
  EXPECT_EQ(list_error(R"({"scope": {"kind": "all"}})"), "profile is locked");
  db_.unlock_profile();
}

TEST_F(Gallery, CacheMarksAndThumbnails) {
  // Positions in this list are the indexes used below, both for the cache folders and for the
  // thumbnail calls.
  const auto id = message(inbox_, {{"photo.JPG", 90'000, "application/octet-stream"},
                                   {"scan.png", 90'000, "image/jpeg"},
                                   {"picture.bmp", 90'000, "image/bmp"},
                                   {"doc.pdf", 90'000, "application/pdf"},
                                   {"huge.png", 90'000, "image/png"},
                                   {"edge.png", 90'000, "image/png"}});
  // Places a file where the gallery looks for it: the folder for message and index, then the name
  // cleaned by safe_file_name. If either differed, the attachment would count as not cached.
  auto put = [&](std::size_t index, const std::string& name, const std::string& mime, const std::string& bytes) {
    const fs::path dir = attachments::attachment_cache_path(data_.path(), "default", id, index);
    fs::create_directories(dir);
    std::ofstream(dir / attachments::safe_file_name(name, mime), std::ios::binary) << bytes;
  };
  put(0, "photo.JPG", "application/octet-stream", "JPEGBYTES");
  put(1, "scan.png", "image/jpeg", "PNG");
  put(2, "picture.bmp", "image/bmp", "BM");
  put(3, "doc.pdf", "application/pdf", "%PDF");
  // 4 * 1,048,576 = 4,194,304 bytes is the largest picture returned. This one is a byte over and
  // the next exactly at the limit.
  put(4, "huge.png", "image/png", std::string(4'194'305, 'x'));
  put(5, "edge.png", "image/png", std::string(4'194'304, 'x'));
  // A failure turns into the text "error", so it can't be mistaken for null, the normal answer
  // when there is no thumbnail.
  auto thumb = [&](std::uint64_t index) {
    auto r = gallery_thumb(db_.store(), *profiles_, id, index);
    EXPECT_TRUE(r.ok());
    return r.ok() ? *r : Json("error");
  };
  // The picture type comes from the extension, since the stored type is application/octet-stream.
  // The bytes are passed on without being decoded, so any content will do here.
  EXPECT_EQ(thumb(0), "data:image/jpeg;base64,SlBFR0JZVEVT");
  // Extension and type disagree, and the extension wins.
  EXPECT_EQ(thumb(1), "data:image/png;base64,UE5H");
  // The four nulls below have different causes: an image format that is not offered, a document, a
  // file over the limit and an index the message doesn't have.
  EXPECT_TRUE(thumb(2).is_null());
  EXPECT_TRUE(thumb(3).is_null());
  EXPECT_TRUE(thumb(4).is_null());
  // Base64 turns each started group of 3 bytes into 4 characters: 4,194,304 / 3 rounds up to
  // 1,398,102, times 4 is 5,592,408.
  EXPECT_EQ(thumb(5).get<std::string>().size(), std::string("data:image/png;base64,").size() + 5'592'408);
  EXPECT_TRUE(thumb(9).is_null());
  // An unknown message is answered with null as well, not with an error.
  auto none = gallery_thumb(db_.store(), *profiles_, id + 50, 0);
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->is_null());

  Json page = list(R"({"scope": {"kind": "all"}})");
  ASSERT_EQ(page["items"].size(), 6u);
  EXPECT_EQ(page["items"][0]["cached"], true);
  // Deleting the file behind the gallery's back must clear the mark on the next listing, so the
  // mark has to follow the disk and not an earlier answer.
  fs::remove(attachments::attachment_cache_path(data_.path(), "default", id, 0) /
             attachments::safe_file_name("photo.JPG", "application/octet-stream"));
  page = list(R"({"scope": {"kind": "all"}})");
  EXPECT_EQ(page["items"][0]["cached"], false);
}

// The scope's message facts come from covering indexes, never from the wide message rows.
TEST_F(Gallery, ScopeQueriesReadIndexesOnly) {
  auto g = db_.lock();
  // The statements are written out here and the gallery is not called, so a change to a scope
  // query has to be repeated in this list to stay covered.
  for (const char* sql : {"SELECT id, folder_id, date FROM messages WHERE folder_id = ?1",
                          "SELECT id, folder_id, date FROM messages WHERE from_addr = ?1",
                          "SELECT id, message_id FROM messages WHERE message_id IS NOT NULL"}) {
    // SQLite describes its plan in rows of four columns, the last being the readable text. The
    // query itself is not run, so ?1 can stay unbound.
    auto plan = store::query_all<std::tuple<std::int64_t, std::int64_t, std::int64_t, std::string>>(
        g.conn(), std::string("EXPLAIN QUERY PLAN ") + sql);
    ASSERT_TRUE(plan.ok());
    std::string text;
    for (const auto& row : *plan) text += std::get<3>(row) + "; ";
    // SQLite writes "COVERING INDEX" when the index holds all the columns a query needs. Selecting
    // one more column that the index lacks would make this fail.
    EXPECT_NE(text.find("COVERING INDEX"), std::string::npos) << sql << ": " << text;
  }
}

}  // namespace
}  // namespace torvelle::gallery
