/*
 * Checks how web assets built into the program are found and served. Small hand-made lists test
 * the path lookup, and streams compressed here test the Brotli decoder. One test walks the real
 * embedded assets, where the order, the start page and every compressed stream must be right.
 */
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/assets.h"

namespace torvelle {
namespace {

// size goes in as the buffer's capacity and comes back as the number of bytes written, so the
// buffer is cut to the real stream afterwards.
std::vector<std::uint8_t> compress(const std::string& text) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(11, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                                    reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data()));
  out.resize(size);
  return out;
}

TEST(Assets, RequestsAreAnsweredByExactPathThenFolderThenThePage) {
  // The entries hold no data because only paths matter here, and they are listed in sorted order
  // like the embedded ones.
  const std::vector<EmbeddedAsset> store = {
      {"/assets/app.js", {}}, {"/docs/index.html", {}}, {"/index.html", {}}, {"/pdfjs/worker.mjs", {}}};
  struct Case {
    const char* request;
    const char* answered_by;
  };
  // "/docs/" has no exact match, so its index.html answers. "/assets/app.js/" matches neither as a
  // file nor as a folder, so the start page does.
  const Case cases[] = {
      {"", "/index.html"},
      {"/", "/index.html"},
      {"/assets/app.js", "/assets/app.js"},
      {"/docs", "/docs/index.html"},
      {"/docs/", "/docs/index.html"},
      {"/ustawienia", "/index.html"},         // a view's name shows the application
      {"/Assets/App.js", "/index.html"},      // paths differ in case
      {"/assets/app.js/", "/index.html"},
  };
  for (const auto& c : cases) {
    auto got = asset_for_request_in(store, c.request);
    ASSERT_TRUE(got) << c.request;
    EXPECT_EQ(got->path, c.answered_by) << c.request;
  }
  // Without /index.html there is nothing to fall back on, and the lookup gives no asset.
  EXPECT_FALSE(asset_for_request_in(std::vector<EmbeddedAsset>{{"/a.js", {}}}, "/"));
}

TEST(Assets, TheEmbeddedStoreIsSortedAndServesThePage) {
  auto assets = embedded_assets();
  ASSERT_FALSE(assets.empty());
  // Strictly less, so a path that appears twice fails too.
  for (std::size_t i = 1; i < assets.size(); ++i) EXPECT_LT(assets[i - 1].path, assets[i].path);
  auto page = asset_serve("/");
  ASSERT_TRUE(page) << error_display(page.error());
  EXPECT_EQ(page->path, "/index.html");
  EXPECT_EQ(page->content_type, "text/html");
  // The served body is already expanded, while the data of the assets checked below is still
  // compressed.
  EXPECT_NE(page->body.find("<title>Torvelle</title>"), std::string::npos);
  EXPECT_NE(page->body.find("<div id=\"root\""), std::string::npos);
  // Every stream expands, and scripts say so in their type (module scripts need it).
  for (const auto& a : assets) {
    EXPECT_TRUE(brotli_decode(a.data)) << a.path;
    if (a.path.ends_with(".js")) {
      EXPECT_EQ(asset_content_type(a.path), "text/javascript");
    }
  }
}

TEST(Assets, ContentTypesByExtension) {
  // The name has several dots; only the part after the last one decides the type.
  EXPECT_EQ(asset_content_type("/pdf.worker.min-B5.mjs"), "text/javascript");
  EXPECT_EQ(asset_content_type("/assets/index.css"), "text/css");
  EXPECT_EQ(asset_content_type("/pdfjs/wasm/openjpeg.wasm"), "application/wasm");
  // An extension without a type of its own gives the general binary type, while LICENSE, which has
  // no extension, is plain text.
  EXPECT_EQ(asset_content_type("/pdfjs/cmaps/RKSJ-H.bcmap"), "application/octet-stream");
  EXPECT_EQ(asset_content_type("/pdfjs/cmaps/LICENSE"), "text/plain");
  EXPECT_EQ(asset_content_type("/index.html"), "text/html");
}

TEST(Assets, BrotliStreamsDecodeWholeAndDamageIsAnError) {
  std::string big;
  // The 20000 lines come to 248890 bytes.
  for (int i = 0; i < 20000; ++i) big += "wiersz " + std::to_string(i) + "\n";  // beyond one 4 KiB window
  auto stream = compress(big);
  auto back = brotli_decode(stream);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, big);
  // An empty result is a valid answer, distinct from an error.
  EXPECT_EQ(*brotli_decode(compress("")), "");

  auto truncated = stream;
  // The stream ends before its last block, so the part decoded so far must not be returned as the
  // whole.
  truncated.resize(truncated.size() / 2);
  EXPECT_FALSE(brotli_decode(truncated));
  auto trailing = stream;
  // The stream itself is complete; a single byte left over after its end is enough to refuse it.
  trailing.push_back(0x00);
  EXPECT_FALSE(brotli_decode(trailing));
  std::vector<std::uint8_t> garbage = {0xff, 0xff, 0xff, 0xff};
  EXPECT_FALSE(brotli_decode(garbage));
}

}  // namespace
}  // namespace torvelle
