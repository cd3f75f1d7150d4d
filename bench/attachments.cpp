// Attachments: attachment_open of a 25 MiB attachment downloaded from a throwaway Dovecot on
// 127.0.0.1 (the cache emptied before each run, so every iteration downloads, decodes, writes
// and opens; the peak memory of one open is measured in a child process), and the cache
// pruning over 10,000 cached files, under and just over the 200 MiB limit.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "attachments/cache.h"
#include "attachments/commands.h"
#include "imap/imap_settings.h"
#include "lib/base64.h"
#include "lib/shell.h"
#include "platform/credential_store.h"
#include "profiles/profiles.h"
#include "support/dovecot.h"
#include "support/temp_dir.h"
#include "sync/sync_fixture.cpp"  // NOLINT(bugprone-suspicious-include): the tests' profile database

namespace {

namespace fs = std::filesystem;
using namespace torvelle;

// Opens nothing: the benchmark measures everything up to the opener.
class QuietShell final : public Shell {
 public:
  void emit(std::string_view, const Json&) override {}
  void emit_to(std::string_view, std::string_view, const Json&) override {}
  void run_on_main(std::function<void()> fn) override { fn(); }
  void exit_now(int) override {}
  void show_main() override {}
  Status open_path(const std::string&) override { return {}; }
};

std::string big_message(std::size_t bytes) {
  std::string data(bytes, '\0');
  std::uint32_t x = 1;
  for (auto& c : data) {
    x = x * 1664525u + 1013904223u;
    c = static_cast<char>(x >> 24);
  }
  std::string b64 = base64_encode(data), out;
  out.reserve(b64.size() * 78 / 76 + 1024);
  out += "From: a@example.org\r\nTo: b@example.com\r\nSubject: big\r\nMIME-Version: 1.0\r\n"
         "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\nx\r\n"
         "--b\r\nContent-Type: application/pdf; name=\"big.pdf\"\r\nContent-Transfer-Encoding: base64\r\n\r\n";
  for (std::size_t i = 0; i < b64.size(); i += 76) out.append(b64, i, 76).append("\r\n");
  out += "--b--\r\n";
  return out;
}

long rss_kib() {
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

void BM_AttachmentOpen25MiB(benchmark::State& state) {
  test::DovecotServer server;
  {
    auto uids = server.append_messages("INBOX", {big_message(25 * 1024 * 1024)});
    if (!uids.ok()) {
      state.SkipWithError("append failed");
      return;
    }
  }
  malloc_trim(0);
  auto previous = platform::set_credential_store(platform::make_memory_credential_store());
  (void)imap::credential_entry("imap-1")->set_password(server.password());
  sync::fixture::SyncDb db;
  db.add_account(1, 120, server.imap_port(), server.user());
  const auto folder = db.add_folder(1, "INBOX");
  const auto id = db.add_message(folder, 1);
  db.exec("UPDATE messages SET attachments = '[{\"name\":\"big.pdf\",\"size\":26214400,\"mime\":\"application/pdf\"}]'");
  test::TempDir data;
  profiles::Registry reg;
  reg.active = "default";
  profiles::Profiles profiles(data.path(), nullptr, reg);
  profiles.locked = false;
  QuietShell shell;
  set_process_shell(&shell);
  const fs::path cache = data / "attachments-cache";

  auto one_open = [&] {
    std::error_code ec;
    fs::remove_all(cache, ec);
    return attachments::attachment_open(db.store(), profiles, id, 0, false, false);
  };
  for (auto _ : state) {
    auto r = one_open();
    if (!r.ok()) {
      state.SkipWithError(error_display(r.error()).c_str());
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * 25 * 1024 * 1024);

  // Peak memory of one open: a child does it, its peak less the resident size it started with.
  malloc_trim(0);
  const long before = rss_kib();
  const pid_t child = fork();
  if (child == 0) _exit(one_open().ok() ? 0 : 1);
  int status = 0;
  rusage usage{};
  wait4(child, &status, 0, &usage);
  state.counters["peak_extra_MiB"] = static_cast<double>(usage.ru_maxrss - before) / 1024.0;
  set_process_shell(nullptr);
  platform::set_credential_store(std::move(previous));
}
BENCHMARK(BM_AttachmentOpen25MiB)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// 10,000 files of `size` bytes each (sparse: the pruning reads sizes only) in the cache layout.
void fill_cache(const fs::path& cache, std::size_t count, std::size_t size, std::size_t from = 0) {
  for (std::size_t i = from; i < count; ++i) {
    const fs::path dir = cache / "default" / std::to_string(i / 10) / std::to_string(i % 10);
    fs::create_directories(dir);
    const fs::path file = dir / "file.pdf";
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) {
      [[maybe_unused]] const int rc = ::ftruncate(fd, static_cast<off_t>(size));
      ::close(fd);
    }
  }
}

void BM_CachePrune10000UnderLimit(benchmark::State& state) {
  test::TempDir data;
  const fs::path cache = data / "attachments-cache";
  fill_cache(cache, 10'000, 1024);
  for (auto _ : state) attachments::attachment_cache_prune(cache, {});
  state.SetItemsProcessed(state.iterations() * 10'000);
}
BENCHMARK(BM_CachePrune10000UnderLimit)->Unit(benchmark::kMillisecond);

void BM_CachePrune10000OverLimit(benchmark::State& state) {
  test::TempDir data;
  const fs::path cache = data / "attachments-cache";
  // 10,000 × 21,000 bytes = 210,000,000: a little above the limit, so each run deletes a few.
  for (auto _ : state) {
    state.PauseTiming();
    fill_cache(cache, 10'000, 21'000);
    state.ResumeTiming();
    attachments::attachment_cache_prune(cache, {});
  }
  state.SetItemsProcessed(state.iterations() * 10'000);
}
BENCHMARK(BM_CachePrune10000OverLimit)->Unit(benchmark::kMillisecond);

}  // namespace
