// The PDF report writer: one Report record as the bytes of a complete PDF 1.4 file on A4
// portrait pages, drawn with the standard Helvetica and Helvetica-Bold fonts (not embedded) in
// a single-byte encoding of our own (WinAnsiEncoding with the Polish letters and a few
// typographic marks in 128..159). Text is measured with fixed character widths, so numbers are
// right-aligned, long names shortened with "…" and pages broken without a font file. Content
// streams are uncompressed and the cross-reference table is written by hand, so every byte of
// the file follows from the record, the UI language and the local zone. Pure; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "reports/report.h"
#include "reports/texts.h"

namespace torvelle::reports {

struct PdfColor {
  float r = 0;
  float g = 0;
  float b = 0;
};

inline constexpr PdfColor kColorText{0.11f, 0.11f, 0.13f};
inline constexpr PdfColor kColorMuted{0.42f, 0.42f, 0.46f};
inline constexpr PdfColor kColorRule{0.85f, 0.85f, 0.87f};
inline constexpr PdfColor kColorBetter{0.13f, 0.55f, 0.27f};
inline constexpr PdfColor kColorWorse{0.78f, 0.2f, 0.2f};
inline constexpr PdfColor kColorBarNew{0.2f, 0.42f, 0.85f};
inline constexpr PdfColor kColorBarClosed{0.55f, 0.75f, 0.55f};

// The page builder: finished pages, the page being drawn and its current baseline.
struct PdfPages {
  std::vector<std::string> pages;
  std::string content;
  float y = 776;
};

// The text as a PDF string literal in the report's encoding ("?" for what it cannot show).
std::string pdf_string_literal(std::string_view text);
// Width in points at `size` (bold measured as regular x 1.05).
float pdf_text_width(std::string_view text, float size, bool bold);
// Control characters as spaces; shortened to `max_width` with a trailing "…" when wider.
std::string pdf_fit_text(std::string_view text, float max_width, float size, bool bold);

void pdf_text_run(PdfPages& p, float x, float y, float size, bool bold, PdfColor color, std::string_view text);
void pdf_fill_rect(PdfPages& p, float x, float y, float w, float h, PdfColor color);
void pdf_section_header(PdfPages& p, std::string_view title);
void pdf_ranked_rows(PdfPages& p, const std::vector<NamedCount>& rows, std::string_view empty_text);

// "45 min", "2 h 5 min", "1 d 3 h" in the UI language; negative counts as 0.
std::string report_duration_text(std::int64_t seconds);
// Counts as numbers, durations as report_duration_text or "—", ratios as "85% (17/20)" or "—".
std::string report_value_text(const MetricValue& value);
// The change of a metric row and the colour it is drawn in.
struct ChangeText {
  std::string text;
  PdfColor color;
};
ChangeText report_change_text(const MetricRow& row);

std::string pdf_report_write(const Report& r);

}  // namespace torvelle::reports
