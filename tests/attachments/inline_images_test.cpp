/*
 * Checks how cid: references in HTML are turned into data: URLs, using hand-made parts and no
 * server. The tests follow the path of the data: scanning finds and decodes the references,
 * selection pairs them with image parts within the size limits, and applying puts the downloaded
 * bytes into the HTML. Type and size are tested both at selection, where only the declared size is
 * known, and at applying, where the real bytes are.
 */
#include "attachments/inline_images.h"

#include <gtest/gtest.h>

#include "lib/base64.h"

namespace torvelle::attachments {
namespace {

// The defaults describe a small base64 image without a name, so each case spells out only what it
// tests.
imap::BodyPart image(std::string section, std::string mime, std::optional<std::string> cid,
                     std::optional<std::string> name = std::nullopt, std::uint32_t size = 100,
                     std::string encoding = "base64") {
  imap::BodyPart p;
  p.section = std::move(section);
  p.mime = std::move(mime);
  p.content_id = std::move(cid);
  p.file_name = std::move(name);
  p.size = size;
  p.encoding = std::move(encoding);
  p.is_attachment = true;
  return p;
}

TEST(CidRefScan, FindsReferencesAnywhereAndDecodesThem) {
  // A value ends at whitespace, a quote or ">", so "x y" gives x and a quote right after the colon
  // gives no reference. Malformed escapes such as %zz and %4 stay as written, %C5%82 decodes to ł,
  // and the invalid byte %ff becomes U+FFFD.
  const std::string html =
      "<img src=\"cid:a\"><div style='background:url(CID:Logo)'>Cid:x y cid:\"q\" cid:image001.gif%40part1"
      "\tcid:%zz%4 cid:%C5%82 cid:%ff>";
  auto refs = cid_ref_scan(html);
  std::vector<std::string> values;
  for (const auto& r : refs) values.push_back(r.value);
  EXPECT_EQ(values, (std::vector<std::string>{"a", "Logo", "x", "image001.gif@part1", "%zz%4", "ł", "\uFFFD"}));
  ASSERT_FALSE(refs.empty());
  // begin and end are a half-open range over the original HTML, prefix included and still
  // undecoded, which is what a replacement has to cut out.
  EXPECT_EQ(html.substr(refs[0].begin, refs[0].end - refs[0].begin), "cid:a");
  EXPECT_EQ(html.substr(refs[1].begin, refs[1].end - refs[1].begin), "CID:Logo");

  // Repeated values are returned once, in order of first appearance.
  EXPECT_EQ(collect_cid_refs("cid:a cid:b cid:a cid:c cid:b"), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(collect_cid_refs("no references, cid: alone, cid:'").empty());
}

TEST(InlinePartsSelect, MatchesByContentIdOrNameAndKeepsTheLimits) {
  // Content-ID is compared exactly; a part with one is never matched by its name.
  auto sel = inline_parts_select({image("2", "image/png", "logo"), image("3", "image/png", "Logo")}, "cid:Logo");
  ASSERT_EQ(sel.size(), 1u);
  // `part` is the position in the vector passed in, not the IMAP section: 1 here means section
  // "3".
  EXPECT_EQ(sel[0].part, 1u);

  sel = inline_parts_select({image("2", "image/gif", "x", "image001.gif"), image("3", "image/gif", std::nullopt,
                                                                                "image001.gif")},
                            "cid:image001.gif%40part1");
  ASSERT_EQ(sel.size(), 1u);
  EXPECT_EQ(sel[0].part, 1u);

  // Invalid image types are never used.
  EXPECT_TRUE(inline_parts_select({image("2", "image/", "a"), image("3", "image/png;x", "a"),
                                   image("4", "image/p ng", "a"), image("5", "text/plain", "a")},
                                  "cid:a")
                  .empty());

  // 2,796,202 base64 octets estimate 2,097,151 bytes (in); 2,796,204 estimate 2,097,153 (out).
  EXPECT_EQ(inline_parts_select({image("2", "image/png", "a", std::nullopt, 2'796'202)}, "cid:a").size(), 1u);
  EXPECT_TRUE(inline_parts_select({image("2", "image/png", "a", std::nullopt, 2'796'204)}, "cid:a").empty());
  // Not base64: the size counts as it is.
  EXPECT_TRUE(inline_parts_select({image("2", "image/png", "a", std::nullopt, 2'097'153, "binary")}, "cid:a").empty());

  // Eight of 2,000,000 fit 16 MiB, a ninth does not, a tenth of 700,000 still does.
  std::vector<imap::BodyPart> parts;
  std::string html;
  for (int i = 0; i < 10; ++i) {
    std::string cid = "p";
    cid += std::to_string(i);
    parts.push_back(image(std::to_string(i + 2), "image/jpeg", cid, std::nullopt, i == 9 ? 700'000 : 2'000'000,
                          "binary"));
    html.append("<img src=\"cid:").append(cid).append("\">");
  }
  // Eight parts make 16,000,000 of 16,777,216 bytes. p8 would reach 18,000,000 and is skipped, but
  // the selection goes on, and p9 brings the total to 16,700,000.
  sel = inline_parts_select(parts, html);
  ASSERT_EQ(sel.size(), 9u);
  EXPECT_EQ(sel[7].value, "p7");
  EXPECT_EQ(sel[8].value, "p9");
}

TEST(InlineImagesApply, ReplacesEveryReferenceOfAValueAndCountsValuesOnce) {
  const std::string html = "<img src=\"cid:a\"><img src='cid:a'>url(cid:a) <img src=\"cid:b\"> cid:c";
  auto [out, count] = inline_images_apply(html, {{"a", "image/png", "PNG"},
                                                 {"b", "image/png", ""},           // empty: dropped
                                                 {"c", "image/x y", "bytes"}});  // invalid type: dropped
  const std::string url = "data:image/png;base64," + base64_encode("PNG");
  EXPECT_EQ(count, 1u);
  // References to dropped images stay in the HTML exactly as they were.
  EXPECT_EQ(out, "<img src=\"" + url + "\"><img src='" + url + "'>url(" + url + ") <img src=\"cid:b\"> cid:c");

  // One byte over the limit, measured on the real bytes: the image is refused and the HTML comes
  // back unchanged.
  auto too_big = inline_images_apply("cid:a", {{"a", "image/png", std::string(kMaxInlineImageBytes + 1, 'x')}});
  EXPECT_EQ(too_big.second, 0u);
  EXPECT_EQ(too_big.first, "cid:a");
}

}  // namespace
}  // namespace torvelle::attachments
