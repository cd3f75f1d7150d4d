/*
 * Finds a newer release over HTTP, downloads its package into memory and swaps it in for the
 * installed file. The calls build on each other: newest() yields the UpdateRelease that download()
 * fetches, and verify_and_install() takes that release together with the downloaded bytes.
 * Addresses are checked before each transfer, and signatures before anything is written to disk.
 * The process-wide configuration sits behind a mutex and is handed out by copy, so an HttpUpdater
 * keeps the settings it was built with even if updater_configure() runs later.
 */
#include "desktop/update/http_updater.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <nlohmann/json.hpp>
#include <system_error>

#include "i18n/i18n.h"
#include "lib/json.h"
#include "desktop/update/minisign.h"
#include "update_config.h"

namespace torvelle::update {

namespace {

std::mutex g_mutex;
std::optional<UpdaterConfig> g_config;

// Bounds a whole transfer, not just the connect, so it must leave room for a package on a slow
// line.
constexpr long kTimeoutSeconds = 600;

// The prefix match is case-sensitive. The colon after the local host belongs to the prefix, so a
// port must be written out and a longer host name starting with the same digits does not match.
bool address_allowed(std::string_view url, bool allow_local_http) {
  if (url.rfind("https://", 0) == 0) return true;
  return allow_local_http && url.rfind("http://127.0.0.1:", 0) == 0;
}

AppError not_https() {
  return AppError::msg(i18n::tr("adres aktualizacji musi używać https", "the update address must use https"));
}

struct Transfer {
  std::string body;
  const ChunkSink* sink = nullptr;
  CURL* handle = nullptr;
};

// curl aborts the transfer when the returned count differs from what it passed in, so the full
// size is reported back.
std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  t->body.append(data, size * n);
  if (t->sink && *t->sink) {
    // curl gives -1 when the server announced no length; that becomes nullopt, so the sink never
    // computes a fraction from it.
    curl_off_t length = -1;
    curl_easy_getinfo(t->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    (*t->sink)(size * n, length >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(length)) : std::nullopt);
  }
  return size * n;
}

// GET `url`; the HTTP status and the body, or the transfer's failure.
Result<std::pair<long, std::string>> http_get(const std::string& url, const ChunkSink* sink) {
  CURL* h = curl_easy_init();
  if (!h) return AppError::msg("curl");
  Transfer t;
  t.sink = sink;
  t.handle = h;
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  // A redirect comes back as its 3xx status, which both callers treat as an error. Following it
  // would reach an address that address_allowed() never saw.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  // Keeps curl from using signals for its timeouts, which would be unsafe in a program with
  // several threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT, kTimeoutSeconds);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  const CURLcode code = curl_easy_perform(h);
  long status = 0;
  // Must be read before the cleanup frees the handle. HTTP errors such as 404 still count as
  // CURLE_OK here, so callers have to test the status themselves.
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(h);
  if (code != CURLE_OK) return AppError::msg(curl_easy_strerror(code));
  return std::pair<long, std::string>(status, std::move(t.body));
}

std::string replace_target(std::string url) {
  constexpr std::string_view kTarget = "{{target}}";
  // Searching from the start again terminates because the replacement does not contain the
  // placeholder.
  for (auto p = url.find(kTarget); p != std::string::npos; p = url.find(kTarget)) url.replace(p, kTarget.size(), "linux");
  return url;
}

std::vector<std::string> split_endpoints(std::string_view joined) {
  std::vector<std::string> out;
  while (!joined.empty()) {
    const auto bar = joined.find('|');
    // Empty entries are skipped: "a||b" gives "a", then an empty piece at bar 0, then "b". The
    // npos test has to come before remove_prefix, since npos + 1 wraps to 0 and the loop would not
    // advance.
    if (bar != 0) out.emplace_back(joined.substr(0, bar));
    if (bar == std::string_view::npos) break;
    joined.remove_prefix(bar + 1);
  }
  return out;
}

Result<UpdateRelease> manifest_read(std::string_view text) {
  auto parsed = json_parse_strict(text);
  auto bad = [] { return AppError::msg(i18n::tr("nieprawidłowy opis wersji", "invalid release manifest")); };
  if (!parsed.ok() || !parsed->is_object()) return bad();
  const Json& m = *parsed;
  const Json* version = json_find(m, "version");
  const Json* url = json_find(m, "url");
  const Json* signature = json_find(m, "signature");
  const Json* notes = json_find(m, "notes");
  if (!version || !version->is_string() || !url || !url->is_string() || !signature || !signature->is_string()) {
    return bad();
  }
  UpdateRelease r;
  r.version = version->get<std::string>();
  r.url = url->get<std::string>();
  r.signature = signature->get<std::string>();
  if (notes && notes->is_string()) r.notes = notes->get<std::string>();
  // The query and fragment go first, so a slash inside them cannot be taken for the last one:
  // "dl/app-1.2.0?x=a/b" gives "app-1.2.0". update_package_acceptable() later compares this name
  // with the signed one.
  const std::string path = r.url.substr(0, r.url.find_first_of("?#"));
  r.file_name = path.substr(path.rfind('/') + 1);
  return r;
}

Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // write() may take fewer bytes than offered, so the view shrinks by what was accepted and the
    // rest is offered again; an interrupted call is retried with the same bytes.
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return AppError::io_errno(errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace

UpdaterConfig updater_config_default() {
  UpdaterConfig c;
  c.endpoints = split_endpoints(TORVELLE_UPDATE_ENDPOINTS_DEFAULT);
  c.pubkey = TORVELLE_UPDATE_PUBKEY_DEFAULT;
  c.running_version = TORVELLE_VERSION;
  std::error_code ec;
  // With the error_code overload a failed lookup leaves the path empty instead of throwing.
  c.install_target = std::filesystem::read_symlink("/proc/self/exe", ec);
  return c;
}

void updater_configure(UpdaterConfig config) {
  std::lock_guard lock(g_mutex);
  g_config = std::move(config);
}

UpdaterConfig updater_config() {
  std::lock_guard lock(g_mutex);
  // Built on first use unless updater_configure() came earlier. updater_config_default() does not
  // take g_mutex, so calling it under the lock cannot deadlock.
  if (!g_config) g_config = updater_config_default();
  return *g_config;
}

Result<std::optional<UpdateRelease>> HttpUpdater::newest() {
  if (config_.endpoints.empty()) {
    return AppError::msg(i18n::tr("nie skonfigurowano adresu aktualizacji", "no update address is configured"));
  }
  std::optional<AppError> last;
  for (const std::string& endpoint : config_.endpoints) {
    const std::string url = replace_target(endpoint);
    if (!address_allowed(url, config_.allow_local_http)) return not_https();
    auto got = http_get(url, nullptr);
    // Only a 404 moves on to the next endpoint; a failed transfer or another status ends the
    // search.
    if (!got.ok()) return std::move(got).error();
    // No manifest for this system: the common one is next.
    if (got->first == 404) {
      last = AppError::msg(i18n::tr("nie znaleziono opisu wersji", "no release manifest was found"));
      continue;
    }
    if (got->first != 200) {
      return AppError::msg(i18n::trf("serwer aktualizacji odpowiedział {status}", "the update server answered {status}",
                                     {i18n::arg("status", got->first)}));
    }
    UpdateRelease release = TV_TRY(manifest_read(got->second));
    if (!version_newer(release.version, config_.running_version)) return std::optional<UpdateRelease>();
    return std::optional<UpdateRelease>(std::move(release));
  }
  // Reached only when every endpoint answered 404, so `last` is set; the check for an empty list
  // above is what guarantees at least one pass.
  return std::move(*last);
}

Result<std::string> HttpUpdater::download(const UpdateRelease& release, const ChunkSink& on_chunk) {
  if (!address_allowed(release.url, config_.allow_local_http)) return not_https();
  auto got = TV_TRY(http_get(release.url, &on_chunk));
  if (got.first != 200) {
    return AppError::msg(i18n::trf("serwer aktualizacji odpowiedział {status}", "the update server answered {status}",
                                   {i18n::arg("status", got.first)}));
  }
  return std::move(got.second);
}

Status HttpUpdater::verify_and_install(const UpdateRelease& release, std::string_view bytes) {
  const MinisignKey key = TV_TRY(minisign_key_from_setting(config_.pubkey));
  const std::string trusted = TV_TRY(minisign_verify(key, bytes, release.signature));
  TV_TRY(update_package_acceptable(trusted, release.version, release.file_name, config_.running_version));

  const std::filesystem::path& target = config_.install_target;
  // Staged in the target's own directory because rename() works only within one filesystem.
  const std::filesystem::path staged = target.string() + ".update";
  const int fd = ::open(staged.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755);
  if (fd < 0) return AppError::io_errno(errno, staged.string());
  Status written = write_all(fd, bytes);
  // The data must be on disk before the rename, or a crash could leave the final name pointing at
  // an incomplete file.
  if (written.ok() && ::fsync(fd) != 0) written = AppError::io_errno(errno, staged.string());
  ::close(fd);
  if (!written.ok()) {
    ::unlink(staged.c_str());
    return written;
  }
  if (::rename(staged.c_str(), target.c_str()) != 0) {
    // Saved first because unlink() may overwrite errno.
    const int err = errno;
    ::unlink(staged.c_str());
    return AppError::io_errno(err, target.string());
  }
  return {};
}

}  // namespace torvelle::update
