// Parsing a 200 MB UID FETCH answer from memory with the IMAP response reader.
// The answer is generated while it is read (one message body kept once, the per-message lines
// made on the fly), so the peak resident set shows what the reader itself holds. The "drop"
// runs hand each body to the consumer and forget it, as a streaming consumer would; the "keep"
// run holds every body, as a whole-answer fetch does, and shows that nothing is held twice.
// The "fetch_bodies" runs go the whole road of imap_fetch_bodies on a session over the same
// generated answer: every body converted to a (UID, bytes) pair and all of them returned, as the
// body loaders get them.
// Benchmarks run from small to large bodies, so each peak_rss_mb is the peak up to that run (run
// one benchmark per process with --benchmark_filter for a figure of its own); the generator's own
// copy of one body (source_mb) is part of it.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "imap/imap_fetch.h"
#include "imap/imap_response.h"
#include "imap/imap_session.h"

namespace {

using torvelle::Result;
using torvelle::Status;
using torvelle::imap::ImapReader;
using torvelle::imap::ImapResponse;
using torvelle::imap::ImapStream;

constexpr std::size_t kAnswerBytes = 200u * 1024 * 1024;

std::string make_body(std::size_t size) {
  std::string body;
  body.reserve(size);
  const std::string line = "Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor.\r\n";
  while (body.size() < size) body.append(line, 0, std::min(line.size(), size - body.size()));
  return body;
}

// "* n FETCH (UID u FLAGS (\Seen) BODY[] {size}" CRLF body ")" CRLF, n times, then the completion.
class FetchAnswer final : public ImapStream {
 public:
  FetchAnswer(std::size_t body_size, std::size_t messages) : body_(make_body(body_size)), messages_(messages) {
    start_message();
  }

  Result<std::size_t> read_some(char* buf, std::size_t n) override {
    std::size_t out = 0;
    while (out < n && part_ != Part::End) {
      std::string_view seg = part_ == Part::Body ? std::string_view(body_) : std::string_view(text_);
      std::size_t take = std::min(n - out, seg.size() - pos_);
      std::memcpy(buf + out, seg.data() + pos_, take);
      out += take;
      pos_ += take;
      if (pos_ == seg.size()) advance();
    }
    return out;
  }
  Status write_all(std::string_view) override { return {}; }

 private:
  enum class Part { Header, Body, Tail, Completion, End };

  void start_message() {
    pos_ = 0;
    if (sent_ < messages_) {
      part_ = Part::Header;
      text_ = "* " + std::to_string(sent_ + 1) + " FETCH (UID " + std::to_string(1000 + sent_) +
              " FLAGS (\\Seen) BODY[] {" + std::to_string(body_.size()) + "}\r\n";
    } else {
      part_ = Part::Completion;
      text_ = "A0001 OK done\r\n";
    }
  }
  void advance() {
    pos_ = 0;
    switch (part_) {
      case Part::Header: part_ = Part::Body; break;
      case Part::Body:
        part_ = Part::Tail;
        text_ = ")\r\n";
        break;
      case Part::Tail:
        ++sent_;
        start_message();
        break;
      default: part_ = Part::End;
    }
  }

  std::string body_;
  std::size_t messages_;
  std::size_t sent_ = 0;
  std::string text_;
  Part part_ = Part::Header;
  std::size_t pos_ = 0;
};

double peak_rss_mb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB on Linux
}

void parse_answer(benchmark::State& state, bool keep) {
  const auto body_size = static_cast<std::size_t>(state.range(0));
  const std::size_t messages = kAnswerBytes / body_size;
  std::size_t wire = 0;
  for (auto _ : state) {
    FetchAnswer stream(body_size, messages);
    ImapReader reader(stream);
    std::vector<std::string> kept;
    std::size_t bodies = 0;
    for (;;) {
      auto r = reader.read_response();
      if (!r.ok()) {
        state.SkipWithError(r.error().text().c_str());
        return;
      }
      wire += r->bytes;
      if (r->is_tagged()) break;
      std::string body = std::move(r->data[2].list[5].text);
      benchmark::DoNotOptimize(body.data());
      ++bodies;
      if (keep) kept.push_back(std::move(body));
    }
    if (bodies != messages) state.SkipWithError("wrong number of messages");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(wire));
  state.counters["messages"] = static_cast<double>(messages);
  state.counters["peak_rss_mb"] = peak_rss_mb();
  state.counters["source_mb"] = static_cast<double>(body_size) / (1024.0 * 1024.0);
}

void BM_ImapFetchBodies(benchmark::State& state) {
  const auto body_size = static_cast<std::size_t>(state.range(0));
  const std::size_t messages = kAnswerBytes / body_size;
  std::vector<std::uint32_t> uids;
  for (std::size_t i = 0; i < messages; ++i) uids.push_back(static_cast<std::uint32_t>(1000 + i));
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto client = std::make_unique<torvelle::imap::ImapClient>(std::make_unique<FetchAnswer>(body_size, messages));
    torvelle::imap::ImapSession session(std::move(client), 1);
    auto bodies = torvelle::imap::imap_fetch_bodies(session, uids);
    if (!bodies.ok()) {
      state.SkipWithError(bodies.error().text().c_str());
      return;
    }
    if (bodies->size() != messages) state.SkipWithError("wrong number of messages");
    for (const auto& [uid, body] : *bodies) bytes += body.size();
    benchmark::DoNotOptimize(bodies->data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  state.counters["messages"] = static_cast<double>(messages);
  state.counters["peak_rss_mb"] = peak_rss_mb();
  state.counters["source_mb"] = static_cast<double>(body_size) / (1024.0 * 1024.0);
}

void BM_ImapParseFetchDrop(benchmark::State& state) { parse_answer(state, false); }
void BM_ImapParseFetchKeep(benchmark::State& state) { parse_answer(state, true); }

}  // namespace

BENCHMARK(BM_ImapParseFetchDrop)->Arg(2 << 10)->Arg(64 << 10)->Arg(1 << 20)->Arg(50 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImapParseFetchKeep)->Arg(64 << 10)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ImapFetchBodies)->Arg(2 << 10)->Arg(64 << 10)->Unit(benchmark::kMillisecond)->Iterations(1);
