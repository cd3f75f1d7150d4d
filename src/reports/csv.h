// The report as a CSV document for spreadsheets: UTF-8 with a byte order mark, CR LF after every
// row, "," between cells in English and ";" otherwise (with a decimal comma), from the same
// record, labels and metric rows as the PDF. Cells that carry names from mail (topics, clients,
// subjects, reasons, the account) are kept from being read as formulas. Pure; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "reports/report.h"

namespace torvelle::reports {

// A carriage return becomes a space; with `guard`, a text starting with = + - @ or a tab gets a
// leading "'"; a text holding the separator, a line feed or '"' is quoted with '"' doubled.
std::string csv_cell(std::string_view text, char separator, bool guard);
// The cells joined by the separator, then CR LF (an empty line for no cells).
void csv_write_row(std::string& doc, char separator, const std::vector<std::string>& cells);
// Hours with one decimal (halves of a tenth away from zero: 900 s is 0.3); empty when absent.
std::string csv_hours_text(std::optional<std::int64_t> seconds, bool decimal_comma);

std::string report_csv_write(const Report& r);

}  // namespace torvelle::reports
