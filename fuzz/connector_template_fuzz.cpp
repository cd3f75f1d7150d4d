// Body templates on arbitrary input: a render that succeeds parses as JSON, and filling every
// placeholder with one fixed word instead gives a value of the same shape (the values can never
// open or close strings, members or arrays of the template).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "connectors/template/template.h"
#include "lib/unicode.h"

namespace {

// The token sequence of a JSON text with the texts of keys and scalars left out: a placeholder
// may fill a key or a string, or stand as a string or (the numeric ones) a number, but never add
// or remove a token. Read as events, so keys that a substitution makes equal are still counted
// apart.
struct Shape : nlohmann::json_sax<nlohmann::json> {
  std::string s;
  bool null() override { return s += 'o', true; }
  bool boolean(bool) override { return s += 'o', true; }
  bool number_integer(number_integer_t) override { return s += 'v', true; }
  bool number_unsigned(number_unsigned_t) override { return s += 'v', true; }
  bool number_float(number_float_t, const string_t&) override { return s += 'v', true; }
  bool string(string_t&) override { return s += 'v', true; }
  bool binary(binary_t&) override { return s += 'b', true; }
  bool start_object(std::size_t) override { return s += '{', true; }
  bool key(string_t&) override { return s += 'k', true; }
  bool end_object() override { return s += '}', true; }
  bool start_array(std::size_t) override { return s += '[', true; }
  bool end_array() override { return s += ']', true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }
};

std::string shape(const std::string& text) {
  Shape sh;
  if (!nlohmann::json::sax_parse(text, &sh)) return "!";
  return sh.s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace torvelle::connectors;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // The first line is a value for every placeholder, the rest the template.
  const auto nl = input.find('\n');
  if (nl == std::string_view::npos) return 0;
  const std::string value(input.substr(0, nl));
  const std::string_view tpl = input.substr(nl + 1);
  TaskPayload hostile, plain;
  for (auto& v : hostile.values) v = value;
  for (auto& v : plain.values) v = "word";
  auto a = template_render(tpl, hostile, TemplateMode::Body);
  auto b = template_render(tpl, plain, TemplateMode::Body);
  // A blank body (only Unicode white space, a vertical tab included) is sent as no body at all.
  if (a.ok() && !nlohmann::json::accept(*a) && !torvelle::unicode::trim(*a).empty()) std::abort();
  if (a.ok() && b.ok() && nlohmann::json::accept(*a) && nlohmann::json::accept(*b) && shape(*a) != shape(*b))
    std::abort();
  (void)template_check(tpl);
  (void)template_render(tpl, hostile, TemplateMode::Address);
  return 0;
}
