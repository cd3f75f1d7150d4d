// The updater through torvelle-headless (no QUILLMAR_DATA_DIR, a temporary XDG_DATA_HOME) against
// a local HTTP update server, with packages signed by the minisign program under keys made here:
// what installs, and every tampering that must leave the install target as it was.
#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/sha.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "lib/base64.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "sync/headless_driver.h"

namespace torvelle::update {
namespace {

using Child = sync::headless::Child;

// A file that cannot be opened reads as an empty string, with no error.
std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}
// Replaces the whole file. The stream closes on return, so the content is complete before another
// program reads it.
void spit(const std::filesystem::path& p, std::string_view text) {
  std::ofstream out(p, std::ios::binary);
  out << text;
}

// The handlers run on the server's threads while the test changes the answers, so the fields they
// read are touched only under the mutex.
struct UpdateServer {
  std::mutex mutex;
  // Starting with 404 sends the updater on to the common manifest; the test later switches this to
  // 200.
  int target_status = 404;  // the system's own manifest
  std::string manifest;     // the common one
  std::string package;
  bool cut = false;
  httplib::Server http;
  std::thread thread;
  int port = 0;

  UpdateServer() {
    http.Get("/mac/torvelle/latest-linux.json", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mutex);
      res.status = target_status;
      if (target_status == 200) res.set_content(manifest, "application/json");
    });
    http.Get("/mac/torvelle/latest.json", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mutex);
      res.set_content(manifest, "application/json");
    });
    http.Get("/pkg/torvelle-0.2.0", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mutex);
      // The content provider below runs after this handler has returned and released the lock, so
      // it works on its own copy of the bytes.
      const std::string body = package;
      if (!cut) {
        res.set_content(body, "application/octet-stream");
        return;
      }
      // Announces the whole package, sends half and hangs up.
      res.set_content_provider(body.size(), "application/octet-stream",
                               [body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 // The first call, at offset 0, sends half; the next one finds
                                 // that offset reached and returns false, which drops the
                                 // connection. Of a 31-byte package, 15 bytes arrive although 31
                                 // were announced.
                                 if (offset >= body.size() / 2) return false;
                                 sink.write(body.data(), body.size() / 2);
                                 return true;
                               });
    });
    // Binding before the thread starts makes the port known as soon as the constructor returns, so
    // base() can be used at once.
    port = http.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { http.listen_after_bind(); });
  }
  // stop() ends the listening loop, which lets join() return. Destroying a thread that was not
  // joined would terminate the program.
  ~UpdateServer() {
    http.stop();
    thread.join();
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port); }
};

// Returns the 32 raw digest bytes, not hex text, so the result is fit for comparing but not for
// printing.
std::string sha256(std::string_view bytes) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), d);
  return std::string(reinterpret_cast<char*>(d), sizeof d);
}

// Makes two key pairs, of which the updater is told only the public half of "a"; whatever "b"
// signs must be refused. A missing program skips the test before its body runs.
class HeadlessUpdate : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(sync::headless::binary())) GTEST_SKIP() << "torvelle-headless is not built";
    if (!std::filesystem::exists("/usr/bin/minisign")) GTEST_SKIP() << "minisign is not installed";
    for (const std::string name : {"a", "b"}) {
      // -W makes a key without a password, so minisign does not stop to ask for one here or when
      // signing.
      auto r = test::run_command({"/usr/bin/minisign", "-G", "-W", "-p", (dir_ / (name + ".pub")).string(), "-s",
                                  (dir_ / (name + ".sec")).string()});
      ASSERT_TRUE(r.ok() && r->exit_code == 0);
    }
    std::filesystem::create_directories(dir_ / "install");
    spit(target(), "the running program\n");
  }

  std::filesystem::path target() const { return dir_ / "install" / "torvelle"; }

  // Every call reuses the same two files, so the signature is returned as text before the next
  // call overwrites it.
  std::string sign(const std::string& key, std::string_view bytes, const std::string& trusted) {
    spit(dir_ / "to-sign", bytes);
    auto r = test::run_command({"/usr/bin/minisign", "-S", "-s", (dir_ / (key + ".sec")).string(), "-m",
                                (dir_ / "to-sign").string(), "-x", (dir_ / "sig").string(), "-t", trusted});
    EXPECT_TRUE(r.ok() && r->exit_code == 0);
    return slurp(dir_ / "sig");
  }

  // Publishes `manifest_version` naming the package, whose bytes are `package`, signed by `key`
  // as `signed_as`.
  void publish(const std::string& manifest_version, const std::string& package, const std::string& key,
               const std::string& signed_as, const std::string& signed_bytes = {}) {
    // Other bytes given as signed_bytes yield a genuine signature that does not fit the served
    // package. Signing comes before the lock, so the server is not held up while minisign runs.
    const std::string sig =
        sign(key, signed_bytes.empty() ? package : signed_bytes, "version:" + signed_as + " file:torvelle-0.2.0");
    std::lock_guard lock(server_.mutex);
    server_.package = package;
    // The package and its manifest change under one lock, so no request falls between the two. The
    // file name stays torvelle-0.2.0 whatever version the manifest claims.
    server_.manifest = Json{{"version", manifest_version},
                            {"notes", "Szybsza synchronizacja"},
                            {"url", server_.base() + "/pkg/torvelle-0.2.0"},
                            {"signature", sig}}
                           .dump();
  }

  // The two addresses are joined by "|" and tried in order: first the system's own, where
  // {{target}} becomes "linux", then the common one.
  std::unique_ptr<Child> start() {
    const std::string endpoints =
        server_.base() + "/mac/torvelle/latest-{{target}}.json|" + server_.base() + "/mac/torvelle/latest.json";
    // The setting is the whole public key file in base64, not just the key line inside it.
    const std::string key = base64_encode(slurp(dir_ / "a.pub"));
    const std::string xdg = (dir_ / "xdg").string();
    const std::string install = target().string();
    return std::make_unique<Child>(dir_ / "data", [=] {
      // A real installation's run: the data directory comes from XDG_DATA_HOME.
      unsetenv("QUILLMAR_DATA_DIR");
      setenv("XDG_DATA_HOME", xdg.c_str(), 1);
      setenv("TORVELLE_UPDATE_TEST_ENDPOINTS", endpoints.c_str(), 1);
      setenv("TORVELLE_UPDATE_TEST_PUBKEY", key.c_str(), 1);
      setenv("TORVELLE_UPDATE_TEST_TARGET", install.c_str(), 1);
    });
  }

  // Lists name and content together, so a changed program, a leftover file or a missing one all
  // show. Sorting is needed because directory order is unspecified.
  std::vector<std::string> install_dir() {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir_ / "install")) {
      names.push_back(e.path().filename().string() + ":" + slurp(e.path()));
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  test::TempDir dir_{"torvelle-headless-update"};
  UpdateServer server_;
  int next_id_ = 1;
};

// One running updater goes through every refusal first and the real install last, which also shows
// that a failed install does not block a later one.
TEST_F(HeadlessUpdate, SignedNewerReleaseInstallsAndTamperingInstallsNothing) {
  const std::string package = "the new program, version 0.2.0\n";
  auto child = start();
  auto call = [&](const std::string& cmd) { return child->call(next_id_++, cmd); };
  // The error texts below are compared in English.
  ASSERT_TRUE(child->call(next_id_++, "app_language_set", {{"choice", "en"}, {"lang", "en"}}));

  // A 404 for this system's manifest falls back to the common one.
  publish("0.2.0", package, "b", "0.2.0");  // signed by another key
  // The check offers this release although "b" signed it; the signature is what stops the install
  // further down.
  auto found = call("update_check");
  ASSERT_TRUE(found && found->contains("ok")) << (found ? found->dump() : "no answer");
  EXPECT_EQ((*found)["ok"]["phase"], "available");
  EXPECT_EQ((*found)["ok"]["version"], "0.2.0");
  EXPECT_EQ((*found)["ok"]["notes"], "Szybsza synchronizacja");

  const auto untouched = install_dir();
  // Publishing is a callable so that each case sets up the server just before its own check. An
  // empty error means that only the general failure prefix is compared.
  struct Case {
    std::string name;
    std::function<void()> publish;
    std::string error;
  };
  const Case refused[] = {
      {"other key id", [&] { publish("0.2.0", package, "b", "0.2.0"); }, "the signature was made with another key"},
      {"bad signature", [&] { publish("0.2.0", package, "a", "0.2.0", "other bytes"); },
       "the package signature does not match"},
      {"newer manifest over a package signed as older", [&] { publish("0.3.0", package, "a", "0.2.0"); },
       "the package was signed as another version"},
      {"cut download", [&] {
         publish("0.2.0", package, "a", "0.2.0");
         // Taken only after publish() has released the same mutex, which cannot be locked twice by
         // one thread.
         std::lock_guard lock(server_.mutex);
         server_.cut = true;
       },
       ""},
  };
  for (const Case& c : refused) {
    c.publish();
    // Each case needs a fresh check, so that the install works from the manifest just published
    // and not the one before.
    auto checked = call("update_check");
    ASSERT_TRUE(checked && checked->contains("ok")) << c.name;
    ASSERT_EQ((*checked)["ok"]["phase"], "available") << c.name;
    auto installed = call("update_install");
    ASSERT_TRUE(installed && installed->contains("err")) << c.name << " " << (installed ? installed->dump() : "");
    const std::string err = (*installed)["err"];
    EXPECT_EQ(err.rfind("The update failed to install: ", 0), 0u) << err;
    if (!c.error.empty()) {
      EXPECT_NE(err.find(c.error), std::string::npos) << c.name << ": " << err;
    }
    EXPECT_EQ(install_dir(), untouched) << c.name;
  }
  {
    std::lock_guard lock(server_.mutex);
    // publish() leaves this flag alone, so without the reset the final install would be cut short
    // too.
    server_.cut = false;
  }

  // An older manifest is no update.
  publish("0.1.0", package, "a", "0.1.0");
  auto older = call("update_check");
  EXPECT_EQ((*older)["ok"]["phase"], "idle");

  publish("0.2.0", package, "a", "0.2.0");
  {
    std::lock_guard lock(server_.mutex);
    server_.target_status = 200;  // now the system's own manifest answers
  }
  ASSERT_EQ((*call("update_check"))["ok"]["phase"], "available");
  auto done = call("update_install");
  ASSERT_TRUE(done && done->contains("ok")) << (done ? done->dump() : "no answer");
  EXPECT_EQ((*done)["ok"]["phase"], "ready");
  EXPECT_EQ((*done)["ok"]["progress"], 1.0);
  EXPECT_EQ(sha256(slurp(target())), sha256(package));
  EXPECT_EQ(install_dir().size(), 1u);  // nothing staged is left behind
  // The status is a raw wait status; the exit code in it means something only once WIFEXITED
  // holds.
  auto [status, usage] = child->finish();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace torvelle::update
