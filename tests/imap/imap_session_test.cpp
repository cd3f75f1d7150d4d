// Commands on a logged-in session against the scripted server: tags, capabilities, logout,
// unsolicited responses, a broken session; and the pure helpers (UID sets, quoting).
#include <gtest/gtest.h>

#include <future>
#include <stop_token>

#include "imap_test_util.h"

namespace torvelle::imap {
namespace {

using test::after_login;
using test::FakeConn;
using test::FakeImapServer;
using test::fake_settings;

class ImapSessionTest : public test::EnglishUi {};

// The login uses up tag A0001, so the first command a test sends on the returned session is A0002.
ImapSession connect_to(const FakeImapServer& server) {
  auto s = imap_connect(fake_settings(server.port()), "pw", 7);
  EXPECT_TRUE(s.ok()) << error_display(s.error());
  return std::move(s).value();
}

// The tag number has four digits and is taken modulo 10000, so A0000 follows A9999 and the count
// goes on from there.
TEST_F(ImapSessionTest, TagsCountUpAndWrapAfter9999) {
  // The script reads and never answers. The loop below can finish only because imap_run_command
  // returns the tag after sending, without waiting for a reply.
  FakeImapServer server(after_login([](FakeConn& c) {
    while (c.read_line()) {
    }
  }));
  {
    // The session lives in its own block so that it is gone before join(): the script's loop ends
    // only when read_line() has no more lines to give.
    ImapSession s = connect_to(server);
    // i is the number of the command on this connection, with LOGIN as number 1. Running from 2 to
    // 10001 sends 10000 commands, which with LOGIN makes the 10001 lines checked below.
    for (int i = 2; i <= 10001; ++i) {
      auto tag = imap_run_command(s, "NOOP");
      ASSERT_TRUE(tag.ok());
      if (i == 2) {
        EXPECT_EQ(*tag, "A0002");
      }
    }
  }
  server.join();
  auto lines = server.lines();
  ASSERT_EQ(lines.size(), 10001u);
  EXPECT_EQ(lines[1], "A0002 NOOP");
  // lines[k] holds command number k + 1: index 9998 is command 9999, index 9999 is command 10000
  // and wraps to A0000, and index 10000 is command 10001, tagged A0001.
  EXPECT_EQ(lines[9998], "A9999 NOOP");
  EXPECT_EQ(lines[9999], "A0000 NOOP");
  EXPECT_EQ(lines[10000], "A0001 NOOP");
}

// Flags are set by whole, case-sensitive words: "uidplus", "Move" and "QUOTA=RES-STORAGE" set
// nothing. QRESYNC also sets condstore, and flags from several CAPABILITY responses add up.
TEST_F(ImapSessionTest, CapabilitiesBecomeFourFlags) {
  struct Case {
    const char* name;
    const char* answer;  // the server's lines before the tagged OK
    // Filled by position in the table: move and uidplus take the first two places, then quota,
    // then condstore.
    ImapCapabilities expected;
  };
  const Case cases[] = {
      {"all four", "* CAPABILITY IMAP4rev1 MOVE UIDPLUS QUOTA CONDSTORE\r\n", {true, true, true, true}},
      {"QRESYNC alone sets condstore", "* CAPABILITY IMAP4rev1 QRESYNC\r\n", {false, false, false, true}},
      {"later responses merge", "* CAPABILITY IMAP4rev1 UIDPLUS\r\n* 3 EXISTS\r\n* CAPABILITY MOVE\r\n", {true, true, false, false}},
      {"letter case counts", "* CAPABILITY IMAP4rev1 uidplus Move QUOTA=RES-STORAGE\r\n", {false, false, false, false}},
      {"none", "* CAPABILITY IMAP4rev1\r\n", {false, false, false, false}},
      {"no untagged answer", "", {false, false, false, false}},
  };
  for (const auto& c : cases) {
    FakeImapServer server(after_login([&](FakeConn& conn) {
      std::string tag = conn.read_tag();
      // Each tagged OK also names MOVE and UIDPLUS in its response code. The "none" case still
      // expects four false flags, which shows that only the untagged CAPABILITY lines are read.
      conn.send(std::string(c.answer) + tag + " OK [CAPABILITY IMAP4rev1 MOVE UIDPLUS] done\r\n");
      conn.wait_closed();
    }));
    ImapSession s = connect_to(server);
    auto caps = imap_capabilities(s);
    ASSERT_TRUE(caps.ok()) << c.name;
    EXPECT_EQ(caps->move, c.expected.move) << c.name;
    EXPECT_EQ(caps->uidplus, c.expected.uidplus) << c.name;
    EXPECT_EQ(caps->quota, c.expected.quota) << c.name;
    EXPECT_EQ(caps->condstore, c.expected.condstore) << c.name;
    if (std::string(c.name) == "later responses merge") {
      // The EXISTS between the two CAPABILITY lines is not part of the answer, so it is kept for
      // later, while both CAPABILITY responses are consumed.
      ASSERT_EQ(s.client().unsolicited().size(), 1u);
      EXPECT_EQ(s.client().unsolicited().front().keyword(), "EXISTS");
    }
  }
}

// A caller must be able to tell "the server lacks MOVE" from "the question failed". In the BAD and
// closed cases MOVE has already arrived when the command fails, and the result is still an error
// and not a partly filled set of flags.
TEST_F(ImapSessionTest, CapabilityFailuresAreErrorsNotFalseFlags) {
  struct Case {
    const char* name;
    const char* answer;
    ImapErrorKind kind;
  };
  const Case cases[] = {
      {"BAD", "* CAPABILITY IMAP4rev1 MOVE\r\nTAG BAD no\r\n", ImapErrorKind::Bad},
      {"NO", "TAG NO no\r\n", ImapErrorKind::No},
      {"connection closed", "* CAPABILITY MOVE\r\n", ImapErrorKind::ConnectionLost},
      {"garbage", "* CAPABILITY (MOVE\r\n", ImapErrorKind::Parse},
  };
  for (const auto& c : cases) {
    FakeImapServer server(after_login([&](FakeConn& conn) {
      std::string tag = conn.read_tag();
      std::string answer = c.answer;
      // The client picks the tag, so the table writes TAG and the real one is put in here. Answers
      // without the word go out as they stand.
      if (auto p = answer.find("TAG"); p != std::string::npos) answer.replace(p, 3, tag);
      // The script ends right after sending. In the "connection closed" case this leaves the
      // client waiting for a tagged line that never comes, which is reported as ConnectionLost.
      conn.send(answer);
    }));
    ImapSession s = connect_to(server);
    auto caps = imap_capabilities(s);
    ASSERT_FALSE(caps.ok()) << c.name;
    EXPECT_EQ(caps.error().kind(), ErrorKind::Imap) << c.name;
    EXPECT_EQ(caps.error().imap_kind(), c.kind) << c.name;
  }
}

// Logout succeeds only with the tagged OK. A BYE alone is not enough, although the server has
// announced that it is leaving.
TEST_F(ImapSessionTest, LogoutOutcomes) {
  struct Case {
    const char* name;
    std::function<void(FakeConn&)> server;
    bool closed_first;  // the server has gone before LOGOUT is sent
    bool ok;
  };
  const Case cases[] = {
      {"BYE then OK",
       [](FakeConn& c) {
         std::string tag = c.read_tag();
         c.send("* BYE Logging out\r\n" + tag + " OK Logout completed.\r\n");
       },
       false, true},
      {"closed after BYE",
       [](FakeConn& c) {
         c.read_tag();
         c.send("* BYE Logging out\r\n");
       },
       false, false},
      {"closed before LOGOUT", [](FakeConn&) {}, true, false},
  };
  for (const auto& c : cases) {
    FakeImapServer server(after_login(c.server));
    ImapSession s = connect_to(server);
    // Waiting for the empty script to end makes sure the server side is finished before LOGOUT is
    // sent; otherwise the two would race.
    if (c.closed_first) server.join();
    Status st = imap_logout(s);
    EXPECT_EQ(st.ok(), c.ok) << c.name;
    if (!st.ok()) {
      EXPECT_EQ(st.error().kind(), ErrorKind::Imap) << c.name;
    }
    // The BYE belongs to the logout, so it must not be left among the unsolicited responses.
    EXPECT_TRUE(s.client().unsolicited().empty()) << c.name;
  }
}

TEST_F(ImapSessionTest, RawCommandIsSentUnchanged) {
  FakeImapServer server(after_login([](FakeConn& c) {
    std::string tag = c.read_tag();
    c.send("* 2 EXISTS\r\n* 3 FETCH (UID 9 FLAGS (\\Seen))\r\n" + tag + " OK [READ-ONLY] done\r\n");
    c.wait_closed();
  }));
  {
    ImapSession s = connect_to(server);
    std::vector<std::uint32_t> fetched;
    // The handler sees the untagged responses and answers whether it took them: true consumes the
    // FETCH, false leaves the EXISTS to the unsolicited list.
    auto done = imap_command(s, "UID FETCH 9 (UID FLAGS)", [&](ImapResponse& r) {
      if (r.keyword() != "FETCH") return false;
      // For "* 3 FETCH (UID 9 ...)" data[2] is the parenthesised list, and its element 1 is the
      // value after UID, here 9. The 3 before FETCH is the sequence number, not the UID.
      fetched.push_back(*r.data[2].list[1].as_u32());
      return true;
    });
    ASSERT_TRUE(done.ok());
    EXPECT_EQ(done->code_name(), "READ-ONLY");
    EXPECT_EQ(fetched, std::vector<std::uint32_t>{9});
    ASSERT_EQ(s.client().unsolicited().size(), 1u);
    EXPECT_EQ(s.client().unsolicited().front().keyword(), "EXISTS");
  }
  server.join();
  EXPECT_EQ(server.lines().back(), "A0002 UID FETCH 9 (UID FLAGS)");
}

// An answer above the cap fails at once (nothing of the announced 600 MB is allocated or
// awaited), and the session refuses to go on with a stream whose framing it has lost.
TEST_F(ImapSessionTest, OversizedAnswerBreaksTheSession) {
  // Only the literal's announced size is sent, none of its bytes. A client that tried to read the
  // body would wait here instead of failing.
  FakeImapServer server(after_login([](FakeConn& c) {
    c.read_tag();
    c.send("* 1 FETCH (UID 1 BODY[] {600000000}\r\n");
    c.wait_closed();
  }));
  {
    ImapSession s = connect_to(server);
    auto r = imap_command(s, "UID FETCH 1 (UID BODY.PEEK[])");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), ErrorKind::Imap);
    EXPECT_EQ(r.error().text(), "incoming data too large");
    EXPECT_TRUE(s.client().broken());
    // A broken session refuses the next command by itself. The server therefore ends up with two
    // lines, LOGIN and the UID FETCH, and no NOOP.
    auto again = imap_run_command(s, "NOOP");
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error().imap_kind(), ImapErrorKind::ConnectionLost);
  }
  server.join();
  EXPECT_EQ(server.lines().size(), 2u) << "nothing is sent after the failure";
}

// The owning task's stop ends a wait for the server's answer at once, long after the login.
TEST_F(ImapSessionTest, StopEndsAWaitingCommand) {
  // Set once the server has read the NOOP, so the stop is requested after the command went out and
  // hits the wait for the answer, not the sending.
  std::promise<void> command_seen;
  FakeImapServer server(after_login([&](FakeConn& c) {
    c.read_line();
    command_seen.set_value();
    c.wait_closed();
  }));
  std::stop_source stop;
  // The token given at connect stays with the session; imap_command takes none of its own.
  auto s = imap_connect(fake_settings(server.port()), "pw", 7, stop.get_token());
  ASSERT_TRUE(s.ok());
  // The command blocks until it is stopped, so it runs on another thread while this one requests
  // the stop.
  auto waiting = std::async(std::launch::async, [&] { return imap_command(*s, "NOOP"); });
  command_seen.get_future().wait();
  stop.request_stop();
  auto r = waiting.get();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), ErrorKind::Imap);
  EXPECT_EQ(r.error().text(), "operation interrupted");
}

// Input is sorted and freed of duplicates, then neighbours are joined into runs: {9, 2, 2, 3}
// becomes 2, 3, 9 and is written "2:3,9". At the top of the 32-bit range the step after 4294967295
// must not wrap round to 0, so 0 stays a single entry beside 4294967294:4294967295.
TEST(ImapUidSet, RunsAndSingles) {
  struct Case {
    std::vector<std::uint32_t> uids;
    const char* text;
  };
  const Case cases[] = {
      {{3, 4, 5, 10, 11, 12}, "3:5,10:12"}, {{7}, "7"},           {{9, 2, 2, 3}, "2:3,9"},
      {{1, 3, 5}, "1,3,5"},                 {{5, 5, 5}, "5"},      {{4294967295u}, "4294967295"},
      {{}, ""},                             {{4294967294u, 4294967295u, 0}, "0,4294967294:4294967295"},
  };
  for (const auto& c : cases) EXPECT_EQ(imap_uid_set(c.uids), c.text);
}

// Backslashes and double quotes get a backslash in front, and non-ASCII text passes through
// unencoded. CR and LF are refused because they would end the command line in the middle of the
// string.
TEST(ImapQuote, EscapesAndRefusals) {
  struct Case {
    const char* in;
    const char* out;  // null: refused
  };
  const Case cases[] = {
      {"INBOX", "\"INBOX\""}, {"", "\"\""}, {"a\"b", "\"a\\\"b\""}, {"c:\\dir\\", "\"c:\\\\dir\\\\\""},
      {"Wysłane", "\"Wysłane\""}, {"a\rb", nullptr}, {"a\nb", nullptr},
  };
  for (const auto& c : cases) {
    auto q = imap_quote(c.in);
    if (c.out) {
      ASSERT_TRUE(q.ok()) << c.in;
      EXPECT_EQ(*q, c.out);
    } else {
      ASSERT_FALSE(q.ok()) << c.in;
      EXPECT_EQ(q.error().kind(), ErrorKind::Imap);
      EXPECT_EQ(q.error().imap_kind(), ImapErrorKind::Validate);
    }
  }
}

}  // namespace
}  // namespace torvelle::imap
