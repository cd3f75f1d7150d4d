// ZIP members through libzip, read from memory. The member's size and encryption come from the
// central directory before anything is decompressed, and the read stops one byte past the
// declared size, so a member that inflates beyond what it declares is refused after at most
// 32 MiB instead of filling memory.
#include <zip.h>

#include <memory>
#include <string>

#include "attachment_text/extract.h"
#include "lib/unicode.h"

namespace torvelle::attachment_text {

namespace {

struct ArchiveCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct FileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

}  // namespace

std::optional<std::string> zip_member_text(std::span<const std::uint8_t> archive, std::string_view member) {
  if (archive.empty()) return std::nullopt;
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(archive.data(), archive.size(), 0, &error);
  if (!source) {
    zip_error_fini(&error);
    return std::nullopt;
  }
  std::unique_ptr<zip_t, ArchiveCloser> zip(zip_open_from_source(source, ZIP_RDONLY, &error));
  zip_error_fini(&error);
  if (!zip) {
    zip_source_free(source);
    return std::nullopt;
  }

  const std::string name(member);
  const zip_int64_t index = zip_name_locate(zip.get(), name.c_str(), ZIP_FL_ENC_RAW);
  if (index < 0) return std::nullopt;
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(zip.get(), static_cast<zip_uint64_t>(index), 0, &st) != 0) return std::nullopt;
  if (!(st.valid & ZIP_STAT_SIZE)) return std::nullopt;
  if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE) return std::nullopt;
  if (st.size > kMaxMemberBytes) return std::nullopt;

  std::unique_ptr<zip_file_t, FileCloser> file(zip_fopen_index(zip.get(), static_cast<zip_uint64_t>(index), 0));
  if (!file) return std::nullopt;
  const std::size_t declared = static_cast<std::size_t>(st.size);
  const std::size_t limit = std::min(declared + 1, kMaxMemberBytes);
  std::string out;
  out.resize(std::min<std::size_t>(limit, 1 << 20));
  std::size_t got = 0;
  while (got < limit) {
    if (got == out.size()) out.resize(std::min(limit, out.size() * 2));
    const zip_int64_t n = zip_fread(file.get(), out.data() + got, out.size() - got);
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got > declared) return std::nullopt;
  out.resize(got);
  if (!unicode::is_valid_utf8(out)) return std::nullopt;
  return out;
}

}  // namespace torvelle::attachment_text
