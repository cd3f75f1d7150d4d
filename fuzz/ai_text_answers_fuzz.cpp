// Model text and HTML through the AI text features' readers: the translation, summary and status
// hint answer readers take any bytes without crashing; model_html_clean leaves only its kept
// elements, attributes and link schemes, and cleaning its output again changes nothing; the
// reply text of the status hint and its local signal take any HTML (and any signature).
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "ai/status_hint/status_hint.h"
#include "ai/summary/summary.h"
#include "ai/translate/translate.h"
#include "html/model_html.h"

namespace {

using namespace torvelle;

void fail(const char* what, std::string_view html) {
  std::fprintf(stderr, "%s\n%.*s\n", what, static_cast<int>(html.size()), html.data());
  std::abort();
}

bool one_of(std::string_view name, std::initializer_list<std::string_view> names) {
  for (std::string_view n : names)
    if (n == name) return true;
  return false;
}

bool is_name_char(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The entities the serialiser writes in attribute values, and numeric ones.
std::string decode(std::string_view v) {
  std::string out;
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (v[i] != '&') {
      out += v[i];
      continue;
    }
    const std::size_t end = v.find(';', i);
    if (end == std::string_view::npos) {
      out += v.substr(i);
      break;
    }
    const std::string_view e = v.substr(i + 1, end - i - 1);
    if (e == "amp") {
      out += '&';
    } else if (e == "quot") {
      out += '"';
    } else if (e == "lt") {
      out += '<';
    } else if (e == "gt") {
      out += '>';
    } else if (e.size() > 1 && e[0] == '#') {
      const bool hex = e[1] == 'x' || e[1] == 'X';
      const long c = std::strtol(std::string(e.substr(hex ? 2 : 1)).c_str(), nullptr, hex ? 16 : 10);
      out += c > 0 && c < 0x80 ? static_cast<char>(c) : '?';
    } else {
      out += v.substr(i, end - i + 1);
    }
    i = end;
  }
  return out;
}

// Every "<" of the cleaned output opens a kept element's tag (text is escaped), whose attributes
// are lang, title and, on a, href with a kept scheme and rel; values are double-quoted.
void check_clean(std::string_view out) {
  std::size_t i = 0;
  while ((i = out.find('<', i)) != std::string_view::npos) {
    ++i;
    if (i < out.size() && out[i] == '/') ++i;
    const std::size_t name_at = i;
    while (i < out.size() && is_name_char(out[i])) ++i;
    const std::string_view name = out.substr(name_at, i - name_at);
    if (!one_of(name, {"p", "br", "b", "strong", "i", "em", "u", "s", "ul", "ol", "li", "blockquote", "a"})) {
      fail("an element outside the list", out);
    }
    for (;;) {
      while (i < out.size() && out[i] == ' ') ++i;
      if (i < out.size() && out[i] == '/') ++i;
      if (i >= out.size()) fail("a tag without its end", out);
      if (out[i] == '>') break;
      const std::size_t attr_at = i;
      while (i < out.size() && (is_name_char(out[i]) || out[i] == '-')) ++i;
      const std::string_view attr = out.substr(attr_at, i - attr_at);
      if (i + 1 >= out.size() || out[i] != '=' || out[i + 1] != '"') fail("an attribute without a quoted value", out);
      i += 2;
      const std::size_t value_end = out.find('"', i);
      if (value_end == std::string_view::npos) fail("an unterminated attribute value", out);
      const std::string_view value = out.substr(i, value_end - i);
      i = value_end + 1;
      if (one_of(attr, {"lang", "title"})) continue;
      if (name != "a" || !one_of(attr, {"href", "rel"})) fail("an attribute outside the list", out);
      if (attr == "rel" && value != "noopener noreferrer") fail("a link without its rel", out);
      if (attr == "href") {
        // The target as a browser reads it: entities decoded, outer blanks and control bytes
        // trimmed, tabs and line breaks inside removed; a scheme is a letter, then letters,
        // digits, "+", "-" or ".", before the first ":".
        std::string url = decode(value);
        url.erase(std::remove_if(url.begin(), url.end(), [](char c) { return c == '\t' || c == '\n' || c == '\r'; }),
                  url.end());
        const auto blank = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
        while (!url.empty() && blank(url.front())) url.erase(url.begin());
        while (!url.empty() && blank(url.back())) url.pop_back();
        std::size_t k = 0;
        while (k < url.size() && (std::isalnum(static_cast<unsigned char>(url[k])) || url[k] == '+' || url[k] == '-' ||
                                  url[k] == '.')) {
          ++k;
        }
        if (k > 0 && k < url.size() && url[k] == ':' && std::isalpha(static_cast<unsigned char>(url[0]))) {
          if (!one_of(lower(url.substr(0, k)), {"http", "https", "mailto"})) fail("a link scheme outside the list", out);
        }
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)ai::translate_reply_parse(text);
  (void)ai::translate_message_parse(text);
  (void)ai::summary_answer_parse(text);
  (void)ai::hint_ai_reply_parse(text);

  const std::string once = html::model_html_clean(text);
  check_clean(once);
  if (html::model_html_clean(once) != once) fail("cleaning twice differs from once", text);

  // The first line, when there is one, stands for the account's signature.
  const std::size_t cut = text.find('\n');
  const std::string_view signature = cut == std::string_view::npos ? std::string_view() : text.substr(0, cut);
  const std::string_view reply = cut == std::string_view::npos ? text : text.substr(cut + 1);
  const std::string plain = ai::hint_reply_text(reply, signature);
  (void)ai::hint_local_signal(plain);
  (void)ai::drop_link_words(plain);
  return 0;
}
