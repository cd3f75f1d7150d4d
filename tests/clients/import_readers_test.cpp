// The address-book readers: the address check and the name cleaning, the free-text scan, the
// vCard reader, the three property-list readers with the walk over their tree, and the reader's
// refusals of trees that would not end or would grow far beyond the file.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "clients/plist_writer.h"
#include "clients/vip_import/import_scan.h"
#include "clients/vip_import/property_list.h"

namespace torvelle::clients {
namespace {

using Items = std::vector<std::pair<std::string, std::optional<std::string>>>;

// Reduces a scan to address and name pairs in list order, so one comparison checks content and
// order together. A missing name stays nullopt, which differs from an empty string.
Items items(const ImportScan& scan) {
  Items out;
  for (const auto& i : scan.items) out.emplace_back(i.email, i.name);
  return out;
}

// The check takes the text as it stands: a leading space is refused here, while
// import_collect_address trims before it lists an address. Non-ASCII letters are accepted on both
// sides of the at sign. The last label needs two characters or more, and the "p1" case shows that
// length alone is not enough.
TEST(ImportAddressCheck, AcceptsAndRefusesByItsRules) {
  // These are the longest local part and the longest domain label accepted; one more character in
  // either is refused. The total is limited too: 64 + 1 + 63 + 1 + 63 + 1 + 58 + 3 gives 254
  // bytes, which passes, and 59 in place of 58 gives 255, which does not.
  const std::string local64(64, 'a'), label63(63, 'b');
  struct Case {
    std::string text;
    bool valid;
  } cases[] = {
      {"jan@firma.pl", true},
      {"o'brien+tag_x@firma.pl", true},
      {"zażółć@gęślą.pl", true},
      {local64 + "@firma.pl", true},
      {local64 + "a@firma.pl", false},
      {"a@" + label63 + ".pl", true},
      {"a@" + label63 + "b.pl", false},
      {"a@firma.p", false},
      {"a@firma.p1", false},
      {"a@firma.p-", false},
      {"a@-firma.pl", false},
      {"a@firma-.pl", false},
      {"a@fir_ma.pl", false},
      {".a@firma.pl", false},
      {"a.@firma.pl", false},
      {"a..b@firma.pl", false},
      {"a@firma..pl", false},
      {"a@.firma.pl", false},
      {"a@firma.pl.", false},
      {"a@pl", false},
      {"@firma.pl", false},
      {"a b@firma.pl", false},
      {"a,b@firma.pl", false},
      {"\"a\"@firma.pl", false},
      {"a@b@firma.pl", false},
      {"firma.pl", false},
      {" jan@firma.pl", false},
      {local64 + "@" + label63 + "." + label63 + "." + std::string(58, 'y') + ".pl", true},   // 254 bytes
      {local64 + "@" + label63 + "." + label63 + "." + std::string(59, 'y') + ".pl", false},  // 255 bytes
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_email_address(c.text), c.valid) << c.text;
}

// Quotes are stripped as single characters, not as matching pairs, so a name that opens with '"
// and closes with '" still loses all four. Spaces are trimmed again afterwards, but quotes are
// not: a lone ' with spaces around it inside double quotes comes out as '. Tabs and line breaks
// become a single space, while other control characters vanish without leaving one.
TEST(ImportNameCleaning, TrimsUnquotesAndCuts) {
  const std::string long_name(250, 'n');
  struct Case {
    std::string in, out;
  } cases[] = {
      {"  \"Jan Kowalski\"  ", "Jan Kowalski"},
      {"'\"Jan'\"", "Jan"},
      {"Jan\t\tKo\nwalski", "Jan Ko walski"},
      {"Ja\x01n\x7f", "Jan"},
      {"  \"''\"  ", ""},
      {"\" ' \"", "'"},
      {long_name, std::string(200, 'n')},
      {"Łucja   Ćwik", "Łucja Ćwik"},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_import_name(c.in), c.out) << c.in;
}

// Addresses are trimmed and lowercased before they are compared, so the second call is a repeat
// and its name is ignored. A name that merely repeats the address, whatever its case, is stored as
// no name.
TEST(ImportCollector, FirstOccurrenceWinsAndTheLimitTruncates) {
  ImportScan run;
  import_collect_address(run, " Jan@Firma.PL ", std::string_view("Jan"));
  import_collect_address(run, "jan@firma.pl", std::string_view("Other"));
  import_collect_address(run, "ewa@firma.pl", std::string_view("EWA@firma.pl"));
  EXPECT_EQ(items(run), (Items{{"jan@firma.pl", "Jan"}, {"ewa@firma.pl", std::nullopt}}));

  ImportScan full;
  // Fills the list exactly to its limit with distinct addresses, so the next two calls show the
  // difference between a repeat and a new address.
  for (std::size_t i = 0; i < kMaxImportItems; ++i) import_collect_address(full, "a" + std::to_string(i) + "@x.pl", {});
  import_collect_address(full, "a7@x.pl", {});
  EXPECT_FALSE(full.truncated) << "a repeat of a listed address is no new address";
  import_collect_address(full, "new@x.pl", {});
  EXPECT_TRUE(full.truncated);
  EXPECT_EQ(full.items.size(), kMaxImportItems);
}

// The invalid count goes by at signs that lead to no listed address: "a @ b, @" gives 2, and one
// address joined to a further at sign also gives 2. Repeats are not counted as invalid. A comma or
// semicolon ends the previous entry, so it cannot leak into the next name, unless it stands inside
// quotes.
TEST(ImportFreeText, FindsAddressesAndNamesOnlyInAngleForm) {
  struct Case {
    const char* name;
    std::string text;
    Items want;
    std::uint64_t invalid;
  } cases[] = {
      {"bare and sentence end", "Pisz do JAN@firma.pl. Albo jan@FIRMA.pl!", {{"jan@firma.pl", std::nullopt}}, 0},
      {"lone at", "a @ b, @", {}, 2},
      {"mailto", "mailto:ewa@firma.pl", {{"ewa@firma.pl", std::nullopt}}, 0},
      {"quoted name", "\"Kowalski, Jan\" <jan@firma.pl>", {{"jan@firma.pl", "Kowalski, Jan"}}, 0},
      {"list after commas", "Jan Nowak <jan@a.pl>, Ewa Lis <ewa@a.pl>;Ola<ola@a.pl>",
       {{"jan@a.pl", "Jan Nowak"}, {"ewa@a.pl", "Ewa Lis"}, {"ola@a.pl", "Ola"}}, 0},
      {"tab before bracket gives no name", "Jan\t<jan@a.pl>", {{"jan@a.pl", std::nullopt}}, 0},
      {"name at text start", "  <jan@a.pl>", {{"jan@a.pl", std::nullopt}}, 0},
      {"csv column is no name", "Jan Nowak,jan@a.pl,\"Firma\"\n", {{"jan@a.pl", std::nullopt}}, 0},
      {"joined by a further at", "a@b.pl@c.pl x@y.pl", {{"x@y.pl", std::nullopt}}, 2},
      {"refused candidate", "zły@adres tak@ok.pl", {{"tak@ok.pl", std::nullopt}}, 1},
      {"name holding an at is dropped", "a@b <jan@a.pl>", {{"jan@a.pl", std::nullopt}}, 1},
  };
  for (const auto& c : cases) {
    const ImportScan scan = scan_text_addresses(c.text);
    EXPECT_EQ(items(scan), c.want) << c.name;
    EXPECT_EQ(scan.invalid, c.invalid) << c.name;
    EXPECT_FALSE(scan.truncated) << c.name;
  }
}

TEST(ImportFreeText, GoesOnCountingPastTheLimit) {
  std::string text;
  // These are 5003 distinct addresses, more than the list takes. The two lone at signs come after
  // the list is full and must still be counted.
  for (int i = 0; i < 5003; ++i) text += "u" + std::to_string(i) + "@x.pl ";
  text += "@ @";
  const ImportScan scan = scan_text_addresses(text);
  EXPECT_EQ(scan.items.size(), kMaxImportItems);
  EXPECT_TRUE(scan.truncated);
  EXPECT_EQ(scan.invalid, 2u);
}

TEST(ImportVcard, ReadsCardsWithTheirNames) {
  // The first card has a folded line, where the line break and the space after it are removed to
  // rejoin the address, and its FN wins over N. The second has no FN, so N is turned round into
  // "Ewa Nowak". An EMAIL outside a card is taken without a name, and the FN of the card after it
  // does not reach back, while a loose line that is no property is ignored. The last card has no
  // END and is still read, with its escaped line break turned into a space.
  const std::string text =
      "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Kowalski;Jan;;;\r\nFN:Jan K.\r\nitem1.EMAIL;TYPE=INTERNET,pref:JAN@fir\r\n "
      "ma.pl\r\nEMAIL:\r\nEND:VCARD\r\n"
      "BEGIN:vcard\nN:Nowak;Ewa\nEMAIL;type=work:mailto:ewa@firma.pl\nEND:VCARD\n"
      "loose@firma.pl\nEMAIL:before@firma.pl\nBEGIN:VCARD\nFN:Named Later\nEND:VCARD\n"
      "BEGIN:VCARD\nFN:Gone\nFN:  \nEMAIL:bez\\,imienia@firma.pl\nEMAIL:zly\nEND:VCARD\n"
      "BEGIN:VCARD\nFN:Last\\nLine\nEMAIL:last@firma.pl\n";
  const ImportScan scan = read_vcard_addresses(text);
  EXPECT_EQ(items(scan), (Items{{"jan@firma.pl", "Jan K."},
                                {"ewa@firma.pl", "Ewa Nowak"},
                                {"before@firma.pl", std::nullopt},
                                {"last@firma.pl", "Last Line"}}));
  // The empty EMAIL, the address with an escaped comma, and "zly".
  EXPECT_EQ(scan.invalid, 3u);
}

// Address books as the three formats write them, each giving the same tree to the walk.
const char* kXml = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0"><dict>
  <key>name</key><string>Zespół</string>
  <key>members</key><array><string>anna@firma.pl</string><string>mailto:Piotr@Firma.pl</string></array>
  <key>jan@firma.pl</key><dict><key>firstName</key><string>Jan</string><key>lastName</key><string>Kowalski</string></dict>
  <key>people</key><array><dict><key>Display Name</key><string>Ewa &amp; Co</string><key>mail</key><string>ewa@firma.pl</string></dict></array>
  <key>bad</key><string>nie@adres</string>
  <key>note</key><string>a @ b</string>
  <key>count</key><integer>3</integer>
</dict></plist>)";

// Covers what is special to this syntax: bare words next to quoted ones, a comma after the last
// array element and both comment styles. The count is data here and an integer in the other two
// formats; neither yields an address.
const char* kText = R"(// an old-style list
{
  name = "Zespół";
  members = (anna@firma.pl, "mailto:Piotr@Firma.pl",);
  "jan@firma.pl" = { firstName = Jan; lastName = Kowalski; };
  people = ({ "Display Name" = "Ewa & Co"; mail = "ewa@firma.pl"; });
  bad = "nie@adres";
  note = "a @ b";
  count = <0003>; /* data */
})";

// Objects are written children first, because an array or dictionary takes the references returned
// for its parts. In dict the two lists pair up by position, so a key added to one needs its value
// at the same place in the other.
std::string binary_book() {
  test::BplistWriter w;
  const auto k_name = w.ascii("name"), k_members = w.ascii("members"), k_jan = w.ascii("jan@firma.pl"),
             k_people = w.ascii("people"), k_bad = w.ascii("bad"), k_note = w.ascii("note"), k_count = w.ascii("count");
  const auto k_first = w.ascii("firstName"), k_last = w.ascii("lastName"), k_display = w.ascii("Display Name"),
             k_mail = w.ascii("mail");
  const auto members = w.array({w.ascii("anna@firma.pl"), w.ascii("mailto:Piotr@Firma.pl")});
  const auto jan = w.dict({k_first, k_last}, {w.ascii("Jan"), w.ascii("Kowalski")});
  const auto ewa = w.dict({k_display, k_mail}, {w.ascii("Ewa & Co"), w.ascii("ewa@firma.pl")});
  const auto root = w.dict({k_name, k_members, k_jan, k_people, k_bad, k_note, k_count},
                           {w.utf16("Zespół"), members, jan, w.array({ewa}), w.ascii("nie@adres"), w.ascii("a @ b"),
                            w.integer(3)});
  return w.build(root);
}

// The names come from three places: the list's own "name" entry for its plain members, first and
// last name under an address used as a key, and a display name beside a mail entry. The expected
// order is that of the entries in the file; sorted keys would put jan before members. Unlike the
// free-text scan, the walk does not count "a @ b" as invalid.
TEST(ImportPropertyList, EveryFormatGivesTheSameAddressesAndNames) {
  const Items want = {{"anna@firma.pl", "Zespół"},
                      {"piotr@firma.pl", "Zespół"},
                      {"jan@firma.pl", "Jan Kowalski"},
                      {"ewa@firma.pl", "Ewa & Co"}};
  const std::pair<const char*, std::string> inputs[] = {{"xml", kXml}, {"text", kText}, {"binary", binary_book()}};
  for (const auto& [format, bytes] : inputs) {
    auto list = property_list_read(bytes);
    ASSERT_TRUE(list.ok()) << format << ": " << list.error().text();
    const ImportScan scan = walk_property_list(*list);
    EXPECT_EQ(items(scan), want) << format;
    EXPECT_EQ(scan.invalid, 1u) << format << ": only nie@adres looks like an attempted address";
  }
}

TEST(ImportPropertyList, TheWalkStopsBelowSixtyFourLevels) {
  // Arrays nested n deep around one address: the address stands at level n.
  for (int depth : {64, 65}) {
    std::string text = std::string(static_cast<std::size_t>(depth), '(') + "deep@firma.pl" +
                       std::string(static_cast<std::size_t>(depth), ')');
    auto list = property_list_read_text(text);
    // Both depths must be read without error, since the reader allows 512 levels. The address
    // missing at 65 is therefore the walk's doing.
    ASSERT_TRUE(list.ok()) << list.error().text();
    EXPECT_EQ(walk_property_list(*list).items.size(), depth == 64 ? 1u : 0u) << depth;
  }
}

TEST(ImportPropertyList, ReadersRefuseWhatWouldNotEnd) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string message;
  };
  std::vector<Case> cases;
  {
    // The array is created empty to obtain its reference, then filled with that same reference; a
    // cycle cannot be built in one step.
    test::BplistWriter w;  // an array that contains itself
    const auto a = w.array({});
    w.set_array(a, {w.ascii("x@firma.pl"), a});
    cases.push_back({"self reference", w.build(a), "an object contains itself (reference cycle)"});
  }
  {
    test::BplistWriter w;  // two arrays that contain each other
    const auto a = w.array({}), b = w.array({a});
    w.set_array(a, {b});
    cases.push_back({"cycle of two", w.build(a), "an object contains itself (reference cycle)"});
  }
  {
    // Each array holds the next one twice: a few hundred bytes that expand to 2^64 values.
    test::BplistWriter w;
    // There is no cycle here, so the cycle check does not stop it. The limit on values against
    // file size has to.
    std::uint32_t next = w.ascii("x@firma.pl");
    for (int i = 0; i < 64; ++i) next = w.array({next, next});
    cases.push_back({"doubling references", w.build(next), "more values than the file has bytes"});
  }
  {
    test::BplistWriter w;
    std::uint32_t next = w.ascii("x@firma.pl");
    // One level more than the 512 allowed; the text and XML cases below use the same number.
    for (int i = 0; i < 513; ++i) next = w.array({next});
    cases.push_back({"binary nesting", w.build(next), "nesting deeper than 512 levels"});
  }
  cases.push_back({"text nesting", std::string(513, '(') + "a" + std::string(513, ')'), "nesting deeper than 512 levels"});
  {
    std::string xml = "<plist>";
    for (int i = 0; i < 513; ++i) xml += "<array>";
    xml += "<string>a</string>";
    for (int i = 0; i < 513; ++i) xml += "</array>";
    cases.push_back({"xml nesting", xml + "</plist>", "nesting deeper than 512 levels"});
  }
  cases.push_back({"cut short", "bplist00\x01\x02", "the file is cut short"});
  // The zero bytes are added through a sized string because a plain literal would end at the first
  // one. They make the input long enough to be refused for its version and not as cut short.
  cases.push_back({"other version", std::string("bplist15") + std::string(40, '\0'), "unsupported binary property list version"});
  for (const auto& c : cases) {
    auto list = property_list_read(c.bytes);
    ASSERT_FALSE(list.ok()) << c.name;
    EXPECT_EQ(list.error().text(), c.message) << c.name;
  }

  // 512 levels are read, and a value shared by many places is fine while the expanded tree
  // stays within the file's size.
  test::BplistWriter w;
  std::uint32_t next = w.ascii("x@firma.pl");
  for (int i = 0; i < 512; ++i) next = w.array({next});
  EXPECT_TRUE(property_list_read(w.build(next)).ok());
  test::BplistWriter shared;
  const auto s = shared.ascii("x@firma.pl");
  // One string referenced 20 times expands to 21 values with the array, fewer than the file has
  // bytes. The walk then lists the repeated address once.
  const auto root = shared.array(std::vector<std::uint32_t>(20, s));
  auto list = property_list_read(shared.build(root));
  ASSERT_TRUE(list.ok()) << list.error().text();
  EXPECT_EQ(items(walk_property_list(*list)), (Items{{"x@firma.pl", std::nullopt}}));
}

TEST(ImportPropertyList, XmlEntitiesOfADocumentTypeAreNotExpanded) {
  // The document type defines its own entity holding an address, and that address must not appear
  // in the result. The numeric reference &#106; is plain XML for the letter j and is decoded, so
  // the second string gives the one address found.
  const std::string xml =
      "<?xml version=\"1.0\"?><!DOCTYPE plist [<!ENTITY a \"x@firma.pl\">]><plist><array><string>&a;</string>"
      "<string>&#106;an@firma.pl</string></array></plist>";
  auto list = property_list_read(xml);
  ASSERT_TRUE(list.ok()) << list.error().text();
  EXPECT_EQ(items(walk_property_list(*list)), (Items{{"jan@firma.pl", std::nullopt}}));
  // Incomplete input is refused as a whole, with no partial tree: a key without a value here, and
  // below a dictionary that is never closed.
  EXPECT_FALSE(property_list_read("<plist><dict><key>a</key></dict></plist>").ok());
  EXPECT_FALSE(property_list_read("{ a = b ").ok());
}

}  // namespace
}  // namespace torvelle::clients
