// reply_context on a profile database: modes, subjects, recipients (own mail, reply-all without
// repeats, mail a colleague forwarded in), the quote and the forward block; and the small
// commands beside it (draft autosave switch, attachment info).
#include "outbox/reply_context.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "compose/compose_fixture.h"
#include "i18n/i18n.h"
#include "outbox/outbox_commands.h"
#include "runtime/local_time.h"

namespace torvelle::outbox {
namespace {

// Tests start with account 1, its INBOX as folder 1, and ticket 5. Language and zone are fixed
// because errors, quotes and dates are compared as exact text.
class ReplyContextTest : public compose::test::ProfileDb {
 protected:
  void SetUp() override {
    ProfileDb::SetUp();
    i18n::set_ui_language(i18n::kEnglish);
    runtime::local_zone_override("Europe/Warsaw");
    add_account(1, "biuro@firma.example", "Biuro");
    exec("INSERT INTO folders (id, account_id, path, name) VALUES (1, 1, 'INBOX', 'INBOX')");
    exec(
        "INSERT INTO tickets (id, account_id, subject, norm_subject, status, created_at, updated_at, last_message_at) "
        "VALUES (5, 1, 's', 's', 'open', 0, 0, 0)");
  }
  void TearDown() override {
    runtime::local_zone_override("");
    i18n::set_ui_language(i18n::kPolish);
  }
  // Bodies are passed as html then text, though the SQL lists body_text first. extra_cols and
  // extra_vals each begin with a comma and must keep the same order.
  void message(int id, const std::string& subject, const std::string& from_name, const std::string& from,
               const std::string& to, const std::string& cc, const std::string& html, const std::string& text,
               const std::string& extra_cols = "", const std::string& extra_vals = "") {
    exec(
        "INSERT INTO messages (id, folder_id, uid, subject, from_name, from_addr, to_addrs, cc_addrs, date, preview, "
        "body_text, body_html" +
        extra_cols + ") VALUES (" + std::to_string(id) + ", 1, " + std::to_string(id) + ", '" + subject + "', '" +
        from_name + "', '" + from + "', '" + to + "', '" + cc + "', 1741180020, '', '" + text + "', '" + html + "'" +
        extra_vals + ")");
  }
};

TEST_F(ReplyContextTest, ModesAreCheckedBeforeTheStore) {
  // With the store emptied, a known mode ends in “profile is locked”; bad modes still get their
  // own error, so the mode is checked first.
  release();
  (void)store::store_take(store_);
  for (std::string mode : {"Reply", "reply_all", ""}) {
    auto r = reply_context(store_, 1, mode);
    ASSERT_FALSE(r);
    EXPECT_EQ(error_display(r.error()), "unknown reply type: " + mode);
  }
  EXPECT_EQ(error_display(reply_context(store_, 1, "reply").error()), "profile is locked");
}

// Known prefixes stay as written, whatever their case. AW: is not one of them and gets Re: in
// front, and Re: does not count on a forward, so “Re: Oferta” becomes “Fwd: Re: Oferta”.
TEST_F(ReplyContextTest, SubjectsKeepTheirPrefixOrGetOne) {
  struct Case {
    const char* subject;
    const char* mode;
    const char* want;
  } cases[] = {
      {"RE: Oferta", "reply", "RE: Oferta"},
      {"Odp: Oferta", "reply", "Odp: Oferta"},
      {"AW: Oferta", "reply", "Re: AW: Oferta"},
      {"  Oferta  ", "reply", "Re: Oferta"},
      {"", "reply", "Re: "},
      {"FW:Oferta", "forward", "FW:Oferta"},
      {"pd: Oferta", "forward", "pd: Oferta"},
      {"Re: Oferta", "forward", "Fwd: Re: Oferta"},
  };
  int id = 10;
  for (const auto& c : cases) {
    message(id, c.subject, "Jan", "jan@klient.example", "biuro@firma.example", "", "<p>x</p>", "x");
    auto r = reply_context(store_, id, c.mode);
    ASSERT_TRUE(r) << error_display(r.error());
    EXPECT_EQ(r->subject, c.want) << c.subject << " " << c.mode;
    ++id;
  }
}

TEST_F(ReplyContextTest, RecipientsForOwnMailReplyAllAndForwardedInMail) {
  // The sender is the account itself in another letter case, so the answer goes to the original
  // recipients, less the account's own address.
  message(20, "Oferta", "Biuro", "BIURO@firma.example", "a@x.pl, biuro@firma.example", "", "", "tekst");
  auto own = reply_context(store_, 20, "replyAll");
  ASSERT_TRUE(own);
  EXPECT_EQ(own->to, "a@x.pl");
  EXPECT_EQ(own->cc, "");

  message(21, "Oferta", "A", "a@x.pl", "biuro@firma.example, b@y.pl", "B@Y.PL, c@z.pl", "", "tekst");
  auto all = reply_context(store_, 21, "replyAll");
  ASSERT_TRUE(all);
  EXPECT_EQ(all->to, "a@x.pl");
  EXPECT_EQ(all->cc, "b@y.pl, c@z.pl");
  EXPECT_EQ(all->reply_to_message_id, 21);
  auto one = reply_context(store_, 21, "reply");
  EXPECT_EQ(one->cc, "");

  // fwd_addr and fwd_subject replace the sender and subject: the client gets the reply, the
  // colleague moves to Cc, and “Reklamacja” gets the prefix. The quote still names the colleague.
  message(22, "Fwd: Reklamacja", "Kolega", "kolega@firma.example", "biuro@firma.example", "", "", "tekst",
          ", ticket_id, fwd_addr, fwd_subject", ", 5, 'klient@example.org', 'Reklamacja'");
  auto fwd = reply_context(store_, 22, "replyAll");
  ASSERT_TRUE(fwd);
  EXPECT_EQ(fwd->to, "klient@example.org");
  EXPECT_EQ(fwd->cc, "kolega@firma.example");
  EXPECT_EQ(fwd->subject, "Re: Reklamacja");
  EXPECT_EQ(fwd->ticket_id, 5);
  EXPECT_NE(fwd->quote_html.find("Kolega &lt;kolega@firma.example&gt; wrote:"), std::string::npos) << fwd->quote_html;
}

TEST_F(ReplyContextTest, TheQuoteAndTheForwardBlock) {
  // The name is the address in another case, so the quote shows the address once. The HTML is
  // blank, so the plain text is quoted, its empty line parting two paragraphs.
  message(30, "Oferta", "jan@KLIENT.example", "jan@klient.example", "biuro@firma.example", "", "  ",
          "Dzień dobry\n\nPozdrawiam");
  auto r = reply_context(store_, 30, "reply");
  ASSERT_TRUE(r);
  // The stored date 1741180020 is 13:07 UTC on 5 March 2025, and Warsaw is an hour ahead in
  // winter, hence 14:07.
  EXPECT_EQ(r->quote_html,
            "<p>On Mar 5, 2025 at 14:07 jan@klient.example wrote:</p><blockquote><p>Dzień dobry</p><p>Pozdrawiam</p>"
            "</blockquote>");
  auto f = reply_context(store_, 30, "forward");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->to, "");
  EXPECT_FALSE(f->reply_to_message_id);
  EXPECT_EQ(f->quote_html.rfind("<p>---------- Forwarded message ----------<br>From: jan@klient.example<br>Date: Mar "
                                "5, 2025 at 14:07<br>Subject: Oferta<br>To: biuro@firma.example</p><blockquote>",
                                0),
            0u)
      << f->quote_html;
  i18n::set_ui_language(i18n::kPolish);
  EXPECT_EQ(quote_date_format(1741180020), "05.03.2025 o 14:07");
  EXPECT_EQ(error_display(reply_context(store_, 999, "reply").error()), "nie ma takiej wiadomości");
}

TEST_F(ReplyContextTest, AutosaveSwitchAndAttachmentInfo) {
  EXPECT_EQ(*draft_autosave_get(store_), true);
  EXPECT_EQ(*draft_autosave_set(store_, false), false);
  EXPECT_EQ(*draft_autosave_get(store_), false);
  // A stored “no” is not read as off: the switch goes back to on.
  exec("UPDATE settings SET value = 'no' WHERE key = 'compose.autosave'");
  EXPECT_EQ(*draft_autosave_get(store_), true);

  // The temporary stream closes with this statement, so all five bytes are written before the size
  // is read.
  std::ofstream(dir_ / "oferta.pdf") << "12345";
  auto info = attachment_info({(dir_ / "oferta.pdf").string()});
  ASSERT_TRUE(info);
  EXPECT_EQ((*info)[0]["name"], "oferta.pdf");
  EXPECT_EQ((*info)[0]["size"], 5);
  EXPECT_EQ(attachment_info({})->size(), 0u);
  EXPECT_EQ(error_display(attachment_info({dir_.path().string()}).error()), "not a file: " + dir_.path().string());
  // Both paths are bad and the error names the first. The system's reason after the colon is not
  // compared.
  auto missing = attachment_info({(dir_ / "nie.pdf").string(), dir_.path().string()});
  ASSERT_FALSE(missing);
  EXPECT_EQ(error_display(missing.error()).rfind("can't read file " + (dir_ / "nie.pdf").string() + ": ", 0), 0u);
}

}  // namespace
}  // namespace torvelle::outbox
