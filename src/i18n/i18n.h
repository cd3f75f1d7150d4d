// UI language and translation of the core's own texts.
// The UI language is one process-wide byte (0 Polish, the initial value; 1 English; 2 German;
// anything else reads as Polish), written on the main thread and read anywhere without a lock.
// German texts come from a table keyed by the exact English bytes, built once on first use and
// read-only afterwards, so every function here is safe from any thread.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace torvelle::i18n {

inline constexpr std::uint8_t kPolish = 0;
inline constexpr std::uint8_t kEnglish = 1;
inline constexpr std::uint8_t kGerman = 2;

std::uint8_t ui_language();
void set_ui_language(std::uint8_t lang);

// "pl" -> 0, "en" -> 1, "de" -> 2 (exact); anything else, or none, asks the system.
std::uint8_t language_from_code(std::optional<std::string_view> code);
// The system's preferred UI language from LANGUAGE, LC_ALL, LC_MESSAGES, LANG (first set one).
std::uint8_t system_language();
// The system answer for an explicit list of preferred language names (first entry counts).
std::uint8_t language_from_preferred(std::span<const std::string> names);
const char* language_code(std::uint8_t lang);

// The German text of an English text, when the table has one (even an empty one). The view points
// into the table, which lives until the process ends.
std::optional<std::string_view> german_text(std::string_view english);
// Number of rows in the German table (for tests and diagnostics).
std::size_t german_table_size();

// One argument of a message template: positional when `name` is empty. The name is not copied:
// pass a literal.
class FmtArg {
 public:
  using Value = std::variant<std::string, long long, unsigned long long, double>;

  FmtArg(std::string_view v) : value_(std::string(v)) {}  // NOLINT: implicit by design
  FmtArg(const char* v) : value_(std::string(v)) {}       // NOLINT
  FmtArg(const std::string& v) : value_(v) {}              // NOLINT
  FmtArg(std::string&& v) : value_(std::move(v)) {}        // NOLINT
  FmtArg(int v) : value_(static_cast<long long>(v)) {}     // NOLINT
  FmtArg(long v) : value_(static_cast<long long>(v)) {}    // NOLINT
  FmtArg(long long v) : value_(v) {}                       // NOLINT
  FmtArg(unsigned v) : value_(static_cast<unsigned long long>(v)) {}       // NOLINT
  FmtArg(unsigned long v) : value_(static_cast<unsigned long long>(v)) {}  // NOLINT
  FmtArg(unsigned long long v) : value_(v) {}                              // NOLINT
  FmtArg(double v) : value_(v) {}                                          // NOLINT

  FmtArg named(std::string_view name) && {
    name_ = name;
    return std::move(*this);
  }
  std::string_view name() const { return name_; }
  const Value& value() const { return value_; }

 private:
  std::string_view name_;
  Value value_;
};

// A named template argument: arg("error", text) fills "{error}".
inline FmtArg arg(std::string_view name, FmtArg value) { return std::move(value).named(name); }

using FmtArgs = std::span<const FmtArg>;

// Formats a template: "{}" next positional, "{0}" by index, "{name}" by name, "{:>5}" with a
// format directive, "{{" and "}}" literal braces. Positions count the unnamed arguments in
// order, then the named ones. A directive is [[fill]align][sign][#][0][width][.precision]:
// strings default to the left, numbers to the right; precision cuts strings and sets a double's
// decimals; widths count characters. A double without precision takes its shortest exact form
// ("8", "10.5"). A placeholder's text that ends its own sentence stands for a full stop right
// after it that ends the template or is followed by white space, so "{error}. Check…" never reads
// "failed.. Check…". None when the template cannot be split, a placeholder names a missing
// argument or its directive cannot be read.
std::optional<std::string> format_template(std::string_view tpl, FmtArgs args);

// Whether a text already ends its sentence: its last character is ".", "!", "?" or "…".
bool ends_sentence(std::string_view text);
// The text closed with a full stop unless it already ends its sentence; for a message glued from
// a server's own text, which may bring its stop along.
std::string end_sentence(std::string text);

// The message in German when the table has the template, else in English; never fails, and an
// English template that cannot be formatted gives an empty text. Does not read the UI language.
std::string translate_format(std::string_view english_tpl, FmtArgs args);
inline std::string translate_format(std::string_view english_tpl, std::initializer_list<FmtArg> args) {
  return translate_format(english_tpl, FmtArgs(args.begin(), args.size()));
}

// A plain text of one message pair in the current UI language.
std::string tr(std::string_view pl, std::string_view en);
// A message with arguments in the current UI language; the two templates need not use the same
// placeholders or order.
std::string trf(std::string_view pl_tpl, std::string_view en_tpl, FmtArgs args);
inline std::string trf(std::string_view pl_tpl, std::string_view en_tpl,
                       std::initializer_list<FmtArg> args) {
  return trf(pl_tpl, en_tpl, FmtArgs(args.begin(), args.size()));
}

}  // namespace torvelle::i18n
