// The index task's merging, as the program runs it beside a sync, for the benchmarks that sync:
// every 100 ms after the commits asked (kMergeRequestDelay), merge steps of their own short holds
// until none finds work. Without it nothing merges the segments each commit adds, and the writes
// themselves end up merging whole levels of 16 segments inside their holds, which the program
// never leaves to them. The environment variable named by the caller set to "0" leaves it out.
#pragma once

#include <cstdlib>
#include <stop_token>
#include <string_view>
#include <thread>

#include "runtime/clock.h"
#include "search/mail_index.h"
#include "store/store.h"

namespace torvelle::bench {

class IndexMerging {
 public:
  IndexMerging(store::Store& st, const char* off_switch) {
    if (const char* v = std::getenv(off_switch); v && std::string_view(v) == "0") return;
    thread_ = std::jthread([&st](std::stop_token stop) {
      while (runtime::sleep_for(search::kMergeRequestDelay, stop)) search::search_index_merge_run(st, stop);
    });
  }

 private:
  std::jthread thread_;
};

}  // namespace torvelle::bench
