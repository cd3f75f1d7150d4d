// Edit as new on a profile database (the body download is asked of a stand-in password source),
// and replace_cid_images / img_attribute on their tables.
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "compose/edit_as_new.h"
#include "compose_fixture.h"
#include "i18n/i18n.h"

namespace torvelle::compose {
namespace {

TEST(ReplaceCidImages, Table) {
  // The placeholder text follows the UI language, which outlives this test, so the old value is
  // kept here and put back before the img_attribute checks.
  const auto saved = i18n::ui_language();
  i18n::set_ui_language(i18n::kEnglish);
  struct Case {
    const char* in;
    const char* out;
  };
  // A missing or blank alt gives the generic word, and other alt text is trimmed. A tag ends at
  // its first '>', even inside quotes. So the alt holding another tag is read up to and including
  // that '>' and escaped, and the leftover quote and '>' stay behind as text. In the title case
  // the tag ends before src is reached, so nothing is replaced.
  const Case cases[] = {
      {"<p><img src=\"https://x/a.png\"></p>", "<p><img src=\"https://x/a.png\"></p>"},
      {"<img src=\"cid:a\" alt=\" Logo \">x", "[Logo]x"},
      {"<IMG SRC='CID:a'>", "[image]"},
      {"<img alt=\"\" src=cid:a>", "[image]"},
      {"<img src=\"data:image/png;base64,AA==\"> cid:", "<img src=\"data:image/png;base64,AA==\"> cid:"},
      {"<img src=\"cid:a\" alt=\"<img src=x onerror=alert(1)>\">", "[&lt;img src=x onerror=alert(1)&gt;]\">"},
      {"<img title=\"a>b\" src=\"cid:a\">rest", "<img title=\"a>b\" src=\"cid:a\">rest"},
      {"<img src=\"cid:a\"", "<img src=\"cid:a\""},
      {"<img xsrc=\"cid:a\" src=\"https://x\">", "<img xsrc=\"cid:a\" src=\"https://x\">"},
  };
  for (const auto& c : cases) EXPECT_EQ(replace_cid_images(c.in), c.out) << c.in;
  i18n::set_ui_language(i18n::kPolish);
  EXPECT_EQ(replace_cid_images("<img src=cid:x>"), "[obrazek]");
  i18n::set_ui_language(saved);

  // Names match in either case and only as whole names, so datasrc is not src. Entities come back
  // undecoded, and an unclosed quote runs to the end of the input.
  EXPECT_EQ(img_attribute("<img src = 'a b' alt=x>", "SRC"), "a b");
  EXPECT_EQ(img_attribute("<img\tsrc=a&amp;b>", "src"), "a&amp;b");
  EXPECT_EQ(img_attribute("<img datasrc=a>", "src"), std::nullopt);
  EXPECT_EQ(img_attribute("<img src>", "src"), std::nullopt);
  EXPECT_EQ(img_attribute("<img src=\"open", "src"), "open");
}

class EditAsNew : public test::ProfileDb {
 protected:
  void SetUp() override {
    ProfileDb::SetUp();
    add_account(1, "ja@firma.example");
    exec("INSERT INTO folders (id, account_id, path, name, role) VALUES (1, 1, 'INBOX', 'INBOX', NULL), "
         "(2, 1, 'Sent', 'Sent', 'sent')");
  }
  // Subject and first recipient are stored with stray spaces, which the results must not show.
  // Parameter ?1 serves as both id and uid.
  void message(int id, int folder, const std::string& from, const std::string& html, const std::string& text,
               int has_body = 1) {
    auto s = store::execute(conn(),
                            "INSERT INTO messages (id, folder_id, uid, subject, from_name, from_addr, to_addrs, "
                            "cc_addrs, bcc_addrs, date, preview, body_text, body_html, has_body) VALUES (?1, ?2, ?1, "
                            "'  Re: Temat ', '', ?3, ' a@x.pl ', 'b@x.pl', 'c@x.pl', 0, '', ?4, ?5, ?6)",
                            id, folder, from, text, html, has_body);
    ASSERT_TRUE(s) << error_debug(s.error());
    release();
  }
  // The password source always fails, so a body that has to be downloaded cannot be.
  Result<EditAsNewContext> run(std::int64_t id) {
    return edit_as_new_context_with(store_, id, [](std::int64_t) -> Result<std::string> {
      return AppError::msg("no password in the keychain: enter it on the account's Account tab in Settings");
    });
  }
};

TEST_F(EditAsNew, OwnMessagesKeepRecipients) {
  message(1, 2, "inny@x.pl", "", "Tekst");
  message(2, 1, "klient@x.pl", "", "");
  // This one sits in INBOX, so only the sender can make it the user's own: the address must match
  // the account's despite spaces and capitals. The blank HTML gives way to the text, where an
  // empty line splits paragraphs.
  message(3, 1, "  JA@Firma.example ", "  ", "Akapit 1\n\nAkapit <2>");
  auto sent = run(1);
  ASSERT_TRUE(sent) << sent.error().text();
  EXPECT_EQ(to_json(*sent).dump(),
            R"({"accountId":1,"to":"a@x.pl","cc":"b@x.pl","bcc":"c@x.pl","subject":"Re: Temat","bodyHtml":"<p>Tekst</p>","own":true})");
  auto other = run(2);
  EXPECT_EQ(to_json(*other).dump(),
            R"({"accountId":1,"to":"","cc":"","bcc":"","subject":"Re: Temat","bodyHtml":"","own":false})");
  auto self = run(3);
  EXPECT_TRUE(self->own);
  EXPECT_EQ(self->body_html, "<p>Akapit 1</p><p>Akapit &lt;2&gt;</p>");
  auto none = run(99);
  ASSERT_FALSE(none);
  // The Polish text holds only while Polish is the UI language, which this test does not set
  // itself.
  EXPECT_EQ(none.error().text(), "nie ma takiej wiadomości");
}

TEST_F(EditAsNew, HtmlBodyIsCleanedAndAFailedDownloadOnlyWarns) {
  // has_body 0 makes the command try a download, which fails here; the stored HTML must still come
  // back, cleaned.
  message(4, 1, "k@x.pl", "<style>p{color:red}</style><p>Witaj <b>świecie</b></p><script>alert(1)</script>", "", 0);
  auto c = run(4);
  ASSERT_TRUE(c) << c.error().text();
  EXPECT_EQ(c->body_html.find("<script"), std::string::npos);
  EXPECT_EQ(c->body_html.find("color:red"), std::string::npos);
  EXPECT_NE(c->body_html.find("Witaj"), std::string::npos);
  // No connection was ever put into this Store, so the call must fail, and before it needs the
  // empty password source.
  store::Store locked;
  auto l = edit_as_new_context_with(locked, 4, {});
  ASSERT_FALSE(l);
}

}  // namespace
}  // namespace torvelle::compose
