/*
 * Builds fixed Report records by hand, without a database, for the export and text tests.
 * crowded_report starts from sample_report and replaces its lists with longer ones, keeping the
 * figures and days. Both turn local times into instants, so a caller must pin the zone first to
 * get repeatable values.
 */
#include "sample_report.h"

#include <string>

#include "reports_fixture.h"

namespace torvelle::reports::test {

Report sample_report() {
  Report r;
  r.kind = "lastMonth";
  // Values are positional and must follow the member order of the struct. The missing optionals
  // cover a figure absent from both periods and one absent only from the previous period.
  r.current = {"2025-03-01", "2025-03-31", 12, 6, 10, 5400, 3570, 90000, std::nullopt, 20, 17};
  r.previous = {"2025-02-01", "2025-02-28", 10, 8, 9, 7200, std::nullopt, 86370, std::nullopt, 10, 9};
  r.work_hours = false;
  for (int d = 1; d <= 31; ++d) {
    char day[16];
    std::snprintf(day, sizeof day, "2025-03-%02d", d);
    // Divisibility by 7 is tested before 3, so day 21 gets 3 and not 1. Day 15 gets 1 and 2, and
    // day 1 stays empty.
    r.days.push_back({day, d % 7 == 0 ? 3 : d % 3 == 0 ? 1 : 0, d % 5 == 0 ? 2 : 0});
  }
  r.topics = {{"=SUM(A1)", 3}, {"Faktura", 2}};
  r.topics_source = "category";
  r.clients = {{"-5", 2}, {"Łódź Żółć Sp. z o.o.", 1}};
  r.upset = {{7, "Zwrot; \"pilne\"\nlinia, druga", "Anna", "powód\rz CR", local(2025, 3, 30, 14, 5)}};
  r.upset_total = 1;
  r.account_id = 1;
  r.account_name = "Pomoc";
  r.generated_at = local(2025, 4, 1, 9, 30);
  return r;
}

Report crowded_report(int upset) {
  Report r = sample_report();
  r.topics.clear();
  for (int i = 0; i < 8; ++i) r.topics.push_back({"Temat numer " + std::to_string(i + 1), 9 - i});
  r.clients.clear();
  for (int i = 0; i < 8; ++i) {
    r.clients.push_back({"Łódź Żółć Sp. z o.o. — oddział " + std::to_string(i + 1) +
                             " z bardzo długą nazwą, która nie mieści się w kolumnie raportu",
                         8 - i});
  }
  r.upset.clear();
  for (int i = 0; i < upset; ++i) {
    // Times step back one hour per ticket, so the list runs from newest to oldest. Every fourth
    // reason is only spaces, the others hold a line break.
    r.upset.push_back({100 + i, "Reklamacja zamówienia numer " + std::to_string(i + 1) +
                                    " — towar uszkodzony w transporcie, prosimy o pilny kontakt",
                       "Łódź Żółć Sp. z o.o.", i % 4 == 3 ? "  " : "Klient pisze trzeci raz\ni grozi odejściem",
                       local(2025, 3, 31, 12) - i * 3600});
  }
  r.upset_total = upset;
  return r;
}

}  // namespace torvelle::reports::test
