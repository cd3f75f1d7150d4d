// GermanTable: the rows of the German translation table, keyed by the exact English bytes.
// The table is written as a UTF-8 text, one row per line: the English text, one TAB, the German
// text. Inside either column "\n", "\r", "\t" and "\\" stand for line feed, carriage return, tab
// and backslash; blank lines are skipped and a later row wins over an earlier one with the same
// English text. A line that cannot be read is skipped and its number kept, so a test can hold the
// compiled-in table to the format while the program still shows the readable rows.
// A table is immutable once parsed; the compiled-in one is parsed once, on first use, and lives
// until the process ends, so any thread may read it.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace torvelle::i18n {

class GermanTable {
 public:
  static GermanTable parse(std::string_view tsv);

  std::optional<std::string_view> find(std::string_view english) const;
  std::size_t size() const { return rows_.size(); }
  // 1-based numbers of lines that are not "English TAB German" with known escapes, valid UTF-8
  // and a non-empty English text.
  const std::vector<std::size_t>& bad_lines() const { return bad_lines_; }
  // 1-based numbers of lines whose English text an earlier line already had.
  const std::vector<std::size_t>& duplicate_lines() const { return duplicate_lines_; }

 private:
  // Decoded texts; the map's views point here, and the buffer does not move with the table.
  std::unique_ptr<char[]> text_;
  std::unordered_map<std::string_view, std::string_view> rows_;
  std::vector<std::size_t> bad_lines_;
  std::vector<std::size_t> duplicate_lines_;
};

// The table text compiled into the program.
std::string_view embedded_german_tsv();
// The compiled-in table, parsed on first use.
const GermanTable& german_table();

}  // namespace torvelle::i18n
