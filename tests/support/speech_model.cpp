/*
 * Builds a complete model file as a byte string from a recipe. With no edit, synthetic_ggml first
 * asks for the copy kept on disk; failing that, it takes the tensors from tensors_of, which has
 * make_tensors draw them through a Builder once per process, and file_of lays out header, float
 * table, vocabulary and tensors. An edit works on a private copy of the tensors and bypasses the
 * kept file. One seeded generator feeds the tensor draws in sequence, so adding or moving a draw
 * changes the weights that follow it for the same seed.
 */
#include "support/speech_model.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <list>
#include <mutex>
#include <random>
#include <utility>

#include "support/kept_file.h"

namespace torvelle::speech::test {
namespace {

using model::GgmlType;

struct Builder {
  const SyntheticRecipe& recipe;
  std::mt19937 rng;
  std::vector<GgmlTensor> tensors;

  explicit Builder(const SyntheticRecipe& s) : recipe(s), rng(s.seed) {}

  // A planted recipe gets zeros and leaves the generator untouched. Zero projections are what make
  // its attention and MLP branches add nothing to the values passing through.
  std::vector<float> random(std::size_t n, float scale) {
    std::normal_distribution<float> dist(0.0f, scale);
    std::vector<float> v(n);
    for (float& x : v) x = recipe.planted ? 0.0f : dist(rng);
    return v;
  }

  // `shape` outermost first, as the network sees it.
  void add(const std::string& name, GgmlType type, std::vector<std::uint32_t> shape, const std::vector<float>& values) {
    GgmlTensor t;
    t.name = name;
    t.type = type;
    // The file wants the innermost dimension first. For conv1 with the default recipe, {64, 80, 3}
    // is stored as {3, 80, 64}: row is 3, there are 5120 rows, and at 6 bytes per F16 row the data
    // takes 30720 bytes.
    t.dims.assign(shape.rbegin(), shape.rend());
    const std::size_t row = shape.back();
    const std::size_t rows = values.size() / row;
    // Each row is encoded on its own, so the row length must be one the type can store; the result
    // is dereferenced unchecked.
    const std::size_t row_bytes = static_cast<std::size_t>(*model::ggml_row_bytes(type, row));
    t.data.resize(rows * row_bytes);
    for (std::size_t r = 0; r < rows; ++r) {
      model::quantise_row(type, std::span<const float>(values.data() + r * row, row), t.data.data() + r * row_bytes);
    }
    tensors.push_back(std::move(t));
  }

  void norm(const std::string& name) {
    // Weight 1 and bias 0 leave plain normalisation, which keeps the largest entry the largest;
    // the planted decoder depends on that. Other recipes jitter both around these values.
    std::vector<float> w(recipe.d, 1.0f), b(recipe.d, 0.0f);
    if (!recipe.planted) {
      std::normal_distribution<float> dist(0.0f, 0.1f);
      for (float& x : w) x += dist(rng);
      for (float& x : b) x = dist(rng);
    }
    add(name + ".weight", GgmlType::F32, {recipe.d}, w);
    add(name + ".bias", GgmlType::F32, {recipe.d}, b);
  }

  void linear(const std::string& name, std::uint32_t out, std::uint32_t in, bool bias) {
    // Dividing by the square root of the input width keeps outputs about as large as inputs: 64
    // inputs give 0.125, the 256 inputs of mlp.2 give 0.0625.
    const float scale = 1.0f / std::sqrt(static_cast<float>(in));
    add(name + ".weight", recipe.projections, {out, in}, random(std::size_t{out} * in, scale));
    if (bias) add(name + ".bias", GgmlType::F32, {out}, random(out, 0.1f));
  }

  // The key projections carry no bias, as in Whisper; decoder blocks pass cross = true to get the
  // attention over the encoder's output as well.
  void block(const std::string& name, bool cross) {
    const std::uint32_t d = recipe.d;
    norm(name + ".attn_ln");
    linear(name + ".attn.query", d, d, true);
    linear(name + ".attn.key", d, d, false);
    linear(name + ".attn.value", d, d, true);
    linear(name + ".attn.out", d, d, true);
    if (cross) {
      norm(name + ".cross_attn_ln");
      linear(name + ".cross_attn.query", d, d, true);
      linear(name + ".cross_attn.key", d, d, false);
      linear(name + ".cross_attn.value", d, d, true);
      linear(name + ".cross_attn.out", d, d, true);
    }
    norm(name + ".mlp_ln");
    linear(name + ".mlp.0", 4 * d, d, true);
    linear(name + ".mlp.2", d, 4 * d, true);
  }
};

// Copies the value in the host's byte order, so the file is little-endian only on a little-endian
// machine.
void put32(std::string& out, std::uint32_t v) { out.append(reinterpret_cast<const char*>(&v), 4); }

// The planted sentence's tokens and the ids they take.
struct Planted {
  std::uint32_t id;
  const char* bytes;
};
// Joined in order, the pieces must equal kPlantedText, so each later word brings its own leading
// space.
constexpr Planted kPlanted[] = {{1000, "Dzie\xc5\x84"},
                                {1001, " dobry,"},
                                {1002, " za\xc5\xbc\xc3\xb3\xc5\x82\xc4\x87"},
                                {1003, " g\xc4\x99\xc5\x9bl\xc4\x85"},
                                {1004, " ja\xc5\xba\xc5\x84"}};

// The tensors of a recipe, drawn from the seeded generator.
std::vector<GgmlTensor> make_tensors(const SyntheticRecipe& recipe) {
  Builder b(recipe);
  const std::uint32_t d = recipe.d;
  b.add("encoder.positional_embedding", GgmlType::F32, {recipe.n_audio_ctx, d}, std::vector<float>(std::size_t{recipe.n_audio_ctx} * d, 0.0f));
  {
    // These draws ignore the planted flag. The encoder of a planted model therefore still reacts
    // to sound, but the zero cross-attention keeps that from reaching the decoder's output.
    std::normal_distribution<float> dist(0.0f, 0.2f);
    std::vector<float> w1(std::size_t{d} * recipe.n_mels * 3), w2(std::size_t{d} * d * 3);
    for (float& x : w1) x = dist(b.rng);
    for (float& x : w2) x = dist(b.rng);
    b.add("encoder.conv1.weight", GgmlType::F16, {d, recipe.n_mels, 3}, w1);
    b.add("encoder.conv1.bias", GgmlType::F32, {d, 1}, b.random(d, 0.1f));
    b.add("encoder.conv2.weight", GgmlType::F16, {d, d, 3}, w2);
    b.add("encoder.conv2.bias", GgmlType::F32, {d, 1}, b.random(d, 0.1f));
  }
  for (std::uint32_t i = 0; i < recipe.audio_layers; ++i) b.block("encoder.blocks." + std::to_string(i), false);
  b.norm("encoder.ln_post");

  std::vector<float> pos(std::size_t{recipe.text_ctx} * d), emb(std::size_t{recipe.n_vocab} * d);
  if (recipe.planted) {
    // Token t of the plan owns dimension slot(t); position p points at the token to say after it.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> slots;  // token id, dimension
    std::uint32_t next_dim = 0;
    // Gives a token its own dimension on first use and the same one afterwards, setting its
    // embedding to 1 there. The plan needs seven: 50269 takes 0, tokens 1000 to 1004 take 1 to 5,
    // and 50257 takes 6, so d must be at least 7.
    auto slot = [&](std::uint32_t token) {
      for (auto& [t, dim] : slots) {
        if (t == token) return dim;
      }
      slots.emplace_back(token, next_dim);
      emb[std::size_t{token} * d + next_dim] = 1.0f;
      return next_dim++;
    };
    const std::uint32_t language_count = recipe.n_vocab - 51766;
    const std::uint32_t sot = 50258, pl = sot + 1 + 10;
    // The 10 outweighs the 1 that the input token's own embedding adds, so the position alone
    // decides which token scores highest.
    pos[std::size_t{0} * d + slot(pl)] = 10.0f;  // [sot] at position 0 → "pl"
    (void)language_count;
    std::uint32_t p = 3;  // the prompt's last position
    // Positions 3 to 7 point at tokens 1000 to 1004, which leaves p at 8 for the end of text;
    // text_ctx must therefore be at least 9.
    for (const Planted& t : kPlanted) pos[std::size_t{p++} * d + slot(t.id)] = 10.0f;
    pos[std::size_t{p} * d + slot(50257)] = 10.0f;  // then end of text
  } else {
    std::normal_distribution<float> dist(0.0f, 0.5f);
    for (float& x : pos) x = dist(b.rng);
    for (float& x : emb) x = dist(b.rng);
  }
  b.add("decoder.positional_embedding", GgmlType::F32, {recipe.text_ctx, d}, pos);
  b.add("decoder.token_embedding.weight", recipe.planted ? GgmlType::F32 : GgmlType::F16, {recipe.n_vocab, d}, emb);
  for (std::uint32_t i = 0; i < recipe.text_layers; ++i) b.block("decoder.blocks." + std::to_string(i), true);
  b.norm("decoder.ln");
  // A member of a local object is not moved implicitly, so without std::move the whole list would
  // be copied.
  return std::move(b.tensors);
}

// The header comes from the recipe alone. An edit that drops or reshapes a tensor leaves these
// numbers as they were, so the file can disagree with itself on purpose.
std::string file_of(const SyntheticRecipe& recipe, const std::vector<GgmlTensor>& tensors) {
  const std::uint32_t d = recipe.d;
  std::string out;
  put32(out, 0x67676d6c);
  for (std::uint32_t v : {recipe.n_vocab, recipe.n_audio_ctx, d, recipe.heads, recipe.audio_layers, recipe.text_ctx, d,
                          recipe.heads, recipe.text_layers, recipe.n_mels, 1u}) {
    put32(out, v);
  }
  put32(out, recipe.n_mels);
  put32(out, 201);
  {
    // A generator of its own keeps this table a function of the recipe, whether the tensors were
    // just drawn or came from tensors_of.
    std::mt19937 rng(recipe.seed + 7);
    std::uniform_real_distribution<float> dist(0.0f, 0.02f);
    for (std::uint32_t i = 0; i < recipe.n_mels * 201; ++i) {
      const float v = dist(rng);
      out.append(reinterpret_cast<const char*>(&v), 4);
    }
  }
  put32(out, recipe.n_vocab);
  for (std::uint32_t id = 0; id < recipe.n_vocab; ++id) {
    // Every recipe gets the planted words at their ids; other entries are fillers such as "t7",
    // written as length 2 and then the two bytes.
    std::string bytes = id == 220 ? " " : "t" + std::to_string(id);
    for (const Planted& t : kPlanted) {
      if (t.id == id) bytes = t.bytes;
    }
    put32(out, static_cast<std::uint32_t>(bytes.size()));
    out += bytes;
  }
  for (const GgmlTensor& t : tensors) {
    put32(out, static_cast<std::uint32_t>(t.dims.size()));
    put32(out, static_cast<std::uint32_t>(t.name.size()));
    put32(out, static_cast<std::uint32_t>(t.type));
    for (std::uint32_t dim : t.dims) put32(out, dim);
    out += t.name;
    out.append(reinterpret_cast<const char*>(t.data.data()), t.data.size());
  }
  return out;
}

// Drawing the weights is most of a speech test's own work (millions of normal samples, in code
// built without optimisation): a process draws each recipe once, and the files of unedited
// recipes are kept for the other test processes of the build.
const std::vector<GgmlTensor>& tensors_of(const SyntheticRecipe& recipe) {
  static std::mutex mutex;
  static std::list<std::pair<SyntheticRecipe, std::vector<GgmlTensor>>> made;  // stays where it is put
  // The lock is held while drawing, so a second thread asking for the same recipe waits instead of
  // drawing it again. Callers read the returned list after the lock is gone, so entries must never
  // be changed or removed.
  std::lock_guard lock(mutex);
  for (const auto& [r, tensors] : made) {
    if (r == recipe) return tensors;
  }
  made.emplace_back(recipe, make_tensors(recipe));
  return made.back().second;
}

// Every field of the recipe, for the kept file's name.
static_assert(sizeof(SyntheticRecipe) == 44, "a new recipe field must be named in kept_name");
// Recipes differing in one field must not share a file. The default one gives
// "model-51865-1500-64-2-2-448-2-80-P-1-0.bin", P being the number of the projection type.
std::string kept_name(const SyntheticRecipe& r) {
  std::string name = "model";
  for (std::uint32_t v : {r.n_vocab, r.n_audio_ctx, r.d, r.heads, r.audio_layers, r.text_ctx, r.text_layers, r.n_mels,
                          static_cast<std::uint32_t>(r.projections), r.seed, static_cast<std::uint32_t>(r.planted)}) {
    name += "-" + std::to_string(v);
  }
  return name + ".bin";
}

// An empty result stands for a missing, unreadable or shortened file; synthetic_ggml then builds
// the bytes itself.
std::string read_whole(const std::filesystem::path& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec) return {};
  std::string bytes(size, '\0');
  std::ifstream in(path, std::ios::binary);
  if (!in.read(bytes.data(), static_cast<std::streamsize>(size))) return {};
  return bytes;
}

}  // namespace

std::string synthetic_ggml(const SyntheticRecipe& recipe, const std::function<void(std::vector<GgmlTensor>&)>& edit) {
  if (!edit) {
    const auto kept = torvelle::test::kept_file("test-speech-models", kept_name(recipe), [&](const auto& made) {
      write_file(made, file_of(recipe, tensors_of(recipe)));
      return std::filesystem::file_size(made) > 0;
    });
    if (!kept.empty()) {
      std::string bytes = read_whole(kept);
      if (!bytes.empty()) return bytes;
    }
    return file_of(recipe, tensors_of(recipe));
  }
  // The copy keeps the edit out of the list shared by the process. The result is not kept on disk,
  // because the file name describes only the recipe.
  std::vector<GgmlTensor> tensors = tensors_of(recipe);
  edit(tensors);
  return file_of(recipe, tensors);
}

// Replaces an existing file and reports no failure to the caller.
void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace torvelle::speech::test
