// Our own updater: a manifest of our design at the first address that has one, the package it
// names downloaded with libcurl, its minisign signature and trusted comment checked, and the
// package installed by writing it beside the file it replaces and renaming it over that file in
// one step, so a failed install leaves the old file untouched. A manifest is
//   {"version": "0.2.0", "notes": "...", "url": "https://.../torvelle-0.2.0",
//    "signature": "<the minisign signature file's text>"}
// and names a release only when its version is strictly newer than the running one. Addresses
// are https only; the configuration of torvelle-headless may allow http to this machine for
// tests. The process configuration is set once at start-up; any thread.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "desktop/update/update_check.h"

namespace torvelle::update {

struct UpdaterConfig {
  std::vector<std::string> endpoints;  // "{{target}}" becomes the system's name
  std::string pubkey;                  // the key file's text in Base64
  std::string running_version;
  std::filesystem::path install_target;  // the file a package replaces
  bool allow_local_http = false;          // tests only: plain http to 127.0.0.1
};

// The build's settings: the configured endpoints and key, this program's version and executable.
UpdaterConfig updater_config_default();
void updater_configure(UpdaterConfig config);
UpdaterConfig updater_config();

class HttpUpdater final : public Updater {
 public:
  explicit HttpUpdater(UpdaterConfig config) : config_(std::move(config)) {}
  Result<std::optional<UpdateRelease>> newest() override;
  Result<std::string> download(const UpdateRelease& release, const ChunkSink& on_chunk) override;
  Status verify_and_install(const UpdateRelease& release, std::string_view bytes) override;

 private:
  UpdaterConfig config_;
};

}  // namespace torvelle::update
