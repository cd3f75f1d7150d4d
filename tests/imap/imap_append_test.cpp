// APPEND, the answered flag and the search by Message-ID against the scripted server.
#include <gtest/gtest.h>

#include "imap/imap_append.h"
#include "imap_script.h"

namespace torvelle::imap {
namespace {

using test::commands;
using test::connect_fake;
using test::FakeConn;
using test::FakeImapServer;
using test::respond;

class ImapAppend : public test::EnglishUi {};

// Asks for the literal of an APPEND, keeps it, and accepts it.
struct AppendServer {
  // With a refusal the APPEND gets that answer in place of the continuation, so a correct client
  // keeps the literal to itself.
  explicit AppendServer(std::string refusal = {})
      : server(respond([this, refusal = std::move(refusal)](FakeConn& c, const std::string& tag,
                                                             const std::string& command) {
          // The size stands in the last brace; searching from the end keeps a brace in the folder
          // name from being taken for it.
          std::size_t open = command.rfind('{');
          if (command.rfind("APPEND ", 0) != 0 || open == std::string::npos) {
            c.send(tag + " OK done\r\n");
            return;
          }
          if (!refusal.empty()) {
            c.send(tag + " " + refusal + "\r\n");
            return;
          }
          // stoul stops at the closing brace, so "{20}" gives 20.
          std::size_t size = std::stoul(command.substr(open + 1));
          c.send("+ Ready for literal data\r\n");
          // The literal and the CR LF that ends the command, read back as lines.
          std::string got;
          // read_line strips the CR LF, so it is put back to keep the byte count right. For "{20}"
          // the lines "Subject: x", "", "body" and "" bring got to 12, 14, 20 and 22 bytes, and 22
          // is size + 2. For "{0}" one empty line is enough.
          while (got.size() < size + 2) {
            auto line = c.read_line();
            if (!line) return;
            got += *line + "\r\n";
          }
          literal = got.substr(0, size);
          // Whatever follows the counted bytes; it is exactly CR LF when the client sent the right
          // size and then ended the command.
          tail = got.substr(size);
          c.send(tag + " OK [APPENDUID 1 5] Append completed.\r\n");
        })) {}

  FakeImapServer server;
  std::string literal, tail;
};

TEST_F(ImapAppend, AppendSendsALiteralAfterTheContinuation) {
  struct Case {
    const char* name;
    std::string folder;
    std::string flags;
    std::string message;
    std::string command;
  };
  const Case cases[] = {
      {"sent copy", "Sent", "(\\Seen)", "Subject: x\r\n\r\nbody\r\n", "APPEND \"Sent\" (\\Seen) {20}"},
      {"empty message", "Drafts", "(\\Draft \\Seen)", "", "APPEND \"Drafts\" (\\Draft \\Seen) {0}"},
      {"quote in the name", "My \"box\"", "(\\Seen)", "a\r\n", "APPEND \"My \\\"box\\\"\" (\\Seen) {3}"},
  };
  for (const auto& c : cases) {
    AppendServer fake;
    {
      auto s = connect_fake(fake.server);
      auto r = imap_append(s, c.folder, c.flags, c.message);
      ASSERT_TRUE(r.ok()) << c.name << ": " << error_display(r.error());
    }
    // literal and tail are written on the server's thread without a lock, so they may be read only
    // after the join.
    fake.server.join();
    EXPECT_EQ(commands(fake.server).at(0), c.command) << c.name;
    EXPECT_EQ(fake.literal, c.message) << c.name;
    EXPECT_EQ(fake.tail, "\r\n") << c.name;
  }
}

TEST_F(ImapAppend, RefusedAppendNeverSendsTheMessage) {
  AppendServer fake("NO [OVERQUOTA] Quota exceeded");
  {
    auto s = connect_fake(fake.server);
    auto r = imap_append(s, "Sent", "(\\Seen)", "Subject: secret\r\n\r\nbody\r\n");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), ErrorKind::Imap);
    EXPECT_NE(r.error().text().find("OVERQUOTA"), std::string::npos);
  }
  fake.server.join();
  auto sent = commands(fake.server);
  ASSERT_EQ(sent.size(), 1u);
  // The size is announced before the refusal arrives: 17 bytes of subject line, 2 of empty line
  // and 6 of body make 25.
  EXPECT_EQ(sent[0], "APPEND \"Sent\" (\\Seen) {25}");
}

TEST_F(ImapAppend, MarkAnswered) {
  FakeImapServer server(respond(test::ok_to_all()));
  {
    auto s = connect_fake(server);
    ASSERT_TRUE(imap_mark_answered(s, "INBOX", 42).ok());
  }
  server.join();
  // UID STORE acts on the selected mailbox, so SELECT has to come first. +FLAGS adds the flag and
  // leaves the message's other flags alone.
  EXPECT_EQ(commands(server), (std::vector<std::string>{"SELECT \"INBOX\"", "UID STORE 42 +FLAGS (\\Answered)"}));
}

TEST_F(ImapAppend, FindByMessageIdSearchesTheHeader) {
  FakeImapServer server(respond([](FakeConn& c, const std::string& tag, const std::string& command) {
    if (command.rfind("UID SEARCH", 0) == 0) {
      // Two SEARCH answers, out of order and with 17 twice: the result must merge them, sort them
      // and drop the duplicate, giving 17 and 230.
      c.send("* SEARCH 230 17\r\n* SEARCH 17\r\n" + tag + " OK done\r\n");
    } else {
      c.send("* 300 EXISTS\r\n" + tag + " OK done\r\n");
    }
  }));
  {
    auto s = connect_fake(server);
    auto r = imap_find_uid_by_message_id(s, "Sent", "abc.def@example.com");
    ASSERT_TRUE(r.ok()) << error_display(r.error());
    EXPECT_EQ(*r, (std::vector<std::uint32_t>{17, 230}));
  }
  server.join();
  EXPECT_EQ(commands(server), (std::vector<std::string>{"SELECT \"Sent\"",
                                                        "UID SEARCH HEADER Message-ID \"<abc.def@example.com>\""}));
}

TEST_F(ImapAppend, FindByMessageIdWithNoMatchIsEmpty) {
  FakeImapServer server(respond([](FakeConn& c, const std::string& tag, const std::string&) {
    // SELECT gets this answer too; an empty SEARCH list must come back as success with no UIDs,
    // not as an error.
    c.send("* SEARCH\r\n" + tag + " OK done\r\n");
  }));
  auto s = connect_fake(server);
  auto r = imap_find_uid_by_message_id(s, "Sent", "nobody@example.com");
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->empty());
}

// 7-bit ids, control characters and DEL included, go as a quoted string; an id with UTF-8 goes
// as a literal under CHARSET UTF-8, after the server asks for it.
TEST_F(ImapAppend, FindByMessageIdQuotesOrSendsALiteral) {
  const std::string utf8_id = "zamówienie-7@sklep.example";
  FakeImapServer server(respond([](FakeConn& c, const std::string& tag, const std::string& command) {
    // Must be tested before the shorter prefix below, which would match this command as well and
    // answer without asking for the literal.
    if (command.rfind("UID SEARCH CHARSET", 0) == 0) {
      c.send("+ go ahead\r\n");
      // Taken here so that it is not handled as the next command; it is still recorded, which is
      // why the bracketed id appears in the expected list.
      c.read_line();  // the literal
      c.send("* SEARCH 5\r\n" + tag + " OK done\r\n");
    } else if (command.rfind("UID SEARCH", 0) == 0) {
      c.send("* SEARCH 3\r\n" + tag + " OK done\r\n");
    } else {
      c.send(tag + " OK done\r\n");
    }
  }));
  {
    auto s = connect_fake(server);
    auto quoted = imap_find_uid_by_message_id(s, "INBOX", "a\tb\x7f@c");
    ASSERT_TRUE(quoted.ok()) << error_display(quoted.error());
    EXPECT_EQ(*quoted, std::vector<std::uint32_t>{3});
    auto literal = imap_find_uid_by_message_id(s, "INBOX", utf8_id);
    ASSERT_TRUE(literal.ok()) << error_display(literal.error());
    EXPECT_EQ(*literal, std::vector<std::uint32_t>{5});
  }
  server.join();
  const std::string bracketed = "<" + utf8_id + ">";
  // The literal's size counts bytes, not letters: the id has 26 characters, but ó takes two bytes,
  // so with the angle brackets the client must announce 29.
  EXPECT_EQ(commands(server), (std::vector<std::string>{
                                  "SELECT \"INBOX\"", "UID SEARCH HEADER Message-ID \"<a\tb\x7f@c>\"",
                                  "SELECT \"INBOX\"",
                                  "UID SEARCH CHARSET UTF-8 HEADER Message-ID {" + std::to_string(bracketed.size()) + "}",
                                  bracketed}));
}

// A Message-ID comes from outside mail: nothing in it may end the quoted string or the command
// line, and a NUL cannot be carried at all.
TEST_F(ImapAppend, UnsafeMessageIdsAreRefusedBeforeAnythingIsSent) {
  // The NUL case needs its explicit length of 5, or the string would end after "a". The last case
  // would travel as a literal, where a quote ends nothing, yet it is refused like the others.
  const std::string cases[] = {
      "",
      "a\"b@c",
      "a\\b@c",
      "a@b\r\nA0099 DELETE INBOX",
      "a@b\n",
      "a@b\r",
      std::string("a\0b@c", 5),
      "zażółć\"@example.com",
  };
  FakeImapServer server(respond(test::ok_to_all()));
  {
    auto s = connect_fake(server);
    for (const auto& id : cases) {
      auto r = imap_find_uid_by_message_id(s, "INBOX", id);
      ASSERT_FALSE(r.ok()) << id;
      EXPECT_EQ(r.error().kind(), ErrorKind::Msg) << id;
      EXPECT_EQ(r.error().text(), "invalid message ID") << id;
    }
  }
  server.join();
  // Not even the SELECT goes out, so the id is checked before the mailbox is opened.
  EXPECT_TRUE(commands(server).empty());
}

}  // namespace
}  // namespace torvelle::imap
