// libFuzzer target: the ManageSieve client's response reader on arbitrary server bytes. The
// first byte sets how the rest arrives (in pieces of 1 to 256 bytes); the reader must read the
// same responses and end the same way as when everything arrived at once, and never buffer far
// beyond its line limit.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "invites/managesieve.h"

namespace {

using torvelle::invites::SieveResponse;

class PieceStream final : public torvelle::imap::ImapStream {
 public:
  PieceStream(std::string_view bytes, std::size_t piece) : bytes_(bytes), piece_(piece) {}
  torvelle::Result<std::size_t> read_some(char* buf, std::size_t n) override {
    const std::size_t take = std::min({n, piece_, bytes_.size()});
    bytes_.copy(buf, take);
    bytes_.remove_prefix(take);
    return take;
  }
  torvelle::Status write_all(std::string_view) override { return {}; }

 private:
  std::string_view bytes_;
  std::size_t piece_;
};

struct Outcome {
  std::vector<SieveResponse> responses;
  std::string end;
};

Outcome read_all(std::string_view in, std::size_t piece) {
  PieceStream stream(in, piece);
  torvelle::invites::SieveReader reader(&stream);
  Outcome out;
  for (;;) {
    auto r = torvelle::invites::read_response(reader);
    if (reader.buffer().size() > 2 * torvelle::invites::kSieveMaxLine + 8192) __builtin_trap();
    if (!r.ok()) {
      out.end = r.error().text();
      return out;
    }
    out.responses.push_back(std::move(r).value());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = static_cast<std::size_t>(data[0]) + 1;
  const std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);
  const Outcome split = read_all(in, piece);
  const Outcome whole = read_all(in, in.size() + 1);
  if (split.end != whole.end || split.responses.size() != whole.responses.size()) __builtin_trap();
  for (std::size_t i = 0; i < split.responses.size(); ++i) {
    const auto& a = split.responses[i];
    const auto& b = whole.responses[i];
    if (a.ok != b.ok || a.text != b.text || a.lines != b.lines) __builtin_trap();
  }
  return 0;
}
