// The response reader on scripted byte streams: tokens, literals cut at every read boundary,
// the size cap, and data that is no IMAP response.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "imap/imap_response.h"

namespace torvelle::imap {
namespace {

// Hands out its bytes in pieces of at most `chunk` bytes per read, then the end of the stream.
class ChunkedStream final : public ImapStream {
 public:
  ChunkedStream(std::string data, std::size_t chunk) : data_(std::move(data)), chunk_(chunk) {}
  // Gives the smallest of the space in the buffer, the chunk size and what is left. Once the data
  // is used up it returns 0, which stands for the end of the stream.
  Result<std::size_t> read_some(char* buf, std::size_t n) override {
    std::size_t take = std::min({n, chunk_, data_.size() - pos_});
    std::copy_n(data_.data() + pos_, take, buf);
    pos_ += take;
    // Counts every call, including those that return 0, for the test that limits the number of
    // reads.
    ++reads_;
    return take;
  }
  Status write_all(std::string_view) override { return {}; }
  int reads() const { return reads_; }

 private:
  std::string data_;
  std::size_t chunk_;
  std::size_t pos_ = 0;
  int reads_ = 0;
};

// A compact rendering of a value tree, to compare whole answers at once.
std::string show(const ImapValue& v) {
  // Quoted strings and literals are shown with their decoded text and no new escapes, so expected
  // values contain quotes and backslashes as the reader delivers them. Braces mark a literal,
  // which keeps it distinct from a quoted string with the same content.
  switch (v.kind) {
    case ImapValue::Kind::Atom: return v.text;
    case ImapValue::Kind::Quoted: return "\"" + v.text + "\"";
    case ImapValue::Kind::Literal: return "{" + v.text + "}";
    case ImapValue::Kind::Nil: return "NIL";
    case ImapValue::Kind::List: {
      std::string s = "(";
      for (std::size_t i = 0; i < v.list.size(); ++i) {
        if (i) s += ' ';
        s += show(v.list[i]);
      }
      return s + ")";
    }
  }
  return "?";
}

// Joins the top-level items with spaces and adds no outer parentheses, so a response without data
// or code gives an empty string.
std::string show(const std::vector<ImapValue>& items) {
  std::string s;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) s += ' ';
    s += show(items[i]);
  }
  return s;
}

TEST(ImapReader, TokenisesUntaggedData) {
  using namespace std::string_literals;
  // Both fields are std::string and not char pointers, because one case has a zero byte inside its
  // literal.
  struct Case {
    std::string wire;
    std::string data;
  };
  // A section such as BODY[HEADER.FIELDS (FROM TO)] must stay one atom in spite of the space and
  // parentheses inside its brackets. The literal forms ~{2} and {4+} are read like {n}, and a
  // lower-case nil is still NIL.
  const Case cases[] = {
      {"* CAPABILITY IMAP4rev1 MOVE AUTH=PLAIN\r\n", "CAPABILITY IMAP4rev1 MOVE AUTH=PLAIN"},
      {"* LIST (\\HasNoChildren \\Sent) \"/\" \"Sent Items\"\r\n", "LIST (\\HasNoChildren \\Sent) \"/\" \"Sent Items\""},
      {"* LIST (\\Noselect) NIL \"\"\r\n", "LIST (\\Noselect) NIL \"\""},
      {"* LIST () \"/\" [Gmail]/Spam\r\n", "LIST () \"/\" [Gmail]/Spam"},
      {"* STATUS \"a \\\"b\\\" \\\\c\" (MESSAGES 3 UIDNEXT 9)\r\n", "STATUS \"a \"b\" \\c\" (MESSAGES 3 UIDNEXT 9)"},
      {"* 12 FETCH (UID 7 FLAGS (\\Seen $label2) BODY[HEADER.FIELDS (FROM TO)] {5}\r\nab\r\nc)\r\n",
       "12 FETCH (UID 7 FLAGS (\\Seen $label2) BODY[HEADER.FIELDS (FROM TO)] {ab\r\nc})"},
      {"* 1 FETCH (BODY[1.2]<0> {3}\r\nxyz BODY[] {0}\r\n)\r\n", "1 FETCH (BODY[1.2]<0> {xyz} BODY[] {})"},
      {"* 1 FETCH (BINARY[1] ~{2}\r\n\0\1)\r\n"s, "1 FETCH (BINARY[1] {\0\1})"s},
      {"* 2 FETCH (BODY[] {4+}\r\nabcd)\r\n", "2 FETCH (BODY[] {abcd})"},
      {"* SEARCH\r\n", "SEARCH"},
      {"* 3 EXISTS\n", "3 EXISTS"},  // a bare LF ends a line too
      {"* 4 FETCH (ENVELOPE (nil \"s\" ((NIL NIL \"a\" \"b.c\")) NIL))\r\n",
       "4 FETCH (ENVELOPE (NIL \"s\" ((NIL NIL \"a\" \"b.c\")) NIL))"},
  };
  for (const auto& c : cases) {
    ChunkedStream s(c.wire, 4096);
    ImapReader reader(s);
    auto r = reader.read_response();
    ASSERT_TRUE(r.ok()) << c.wire << ": " << r.error().text();
    EXPECT_EQ(r->type, ImapResponseType::Untagged) << c.wire;
    EXPECT_EQ(r->status, ImapStatus::None) << c.wire;
    EXPECT_EQ(show(r->data), c.data) << c.wire;
    // The byte count covers the whole response, with literals, their announcements and the line
    // end.
    EXPECT_EQ(r->bytes, c.wire.size()) << c.wire;
  }
}

TEST(ImapReader, StatusLinesKeepTheirTextAndCode) {
  struct Case {
    const char* wire;
    ImapResponseType type;
    const char* tag;
    ImapStatus status;
    const char* text;
    const char* code;
  };
  // The text keeps the bracketed code, while the code is also parsed into values without its
  // brackets. The status word is accepted in any letter case, as the "ok" shows, and the tag stays
  // empty for untagged lines and continuations.
  const Case cases[] = {
      {"* OK [CAPABILITY IMAP4rev1 LOGINDISABLED] Dovecot ready.\r\n", ImapResponseType::Untagged, "", ImapStatus::Ok,
       "[CAPABILITY IMAP4rev1 LOGINDISABLED] Dovecot ready.", "CAPABILITY IMAP4rev1 LOGINDISABLED"},
      {"A0001 NO [AUTHENTICATIONFAILED] Authentication failed.\r\n", ImapResponseType::Tagged, "A0001", ImapStatus::No,
       "[AUTHENTICATIONFAILED] Authentication failed.", "AUTHENTICATIONFAILED"},
      {"A0002 ok [PERMANENTFLAGS (\\Deleted \\*)] Done\r\n", ImapResponseType::Tagged, "A0002", ImapStatus::Ok,
       "[PERMANENTFLAGS (\\Deleted \\*)] Done", "PERMANENTFLAGS (\\Deleted \\*)"},
      {"A0003 BAD\r\n", ImapResponseType::Tagged, "A0003", ImapStatus::Bad, "", ""},
      // Free text may hold anything, unbalanced quotes and parentheses included.
      {"* BYE see you ( \"soon\r\n", ImapResponseType::Untagged, "", ImapStatus::Bye, "see you ( \"soon", ""},
      {"* PREAUTH welcome\r\n", ImapResponseType::Untagged, "", ImapStatus::Preauth, "welcome", ""},
      {"+ Ready for literal data\r\n", ImapResponseType::Continuation, "", ImapStatus::None, "Ready for literal data", ""},
      {"+\r\n", ImapResponseType::Continuation, "", ImapStatus::None, "", ""},
      {"A0004 NO [THROTTLED] slow down\r\n", ImapResponseType::Tagged, "A0004", ImapStatus::No, "[THROTTLED] slow down", "THROTTLED"},
  };
  for (const auto& c : cases) {
    ChunkedStream s(c.wire, 4096);
    ImapReader reader(s);
    auto r = reader.read_response();
    ASSERT_TRUE(r.ok()) << c.wire << ": " << r.error().text();
    EXPECT_EQ(r->type, c.type) << c.wire;
    EXPECT_EQ(r->tag, c.tag) << c.wire;
    EXPECT_EQ(r->status, c.status) << c.wire;
    EXPECT_EQ(r->text, c.text) << c.wire;
    EXPECT_EQ(show(r->code), c.code) << c.wire;
  }
}

// Every cut of the stream, inside a literal, inside its announcement, between CR and LF, must
// give the same answer.
TEST(ImapReader, LiteralSplitAcrossReads) {
  std::string body(10'000, 'x');
  // Puts line feeds into the literal, so a reader that looked for line ends there would stop too
  // early. The announced length alone decides where the literal ends.
  for (std::size_t i = 0; i < body.size(); i += 77) body[i] = '\n';
  std::string wire = "* 5 FETCH (UID 9 BODY[] {" + std::to_string(body.size()) + "}\r\n" + body +
                     " FLAGS (\\Seen))\r\nA0007 OK done\r\n";
  // With 1, every position is a cut. With 100,000, both responses arrive in one read, so the rest
  // of the buffer has to be kept for the second call.
  for (std::size_t chunk : {1u, 2u, 3u, 7u, 4096u, 100'000u}) {
    ChunkedStream s(wire, chunk);
    ImapReader reader(s);
    auto r = reader.read_response();
    ASSERT_TRUE(r.ok()) << "chunk " << chunk << ": " << r.error().text();
    ASSERT_EQ(r->data.size(), 3u);
    const auto& items = r->data[2].list;
    ASSERT_EQ(items.size(), 6u) << "chunk " << chunk;
    EXPECT_EQ(items[3].kind, ImapValue::Kind::Literal);
    EXPECT_EQ(items[3].text, body) << "chunk " << chunk;
    EXPECT_EQ(show(items[5]), "(\\Seen)");
    auto done = reader.read_response();
    ASSERT_TRUE(done.ok());
    EXPECT_EQ(done->tag, "A0007");
    // Both responses are consumed to the last byte, with nothing left over in the buffer.
    EXPECT_EQ(reader.buffered(), 0u);
  }
}

// A literal far larger than the read buffer is read straight into its place in few reads.
TEST(ImapReader, LargeLiteralIsReadInPlace) {
  // 8 MiB is far more than a small buffer holds: taken in pieces of 4096 bytes it would need 2048
  // reads.
  std::string body(8 * 1024 * 1024, 'y');
  std::string wire = "* 1 FETCH (BODY[] {" + std::to_string(body.size()) + "}\r\n" + body + ")\r\n";
  // The stream gives as much as it is asked for, so the number of reads depends on the reader
  // alone.
  ChunkedStream s(wire, wire.size());
  ImapReader reader(s);
  auto r = reader.read_response();
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r->data[2].list[1].text.size(), body.size());
  EXPECT_LE(s.reads(), 4);
}

TEST(ImapReader, OversizedResponsesFail) {
  struct Case {
    const char* name;
    std::string wire;
    std::size_t cap;
  };
  // The cap covers a whole response: two literals of 600 bytes stay below 1024 one by one but not
  // together. A line without an end must fail on size as well, since waiting for its line end
  // would buffer without limit.
  const Case cases[] = {
      {"long line", "* SEARCH " + std::string(2000, '1') + "\r\n", 1024},
      {"line without end", "* SEARCH " + std::string(5000, '1'), 1024},
      {"literal over the cap", "* 1 FETCH (BODY[] {2000}\r\n" + std::string(2000, 'z') + ")\r\n", 1024},
      {"lines and literals together", "* 1 FETCH (A {600}\r\n" + std::string(600, 'a') + " B {600}\r\n" + std::string(600, 'b') + ")\r\n", 1024},
      // Announced but never sent: refused before anything is allocated.
      {"announced 600 MB", "* 1 FETCH (BODY[] {600000000}\r\n", kImapMaxResponse},
      {"announced beyond 64 bits", "* 1 FETCH (BODY[] {99999999999999999999999}\r\n", kImapMaxResponse},
  };
  for (const auto& c : cases) {
    ChunkedStream s(c.wire, 4096);
    ImapReader reader(s, c.cap);
    auto r = reader.read_response();
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().kind(), ErrorKind::Imap) << c.name;
    EXPECT_EQ(r.error().imap_kind(), ImapErrorKind::Parse) << c.name;
    // A length that does not fit into 64 bits must also fail as a parse error, but its wording is
    // left open.
    if (std::string(c.name) != "announced beyond 64 bits") {
      EXPECT_EQ(r.error().text(), "incoming data too large") << c.name;
    }
  }
  // The cap counts one response: many answers below it pass.
  std::string many;
  // Each response is 528 bytes, so the 50 of them come to 26,400 bytes, far above the cap of 1024.
  // They pass only if the count starts again with each response.
  for (int i = 0; i < 50; ++i) many += "* 1 FETCH (BODY[] {500}\r\n" + std::string(500, 'q') + ")\r\n";
  ChunkedStream s(many, 4096);
  ImapReader reader(s, 1024);
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(reader.read_response().ok()) << i;
}

TEST(ImapReader, MalformedDataFails) {
  const char* cases[] = {
      "* 1 FETCH (UID 5\r\n",
      "* 1 FETCH UID 5)\r\n",
      "* LIST () \"/\" \"unterminated\r\n",
      "* 1 FETCH (BODY[] {12x}\r\n",
      "* 1 FETCH (BODY[] {3} more\r\n",
      "A0001 FETCH done\r\n",
      "nospace\r\n",
  };
  // In order: a list left open, a parenthesis too many, an open quote, a length that is no number,
  // text after a literal's announcement, a tagged line without a status word, and a line of one
  // word.
  for (const char* wire : cases) {
    ChunkedStream s(wire, 4096);
    ImapReader reader(s);
    auto r = reader.read_response();
    ASSERT_FALSE(r.ok()) << wire;
    EXPECT_EQ(r.error().imap_kind(), ImapErrorKind::Parse) << wire;
  }
  // Cut off in the middle: the server went away.
  for (const char* wire : {"* 1 FETCH (BODY[] {10}\r\nabc", "* OK hello", ""}) {
    ChunkedStream s(wire, 4096);
    ImapReader reader(s);
    auto r = reader.read_response();
    ASSERT_FALSE(r.ok()) << wire;
    // A stream that ends too early is reported as a lost connection and not as a parse error, even
    // when it ends before the first byte. Callers can thus tell a vanished server from broken
    // data.
    EXPECT_EQ(r.error().imap_kind(), ImapErrorKind::ConnectionLost) << wire;
  }
}

TEST(ImapReader, ValueHelpers) {
  ChunkedStream s("* 17 FETCH (UID 4294967295 MODSEQ (18446744073709551615) X 4294967296 Y -1)\r\n", 4096);
  ImapReader reader(s);
  auto r = reader.read_response();
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->keyword(), "FETCH");
  // In "17 FETCH" the number is the first item and the keyword the second.
  EXPECT_EQ(r->number(), 17u);
  const auto& l = r->data[2].list;
  EXPECT_EQ(l[1].as_u32(), 4294967295u);
  EXPECT_EQ(l[3].list[0].as_u64(), 18446744073709551615ull);
  // 4294967296 is one above the 32-bit maximum, so as_u32 gives nothing instead of a wrapped 0,
  // while as_u64 still reads it. The -1 further on is no number to either rule of range or sign.
  EXPECT_EQ(l[5].as_u32(), std::nullopt);
  EXPECT_EQ(l[5].as_u64(), 4294967296ull);
  EXPECT_EQ(l[7].as_u32(), std::nullopt);
  // Atoms are compared without regard to letter case.
  EXPECT_TRUE(l[0].is_atom("uid"));
}

}  // namespace
}  // namespace torvelle::imap
