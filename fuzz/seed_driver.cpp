// A main for a fuzz target outside libFuzzer: every file under the folders it is given (and every
// file it is given by name) goes once through the target's LLVMFuzzerTestOneInput, in the order of
// the paths, after LLVMFuzzerInitialize where the target has one. The normal build runs each target
// over its seeds this way, so a target that stops building, or that aborts or fails a check of its
// own on a seed, turns the test suite red without clang.
// Exit status 0 when every input ran; a target's failure ends the process as it would end a
// fuzzing run (an abort), after the input's path has been printed. A folder with no file fails
// too: a misspelt or emptied seed folder would otherwise run nothing and pass.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

namespace fs = std::filesystem;

// The regular files under `dir`, sorted so that a run's order does not depend on the file system.
std::vector<fs::path> files_under(const fs::path& dir, std::error_code& ec) {
  std::vector<fs::path> out;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file(ec)) out.push_back(it->path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

bool read_whole(const fs::path& path, std::vector<std::uint8_t>& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

}  // namespace

int main(int argc, char** argv) {
  if (LLVMFuzzerInitialize != nullptr) LLVMFuzzerInitialize(&argc, &argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s SEED_FOLDER_OR_FILE...\n", argv[0]);
    return 2;
  }
  std::size_t ran = 0;
  for (int i = 1; i < argc; ++i) {
    const fs::path arg(argv[i]);
    std::error_code ec;
    std::vector<fs::path> inputs;
    if (fs::is_directory(arg, ec)) {
      inputs = files_under(arg, ec);
    } else if (fs::is_regular_file(arg, ec)) {
      inputs.push_back(arg);
    }
    if (ec || inputs.empty()) {
      std::fprintf(stderr, "%s: no seed files in %s\n", argv[0], argv[i]);
      return 1;
    }
    for (const fs::path& path : inputs) {
      std::vector<std::uint8_t> bytes;
      if (!read_whole(path, bytes)) {
        std::fprintf(stderr, "%s: cannot read %s\n", argv[0], path.c_str());
        return 1;
      }
      std::fprintf(stderr, "Running: %s\n", path.c_str());
      // A copy in an allocation of exactly its size, as libFuzzer hands an input over (never a
      // null pointer, even for an empty file): a read past its end leaves the allocation.
      const std::unique_ptr<std::uint8_t[]> input(new std::uint8_t[bytes.size()]);
      std::copy(bytes.begin(), bytes.end(), input.get());
      LLVMFuzzerTestOneInput(input.get(), bytes.size());
      ++ran;
    }
  }
  std::fprintf(stderr, "Ran %zu inputs\n", ran);
  return 0;
}
