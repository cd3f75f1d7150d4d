// The embedded front end: every file of the UI build stored in the executable's read-only data as
// one raw Brotli stream under its absolute path ("/index.html", "/assets/index-….js"), with an
// index sorted by path bytes. Built at compile time (cmake/embed_assets.cmake); a build without
// the front end carries a one-page fallback. Immutable, so every function here is safe from any
// thread. Requests are answered by exact path, then as a folder ("…/index.html"), then with the
// page itself, so an unknown path never yields "not found".
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "lib/error.h"

namespace torvelle {

struct EmbeddedAsset {
  std::string_view path;
  std::span<const std::uint8_t> data;  // Brotli stream
};

std::span<const EmbeddedAsset> embedded_assets();
// Exact, case-sensitive lookup.
std::optional<EmbeddedAsset> asset_find(std::string_view path);
// The asset that answers a request path: "" and "/" mean "/index.html"; then the exact path, the
// path as a folder, and finally "/index.html". Empty only when the store has no page at all.
std::optional<EmbeddedAsset> asset_for_request(std::string_view request_path);
// The same rule over any store sorted by path bytes.
std::optional<EmbeddedAsset> asset_for_request_in(std::span<const EmbeddedAsset> assets,
                                                  std::string_view request_path);

// Content type by the path's extension ("text/javascript" for .js and .mjs; module scripts and
// workers are refused with any other type).
std::string_view asset_content_type(std::string_view path);

// Decompresses a whole raw Brotli stream (Io error when it is damaged or truncated).
Result<std::string> brotli_decode(std::span<const std::uint8_t> stream);

struct AssetResponse {
  std::string path;          // the asset that answered
  std::string_view content_type;
  std::string body;          // decompressed bytes
};
// Looks up and decompresses the answer for one request; nothing is cached between requests.
Result<AssetResponse> asset_serve(std::string_view request_path);

}  // namespace torvelle
