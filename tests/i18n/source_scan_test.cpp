/*
 * Checks the scanner on small C++ snippets, then turns it on the project itself. The snippet tests
 * settle which calls are found, how literals are decoded, what is passed over and what is reported
 * as a problem. The last test scans the C++ files under src and looks up each English text with
 * german_text, so its verdict rests on the scanner behaviour the snippets fix.
 */
#include "source_scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "i18n/i18n.h"

namespace torvelle::i18n::testing {
namespace {

// Flattens each hit to function:line:text, so one vector comparison covers names, lines, texts and
// order. The scan's problems are dropped here; a test that cares about them calls
// scan_english_texts itself.
std::vector<std::string> found(std::string_view source) {
  std::vector<std::string> out;
  for (const auto& t : scan_english_texts(source).texts)
    out.push_back(t.function + ":" + std::to_string(t.line) + ":" + t.text);
  return out;
}

TEST(SourceScan, FindsTheEnglishArgumentOfEachHelper) {
  const char* source = R"cpp(
auto a = i18n::tr("baza danych", "database");
auto b = trf("{} z {}", "{} of {}", {1, 2});
auto c = i18n::translate_format("Saved {name}", {arg("name", n)});
return msg_error("zły", "bad");
auto d = tr(
    "wieloliniowe",
    "reported at the name's line");
auto e = pair_text("{} i {}", "{n} and {}", {{"n", x}, {"", y}});
)cpp";
  EXPECT_EQ(found(source), (std::vector<std::string>{
                               "tr:2:database",
                               "trf:3:{} of {}",
                               "translate_format:4:Saved {name}",
                               "msg_error:5:bad",
                               "tr:6:reported at the name's line",
                               "pair_text:9:{n} and {}",
                           }));
}

TEST(SourceScan, ReadsLiteralsAsTheCompilerDoes) {
  struct Case {
    const char* name;
    const char* source;
    std::string text;
  };
  // Order matters in two cases. Escapes are decoded before adjacent literals are joined, so "\x4"
  // "1" gives byte 4 and the digit 1, not \x41, which is A. Splices go before escapes, so x, two
  // backslashes, a line break and n become x and one newline character.
  const Case cases[] = {
      {"adjacent literals and simple escapes", R"cpp(tr("a", "first line\n"
          "second \"quoted\" \\ \t tab\?");)cpp",
       "first line\nsecond \"quoted\" \\ \t tab?"},
      {"hex, octal and universal escapes", R"cpp(tr("a", "\x41\101\u00e9\U0001F600\x{42}\o{103}");)cpp",
       "AAé😀BC"},
      {"hex escape ends at the literal's end", R"cpp(tr("a", "\x4" "1");)cpp", "\x04" "1"},
      {"octal escape takes three digits at most", R"cpp(tr("a", "\1011");)cpp", "A1"},
      {"u8 prefix and string suffixes", R"cpp(tr("a", u8"ü" "x"sv "y"s);)cpp", "üxy"},
      {"raw strings", R"cpp(tr("a", R"(raw \n "quotes")" R"x(with )" inside)x");)cpp",
       "raw \\n \"quotes\"with )\" inside"},
      {"raw string keeps a backslash-newline", "tr(\"a\", R\"(one\\\ntwo)\");", "one\\\ntwo"},
      {"line splice inside a literal", "tr(\"a\", \"spl\\\niced\");", "spliced"},
      {"escaped backslash before a newline is still a splice", "tr(\"a\", \"x\\\\\nn\");", "x\n"},
  };
  for (const auto& c : cases) {
    auto scan = scan_english_texts(c.source);
    EXPECT_TRUE(scan.problems.empty()) << c.name << ": " << (scan.problems.empty() ? "" : scan.problems[0]);
    ASSERT_EQ(scan.texts.size(), 1u) << c.name;
    EXPECT_EQ(scan.texts[0].text, c.text) << c.name;
  }
}

TEST(SourceScan, SkipsWhatIsNotALiteralCall) {
  const char* source = R"cpp(
// tr("a", "line comment")
/* trf("a", "block comment", {}) */
auto s = "tr(\"a\", \"inside a string\")";
x.substr(0, 3);
obj.tr("a", "member of something else");
ptr->tr("a", "member through a pointer");
char q = '"'; tr("a", "after a quote character");
char b = '\''; auto w = L'x'; tr("a", "after escaped character literals");
int n = 1'000'000; tr("a", "after digit separators");
std::string tr(std::string_view pl, std::string_view en);
tr("a", en);
tr("a", flag ? "x" : "y");
tr("a", "x" + suffix);
tr("a", L"wide");
tr("a", "x"_custom);
tr(pick("a", "b"), "after a nested comma");
tr(std::vector<int>{1, 2}.empty() ? "a" : "b", "after braces");
tr("a", tr("b", "inner call"));
retry("a", "not one of the helpers");
// a comment continued by a splice \
tr("a", "hidden by the splice");
)cpp";
  EXPECT_EQ(found(source), (std::vector<std::string>{
                               "tr:8:after a quote character",
                               "tr:9:after escaped character literals",
                               "tr:10:after digit separators",
                               "tr:17:after a nested comma",
                               "tr:18:after braces",
                               "tr:19:inner call",
                           }));
}

TEST(SourceScan, ReportsLiteralsItCannotRead) {
  // 0xFFF is 4095 and does not fit in one char. The unclosed literal must spoil only its own line,
  // so the two calls after it are still read: one gives a problem, the other the text "fine".
  const char* source = R"cpp(
tr("a", "bad \q escape");
tr("a", "\xFFF");
tr("a", "unterminated);
tr("a", "\N{LATIN SMALL LETTER A}");
tr("a", "fine");
)cpp";
  auto scan = scan_english_texts(source);
  ASSERT_EQ(scan.texts.size(), 1u);
  EXPECT_EQ(scan.texts[0].text, "fine");
  EXPECT_EQ(scan.problems.size(), 4u);
  for (const auto& p : scan.problems) EXPECT_EQ(p.rfind("line ", 0), 0u) << p;
}

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened gives an empty
// string.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// A one-character difference between the code's English text and the table's key (a straight
// quote for a typographic one, a missing full stop) silently shows English in the German UI.
TEST(GermanTable, EveryEnglishTextInTheCodeIsAKey) {
  namespace fs = std::filesystem;
  const fs::path root = fs::path(TORVELLE_SOURCE_DIR) / "src";
  ASSERT_TRUE(fs::is_directory(root)) << root;

  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    static const std::string kExtensions[] = {".cpp", ".cc", ".cxx", ".h", ".hpp", ".hh", ".ipp", ".inl"};
    std::string ext = entry.path().extension().string();
    if (entry.is_regular_file() && std::find(std::begin(kExtensions), std::end(kExtensions), ext) != std::end(kExtensions))
      files.push_back(entry.path());
  }
  // Directory order is unspecified; sorting keeps the failure list in the same order from run to
  // run.
  std::sort(files.begin(), files.end());

  std::size_t texts = 0;
  std::vector<std::string> missing;
  for (const auto& file : files) {
    const std::string rel = fs::relative(file, fs::path(TORVELLE_SOURCE_DIR)).string();
    auto scan = scan_english_texts(read_file(file));
    for (const auto& p : scan.problems) ADD_FAILURE() << rel << ": " << p;
    for (const auto& t : scan.texts) {
      ++texts;
      if (!german_text(t.text))
        missing.push_back(rel + ":" + std::to_string(t.line) + ": " + t.function + " " + cpp_quoted(t.text));
    }
  }
  // With no texts at all the missing list would be empty too, so without this check a scan that
  // finds nothing would pass.
  EXPECT_GT(texts, 0u) << "no English texts found under " << root;
  std::string list;
  for (const auto& m : missing) list += "  " + m + "\n";
  EXPECT_TRUE(missing.empty()) << missing.size() << " of " << texts
                               << " English texts in the code have no row in src/i18n/german.tsv:\n"
                               << list;
}

}  // namespace
}  // namespace torvelle::i18n::testing
