// build_message on a fake clock and a counting token source: whole-message goldens for the
// shapes of the MIME tree, a parse back with MimeMessage, the header-injection cases, and the
// data: picture scan on its table of cases.
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "compose/message_builder.h"
#include "compose/unique_token.h"
#include "i18n/i18n.h"
#include "mime/header_words.h"
#include "mime/mime_message.h"
#include "runtime/clock.h"
#include "runtime/fake_clock.h"
#include "support/temp_dir.h"

namespace torvelle::compose {
namespace {

mime::Recipient rcpt(const std::string& entry) {
  auto r = mime::parse_recipient(entry);
  EXPECT_TRUE(r) << entry;
  return r.value_or(mime::Recipient{});
}

// 1x1 PNG and GIF pictures.
constexpr const char* kPng =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";
constexpr const char* kGif = "R0lGODlhAQABAIAAAP///wAAACH5BAEAAAAALAAAAAABAAEAAAICRAEAOw==";

// Fixture that makes build_message repeatable: time comes from clock_ and unique tokens from a
// counting source with a fixed seed, so Date, Message-ID and Content-ID have the same bytes on
// each run and can be compared with stored goldens.
class Builder : public ::testing::Test {
 protected:
  Builder() : scoped_clock_(clock_), tokens_(counting_token_source(0x17a2b3c4d5e6f789ull)) {}

  // Starting point that the tests alter. The blanks round the subject are there to be trimmed
  // (PlainMessageGolden reads back Oferta), and the blockquote gives the plain text part a quoted
  // line to produce.
  OutgoingMail base() {
    OutgoingMail m;
    m.account_name = "Biuro Obsługi";
    m.account_email = "biuro@firma.example";
    m.to = {rcpt("Jan Kowalski <jan@klient.example>")};
    m.subject = "  Oferta  ";
    m.html = "<p>Dzień dobry,</p><blockquote><p>cytat</p></blockquote>";
    return m;
  }

  static std::string golden_path(const std::string& name) {
    return std::string(TORVELLE_TEST_DATA) + "/compose/" + name + ".eml";
  }
  // Compares with the stored golden; TORVELLE_UPDATE_GOLDENS=1 rewrites it.
  static void expect_golden(const std::string& name, const std::string& bytes) {
    // The temporary ofstream is destroyed at the end of its statement, which closes the file
    // before it is opened again below. In this mode the comparison runs on what was just written.
    if (std::getenv("TORVELLE_UPDATE_GOLDENS")) {
      std::ofstream(golden_path(name), std::ios::binary) << bytes;
    }
    // A golden that cannot be opened leaves ss empty, so the comparison fails instead of being
    // skipped. Binary mode keeps CR LF as stored.
    std::ifstream in(golden_path(name), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    EXPECT_EQ(bytes, ss.str()) << name;
  }

  // Requires 7-bit bytes, with CR and LF only as a pair. The look ahead from CR catches a lone CR,
  // the look back from LF a lone LF. A failed ASSERT leaves just this helper, and the calling test
  // continues.
  static void expect_wire_clean(const std::string& bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      const auto c = static_cast<unsigned char>(bytes[i]);
      ASSERT_LT(c, 128u) << "byte " << i;
      if (c == '\r') {
        ASSERT_TRUE(i + 1 < bytes.size() && bytes[i + 1] == '\n') << "bare CR at " << i;
      }
      if (c == '\n') {
        ASSERT_TRUE(i > 0 && bytes[i - 1] == '\r') << "bare LF at " << i;
      }
    }
  }

  // Names of the top-level fields in order, repeated ones included. Reading stops at the first
  // empty line, so headers of MIME parts do not count. The CR that getline leaves does no harm,
  // since the name is cut at the colon.
  static std::vector<std::string> header_names(const std::string& bytes) {
    std::vector<std::string> names;
    const std::size_t end = bytes.find("\r\n\r\n");
    std::istringstream in(bytes.substr(0, end));
    std::string line;
    while (std::getline(in, line)) {
      // A line that begins with a blank or a tab continues the folded field above it. Skipping it
      // lets the injection test tell text that stayed inside a field from text that became a field
      // of its own.
      if (line.empty() || line[0] == ' ' || line[0] == '\t') continue;
      names.push_back(line.substr(0, line.find(':')));
    }
    return names;
  }

  // Declaration order matters: members are constructed from the top, and scoped_clock_ takes
  // clock_, so clock_ has to come first. It is then also destroyed after scoped_clock_.
  runtime::FakeClock clock_;
  runtime::ScopedClock scoped_clock_;
  ScopedTokenSource tokens_;
};

TEST_F(Builder, PlainMessageGolden) {
  auto built = build_message(base(), false, true);
  ASSERT_TRUE(built) << error_debug(built.error());
  expect_wire_clean(built->bytes);
  expect_golden("plain", built->bytes);
  EXPECT_EQ(header_names(built->bytes),
            (std::vector<std::string>{"From", "Subject", "Date", "Message-ID", "User-Agent", "To", "MIME-Version",
                                      "Content-Type"}));
  EXPECT_EQ(built->envelope_to, (std::vector<std::string>{"jan@klient.example"}));
  EXPECT_EQ(built->envelope_from, "biuro@firma.example");
  EXPECT_EQ(built->message_id, "17a2b3c4d5e6f789.1092.0.0000000001000193@firma.example");
  EXPECT_NE(built->bytes.find("Date: Mon, 01 Jan 2024 00:00:00 +0000\r\n"), std::string::npos);

  auto parsed = mime::MimeMessage::parse(built->bytes);
  ASSERT_TRUE(parsed);
  const auto& h = parsed->messages()[0].headers;
  EXPECT_EQ(h.subject, "Oferta");
  ASSERT_EQ(h.from.size(), 1u);
  EXPECT_EQ(h.from[0].name, "Biuro Obsługi");
  EXPECT_EQ(h.message_id, built->message_id);
  EXPECT_EQ(parsed->parts()[0].content_type, "multipart/alternative");
  EXPECT_EQ(parsed->body_text(), "Dzień dobry,\r\n\r\n> cytat");
}

TEST_F(Builder, TreeShapes) {
  struct Case {
    const char* golden;
    bool pictures;
    bool attachments;
    std::vector<std::string> types;  // content types in document order
  };
  const Case cases[] = {
      {"pictures", true, false,
       {"multipart/related", "multipart/alternative", "text/plain", "text/html", "image/png", "image/gif"}},
      {"attachments", false, true,
       {"multipart/mixed", "multipart/alternative", "text/plain", "text/html", "application/pdf",
        "application/octet-stream"}},
      {"both", true, true,
       {"multipart/mixed", "multipart/related", "multipart/alternative", "text/plain", "text/html", "image/png",
        "image/gif", "application/pdf", "application/octet-stream"}},
  };
  for (const auto& c : cases) {
    // Starts the token count afresh for each case. Without it the tokens in a golden, and the
    // Content-ID checked below, would depend on how many messages the earlier cases had built.
    ScopedTokenSource tokens(counting_token_source(0x17a2b3c4d5e6f789ull));
    OutgoingMail m = base();
    if (c.pictures) {
      // Three images but two distinct pictures: the third repeats the first. The expected types
      // hold one image/png, so equal pictures must share one part. The second image covers an
      // upper-case attribute and single quotes.
      m.html += std::string("<img src=\"data:image/png;base64,") + kPng + "\"><img SRC='data:image/gif;base64," + kGif +
                "'><img src=\"data:image/png;base64," + kPng + "\">";
    }
    if (c.attachments) {
      // The length is counted by hand: 8 bytes of %PDF-1.4, the line feed and 3 raw bytes make 12.
      // A media type that is not in type/subtype form is replaced, so dane.bin is expected as
      // application/octet-stream.
      m.attachments = {{"Umowa źródłowa.pdf", "application/pdf", std::string("%PDF-1.4\n\x01\x02\xff", 12)},
                       {"dane.bin", "not a type", std::string(3000, 'x')}};
    }
    auto built = build_message(m, false, true);
    ASSERT_TRUE(built) << error_debug(built.error());
    expect_wire_clean(built->bytes);
    expect_golden(c.golden, built->bytes);
    auto parsed = mime::MimeMessage::parse(built->bytes);
    ASSERT_TRUE(parsed);
    std::vector<std::string> types;
    for (const auto& p : parsed->parts()) types.push_back(p.content_type);
    EXPECT_EQ(types, c.types) << c.golden;
    for (std::size_t i = 0; i < parsed->parts().size(); ++i) {
      const auto& p = parsed->parts()[i];
      if (p.content_type == "image/png") {
        EXPECT_EQ(p.file_name, "obraz1.png");
        EXPECT_EQ(p.content_id, "obraz1.17a2b3c4d5e6f789.1092.1.0000000002000326@firma.example");
        // 96 base64 characters are 24 groups of 3 bytes, less 2 for the two padding signs: 70.
        EXPECT_EQ(parsed->part_bytes(i).size(), 70u);
      }
      if (p.content_type == "image/gif") {
        EXPECT_EQ(p.file_name, "obraz2.gif");
      }
      if (p.content_type == "application/pdf") {
        EXPECT_EQ(p.file_name, "Umowa źródłowa.pdf");
        EXPECT_EQ(parsed->part_bytes(i), std::string("%PDF-1.4\n\x01\x02\xff", 12));
      }
    }
    if (c.pictures) {
      const std::string html = parsed->body_html();
      EXPECT_EQ(html.find("data:"), std::string::npos);
      // Two references to the first picture, one to the second.
      std::size_t n = 0;
      // The dot in the pattern keeps obraz1 from also matching a name such as obraz10.
      for (std::size_t at = html.find("cid:obraz1."); at != std::string::npos; at = html.find("cid:obraz1.", at + 1)) ++n;
      EXPECT_EQ(n, 2u);
    }
  }
}

TEST_F(Builder, RecipientsEnvelopeAndDrafts) {
  // Bcc alone is enough to send. Its addresses then appear in envelope_to, while none of the three
  // recipient headers is written.
  OutgoingMail only_bcc = base();
  only_bcc.to.clear();
  only_bcc.bcc = {rcpt("Ukryty <ukryty@klient.example>"), rcpt("drugi@klient.example")};
  auto sent = build_message(only_bcc, false, true);
  ASSERT_TRUE(sent);
  expect_golden("bcc_only", sent->bytes);
  auto names = header_names(sent->bytes);
  for (const char* h : {"To", "Cc", "Bcc"}) EXPECT_EQ(std::count(names.begin(), names.end(), h), 0) << h;
  EXPECT_EQ(sent->envelope_to, (std::vector<std::string>{"ukryty@klient.example", "drugi@klient.example"}));

  auto draft = build_message(only_bcc, true, false);
  ASSERT_TRUE(draft);
  // The leading CR LF in the pattern ties the match to the start of a header line. With the flags
  // changed to true and false, the Bcc field that the sent form leaves out is written.
  EXPECT_NE(draft->bytes.find("\r\nBcc: Ukryty <ukryty@klient.example>, drugi@klient.example\r\n"), std::string::npos);

  OutgoingMail empty = base();
  empty.to.clear();
  auto refused = build_message(empty, false, false);
  ASSERT_FALSE(refused);
  // Only the second argument differs from the refused call, so that flag alone lifts the need for
  // a recipient. The envelope then falls back to the account's own address.
  auto empty_draft = build_message(empty, true, false);
  ASSERT_TRUE(empty_draft);
  expect_golden("draft_empty", empty_draft->bytes);
  EXPECT_EQ(empty_draft->envelope_to, (std::vector<std::string>{"biuro@firma.example"}));
  EXPECT_EQ(empty_draft->envelope_from, "biuro@firma.example");
}

TEST_F(Builder, ErrorsInTheirOrder) {
  const auto saved = i18n::ui_language();
  i18n::set_ui_language(i18n::kEnglish);
  OutgoingMail m = base();
  m.to.clear();
  // Two errors at once: no recipient and a bad account address. The address is reported first;
  // once it is corrected, the recipient error shows.
  m.account_email = "not an address";
  auto e = build_message(m, false, false);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().text(), "invalid account address: not an address");
  m.account_email = "biuro@firma.example";
  e = build_message(m, false, false);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().text(), "enter at least one recipient");
  i18n::set_ui_language(saved);
}

TEST_F(Builder, PolishSubjectNamesAndReferences) {
  OutgoingMail m = base();
  m.subject = "Zażółć gęślą jaźń — długi temat wiadomości, który musi być zawinięty";
  m.to = {rcpt("\"Łukasz Żółw\" <lukasz@klient.example>"), rcpt("Ola <ola@łódź.example>")};
  // Covers the rules for References: bad id@a contains a blank and is dropped, A@a moves from its
  // place to the end because it is the message being answered, and the repeated X@a stays. The
  // five ids become X, Y, X, A.
  m.references = {"X@a", "A@a", "Y@a", "bad id@a", "X@a"};
  m.in_reply_to = "A@a";
  m.attachments = {{"Zestawienie kosztów ąęł.xlsx", "application/vnd.ms-excel", "abc"}};
  auto built = build_message(m, false, true);
  ASSERT_TRUE(built);
  expect_wire_clean(built->bytes);
  expect_golden("polish", built->bytes);
  EXPECT_EQ(built->envelope_to, (std::vector<std::string>{"lukasz@klient.example", "ola@xn--d-uga0v4h.example"}));
  auto parsed = mime::MimeMessage::parse(built->bytes);
  ASSERT_TRUE(parsed);
  const auto& h = parsed->messages()[0].headers;
  EXPECT_EQ(h.subject, m.subject);
  ASSERT_EQ(h.to.size(), 2u);
  EXPECT_EQ(h.to[0].name, "Łukasz Żółw");
  EXPECT_EQ(h.references, (std::vector<std::string>{"X@a", "Y@a", "X@a", "A@a"}));
  EXPECT_EQ(h.in_reply_to, (std::vector<std::string>{"A@a"}));
  bool found = false;
  for (const auto& p : parsed->parts()) found = found || p.file_name == "Zestawienie kosztów ąęł.xlsx";
  EXPECT_TRUE(found);

  // References depends on a usable In-Reply-To: when that id is malformed or absent, both fields
  // are left out, even though m.references still holds valid ids.
  m.in_reply_to = "bad<id>";
  auto dropped = build_message(m, false, true);
  ASSERT_TRUE(dropped);
  EXPECT_EQ(dropped->bytes.find("In-Reply-To"), std::string::npos);
  EXPECT_EQ(dropped->bytes.find("References"), std::string::npos);
  m.in_reply_to.reset();
  auto none = build_message(m, false, true);
  EXPECT_EQ(none->bytes.find("References"), std::string::npos);
}

TEST_F(Builder, HeaderInjectionStaysInItsField) {
  // If CR LF went through unchanged, the text after it would become a header line of its own, here
  // a Bcc with a foreign address.
  const std::string evil = "x\r\nBcc: victim@example.com";
  OutgoingMail m = base();
  m.subject = "Temat" + evil;
  m.account_name = "Biuro" + evil;
  mime::Recipient r = rcpt("jan@klient.example");
  // Set on the parsed Recipient directly, so the name reaches build_message without passing
  // parse_recipient. The Cc entry below takes the other way, through the parser.
  r.name = "Jan" + evil;
  m.to = {r};
  m.cc = {rcpt("\"Ola\r\nBcc: victim@example.com\" <ola@klient.example>")};
  m.in_reply_to = "id@x\r\nBcc: victim@example.com";
  m.references = {"ok@x", "ref@x\r\nBcc: victim@example.com"};
  auto built = build_message(m, false, true);
  ASSERT_TRUE(built);
  expect_wire_clean(built->bytes);
  // Repeated fields would be listed too, so an extra Bcc shows up here. In-Reply-To and References
  // are absent because the reply id contains CR LF and is refused.
  EXPECT_EQ(header_names(built->bytes),
            (std::vector<std::string>{"From", "Subject", "Date", "Message-ID", "User-Agent", "To", "Cc",
                                      "MIME-Version", "Content-Type"}));
  EXPECT_EQ(built->envelope_to, (std::vector<std::string>{"jan@klient.example", "ola@klient.example"}));
  auto parsed = mime::MimeMessage::parse(built->bytes);
  ASSERT_TRUE(parsed);
  const auto& h = parsed->messages()[0].headers;
  EXPECT_TRUE(h.bcc.empty());

  // Bytes that are not UTF-8 in a name or the subject still give a 7-bit header.
  OutgoingMail broken = base();
  // 0xEA opens a three-byte UTF-8 sequence, but the next byte is an ordinary <, which is itself
  // special in an address.
  broken.to[0].name = std::string("Jan \xea\x3c \xe9\xf7 \"x\"");
  broken.subject = "Temat \xff\xfe";
  broken.html = "<p>bare\rCR and\r\nCR LF</p>";
  auto b = build_message(broken, false, false);
  ASSERT_TRUE(b);
  expect_wire_clean(b->bytes);
  // h still refers to the first message, not to broken. CR and LF each become one blank, which
  // gives the two blanks before Bcc.
  EXPECT_EQ(h.subject, "Tematx  Bcc: victim@example.com");
  ASSERT_EQ(h.to.size(), 1u);
  EXPECT_EQ(h.to[0].addr, "jan@klient.example");
}

// Another reader of the same bytes: Python's email package with the modern policy.
TEST_F(Builder, PythonReadsTheSameTree) {
  if (std::system("python3 -c 'import email' >/dev/null 2>&1") != 0) GTEST_SKIP() << "no python3";
  OutgoingMail m = base();
  m.subject = "Zażółć gęślą jaźń";
  m.html += std::string("<img src=\"data:image/png;base64,") + kPng + "\">";
  m.attachments = {{"Umowa źródłowa.pdf", "application/pdf", std::string("%PDF\n\x01\xff", 7)}};
  auto built = build_message(m, false, true);
  ASSERT_TRUE(built);
  torvelle::test::TempDir dir;
  const auto file = dir / "m.eml";
  std::ofstream(file, std::ios::binary) << built->bytes;
  // For a multipart, get_payload(decode=True) returns None, hence the b'' that prints containers
  // with length 0.
  const std::string script =
      "import email, email.policy, sys\n"
      "m = email.message_from_binary_file(open(sys.argv[1], 'rb'), policy=email.policy.default)\n"
      "print(m['subject']); print(m['from']); print(m['to'])\n"
      "for p in m.walk():\n"
      "  print(p.get_content_type(), p.get_filename(), len(p.get_payload(decode=True) or b''))\n";
  std::ofstream(dir / "read.py") << script;
  const std::string cmd = "python3 " + (dir / "read.py").string() + " " + file.string() + " > " + (dir / "out").string();
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::ifstream in(dir / "out");
  std::stringstream ss;
  ss << in.rdbuf();
  // The 22 bytes of text/plain are 13 for the first line (ń takes two), 2 for the line ends and 7
  // for the quoted line. Python reads the file with universal newlines, so each CR LF counts as
  // one byte.
  EXPECT_EQ(ss.str(),
            "Zażółć gęślą jaźń\n"
            "Biuro Obsługi <biuro@firma.example>\n"
            "Jan Kowalski <jan@klient.example>\n"
            "multipart/mixed None 0\n"
            "multipart/related None 0\n"
            "multipart/alternative None 0\n"
            "text/plain None 22\n"
            "text/html None 302\n"
            "image/png obraz1.png 70\n"
            "application/pdf Umowa źródłowa.pdf 7\n");
}

TEST(DataImages, ScanTable) {
  struct Case {
    const char* name;
    std::string html;
    std::size_t pictures;
    bool unchanged;
  };
  const std::string png = kPng;
  // The attribute name matches in upper case too, while data: and base64 must be lower case. A
  // source that fails a condition stays byte for byte as it was and adds no picture: YWJjZA, for
  // instance, has 6 characters where padded base64 needs a multiple of 4.
  const Case cases[] = {
      {"upper-case attribute", "<img SRC=\"data:image/png;base64," + png + "\">", 1, false},
      {"upper-case scheme", "<img src=\"DATA:image/png;base64," + png + "\">", 0, true},
      {"upper-case marker", "<img src=\"data:image/png;BASE64," + png + "\">", 0, true},
      {"text type", "<img src=\"data:text/plain;base64,YWJj\">", 0, true},
      {"missing padding", "<img src=\"data:image/png;base64,YWJjZA\">", 0, true},
      {"blank around equals", "<img src = \"data:image/png;base64," + png + "\">", 0, true},
      {"unterminated", "<img src=\"data:image/png;base64," + png, 0, true},
      {"white space inside base64", "<img src='data:image/PNG;base64,iVBORw0K\n GgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg=='>", 1, false},
      {"cid and web sources", "<img src=\"cid:x\"><img src=\"https://e.example/a.png\">", 0, true},
  };
  for (const auto& c : cases) {
    std::vector<InlinePicture> pics;
    const std::string out = replace_data_images(c.html, "T", "d.example", pics);
    EXPECT_EQ(pics.size(), c.pictures) << c.name;
    EXPECT_EQ(out == c.html, c.unchanged) << c.name << ": " << out;
  }
  std::vector<InlinePicture> pics;
  const std::string out = replace_data_images("<img src='data:image/PNG;base64," + png + "'>", "T", "d.example", pics);
  // The reference is obraz, the picture's number, a dot, the token, an at sign and the domain. The
  // quote character of the input stays, and the media type is stored in lower case.
  EXPECT_EQ(out, "<img src='cid:obraz1.T@d.example'>");
  ASSERT_EQ(pics.size(), 1u);
  EXPECT_EQ(pics[0].media_type, "image/png");
}

}  // namespace
}  // namespace torvelle::compose
