// Small pieces the AI agents' mail-rule tools share: category names turned into category ids
// (created when missing), removing names from a list, and the tools' move-target argument.
// mail_category_id_for_name runs on a connection the caller holds under the Store lock; the rest
// is pure.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lib/error.h"
#include "lib/json_fwd.h"

namespace torvelle::store {
class Connection;
}

namespace torvelle::mail {

// The id of the category whose key is the name trimmed and lower-cased, creating the category
// (without a colour) when there is none; the category checks' messages pass through.
Result<std::int64_t> mail_category_id_for_name(store::Connection& conn, std::string_view name);

// `names` in order without every entry equal, lower-cased, to a lower-cased entry of `remove`.
std::vector<std::string> category_names_remove(std::vector<std::string> names, const std::vector<std::string>& remove);

struct MoveTarget {
  enum class Kind : std::uint8_t { NotGiven, Clear, Set };
  Kind kind = Kind::NotGiven;
  std::int64_t folder_id = 0;  // with Set
  bool operator==(const MoveTarget&) const = default;
};

// The key "move_to_folder_id" of a tool's arguments: absent, null, or an integer in the signed
// 64-bit range; anything else fails with "move_to_folder_id must be an integer or null".
Result<MoveTarget> move_target_arg_read(const Json& args);

}  // namespace torvelle::mail
