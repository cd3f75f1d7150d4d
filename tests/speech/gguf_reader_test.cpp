// A converted model read back by an independent GGUF reader (@huggingface/gguf under node,
// tests/speech/gguf-reader): the metadata, each tensor's shape, type and place, and the bytes at
// that place agree with what our reader loads.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>

#include "speech/model/convert.h"
#include "speech/model/gguf.h"
#include "speech_fixture.h"
#include "support/process.h"
#include "support/speech_model.h"

namespace torvelle::speech::test {
namespace {

const std::filesystem::path kReader = std::filesystem::path(TORVELLE_SOURCE_DIR) / "tests/speech/gguf-reader";

// Tries the PATH entries in order and returns the first that holds an executable node, or an empty
// path. Empty entries are passed over: for "/a::/b" the loop looks at /a, skips the entry between
// the colons, looks at /b and ends with `at` one past the length. An unset PATH counts as empty.
std::filesystem::path node_on_path() {
  const char* path = std::getenv("PATH");
  std::string rest = path ? path : "";
  for (std::size_t at = 0; at <= rest.size();) {
    std::size_t end = rest.find(':', at);
    if (end == std::string::npos) end = rest.size();
    const std::filesystem::path candidate = std::filesystem::path(rest.substr(at, end - at)) / "node";
    if (!candidate.parent_path().empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    at = end + 1;
  }
  return {};
}

using ForeignReader = SpeechDir;

TEST_F(ForeignReader, ReadsTheConvertedFileAsWeDo) {
  if (!std::filesystem::exists(kReader / "node_modules/@huggingface/gguf")) {
    GTEST_SKIP() << "the GGUF reader is not installed (scripts/build-gguf-reader.sh)";
  }
  const auto node = node_on_path();
  if (node.empty()) GTEST_SKIP() << "no node on PATH";

  // Projections quantised, the rest f16 and f32: every block layout the file holds.
  std::filesystem::create_directories(state_.dir);
  SyntheticRecipe recipe;
  recipe.projections = model::GgmlType::Q5_1;
  recipe.text_layers = 1;
  recipe.audio_layers = 1;
  write_file(state_.dir / "src.bin", synthetic_ggml(recipe));
  const auto file = state_.dir / "small.gguf";
  ASSERT_TRUE(model::model_convert(state_.dir / "src.bin", file).ok());

  auto run = torvelle::test::run_command({node.string(), (kReader / "read.mjs").string(), file.string()}, {}, {},
                                         std::chrono::seconds(60));
  ASSERT_TRUE(run.ok()) << error_display(run.error());
  // Checked before parsing, because json::parse() throws on text that isn't JSON; a failure here
  // shows the reader's error output instead.
  ASSERT_EQ(run.value().exit_code, 0) << run.value().err;
  const nlohmann::json got = nlohmann::json::parse(run.value().out);

  auto ours = model::gguf_read(file);
  ASSERT_TRUE(ours.ok()) << error_debug(ours.error());
  const auto& [header, weights] = ours.value();

  EXPECT_EQ(got["metadata"]["version"], header.version);
  // Only our keys are looked up in theirs, so further keys on their side pass unnoticed.
  for (const auto& [key, value] : header.metadata) {
    ASSERT_TRUE(got["metadata"].contains(key)) << key;
    const nlohmann::json& theirs = got["metadata"][key];
    switch (value.type) {
      case model::GgufType::String: EXPECT_EQ(theirs, value.s) << key; break;
      case model::GgufType::Array: {
        ASSERT_EQ(theirs.size(), value.items.size()) << key;
        for (std::size_t i = 0; i < value.items.size(); ++i) {
          // Stops at the first difference, so a shifted list reports one element and not every one
          // after it.
          if (theirs[i] != value.items[i].s) {
            ADD_FAILURE() << key << "[" << i << "]";
            break;
          }
        }
        break;
      }
      default: EXPECT_EQ(theirs, value.u) << key;
    }
  }

  // Equal counts, together with the lookup of each of their names below, keep a tensor from being
  // present on one side only.
  ASSERT_EQ(got["tensors"].size(), weights->size());
  std::ifstream in(file, std::ios::binary);
  // Tensor offsets count from here, so a tensor's bytes start at data_start + offset; both parts
  // must be multiples of 32, and then so is their sum.
  const std::uint64_t data_start = got["tensorDataOffset"];
  EXPECT_EQ(data_start % 32, 0u);
  std::set<model::GgmlType> types;
  for (const auto& t : got["tensors"]) {
    const std::string name = t["name"];
    auto it = weights->find(name);
    ASSERT_NE(it, weights->end()) << name;
    const model::StoredTensor& w = it->second;
    std::vector<std::uint64_t> shape = t["shape"];
    std::reverse(shape.begin(), shape.end());  // theirs innermost first
    EXPECT_EQ(shape, w.shape) << name;
    EXPECT_EQ(t["type"], static_cast<std::uint32_t>(w.type)) << name;
    types.insert(w.type);
    const std::uint64_t offset = t["offset"];
    EXPECT_EQ(offset % 32, 0u) << name;
    // Our length at their position: the read fails if the tensor would run past the end of the
    // file.
    std::string bytes(w.data.size(), '\0');
    in.seekg(static_cast<std::streamoff>(data_start + offset));
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(in.good()) << name;
    // char may be signed, where the byte 0xc5 is -59 and would not equal the 197 in w.data, hence
    // the cast.
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), w.data.begin(), w.data.end(),
                           [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; }))
        << name;
  }
  // Makes sure the loop above has met all three layouts; a conversion that left the projections
  // unquantised could otherwise pass.
  EXPECT_EQ(types, (std::set<model::GgmlType>{model::GgmlType::F32, model::GgmlType::F16, model::GgmlType::Q5_1}));
}

}  // namespace
}  // namespace torvelle::speech::test
