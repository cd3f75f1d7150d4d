/*
 * Turns the asset table linked into the executable into a sorted index and answers requests from
 * it. A request path is resolved to one stored Brotli stream, which is decompressed anew for each
 * answer. The index is built on first use and holds only views into the linked data, so compressed
 * bytes are never copied. Each lookup bisects, which works only while the entries stay sorted by
 * path.
 */
#include "lib/assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <vector>

#include "i18n/i18n.h"

namespace {
// Written by the generated assembler file: (path, path length, data, data length) per asset.
struct RawAsset {
  // Order and widths of these fields are the layout the assembler file writes; changing one side
  // alone would misread the table.
  const char* path;
  std::uint64_t path_len;
  const std::uint8_t* data;
  std::uint64_t data_len;
};
}  // namespace

// C linkage keeps the symbol names unmangled, so the assembler file can define them.
extern "C" const RawAsset torvelle_asset_table[];
extern "C" const std::uint64_t torvelle_asset_count;

namespace torvelle {
namespace {

const std::vector<EmbeddedAsset>& asset_table() {
  // Initialisation of a local static runs once even when threads race here. The vector is not
  // changed afterwards, so spans over it stay valid.
  static const std::vector<EmbeddedAsset> assets = [] {
    std::vector<EmbeddedAsset> out;
    out.reserve(torvelle_asset_count);
    for (std::uint64_t i = 0; i < torvelle_asset_count; ++i) {
      const RawAsset& r = torvelle_asset_table[i];
      out.push_back({std::string_view(r.path, r.path_len), std::span(r.data, r.data_len)});
    }
    // The generator sorts already; sorting again keeps the bisection right whatever it did.
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
    return out;
  }();
  return assets;
}

bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

}  // namespace

std::span<const EmbeddedAsset> embedded_assets() { return asset_table(); }

static std::optional<EmbeddedAsset> find_in(std::span<const EmbeddedAsset> assets, std::string_view path) {
  auto it = std::lower_bound(assets.begin(), assets.end(), path,
                             [](const EmbeddedAsset& a, std::string_view p) { return a.path < p; });
  // The bisection yields the first path not less than the wanted one, which may be a greater path
  // or the end, so equality is still to be checked.
  if (it == assets.end() || it->path != path) return std::nullopt;
  return *it;
}

std::optional<EmbeddedAsset> asset_find(std::string_view path) { return find_in(asset_table(), path); }

std::optional<EmbeddedAsset> asset_for_request_in(std::span<const EmbeddedAsset> assets,
                                                  std::string_view request_path) {
  if (request_path.empty() || request_path == "/") return find_in(assets, "/index.html");
  if (auto exact = find_in(assets, request_path)) return exact;
  std::string folder(request_path);
  // "/help" and "/help/" both become "/help/index.html".
  if (folder.back() != '/') folder += '/';
  folder += "index.html";
  if (auto index = find_in(assets, folder)) return index;
  return find_in(assets, "/index.html");
}

std::optional<EmbeddedAsset> asset_for_request(std::string_view request_path) {
  return asset_for_request_in(asset_table(), request_path);
}

std::string_view asset_content_type(std::string_view path) {
  struct Type {
    std::string_view ext;
    std::string_view type;
  };
  static constexpr Type kTypes[] = {
      {".html", "text/html"},        {".js", "text/javascript"},      {".mjs", "text/javascript"},
      {".css", "text/css"},          {".wasm", "application/wasm"},   {".json", "application/json"},
      {".svg", "image/svg+xml"},     {".png", "image/png"},           {".jpg", "image/jpeg"},
      {".ico", "image/x-icon"},      {".webp", "image/webp"},         {".woff2", "font/woff2"},
      {".woff", "font/woff"},        {".ttf", "font/ttf"},            {".otf", "font/otf"},
      {".txt", "text/plain"},        {".map", "application/json"},    {".icc", "application/vnd.iccprofile"},
  };
  // The dot belongs to the suffix, so the order of rows does not matter: "a.mjs" does not end in
  // ".js". Case counts, and ".JS" matches no row.
  for (const auto& t : kTypes)
    if (ends_with(path, t.ext)) return t.type;
  // Character maps, Type 1 fonts and the like.
  auto slash = path.rfind('/');
  // Only the last segment is searched for a dot, so "/v1.2/LICENSE" still counts as a name without
  // an extension.
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name.find('.') == std::string_view::npos) return "text/plain";  // LICENSE and friends
  return "application/octet-stream";
}

Result<std::string> brotli_decode(std::span<const std::uint8_t> stream) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) return AppError::io("OutOfMemory", "brotli: cannot create a decoder");
  std::string out;
  out.reserve(stream.size());
  const std::uint8_t* next_in = stream.data();
  std::size_t avail_in = stream.size();
  constexpr std::size_t kWindow = 4096;
  std::uint8_t buf[kWindow];
  BrotliDecoderResult rc;
  // The whole input is offered at once, so only a full output buffer calls for another round. A
  // request for more input ends the loop too, and means that the stream was cut short.
  do {
    std::uint8_t* next_out = buf;
    std::size_t avail_out = kWindow;
    rc = BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    // The decoder lowers avail_out by what it wrote: with 96 left, 4000 bytes are appended.
    out.append(reinterpret_cast<const char*>(buf), kWindow - avail_out);
  } while (rc == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
  BrotliDecoderDestroyInstance(state);
  // Unread input after a complete stream also counts as damage.
  if (rc != BROTLI_DECODER_RESULT_SUCCESS || avail_in != 0)
    return AppError::io("InvalidData", i18n::tr("uszkodzony strumień Brotli", "damaged Brotli stream"));
  return out;
}

Result<AssetResponse> asset_serve(std::string_view request_path) {
  auto asset = asset_for_request(request_path);
  if (!asset) return AppError::io("NotFound", "the front end holds no page");
  AssetResponse r;
  // Path and type come from the asset found, not from the request: an unknown "/x.js" is answered
  // as "/index.html" with "text/html".
  r.path = std::string(asset->path);
  r.content_type = asset_content_type(asset->path);
  r.body = TV_TRY(brotli_decode(asset->data));
  return r;
}

}  // namespace torvelle
