// Raw byte answers through the dispatcher: a body that answers bytes reaches the shell's bytes
// function unchanged (every byte value, no JSON in between); a shell without one gets the bytes
// as a JSON string of their Base64 form; a failing body still answers its message.
#include <gtest/gtest.h>

#include <mutex>
#include <nlohmann/json.hpp>

#include "lib/base64.h"
#include "lib/commands_bind.h"
#include "lib/dispatch.h"

namespace torvelle {
namespace {

std::string all_bytes() {
  std::string s;
  for (int i = 0; i < 256; ++i) s.push_back(static_cast<char>(i));
  return s;
}

Result<RawBytes> some_bytes() { return RawBytes{all_bytes()}; }
Result<RawBytes> no_bytes() { return AppError::msg("refused"); }

constexpr CommandDef kBytes = bound<&some_bytes>("test_bytes", CommandKind::Inline, Owner::Shell, kManagedNone, "");
constexpr CommandDef kNoBytes = bound<&no_bytes>("test_no_bytes", CommandKind::Inline, Owner::Shell, kManagedNone, "");

struct Seen {
  int json_answers = 0;
  bool ok = false;
  std::string json;
  int byte_answers = 0;
  std::string bytes;
};

Resolver recording(Seen& seen, bool with_bytes) {
  Resolver::BytesFn bytes;
  if (with_bytes) {
    bytes = [&seen](std::string b) {
      ++seen.byte_answers;
      seen.bytes = std::move(b);
    };
  }
  return Resolver(
      [&seen](bool ok, std::string json) {
        ++seen.json_answers;
        seen.ok = ok;
        seen.json = std::move(json);
      },
      std::move(bytes));
}

TEST(RawBytes, ReachTheShellUnchangedOrAsBase64) {
  App app;
  Seen with;
  dispatch_def(app, kBytes, CommandCall{"test_bytes", "{}", "main", recording(with, true)});
  EXPECT_EQ(with.byte_answers, 1);
  EXPECT_EQ(with.json_answers, 0);
  EXPECT_EQ(with.bytes, all_bytes());

  Seen without;
  dispatch_def(app, kBytes, CommandCall{"test_bytes", "{}", "main", recording(without, false)});
  EXPECT_EQ(without.json_answers, 1);
  EXPECT_TRUE(without.ok);
  std::string quoted = "\"";
  quoted.append(base64_encode(all_bytes())).append("\"");
  EXPECT_EQ(without.json, quoted);

  Seen failed;
  dispatch_def(app, kNoBytes, CommandCall{"test_no_bytes", "{}", "main", recording(failed, true)});
  EXPECT_EQ(failed.byte_answers, 0);
  EXPECT_EQ(failed.json_answers, 1);
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.json, "\"refused\"");
}

}  // namespace
}  // namespace torvelle
