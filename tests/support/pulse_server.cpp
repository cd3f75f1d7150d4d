/*
 * Runs a private PulseAudio daemon as a child process and plays raw samples into its microphone
 * through a named pipe. start() launches the daemon and polls it until it answers, and feed() then
 * writes to the pipe from a thread of its own. That thread shares two atomic flags with the
 * caller: stop_ asks it to end, done_ reports that the speech is through. feed() belongs after a
 * successful start(), since start() sets the pipe's path.
 */
#include "support/pulse_server.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string_view>

namespace torvelle::test {

using namespace std::chrono_literals;

PulseServer::~PulseServer() {
  stop_feeding();
  // server_ is set only when start() succeeds, so a failed start leaves the caller's own
  // PULSE_SERVER alone.
  if (!server_.empty()) unsetenv("PULSE_SERVER");
  process_.stop();
}

bool PulseServer::start() {
  const std::string sock = (dir_ / "sock").string();
  fifo_ = dir_ / "mic";
  auto p = ServerProcess::start(
      {"/usr/bin/pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disable-shm=yes",
       "--log-target=stderr", "-L", "module-native-protocol-unix socket=" + sock + " auth-anonymous=1", "-L",
       "module-pipe-source source_name=testmic file=" + fifo_.string() +
           " format=s16le rate=48000 channels=2 source_properties='device.description=\"Test Mic\"'",
       "-L", "module-null-sink sink_name=out"},
      // Off the session bus: daemons of tests running side by side would contend for its one
      // PulseAudio name, and the loser exits.
      {{"HOME", dir_.string()},
       {"XDG_RUNTIME_DIR", dir_.string()},
       {"PULSE_RUNTIME_PATH", (dir_ / "rt").string()},
       {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir_ / "no-bus").string()}},
      log());
  if (!p.ok()) return false;
  process_ = std::move(p).value();
  const std::string server = "unix:" + sock;
  // Passed to pactl explicitly, because this process's own PULSE_SERVER is set only after the
  // daemon has answered.
  const EnvVars env{{"PULSE_SERVER", server}};
  // A loaded machine can take many seconds to bring the daemon up.
  for (auto end = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < end;) {
    // A daemon that exited ends the wait at once instead of using up the 60 seconds.
    if (!process_.running()) return false;
    // Doubles as the readiness probe: pactl fails until the daemon accepts connections on the
    // socket.
    auto r = run_command({"/usr/bin/pactl", "set-default-source", "testmic"}, {}, env, 10s);
    if (r.ok() && r.value().exit_code == 0) {
      server_ = server;
      setenv("PULSE_SERVER", server_.c_str(), 1);
      return true;
    }
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

void PulseServer::feed(std::string pcm, bool repeat) {
  // The old thread must be joined before the flags are reset, or it could miss the stop; assigning
  // to a joinable std::thread would also end the program.
  stop_feeding();
  done_ = false;
  stop_ = false;
  feeder_ = std::thread([this, repeat, pcm = std::move(pcm)] {
    // Never blocks: a source that stops reading must not keep the test from ending.
    const int fd = ::open(fifo_.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd < 0) return;
    // 48 frames per ms * 2 channels * 2 bytes * 20 ms = 3840 bytes; fifty such chunks, 192000
    // bytes, make the second of silence.
    constexpr std::size_t kChunk = 48 * 2 * 2 * 20;  // 20 ms
    constexpr std::size_t kPause = kChunk * 50;      // 1 s
    const std::string silence(kChunk, '\0');
    std::size_t at = 0;
    while (!stop_) {
      const bool speaking = at < pcm.size();
      const std::string_view chunk = speaking ? std::string_view(pcm).substr(at, kChunk) : std::string_view(silence);
      // On EAGAIN the pipe is full: the chunk is dropped and `at` still advances, so the pace
      // stays near real time.
      if (::write(fd, chunk.data(), chunk.size()) < 0 && errno != EAGAIN) break;
      at += chunk.size();
      if (!speaking) {
        // Set with the first silent chunk after the speech, and left set through later repeats.
        done_ = true;
        if (repeat && at >= pcm.size() + kPause) at = 0;
      }
      std::this_thread::sleep_for(20ms);
    }
    ::close(fd);
  });
}

void PulseServer::stop_feeding() {
  stop_ = true;
  if (feeder_.joinable()) feeder_.join();
}

std::string spoken_polish() {
  auto wav = run_command({"/usr/bin/espeak-ng", "-v", "pl", "--stdout", "Dzień dobry, to jest próba dyktowania."});
  if (!wav.ok() || wav.value().exit_code != 0) return {};
  // The output format matches the pipe source's, so feed() can write these bytes unchanged.
  auto raw = run_command(
      {"/usr/bin/sox", "-t", "wav", "-", "-t", "raw", "-r", "48000", "-c", "2", "-b", "16", "-e", "signed-integer", "-"},
      wav.value().out);
  if (!raw.ok() || raw.value().exit_code != 0) return {};
  return raw.value().out;
}

}  // namespace torvelle::test
