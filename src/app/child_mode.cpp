#include "app/child_mode.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "attachment_text/extract.h"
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

}  // namespace

bool is_child_mode(int argc, char** argv) { return argc > 1 && std::string_view(argv[1]) == kExtractSwitch; }

void limit_child_resources() {
  rlimit none{0, 0};
  (void)::setrlimit(RLIMIT_CORE, &none);
  if (!kSanitized) {
    rlimit as{kAddressSpaceLimit, kAddressSpaceLimit};
    (void)::setrlimit(RLIMIT_AS, &as);
  }
}

int run_child_mode(int argc, char** argv, int in_fd, int out_fd) {
  if (argc < 3) return 0;
  std::string_view word = argv[2];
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
  if (!text) return 0;
  const char* p = text->data();
  std::size_t left = text->size();
  while (left > 0) {
    ssize_t n = ::write(out_fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return 0;
}

}  // namespace torvelle::app
