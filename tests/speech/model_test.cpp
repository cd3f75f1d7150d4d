// Stored element types, the GGUF reader and writer, the conversion of whisper.cpp files and
// the opening of our model file.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>

#include "speech/model/convert.h"
#include "speech/model/ggml_types.h"
#include "speech/model/gguf.h"
#include "speech/model/model_file.h"
#include "speech_fixture.h"
#include "support/speech_model.h"

namespace torvelle::speech::test {
namespace {

using model::GgmlType;

// Checks how weights are stored, converted and opened, from single half floats up to a whole
// model. The block tests build rows in memory, with half_bytes laying down a block's scale low
// byte first, while the file tests work in the fixture's temporary folder. There a synthetic
// whisper.cpp file is written as src.bin, model_convert turns it into GGUF, and gguf_read or
// speech_model_open examines the result. ModelOpen goes one step further: it reads the converted
// model back, edits metadata or tensors in memory, writes a second file and opens that one.
// Messages are compared as exact text, so the tests that expect one set the UI language first.
std::vector<std::uint8_t> half_bytes(float v) {
  const std::uint16_t h = model::float_to_half(v);
  return {static_cast<std::uint8_t>(h & 0xFF), static_cast<std::uint8_t>(h >> 8)};
}

// Runs one table in both directions. Since -0.0f equals 0.0f in a float comparison, the sign of
// zero is pinned by the bit pattern 0x8000 in the forward check.
TEST(HalfFloats, ConvertBothWaysWithRoundingToNearestEven) {
  struct Case {
    float f;
    // The expected bits: one for the sign, five for the exponent with a bias of 15, ten for the
    // fraction. 1.0 has exponent 0, so it is 15 << 10 = 0x3C00.
    std::uint16_t h;
  } cases[] = {{0.0f, 0x0000},     {-0.0f, 0x8000},  {1.0f, 0x3C00},      {-2.0f, 0xC000},
               {65504.0f, 0x7BFF}, {0.5f, 0x3800},   {5.96046448e-8f, 0x0001},  // smallest subnormal
               {6.1035156e-5f, 0x0400},  // smallest normal
               {1.00048828125f, 0x3C00},  // halfway between 1 and the next half: rounds to even
               {1.00146484375f, 0x3C02}};
  for (const Case& c : cases) {
    EXPECT_EQ(model::float_to_half(c.f), c.h) << c.f;
    // These two inputs lie between neighbouring halves, so the way back gives 1.0 and 1 + 2/1024 =
    // 1.001953125 instead of the input.
    if (c.f != 1.00048828125f && c.f != 1.00146484375f) {
      EXPECT_EQ(model::half_to_float(c.h), c.f) << c.h;
    }
  }
  // The largest finite half is 65504, so 70000 turns into infinity: exponent bits all ones,
  // fraction zero. The same exponent with a non-zero fraction, 0x7E00 below, is a NaN.
  EXPECT_EQ(model::float_to_half(70000.0f), 0x7C00);
  EXPECT_TRUE(std::isinf(model::half_to_float(0x7C00)));
  EXPECT_TRUE(std::isnan(model::half_to_float(0x7E00)));
}

// Blocks written by hand from the formats' definitions, with the values they stand for.
TEST(QuantisedBlocks, DequantiseHandBuiltBlocks) {
  // One block's worth of values, shared by the cases below. Each case checks all 32, so nothing
  // left over from the case before can pass unnoticed.
  std::vector<float> out(32);
  {
    std::vector<std::uint8_t> b = half_bytes(0.5f);
    // A Q8_0 block is a half-float scale and 32 signed bytes, 34 bytes in all. Value j is stored
    // as j - 16, so the output runs from -16 * 0.5 = -8 to 15 * 0.5 = 7.5.
    for (int j = 0; j < 32; ++j) b.push_back(static_cast<std::uint8_t>(static_cast<std::int8_t>(j - 16)));
    model::dequantise_row(GgmlType::Q8_0, b.data(), out);
    for (int j = 0; j < 32; ++j) EXPECT_EQ(out[j], (j - 16) * 0.5f);
  }
  {
    // Q4_0: low nibbles are values 0…15, high nibbles 16…31, both offset by 8.
    std::vector<std::uint8_t> b = half_bytes(2.0f);
    // The two nibbles run in opposite directions, so swapping them would show. Byte 3 is 0xC3:
    // out[3] is (3 - 8) * 2 = -10 and out[19] is (12 - 8) * 2 = 8.
    for (int j = 0; j < 16; ++j) b.push_back(static_cast<std::uint8_t>(j | ((15 - j) << 4)));
    model::dequantise_row(GgmlType::Q4_0, b.data(), out);
    for (int j = 0; j < 16; ++j) {
      EXPECT_EQ(out[j], (j - 8) * 2.0f);
      EXPECT_EQ(out[j + 16], (15 - j - 8) * 2.0f);
    }
  }
  {
    // Q4_1: q·d + m.
    std::vector<std::uint8_t> b = half_bytes(0.25f);
    // The minimum m is a second half float that follows the scale, before the packed values.
    auto m = half_bytes(-1.0f);
    b.insert(b.end(), m.begin(), m.end());
    // Both nibbles of byte j hold j, so each half of the block decodes to the same ramp, from 0 *
    // 0.25 - 1 = -1 to 15 * 0.25 - 1 = 2.75.
    for (int j = 0; j < 16; ++j) b.push_back(static_cast<std::uint8_t>(j | (j << 4)));
    model::dequantise_row(GgmlType::Q4_1, b.data(), out);
    for (int j = 0; j < 16; ++j) {
      EXPECT_EQ(out[j], j * 0.25f - 1.0f);
      EXPECT_EQ(out[j + 16], j * 0.25f - 1.0f);
    }
  }
  {
    // Q5_0: the fifth bit of value j comes from bit j of qh; offset 16. All nibbles 0xF, qh with
    // only bits 0 and 16 set: values 0 and 16 are 31 − 16 = 15, the rest 15 − 16 = −1.
    std::vector<std::uint8_t> b = half_bytes(1.0f);
    const std::uint32_t qh = (1u << 0) | (1u << 16);
    // The fifth bits sit between the scale and the nibbles, low byte first: 0x00010001 is stored
    // as 01 00 01 00.
    for (int k = 0; k < 4; ++k) b.push_back(static_cast<std::uint8_t>(qh >> (8 * k)));
    for (int j = 0; j < 16; ++j) b.push_back(0xFF);
    model::dequantise_row(GgmlType::Q5_0, b.data(), out);
    for (int j = 0; j < 32; ++j) EXPECT_EQ(out[j], (j == 0 || j == 16) ? 15.0f : -1.0f) << j;
  }
  {
    // Q5_1: q·d + m with the fifth bit; nibbles 0, qh bit 31 set: value 31 is 16·d + m.
    std::vector<std::uint8_t> b = half_bytes(0.5f);
    auto m = half_bytes(1.0f);
    b.insert(b.end(), m.begin(), m.end());
    const std::uint32_t qh = 1u << 31;
    // Bit 31 ends up in the last of the four bytes, 00 00 00 80. Value 31 is then 16 * 0.5 + 1 =
    // 9, and the others have q = 0 and equal the minimum, 1.
    for (int k = 0; k < 4; ++k) b.push_back(static_cast<std::uint8_t>(qh >> (8 * k)));
    for (int j = 0; j < 16; ++j) b.push_back(0x00);
    model::dequantise_row(GgmlType::Q5_1, b.data(), out);
    for (int j = 0; j < 32; ++j) EXPECT_EQ(out[j], j == 31 ? 9.0f : 1.0f) << j;
  }
}

// Separates two questions: whether stored_dot, working on the stored bytes, agrees with the
// decoded values, and how far those decoded values lie from the originals. 96 values make three
// blocks of 32.
TEST(QuantisedBlocks, ProductsAgreeWithDequantisedValuesInEveryType) {
  std::vector<float> w(96), x(96);
  for (int i = 0; i < 96; ++i) {
    // The values stay within -0.8 to 0.8. The tolerances below are absolute, so a larger range
    // here would need larger ones there.
    w[i] = std::sin(0.37f * i) * 0.8f;
    x[i] = std::cos(0.11f * i);
  }
  for (GgmlType t : {GgmlType::F32, GgmlType::F16, GgmlType::Q4_0, GgmlType::Q4_1, GgmlType::Q5_0, GgmlType::Q5_1,
                     GgmlType::Q8_0}) {
    // The size comes back as an optional, empty for a length the type cannot store. 96 values in
    // Q8_0 take 3 * 34 = 102 bytes.
    std::vector<std::uint8_t> row(*model::ggml_row_bytes(t, 96));
    model::quantise_row(t, w, row.data());
    std::vector<float> back(96);
    model::dequantise_row(t, row.data(), back);
    double expected = 0, err = 0;
    for (int i = 0; i < 96; ++i) {
      // Summed from what the row decodes to, not from w, so the loss from quantising does not
      // count against stored_dot.
      expected += double(back[i]) * x[i];
      err = std::max(err, double(std::fabs(back[i] - w[i])));
    }
    EXPECT_NEAR(model::stored_dot(t, row.data(), x.data(), 96), expected, 1e-4) << model::ggml_type_info(t).name;
    // A block keeps its values to about one step: a 16th of the largest value in four bits, a
    // 32nd in five, a 254th in eight.
    const double tolerance = t == GgmlType::Q4_0 || t == GgmlType::Q4_1   ? 0.11
                             : t == GgmlType::Q5_0 || t == GgmlType::Q5_1 ? 0.055
                             : t == GgmlType::Q8_0                        ? 0.004
                             : t == GgmlType::F16                         ? 0.0005
                                                                          : 0.0;
    // F32 falls through to a tolerance of 0.0, so it must give back the same values exactly. For
    // Q4_1, a range of at most 1.6 cut into 15 steps makes a step of about 0.107, just inside
    // 0.11.
    EXPECT_LE(err, tolerance) << model::ggml_type_info(t).name;
  }
  // 33 is not a multiple of the block length 32, so there is no valid size.
  EXPECT_FALSE(model::ggml_row_bytes(GgmlType::Q8_0, 33));
  // This is the largest multiple of 32 in 64 bits, so it passes the block check. Its 2^59 - 1
  // blocks of 34 bytes would need more than 2^64 bytes, and the overflow has to be reported as no
  // size.
  EXPECT_FALSE(model::ggml_row_bytes(GgmlType::Q8_0, ~std::uint64_t{0} / 32 * 32));
}

using Gguf = SpeechDir;

// Round trip with one plain and one quantised tensor. The metadata is read back by position, so
// its order is checked along with its content.
TEST_F(Gguf, WrittenFileReadsBackWithMetadataAndTensorsInOrder) {
  std::filesystem::create_directories(state_.dir);
  model::GgufMetadata meta;
  meta.emplace_back("a.number", model::GgufValue::u32(7));
  // An empty string and one with multi-byte characters: the last is 6 characters but 10 bytes in
  // UTF-8, so a length counted in characters would cut it short.
  meta.emplace_back("a.words", model::GgufValue::strings({"x", "", "zażółć"}));
  model::StoredTensor f = model::stored_tensor_f32({2, 3}, {1, 2, 3, 4, 5, 6});
  // Two rows of 32 values, each row a single 34-byte block. The shape {2, 32} names the rows
  // first, and the row length is what has to fit the block size.
  std::vector<std::uint8_t> q(34 * 2);
  std::vector<float> values(64, 0.25f);
  model::quantise_row(GgmlType::Q8_0, values, q.data());
  model::StoredTensor qt = model::stored_tensor_make(GgmlType::Q8_0, {2, 32}, q).value();
  const auto path = state_.dir / "t.gguf";
  // The list holds pointers to the tensors, so f and qt must stay alive until the write returns.
  ASSERT_TRUE(model::gguf_write(path, meta, {{"first", &f}, {"second", &qt}}).ok());

  auto read = model::gguf_read(path);
  ASSERT_TRUE(read.ok()) << error_debug(read.error());
  // These names refer into the result held by read, so read has to outlive them. The map itself is
  // reached through a pointer.
  const auto& [header, map] = read.value();
  // gguf_write marks its files as version 2, while the headers built by hand in the next test
  // carry 3.
  EXPECT_EQ(header.version, 2u);
  ASSERT_EQ(header.metadata.size(), 2u);
  EXPECT_EQ(header.metadata[0].first, "a.number");
  EXPECT_EQ(header.metadata[0].second.u, 7u);
  EXPECT_EQ(header.metadata[1].second.items[2].s, "zażółć");
  EXPECT_EQ(map->at("first").shape, (std::vector<std::uint64_t>{2, 3}));
  EXPECT_EQ(model::stored_tensor_dequantise(map->at("first")), (std::vector<float>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(map->at("second").type, GgmlType::Q8_0);
  // The block's scale is itself rounded to a half float, so 0.25 may come back slightly off and is
  // compared with a tolerance.
  for (float v : model::stored_tensor_dequantise(map->at("second"))) EXPECT_NEAR(v, 0.25f, 1e-4);

  // Tensor data starts on 32-byte boundaries.
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The tensors hold 24 and 68 bytes, neither a multiple of 32. With the second one starting on a
  // boundary, the file can only end on one if padding follows the last tensor too.
  EXPECT_EQ(bytes.size() % 32, 0u);
  EXPECT_EQ(bytes.substr(0, 4), "GGUF");
}

// Damaged headers: every count and size is checked against what the file holds.
TEST_F(Gguf, DamagedFilesFailWithoutAllocatingTheirClaims) {
  // Builds the fixed 24-byte start of a file: magic, 32-bit version, then the tensor count before
  // the metadata count, both 64-bit.
  auto header = [](std::uint64_t tensors, std::uint64_t kv) {
    std::string s = "GGUF";
    std::uint32_t version = 3;
    s.append(reinterpret_cast<const char*>(&version), 4);
    s.append(reinterpret_cast<const char*>(&tensors), 8);
    s.append(reinterpret_cast<const char*>(&kv), 8);
    return s;
  };
  auto u64 = [](std::uint64_t v) { return std::string(reinterpret_cast<const char*>(&v), 8); };
  auto u32 = [](std::uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
  // A metadata entry is key length, key, type and value; type 9 is an array and 8 a string. A
  // tensor entry is name length, name, number of dimensions, the dimensions, type and data offset.
  // The 2^66 case wraps to 0 in 64 bits, so an unchecked product would look like an empty tensor.
  // The five dimensions are all 1, leaving only their number to object to. In the last case 4
  // floats need 16 bytes, and 2^64 - 9 + 16 wraps to 7, which would seem to lie inside the file.
  const std::string cases[] = {
      "GGU",
      "GGML1234",
      header(0, ~0ull),
      header(~0ull, 0),
      header(0, 1) + u64(1ull << 40) + "k",                           // key longer than the file
      header(0, 1) + u64(1) + "k" + u32(9) + u32(8) + u64(1ull << 60),  // array count beyond the file
      header(0, 1) + u64(1) + "k" + u32(99),                           // unknown value type
      header(1, 0) + u64(1) + "t" + u32(2) + u64(1ull << 33) + u64(1ull << 33) + u32(0) + u64(0),  // 2^66 values
      header(1, 0) + u64(1) + "t" + u32(5) + u64(1) + u64(1) + u64(1) + u64(1) + u64(1) + u32(0) + u64(0),
      header(1, 0) + u64(1) + "t" + u32(1) + u64(1ull << 40) + u32(0) + u64(0),  // data beyond the file
      header(1, 0) + u64(1) + "t" + u32(1) + u64(4) + u32(0) + u64(~0ull - 8),   // offset overflows
  };
  // The bytes are parsed straight from memory, with no file involved. The length serves as the
  // label of a failing case.
  for (const std::string& c : cases) EXPECT_FALSE(model::gguf_read_bytes(c).ok()) << c.size();
}

using Conversion = SpeechDir;

// Follows one whole conversion and checks the metadata, the new names, the shapes and the stored
// types of the result.
TEST_F(Conversion, RenamesTensorsAndWritesOurLayout) {
  std::filesystem::create_directories(state_.dir);
  SyntheticRecipe recipe;
  recipe.projections = GgmlType::Q8_0;
  write_file(state_.dir / "src.bin", synthetic_ggml(recipe));
  ASSERT_TRUE(model::model_convert(state_.dir / "src.bin", state_.dir / "small.gguf").ok());
  // A finished conversion leaves only the target, with no .part file beside it.
  EXPECT_FALSE(std::filesystem::exists(state_.dir / "small.gguf.part"));

  auto read = model::gguf_read(state_.dir / "small.gguf");
  ASSERT_TRUE(read.ok()) << error_debug(read.error());
  const auto& [header, map] = read.value();
  // Collected as a list so that the comparison fixes the order of the keys and rules out extra
  // ones.
  std::vector<std::string> keys;
  for (const auto& [k, v] : header.metadata) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"quillmar.format", "whisper.n_vocab", "whisper.n_audio_ctx",
                                            "whisper.n_audio_state", "whisper.n_audio_head", "whisper.n_audio_layer",
                                            "whisper.n_text_ctx", "whisper.n_text_head", "whisper.n_text_layer",
                                            "whisper.n_mels", "whisper.tokens"}));
  EXPECT_EQ(model::gguf_find(header.metadata, "quillmar.format")->u, 1u);
  EXPECT_EQ(model::gguf_find(header.metadata, "whisper.tokens")->items.size(), 51865u);
  // The encoder's positions are left out, so they must be missing under the source name and under
  // the name with the model prefix.
  EXPECT_FALSE(map->count("encoder.positional_embedding"));
  EXPECT_FALSE(map->count("model.encoder.positional_embedding"));
  EXPECT_EQ(map->at("model.decoder.embed_positions.weight").shape, (std::vector<std::uint64_t>{448, 64}));
  EXPECT_EQ(map->at("model.encoder.conv1.bias").shape, (std::vector<std::uint64_t>{64}));
  // The source lists the fastest-changing dimension first, so its {3, 80, 64} reads {64, 80, 3}
  // here.
  EXPECT_EQ(map->at("model.encoder.conv1.weight").shape, (std::vector<std::uint64_t>{64, 80, 3}));
  // Quantised projections pass through under a new name and keep the Q8_0 type the recipe gave
  // them.
  EXPECT_EQ(map->at("model.decoder.layers.1.encoder_attn.k_proj.weight").type, GgmlType::Q8_0);
  EXPECT_EQ(map->at("mel_filters").shape, (std::vector<std::uint64_t>{80, 201}));
}

// A conv bias of one channel is stored (1, 1): losing both dimensions would leave a tensor that no
// GGUF file can hold. The converted file reads back, and opening it refuses the model with a
// text: a network one channel wide is too narrow to run, and a one-channel bias in a wider one
// has the wrong shape.
TEST_F(Conversion, AOneChannelConvBiasKeepsOneDimension) {
  UiLanguage en(i18n::kEnglish);
  std::filesystem::create_directories(state_.dir);
  const auto target = state_.dir / "small.gguf";
  // Shrinks a single bias to one value, 4 bytes of F32, while the rest of the network keeps its
  // width. Conversion accepts this, and the mismatch comes out only on opening.
  auto one_channel = [](std::vector<GgmlTensor>& tensors) {
    for (GgmlTensor& t : tensors) {
      if (t.name != "encoder.conv2.bias") continue;
      t.dims = {1, 1};
      t.data.resize(4);
    }
  };
  SyntheticRecipe narrow;  // a network one channel wide, whose conv biases are (1, 1) as stored
  narrow.d = 1;
  // The head count has to divide the width, so a width of 1 allows only one head.
  narrow.heads = 1;
  struct Case {
    std::string name;
    std::string source;
    std::string open;  // what opening the converted model says
  } cases[] = {
      {"one-channel network", synthetic_ggml(narrow), "damaged model file"},
      {"one-channel bias in a wider network", synthetic_ggml({}, one_channel),
       "shape mismatch for model.encoder.conv2.bias, got [1], expected [64]"},
  };
  for (const Case& c : cases) {
    // Both cases use the same two paths, so the second conversion also has to replace the model
    // left by the first.
    write_file(state_.dir / "src.bin", c.source);
    Status converted = model::model_convert(state_.dir / "src.bin", target);
    ASSERT_TRUE(converted.ok()) << c.name << ": " << error_debug(converted.error());
    auto read = model::gguf_read(target);
    ASSERT_TRUE(read.ok()) << c.name << ": " << error_debug(read.error());
    EXPECT_EQ(read.value().second->at("model.encoder.conv2.bias").shape, (std::vector<std::uint64_t>{1})) << c.name;
    auto opened = model::speech_model_open(target.string());
    // An open that succeeds yields a marker text, so a refusal that does not happen shows up as a
    // readable difference between strings.
    EXPECT_EQ(opened.ok() ? std::string("(opened)") : error_display(opened.error()), c.open) << c.name;
  }
}

// Block numbers are carried over unchanged, also with two digits. The names without a counterpart
// cover a block with nothing after it, a missing weight or bias ending, an unknown part and an
// unknown first word.
TEST(TensorNames, WhisperNamesMapToOurs) {
  struct Case {
    const char* from;
    const char* to;  // nullptr: left out
  } cases[] = {
      {"encoder.positional_embedding", nullptr},
      {"decoder.positional_embedding", "model.decoder.embed_positions.weight"},
      {"decoder.token_embedding.weight", "model.decoder.embed_tokens.weight"},
      {"encoder.conv2.bias", "model.encoder.conv2.bias"},
      {"encoder.ln_post.weight", "model.encoder.layer_norm.weight"},
      {"decoder.ln.bias", "model.decoder.layer_norm.bias"},
      {"encoder.blocks.3.attn_ln.weight", "model.encoder.layers.3.self_attn_layer_norm.weight"},
      {"decoder.blocks.0.cross_attn_ln.bias", "model.decoder.layers.0.encoder_attn_layer_norm.bias"},
      {"decoder.blocks.11.cross_attn.query.weight", "model.decoder.layers.11.encoder_attn.q_proj.weight"},
      {"encoder.blocks.0.attn.key.weight", "model.encoder.layers.0.self_attn.k_proj.weight"},
      {"encoder.blocks.0.attn.out.bias", "model.encoder.layers.0.self_attn.out_proj.bias"},
      {"encoder.blocks.0.mlp.0.weight", "model.encoder.layers.0.fc1.weight"},
      {"encoder.blocks.0.mlp.2.bias", "model.encoder.layers.0.fc2.bias"},
      {"encoder.blocks.0.mlp_ln.bias", "model.encoder.layers.0.final_layer_norm.bias"},
      {"encoder.blocks.0", nullptr},
      {"encoder.blocks.0.attn.query", nullptr},
      {"encoder.blocks.0.attn.gate.weight", nullptr},
      {"encoder.extra.weight", nullptr},
      {"text.blocks.0.attn_ln.weight", nullptr},
  };
  for (const Case& c : cases) {
    auto got = model::whisper_tensor_name(c.from);
    if (c.to) {
      // Compared as an optional, so an empty result fails the check instead of being dereferenced.
      EXPECT_EQ(got, std::optional<std::string>(c.to)) << c.from;
    } else {
      EXPECT_FALSE(got) << c.from << " → " << got.value_or("");
    }
  }
}

// Each source is refused with its own message, and a refusal must not disturb what is already
// installed.
TEST_F(Conversion, RefusesForeignAndDamagedSources) {
  UiLanguage en(i18n::kEnglish);
  std::filesystem::create_directories(state_.dir);
  const auto target = state_.dir / "small.gguf";
  // Short text where a model would be. Each pass of the loop reads it back to prove that the
  // failed conversion left the target alone.
  write_file(target, "installed");
  const std::string good = synthetic_ggml(SyntheticRecipe{});
  // Takes the bytes by value, so the patched copy is separate and good stays intact for the other
  // cases.
  auto set_u32 = [](std::string s, std::size_t at, std::uint32_t v) {
    std::memcpy(s.data() + at, &v, 4);
    return s;
  };
  struct Case {
    std::string name;
    std::string bytes;
    std::string error;
  };
  // The settings are 32-bit numbers right after the 4-byte magic. Offset 4 is the vocabulary size,
  // and 4 + 4 * 6 = 28 is the seventh number, the decoder's width, which becomes 32 and no longer
  // matches the encoder's 64. In the tensor edits, t[1] is encoder.conv1.weight with dimensions
  // {3, 80, 64}.
  std::vector<Case> cases{
      {"gguf", "GGUF" + good.substr(4), "not a whisper.cpp model file"},
      {"english only", set_u32(good, 4, 51864), "unsupported model (a multilingual Whisper model is required)"},
      {"widths differ", set_u32(good, 4 + 4 * 6, 32), "unsupported model (a multilingual Whisper model is required)"},
      {"type 9", synthetic_ggml({}, [](auto& t) { t[1].type = static_cast<GgmlType>(9); }), "nieobsługiwany typ wag (9)"},
      {"five dims", synthetic_ggml({}, [](auto& t) { t[1].dims = {3, 80, 64, 1, 1}; }), "damaged model file"},
      {"long name", synthetic_ggml({}, [](auto& t) { t[1].name = std::string(257, 'a'); }), "damaged model file"},
      {"no weights", synthetic_ggml({}, [](auto& t) { t.resize(1); }), "the model file has no weights"},
      {"cut in a name", good.substr(0, good.size() - 5), "unexpected end of file"},
      {"not a block multiple",
       synthetic_ggml({}, [](auto& t) {
         t[1].type = GgmlType::Q8_0;
         // Gives the data the exact size of its 3 * 80 * 64 = 15360 values in Q8_0: 480 blocks of
         // 34 bytes, 16320 in all. The row length of 3 is then the only thing left to refuse.
         t[1].data.resize(t[1].dims[0] * t[1].dims[1] * t[1].dims[2] / 32 * 34);
       }),
       "encoder.conv1.weight: the row length is not a multiple of the Q8_0 block size"},
  };
  // "cut in a name": the last tensor's data is cut; end the cut inside its name instead.
  {
    const std::size_t last = good.rfind("decoder.ln.bias");
    // Keeps just "deco" of the last tensor's name, although its entry announces the full length.
    // The index 7 depends on the order of the table, so a case inserted above "cut in a name" has
    // to move it.
    cases[7].bytes = good.substr(0, last + 4);
  }
  for (const Case& c : cases) {
    write_file(state_.dir / "src.bin", c.bytes);
    Status s = model::model_convert(state_.dir / "src.bin", target);
    ASSERT_FALSE(s.ok()) << c.name;
    EXPECT_EQ(error_display(s.error()), c.error) << c.name;
    EXPECT_FALSE(std::filesystem::exists(state_.dir / "small.gguf.part")) << c.name;
    EXPECT_EQ(read("small.gguf"), "installed") << c.name;
  }
  // A file that ends right after a tensor's data converts.
  write_file(state_.dir / "src.bin", good);
  // Also shows that the unedited source is valid, so the refusals above come from the edits alone.
  EXPECT_TRUE(model::model_convert(state_.dir / "src.bin", target).ok());
}

// Printable bytes mostly stand for themselves, and the others are numbered upwards from 256 in
// byte order. Space is the 33rd of those, index 32, hence 256 + 32 = 288.
TEST(TokenText, BytesMapToCharactersAndBack) {
  EXPECT_EQ(model::token_text_to_bytes("\xc4\xa0hello"), " hello");  // U+0120 (288) is the space byte
  std::string all;
  // Each byte value once, including 0, which a std::string holds like any other character.
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  EXPECT_EQ(model::token_text_to_bytes(model::token_bytes_to_text(all)), all);
  EXPECT_EQ(model::token_bytes_to_text("A\n"), "A\xc4\x8a");  // newline (10) is the 11th remapped byte: 266
  EXPECT_EQ(model::token_text_to_bytes("a\xe2\x82\xac"), "a");      // a character outside the map is dropped
}

TEST(WeightOptions, ChosenByTheExactValue) {
  using engine::WeightOption;
  using P = std::pair<WeightOption, WeightOption>;
  // An unset option and an unknown text give the same default pair. Matching is exact, so "F32" in
  // capitals also lands on the default, while "f32" does not.
  EXPECT_EQ(model::weight_options(nullptr), P(WeightOption::F16, WeightOption::Quantised));
  EXPECT_EQ(model::weight_options("F32"), P(WeightOption::F16, WeightOption::Quantised));
  EXPECT_EQ(model::weight_options("enc16"), P(WeightOption::F16, WeightOption::Quantised));
  EXPECT_EQ(model::weight_options("enc32"), P(WeightOption::F32, WeightOption::Quantised));
  EXPECT_EQ(model::weight_options("f16"), P(WeightOption::F16, WeightOption::F16));
  EXPECT_EQ(model::weight_options("f32"), P(WeightOption::F32, WeightOption::F32));
  EXPECT_EQ(model::weight_options("q8"), P(WeightOption::Quantised, WeightOption::Quantised));
}

class ModelOpen : public SpeechDir {
 protected:
  // A converted model whose metadata and tensors `edit` changes before it is written again.
  std::string write_model(const std::function<void(model::GgufMetadata&, model::WeightMap&)>& edit,
                          SyntheticRecipe recipe = {}) {
    // The tests edit one converted model many times over: it is made and converted once per
    // recipe, which took most of their time when it happened for every edit.
    if (base_recipe_ != recipe) {
      // Reached on the first call, when no recipe is stored yet, and again only when the recipe
      // changes. Otherwise base.gguf is reused as it is.
      std::filesystem::create_directories(state_.dir);
      write_file(state_.dir / "src.bin", synthetic_ggml(recipe));
      EXPECT_TRUE(model::model_convert(state_.dir / "src.bin", state_.dir / "base.gguf").ok());
      base_recipe_ = recipe;
    }
    auto read = model::gguf_read(state_.dir / "base.gguf");
    auto [header, map] = std::move(read).value();
    // A copy of the whole map, so the edit can change, add or remove tensors freely while
    // base.gguf keeps the converted state for the next call.
    model::WeightMap weights = *map;
    edit(header.metadata, weights);
    std::vector<std::pair<std::string, const model::StoredTensor*>> list;
    // Bound by reference on purpose: the list keeps addresses of the tensors inside weights, and a
    // copy per loop step would leave them dangling. weights must not change until the write is
    // done.
    for (const auto& [name, t] : weights) list.emplace_back(name, &t);
    const auto path = state_.dir / "edited.gguf";
    EXPECT_TRUE(model::gguf_write(path, header.metadata, list).ok());
    // Each call returns the same path and overwrites the file there, so a caller has to open one
    // edited model before asking for the next.
    return path.string();
  }
  std::string open_error(const std::string& path) {
    auto opened = model::speech_model_open(path);
    return opened.ok() ? std::string("(opened)") : error_display(opened.error());
  }

  // googletest builds a new fixture for each test, so the cached model lasts for one test and its
  // folder.
  std::optional<SyntheticRecipe> base_recipe_;
};

TEST_F(ModelOpen, OpensAConvertedModelWithItsTokens) {
  for (std::uint32_t n_vocab : {51865u, 51864u}) {
    SyntheticRecipe recipe;
    // The source is made with 51865 tokens in both passes, because the converter refuses 51864.
    // The smaller vocabulary is produced by the edit, and the second pass reuses the converted
    // base.
    recipe.n_vocab = 51865;
    const std::string path = write_model(
        [&](model::GgufMetadata& meta, model::WeightMap& w) {
          for (auto& [k, v] : meta) {
            if (k == "whisper.n_vocab") v.u = n_vocab;
          }
          auto& emb = w.at("model.decoder.embed_tokens.weight");
          emb.shape[0] = n_vocab;
          // The embedding has one row per token, so the data is cut to the new row count. Shape,
          // data and n_vocab have to agree for the model to open.
          emb.data.resize(static_cast<std::size_t>(n_vocab) * emb.row_bytes());
        },
        recipe);
    auto opened = model::speech_model_open(path);
    ASSERT_TRUE(opened.ok()) << error_debug(opened.error());
    const SpeechEngine& e = *opened.value();
    // The special ids shift with the vocabulary size. 51865 gives 99 languages, transcribe at
    // 50359 and no_timestamps at 50363; 51864 gives 98, 50358 and 50362.
    EXPECT_EQ(e.language_count, n_vocab - 51766);
    EXPECT_EQ(e.transcribe, 50260 + n_vocab - 51766);
    EXPECT_EQ(e.no_timestamps, 50264 + n_vocab - 51766);
    EXPECT_EQ(e.vocab[220], " ");
    EXPECT_EQ(e.vocab[999], "t999");
    // Entries are held as plain bytes, ready to be joined into UTF-8 text: C5 84 is the letter ń.
    EXPECT_EQ(e.vocab[1000], "Dzie\xc5\x84");
    EXPECT_EQ(e.mel_filters.size(), 80u * 201);
    EXPECT_EQ(e.dims.n_state, 64u);
  }
}

TEST_F(ModelOpen, FailsWithTheMessageOfTheFirstProblem) {
  UiLanguage en(i18n::kEnglish);
  auto set_meta = [](std::string key, std::function<void(model::GgufValue&)> f) {
    // Captures the key and the function by value, because the edit is stored in the table and runs
    // after set_meta has returned.
    return [key, f](model::GgufMetadata& meta, model::WeightMap&) {
      for (auto& [k, v] : meta) {
        if (k == key) f(v);
      }
    };
  };
  auto drop_meta = [](std::string key) {
    return [key](model::GgufMetadata& meta, model::WeightMap&) {
      std::erase_if(meta, [&](const auto& kv) { return kv.first == key; });
    };
  };
  auto drop_tensor = [](std::string name) {
    return [name](model::GgufMetadata&, model::WeightMap& w) { w.erase(name); };
  };
  // Each edit introduces one fault. The u64 case changes only the type tag and keeps the number,
  // so a key of the wrong type is reported just like a missing one. Three heads fail because 64 /
  // 3 is not whole.
  struct Case {
    std::string name;
    std::function<void(model::GgufMetadata&, model::WeightMap&)> edit;
    std::string error;
  } cases[] = {
      {"no format", drop_meta("quillmar.format"), "brak quillmar.format w pliku modelu"},
      {"format 2", set_meta("quillmar.format", [](auto& v) { v.u = 2; }),
       "the model file has an older layout — delete the model and download it again"},
      {"n_mels as u64", set_meta("whisper.n_mels", [](auto& v) { v.type = model::GgufType::U64; }),
       "brak whisper.n_mels w pliku modelu"},
      {"tokens as one string", set_meta("whisper.tokens", [](auto& v) { v = model::GgufValue::string("x"); }),
       "the model file has no vocabulary"},
      {"no mel filters", drop_tensor("mel_filters"), "cannot find tensor mel_filters"},
      {"no positions", drop_tensor("model.decoder.embed_positions.weight"),
       "cannot find tensor model.decoder.embed_positions.weight"},
      {"wrong mel count",
       [](model::GgufMetadata&, model::WeightMap& w) { w.at("model.encoder.conv1.weight").shape[1] = 81; },
       "shape mismatch for model.encoder.conv1.weight, got [64, 81, 3], expected [64, 80, 3]"},
      {"zero heads", set_meta("whisper.n_text_head", [](auto& v) { v.u = 0; }), "damaged model file"},
      {"heads not dividing d", set_meta("whisper.n_audio_head", [](auto& v) { v.u = 3; }), "damaged model file"},
  };
  // Each edit starts again from the unedited base, so the faults do not add up from case to case.
  for (const Case& c : cases) EXPECT_EQ(open_error(write_model(c.edit)), c.error) << c.name;

  // In a Polish UI the missing-key text is the same; the layout text is Polish.
  UiLanguage pl(i18n::kPolish);
  EXPECT_EQ(open_error(write_model(drop_meta("quillmar.format"))), "brak quillmar.format w pliku modelu");
  // The text for a missing file is the system's own and stays the same in a Polish UI.
  EXPECT_EQ(open_error((state_.dir / "missing.gguf").string()), "No such file or directory");
}

TEST_F(ModelOpen, KeyProjectionBiasIsIgnored) {
  const std::string path = write_model([](model::GgufMetadata&, model::WeightMap& w) {
    // Puts a bias of the layer's width, all ones, under a name the network does not use. The model
    // has to open regardless.
    w["model.encoder.layers.0.self_attn.k_proj.bias"] = model::stored_tensor_f32({64}, std::vector<float>(64, 1.0f));
  });
  EXPECT_EQ(open_error(path), "(opened)");
}

}  // namespace
}  // namespace torvelle::speech::test
