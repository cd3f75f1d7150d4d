// The outbox: queueing a message with 25 MiB of attachments (the whole limit: the build check
// reads every file and builds the message once, then the files are copied), and the first
// pass after a restart that finds 200 items due, sent one after the other to a local aiosmtpd.
// Peak memory is the process's maximum resident size after the runs.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>

#include "outbox/queue.h"
#include "outbox/worker.h"
#include "store/store.h"
#include "support/smtp_server.h"
#include "support/temp_dir.h"

namespace torvelle::outbox {
namespace {

namespace fs = std::filesystem;

// Linux gives ru_maxrss in KiB, so 204800 becomes 200 MiB. It is a high-water mark of the whole
// process and does not fall between benchmarks: one that runs later in the same process reports at
// least the peak of those before it.
double peak_rss_mib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

// Members are destroyed in reverse order, so the store goes before the directory that holds its
// database file; keep dir declared first.
struct Profile {
  test::TempDir dir{"torvelle-bench-outbox"};
  store::Store store;
  explicit Profile(std::uint16_t smtp_port) {
    auto conn = store::open_store(dir.path() / "quillmar.db");
    if (!conn) throw std::runtime_error("open_store");
    (void)conn->exec(
        "INSERT INTO accounts (id, name, email, username, imap_host, imap_port, imap_security, "
        "smtp_host, smtp_port, smtp_security, save_sent) VALUES (1, 'Biuro', 'biuro@firma.example', "
        "'u', '127.0.0.1', 1, 'none', '127.0.0.1', " +
        std::to_string(smtp_port) + ", 'none', 0)");
    store::store_put(store, std::move(*conn));
  }
};

SendInput plain_input() {
  SendInput in;
  // Must be the id of the account row that Profile inserts.
  in.account_id = 1;
  in.to = "klient@example.org";
  in.subject = "Oferta";
  in.html = "<p>Dzień dobry,</p><p>w załączeniu oferta.</p>";
  return in;
}

void BM_OutboxQueue25MiB(benchmark::State& state) {
  // The port only fills the account row here, as this benchmark queues messages and does not run
  // the sending pass.
  Profile p(25);
  SendInput in = plain_input();
  const std::size_t half = kAttachmentLimit / 2;
  for (const char* name : {"a.pdf", "b.pdf"}) {
    std::ofstream f(p.dir.path() / name, std::ios::binary);
    std::string chunk(1 << 20, 'x');
    // The last write is shortened so that each file has exactly half the limit: 12.5 MiB takes
    // twelve full chunks and one of 512 KiB.
    for (std::size_t done = 0; done < half; done += chunk.size())
      f.write(chunk.data(), static_cast<std::streamsize>(std::min(chunk.size(), half - done)));
    in.attachments.push_back((p.dir.path() / name).string());
  }
  const fs::path root = p.dir.path() / "outbox" / "default";
  for (auto _ : state) {
    // The send time lies an hour ahead, so the item is scheduled and not yet due.
    auto item = outbox_queue_into(p.store, root, in, now_ms() + 3600000);
    if (!item) {
      state.SkipWithError(error_display(item.error()).c_str());
      return;
    }
    // Cleaning up is kept out of the timing. Without it the rows and the copied attachments would
    // pile up from one iteration to the next.
    state.PauseTiming();
    {
      // The inner block releases the store lock before the item's directory is removed.
      auto guard = store::store_lock(p.store);
      (void)store::execute(guard->conn(), "DELETE FROM outbox");
    }
    outbox_item_dir_remove(root, item->id);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(2 * half));
  state.counters["peak_rss_MiB"] = peak_rss_mib();
}
BENCHMARK(BM_OutboxQueue25MiB)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_OutboxDrain200DueAfterRestart(benchmark::State& state) {
  test::SmtpServer smtp;
  // The server has to exist first, because its port is written into the account that the worker
  // sends through.
  Profile p(smtp.port());
  const fs::path root = p.dir.path() / "outbox" / "default";
  auto input = send_input_to_json(plain_input());
  PasswordLookup passwords = [](std::int64_t) -> Result<std::string> { return std::string("p"); };
  for (auto _ : state) {
    state.PauseTiming();
    {
      auto guard = store::store_lock(p.store);
      // The send times 1000 to 1199 are milliseconds just after the epoch, so every row is long
      // due. The rows are inserted directly, without outbox_queue_into, which keeps the cost of
      // queueing out of the setup.
      for (int i = 0; i < 200; ++i) {
        (void)store::execute(guard->conn(),
                             "INSERT INTO outbox (account_id, kind, send_at, input, status, created_at) "
                             "VALUES (1, 'scheduled', ?1, ?2, 'waiting', 0)",
                             std::int64_t{1000 + i}, *input);
      }
    }
    state.ResumeTiming();
    auto notices = outbox_send_due(p.store, root, passwords, now_ms());
    // The item rate below assumes 200 messages per iteration, so a pass with any other number of
    // notices is reported as an error instead of a misleading rate.
    if (notices.size() != 200) {
      state.SkipWithError("not every item went out");
      return;
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 200);
  state.counters["peak_rss_MiB"] = peak_rss_mib();
}
BENCHMARK(BM_OutboxDrain200DueAfterRestart)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
}  // namespace torvelle::outbox
