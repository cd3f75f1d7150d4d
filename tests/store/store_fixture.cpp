/*
 * Helpers record a failure through gtest and return, so the calling test runs on with an empty
 * connection or a partial dump; schema_dump relies on normalise_sql to even out the SQL's layout.
 */
#include "store_fixture.h"

#include <gtest/gtest.h>

#include <cctype>

#include "store/migrations.h"
#include "store/store.h"

namespace torvelle::store::test {

Connection open_at_version(const std::filesystem::path& path, std::uint32_t version) {
  auto conn = open_store_with_scripts(path, migration_scripts().first(version));
  if (!conn.ok()) {
    ADD_FAILURE() << error_debug(conn.error());
    return {};
  }
  return std::move(conn).value();
}

std::string normalise_sql(std::string_view sql) {
  std::string out;
  bool space = false;
  for (char c : sql) {
    if (std::isspace(static_cast<unsigned char>(c))) {
      space = true;
      continue;
    }
    // A pending space is written only before a further visible character, so " a \n b ; " gives "a
    // b ;" here and "a b" after the trim below. Quoted text is collapsed too.
    if (space && !out.empty()) out += ' ';
    space = false;
    out += c;
  }
  while (!out.empty() && (out.back() == ';' || out.back() == ' ')) out.pop_back();
  return out;
}

std::string schema_dump(Connection& conn) {
  // SQLite stores NULL as the sql of automatic indexes, hence coalesce; the ordering makes the
  // dump independent of creation order.
  auto st = conn.prepare("SELECT type, name, tbl_name, coalesce(sql, '') FROM sqlite_schema ORDER BY type, name");
  EXPECT_TRUE(st.ok());
  if (!st.ok()) return {};
  std::string out;
  while (true) {
    auto row = st->step();
    EXPECT_TRUE(row.ok());
    if (!row.ok() || !*row) break;
    out += std::string(st->column_text(0)) + " " + std::string(st->column_text(1)) + " on " +
           std::string(st->column_text(2)) + ": " + normalise_sql(st->column_text(3)) + "\n";
  }
  return out;
}

void must_exec(Connection& conn, std::string_view sql) {
  Status st = conn.exec(sql);
  ASSERT_TRUE(st.ok()) << sql << "\n" << error_debug(st.error());
}

}  // namespace torvelle::store::test
