// The IMAP response reader and tokeniser.
#include <cstring>
#include <new>

#include "imap/imap_common.h"
#include "imap/imap_response.h"

namespace torvelle::imap {
namespace {

// Turns the byte stream into ImapResponse values, one per read_response call. read_line gathers a
// line from the buffer that fill refills; read_response sorts it into continuation, tagged or
// untagged and passes the rest to parse_status or parse_data. Both tokenise with scan, which
// builds nested lists on an explicit stack. A literal interrupts scan: parse_data reads its bytes,
// fetches the next line and resumes with the same stack. total_ counts the bytes of one response
// across lines and literals and never passes max_.
constexpr std::size_t kReadBuffer = 64 * 1024;
// A line buffer that grew for one huge response is given back afterwards.
constexpr std::size_t kKeepLineCapacity = 1024 * 1024;

AppError parse_error(std::string_view what) {
  return AppError::imap(ImapErrorKind::Parse, "unexpected data from the server: " + std::string(what));
}
AppError too_large() { return AppError::imap(ImapErrorKind::Parse, "incoming data too large"); }

using detail::iequals;

// Accepts digits only: no sign, no spaces, not empty.
template <class T>
std::optional<T> parse_unsigned(std::string_view s) {
  if (s.empty()) return std::nullopt;
  T v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    T d = static_cast<T>(c - '0');
    // Tests before multiplying, so v cannot wrap. For 32 bits with v = 429496729, a next digit of
    // 5 gives 4294967295 and passes, while 6 lowers the limit to 429496728 and is refused.
    if (v > (static_cast<T>(-1) - d) / 10) return std::nullopt;
    v = static_cast<T>(v * 10 + d);
  }
  return v;
}

// None is not an error by itself: read_response then treats an untagged line as data and refuses a
// tagged one.
ImapStatus status_word(std::string_view w) {
  if (iequals(w, "OK")) return ImapStatus::Ok;
  if (iequals(w, "NO")) return ImapStatus::No;
  if (iequals(w, "BAD")) return ImapStatus::Bad;
  if (iequals(w, "BYE")) return ImapStatus::Bye;
  if (iequals(w, "PREAUTH")) return ImapStatus::Preauth;
  return ImapStatus::None;
}

using ListStack = std::vector<std::vector<ImapValue>>;

enum class Stop : std::uint8_t { End, Literal, CodeEnd };
// `pos` is where scanning stopped; `literal_size` counts only when `stop` is Literal.
struct Scan {
  Stop stop = Stop::End;
  std::size_t pos = 0;
  std::uint64_t literal_size = 0;
};

// The end of the bracketed part that starts at seg[open] == '[', or npos.
std::size_t matching_bracket(std::string_view seg, std::size_t open) {
  int depth = 0;
  for (std::size_t i = open; i < seg.size(); ++i) {
    if (seg[i] == '[') ++depth;
    else if (seg[i] == ']' && --depth == 0) return i;
  }
  return std::string_view::npos;
}

// Tokenises `seg` from `pos`, appending to the innermost open list. Stops at the end of the
// segment, at a literal announcement (which always ends a line), or, in a response code, at
// the unnested ']'.
Result<Scan> scan(std::string_view seg, std::size_t pos, ListStack& stack, bool code) {
  const std::size_t n = seg.size();
  while (pos < n) {
    char c = seg[pos];
    if (c == ' ') {
      ++pos;
      continue;
    }
    if (c == '(') {
      // An open parenthesis starts a new list on the stack; its values collect there until the
      // matching ')' moves them into the parent as one List value.
      stack.emplace_back();
      ++pos;
      continue;
    }
    if (c == ')') {
      // The bottom entry is the response's own top-level list and has no parenthesis to close.
      if (stack.size() < 2) return parse_error("unbalanced ')'");
      ImapValue v;
      v.kind = ImapValue::Kind::List;
      v.list = std::move(stack.back());
      stack.pop_back();
      stack.back().push_back(std::move(v));
      ++pos;
      continue;
    }
    if (code && c == ']') {
      if (stack.size() != 1) return parse_error("unbalanced '(' in a response code");
      return Scan{Stop::CodeEnd, pos + 1, 0};
    }
    if (c == '"') {
      ImapValue v;
      v.kind = ImapValue::Kind::Quoted;
      ++pos;
      bool closed = false;
      // Copies whole runs up to the next quote or backslash. After a backslash the following
      // character is taken as it is, so "a\"b" yields a"b and the inner quote does not end the
      // string.
      while (pos < n) {
        std::size_t run = pos;
        while (run < n && seg[run] != '"' && seg[run] != '\\') ++run;
        v.text.append(seg.data() + pos, run - pos);
        pos = run;
        if (pos >= n) break;
        if (seg[pos] == '"') {
          ++pos;
          closed = true;
          break;
        }
        if (pos + 1 >= n) break;  // a backslash at the line end
        v.text.push_back(seg[pos + 1]);
        pos += 2;
      }
      if (!closed) return parse_error("unterminated quoted string");
      stack.back().push_back(std::move(v));
      continue;
    }
    // Covers {12}, {12+} and ~{12}. In a response code there are no literals, and a brace is read
    // as part of an atom.
    if (!code && (c == '{' || (c == '~' && pos + 1 < n && seg[pos + 1] == '{'))) {
      std::size_t start = pos + (c == '~' ? 2 : 1);
      std::size_t close = seg.find('}', start);
      // The brace must be the last character, since the literal's bytes begin right after the line
      // break.
      if (close == std::string_view::npos || close + 1 != n) return parse_error("literal announcement not at the line end");
      std::string_view digits = seg.substr(start, close - start);
      if (!digits.empty() && digits.back() == '+') digits.remove_suffix(1);
      auto size = parse_unsigned<std::uint64_t>(digits);
      if (!size) return parse_error("invalid literal size");
      return Scan{Stop::Literal, n, *size};
    }
    std::size_t start = pos;
    while (pos < n) {
      char ch = seg[pos];
      if (ch == ' ' || ch == '(' || ch == ')' || ch == '"') break;
      if (code && ch == ']') break;
      if (!code && ch == '[') {
        // A section such as BODY[HEADER.FIELDS (FROM TO)] is one atom, spaces and all.
        std::size_t close = matching_bracket(seg, pos);
        // An unclosed '[' counts as an ordinary character, and the atom then ends at the next
        // space, parenthesis or quote.
        pos = close == std::string_view::npos ? pos + 1 : close + 1;
        continue;
      }
      ++pos;
    }
    ImapValue v;
    std::string_view word = seg.substr(start, pos - start);
    // Only the bare word becomes Nil; a quoted "NIL" was handled above and stays a string.
    if (iequals(word, "NIL")) {
      v.kind = ImapValue::Kind::Nil;
    } else {
      v.kind = ImapValue::Kind::Atom;
    }
    v.text.assign(word);
    stack.back().push_back(std::move(v));
  }
  return Scan{Stop::End, pos, 0};
}

}  // namespace

// ---- values ----

bool ImapValue::is_atom(std::string_view word) const { return kind == Kind::Atom && iequals(text, word); }

// Quoted strings and literals give no number even when they hold digits.
std::optional<std::uint32_t> ImapValue::as_u32() const {
  if (kind != Kind::Atom) return std::nullopt;
  return parse_unsigned<std::uint32_t>(text);
}

std::optional<std::uint64_t> ImapValue::as_u64() const {
  if (kind != Kind::Atom) return std::nullopt;
  return parse_unsigned<std::uint64_t>(text);
}

// Skips a leading number: for "* 3 EXISTS" the data is 3, EXISTS and the keyword is EXISTS. With a
// single value there is nothing to skip.
std::string_view ImapResponse::keyword() const {
  if (data.empty()) return {};
  std::size_t i = (data.size() >= 2 && data[0].as_u32()) ? 1 : 0;
  return data[i].kind == ImapValue::Kind::Atom ? std::string_view(data[i].text) : std::string_view();
}

std::optional<std::uint32_t> ImapResponse::number() const {
  if (data.size() < 2) return std::nullopt;
  return data[0].as_u32();
}

std::string_view ImapResponse::code_name() const {
  if (code.empty() || code[0].kind != ImapValue::Kind::Atom) return {};
  return code[0].text;
}

// ---- reader ----

ImapReader::ImapReader(ImapStream& stream, std::size_t max_response)
    : stream_(&stream), max_(max_response), buf_(new char[kReadBuffer]) {}

// Throws away the buffer's content, so it may be called only when pos_ has reached end_. End of
// stream is an error here because a reader asking for bytes is still owed a response.
Status ImapReader::fill() {
  pos_ = end_ = 0;
  std::size_t n = TV_TRY(stream_->read_some(buf_.get(), kReadBuffer));
  if (n == 0) return AppError::imap(ImapErrorKind::ConnectionLost, "connection closed by the server");
  end_ = n;
  return {};
}

// A line may span several fills: each piece is appended until the newline is found. Bytes after it
// stay in the buffer for the next line or literal.
Status ImapReader::read_line() {
  line_.clear();
  for (;;) {
    if (pos_ == end_) TV_TRY(fill());
    const char* start = buf_.get() + pos_;
    std::size_t avail = end_ - pos_;
    const void* nl = std::memchr(start, '\n', avail);
    std::size_t take = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - start) + 1 : avail;
    // Subtracting is free of wrap-around because total_ never exceeds max_; the check runs before
    // the piece is stored.
    if (take > max_ - total_) return too_large();
    total_ += take;
    line_.append(start, take);
    pos_ += take;
    if (nl) {
      line_.pop_back();
      // Lines ending in a bare newline are accepted as well as those ending in CR LF.
      if (!line_.empty() && line_.back() == '\r') line_.pop_back();
      return {};
    }
  }
}

Status ImapReader::read_literal(std::string& out, std::size_t n) {
  // Checked before resize, so an announced size over the limit allocates nothing.
  if (n > max_ - total_) return too_large();
  total_ += n;
  try {
    out.resize(n);
  } catch (const std::bad_alloc&) {
    return AppError::imap(ImapErrorKind::Parse, "not enough memory for incoming data");
  }
  // The first bytes may already be buffered behind the announcing line. With 100 left in the
  // buffer and n = 300, 100 are copied and 200 come from the stream; with n = 40, the other 60
  // stay for read_line.
  std::size_t got = std::min(n, end_ - pos_);
  std::memcpy(out.data(), buf_.get() + pos_, got);
  pos_ += got;
  // The rest goes from the stream straight into its place: no second copy.
  while (got < n) {
    std::size_t r = TV_TRY(stream_->read_some(out.data() + got, n - got));
    if (r == 0) return AppError::imap(ImapErrorKind::ConnectionLost, "connection closed by the server");
    got += r;
  }
  return {};
}

Status ImapReader::parse_status(ImapResponse& r, std::string_view rest) {
  // The text keeps the bracketed code too: "[UIDNEXT 5] ready" is stored whole, while r.code
  // receives UIDNEXT and 5.
  r.text.assign(rest);
  if (rest.empty() || rest.front() != '[') return {};
  ListStack stack(1);
  auto s = scan(rest, 1, stack, true);
  // A response code we cannot read leaves the text alone; only the code is lost.
  if (s && s->stop == Stop::CodeEnd) r.code = std::move(stack[0]);
  return {};
}

Status ImapReader::parse_data(ImapResponse& r, std::size_t pos) {
  // The stack outlives the loop so that lists opened before a literal stay open after it. For "2
  // FETCH (BODY[] {5}" the five bytes join the inner list, and the ")" on the next line closes it.
  ListStack stack(1);
  for (;;) {
    Scan s = TV_TRY(scan(line_, pos, stack, false));
    if (s.stop != Stop::Literal) break;
    // Compared in 64 bits, before the cast to size_t could cut the number down.
    if (s.literal_size > max_ - total_) return too_large();
    ImapValue v;
    v.kind = ImapValue::Kind::Literal;
    TV_TRY(read_literal(v.text, static_cast<std::size_t>(s.literal_size)));
    stack.back().push_back(std::move(v));
    // Overwrites line_, which is harmless to the values gathered so far because they hold their
    // own text. Scanning restarts at 0 since the new line continues the response without a tag.
    TV_TRY(read_line());
    pos = 0;
  }
  if (stack.size() != 1) return parse_error("unbalanced '('");
  r.data = std::move(stack[0]);
  return {};
}

Result<ImapResponse> ImapReader::read_response() {
  ImapResponse r;
  // The limit applies per response, so the count restarts here; the blank lines skipped below
  // count towards it.
  total_ = 0;
  do {
    TV_TRY(read_line());
  } while (line_.empty());  // a stray blank line is no response

  // A view into line_, valid only until parse_data reads another line; the tag is therefore copied
  // out and the status settled before that call.
  std::string_view line = line_;
  if (line.front() == '+') {
    r.type = ImapResponseType::Continuation;
    line.remove_prefix(1);
    if (!line.empty() && line.front() == ' ') line.remove_prefix(1);
    r.text.assign(line);
  } else {
    std::size_t sp = line.find(' ');
    if (sp == std::string_view::npos || sp == 0) return parse_error("response without a tag");
    std::string_view tag = line.substr(0, sp);
    bool tagged = tag != "*";
    r.type = tagged ? ImapResponseType::Tagged : ImapResponseType::Untagged;
    if (tagged) r.tag.assign(tag);
    std::size_t word_end = line.find(' ', sp + 1);
    std::string_view word = line.substr(sp + 1, word_end == std::string_view::npos ? std::string_view::npos : word_end - sp - 1);
    r.status = status_word(word);
    // A status word takes the rest as human-readable text, not as tokens, so stray quotes or
    // parentheses in it cannot fail the response.
    if (r.status != ImapStatus::None) {
      TV_TRY(parse_status(r, word_end == std::string_view::npos ? std::string_view() : line.substr(word_end + 1)));
    } else if (tagged) {
      return parse_error("tagged response without a status");
    } else {
      // Starts at the word itself, not after it, so the keyword or leading number becomes the
      // first data value.
      TV_TRY(parse_data(r, sp + 1));
    }
  }
  r.bytes = total_;
  // Swapping with an empty string releases the memory, which clear() need not do. `line` and
  // `word` must not be used after this.
  if (line_.capacity() > kKeepLineCapacity) std::string().swap(line_);
  return r;
}

}  // namespace torvelle::imap
