// Fetching the headers of 20,000 messages from a throwaway Dovecot, as a folder sync does on a
// large folder: one UID FETCH for every message with flags, date, size and, in the "structure"
// runs, BODYSTRUCTURE and the header block. Reports messages per second and memory: the peak
// resident set during the fetch (reset before each run), what the process held before it, and
// the bytes of the results themselves, all of the first run (later runs reuse memory that malloc
// kept from the one before). Answers are converted while they arrive, so the peak should exceed
// the baseline by about the results, not by the raw answer as well.
// The fixture (Dovecot start and bulk load) is built once, before the first run.
#include <benchmark/benchmark.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "imap/imap_fetch.h"
#include "imap/imap_session.h"
#include "support/dovecot.h"

namespace {

using namespace torvelle;

constexpr std::size_t kMessages = 20000;
constexpr std::size_t kBatch = 1000;
const std::string kFolder = "Bench";

// A message as a help desk receives it: relay headers, a multipart body with an attachment.
std::string make_message(std::size_t i) {
  std::string n = std::to_string(i);
  std::string m;
  m += "Return-Path: <client" + n + "@example.com>\r\n";
  for (int hop = 0; hop < 3; ++hop)
    m += "Received: from mx" + std::to_string(hop) + ".example.net (mx" + std::to_string(hop) +
         ".example.net [192.0.2." + std::to_string(hop + 1) + "])\r\n\tby mail.example.com with ESMTPS id " + n +
         "\r\n\tfor <help@example.com>; Mon, 01 Jan 2024 10:00:00 +0100\r\n";
  m += "DKIM-Signature: v=1; a=rsa-sha256; d=example.com; s=sel; h=from:to:subject:date;\r\n"
       "\tbh=47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=;\r\n"
       "\tb=dGhpcyBpcyBub3QgYSByZWFsIHNpZ25hdHVyZSBidXQgaXQgaGFzIGEgcmVhbGlzdGljIGxlbmd0aA==\r\n";
  m += "From: =?UTF-8?Q?Klient_" + n + "?= <client" + n + "@example.com>\r\n";
  m += "To: Pomoc <help@example.com>\r\n";
  m += "Subject: =?UTF-8?Q?Zg=C5=82oszenie_nr_" + n + "?=\r\n";
  m += "Date: Mon, 01 Jan 2024 10:00:00 +0100\r\n";
  m += "Message-ID: <msg" + n + "@example.com>\r\n";
  m += "MIME-Version: 1.0\r\n";
  m += "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n";
  m += "--b\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nDzień dobry, proszę o pomoc w sprawie " + n +
       ".\r\n--b\r\nContent-Type: application/pdf; name=\"skan.pdf\"\r\nContent-Disposition: attachment; "
       "filename=\"skan.pdf\"\r\nContent-Transfer-Encoding: base64\r\n\r\nJVBERi0xLjQK\r\n--b--\r\n";
  return m;
}

test::DovecotServer& fixture() {
  static std::unique_ptr<test::DovecotServer> server = [] {
    test::DovecotOptions options;
    options.quota = false;
    auto s = std::make_unique<test::DovecotServer>(options);
    if (!s->create_mailbox(kFolder)) throw std::runtime_error("cannot create the folder");
    for (std::size_t start = 0; start < kMessages; start += kBatch) {
      std::vector<std::string> batch;
      for (std::size_t i = start; i < start + kBatch && i < kMessages; ++i) batch.push_back(make_message(i));
      auto uids = s->append_messages(kFolder, batch, "(\\Seen)");
      if (!uids) throw std::runtime_error(error_display(uids.error()));
    }
    return s;
  }();
  return *server;
}

// VmHWM, the peak resident set since the last reset, and VmRSS, in MiB.
double status_mib(const char* key) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(key, 0) == 0) return std::stod(line.substr(std::string(key).size())) / 1024.0;
  return 0;
}
void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

imap::ImapSession open_folder(const test::DovecotServer& server) {
  auto s = imap::imap_connect(imap::ImapSettings{"127.0.0.1", server.imap_port(), "none", server.user()},
                              server.password(), 1);
  if (!s) throw std::runtime_error(error_display(s.error()));
  if (auto ex = imap::imap_examine(*s, kFolder); !ex) throw std::runtime_error(error_display(ex.error()));
  return std::move(s).value();
}

void BM_FetchHeaders(benchmark::State& state) {
  const bool with_structure = state.range(0) != 0;
  test::DovecotServer& server = fixture();
  imap::ImapSession session = open_folder(server);
  auto uids = imap::imap_fetch_uids(session, "1:*");
  if (!uids || uids->size() != kMessages) {
    state.SkipWithError("the folder does not hold the expected messages");
    return;
  }
  double baseline = 0, peak = 0, held = 0;
  bool first = true;
  for (auto _ : state) {
    state.PauseTiming();
    if (first) {
      reset_peak_rss();
      baseline = status_mib("VmRSS:");
    }
    state.ResumeTiming();
    auto r = imap::imap_fetch_headers(session, *uids, with_structure);
    state.PauseTiming();
    if (first) peak = status_mib("VmHWM:");
    first = false;
    if (!r || r->size() != kMessages) {
      state.SkipWithError("fetch failed");
      return;
    }
    std::size_t bytes = 0;
    for (const auto& m : *r) bytes += sizeof m + m.header.capacity() + m.parts.size() * sizeof(imap::BodyPart);
    held = static_cast<double>(bytes) / (1024.0 * 1024.0);
    benchmark::DoNotOptimize(r);
    state.ResumeTiming();
  }
  state.counters["messages_per_s"] =
      benchmark::Counter(static_cast<double>(kMessages), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["baseline_rss_mb"] = baseline;
  state.counters["peak_rss_mb"] = peak;
  state.counters["results_mb"] = held;
  (void)imap::imap_logout(session);
}

BENCHMARK(BM_FetchHeaders)
    ->ArgName("structure")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

}  // namespace
