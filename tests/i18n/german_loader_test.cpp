#include "i18n/german_table.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "i18n/i18n.h"

namespace torvelle::i18n {
namespace {

TEST(GermanTableParse, EscapesBlankLinesAndLineEnds) {
  const std::string tsv =
      "\xEF\xBB\xBF"                              // a byte-order mark is not part of the first key
      "Main\tStandard\n"
      "\n"
      "Two\\nlines\tZwei\\nZeilen\r\n"            // line feed inside both columns; CRLF line end
      "Tab\\there\tTab\\thier\\r\n"               // tab and carriage return
      "Back\\\\slash\tRück\\\\strich\n"           // backslash
      "\r\n"
      "Empty German\t\n"                          // an empty German text is still a row
      "Last row without line end\tLetzte Zeile";
  const GermanTable table = GermanTable::parse(tsv);
  struct Case {
    std::string english;
    std::optional<std::string_view> german;
  };
  const Case cases[] = {
      {"Main", "Standard"},
      {"Two\nlines", "Zwei\nZeilen"},
      {"Tab\there", "Tab\thier\r"},
      {"Back\\slash", "Rück\\strich"},
      {"Empty German", ""},
      {"Last row without line end", "Letzte Zeile"},
      {"main", std::nullopt},       // keys are exact bytes
      {"Main ", std::nullopt},
      {"Two\\nlines", std::nullopt},  // the escape, not its two characters
  };
  for (const auto& c : cases) EXPECT_EQ(table.find(c.english), c.german) << c.english;
  EXPECT_EQ(table.size(), 6u);
  EXPECT_TRUE(table.bad_lines().empty());
  EXPECT_TRUE(table.duplicate_lines().empty());
}

TEST(GermanTableParse, LaterRowWinsOnADuplicateKey) {
  const GermanTable table = GermanTable::parse("Closed\tZu\nNew\tNeu\nClosed\tGeschlossen\n");
  EXPECT_EQ(table.find("Closed"), "Geschlossen");
  EXPECT_EQ(table.size(), 2u);
  EXPECT_EQ(table.duplicate_lines(), (std::vector<std::size_t>{3}));
}

TEST(GermanTableParse, UnreadableLinesAreSkippedAndCounted) {
  const std::string tsv =
      "Good\tGut\n"                  // 1
      "no tab at all\n"              // 2
      "two\ttabs\there\n"            // 3
      "unknown \\q escape\tx\n"      // 4
      "lone backslash\tx\\\n"        // 5
      "\tno English\n"               // 6
      "bad \xFF byte\tx\n"           // 7
      "  \n"                         // 8: not blank, just spaces
      "Also good\tAuch gut\n";       // 9
  const GermanTable table = GermanTable::parse(tsv);
  EXPECT_EQ(table.bad_lines(), (std::vector<std::size_t>{2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(table.size(), 2u);
  EXPECT_EQ(table.find("Good"), "Gut");
  EXPECT_EQ(table.find("Also good"), "Auch gut");
  EXPECT_EQ(table.find("two"), std::nullopt);
}

TEST(GermanTableParse, TextsStayValidWhenTheTableMoves) {
  GermanTable first = GermanTable::parse("a\tb\nNew\tNeu\n");
  std::optional<std::string_view> before = first.find("New");
  GermanTable moved = std::move(first);
  ASSERT_TRUE(before);
  EXPECT_EQ(*before, "Neu");
  EXPECT_EQ(moved.find("a"), "b");
  EXPECT_EQ(moved.find("New")->data(), before->data());
}

// The compiled-in table: every line must be readable and every English text distinct, or a row
// would silently show English.
TEST(GermanTable, CompiledInTableIsWellFormed) {
  const GermanTable& table = german_table();
  EXPECT_TRUE(table.bad_lines().empty()) << "unreadable lines in german.tsv, first at line "
                                         << (table.bad_lines().empty() ? 0 : table.bad_lines()[0]);
  EXPECT_TRUE(table.duplicate_lines().empty()) << "repeated English text in german.tsv, first at line "
                                               << (table.duplicate_lines().empty() ? 0 : table.duplicate_lines()[0]);
  EXPECT_EQ(german_table_size(), table.size());
  EXPECT_EQ(GermanTable::parse(embedded_german_tsv()).size(), table.size());
}

TEST(GermanTable, LookupByExactEnglishText) {
  struct Case {
    const char* english;
    std::optional<std::string_view> german;
  };
  const Case cases[] = {
      {"keychain", "Schlüsselbund"},
      {"profile is locked", "Profil ist gesperrt"},
      {"Waiting on customer", "Wartet auf Kunden"},
      {"open the profile “{}” in Torvelle", "Profil „{}“ in Torvelle öffnen"},
      {"open the profile \"{}\" in Torvelle", std::nullopt},  // straight quotes are another key
      {"Keychain", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(german_text(c.english), c.german) << c.english;
  // The text is the table's own, not a copy: it lives as long as the process.
  EXPECT_EQ(german_text("keychain")->data(), german_text("keychain")->data());
}

}  // namespace
}  // namespace torvelle::i18n
