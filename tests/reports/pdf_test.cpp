/*
 * Checks the PDF report writer from small pieces up to whole files: string encoding, text widths,
 * shortening and value texts first, then layout and file structure. Whole-file checks search the
 * returned string for drawing operators such as "(5) Tj", which works because the page content is
 * written uncompressed. The fixture pins the time zone and UI language that the tests share, and a
 * test that switches language has to switch back before it expects English again. The last tests
 * compare with stored files, then pass the output to qpdf and poppler and sample pixels of the
 * drawn chart.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include "i18n/i18n.h"
#include "reports/csv.h"
#include "reports/pdf.h"
#include "reports_fixture.h"
#include "sample_report.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "runtime/local_time.h"

namespace torvelle::reports::test {
namespace {

// GoogleTest builds a new fixture object for each test, so a test may end in another language: the
// destructor sets Polish whatever was chosen last, and the next constructor starts from English.
class PdfWriter : public ::testing::Test {
 protected:
  PdfWriter() {
    runtime::local_zone_override("Europe/Warsaw");
    i18n::set_ui_language(i18n::kEnglish);
  }
  ~PdfWriter() override {
    runtime::local_zone_override("");
    i18n::set_ui_language(i18n::kPolish);
  }
};

// Binary mode keeps the bytes as stored, since the result is compared byte for byte. A file that
// cannot be opened gives an empty string, so a missing golden file shows up as a failed
// comparison.
std::string golden(const std::string& name) {
  std::ifstream in(std::string(TORVELLE_TEST_DATA) + "/reports/" + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Days run from 2025-03-01, so n up to 31 gives real dates. The peak sits on the first day and the
// other counts are 0, so it alone decides the scale of the chart.
Report days_report(int n, std::int64_t peak) {
  Report r;
  for (int i = 0; i < n; ++i) {
    char day[32];
    std::snprintf(day, sizeof day, "2025-03-%02d", i + 1);
    r.days.push_back({day, i == 0 ? peak : 0, 0});
  }
  return r;
}

// The search resumes one byte after the start of a match, so overlapping matches count too: "aa"
// occurs twice in "aaa".
std::size_t occurrences(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) ++n;
  return n;
}

TEST_F(PdfWriter, StringLiterals) {
  // The letters ż, ł and ć take the single bytes 8F, 87 and 83, while ó keeps its Latin-1 code F3.
  // Parentheses delimit a PDF string, so those in the text need a backslash.
  EXPECT_EQ(pdf_string_literal("Zażółć (test)"), std::string("(Za\x8F\xF3\x87\x83 \\(test\\))"));
  // Replacement goes by character, not by byte: six Cyrillic letters are twelve bytes of UTF-8 but
  // give six question marks.
  EXPECT_EQ(pdf_string_literal("Привет"), "(" + std::string(6, '?') + ")");
  // The backslash is doubled, and control characters become question marks. U+0080 must not pass
  // through as byte 80, although it would fit in one.
  EXPECT_EQ(pdf_string_literal("a\\b\tc\x7F\u0080"), "(a\\\\b?c" + std::string(2, '?') + ")");
  // The bytes 90 to 9F follow the writer's own table, not WinAnsi, where 93 and 94 are the curly
  // double quotes; here they are the two dashes.
  EXPECT_EQ(pdf_string_literal("„€ – — … • − ’”“ŠšŽžČč"),
            std::string("(\x90\x97 \x93 \x94 \x95 \x96 \x9E \x9F\x92\x91\x9A\x9B\x9C\x9D\x98\x99)"));
  EXPECT_EQ(pdf_string_literal("😀"), "(?)");
}

TEST_F(PdfWriter, WidthsAreHelveticas) {
  // WinAnsiEncoding's glyphs for 32..126, looked up by name in the metrics of the free clone.
  const char* names[] = {
      "space", "exclam", "quotedbl", "numbersign", "dollar", "percent", "ampersand", "quotesingle", "parenleft",
      "parenright", "asterisk", "plus", "comma", "hyphen", "period", "slash", "zero", "one", "two", "three", "four",
      "five", "six", "seven", "eight", "nine", "colon", "semicolon", "less", "equal", "greater", "question", "at"};
  std::ifstream afm("/usr/share/fonts/type1/urw-base35/NimbusSans-Regular.afm");
  if (!afm) GTEST_SKIP() << "fonts-urw-base35 is not installed";
  std::map<std::string, int> widths;
  std::string line;
  // Glyphs without a code are listed in the metrics as "C -1", hence the optional minus sign.
  // Lookup is by name, so the code itself is not captured.
  const std::regex metric(R"(C -?\d+ ; WX (\d+) ; N (\S+) ;)");
  while (std::getline(afm, line)) {
    std::smatch m;
    if (std::regex_search(line, m, metric)) widths[m[2]] = std::stoi(m[1]);
  }
  std::vector<std::string> glyphs(names, names + 33);
  for (char c = 'A'; c <= 'Z'; ++c) glyphs.emplace_back(1, c);
  for (const char* n : {"bracketleft", "backslash", "bracketright", "asciicircum", "underscore", "grave"}) {
    glyphs.emplace_back(n);
  }
  for (char c = 'a'; c <= 'z'; ++c) glyphs.emplace_back(1, c);
  for (const char* n : {"braceleft", "bar", "braceright", "asciitilde"}) glyphs.emplace_back(n);
  // 33 names for codes 32 to 64, 26 capitals, 6 signs, 26 small letters and 4 signs make 95. A
  // name lost from the lists would shift the later glyphs against their codes.
  ASSERT_EQ(glyphs.size(), 95u);
  for (int code = 32; code <= 126; ++code) {
    const std::string ch(1, static_cast<char>(code));
    ASSERT_TRUE(widths.count(glyphs[code - 32])) << glyphs[code - 32];
    // AFM widths are in thousandths of the font size, so at size 1000 the width in points equals
    // the number in the file.
    EXPECT_FLOAT_EQ(pdf_text_width(ch, 1000, false), static_cast<float>(widths[glyphs[code - 32]])) << ch;
  }
  EXPECT_FLOAT_EQ(pdf_text_width("—…", 1000, false), 2000);
  // These two sums are fixed here rather than read from the metrics; they come to 700 for a
  // capital and 556 for a small letter.
  EXPECT_FLOAT_EQ(pdf_text_width("ŁĄ", 1000, false), 1400);
  EXPECT_FLOAT_EQ(pdf_text_width("łą", 1000, false), 1112);
  // Bold has no table in this test: it is expected to be 5% wider than regular, so "A" at size 10
  // measures 6.67 * 1.05 = 7.0035.
  EXPECT_FLOAT_EQ(pdf_text_width("A", 10, true), 6.67f * 1.05f);
}

TEST_F(PdfWriter, FittingShortensWithAnEllipsis) {
  const std::string long_name(200, 'W');
  const std::string fitted = pdf_fit_text(long_name, 439, 9.5f, false);
  EXPECT_TRUE(fitted.ends_with("\u2026"));
  EXPECT_LE(pdf_text_width(fitted, 9.5f, false), 439);
  // The cut must also be as late as possible. The ellipsis is three bytes of UTF-8, so it is taken
  // off whole before one more W is put in. A W is 944 units, 8.968 points at size 9.5: 47 of them
  // and the ellipsis make about 431, and a 48th gives about 440, over the limit.
  EXPECT_GT(pdf_text_width(fitted.substr(0, fitted.size() - 3) + "W\u2026", 9.5f, false), 439);
  // Spaces before the ellipsis go; a line break shows as a space.
  EXPECT_EQ(pdf_fit_text("ab     cdefghijkl", pdf_text_width("ab   \u2026", 10, false), 10, false), "ab\u2026");
  EXPECT_EQ(pdf_fit_text("two\nlines", 400, 10, false), "two lines");
  // The ellipsis alone is 10 points wide here, so the result may exceed a limit that is too small
  // for it; it is not reduced to an empty string.
  EXPECT_EQ(pdf_fit_text("WWW", 1, 10, false), "\u2026");
}

TEST_F(PdfWriter, DurationsValuesAndChanges) {
  struct Duration {
    std::int64_t seconds;
    const char* en;
    const char* pl;
  };
  // Seconds round to the nearest minute before being split into units, so 3570 s (59.5 min)
  // becomes 60 min and shows as "1 h", not "60 min". In the same way 86370 s becomes a full day.
  // Units that come to zero are dropped, and a negative duration shows as zero.
  const Duration durations[] = {
      {29, "0 min", "0 min"},        {30, "1 min", "1 min"},
      {3569, "59 min", "59 min"},    {3570, "1 h", "1 godz."},
      {5400, "1 h 30 min", "1 godz. 30 min"}, {7500, "2 h 5 min", "2 godz. 5 min"},
      {86369, "23 h 59 min", "23 godz. 59 min"}, {86370, "1 d", "1 dn."},
      {90000, "1 d 1 h", "1 dn. 1 godz."},    {97200, "1 d 3 h", "1 dn. 3 godz."},
      {-50, "0 min", "0 min"},
  };
  for (const auto& d : durations) {
    i18n::set_ui_language(i18n::kEnglish);
    EXPECT_EQ(report_duration_text(d.seconds), d.en) << d.seconds;
    i18n::set_ui_language(i18n::kPolish);
    EXPECT_EQ(report_duration_text(d.seconds), d.pl) << d.seconds;
  }
  // The loop ends in Polish, while the change texts below expect "h" and "pp".
  i18n::set_ui_language(i18n::kEnglish);

  struct Change {
    MetricRow row;
    const char* text;
    PdfColor color;
  };
  auto count = [](std::int64_t cur, std::int64_t prev, Trend t) {
    return MetricRow{"", CountValue{cur}, CountValue{prev}, t};
  };
  auto duration = [](std::optional<std::int64_t> cur, std::optional<std::int64_t> prev) {
    return MetricRow{"", DurationValue{cur}, DurationValue{prev}, Trend::LowerIsBetter};
  };
  auto ratio = [](std::int64_t a, std::int64_t b, std::int64_t c, std::int64_t d) {
    return MetricRow{"", RatioValue{a, b}, RatioValue{c, d}, Trend::HigherIsBetter};
  };
  // The percentage is relative to the previous value: 12 against 10 is 2/10, +20%. A previous
  // value of 0 leaves it out, as there is nothing to divide by. Ratios differ in percentage points
  // instead: 17/20 against 9/10 is 85 - 90 = -5. A missing side gives a dash. The colour follows
  // the trend rather than the sign, so a shorter duration is better and a neutral row keeps the
  // text colour. Minus signs are U+2212, not hyphens.
  const Change changes[] = {
      {count(12, 10, Trend::Neutral), "+2 (+20%)", kColorText},
      {count(6, 8, Trend::HigherIsBetter), "\u22122 (\u221225%)", kColorWorse},
      {count(0, 4, Trend::HigherIsBetter), "\u22124 (\u2212100%)", kColorWorse},
      {count(4, 0, Trend::HigherIsBetter), "+4", kColorBetter},
      {count(0, 0, Trend::HigherIsBetter), "0", kColorText},
      {count(5, 5, Trend::HigherIsBetter), "0 (0%)", kColorText},
      {count(3, 2, Trend::HigherIsBetter), "+1 (+50%)", kColorBetter},
      {duration(5400, 7200), "\u221230 min", kColorBetter},
      {duration(7200, 2400), "+1 h 20 min", kColorWorse},
      {duration(60, 60), "0", kColorText},
      {duration(std::nullopt, 60), "\u2014", kColorText},
      {ratio(17, 20, 9, 10), "\u22125 pp", kColorWorse},
      {ratio(9, 10, 17, 20), "+5 pp", kColorBetter},
      {ratio(1, 2, 1, 2), "0 pp", kColorText},
      {ratio(1, 2, 0, 0), "\u2014", kColorText},
  };
  for (const auto& c : changes) {
    const ChangeText t = report_change_text(c.row);
    EXPECT_EQ(t.text, c.text);
    EXPECT_EQ(t.color.r, c.color.r) << c.text;
    EXPECT_EQ(t.color.g, c.color.g) << c.text;
  }
  EXPECT_EQ(report_value_text(RatioValue{17, 20}), "85% (17/20)");
  // 12.5% rounds up to 13%.
  EXPECT_EQ(report_value_text(RatioValue{1, 8}), "13% (1/8)");
  EXPECT_EQ(report_value_text(RatioValue{0, 0}), "\u2014");
  EXPECT_EQ(report_value_text(DurationValue{}), "\u2014");
  i18n::set_ui_language(i18n::kPolish);
  EXPECT_EQ(report_change_text(ratio(17, 20, 9, 10)).text, "\u22125 p.p.");
}

TEST_F(PdfWriter, ChartScaleAndDayLabels) {
  struct Scale {
    std::int64_t peak;
    const char* middle;
    const char* top;  // nullptr: no top line
  };
  // The middle line is half the scale, a half number on the scales 1 and 5.
  const Scale scales[] = {{0, "(0.5) Tj", nullptr},     {1, "(0.5) Tj", nullptr},      {4, "(2.5) Tj", "(5) Tj"},
                          {7, "(5) Tj", "(10) Tj"},     {10, "(5) Tj", "(10) Tj"},     {11, "(10) Tj", "(20) Tj"},
                          {60, "(50) Tj", "(100) Tj"}, {500, "(250) Tj", "(500) Tj"}};
  for (const auto& s : scales) {
    const std::string pdf = pdf_report_write(days_report(3, s.peak));
    // Counts strokes set to half a point. On scale 1, used for the peaks 0 and 1, the top line is
    // missing and two remain. A peak equal to a step keeps that scale, so 10 stays on 10 while 11
    // moves to 20.
    EXPECT_EQ(occurrences(pdf, " RG 0.5 w "), s.top ? 3u : 2u) << s.peak;
    EXPECT_NE(pdf.find(s.middle), std::string::npos) << s.peak;
    if (s.top) {
      EXPECT_NE(pdf.find(s.top), std::string::npos) << s.peak;
    }
  }
  // A peak of 5 stays on scale 5, whose middle label 2.5 shows the decimal comma.
  for (auto [lang, half] : {std::pair{i18n::kPolish, "(2,5) Tj"}, std::pair{i18n::kGerman, "(2,5) Tj"}}) {
    i18n::set_ui_language(lang);
    EXPECT_NE(pdf_report_write(days_report(3, 5)).find(half), std::string::npos) << int(lang);
  }
  i18n::set_ui_language(i18n::kEnglish);
  // English day labels are cut to month/day; every k-th day counted back from the last.
  struct Labels {
    int days;
    std::vector<int> labelled;
  };
  // In these cases k is the smallest step that leaves at most 12 labels: 31 days at every second
  // day would give 16, at every third 11.
  const Labels labels[] = {{31, {1, 4, 7, 10, 13, 16, 19, 22, 25, 28, 31}},
                           {12, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
                           {13, {1, 3, 5, 7, 9, 11, 13}}};
  for (const auto& l : labels) {
    const std::string pdf = pdf_report_write(days_report(l.days, 2));
    std::vector<int> found;
    // Looks for each day of the month range, so a label too many fails as well. The parenthesis
    // right after the day keeps a full date such as 03/01/2025 from matching.
    for (int d = 1; d <= l.days; ++d) {
      char label[32];
      std::snprintf(label, sizeof label, "(03/%02d) Tj", d);
      if (pdf.find(label) != std::string::npos) found.push_back(d);
    }
    EXPECT_EQ(found, l.labelled) << l.days;
  }
  // A day that is not in year-month-day form is printed as it stands.
  Report odd = days_report(1, 1);
  odd.days[0].day = "31.3";
  EXPECT_NE(pdf_report_write(odd).find("(31.3) Tj"), std::string::npos);
}

TEST_F(PdfWriter, FileStructure) {
  for (int pages : {1, 3}) {
    const std::string pdf = pdf_report_write(pages == 1 ? sample_report() : crowded_report(40));
    ASSERT_TRUE(pdf.starts_with(std::string("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n")));
    // The version line is 9 bytes and the comment with four high bytes is 6, so the first object
    // starts at offset 15.
    EXPECT_EQ(pdf.find("1 0 obj\n"), 15u);
    const std::size_t startxref = pdf.rfind("startxref\n");
    ASSERT_NE(startxref, std::string::npos);
    // The number after "startxref" is the byte offset of the cross-reference table; 10 skips the
    // keyword and its line end.
    const std::size_t xref = std::stoul(pdf.substr(startxref + 10));
    ASSERT_EQ(pdf.compare(xref, 5, "xref\n"), 0);
    std::istringstream table(pdf.substr(xref + 5));
    std::string first;
    std::getline(table, first);
    const int size = std::stoi(first.substr(2));
    // The size counts entry 0 and six objects shared by the whole file, plus two for each page: 9
    // for one page, 13 for three.
    EXPECT_EQ(size, 7 + 2 * pages);
    EXPECT_EQ(occurrences(pdf, "/Type /Page /Parent 2 0 R"), static_cast<std::size_t>(pages));
    EXPECT_NE(pdf.find("/Count " + std::to_string(pages) + " >>"), std::string::npos);
    EXPECT_NE(pdf.find("/Size " + std::to_string(size) + " /Root 1 0 R /Info 6 0 R"), std::string::npos);
    // Skips "xref", the line with the range and both line ends. PDF fixes an entry at 20 bytes, so
    // entry n lies at 20 * n from here.
    const std::size_t entries = xref + 5 + first.size() + 1;
    EXPECT_EQ(pdf.substr(entries, 20), "0000000000 65535 f \n");
    for (int obj = 1; obj < size; ++obj) {
      const std::string entry = pdf.substr(entries + 20 * static_cast<std::size_t>(obj), 20);
      ASSERT_EQ(entry.substr(10), " 00000 n \n");
      // A stored offset has to hit the first byte of its own object. Any text added to the file
      // without being counted would shift the later ones.
      EXPECT_TRUE(pdf.substr(std::stoul(entry.substr(0, 10))).starts_with(std::to_string(obj) + " 0 obj\n")) << obj;
    }
    EXPECT_TRUE(pdf.ends_with("%%EOF\n"));
    EXPECT_NE(pdf.find(" 28.00 Td (1 / " + std::to_string(pages) + ") Tj ET\n"), std::string::npos);
  }
  // "Ticket report 03/01/2025 – 03/31/2025" as UTF-16.
  EXPECT_NE(pdf_report_write(sample_report())
                .find("/Title <FEFF005400690063006B006500740020007200650070006F0072007400200030003300"
                      "2F00300031002F0032003000320035002020130020003000330"),
            std::string::npos);
  // Matching the whole operator line also fixes the number format: three decimals for colours, two
  // for positions.
  EXPECT_NE(pdf_report_write(sample_report())
                .find("BT /F2 18 Tf 0.110 0.110 0.130 rg 48.00 776.00 Td (Ticket report) Tj ET\n"),
            std::string::npos);
}

// The output may depend on nothing but the sample, the language and the pinned zone. An intended
// change of layout or wording means replacing the stored files of both languages.
TEST_F(PdfWriter, GoldenFiles) {
  for (auto lang : {i18n::kEnglish, i18n::kPolish}) {
    i18n::set_ui_language(lang);
    const std::string code = i18n::language_code(lang);
    EXPECT_EQ(pdf_report_write(sample_report()), golden(code + ".pdf")) << code;
    EXPECT_EQ(report_csv_write(sample_report()), golden(code + ".csv")) << code;
  }
}

// What pdftoppm draws at (x, y) in points, from a 72 dpi rendering of page 1.
struct Pixmap {
  int width = 0, height = 0;
  std::string bytes;
  // PDF counts y upwards from the bottom and the image counts rows from the top: at a height of
  // 842, y = 432 is row 409. The point must lie on the page, as the index is not checked. The
  // casts keep channel values above 127 from turning negative where char is signed.
  std::array<int, 3> at(float x, float y) const {
    const int px = static_cast<int>(x);
    const int py = height - 1 - static_cast<int>(y);
    const std::size_t i = (static_cast<std::size_t>(py) * static_cast<std::size_t>(width) + static_cast<std::size_t>(px)) * 3;
    return {static_cast<unsigned char>(bytes[i]), static_cast<unsigned char>(bytes[i + 1]),
            static_cast<unsigned char>(bytes[i + 2])};
  }
};

// Without an output name pdftoppm writes the image to standard output. A failed run returns a
// pixmap of width 0, which the caller's check of the width catches.
Pixmap render(const std::filesystem::path& pdf) {
  auto r = torvelle::test::run_command({"/usr/bin/pdftoppm", "-r", "72", "-f", "1", "-l", "1", pdf.string()});
  Pixmap p;
  if (!r.ok() || r->exit_code != 0) return p;
  std::istringstream in(r->out);
  std::string magic;
  int maxval = 0;
  in >> magic >> p.width >> p.height >> maxval;
  // Exactly one whitespace byte ends the header. Skipping more would swallow pixels whose value
  // happens to be a whitespace code.
  in.get();
  p.bytes.assign(std::istreambuf_iterator<char>(in), {});
  return p;
}

TEST_F(PdfWriter, RealReadersAcceptTheFiles) {
  if (!std::filesystem::exists("/usr/bin/qpdf") || !std::filesystem::exists("/usr/bin/pdftotext")) {
    GTEST_SKIP() << "qpdf and poppler-utils are not installed";
  }
  i18n::set_ui_language(i18n::kPolish);
  torvelle::test::TempDir dir{"torvelle-report-pdf"};
  struct File {
    const char* name;
    Report report;
    std::vector<std::string> texts;
  };
  const File files[] = {
      {"empty.pdf", Report{}, {"Raport zgłoszeń", "Brak danych w tym okresie.", "Nikt w tym okresie.", "1 / 1"}},
      {"one.pdf", sample_report(),
       {"Raport zgłoszeń", "Zamknięte zgłoszenia", "Łódź Żółć Sp. z o.o.", "—", "1 godz. 30 min", "−5 p.p.", "1 / 1"}},
      {"three.pdf", crowded_report(40), {"…", "1 / 3", "2 / 3", "3 / 3", "Łódź Żółć Sp. z o.o."}},
  };
  for (const auto& f : files) {
    const auto path = dir / f.name;
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // qpdf opens it.
    std::ofstream(path, std::ios::binary) << pdf_report_write(f.report);
    auto check = torvelle::test::run_command({"/usr/bin/qpdf", "--check", path.string()});
    ASSERT_TRUE(check.ok());
    EXPECT_EQ(check->exit_code, 0) << f.name << check->out << check->err;
    // Warnings count as failures too, so standard error must be empty.
    EXPECT_EQ(check->err, "") << f.name;
    auto text = torvelle::test::run_command({"/usr/bin/pdftotext", "-raw", path.string(), "-"});
    ASSERT_TRUE(text.ok());
    for (const auto& t : f.texts) EXPECT_NE(text->out.find(t), std::string::npos) << f.name << ": " << t;
  }

  // The bars: day 7 of the sample has 3 new tickets on the scale 5, day 5 two closings. The chart
  // base lies at 396 on the first page.
  const Pixmap page = render(dir / "one.pdf");
  ASSERT_EQ(page.width, 595);
  // The chart is 475 points wide from x = 72. With 31 days a slot is about 15.3 points and a bar
  // about 5.8; new tickets stand left of the slot's centre, closings right of it.
  const float slot = 475.0f / 31;
  const float w = 0.38f * slot;
  auto centre = [&](int i) { return 72 + static_cast<float>(i) * slot + slot / 2; };
  // 36 is three fifths of 60 and 24 below is two fifths, so both samples lie inside their bars as
  // long as the chart is more than 60 points high.
  const auto blue = page.at(centre(6) - w / 2, 396 + 36);
  EXPECT_NEAR(blue[0], 51, 3);
  EXPECT_NEAR(blue[1], 107, 3);
  EXPECT_NEAR(blue[2], 217, 3);
  const auto green = page.at(centre(4) + w / 2, 396 + 24);
  EXPECT_NEAR(green[0], 140, 3);
  EXPECT_NEAR(green[1], 191, 3);
  EXPECT_NEAR(green[2], 140, 3);
  const auto gap = page.at(centre(0), 396 + 36);
  EXPECT_EQ(gap, (std::array<int, 3>{255, 255, 255}));
}

}  // namespace
}  // namespace torvelle::reports::test
