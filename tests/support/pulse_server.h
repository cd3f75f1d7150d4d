// A PulseAudio server of a test's own: a unix socket in the test's directory, off the session
// bus, with a pipe source "testmic" ("Test Mic", 48 kHz stereo s16le) as the default source,
// fed by the test at about real time; and spoken Polish from espeak-ng to feed it.
#pragma once

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

#include "support/process.h"

namespace torvelle::test {

class PulseServer {
 public:
  explicit PulseServer(std::filesystem::path dir) : dir_(std::move(dir)) {}
  ~PulseServer();
  PulseServer(const PulseServer&) = delete;
  PulseServer& operator=(const PulseServer&) = delete;

  // Starts the daemon and sets PULSE_SERVER for this process; false when it did not come up
  // (its log is log()).
  bool start();
  // "unix:<socket>", for PULSE_SERVER in a child's environment.
  const std::string& server() const { return server_; }
  std::filesystem::path log() const { return dir_ / "pulse.log"; }

  // Writes `pcm` (s16le, 48 kHz stereo) to the source at about real time, then silence until
  // stopped; with `repeat`, the speech again after each second of silence.
  void feed(std::string pcm, bool repeat = false);
  // The speech has been written once.
  bool fed() const { return done_; }
  void stop_feeding();

 private:
  std::filesystem::path dir_;
  std::filesystem::path fifo_;
  ServerProcess process_;
  std::string server_;
  std::thread feeder_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> done_{false};
};

// "Dzień dobry, to jest próba dyktowania." spoken by espeak-ng and made 48 kHz stereo s16le by
// sox; empty when either is missing or fails.
std::string spoken_polish();

}  // namespace torvelle::test
