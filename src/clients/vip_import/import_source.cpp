#include "clients/vip_import/import_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "clients/vip_import/property_list.h"
#include "i18n/i18n.h"
#include "lib/unicode.h"

namespace torvelle::clients {

namespace {

AppError read_error(std::string_view os_text) {
  return AppError::msg(i18n::trf("nie można odczytać pliku: {e}", "can't read the file: {e}", {i18n::arg("e", os_text)}));
}

AppError too_large_error() {
  return AppError::msg(i18n::trf("plik jest za duży (najwyżej {} MB)", "the file is too large ({} MB at most)", {5}));
}

std::string os_text(int err) { return std::strerror(err); }

// Closes the descriptor however the read ends.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// The text after the last "." of the name; none for "..", a name without ".", a name whose only
// "." is its first character, and a name that is not UTF-8.
std::optional<std::string_view> file_extension(std::string_view name) {
  if (name == ".." || !unicode::is_valid_utf8(name)) return std::nullopt;
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

std::string_view last_component(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

Result<ImportScan> property_list_scan(std::string_view bytes) {
  auto list = property_list_read(bytes);
  if (!list.ok()) {
    return AppError::msg(i18n::trf("to nie jest poprawny plik plist: {e}", "this isn't a valid plist file: {e}",
                                   {i18n::arg("e", list.error().text())}));
  }
  return walk_property_list(*list);
}

bool starts_with_vcard(std::string_view text) {
  std::size_t i = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t before = pos;
    if (!unicode::is_white_space(unicode::next_char(text, pos))) {
      i = before;
      break;
    }
    i = pos;
  }
  const std::string_view rest = text.substr(i);
  return rest.size() >= 11 && unicode::ascii_iequals(rest.substr(0, 11), "BEGIN:VCARD");
}

}  // namespace

Result<std::string> vip_import_file_read(const std::string& path) {
  // Opened without waiting, so a FIFO or a device named by the path cannot hold the call; what the
  // descriptor is, and how big, is then judged on that same descriptor.
  Fd f;
  f.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (f.fd < 0) return read_error(os_text(errno));
  struct stat st {};
  if (::fstat(f.fd, &st) != 0) return read_error(os_text(errno));
  if (!S_ISREG(st.st_mode)) return AppError::msg(i18n::tr("to nie jest plik", "this isn't a file"));
  if (st.st_size > static_cast<off_t>(kImportMaxBytes)) return too_large_error();
  // One byte past the limit tells a file that grew since fstat from one that did not.
  std::string data(static_cast<std::size_t>(st.st_size) + 1, '\0');
  std::size_t have = 0;
  for (;;) {
    if (have == data.size()) {
      if (data.size() > kImportMaxBytes) break;
      data.resize(std::min(data.size() * 2, kImportMaxBytes + 1));
    }
    const ssize_t n = ::read(f.fd, data.data() + have, data.size() - have);
    if (n < 0) {
      if (errno == EINTR) continue;
      return read_error(os_text(errno));
    }
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
  }
  if (have > kImportMaxBytes) return too_large_error();
  data.resize(have);
  return data;
}

Result<ImportScan> vip_import_scan_file(std::string_view bytes, std::string_view file_name) {
  const auto ext = file_extension(file_name);
  if (ext && unicode::ascii_iequals(*ext, "plist")) return property_list_scan(bytes);
  if (bytes.size() >= 6 && bytes.starts_with("bplist")) return property_list_scan(bytes);
  std::string text = unicode::to_valid_utf8(bytes);
  if (std::string_view(text).starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
  if (!ext || ext->empty()) return scan_text_addresses(text);
  if (unicode::ascii_iequals(*ext, "vcf") || unicode::ascii_iequals(*ext, "vcard")) return read_vcard_addresses(text);
  if (unicode::ascii_iequals(*ext, "txt") || unicode::ascii_iequals(*ext, "csv") || unicode::ascii_iequals(*ext, "tsv")) {
    return scan_text_addresses(text);
  }
  if (starts_with_vcard(text)) return read_vcard_addresses(text);
  return AppError::msg(i18n::tr("obsługiwane pliki: .txt, .csv, .vcf i .plist", "supported files: .txt, .csv, .vcf, and .plist"));
}

Result<ImportScan> vip_import_source(const std::optional<std::string>& text, const std::optional<std::string>& path) {
  if (path) {
    const std::string bytes = TV_TRY(vip_import_file_read(*path));
    return vip_import_scan_file(bytes, last_component(*path));
  }
  if (!text) return AppError::msg(i18n::tr("brak adresów do importu", "no addresses to import"));
  if (text->size() > kImportMaxBytes) return AppError::msg(i18n::tr("tekst jest za długi", "the text is too long"));
  return scan_text_addresses(*text);
}

}  // namespace torvelle::clients
