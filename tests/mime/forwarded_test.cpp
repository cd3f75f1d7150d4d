// Forwarded-mail detection: separators, header blocks, sender extraction and subject prefixes.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mime/forwarded.h"
#include "mime_printers.h"

namespace torvelle::mime {
namespace {

// Checks how forwarded mail is recognised, both in body text and in subject lines. The ScanCase
// table runs forwarded_original_sender over whole bodies in strict or loose mode and compares the
// complete list of records. Smaller tests then fix the behaviour of the line-level helpers for
// header names, quote markers and subject prefixes, down to a very long chain of prefixes.
struct ScanCase {
  const char* name;
  std::string text;
  // The same "Original Message" text gives nothing when this is false and one record when it is
  // true. The underscore rule and the bare header block are also scanned with it set.
  bool loose;
  // One record per forward, in text order: name, lower-cased address, date as written, subject. A
  // header that was not found leaves an empty string.
  std::vector<Forwarded> expected;
};

void PrintTo(const ScanCase& c, std::ostream* os) { *os << c.name; }

class ForwardedScan : public ::testing::TestWithParam<ScanCase> {};

TEST_P(ForwardedScan, FindsOriginals) {
  EXPECT_EQ(forwarded_original_sender(GetParam().text, GetParam().loose), GetParam().expected);
}

// Shared by the first two scans, so that the mode is their only difference. It must stay above
// kScans, which copies it during initialisation in order of definition.
const std::string kOriginalBlock =
    "Thanks!\r\n\r\n-----Original Message-----\r\nFrom: Anna Nowak <anna@client.example>\r\n"
    "Sent: Monday, March 4, 2024 9:00 AM\r\nTo: support@firma.pl\r\nSubject: Broken order\r\n\r\nHello";

const ScanCase kScans[] = {
    {"OriginalSeparatorStrict", kOriginalBlock, false, {}},
    {"OriginalSeparatorLoose", kOriginalBlock, true,
     {{"Anna Nowak", "anna@client.example", "Monday, March 4, 2024 9:00 AM", "Broken order"}}},
    {"ForwardSeparatorBothModes",
     "FYI\n\n---------- Forwarded message ---------\nFrom: Jan Kowalski <Jan.Kowalski@Example.COM>\n"
     "Date: Tue, 5 Mar 2024 at 12:00\nSubject: Offer\nTo: <me@firma.pl>\n\nBody",
     false,
     {{"Jan Kowalski", "jan.kowalski@example.com", "Tue, 5 Mar 2024 at 12:00", "Offer"}}},
    {"QuotedBlock",
     "> ----- Wiadomość przekazana -----\n> Od: \"Ewa Zielińska\" <ewa@klient.pl>\n> Data: wczoraj\n"
     "> Temat: Zamówienie\n",
     false,
     {{"Ewa Zielińska", "ewa@klient.pl", "wczoraj", "Zamówienie"}}},
    {"QuotedContinuationEndsBlock",
     "Begin forwarded message:\n> From: a@b.example\n> Subject: One\n>  two\n",
     false,
     {{"", "a@b.example", "", "One"}}},
    {"FoldedSubjectJoined",
     "Begin forwarded message:\nFrom: a@b.example\nSubject: Long\n   subject line\nDate: now\n",
     false,
     {{"", "a@b.example", "now", "Long subject line"}}},
    {"MailtoInSquareBrackets",
     "-- Forwarded message --\nFrom: Bob Smith [mailto:bob@smith.example]\nSubject: s\n",
     false,
     {{"Bob Smith", "bob@smith.example", "", "s"}}},
    {"InvalidFromThenValid",
     "Weitergeleitete Nachricht:\nVon: Unbekannt\nVon: Max <max@firma.de>\nBetreff: Rechnung\n",
     false,
     {{"Max", "max@firma.de", "", "Rechnung"}}},
    {"DomainWithoutDotNoRecord", "Forwarded message\nFrom: x@localhost\nSubject: s\n", false, {}},
    {"TwoBlankLinesTolerated",
     "Forwarded message\nFrom: a@b.example\n\n\nSubject: kept\n",
     false,
     {{"", "a@b.example", "", "kept"}}},
    {"ThreeBlankLinesEndBlock",
     "Forwarded message\nFrom: a@b.example\n\n\n\nSubject: lost\n",
     false,
     {{"", "a@b.example", "", ""}}},
    {"BlankThenTextEndsBlock",
     "Forwarded message\nFrom: a@b.example\n\nSubject-less text\nSubject: lost\n",
     false,
     {{"", "a@b.example", "", ""}}},
    {"BareBlockNeedsThreeHeaders",
     "Hi\nFrom: Anna <anna@client.example>\nTo: me@x.example\nSubject: Question\n",
     true,
     {{"Anna", "anna@client.example", "", "Question"}}},
    {"SignatureFromLineIgnored", "Regards\nFrom: anna@client.example\nCall me.\n", true, {}},
    {"LongNameBeforeColonIsNoHeader",
     "Forwarded message\nThis line has a very long text before its colon: a@b.example\nFrom: c@d.example\n",
     false,
     {}},
    {"UnderscoreRule",
     "__________\nFrom: a@b.example\nSent: today\nSubject: s\n",
     true,
     {{"", "a@b.example", "today", "s"}}},
    {"NineUnderscoresNoSeparator", "_________\nFrom: a@b.example\nSubject: s\n", true, {}},
    {"NestedForwardsInTextOrder",
     "Forwarded message\nFrom: first@a.example\nSubject: s1\n\nForwarded message\nFrom: second@b.example\n"
     "Subject: s2\n",
     false,
     {{"", "first@a.example", "", "s1"}, {"", "second@b.example", "", "s2"}}},
};

INSTANTIATE_TEST_SUITE_P(Scans, ForwardedScan, ::testing::ValuesIn(kScans),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ForwardedHeaderLine, NamesAndValues) {
  // Quote markers and the asterisks of bold text around the name must not hide the header or leak
  // into its value.
  auto line = forwarded_header_line(">> *From:* Anna <a@b.example>");
  ASSERT_TRUE(line);
  EXPECT_EQ(line->first, ForwardedHeaderKind::From);
  EXPECT_EQ(line->second, "Anna <a@b.example>");
  // Polish and German header names map to the same kinds as the English ones.
  EXPECT_EQ(forwarded_header_line("Data wysłania: wtorek")->first, ForwardedHeaderKind::Date);
  EXPECT_EQ(forwarded_header_line("Empfänger: x")->first, ForwardedHeaderKind::To);
  // A reply-to line is a recognised header without a kind of its own, so it gives Other. An
  // unknown name such as "Note" gives no result at all.
  EXPECT_EQ(forwarded_header_line("Odpowiedź do: x")->first, ForwardedHeaderKind::Other);
  EXPECT_FALSE(forwarded_header_line("Note: x"));
  EXPECT_FALSE(forwarded_header_line("no colon here"));
}

TEST(TrimQuoteMarkers, MixedMarkersAndSpaces) {
  // Only the leading run of markers and spaces goes; the ">" before "kept" is part of the text.
  EXPECT_EQ(trim_quote_markers(" > >>  text > kept"), "text > kept");
  EXPECT_EQ(trim_quote_markers(">>"), "");
}

TEST(SubjectPrefix, Split) {
  // The prefix comes back in lower case without its counter, and the rest loses its leading
  // spaces.
  auto split = subject_prefix_split("RE[2]:  Hello");
  ASSERT_TRUE(split);
  EXPECT_EQ(split->first, "re");
  EXPECT_EQ(split->second, "Hello");
  EXPECT_EQ(subject_prefix_split("Fwd (3): x")->first, "fwd");
  EXPECT_FALSE(subject_prefix_split("Meeting: today"));
  // Text other than a counter between the word and the colon means that this is no prefix.
  EXPECT_FALSE(subject_prefix_split("Re x: y"));
  EXPECT_FALSE(subject_prefix_split("no colon"));
}

// Prefixes are passed one at a time until a forward prefix or ordinary text is met. "Re: AW: WG:
// Angebot" goes past two reply prefixes and finds WG, while "Meeting: Fwd: x" stops at "Meeting"
// and never reaches Fwd. In "Re: 12:30 meeting" the colon of the time must not count as a prefix.
TEST(SubjectPrefix, HasForward) {
  struct {
    const char* subject;
    bool forward;
  } cases[] = {
      {"Re: AW: WG: Angebot", true}, {"Re[2]: Angebot", false}, {"PD:", true},
      {"Re: 12:30 meeting", false},  {"Fwd: x", true},          {"Meeting: Fwd: x", false},
      {"  tr: x", true},             {"Odp: Odp: x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(subject_has_forward_prefix(c.subject), c.forward) << c.subject;
}

TEST(SubjectPrefix, ManyPrefixesStayLinear) {
  std::string subject;
  // This makes 800,000 bytes. Copying the remaining subject after each prefix would move about 80
  // GB, so a slow walk shows up as a test that hardly ends.
  for (int i = 0; i < 200000; ++i) subject += "Re: ";
  EXPECT_FALSE(subject_has_forward_prefix(subject + "x"));
  // Proves that the walk really reaches the end of the chain instead of giving up early.
  EXPECT_TRUE(subject_has_forward_prefix(subject + "Fwd: x"));
}

}  // namespace
}  // namespace torvelle::mime
