// The previews of client register proposals on a small register: a company with a domain, one
// without, a contact with a company, seven contacts of one domain waiting for a company and one on
// a free-mail domain. Each case says what the tool will meet: a refusal, the company a contact
// joins, the contacts a new company adopts, what a merge moves.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ai/assess_fixture.h"
#include "ai/chat/register/register_preview.h"
#include "ai/chat/screen.h"
#include "i18n/i18n.h"

namespace torvelle::chat {
namespace {

using Lines = std::vector<std::string>;

// gtest builds a new fixture object for each test, so the constructor's rows and language are set
// up before each one. The previews only read these rows: cases in one check run one after another
// on the same data, and later cases still find the contacts an earlier one announced as adopted.
class ChatRegisterPreviews : public ai::test::AssessDb {
 protected:
  ChatRegisterPreviews() {
    i18n::set_ui_language(i18n::kEnglish);
    // Contact 8 has its address as its name and is labelled by the address alone, with no name
    // repeated before it. Contact 9 has no company and a free-mail domain, so it shows that such a
    // contact isn't adopted.
    exec("INSERT INTO companies (id, name, domains, created_at, updated_at) VALUES "
         "(4, 'Klient sp. z o.o.', '[\"klient.example\"]', 0, 0), (5, 'Inna', '[]', 0, 0);"
         "INSERT INTO clients (id, email, name, domain, company_id) VALUES "
         "(3, 'jan@klient.example', 'Jan Nowak', 'klient.example', 4), "
         "(8, 'ola@inna.example', 'ola@inna.example', 'inna.example', 5), "
         "(9, 'kto@gmail.com', '', 'gmail.com', NULL)");
    // Inserted out of order: the adopted list reads them by address.
    for (const char* who : {"g", "c", "a", "e", "b", "f", "d"}) {
      exec(std::string("INSERT INTO clients (email, name, domain) VALUES ('") + who + "@nowa.example', '', 'Nowa.example')");
    }
    // Both tickets belong to contact 8 but only the first to company 5. Merging the contact
    // therefore counts 2 tickets, while merging company 5 counts 1.
    exec("INSERT INTO tickets (account_id, client_id, company_id, subject, norm_subject, created_at, updated_at, "
         "last_message_at) VALUES (1, 8, 5, 'a', 'a', 0, 0, 0), (1, 8, NULL, 'b', 'b', 0, 0, 0)");
  }
  // The language is global to the process and some tests expect Polish texts without setting it,
  // so it has to be put back here.
  ~ChatRegisterPreviews() override { i18n::set_ui_language(i18n::kPolish); }

  // Goes straight to the preview builder instead of through screen_tool_call, so arguments of a
  // wrong type or shape reach it unfiltered.
  ActionPreview preview(std::string name, Json args) {
    return action_preview_build(conn_, ToolCall{"c1", std::move(name), std::move(args)}, std::nullopt);
  }

  // An expected preview. The details are compared as one whole list, so an extra, missing or moved
  // line fails the case.
  struct Case {
    const char* name;
    Json args;
    std::string title;
    Lines details;
  };
  void check(const std::vector<Case>& cases) {
    // EXPECT rather than ASSERT: one wrong case doesn't stop the rest, and the message carries the
    // tool name and arguments because the table has no other case labels.
    for (const auto& c : cases) {
      const auto p = preview(c.name, c.args);
      EXPECT_EQ(p.title, c.title) << c.name << " " << c.args.dump();
      EXPECT_EQ(p.details, c.details) << c.name << " " << c.args.dump();
    }
  }
};

// Five addresses are written out and the rest are counted: 7 contacts give 5 names "and 2 more".
// They come in address order although the fixture inserts g first.
const std::string kSevenAdopted =
    "Will add 7 contacts from contacts (without a company): a@nowa.example, b@nowa.example, c@nowa.example, "
    "d@nowa.example, e@nowa.example and 2 more";

// Expected texts mix languages on purpose: lines that exist only in Polish, such as the title and
// "Domeny:", stay Polish under the English interface.
TEST_F(ChatRegisterPreviews, CreateCompanyWarnsAndListsWhoItAdopts) {
  // This folder makes the "selected" line appear. It is last in the details, and the cases below
  // show it only with a domain given and the company not marked as ignored.
  exec("UPDATE folders SET ticket_policy = 'selected', mode = 'auto' WHERE id = 3");
  const std::string selected = "In folders with the “selected” policy, new mail from these domains will create tickets";
  const std::string no_domains = "No domains: mail won't be assigned to the company automatically";
  // The first case traces the clean-up of domains: " @Nowa.Example" loses its space, at sign and
  // capitals, equals the next entry and is merged with it, and the number 7 is dropped. A plain
  // string in place of the list counts as no domains, and a missing or numeric name becomes "?".
  // In the last case a name of 90 characters is cut to 80 and an ellipsis.
  check({
      // One domain written twice in a row counts once; the order is kept.
      {"create_company",
       {{"name", "  Nowa firma "}, {"domains", {" @Nowa.Example", "nowa.example", "druga.example", 7}}},
       "Założyć firmę „Nowa firma”",
       {"Domeny: nowa.example, druga.example", kSevenAdopted, selected}},
      {"create_company", {{"domains", Json::array()}}, "Założyć firmę „?”", {no_domains}},
      {"create_company", {{"name", 5}, {"domains", "nowa.example"}}, "Założyć firmę „?”", {no_domains}},
      // Free mail is refused by the tool; its contacts are never adopted.
      {"create_company",
       {{"name", "Poczta"}, {"domains", {"gmail.com", "wp.pl", "pusta.example"}}},
       "Założyć firmę „Poczta”",
       {"Domeny: gmail.com, wp.pl, pusta.example", "Uwaga: gmail.com, wp.pl to poczta darmowa: założenie zostanie odrzucone",
        "There are no contacts from these domains without a company yet: no one will be added", selected}},
      // A taken name (case and spaces aside) or a taken domain.
      {"create_company",
       {{"name", " KLIENT sp. z o.o."}},
       "Założyć firmę „KLIENT sp. z o.o.”",
       {"Note: the company “Klient sp. z o.o.” (#4) already has this name or domain: creation will be refused", no_domains}},
      {"create_company",
       {{"name", "Nowy"}, {"domains", {"@KLIENT.example"}}, {"ignored", true}},
       "Założyć firmę „Nowy”",
       {"Note: the company “Klient sp. z o.o.” (#4) already has this name or domain: creation will be refused",
        "Domeny: klient.example",
        "There are no contacts from these domains without a company yet: no one will be added",
        "Ignored: this company's mail won't create tickets"}},
      {"create_company", {{"name", std::string(90, 'x')}}, "Założyć firmę „" + std::string(80, 'x') + "…”", {no_domains}},
  });
  // The policy is still "selected", but with the mode off the folder no longer counts, so the same
  // kind of call loses that last line.
  exec("UPDATE folders SET mode = 'off' WHERE id = 3");
  EXPECT_EQ(preview("create_company", {{"name", "N"}, {"domains", {"nowa.example"}}}).details,
            (Lines{"Domeny: nowa.example", kSevenAdopted}));
}

// The lines follow a fixed order, not that of the arguments: vip is given second and printed last,
// tax_id is given last and printed first among the card fields.
TEST_F(ChatRegisterPreviews, CardFieldsInTheirOrder) {
  // An empty phone still makes a line, since it is a string, while the numeric website makes none.
  // Notes of 201 characters are cut to 200. Response times are sorted by priority, and each value
  // is printed as JSON, which is why the string "60" keeps its quotes and 240 has none. Priority 9
  // is shown as given, beside a word.
  const auto p = preview("create_company", {{"name", "N"},
                                            {"vip", true},
                                            {"sla", {{"2", 240}, {"1", "60"}}},
                                            {"default_priority", 9},
                                            {"notes", std::string(201, 'n')},
                                            {"phone", ""},
                                            {"website", 4},
                                            {"tax_id", "123"}});
  EXPECT_EQ(p.details, (Lines{"No domains: mail won't be assigned to the company automatically", "NIP: „123”",
                              "Telefon: „”", "Notatki: „" + std::string(200, 'n') + "…”",
                              "Default priority: 9 (unimportant)",
                              "Custom response times: priorytet 1: \"60\" min, priorytet 2: 240 min", "VIP"}));
  Lines fields;
  // A null differs from a missing key: a null priority gives "none". An empty sla object still
  // gives its heading with nothing after it, and the string "true" is not a boolean, so no VIP
  // line appears.
  card_field_lines({{"default_priority", nullptr}, {"sla", Json::object()}, {"vip", "true"}, {"role", "Szef"}}, fields);
  EXPECT_EQ(fields, (Lines{"Rola: „Szef”", "Default priority: none", "Custom response times: "}));
  // The function writes into the caller's list, so it is emptied to keep the two cases apart.
  fields.clear();
  // An sla that is a list instead of an object is skipped, and vip set to false prints nothing.
  // Only the priority remains.
  card_field_lines({{"default_priority", -1}, {"sla", {1, 2}}, {"vip", false}}, fields);
  EXPECT_EQ(fields, (Lines{"Default priority: -1 (to assess)"}));
}

TEST_F(ChatRegisterPreviews, CreateContactNamesTheCompanyItJoins) {
  check({
      {"create_contact", {{"email", " A@Nowa.Example "}, {"name", "   "}}, "Create a contact card for <a@nowa.example>",
       {"Note: this address already has a card (contact #12): creation will be refused", "Bez firmy"}},
      {"create_contact",
       {{"email", "Nowy@klient.example"}, {"name", " Nowy "}, {"company_id", nullptr}, {"ignored", true}},
       "Create a contact card for Nowy <nowy@klient.example>",
       {"Firma: „Klient sp. z o.o.” (po domenie klient.example)", "Ignored: this contact's mail won't create tickets"}},
      {"create_contact", {{"email", "x@klient.example"}, {"company_id", 5}}, "Create a contact card for <x@klient.example>",
       {"Firma: „Inna”"}},
      {"create_contact", {{"email", "x@klient.example"}, {"company_id", 99}},
       "Create a contact card for <x@klient.example>", {"Firma: #99 (no such company)"}},
      {"create_contact", {{"email", "ktos@gmail.com"}}, "Create a contact card for <ktos@gmail.com>", {"Bez firmy"}},
      {"create_contact", {{"name", std::string(61, 'n')}}, "Create a contact card for " + std::string(60, 'n') + "… <?>",
       {"Bez firmy"}},
      // An address without an at sign is looked up as a domain in full.
      {"create_contact", {{"email", "klient.example"}}, "Create a contact card for <klient.example>",
       {"Firma: „Klient sp. z o.o.” (po domenie klient.example)"}},
  });
}

// In the titles the arrow points from the card that disappears (merge_id) to the one that stays
// (keep_id), the reverse of the argument order.
TEST_F(ChatRegisterPreviews, MergesSayWhatMovesAndWhatIsLost) {
  // The counts come from the merge_id side, so company 4 still shows 1 contact and 0 tickets when
  // the target 77 doesn't exist. A contact that isn't found has no address to lose, so that line
  // is left out and the count is 0. The string "3" is not taken as an id: both sides then read as
  // having no number.
  check({
      {"merge_contacts", {{"keep_id", 3}, {"merge_id", 8}},
       "Merge contacts: <ola@inna.example> → Jan Nowak <jan@klient.example>",
       {"Irreversible: the contact card <ola@inna.example> will be deleted",
        "The address ola@inna.example is dropped: new mail from it will create a new contact card",
        "2 tickets will move; empty fields of contact Jan Nowak <jan@klient.example> will be filled in"}},
      {"merge_contacts", {{"keep_id", 3}, {"merge_id", 99}},
       "Merge contacts: #99 (no such contact) → Jan Nowak <jan@klient.example>",
       {"Irreversible: the contact card #99 (no such contact) will be deleted",
        "0 tickets will move; empty fields of contact Jan Nowak <jan@klient.example> will be filled in"}},
      {"merge_contacts", {{"keep_id", "3"}}, "Merge contacts: (bez numeru) → (bez numeru)",
       {"Irreversible: the contact card (bez numeru) will be deleted",
        "0 tickets will move; empty fields of contact (bez numeru) will be filled in"}},
      {"merge_companies", {{"keep_id", 4}, {"merge_id", 5}}, "Merge companies: „Inna” → „Klient sp. z o.o.”",
       {"Irreversible: the company card „Inna” will be deleted and its details (phone, address, tax ID, notes) will "
        "be lost",
        "Company „Klient sp. z o.o.” will receive: 1 contact and 1 tickets; domains will be combined"}},
      {"merge_companies", {{"keep_id", 77}, {"merge_id", 4}}, "Merge companies: „Klient sp. z o.o.” → #77 (no such company)",
       {"Irreversible: the company card „Klient sp. z o.o.” will be deleted and its details (phone, address, tax ID, "
        "notes) will be lost",
        "Company #77 (no such company) will receive: 1 contact and 0 tickets; domains will be combined"}},
  });
  // Whether a preview is destructive depends on the tool and not on its arguments: an empty object
  // is enough to mark both merges.
  EXPECT_TRUE(preview("merge_contacts", Json::object()).destructive);
  EXPECT_TRUE(preview("merge_companies", Json::object()).destructive);
  EXPECT_FALSE(preview("create_company", Json::object()).destructive);

  i18n::set_ui_language(i18n::kPolish);
  // The same rows give the same counts as in English, which also shows that the previews above
  // moved nothing.
  check({
      {"merge_contacts", {{"keep_id", 3}, {"merge_id", 8}},
       "Połączyć osoby: <ola@inna.example> → Jan Nowak <jan@klient.example>",
       {"Nieodwracalne: karta osoby <ola@inna.example> zostanie usunięta",
        "Adres ola@inna.example przepada: kolejna poczta z niego założy nową kartę osoby",
        "Przejdzie 2 zgłoszeń; puste pola osoby Jan Nowak <jan@klient.example> uzupełnią się"}},
      {"merge_companies", {{"keep_id", 4}, {"merge_id", 5}}, "Połączyć firmy: „Inna” → „Klient sp. z o.o.”",
       {"Nieodwracalne: karta firmy „Inna” zostanie usunięta, a jej dane (telefon, adres, NIP, notatki) przepadną",
        "Do firmy „Klient sp. z o.o.” przejdą: 1 osoba i 1 zgłoszeń; domeny się zsumują"}},
  });
}

TEST_F(ChatRegisterPreviews, ContactCompanyAndCompanyFromADomain) {
  // Expected for each set_contact_company case, whether the contact joins a company or leaves one.
  const std::string moves = "This contact's tickets move with them (except tickets from customer folders)";
  // The line with the current company appears only when there is one: contact 3 has it, contact 9
  // doesn't. A company_id of 1.5 is no whole number and reads like null, so the contact is removed
  // from its company. In the domain cases, contact 12 shows its domain as stored, with the capital
  // N, yet the adopted list still finds the seven contacts, itself included. Without a known
  // contact there is no domain to describe, so the details are empty.
  check({
      {"set_contact_company", {{"contact_id", 3}, {"company_id", 5}},
       "Assign contact Jan Nowak <jan@klient.example> to company „Inna”", {"Obecnie: „Klient sp. z o.o.”", moves}},
      {"set_contact_company", {{"contact_id", 3}, {"company_id", nullptr}},
       "Remove contact Jan Nowak <jan@klient.example> from their company", {"Obecnie: „Klient sp. z o.o.”", moves}},
      {"set_contact_company", {{"contact_id", 9}, {"company_id", 1.5}}, "Remove contact <kto@gmail.com> from their company",
       {moves}},
      {"company_from_contact_domain", {{"contact_id", 9}},
       "Create the company gmail.com from the domain of contact <kto@gmail.com>",
       {"Name and domain: gmail.com (the name can be changed later)",
        "Note: gmail.com is a free email provider: creation will be refused"}},
      {"company_from_contact_domain", {{"contact_id", 3}},
       "Create the company klient.example from the domain of contact Jan Nowak <jan@klient.example>",
       {"Name and domain: klient.example (the name can be changed later)",
        "Note: the domain already belongs to company „Klient sp. z o.o.”: creation will be refused"}},
      {"company_from_contact_domain", {{"contact_id", 12}},
       "Create the company Nowa.example from the domain of contact <a@nowa.example>",
       {"Name and domain: Nowa.example (the name can be changed later)", kSevenAdopted}},
      {"company_from_contact_domain", {{"contact_id", 99}},
       "Create a company from the domain of contact #99 (no such contact)", {}},
      {"company_from_contact_domain", Json::object(), "Create a company from the domain of contact (bez numeru)", {}},
  });
  i18n::set_ui_language(i18n::kPolish);
  // Contact 30 doesn't exist, as the fixture's ids end at 16: the title says so, there is no
  // current company to show, and the line about tickets stays.
  check({
      {"company_from_contact_domain", {{"contact_id", 9}},
       "Założyć firmę gmail.com z domeny osoby <kto@gmail.com>",
       {"Nazwa i domena: gmail.com (nazwę można potem zmienić)",
        "Uwaga: gmail.com to poczta darmowa: założenie zostanie odrzucone"}},
      {"set_contact_company", {{"contact_id", 30}, {"company_id", 4}},
       "Przypisać osobę #30 (nie ma takiej osoby) do firmy „Klient sp. z o.o.”",
       {"Zgłoszenia tej osoby przejdą razem z nią (oprócz zgłoszeń z folderów klientów)"}},
  });
}

// German stands for a language with only part of the texts translated: the contact title is
// German, while the company title and the card labels fall back to Polish.
TEST_F(ChatRegisterPreviews, PolishOnlyTextsStayPolishInGerman) {
  i18n::set_ui_language(i18n::kGerman);
  const auto p = preview("create_contact", {{"email", "x@gmail.com"}, {"phone", "1"}, {"default_priority", 2}});
  EXPECT_EQ(p.title, "Kontaktkarte für <x@gmail.com> erstellen");
  // ASSERT, because the lines below index the list and a shorter one would be read past its end.
  ASSERT_EQ(p.details.size(), 3u);
  EXPECT_EQ(p.details[0], "Bez firmy");
  EXPECT_EQ(p.details[1], "Telefon: „1”");
  // Looks only for the word for priority 2, so the rest of the German line can be reworded without
  // breaking this test.
  EXPECT_NE(p.details[2].find("(hoch)"), std::string::npos) << p.details[2];
  EXPECT_EQ(preview("create_company", {{"name", "N"}}).title, "Założyć firmę „N”");
  EXPECT_EQ(contact_label(conn_, std::nullopt), "(bez numeru)");
}

TEST_F(ChatRegisterPreviews, ContactCountsTakeThePluralOfTheLanguage) {
  struct Count {
    std::int64_t n;
    const char* pl;
    const char* en;
  };
  // Polish has three forms: 1 takes "osoba", numbers ending in 2 to 4 take "osoby", the others
  // "osób". The endings 12 to 14 are an exception, hence 12 and 114 with "osób" but 22 with
  // "osoby". The sign is ignored when choosing, so -3 goes like 3. In English only 1 is singular,
  // and 0 is plural.
  const std::vector<Count> counts{{0, "0 osób", "0 contacts"},   {1, "1 osoba", "1 contact"},
                                  {2, "2 osoby", "2 contacts"},  {5, "5 osób", "5 contacts"},
                                  {12, "12 osób", "12 contacts"}, {22, "22 osoby", "22 contacts"},
                                  {114, "114 osób", "114 contacts"}, {-3, "-3 osoby", "-3 contacts"}};
  for (const auto& c : counts) {
    // The text follows the language set at the moment of the call, so it is switched twice for
    // each count.
    i18n::set_ui_language(i18n::kPolish);
    EXPECT_EQ(contact_count_text(c.n), c.pl);
    i18n::set_ui_language(i18n::kEnglish);
    EXPECT_EQ(contact_count_text(c.n), c.en);
  }
  i18n::set_ui_language(i18n::kGerman);
  EXPECT_EQ(contact_count_text(2), "2 Kontakte");
}

TEST_F(ChatRegisterPreviews, AdoptedAddressesByDomainInByteOrder) {
  exec("INSERT INTO clients (email, name, domain) VALUES ('z@druga.example', '', 'druga.example'), "
       "('y@gmail.com', '', 'gmail.com')");
  auto emails = unassigned_contact_emails(conn_, {"nowa.example", " @Druga.example", "gmail.com", "NOWA.example", ""});
  ASSERT_TRUE(emails.ok());
  // Sorted by domain, then by address, not in the order asked for. The domain is compared in lower
  // case: the stored "Nowa.example" would otherwise come before "druga.example", as capitals have
  // smaller byte values.
  EXPECT_EQ(*emails, (Lines{"z@druga.example", "a@nowa.example", "b@nowa.example", "c@nowa.example", "d@nowa.example",
                            "e@nowa.example", "f@nowa.example", "g@nowa.example"}));
  // The line is built from the list alone, without a look at the database, so any address will do.
  EXPECT_EQ(unassigned_contacts_line({"a@x"}), "Will add 1 contact from contacts (without a company): a@x");
  i18n::set_ui_language(i18n::kPolish);
  EXPECT_EQ(unassigned_contacts_line(*emails),
            "Dołączy 8 osób z kartoteki (bez firmy): z@druga.example, a@nowa.example, b@nowa.example, "
            "c@nowa.example, d@nowa.example i 3 więcej");
  // Tickets are dropped first because their client_id points at clients.
  exec("DROP TABLE tickets; DROP TABLE clients");
  // A failed query has to come back as an error: an empty list would read as "no one will be
  // added".
  EXPECT_FALSE(unassigned_contact_emails(conn_, {"nowa.example"}).ok());
}

}  // namespace
}  // namespace torvelle::chat
