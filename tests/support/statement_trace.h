// The SQL text of every statement a connection starts while a trace lives: for tests that hold
// what a call runs against a property (its plans, its independence of the query's words).
#pragma once

#include <sqlite3.h>

#include <string>
#include <vector>

#include "store/sqlite.h"

namespace torvelle::test {

class StatementTrace {
 public:
  explicit StatementTrace(store::Connection& conn) : db_(conn.raw()) {
    sqlite3_trace_v2(
        db_, SQLITE_TRACE_STMT,
        [](unsigned, void* ctx, void* p, void*) {
          if (const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(p))) {
            static_cast<std::vector<std::string>*>(ctx)->emplace_back(sql);
          }
          return 0;
        },
        &statements_);
  }
  ~StatementTrace() { stop(); }
  StatementTrace(const StatementTrace&) = delete;
  StatementTrace& operator=(const StatementTrace&) = delete;

  void stop() {
    if (db_ != nullptr) sqlite3_trace_v2(db_, 0, nullptr, nullptr);
    db_ = nullptr;
  }
  const std::vector<std::string>& statements() const { return statements_; }
  // Forgets what was traced so far (a long-running trace, such as a fuzz target's).
  void clear() { statements_.clear(); }

 private:
  sqlite3* db_;
  std::vector<std::string> statements_;
};

}  // namespace torvelle::test
