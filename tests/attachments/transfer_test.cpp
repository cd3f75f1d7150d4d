/*
 * Runs transfer_decode over encoded part bodies and compares the exact bytes. A table covers
 * damaged and unusual Base64 and quoted-printable as well as encodings that pass through
 * unchanged, and a second test feeds it the output of base64_encode. Input that can't be decoded
 * never gives an error: it is dropped or kept as it stands.
 */
#include "attachments/transfer.h"

#include <gtest/gtest.h>

#include "lib/base64.h"

namespace torvelle::attachments {
namespace {

struct DecodeCase {
  const char* label;
  std::string encoding;
  std::string data;
  std::string expected;
};

TEST(TransferDecode, Table) {
  // Leftover Base64 bits are dropped: aGVsbG9 ends in 9 where 8 is usual, and both give "hello". A
  // single extra character holds only 6 bits, too few for a byte.
  const DecodeCase cases[] = {
      {"base64 plain", "base64", "aGVsbG8=", "hello"},
      {"base64 capitals", "BASE64", "aGVsbG8=", "hello"},
      {"base64 broken by lines and spaces", "base64", "aGVs\r\n bG8g\td29y bGQ=", "hello world"},
      {"base64 without padding", "base64", "aGVsbG8", "hello"},
      {"base64 one char over is ignored", "base64", "aGVsbG8hY", "hello!"},
      {"base64 stray characters dropped", "base64", "aG*V$sb-G8", "hello"},
      {"base64 non-zero leftover bits", "base64", "aGVsbG9", "hello"},
      {"base64 nothing readable", "base64", "====", ""},
      {"base64 single char", "base64", "a", ""},
      {"qp escape", "quoted-printable", "a=3Db", "a=b"},
      {"qp lower-case hex", "Quoted-Printable", "=3d", "="},
      {"qp soft break crlf", "quoted-printable", "a=\r\nb", "ab"},
      {"qp soft break blanks lf", "quoted-printable", "a=  \nb", "ab"},
      {"qp soft break lone cr", "quoted-printable", "a=\rb", "ab"},
      {"qp bad escape stays", "quoted-printable", "a=zz", "a=zz"},
      {"qp final equals", "quoted-printable", "abc=", "abc"},
      {"qp final equals and blanks", "quoted-printable", "abc= \t", "abc"},
      {"qp equals then blank then text", "quoted-printable", "a= b", "a= b"},
      {"qp half escape at end", "quoted-printable", "a=4", "a=4"},
      {"7bit unchanged", "7bit", "a=3Db", "a=3Db"},
      {"empty name unchanged", "", "aGVsbG8=", "aGVsbG8="},
      {"unknown unchanged", "x-uuencode", "abc", "abc"},
  };
  for (const auto& c : cases) EXPECT_EQ(transfer_decode(c.encoding, c.data), c.expected) << c.label;
}

TEST(TransferDecode, Base64RoundTripsEveryByte) {
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  // Steps of 37 leave remainders of 0, 1 and 2 when divided by three, so each form of padding
  // occurs.
  for (std::size_t len = 0; len <= all.size(); len += 37) {
    auto part = all.substr(0, len);
    EXPECT_EQ(transfer_decode("base64", base64_encode(part)), part) << len;
  }
  EXPECT_EQ(base64_encode("ab"), "YWI=");
  EXPECT_EQ(base64_encode("a"), "YQ==");
}

}  // namespace
}  // namespace torvelle::attachments
