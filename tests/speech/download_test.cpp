// The model download against an HTTPS stand-in for the model repository: resume, restart,
// failures by status, length and digest, cancellation, and the conversion at the end.
#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/evp.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "speech/commands.h"
#include "speech/download/download.h"
#include "speech/settings.h"
#include "speech_fixture.h"
#include "support/test_certs.h"
#include "support/speech_model.h"

namespace torvelle::speech::test {
namespace {

using namespace std::chrono_literals;

std::string sha256_hex(const std::string& data) {
  unsigned char out[32];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), out, &len, EVP_sha256(), nullptr);
  std::string s;
  // Each byte gives two digits, the high half first: 0xa5 becomes "a5". The result is in lower
  // case.
  for (unsigned i = 0; i < len; ++i) {
    static const char* kHex = "0123456789abcdef";
    s += kHex[out[i] >> 4];
    s += kHex[out[i] & 15];
  }
  return s;
}

// Ranges is the well-behaved server; each other value changes one thing about the answer, and the
// handler below reads the current mode on each request.
enum class Serve { Ranges, IgnoreRange, NotFound, OneShort, OneMore, Slow, Stall };

class Repository {
 public:
  explicit Repository(std::string body) : body_(std::move(body)) {
    // Both are static, so the certificate is issued once for the program and its directory
    // outlives each server that reads from it.
    static torvelle::test::TempDir cert_dir("torvelle-speech-tls");
    static const auto files = torvelle::test::issue_server_certificate(cert_dir.path(), {"127.0.0.1"}, "repo");
    server_ = std::make_unique<httplib::SSLServer>(files.cert.c_str(), files.key.c_str());
    // The path must carry a revision of 40 hex digits, which the forty letters "a" in the
    // configuration below satisfy.
    server_->Get(R"(/resolve/([0-9a-f]{40})/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
      {
        // The handler runs on a server thread while the test reads these lists, hence the lock
        // here and in the accessors. It is released before the answer is prepared.
        std::lock_guard lock(mutex_);
        paths_.push_back(req.path);
        ranges_.push_back(req.get_header_value("Range"));
        agents_.push_back(req.get_header_value("User-Agent"));
      }
      std::size_t from = 0;
      const std::string range = req.get_header_value("Range");
      if (mode_ == Serve::NotFound) {
        res.status = 404;
        return;
      }
      if (!range.empty() && mode_ != Serve::IgnoreRange) {
        // "bytes=10-" without its first six characters is "10-", and stoul stops at the hyphen,
        // which gives 10.
        from = std::stoul(range.substr(6));
        res.status = 206;
      }
      // A server that ignores the range answers the whole file with a 2xx other than 206 (the
      // stand-in's library would turn a plain 200 into a partial answer by itself).
      if (mode_ == Serve::IgnoreRange) res.status = 203;
      // A copy of the body is made for each request and captured by value below, since the
      // provider still runs after this handler has returned.
      std::string sent = body_.substr(from);
      // A chunked answer announces no length and ends properly even when a byte is missing or
      // added. The client can notice the difference only from the size and digest it expects.
      if (mode_ == Serve::OneShort) sent.pop_back();
      if (mode_ == Serve::OneMore) sent.push_back('x');
      const bool slow = mode_ == Serve::Slow;
      const bool stall = mode_ == Serve::Stall;
      res.set_chunked_content_provider("application/octet-stream",
                                       [sent, slow, stall, this](std::size_t offset, httplib::DataSink& sink) {
                                         // The offset counts the bytes already written. This test
                                         // comes before the stall, so stalling needs a body of
                                         // more than one 1 MiB chunk; a shorter one would simply
                                         // finish.
                                         if (offset >= sent.size()) {
                                           sink.done();
                                           return true;
                                         }
                                         // After its first chunk the server goes quiet, with the
                                         // connection held open.
                                         if (stall && offset > 0) {
                                           while (!closed_) std::this_thread::sleep_for(10ms);
                                           // Returning false ends the answer as failed. It is
                                           // reached only once the destructor has set the flag.
                                           return false;
                                         }
                                         // Slow sends 64 KiB every 20 ms, which leaves a test time
                                         // to act in the middle of a transfer; the other modes
                                         // send up to 1 MiB at a time.
                                         const std::size_t n = std::min<std::size_t>(slow ? 65536 : 1 << 20, sent.size() - offset);
                                         if (slow) std::this_thread::sleep_for(20ms);
                                         return sink.write(sent.data() + offset, n) && !closed_;
                                       });
    });
    port_ = server_->bind_to_any_port("127.0.0.1");
    // The constructor returns only when the accept loop is running, so neither a first request nor
    // an early stop can come before it.
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::yield();
    setenv("SSL_CERT_FILE", torvelle::test::test_ca_file().c_str(), 1);
    // A stall fails after 2 s instead of a minute.
    download::download_config_set({"https://127.0.0.1:" + std::to_string(port_) + "/", std::string(40, 'a'), 2});
  }
  ~Repository() {
    // The flag goes up before the stop, because a stalled provider waits for nothing else; without
    // it the join would wait for that provider too.
    closed_ = true;
    server_->stop();
    thread_.join();
  }
  void mode(Serve m) { mode_ = m; }
  std::vector<std::string> ranges() {
    std::lock_guard lock(mutex_);
    return ranges_;
  }
  std::vector<std::string> agents() {
    std::lock_guard lock(mutex_);
    return agents_;
  }
  std::size_t requests() {
    std::lock_guard lock(mutex_);
    return paths_.size();
  }

 private:
  std::string body_;
  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;
  int port_ = 0;
  // Atomic because the test thread changes the mode while server threads read it.
  std::atomic<Serve> mode_{Serve::Ranges};
  std::atomic<bool> closed_{false};
  std::mutex mutex_;
  std::vector<std::string> paths_, ranges_, agents_;
};

class Download : public SpeechDir {
 protected:
  Download() {
    std::filesystem::create_directories(state_.dir);
    SyntheticRecipe recipe;
    // One layer of each kind keeps the file small, while it remains a model that the converter
    // accepts.
    recipe.text_layers = 1;
    recipe.audio_layers = 1;
    model_ = synthetic_ggml(recipe);
    sha_ = sha256_hex(model_);
    repo_ = std::make_unique<Repository>(model_);
  }

  // Takes the entry for "small" but describes the synthetic file, so a finished download lands in
  // small.gguf. An empty digest argument means the true digest of the body; a test passes another
  // to change what is expected.
  ModelInfo info(std::string_view sha = {}) {
    ModelInfo m = *speech_model_find("small");
    m.file = "ggml-test.bin";
    m.size = model_.size();
    m.sha256 = sha.empty() ? std::string_view(sha_) : sha;
    return m;
  }
  // Runs a download as speech_download starts one.
  void run(const ModelInfo& m, std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false)) {
    // The progress entry has to exist before the download starts and must share the same cancel
    // flag. The call returns only when the download has ended, so tests can check the state
    // straight after it.
    state_.download = DownloadProgress{std::string(m.id), cancel, 0, m.size, false};
    download::model_download(state_, m, cancel);
  }
  std::filesystem::path part() { return state_.dir / "ggml-test.bin.part"; }
  // A missing file counts as 0, so the cancel test can poll before the first bytes arrive.
  std::uintmax_t part_size() { return std::filesystem::exists(part()) ? std::filesystem::file_size(part()) : 0; }
  bool installed() { return model_installed(state_.dir / "small.gguf"); }

  std::string model_;
  std::string sha_;
  std::unique_ptr<Repository> repo_;
};

TEST_F(Download, FreshDownloadIsVerifiedConvertedAndInstalled) {
  const ModelInfo m = info();
  run(m);
  // An absent header is recorded as an empty string, so this says that one request came and asked
  // for no range.
  EXPECT_EQ(repo_->ranges(), (std::vector<std::string>{""}));
  EXPECT_EQ(repo_->agents(), (std::vector<std::string>{"Torvelle"}));
  EXPECT_TRUE(installed());
  EXPECT_FALSE(std::filesystem::exists(part()));
  EXPECT_FALSE(state_.download);
  EXPECT_FALSE(state_.download_error);
  auto events = events_.take();
  ASSERT_GE(events.size(), 3u);
  bool preparing = false;
  for (const auto& [name, payload] : events) {
    // The download field is null when nothing is running, so that is ruled out before looking
    // inside it.
    if (!payload["download"].is_null() && payload["download"]["preparing"] == true) preparing = true;
  }
  EXPECT_TRUE(preparing);
  // The last event must show the final state: no download left and the first model of the list,
  // "small", installed.
  EXPECT_TRUE(events.back().second["download"].is_null());
  EXPECT_EQ(events.back().second["models"][0]["installed"], true);
}

TEST_F(Download, ResumesWith206AndStartsOverOnAnyOther2xx) {
  const ModelInfo m = info();
  // The partial file holds the true first ten bytes, so the request asks for the rest, and joining
  // the two must give the expected digest.
  write("ggml-test.bin.part", model_.substr(0, 10));
  run(m);
  EXPECT_EQ(repo_->ranges(), (std::vector<std::string>{"bytes=10-"}));
  EXPECT_TRUE(installed());

  std::filesystem::remove(state_.dir / "small.gguf");
  write("ggml-test.bin.part", "0123456789");  // not the file's first bytes: only a restart can repair it
  repo_->mode(Serve::IgnoreRange);
  run(m);
  // The client did ask to resume. As the answer wasn't 206, it has to throw away its ten bytes and
  // keep the whole body from the start.
  EXPECT_EQ(repo_->ranges().back(), "bytes=10-");
  EXPECT_TRUE(installed()) << state_.download_error.value_or("");
  EXPECT_FALSE(state_.download_error);
}

TEST_F(Download, CompletePartialFileNeedsNoRequestAndTooLongOneStartsOver) {
  // The digest is also given in capitals, so the comparison must ignore letter case.
  const std::string upper = [&] {
    std::string s = sha_;
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
  }();
  write("ggml-test.bin.part", model_);
  run(info(upper));
  // A partial file of full length goes straight to the digest check and the conversion.
  EXPECT_EQ(repo_->requests(), 0u);
  EXPECT_TRUE(installed());

  std::filesystem::remove(state_.dir / "small.gguf");
  write("ggml-test.bin.part", model_ + "extra");
  run(info());
  // A file longer than the model can't be resumed, so the new request carries no range.
  EXPECT_EQ(repo_->ranges(), (std::vector<std::string>{""}));
  EXPECT_TRUE(installed());
}

TEST_F(Download, FailuresKeepOrDeleteThePartialFileAsTheyShould) {
  UiLanguage en(i18n::kEnglish);
  // The rows follow one rule: after a broken transfer the partial file stays for a resume, but
  // after a digest mismatch it is deleted, since resuming from bad bytes could never succeed.
  struct Case {
    Serve mode;
    std::string sha;
    std::string error;
    bool part_kept;
  } cases[] = {
      {Serve::NotFound, "",
       "Couldn't download the model: the server responded 404 Not Found. Check your internet connection and try "
       "again (the download will resume where it stopped).",
       true},
      {Serve::OneShort, "",
       "Couldn't download the model: the connection was interrupted. Check your internet connection and try again "
       "(the download will resume where it stopped).",
       true},
      {Serve::Stall, "",
       "Couldn't download the model: przekroczony czas oczekiwania. Check your internet connection and try again "
       "(the download will resume where it stopped).",
       true},
      {Serve::OneMore, "", "The downloaded file is damaged (checksum mismatch). Try downloading it again.", false},
      {Serve::Ranges, std::string(64, '0'), "The downloaded file is damaged (checksum mismatch). Try downloading it again.",
       false},
  };
  for (const Case& c : cases) {
    // Written afresh for each row, because the row before may have deleted or extended it.
    write("ggml-test.bin.part", model_.substr(0, 10));
    repo_->mode(c.mode);
    run(info(c.sha));
    // The placeholder makes a missing error show up as a difference instead of a crash.
    EXPECT_EQ(state_.download_error.value_or("(none)"), c.error);
    EXPECT_EQ(std::filesystem::exists(part()), c.part_kept) << c.error;
    EXPECT_FALSE(installed());
    EXPECT_FALSE(state_.download);
  }
}

TEST_F(Download, CancelKeepsWhatArrivedWithoutAnError) {
  repo_->mode(Serve::Slow);
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  std::thread t([&] { run(info(), cancel); });
  // Waits up to ten seconds for 200000 bytes, about four of the slow 64 KiB chunks, so the cancel
  // comes while most of the model is still to arrive.
  for (int i = 0; i < 2000 && part_size() < 200000; ++i) std::this_thread::sleep_for(5ms);
  cancel->store(true);
  t.join();
  EXPECT_FALSE(state_.download);
  EXPECT_FALSE(state_.download_error);
  // A cancel isn't an error, and the bytes already on disk stay for a later resume.
  EXPECT_GE(part_size(), 200000u);
  EXPECT_LT(part_size(), model_.size());
  EXPECT_FALSE(installed());
}

TEST_F(Download, ConversionFailureIsReportedAndTheVerifiedFileKept) {
  UiLanguage en(i18n::kEnglish);
  const std::string junk = "GGUF not a whisper file";
  // The junk already has the full size and the right digest, so no request is made and the run
  // reaches the conversion, which is the step that fails.
  write("junk.bin.part", junk);
  ModelInfo m = *speech_model_find("base");
  m.file = "junk.bin";
  m.size = junk.size();
  const std::string sha = sha256_hex(junk);
  m.sha256 = sha;
  run(m);
  EXPECT_EQ(state_.download_error.value_or(""), "Couldn't prepare the speech model: not a whisper.cpp model file");
  // The file matched its digest, so the download itself was good and is kept although nothing
  // could be installed.
  EXPECT_TRUE(std::filesystem::exists(state_.dir / "junk.bin.part"));
  EXPECT_FALSE(model_installed(state_.dir / "base.gguf"));
}

// A cancel that comes once the file is verified lets the conversion finish: a good file is
// installed, and a failed conversion leaves no error behind.
TEST_F(Download, CancelWhilePreparingLetsTheConversionEnd) {
  // Raises the cancel flag from inside the event that announces the preparing stage, which hits
  // that short moment without any timing. It replaces the program's event sink while it lives, so
  // the fixture's own event list receives nothing then.
  class CancelOnPreparing final : public EventSink {
   public:
    explicit CancelOnPreparing(std::shared_ptr<std::atomic<bool>> cancel) : cancel_(std::move(cancel)) {
      set_event_sink(this);
    }
    ~CancelOnPreparing() override { set_event_sink(nullptr); }
    void emit(std::string_view event, const Json& payload) override {
      if (event == "speech-changed" && payload["download"].is_object() && payload["download"]["preparing"] == true)
        cancel_->store(true);
    }
    void emit_to(std::string_view, std::string_view event, const Json& payload) override { emit(event, payload); }

   private:
    std::shared_ptr<std::atomic<bool>> cancel_;
  };
  const std::string junk = "GGUF not a whisper file";
  struct Case {
    std::string body;
    bool installs;
  } cases[] = {{model_, true}, {junk, false}};
  for (const Case& c : cases) {
    std::filesystem::remove(state_.dir / "small.gguf");
    // As the whole body is already on disk, the run goes directly to verifying and preparing.
    write("ggml-test.bin.part", c.body);
    ModelInfo m = info(sha256_hex(c.body));
    m.size = c.body.size();
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    {
      CancelOnPreparing sink(cancel);
      run(m, cancel);
    }
    // Makes sure that the preparing event really came; otherwise the checks below would prove
    // nothing about a late cancel.
    EXPECT_TRUE(cancel->load()) << "the cancel came while preparing";
    EXPECT_EQ(installed(), c.installs);
    EXPECT_FALSE(state_.download_error) << *state_.download_error;
    EXPECT_FALSE(state_.download);
  }
}

// The command starts the task with the catalogue entry, refuses a second download and answers
// an installed model's download with the status alone.
TEST_F(Download, CommandRunsTheCatalogueEntry) {
  UiLanguage en(i18n::kEnglish);
  const auto original = *speech_model_find("base");
  // The old file name and digest are kept as strings, because the last line of the test puts the
  // entry together again from them.
  const std::string file(original.file), sha(original.sha256);
  // An override needs file, size and digest; this one lacks the digest and is refused.
  EXPECT_FALSE(speech_catalogue_override("base=x|12"));
  ASSERT_TRUE(speech_catalogue_override("base=ggml-test.bin|" + std::to_string(model_.size()) + "|" + sha_));
  repo_->mode(Serve::Slow);
  auto started = speech_download(state_, "base");
  ASSERT_TRUE(started.ok()) << error_debug(started.error());
  ASSERT_TRUE(started.value().download);
  EXPECT_EQ(started.value().download->total, model_.size());
  // Another model is asked for on purpose: the limit is one download at a time, not one per model.
  // The slow mode keeps the first one busy during this call.
  auto second = speech_download(state_, "small");
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(error_display(second.error()), "The speech model is already downloading.");
  // The task's last act is the event that shows the model installed and no download.
  bool finished = false;
  for (int i = 0; i < 3000 && !finished; ++i) {
    for (const auto& [name, payload] : events_.take()) {
      // Index 1 is "base", as "small" comes first in the list. Both conditions must hold in the
      // same event, because an installed model alone doesn't show that the task has let go of its
      // download.
      if (payload["download"].is_null() && payload["models"][1]["installed"] == true) finished = true;
    }
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(finished) << state_.download_error.value_or("");
  // Gives the task a moment to leave after its final event, before the state it uses is read here.
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(model_installed(state_.dir / "base.gguf")) << state_.download_error.value_or("");
  auto again = speech_download(state_, "base");
  ASSERT_TRUE(again.ok());
  EXPECT_FALSE(again.value().download);
  EXPECT_FALSE(speech_download(state_, "tiny").ok());
  // The catalogue is shared by the whole program, so the real entry is put back for the tests that
  // follow.
  ASSERT_TRUE(speech_catalogue_override("base=" + file + "|" + std::to_string(original.size) + "|" + sha));
}

}  // namespace
}  // namespace torvelle::speech::test
