// Which incoming field values are accepted, and their canonical form.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "statesync/field_check.h"
#include "statesync/records.h"

namespace torvelle::statesync {
namespace {

// Runs tables of field values through sync_field_check and sync_value_normalize, and reads one
// settings object through sla_settings_read. The builders make JSON from text, from std::string
// and from repeated characters, and kCfg is the accepted settings object that the cfg cases copy
// and spoil. The check answers only yes or no while normalizing rewrites the value, and the tables
// call them separately, so an accepted value need not be canonical: cats [" słowo "] passes with
// its spaces, while " beta " normalizes to "beta".
Json J(std::string_view text) { return Json::parse(text); }
// Takes a std::string so that the length travels with the text: std::string("a\0b", 3) keeps its
// NUL, where a plain char pointer would end at "a" and the control character would never reach the
// check.
Json S(std::string s) { return Json(std::move(s)); }
// n counts copies, not bytes. "ą" takes two bytes in UTF-8, so rep("ą", 300) is 300 characters in
// 600 bytes; accepting it and refusing 301 shows that the name limit counts characters.
std::string rep(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// The two raw literals join into one object with six members. It is shared by several tests, so a
// case that needs a variant changes a copy.
const Json kCfg = J(R"({"on":true,"first":{"0":60},"next":{"0":120},"workHours":true,)"
                    R"("hours":{"days":[1,2,3,4,5],"from":480,"to":960},"notify":false})");

TEST(FieldCheck, Table) {
  Json no_hours = kCfg;
  // workHours stays true in this copy, so the case asks for working hours without saying which
  // they are.
  no_hours.erase("hours");
  Json big_cfg = kCfg;
  // The members' text grows the compact form past 2000 bytes before any reading.
  big_cfg["pad"] = std::string(2001 - sync_json_text(kCfg).size() - 9, 'x');
  // The 9 is the cost of the member itself, ,"pad":"" with its comma, colon and four quotes. The
  // filler makes up the rest, so the total is 2001, one byte over. The assertion stops the test if
  // the compact form changes and the case no longer sits at that edge.
  ASSERT_EQ(sync_json_text(big_cfg).size(), 2001u);
  // Keys "0" to "10" have one or two digits, like the accepted "12", and the values are small
  // positive numbers, so what sets this object apart is having eleven members.
  Json sla11 = Json::object();
  for (int i = 0; i < 11; ++i) sla11[std::to_string(i)] = 1;
  // cats51 starts as JSON null and becomes an array only when cats50 is copied into it. The two
  // then differ by one entry, which puts the limit between 50 and 51.
  Json cats50 = Json::array(), cats51;
  for (int i = 0; i < 50; ++i) cats50.push_back("k" + std::to_string(i));
  cats51 = cats50;
  cats51.push_back("x");
  // The entries are all the same on purpose: refusal is expected although they would collapse to a
  // single "d", so the limit applies to the list as received, before duplicates are dropped.
  Json domains101 = Json::array();
  for (int i = 0; i < 101; ++i) domains101.push_back("d");
  // Kind and field decide together: prio takes null but not 0 for "c", and 0 for "r". Many rows
  // come in pairs around a limit, such as priority 5 and 6, so move both when a limit changes. 2.0
  // is a JSON float and is refused though 2 lies in range. The cfg row written as an array gives
  // the same members by position, with hours nested as [days, from, to].
  const struct {
    const char* kind;
    const char* field;
    Json value;
    bool ok;
  } cases[] = {
      {"t", "del", true, false},
      {"c", "del", true, true},
      {"zz", "name", "x", false},
      {"t", "Status", "open", false},
      {"t", "status", "open", true},
      {"t", "status", "Open", false},
      {"t", "status", "closed ", false},
      {"t", "priority", 0, true},
      {"t", "priority", 5, true},
      {"t", "priority", 6, false},
      {"t", "priority", -1, false},
      {"t", "priority", 2.0, false},
      {"t", "priority", nullptr, false},
      {"t", "priority", J("18446744073709551615"), false},
      {"c", "prio", nullptr, true},
      {"c", "prio", 0, false},
      {"co", "prio", 5, true},
      {"r", "prio", 0, true},
      {"r", "label", 0, false},
      {"r", "label", 5, true},
      {"r", "label", nullptr, true},
      {"t", "due", nullptr, true},
      {"t", "due", 0, true},
      {"t", "due", 253402300799, true},
      {"t", "due", 253402300800, false},
      {"n", "at", nullptr, false},
      {"n", "edited", nullptr, true},
      {"r", "pos", 1000000000000000, true},
      {"r", "pos", 1000000000000001, false},
      {"r", "pos", nullptr, false},
      {"co", "name", S(rep("ą", 300)), true},
      {"co", "name", S(rep("ą", 301)), false},
      {"c", "phone", S(std::string(101, '1')), false},
      {"c", "name", S(std::string("a\0b", 3)), false},
      {"c", "name", "a\tb", true},
      // One-line fields take no line break and no other control character; notes take lines.
      {"c", "name", "a\rb", false},
      {"t", "summary", "a\nb", false},
      {"t", "category", "a\x07", false},
      {"co", "name", "a\u0085b", false},
      {"n", "author", "a\x1b", false},
      {"c", "notes", "a\nb", true},
      {"kp", "body", "a\tb\nc\rd", true},
      {"kp", "body", "a\x07", false},
      {"kp", "title", "   ", false},
      {"kp", "title", "a\nb", true},
      {"t", "client", nullptr, true},
      {"t", "client", "a@b", true},
      {"t", "client", "", false},
      {"t", "client", "ab", false},
      {"t", "client", S("@" + std::string(320, 'a')), false},
      {"t", "tpl", "", true},
      {"t", "folders", J(R"(["INBOX"])"), true},
      {"n", "ticket", "", false},
      {"r", "cats", cats50, true},
      {"r", "cats", cats51, false},
      {"r", "cats", J(R"([" słowo "])"), true},
      {"r", "cats", J(R"(["słowo\n"])"), false},
      {"r", "cats", J(R"([" "])"), false},
      {"r", "cats", Json::array({std::string(41, 'a')}), false},
      {"r", "cats", Json::array(), true},
      {"r", "move", nullptr, true},
      {"r", "move", "", false},
      {"r", "move", S(std::string(1001, 'a')), false},
      {"r", "field", "subject", true},
      {"r", "field", "body", false},
      {"co", "sla", J(R"({"0":960,"12":10000000})"), true},
      {"co", "sla", J(R"({"100":1})"), false},
      {"co", "sla", J(R"({"0":-5})"), false},
      {"co", "sla", sla11, false},
      {"co", "sla", nullptr, true},
      {"co", "domains", J(R"(["","firma.pl"])"), true},
      {"co", "domains", domains101, false},
      {"co", "domains", nullptr, false},
      {"t", "ext", Json::object(), true},
      {"t", "ext", J(R"({"z:h":{"id":"42"}})"), true},
      {"t", "ext", J(R"({"z:h":{"st":"x"}})"), false},
      {"t", "ext", J(R"({"z:h":{"id":"  "}})"), false},
      {"t", "ext", J(R"({"z:h":{"id":"1","done":"yes"}})"), false},
      {"t", "ext", Json{{std::string(301, 'a'), {{"id", "1"}}}}, false},
      {"c", "ext", J(R"({"z:h":{}})"), true},
      {"c", "ext", J(R"({"z:h":"55"})"), false},
      {"c", "ext", J(R"({"z:h":{"cu":5}})"), false},
      {"c", "ext", J(R"({"z:h":{"cu":"5","ct":"9","ctp":"7"}})"), true},
      {"sa", "cfg", kCfg, true},
      {"sa", "cfg", no_hours, false},
      {"sa", "cfg", big_cfg, false},
      {"sa", "cfg", J(R"([true,{"0":60},{"0":120},true,[[1,2],480,960],false])"), true},
      {"sa", "cfg", J(R"({"on":true,"first":{"0":0},"next":{},"workHours":true,"hours":[[1],0,60],"notify":true})"),
       false},
      {"tr", "acts", J(R"({"priority":9})"), false},
      {"tr", "conds", "x", false},
      {"tr", "del", true, true},
      {"rp", "shortcut", "/potw", true},
      {"rp", "shortcut", "a b", false},
  };
  // The expectation is not fatal, so one run reports every wrong row, each named by its kind,
  // field and value.
  for (const auto& c : cases) {
    EXPECT_EQ(sync_field_check(c.kind, c.field, c.value), c.ok) << c.kind << " " << c.field << " " << c.value.dump();
  }
}

// The reader returns a result instead of a bare yes or no, so ok() has to be asserted before the
// settings are dereferenced. An array is a form the cfg check accepts, but [true] fills only the
// first of six positions and must fail, as must a bare number.
TEST(FieldCheck, SlaSettingsRead) {
  auto s = sla_settings_read(kCfg);
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(s->first.at("0"), 60);
  EXPECT_FALSE(s->notify);
  EXPECT_FALSE(sla_settings_read(J("[true]")).ok());
  EXPECT_FALSE(sla_settings_read(J("5")).ok());
}

TEST(ValueNormalize, CanonicalForms) {
  // In the first row " beta " and "Alfa" are trimmed and kept, "" and 5 are dropped, and "alfa",
  // "BETA" and "alfa " fall away as repeats in another case; the first spelling wins and the
  // result is sorted to ["Alfa","beta"]. Rules differ by field: sources keeps its empty string,
  // and status keeps its spaces. Unusable acts and conds become a full default object and an empty
  // list.
  const struct {
    const char* kind;
    const char* field;
    Json in;
    Json out;
  } cases[] = {
      {"r", "cats", J(R"([" beta ","Alfa","",5,"alfa","BETA","alfa "])"), J(R"(["Alfa","beta"])")},
      {"r", "pattern", "  Faktura ŁÓDŹ ", "faktura łódź"},
      {"r", "sources", J(R"(["b","a","b",""])"), J(R"(["","a","b"])")},
      {"t", "client", " Łukasz@X.pl ", "łukasz@x.pl"},
      {"t", "merged", " <<id@x>> ", "id@x"},
      {"t", "merged", "< <id@x>>", "id@x"},
      {"co", "domains", J(R"([" @Firma.PL","firma.pl","@ x","  "])"), J(R"(["firma.pl","x"])")},
      {"kp", "title", "  Jak   zacząć\n ", "Jak zacząć"},
      {"ka", "body", " a\r\nb\rc \n", "a\nb\nc"},
      {"fa", "text", "x\r\ny", "x\ny"},
      {"rp", "name", " Po   dziękowanie ", "Po dziękowanie"},
      {"ra", "shortcut", " /Potw ", "potw"},
      {"ra", "shortcut", "a b", ""},
      {"c", "phone", " 123 ", "123"},
      {"t", "status", " open ", " open "},
      {"tr", "acts", "x", J(R"({"priority":null,"category":null,"status":null,"template":null,"snooze":null,"stop":false})")},
      {"tr", "conds", 5, Json::array()},
  };
  for (const auto& c : cases) {
    const Json once = sync_value_normalize(c.kind, c.field, c.in);
    EXPECT_EQ(once, c.out) << c.kind << " " << c.field << " " << c.in.dump();
    // Normalizing must settle in one pass, or a value already in canonical form would change when
    // handled again. "< <id@x>>" is the telling case: taking off one bracket layer per pass would
    // leave work for the second.
    EXPECT_EQ(sync_value_normalize(c.kind, c.field, once), once) << c.kind << " " << c.field;
  }
}

}  // namespace
}  // namespace torvelle::statesync
