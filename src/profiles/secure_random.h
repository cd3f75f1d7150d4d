// Bytes from the kernel's cryptographic random source (getrandom), for password salts and
// profile ids. Thread-safe.
#pragma once

#include <cstdint>
#include <span>

#include "lib/error.h"

namespace torvelle::profiles {

Status secure_random(std::span<std::uint8_t> out);

}  // namespace torvelle::profiles
