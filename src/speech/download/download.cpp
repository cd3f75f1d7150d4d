/*
 * Fetches a speech model into a partial file, verifies it and converts it into the installed form.
 * model_download calls run, which hashes what is already on disk, asks the server for the rest and
 * lets the curl callbacks append, hash and count the bytes through one shared Transfer. The
 * digest, the received count and the partial file must always describe the same bytes, so whatever
 * restarts one restarts the others. Callbacks can't return an error through curl, so they leave it
 * in Transfer::failure and stop the transfer. A partial file survives interruptions and is deleted
 * once it proves wrong or has been converted.
 */
#include "speech/download/download.h"

#include <curl/curl.h>
#include <openssl/evp.h>

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <system_error>
#include <vector>

#include "i18n/i18n.h"
#include "lib/text_replace.h"
#include "runtime/blocking_call.h"
#include "runtime/task.h"
#include "speech/model/convert.h"
#include "speech/status.h"

namespace torvelle::speech::download {
namespace {

// Minimum number of bytes between two progress reports, 262144, so that small network chunks don't
// each trigger one.
constexpr std::uint64_t kProgressStep = 256 * 1024;
constexpr std::size_t kPiece = 1 << 20;

// Guards g_config; readers take a copy, so a running download keeps the configuration it started
// with.
std::mutex g_config_mutex;
DownloadConfig g_config{"https://huggingface.co/ggerganov/whisper.cpp/", "5359861c739e955e79d9a303bcbc70fb988958b1"};

enum class Outcome { Done, Cancelled, Damaged, Failed, Disk };

// Why a run ended without an installed model. With Done, `reason` is already a complete message;
// with Failed or Disk it is a detail that failure_text wraps in a sentence.
struct Failure {
  Outcome outcome = Outcome::Done;
  std::string reason;
};

std::string errno_text() { return std::error_code(errno, std::generic_category()).message(); }

// An incremental SHA-256. hex() finalises the context, so reset() must come before any further
// add().
class Digest {
 public:
  Digest() : ctx_(EVP_MD_CTX_new()) { reset(); }
  ~Digest() { EVP_MD_CTX_free(ctx_); }
  void reset() { EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr); }
  void add(const void* p, std::size_t n) { EVP_DigestUpdate(ctx_, p, n); }
  std::string hex() {
    unsigned char out[32];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx_, out, &len);
    static const char* kHex = "0123456789abcdef";
    std::string s;
    for (unsigned i = 0; i < len; ++i) {
      // High half first: the byte 0x3F gives "3" and then "f".
      s += kHex[out[i] >> 4];
      s += kHex[out[i] & 15];
    }
    return s;
  }

 private:
  EVP_MD_CTX* ctx_;
};

// State shared by run and the curl callbacks, which receive it as their user pointer. The raw
// pointers refer to objects owned by run or its caller, and they outlive the transfer.
struct Transfer {
  const ModelInfo* model = nullptr;
  std::atomic<bool>* cancel = nullptr;
  DownloadProgressUpdate* progress = nullptr;
  Digest* digest = nullptr;
  std::filesystem::path part;
  // Bytes of the model held so far, including those found on disk before the request, not just
  // those of this transfer.
  std::uint64_t received = 0;
  std::uint64_t last_reported = 0;
  long status = 0;
  std::string reason_phrase;
  std::FILE* file = nullptr;
  // Set by begin_body, so the response is judged and the file opened once per transfer.
  bool started = false;
  std::optional<Failure> failure;  // set by the callbacks to stop the transfer
};

// The status line of the final response (after redirects) gives the reason phrase.
std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * n);
  // Every response in a redirect chain has its own status line, and the later one overwrites the
  // earlier.
  if (line.substr(0, 5) == "HTTP/") {
    const std::size_t sp = line.find(' ');
    if (sp != std::string_view::npos) {
      const std::size_t sp2 = line.find(' ', sp + 1);
      // For "HTTP/1.1 206 Partial Content" the first space is at 8, so the three characters from 9
      // give 206 and the text after the second space gives the phrase.
      t->status = std::strtol(std::string(line.substr(sp + 1, 3)).c_str(), nullptr, 10);
      std::string_view phrase = sp2 == std::string_view::npos ? std::string_view() : line.substr(sp2 + 1);
      while (!phrase.empty() && (phrase.back() == '\r' || phrase.back() == '\n')) phrase.remove_suffix(1);
      t->reason_phrase = std::string(phrase);
    }
  }
  return size * n;
}

// Opens the ".part" file once the final status is known: appending to a resumed file, else from 0.
bool begin_body(Transfer& t) {
  t.started = true;
  if (t.status < 200 || t.status > 299) {
    std::string status = std::to_string(t.status);
    if (!t.reason_phrase.empty()) status += " " + t.reason_phrase;
    t.failure = Failure{Outcome::Failed, i18n::trf("serwer odpowiedział {status}", "the server responded {status}",
                                                   {i18n::arg("status", status)})};
    return false;
  }
  // Only 206 means the server honoured the range. A plain 200 sends the whole file again, so
  // appending it would duplicate the start.
  const bool append = t.status == 206 && t.received > 0;
  if (!append && t.received > 0) {
    // The bytes hashed from disk are about to be overwritten, so the digest and the count go back
    // to zero along with the file.
    t.digest->reset();
    t.received = 0;
    (*t.progress)(0, t.model->size);
  }
  t.file = std::fopen(t.part.c_str(), append ? "ab" : "wb");
  if (!t.file) {
    t.failure = Failure{Outcome::Disk, errno_text()};
    return false;
  }
  t.last_reported = t.received;
  return true;
}

// Writes a chunk, then hashes and counts it. Returning anything other than the chunk's length
// makes curl abort, so each failing path records its reason first and returns 0.
std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t len = size * n;
  if (!t->started && !begin_body(*t)) return 0;
  if (t->cancel->load()) {
    t->failure = Failure{Outcome::Cancelled, {}};
    return 0;
  }
  // More bytes than the catalogue size can't be the expected file. The partial file is deleted
  // here, since resuming from it could not succeed.
  if (t->received + len > t->model->size) {
    std::fclose(t->file);
    t->file = nullptr;
    std::error_code ignored;
    std::filesystem::remove(t->part, ignored);
    t->failure = Failure{Outcome::Damaged, {}};
    return 0;
  }
  std::size_t done = 0;
  while (done < len) {
    const std::size_t w = std::fwrite(data + done, 1, len - done, t->file);
    if (w == 0) {
      if (errno == EINTR) continue;
      t->failure = Failure{Outcome::Disk, errno_text()};
      return 0;
    }
    done += w;
  }
  // Hashed and counted only after the whole chunk was written, so neither runs ahead of what was
  // handed to the file.
  t->digest->add(data, len);
  t->received += len;
  // The last chunk is reported whatever its size, so the progress ends at the full size.
  if (t->received == t->model->size || t->received - t->last_reported >= kProgressStep) {
    (*t->progress)(t->received, t->model->size);
    t->last_reported = t->received;
  }
  return len;
}

// Lets a cancel end a transfer that receives nothing.
int on_tick(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if (t->cancel->load()) {
    // A reason recorded earlier by on_body is kept.
    if (!t->failure) t->failure = Failure{Outcome::Cancelled, {}};
    return 1;
  }
  return 0;
}

std::string client_reason(CURLcode code, const std::string& detail, const std::string& url) {
  if (code == CURLE_OPERATION_TIMEDOUT) return "przekroczony czas oczekiwania";
  if (code == CURLE_COULDNT_CONNECT || code == CURLE_COULDNT_RESOLVE_HOST || code == CURLE_COULDNT_RESOLVE_PROXY) {
    return i18n::tr("brak połączenia z serwerem", "can't connect to the server");
  }
  std::string text = detail.empty() ? curl_easy_strerror(code) : detail;
  // The bracketed form goes first; replacing the bare address first would leave an empty-looking "
  // (plik)" behind.
  text = replace_all(text, " (" + url + ")", "");
  return replace_all(text, url, "plik");
}

std::string failure_text(const Failure& f) {
  switch (f.outcome) {
    case Outcome::Damaged:
      return i18n::tr("Pobrany plik jest uszkodzony (nie zgadza się suma kontrolna). Spróbuj pobrać jeszcze raz.",
                      "The downloaded file is damaged (checksum mismatch). Try downloading it again.");
    case Outcome::Failed:
      return i18n::trf(
          "Nie udało się pobrać modelu: {e}. Sprawdź połączenie z internetem i spróbuj ponownie (pobieranie wznowi się "
          "od miejsca przerwania).",
          "Couldn't download the model: {e}. Check your internet connection and try again (the download will resume "
          "where it stopped).",
          {i18n::arg("e", f.reason)});
    case Outcome::Disk:
      return i18n::trf("Nie udało się zapisać modelu na dysku: {e}", "Couldn't save the model to disk: {e}",
                       {i18n::arg("e", f.reason)});
    default: return f.reason;
  }
}

// Compares hex digests without regard to letter case, as hex() writes lower case and the catalogue
// may not.
bool same_digest(const std::string& a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// Steps 1 to 12: the failure, or none when the model was installed.
std::optional<Failure> run(SpeechState& state, const ModelInfo& model, std::atomic<bool>& cancel,
                           DownloadProgressUpdate& progress) {
  const std::filesystem::path part = model_partial_path(state.dir, model);
  CURL* h = curl_easy_init();
  if (!h) return Failure{Outcome::Failed, "curl_easy_init failed"};
  struct Cleanup {
    CURL* h;
    ~Cleanup() { curl_easy_cleanup(h); }
  } cleanup{h};

  Digest digest;
  Transfer t;
  t.model = &model;
  t.cancel = &cancel;
  t.progress = &progress;
  t.digest = &digest;
  t.part = part;
  {
    std::FILE* f = std::fopen(part.c_str(), "rb");
    // A missing file is a fresh start; any other error opening it is a disk failure.
    if (!f && errno != ENOENT) return Failure{Outcome::Disk, errno_text()};
    if (f) {
      std::vector<char> piece(kPiece);
      std::size_t got;
      // A hash can't be resumed from a file length alone, so the existing bytes are read back
      // through the digest before new ones are added.
      while ((got = std::fread(piece.data(), 1, piece.size(), f)) > 0) {
        digest.add(piece.data(), got);
        t.received += got;
      }
      const bool bad = std::ferror(f);
      // The error text is taken before fclose, which may change errno.
      const std::string why = bad ? errno_text() : std::string();
      std::fclose(f);
      if (bad) return Failure{Outcome::Disk, why};
    }
  }
  // Longer than the model can't be a prefix of it, so the download starts over.
  if (t.received > model.size) {
    std::error_code ignored;
    std::filesystem::remove(part, ignored);
    digest.reset();
    t.received = 0;
  }
  progress(t.received, model.size);

  // A partial file that is already complete skips the network and goes straight to the checksum,
  // for example after a failed conversion.
  if (t.received != model.size) {
    const DownloadConfig config = download_config();
    const std::string url = config.endpoint + "resolve/" + config.revision + "/" + std::string(model.file);
    char error[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(h, CURLOPT_USERAGENT, "Torvelle");
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 20L);
    // Together with the next option, this ends a transfer that averages below 1 byte per second
    // for `stall_seconds`; a slow but moving download has no overall time limit.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, config.stall_seconds);
    // Keeps curl from using signals for time-outs, which don't suit a process with many threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
    // Redirects are held to HTTPS as well, so a server can't send the transfer on to plain HTTP.
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    if (const char* file = std::getenv("SSL_CERT_FILE"); file && *file) curl_easy_setopt(h, CURLOPT_CAINFO, file);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &on_tick);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
    const std::string range = "bytes=" + std::to_string(t.received) + "-";
    // curl adds "bytes=" itself, so the first 6 characters are skipped: "bytes=1048576-" is passed
    // as "1048576-".
    if (t.received > 0) curl_easy_setopt(h, CURLOPT_RANGE, range.c_str() + 6);
    const CURLcode code = curl_easy_perform(h);
    if (code == CURLE_OK && !t.started) begin_body(t);  // an empty body still truncates or fails
    if (t.file) {
      // Runs for failed transfers too, so the bytes received so far reach the disk and the next
      // attempt can resume from them.
      const bool flushed = std::fflush(t.file) == 0 && ::fsync(fileno(t.file)) == 0;
      const std::string why = flushed ? std::string() : errno_text();
      std::fclose(t.file);
      t.file = nullptr;
      // A flush error is reported only when nothing failed before it; the earlier cause says more.
      if (!flushed && !t.failure && code == CURLE_OK) return Failure{Outcome::Disk, why};
    }
    if (t.failure) return t.failure;
    if (code != CURLE_OK) return Failure{Outcome::Failed, client_reason(code, error, url)};
    // The partial file is kept here, so the next attempt continues from this point.
    if (t.received != model.size) {
      return Failure{Outcome::Failed, i18n::tr("połączenie zostało przerwane", "the connection was interrupted")};
    }
  }

  // The digest covers the resumed bytes as well as the new ones. On a mismatch the file is
  // deleted, or each retry would find it complete and fail again.
  if (!same_digest(digest.hex(), model.sha256)) {
    std::error_code ignored;
    std::filesystem::remove(part, ignored);
    return Failure{Outcome::Damaged, {}};
  }
  {
    std::lock_guard lock(state.inner);
    if (state.download) state.download->preparing = true;
  }
  emit_speech_changed(state);
  const std::filesystem::path target = model_file_path(state.dir, model);
  runtime::TaskHandle job;
  // Starts as an error, so a task that ends without assigning it doesn't count as a success.
  Status converted = AppError::msg("");
  job = runtime::spawn_blocking([&] { converted = model::model_convert(part, target); });
  job.join();
  if (!converted.ok()) {
    // The partial file stays, so a retry needs only the checksum and the conversion.
    return Failure{Outcome::Done,
                   i18n::trf("Nie udało się przygotować modelu mowy: {e}", "Couldn't prepare the speech model: {e}",
                             {i18n::arg("e", converted.error().text())})};
  }
  std::error_code ignored;
  std::filesystem::remove(part, ignored);
  return std::nullopt;
}

}  // namespace

DownloadConfig download_config() {
  std::lock_guard lock(g_config_mutex);
  return g_config;
}

void download_config_set(DownloadConfig config) {
  std::lock_guard lock(g_config_mutex);
  g_config = std::move(config);
}

// Runs one download to its end and then frees the slot that the caller claimed in
// `state.download`. `cancel` is the flag stored in that entry.
void model_download(SpeechState& state, const ModelInfo& model, std::shared_ptr<std::atomic<bool>> cancel) {
  DownloadProgressUpdate progress(state);
  std::optional<Failure> failure = run(state, model, *cancel, progress);
  std::optional<std::string> text;
  if (failure && failure->outcome != Outcome::Cancelled) text = failure_text(*failure);
  {
    std::lock_guard lock(state.inner);
    state.download.reset();
    // Changed under the same lock as the entry, so no reader sees the download gone but its error
    // not yet set. A cancelled download leaves no error, even if something else failed at the same
    // time.
    state.download_error = cancel->load() ? std::nullopt : text;
  }
  emit_speech_changed(state);
}

}  // namespace torvelle::speech::download
