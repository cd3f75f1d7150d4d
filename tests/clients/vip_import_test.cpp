// The VIP import's preview and apply over the shared seed: the reader each file reaches by its
// extension and content, the size limits at the byte, files that are no files, the counts against
// the register, and an apply that writes all of its items or none.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "clients/clients_seed.h"
#include "app/wiring.h"
#include "clients/plist_writer.h"
#include "clients/vip_import/vip_import.h"
#include "i18n/i18n.h"
#include "lib/app.h"
#include "store/store.h"
#include "support/temp_dir.h"

namespace torvelle::clients {
namespace {

using Items = std::vector<std::pair<std::string, std::optional<std::string>>>;

const std::filesystem::path kData = std::filesystem::path(TORVELLE_TEST_DATA) / "vip_import";

// Flattens a preview into comparable pairs. A JSON null name becomes nullopt, so "no name" stays
// distinct from an empty one, and both the order and any duplicates survive, so comparisons
// against an expected list check those as well.
Items items_of(const Json& preview) {
  Items out;
  for (const auto& i : preview["items"]) {
    out.emplace_back(i["email"].get<std::string>(),
                     i["name"].is_null() ? std::nullopt : std::optional<std::string>(i["name"].get<std::string>()));
  }
  return out;
}

// Gives each test its own temporary directory with a freshly seeded database put into the store.
// The UI language is switched to English because the tests compare whole error messages.
class VipImport : public ::testing::Test {
 protected:
  VipImport() : dir_("torvelle-vip-import") {
    app::app_wire(app_);
    i18n::set_ui_language(i18n::kEnglish);
    store::store_put(store_, test::clients_seeded_db(dir_.path() / "quillmar.db"));
  }
  // The language is set through a free function and not on the fixture, so it would outlive the
  // test. Setting Polish here keeps English from leaking into later tests in the same program.
  ~VipImport() override { i18n::set_ui_language(i18n::kPolish); }

  // The unnamed stream is destroyed at the end of its statement, so the bytes are flushed and the
  // file closed before the path is handed out. Binary mode keeps the content exact, which the
  // binary lists and the byte-limit test depend on.
  std::string write(const std::string& name, const std::string& bytes) {
    const auto p = dir_.path() / name;
    std::ofstream(p, std::ios::binary) << bytes;
    return p.string();
  }
  // Previews by path alone. It uses EXPECT because gtest's ASSERT macros can't be used in a
  // function that returns a value; a failed preview is recorded with its path and yields a null
  // Json.
  Json preview_file(const std::string& path) {
    auto r = vip_import_preview(store_, std::nullopt, path);
    EXPECT_TRUE(r.ok()) << path << ": " << (r.ok() ? "" : r.error().text());
    return r.ok() ? *r : Json();
  }
  // Takes either source, or neither, and returns the message as displayed. An unexpected success
  // returns an empty string, so the caller's comparison fails too.
  std::string preview_error(std::optional<std::string> text, std::optional<std::string> path) {
    auto r = vip_import_preview(store_, std::move(text), std::move(path));
    EXPECT_FALSE(r.ok());
    return r.ok() ? std::string() : error_display(r.error());
  }
  // A failing query comes back as "error: ..." in place of the value, so the reason shows up in
  // the caller's failed comparison.
  std::string text(const std::string& sql) {
    auto g = store::store_lock(store_);
    auto r = store::query_one<std::string>(g->conn(), sql);
    return r.ok() ? *r : "error: " + r.error().text();
  }
  // -1 marks a failed query; it can't be mistaken for a count(*) or for the 0 and 1 of the vip
  // column.
  std::int64_t number(const std::string& sql) {
    auto g = store::store_lock(store_);
    return store::query_one<std::int64_t>(g->conn(), sql).value_or(-1);
  }

  // Declared before the store so that it is destroyed after it: the directory holding the database
  // must outlast the store that uses it.
  torvelle::test::TempDir dir_;
  store::Store store_;
  App app_;
};

std::string binary_list() {
  test::BplistWriter w;
  const auto first = w.ascii("firstName"), last = w.ascii("lastName");
  const auto person = w.dict({first, last}, {w.utf16("Łucja"), w.ascii("Ćwik")});
  const auto root = w.dict({w.ascii("lucja@firma-a.pl"), w.ascii("group")},
                           {person, w.array({w.ascii("mailto:Anna@Alfa.pl")})});
  return w.build(root);
}

// Written under two extensions below: as .PList the address gets the name "Grupa", as .txt the
// same bytes give the address without a name.
const char* kXmlList =
    "<?xml version=\"1.0\"?><plist><dict><key>name</key><string>Grupa</string><key>emails</key><array>"
    "<string>grupa@firma-a.pl</string></array></dict></plist>";

TEST_F(VipImport, EachFileReachesItsReader) {
  struct Case {
    const char* name;
    std::string path;
    Items want;
    std::uint64_t invalid;
  };
  // The same bytes as book.plist in the table, under a text extension. Binary content is
  // recognised in spite of the extension and keeps its names, whereas an XML list named .txt is
  // read as plain text.
  const std::string big_bang = write("list.TXT", binary_list());
  // The small cases mark the borders of the choice. "a.vcard" has no BEGIN line and still yields
  // its name, so the extension is enough; "a.dat" needs BEGIN:VCARD, in any letter case and after
  // blank lines. "adresy" and ".hidden" count as having no extension, so their FN lines give no
  // name.
  const Case cases[] = {
      {"vCard 3: folding, groups, TYPE", (kData / "contacts3.vcf").string(),
       {{"jan.kowalski@firma-a.pl", "Jan Kowalski"}, {"jan.k@gmail.com", "Jan Kowalski"}, {"anna@firma-a.pl", "Anna Nowak"}},
       0},
      {"vCard 4", (kData / "contacts4.vcf").string(),
       {{"ewa.lis@firma-b.pl", "Ewa Lis"}, {"ewa@poczta.pl", "Ewa Lis"}, {"lukasz@firma-b.pl", "Łukasz Żak"}}, 1},
      {"CSV as free text", (kData / "export.csv").string(),
       {{"jan.kowalski@firma-a.pl", std::nullopt}, {"anna@firma-a.pl", "Anna Nowak"}, {"piotr@firma-b.pl", std::nullopt}},
       1},
      {"TSV as free text", (kData / "export.tsv").string(),
       {{"jan.kowalski@firma-a.pl", std::nullopt}, {"ewa.lis@firma-b.pl", std::nullopt}}, 0},
      {"a byte-order mark before a vCard of another extension", (kData / "bom.dat").string(),
       {{"bom@firma-a.pl", "Z BOM"}}, 0},
      {"old-style text list", (kData / "old_style.plist").string(),
       {{"anna@firma-a.pl", "Zespół wsparcia"}, {"jan.kowalski@firma-a.pl", "Zespół wsparcia"}, {"ewa.lis@firma-b.pl", "Ewa Lis"}},
       0},
      {"binary list from the data folder", (kData / "book.bplist").string(), {{"ewa@firma.pl", "Ewa"}}, 0},
      {"XML list from the data folder", (kData / "book.xml.plist").string(),
       {{"grupa@firma-a.pl", "Grupa XML"}, {"ewa@firma-b.pl", "Grupa XML"}, {"jan@firma-a.pl", "Jan Kowalski"}}, 0},
      {"binary list with a shared reference, named .txt", (kData / "shared_binary.txt").string(),
       {{"x@firma.pl", std::nullopt}}, 0},
      {"binary list", write("book.plist", binary_list()), {{"lucja@firma-a.pl", "Łucja Ćwik"}, {"anna@alfa.pl", std::nullopt}}, 0},
      {"binary list named .TXT", big_bang, {{"lucja@firma-a.pl", "Łucja Ćwik"}, {"anna@alfa.pl", std::nullopt}}, 0},
      {"XML list", write("book.PList", kXmlList), {{"grupa@firma-a.pl", "Grupa"}}, 0},
      {"XML list named .txt reads as text", write("book.txt", kXmlList), {{"grupa@firma-a.pl", std::nullopt}}, 0},
      {"capital VCF", write("a.VCF", "BEGIN:VCARD\nFN:Duże\nEMAIL:duze@firma-a.pl\nEND:VCARD\n"), {{"duze@firma-a.pl", "Duże"}}, 0},
      {".vcard", write("a.vcard", "FN:X\nEMAIL:x@firma-a.pl\n"), {{"x@firma-a.pl", "X"}}, 0},
      {"no extension", write("adresy", "FN:X\nx@firma-a.pl"), {{"x@firma-a.pl", std::nullopt}}, 0},
      {"other extension, vCard after blank lines", write("a.dat", "\n \r\n begin:VCard\nFN:Y\nEMAIL:y@firma-a.pl\n"),
       {{"y@firma-a.pl", "Y"}}, 0},
      {"a dot only in front", write(".hidden", "FN:Z\nEMAIL:z@firma-a.pl"), {{"z@firma-a.pl", std::nullopt}}, 0},
  };
  for (const auto& c : cases) {
    const Json p = preview_file(c.path);
    EXPECT_EQ(items_of(p), c.want) << c.name;
    EXPECT_EQ(p["invalid"], c.invalid) << c.name;
  }
  // A valid address inside doesn't help: an unknown extension is accepted only when the content
  // starts as a vCard, as "a.dat" and "bom.dat" do above.
  EXPECT_EQ(preview_error(std::nullopt, write("a.doc", "x@firma-a.pl")), "supported files: .txt, .csv, .vcf, and .plist");
  EXPECT_EQ(preview_error(std::nullopt, write("bad.plist", "{ a = ")),
            "this isn't a valid plist file: the file ends inside a value");
}

TEST_F(VipImport, PreviewCountsAgainstTheRegisterInFieldOrder) {
  {
    // The guard lives only in this block, so the lock is released before the preview looks into
    // the store.
    auto g = store::store_lock(store_);
    // Two contacts differing only in letter case: the lower id decides.
    ASSERT_TRUE(g->conn().exec("INSERT INTO clients (id, email, name, domain, vip) VALUES (20, 'PIOTR@beta.pl', 'P', 'beta.pl', 1)").ok());
  }
  auto r = vip_import_preview(store_, "Anna <ANNA@alfa.pl>, lukasz.kowalski@alfa.pl piotr@beta.pl nowy@alfa.pl @", std::nullopt);
  ASSERT_TRUE(r.ok()) << r.error().text();
  // Comparing dumps checks the field order as well; parsing first only drops the line breaks of
  // the literal. The three contact counts don't overlap: 1 new + 2 existing + 1 already VIP = 4
  // items. The lone "@" is counted as invalid and gets no item.
  EXPECT_EQ(r->dump(), Json::parse(R"({"items":[{"email":"anna@alfa.pl","name":"Anna"},
      {"email":"lukasz.kowalski@alfa.pl","name":null},{"email":"piotr@beta.pl","name":null},
      {"email":"nowy@alfa.pl","name":null}],"newContacts":1,"existing":2,"alreadyVip":1,"invalid":1,
      "truncated":false})").dump());
  // Empty text is a valid, empty preview, unlike giving neither text nor path, which is an error.
  auto empty = vip_import_preview(store_, "", std::nullopt);
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ((*empty)["items"], Json::array());
}

TEST_F(VipImport, SizeLimitsHoldAtTheByte) {
  // 12 is the length of "a@firma-a.pl". With the address in the very last bytes, a reader that
  // stopped short of the limit would lose it.
  std::string at_limit(kImportMaxBytes - 12, ' ');
  at_limit += "a@firma-a.pl";
  ASSERT_EQ(at_limit.size(), kImportMaxBytes);
  EXPECT_EQ(items_of(preview_file(write("limit.txt", at_limit))), (Items{{"a@firma-a.pl", std::nullopt}}));
  EXPECT_EQ(preview_error(std::nullopt, write("over.txt", at_limit + " ")), "the file is too large (5 MB at most)");
  auto pasted = vip_import_preview(store_, at_limit, std::nullopt);
  ASSERT_TRUE(pasted.ok());
  // Pasted text has the same limit in bytes as a file but its own message.
  EXPECT_EQ(preview_error(at_limit + " ", std::nullopt), "the text is too long");
  // A path wins over the text.
  EXPECT_EQ(items_of(preview_file(write("p.txt", "p@firma-a.pl"))), (Items{{"p@firma-a.pl", std::nullopt}}));
  // Only the file's address is expected: the text is ignored, not merged in.
  auto both = vip_import_preview(store_, "t@firma-a.pl", write("q.txt", "q@firma-a.pl"));
  ASSERT_TRUE(both.ok());
  EXPECT_EQ(items_of(*both), (Items{{"q@firma-a.pl", std::nullopt}}));
}

TEST_F(VipImport, FilesThatAreNoFilesAreRefusedBeforeTheLock) {
  const std::string fifo = (dir_.path() / "pipe.txt").string();
  // Nobody opens the writing end, so a plain blocking open for reading would hang the test here.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::filesystem::create_directory(dir_.path() / "folder.vcf");
  // With the database taken out, anything that reaches the store reports a locked profile. The
  // file errors and "no addresses to import" below therefore prove that those checks come first;
  // the pasted address is the control that does get as far as the store.
  auto taken = store::store_take(store_);
  EXPECT_EQ(preview_error(std::nullopt, (dir_.path() / "folder.vcf").string()), "this isn't a file");
  EXPECT_EQ(preview_error(std::nullopt, fifo), "this isn't a file") << "a FIFO must neither block nor be read";
  EXPECT_EQ(preview_error(std::nullopt, (dir_.path() / "missing.txt").string()),
            "can't read the file: No such file or directory");
  EXPECT_EQ(preview_error(std::nullopt, std::nullopt), "no addresses to import");
  EXPECT_EQ(preview_error("a@firma-a.pl", std::nullopt), "profile is locked");
  store::store_put(store_, std::move(*taken));
}

TEST_F(VipImport, ApplyMarksCreatesAndCounts) {
  // The guard is a temporary that ends with this statement, so the lock is free again when the
  // apply runs.
  ASSERT_TRUE(store::store_lock(store_)->conn().exec("UPDATE clients SET vip = 1 WHERE id = 3").ok());
  std::vector<VipItem> items = {
      {"OLA@epsilon.pl", "Ola Nowa"},        // known, address as its name: updated, renamed
      {"piotr@beta.pl", "Inny"},             // VIP already: unchanged, name and added stay
      {" anna@alfa.pl ", "Anna Inna"},       // known with a real name: updated, name stays
      {"nowy@alfa.pl", std::nullopt},        // new on a company's domain
      {"kto@gmail.com", "  \"Kto\" "},       // new on a free-mail domain
      {"Nowy@Alfa.PL", "X"},                 // a repeat in other letter case
      {"zly@adres", std::nullopt},           // invalid
  };
  auto r = vip_import_apply(app_, store_, items);
  ASSERT_TRUE(r.ok()) << r.error().text();
  // All seven inputs are accounted for: 2 created + 2 updated + 1 unchanged + 2 skipped, the
  // skipped ones being the repeat and the invalid address.
  EXPECT_EQ(r->dump(), R"({"created":2,"updated":2,"unchanged":1,"skipped":2})");
  // Ids above 7 are the rows created here. A new contact without a name gets its address as the
  // name, and one on alfa.pl is tied to company 1, while gmail.com gives none. The repeat's name
  // "X" is not used. Sorting in the subquery fixes the order of the joined text.
  EXPECT_EQ(text("SELECT group_concat(email || ':' || name || ':' || vip || ':' || added || ':' || coalesce(company_id, '-'), ' | ') "
                 "FROM (SELECT * FROM clients WHERE id IN (1, 3, 5) OR id > 7 ORDER BY id)"),
            "anna@alfa.pl:Anna Nowak:1:1:1 | piotr@beta.pl:Piotr Zieliński:1:0:2 | ola@epsilon.pl:Ola Nowa:1:1:- | "
            "nowy@alfa.pl:nowy@alfa.pl:1:1:1 | kto@gmail.com:Kto:1:1:-");

  auto empty = vip_import_apply(app_, store_, {});
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty->dump(), R"({"created":0,"updated":0,"unchanged":0,"skipped":0})");
}

TEST_F(VipImport, ApplyWritesAllOrNothing) {
  const std::int64_t before = number("SELECT count(*) FROM clients");
  // RAISE(ABORT) undoes only the failing statement and leaves the transaction open, so the earlier
  // writes vanish only if the apply itself rolls back. The first two items make it one insert and
  // one update to undo.
  ASSERT_TRUE(store::store_lock(store_)->conn().exec(
      "CREATE TEMP TRIGGER fail_third BEFORE INSERT ON clients WHEN NEW.email = 'c@firma-z.pl' "
      "BEGIN SELECT RAISE(ABORT, 'refused by the test'); END").ok());
  auto r = vip_import_apply(app_, store_, {{"a@firma-z.pl", std::nullopt}, {"anna@alfa.pl", std::nullopt}, {"c@firma-z.pl", std::nullopt}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(number("SELECT count(*) FROM clients"), before);
  EXPECT_EQ(number("SELECT vip FROM clients WHERE id = 1"), 0) << "the update before the failure is rolled back too";

  std::vector<VipItem> many;
  // The <= makes one item too many, 5001. After the refusal, pop_back leaves exactly 5000 distinct
  // new addresses, which must all be created.
  for (std::size_t i = 0; i <= kMaxImportItems; ++i) many.push_back({"u" + std::to_string(i) + "@firma-y.pl", std::nullopt});
  r = vip_import_apply(app_, store_, many);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(error_display(r.error()), "at most 5000 addresses at once");
  EXPECT_EQ(number("SELECT count(*) FROM clients"), before);
  many.pop_back();
  r = vip_import_apply(app_, store_, many);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ((*r)["created"], 5000);
}

// A missing name equals a null one and extra keys are ignored, but a pair needs both elements, and
// a wrong type refuses the whole item instead of dropping the name.
TEST(VipItemJson, ReadsObjectsAndPairs) {
  struct Case {
    const char* json;
    std::optional<VipItem> want;
  } cases[] = {
      {R"({"email":"a@b.pl","name":"A","other":1})", VipItem{"a@b.pl", "A"}},
      {R"({"email":"a@b.pl","name":null})", VipItem{"a@b.pl", std::nullopt}},
      {R"({"email":"a@b.pl"})", VipItem{"a@b.pl", std::nullopt}},
      {R"(["a@b.pl","A"])", VipItem{"a@b.pl", "A"}},
      {R"(["a@b.pl",null])", VipItem{"a@b.pl", std::nullopt}},
      {R"(["a@b.pl"])", std::nullopt},
      {R"({"name":"A"})", std::nullopt},
      {R"({"email":1})", std::nullopt},
      {R"({"email":"a@b.pl","name":2})", std::nullopt},
      {R"("a@b.pl")", std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = vip_item_from_json(Json::parse(c.json));
    // ASSERT stops at a mismatch, so the fields below are compared only when the item was both
    // expected and read.
    ASSERT_EQ(r.ok(), c.want.has_value()) << c.json;
    if (r.ok()) {
      EXPECT_EQ(r->email, c.want->email) << c.json;
      EXPECT_EQ(r->name, c.want->name) << c.json;
    }
  }
}

}  // namespace
}  // namespace torvelle::clients
