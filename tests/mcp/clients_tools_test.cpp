// The client register tools through the dispatcher on a profile database: the patch bridge from
// snake_case arguments, the duplicate test before a company is created, what each change stores
// (and that a refused one stores nothing), and the argument rules of the history tool.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "lib/json.h"
#include "mcp/tools/clients_tools.h"
#include "mcp/tools_fixture.h"

namespace torvelle::mcp::tools {
namespace {

// Each test calls tools by name on a seeded register of two companies and four contacts, then
// reads the answer or the tables. The refused calls come as tables of arguments and exact
// messages, run between two text snapshots of the same table, so a write made before the refusal
// shows up as a difference. Changes inside a test build on each other: later calls rely on the
// companies, links and tickets that earlier ones left behind.
class ClientTools : public test::ToolDb {
 protected:
  void SetUp() override {
    basic_account();
    // The seed covers the cases the tests need: contact 1 belongs to company 5, contacts 2 and 3
    // share a domain that no company has, and contact 4 uses a free-mail domain. Company 7 has two
    // domains and no contacts.
    exec("INSERT INTO companies (id, name, domains, created_at, updated_at) VALUES "
         "(5, 'Acme', '[\"acme.pl\"]', 1780000000, 1780000000), (7, 'Bałtyk', '[\"baltyk.pl\",\"morze.pl\"]', 1, 1);"
         "INSERT INTO clients (id, email, name, domain, company_id, notes) VALUES "
         "(1, 'jan@acme.pl', 'Jan', 'acme.pl', 5, 'stały klient'), (2, 'ola@nowa.pl', 'Ola', 'nowa.pl', NULL, ''), "
         "(3, 'ewa@nowa.pl', 'Ewa', 'nowa.pl', NULL, 'od 2020'), (4, 'ktos@gmail.com', 'Ktoś', 'gmail.com', NULL, '')");
  }
  std::string row(std::string_view sql) {
    // The lock lasts for this call only, so the tools called before and after can take it
    // themselves.
    auto g = store::store_lock(store_);
    auto v = store::query_one<std::string>(g->conn(), sql);
    return v.ok() ? *v : "<none>";
  }
  // The whole table is flattened into one string, so a single comparison covers each row. Only the
  // listed columns take part; a change to updated_at alone goes unnoticed.
  std::string companies_table() { return row("SELECT group_concat(json_array(id, name, domains, default_priority, phone)) FROM companies"); }
  std::string contacts_table() {
    return row("SELECT group_concat(json_array(id, email, name, company_id, role, notes, default_priority, vip)) FROM clients");
  }
};

TEST(ToolArgsToPatch, KeysBecomeCamelCaseAndTheSkippedKeyGoes) {
  // A run of underscores counts as one break and a trailing one vanishes, so "tax__id" becomes
  // "taxId" and "notes_" becomes "notes". When "tax__id" and "taxId" meet, the value of the key
  // already in camelCase stays. A digit after an underscore is kept as it is, and keys inside
  // nested objects are not renamed. An empty skipped name leaves out no key.
  const struct {
    Json args;
    std::string skipped;
    std::string patch;
  } cases[] = {
      {{{"contact_id", 5}, {"default_priority", 2}, {"vip", true}}, "contact_id", R"({"defaultPriority":2,"vip":true})"},
      {{{"tax__id", "1"}, {"notes_", "n"}, {"taxId", "2"}}, "", R"({"notes":"n","taxId":"2"})"},
      {{{"a_1b", 1}, {"nested", {{"in_side", 1}}}}, "", R"({"a1b":1,"nested":{"in_side":1}})"},
  };
  // Sorting first makes the comparison independent of the order in which the patch was built.
  for (const auto& c : cases) EXPECT_EQ(json_compact(json_sorted_keys(tool_args_to_patch(c.args, c.skipped))), c.patch);
}

TEST_F(ClientTools, ReadingCompaniesAndFindingClients) {
  Json r = ok("list_companies");
  ASSERT_EQ(r["companies"].size(), 2u);
  EXPECT_EQ(r["companies"][0]["name"], "Acme");
  // The same stored number comes back in two forms: created_at as a UTC timestamp, updated_at as
  // plain seconds.
  EXPECT_EQ(r["companies"][0]["created_at"], "2026-05-28T20:26:40Z");
  EXPECT_EQ(r["companies"][0]["updated_at"], 1780000000);
  // "morze" occurs only in the second domain of company 7, so the search covers domains as well as
  // names.
  EXPECT_EQ(ok("list_companies", {{"query", "morze"}})["companies"][0]["id"], 7);
  EXPECT_EQ(ok("get_company", {{"company_id", 5}})["contacts"][0]["email"], "jan@acme.pl");
  EXPECT_EQ(failed("get_company", {{"company_id", 6}}), "no such company");
  // The length is taken after trimming: " a " has one character.
  EXPECT_EQ(failed("find_client", {{"query", " a "}}), "query must have at least 2 characters");
  // Neither contact is named "nowa"; both are found through their address or domain.
  EXPECT_EQ(ok("find_client", {{"query", "nowa"}})["contacts"].size(), 2u);
  EXPECT_EQ(host_.mail_changed_calls, 0);
}

TEST_F(ClientTools, HistoryTakesExactlyOneClientAndTheAccountsRule) {
  // An address of spaces counts as not given, so the second case names no client at all, just like
  // the empty object. Each later case names one company properly and breaks one other rule.
  const struct {
    Json args;
    std::string error;
  } refused[] = {
      {{{"company_id", 5}, {"address", "jan@acme.pl"}}, "pass exactly one of company_id, contact_id or address (find_client looks them up)"},
      {{{"address", "   "}}, "pass exactly one of company_id, contact_id or address (find_client looks them up)"},
      {Json::object(), "pass exactly one of company_id, contact_id or address (find_client looks them up)"},
      {{{"company_id", 5}, {"account_id", 1}, {"all_accounts", true}}, "pass either account_id or all_accounts = true, not both"},
      {{{"company_id", 5}, {"limit", 31}}, "limit must be 1..30"},
      {{{"company_id", 5}, {"date_from", "2026-05-02"}, {"date_to", "2026-05-01"}}, "date_from must be earlier than date_to"},
      {{{"company_id", 5}, {"account_id", 9}}, "no account with id 9"},
  };
  for (const auto& c : refused) EXPECT_EQ(failed("client_history", c.args), c.error) << c.args.dump();

  // The only account is taken; the message's body is stored, so a wrongly typed fetch_missing
  // is never read.
  const std::int64_t m = add_message(std::nullopt, 1, now() - 86400, "<m@x>", "Zamówienie");
  // The sender's address ties the message to contact 1, and so to company 5.
  exec("UPDATE messages SET from_addr = 'jan@acme.pl', has_body = 1, body_text = 'Proszę o ofertę.' WHERE id = " +
       std::to_string(m));
  Json r = ok("client_history", {{"company_id", 5}, {"fetch_missing", "tak"}});
  EXPECT_EQ(r["accounts"], 1);
  ASSERT_EQ(r["messages"].size(), 1u);
  EXPECT_EQ(r["messages"][0]["body"], "local");
  // date_to as a date leaves that day out.
  const std::string today = r["messages"][0]["date"].get<std::string>().substr(0, 10);
  EXPECT_EQ(ok("client_history", {{"company_id", 5}, {"date_to", today}})["messages"].size(), 0u);

  // With one account the tool could pick it unasked; a second one makes the choice compulsory.
  exec("INSERT INTO accounts (id, name, email, username, imap_host, imap_port, imap_security, smtp_host, smtp_port, "
       "smtp_security) VALUES (2, 'B', 'b@firma.example', 'b', 'h', 993, 'tls', 'h', 465, 'tls')");
  EXPECT_EQ(failed("client_history", {{"company_id", 5}}),
            "choose the accounts: account_id (the current account) or all_accounts = true");
  // With all_accounts the answer holds the word "all" here instead of a number.
  EXPECT_EQ(ok("client_history", {{"company_id", 5}, {"all_accounts", true}})["accounts"], "all");
}

TEST_F(ClientTools, CreateCompanyRefusesDuplicatesAndBadDomainsBeforeWriting) {
  const std::string before = companies_table();
  const struct {
    Json args;
    std::string error;
  } refused[] = {
      {{{"name", "  ACME "}, {"domains", {"inna.pl"}}},
       "company #5 \"Acme\" already exists with the same name; nothing was created. Use update_company (e.g. to add "
       "domains) or merge_companies instead."},
      {{{"name", "Nowa"}, {"domains", {"zeta.pl", "MORZE.pl", "@acme.pl"}}},
       "company #5 \"Acme\" already exists with the domain acme.pl; nothing was created. Use update_company (e.g. "
       "to add domains) or merge_companies instead."},
      {{{"name", "Nowa"}, {"domains", {"bez kropki", "gmail.com"}}},
       "gmail.com is a free-mail domain shared by many unrelated people; leave it out and add those senders with "
       "create_contact (company_id) instead"},
      {{{"name", "Nowa"}, {"domains", {"nowa pl.pl"}}}, "not a domain: nowa pl.pl"},
      {{{"name", "Nowa"}, {"domains", {"@@"}}}, "not a domain: "},
      {{{"name", "Nowa"}, {"domains", {"a@b.pl"}}}, "not a domain: a@b.pl"},
      {{{"name", "   "}}, "name is empty"},
      {Json::object(), "name is required"},
      {{{"name", "Nowa"}, {"default_priority", 7}}, "the default priority must be 1 to 5"},
      {{{"name", "Nowa"}, {"phone", 5}}, "arguments: key \"phone\": expected a string, found 5"},
  };
  for (const auto& c : refused) EXPECT_EQ(failed("create_company", c.args), c.error) << c.args.dump();
  // One snapshot after all the refusals is enough, since a company created by any of them would
  // still be in the table.
  EXPECT_EQ(companies_table(), before);

  // The company takes the company-less contacts of its domains and their company-less tickets.
  exec("INSERT INTO tickets (id, account_id, subject, norm_subject, status, created_at, updated_at, last_message_at, "
       "client_id) VALUES (40, 1, 's', 's', 'open', 1, 1, 1, 2)");
  // "@NOWA.pl" is stored as "nowa.pl", which is the domain of contacts 2 and 3, hence two attached
  // contacts.
  const Json r = ok("create_company", {{"name", "Nowa"}, {"domains", {"@NOWA.pl"}}, {"tax_id", "123"}});
  EXPECT_EQ(r["attached_contacts"], 2);
  EXPECT_EQ(r["company"]["tax_id"], "123");
  EXPECT_EQ(r["company"]["domains"], Json::parse(R"(["nowa.pl"])"));
  const std::string id = std::to_string(r["company_id"].get<std::int64_t>());
  // The ticket named only its contact, Ola; it received the company because she did.
  EXPECT_EQ(count("SELECT count(*) FROM tickets WHERE id = 40 AND company_id = " + id), 1);
  // Without domains there is nothing to match, so no contact is attached.
  EXPECT_EQ(ok("create_company", {{"name", "Pusta"}})["attached_contacts"], 0);
}

TEST_F(ClientTools, UpdateMergeAndDomainCompanies) {
  // Both spellings reduce to the same domain and are stored once. The company already has that
  // domain, which does not count as a clash with itself.
  Json r = ok("update_company", {{"company_id", 5}, {"domains", {" @ACME.pl ", "acme.pl"}}, {"default_priority", 2}});
  EXPECT_EQ(r["company"]["domains"], Json::parse(R"(["acme.pl"])"));
  EXPECT_EQ(r["company"]["default_priority"], 2);
  // Null has two meanings here: it clears the default priority, but for the name it means no
  // change.
  r = ok("update_company", {{"company_id", 5}, {"default_priority", nullptr}, {"name", nullptr}});
  EXPECT_EQ(r["company"]["default_priority"], nullptr);
  EXPECT_EQ(r["company"]["name"], "Acme");
  const std::string before = companies_table();
  // The valid phone travels with the blank name, so the later snapshot shows whether it was stored
  // despite the refusal.
  EXPECT_EQ(failed("update_company", {{"company_id", 5}, {"name", "  "}, {"phone", "123"}}), "the company needs a name");
  EXPECT_EQ(failed("update_company", {{"phone", "1"}}), "company_id is required");
  EXPECT_EQ(failed("update_company", {{"company_id", 6}, {"phone", "1"}}), "no such company");
  EXPECT_EQ(companies_table(), before);

  // Contact 4 fails because of its free-mail domain, contact 1 because its domain already has an
  // owner.
  EXPECT_EQ(failed("company_from_contact_domain", {{"contact_id", 4}}),
            "gmail.com is a free email domain: create the company manually");
  EXPECT_EQ(failed("company_from_contact_domain", {{"contact_id", 1}}),
            "the domain acme.pl already belongs to company no. 5");
  r = ok("company_from_contact_domain", {{"contact_id", 2}});
  // The new company is named after the domain and takes contact 3 along with contact 2, since both
  // have addresses there.
  EXPECT_EQ(r["company"]["name"], "nowa.pl");
  EXPECT_EQ(r["company"]["contact_count"], 2);

  EXPECT_EQ(failed("merge_companies", {{"keep_id", 5}, {"merge_id", 5}}), "a company can't be merged with itself");
  EXPECT_EQ(failed("merge_companies", {{"keep_id", 5}, {"merge_id", 99}}), "no such company");
  // The kept company ends up with the domains of both, one from company 5 and two from company 7,
  // and the merged one is deleted.
  r = ok("merge_companies", {{"keep_id", 5}, {"merge_id", 7}});
  EXPECT_EQ(r["deleted_company_id"], 7);
  EXPECT_EQ(r["company"]["domains"], Json::parse(R"(["acme.pl","baltyk.pl","morze.pl"])"));
}

TEST_F(ClientTools, UpdateContactChecksItsCompanyBeforeWritingAnything) {
  const std::string before = contacts_table();
  // Most cases carry a valid role next to the bad value, so a role written too early would alter
  // the snapshot. The message about "wysoki" names defaultPriority, not default_priority, because
  // the value is checked after the arguments have become a camelCase patch.
  const struct {
    Json args;
    std::string error;
  } refused[] = {
      {{{"contact_id", 2}, {"role", "Szefowa"}, {"company_id", "5"}}, "company_id must be an integer or null"},
      {{{"contact_id", 2}, {"role", "Szefowa"}, {"company_id", 99}}, "no such company"},
      {{{"contact_id", 2}, {"role", "Szefowa"}, {"default_priority", 7}, {"company_id", 5}},
       "the default priority must be 1 to 5"},
      {{{"contact_id", 2}, {"default_priority", "wysoki"}}, "arguments: key \"defaultPriority\": expected an integer from -9223372036854775808 to 9223372036854775807, found a string"},
      {{{"contact_id", 98}, {"role", "x"}}, "no such contact"},
      {{{"role", "x"}}, "contact_id is required"},
  };
  for (const auto& c : refused) EXPECT_EQ(failed("update_contact", c.args), c.error) << c.args.dump();
  EXPECT_EQ(contacts_table(), before);

  // An update with nothing but the id succeeds and returns the card, which makes it usable for
  // reading one contact.
  Json r = ok("update_contact", {{"contact_id", 2}});
  EXPECT_EQ(r["updated"], true);
  EXPECT_EQ(r["contact"]["email"], "ola@nowa.pl");
  // An existing card's ignored flag is the user's to set: the tool's schema does not offer it.
  EXPECT_NE(failed("update_contact", {{"contact_id", 2}, {"ignored", true}}).find("unknown argument \"ignored\""), std::string::npos)
      << failed("update_contact", {{"contact_id", 2}, {"ignored", true}});
  r = ok("update_contact", {{"contact_id", 2}, {"role", " Szefowa "}, {"company_id", 5}});
  EXPECT_EQ(r["contact"]["role"], "Szefowa");
  EXPECT_EQ(r["contact"]["company_id"], 5);
  // Leaving company_id out keeps the link; the explicit null in the next call removes it.
  r = ok("update_contact", {{"contact_id", 2}, {"phone", "1"}});
  EXPECT_EQ(r["contact"]["company_id"], 5);
  r = ok("update_contact", {{"contact_id", 2}, {"company_id", nullptr}});
  EXPECT_EQ(r["contact"]["company_id"], nullptr);
}

TEST_F(ClientTools, CreateSetAndMergeContacts) {
  // The address is trimmed and lower-cased, then stands in for the missing name, and its domain
  // finds company 5.
  Json r = ok("create_contact", {{"email", "  Nowy@ACME.pl "}});
  EXPECT_EQ(r["contact"]["email"], "nowy@acme.pl");
  EXPECT_EQ(r["contact"]["name"], "nowy@acme.pl");
  EXPECT_EQ(r["contact"]["company_id"], 5);
  // A free-mail address leads to no company.
  EXPECT_EQ(ok("create_contact", {{"email", "ktos2@gmail.com"}, {"name", "  "}})["contact"]["company_id"], nullptr);

  // The refusal quotes the whole existing card, so the card is read first and built into the
  // expected text.
  const std::string existing = json_compact(ok("update_contact", {{"contact_id", 1}})["contact"]);
  // Taken after the two successful creations, so these are part of the state that must not change.
  const std::string before = contacts_table();
  const struct {
    Json args;
    std::string error;
  } refused[] = {
      {{{"email", "JAN@acme.pl"}},
       "a contact for jan@acme.pl already exists (contact_id 1); nothing was created. Use update_contact to change "
       "it. Existing contact: " + existing},
      {{{"email", "jan@acme"}}, "not a valid e-mail address: jan@acme"},
      {{{"email", "a b@acme.pl"}}, "not a valid e-mail address: a b@acme.pl"},
      {{{"email", "<a@acme.pl>"}}, "not a valid e-mail address: <a@acme.pl>"},
      {{{"email", "x@acme.pl"}, {"company_id", 99}}, "no such company"},
      {{{"email", "x@acme.pl"}, {"company_id", "5"}}, "company_id must be an integer"},
      {{{"email", "x@acme.pl"}, {"default_priority", 0}}, "the default priority must be 1 to 5"},
  };
  for (const auto& c : refused) EXPECT_EQ(failed("create_contact", c.args), c.error) << c.args.dump();
  EXPECT_EQ(contacts_table(), before);

  // Leaving company_id out is an error here, while null is the way to detach; update_contact
  // treats the missing key as no change.
  EXPECT_EQ(failed("set_contact_company", {{"contact_id", 3}}), "company_id is required (an id, or null to detach)");
  EXPECT_EQ(failed("set_contact_company", {{"contact_id", 3}, {"company_id", 2.5}}), "company_id must be an integer or null");
  EXPECT_EQ(failed("set_contact_company", {{"contact_id", 3}, {"company_id", 99}}), "no such company");
  EXPECT_EQ(ok("set_contact_company", {{"contact_id", 3}, {"company_id", 7}})["contact"]["company_name"], "Bałtyk");
  EXPECT_EQ(ok("set_contact_company", {{"contact_id", 3}, {"company_id", nullptr}})["contact"]["company_id"], nullptr);

  // The merged notes follow the kept ones after a line feed; the tickets change contact only.
  exec("INSERT INTO tickets (id, account_id, subject, norm_subject, status, created_at, updated_at, last_message_at, "
       "client_id, company_id) VALUES (41, 1, 's', 's', 'open', 1, 1, 1, 3, 7)");
  EXPECT_EQ(failed("merge_contacts", {{"keep_id", 2}, {"merge_id", 2}}), "a contact can't be merged with itself");
  // Contact 1 keeps its name.
  r = ok("merge_contacts", {{"keep_id", 1}, {"merge_id", 3}});
  EXPECT_EQ(r["deleted_contact_id"], 3);
  EXPECT_EQ(r["contact"]["notes"], "stały klient\nod 2020");
  EXPECT_EQ(r["contact"]["name"], "Jan");
  // The ticket moves to contact 1 but stays with company 7, although contact 1 belongs to company
  // 5.
  EXPECT_EQ(count("SELECT count(*) FROM tickets WHERE id = 41 AND client_id = 1 AND company_id = 7"), 1);
  // Repeating the merge fails because contact 3 no longer exists.
  EXPECT_EQ(failed("merge_contacts", {{"keep_id", 1}, {"merge_id", 3}}), "no such contact");
}

}  // namespace
}  // namespace torvelle::mcp::tools
