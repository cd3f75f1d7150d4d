// The local days of a date range with the instant each begins, for crediting instants to days:
// an instant belongs to the last day whose start is not later than it (the first day when none
// is), found by bisection. Days of a clock change are 23 or 25 hours long. Pure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace torvelle::reports {

class DaySeries {
 public:
  // Days first..last, both included (first <= last).
  DaySeries(std::int64_t first, std::int64_t last);
  std::size_t size() const { return starts_.size(); }
  std::int64_t day(std::size_t i) const { return first_ + static_cast<std::int64_t>(i); }
  std::int64_t start(std::size_t i) const { return starts_[i]; }
  std::size_t index_of(std::int64_t instant) const;

 private:
  std::int64_t first_;
  std::vector<std::int64_t> starts_;
};

}  // namespace torvelle::reports
