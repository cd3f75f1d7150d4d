/*
 * Checks the commands that store and read an account's reply-time settings, together with the
 * functions that parse, write and save them. A record is first read, then its values are checked,
 * then it is stored with a time stamp and the reply clocks are recomputed. Each refusal is checked
 * against the whole account row and the count of change events, which must both stay as they were.
 * The expected messages are Polish, in the words the commands return.
 */
#include "tickets/sla/sla_settings.h"

#include <gtest/gtest.h>

#include "commands_fixture.h"

namespace torvelle::tickets::test {
namespace {

constexpr const char* kTimes = "Czas odpowiedzi musi być dodatni i nie dłuższy niż rok.";
constexpr const char* kDays = "Wybierz co najmniej jeden dzień pracy.";
constexpr const char* kHours = "Godziny pracy: początek musi być przed końcem.";
// Only the start of the message, as further detail may follow; the table test compares it as a
// prefix. It stands for a record that cannot be read, while the three texts above are for readable
// records with values out of range.
constexpr const char* kInvalid = "polecenie sla_settings_set: nieprawidłowy argument settings";

class SlaSettings : public CommandsDb {
 protected:
  // A valid record from which each case departs in one place. The maps go from a priority to
  // minutes, and the working hours are minutes after midnight: 480 is 8:00 and 960 is 16:00.
  static Json base() {
    return Json::parse(R"({"on":true,"first":{"0":60},"next":{"1":120},"workHours":true,)"
                       R"("hours":{"days":[1,2,3,4,5],"from":480,"to":960},"notify":true})");
  }
  static std::string args(const Json& settings) {
    Json a = Json::object();
    a["accountId"] = 1;
    a["settings"] = settings;
    return a.dump();
  }
  // Joins the settings columns into one text, so a single comparison shows whether anything
  // changed. The coalesce is needed because joining a NULL in SQL makes the whole result NULL.
  std::string row() {
    return text(
        "SELECT sla_on || '|' || sla || '|' || sla_next || '|' || sla_work || '|' || work_hours || '|' || sla_notify "
        "|| '|' || coalesce(sla_at, 'null') FROM accounts WHERE id = 1");
  }
};

// The limits are tested at their edges. A year is 365 * 24 * 60 = 525600 minutes, and one more is
// refused. Days outside 1 to 7 are dropped without an error, so [7,1,1,9,0] is stored as [1,7],
// but a week left with no day is refused. The end of the day may be 1440, the start may not.
TEST_F(SlaSettings, SetChecksStoresAndAnswersTheNormalisedRecord) {
  struct Case {
    const char* name;
    const char* pointer;  // the member of the base record replaced
    const char* value;    // JSON; nullptr removes the member
    const char* error;    // nullptr: accepted; else the start of the message
    const char* stored;   // when accepted, the stored week, if it differs from the value
    // Breaks a second rule in the same record, to show which message comes first.
    bool empty_week = false;  // also give the week no day at all
  };
  const Case cases[] = {
      {"a year is the longest time", "/first", R"({"0":525600})", nullptr, nullptr},
      {"a minute more is refused", "/first", R"({"0":525601})", kTimes, nullptr},
      {"zero minutes", "/first", R"({"0":0})", kTimes, nullptr},
      {"negative minutes", "/first", R"({"0":-5})", kTimes, nullptr},
      {"priority 6", "/first", R"({"6":60})", kTimes, nullptr},
      {"two-digit key", "/first", R"({"10":60})", kTimes, nullptr},
      {"empty key", "/first", R"({"":60})", kTimes, nullptr},
      {"a later-reply map is checked too", "/next", R"({"1":0})", kTimes, nullptr},
      {"an empty map is kept", "/first", "{}", nullptr, nullptr},
      {"fractional minutes do not read", "/first", R"({"1":1.5})", kInvalid, nullptr},
      {"minutes beyond 64 bits do not read", "/first", R"({"1":9223372036854775808})", kInvalid, nullptr},
      {"a missing key is refused", "/notify", nullptr, kInvalid, nullptr},
      {"a boolean must be a boolean", "/on", "1", kInvalid, nullptr},
      {"an extra key is ignored", "/extra", "42", nullptr, nullptr},
      {"days are sorted, repeats and strays dropped", "/hours/days", "[7,1,1,9,0]", nullptr,
       R"({"days":[1,7],"from":480,"to":960})"},
      {"no day left", "/hours/days", "[0,8]", kDays, nullptr},
      {"a day beyond a byte does not read", "/hours/days", "[256]", kInvalid, nullptr},
      {"the whole day", "/hours", R"({"days":[1],"from":0,"to":1440})", nullptr, nullptr},
      {"the week as an array", "/hours", "[[2,3],60,120]", nullptr, R"({"days":[2,3],"from":60,"to":120})"},
      {"the week array needs three values", "/hours", "[[2,3],60]", kInvalid, nullptr},
      {"the week needs every key", "/hours", R"({"days":[1],"from":0})", kInvalid, nullptr},
      {"start at midnight's end", "/hours", R"({"days":[1],"from":1440,"to":1440})", kHours, nullptr},
      {"start equal to end", "/hours", R"({"days":[1],"from":600,"to":600})", kHours, nullptr},
      {"end after midnight", "/hours", R"({"days":[1],"from":0,"to":1441})", kHours, nullptr},
      {"the times message wins over the week", "/first", R"({"0":0})", kTimes, nullptr, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts each case from a map that differs from the base record and from an empty stamp, so a
    // refused save that still wrote something would show.
    exec("UPDATE accounts SET sla = '{\"1\":60,\"2\":240,\"3\":2880}', sla_at = NULL");
    const std::string before = row();
    Json settings = base();
    if (c.value) {
      // A JSON pointer creates a member that is not there yet, which is how the "/extra" case adds
      // its key.
      settings[Json::json_pointer(c.pointer)] = Json::parse(c.value);
    } else {
      // Skips the leading slash to get the plain key. This works for top-level members only, and
      // "/notify" is one.
      settings.erase(std::string(c.pointer + 1));
    }
    if (c.empty_week) settings["hours"]["days"] = Json::array();
    const std::size_t events = mail_changed();
    if (c.error) {
      const std::string message = fails("sla_settings_set", args(settings));
      // rfind with position 0 finds a match only at the very start, so this is a prefix test.
      EXPECT_EQ(message.rfind(c.error, 0), 0u) << message;
      EXPECT_EQ(row(), before) << "a refused record leaves the row as it was";
      EXPECT_EQ(mail_changed(), events);
      continue;
    }
    const Json answer = ok("sla_settings_set", args(settings));
    Json expected = settings;
    expected.erase("extra");
    if (c.stored) expected["hours"] = Json::parse(c.stored);
    // The expected record passes through the same reader and writer, so key order and the array
    // form of the week need no care here. The exact bytes are pinned by a test further down.
    EXPECT_EQ(answer.dump(), sla::sla_settings_to_json_text(*sla::sla_settings_from_json(expected)));
    EXPECT_EQ(ok("sla_settings_get", R"({"accountId":1})").dump(), answer.dump()) << "get returns what set stored";
    EXPECT_EQ(mail_changed(), events + 1);
  }
}

// The arguments are given as raw text because a Json object cannot hold the same key twice. The
// second text repeats a key inside a map, so the check must reach nested objects.
TEST_F(SlaSettings, AKeyGivenTwiceIsRefused) {
  const std::string before = row();
  for (const char* twice : {R"({"accountId":1,"settings":{"on":true,"on":false,"first":{},"next":{},)"
                            R"("workHours":true,"hours":[[1],0,60],"notify":true}})",
                            R"({"accountId":1,"settings":{"on":true,"first":{"1":5,"1":6},"next":{},)"
                            R"("workHours":true,"hours":[[1],0,60],"notify":true}})"}) {
    SCOPED_TRACE(twice);
    fails("sla_settings_set", twice);
    EXPECT_EQ(row(), before);
  }
}

TEST_F(SlaSettings, StoredTextsAreByteExactAndStampedWithTheTimeOfTheCall) {
  const auto now = clock_.unix_seconds();
  // A record may also come as an array, in the order on, first, next, workHours, hours, notify.
  // The days [5,1,3] are stored as [1,3,5].
  ok("sla_settings_set", args(Json::parse(R"([false,{"3":30,"1":5},{},false,[[5,1,3],1,1439],false])")));
  EXPECT_EQ(row(), R"(0|{"1":5,"3":30}|{}|0|{"days":[1,3,5],"from":1,"to":1439}|0|)" + std::to_string(now));
  EXPECT_EQ(ok("sla_settings_get", R"({"accountId":1})").dump(),
            R"({"on":false,"first":{"1":5,"3":30},"next":{},"workHours":false,)"
            R"("hours":{"days":[1,3,5],"from":1,"to":1439},"notify":false})");

  // A save without a change time keeps sla_at; the sorted-keys writer serves tools and sync.
  const auto s = *sla::sla_settings_from_json(base());
  // The result is the number of accounts changed: 1 here, and 0 for the unknown id 99 at the end.
  ASSERT_EQ(*sla::sla_settings_save(conn_, 1, s, std::nullopt), 1);
  EXPECT_EQ(opt_int("SELECT sla_at FROM accounts WHERE id = 1"), now);
  EXPECT_EQ(sla::sla_settings_to_json(s).dump(),
            R"({"first":{"0":60},"hours":{"days":[1,2,3,4,5],"from":480,"to":960},"next":{"1":120},)"
            R"("notify":true,"on":true,"workHours":true})");
  EXPECT_EQ(*sla::sla_settings_save(conn_, 99, s, now), 0);
}

TEST_F(SlaSettings, DamagedColumnsReadBackAsAnEmptyMapAndTheDefaultWeek) {
  // Each column is damaged differently: text that is not JSON, a value of the wrong type, and a
  // week without a valid day. Reading succeeds regardless, and the week falls back to Monday to
  // Friday, 8:00 to 16:00.
  exec("UPDATE accounts SET sla = 'nonsense', sla_next = '{\"1\":\"x\"}', work_hours = '{\"days\":[9]}'");
  EXPECT_EQ(ok("sla_settings_get", R"({"accountId":1})").dump(),
            R"({"on":true,"first":{},"next":{},"workHours":true,)"
            R"("hours":{"days":[1,2,3,4,5],"from":480,"to":960},"notify":true})");
}

TEST_F(SlaSettings, AMissingAccountAndALockedProfileChangeNothing) {
  const std::string before = row();
  EXPECT_EQ(fails("sla_settings_set", R"({"accountId":7,"settings":)" + base().dump() + "}"), "nie ma takiego konta");
  EXPECT_EQ(fails("sla_settings_get", R"({"accountId":7})"), "nie ma takiego konta");
  EXPECT_EQ(row(), before);
  // The store is held in a local until the test ends, so the profile counts as locked for the
  // calls below.
  auto taken = store::store_take(*store_);
  // The locked message comes before any check of the record.
  Json bad = base();
  // Zero minutes would bring the message about times if the record were checked first.
  bad["first"] = Json::parse(R"({"0":0})");
  EXPECT_EQ(fails("sla_settings_set", args(bad)), "profil jest zablokowany");
  EXPECT_EQ(fails("sla_settings_get", R"({"accountId":1})"), "profil jest zablokowany");
}

TEST_F(SlaSettings, ATicketsDeadlineFollowsAndAFailedRecomputeKeepsTheOldSettings) {
  const auto now = clock_.unix_seconds();
  const auto t = add_ticket("open", 1);
  add_message(t, kInbox, now - 600);
  Json s = base();
  // The ticket has priority 1, so its limit is the entry under "1". With working hours off, the
  // deadline is 3600 seconds after the message.
  s["first"] = Json::parse(R"({"1":60})");
  s["workHours"] = false;
  ok("sla_settings_set", args(s));
  EXPECT_EQ(opt_int("SELECT reply_due FROM tickets WHERE id = " + std::to_string(t)), now - 600 + 3600);

  // The recompute fails half-way: settings, sla_at and clocks stay as they were.
  const auto t2 = add_ticket("open", 1);
  add_message(t2, kInbox, now - 300);
  // The trigger stops the second ticket only, so the first may already have its new deadline when
  // the error comes. Its old value below shows that the work was undone as a whole.
  exec("CREATE TRIGGER no_clock BEFORE UPDATE OF reply_due ON tickets WHEN NEW.id = " + std::to_string(t2) +
       " BEGIN SELECT RAISE(ABORT, 'nope'); END");
  // Moves the clock so that a new sla_at would differ from the stored one and show up in row().
  clock_.advance(std::chrono::seconds(100));
  const std::string before = row();
  const std::size_t events = mail_changed();
  s["first"] = Json::parse(R"({"1":120})");
  fails("sla_settings_set", args(s));
  EXPECT_EQ(row(), before);
  EXPECT_EQ(opt_int("SELECT reply_due FROM tickets WHERE id = " + std::to_string(t)), now - 600 + 3600);
  EXPECT_EQ(mail_changed(), events);
}

}  // namespace
}  // namespace torvelle::tickets::test
