/*
 * Lays out a report as A4 pages and serialises them into a PDF held in memory. The drawing helpers
 * append content-stream operators to PdfPages.content at the cursor p.y, which falls as the page
 * fills, since PDF measures y upwards from the bottom. break_before moves a finished stream to
 * PdfPages.pages, so a block must ask for its room before lowering the cursor. Widths are
 * estimated here for fitting and right alignment, and text is encoded through a table that the
 * fonts' encoding object repeats. pdf_report_write drives the sections, then adds page numbers,
 * objects and the offset table.
 */
#include "reports/pdf.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <variant>

#include "i18n/i18n.h"
#include "lib/unicode.h"

namespace torvelle::reports {

namespace {

// Advance widths of Helvetica for WinAnsiEncoding codes 32..126, in thousandths of the size.
constexpr std::array<std::uint16_t, 95> kHelveticaWidths{
    278, 278, 355, 556, 556, 889, 667, 191, 333, 333, 389, 584, 278, 333, 278, 278,   // 32..47
    556, 556, 556, 556, 556, 556, 556, 556, 556, 556, 278, 278, 584, 584, 584, 556,   // 48..63
    1015, 667, 667, 722, 722, 667, 611, 778, 722, 278, 500, 667, 556, 833, 722, 778,  // 64..79
    667, 778, 722, 667, 611, 722, 667, 944, 667, 667, 611, 278, 278, 278, 469, 556,   // 80..95
    333, 556, 556, 500, 556, 556, 278, 556, 556, 222, 222, 500, 222, 833, 556, 556,   // 96..111
    556, 556, 333, 500, 278, 556, 500, 722, 500, 500, 500, 334, 260, 334, 584};       // 112..126

// One character placed on a byte that the fonts redefine. pdf_string_literal derives the byte from
// the entry's position and pdf_report_write lists the glyph names in the same order, so both stay
// in step when the table is edited.
struct Redefined {
  char32_t c;
  const char* glyph;
};
// Bytes 128..159 in order.
constexpr std::array<Redefined, 32> kDifferences{{
    {0x0104, "Aogonek"},      {0x0105, "aogonek"},      {0x0106, "Cacute"},        {0x0107, "cacute"},
    {0x0118, "Eogonek"},      {0x0119, "eogonek"},      {0x0141, "Lslash"},        {0x0142, "lslash"},
    {0x0143, "Nacute"},       {0x0144, "nacute"},       {0x015A, "Sacute"},        {0x015B, "sacute"},
    {0x0179, "Zacute"},       {0x017A, "zacute"},       {0x017B, "Zdotaccent"},    {0x017C, "zdotaccent"},
    {0x201E, "quotedblbase"}, {0x201C, "quotedblleft"}, {0x201D, "quotedblright"}, {0x2013, "endash"},
    {0x2014, "emdash"},       {0x2026, "ellipsis"},     {0x2022, "bullet"},        {0x20AC, "Euro"},
    {0x010C, "Ccaron"},       {0x010D, "ccaron"},       {0x0160, "Scaron"},        {0x0161, "scaron"},
    {0x017D, "Zcaron"},       {0x017E, "zcaron"},       {0x2212, "minus"},         {0x2019, "quoteright"},
}};

// The page is 595 by 842 points: side margins of 48 leave the 499 used for full-width text, and
// kLowest keeps the body above the page number drawn at 28.
constexpr float kLeft = 48;
constexpr float kRight = 547;
constexpr float kLowest = 68;
constexpr float kPageTop = 794;

// std::to_chars ignores the locale, so the decimal separator is a point, as PDF syntax requires.
std::string fixed(float v, int decimals) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
  return std::string(buf, r.ptr);
}

std::string shortest(float v) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

std::string rgb(PdfColor c) { return fixed(c.r, 3) + " " + fixed(c.g, 3) + " " + fixed(c.b, 3); }

void line(PdfPages& p, PdfColor c, const char* width, float x1, float y, float x2) {
  const std::string ys = fixed(y, 2);
  p.content += rgb(c) + " RG " + width + " w " + fixed(x1, 2) + " " + ys + " m " + fixed(x2, 2) + " " + ys + " l S\n";
}

// Starts a new page when `need` points below the cursor would pass kLowest: at y 80 a row of 16
// would reach 64, under 68, so it moves on. Lowering the cursor for the row itself stays with the
// caller.
void break_before(PdfPages& p, float need) {
  if (p.y - need < kLowest) {
    p.pages.push_back(std::move(p.content));
    p.content.clear();
    p.y = kPageTop;
  }
}

void text_right(PdfPages& p, float right, float y, float size, bool bold, PdfColor c, std::string_view text) {
  pdf_text_run(p, right - pdf_text_width(text, size, bold), y, size, bold, c, text);
}

// ASCII is looked up, so 'A' (0x41) reads entry 33, which is 667. Beyond it the em dash and the
// ellipsis take a full em and other characters an estimate by case, so widths of accented text are
// approximate.
std::uint32_t char_width(char32_t c) {
  if (c >= 0x20 && c <= 0x7E) return kHelveticaWidths[c - 0x20];
  if (c == 0x2014 || c == 0x2026) return 1000;
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_UPPERCASE) ? 700 : 556;
}

std::string_view trim_end(std::string_view s) {
  while (!s.empty()) {
    // UTF-8 continuation bytes look like 10xxxxxx, so stepping back over them finds where the last
    // character starts; whole characters are then tested and removed.
    std::size_t start = s.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    std::size_t pos = start;
    if (!unicode::is_white_space(unicode::next_char(s, pos))) break;
    s = s.substr(0, start);
  }
  return s;
}

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// Uses the minus sign U+2212 rather than a hyphen; it can be printed because kDifferences has an
// entry for it.
std::string signed_text(std::int64_t n) {
  if (n == 0) return "0";
  if (n > 0) return "+" + std::to_string(n);
  return "\u2212" + std::to_string(-n);
}

std::string unit(std::string_view en, std::string_view pl) { return report_label(en, pl); }

// UTF-16 hex digits for the document title, which is not bound to the page fonts' 8-bit encoding.
// Characters above U+FFFF become a surrogate pair: U+1F600 leaves 0xF600, giving D83D and DE00.
std::string utf16_hex(std::string_view text) {
  std::string out;
  char buf[8];
  auto put = [&](std::uint32_t unit16) {
    std::snprintf(buf, sizeof buf, "%04X", unit16);
    out += buf;
  };
  for (std::size_t pos = 0; pos < text.size();) {
    char32_t c = unicode::next_char(text, pos);
    if (c >= 0x10000) {
      const std::uint32_t v = c - 0x10000;
      put(0xD800 + (v >> 10));
      put(0xDC00 + (v & 0x3FF));
    } else {
      put(c);
    }
  }
  return out;
}

// Labels start at the left edge; the other columns end at 297, 422 and kRight. The period headers
// are cut to 115, which keeps a gap of 10 between right edges 125 apart. No page break is asked
// for here, so the table relies on being drawn while there is room for its rows.
void metrics_table(PdfPages& p, const Report& r) {
  p.y -= 14;
  const std::string cur = pdf_fit_text(report_period_text(r.current), 115, 8, true);
  const std::string prev = pdf_fit_text(report_period_text(r.previous), 115, 8, true);
  text_right(p, 297, p.y, 8, true, kColorMuted, cur);
  text_right(p, 422, p.y, 8, true, kColorMuted, prev);
  text_right(p, kRight, p.y, 8, true, kColorMuted, report_label("Change", "Zmiana"));
  for (const auto& row : report_metric_rows(r)) {
    p.y -= 16;
    pdf_text_run(p, kLeft, p.y, 9.5f, false, kColorText, pdf_fit_text(row.label, 139, 9.5f, false));
    text_right(p, 297, p.y, 9.5f, true, kColorText, report_value_text(row.current));
    text_right(p, 422, p.y, 9.5f, false, kColorMuted, report_value_text(row.previous));
    const ChangeText change = report_change_text(row);
    text_right(p, kRight, p.y, 9.5f, false, change.color, change.text);
  }
}

void day_chart(PdfPages& p, const Report& r) {
  // The chart lowers the cursor by 162 in all (16 + 10 + 120 + 16), so asking for 170 keeps it on
  // one page.
  break_before(p, 170);
  const std::size_t n = r.days.size();
  std::int64_t peak = 0;
  for (const auto& d : r.days) peak = std::max({peak, d.new_tickets, d.closed});
  // The scale: the first of 1, 2, 5, 10, 20, 50, ... that reaches the peak.
  std::int64_t g = 1;
  // `base` is the current power of ten. For a peak of 7, g goes 1, 2, 5, then base becomes 10 and
  // g follows. With no tickets g stays 1, so it is a valid divisor for the bars.
  std::int64_t base = 1;
  while (g < peak) {
    if (g == base) {
      g = 2 * base;
    } else if (g == 2 * base) {
      g = 5 * base;
    } else {
      base *= 10;
      g = base;
    }
  }

  p.y -= 16;
  pdf_fill_rect(p, kLeft, p.y, 8, 8, kColorBarNew);
  const std::string new_label = report_label("New", "Nowe");
  pdf_text_run(p, 60, p.y + 0.5f, 8.5f, false, kColorText, new_label);
  const float x2 = 60 + pdf_text_width(new_label, 8.5f, false) + 14;
  pdf_fill_rect(p, x2, p.y, 8, 8, kColorBarClosed);
  pdf_text_run(p, x2 + 12, p.y + 0.5f, 8.5f, false, kColorText, report_label("Closed", "Zamknięte"));

  p.y -= 10;
  // Bars rise from this baseline and the full scale is 120 points high, so 7 on a scale of 10 is
  // drawn 84 high.
  const float b = p.y - 120;
  auto grid = [&](float at, const std::string& label) {
    line(p, kColorRule, "0.5", 72, at, kRight);
    text_right(p, 68, at - 3, 7.5f, false, kColorMuted, label);
  };
  grid(b, "0");
  // The middle line stands for half the scale, which is a half number on scales of 1 and 5.
  grid(b + 60, g % 2 == 0 ? std::to_string(g / 2)
                          : i18n::trf("{whole},5", "{whole}.5", {i18n::arg("whole", g / 2)}));
  if (g >= 2) grid(b + 120, std::to_string(g));

  const std::size_t slots = std::max<std::size_t>(n, 1);
  const float slot = 475.0f / static_cast<float>(slots);
  // The two bars of a day together fill 76% of its slot; the floor of 0.6 keeps them visible when
  // a long period makes slots narrow.
  const float w = std::max(0.38f * slot, 0.6f);
  // One label per k days, the slot count over 12 rounded up, keeps at most 12 on the axis: 31 days
  // give 3. The test below counts from the end, so the last day gets a label.
  const std::size_t k = std::max<std::size_t>((slots + 11) / 12, 1);
  const float scale = static_cast<float>(g);
  for (std::size_t i = 0; i < n; ++i) {
    const auto& d = r.days[i];
    const float c = 72 + static_cast<float>(i) * slot + slot / 2;
    if (d.new_tickets > 0) {
      pdf_fill_rect(p, c - w, b, w, static_cast<float>(d.new_tickets) / scale * 120, kColorBarNew);
    }
    if (d.closed > 0) pdf_fill_rect(p, c, b, w, static_cast<float>(d.closed) / scale * 120, kColorBarClosed);
    if ((n - 1 - i) % k == 0) {
      std::string label = report_date_text(d.day);
      if (unicode::char_count(label) == 10) label = std::string(unicode::cut_chars(label, 5));
      pdf_text_run(p, c - pdf_text_width(label, 7, false) / 2, b - 11, 7, false, kColorMuted, label);
    }
  }
  p.y = b - 16;
}

void upset_rows(PdfPages& p, const Report& r) {
  if (r.upset.empty()) {
    p.y -= 15;
    pdf_text_run(p, kLeft, p.y, 9.5f, false, kColorMuted, report_label("Nobody in this period.", "Nikt w tym okresie."));
    return;
  }
  for (const auto& u : r.upset) {
    // Room for both lines (15 + 12) is asked for at once, so a reason is not parted from its
    // ticket by a page break.
    break_before(p, 32);
    p.y -= 15;
    const std::string head = "#" + std::to_string(u.ticket_id) + " \u2022 " + u.client + " \u2022 " + u.subject;
    pdf_text_run(p, kLeft, p.y, 9.5f, false, kColorText, pdf_fit_text(head, 409, 9.5f, false));
    text_right(p, kRight, p.y, 8, false, kColorMuted, report_datetime_text(u.last_incoming_at));
    const std::string_view reason = unicode::trim(u.reason);
    if (!reason.empty()) {
      p.y -= 12;
      pdf_text_run(p, 58, p.y, 8.5f, false, kColorMuted, pdf_fit_text(reason, 489, 8.5f, false));
    }
  }
}

}  // namespace

// Encodes text for the two fonts as a parenthesised string. Printable ASCII and U+00A0 to U+00FF
// keep their code as the byte, characters in kDifferences get 128 plus their index (U+0105 is
// entry 1, byte 129), and the rest, control characters included, become '?'.
std::string pdf_string_literal(std::string_view text) {
  std::string out = "(";
  for (std::size_t pos = 0; pos < text.size();) {
    const char32_t c = unicode::next_char(text, pos);
    if ((c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xFF)) {
      if (c == '(' || c == ')' || c == '\\') out += '\\';
      out += static_cast<char>(static_cast<unsigned char>(c));
      continue;
    }
    auto it = std::find_if(kDifferences.begin(), kDifferences.end(), [c](const Redefined& d) { return d.c == c; });
    if (it != kDifferences.end()) {
      out += static_cast<char>(128 + (it - kDifferences.begin()));
    } else {
      out += '?';
    }
  }
  out += ')';
  return out;
}

float pdf_text_width(std::string_view text, float size, bool bold) {
  std::uint64_t sum = 0;
  for (std::size_t pos = 0; pos < text.size();) sum += char_width(unicode::next_char(text, pos));
  float w = static_cast<float>(sum) / 1000.0f * size;
  return bold ? w * 1.05f : w;
}

// Returns the text whole if it fits, otherwise the longest prefix that fits together with an
// ellipsis. Control characters become spaces first, so a subject with a line break stays on one
// line. When not even one character fits, the result is the bare ellipsis, whatever its width.
std::string pdf_fit_text(std::string_view text, float max_width, float size, bool bold) {
  std::string clean;
  clean.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const char32_t c = unicode::next_char(text, pos);
    unicode::append_utf8(clean, is_control(c) ? U' ' : c);
  }
  if (pdf_text_width(clean, size, bold) <= max_width) return clean;
  static constexpr std::string_view kEllipsis = "\u2026";
  std::string taken;
  for (std::size_t pos = 0; pos < clean.size();) {
    const std::size_t start = pos;
    unicode::next_char(clean, pos);
    std::string attempt = taken;
    attempt.append(clean, start, pos - start);
    if (pdf_text_width(attempt + std::string(kEllipsis), size, bold) > max_width) break;
    taken = std::move(attempt);
  }
  std::string out(trim_end(taken));
  out += kEllipsis;
  return out;
}

void pdf_text_run(PdfPages& p, float x, float y, float size, bool bold, PdfColor color, std::string_view text) {
  p.content += "BT /";
  p.content += bold ? "F2" : "F1";
  p.content += " " + shortest(size) + " Tf " + rgb(color) + " rg " + fixed(x, 2) + " " + fixed(y, 2) + " Td ";
  p.content += pdf_string_literal(text);
  p.content += " Tj ET\n";
}

void pdf_fill_rect(PdfPages& p, float x, float y, float w, float h, PdfColor color) {
  p.content += rgb(color) + " rg " + fixed(x, 2) + " " + fixed(y, 2) + " " + fixed(w, 2) + " " + fixed(h, 2) + " re f\n";
}

void pdf_section_header(PdfPages& p, std::string_view title) {
  // The header takes 30 points; asking for 48 also leaves room for the one-line empty message of
  // 15, which asks for no break itself.
  break_before(p, 48);
  p.y -= 22;
  pdf_text_run(p, kLeft, p.y, 12, true, kColorText, title);
  p.y -= 8;
  line(p, kColorRule, "0.6", kLeft, p.y, kRight);
}

void pdf_ranked_rows(PdfPages& p, const std::vector<NamedCount>& rows, std::string_view empty_text) {
  if (rows.empty()) {
    p.y -= 15;
    pdf_text_run(p, kLeft, p.y, 9.5f, false, kColorMuted, empty_text);
    return;
  }
  for (const auto& row : rows) {
    break_before(p, 16);
    p.y -= 15;
    pdf_text_run(p, kLeft, p.y, 9.5f, false, kColorText, pdf_fit_text(row.name, 439, 9.5f, false));
    text_right(p, kRight, p.y, 9.5f, true, kColorText, std::to_string(row.count));
  }
}

// Rounds to whole minutes before choosing the unit: 3570 s is 60 minutes and prints as "1 h", not
// "60 min". From one day up the minutes are dropped, so 1500 minutes give "1 d 1 h". Negative
// input counts as 0.
std::string report_duration_text(std::int64_t seconds) {
  const std::int64_t s = std::max<std::int64_t>(seconds, 0);
  const std::int64_t m = (s + 30) / 60;
  const std::string min = unit("min", "min");
  const std::string h_unit = unit("h", "godz.");
  if (m < 60) return std::to_string(m) + " " + min;
  if (m < 1440) {
    const std::int64_t h = m / 60;
    const std::int64_t rest = m % 60;
    if (rest != 0) return std::to_string(h) + " " + h_unit + " " + std::to_string(rest) + " " + min;
    return std::to_string(h) + " " + h_unit;
  }
  const std::int64_t d = m / 1440;
  const std::int64_t h = (m / 60) % 24;
  const std::string d_unit = unit("d", "dn.");
  if (h != 0) return std::to_string(d) + " " + d_unit + " " + std::to_string(h) + " " + h_unit;
  return std::to_string(d) + " " + d_unit;
}

std::string report_value_text(const MetricValue& value) {
  if (const auto* c = std::get_if<CountValue>(&value)) return std::to_string(c->value);
  if (const auto* d = std::get_if<DurationValue>(&value)) {
    return d->seconds ? report_duration_text(*d->seconds) : "\u2014";
  }
  const auto& ratio = std::get<RatioValue>(value);
  const auto pct = ratio_percent(ratio);
  if (!pct) return "\u2014";
  return std::to_string(*pct) + "% (" + std::to_string(ratio.on_time) + "/" + std::to_string(ratio.measured) + ")";
}

// Both sides of a row must hold the same kind of value, because std::get throws on a mismatch.
// Each branch sets the text and the direction of the change; row.trend then decides whether that
// direction is good.
ChangeText report_change_text(const MetricRow& row) {
  static const std::string kDash = "\u2014";
  std::string text;
  int direction = 0;  // sign of current - previous
  if (const auto* c = std::get_if<CountValue>(&row.current)) {
    const std::int64_t cur = c->value;
    const std::int64_t prev = std::get<CountValue>(row.previous).value;
    const std::int64_t diff = cur - prev;
    // 12 against 8 gives "+4 (+50%)"; a previous value of 0 allows no percentage, so the signed
    // count stands alone.
    if (prev != 0) {
      const double pct = static_cast<double>(diff) / static_cast<double>(prev) * 100.0;
      text = signed_text(diff) + " (" + signed_text(static_cast<std::int64_t>(std::round(pct))) + "%)";
    } else {
      text = signed_text(cur);
    }
    direction = diff > 0 ? 1 : diff < 0 ? -1 : 0;
  } else if (const auto* d = std::get_if<DurationValue>(&row.current)) {
    const auto prev = std::get<DurationValue>(row.previous).seconds;
    if (d->seconds && prev) {
      const std::int64_t diff = *d->seconds - *prev;
      if (diff == 0) {
        text = "0";
      } else {
        text = (diff > 0 ? "+" : "\u2212") + report_duration_text(diff > 0 ? diff : -diff);
      }
      direction = diff > 0 ? 1 : diff < 0 ? -1 : 0;
    } else {
      text = kDash;
    }
  } else {
    const auto cur = ratio_percent(std::get<RatioValue>(row.current));
    const auto prev = ratio_percent(std::get<RatioValue>(row.previous));
    if (cur && prev) {
      const std::int64_t diff = *cur - *prev;
      text = signed_text(diff) + " " + unit("pp", "p.p.");
      direction = diff > 0 ? 1 : diff < 0 ? -1 : 0;
    } else {
      text = kDash;
    }
  }
  PdfColor color = kColorText;
  if (row.trend != Trend::Neutral && text != kDash && direction != 0) {
    // Equal truth values mean better: a fall (false) in a row where higher is not better (false)
    // gets kColorBetter.
    const bool better = (row.trend == Trend::HigherIsBetter) == (direction > 0);
    color = better ? kColorBetter : kColorWorse;
  }
  return {std::move(text), color};
}

std::string pdf_report_write(const Report& r) {
  PdfPages p;
  const std::string title = report_label("Ticket report", "Raport zgłoszeń");
  const std::string period = report_period_text(r.current);

  pdf_text_run(p, kLeft, p.y, 18, true, kColorText, title);
  p.y -= 18;
  pdf_text_run(p, kLeft, p.y, 10.5f, false, kColorText,
               pdf_fit_text(period + " \u2022 " + report_account_label(r), 499, 10.5f, false));
  p.y -= 14;
  const std::string created = report_label("Created", "Utworzono") + ": " + report_datetime_text(r.generated_at) +
                              " \u2022 " + report_time_basis_note(r.work_hours);
  pdf_text_run(p, kLeft, p.y, 8.5f, false, kColorMuted, pdf_fit_text(created, 499, 8.5f, false));

  pdf_section_header(p, report_label("Metrics", "Wskaźniki"));
  metrics_table(p, r);
  pdf_section_header(p, report_label("Tickets per day", "Zgłoszenia dziennie"));
  day_chart(p, r);
  const std::string no_data = report_label("No data for this period.", "Brak danych w tym okresie.");
  pdf_section_header(p, report_topics_title(r.topics_source));
  pdf_ranked_rows(p, r.topics, no_data);
  pdf_section_header(p, report_label("Companies and customers with the most tickets",
                                     "Firmy i klienci z największą liczbą zgłoszeń"));
  pdf_ranked_rows(p, r.clients, no_data);
  pdf_section_header(p, report_label("Upset customers", "Zdenerwowani klienci") + " (" +
                            std::to_string(r.upset_total) + ")");
  upset_rows(p, r);

  // The last page is still in `content`. An empty one is kept when there is no other, so the file
  // has at least one page.
  if (!(p.content.empty() && !p.pages.empty())) p.pages.push_back(std::move(p.content));
  const std::size_t count = p.pages.size();
  for (std::size_t i = 0; i < count; ++i) {
    // The total is known once all pages are closed, so numbers are added in a second pass, drawn
    // into a scratch PdfPages and appended to each finished stream.
    PdfPages numbered;
    const std::string number = std::to_string(i + 1) + " / " + std::to_string(count);
    text_right(numbered, kRight, 28, 8, false, kColorMuted, number);
    p.pages[i] += numbered.content;
  }

  // An object's number is its position plus one, and the references spell these numbers out: 1
  // catalog, 2 page tree, 3 encoding, 4 and 5 fonts, 6 document info, then for each page j the
  // page at 7 + 2j and its stream at 8 + 2j. Adding an object before the pages means renumbering
  // all of them.
  std::vector<std::string> objects;
  objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
  std::string kids;
  for (std::size_t j = 0; j < count; ++j) {
    if (j > 0) kids += ' ';
    kids += std::to_string(7 + 2 * j) + " 0 R";
  }
  objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(count) + " >>");
  std::string glyphs;
  for (std::size_t i = 0; i < kDifferences.size(); ++i) {
    if (i > 0) glyphs += ' ';
    glyphs += std::string("/") + kDifferences[i].glyph;
  }
  objects.push_back("<< /Type /Encoding /BaseEncoding /WinAnsiEncoding /Differences [128 " + glyphs + "] >>");
  objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding 3 0 R >>");
  objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold /Encoding 3 0 R >>");
  objects.push_back("<< /Title <FEFF" + utf16_hex(title + " " + period) + "> /Producer (Torvelle) >>");
  for (std::size_t j = 0; j < count; ++j) {
    objects.push_back(
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 4 0 R /F2 5 0 R >> >> "
        "/Contents " +
        std::to_string(8 + 2 * j) + " 0 R >>");
    // /Length counts the stream's bytes without the line break before endstream.
    objects.push_back("<< /Length " + std::to_string(p.pages[j].size()) + " >>\nstream\n" + p.pages[j] +
                      "\nendstream");
  }

  std::string file = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(file.size());
    file += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const std::size_t xref = file.size();
  file += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  char buf[32];
  for (std::size_t off : offsets) {
    // Each entry must be exactly 20 bytes, hence the ten padded digits and the space before the
    // line break. Readers find objects by these byte offsets, so nothing may be inserted ahead of
    // an object once its offset is taken.
    std::snprintf(buf, sizeof buf, "%010zu 00000 n \n", off);
    file += buf;
  }
  file += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R /Info 6 0 R >>\nstartxref\n" +
          std::to_string(xref) + "\n%%EOF\n";
  return file;
}

}  // namespace torvelle::reports
