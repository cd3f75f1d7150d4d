// Checks the German translation table as it stands in the source tree, independently of the
// loader that embeds it: a malformed row, a lost placeholder or a reordering that designates the
// wrong argument would otherwise only show up as an English fallback at run time.
// The second group runs the same rows through the real lookup and translate_format.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "i18n/i18n.h"

namespace torvelle::i18n {
namespace {

constexpr std::size_t kExpectedRows = 1034;
constexpr std::size_t kExpectedTemplates = 377;

struct Row {
  std::string english;
  std::string german;
  std::size_t line = 0;
};

struct TableFile {
  std::vector<Row> rows;
  std::vector<std::string> problems;  // one text per malformed line
};

// Undoes the column escapes \n \r \t \\; any other backslash sequence is an error.
std::optional<std::string> unescape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out += text[i];
      continue;
    }
    if (i + 1 == text.size()) return std::nullopt;
    switch (text[++i]) {
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case '\\':
        out += '\\';
        break;
      default:
        return std::nullopt;
    }
  }
  return out;
}

TableFile parse_table(const std::string& bytes) {
  TableFile table;
  std::size_t line_no = 0;
  std::size_t start = 0;
  while (start <= bytes.size()) {
    std::size_t end = bytes.find('\n', start);
    if (end == std::string::npos) end = bytes.size();
    std::string_view line(bytes.data() + start, end - start);
    ++line_no;
    start = end + 1;
    if (line.find_first_not_of(" \t") == std::string_view::npos) continue;
    auto where = "line " + std::to_string(line_no) + ": ";
    if (line.find('\r') != std::string_view::npos) {
      table.problems.push_back(where + "raw carriage return");
      continue;
    }
    auto tab = line.find('\t');
    if (tab == std::string_view::npos || line.find('\t', tab + 1) != std::string_view::npos) {
      table.problems.push_back(where + "needs exactly one TAB");
      continue;
    }
    auto english = unescape(line.substr(0, tab));
    auto german = unescape(line.substr(tab + 1));
    if (!english || !german) {
      table.problems.push_back(where + "unknown backslash escape");
      continue;
    }
    table.rows.push_back({std::move(*english), std::move(*german), line_no});
  }
  return table;
}

const TableFile& source_table() {
  static const TableFile table = [] {
    std::ifstream in(std::string(TORVELLE_SOURCE_DIR) + "/src/i18n/german.tsv", std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return parse_table(bytes.str());
  }();
  return table;
}

// A template split into its literal segments (one more than the placeholders) and the
// placeholders' directives; none when the braces do not balance.
struct Split {
  std::vector<std::string> literals;
  std::vector<std::string> fmt_specs;
};

std::optional<Split> split_template(std::string_view tpl) {
  Split split;
  std::string literal;
  for (std::size_t i = 0; i < tpl.size(); ++i) {
    char c = tpl[i];
    if (c == '{') {
      if (i + 1 < tpl.size() && tpl[i + 1] == '{') {
        literal += '{';
        ++i;
        continue;
      }
      auto close = tpl.find('}', i + 1);
      if (close == std::string_view::npos) return std::nullopt;
      split.literals.push_back(std::move(literal));
      literal.clear();
      split.fmt_specs.emplace_back(tpl.substr(i + 1, close - i - 1));
      i = close;
    } else if (c == '}') {
      if (i + 1 < tpl.size() && tpl[i + 1] == '}') {
        literal += '}';
        ++i;
        continue;
      }
      return std::nullopt;
    } else {
      literal += c;
    }
  }
  split.literals.push_back(std::move(literal));
  return split;
}

bool is_positional(const std::string& fmt_spec) { return fmt_spec.empty() || fmt_spec.front() == ':'; }
bool is_digits(const std::string& fmt_spec) {
  return !fmt_spec.empty() && std::all_of(fmt_spec.begin(), fmt_spec.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// For each German placeholder, the index of the English placeholder it designates: a digits-only
// fmt_spec that the English template does not use itself picks a positional English placeholder by
// its number; any other fmt_spec picks the English placeholder with the same fmt_spec and the same
// occurrence number (the last one when German uses it more often). None when one designates nothing.
std::optional<std::vector<std::size_t>> designations(const std::vector<std::string>& english,
                                                     const std::vector<std::string>& german) {
  std::vector<std::size_t> positional;
  for (std::size_t i = 0; i < english.size(); ++i)
    if (is_positional(english[i])) positional.push_back(i);
  std::vector<std::size_t> out;
  std::map<std::string, std::size_t> seen;
  for (const auto& fmt_spec : german) {
    bool english_has = std::find(english.begin(), english.end(), fmt_spec) != english.end();
    if (is_digits(fmt_spec) && !english_has) {
      auto n = std::stoul(fmt_spec);
      if (n >= positional.size()) return std::nullopt;
      out.push_back(positional[n]);
      continue;
    }
    std::vector<std::size_t> same;
    for (std::size_t i = 0; i < english.size(); ++i)
      if (english[i] == fmt_spec) same.push_back(i);
    if (same.empty()) return std::nullopt;
    auto nth = seen[fmt_spec]++;
    out.push_back(same[std::min(nth, same.size() - 1)]);
  }
  return out;
}

constexpr std::string_view kBlanks = " \t\r\n";
std::string_view leading_blanks(std::string_view text) {
  return text.substr(0, std::min(text.find_first_not_of(kBlanks), text.size()));
}
std::string_view trailing_blanks(std::string_view text) {
  auto last = text.find_last_not_of(kBlanks);
  return last == std::string_view::npos ? text : text.substr(last + 1);
}

TEST(GermanTableFile, EveryLineIsOneWellFormedRow) {
  const auto& table = source_table();
  for (const auto& problem : table.problems) ADD_FAILURE() << problem;
  EXPECT_GE(table.rows.size(), kExpectedRows);
}

TEST(GermanTableFile, KeysAreUniqueAndEveryGermanTextIsFilledIn) {
  std::map<std::string, std::size_t> first_line;
  for (const auto& row : source_table().rows) {
    auto [it, inserted] = first_line.emplace(row.english, row.line);
    EXPECT_TRUE(inserted) << "line " << row.line << " repeats the key of line " << it->second << ": "
                          << row.english;
    EXPECT_FALSE(row.german.empty()) << "line " << row.line << ": " << row.english;
    // Fragments that callers glue together keep their leading and trailing blanks and line breaks.
    EXPECT_EQ(leading_blanks(row.german), leading_blanks(row.english))
        << "line " << row.line << ": " << row.english;
    EXPECT_EQ(trailing_blanks(row.german), trailing_blanks(row.english))
        << "line " << row.line << ": " << row.english;
  }
}

// core_texts.txt lists, one a line and with the table's escapes, the English texts that the core's
// subsystems produce and look up, built or not yet built. Code that is not written yet cannot be
// scanned for its texts, so this list is what keeps a key from being edited or dropped from the
// table unnoticed: a key that no longer matches the producer's text silently shows English.
TEST(GermanTableFile, EveryCoreTextHasAGermanRow) {
  std::ifstream in(std::string(TORVELLE_SOURCE_DIR) + "/tests/i18n/core_texts.txt", std::ios::binary);
  ASSERT_TRUE(in) << "tests/i18n/core_texts.txt is missing";
  std::map<std::string, const Row*> by_english;
  for (const auto& row : source_table().rows) by_english.emplace(row.english, &row);

  std::set<std::string> seen;
  std::size_t templates = 0;
  std::string line;
  std::size_t line_no = 0;
  while (std::getline(in, line)) {
    ++line_no;
    auto english = unescape(line);
    ASSERT_TRUE(english) << "core_texts.txt line " << line_no << ": unknown backslash escape";
    EXPECT_TRUE(seen.insert(*english).second) << "core_texts.txt line " << line_no << " repeats " << line;
    auto split = split_template(*english);
    ASSERT_TRUE(split) << "core_texts.txt line " << line_no << ": does not split: " << line;
    if (!split->fmt_specs.empty()) ++templates;
    auto it = by_english.find(*english);
    if (it == by_english.end()) {
      ADD_FAILURE() << "no row in src/i18n/german.tsv for: " << line;
    } else {
      EXPECT_FALSE(it->second->german.empty()) << line;
    }
  }
  EXPECT_EQ(seen.size(), kExpectedRows);
  EXPECT_EQ(templates, kExpectedTemplates);
}

TEST(GermanTableFile, TemplatesKeepExactlyTheirPlaceholders) {
  std::size_t templates = 0;
  for (const auto& row : source_table().rows) {
    auto english = split_template(row.english);
    ASSERT_TRUE(english) << "line " << row.line << ": English key does not split: " << row.english;
    auto german = split_template(row.german);
    ASSERT_TRUE(german) << "line " << row.line << ": German text does not split: " << row.german;
    if (!english->fmt_specs.empty()) ++templates;

    auto designated = designations(english->fmt_specs, german->fmt_specs);
    ASSERT_TRUE(designated) << "line " << row.line
                            << ": a German placeholder has no English counterpart: " << row.german;
    std::multiset<std::string> want(english->fmt_specs.begin(), english->fmt_specs.end());
    std::multiset<std::string> got;
    for (auto index : *designated) got.insert(english->fmt_specs[index]);
    EXPECT_EQ(got, want) << "line " << row.line << ": " << row.english << "\n  German: " << row.german;
    // Every English placeholder must appear once, so no argument is dropped or shown twice.
    std::set<std::size_t> distinct(designated->begin(), designated->end());
    EXPECT_EQ(distinct.size(), english->fmt_specs.size()) << "line " << row.line << ": " << row.german;
  }
  EXPECT_GE(templates, kExpectedTemplates);
}

TEST(GermanTableFile, ParserRejectsTheFaultsItGuardsAgainst) {
  struct Case {
    const char* name;
    std::string bytes;
    std::size_t rows;
    std::size_t problems;
  };
  const Case cases[] = {
      {"escapes decode", "a\\nb\tc\\td\\\\\n\nx\ty\n", 2, 0},
      {"raw CR", "a\tb\r\n", 0, 1},
      {"no TAB", "just text\n", 0, 1},
      {"two TABs", "a\tb\tc\n", 0, 1},
      {"bad escape", "a\\x\tb\n", 0, 1},
  };
  for (const auto& c : cases) {
    auto table = parse_table(c.bytes);
    EXPECT_EQ(table.rows.size(), c.rows) << c.name;
    EXPECT_EQ(table.problems.size(), c.problems) << c.name;
  }
  auto table = parse_table("a\\nb\tc\\td\\\\\n");
  ASSERT_EQ(table.rows.size(), 1u);
  EXPECT_EQ(table.rows[0].english, "a\nb");
  EXPECT_EQ(table.rows[0].german, "c\td\\");

  auto designated = designations({"", "name", ""}, {"1", "name", "0"});
  ASSERT_TRUE(designated);
  EXPECT_EQ(*designated, (std::vector<std::size_t>{2, 1, 0}));
  EXPECT_FALSE(designations({"", ""}, {"2"}));
  EXPECT_FALSE(designations({"a"}, {"b"}));
  EXPECT_FALSE(split_template("a } b"));
  EXPECT_FALSE(split_template("a {b"));
}

// The loader embeds the same file; until it is in place the table is empty and these tests have
// nothing to check.
class GermanTableLoaded : public ::testing::Test {
 protected:
  void SetUp() override {
    if (german_table_size() == 0) GTEST_SKIP() << "the German table is not compiled in";
  }
};

TEST_F(GermanTableLoaded, EmbedsEveryRowOfTheSourceFile) {
  const auto& rows = source_table().rows;
  EXPECT_EQ(german_table_size(), rows.size());
  for (const auto& row : rows) {
    auto german = german_text(row.english);
    ASSERT_TRUE(german) << "missing: " << row.english;
    EXPECT_EQ(*german, row.german) << row.english;
  }
}

TEST_F(GermanTableLoaded, TranslatesTelltaleTemplates) {
  struct Case {
    const char* english;
    std::vector<FmtArg> args;
    const char* german;
  };
  const Case cases[] = {
      {"{1} messages were left in the folder “{0}” after moving",
       {"Kunden", 3},
       "Nach dem Verschieben sind 3 Nachrichten im Ordner „Kunden“ geblieben"},
      {"{verb} AI assessment proposals for {} tickets",
       {arg("verb", "Annehmen"), 4},
       "KI-Bewertungsvorschläge für 4 Tickets: Annehmen"},
      {"<p>On {} {} wrote:</p><blockquote>{}</blockquote>",
       {"03.04.2025 um 10:15", "Anna <anna@example.com>", "Hallo"},
       "<p>Am 03.04.2025 um 10:15 schrieb Anna <anna@example.com>:</p><blockquote>Hallo</blockquote>"},
      {"Unknown placeholder {{{{{name}}}}}. Available: {}.",
       {arg("name", "x"), "{a}, {b}"},
       "Unbekannter Platzhalter {{x}}. Verfügbar: {a}, {b}."},
      {"Couldn't {what}: {error}",
       {arg("what", "Speichern einer Kopie in „Gesendet“"), arg("error", "timeout")},
       "Speichern einer Kopie in „Gesendet“ fehlgeschlagen: timeout"},
      {"Meanwhile, more messages arrived in the folder “{0}” ({1} instead of {2}). Check again before "
       "deleting.",
       {"Archiv", 12, 10},
       "Inzwischen sind weitere Nachrichten im Ordner „Archiv“ eingegangen (12 statt 10). Prüfen Sie erneut, "
       "bevor Sie ihn löschen."},
      {"\nWaiting longest for a reply: {}, {}",
       {"#12 Rechnung", "seit gestern"},
       "\nAm längsten wartet auf Antwort: #12 Rechnung, seit gestern"},
      {"for {days} days", {arg("days", 5)}, "seit 5 Tagen"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(translate_format(c.english, FmtArgs(c.args)), c.german) << c.english;
  }
}

// Every template of the table, filled with marker arguments, must come out in German with each
// argument where the German text designates it; an English result means the lookup or the
// placeholder matching fell back.
TEST_F(GermanTableLoaded, EveryTemplateComesOutInGerman) {
  for (const auto& row : source_table().rows) {
    auto english = split_template(row.english);
    auto german = split_template(row.german);
    ASSERT_TRUE(english && german) << row.english;
    if (english->fmt_specs.empty()) continue;

    // One argument per distinct English placeholder: named ones by name, positional ones in order.
    std::vector<std::string> values;  // the text each English placeholder produces
    std::vector<FmtArg> args;
    std::map<std::string, std::string> named;
    std::vector<std::string> positional;
    std::size_t next_positional = 0;
    for (const auto& fmt_spec : english->fmt_specs) {
      std::size_t index = 0;
      if (is_positional(fmt_spec)) {
        index = next_positional++;
      } else if (is_digits(fmt_spec)) {
        index = std::stoul(fmt_spec);
      } else {
        auto [it, inserted] = named.emplace(fmt_spec, "⟪" + fmt_spec + "⟫");
        if (inserted) args.push_back(arg(it->first, it->second));
        values.push_back(it->second);
        continue;
      }
      while (positional.size() <= index) positional.push_back("⟪#" + std::to_string(positional.size()) + "⟫");
      values.push_back(positional[index]);
    }
    for (const auto& p : positional) args.emplace_back(p);

    auto designated = designations(english->fmt_specs, german->fmt_specs);
    ASSERT_TRUE(designated) << row.german;
    std::string expected = german->literals[0];
    for (std::size_t i = 0; i < designated->size(); ++i)
      expected += values[(*designated)[i]] + german->literals[i + 1];

    EXPECT_EQ(translate_format(row.english, FmtArgs(args)), expected)
        << "line " << row.line << ": " << row.english;
  }
}

}  // namespace
}  // namespace torvelle::i18n
