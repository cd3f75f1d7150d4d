/*
 * Pins down how attachment names from mail become file names, how one name is joined to a folder,
 * and how saved files are listed as JSON. The cleaning tests feed raw names and types to
 * safe_file_name, which repairs whatever it gets, while join_file_name repairs nothing and answers
 * with an error for a name that is not one plain component. The JSON test passes an output string
 * in and checks what was appended to it. The tests share no fixture.
 */
#include "attachments/file_names.h"

#include <gtest/gtest.h>

#include <string>

#include "attachments/local_files.h"
#include "i18n/i18n.h"

namespace torvelle::attachments {
namespace {

// name, mime and expected are std::string because some rows are built at run time; label is
// printed when a row fails.
struct SafeCase {
  const char* label;
  std::string name;
  std::string mime;
  std::string expected;
};

TEST(SafeFileName, Table) {
  const std::string a300(300, 'a');
  const std::string a176(176, 'a');
  // 200 bytes whose last dot is followed by 20 characters: no extension is kept.
  const std::string long_ext = std::string(170, 'b') + ". ." + std::string(7, 'c') + "." + std::string(19, 'd');
  // In the long_ext row, 170 + 3 + 7 bytes make exactly 180, so the cut lands just before the last
  // dot. The 300-letter row keeps ".pdf" and shortens the stem to 176, again 180 in all. A lone
  // tab gives the fallback name, not an underscore, although a control character inside a name
  // becomes one.
  const SafeCase cases[] = {
      {"reserved characters", "report:2024?.pdf", "", "report_2024_.pdf"},
      {"all reserved", "\"*/:<>?\\|.txt", "", "_________.txt"},
      {"tab only", "\t", "", "załącznik"},
      {"three spaces", "   ", "", "załącznik"},
      {"right-to-left override", "abc\u202Etxt.exe", "", "abc_txt.exe"},
      {"zero-width space", "a\u200Bb.pdf", "", "a_b.pdf"},
      {"C1 control", "a\u0085b.pdf", "", "a_b.pdf"},
      {"BOM", "\uFEFFx.pdf", "", "_x.pdf"},
      {"dots around", "..hidden..", "", "hidden"},
      {"double dot", "a..b", "", "a.b"},
      {"four dots", "a....b", "", "a.b"},
      {"space and dots trimmed", " report.pdf. ", "", "report.pdf"},
      {"ideographic space trimmed", "\u3000report.pdf\u3000", "", "report.pdf"},
      {"pdf by type", "invoice", "application/pdf", "invoice.pdf"},
      {"bmp unknown", "invoice", "image/bmp", "invoice"},
      {"type compared exactly", "invoice", "Application/PDF", "invoice"},
      {"has dot keeps name", "a.b", "application/pdf", "a.b"},
      {"nameless png", "", "image/png", "załącznik.png"},
      {"eml", "fwd", "message/global", "fwd.eml"},
      {"CON", "CON.txt", "", "_CON.txt"},
      {"con space", "con .txt", "", "_con .txt"},
      {"nul double ext", "nul.tar.gz", "", "_nul.tar.gz"},
      {"aux by type", "aux", "text/plain", "_aux.txt"},
      {"com0", "COM0", "", "_COM0"},
      {"lpt9", "lpt9.log", "", "_lpt9.log"},
      {"conin$", "CONIN$.x", "", "_CONIN$.x"},
      {"console not device", "console.txt", "", "console.txt"},
      {"com10 not device", "com10.txt", "", "com10.txt"},
      {"long keeps extension", a300 + ".pdf", "", a176 + ".pdf"},
      {"long extension not kept", long_ext, "", std::string(170, 'b') + ". ." + std::string(7, 'c')},
      {"invalid utf-8 kept as replacement", "a\xff.pdf", "", "a\uFFFD.pdf"},
  };
  for (const auto& c : cases) EXPECT_EQ(safe_file_name(c.name, c.mime), c.expected) << c.label;
}

TEST(SafeFileName, LongNamesNeverSplitACharacterAndStayWithinTheLimit) {
  // 'ą' is two bytes; 179 bytes of them plus "x" cannot be cut at 180 without splitting one.
  std::string name = "x";
  // Gives 1 + 150 * 2 = 301 bytes, with each two-byte letter starting at an odd offset.
  for (int i = 0; i < 150; ++i) name += "ą";
  auto out = safe_file_name(name, "");
  EXPECT_LE(out.size(), kMaxFileNameBytes);
  // 1 + 89 * 2 = 179; a 90th letter would end at 181, so the last byte of the limit stays unused.
  EXPECT_EQ(out.size(), 179u);
  EXPECT_EQ(out.substr(0, 1), "x");

  std::string with_ext;
  for (int i = 0; i < 150; ++i) with_ext += "ł";
  with_ext += ".docx";
  // ".docx" takes 5 of the 180 bytes and leaves 175, an odd number, so the stem has to stop at a
  // whole letter before the extension is put back.
  out = safe_file_name(with_ext, "");
  EXPECT_LE(out.size(), kMaxFileNameBytes);
  EXPECT_TRUE(out.ends_with("ł.docx")) << out;
}

TEST(JoinFileName, RefusesAnythingButOnePlainName) {
  // The refusal text is compared in English below, so the language must be set first.
  i18n::set_ui_language(i18n::kEnglish);
  const std::filesystem::path folder = "/tmp/x";
  // Backslashes and drive prefixes are refused although the folder is a POSIX path. The last entry
  // needs its explicit length 3: without it the string would end at the NUL and become plain "a".
  const std::string refused[] = {"", ".", "..", "a/b", "a\\b", "\\a", "C:x", "c:", "\\\\server\\share", "/abs",
                                 std::string("a\0b", 3)};
  for (const auto& name : refused) {
    auto r = join_file_name(folder, name);
    ASSERT_FALSE(r.ok()) << name;
    EXPECT_EQ(r.error().kind(), ErrorKind::Msg);
    EXPECT_EQ(r.error().text(), "file name not allowed");
  }
  // Leading dots are fine; just the exact names "." and ".." are refused, so "..x" passes.
  EXPECT_EQ(*join_file_name(folder, "report.pdf"), folder / "report.pdf");
  EXPECT_EQ(*join_file_name(folder, ".report.pdf.part"), folder / ".report.pdf.part");
  EXPECT_EQ(*join_file_name(folder, "..x"), folder / "..x");
}

TEST(AttachmentFilesJson, CompactEscapedInKeyOrder) {
  std::string out;
  attachment_files_json({}, out);
  EXPECT_EQ(out, "[]");

  // The text already in the string must survive, which shows that the function appends.
  out = "x=";
  // Fields are path, name and size. The second size is 2^64 - 1, which would come out wrong if it
  // passed through a signed or floating type. The byte 0x01 must be escaped, while "ż" stays as
  // raw UTF-8.
  attachment_files_json({{"C:\\Users\\a\\\"q\".pdf", "a\tb.pdf", 12}, {"/tmp/ż\x01", "ż", 18446744073709551615ull}},
                        out);
  EXPECT_EQ(out,
            "x=[{\"path\":\"C:\\\\Users\\\\a\\\\\\\"q\\\".pdf\",\"name\":\"a\\tb.pdf\",\"size\":12},"
            "{\"path\":\"/tmp/ż\\u0001\",\"name\":\"ż\",\"size\":18446744073709551615}]");
}

}  // namespace
}  // namespace torvelle::attachments
