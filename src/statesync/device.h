// This computer as state sync knows it: the device id stamped on every value it makes, the name
// other computers show for it, and the hybrid clock that dates the values. All three live in the
// profile's settings; the calls run on a connection the caller holds under the Store lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lib/error.h"
#include "store/sqlite.h"

namespace torvelle::statesync {

// 1 to 64 ASCII letters, digits and "-".
bool device_id_valid(std::string_view id);
// "statesync.device", made (16 hexadecimal digits) and stored when missing or unusable.
Result<std::string> statesync_device_id(store::Connection& conn);
// n bytes of the system's secure random source as 2n lower-case hexadecimal digits.
std::string random_hex(std::size_t n);

// The decimal text of "statesync.hlc"; anything else (spaces, a lone sign, out of range) is 0.
std::int64_t hlc_parse(std::string_view text);
Result<std::int64_t> statesync_hlc_get(store::Connection& conn);
Status statesync_hlc_set(store::Connection& conn, std::int64_t value);

// "statesync.name" as stored when it holds more than white space, else the computer's name.
// A failed read of the setting falls back to the computer's name too.
std::optional<std::string> statesync_device_name(store::Connection& conn);
// COMPUTERNAME when set and not blank, else the host name; read once per process.
const std::optional<std::string>& computer_name();

}  // namespace torvelle::statesync
