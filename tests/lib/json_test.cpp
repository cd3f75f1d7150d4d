/*
 * Pins down the strict JSON layer on top of nlohmann: parsing, streaming of one array, writing,
 * and typed readers of object fields. Parse and write failures arrive as AppError, while field
 * readers return a JsonFieldError with key, reason and text, which TV_TRY turns into an AppError
 * inside a function returning Result. Message texts follow the UI language, so the fixture sets
 * English before each test and Polish after it. The suites that do not use the fixture compare no
 * message text.
 */
#include "lib/json.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <nlohmann/json.hpp>

#include "i18n/i18n.h"
#include "lib/json_streamed.h"
#include "lib/unicode.h"

namespace torvelle {
namespace {

using Reason = JsonFieldError::Reason;

class JsonTest : public ::testing::Test {
 protected:
  void SetUp() override { i18n::set_ui_language(i18n::kEnglish); }
  void TearDown() override { i18n::set_ui_language(i18n::kPolish); }
};

// nested(2) is "[[]]". The depth counts the opening brackets, so the bracket at column n opens
// level n.
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Builds the distinct keys k0 to k39 and then k3 again. The repeat is far from its first use and
// the object is large, so comparing neighbouring keys would not find it.
std::string wide_object_with_repeat() {
  std::string s = "{";
  for (int i = 0; i < 40; ++i) s += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  return s + "\"k3\":0}";
}

TEST_F(JsonTest, RefusesWhatNlohmannWouldAccept) {
  struct Case {
    const char* name;
    std::string text;
    std::string message_part;  // a part of the English message, the position included where known
  };
  const Case cases[] = {
      {"byte-order mark", "\xEF\xBB\xBF{}", "line 1, column 1: byte-order mark"},
      {"duplicate key at the top", R"({"a":1,"a":2})", "line 1, column 8: duplicate key \"a\""},
      {"duplicate key nested", "{\"x\": {\"b\": 1,\n  \"b\": 2}}", "line 2, column 3: duplicate key \"b\""},
      {"duplicate key in an array element", R"([{"k":1},{"k":1,"k":2}])", "duplicate key \"k\""},
      {"duplicate key with escapes", R"({"a\"b":1,"a\u0022b":2})", "column 11: duplicate key \"a\"b\""},
      {"duplicate key in a wide object", wide_object_with_repeat(), "duplicate key \"k3\""},
      {"trailing value", "{} {}", "line 1, column 4"},
      {"trailing text", "1 x", "expected end of input"},
      {"empty text", "", "line 1, column 1"},
      {"only whitespace", " \n ", "line 2"},
      {"comment", "{/* c */}", "line 1"},
      {"NaN", "NaN", "line 1"},
      {"number overflowing a double", "[1e400]", "number overflow"},
      {"invalid UTF-8 byte in a string", "[\"a\xFF\"]", "ill-formed UTF-8"},
      {"overlong UTF-8 in a string", "\"\xC0\xAF\"", "ill-formed UTF-8"},
      {"UTF-8 encoded surrogate", "\"\xED\xA0\x80\"", "ill-formed UTF-8"},
      {"lone high surrogate escape", R"("\ud800")", "surrogate"},
      {"high surrogate followed by a letter", R"("\ud800\u0041")", "surrogate"},
      {"lone low surrogate escape", R"("\udc00")", "surrogate"},
      {"raw control character in a string", "\"a\tb\"", "line 1"},
      {"nesting beyond the limit", nested(kJsonMaxDepth + 1), "column 513: nesting deeper than 512 levels"},
      {"unterminated object", "{\"a\":1", "line 1, column 7"},
  };
  for (const auto& c : cases) {
    auto r = json_parse_strict(c.text);
    // ASSERT rather than EXPECT, because error() below needs a failed result; the first case
    // wrongly accepted ends the whole table.
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().kind(), ErrorKind::Msg) << c.name;
    const std::string& text = r.error().text();
    EXPECT_TRUE(text.starts_with("invalid JSON at line ")) << c.name << ": " << text;
    EXPECT_NE(text.find(c.message_part), std::string::npos) << c.name << ": " << text;
    // Offending bytes quoted in the message must not make the message itself invalid.
    EXPECT_TRUE(unicode::is_valid_utf8(text)) << c.name;
  }
}

TEST_F(JsonTest, MessagesFollowTheUiLanguage) {
  i18n::set_ui_language(i18n::kPolish);
  auto r = json_parse_strict("{\n\"a\":1,\"a\":2}");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "nieprawidłowy JSON w wierszu 2, kolumnie 7: powtórzony klucz \"a\"");
  i18n::set_ui_language(i18n::kGerman);
  // Column 4 is the closing bracket, found where the comma calls for another value.
  const std::string de = json_parse_strict("[1,]").error().text();
  EXPECT_TRUE(de.starts_with("ungültiges JSON in Zeile 1, Spalte 4: ")) << de;
}

// The elements of the named array reach the caller one at a time and in order, each complete,
// while the result keeps the rest of the document with that array empty; every strict check still
// applies inside the elements, and an array of the same name elsewhere is kept as it is.
TEST(JsonStreamed, ElementsOfTheNamedArrayGoToTheCallerAndTheRestStays) {
  // The path names one place only: an array called records under "more", or inside a root that is
  // itself an array, is not streamed, and neither is a named value that is an object. In the two
  // failing cases the elements before the fault have already been handed on: {"a":1} but not the
  // element with the repeated key, and 1 and 2 but not the 3 of the second array.
  const struct {
    const char* text;
    const char* handed;  // the elements handed on, as one array
    const char* result;  // "error" when the document fails
  } cases[] = {
      {R"({"v":1,"records":[{"a":[1,2]},3,"x",null]})", R"([{"a":[1,2]},3,"x",null])", R"({"v":1,"records":[]})"},
      {R"({"records":[],"more":{"records":[5]}})", "[]", R"({"records":[],"more":{"records":[5]}})"},
      {R"({"records":{"a":1}})", "[]", R"({"records":{"a":1}})"},
      {R"([{"records":[1]}])", "[]", R"([{"records":[1]}])"},
      {R"({"records":[{"a":1},{"a":1,"a":2}]})", R"([{"a":1}])", "error"},
      {R"({"records":[1,2],"records":[3]})", "[1,2]", "error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Json handed = Json::array();
    // The callback gets each element by mutable reference and may move it out, since the result
    // does not keep it.
    auto r = json_parse_strict_streamed(c.text, "/records", [&](Json& el) { handed.push_back(std::move(el)); });
    // Checked for failing documents too: a caller can receive elements and still get an error at
    // the end, so receiving them does not prove the document valid.
    EXPECT_EQ(handed, Json::parse(c.handed));
    if (std::string_view(c.result) == "error") {
      EXPECT_FALSE(r.ok());
    } else {
      ASSERT_TRUE(r.ok()) << error_debug(r.error());
      EXPECT_EQ(*r, Json::parse(c.result));
    }
  }
}

TEST(JsonStringItems, TakesTheStringElementsInOrder) {
  // Other elements are skipped, not converted, and the search does not go into nested arrays, so
  // "c" is left out. A value that is not an array gives an empty list.
  EXPECT_EQ(json_string_items(Json::parse(R"(["a",1,null,"b",["c"]])")), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(json_string_items(Json("a")).empty());
  EXPECT_TRUE(json_string_items(Json::object()).empty());
}

TEST(JsonInt64, TakesIntegersInTheSignedRangeOnly) {
  EXPECT_EQ(json_int64(Json::parse("-9223372036854775808")), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(json_int64(Json::parse("9223372036854775807")), std::numeric_limits<std::int64_t>::max());
  // The first text is one above the largest signed value and must be refused, not wrapped to a
  // negative number. 1.5 is refused rather than cut to 1, and the string "3" is not read as a
  // number.
  for (const char* text : {"9223372036854775808", "1.5", "\"3\"", "null", "true"}) {
    EXPECT_FALSE(json_int64(Json::parse(text))) << text;
  }
}

TEST_F(JsonTest, AcceptsStrictJson) {
  struct Case {
    const char* name;
    std::string text;
    Json expected;
  };
  // Several rows are the other side of a refusal above: 512 levels pass where 513 fail, a complete
  // surrogate pair passes where a lone half fails, and a key may occur again in a sibling object
  // because uniqueness holds within one object.
  const Case cases[] = {
      {"whitespace around the value", " \t\r\n{\"a\": [1, 2]}\n\t ", Json::parse(R"({"a":[1,2]})")},
      {"surrogate pair escape", R"("\ud83d\ude00")", Json("\xF0\x9F\x98\x80")},
      {"UTF-8 text", "\"zażółć\"", Json("zażółć")},
      {"top-level scalar", "-0", Json(0)},
      {"fraction and exponent", "[1.5e3, -2E-1]", Json::parse("[1500.0, -0.2]")},
      {"largest unsigned", "18446744073709551615", Json(std::uint64_t{18446744073709551615u})},
      {"empty containers", R"({"a":{},"b":[]})", Json::parse(R"({"a":{},"b":[]})")},
      {"same key in sibling objects", R"([{"k":1},{"k":2}])", Json::parse(R"([{"k":1},{"k":2}])")},
      {"nesting at the limit", nested(kJsonMaxDepth), Json::parse(nested(kJsonMaxDepth))},
  };
  for (const auto& c : cases) {
    auto r = json_parse_strict(c.text);
    ASSERT_TRUE(r.ok()) << c.name << ": " << r.error().text();
    EXPECT_EQ(*r, c.expected) << c.name;
  }
}

TEST_F(JsonTest, RepeatedKeyAllowedOnlyWhereTheCallerSaysLaterWins) {
  // The path names the object whose own keys may repeat, not a key that may itself repeat.
  const std::string_view wins[] = {"/app/ai/providers"};
  JsonStrictOptions options{.last_duplicate_wins = wins};
  auto r = json_parse_strict(R"({"app":{"ai":{"providers":{"x":{"model":"a"},"y":{},"x":{"model":"b"}}}}})",
                             options);
  ASSERT_TRUE(r.ok()) << r.error().text();
  const Json& providers = (*r)["app"]["ai"]["providers"];
  // The later "x" replaces the value but keeps the place of the first one, so "x" still comes
  // before "y".
  EXPECT_EQ(providers.dump(), R"({"x":{"model":"b"},"y":{}})");

  // Everywhere else the rule stays, also one level above or below the named object.
  for (const char* text : {R"({"app":{"ai":{"providers":{},"providers":{}}}})",
                           R"({"app":{"ai":{"providers":{"x":{"model":"a","model":"b"}}}}})",
                           R"({"other":{"ai":{"providers":{"x":1,"x":2}}}})"}) {
    // The third text has the same member names under another root, which shows that the whole path
    // has to match and not just its end.
    EXPECT_FALSE(json_parse_strict(text, options).ok()) << text;
  }
}

TEST_F(JsonTest, RoundTripKeepsMemberOrder) {
  const std::string text = R"({"zeta":1,"alpha":[true,null,{"m":"ż","b":2.5}],"k":{}})";
  auto r = json_parse_strict(text);
  ASSERT_TRUE(r.ok());
  auto compact = json_dump(*r);
  ASSERT_TRUE(compact.ok());
  EXPECT_EQ(*compact, text);

  auto pretty = json_dump(json_parse_strict(R"({"b":[],"a":{"c":null}})").value(), 2);
  ASSERT_TRUE(pretty.ok());
  // With an indent of 2 each member gets its own line, but an empty array stays "[]" on one line.
  EXPECT_EQ(*pretty, "{\n  \"b\": [],\n  \"a\": {\n    \"c\": null\n  }\n}");
}

TEST_F(JsonTest, DumpRefusesInvalidUtf8) {
  // The value is built directly, without the parser that would have refused the byte 0xFF, so
  // json_dump has to detect bad text itself and report it as a failed result.
  auto r = json_dump(Json("a\xFF"));
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().text().find("cannot write JSON"), std::string::npos) << r.error().text();
}

// Reduces the result of any field reader, whatever its value type, to its reason. No reason means
// the read was accepted, so one column of the table covers both outcomes.
template <class R>
std::optional<Reason> reason_of(const R& r) {
  if (r.ok()) return std::nullopt;
  return r.error().reason;
}

TEST_F(JsonTest, FieldReadersRefuseWithKeyAndReason) {
  // The numbers sit on the edges of the ranges: i32max1 is 2^31, big is 2^63, huge is 2^64 and
  // u8max1 is 2^8, each one above the largest value of a type.
  const Json args = json_parse_strict(R"({
    "int": 42, "neg": -1, "frac": 1.5, "exp": 1e2, "one": 1.0,
    "i32max1": 2147483648, "i32min": -2147483648, "big": 9223372036854775808,
    "huge": 18446744073709551616, "vast": 1e30, "str": "x", "nul": null, "t": true, "u8max1": 256,
    "arr": [1, 2, 3], "badarr": [1, "2"], "obj": {}
  })")
                        .value();

  struct Case {
    const char* name;
    // The readers return different types, so each call is wrapped in a function that gives only
    // the reason. The lambdas hold args by reference and run in the loop below, while args still
    // exists.
    std::function<std::optional<Reason>()> read;
    std::optional<Reason> reason;  // none: accepted
  };
  // The written form counts, not just the value: 1.0 and 1e2 are whole but are refused as
  // NotInteger. Size comes first for very large numbers: 1e30 is OutOfRange although it has an
  // exponent. Null is a WrongType for a required field and absence for an optional one, but an
  // optional reader still refuses a present value of the wrong kind.
  const Case cases[] = {
      {"i64 integer", [&] { return reason_of(json_get_i64(args, "int")); }, std::nullopt},
      {"i64 fraction", [&] { return reason_of(json_get_i64(args, "frac")); }, Reason::NotInteger},
      {"i64 exponent", [&] { return reason_of(json_get_i64(args, "exp")); }, Reason::NotInteger},
      {"i64 written with a point", [&] { return reason_of(json_get_i64(args, "one")); }, Reason::NotInteger},
      {"i64 two to the 63rd", [&] { return reason_of(json_get_i64(args, "big")); }, Reason::OutOfRange},
      {"i64 beyond 64 bits", [&] { return reason_of(json_get_i64(args, "huge")); }, Reason::OutOfRange},
      {"i64 huge exponent", [&] { return reason_of(json_get_i64(args, "vast")); }, Reason::OutOfRange},
      {"i64 string", [&] { return reason_of(json_get_i64(args, "str")); }, Reason::WrongType},
      {"i64 null", [&] { return reason_of(json_get_i64(args, "nul")); }, Reason::WrongType},
      {"i64 missing", [&] { return reason_of(json_get_i64(args, "absent")); }, Reason::Missing},
      {"i32 two to the 31st", [&] { return reason_of(json_get_i32(args, "i32max1")); }, Reason::OutOfRange},
      {"i32 minimum", [&] { return reason_of(json_get_i32(args, "i32min")); }, std::nullopt},
      {"u32 negative", [&] { return reason_of(json_get_u32(args, "neg")); }, Reason::OutOfRange},
      {"u64 two to the 63rd", [&] { return reason_of(json_get_u64(args, "big")); }, std::nullopt},
      {"u64 beyond 64 bits", [&] { return reason_of(json_get_u64(args, "huge")); }, Reason::OutOfRange},
      {"u8 in range", [&] { return reason_of(json_get<std::uint8_t>(args, "int")); }, std::nullopt},
      {"u8 above 255", [&] { return reason_of(json_get<std::uint8_t>(args, "u8max1")); }, Reason::OutOfRange},
      {"bool true", [&] { return reason_of(json_get_bool(args, "t")); }, std::nullopt},
      {"bool from a number", [&] { return reason_of(json_get_bool(args, "int")); }, Reason::WrongType},
      {"string from a number", [&] { return reason_of(json_get_string(args, "int")); }, Reason::WrongType},
      {"number from a fraction", [&] { return reason_of(json_get_f64(args, "frac")); }, std::nullopt},
      {"number from an integer", [&] { return reason_of(json_get_f64(args, "big")); }, std::nullopt},
      {"number from a string", [&] { return reason_of(json_get_f64(args, "str")); }, Reason::WrongType},
      {"optional from a string", [&] { return reason_of(json_get_opt_i64(args, "str")); }, Reason::WrongType},
      {"optional fraction", [&] { return reason_of(json_get_opt_u32(args, "frac")); }, Reason::NotInteger},
      {"array from a number", [&] { return reason_of(json_get_i64_array(args, "int")); }, Reason::WrongType},
      {"array with a bad element", [&] { return reason_of(json_get_i64_array(args, "badarr")); },
       Reason::WrongType},
      {"object from an array", [&] { return reason_of(json_get_object(args, "arr")); }, Reason::WrongType},
      {"array missing", [&] { return reason_of(json_get_array(args, "absent")); }, Reason::Missing},
      {"optional object from null", [&] { return reason_of(json_get_opt_object(args, "nul")); },
       std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(c.read(), c.reason) << c.name;
}

TEST_F(JsonTest, FieldValuesAndAbsence) {
  const Json args =
      json_parse_strict(R"({"id": -7, "nul": null, "ids": [3, 1], "name": "Ala", "obj": {"a": 1}})").value();
  EXPECT_EQ(json_get_i64(args, "id").value(), -7);
  EXPECT_EQ(json_get_string(args, "name").value(), "Ala");
  EXPECT_EQ(json_get_i64_array(args, "ids").value(), (std::vector<std::int64_t>{3, 1}));
  EXPECT_EQ(json_get_opt_i64(args, "id").value(), std::optional<std::int64_t>(-7));
  // Missing and null are the same for an optional field.
  EXPECT_EQ(json_get_opt_i64(args, "absent").value(), std::nullopt);
  EXPECT_EQ(json_get_opt_i64(args, "nul").value(), std::nullopt);
  // Absence is a null pointer inside a successful result, not an error and not an empty object, so
  // callers have to test both the result and the pointer.
  EXPECT_EQ(json_get_opt_object(args, "absent").value(), nullptr);
  const Json* obj = json_get_object(args, "obj").value();
  EXPECT_EQ(json_get_i64(*obj, "a").value(), 1);
  // A container that is not an object has no keys.
  const Json list = Json::array({1});
  // Reading a key from an array reports Missing for a required field, not WrongType, and plain
  // absence for an optional one.
  EXPECT_EQ(reason_of(json_get_i64(list, "id")), Reason::Missing);
  EXPECT_EQ(json_get_opt_i64(list, "id").value(), std::nullopt);
}

TEST_F(JsonTest, FieldErrorsSayWhichKeyAndWhy) {
  const Json args = json_parse_strict(R"({"limit": -1, "ids": [1, 2.5], "flag": "yes"})").value();
  auto limit = json_get_u32(args, "limit");
  ASSERT_FALSE(limit.ok());
  EXPECT_EQ(limit.error().key, "limit");
  // The range comes from the type asked for: 4294967295 is 2^32 - 1, the largest 32-bit unsigned
  // value.
  EXPECT_EQ(limit.error().expected, "an integer from 0 to 4294967295");
  EXPECT_EQ(limit.error().text, "key \"limit\": expected an integer from 0 to 4294967295, found -1");

  auto ids = json_get_i64_array(args, "ids");
  ASSERT_FALSE(ids.ok());
  // The index counts from 0: 2.5 is the second element, so both the index and the text say 1.
  EXPECT_EQ(ids.error().index, std::optional<std::size_t>(1));
  EXPECT_EQ(ids.error().reason, Reason::NotInteger);
  EXPECT_NE(ids.error().text.find("element 1"), std::string::npos) << ids.error().text;

  // A value of the wrong type is described by its type, whereas the number out of range above is
  // quoted as -1.
  EXPECT_EQ(json_get_bool(args, "flag").error().text, "key \"flag\": expected a boolean, found a string");
  EXPECT_EQ(json_get_i64(args, "accountId").error().text, "missing key \"accountId\"");

  i18n::set_ui_language(i18n::kPolish);
  // The text is a stored member of the error, so the language has to be set before the read that
  // fails; that is why the field is read again here.
  EXPECT_EQ(json_get_i64(args, "accountId").error().text, "brak klucza \"accountId\"");
}

// Needs "a" and treats a missing or null "b" as 0. A "b" that is present but unusable still fails:
// 1.5 ends the function before the sum.
Result<std::int64_t> sum_of(const Json& args) {
  auto a = TV_TRY(json_get_i64(args, "a"));
  auto b = TV_TRY(json_get_opt_u32(args, "b"));
  return a + b.value_or(0);
}

Status check_flag(const Json& args) {
  // Only the presence and type of the flag are checked; its value is dropped, so false would pass
  // as well as true.
  TV_TRY(json_get_bool(args, "flag"));
  return {};
}

TEST_F(JsonTest, FieldErrorsPassThroughTvTry) {
  EXPECT_EQ(sum_of(Json::parse(R"({"a": 2, "b": 3})")).value(), 5);
  EXPECT_EQ(sum_of(Json::parse(R"({"a": 2, "b": null})")).value(), 2);
  auto r = sum_of(Json::parse(R"({"a": 2, "b": 1.5})"));
  ASSERT_FALSE(r.ok());
  // On the way through TV_TRY the field error becomes a plain message: key, reason and index are
  // no longer separate members, but the text still names the key.
  EXPECT_EQ(r.error().kind(), ErrorKind::Msg);
  EXPECT_NE(r.error().text().find("\"b\""), std::string::npos);
  EXPECT_FALSE(check_flag(Json::parse("{}")).ok());
  // The result of a field reader also converts to Result as a whole, without TV_TRY, so a function
  // can return it directly.
  Result<std::string> as_result = json_get_string(Json::parse(R"({"s": "v"})"), "s");
  EXPECT_EQ(as_result.value(), "v");
}

}  // namespace
}  // namespace torvelle
