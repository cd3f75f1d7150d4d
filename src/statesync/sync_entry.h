// One entry of a sync folder as the state-sync system carries it: the writer's device and running
// number, and the records, each one object's shared fields with their stamps. The reader also
// notes the rule records it refused and the categories it found.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/json_fwd.h"

namespace torvelle::statesync {

inline constexpr std::uint32_t kSyncFormat = 1;

struct WireField {
  Json v;
  std::int64_t ts = 0;
  std::string d;
};

struct SyncRecord {
  std::string kind;
  std::string key;
  std::vector<std::string> refs;
  std::map<std::string, WireField> fields;
};

struct SyncEntry {
  std::uint32_t v = kSyncFormat;
  std::string type;
  std::string device;
  std::int64_t seq = 0;
  std::int64_t created = 0;
  std::vector<SyncRecord> records;
  std::vector<std::pair<std::string, std::vector<std::string>>> rejected;
  std::uint8_t categories = 0;
};

}  // namespace torvelle::statesync
