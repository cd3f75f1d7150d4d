#include "attachment_text/extractor.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string_view>

#include "attachment_text/frames.h"
#include "lib/unicode.h"

extern char** environ;

namespace torvelle::attachment_text {

namespace {

constexpr std::string_view kExtractSwitch = "--quillmar-extract-text";
constexpr std::string_view kExtractorName = "torvelle-extract";

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

bool executable_file(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::is_regular_file(p, ec) && ::access(p.c_str(), X_OK) == 0;
}

// Writing to a child that has ended breaks the pipe. SIGPIPE is blocked in the calling thread
// while a batch runs, so the write fails with EPIPE instead of ending the process; a SIGPIPE left
// pending is taken before the old mask returns.
class PipeSignalBlock {
 public:
  PipeSignalBlock() {
    sigemptyset(&pipe_only_);
    sigaddset(&pipe_only_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_only_, &old_);
  }
  ~PipeSignalBlock() {
    const timespec zero{0, 0};
    while (::sigtimedwait(&pipe_only_, nullptr, &zero) == SIGPIPE) {
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  PipeSignalBlock(const PipeSignalBlock&) = delete;
  PipeSignalBlock& operator=(const PipeSignalBlock&) = delete;

 private:
  sigset_t pipe_only_{};
  sigset_t old_{};
};

// One child in batch mode: its process and the parent's ends of its standard input and output,
// both non-blocking so that one poll() loop feeds it, reads it and keeps the time limit.
struct BatchChild {
  pid_t pid = -1;
  int to_child = -1;
  int from_child = -1;
};

void reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

void kill_child(BatchChild& c) {
  close_fd(c.to_child);
  close_fd(c.from_child);
  ::kill(c.pid, SIGKILL);
  reap(c.pid);
}

// The end of a batch: the end of its input lets the child finish. It is given the time limit to
// close its output (which it does by ending); a child that overruns is killed.
void finish_child(BatchChild& c, std::chrono::milliseconds limit) {
  close_fd(c.to_child);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  char buf[4096];
  while (c.from_child >= 0) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd fd{c.from_child, POLLIN, 0};
    const int r = ::poll(&fd, 1, static_cast<int>(left.count()));
    if (r < 0 && errno != EINTR) break;
    if (r <= 0) continue;
    const ssize_t n = ::read(c.from_child, buf, sizeof buf);
    if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) close_fd(c.from_child);
  }
  close_fd(c.from_child);
  int status = 0;
  // Its output is closed: it is ending or has ended. One still there past the limit is killed.
  if (::waitpid(c.pid, &status, WNOHANG) == 0) {
    ::kill(c.pid, SIGKILL);
    reap(c.pid);
  }
}

std::optional<BatchChild> start_child(const std::filesystem::path& exe) {
  int in_pipe[2] = {-1, -1};
  int out_pipe[2] = {-1, -1};
  if (::pipe2(in_pipe, O_CLOEXEC) != 0) return std::nullopt;
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) {
    close_fd(in_pipe[0]);
    close_fd(in_pipe[1]);
    return std::nullopt;
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // Nothing else of this process reaches the child: no database, socket or listener.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  const std::string path = exe.string();
  const std::string sw(kExtractSwitch);
  const std::string word(kBatchWord);
  char* argv[] = {const_cast<char*>(path.c_str()), const_cast<char*>(sw.c_str()), const_cast<char*>(word.c_str()),
                  nullptr};
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, path.c_str(), &actions, &attr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  close_fd(in_pipe[0]);
  close_fd(out_pipe[1]);
  if (spawned != 0) {
    close_fd(in_pipe[1]);
    close_fd(out_pipe[0]);
    return std::nullopt;
  }
  // Only the parent's ends: the child's standard input and output stay blocking.
  (void)::fcntl(in_pipe[1], F_SETFL, O_NONBLOCK);
  (void)::fcntl(out_pipe[0], F_SETFL, O_NONBLOCK);
  return BatchChild{pid, in_pipe[1], out_pipe[0]};
}

struct Exchange {
  std::optional<std::string> text;
  // False when the child cannot take the next document: it ended, broke the framing, overran the
  // limit or answered before it had read the whole request.
  bool child_usable = false;
};

// Sends one document and reads its answer, both as far as the pipes take them, until the answer
// is whole, the child's output ends or the deadline passes.
Exchange exchange(BatchChild& c, const ExtractItem& item, std::chrono::steady_clock::time_point deadline) {
  const std::string head = request_head(document_kind_word(item.kind), item.data.size());
  const std::string_view parts[2] = {head, item.data};
  std::size_t part = 0, sent = 0;
  bool writing = true;
  std::string answer;
  std::size_t want = kAnswerHeadBytes;
  bool has_text = false;
  char buf[64 * 1024];
  while (true) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return {};
    pollfd fds[2] = {{c.from_child, POLLIN, 0}, {c.to_child, POLLOUT, 0}};
    const int r = ::poll(fds, writing ? 2 : 1, static_cast<int>(left.count()));
    if (r < 0 && errno != EINTR) return {};
    if (r <= 0) continue;
    if (writing && (fds[1].revents & (POLLOUT | POLLERR | POLLHUP))) {
      const ssize_t n = ::write(c.to_child, parts[part].data() + sent, parts[part].size() - sent);
      if (n > 0) {
        sent += static_cast<std::size_t>(n);
        while (part < 2 && sent == parts[part].size()) {
          ++part;
          sent = 0;
        }
        writing = part < 2;
      } else if (n < 0 && errno != EINTR && errno != EAGAIN) {
        writing = false;  // the child stopped reading; what it answered still counts
        part = 0;
      }
    }
    if (fds[0].revents & (POLLIN | POLLERR | POLLHUP)) {
      const ssize_t n = ::read(c.from_child, buf, std::min(sizeof buf, want - answer.size()));
      if (n == 0) return {};
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        return {};
      }
      answer.append(buf, static_cast<std::size_t>(n));
      if (answer.size() == kAnswerHeadBytes && want == kAnswerHeadBytes) {
        const auto flag = static_cast<unsigned char>(answer[0]);
        const std::uint32_t size = read_u32(reinterpret_cast<const unsigned char*>(answer.data()) + 1);
        if (flag > 1 || size > kMaxChildOutput || (flag == 0 && size != 0)) return {};
        has_text = flag == 1;
        want += size;
      }
      if (answer.size() == want) {
        const bool request_sent = part == 2;
        if (!has_text) return {std::nullopt, request_sent};
        return {normalize_extracted_text(unicode::to_valid_utf8(std::string_view(answer).substr(kAnswerHeadBytes))),
                request_sent};
      }
    }
  }
}

std::mutex g_override_mutex;
std::optional<std::filesystem::path> g_override;

}  // namespace

void set_default_extractor_executable(std::filesystem::path path) {
  std::lock_guard lock(g_override_mutex);
  g_override = std::move(path);
}

std::optional<std::filesystem::path> default_extractor_executable() {
  {
    std::lock_guard lock(g_override_mutex);
    if (g_override) return g_override;
  }
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  auto beside = self.parent_path() / kExtractorName;
  if (executable_file(beside)) return beside;
  return self;
}

struct KeptExtractor::State {
  ExtractorOptions options;
  std::optional<std::filesystem::path> exe;
  bool exe_looked_up = false;
  std::optional<BatchChild> child;
  std::size_t documents = 0;  // handed to the current child
};

namespace {

// A child left from an earlier call takes documents only while it is alive and has said nothing
// since its last answer; otherwise it is ended (reaped already when it was found ended).
bool keep_idle_child(BatchChild& c) {
  int status = 0;
  const pid_t ended = ::waitpid(c.pid, &status, WNOHANG);
  pollfd fd{c.from_child, POLLIN, 0};
  if (ended == 0 && ::poll(&fd, 1, 0) == 0) return true;
  if (ended == 0) {
    kill_child(c);
  } else {
    close_fd(c.to_child);
    close_fd(c.from_child);
  }
  return false;
}

}  // namespace

KeptExtractor::KeptExtractor(ExtractorOptions options) : state_(std::make_unique<State>()) {
  state_->options = std::move(options);
}

KeptExtractor::~KeptExtractor() {
  if (state_->child) finish_child(*state_->child, state_->options.time_limit);
}

std::vector<AttachmentText> KeptExtractor::run(std::vector<ExtractItem> items) {
  State& s = *state_;
  std::vector<AttachmentText> out;
  PipeSignalBlock no_sigpipe;
  if (s.child && !keep_idle_child(*s.child)) s.child.reset();
  for (ExtractItem& item : items) {
    std::optional<std::string> text;
    if (item.kind == DocumentKind::Text) {
      text = extract_document_text(DocumentKind::Text, std::span(reinterpret_cast<const std::uint8_t*>(item.data.data()),
                                                                 item.data.size()));
    } else if (item.data.size() <= kMaxDocumentBytes) {  // a longer one gives no text in any reader
      if (!s.exe_looked_up) {
        s.exe = s.options.executable ? s.options.executable : default_extractor_executable();
        s.exe_looked_up = true;
      }
      if (s.child && s.documents >= kKeptChildDocuments) {
        finish_child(*s.child, s.options.time_limit);
        s.child.reset();
      }
      // The time limit is the document's own, counted from when it is handed over.
      const auto deadline = std::chrono::steady_clock::now() + s.options.time_limit;
      if (s.exe && !s.child) {
        s.child = start_child(*s.exe);
        s.documents = 0;
      }
      if (s.child) {
        Exchange answer = exchange(*s.child, item, deadline);
        ++s.documents;
        text = std::move(answer.text);
        if (!answer.child_usable) {
          kill_child(*s.child);
          s.child.reset();
        }
      }
    }
    if (text) out.push_back({std::move(item.name), std::move(*text)});
    std::string().swap(item.data);
  }
  return out;
}

std::vector<AttachmentText> run_text_extractor(std::vector<ExtractItem> items, const ExtractorOptions& options) {
  KeptExtractor extractor(options);
  return extractor.run(std::move(items));
}

}  // namespace torvelle::attachment_text
