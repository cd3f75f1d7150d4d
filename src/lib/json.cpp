#include "lib/json.h"
#include "lib/json_streamed.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <nlohmann/json.hpp>
#include <unordered_map>

#include "i18n/i18n.h"
#include "lib/unicode.h"

namespace torvelle {
namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";
// Objects up to this size are searched for a repeated key directly; larger ones get an index, so a
// hostile object with many members costs linear time, not quadratic.
constexpr std::size_t kLinearKeySearch = 16;
// A repeated key is quoted in the message only up to this many characters.
constexpr std::size_t kKeyQuoteChars = 60;

// Reads the text for nlohmann's lexer and remembers the last byte it took, so that events without
// a position of their own (a key, an opening bracket) can still be placed in the text.
class TrackingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  TrackingIterator(const char* p, const char** last) : p_(p), last_(last) {}
  reference operator*() const {
    *last_ = p_;
    return *p_;
  }
  TrackingIterator& operator++() {
    ++p_;
    return *this;
  }
  TrackingIterator operator++(int) {
    TrackingIterator old = *this;
    ++p_;
    return old;
  }
  bool operator==(const TrackingIterator& o) const { return p_ == o.p_; }
  bool operator!=(const TrackingIterator& o) const { return p_ != o.p_; }

 private:
  const char* p_;
  const char** last_;
};

struct TextPos {
  std::size_t line;
  std::size_t column;
};

// 1-based line and column (in characters) of the byte at `offset`; the end of the text counts as
// the place after the last character.
TextPos text_pos(std::string_view text, std::size_t offset) {
  offset = std::min(offset, text.size());
  std::string_view before = text.substr(0, offset);
  std::size_t line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
  std::size_t line_start = before.rfind('\n');
  line_start = line_start == std::string_view::npos ? 0 : line_start + 1;
  return {line, unicode::char_count(before.substr(line_start)) + 1};
}

AppError parse_failure(std::string_view text, std::size_t offset, const std::string& detail) {
  TextPos pos = text_pos(text, offset);
  return AppError::msg(i18n::trf("nieprawidłowy JSON w wierszu {}, kolumnie {}: {}",
                                         "invalid JSON at line {}, column {}: {}",
                                         {pos.line, pos.column, detail}));
}

// nlohmann's own description without its "[json.exception...] parse error at ...: " prefix. It may
// quote the offending bytes, so it is made valid UTF-8 before it reaches a message.
std::string library_detail(const char* what) {
  std::string_view s = what;
  if (!s.empty() && s.front() == '[') {
    std::size_t close = s.find("] ");
    if (close != std::string_view::npos) s.remove_prefix(close + 2);
  }
  if (s.starts_with("parse error")) {
    std::size_t colon = s.find(": ");
    if (colon != std::string_view::npos) s.remove_prefix(colon + 2);
  }
  return unicode::to_valid_utf8(s);
}

std::string pointer_token(std::string_view key) {
  std::string out;
  out.reserve(key.size() + 1);
  out += '/';
  for (char c : key) {
    if (c == '~') {
      out += "~0";
    } else if (c == '/') {
      out += "~1";
    } else {
      out += c;
    }
  }
  return out;
}

// Builds the value from nlohmann's SAX events, refusing repeated keys and deep nesting.
class StrictBuilder {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  StrictBuilder(std::string_view text, const JsonStrictOptions& options, const char** last_read,
                std::string_view streamed = {}, const std::function<void(Json&)>* each = nullptr)
      : text_(text),
        options_(options),
        last_read_(last_read),
        track_paths_(!options.last_duplicate_wins.empty() || each != nullptr),
        streamed_(streamed),
        each_(each) {}

  bool null() { return put(Json(nullptr)); }
  bool boolean(bool v) { return put(Json(v)); }
  bool number_integer(number_integer_t v) { return put(Json(v)); }
  bool number_unsigned(number_unsigned_t v) { return put(Json(v)); }
  bool number_float(number_float_t v, const string_t&) { return put(Json(v)); }
  bool string(string_t& v) { return put(Json(std::move(v))); }
  bool binary(binary_t&) { return false; }  // JSON text has no binary values

  bool start_object(std::size_t) { return open(Json::value_t::object); }
  bool start_array(std::size_t) { return open(Json::value_t::array); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(string_t& k) {
    Frame& f = frames_.back();
    auto& members = f.value->get_ref<Json::object_t&>();
    std::optional<std::size_t> existing = find_key(f, members, k);
    if (existing) {
      if (!f.last_wins) {
        fail(key_start(), i18n::trf("powtórzony klucz \"{}\"", "duplicate key \"{}\"",
                                            {unicode::cut_chars(k, kKeyQuoteChars)}));
        return false;
      }
      slot_ = &(members.begin() + static_cast<std::ptrdiff_t>(*existing))->second;
    } else {
      members.emplace_back(k, nullptr);
      if (f.index) {
        f.index->emplace(k, members.size() - 1);
      } else if (members.size() > kLinearKeySearch) {
        f.index.emplace();
        std::size_t i = 0;
        for (const auto& member : members) f.index->emplace(member.first, i++);
      }
      slot_ = &members.back().second;
    }
    if (track_paths_) pending_key_ = std::move(k);
    return true;
  }

  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) {
    // `position` counts the bytes read, the offending one included.
    fail(position == 0 ? 0 : position - 1, library_detail(ex.what()));
    return false;
  }

  Json take_root() { return std::move(root_); }
  std::optional<AppError> take_error() { return std::move(error_); }

 private:
  struct Frame {
    Json* value;
    std::optional<std::unordered_map<std::string, std::size_t>> index;  // objects beyond the linear size
    bool last_wins = false;
    std::string path;  // JSON pointer, only while options name objects by path
    bool streamed = false;  // the array whose elements go to each_
  };

  std::optional<std::size_t> find_key(const Frame& f, const Json::object_t& members,
                                      const std::string& k) const {
    if (f.index) {
      auto it = f.index->find(k);
      if (it == f.index->end()) return std::nullopt;
      return it->second;
    }
    std::size_t i = 0;
    for (const auto& member : members) {
      if (member.first == k) return i;
      ++i;
    }
    return std::nullopt;
  }

  // The new value goes to the root, the end of the open array or the slot of the last key.
  Json* place(Json&& v) {
    if (frames_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Json& parent = *frames_.back().value;
    if (parent.is_array()) {
      auto& elements = parent.get_ref<Json::array_t&>();
      elements.push_back(std::move(v));
      return &elements.back();
    }
    *slot_ = std::move(v);
    return slot_;
  }

  bool put(Json&& v) {
    place(std::move(v));
    hand_on();
    return true;
  }

  // The element just completed in a streamed array goes to the caller and out of the value.
  void hand_on() {
    if (frames_.empty() || !frames_.back().streamed) return;
    auto& elements = frames_.back().value->get_ref<Json::array_t&>();
    (*each_)(elements.back());
    elements.pop_back();
  }

  bool open(Json::value_t type) {
    if (frames_.size() >= options_.max_depth) {
      fail(last_offset(), i18n::trf("zagnieżdżenie głębsze niż {} poziomów",
                                            "nesting deeper than {} levels", {options_.max_depth}));
      return false;
    }
    std::string path;
    if (track_paths_) path = child_path();
    Json* v = place(Json(type));
    Frame f{v, std::nullopt, false, std::move(path)};
    f.streamed = each_ != nullptr && type == Json::value_t::array && f.path == streamed_;
    if (track_paths_ && type == Json::value_t::object) {
      const auto& wins = options_.last_duplicate_wins;
      f.last_wins = std::find(wins.begin(), wins.end(), std::string_view(f.path)) != wins.end();
    }
    frames_.push_back(std::move(f));
    return true;
  }

  bool close() {
    frames_.pop_back();
    hand_on();
    return true;
  }

  std::string child_path() const {
    if (frames_.empty()) return {};
    const Frame& parent = frames_.back();
    if (parent.value->is_array()) return parent.path + "/" + std::to_string(parent.value->size());
    return parent.path + pointer_token(pending_key_);
  }

  std::size_t last_offset() const {
    return *last_read_ ? static_cast<std::size_t>(*last_read_ - text_.data()) : 0;
  }

  // The opening quote of the key whose closing quote the lexer read last.
  std::size_t key_start() const {
    std::size_t close = last_offset();
    for (std::size_t i = close; i-- > 0;) {
      if (text_[i] != '"') continue;
      std::size_t backslashes = 0;
      while (backslashes < i && text_[i - 1 - backslashes] == '\\') ++backslashes;
      if (backslashes % 2 == 0) return i;
    }
    return close;
  }

  void fail(std::size_t offset, const std::string& detail) {
    if (!error_) error_ = parse_failure(text_, offset, detail);
  }

  std::string_view text_;
  const JsonStrictOptions& options_;
  const char** last_read_;
  bool track_paths_;
  std::string_view streamed_;
  const std::function<void(Json&)>* each_;
  Json root_;
  std::vector<Frame> frames_;
  Json* slot_ = nullptr;
  std::string pending_key_;
  std::optional<AppError> error_;
};

}  // namespace

namespace {

Result<Json> parse_strict(std::string_view text, const JsonStrictOptions& options, std::string_view streamed,
                          const std::function<void(Json&)>* each) {
  // nlohmann skips a byte-order mark silently; our files and arguments never carry one.
  if (text.starts_with(kBom)) {
    return parse_failure(text, 0,
                         i18n::tr("znacznik kolejności bajtów (BOM) przed wartością",
                                         "byte-order mark before the value"));
  }
  const char* last_read = nullptr;
  StrictBuilder builder(text, options, &last_read, streamed, each);
  TrackingIterator first(text.data(), &last_read);
  TrackingIterator last(text.data() + text.size(), &last_read);
  bool ok = false;
  try {
    ok = Json::sax_parse(first, last, &builder, Json::input_format_t::json, /*strict=*/true,
                         /*ignore_comments=*/false);
  } catch (const std::exception& e) {
    // Only allocation failures can get here.
    return AppError::msg(
        i18n::trf("nie można odczytać JSON: {}", "cannot read JSON: {}", {library_detail(e.what())}));
  }
  if (auto error = builder.take_error()) return std::move(*error);
  if (!ok) return parse_failure(text, text.size(), i18n::tr("błąd składni", "syntax error"));
  return builder.take_root();
}

}  // namespace

Result<Json> json_parse_strict(std::string_view text, const JsonStrictOptions& options) {
  return parse_strict(text, options, {}, nullptr);
}

Result<Json> json_parse_strict_streamed(std::string_view text, std::string_view array,
                                        const std::function<void(Json&)>& each, const JsonStrictOptions& options) {
  return parse_strict(text, options, array, &each);
}

Result<std::string> json_dump(const Json& value, int indent) {
  try {
    return value.dump(indent, ' ', false, Json::error_handler_t::strict);
  } catch (const std::exception& e) {
    return AppError::msg(
        i18n::trf("nie można zapisać JSON: {}", "cannot write JSON: {}", {library_detail(e.what())}));
  }
}

std::optional<std::int64_t> json_int64(const Json& value) {
  if (value.is_number_unsigned()) {
    const auto u = value.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::nullopt;
}

std::vector<std::string> json_string_items(const Json& values) {
  std::vector<std::string> out;
  if (!values.is_array()) return out;
  for (const auto& v : values) {
    if (v.is_string()) out.push_back(v.get<std::string>());
  }
  return out;
}

std::string json_compact(const Json& value) {
  try {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
  } catch (const std::exception&) {
    // dump only throws for invalid UTF-8 under the strict handler; keep the promise regardless.
    return "null";
  }
}

Json json_sorted_keys(Json value) {
  if (value.is_array()) {
    for (auto& v : value) v = json_sorted_keys(std::move(v));
    return value;
  }
  if (!value.is_object()) return value;
  auto& members = value.get_ref<Json::object_t&>();
  std::vector<std::pair<std::string, Json>> sorted;
  sorted.reserve(members.size());
  for (auto& [key, v] : members) sorted.emplace_back(key, json_sorted_keys(std::move(v)));
  std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  Json out = Json::object();
  auto& target = out.get_ref<Json::object_t&>();
  target.reserve(sorted.size());
  // Keys are unique already: append without the map's linear duplicate search.
  for (auto& [key, v] : sorted) target.std::vector<Json::object_t::value_type>::emplace_back(std::move(key), std::move(v));
  return out;
}

}  // namespace torvelle
