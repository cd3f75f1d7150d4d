/*
 * Turns a finished report record into one CSV string in memory. report_csv_write picks separator
 * and decimal sign from the interface language, then appends block after block to the same
 * document through csv_write_row. Rows are joined as they come, so text cells pass through
 * csv_cell first, while numbers and day texts go in raw. metric_cells turns the report's counts,
 * durations and ratios into ready texts for the metric table.
 */
#include "reports/csv.h"

#include <variant>

#include "i18n/i18n.h"
#include "reports/texts.h"

namespace torvelle::reports {

// The apostrophe goes in before the quoting test, so it lands inside the quotes: with ';' and the
// guard on, =a;b becomes '=a;b and then "'=a;b".
std::string csv_cell(std::string_view text, char separator, bool guard) {
  std::string s(text);
  for (char& c : s) {
    if (c == '\r') c = ' ';
  }
  if (guard && !s.empty() && (s[0] == '=' || s[0] == '+' || s[0] == '-' || s[0] == '@' || s[0] == '\t')) {
    s.insert(s.begin(), '\'');
  }
  if (s.find(separator) == std::string::npos && s.find('\n') == std::string::npos &&
      s.find('"') == std::string::npos) {
    return s;
  }
  std::string out = "\"";
  for (char c : s) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

// Cells must be escaped already: nothing is checked here, and a raw separator inside one would
// shift the columns after it.
void csv_write_row(std::string& doc, char separator, const std::vector<std::string>& cells) {
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (i > 0) doc += separator;
    doc += cells[i];
  }
  doc += "\r\n";
}

std::string csv_hours_text(std::optional<std::int64_t> seconds, bool decimal_comma) {
  if (!seconds) return {};
  // Tenths of an hour are 360 s; a value halfway between two tenths goes away from zero.
  const std::int64_t s = *seconds;
  const bool negative = s < 0;
  // Negating in unsigned arithmetic gives the right magnitude even for the smallest 64-bit value,
  // whose signed negation would overflow.
  const std::uint64_t mag = negative ? 0 - static_cast<std::uint64_t>(s) : static_cast<std::uint64_t>(s);
  // Adding half a tenth before dividing rounds to the nearest: 900 s gives 1080 / 360 = 3, while
  // 179 s gives 359 / 360 = 0.
  const std::uint64_t tenths = (mag + 180) / 360;
  // A small negative such as -100 s rounds to zero tenths and loses its sign, so "-0.0" is not
  // written.
  std::string out = negative && tenths > 0 ? "-" : "";
  out += std::to_string(tenths / 10);
  out += decimal_comma ? ',' : '.';
  out += static_cast<char>('0' + tenths % 10);
  return out;
}

namespace {

struct CsvMetric {
  std::string label;
  std::string current;
  std::string previous;
  std::string change;
};

// Both values of a row must hold the same alternative: the current one picks the branch, and
// std::get throws if the previous one differs. An absent duration or ratio leaves its cell empty,
// and the change as well.
CsvMetric metric_cells(const MetricRow& row, bool decimal_comma) {
  CsvMetric m;
  if (const auto* c = std::get_if<CountValue>(&row.current)) {
    const auto prev = std::get<CountValue>(row.previous).value;
    m.label = row.label;
    m.current = std::to_string(c->value);
    m.previous = std::to_string(prev);
    m.change = std::to_string(c->value - prev);
  } else if (const auto* d = std::get_if<DurationValue>(&row.current)) {
    const auto prev = std::get<DurationValue>(row.previous).seconds;
    m.label = row.label + " [" + report_label("h", "godz.") + "]";
    m.current = csv_hours_text(d->seconds, decimal_comma);
    m.previous = csv_hours_text(prev, decimal_comma);
    // The change is rounded from the seconds, not from the printed hours, so the columns may not
    // add up: 900 s and 899 s show as 0.3 and 0.2 with a change of 0.0.
    if (d->seconds && prev) m.change = csv_hours_text(*d->seconds - *prev, decimal_comma);
  } else {
    const auto cur = ratio_percent(std::get<RatioValue>(row.current));
    const auto prev = ratio_percent(std::get<RatioValue>(row.previous));
    m.label = row.label + " [%]";
    if (cur) m.current = std::to_string(*cur);
    if (prev) m.previous = std::to_string(*prev);
    if (cur && prev) m.change = std::to_string(*cur - *prev);
  }
  return m;
}

}  // namespace

std::string report_csv_write(const Report& r) {
  const bool en = i18n::ui_language() == i18n::kEnglish;
  const char sep = en ? ',' : ';';
  // Tied to the separator: a decimal comma together with ',' between cells would split 0,3 into
  // two cells.
  const bool decimal_comma = !en;
  auto cell = [&](std::string_view text) { return csv_cell(text, sep, false); };
  auto guarded = [&](std::string_view text) { return csv_cell(text, sep, true); };

  std::string doc = "\xEF\xBB\xBF";
  const std::string tickets_label = report_label("Tickets", "Zgłoszenia");
  csv_write_row(doc, sep, {cell(report_label("Ticket report", "Raport zgłoszeń")), cell(report_period_text(r.current))});
  csv_write_row(doc, sep, {cell(report_label("Account", "Konto")), guarded(report_account_label(r))});
  csv_write_row(doc, sep, {cell(report_label("Created", "Utworzono")), cell(report_datetime_text(r.generated_at))});
  csv_write_row(doc, sep, {cell(report_time_basis_note(r.work_hours))});
  csv_write_row(doc, sep, {});
  csv_write_row(doc, sep,
                {cell(report_label("Metric", "Wskaźnik")),
                 cell(report_label("This period", "Ten okres") + " (" + report_period_text(r.current) + ")"),
                 cell(report_label("Previous period", "Poprzedni okres") + " (" + report_period_text(r.previous) + ")"),
                 cell(report_label("Change", "Zmiana"))});
  for (const auto& row : report_metric_rows(r)) {
    CsvMetric m = metric_cells(row, decimal_comma);
    // The values skip csv_cell: they cannot contain the separator, and the guard would turn a
    // negative change such as -3 into text.
    csv_write_row(doc, sep, {cell(m.label), m.current, m.previous, m.change});
  }
  csv_write_row(doc, sep, {});
  csv_write_row(doc, sep,
                {cell(report_label("Day", "Dzień")), cell(report_label("New", "Nowe")),
                 cell(report_label("Closed", "Zamknięte"))});
  for (const auto& d : r.days) {
    csv_write_row(doc, sep, {d.day, std::to_string(d.new_tickets), std::to_string(d.closed)});
  }
  csv_write_row(doc, sep, {});
  csv_write_row(doc, sep, {cell(report_topics_title(r.topics_source)), cell(tickets_label)});
  for (const auto& t : r.topics) csv_write_row(doc, sep, {guarded(t.name), std::to_string(t.count)});
  csv_write_row(doc, sep, {});
  csv_write_row(doc, sep, {cell(report_label("Companies and customers", "Firmy i klienci")), cell(tickets_label)});
  for (const auto& c : r.clients) csv_write_row(doc, sep, {guarded(c.name), std::to_string(c.count)});
  csv_write_row(doc, sep, {});
  csv_write_row(doc, sep,
                {cell(report_label("Upset customers", "Zdenerwowani klienci") + " (" + std::to_string(r.upset_total) + ")"),
                 cell(report_label("Ticket", "Zgłoszenie")), cell(report_label("Subject", "Temat")),
                 cell(report_label("Reason", "Powód")), cell(report_label("Last message", "Ostatnia wiadomość"))});
  for (const auto& u : r.upset) {
    csv_write_row(doc, sep,
                  {guarded(u.client), "#" + std::to_string(u.ticket_id), guarded(u.subject), guarded(u.reason),
                   cell(report_datetime_text(u.last_incoming_at))});
  }
  return doc;
}

}  // namespace torvelle::reports
