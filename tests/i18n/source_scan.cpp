/*
 * Finds the English string literals passed to a fixed set of functions by reading C++ source as
 * text, without compiling it. Lexer turns the source into tokens, dropping comments, numbers and
 * plain character literals; scan_english_texts then looks for a known name before an opening
 * parenthesis, splits the arguments and joins the literals of the wanted one. Unclosed literals
 * are collected in the lexer, while a bad escape travels on its token until a call uses it; both
 * end up as problems with a line number. cpp_quoted goes the other way and writes a text as a
 * quoted literal.
 */
#include "source_scan.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "lib/unicode.h"

namespace torvelle::i18n::testing {
namespace {

enum class Kind { Identifier, String, Punct, Other };

struct Token {
  // The default kind serves as a placeholder for a prefixed character literal.
  Kind kind = Kind::Other;
  // Byte position in the unmodified source, splices included, so that it can be turned into a line
  // number.
  std::size_t offset = 0;
  std::string text;  // identifier name, punctuator, or the literal's encoding prefix
  // String literals only:
  std::string value;
  std::string suffix;
  // Set when an escape could not be decoded; value is then incomplete and must not be used as a
  // text.
  std::string problem;
};

// Bytes from 0x80 up count as letters, which keeps UTF-8 names in one piece. The parameter is
// unsigned because a plain char may be negative there.
bool is_ident_start(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c >= 0x80; }
bool is_ident_char(unsigned char c) { return is_ident_start(c) || (c >= '0' && c <= '9'); }
bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Only valid for characters that is_hex accepts. Setting bit 0x20 folds upper case to lower: 'B'
// becomes 'b', which gives 1 + 10 = 11.
int hex_value(char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; }

// Between steps pos_ rests on a real character or at the end, never on a backslash-newline. Code
// that moves it must go through advance() or skip_splices() to keep that true. The lexer only
// views the source, which must outlive it; tokens own their text.
class Lexer {
 public:
  explicit Lexer(std::string_view src) : src_(src) { pos_ = skip_splices(0); }

  // Literals left unclosed (offset, what): the rest of the file may be misread.
  const std::vector<std::pair<std::size_t, std::string>>& unreadable() const { return unreadable_; }

  // The order of the branches matters: comments are tried before punctuation, and identifiers
  // before strings, so that a prefix such as u8 stays with its literal. unreadable() is complete
  // only after this has run.
  std::vector<Token> run() {
    std::vector<Token> out;
    while (pos_ < src_.size()) {
      char c = at(pos_);
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
        advance();
      } else if (c == '/' && peek() == '/') {
        while (pos_ < src_.size() && at(pos_) != '\n') advance();
      } else if (c == '/' && peek() == '*') {
        advance();
        advance();
        while (pos_ < src_.size() && !(at(pos_) == '*' && peek() == '/')) advance();
        advance();
        advance();
      } else if (is_ident_start(static_cast<unsigned char>(c))) {
        out.push_back(identifier_or_literal());
      } else if ((c >= '0' && c <= '9') || (c == '.' && peek() >= '0' && peek() <= '9')) {
        number();
      } else if (c == '"') {
        out.push_back(ordinary_string(pos_, ""));
      } else if (c == '\'') {
        char_literal();
      } else {
        Token t;
        t.kind = Kind::Punct;
        t.offset = pos_;
        t.text = c;
        advance();
        // "->" has to be one token for the member check in scan_english_texts. Other operators
        // stay single characters.
        if ((c == ':' && at(pos_) == ':') || (c == '-' && at(pos_) == '>')) {
          t.text += at(pos_);
          advance();
        }
        out.push_back(std::move(t));
      }
    }
    return out;
  }

 private:
  // Backslash-newline joins lines before anything else is read, except inside raw strings.
  std::size_t skip_splices(std::size_t p) const {
    // Loops because several splices may follow one another; both LF and CRLF line ends count.
    while (p < src_.size() && src_[p] == '\\') {
      if (p + 1 < src_.size() && src_[p + 1] == '\n') {
        p += 2;
      } else if (p + 2 < src_.size() && src_[p + 1] == '\r' && src_[p + 2] == '\n') {
        p += 3;
      } else {
        break;
      }
    }
    return p;
  }
  // Past the end this gives a zero byte, so callers can look ahead without a bounds check.
  char at(std::size_t p) const { return p < src_.size() ? src_[p] : '\0'; }
  std::size_t next(std::size_t p) const { return skip_splices(p + 1); }
  char peek() const { return at(next(pos_)); }
  void advance() {
    if (pos_ < src_.size()) pos_ = next(pos_);
  }

  Token identifier_or_literal() {
    std::size_t start = pos_;
    std::string name;
    while (pos_ < src_.size() && is_ident_char(static_cast<unsigned char>(at(pos_)))) {
      name += at(pos_);
      advance();
    }
    // No blank is skipped before this test: a prefix belongs to a literal only when the quote
    // follows directly.
    char c = at(pos_);
    if (c == '"') {
      if (name == "R" || name == "u8R" || name == "uR" || name == "UR" || name == "LR")
        return raw_string(start, name.substr(0, name.size() - 1));
      if (name == "u8" || name == "u" || name == "U" || name == "L") return ordinary_string(start, name);
    }
    if (c == '\'' && (name == "u8" || name == "u" || name == "U" || name == "L")) {
      char_literal();
      // Leaves a token of kind Other, so an argument that contains such a literal does not pass
      // for a plain string.
      Token t;
      t.offset = start;
      return t;
    }
    Token t;
    t.kind = Kind::Identifier;
    t.offset = start;
    t.text = std::move(name);
    return t;
  }

  // pp-number: digits, letters, dots, digit separators and exponent signs.
  void number() {
    char prev = '\0';
    while (pos_ < src_.size()) {
      char c = at(pos_);
      // A sign belongs to the number only after an exponent letter: 1e+5 is one number, while 1+5
      // stops at the plus.
      bool sign = (c == '+' || c == '-') && (prev == 'e' || prev == 'E' || prev == 'p' || prev == 'P');
      // Without this the quote in 1'000 would open a character literal and swallow the code after
      // it.
      bool separator = c == '\'' && is_ident_char(static_cast<unsigned char>(peek()));
      if (!(is_ident_char(static_cast<unsigned char>(c)) || c == '.' || sign || separator)) break;
      prev = c;
      advance();
    }
  }

  void char_literal() {
    advance();  // opening quote
    // Stopping at the line end limits a stray apostrophe to the rest of its line.
    while (pos_ < src_.size() && at(pos_) != '\'' && at(pos_) != '\n') {
      // Steps over the backslash first, so that the quote in '\'' does not end the literal.
      if (at(pos_) == '\\') advance();
      advance();
    }
    advance();
  }

  void read_suffix(Token& t) {
    while (pos_ < src_.size() && is_ident_char(static_cast<unsigned char>(at(pos_)))) {
      t.suffix += at(pos_);
      advance();
    }
  }

  Token raw_string(std::size_t start, std::string prefix) {
    Token t;
    t.kind = Kind::String;
    t.offset = start;
    t.text = std::move(prefix);
    // Searches src_ directly instead of using advance(), because backslash-newline is ordinary
    // text inside a raw string.
    std::size_t open = src_.find('(', pos_ + 1);
    std::size_t line_end = src_.find('\n', pos_ + 1);
    if (open == std::string_view::npos || open > line_end || open - pos_ - 1 > 16) {
      unreadable_.push_back({start, "raw string without a delimiter"});
      // With no known end, any later quote could be inside or outside the string, so reading stops
      // here.
      pos_ = src_.size();
      return t;
    }
    // The closing mark includes the delimiter: in R"x(a)"b)x" the first )" is content, and the
    // value is a)"b.
    std::string close(1, ')');
    close.append(src_.substr(pos_ + 1, open - pos_ - 1));
    close += '"';
    std::size_t end = src_.find(close, open + 1);
    if (end == std::string_view::npos) {
      unreadable_.push_back({start, "unterminated raw string"});
      pos_ = src_.size();
      return t;
    }
    t.value = std::string(src_.substr(open + 1, end - open - 1));
    pos_ = skip_splices(end + close.size());
    read_suffix(t);
    return t;
  }

  // Up to `max_digits` hex digits (exactly that many when `exact`), or a braced run of any length.
  std::optional<unsigned long> hex_digits(std::size_t max_digits, bool exact) {
    unsigned long value = 0;
    std::size_t n = 0;
    if (at(pos_) == '{') {
      advance();
      while (pos_ < src_.size() && is_hex(at(pos_))) {
        value = value * 16 + static_cast<unsigned long>(hex_value(at(pos_)));
        if (value > 0x10FFFFFFul) return std::nullopt;
        advance();
        ++n;
      }
      if (at(pos_) != '}' || n == 0) return std::nullopt;
      advance();
      return value;
    }
    while (n < max_digits && pos_ < src_.size() && is_hex(at(pos_))) {
      value = value * 16 + static_cast<unsigned long>(hex_value(at(pos_)));
      if (value > 0x10FFFFFFul) return std::nullopt;
      advance();
      ++n;
    }
    if (n == 0 || (exact && n != max_digits)) return std::nullopt;
    return value;
  }

  // One escape sequence, the backslash already read; appends its bytes or sets a problem.
  void escape(Token& t) {
    // After a problem the caller goes on to the closing quote, so one bad escape spoils its own
    // literal and not the tokens behind it.
    char c = at(pos_);
    auto simple = [&](char v) {
      t.value += v;
      advance();
    };
    switch (c) {
      case '\'': return simple('\'');
      case '"': return simple('"');
      case '?': return simple('?');
      case '\\': return simple('\\');
      case 'a': return simple('\a');
      case 'b': return simple('\b');
      case 'f': return simple('\f');
      case 'n': return simple('\n');
      case 'r': return simple('\r');
      case 't': return simple('\t');
      case 'v': return simple('\v');
      default: break;
    }
    if (c >= '0' && c <= '7') {
      unsigned value = 0;
      // At most three digits belong to the escape: \1018 is 64 + 1 = 65, the letter A, followed by
      // an ordinary 8.
      for (int i = 0; i < 3 && at(pos_) >= '0' && at(pos_) <= '7'; ++i) {
        value = value * 8 + static_cast<unsigned>(at(pos_) - '0');
        advance();
      }
      if (value > 0xFF) t.problem = "octal escape above \\377";
      t.value += static_cast<char>(value);
      return;
    }
    if (c == 'o' && peek() == '{') {
      advance();
      advance();
      unsigned long value = 0;
      std::size_t n = 0;
      // Stops once the value exceeds a byte; \o{400} reaches 256 and is refused below.
      while (at(pos_) >= '0' && at(pos_) <= '7' && value <= 0xFF) {
        value = value * 8 + static_cast<unsigned long>(at(pos_) - '0');
        advance();
        ++n;
      }
      if (at(pos_) != '}' || n == 0 || value > 0xFF) {
        t.problem = "bad \\o{} escape";
        return;
      }
      advance();
      t.value += static_cast<char>(value);
      return;
    }
    if (c == 'x') {
      advance();
      // Unbraced \x has no digit limit, as in C++: \x41B is read as 0x41B, which does not fit a
      // byte, and not as A followed by B.
      auto value = hex_digits(SIZE_MAX, false);
      if (!value || *value > 0xFF) {
        t.problem = "bad \\x escape";
        return;
      }
      t.value += static_cast<char>(*value);
      return;
    }
    if (c == 'u' || c == 'U') {
      advance();
      auto value = hex_digits(c == 'u' ? 4 : 8, true);
      // Surrogates are not characters and have no valid UTF-8 form.
      if (!value || *value > 0x10FFFF || (*value >= 0xD800 && *value <= 0xDFFF)) {
        t.problem = std::string("bad \\") + c + " escape";
        return;
      }
      unicode::append_utf8(t.value, static_cast<char32_t>(*value));
      return;
    }
    t.problem = std::string("unsupported escape \\") + c;
    advance();
  }

  Token ordinary_string(std::size_t start, std::string prefix) {
    Token t;
    t.kind = Kind::String;
    t.offset = start;
    t.text = std::move(prefix);
    advance();  // opening quote
    while (true) {
      // A newline seen here is a real one, since advance() has already passed over spliced ones.
      // pos_ stays on it and the following lines are still read.
      if (pos_ >= src_.size() || at(pos_) == '\n') {
        unreadable_.push_back({start, "unterminated string literal"});
        return t;
      }
      char c = at(pos_);
      if (c == '"') break;
      // escape() expects the backslash to be consumed. It also consumes an escaped quote, which
      // therefore never reaches the test for the closing one.
      advance();
      if (c == '\\') {
        escape(t);
      } else {
        t.value += c;
      }
    }
    advance();  // closing quote
    read_suffix(t);
    return t;
  }

  std::string_view src_;
  std::size_t pos_ = 0;
  std::vector<std::pair<std::size_t, std::string>> unreadable_;
};

// Which argument carries the English text.
std::optional<std::size_t> english_argument(std::string_view function) {
  // Positions count from zero. Names are compared whole, and any other name gives none.
  if (function == "tr" || function == "trf" || function == "msg_error" || function == "pair_text") return 1;
  if (function == "translate_format") return 0;
  return std::nullopt;
}

}  // namespace

SourceScan scan_english_texts(std::string_view source) {
  SourceScan scan;
  std::vector<std::size_t> newlines;
  for (std::size_t i = 0; i < source.size(); ++i) {
    if (source[i] == '\n') newlines.push_back(i);
  }
  auto line_of = [&](std::size_t offset) {
    return static_cast<std::size_t>(std::upper_bound(newlines.begin(), newlines.end(), offset) - newlines.begin()) + 1;
  };

  Lexer lexer(source);
  std::vector<Token> tokens = lexer.run();
  for (const auto& [offset, what] : lexer.unreadable())
    scan.problems.push_back("line " + std::to_string(line_of(offset)) + ": " + what);
  auto is_punct = [&](std::size_t i, std::string_view p) {
    return i < tokens.size() && tokens[i].kind == Kind::Punct && tokens[i].text == p;
  };
  // Moves on by one token even after a match, so a call nested in another call's arguments is
  // examined in its own right. The bound also covers an empty token list.
  for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
    const Token& name = tokens[i];
    if (name.kind != Kind::Identifier || !is_punct(i + 1, "(")) continue;
    auto wanted = english_argument(name.text);
    if (!wanted) continue;
    // A name qualified with :: still counts; only access through an object or pointer is left out.
    if (i > 0 && (is_punct(i - 1, ".") || is_punct(i - 1, "->"))) continue;  // someone else's member

    // The call's arguments, split at the commas outside nested brackets.
    std::vector<std::vector<const Token*>> args(1);
    // Commas inside nested brackets do not split: in tr(pick(a, b), "x") the argument at position
    // 1 is "x".
    int depth = 0;
    std::size_t j = i + 2;
    for (; j < tokens.size(); ++j) {
      const Token& t = tokens[j];
      if (t.kind == Kind::Punct) {
        if (t.text == "(" || t.text == "[" || t.text == "{") {
          ++depth;
        } else if (t.text == ")" || t.text == "]" || t.text == "}") {
          if (depth == 0) break;
          --depth;
        } else if (t.text == "," && depth == 0) {
          args.emplace_back();
          continue;
        }
      }
      args.back().push_back(&t);
    }
    // Skips a call that never closes and one with too few arguments.
    if (j == tokens.size() || *wanted >= args.size()) continue;

    const auto& arg = args[*wanted];
    // An empty argument is not a literal. This also covers a lone number or plain character, which
    // leaves no token.
    bool literal = !arg.empty();
    for (const Token* t : arg) {
      // One token of another kind disqualifies the argument, which leaves out declarations,
      // variables and conditional expressions. Wide and UTF-16 or UTF-32 literals are left out
      // too.
      literal = literal && t->kind == Kind::String && (t->text.empty() || t->text == "u8") &&
                (t->suffix.empty() || t->suffix == "s" || t->suffix == "sv");
    }
    if (!literal) continue;
    EnglishText found;
    found.function = name.text;
    found.line = line_of(name.offset);
    std::string problem;
    for (const Token* t : arg) {
      // Adjacent literals are joined as the language does it: "Save " "as" becomes "Save as".
      found.text += t->value;
      if (problem.empty() && !t->problem.empty()) problem = t->problem;
    }
    // A text with a bad escape is reported at its first literal's line and not listed, because its
    // bytes are incomplete.
    if (!problem.empty()) {
      scan.problems.push_back("line " + std::to_string(line_of(arg.front()->offset)) + ": " + problem);
      continue;
    }
    scan.texts.push_back(std::move(found));
  }
  return scan;
}

std::string cpp_quoted(std::string_view text) {
  std::string out = "\"";
  // Read as unsigned so that UTF-8 bytes from 0x80 up are copied unchanged instead of comparing
  // below 0x20 as negative values.
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          static const char* hex = "0123456789abcdef";
          out += "\\x";
          // The high half of the byte comes first: 0x1B gives the digits 1 and b.
          out += hex[c >> 4];
          out += hex[c & 15];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

}  // namespace torvelle::i18n::testing
