// Reading sync entries' headers without their bodies.
#include <gtest/gtest.h>

#include "statesync/transport/remote.h"

namespace torvelle::statesync {
namespace {

TEST(SyncHeaderValue, Table) {
  struct Case {
    std::string raw;
    std::string name;
    std::optional<std::string> want;
  };
  const std::vector<Case> cases = {
      {"X-Torvelle-Sync: 1\r\nSubject: a\r\n\r\nbody", "X-Torvelle-Sync", "1"},
      // Any ASCII case of the name, blanks around name and value.
      {"x-torvelle-SYNC :  1 \r\n\r\n", "X-Torvelle-Sync", "1"},
      // The first header wins over a later one.
      {"X-Torvelle-Seq: 4\r\nX-Torvelle-Seq: 9\r\n\r\n", "X-Torvelle-Seq", "4"},
      // Folded lines are joined by one blank, trimmed.
      {"X-Torvelle-Host: a\r\n \t b  \r\n\tc\r\nTo: x\r\n\r\n", "X-Torvelle-Host", "a b c"},
      // A bare CR is a fold as well, on the first line and on a continuation.
      {"X-Torvelle-Host: cC\rp\r\n\r\n", "X-Torvelle-Host", "cC p"},
      {"X-Torvelle-Host: a\r\n b\r \rc\r\n\r\n", "X-Torvelle-Host", "a b   c"},
      // A continuation of another header does not leak into ours.
      {"Subject: s\r\n X-Torvelle-Sync: 1\r\n\r\n", "X-Torvelle-Sync", std::nullopt},
      // The body is never a header, with CRLF or LF only.
      {"To: x\r\n\r\nX-Torvelle-Sync: 1\r\n", "X-Torvelle-Sync", std::nullopt},
      {"To: x\n\nX-Torvelle-Sync: 1\n", "X-Torvelle-Sync", std::nullopt},
      {"To: x\nX-Torvelle-Sync: 2\n", "X-Torvelle-Sync", "2"},
      // A line without a colon matches nothing; an empty value is a value.
      {"X-Torvelle-Sync\r\nX-Torvelle-Sync:\r\n\r\n", "X-Torvelle-Sync", ""},
      {"", "X-Torvelle-Sync", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sync_header_value(c.raw, c.name), c.want) << c.raw;
  }
}

TEST(SyncHostDecode, Table) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"  laptop  ", "laptop"},
      {"laptop.local", "laptop"},
      {"=?UTF-8?B?QmlyYcWCYXB0b3A=?=", "Birałaptop"},
      {"=?utf-8?b?bGFw?=", "lap"},
      // Other spellings of the encoded-word start are taken as they are.
      {"=?Utf-8?B?bGFw?=", "=?Utf-8?B?bGFw?="},
      // Bad Base64 or bytes that are not UTF-8 give nothing.
      {"=?UTF-8?B?!!!!?=", std::nullopt},
      {"=?UTF-8?B?/w==?=", std::nullopt},
      {"   ", std::nullopt},
      {"=?UTF-8?B?ICA=?=", std::nullopt},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(sync_host_decode(in), want) << in;
}

TEST(SyncCategoryBits, Table) {
  const std::vector<std::pair<std::string, int>> cases = {
      {"", 0},
      {"none", 0},
      {"NONE", 8},
      {"tickets vip rules", 7},
      {"Tickets,KNOWLEDGE", 17},
      {" other ,, vip\t", 10},
      {"calendar", 8},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(sync_category_bits(in), want) << in;
}

}  // namespace
}  // namespace torvelle::statesync
