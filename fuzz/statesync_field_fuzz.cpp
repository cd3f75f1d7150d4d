// Any bytes as one incoming state-sync field: the first byte picks a kind and field name (those
// the checks know, and a few they do not), the rest is read as JSON (or, when it is none, taken as
// a string). The check answers without crashing, the canonical form written as text never throws,
// and the normalised value normalised again is the same value.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>

#include "statesync/field_check.h"
#include "statesync/records.h"

namespace {

using namespace torvelle;

constexpr std::array<std::pair<std::string_view, std::string_view>, 40> kFields = {{
    {"t", "status"},  {"t", "priority"}, {"t", "client"},   {"t", "merged"},  {"t", "folders"},
    {"t", "tpl"},     {"t", "ext"},      {"t", "summary"},  {"t", "due"},     {"t", "del"},
    {"n", "ticket"},  {"n", "text"},     {"n", "at"},       {"c", "ext"},     {"c", "prio"},
    {"c", "name"},    {"co", "domains"}, {"co", "sla"},     {"co", "ext"},    {"co", "website"},
    {"r", "cats"},    {"r", "pattern"},  {"r", "sources"},  {"r", "move"},    {"r", "field"},
    {"sa", "cfg"},    {"tr", "name"},    {"tr", "conds"},   {"tr", "acts"},   {"tr", "pos"},
    {"kp", "title"},  {"ka", "body"},    {"rp", "name"},    {"ra", "body"},   {"rp", "shortcut"},
    {"fa", "text"},   {"ms", "until"},   {"zz", "name"},    {"t", "Status"},  {"tr", "del"},
}};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const auto& [kind, field] = kFields[data[0] % kFields.size()];
  const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  Json value = Json::parse(rest.begin(), rest.end(), nullptr, false);
  if (value.is_discarded()) value = std::string(rest);
  (void)statesync::sync_field_check(kind, field, value);
  const Json once = statesync::sync_value_normalize(kind, field, value);
  const Json twice = statesync::sync_value_normalize(kind, field, once);
  const std::string a = statesync::sync_json_text(once);
  const std::string b = statesync::sync_json_text(twice);
  if (a != b) {
    std::fprintf(stderr, "not idempotent: %s -> %s\n", a.c_str(), b.c_str());
    std::abort();
  }
  return 0;
}
