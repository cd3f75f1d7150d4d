#include "app/child_mode.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "attachment_text/extract.h"
#include "attachment_text/frames.h"
#include "lib/unicode.h"

namespace torvelle::app {

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

constexpr rlim_t kAddressSpaceLimit = rlim_t{2} * 1024 * 1024 * 1024;

// The bytes of address space the process holds now (the first field of /proc/self/statm, in
// pages), 0 when it cannot be read. Read with plain system calls: nothing is allocated.
rlim_t mapped_bytes() {
  const int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char buf[64];
  const ssize_t n = ::read(fd, buf, sizeof buf);
  ::close(fd);
  rlim_t pages = 0;
  for (ssize_t i = 0; i < n && buf[i] >= '0' && buf[i] <= '9'; ++i)
    pages = pages * 10 + static_cast<rlim_t>(buf[i] - '0');
  return pages * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE));
}

// Reads exactly n bytes; false at the end of the input or on a read error.
bool read_exact(int fd, void* to, std::size_t n) {
  auto* p = static_cast<std::uint8_t*>(to);
  while (n > 0) {
    const ssize_t r = ::read(fd, p, n);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    n -= static_cast<std::size_t>(r);
  }
  return true;
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Documents one after another, each answered before the next is read. A request that breaks the
// framing (cut short, longer than any document may be) ends the child: the parent sees the end
// of the output and gives that document no text.
int run_batch(int in_fd, int out_fd) {
  std::vector<std::uint8_t> doc;
  while (true) {
    unsigned char word_size = 0;
    if (!read_exact(in_fd, &word_size, 1)) return 0;
    std::string word(word_size, '\0');
    unsigned char size_bytes[4];
    if (!read_exact(in_fd, word.data(), word.size()) || !read_exact(in_fd, size_bytes, 4)) return 0;
    const std::uint32_t size = attachment_text::read_u32(size_bytes);
    if (size > attachment_text::kMaxDocumentBytes) return 0;
    doc.resize(size);
    if (!read_exact(in_fd, doc.data(), doc.size())) return 0;
    std::optional<std::string> text;
    if (auto kind = attachment_text::document_kind_from_word(word)) {
      text = attachment_text::extract_document_text(*kind, doc);
    }
    // A large document's buffer is not kept for the rest of the batch.
    if (doc.capacity() > 1024 * 1024) std::vector<std::uint8_t>().swap(doc);
    const std::string head = attachment_text::answer_head(text.has_value(), text ? text->size() : 0);
    if (!write_all(out_fd, head) || (text && !write_all(out_fd, *text))) return 0;
  }
}

}  // namespace

bool is_child_mode(int argc, char** argv) { return argc > 1 && std::string_view(argv[1]) == kExtractSwitch; }

void limit_child_resources() {
  rlimit none{0, 0};
  (void)::setrlimit(RLIMIT_CORE, &none);
  if (!kSanitized) {
    // On top of what is mapped already: the desktop program and torvelle-headless load the
    // dictation's BLAS library, whose threads reserve over 100 MB each at load, so on a machine
    // with many cores a bare 2 GiB left the document readers nothing and the first PDF aborted.
    const rlim_t limit = mapped_bytes() + kAddressSpaceLimit;
    rlimit as{limit, limit};
    (void)::setrlimit(RLIMIT_AS, &as);
  }
}

int run_child_mode(int argc, char** argv, int in_fd, int out_fd) {
  if (argc < 3) return 0;
  std::string_view word = argv[2];
  if (word == attachment_text::kBatchWord) return run_batch(in_fd, out_fd);
  if (!unicode::is_valid_utf8(word)) return 0;
  auto kind = attachment_text::document_kind_from_word(word);
  if (!kind) return 0;

  // One byte beyond the limit is enough to know that a document is too long.
  constexpr std::size_t kReadLimit = attachment_text::kMaxDocumentBytes + 1;
  std::vector<std::uint8_t> doc;
  doc.reserve(64 * 1024);
  std::uint8_t buf[64 * 1024];
  while (doc.size() < kReadLimit) {
    std::size_t want = std::min(sizeof buf, kReadLimit - doc.size());
    ssize_t n = ::read(in_fd, buf, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return 0;
    }
    if (n == 0) break;
    doc.insert(doc.end(), buf, buf + n);
  }

  auto text = attachment_text::extract_document_text(*kind, doc);
  if (text) (void)write_all(out_fd, *text);
  return 0;
}

}  // namespace torvelle::app
