// Shared helpers of the AI tests: golden files and a request like the features send.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

#include "ai/provider/provider.h"

namespace torvelle::ai::testutil {

inline std::string golden_path(const std::string& name) { return std::string(TORVELLE_TEST_DATA) + "/ai/" + name; }

inline std::string read_golden(const std::string& name) {
  std::ifstream in(golden_path(name), std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Writes the file when TORVELLE_UPDATE_GOLDENS is set, so a deliberate change is one run away.
inline void maybe_update_golden(const std::string& name, const std::string& content) {
  if (!std::getenv("TORVELLE_UPDATE_GOLDENS")) return;
  std::ofstream out(golden_path(name), std::ios::binary);
  out << content;
}

inline AiRequest sample_request() {
  AiRequest r;
  r.system = "Jesteś asystentem.";
  r.user = "Oceń wiadomość: \"Zażółć\"";
  r.schema = nlohmann::json::parse(
      R"({"type":"object","properties":{"priority":{"type":"string"},"ok":{"type":"boolean"}},"required":["ok"]})");
  r.effort = "low";
  r.max_tokens = 1000;
  return r;
}

}  // namespace torvelle::ai::testutil
