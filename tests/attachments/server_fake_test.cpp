// Downloads against the scripted IMAP server: local checks that never connect, a profile lock
// while a part download stalls, and the time limits of the inline-picture and full downloads on
// the fake clock against a server that stops answering.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <thread>

#include "attachments/cache_generation.h"
#include "attachments/commands.h"
#include "attachments/fetch.h"
#include "attachments/full_download.h"
#include "attachments/inline_images.h"
#include "diag/report.h"
#include "i18n/i18n.h"
#include "imap/fake_imap_server.h"
#include "imap/imap_script.h"
#include "imap/imap_settings.h"
#include "platform/credential_store.h"
#include "profiles/profiles.h"
#include "runtime/fake_clock.h"
#include "support/temp_dir.h"
#include "sync/sync_fixture.h"

namespace torvelle::attachments {
namespace {

using test::FakeConn;
using test::FakeImapServer;

// Three body parts, numbered by position: 1 is the plain text, 2 the PDF and 3 the inline picture
// whose Content-ID logo is what the stored body_html refers to as cid:logo. The stalled-download
// script waits for BODY.PEEK[2], so moving the PDF here means changing that script too.
constexpr const char* kStructure =
    "(\"text\" \"plain\" (\"charset\" \"utf-8\") NIL NIL \"7bit\" 5 1 NIL NIL NIL NIL)"
    "(\"application\" \"pdf\" (\"name\" \"a.pdf\") NIL NIL \"base64\" 8 NIL (\"attachment\" (\"filename\" "
    "\"a.pdf\")) NIL NIL)"
    "(\"image\" \"png\" NIL \"<logo>\" NIL \"base64\" 8 NIL (\"inline\" NIL) NIL NIL)";

// Answers the fetch that asks for the structure, wrapping kStructure in a multipart/mixed and
// ending with the caller's tag, which completes the command on the client's side. UID 9 is the
// default uid of message(), so the answer belongs to the stored row.
std::string headers_answer(const std::string& tag) {
  // The literal {2} announces exactly the two bytes of the empty line after it; the parenthesis
  // that closes the FETCH comes straight after them. Changing the header text means changing that
  // count.
  return "* 1 FETCH (UID 9 FLAGS () INTERNALDATE \"01-Jan-2024 00:00:00 +0000\" RFC822.SIZE 100 BODYSTRUCTURE (" +
         std::string(kStructure) + " \"mixed\" (\"boundary\" \"b\") NIL NIL NIL) BODY[HEADER] {2}\r\n\r\n)\r\n" +
         tag + " OK done\r\n";
}

// Gives each test its own database and an in-memory credential store with a password for imap-1,
// so a download can log in to the scripted server. A test calls message() once it knows the port,
// because the account row carries it.
class ServerFake : public test::EnglishUi {
 protected:
  void SetUp() override {
    EnglishUi::SetUp();
    // Setting a store hands back the one it replaces. It is kept here so that TearDown can put it
    // back; the store is process-wide, and later tests would otherwise see this one.
    previous_ = platform::set_credential_store(platform::make_memory_credential_store());
    auto entry = imap::credential_entry("imap-1");
    ASSERT_TRUE(entry.ok() && entry->set_password("pw").ok());
  }
  void TearDown() override {
    // The previous store is moved back, so previous_ is empty afterwards. This undoes SetUp in
    // reverse order, before the base fixture is torn down.
    platform::set_credential_store(std::move(previous_));
    EnglishUi::TearDown();
  }
  // One account on `port`, one folder (UIDVALIDITY 5), one message with one PDF attachment.
  std::int64_t message(std::uint16_t port, std::int64_t uid = 9, bool local_only = false) {
    db_.add_account(1, 120, port, "user");
    auto folder = db_.add_folder(1, "INBOX");
    // Has to equal the UIDVALIDITY 5 that the scripted server answers to EXAMINE in the
    // stalled-download test.
    db_.exec("UPDATE folders SET uidvalidity = 5");
    auto id = db_.add_message(folder, uid, std::nullopt, local_only);
    // The list has one entry, so 0 is the only valid attachment index until a test writes another
    // list. partial = 1 together with the cid reference gives both the inline-picture and the full
    // download something to do.
    db_.exec("UPDATE messages SET attachments = '[{\"name\":\"a.pdf\",\"size\":5,\"mime\":\"application/pdf\"}]', "
             "has_body = 1, partial = 1, body_html = '<img src=\"cid:logo\">' WHERE id = " + std::to_string(id));
    return id;
  }

  sync::fixture::SyncDb db_;
  std::unique_ptr<platform::CredentialStore> previous_;
};

// Nothing listens on the port, so an answer other than the connection failure proves that the
// check ran before connecting. The test walks one row through its states: bad index, unknown
// message, local only, no UID yet, not partial, and at last a valid request that does try to
// connect.
TEST_F(ServerFake, LocalChecksComeBeforeAnyConnection) {
  const auto port = test::closed_port();
  auto id = message(port);
  auto pw = sync::default_password_source();
  // Index 0 exists and 5 does not: one bad index refuses the whole request, and the good one isn't
  // fetched first.
  auto r = attachment_fetch(db_.store(), id, {0, 5}, pw);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "no such attachment");
  r = attachment_fetch(db_.store(), id + 100, {0}, pw);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "no such message");

  // With the row local only, index 3 still answers "no such attachment", so the index is checked
  // before the state of the message. Index 0 then gets the text about the deleted message.
  db_.exec("UPDATE messages SET local_only = 1");
  r = attachment_fetch(db_.store(), id, {3}, pw);
  EXPECT_EQ(r.error().text(), "no such attachment");
  r = attachment_fetch(db_.store(), id, {0}, pw);
  EXPECT_EQ(r.error().text(),
            "The message was deleted from the server and Torvelle doesn't keep attachments, so this file can no "
            "longer be downloaded.");
  auto images = load_inline_images(db_.store(), pw, id);
  EXPECT_EQ(images.error().text(), "The message was deleted from the server, so the images can no longer be downloaded.");
  auto full = download_full_message(db_.store(), pw, id);
  EXPECT_EQ(full.error().text(), "The message was deleted from the server, so the full message can no longer be downloaded.");

  // UID 0 stands for a message whose place on the server isn't known until its new folder syncs.
  // local_only is cleared in the same update, since otherwise its refusal would answer instead.
  db_.exec("UPDATE messages SET local_only = 0, uid = 0");
  r = attachment_fetch(db_.store(), id, {0}, pw);
  EXPECT_EQ(r.error().text(), "The attachment will be available after the folder the message was moved to syncs.");
  images = load_inline_images(db_.store(), pw, id);
  EXPECT_EQ(images.error().text(), "The images will be available after the folder the message was moved to syncs.");
  full = download_full_message(db_.store(), pw, id);
  EXPECT_EQ(full.error().text(), "The full message will be available after the folder it was moved to syncs.");

  // Not partial: nothing to do, no connection, whatever the row says otherwise.
  db_.exec("UPDATE messages SET partial = 0");
  EXPECT_EQ(*load_inline_images(db_.store(), pw, id), 0u);
  EXPECT_FALSE(download_full_message(db_.store(), pw, id)->has_value());
  // Partial, but no references: 0 without looking at the UID.
  db_.exec("UPDATE messages SET partial = 1, body_html = '<p>no pictures</p>'");
  EXPECT_EQ(*load_inline_images(db_.store(), pw, id), 0u);

  auto closed = attachment_fetch(db_.store(), id, {}, pw);
  // The UID has to be non-zero again, or the request would be refused as a moved message and never
  // reach the closed port.
  db_.exec("UPDATE messages SET uid = 9");
  closed = attachment_fetch(db_.store(), id, {0}, pw);
  ASSERT_FALSE(closed.ok());
  // Only the beginning is compared, because the text in the parentheses is the reason for the
  // failed connection.
  EXPECT_TRUE(closed.error().text().starts_with("Can't connect to the mail server, so the attachment wasn't downloaded ("))
      << closed.error().text();
}

// The download runs on another thread and stops inside the server's handler. The test locks the
// profile during that pause and then lets the bytes through, so the lock falls between the request
// for the part and its answer.
TEST_F(ServerFake, ProfileLockDuringAStalledDownloadLeavesNothingInTheCache) {
  // stalled tells the test that the part was requested, and go lets the handler answer. Both are
  // declared before the server, whose handler holds them by reference, so they are destroyed after
  // it.
  std::promise<void> stalled;
  std::promise<void> go;
  auto go_future = go.get_future().share();
  FakeImapServer server(test::respond([&](FakeConn& c, const std::string& tag, const std::string& cmd) {
    if (cmd.starts_with("EXAMINE")) {
      c.send("* OK [UIDVALIDITY 5] ok\r\n" + tag + " OK [READ-ONLY] done\r\n");
    } else if (cmd.find("BODYSTRUCTURE") != std::string::npos) {
      c.send(headers_answer(tag));
    } else if (cmd.find("BODY.PEEK[2]") != std::string::npos) {
      // A promise can be set only once, so this script allows a single request for part 2; a
      // second one would throw here.
      stalled.set_value();
      go_future.wait();
      // The literal is 8 bytes of Base64, aGVsbG8=, and decodes to the 5 bytes "hello", the size
      // given in the attachment list.
      c.send("* 1 FETCH (UID 9 BODY[2] {8}\r\naGVsbG8=)\r\n" + tag + " OK done\r\n");
    } else {
      c.send(tag + " OK done\r\n");
    }
  }));
  // The server is started first because the account needs its port.
  auto id = message(server.port());
  test::TempDir data;
  profiles::Registry reg;
  reg.active = "default";
  profiles::Profiles profiles(data.path(), nullptr, reg);
  profiles.locked = false;

  auto opened = std::async(std::launch::async, [&] {
    return attachment_open(db_.store(), profiles, id, 0, false, false);
  });
  // The wait uses real time and only bounds a failing run; normally it ends as soon as the handler
  // reaches part 2.
  ASSERT_EQ(stalled.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // What locking the profile does: the database goes, the cache generation rises.
  db_.lock_profile();
  profiles.locked = true;
  attachments::cache_generation_bump();
  // Released only after the lock, the locked flag and the new cache generation are all in place.
  // Released earlier, the download could finish before the lock and the test would prove nothing.
  go.set_value();
  auto r = opened.get();
  ASSERT_FALSE(r.ok());
  // The whole part did arrive, yet the answer is the lock error, so the profile is checked again
  // after the download.
  EXPECT_EQ(r.error().text(), "profile is locked");
  EXPECT_FALSE(std::filesystem::exists(data / "attachments-cache"));
  server.join();
  db_.unlock_profile();
}

// A server that logs in and then never answers EXAMINE.
struct SilentAfterLogin {
  // Declared before server because members are built in order and destroyed in reverse: the
  // handler may touch the promise for as long as the server exists.
  std::promise<void> examined;
  // The handler captures this, so the object has to stay where it was built.
  FakeImapServer server{test::after_login([this](FakeConn& c) {
    while (auto line = c.read_line()) {
      // Looks anywhere in the line because a raw line starts with the client's tag, unlike the
      // command that respond() passes on without it.
      if (line->find("EXAMINE") != std::string::npos) {
        examined.set_value();
        // Holds the connection without answering. Returning at once could end it, and the client
        // would then see a disconnect in place of a time limit.
        c.wait_closed();
        return;
      }
    }
  })};
};

// The limit is checked from both sides on the fake clock: at 119 seconds the download is still
// running, at 121 it has given up. Only the short waits between threads take real time.
TEST_F(ServerFake, InlinePicturesGiveUpAfter120Seconds) {
  SilentAfterLogin silent;
  auto id = message(silent.server.port());
  runtime::FakeClock clock;
  runtime::ScopedClock scoped(clock);
  auto loading = std::async(std::launch::async, [&] {
    return load_inline_images(db_.store(), sync::default_password_source(), id);
  });
  ASSERT_EQ(silent.examined.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // The download has to be waiting on the clock before time moves. If the clock were advanced
  // earlier, the limit would count from the later moment, and 119 + 2 seconds would not reach it.
  ASSERT_TRUE(clock.wait_for_waiters(1));
  clock.advance(std::chrono::seconds(119));
  // The 200 ms are real time, given to the other thread to finish wrongly; a timeout here means it
  // is still waiting.
  EXPECT_EQ(loading.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  clock.advance(std::chrono::seconds(2));
  auto r = loading.get();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "The server is not responding (image download timed out).");
  // Giving up leaves the stored body as it was, with its cid reference, so the pictures can be
  // asked for again.
  EXPECT_EQ(db_.text("SELECT body_html FROM messages"), "<img src=\"cid:logo\">");
}

// The same two-sided check as for the pictures, with 599 and then 601 seconds on the fake clock.
TEST_F(ServerFake, FullDownloadGivesUpAfter600Seconds) {
  SilentAfterLogin silent;
  auto id = message(silent.server.port());
  runtime::FakeClock clock;
  runtime::ScopedClock scoped(clock);
  auto loading = std::async(std::launch::async, [&] {
    return download_full_message(db_.store(), sync::default_password_source(), id);
  });
  ASSERT_EQ(silent.examined.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  ASSERT_TRUE(clock.wait_for_waiters(1));
  clock.advance(std::chrono::seconds(599));
  EXPECT_EQ(loading.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  clock.advance(std::chrono::seconds(2));
  auto r = loading.get();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "The server is not responding (message download timed out).");
  // The row stays partial, so the message still counts as not fully downloaded.
  EXPECT_EQ(db_.integer("SELECT partial FROM messages"), 1);
  // The time limit is also recorded for diagnostics. That entry is compared in Polish, although
  // the error given to the user is in English.
  const auto errors = diag::diag_collect().errors;
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(errors.front().kind, "limit czasu IMAP");
  EXPECT_EQ(errors.front().text, "pobieranie całej wiadomości");
}

}  // namespace
}  // namespace torvelle::attachments

namespace torvelle::attachments {
namespace {

// The command checks that come before any download, on a server port where nothing listens: a
// check that passes reaches the connection failure, one that refuses answers its own text.
class CommandChecks : public ServerFake {
 protected:
  void SetUp() override {
    // The base comes first, because message() below needs the database and the credential store to
    // be ready.
    ServerFake::SetUp();
    reg_.active = "default";
    profiles_ = std::make_unique<profiles::Profiles>(data_.path(), nullptr, reg_);
    profiles_->locked = false;
    id_ = message(test::closed_port());
  }
  // Replaces the list of the test's one message. The JSON goes into a quoted SQL literal as it is,
  // so it must not contain a single quote.
  void set_list(const std::string& json) {
    db_.exec("UPDATE messages SET attachments = '" + json + "' WHERE id = " + std::to_string(id_));
  }
  // Turns both outcomes into a string, so a preview that unexpectedly succeeds shows up as
  // "<bytes>" in the failed comparison.
  std::string preview_error(std::uint64_t index) {
    auto r = attachment_preview(db_.store(), *profiles_, id_, index);
    return r.ok() ? "<bytes>" : r.error().text();
  }
  test::TempDir data_;
  profiles::Registry reg_;
  // Built in SetUp and not as a plain member, since reg_ has to name the active profile first.
  std::unique_ptr<profiles::Profiles> profiles_;
  std::int64_t id_ = 0;
};

TEST_F(CommandChecks, RefusalsComeBeforeTheDownload) {
  // The sizes sit on the limits: 31457280 is exactly 30 MiB and 31457281 one byte more, while
  // 62914560 is 60 MiB. setup.exe and archive.tar.gz claim image/png to show that the type alone
  // doesn't allow a preview.
  set_list(R"([{"name":"setup.exe","size":10,"mime":"image/png"},)"
           R"({"name":"a.png","size":31457281,"mime":"image/png"},)"
           R"({"name":"b.png","size":31457280,"mime":"image/png"},)"
           R"({"name":"archive.tar.gz","size":10,"mime":"image/png"},)"
           R"({"name":"big.exe","size":62914560,"mime":"application/octet-stream"}])");
  const std::string unreachable = "Can't connect to the mail server, so the attachment wasn't downloaded (";
  EXPECT_EQ(preview_error(0), "This file can't be previewed.");
  EXPECT_EQ(preview_error(1), "The file is too large to preview (over 30 MB). Open it in an app instead.");
  // Exactly 30 MiB passes every preview check, so this request is the one that gets as far as the
  // connection.
  EXPECT_TRUE(preview_error(2).starts_with(unreachable)) << preview_error(2);
  EXPECT_EQ(preview_error(3), "This file can't be previewed.");
  EXPECT_EQ(preview_error(5), "no such attachment");

  // Opens big.exe, which needs both confirmations. The size is asked about first, then the risk,
  // and only with both given does the download start.
  auto open = [&](bool large, bool risky) {
    auto r = attachment_open(db_.store(), *profiles_, id_, 4, large, risky);
    return r.ok() ? std::string("<opened>") : r.error().text();
  };
  EXPECT_EQ(open(false, false), "The attachment is about 60 MB: confirm the download.");
  EXPECT_EQ(open(true, false), "Opening this file needs confirmation: it may run a program.");
  EXPECT_TRUE(open(true, true).starts_with(unreachable));

  auto check = attachment_check(db_.store(), id_, 4);
  ASSERT_TRUE(check.ok());
  EXPECT_EQ(check->name, "big.exe");
  EXPECT_TRUE(check->large && check->risky);

  test::TempDir out;
  // Saving takes no flag for risky files: only the size has to be confirmed, even for the .exe.
  auto save = [&](const std::string& path, std::uint64_t index, bool large) {
    auto r = attachment_save(db_.store(), id_, index, path, large);
    return r.ok() ? *r : r.error().text();
  };
  EXPECT_EQ(save((out / "x.exe").string(), 4, false), "The attachment is about 60 MB: confirm the download.");
  // The target must be an absolute path to a file, so a relative name and an existing folder are
  // both refused before connecting.
  EXPECT_EQ(save("relative.png", 2, false), "invalid save location");
  EXPECT_EQ(save(out.path().string(), 2, false), "invalid save location");
  EXPECT_TRUE(save((out / "b.png").string(), 2, false).starts_with(unreachable));

  // The five sizes add up to 125829141 bytes, 21 more than 120 MiB, and the number is rounded up
  // to 121.
  auto all = attachments_save_all(db_.store(), id_, out.path().string(), false);
  EXPECT_EQ(all.error().text(), "The attachment is about 121 MB: confirm the download.");

  // A missing folder is reported first, even for a locked profile.
  db_.lock_profile();
  EXPECT_EQ(attachments_save_all(db_.store(), id_, "Downloads", false).error().text(),
            "the chosen folder doesn't exist");
  EXPECT_EQ(gallery_save_selected(db_.store(), {}, "Downloads", false).error().text(),
            "the chosen folder doesn't exist");
  EXPECT_EQ(gallery_save_selected(db_.store(), {}, out.path().string(), false).error().text(), "profile is locked");
  // Index 2 got as far as the connection earlier, so the lock is the only thing that can refuse it
  // now.
  EXPECT_EQ(preview_error(2), "profile is locked");
  EXPECT_EQ(attachment_check(db_.store(), id_, 0).error().text(), "profile is locked");
  EXPECT_EQ(message_load_images(db_.store(), id_).error().text(), "profile is locked");
  EXPECT_EQ(message_download_full(db_.store(), id_).error().text(), "profile is locked");
  EXPECT_FALSE(std::filesystem::exists(data_ / "attachments-cache"));
  db_.unlock_profile();

  // An empty selection still needs the profile and answers two empty lists.
  auto empty = gallery_save_selected(db_.store(), {}, out.path().string(), false);
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->saved.empty() && empty->failed.empty());
}

}  // namespace
}  // namespace torvelle::attachments

namespace torvelle::attachments {
namespace {

// The total that decides about the question comes from the stored sizes, before any download.
// After that, a failing item is reported in failed and doesn't stop the others.
TEST_F(CommandChecks, GallerySelectionTotalsFromTheGalleryAndReportsPerItem) {
  set_list(R"([{"name":"a.pdf","size":26214400,"mime":"application/pdf"},)"
           R"({"name":"b.pdf","size":26214400,"mime":"application/pdf"},)"
           R"({"name":"c.pdf","size":1,"mime":"application/pdf"}])");
  test::TempDir out;
  // Exactly 50 MiB: no question; the unreachable server is reported for each item, by its name.
  auto r = gallery_save_selected(db_.store(), {{id_, 0}, {id_, 1}, {id_, 1}, {id_ + 50, 0}}, out.path().string(),
                                 false);
  ASSERT_TRUE(r.ok()) << error_display(r.error());
  EXPECT_TRUE(r->saved.empty());
  // Four selected entries give three failures, because the repeated {id_, 1} counts once. It isn't
  // added to the total twice either: 3 × 25 MiB would have asked for confirmation.
  ASSERT_EQ(r->failed.size(), 3u);
  EXPECT_EQ(r->failed[0].first, "a.pdf");
  EXPECT_EQ(r->failed[1].first, "b.pdf");
  EXPECT_EQ(r->failed[2].first, "attachment");  // no gallery row
  EXPECT_TRUE(r->failed[0].second.starts_with("Can't connect to the mail server")) << r->failed[0].second;
  EXPECT_EQ(r->failed[2].second, "no such message");
  // One byte more asks, with the number rounded up.
  auto large = gallery_save_selected(db_.store(), {{id_, 0}, {id_, 1}, {id_, 2}}, out.path().string(), false);
  ASSERT_FALSE(large.ok());
  // 26214400 + 26214400 + 1 is 52428801 bytes, one over 50 MiB, and rounds up to 51.
  EXPECT_EQ(large.error().text(), "The attachments total about 51 MB: confirm the download.");
}

}  // namespace
}  // namespace torvelle::attachments
