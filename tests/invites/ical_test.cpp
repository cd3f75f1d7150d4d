// The iCalendar reader and writer: unfolding and content lines, the tree and its limits, the
// lookups and edits of the invitation code, and writing with folding.
#include "invites/ical.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace torvelle::invites {
namespace {

// The last line gets its CRLF too, so results can be joined with +, as event_with does.
std::string lines(std::initializer_list<std::string_view> ls) {
  std::string s;
  for (auto l : ls) {
    s += l;
    s += "\r\n";
  }
  return s;
}

// The line goes in raw, so a caller may pass several physical lines: LineLengthLimit puts a CRLF
// and a blank inside it to build continuations.
std::string event_with(std::string_view line) {
  return lines({"BEGIN:VCALENDAR", "BEGIN:VEVENT"}) + std::string(line) + "\r\n" + lines({"END:VEVENT", "END:VCALENDAR"});
}

// The properties of the first event of a calendar built around one line.
std::vector<IcalProperty> props_of(std::string_view line) {
  auto root = parse_ics(event_with(line));
  // An empty list stands alike for a failed parse, a calendar without children and an event whose
  // lines were ignored.
  if (!root || root->children.empty()) return {};
  return root->children[0].properties;
}

TEST(IcalRead, ContentLines) {
  {
    auto p = props_of("summary;x-a=1:Text");
    ASSERT_EQ(p.size(), 1u);
    // Property and parameter names come back in upper case, while the value keeps its case.
    EXPECT_EQ(p[0], (IcalProperty{"SUMMARY", {{"X-A", "1"}}, "Text"}));
  }
  {
    auto p = props_of(R"(ATTENDEE;DELEGATED-TO="mailto:a@x.pl","mailto:b@x.pl";CN=Jan:mailto:c@x.pl)");
    ASSERT_EQ(p.size(), 1u);
    // The two quoted parts lose their quotes and are joined by a comma into one value; the
    // semicolon after them starts CN.
    EXPECT_EQ(p[0].params[0], (IcalParam{"DELEGATED-TO", "mailto:a@x.pl,mailto:b@x.pl"}));
    EXPECT_EQ(p[0].params[1], (IcalParam{"CN", "Jan"}));
  }
  {
    // A quoted value may hold the separators; the value keeps everything after the colon.
    auto p = props_of(R"(ORGANIZER;CN="Kowalski; Jan: Boss":mailto:j@x.pl: ok )");
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0].params[0].value, "Kowalski; Jan: Boss");
    EXPECT_EQ(p[0].value, "mailto:j@x.pl: ok ");
  }
  // An equals sign with nothing after it gives an empty value. Without the equals sign the whole
  // line is dropped, as "SUMMARY;X:text" below shows.
  EXPECT_EQ(props_of("X-EMPTY;A=:v")[0].params[0].value, "");
  // Lines that are ignored as a whole.
  for (std::string_view bad : {R"(DESCRIPTION;X="never closed:text)", R"(DESCRIPTION;X=ab"cd:text)", "X-MS.OLK:1",
                               "SUMMARY;X:text", "SUMMARY;=1:text", "SUMMARY no colon", ":value", "SUMMARY;X=\"a\"b:v"})
    EXPECT_TRUE(props_of(bad).empty()) << bad;
}

TEST(IcalRead, Unfolding) {
  // CRLF and bare LF line ends are mixed, a tab folds as well as a blank, and the last line has no
  // line end.
  const std::string text = "BEGIN:VEVENT\r\nSUMMARY:Hello\r\n World\r\nDESCRIPTION:a\n\tb\n  c\r\n\r\n d\nEND:VEVENT";
  auto root = parse_ics(text);
  ASSERT_TRUE(root);
  EXPECT_EQ(root->name, "VEVENT");
  ASSERT_EQ(root->properties.size(), 2u);
  EXPECT_EQ(root->properties[0].value, "HelloWorld");
  // Exactly one blank goes; an empty line between does not end the folding.
  EXPECT_EQ(root->properties[1].value, "ab cd");
}

TEST(IcalRead, LineLengthLimit) {
  // A long line is cut at the limit, moved back to a character start; continuations that would
  // pass the limit are dropped, a later shorter one still appended.
  std::string value(16'384 - 9, 'a');
  value += "\xC4\x85";  // ą straddles byte 16,384
  auto p = props_of("SUMMARY:" + value);
  ASSERT_EQ(p.size(), 1u);
  // "SUMMARY:" takes 8 bytes and the letters 16,375, so ą would start at the last byte allowed.
  // Half a character would be broken UTF-8, so both its bytes go and 16,375 remain.
  EXPECT_EQ(p[0].value.size(), 16'384 - 8u - 1);
  // This line holds 8 + 16,370 = 16,378 bytes. Twenty more would make 16,398, so the x's are
  // dropped whole, not cut; six more make exactly 16,384, which still fits.
  const std::string exact = "SUMMARY:" + std::string(16'370, 'b');
  auto q = props_of(exact + "\r\n " + std::string(20, 'x') + "\r\n " + std::string(6, 'y'));
  ASSERT_EQ(q.size(), 1u);
  EXPECT_EQ(q[0].value, std::string(16'370, 'b') + "yyyyyy");
}

TEST(IcalRead, SizeLimit) {
  const std::string head = lines({"BEGIN:VCALENDAR", "BEGIN:VEVENT", "UID:1"});
  const std::string tail = lines({"END:VEVENT", "END:VCALENDAR"});
  // The 8 taken off stands for "X-PAD:" and the CRLF, which brings the text to exactly 524,288
  // bytes, the largest size accepted.
  std::string filler = "X-PAD:" + std::string(524'288 - head.size() - tail.size() - 8, 'p') + "\r\n";
  std::string text = head + filler + tail;
  ASSERT_EQ(text.size(), 524'288u);
  // The pad line is over 16 KiB and cut, but the calendar reads.
  ASSERT_TRUE(parse_ics(text));
  EXPECT_EQ(parse_ics(text)->children.size(), 1u);
  // The blank turns the pad line into a continuation of UID:1, which would still read, so the
  // refusal comes from the size of 524,289 bytes.
  text.insert(head.size(), " ");
  EXPECT_FALSE(parse_ics(text));
}

TEST(IcalRead, Tree) {
  struct Case {
    const char* what;
    std::string text;
    std::string shape;  // name(children...) of the result, "" for none
  };
  // A lambda can't name itself in its own initializer, so it receives itself as the second
  // argument in order to recurse.
  auto shape = [](const IcalComponent& c, auto& self) -> std::string {
    std::string s = c.name;
    if (!c.children.empty()) {
      s += "(";
      for (std::size_t i = 0; i < c.children.size(); ++i) s += (i ? "," : "") + self(c.children[i], self);
      s += ")";
    }
    return s;
  };
  // Components still open when the input ends, or when a bad BEGIN stops the reading, stay in the
  // tree. END:VEVENT closes the alarm together with the event, so the VTODO after it becomes a
  // sibling of VEVENT and not its child.
  const std::vector<Case> cases = {
      {"no BEGIN", "SUMMARY:x\r\nEND:VEVENT\r\n", ""},
      {"bare event", lines({"BEGIN:VEVENT", "UID:1", "END:VEVENT"}), "VEVENT"},
      {"END of the event closes the alarm, calendar stays open",
       lines({"BEGIN:VCALENDAR", "BEGIN:VEVENT", "BEGIN:VALARM", "END:VEVENT", "BEGIN:VTODO", "END:VTODO"}),
       "VCALENDAR(VEVENT(VALARM),VTODO)"},
      {"END naming nothing open", lines({"BEGIN:VCALENDAR", "END:VTODO", "BEGIN:VEVENT", "END:VEVENT", "END:VCALENDAR"}),
       "VCALENDAR(VEVENT)"},
      {"nothing read after the root", lines({"BEGIN:VCALENDAR", "END:VCALENDAR", "BEGIN:VEVENT", "END:VEVENT"}),
       "VCALENDAR"},
      {"empty BEGIN ends the parse", lines({"BEGIN:VCALENDAR", "BEGIN:VEVENT", "BEGIN: ", "BEGIN:VTODO"}),
       "VCALENDAR(VEVENT)"},
      {"blank inside a name ends the parse", lines({"BEGIN:VCALENDAR", "BEGIN:V EVENT", "BEGIN:VTODO"}), "VCALENDAR"},
      {"names trimmed and upper-cased", lines({"begin: vcalendar ", "BEGIN;X=1:vevent", "end:VEVENT"}),
       "VCALENDAR(VEVENT)"},
  };
  for (const auto& c : cases) {
    auto root = parse_ics(c.text);
    EXPECT_EQ(root ? shape(*root, shape) : "", c.shape) << c.what;
  }
}

TEST(IcalRead, DepthAndPropertyLimits) {
  std::string nine;
  // Nine components are opened and none is closed, so they nest one inside the other with L1 as
  // the root.
  for (int i = 1; i <= 9; ++i) nine += "BEGIN:L" + std::to_string(i) + "\r\nX-AT:" + std::to_string(i) + "\r\n";
  auto root = parse_ics(nine);
  ASSERT_TRUE(root);
  int depth = 1;
  const IcalComponent* c = &*root;
  while (!c->children.empty()) {
    c = &c->children[0];
    ++depth;
  }
  // The root counts as level 1, so L8 is the deepest one kept and L9 is left out.
  EXPECT_EQ(depth, 8);
  EXPECT_EQ(c->name, "L8");

  // Two properties before the BEGIN count toward the limit.
  std::string many = "X-A:1\r\nX-B:2\r\nBEGIN:VEVENT\r\n";
  for (int i = 0; i < 2'001; ++i) many += "X-N:" + std::to_string(i) + "\r\n";
  many += "END:VEVENT\r\n";
  root = parse_ics(many);
  ASSERT_TRUE(root);
  // X-A and X-B use up 2 of the 2,000 properties allowed, though they land in no component. That
  // leaves 1,998 for the event, numbered 0 to 1997.
  ASSERT_EQ(root->properties.size(), 1'998u);
  EXPECT_EQ(root->properties.back().value, "1997");
}

TEST(IcalRead, LineCountLimit) {
  std::string text = "BEGIN:VEVENT\r\n";
  for (int i = 0; i < 19'998; ++i) text += ":\r\n";  // ignored lines still count
  text += "UID:last\r\nUID:after\r\n";
  auto root = parse_ics(text);
  ASSERT_TRUE(root);
  ASSERT_EQ(root->properties.size(), 1u);
  EXPECT_EQ(root->properties.back().value, "last");
}

TEST(IcalLookups, MainEventAndTexts) {
  auto root = parse_ics(lines({"BEGIN:VCALENDAR", "BEGIN:VEVENT", "UID:x", "RECURRENCE-ID:20240101T100000Z",
                               "END:VEVENT", "BEGIN:VEVENT", "UID:master", "END:VEVENT", "END:VCALENDAR"}));
  ASSERT_TRUE(root);
  ASSERT_TRUE(main_event(root->children));
  // The event without RECURRENCE-ID wins although it stands second.
  EXPECT_EQ(main_event(root->children)->properties[0].value, "master");
  root->children.pop_back();
  // With the master gone, the event that replaces a single occurrence is the fallback.
  EXPECT_EQ(main_event(root->children)->properties[0].value, "x");
  EXPECT_FALSE(main_event({}));

  // The raw literal keeps its backslashes, so the code sees the two characters \n and makes a line
  // break of them. The lone backslash at the end is dropped and the outer blanks are trimmed.
  auto p = props_of(R"(SUMMARY:  Lunch\, 12:00\nRoom 2\)");
  EXPECT_EQ(text_property(p, "SUMMARY"), "Lunch, 12:00\nRoom 2");
  EXPECT_EQ(text_property(props_of(R"(SUMMARY:a\;b\\c\Nd)"), "SUMMARY"), "a;b\\c\nd");
  // The value unescapes to blanks and a line break, which trim to nothing, and that counts as
  // having no text.
  EXPECT_FALSE(text_property(props_of("SUMMARY: \\n "), "SUMMARY"));
  EXPECT_FALSE(text_property(p, "LOCATION"));
}

TEST(IcalLookups, Attendees) {
  struct Case {
    std::string line;
    std::optional<Attendee> want;
  };
  // A missing PARTSTAT reads as NEEDS-ACTION, but one that is present and empty stays empty.
  // Lower-casing of addresses reaches past ASCII, as Ł shows. Nothing is returned when name and
  // address are both empty; a name alone is enough.
  const std::vector<Case> cases = {
      {R"(ATTENDEE;CN=" Ann ";PARTSTAT=accepted:MAILTO: Ann.Nowak@Firma.PL)",
       Attendee{"Ann", "ann.nowak@firma.pl", "ACCEPTED", "REQ-PARTICIPANT"}},
      {"ATTENDEE:", std::nullopt},
      {"ATTENDEE;CN=Bob:", Attendee{"Bob", "", "NEEDS-ACTION", "REQ-PARTICIPANT"}},
      {"ATTENDEE;partstat=;role=opt-participant:mailto:ŁUKASZ@x.pl", Attendee{"", "łukasz@x.pl", "", "OPT-PARTICIPANT"}},
      {"ORGANIZER;CN=Org:mailto:org@x.pl", Attendee{"Org", "org@x.pl", "NEEDS-ACTION", "REQ-PARTICIPANT"}},
  };
  for (const auto& c : cases) {
    auto p = props_of(c.line);
    ASSERT_EQ(p.size(), 1u) << c.line;
    EXPECT_EQ(attendee_from_property(p[0]), c.want) << c.line;
  }
}

TEST(IcalEdit, ParamsAndWriting) {
  auto p = props_of("ATTENDEE;RSVP=TRUE;PARTSTAT=NEEDS-ACTION;CN=Jan;rsvp=x:mailto:jan@x.pl")[0];
  drop_rsvp_params(p);
  // The old PARTSTAT is not changed in place: it goes, and the new one ends up last, after CN.
  set_param(p, "PARTSTAT", "ACCEPTED");
  EXPECT_EQ((std::vector<IcalParam>{{"CN", "Jan"}, {"PARTSTAT", "ACCEPTED"}}), p.params);

  IcalComponent c{"VEVENT", {}, {}};
  IcalProperty a = attendee_property("mailto:a@x.pl");
  // The semicolon forces quotes around the written value. A quoted value can't hold a quote mark,
  // so the inner ones are removed.
  set_param(a, "CN", "Nowak; \"Jan\"");
  // The literal is split because a hex escape takes in the hex digits that follow: "\x85b" would
  // swallow the b.
  set_param(a, "X-CTL", std::string("a\x01") + "\xC2\x85" + "b");
  c.properties.push_back(a);
  // If the CR and LF were written out, "break" would start a content line of its own.
  c.properties.push_back(IcalProperty{"SUMMARY", {}, "line\r\nbreak\x7F"});
  c.children.push_back(IcalComponent{"VALARM", {}, {}});
  std::string out;
  write_component(c, out);
  EXPECT_EQ(out, "BEGIN:VEVENT\r\nATTENDEE;CN=\"Nowak; Jan\";X-CTL=ab:mailto:a@x.pl\r\nSUMMARY:linebreak\r\n"
                 "BEGIN:VALARM\r\nEND:VALARM\r\nEND:VEVENT\r\n");
}

TEST(IcalWrite, Folding) {
  EXPECT_EQ(fold_line(""), "\r\n");
  EXPECT_EQ(fold_line(std::string(80, 'a')), std::string(75, 'a') + "\r\n " + std::string(5, 'a') + "\r\n");
  const std::string euro = "\xE2\x82\xAC";
  // 73 + 3 = 76 octets would pass the limit of 75, so the euro sign moves whole to the next line.
  // After 72 letters it ends exactly at 75 and stays.
  EXPECT_EQ(fold_line(std::string(73, 'a') + euro), std::string(73, 'a') + "\r\n " + euro + "\r\n");
  EXPECT_EQ(fold_line(std::string(72, 'a') + euro), std::string(72, 'a') + euro + "\r\n");
  // Continuation lines hold 74 octets after their blank.
  const std::string folded = fold_line(std::string(200, 'z'));
  // The first line takes 75 octets and its CRLF, so the second starts at 77 and is itself 1 + 74 +
  // 2 = 77 long.
  EXPECT_EQ(folded.substr(77, 77), " " + std::string(74, 'z') + "\r\n");
}

TEST(IcalWrite, RoundTrip) {
  const std::string text = lines(
      {"BEGIN:VCALENDAR", "METHOD:REQUEST", "BEGIN:VEVENT",
       R"(ORGANIZER;CN="Kowalski, Jan";X-A=a,b:mailto:jan@x.pl)",
       "DESCRIPTION:" + std::string(300, 'd') + "ąę€" + std::string(100, 'e'), "END:VEVENT", "END:VCALENDAR"});
  auto first = parse_ics(text);
  ASSERT_TRUE(first);
  std::string out;
  write_component(*first, out);
  auto second = parse_ics(out);
  ASSERT_TRUE(second);
  // The trees are compared, not the texts, because the writer folds the long DESCRIPTION that came
  // in as one line.
  EXPECT_EQ(*first, *second);
  for (std::size_t pos = 0, nl; (nl = out.find("\r\n", pos)) != std::string::npos; pos = nl + 2)
    EXPECT_LE(nl - pos, 75u);
}

}  // namespace
}  // namespace torvelle::invites
