/*
 * Computes the start of each day once and finds an instant's day by binary search, which needs the
 * starts in ascending order.
 */
#include "reports/series.h"

#include <algorithm>

#include "reports/period.h"

namespace torvelle::reports {

DaySeries::DaySeries(std::int64_t first, std::int64_t last) : first_(first) {
  starts_.reserve(static_cast<std::size_t>(last - first + 1));
  for (std::int64_t d = first; d <= last; ++d) starts_.push_back(day_start(d));
}

std::size_t DaySeries::index_of(std::int64_t instant) const {
  // Finds the first start after the instant; the day before it is the answer. An instant equal to
  // a start belongs to that day.
  auto it = std::upper_bound(starts_.begin(), starts_.end(), instant);
  if (it == starts_.begin()) return 0;
  return static_cast<std::size_t>(it - starts_.begin()) - 1;
}

}  // namespace torvelle::reports
