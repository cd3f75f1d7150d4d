#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "i18n/i18n.h"
#include "reports/csv.h"
#include "reports/pdf.h"
#include "sample_report.h"
#include "runtime/local_time.h"

namespace torvelle::reports::test {
namespace {

// With TORVELLE_REPORT_SAMPLES naming a folder, writes the sample reports there in every language
// to look at or to renew the golden files of tests/data/reports (en.pdf, en.csv, pl.pdf, pl.csv).
TEST(ReportSamples, Write) {
  const char* dir = std::getenv("TORVELLE_REPORT_SAMPLES");
  if (!dir) GTEST_SKIP();
  runtime::local_zone_override("Europe/Warsaw");
  for (auto lang : {i18n::kEnglish, i18n::kPolish, i18n::kGerman}) {
    i18n::set_ui_language(lang);
    std::string base = std::string(dir) + "/" + i18n::language_code(lang);
    std::ofstream(base + ".pdf", std::ios::binary) << pdf_report_write(sample_report());
    std::ofstream(base + ".csv", std::ios::binary) << report_csv_write(sample_report());
    std::ofstream(base + "-crowded.pdf", std::ios::binary) << pdf_report_write(crowded_report(20));
    std::ofstream(base + "-empty.pdf", std::ios::binary) << pdf_report_write(Report{});
  }
  runtime::local_zone_override("");
}

}  // namespace
}  // namespace torvelle::reports::test
