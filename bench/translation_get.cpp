// ai_translation_get on messages that have only an HTML body (2 KB, 10 KB, 50 KB, 200 KB and
// 1 MB of newsletter-like mail: paragraphs, a table, links, styles and a quoted earlier message)
// with a stored translation that is still current, so the whole command runs: the language
// check, the Store lock, both rows, html_to_text, the quote strip, the fingerprint and the
// compare. Beside it, Debian's html2text (-utf8 -nobs) converts the same bodies from a file in
// the same run; its start-up, measured on an empty file in the same run, is subtracted
// (conversion_p50_ms, conversion_p99_ms). Each reports p50_ms and p99_ms; ours also the processor
// time of the calling thread.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "ai/translate/translate.h"
#include "lib/json.h"
#include "store/sqlite.h"
#include "store/store.h"
#include "support/temp_dir.h"

extern char** environ;

namespace {

using namespace torvelle;
using Clock = std::chrono::steady_clock;

constexpr std::int64_t kSizes[] = {2 << 10, 10 << 10, 50 << 10, 200 << 10, 1 << 20};

// An HTML mail of about `size` bytes: the sections repeat, a quoted earlier message ends it.
std::string html_body(std::size_t size) {
  const std::string head =
      "<html><head><style>p{margin:0 0 8px}td{padding:4px;border:1px solid #ccc}</style></head><body>"
      "<div style=\"font-family:Arial\"><p>Guten Tag Frau Nowak,</p>";
  const std::string section =
      "<p>vielen Dank f&uuml;r Ihre Bestellung. Die Lieferung <b>Nr. 4711</b> wird am Montag verschickt; den "
      "Status finden Sie jederzeit unter <a href=\"https://shop.example/orders/4711\">Ihre Bestellungen</a>.</p>"
      "<table><tr><td>Artikel</td><td>Menge</td><td>Preis</td></tr><tr><td>Toner &quot;XL&quot;</td><td>2</td>"
      "<td>89,90&nbsp;&euro;</td></tr></table><ul><li>R&uuml;ckgabe binnen 30 Tagen</li><li>Versand "
      "kostenlos</li></ul>\n";
  const std::string tail =
      "<p>Mit freundlichen Gr&uuml;&szlig;en<br>Ihr Kundenservice</p></div>"
      "<blockquote type=\"cite\"><p>Am 02.06.2025 schrieb Anna Nowak:</p><p>Wann kommt meine Bestellung?</p>"
      "</blockquote></body></html>";
  std::string out = head;
  while (out.size() + section.size() + tail.size() <= size) out += section;
  out += tail;
  return out;
}

struct Profile {
  test::TempDir dir{"torvelle-bench-translation"};
  store::Store store;
  std::map<std::int64_t, std::int64_t> message_of_size;
  std::map<std::int64_t, std::filesystem::path> file_of_size;
  std::filesystem::path empty_file;

  Profile() {
    auto c = store::open_store(dir.path() / "profile.db");
    if (!c.ok()) std::abort();
    store::store_put(store, std::move(c).value());
    auto g = store::store_lock(store);
    if (!g.ok()) std::abort();
    auto& conn = g->conn();
    Status st = conn.exec(
        "INSERT INTO accounts (id, name, email, username, imap_host, imap_port, imap_security, smtp_host, "
        "smtp_port, smtp_security) VALUES (1, 'Pomoc', 'pomoc@firma.example', 'pomoc', 'h', 993, 'tls', 'h', 465, "
        "'tls');"
        "INSERT INTO folders (id, account_id, path, name, role) VALUES (1, 1, 'INBOX', 'INBOX', 'inbox');");
    if (!st.ok()) std::abort();
    std::int64_t uid = 1;
    for (std::int64_t size : kSizes) {
      const std::string html = html_body(static_cast<std::size_t>(size));
      auto r = store::execute(conn,
                              "INSERT INTO messages (folder_id, uid, threaded, subject, from_name, from_addr, to_addrs, "
                              "date, outgoing, preview, body_text, body_html) VALUES (1, ?1, 1, 'Bestellung', "
                              "'Shop', 'service@shop.example', '', 1748851200, 0, '', '', ?2)",
                              uid++, html);
      if (!r.ok()) std::abort();
      const std::int64_t id = conn.last_insert_rowid();
      auto source = ai::translated_message_load(conn, id);
      if (!source.ok()) std::abort();
      auto t = store::execute(conn,
                              "INSERT INTO message_translations (message_id, lang, source_lang, text, model, "
                              "created_at, source_hash, truncated) VALUES (?1, 'pl', 'de', ?2, 'model-x', "
                              "1748851200, ?3, 0)",
                              id, std::string(source->text.size() / 2, 't'), ai::source_hash(source->text));
      if (!t.ok()) std::abort();
      message_of_size[size] = id;
      const auto file = dir.path() / ("body" + std::to_string(size) + ".html");
      std::ofstream(file, std::ios::binary) << html;
      file_of_size[size] = file;
    }
    empty_file = dir.path() / "empty.html";
    std::ofstream(empty_file, std::ios::binary).flush();
  }
};

Profile& profile() {
  static Profile p;
  return p;
}

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

double thread_cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

double quantile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(q * static_cast<double>(v.size())))];
}

void BM_TranslationGet(benchmark::State& state) {
  Profile& p = profile();
  const std::int64_t id = p.message_of_size.at(state.range(0));
  std::vector<double> ms;
  std::vector<double> cpu;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    const double c0 = thread_cpu_ms();
    auto r = ai::ai_translation_get(p.store, id, "pl");
    cpu.push_back(thread_cpu_ms() - c0);
    ms.push_back(ms_since(t0));
    if (!r.ok() || r->is_null()) {
      state.SkipWithError("the stored translation was not given back");
      return;
    }
    benchmark::DoNotOptimize(r);
  }
  state.counters["p50_ms"] = quantile(ms, 0.50);
  state.counters["p99_ms"] = quantile(ms, 0.99);
  state.counters["cpu_p50_ms"] = quantile(cpu, 0.50);
  state.counters["cpu_p99_ms"] = quantile(cpu, 0.99);
}

// One html2text run on a file, its output to /dev/null; the wall time in milliseconds.
double html2text_ms(const std::filesystem::path& file) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  const std::string path = file.string();
  char* argv[] = {const_cast<char*>("html2text"), const_cast<char*>("-utf8"), const_cast<char*>("-nobs"),
                  const_cast<char*>(path.c_str()), nullptr};
  const auto t0 = Clock::now();
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, "html2text", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return ms_since(t0);
}

void BM_Html2text(benchmark::State& state) {
  Profile& p = profile();
  const auto& file = p.file_of_size.at(state.range(0));
  std::vector<double> ms;
  std::vector<double> empty;
  for (auto _ : state) {
    // Start-up and conversion alternate, so both see the same machine load.
    const double e = html2text_ms(p.empty_file);
    const double m = html2text_ms(file);
    if (e < 0 || m < 0) {
      state.SkipWithError("html2text did not run (apt-get install html2text)");
      return;
    }
    empty.push_back(e);
    ms.push_back(m);
  }
  const double startup = quantile(empty, 0.50);
  state.counters["startup_p50_ms"] = startup;
  state.counters["p50_ms"] = quantile(ms, 0.50);
  state.counters["p99_ms"] = quantile(ms, 0.99);
  state.counters["conversion_p50_ms"] = std::max(0.0, quantile(ms, 0.50) - startup);
  state.counters["conversion_p99_ms"] = std::max(0.0, quantile(ms, 0.99) - startup);
}

void sizes(benchmark::internal::Benchmark* b) {
  for (std::int64_t s : kSizes) b->Arg(s);
}

BENCHMARK(BM_TranslationGet)->Apply(sizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Html2text)->Apply(sizes)->Iterations(60)->Unit(benchmark::kMillisecond);

}  // namespace
