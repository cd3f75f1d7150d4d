// The argument readers, the time readers, the key conversion of results, the text clip and the
// call summary: tables of the cases that tell a right reading from a wrong one.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "agent_tools/tool_args.h"
#include "agent_tools/tool_json.h"
#include "lib/json.h"

namespace torvelle::agent_tools {
namespace {

// Json::parse throws on malformed text, so a mistyped case fails its test instead of passing as
// some other value.
Json parse(std::string_view text) { return Json::parse(text); }

std::string err(const AppError& e) { return e.text(); }

// An absent key and a null both succeed with no value, which is distinct from an error.
// 9223372036854775808 is one above INT64_MAX and must be refused, not wrapped. 12.0 and 1e3 are
// whole in value, but the JSON library holds them as floating point, so they are refused too.
TEST(ToolArgs, IntegerReaders) {
  struct Case {
    const char* args;
    std::optional<std::int64_t> value;
    const char* error;
  } cases[] = {
      {R"({})", std::nullopt, nullptr},
      {R"({"n":null})", std::nullopt, nullptr},
      {R"({"n":12})", 12, nullptr},
      {R"({"n":-3})", -3, nullptr},
      {R"({"n":9223372036854775807})", INT64_MAX, nullptr},
      {R"({"n":-9223372036854775808})", INT64_MIN, nullptr},
      {R"({"n":9223372036854775808})", std::nullopt, "n must be an integer"},
      {R"({"n":12.0})", std::nullopt, "n must be an integer"},
      {R"({"n":1e3})", std::nullopt, "n must be an integer"},
      {R"({"n":"12"})", std::nullopt, "n must be an integer"},
      {R"({"n":true})", std::nullopt, "n must be an integer"},
      {R"({"n":[1]})", std::nullopt, "n must be an integer"},
  };
  for (const auto& c : cases) {
    auto r = tool_arg_int(parse(c.args), "n");
    if (c.error) {
      // ASSERT stops the test here, because the next line reads the error of a result that must
      // have failed.
      ASSERT_FALSE(r.ok()) << c.args;
      EXPECT_EQ(err(r.error()), c.error) << c.args;
    } else {
      ASSERT_TRUE(r.ok()) << c.args;
      EXPECT_EQ(*r, c.value) << c.args;
    }
  }
  // For the required reader, null and a missing key give the same message, while a wrong type
  // keeps the message of the optional reader.
  EXPECT_EQ(err(tool_arg_int_required(parse(R"({"ticket_id":null})"), "ticket_id").error()), "ticket_id is required");
  EXPECT_EQ(err(tool_arg_int_required(parse(R"({})"), "ticket_id").error()), "ticket_id is required");
  EXPECT_EQ(err(tool_arg_int_required(parse(R"({"ticket_id":"12"})"), "ticket_id").error()),
            "ticket_id must be an integer");
  // Zero is a given value and must not be mistaken for a missing one.
  EXPECT_EQ(*tool_arg_int_required(parse(R"({"ticket_id":0})"), "ticket_id"), 0);
}

TEST(ToolArgs, TextAndFlagReaders) {
  std::string polish200;
  // 40 repeats of five letters make 200 characters but 360 bytes in UTF-8, so the limit of 200
  // holds only if characters are counted.
  for (int i = 0; i < 40; ++i) polish200 += "żółtą";
  const Json args{{"ok", polish200}, {"long", polish200 + "ą"}, {"empty", ""}, {"num", 3}, {"nil", nullptr},
                  {"yes", true}, {"text_true", "true"}};
  // The first star opens the Result, the second the optional inside it.
  EXPECT_EQ(**tool_arg_str(args, "ok", 200), polish200);
  EXPECT_EQ(err(tool_arg_str(args, "long", 200).error()), "long is longer than 200 characters");
  // An empty string satisfies a required argument; only null or absence counts as missing.
  EXPECT_EQ(*tool_arg_str_required(args, "empty", 10), "");
  EXPECT_EQ(err(tool_arg_str(args, "num", 10).error()), "num must be a string");
  EXPECT_FALSE(tool_arg_str(args, "nil", 10)->has_value());
  EXPECT_EQ(err(tool_arg_str_required(args, "nil", 10).error()), "nil is required");
  EXPECT_EQ(**tool_arg_bool(args, "yes"), true);
  EXPECT_FALSE(tool_arg_bool(args, "nil")->has_value());
  // The text "true" is not converted to a flag.
  EXPECT_EQ(err(tool_arg_bool(args, "text_true").error()), "text_true must be true or false");
  // The flag reader turns a missing or null argument into false, where tool_arg_bool reports no
  // value. A wrong type is still an error for both.
  EXPECT_EQ(*tool_arg_flag(args, "missing"), false);
  EXPECT_EQ(*tool_arg_flag(args, "nil"), false);
  EXPECT_EQ(err(tool_arg_flag(args, "num").error()), "num must be true or false");

  EXPECT_EQ(**tool_arg_status(Json{{"status", "waiting"}}), "waiting");
  EXPECT_FALSE(tool_arg_status(Json::object())->has_value());
  // Statuses are matched with case.
  EXPECT_EQ(err(tool_arg_status(Json{{"status", "Open"}}).error()), "status must be one of new, open, waiting, closed");
  // At 21 characters the length limit answers first, before the list of allowed statuses is
  // consulted.
  EXPECT_EQ(err(tool_arg_status(Json{{"status", std::string(21, 'x')}}).error()), "status is longer than 20 characters");

  // Null is a value only to the lookup.
  ASSERT_NE(tool_arg_lookup(Json{{"company_id", nullptr}}, "company_id"), nullptr);
  EXPECT_TRUE(tool_arg_lookup(Json{{"company_id", nullptr}}, "company_id")->is_null());
  // A null pointer means the key is absent, which lets a caller tell that apart from an explicit
  // null.
  EXPECT_EQ(tool_arg_lookup(Json::object(), "company_id"), nullptr);
}

TEST(ToolArgs, IdLists) {
  const std::string range = "ids must be an array of 1..500 ids";
  Json many = Json::array();
  // 501 entries are one more than the range allows.
  for (int i = 1; i <= 501; ++i) many.push_back(i);
  // Repeated ids are kept as given. A missing, empty, oversized or non-array value gets the range
  // message, while a bad element, zero included, gets the message about its contents.
  struct Case {
    Json value;
    std::vector<std::int64_t> ids;
    std::string error;
  } cases[] = {
      {Json::array({3, 3}), {3, 3}, ""},
      {Json::array(), {}, range},
      {many, {}, range},
      {nullptr, {}, range},
      {"1,2", {}, range},
      {Json::array({1, 0}), {}, "ids must contain ids"},
      {Json::array({1, "2"}), {}, "ids must contain ids"},
      {Json::array({1.5}), {}, "ids must contain ids"},
  };
  for (const auto& c : cases) {
    auto r = tool_arg_id_list(Json{{"ids", c.value}}, "ids");
    if (c.error.empty()) {
      ASSERT_TRUE(r.ok()) << c.value.dump();
      EXPECT_EQ(*r, c.ids);
    } else {
      ASSERT_FALSE(r.ok()) << c.value.dump();
      EXPECT_EQ(err(r.error()), c.error) << c.value.dump();
    }
  }
  // A missing key reads like null: the list is required.
  EXPECT_EQ(err(tool_arg_id_list(Json::object(), "ids").error()), range);
  // The lenient reader skips what is not a 64-bit integer instead of failing: the text, the
  // fraction, the null and the number past INT64_MAX go, and -3 stays.
  EXPECT_EQ(json_id_list(parse(R"([1, "2", -3, 4.5, null, 9223372036854775808])")), (std::vector<std::int64_t>{1, -3}));
}

TEST(ToolArgs, TextLists) {
  // The defaults of 50 items and 320 characters are the limits that the messages below quote.
  auto read = [](Json value, std::size_t items = 50, std::size_t chars = 320) {
    return tool_arg_str_list(Json{{"to", std::move(value)}}, "to", items, chars);
  };
  // Null and absence give no list, whereas an empty array gives a list with nothing in it.
  EXPECT_FALSE(read(nullptr)->has_value());
  EXPECT_FALSE(tool_arg_str_list(Json::object(), "to", 50, 320)->has_value());
  EXPECT_TRUE(read(Json::array())->value().empty());
  // A lone string is not wrapped into a list of one.
  EXPECT_EQ(err(read("a@b.example").error()), "to must be an array of strings");
  Json many = Json::array();
  for (int i = 0; i < 51; ++i) many.push_back("a@b.example");
  EXPECT_EQ(err(read(many).error()), "to may have at most 50 items");
  // Items are trimmed, and the repeats that trimming produces are kept.
  EXPECT_EQ(read(Json::array({" x ", "x"}))->value(), (std::vector<std::string>{"x", "x"}));
  // Spaces alone trim to nothing and are refused with the same message as a number or an overlong
  // item.
  EXPECT_EQ(err(read(Json::array({"x", "   "})).error()), "to must contain non-empty strings of at most 320 characters");
  EXPECT_EQ(err(read(Json::array({1})).error()), "to must contain non-empty strings of at most 320 characters");
  // 320 is the last length accepted and 321 the first refused.
  EXPECT_TRUE(read(Json::array({std::string(320, 'a')})).ok());
  EXPECT_FALSE(read(Json::array({std::string(321, 'a')})).ok());
  std::string polish40;
  // Eight repeats of five letters are 40 characters in 64 bytes, so a limit counted in bytes would
  // refuse them.
  for (int i = 0; i < 8; ++i) polish40 += "źdźbł";
  EXPECT_TRUE(read(Json::array({polish40}), 50, 40).ok());
}

TEST(ToolArgs, Times) {
  const std::string message =
      "when must be an RFC 3339 time such as 2026-11-20T09:00:00Z or a date such as 2026-11-20";
  const std::int64_t day = 1795132800;  // 2026-11-20T00:00:00Z
  // Offsets are subtracted to reach UTC: 10:00+02:00 is 08:00Z and 10:00-01:30 is 11:30Z.
  // Fractions of a second are dropped, a lower-case t and outer spaces are accepted, and a bare
  // date means midnight UTC. Times before 1970 are negative. Impossible dates such as 30 February
  // are refused, not rolled over.
  struct Case {
    const char* text;
    std::optional<std::int64_t> at;
  } cases[] = {
      {"2026-11-20", day},
      {"2026-11-20T09:00:00Z", day + 9 * 3600},
      {"  2026-11-20T09:00:00Z ", day + 9 * 3600},
      {"2026-11-20T10:00:00+02:00", day + 8 * 3600},
      {"2026-11-20t10:00:00-01:30", day + 11 * 3600 + 1800},
      {"2026-11-20T09:00:00.750Z", day + 9 * 3600},
      {"1969-12-31T23:59:59Z", -1},
      {"20.11.2026", std::nullopt},
      {"2026-11-20T09:00:00", std::nullopt},  // no offset
      {"2026-11-20 09:00:00Z", std::nullopt},
      {"2026-11-20T09:00Z", std::nullopt},
      {"2026-11-20T09:00:00+0200", std::nullopt},
      {"2026-02-30", std::nullopt},
      {"2026-13-01T00:00:00Z", std::nullopt},
      {"2026-11-20T24:00:00Z", std::nullopt},
      {"2026-11-20T09:00:00.Z", std::nullopt},
  };
  // Every refused text gives the same message, so the table needs no error column.
  for (const auto& c : cases) {
    auto r = tool_arg_time(Json{{"when", c.text}}, "when");
    if (c.at) {
      ASSERT_TRUE(r.ok()) << c.text;
      EXPECT_EQ(*r, c.at) << c.text;
    } else {
      ASSERT_FALSE(r.ok()) << c.text;
      EXPECT_EQ(err(r.error()), message) << c.text;
    }
  }
  EXPECT_FALSE(tool_arg_time(Json{{"when", nullptr}}, "when")->has_value());
  // At 41 characters the length limit answers before the text is read as a time.
  EXPECT_EQ(err(tool_arg_time(Json{{"when", std::string(41, '1')}}, "when").error()),
            "when is longer than 40 characters");
  EXPECT_EQ(err(tool_arg_time(Json{{"when", 5}}, "when").error()), "when must be a string");
  // Only RFC 3339 for the clearable form, and null clears.
  EXPECT_EQ(*tool_arg_time_or_null(Json::object(), "due"), TimeChange{});
  // Three outcomes must stay apart: a missing key equals a default TimeChange, null is Clear, and
  // a time is Set with its seconds.
  EXPECT_EQ(*tool_arg_time_or_null(Json{{"due", nullptr}}, "due"), (TimeChange{TimeChange::Kind::Clear, 0}));
  EXPECT_EQ(*tool_arg_time_or_null(Json{{"due", "2026-11-20T09:00:00Z"}}, "due"),
            (TimeChange{TimeChange::Kind::Set, day + 9 * 3600}));
  // The bare date that tool_arg_time accepts is refused here, and the message offers null in its
  // place.
  EXPECT_EQ(err(tool_arg_time_or_null(Json{{"due", "2026-11-20"}}, "due").error()),
            "due must be an RFC 3339 time such as 2026-11-20T09:00:00Z, or null");
  EXPECT_EQ(err(tool_arg_time_or_null(Json{{"due", 3}}, "due").error()), "due must be an RFC 3339 string or null");
}

TEST(ToolJson, SnakeCaseAndTimes) {
  // Conversion to a time depends on the key: due, at and lastSync are converted, while dueAt is
  // renamed and keeps its number. A signed integer outside the years 0000 to 9999 becomes null,
  // 253402300799 being the last second that fits. Fractions, texts and numbers too large for a
  // signed 64-bit integer stay as they are. Each capital gets an underscore before it, even the
  // first, so ABC turns into _a_b_c.
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {R"({"lastSync":0})", R"({"last_sync":"1970-01-01T00:00:00Z"})"},
      {R"({"lastSync":null})", R"({"last_sync":null})"},
      {R"({"due":1.5})", R"({"due":1.5})"},
      {R"({"dueAt":0})", R"({"due_at":0})"},
      {R"({"at":-1})", R"({"at":"1969-12-31T23:59:59Z"})"},
      {R"({"due":1000000000000000})", R"({"due":null})"},
      {R"({"due":9223372036854775807})", R"({"due":null})"},
      {R"({"due":18446744073709551615})", R"({"due":18446744073709551615})"},
      {R"({"createdAt":"x"})", R"({"created_at":"x"})"},
      {R"({"ticket":{"createdAt":86400}})", R"({"ticket":{"created_at":"1970-01-02T00:00:00Z"}})"},
      {R"({"id":3,"accountId":1})", R"({"account_id":1,"id":3})"},
      {R"({"ABC":1})", R"({"_a_b_c":1})"},
      {R"({"movedTo":{"Archive":3,"Done":1}})", R"({"moved_to":{"_archive":3,"_done":1}})"},
      {R"([{"waitingSince":5,"snoozedUntil":253402300799}])",
       R"([{"snoozed_until":"9999-12-31T23:59:59Z","waiting_since":5}])"},
      {R"({"due":253402300800})", R"({"due":null})"},
      {R"({"at":-62167219200})", R"({"at":"0000-01-01T00:00:00Z"})"},
      // Two keys that meet: the one whose old key sorts last stays.
      {R"({"last_sync":1,"lastSync":2})", R"({"last_sync":"1970-01-01T00:00:01Z"})"},
      {R"({"aB":1,"a_b":2})", R"({"a_b":2})"},
  };
  // When keys meet, the byte order of the old ones decides: capital B sorts before the underscore,
  // so a_b comes after aB and its 2 stays.
  for (const auto& c : cases) EXPECT_EQ(json_compact(tool_json_snake_case(parse(c.in))), c.out) << c.in;
  EXPECT_EQ(unix_to_rfc3339(-1), "1969-12-31T23:59:59Z");
  // The extremes must come back as null rather than overflow in the calendar arithmetic.
  EXPECT_TRUE(unix_to_rfc3339(INT64_MAX).is_null());
  EXPECT_TRUE(unix_to_rfc3339(INT64_MIN).is_null());
}

TEST(ToolJson, PriorityNamesAndAttachmentNames) {
  // The name is taken from the clamped priority while the number stays as sent: 7 keeps its 7 and
  // is named like 5. A priority that is a text, a fraction or too large for a signed 64-bit
  // integer gets no name, and a value that is not an object is left alone.
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {R"({"id":1,"priority":7})", R"({"id":1,"priority":7,"priority_name":"negligible"})"},
      {R"({"priority":-1})", R"({"priority":-1,"priority_name":"unassessed"})"},
      {R"({"priority":2,"status":"open"})", R"({"priority":2,"priority_name":"high","status":"open"})"},
      {R"({"priority":"2"})", R"({"priority":"2"})"},
      {R"({"priority":2.0})", R"({"priority":2.0})"},
      {R"({"priority":18446744073709551615})", R"({"priority":18446744073709551615})"},
      {R"([1])", R"([1])"},
  };
  for (const auto& c : cases) {
    Json v = parse(c.in);
    // The name is added to v in place, hence the named copy.
    priority_name_add(v);
    EXPECT_EQ(json_compact(v), c.out) << c.in;
  }
  // Of the four entries, the object without a name and the bare string are skipped; a name that is
  // null is kept as null.
  const auto names = attachment_name_values(parse(R"([{"name":"a.pdf","size":3},{"size":4},"b.pdf",{"name":null}])"));
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[0], "a.pdf");
  EXPECT_TRUE(names[1].is_null());
}

TEST(ToolJson, ClipAndSummary) {
  // The limit counts characters and the ellipsis comes on top of it, so a clipped text is one
  // character longer than the limit.
  EXPECT_EQ(tool_text_clip("abc", 3), "abc");
  EXPECT_EQ(tool_text_clip("abcd", 3), "abc…");
  EXPECT_EQ(tool_text_clip("żółw", 4), "żółw");
  EXPECT_EQ(tool_text_clip("żółw", 2), "żó…");
  // With a limit of 0 any text shrinks to the ellipsis alone, but an empty text has nothing cut
  // and stays empty.
  EXPECT_EQ(tool_text_clip("x", 0), "…");
  EXPECT_EQ(tool_text_clip("", 0), "");

  EXPECT_EQ(tool_args_summary(Json::object()), "");
  // The value of "text" is replaced by its length, and the keys come out sorted whatever order
  // they were given in.
  EXPECT_EQ(tool_args_summary(Json{{"ticket_id", 12}, {"text", std::string(5000, 'n')}}),
            "text=<5000 chars> ticket_id=12");
  // 60 characters are shown whole; the 61st is replaced by an ellipsis inside the quotes.
  EXPECT_EQ(tool_args_summary(Json{{"query", std::string(60, 'q')}}), "query=\"" + std::string(60, 'q') + "\"");
  EXPECT_EQ(tool_args_summary(Json{{"query", std::string(61, 'q')}}), "query=\"" + std::string(60, 'q') + "…\"");
  // Arrays and objects are reduced to their counts, so their contents do not appear in the line.
  EXPECT_EQ(tool_args_summary(Json{{"ids", {1, 2, 3}}, {"filter", {{"a", 1}, {"b", 2}}}}),
            "filter={2 keys} ids=[3 items]");
  EXPECT_EQ(tool_args_summary(Json{{"b", true}, {"a", nullptr}, {"c", 2.5}}), "a=null b=true c=2.5");
  // Hiding goes by the exact key: Body and body_text are shown, unlike body below. A quote inside
  // a value is not escaped.
  EXPECT_EQ(tool_args_summary(Json{{"body_text", "x\"y"}, {"Body", "z"}}), "Body=\"z\" body_text=\"x\"y\"");
  // The length is given in characters, 4 here, not in the 7 bytes of the text.
  EXPECT_EQ(tool_args_summary(Json{{"body", "żółw"}}), "body=<4 chars>");
  Json wide = Json::object();
  // Each pair takes 37 characters, so twenty with their spaces come to 759, well over the limit of
  // 300.
  for (int i = 0; i < 20; ++i) wide["k" + std::to_string(100 + i)] = std::string(30, 'v');
  const std::string line = tool_args_summary(wide);
  // The ellipsis is three bytes in UTF-8 and follows the 300 that are kept; the kept part is plain
  // ASCII, so bytes and characters agree.
  EXPECT_EQ(line.size(), 300u + 3u);
  EXPECT_EQ(line.substr(300), "…");
  // Keys sort by byte value: capitals come before small letters, and a shorter key before a longer
  // one that starts with it.
  EXPECT_EQ(tool_args_keys_sorted(Json{{"ab", 1}, {"a", 1}, {"B", 1}}), (std::vector<std::string>{"B", "a", "ab"}));
}

}  // namespace
}  // namespace torvelle::agent_tools
