// Checking update packages: minisign signatures over libsodium, and the rule that decides whether
// a verified package may be installed. A public key is the key file's text (a comment line and
// the key line); the configuration carries that text Base64-encoded once more, so a setting is
// decoded twice. A signature file holds the signature of the package (legacy Ed25519 over the
// bytes, "Ed", or over their BLAKE2b-512 hash, "ED") and a trusted comment covered by a global
// signature. Only the package is signed, not the manifest that names it, so the trusted comment
// names the version and file name it was signed as ("version:1.2.0 file:torvelle-1.2.0"); a
// package installs only when both match the manifest and the version is newer than the running
// one. Pure; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lib/error.h"

namespace torvelle::update {

struct MinisignKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> public_key{};
};

// The key file's text ("untrusted comment: ...", then the Base64 key line).
Result<MinisignKey> minisign_key_parse(std::string_view key_file);
// The configuration's form: the key file's text in Base64.
Result<MinisignKey> minisign_key_from_setting(std::string_view setting);

// The verified trusted comment (the text after "trusted comment: ").
Result<std::string> minisign_verify(const MinisignKey& key, std::string_view data, std::string_view signature_file);

// Strictly newer by dotted numeric parts ("1.10.0" > "1.9.3", "1.2" == "1.2.0"); a version that is
// not such a text is never newer.
bool version_newer(std::string_view candidate, std::string_view running);

// The value of "name:value" among the trusted comment's blank-separated fields.
std::optional<std::string> trusted_field(std::string_view trusted_comment, std::string_view name);

// Whether a verified package may install: its trusted comment names `manifest_version` and
// `file_name`, and that version is newer than `running_version`. The failure says which.
Status update_package_acceptable(std::string_view trusted_comment, std::string_view manifest_version,
                                 std::string_view file_name, std::string_view running_version);

}  // namespace torvelle::update
