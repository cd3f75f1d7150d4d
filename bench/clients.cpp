// The client register under load: the domain lookup intake asks for every message, recipient
// suggestions per keystroke, one large company's detail and overview, and the company list.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "clients/clients.h"
#include "store/store.h"
#include "support/temp_dir.h"

namespace {

using namespace torvelle;

store::Connection fresh_db(const std::filesystem::path& path) {
  auto c = store::open_store(path);
  if (!c.ok()) std::abort();
  return std::move(c).value();
}

void companies_fill(store::Connection& conn, int n) {
  (void)conn.exec("BEGIN");
  auto st = conn.prepare("INSERT INTO companies (name, domains, created_at, updated_at) VALUES (?1, ?2, 0, 0)");
  for (int i = 0; i < n; ++i) {
    const std::string k = std::to_string(i);
    st->bind_all("Firma " + k, "[\"firma" + k + ".pl\",\"@Firma" + k + ".COM\",\" grupa" + k + ".eu\"]");
    (void)st->run();
  }
  (void)conn.exec("COMMIT");
}

void BM_CompanyForAddress(benchmark::State& state) {
  torvelle::test::TempDir dir("bench-clients");
  auto conn = fresh_db(dir / "p.db");
  companies_fill(conn, 2000);
  const std::string wanted[] = {"firma1999.com", "firma1000.pl", "nobody.pl", "gmail.com"};
  const std::string& d = wanted[state.range(0)];
  for (auto _ : state) benchmark::DoNotOptimize(clients::company_for_address(conn, d));
}
BENCHMARK(BM_CompanyForAddress)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMicrosecond);

}  // namespace
