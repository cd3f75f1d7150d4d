#include "clients/vip_import/vip_import.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

#include "api/mail_changed.h"
#include "clients/clients.h"
#include "clients/vip_import/property_list.h"
#include "i18n/i18n.h"
#include "lib/unicode.h"
#include "store/store.h"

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

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto f = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (f(a[i]) != f(b[i])) return false;
  }
  return true;
}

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
  return rest.size() >= 11 && ascii_iequals(rest.substr(0, 11), "BEGIN:VCARD");
}

Json items_json(const std::vector<VipItem>& items) {
  Json arr = Json::array();
  for (const auto& item : items) arr.push_back(vip_item_json(item));
  return arr;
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
  std::string data(static_cast<std::size_t>(st.st_size) + 1 > kImportMaxBytes + 1 ? kImportMaxBytes + 1
                                                                                  : static_cast<std::size_t>(st.st_size) + 1,
                   '\0');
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
  if (ext && ascii_iequals(*ext, "plist")) return property_list_scan(bytes);
  if (bytes.size() >= 6 && bytes.starts_with("bplist")) return property_list_scan(bytes);
  std::string text = unicode::to_valid_utf8(bytes);
  if (std::string_view(text).starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
  if (!ext || ext->empty()) return scan_text_addresses(text);
  if (ascii_iequals(*ext, "vcf") || ascii_iequals(*ext, "vcard")) return read_vcard_addresses(text);
  if (ascii_iequals(*ext, "txt") || ascii_iequals(*ext, "csv") || ascii_iequals(*ext, "tsv")) {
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

Result<ImportCounts> vip_import_count(store::Connection& conn, const std::vector<VipItem>& items) {
  ImportCounts counts;
  auto st = TV_TRY(conn.prepare("SELECT vip FROM clients WHERE lower(email) = ?1 ORDER BY id LIMIT 1"));
  for (const auto& item : items) {
    st.bind(1, item.email);
    if (!TV_TRY(st.step())) {
      ++counts.new_contacts;
    } else if (TV_TRY(st.get<std::int64_t>(0)) != 0) {
      ++counts.already_vip;
    } else {
      ++counts.existing;
    }
    st.reset();
  }
  return counts;
}

Result<ApplyCounts> vip_import_apply_tx(store::Connection& conn, const std::vector<VipItem>& items) {
  ApplyCounts counts;
  auto tx = TV_TRY(store::begin_transaction(conn));
  std::unordered_set<std::string> seen;
  for (const auto& item : items) {
    std::string email = unicode::to_lower(unicode::trim(item.email));
    if (!is_valid_email_address(email) || !seen.insert(email).second) {
      ++counts.skipped;
      continue;
    }
    std::optional<std::string> name;
    if (item.name) {
      std::string cleaned = clean_import_name(*item.name);
      if (!cleaned.empty()) name = std::move(cleaned);
    }
    if (auto id = TV_TRY(contact_id_by_email(conn, email))) {
      const int changed =
          TV_TRY(store::execute(conn, "UPDATE clients SET vip = 1, added = 1 WHERE id = ?1 AND vip = 0", *id));
      ++(changed > 0 ? counts.updated : counts.unchanged);
      if (name) {
        TV_TRY(store::execute(
            conn, "UPDATE clients SET name = ?2 WHERE id = ?1 AND (trim(name) = '' OR lower(name) = lower(email))", *id,
            *name));
      }
      continue;
    }
    const std::string domain = email.substr(email.rfind('@') + 1);
    const auto company = TV_TRY(company_for_address(conn, domain));
    TV_TRY(store::execute(conn,
                          "INSERT INTO clients (email, name, domain, company_id, vip, added) VALUES (?1, ?2, ?3, ?4, 1, 1)",
                          email, name ? *name : email, domain, company));
    ++counts.created;
  }
  TV_TRY(tx.commit());
  return counts;
}

Result<Json> vip_import_preview(store::Store& store, std::optional<std::string> text, std::optional<std::string> path) {
  const ImportScan scan = TV_TRY(vip_import_source(text, path));
  ImportCounts counts;
  {
    auto g = TV_TRY(store::store_lock(store));
    counts = TV_TRY(vip_import_count(g.conn(), scan.items));
  }
  Json out = Json::object();
  out["items"] = items_json(scan.items);
  out["newContacts"] = counts.new_contacts;
  out["existing"] = counts.existing;
  out["alreadyVip"] = counts.already_vip;
  out["invalid"] = scan.invalid;
  out["truncated"] = scan.truncated;
  return out;
}

Result<Json> vip_import_apply(App& app, store::Store& store, std::vector<VipItem> items) {
  ApplyCounts counts;
  {
    auto g = TV_TRY(store::store_lock(store));
    if (items.size() > kMaxImportItems) {
      return AppError::msg(i18n::trf("najwyżej {} adresów naraz", "at most {MAX_ITEMS} addresses at once",
                                     {kMaxImportItems, i18n::arg("MAX_ITEMS", kMaxImportItems)}));
    }
    counts = TV_TRY(vip_import_apply_tx(g.conn(), items));
  }
  api::emit_mail_changed(app);
  Json out = Json::object();
  out["created"] = counts.created;
  out["updated"] = counts.updated;
  out["unchanged"] = counts.unchanged;
  out["skipped"] = counts.skipped;
  return out;
}

Result<VipItem> vip_item_from_json(const Json& value) {
  auto bad = [] { return AppError::msg("an item must be {\"email\": text, \"name\": text or null} or [email, name]"); };
  VipItem item;
  const Json* email = nullptr;
  const Json* name = nullptr;
  if (value.is_object()) {
    auto e = value.find("email");
    if (e == value.end()) return bad();
    email = &*e;
    if (auto n = value.find("name"); n != value.end()) name = &*n;
  } else if (value.is_array() && value.size() == 2) {
    email = &value[0];
    name = &value[1];
  } else {
    return bad();
  }
  if (!email->is_string()) return bad();
  item.email = email->get<std::string>();
  if (name && !name->is_null()) {
    if (!name->is_string()) return bad();
    item.name = name->get<std::string>();
  }
  return item;
}

}  // namespace torvelle::clients
