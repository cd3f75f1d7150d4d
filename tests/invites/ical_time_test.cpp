// Invitation times: dates and times, zones by name, by Windows name and by the calendar's own
// VTIMEZONE, gaps and overlaps, durations, event times and the repetition rule. The computer's
// zone is pinned to Europe/Warsaw.
#include "invites/ical_time.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/local_time.h"

namespace torvelle::invites {
namespace {

class IcalTime : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so the expected Warsaw results are not
  // checked against another zone.
  void SetUp() override { ASSERT_TRUE(runtime::local_zone_override("Europe/Warsaw")); }
  void TearDown() override { runtime::local_zone_override(""); }
};

// The parameters come last so that they can be left out, though IcalProperty holds them between
// name and value.
IcalProperty prop(std::string name, std::string value, std::vector<IcalParam> params = {}) {
  return IcalProperty{std::move(name), std::move(params), std::move(value)};
}

// Gives the three outcomes of a moment one text form for the tables. A plain number is a count of
// UTC seconds, and " guessed" marks an instant whose zone had to be assumed.
std::string moment_text(const Moment& m) {
  if (const auto* d = std::get_if<IcalDate>(&m)) return "date " + date_text(*d);
  if (const auto* i = std::get_if<Instant>(&m)) return std::to_string(i->seconds) + (i->guessed ? " guessed" : "");
  return "nothing";
}

// A display-named zone that only its VTIMEZONE explains: CET/CEST by yearly rules.
std::vector<IcalComponent> custom_zone(std::string tzid = "Middle Europe (custom)") {
  // DTSTART gives the hour of the change and RRULE its day: the last Sunday of October at 03:00,
  // read on the clock in force before the change, which TZOFFSETFROM describes.
  IcalComponent standard{"STANDARD",
                         {prop("DTSTART", "19701025T030000"), prop("TZOFFSETFROM", "+0200"), prop("TZOFFSETTO", "+0100"),
                          prop("RRULE", "FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU")},
                         {}};
  // Together with STANDARD this splits the year: +0200 holds from the last Sunday of March at
  // 02:00, +0100 again from the October change.
  IcalComponent daylight{"DAYLIGHT",
                         {prop("DTSTART", "19700329T020000"), prop("TZOFFSETFROM", "+0100"), prop("TZOFFSETTO", "+0200"),
                          prop("RRULE", "FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU")},
                         {}};
  return {IcalComponent{"VTIMEZONE", {prop("TZID", std::move(tzid))}, {standard, daylight}}};
}

TEST_F(IcalTime, DatesAndTimes) {
  EXPECT_EQ(parse_date(" 20240229 "), (IcalDate{2024, 2, 29}));
  // The day is checked against the calendar, not just against 31: 2024 has a 29 February and 2023
  // has none.
  EXPECT_FALSE(parse_date("20230229"));
  EXPECT_FALSE(parse_date("2024131"));
  EXPECT_EQ(parse_date("00000101"), (IcalDate{0, 1, 1}));
  // Second 60, a leap second, is taken as 59 so that the result is an ordinary clock time.
  EXPECT_EQ(parse_date_time("20240315T100060"), (LocalDateTime{{2024, 3, 15}, 10, 0, 59}));
  // Unlike second 60, hour 24 and minute 60 are refused. The T must be upper case and the time six
  // digits long; a fraction or a day that doesn't exist fails the whole value.
  for (std::string_view bad : {"20240315t100000", "20240315T240000", "20240315T106000", "20240315T100000.5",
                               "20240230T100000", "20240315T10000"})
    EXPECT_FALSE(parse_date_time(bad)) << bad;
}

TEST_F(IcalTime, PropertyMoments) {
  const auto zone = custom_zone();
  struct Case {
    IcalProperty p;
    std::string want;
  };
  // VALUE=DATE wins over a time in the value, and eight digits are a date even without it. 10:00
  // UTC is 1710496800; 10:00 in Warsaw in March is an hour earlier, 1710493200. A path in front of
  // a zone name is dropped, yet America/Argentina/Buenos_Aires keeps its three parts. Windows
  // names match in either case. Noon in the custom zone is 10:00 UTC in July and 11:00 UTC in
  // January.
  const std::vector<Case> cases = {
      {prop("DTSTART", "20240315", {{"VALUE", "DATE"}}), "date 2024-03-15"},
      {prop("DTSTART", "20240315"), "date 2024-03-15"},
      {prop("DTSTART", "20240315T100000", {{"value", "date"}}), "date 2024-03-15"},
      {prop("DTSTART", "2024031", {{"VALUE", "DATE"}}), "nothing"},
      {prop("DTSTART", " 20240315T100000Z "), "1710496800"},
      {prop("DTSTART", "20240315T100000z"), "1710496800"},
      {prop("DTSTART", "20240315t100000Z"), "nothing"},
      {prop("DTSTART", "20240230T100000Z"), "nothing"},
      {prop("DTSTART", "20240315T100000", {{"TZID", "Europe/Warsaw"}}), "1710493200"},
      {prop("DTSTART", "20240315T100000", {{"TZID", "/Europe/Warsaw"}}), "1710493200"},
      {prop("DTSTART", "20240315T100000", {{"TZID", "/softwarestudio.org/Tzfile/Europe/Warsaw"}}), "1710493200"},
      {prop("DTSTART", "20240315T100000", {{"TZID", "/mozilla.org/20050126_1/America/Argentina/Buenos_Aires"}}),
       "1710507600"},
      {prop("DTSTART", "20240315T100000", {{"TZID", "W. Europe Standard Time"}}), "1710493200"},
      {prop("DTSTART", "20240315T100000", {{"TZID", "pacific STANDARD time"}}), "1710522000"},
      {prop("DTSTART", "20240715T120000", {{"TZID", "Middle Europe (custom)"}}), "1721037600"},
      {prop("DTSTART", "20240115T120000", {{"TZID", "Middle Europe (custom)"}}), "1705316400"},
      // Unknown zones fall back to the computer's zone and say so; floating times do not.
      {prop("DTSTART", "20240315T100000", {{"TZID", "Nowhere/Special"}}), "1710493200 guessed"},
      {prop("DTSTART", "20240315T100000"), "1710493200"},
      // The spring gap lands after it; the autumn overlap takes the summer instant.
      {prop("DTSTART", "20240331T023000", {{"TZID", "Europe/Warsaw"}}), "1711848600"},
      {prop("DTSTART", "20241027T023000", {{"TZID", "Europe/Warsaw"}}), "1729989000"},
      {prop("DTSTART", "20240331T023000"), "1711848600"},
  };
  // In the last rows 02:30 on 31 March does not exist and is taken at the winter offset: 01:30
  // UTC, or 03:30 on the summer clock. 02:30 on 27 October happens twice, and the first, 00:30
  // UTC, is chosen. The computer's own zone follows the same gap rule as a named one.
  for (const auto& c : cases)
    EXPECT_EQ(moment_text(property_moment(c.p, zone)), c.want) << c.p.value << " " << (c.p.params.empty() ? "" : c.p.params[0].value);
}

TEST_F(IcalTime, VtimezoneOffsets) {
  const auto zone = custom_zone();
  // vtimezone_offset takes the observances, the children of VTIMEZONE, and a local time; the TZID
  // on the outer component plays no part here.
  const auto& obs = zone[0].children;
  auto at = [](std::int16_t y, std::uint8_t m, std::uint8_t d, std::uint8_t h) { return LocalDateTime{{y, m, d}, h, 0, 0}; };
  EXPECT_EQ(vtimezone_offset(obs, at(2024, 7, 15, 12)), 7200);
  EXPECT_EQ(vtimezone_offset(obs, at(2024, 1, 15, 12)), 3600);
  EXPECT_EQ(vtimezone_offset(obs, at(2024, 3, 31, 1)), 3600);
  // The onset itself already belongs to the new offset: at 01:00 winter time holds, at 02:00 sharp
  // summer time does.
  EXPECT_EQ(vtimezone_offset(obs, at(2024, 3, 31, 2)), 7200);
  EXPECT_EQ(vtimezone_offset(obs, at(2024, 10, 27, 3)), 3600);

  // No usable onset: the first observance's offset; none that counts: no offset.
  std::vector<IcalComponent> once{{"STANDARD", {prop("DTSTART", "19700101T000000"), prop("TZOFFSETTO", "+0530")}, {}}};
  // The offset is 5 hours and 30 minutes, 18,000 + 1,800 seconds.
  EXPECT_EQ(vtimezone_offset(once, at(2024, 5, 1, 0)), 19'800);
  // An offset needs its sign, and +2460 is out of range, so neither observance counts. The result
  // is then empty and not zero, which would mean UTC.
  std::vector<IcalComponent> bad{{"STANDARD", {prop("TZOFFSETTO", "0100")}, {}},
                                 {"DAYLIGHT", {prop("TZOFFSETTO", "+2460")}, {}}};
  EXPECT_FALSE(vtimezone_offset(bad, at(2024, 5, 1, 0)));

  // BYMONTHDAY, a positive BYDAY, UNTIL and a rule that is not yearly.
  std::vector<IcalComponent> rules{
      {"STANDARD", {prop("DTSTART", "20000101T000000"), prop("TZOFFSETTO", "-0300")}, {}},
      {"DAYLIGHT",
       {prop("DTSTART", "20000101T000000"), prop("TZOFFSETTO", "-0200"), prop("RRULE", "FREQ=YEARLY;BYMONTH=4;BYMONTHDAY=10")},
       {}},
      {"STANDARD",
       {prop("DTSTART", "20000101T000000"), prop("TZOFFSETTO", "-0100"), prop("RRULE", "FREQ=YEARLY;BYMONTH=6;BYDAY=+2MO")},
       {}},
      {"DAYLIGHT",
       {prop("DTSTART", "20000101T000000"), prop("TZOFFSETTO", "+0100"),
        prop("RRULE", "FREQ=YEARLY;BYMONTH=8;BYDAY=1SU;UNTIL=20201231T000000Z")},
       {}},
      {"DAYLIGHT",
       {prop("DTSTART", "20000101T000000"), prop("TZOFFSETTO", "+0200"), prop("RRULE", "FREQ=MONTHLY;BYMONTHDAY=20")},
       {}},
  };
  // The April onset falls on this very minute: BYMONTHDAY gives the day and DTSTART the hour,
  // 00:00.
  EXPECT_EQ(vtimezone_offset(rules, at(2024, 4, 10, 0)), -7200);
  // One hour before the June onset, so April's -0200 still holds.
  EXPECT_EQ(vtimezone_offset(rules, at(2024, 6, 9, 23)), -7200);
  EXPECT_EQ(vtimezone_offset(rules, at(2024, 6, 10, 0)), -3600);  // 10 June 2024 is the second Monday
  EXPECT_EQ(vtimezone_offset(rules, at(2024, 9, 1, 0)), -3600);   // the August rule ended in 2020
  // In 2019 the August rule was still running. Its onset on 4 August, the first Sunday, is later
  // than the June one and so decides.
  EXPECT_EQ(vtimezone_offset(rules, at(2019, 9, 1, 0)), 3600);
  // No yearly onset of 2024 has come by 1 March, so the search has to reach back to 12 June 2023.
  // If the monthly rule counted, its onset on 20 February would give 7200 here.
  EXPECT_EQ(vtimezone_offset(rules, at(2024, 3, 1, 0)), -3600);   // last June's onset
}

TEST_F(IcalTime, Durations) {
  struct Case {
    std::string_view text;
    std::optional<std::int64_t> want;
  };
  // Letters may be lower case and a sign may come first. Weeks and days stand before the T, hours,
  // minutes and seconds after it; a number needs its unit, and a bare P or PT is no duration. For
  // p1dt2h the sum is 86,400 + 7,200 = 93,600.
  const std::vector<Case> cases = {
      {"PT1H30M", 5'400}, {"P1W", 604'800},  {"p1dt2h", 93'600},   {"+PT15S", 15},        {"-PT1H", -3'600},
      {"P1H", {}},        {"PT1D", {}},      {"P", {}},            {"P1", {}},            {"PT", {}},
      {"P1DX", {}},       {"PH", {}},        {"P1T1H", {}},        {"PT9223372036854775807S", INT64_MAX},
      {"PT9223372036854775808S", {}},        {"P15250284452472W", {}}, {"PT9223372036854775807S1S", {}},
  };
  // Overflow gives no value instead of wrapping round. The largest 64-bit number of seconds is
  // accepted and one more is not; 15,250,284,452,471 weeks would still fit, while the one more in
  // the table does not.
  for (const auto& c : cases) EXPECT_EQ(parse_duration(c.text), c.want) << c.text;
}

IcalComponent event(std::vector<IcalProperty> props) { return IcalComponent{"VEVENT", std::move(props), {}}; }

TEST_F(IcalTime, EventTimes) {
  struct Case {
    const char* what;
    std::vector<IcalProperty> props;
    // The values stand for start and end in UTC seconds, the whole-day flag, the first and last
    // day as text, and the guessed flag.
    EventTimes want;
  };
  const std::string s = "20240315T100000Z";
  // For whole days DTEND is the day after the event, so the last day shown is one earlier: an end
  // of 1 March 2024 gives 29 February. P3D from the 15th likewise ends on the 17th. Where that
  // leaves no usable last day (an end before the start, a duration under a day, a year past 9999)
  // the event lasts its first day.
  const std::vector<Case> cases = {
      {"all day, one day", {prop("DTSTART", "20240315"), prop("DTEND", "20240316")},
       {{}, {}, true, "2024-03-15", "2024-03-15", false}},
      {"all day, three days", {prop("DTSTART", "20240315"), prop("DTEND", "20240318")},
       {{}, {}, true, "2024-03-15", "2024-03-17", false}},
      {"all day, end before start", {prop("DTSTART", "20240315"), prop("DTEND", "20240314")},
       {{}, {}, true, "2024-03-15", "2024-03-15", false}},
      {"end in March of a leap year", {prop("DTSTART", "20240220"), prop("DTEND", "20240301")},
       {{}, {}, true, "2024-02-20", "2024-02-29", false}},
      {"end at new year", {prop("DTSTART", "20241230"), prop("DTEND", "20250101")},
       {{}, {}, true, "2024-12-30", "2024-12-31", false}},
      {"date and P3D", {prop("DTSTART", "20240315"), prop("DURATION", "P3D")},
       {{}, {}, true, "2024-03-15", "2024-03-17", false}},
      {"date and PT12H", {prop("DTSTART", "20240315"), prop("DURATION", "PT12H")},
       {{}, {}, true, "2024-03-15", "2024-03-15", false}},
      {"date past the year 9999", {prop("DTSTART", "99991230"), prop("DURATION", "P5D")},
       {{}, {}, true, "9999-12-30", "9999-12-30", false}},
      {"timed with duration", {prop("DTSTART", s), prop("DURATION", "PT1H30M")},
       {1710496800, 1710502200, false, {}, {}, false}},
      {"negative duration", {prop("DTSTART", s), prop("DURATION", "-PT1H")}, {1710496800, {}, false, {}, {}, false}},
      {"end before start", {prop("DTSTART", s), prop("DTEND", "20240315T090000Z")}, {1710496800, {}, false, {}, {}, false}},
      {"end equal to start", {prop("DTSTART", s), prop("DTEND", s)}, {1710496800, 1710496800, false, {}, {}, false}},
      {"DUE without DTEND", {prop("DTSTART", s), prop("DUE", "20240315T110000Z")},
       {1710496800, 1710500400, false, {}, {}, false}},
      {"DTEND before DUE", {prop("DTSTART", s), prop("DUE", "20240315T110000Z"), prop("DTEND", "20240315T120000Z")},
       {1710496800, 1710504000, false, {}, {}, false}},
      {"unreadable DTEND falls to DURATION", {prop("DTSTART", s), prop("DTEND", "soon"), prop("DURATION", "PT1H")},
       {1710496800, 1710500400, false, {}, {}, false}},
      {"guessed end", {prop("DTSTART", s), prop("DTEND", "20240315T120000", {{"TZID", "Mars/Base"}})},
       {1710496800, 1710500400, false, {}, {}, true}},
      {"timed start with a date end", {prop("DTSTART", s), prop("DTEND", "20240316")}, {1710496800, {}, false, {}, {}, false}},
      {"no start", {prop("DTEND", s)}, {}},
      {"unreadable start", {prop("DTSTART", "x"), prop("DTEND", s)}, {}},
  };
  // In the timed rows an end before the start is dropped, while one equal to it stays. DTEND goes
  // before DUE, and DURATION serves when DTEND can't be read. No zones are passed in, so Mars/Base
  // falls back to Warsaw: 12:00 there is 11:00 UTC, 1710500400, and the end alone sets the guessed
  // flag. Without a readable start the result stays empty, even with a good DTEND.
  for (const auto& c : cases) EXPECT_EQ(event_times(event(c.props), {}), c.want) << c.what;
}

TEST_F(IcalTime, Recurrence) {
  auto rec = [](std::vector<IcalProperty> props) { return event_recurrence(event(std::move(props)), {}); };
  // Keys and values are read in either case. The first FREQ counts and the repeated one is
  // ignored.
  auto r = rec({prop("RRULE", "FREQ=weekly;interval=0;BYDAY=mo,we;freq=DAILY")});
  ASSERT_TRUE(r.recurrence);
  EXPECT_EQ(r.recurrence->freq, "WEEKLY");
  // An interval of zero would not move the event forward, so it becomes 1.
  EXPECT_EQ(r.recurrence->interval, 1);
  EXPECT_EQ(r.recurrence->by_day, (std::vector<std::string>{"MO", "WE"}));
  EXPECT_FALSE(r.single_occurrence);

  // A COUNT of zero, or one that is no number, leaves the count unset but does not discard the
  // rule.
  EXPECT_FALSE(rec({prop("RRULE", "FREQ=DAILY;COUNT=0")}).recurrence->count);
  EXPECT_FALSE(rec({prop("RRULE", "FREQ=DAILY;COUNT=x")}).recurrence->count);
  EXPECT_EQ(rec({prop("RRULE", "FREQ=DAILY;COUNT=5;INTERVAL=+3")}).recurrence->count, 5);
  EXPECT_EQ(rec({prop("RRULE", "FREQ=DAILY;INTERVAL=+3")}).recurrence->interval, 3);
  auto d = rec({prop("RRULE", "FREQ=DAILY;UNTIL=20241231")}).recurrence;
  // A date and an instant go to different fields, and the other one stays empty.
  EXPECT_EQ(d->until_date, "2024-12-31");
  EXPECT_FALSE(d->until);
  auto u = rec({prop("RRULE", "FREQ=DAILY;UNTIL=20241231T235959Z")}).recurrence;
  EXPECT_EQ(u->until, 1'735'689'599);
  EXPECT_FALSE(u->until_date);
  // Without the Z the time is local. Warsaw is one hour ahead in December, so the instant is 3,600
  // seconds before the one above.
  EXPECT_EQ(rec({prop("RRULE", "FREQ=DAILY;UNTIL=20241231T235959")}).recurrence->until, 1'735'685'999);

  // Bad list items are skipped one by one and the rest is kept. BYDAY accepts the seven two-letter
  // codes, so MONDAY, the empty item and -1SU drop out. Numbers may carry a sign or blanks, and
  // -1, the last day of the month, is kept.
  auto b = rec({prop("RRULE", "FREQ=YEARLY;BYDAY=MO,TU,,MONDAY,WE,TH,FR,SA,SU,-1SU;BYMONTHDAY=1,x,-1;BYMONTH= 3 ,+11")})
               .recurrence;
  EXPECT_EQ(b->by_day, (std::vector<std::string>{"MO", "TU", "WE", "TH", "FR", "SA", "SU"}));
  EXPECT_EQ(b->by_month_day, (std::vector<std::int64_t>{1, -1}));
  EXPECT_EQ(b->by_month, (std::vector<std::int64_t>{3, 11}));

  const std::string long_rule = "FREQ=DAILY;X-PAD=" + std::string(400, 'p');
  // The rule text is 17 + 400 = 417 characters before the control character, and the first 300 are
  // kept.
  EXPECT_EQ(rec({prop("RRULE", long_rule + "\x01")}).recurrence->rule, long_rule.substr(0, 300));
  // The control character goes but the outer blanks stay: the stored rule is not trimmed, although
  // FREQ is read from it.
  EXPECT_EQ(rec({prop("RRULE", " FREQ=DAILY\x7F ")}).recurrence->rule, " FREQ=DAILY ");

  auto single = rec({prop("RECURRENCE-ID", "20240101T100000Z")});
  // RECURRENCE-ID marks the event as one occurrence of a series, and without an RRULE there is no
  // recurrence to report.
  EXPECT_TRUE(single.single_occurrence);
  EXPECT_FALSE(single.recurrence);
}

}  // namespace
}  // namespace torvelle::invites
