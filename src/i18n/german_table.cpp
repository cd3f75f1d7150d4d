#include "i18n/german_table.h"

#include <algorithm>
#include <mutex>

#include "i18n/i18n.h"
#include "i18n/utf8.h"

// Start and end of src/i18n/german.tsv, placed in the program by german_data.S.
extern "C" {
extern const char torvelle_german_tsv_begin[];
extern const char torvelle_german_tsv_end[];
}

namespace torvelle::i18n {
namespace {

// Decodes one column into `out`, advancing it; none for an unknown escape or a lone backslash.
std::optional<std::string_view> decode_column(std::string_view column, char*& out) {
  char* start = out;
  for (std::size_t i = 0; i < column.size(); ++i) {
    char c = column[i];
    if (c == '\\') {
      if (++i == column.size()) return std::nullopt;
      switch (column[i]) {
        case 'n': c = '\n'; break;
        case 'r': c = '\r'; break;
        case 't': c = '\t'; break;
        case '\\': c = '\\'; break;
        default: return std::nullopt;
      }
    }
    *out++ = c;
  }
  return std::string_view(start, static_cast<std::size_t>(out - start));
}

}  // namespace

GermanTable GermanTable::parse(std::string_view tsv) {
  GermanTable table;
  if (tsv.starts_with("\xEF\xBB\xBF")) tsv.remove_prefix(3);
  // Decoding never lengthens a column, so one buffer of the input's size holds every text.
  table.text_ = std::make_unique<char[]>(tsv.size() + 1);
  char* out = table.text_.get();
  table.rows_.reserve(static_cast<std::size_t>(std::count(tsv.begin(), tsv.end(), '\n')) + 1);

  std::size_t line_no = 0;
  std::size_t pos = 0;
  while (pos < tsv.size()) {
    std::size_t eol = tsv.find('\n', pos);
    if (eol == std::string_view::npos) eol = tsv.size();
    std::string_view line = tsv.substr(pos, eol - pos);
    pos = eol + 1;
    ++line_no;
    // A raw carriage return can only be a line end written by an editor: in a text it is "\r".
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.empty()) continue;

    char* row_start = out;
    std::size_t tab = line.find('\t');
    std::optional<std::string_view> english;
    std::optional<std::string_view> german;
    if (tab != std::string_view::npos && line.find('\t', tab + 1) == std::string_view::npos) {
      english = decode_column(line.substr(0, tab), out);
      if (english) german = decode_column(line.substr(tab + 1), out);
    }
    if (!english || !german || english->empty() || !unicode::is_valid_utf8(*english) ||
        !unicode::is_valid_utf8(*german)) {
      out = row_start;
      table.bad_lines_.push_back(line_no);
      continue;
    }
    auto [it, inserted] = table.rows_.insert_or_assign(*english, *german);
    (void)it;
    if (!inserted) table.duplicate_lines_.push_back(line_no);
  }
  return table;
}

std::optional<std::string_view> GermanTable::find(std::string_view english) const {
  auto it = rows_.find(english);
  if (it == rows_.end()) return std::nullopt;
  return it->second;
}

std::string_view embedded_german_tsv() {
  return std::string_view(torvelle_german_tsv_begin,
                          static_cast<std::size_t>(torvelle_german_tsv_end - torvelle_german_tsv_begin));
}

const GermanTable& german_table() {
  static std::once_flag once;
  // Never destroyed: texts produced while the process exits still find their rows.
  static const GermanTable* table = nullptr;
  std::call_once(once, [] { table = new GermanTable(GermanTable::parse(embedded_german_tsv())); });
  return *table;
}

std::optional<std::string_view> german_text(std::string_view english) { return german_table().find(english); }

std::size_t german_table_size() { return german_table().size(); }

}  // namespace torvelle::i18n
