// The attachment commands end to end: torvelle-headless against a throwaway Dovecot seeded over
// IMAP, after the first sync of a new account. Previews equal the original bytes and come from
// the cache the second time, every fetch is BODY.PEEK (no \Seen), open asks size before risk and
// hands a cached file to the opener, save-all numbers equal names, a gallery save over three
// messages reports the expunged one per item, inline pictures and the full download of a partial
// message, a recreated mailbox and a local-only row.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>

#include "lib/base64.h"
#include "store/sqlite.h"
#include "store/store.h"
#include "support/dovecot.h"
#include "support/headless_account.h"
#include "support/temp_dir.h"
#include "sync/headless_driver.h"

namespace torvelle::attachments {
namespace {

namespace fs = std::filesystem;
using torvelle::test::DovecotServer;

// Each output line holds up to 76 base64 characters (57 input bytes) and ends in CRLF, the last
// one too, so the next boundary starts on a line of its own. The 3000 bytes of scan1 become 4000
// characters: 52 full lines and one of 48. Empty input gives an empty string.
std::string b64_lines(const std::string& bytes) {
  std::string b = base64_encode(bytes), out;
  for (std::size_t i = 0; i < b.size(); i += 76) out += b.substr(i, 76) + "\r\n";
  return out;
}

// The encoding header is appended straight after `headers`, so every header passed in must end
// with its own CRLF. The delimiter has to match the boundary "b" that message() declares, and the
// closing "--b--" is left to message().
std::string part(const std::string& headers, const std::string& bytes) {
  return "--b\r\n" + headers + "Content-Transfer-Encoding: base64\r\n\r\n" + b64_lines(bytes);
}

// The subject also becomes the left side of the Message-ID and is what the test later looks rows
// up by, so each message needs its own, without spaces. `body` must end in CRLF or the closing
// delimiter would stick to the last content line.
std::string message(const std::string& subject, const std::string& body) {
  return "From: Klient <klient@example.org>\r\nTo: biuro@example.com\r\nSubject: " + subject +
         "\r\nDate: Mon, 01 Jan 2024 10:00:00 +0000\r\nMessage-ID: <" + subject +
         "@example.org>\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n" + body +
         "--b--\r\n";
}

std::string text_part(const std::string& text) {
  return "--b\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" + text + "\r\n";
}

// Repeatable pseudo-random bytes: the same length and seed give the same string, so an expected
// value can be compared byte for byte. The arithmetic is unsigned and wraps modulo 2^32 by design.
std::string filler(std::size_t n, char seed) {
  std::string s(n, '\0');
  std::uint32_t x = static_cast<unsigned char>(seed) * 2654435761u + 1;
  for (auto& c : s) {
    x = x * 1664525u + 1013904223u;
    // The top byte is taken because the low bits of a generator modulo a power of two repeat after
    // very short cycles.
    c = static_cast<char>(x >> 24);
  }
  return s;
}

Json account_input(const DovecotServer& server) {
  return test::plain_account_input(server);
}

// The search resumes one character after each hit, so overlapping matches count too: "aa" occurs
// twice in "aaa". The needle must not be empty, since an empty one matches at every position.
int count_of(const std::string& haystack, const std::string& needle) {
  int n = 0;
  for (auto p = haystack.find(needle); p != std::string::npos; p = haystack.find(needle, p + 1)) ++n;
  return n;
}

class Driver {
 public:
  // Ids handed out by call() start at 101 and rise by one, so an answer can be paired with its
  // command.
  explicit Driver(const fs::path& data) : child_(data) {}
  // The answer of one call; other lines that arrive meanwhile are kept in `others`.
  Json call(const std::string& cmd, const Json& args = Json::object()) {
    const int id = ++next_id_;
    child_.send(Json{{"id", id}, {"cmd", cmd}, {"args", args}}.dump());
    // The 120 seconds apply to each awaited line, not to the whole call, so a stream of events can
    // stretch the wait.
    for (;;) {
      auto j = child_.next(std::chrono::seconds(120));
      // A missing answer is turned into an ordinary error object, so callers that test for "ok" or
      // use err_of fail with the command's name instead of reading an empty optional.
      if (!j) return Json{{"err", "no answer to " + cmd}};
      // contains() runs first because operator[] on a mutable object would insert a null "id" into
      // event lines that are kept afterwards.
      if (j->contains("id") && (*j)["id"] == id) return *j;
      others.push_back(*j);
    }
  }
  sync::headless::Child& child() { return child_; }
  // Grows across calls and is not emptied by call(); a test that wants only the lines of one
  // command clears it just before.
  std::vector<Json> others;

 private:
  sync::headless::Child child_;
  int next_id_ = 100;
};

// An answer without "err" yields its whole JSON in the text, so a failed comparison shows what
// came back instead of the expected error.
std::string err_of(const Json& answer) { return answer.value("err", std::string("<no error: ") + answer.dump() + ">"); }

// One server, one child process and one database serve the whole test, and later steps rely on
// earlier ones. The expunge, the local-only update and the mailbox recreation destroy state, so
// they come after the checks that need it.
TEST(HeadlessAttachments, AcceptanceRoad) {
  if (!fs::exists(sync::headless::binary())) GTEST_SKIP() << "torvelle-headless is not built";
  torvelle::test::DovecotOptions options;
  // Needed for imap_rawlog(), on which the cache check and the BODY.PEEK checks rest.
  options.rawlog = true;
  DovecotServer server(options);

  // Seeds and lengths all differ, so bytes taken from the wrong part can't compare equal.
  const std::string scan1 = filler(3000, 'a'), scan2 = filler(4000, 'b'), png1 = filler(500, 'c'),
                    pdf = filler(700, 'd'), png2 = filler(600, 'e'), named = filler(800, 'f');
  // The text part is not in the attachment list, so indexes run from 0: scan1, png1, scan2, pdf,
  // png2, named. Between them they cover a name on Content-Type only, a name on
  // Content-Disposition, no name at all, and an encoded-word name.
  const std::string many = message(
      "many", text_part("Dzień dobry") + part("Content-Type: application/pdf; name=\"scan.pdf\"\r\n", scan1) +
                  part("Content-Type: image/png\r\nContent-Disposition: attachment\r\n", png1) +
                  part("Content-Type: application/pdf\r\nContent-Disposition: attachment; filename=\"scan.pdf\"\r\n",
                       scan2) +
                  part("Content-Type: application/pdf\r\nContent-Disposition: attachment\r\n", pdf) +
                  part("Content-Type: image/png\r\nContent-Disposition: attachment\r\n", png2) +
                  part("Content-Type: application/pdf; name=\"=?UTF-8?B?xbvDs8WCdHkucGRm?=\"\r\n", named));
  const std::string big_bytes = filler(60 * 1024 * 1024, 'g');
  const std::string big = message("big", text_part("duży") + part("Content-Type: application/octet-stream; "
                                                                  "name=\"setup.exe\"\r\n",
                                                                  big_bytes));
  const std::string logo = filler(900, 'h'), gif = filler(700, 'i'), data_bytes = filler(5 * 1024 * 1024 + 1000, 'j');
  // Logo is referenced in double quotes, in single quotes and in a CSS url(); the gif reference
  // writes its @ as %40.
  const std::string html =
      "<p><img src=\"cid:logo\"> <img src='cid:logo'> <span style=\"background:url(cid:logo)\"></span>"
      "<img src=\"cid:image001.gif%40part1\"></p>";
  // The multipart/related block has its own boundary "r" and is closed before data.bin, which sits
  // one level up. The logo carries a Content-ID, while the gif has only a file name, so the two
  // references must be resolved in different ways.
  const std::string pictures = message(
      "pictures",
      "--b\r\nContent-Type: multipart/related; boundary=\"r\"\r\n\r\n--r\r\nContent-Type: text/html; "
      "charset=utf-8\r\n\r\n" +
          html + "\r\n--r\r\nContent-Type: image/png\r\nContent-ID: <logo>\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
          b64_lines(logo) +
          "--r\r\nContent-Type: image/gif; name=\"image001.gif\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
          b64_lines(gif) + "--r--\r\n" + part("Content-Type: application/octet-stream; name=\"data.bin\"\r\n",
                                               data_bytes));
  const std::string doomed = message("doomed", text_part("x") + part("Content-Type: application/pdf; "
                                                                     "name=\"gone.pdf\"\r\n",
                                                                     filler(100, 'k')));
  // UIDs come back in this order, and later steps index them by position: 0 many, 1 big, 2
  // pictures, 3 doomed.
  auto uids = server.append_messages("INBOX", {many, big, pictures, doomed});
  ASSERT_TRUE(uids.ok()) << error_display(uids.error());

  torvelle::test::TempDir data("torvelle-headless-attachments");
  Driver d(data.path());
  d.child().mark();
  ASSERT_TRUE(d.call("account_add", {{"input", account_input(server)}}).contains("ok"));
  ASSERT_TRUE(d.child().wait_mail_changed(3));

  // A second connection to the database the running child uses, so rows can be checked and changed
  // directly without going through a command.
  auto db = store::open_store(data.path() / "quillmar.db");
  ASSERT_TRUE(db.ok());
  // A failed query gives -1, which the ASSERT_GT checks below stop on before any command is sent
  // with a bad id.
  auto id_of = [&](const std::string& subject) {
    auto r = store::query_one<std::int64_t>(*db, "SELECT id FROM messages WHERE subject = ?1", subject);
    return r.ok() ? *r : -1;
  };
  const auto many_id = id_of("many"), big_id = id_of("big"), pictures_id = id_of("pictures"),
             doomed_id = id_of("doomed");
  ASSERT_GT(many_id, 0);
  ASSERT_GT(big_id, 0);
  ASSERT_GT(pictures_id, 0);
  ASSERT_GT(doomed_id, 0);
  EXPECT_EQ(*store::query_one<std::int64_t>(*db, "SELECT partial FROM messages WHERE id = ?1", pictures_id), 1);

  // The check answers from the stored list.
  auto check = d.call("attachment_check", {{"messageId", many_id}, {"index", 0}});
  // The whole object is compared, so an extra or missing field fails as well. 3000 is the decoded
  // length, not the 4000 characters of base64.
  EXPECT_EQ(check["ok"], Json::parse(R"({"name":"scan.pdf","size":3000,"large":false,"risky":false})")) << check;

  // Previews: the original bytes; the same-named second PDF gets its own part.
  auto preview = [&](std::int64_t id, int index) -> std::optional<std::string> {
    auto a = d.call("attachment_preview", {{"messageId", id}, {"index", index}});
    if (!a.contains("bytes")) {
      ADD_FAILURE() << a;
      return std::nullopt;
    }
    std::string decoded;
    // Characters outside the alphabet, including "=" padding, are skipped. For "QQ==" each Q is
    // 16: after two of them acc is 1040 with 12 bits pending, 1040 >> 4 gives 65 ("A"), and the 4
    // bits left over are dropped.
    auto dec = [](const std::string& b64) {
      std::string out;
      unsigned acc = 0;
      int bits = 0;
      for (char c : b64) {
        int v = c >= 'A' && c <= 'Z' ? c - 'A' : c >= 'a' && c <= 'z' ? c - 'a' + 26 : c >= '0' && c <= '9' ? c - '0' + 52 : c == '+' ? 62 : c == '/' ? 63 : -1;
        if (v < 0) continue;
        // Old bits may run off the top of acc without harm: at most 12 are pending at a time and
        // the output is masked to one byte.
        acc = (acc << 6) | static_cast<unsigned>(v);
        bits += 6;
        if (bits >= 8) {
          bits -= 8;
          out.push_back(static_cast<char>((acc >> bits) & 0xFF));
        }
      }
      return out;
    };
    return dec(a["bytes"].get<std::string>());
  };
  // Index 2 follows index 0 directly because both are called scan.pdf: a cache or lookup keyed by
  // name alone would return scan1 twice. Index 3 is not previewed and is first fetched by
  // save-all.
  EXPECT_EQ(preview(many_id, 0), scan1);
  EXPECT_EQ(preview(many_id, 2), scan2);
  EXPECT_EQ(preview(many_id, 1), png1);
  EXPECT_EQ(preview(many_id, 4), png2);
  EXPECT_EQ(preview(many_id, 5), named);
  // The whole log is compared before and after, so any IMAP traffic during the second preview
  // would show.
  const std::string before_second = server.imap_rawlog();
  EXPECT_EQ(preview(many_id, 0), scan1);  // from the cache: no new session
  EXPECT_EQ(server.imap_rawlog(), before_second);
  // The message id and the attachment index are both directories in the cache path, which keeps
  // the two scan.pdf files of this message apart.
  EXPECT_TRUE(fs::exists(data / ("attachments-cache/default/" + std::to_string(many_id) + "/0/scan.pdf")));

  // Open: the size question first, then the risk question, then an opened line for the cached file.
  auto open = [&](bool large, bool risky) {
    return d.call("attachment_open",
                  {{"messageId", big_id}, {"index", 0}, {"allowLarge", large}, {"allowRisky", risky}});
  };
  // The size recorded at sync (from the server's structure) decides, rounded up to whole MB.
  const auto recorded = *store::query_one<std::int64_t>(
      *db, "SELECT json_extract(attachments, '$[0].size') FROM messages WHERE id = ?1", big_id);
  EXPECT_GT(recorded, 60 * 1024 * 1024);
  // With neither permission given only the size text may appear; once the size is allowed, the
  // risk text follows.
  EXPECT_EQ(err_of(open(false, false)), "The attachment is about " + std::to_string((recorded + 1048575) / 1048576) +
                                            " MB: confirm the download.");
  EXPECT_EQ(err_of(open(true, false)), "Opening this file needs confirmation: it may run a program.");
  // Drops the events gathered by earlier calls, so the count below covers this open alone.
  d.others.clear();
  auto opened = open(true, true);
  EXPECT_TRUE(opened.contains("ok")) << opened;
  // Background work (intake, the server-job task) may announce events meanwhile: only the
  // opened line counts here.
  std::vector<Json> opened_lines;
  // call() stops reading at the answer, so the opened line is found here only if the child writes
  // it before answering.
  for (const auto& line : d.others)
    if (line.contains("opened")) opened_lines.push_back(line);
  ASSERT_EQ(opened_lines.size(), 1u);
  const fs::path opened_path = opened_lines[0]["opened"]["path"].get<std::string>();
  EXPECT_EQ(opened_path, data / ("attachments-cache/default/" + std::to_string(big_id) + "/0/setup.exe"));
  EXPECT_EQ(fs::file_size(opened_path), big_bytes.size());

  // Save all: equal names numbered, nameless ones under the placeholder with their type's extension.
  torvelle::test::TempDir out("torvelle-save-all");
  auto all = d.call("attachments_save_all", {{"messageId", many_id}, {"dir", out.path().string()}, {"allowLarge", false}});
  // Numbering goes by the full name with its extension: the nameless png and pdf both stay
  // unnumbered, and only the second png gets (2). The array follows attachment order.
  EXPECT_EQ(all["ok"], Json::parse(R"(["scan.pdf","załącznik.png","scan (2).pdf","załącznik.pdf","załącznik (2).png","Żółty.pdf"])"))
      << all;
  std::ifstream second(out / "scan (2).pdf", std::ios::binary);
  // Shows that the numbered file holds the second scan and not another copy of the first.
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(second)), {}), scan2);

  // Pictures of the partial message: four references to two values, replaced; the gallery follows.
  auto cid_html = [&] {
    auto r = store::query_one<std::int64_t>(*db, "SELECT max(cid_html) FROM attachment_gallery WHERE message_id = ?1",
                                            pictures_id);
    return r.ok() ? *r : -1;
  };
  EXPECT_EQ(cid_html(), 1);
  auto loaded = d.call("message_load_images", {{"messageId", pictures_id}});
  // The answer counts distinct values, logo and the gif, not the four places they appear in.
  EXPECT_EQ(loaded["ok"], 2) << loaded;
  auto stored_html = store::query_one<std::string>(*db, "SELECT body_html FROM messages WHERE id = ?1", pictures_id);
  ASSERT_TRUE(stored_html.ok());
  EXPECT_EQ(stored_html->find("cid:"), std::string::npos);
  EXPECT_EQ(count_of(*stored_html, "data:image/png;base64," + base64_encode(logo)), 3);
  EXPECT_EQ(count_of(*stored_html, "data:image/gif;base64," + base64_encode(gif)), 1);
  EXPECT_EQ(cid_html(), 0);
  // The stored HTML has no references left, so a repeated call finds nothing to replace.
  EXPECT_EQ(d.call("message_load_images", {{"messageId", pictures_id}})["ok"], 0);

  // Gallery save over three messages, one expunged on the server meanwhile.
  ASSERT_TRUE(server.expunge("INBOX", (*uids)[3]).ok());
  torvelle::test::TempDir gallery("torvelle-gallery");
  // The position of data.bin is looked up because the inline pictures of the same message may also
  // take places in the list. For an array, json_each returns the element's index as key.
  const auto data_index = *store::query_one<std::int64_t>(
      *db, "SELECT j.key FROM messages m, json_each(m.attachments) j WHERE m.id = ?1 AND "
           "json_extract(j.value, '$.name') = 'data.bin'",
      pictures_id);
  Json items = Json::array();
  items.push_back({{"messageId", many_id}, {"index", 0}});
  items.push_back({{"messageId", doomed_id}, {"index", 0}});
  items.push_back({{"messageId", pictures_id}, {"index", data_index}});
  items.push_back({{"messageId", many_id}, {"index", 0}});  // selected twice: saved once
  auto saved = d.call("gallery_save_selected", {{"items", items}, {"dir", gallery.path().string()}, {"allowLarge", false}});
  // One failed item doesn't fail the command: the answer is still "ok", with separate lists for
  // saved and failed.
  ASSERT_TRUE(saved.contains("ok")) << saved;
  EXPECT_EQ(saved["ok"]["saved"], Json::parse(R"(["scan.pdf","data.bin"])"));
  EXPECT_EQ(fs::file_size(gallery / "data.bin"), data_bytes.size());
  ASSERT_EQ(saved["ok"]["failed"].size(), 1u);
  EXPECT_EQ(saved["ok"]["failed"][0]["name"], "gone.pdf");
  EXPECT_EQ(saved["ok"]["failed"][0]["error"],
            "The message is no longer in this folder on the server (it was moved or deleted). Refresh the folder and "
            "try again.");

  // The full download of the partial message: true once, then false.
  EXPECT_EQ(d.call("message_download_full", {{"messageId", pictures_id}})["ok"], true);
  EXPECT_EQ(*store::query_one<std::int64_t>(*db, "SELECT partial FROM messages WHERE id = ?1", pictures_id), 0);
  // The first call cleared the partial flag, so there is nothing left to download.
  EXPECT_EQ(d.call("message_download_full", {{"messageId", pictures_id}})["ok"], false);

  // Every fetch was BODY.PEEK, nothing was marked read, and the second preview opened no session.
  const std::string rawlog = server.imap_rawlog();
  // "BODY.PEEK[" does not contain "BODY[", so this counts only fetches that would set \Seen.
  // Servers label the reply to a PEEK as BODY[...], so zero can hold only if the log has the
  // client's side alone.
  EXPECT_EQ(count_of(rawlog, "BODY["), 0);
  // The trailing space or bracket limits the match to the bare RFC822 item, which sets \Seen;
  // RFC822.SIZE does not match.
  EXPECT_EQ(count_of(rawlog, "RFC822 "), 0);
  EXPECT_EQ(count_of(rawlog, "RFC822)"), 0);
  EXPECT_EQ(count_of(rawlog, "STORE"), 0);
  // Guards the zero counts above, which an empty log would also satisfy.
  EXPECT_GT(count_of(rawlog, "BODY.PEEK["), 0);
  // The fourth UID is left out because that message was expunged.
  for (std::uint32_t uid : {(*uids)[0], (*uids)[1], (*uids)[2]}) {
    auto flags = server.flags("INBOX", uid);
    ASSERT_TRUE(flags.ok());
    for (const auto& f : *flags) EXPECT_NE(f, "\\Seen") << uid;
  }
  // A local-only row: the deleted text without a connection.
  ASSERT_TRUE(store::execute(*db, "UPDATE messages SET local_only = 1 WHERE id = ?1", big_id).ok());
  torvelle::test::TempDir target("torvelle-save");
  // allowLarge is true so that the size question can't answer first. The deleted text is expected
  // even though this attachment was opened earlier.
  EXPECT_EQ(err_of(d.call("attachment_save", {{"messageId", big_id}, {"index", 0},
                                              {"path", (target / "x.exe").string()}, {"allowLarge", true}})),
            "The message was deleted from the server and Torvelle doesn't keep attachments, so this file can no "
            "longer be downloaded.");

  // A recreated mailbox (new UIDVALIDITY): the moved-message text.
  ASSERT_TRUE(server.recreate_mailbox("INBOX").ok());
  auto moved = d.call("attachment_save", {{"messageId", many_id}, {"index", 1},
                                          {"path", (target / "p.png").string()}, {"allowLarge", false}});
  EXPECT_EQ(err_of(moved),
            "The message is no longer in this folder on the server (it was moved or deleted). Refresh the folder and "
            "try again.");
  // A failed save must not leave an empty or half-written file at the chosen path.
  EXPECT_FALSE(fs::exists(target / "p.png"));
  d.child().finish();
}

}  // namespace
}  // namespace torvelle::attachments
