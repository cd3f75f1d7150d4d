// The main road of a reply through torvelle-headless: a customer's mail (its encoded Subject and
// Cc name carry CR LF "Bcc: victim@example.com") opens a ticket; reply_context replyAll and
// outbox_queue with a Bcc, two attachments (one with a Polish name), a data: picture and a read
// receipt; taken back inside the undo delay nothing leaves; queued again it leaves once over
// STARTTLS with AUTH PLAIN. Python's email package and our own MIME reader read what arrived;
// Sent holds the same bytes.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "mime/header_words.h"
#include "mime/headers.h"
#include "mime/mime_message.h"
#include "store/sqlite.h"
#include "store/store.h"
#include "support/dovecot.h"
#include "support/smtp_server.h"
#include "support/temp_dir.h"
#include "support/test_certs.h"
#include "sync/headless_driver.h"

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace torvelle::outbox {
namespace {

namespace fs = std::filesystem;
using torvelle::test::DovecotServer;
using torvelle::test::SmtpServer;

constexpr const char* kReader = R"PY(
import email, email.policy, json, sys
raw = open(sys.argv[1], "rb").read()
m = email.message_from_bytes(raw, policy=email.policy.default)
def walk(p, depth=0):
    out = [p.get_content_type()]
    if p.is_multipart():
        out.append([walk(c, depth + 1) for c in p.iter_parts()])
    return out
atts = []
for part in m.walk():
    if part.get_content_disposition() == "attachment":
        atts.append({"name": part.get_filename(), "size": len(part.get_payload(decode=True))})
print(json.dumps({
    "keys": list(m.keys()),
    "subjects": len(m.get_all("Subject") or []),
    "subject": str(m["Subject"]),
    "cc": str(m["Cc"]),
    "bcc": m["Bcc"] is not None,
    "in_reply_to": str(m["In-Reply-To"]),
    "references": str(m["References"]),
    "tree": walk(m),
    "attachments": atts,
    "seven_bit": all(b < 128 for b in raw),
    "crlf": b"\n" not in raw.replace(b"\r\n", b""),
}))
)PY";

Json python_read(const fs::path& dir, const std::string& raw) {
  std::ofstream(dir / "reader.py") << kReader;
  std::ofstream(dir / "mail.eml", std::ios::binary) << raw;
  std::string cmd = "/usr/bin/python3 " + (dir / "reader.py").string() + " " + (dir / "mail.eml").string();
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[4096];
    while (std::size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    pclose(p);
  }
  return Json::parse(out, nullptr, false);
}

// The header names of a raw message in order, lower-case.
std::vector<std::string> header_names(std::string_view raw) {
  std::vector<std::string> names;
  for (const auto& f : mime::header_block_fields(mime::header_block(raw))) names.push_back(f.name);
  return names;
}

std::vector<std::string> addrs(const std::vector<mime::Address>& list) {
  std::vector<std::string> out;
  for (const auto& a : list) out.push_back(a.addr);
  return out;
}

std::string ascii_lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// Whether every line ends in CR LF and no byte is above 127.
bool seven_bit_crlf(std::string_view raw) {
  for (std::size_t i = 0; i < raw.size(); ++i) {
    auto c = static_cast<unsigned char>(raw[i]);
    if (c > 127) return false;
    if (c == '\n' && (i == 0 || raw[i - 1] != '\r')) return false;
    if (c == '\r' && (i + 1 == raw.size() || raw[i + 1] != '\n')) return false;
  }
  return true;
}

std::string encoded(const std::string& text) { return "=?UTF-8?B?" + mime::base64_encode(text) + "?="; }

TEST(OutboxMainRoad, AReplyAllWithFilesLeavesOnceAndReadsBackWhole) {
  if (!fs::exists(sync::headless::binary())) GTEST_SKIP() << "torvelle-headless is not built";
  setenv("SSL_CERT_FILE", torvelle::test::test_ca_file().c_str(), 1);
  DovecotServer imap;
  SmtpServer smtp({.security = torvelle::test::SmtpSecurity::StartTls,
                   .login = torvelle::test::SmtpLogin{imap.user(), imap.password()}});
  torvelle::test::TempDir data("torvelle-outbox-road");
  std::ofstream(data.path() / "oferta.pdf", std::ios::binary) << std::string(5000, 'P');
  std::ofstream(data.path() / "zażółć gęślą.txt", std::ios::binary) << "linia\r\n.\r\n..kropki\r\n";

  sync::headless::Child child(data.path());
  int id = 1;
  auto call = [&](const std::string& cmd, const Json& args = Json::object()) {
    auto r = child.call(++id, cmd, args);
    return r ? *r : Json{{"err", "no answer to " + cmd}};
  };
  ASSERT_TRUE(call("app_language_set", {{"choice", "en"}, {"lang", "en"}}).contains("ok"));
  child.mark();
  Json account = {{"name", "Pomoc"},         {"email", "pomoc@firma.example"},
                  {"username", imap.user()}, {"password", imap.password()},
                  {"imapHost", "127.0.0.1"}, {"imapPort", imap.imap_port()},
                  {"imapSecurity", "none"},  {"smtpHost", "localhost"},
                  {"smtpPort", smtp.port()}, {"smtpSecurity", "starttls"}};
  ASSERT_TRUE(call("account_add", {{"input", account}}).contains("ok"));
  ASSERT_TRUE(child.wait_mail_changed(2));
  auto db = store::open_store(data.path() / "quillmar.db");
  ASSERT_TRUE(db);
  ASSERT_TRUE(
      db->exec("INSERT INTO companies (name, domains, sla, created_at, updated_at) VALUES "
               "('Klient SA', '[\"klient.example\"]', '{\"0\":60}', 0, 0)"));
  const std::string injected = "\r\nBcc: victim@example.com";
  ASSERT_TRUE(imap.save_message(
      "INBOX", "From: Jan Klient <jan@klient.example>\r\nTo: Pomoc <pomoc@firma.example>\r\nCc: " +
                   encoded("Ola" + injected) + " <ola@klient.example>\r\nSubject: " + encoded("Zamówienie" + injected) +
                   "\r\nMessage-ID: <order-1@klient.example>\r\nReferences: <older@klient.example>\r\n"
                   "Date: Mon, 01 Dec 2025 10:00:00 +0000\r\nMIME-Version: 1.0\r\n"
                   "Content-Type: text/plain; charset=utf-8\r\n\r\nProszę o ofertę.\r\n"));
  // A sync may already run from the account's first one: ask again until the mail is stored.
  Result<std::int64_t> original = AppError::msg("not synced");
  Result<std::int64_t> ticket = AppError::msg("no ticket");
  for (int round = 0; round < 20 && !ticket; ++round) {
    child.mark();
    ASSERT_TRUE(call("sync_now").contains("ok"));
    (void)child.wait_mail_changed(2, std::chrono::seconds(10));
    original =
        store::query_one<std::int64_t>(*db, "SELECT id FROM messages WHERE message_id = 'order-1@klient.example'");
    if (original)
      ticket = store::query_one<std::int64_t>(*db, "SELECT ticket_id FROM messages WHERE id = ?1", *original);
  }
  ASSERT_TRUE(original);
  ASSERT_TRUE(ticket) << "the customer's mail opened a ticket";

  auto ctx = call("reply_context", {{"messageId", *original}, {"mode", "replyAll"}});
  ASSERT_TRUE(ctx.contains("ok")) << ctx;
  ASSERT_TRUE(call("outbox_undo_set", {{"seconds", 5}}).contains("ok"));
  const std::string picture =
      "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8"
      "BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==";
  Json input = {{"accountId", ctx["ok"]["accountId"]},
                {"to", ctx["ok"]["to"]},
                {"cc", ctx["ok"]["cc"]},
                {"bcc", "archiwum@firma.example"},
                {"subject", ctx["ok"]["subject"]},
                {"html", "<p>W załączeniu oferta.</p><p>.</p><p>..dwie kropki</p><p><img src=\"" + picture +
                             "\"></p>" +
                             ctx["ok"]["quoteHtml"].get<std::string>()},
                {"attachments", {(data.path() / "oferta.pdf").string(), (data.path() / "zażółć gęślą.txt").string()}},
                {"replyToMessageId", ctx["ok"]["replyToMessageId"]},
                {"ticketId", ctx["ok"]["ticketId"]},
                {"requestReceipt", true}};
  auto queued = call("outbox_queue", {{"input", input}});
  ASSERT_TRUE(queued.contains("ok")) << queued;
  auto back = call("outbox_take_back", {{"id", queued["ok"]["id"]}});
  ASSERT_TRUE(back.contains("ok")) << back;
  ASSERT_EQ(back["ok"]["files"].size(), 2u);
  std::this_thread::sleep_for(std::chrono::seconds(7));
  EXPECT_TRUE(smtp.messages().empty()) << "taken back inside the delay: nothing left";

  Json again = back["ok"]["input"];
  again["attachments"] = {back["ok"]["files"][0]["path"], back["ok"]["files"][1]["path"]};
  ASSERT_TRUE(call("outbox_queue", {{"input", again}}).contains("ok"));
  for (int i = 0; i < 400 && (smtp.messages().empty() || !imap.uids("Sent") || imap.uids("Sent")->empty()); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  auto mails = smtp.messages();
  ASSERT_EQ(mails.size(), 1u);
  const auto& mail = mails[0];
  EXPECT_TRUE(mail.tls);
  EXPECT_EQ(mail.auth_user, imap.user());
  EXPECT_EQ(mail.rcpt_tos,
            (std::vector<std::string>{"jan@klient.example", "ola@klient.example", "archiwum@firma.example"}));
  EXPECT_EQ(mail.data.rfind("Disposition-Notification-To: Pomoc <pomoc@firma.example>\r\n", 0), 0u);
  EXPECT_EQ(mail.data.find("victim"), mail.data.find("victim@example.com"));  // only inside header text
  Json read = python_read(data.path(), mail.data);
  ASSERT_TRUE(read.is_object()) << "python could not read it";
  EXPECT_EQ(read["subjects"], 1);
  EXPECT_FALSE(read["bcc"].get<bool>());
  for (const auto& k : read["keys"]) EXPECT_NE(k.get<std::string>(), "Bcc");
  EXPECT_EQ(read["in_reply_to"], "<order-1@klient.example>");
  EXPECT_NE(read["references"].get<std::string>().find("<older@klient.example>"), std::string::npos);
  EXPECT_EQ(read["tree"][0], "multipart/mixed") << read["tree"];
  EXPECT_EQ(read["tree"][1][0][0], "multipart/related") << read["tree"];
  EXPECT_EQ(read["tree"][1][0][1][0][0], "multipart/alternative") << read["tree"];
  ASSERT_EQ(read["attachments"].size(), 2u) << read;
  EXPECT_EQ(read["attachments"][0]["size"], 5000);
  EXPECT_EQ(read["attachments"][1]["name"], "zażółć gęślą.txt");
  EXPECT_EQ(read["attachments"][1]["size"], 20);  // the "."-lines intact
  EXPECT_TRUE(read["seven_bit"].get<bool>());
  EXPECT_TRUE(read["crlf"].get<bool>());

  // Our own reader of incoming mail: the same headers in the same order, the tree, the names and
  // the bytes of the files.
  const std::vector<std::string> expected_headers{
      "disposition-notification-to", "from", "subject", "date", "message-id", "user-agent", "to", "cc",
      "in-reply-to", "references", "mime-version", "content-type"};
  EXPECT_EQ(header_names(mail.data), expected_headers);
  std::vector<std::string> python_keys;
  for (const auto& k : read["keys"]) python_keys.push_back(ascii_lower(k.get<std::string>()));
  EXPECT_EQ(python_keys, expected_headers);
  auto own = mime::MimeMessage::parse(mail.data);
  ASSERT_TRUE(own);
  const mime::MessageHeaders& h = own->messages()[0].headers;
  ASSERT_TRUE(h.subject);
  EXPECT_EQ(*h.subject, read["subject"].get<std::string>());
  EXPECT_EQ(h.subject->find_first_of("\r\n"), std::string::npos) << *h.subject;
  EXPECT_EQ(addrs(h.to), std::vector<std::string>{"jan@klient.example"});
  EXPECT_EQ(addrs(h.cc), std::vector<std::string>{"ola@klient.example"});
  EXPECT_TRUE(h.bcc.empty());
  EXPECT_EQ(h.in_reply_to, std::vector<std::string>{"order-1@klient.example"});
  EXPECT_EQ(h.references, (std::vector<std::string>{"older@klient.example", "order-1@klient.example"}));
  const auto& parts = own->parts();
  ASSERT_FALSE(parts.empty());
  auto type_of = [&](std::size_t i) { return i < parts.size() ? parts[i].content_type : std::string("(none)"); };
  ASSERT_EQ(type_of(0), "multipart/mixed");
  ASSERT_EQ(parts[0].children.size(), 3u);
  const mime::MimePart& related = parts[parts[0].children[0]];
  ASSERT_EQ(related.content_type, "multipart/related");
  ASSERT_EQ(related.children.size(), 2u);
  const mime::MimePart& alternative = parts[related.children[0]];
  ASSERT_EQ(alternative.content_type, "multipart/alternative");
  ASSERT_EQ(alternative.children.size(), 2u);
  EXPECT_EQ(type_of(alternative.children[0]), "text/plain");
  EXPECT_EQ(type_of(alternative.children[1]), "text/html");
  // A line of the body that is a dot alone, or starts with one, arrives as written.
  std::string plain = own->part_text(alternative.children[0]);
  std::erase(plain, '\r');
  EXPECT_NE(plain.find("\n.\n"), std::string::npos) << plain;
  EXPECT_NE(plain.find("\n..dwie kropki\n"), std::string::npos) << plain;
  // They are such lines on the wire too, so the transfer's dot doubling and undoing met them.
  EXPECT_NE(mail.data.find("\r\n.\r\n"), std::string::npos);
  EXPECT_NE(mail.data.find("\r\n..dwie kropki\r\n"), std::string::npos);
  const mime::MimePart& picture_part = parts[related.children[1]];
  EXPECT_EQ(picture_part.content_type, "image/png");
  EXPECT_NE(own->part_text(alternative.children[1]).find("cid:" + picture_part.content_id), std::string::npos);
  const std::size_t pdf = parts[0].children[1], txt = parts[0].children[2];
  EXPECT_EQ(parts[pdf].file_name, "oferta.pdf");
  EXPECT_EQ(own->part_bytes(pdf), std::string(5000, 'P'));
  EXPECT_EQ(parts[txt].file_name, "zażółć gęślą.txt");
  EXPECT_EQ(own->part_bytes(txt), "linia\r\n.\r\n..kropki\r\n");
  // The non-ASCII name travels as an RFC 2231 parameter, not as encoded words.
  const std::string lower = ascii_lower(mail.data);
  EXPECT_NE(lower.find("filename*="), std::string::npos);
  EXPECT_EQ(lower.find("filename=\"=?"), std::string::npos);
  EXPECT_EQ(lower.find("filename==?"), std::string::npos);
  EXPECT_TRUE(seven_bit_crlf(mail.data));

  auto sent = imap.uids("Sent");
  ASSERT_TRUE(sent);
  ASSERT_EQ(sent->size(), 1u);
  EXPECT_EQ(*imap.message("Sent", sent->front()), mail.data);
  auto orig_flags = imap.flags("INBOX", 1);
  ASSERT_TRUE(orig_flags);
  EXPECT_NE(std::find(orig_flags->begin(), orig_flags->end(), "\\Answered"), orig_flags->end());
  for (int i = 0; i < 100; ++i) {
    auto answered = store::query_one<std::int64_t>(*db, "SELECT answered FROM messages WHERE id = ?1", *original);
    if (answered && *answered == 1) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(*store::query_one<std::int64_t>(*db, "SELECT answered FROM messages WHERE id = ?1", *original), 1);
  auto event = store::query_one<std::int64_t>(
      *db, "SELECT count(*) FROM ticket_events WHERE ticket_id = ?1 AND what LIKE 'Sent a message to: %'", *ticket);
  EXPECT_EQ(*event, 1);
  auto [status, usage] = child.finish();
  (void)usage;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace torvelle::outbox
