// Reply template filling: the name helpers on their tables, the renderer, and a fill against a
// profile database with messages, tickets, contacts and companies.
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "knowledge/reply_templates.h"
#include "compose/template_fill.h"
#include "compose_fixture.h"
#include "i18n/i18n.h"
#include "runtime/clock.h"
#include "runtime/fake_clock.h"

namespace torvelle::compose {
namespace {

// A comma or a word in capitals marks the surname, so Kowalski, Jan and KOWALSKI Jan both turn
// round. Titles are dropped, and a name left alone goes into the first field: Pan Kowalski gives
// Kowalski with no surname. Company forms, digits, addresses and input without letters give
// nullopt.
TEST(PersonNames, SplitTable) {
  struct Case {
    const char* in;
    std::optional<PersonName> want;
  };
  const Case cases[] = {
      {"Kowalski, Jan", PersonName{"Jan", "Kowalski"}},
      {"KOWALSKI Jan", PersonName{"Jan", "Kowalski"}},
      {"jan kowalski", PersonName{"Jan", "Kowalski"}},
      {"anna-maria NOWAK-KOWALSKA", PersonName{"Anna-Maria", "Nowak-Kowalska"}},
      {"McDonald", PersonName{"McDonald", std::nullopt}},
      {"dr hab. inż. Jan Nowak", PersonName{"Jan", "Nowak"}},
      {"Pan Kowalski", PersonName{"Kowalski", std::nullopt}},
      {"Dr. Anna Nowak | Sales", PersonName{"Anna", "Nowak"}},
      {"Anna Nowak (ACME)", PersonName{"Anna", "Nowak"}},
      {"'\"Ewa  Maj\"'", PersonName{"Ewa", "Maj"}},
      {"ACME Sp. z o.o.", std::nullopt},
      {"Support Team via Helpdesk", std::nullopt},
      {"Jan 2", std::nullopt},
      {"jan@x.pl", std::nullopt},
      {"", std::nullopt},
      {"- -", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(split_person_name(c.in), c.want) << c.in;
  EXPECT_EQ(clean_display_name("Support Team via Helpdesk"), "Support Team");
  // Only matched brackets are removed with their content, so the stray ) ( stays.
  EXPECT_EQ(clean_display_name("A (b) [c] ) ( d"), "A ) ( d");
  EXPECT_EQ(clean_display_name("x@y.pl (Jan)"), "");
  EXPECT_TRUE(is_all_caps("ŁUKASZ"));
  EXPECT_FALSE(is_all_caps("A."));
  EXPECT_EQ(fix_name_case("ŁUKASZ"), "Łukasz");
}

TEST(PersonNames, PrefixesKeysAndRecipients) {
  EXPECT_EQ(strip_reply_prefixes("  Re: RE: Fwd:  Oferta   na  dziś "), "Oferta na dziś");
  // The colon has to follow the prefix directly: Re : and Re[2]: are kept as part of the subject.
  EXPECT_EQ(strip_reply_prefixes("Re : Oferta"), "Re : Oferta");
  EXPECT_EQ(strip_reply_prefixes("Re[2]: Oferta"), "Re[2]: Oferta");
  EXPECT_EQ(strip_reply_prefixes("Odp:AW:SV:WG:PD:fw:x"), "x");
  EXPECT_EQ(strip_reply_prefixes("Re:"), "");
  for (const char* same : {"first_name", " First   Name ", "FIRST_name"}) EXPECT_EQ(placeholder_key(same), "first name") << same;
  for (const char* same : {" Imię ", "IMIE", "imię"}) EXPECT_EQ(placeholder_key(same), "imie") << same;
  EXPECT_EQ(placeholder_key("numer zgloszenia"), placeholder_key("numer zgłoszenia"));
  // German letters fold to two Latin ones, ß to ss and ä to ae, where the Polish ę above folds to
  // one.
  EXPECT_EQ(placeholder_key("Straße Äöü"), "strasse aeoeue");
  // The list splits at commas and semicolons, except inside quotes. An entry without an address is
  // passed over, and the result is the lower-cased address, then the name.
  auto r = first_recipient("zły adres, \"Nowak, Anna\" <Anna@X.PL>; b@y.pl");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->first, "anna@x.pl");
  EXPECT_EQ(r->second, "Nowak, Anna");
  EXPECT_FALSE(first_recipient("nic, tu; nie ma"));
}

TEST(TemplateRender, PlaceholdersMarkersAndTags) {
  const auto saved = i18n::ui_language();
  i18n::set_ui_language(i18n::kEnglish);
  // Slot 0 fills {imię} and slot 5 fills {temat}, whose value must come out trimmed and escaped.
  // The blanks in slot 2 check that a value of white space counts as missing.
  std::array<std::optional<std::string>, 9> v;
  v[0] = "Jan";
  v[5] = "  <A & B>  ";
  v[2] = "   ";
  struct Case {
    const char* body;
    const char* html;
  };
  const std::string name40(40, 'x'), name41(41, 'x');
  // Unknown keys, empty braces and unclosed braces are copied as they stand, and so is the inside
  // of a tag, which keeps {imię} in the title attribute. In {{imię}} the inner pair is the
  // placeholder and the outer braces stay.
  const Case cases[] = {
      {"<p>Bez nawiasów</p>", "<p>Bez nawiasów</p>"},
      {"{{imię}}", "{Jan}"},
      {"{ Imię }/{IMIE}/{first_name}/{First Name}/{Vorname}", "Jan/Jan/Jan/Jan/Jan"},
      {"{firstname} {} {x", "{firstname} {} {x"},
      {"<a title=\"{imię}\">{imię}</a>", "<a title=\"{imię}\">Jan</a>"},
      {"{temat}", "&lt;A &amp; B&gt;"},
      {"<b", "<b"},
  };
  for (const auto& c : cases) EXPECT_EQ(render_template(c.body, v).html, c.html) << c.body;
  EXPECT_EQ(render_template("{" + name40 + "}", v).html, "{" + name40 + "}");
  EXPECT_EQ(render_template("{" + name41 + "}", v).html, "{" + name41 + "}");

  // Three spellings of one field give three marks but a single entry in missing. data-tpl-field
  // holds the field's key, while the labels follow the interface language, as the Polish call
  // below shows for missing.
  auto f = render_template("{client} {klient} {Kunde} {nazwisko}", v);
  EXPECT_EQ(f.html,
            "<mark data-tpl-field=\"client\">[client]</mark> <mark data-tpl-field=\"client\">[client]</mark> "
            "<mark data-tpl-field=\"client\">[client]</mark> <mark data-tpl-field=\"last_name\">[last name]</mark>");
  EXPECT_EQ(f.missing, (std::vector<std::string>{"client", "last name"}));
  i18n::set_ui_language(i18n::kPolish);
  EXPECT_EQ(render_template("{first name}x{last_name}", {}).missing, (std::vector<std::string>{"imię", "nazwisko"}));
  i18n::set_ui_language(saved);
}

class Fill : public test::ProfileDb {
 protected:
  void SetUp() override {
    // Dates are printed in local time. The ticket's due time 1741129200 is midnight on 5 March
    // 2025 in Warsaw but 23:00 on 4 March in UTC, so the expected text needs a fixed zone. tzset
    // makes the C library read the new value.
    setenv("TZ", "Europe/Warsaw", 1);
    tzset();
    ProfileDb::SetUp();
    add_account(1, "biuro@firma.example", "Anna z Biura");
    add_account(2, "x@firma.example", "x@firma.example");
    // The rows form one chain, ticket 7 to contact 1 to company 1, beside message 5 from contact
    // 2, who has an empty name and no company.
    exec("INSERT INTO folders (id, account_id, path, name) VALUES (1, 1, 'INBOX', 'INBOX');"
         "INSERT INTO companies (id, name, domains, created_at, updated_at) VALUES (1, 'ACME S.A.', '[]', 0, 0);"
         "INSERT INTO clients (id, email, name, domain, company_id, added) VALUES (1, 'jan@klient.example', 'KOWALSKI Jan', 'klient.example', 1, 0);"
         "INSERT INTO clients (id, email, name, domain, added) VALUES (2, 'ola@klient.example', '', 'klient.example', 0);");
    exec("INSERT INTO tickets (id, account_id, client_id, subject, norm_subject, status, created_at, updated_at, last_message_at, due) "
         "VALUES (7, 1, 1, 'Re: Zwrot towaru', 'zwrot towaru', 'open', 0, 0, 0, 1741129200)");
    exec("INSERT INTO messages (id, folder_id, uid, subject, from_name, from_addr, to_addrs, date, preview, body_text, "
         "body_html, ticket_id) VALUES (5, 1, 1, 'RE: Pytanie', 'Ola Nowak', 'ola@klient.example', '', 0, '', '', '', NULL)");
    // fill() asks for template 1, so this row must be the one that receives that id.
    auto id = knowledge::reply_template_insert_row(conn(), std::nullopt, "T",
                                        "<p>{imię} {nazwisko} / {klient} / {firma} / {ticket} / {temat} / {termin} / "
                                        "{moje imię} / {data}</p>",
                                        "");
    ASSERT_TRUE(id) << id.error().text();
    release();
    i18n::set_ui_language(i18n::kEnglish);
  }
  void TearDown() override { i18n::set_ui_language(i18n::kPolish); }

  std::string fill(FillContext ctx, std::vector<std::string>* missing = nullptr) {
    auto f = reply_template_fill(store_, 1, ctx);
    EXPECT_TRUE(f) << (f ? "" : f.error().text());
    if (!f) return "";
    if (missing) *missing = f->missing;
    return f->html;
  }

  runtime::FakeClock clock_{runtime::Clock::WallTime(std::chrono::seconds(1741172400))};  // 2025-03-05 12:00 Warsaw
  runtime::ScopedClock scoped_{clock_};
};

TEST_F(Fill, FromTicketContactAndCompany) {
  FillContext ctx;
  ctx.ticket_id = 7;
  ctx.account_id = 1;
  // The ticket leads to the contact and the company. KOWALSKI Jan is turned round, the subject
  // loses its Re:, and a due time at local midnight prints as a date alone.
  EXPECT_EQ(fill(ctx),
            "<p>Jan Kowalski / Jan Kowalski / ACME S.A. / 7 / Zwrot towaru / 05.03.2025 / Anna z Biura / 05.03.2025</p>");
  // Without due the reply deadline is used, and its time of day is printed too.
  exec("UPDATE tickets SET due = NULL, reply_due = 1741163400 WHERE id = 7");  // 09:30 local
  EXPECT_NE(fill(ctx).find("05.03.2025 09:30"), std::string::npos);
}

TEST_F(Fill, FromToFieldMessageAndFallbacks) {
  FillContext ctx;
  // The To field wins over the sender of message 5, so the client is Bob and not Ola; he has no
  // contact row, hence no company. The subject Re: is empty once its prefix is gone, so the
  // message's own subject is used.
  ctx.to = "zły, \"Mr Bob  Smith\" <BOB@Other.Example>";
  ctx.subject = "Re:";
  ctx.message_id = 5;
  std::vector<std::string> missing;
  EXPECT_EQ(fill(ctx, &missing),
            "<p>Bob Smith / Bob Smith / <mark data-tpl-field=\"company\">[company]</mark> / "
            "<mark data-tpl-field=\"ticket\">[ticket number]</mark> / Pytanie / "
            "<mark data-tpl-field=\"deadline\">[deadline]</mark> / Anna z Biura / 05.03.2025</p>");
  EXPECT_EQ(missing, (std::vector<std::string>{"company", "ticket number", "deadline"}));

  // The answered message's sender; the contact's empty name leaves the display name.
  FillContext from_message;
  from_message.message_id = 5;
  EXPECT_NE(fill(from_message).find("<p>Ola Nowak / Ola Nowak / "), std::string::npos);

  // Nothing known: only date and subject; an account name that is an address is not a name.
  FillContext bare;
  bare.subject = "Pytanie <pilne>";
  bare.account_id = 2;
  // No ticket has this id, yet the number is printed as given.
  bare.ticket_id = -3;
  const std::string html = fill(bare);
  EXPECT_NE(html.find("/ -3 / Pytanie &lt;pilne&gt; /"), std::string::npos) << html;
  EXPECT_NE(html.find("[my name]"), std::string::npos);
  EXPECT_NE(html.find("[client]"), std::string::npos);

  // A contact name with CR LF and markup comes out escaped.
  exec("UPDATE clients SET name = 'Ewa\r\nBcc: <b>x</b>' WHERE id = 2");
  const std::string escaped = fill(from_message);
  EXPECT_EQ(escaped.find("<b>"), std::string::npos) << escaped;
  EXPECT_NE(escaped.find("&lt;b&gt;"), std::string::npos) << escaped;
}

TEST_F(Fill, ContextArgumentForms) {
  auto obj = fill_context_read(nlohmann::ordered_json::parse(R"({"context":{"ticketId":7,"to":"a@b.pl"}})"), "context");
  ASSERT_TRUE(obj);
  EXPECT_EQ(obj->ticket_id, 7);
  EXPECT_EQ(obj->to, "a@b.pl");
  // The array form goes by position: account id first, subject fifth. It accepts null in second
  // place, while the object form refuses null for to, and a sixth element is an error.
  auto arr = fill_context_read(nlohmann::ordered_json::parse(R"({"context":[1,null,7,"x","s"]})"), "context");
  ASSERT_TRUE(arr);
  EXPECT_EQ(arr->account_id, 1);
  EXPECT_EQ(arr->subject, "s");
  for (const char* bad : {R"({"context":{"to":null}})", R"({"context":{"ticketId":1.5}})", R"({"context":[1,2,3,4,5,6]})",
                          R"({"context":"x"})", R"({})"}) {
    EXPECT_FALSE(fill_context_read(nlohmann::ordered_json::parse(bad), "context")) << bad;
  }
  auto none = reply_template_fill(store_, 99, FillContext{});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text(), "No such reply template.");
}

}  // namespace
}  // namespace torvelle::compose
