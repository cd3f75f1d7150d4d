#include "clients/vip_import/property_list.h"

#include <limits>
#include <optional>
#include <pugixml.hpp>

#include "lib/unicode.h"

namespace torvelle::clients {

namespace {

AppError fault(std::string text) { return AppError::msg(std::move(text)); }
AppError too_deep() { return fault("nesting deeper than 512 levels"); }
AppError too_many() { return fault("more values than the file has bytes"); }

// Collects the tree. Every value counts against the budget of the input's size in bytes, a
// shared value once for each place that refers to it.
class Builder {
 public:
  explicit Builder(std::size_t budget) : budget_(budget) {}

  Status spend(std::uint64_t values) {
    if (values > budget_ - spent_) return too_many();
    spent_ += values;
    return {};
  }
  std::uint32_t string(std::string text) {
    list_.strings.push_back(std::move(text));
    return static_cast<std::uint32_t>(list_.strings.size() - 1);
  }
  std::uint32_t add_string(std::string text) {
    PlistNode n;
    n.kind = PlistKind::String;
    n.text = string(std::move(text));
    return add(n);
  }
  std::uint32_t add_string_ref(std::uint32_t text) {
    PlistNode n;
    n.kind = PlistKind::String;
    n.text = text;
    return add(n);
  }
  std::uint32_t add_other() { return add(PlistNode{}); }
  // A container from its finished children (and, for a dictionary, their keys).
  std::uint32_t add_container(PlistKind kind, const std::vector<std::uint32_t>& kids,
                              const std::vector<std::uint32_t>& keys) {
    PlistNode n;
    n.kind = kind;
    n.first = static_cast<std::uint32_t>(list_.children.size());
    n.count = static_cast<std::uint32_t>(kids.size());
    list_.children.insert(list_.children.end(), kids.begin(), kids.end());
    if (kind == PlistKind::Dict) {
      list_.keys.insert(list_.keys.end(), keys.begin(), keys.end());
    } else {
      list_.keys.resize(list_.children.size(), 0);
    }
    return add(n);
  }
  PropertyList finish(std::uint32_t root) {
    list_.root = root;
    if (list_.strings.empty()) list_.strings.emplace_back();
    return std::move(list_);
  }

 private:
  std::uint32_t add(const PlistNode& n) {
    list_.nodes.push_back(n);
    return static_cast<std::uint32_t>(list_.nodes.size() - 1);
  }

  PropertyList list_;
  std::uint64_t budget_;
  std::uint64_t spent_ = 0;
};

void append_utf16be(std::string& out, std::string_view bytes) {
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    char32_t u = (static_cast<unsigned char>(bytes[i]) << 8) | static_cast<unsigned char>(bytes[i + 1]);
    if (u >= 0xD800 && u <= 0xDBFF && i + 3 < bytes.size()) {
      const char32_t lo = (static_cast<unsigned char>(bytes[i + 2]) << 8) | static_cast<unsigned char>(bytes[i + 3]);
      if (lo >= 0xDC00 && lo <= 0xDFFF) {
        unicode::append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
        i += 2;
        continue;
      }
    }
    if (u >= 0xD800 && u <= 0xDFFF) u = 0xFFFD;
    unicode::append_utf8(out, u);
  }
}

// ---- binary ------------------------------------------------------------------------------

class BinaryReader {
 public:
  explicit BinaryReader(std::string_view b) : b_(b), build_(b.size()) {}

  Result<PropertyList> read() {
    if (b_.size() < 8 + 32) return fault("the file is cut short");
    if (!b_.starts_with("bplist00")) return fault("unsupported binary property list version");
    const std::string_view trailer = b_.substr(b_.size() - 32);
    offset_size_ = static_cast<unsigned char>(trailer[6]);
    ref_size_ = static_cast<unsigned char>(trailer[7]);
    const std::uint64_t objects = be(trailer.substr(8, 8));
    const std::uint64_t top = be(trailer.substr(16, 8));
    const std::uint64_t table = be(trailer.substr(24, 8));
    const std::uint64_t body_end = b_.size() - 32;
    if (offset_size_ < 1 || offset_size_ > 8 || ref_size_ < 1 || ref_size_ > 8) return fault("damaged trailer");
    if (objects == 0 || top >= objects || table < 8 || table > body_end || objects > (body_end - table) / offset_size_) {
      return fault("damaged trailer");
    }
    objects_ = objects;
    table_ = table;
    memo_.assign(objects, Memo{});
    auto root = TV_TRY(visit(top, 0));
    TV_TRY(build_.spend(memo_[top].values));
    return build_.finish(root);
  }

 private:
  struct Memo {
    bool done = false;
    bool on_path = false;
    std::uint32_t node = 0;
    std::uint64_t values = 0;  // the object with everything below it, each reference expanded
    std::uint32_t height = 0;  // levels below it
    std::optional<std::uint32_t> key_text;
  };

  static std::uint64_t be(std::string_view s) {
    std::uint64_t v = 0;
    for (char c : s) v = (v << 8) | static_cast<unsigned char>(c);
    return v;
  }

  Result<std::uint64_t> offset_of(std::uint64_t object) const {
    const std::uint64_t at = table_ + object * offset_size_;
    const std::uint64_t off = be(b_.substr(at, offset_size_));
    if (off < 8 || off >= table_) return fault("object " + std::to_string(object) + " lies outside the file");
    return off;
  }

  // The length after a marker whose low nibble is 15: an integer object follows.
  Result<std::uint64_t> length(std::uint64_t& pos, unsigned info) const {
    if (info != 0xF) return static_cast<std::uint64_t>(info);
    if (pos >= table_) return fault("the file is cut short");
    const auto marker = static_cast<unsigned char>(b_[pos]);
    if ((marker >> 4) != 0x1) return fault("damaged length");
    const std::uint64_t width = std::uint64_t{1} << (marker & 0xF);
    if (width > 8 || pos + 1 + width > table_) return fault("damaged length");
    const std::uint64_t v = be(b_.substr(pos + 1, width));
    pos += 1 + width;
    return v;
  }

  Status need(std::uint64_t pos, std::uint64_t count, std::uint64_t unit) const {
    if (unit != 0 && count > (table_ - pos) / unit) return fault("the file is cut short");
    return {};
  }

  std::uint64_t ref(std::uint64_t pos) const { return be(b_.substr(pos, ref_size_)); }

  Result<std::uint32_t> visit(std::uint64_t object, std::uint32_t depth) {
    if (object >= objects_) return fault("reference to a missing object");
    Memo& m = memo_[object];
    if (m.on_path) return fault("an object contains itself (reference cycle)");
    if (m.done) {
      if (depth + m.height > kPropertyListMaxDepth) return too_deep();
      return m.node;
    }
    if (depth > kPropertyListMaxDepth) return too_deep();
    std::uint64_t pos = TV_TRY(offset_of(object));
    const auto marker = static_cast<unsigned char>(b_[pos++]);
    const unsigned type = marker >> 4, info = marker & 0xF;
    std::uint32_t node = 0;
    std::uint64_t values = 1;
    std::uint32_t height = 0;
    switch (type) {
      case 0x0:
      case 0x1:
      case 0x2:
      case 0x3:
      case 0x8:
        node = build_.add_other();
        break;
      case 0x4: {
        const std::uint64_t n = TV_TRY(length(pos, info));
        TV_TRY(need(pos, n, 1));
        node = build_.add_other();
        break;
      }
      case 0x5:
      case 0x6:
      case 0x7: {
        const std::uint64_t n = TV_TRY(length(pos, info));
        const std::uint64_t unit = type == 0x6 ? 2 : 1;
        TV_TRY(need(pos, n, unit));
        const std::string_view raw = b_.substr(pos, n * unit);
        std::string text;
        if (type == 0x6) {
          append_utf16be(text, raw);
        } else {
          text = unicode::to_valid_utf8(raw);
        }
        // A string that serves as a dictionary key elsewhere too is stored once.
        m.key_text = build_.string(std::move(text));
        node = build_.add_string_ref(*m.key_text);
        break;
      }
      case 0xA:
      case 0xB:
      case 0xC:
      case 0xD: {
        const std::uint64_t n = TV_TRY(length(pos, info));
        const bool dict = type == 0xD;
        TV_TRY(need(pos, n, ref_size_ * (dict ? 2u : 1u)));
        m.on_path = true;
        std::vector<std::uint32_t> kids, keys;
        kids.reserve(n);
        for (std::uint64_t i = 0; i < n; ++i) {
          const std::uint64_t target = ref(pos + (dict ? n + i : i) * ref_size_);
          auto kid = visit(target, depth + 1);
          if (!kid.ok()) {
            memo_[object].on_path = false;
            return std::move(kid).error();
          }
          const Memo& km = memo_[target];
          values += km.values;
          if (values > b_.size()) {
            memo_[object].on_path = false;
            return too_many();
          }
          height = std::max(height, km.height + 1);
          kids.push_back(*kid);
          if (dict) {
            const std::uint64_t key_object = ref(pos + i * ref_size_);
            auto key = key_text(key_object, depth + 1);
            if (!key.ok()) {
              memo_[object].on_path = false;
              return std::move(key).error();
            }
            keys.push_back(*key);
          }
        }
        memo_[object].on_path = false;
        node = build_.add_container(dict ? PlistKind::Dict : PlistKind::Array, kids, keys);
        break;
      }
      default:
        return fault("unknown object type at byte " + std::to_string(pos - 1));
    }
    Memo& done = memo_[object];
    done.done = true;
    done.node = node;
    done.values = values;
    done.height = height;
    return node;
  }

  Result<std::uint32_t> key_text(std::uint64_t object, std::uint32_t depth) {
    TV_TRY(visit(object, depth));
    const Memo& m = memo_[object];
    if (!m.key_text) return fault("a dictionary key is not a string");
    return *m.key_text;
  }

  std::string_view b_;
  Builder build_;
  std::uint64_t objects_ = 0;
  std::uint64_t table_ = 0;
  unsigned offset_size_ = 0;
  unsigned ref_size_ = 0;
  std::vector<Memo> memo_;
};

// ---- XML ---------------------------------------------------------------------------------

class XmlReader {
 public:
  explicit XmlReader(std::size_t budget) : build_(budget) {}

  Result<PropertyList> read(std::string_view bytes) {
    pugi::xml_document doc;
    // The default options: no document type is read, so no entity beyond XML's own is expanded.
    const pugi::xml_parse_result parsed = doc.load_buffer(bytes.data(), bytes.size(), pugi::parse_default);
    if (!parsed) return fault(std::string("XML: ") + parsed.description() + " at byte " + std::to_string(parsed.offset));
    pugi::xml_node top = doc.document_element();
    if (!top) return fault("XML: no element");
    if (std::string_view(top.name()) == "plist") {
      top = first_element(top);
      if (!top) return fault("XML: an empty plist");
    }
    const std::uint32_t root = TV_TRY(value(top, 0));
    return build_.finish(root);
  }

 private:
  static pugi::xml_node first_element(pugi::xml_node n) {
    for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling()) {
      if (c.type() == pugi::node_element) return c;
    }
    return {};
  }
  static pugi::xml_node next_element(pugi::xml_node n) {
    for (pugi::xml_node c = n.next_sibling(); c; c = c.next_sibling()) {
      if (c.type() == pugi::node_element) return c;
    }
    return {};
  }
  static std::string text_of(pugi::xml_node n) {
    std::string out;
    for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling()) {
      if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) out += c.value();
    }
    return unicode::to_valid_utf8(out);
  }

  Result<std::uint32_t> value(pugi::xml_node n, std::size_t depth) {
    if (depth > kPropertyListMaxDepth) return too_deep();
    TV_TRY(build_.spend(1));
    const std::string_view name = n.name();
    if (name == "string") return build_.add_string(text_of(n));
    if (name == "integer" || name == "real" || name == "true" || name == "false" || name == "date" || name == "data") {
      return build_.add_other();
    }
    std::vector<std::uint32_t> kids, keys;
    if (name == "array") {
      for (pugi::xml_node c = first_element(n); c; c = next_element(c)) kids.push_back(TV_TRY(value(c, depth + 1)));
      return build_.add_container(PlistKind::Array, kids, keys);
    }
    if (name == "dict") {
      for (pugi::xml_node c = first_element(n); c; c = next_element(c)) {
        if (std::string_view(c.name()) != "key") return fault("XML: a dictionary entry without <key>");
        const pugi::xml_node v = next_element(c);
        if (!v) return fault("XML: a dictionary key without a value");
        keys.push_back(build_.string(text_of(c)));
        kids.push_back(TV_TRY(value(v, depth + 1)));
        c = v;
      }
      return build_.add_container(PlistKind::Dict, kids, keys);
    }
    return fault("XML: unknown element <" + unicode::to_valid_utf8(name) + ">");
  }

  Builder build_;
};

// ---- text --------------------------------------------------------------------------------

class TextReader {
 public:
  explicit TextReader(std::string_view s) : s_(s), build_(s.size()) {}

  Result<PropertyList> read() {
    TV_TRY(skip());
    if (pos_ >= s_.size()) return fault("the file holds no value");
    const std::uint32_t root = TV_TRY(value(0));
    TV_TRY(skip());
    if (pos_ < s_.size()) return unexpected();
    return build_.finish(root);
  }

 private:
  static bool bare_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
           c == '+' || c == '/' || c == ':' || c == '.' || c == '-' || c == '@' || static_cast<unsigned char>(c) >= 0x80;
  }

  AppError unexpected() const {
    std::size_t line = 1;
    for (std::size_t i = 0; i < pos_ && i < s_.size(); ++i) line += s_[i] == '\n';
    if (pos_ >= s_.size()) return fault("the file ends inside a value");
    return fault("unexpected character at line " + std::to_string(line));
  }

  // White space and comments.
  Status skip() {
    while (pos_ < s_.size()) {
      const char c = s_[pos_];
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
        ++pos_;
      } else if (s_.substr(pos_, 2) == "//") {
        const std::size_t lf = s_.find('\n', pos_);
        pos_ = lf == std::string_view::npos ? s_.size() : lf + 1;
      } else if (s_.substr(pos_, 2) == "/*") {
        const std::size_t end = s_.find("*/", pos_ + 2);
        if (end == std::string_view::npos) return fault("a comment is not closed");
        pos_ = end + 2;
      } else {
        break;
      }
    }
    return {};
  }

  static int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  Result<std::string> quoted() {
    const char q = s_[pos_++];
    std::string out;
    while (pos_ < s_.size() && s_[pos_] != q) {
      char c = s_[pos_++];
      if (c != '\\') {
        out += c;
        continue;
      }
      if (pos_ >= s_.size()) break;
      c = s_[pos_++];
      switch (c) {
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        case 'a': out += '\a'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'v': out += '\v'; break;
        case 'U':
        case 'u': {
          char32_t u = 0;
          int digits = 0;
          for (; digits < 4 && pos_ < s_.size() && hex(s_[pos_]) >= 0; ++digits) {
            u = u * 16 + static_cast<char32_t>(hex(s_[pos_++]));
          }
          unicode::append_utf8(out, (u >= 0xD800 && u <= 0xDFFF) ? 0xFFFD : u);
          break;
        }
        default:
          if (c >= '0' && c <= '7') {
            unsigned v = static_cast<unsigned>(c - '0');
            for (int k = 0; k < 2 && pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '7'; ++k) {
              v = v * 8 + static_cast<unsigned>(s_[pos_++] - '0');
            }
            out += static_cast<char>(v & 0xFF);
          } else {
            out += c;
          }
      }
    }
    if (pos_ >= s_.size()) return fault("a quoted string is not closed");
    ++pos_;
    return unicode::to_valid_utf8(out);
  }

  Result<std::string> string() {
    if (s_[pos_] == '"' || s_[pos_] == '\'') return quoted();
    const std::size_t start = pos_;
    while (pos_ < s_.size() && bare_char(s_[pos_])) ++pos_;
    if (pos_ == start) return unexpected();
    return unicode::to_valid_utf8(s_.substr(start, pos_ - start));
  }

  Result<std::uint32_t> value(std::size_t depth) {
    if (depth > kPropertyListMaxDepth) return too_deep();
    TV_TRY(build_.spend(1));
    TV_TRY(skip());
    if (pos_ >= s_.size()) return unexpected();
    const char c = s_[pos_];
    std::vector<std::uint32_t> kids, keys;
    if (c == '{') {
      ++pos_;
      for (;;) {
        TV_TRY(skip());
        if (pos_ >= s_.size()) return unexpected();
        if (s_[pos_] == '}') {
          ++pos_;
          break;
        }
        std::string key = TV_TRY(string());
        TV_TRY(skip());
        if (pos_ >= s_.size() || s_[pos_] != '=') return unexpected();
        ++pos_;
        kids.push_back(TV_TRY(value(depth + 1)));
        keys.push_back(build_.string(std::move(key)));
        TV_TRY(skip());
        if (pos_ >= s_.size() || s_[pos_] != ';') return unexpected();
        ++pos_;
      }
      return build_.add_container(PlistKind::Dict, kids, keys);
    }
    if (c == '(') {
      ++pos_;
      TV_TRY(skip());
      if (pos_ < s_.size() && s_[pos_] == ')') {
        ++pos_;
        return build_.add_container(PlistKind::Array, kids, keys);
      }
      for (;;) {
        kids.push_back(TV_TRY(value(depth + 1)));
        TV_TRY(skip());
        if (pos_ >= s_.size()) return unexpected();
        if (s_[pos_] == ')') {
          ++pos_;
          break;
        }
        if (s_[pos_] != ',') return unexpected();
        ++pos_;
        TV_TRY(skip());
        // A comma may end the list.
        if (pos_ < s_.size() && s_[pos_] == ')') {
          ++pos_;
          break;
        }
      }
      return build_.add_container(PlistKind::Array, kids, keys);
    }
    if (c == '<') {
      const std::size_t end = s_.find('>', pos_);
      if (end == std::string_view::npos) return fault("a data value is not closed");
      pos_ = end + 1;
      return build_.add_other();
    }
    return build_.add_string(TV_TRY(string()));
  }

  std::string_view s_;
  std::size_t pos_ = 0;
  Builder build_;
};

std::string_view without_bom(std::string_view s) {
  if (s.starts_with("\xEF\xBB\xBF")) s.remove_prefix(3);
  return s;
}

}  // namespace

Result<PropertyList> property_list_read_binary(std::string_view bytes) { return BinaryReader(bytes).read(); }

Result<PropertyList> property_list_read_xml(std::string_view bytes) { return XmlReader(bytes.size()).read(bytes); }

Result<PropertyList> property_list_read_text(std::string_view bytes) { return TextReader(without_bom(bytes)).read(); }

Result<PropertyList> property_list_read(std::string_view bytes) {
  if (bytes.starts_with("bplist")) return property_list_read_binary(bytes);
  std::string_view rest = without_bom(bytes);
  while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t' || rest.front() == '\n' || rest.front() == '\r')) {
    rest.remove_prefix(1);
  }
  if (rest.starts_with("<")) return property_list_read_xml(bytes);
  return property_list_read_text(bytes);
}

}  // namespace torvelle::clients
