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

namespace {

std::string shape(const nlohmann::json& v) {
  if (v.is_object()) {
    std::string s = "{";
    for (auto it = v.begin(); it != v.end(); ++it) s += it.key() + ":" + shape(it.value()) + ",";
    return s + "}";
  }
  if (v.is_array()) {
    std::string s = "[";
    for (const auto& e : v) s += shape(e) + ",";
    return s + "]";
  }
  return v.is_string() ? "s" : v.is_number() ? "n" : "o";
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
  if (a.ok() && !nlohmann::json::accept(*a)) {
    bool blank = true;
    for (char c : *a) blank = blank && (c == ' ' || c == '\t' || c == '\n' || c == '\r');
    if (!blank) std::abort();
  }
  if (a.ok() && b.ok() && nlohmann::json::accept(*a) && nlohmann::json::accept(*b)) {
    const auto ja = nlohmann::json::parse(*a, nullptr, false);
    const auto jb = nlohmann::json::parse(*b, nullptr, false);
    if (!ja.is_discarded() && !jb.is_discarded() && shape(ja) != shape(jb)) std::abort();
  }
  (void)template_check(tpl);
  (void)template_render(tpl, hostile, TemplateMode::Address);
  return 0;
}
