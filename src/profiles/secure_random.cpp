/*
 * Fills the whole span from the kernel, asking again for the remainder after a short read or a
 * signal. On an error the span may be partly filled, so its content must not be used.
 */
#include "profiles/secure_random.h"

#include <sys/random.h>

#include <cerrno>

namespace torvelle::profiles {

Status secure_random(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    ssize_t n = getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return AppError::io_errno(errno, "getrandom");
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace torvelle::profiles
