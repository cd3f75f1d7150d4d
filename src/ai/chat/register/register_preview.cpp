/*
 * Turns a proposed change to the company and contact register into text the user can read before
 * approving it. register_preview picks one builder by tool name; the builder reads the call's
 * arguments, looks up the current records through the given connection, appends detail lines and
 * returns the title. The builders share the label, count and card-field helpers at the end, so one
 * record is worded alike on different cards. Lookups that fail or find nothing drop a line or fall
 * back to a neutral value instead of stopping the preview. Contacts are rows of the clients table,
 * and both clients and tickets point to a company through company_id.
 */
#include "ai/chat/register/register_preview.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <tuple>

#include <nlohmann/json.hpp>

#include "agent_tools/tool_json.h"
#include "ai/chat/preview_labels.h"
#include "ai/chat/screen.h"
#include "clients/clients.h"
#include "mail/sender_lookups.h"
#include "i18n/i18n.h"
#include "lib/json.h"
#include "lib/unicode.h"
#include "mcp/tools/clients_tools.h"

namespace torvelle::chat {

namespace {

// Must list the same names as the comparisons in register_preview. A name only here would be
// claimed and then get an empty title; a name only there would be reported as not handled.
constexpr std::array<std::string_view, 6> kRegisterTools{"create_company", "create_contact",      "merge_contacts",
                                                         "merge_companies", "set_contact_company",
                                                         "company_from_contact_domain"};

// Shown unchanged in every language, like the other card texts of the register previews.
constexpr std::string_view kNoNumber = "(bez numeru)";
// Has a single positional field for the domain or domains. create_company_preview formats it
// directly, so it appears in Polish in every language, while company_from_domain_preview passes it
// to trf as the Polish half of a pair.
constexpr std::string_view kFreeMailRefusalPl = "Uwaga: {} to poczta darmowa: założenie zostanie odrzucone";

// Only a JSON true counts. A missing key, null, 1 or the text "true" gives false; the type is
// checked first because get<bool>() throws on a value of another type.
bool register_arg_true(const Json& args, std::string_view key) {
  auto it = args.find(key);
  return it != args.end() && it->is_boolean() && it->get<bool>();
}

std::string id_text(std::int64_t id) { return std::to_string(id); }

// Polish is the default: a language value that is neither English nor German counts as Polish.
bool register_ui_polish() { return i18n::ui_language() != i18n::kEnglish && i18n::ui_language() != i18n::kGerman; }

// A Polish noun after a number: 0 the singular, 1 the few-form (2-4, 22-24, ... but not 12-14),
// 2 the many-form.
int polish_plural_form(std::int64_t count) {
  // The sign is removed in unsigned arithmetic, because negating the smallest int64 would
  // overflow. Only exactly 1 is singular, so 21 gives form 2. 22 ends in 2 and its last two digits
  // are not 12-14, so it gives 1; 112 also ends in 2, but its last two digits are 12, so it gives
  // 2.
  const std::uint64_t n = count < 0 ? 0 - static_cast<std::uint64_t>(count) : static_cast<std::uint64_t>(count);
  if (n == 1) return 0;
  const std::uint64_t tens = n % 100;
  if (n % 10 >= 2 && n % 10 <= 4 && (tens < 12 || tens > 14)) return 1;
  return 2;
}

// Keeps the order of the input. The caller reads an empty result as "no free-mail domain" and then
// adds no warning.
std::string free_mail_list(const std::vector<std::string>& domains) {
  std::vector<std::string> free;
  for (const auto& d : domains) {
    if (mail::is_public_mail_domain(d)) free.push_back(d);
  }
  return comma_join(free);
}

// Drops the error on purpose: a preview has no way to report one, so a failed query is treated as
// an empty list.
std::vector<std::string> adopted_emails_or_none(store::Connection& conn, const std::vector<std::string>& domains) {
  auto emails = unassigned_contact_emails(conn, domains);
  return emails.ok() ? std::move(emails).value() : std::vector<std::string>{};
}

// The warnings describe what the call would meet if approved; they do not stop the preview, and
// the remaining lines follow them.
std::string create_company_preview(store::Connection& conn, const Json& args, std::vector<std::string>& details) {
  // The list as given, normalised; a repeat right after itself is the same domain written twice.
  std::vector<std::string> domains;
  if (auto it = args.find("domains"); it != args.end()) {
    for (const auto& entry : json_string_items(*it)) {
      auto d = mail::domain_normalize(entry);
      // Entries that cannot be normalised are skipped. Only the previous kept entry is compared,
      // so a.pl, a.pl, b.pl becomes a.pl, b.pl, while a.pl, b.pl, a.pl keeps all three.
      if (!d || (!domains.empty() && domains.back() == *d)) continue;
      domains.push_back(std::move(*d));
    }
  }
  // The raw argument is kept apart from the displayed name: a missing name shows as "?" in the
  // title, but the conflict search below gets an empty string, so "?" is never looked up as a
  // company name.
  const auto name_arg = call_arg_text(args, "name");
  const std::string name = agent_tools::tool_text_clip(unicode::trim(name_arg.value_or("?")), 80);
  const std::string title = "Założyć firmę " + quote_text(name);

  auto conflict = mcp::tools::company_conflict_find(conn, name_arg.value_or(""), domains);
  if (conflict.ok() && conflict->has_value()) {
    // The value list follows the order of the Polish fields, name first and id second; the English
    // text picks the id by its key.
    details.push_back(pair_text("Uwaga: firma „{}” (#{}) ma już tę nazwę albo domenę: założenie zostanie odrzucone",
                                "Note: the company “{}” (#{id}) already has this name or domain: creation will be "
                                "refused",
                                {{"", agent_tools::tool_text_clip((*conflict)->name, 80)}, {"id", id_text((*conflict)->id)}}));
  }
  // Tests the normalised list, so a call whose entries were all unusable gets this line as well.
  if (domains.empty()) {
    details.push_back(i18n::tr("Bez domen: poczta nie będzie przypisywana do firmy automatycznie",
                               "No domains: mail won't be assigned to the company automatically"));
  } else {
    details.push_back("Domeny: " + comma_join(domains));
    if (const std::string free = free_mail_list(domains); !free.empty()) {
      const i18n::FmtArg value[] = {free};
      details.push_back(i18n::format_template(kFreeMailRefusalPl, value).value_or(std::string()));
    }
    details.push_back(unassigned_contacts_line(adopted_emails_or_none(conn, domains)));
  }
  card_field_lines(args, details);
  // Returns early because the remaining line says that new mail will create tickets, which would
  // contradict the line just added for an ignored company.
  if (register_arg_true(args, "ignored")) {
    details.push_back(i18n::tr("Pomijana: poczta tej firmy nie będzie zakładać zgłoszeń",
                               "Ignored: this company's mail won't create tickets"));
    return title;
  }
  // Asked only when there are domains, since without them mail is not assigned to the company
  // automatically. EXISTS yields one row holding 0 or 1, and folders whose mode is off do not
  // count.
  if (!domains.empty()) {
    auto selected = store::query_one<std::int64_t>(
        conn, "SELECT EXISTS (SELECT 1 FROM folders WHERE ticket_policy = 'selected' AND mode != 'off')");
    if (selected.ok() && *selected != 0) {
      details.push_back(i18n::tr("W folderach z polityką „wybrane” nowa poczta z tych domen będzie zakładać zgłoszenia",
                                 "In folders with the “selected” policy, new mail from these domains will create "
                                 "tickets"));
    }
  }
  return title;
}

std::string create_contact_preview(store::Connection& conn, const Json& args, std::vector<std::string>& details) {
  // Trimmed and lower-cased before use, so the card lookup, the domain search and the title all
  // work with the same spelling.
  const std::string address = unicode::to_lower(unicode::trim(call_arg_text(args, "email").value_or("?")));
  const std::string name(unicode::trim(call_arg_text(args, "name").value_or("")));
  const std::string shown =
      name.empty() ? "<" + address + ">" : agent_tools::tool_text_clip(name, 60) + " <" + address + ">";
  const std::string title =
      i18n::trf("Założyć kartę osoby {}", "Create a contact card for {shown}", {i18n::arg("shown", shown)});

  // An existing card adds a warning only; the company and field lines are still built.
  auto existing = clients::contact_id_by_email(conn, address);
  if (existing.ok() && existing->has_value()) {
    details.push_back(i18n::trf("Uwaga: ten adres ma już kartę (osoba #{}): założenie zostanie odrzucone",
                                "Note: this address already has a card (contact #{id}): creation will be refused",
                                {i18n::arg("id", static_cast<long long>(**existing))}));
  }
  // An explicit company wins. Without one, the line shows the company that owns the address's
  // domain, and says that the match came from the domain.
  if (auto company = call_arg_int(args, "company_id")) {
    details.push_back("Firma: " + company_label(conn, company));
  } else {
    const auto at = address.rfind('@');
    const std::string domain = at == std::string::npos ? address : address.substr(at + 1);
    auto owner = mail::company_for_address(conn, domain);
    if (owner.ok() && owner->has_value()) {
      details.push_back("Firma: " + company_label(conn, **owner) + " (po domenie " + domain + ")");
    } else {
      details.push_back("Bez firmy");
    }
  }
  card_field_lines(args, details);
  if (register_arg_true(args, "ignored")) {
    details.push_back(i18n::tr("Pomijana: poczta tej osoby nie będzie zakładać zgłoszeń",
                               "Ignored: this contact's mail won't create tickets"));
  }
  return title;
}

// merge_id is the card that disappears and keep_id the one that stays; mixing them up would
// reverse the meaning of every line.
std::string merge_contacts_preview(store::Connection& conn, const Json& args, std::vector<std::string>& details) {
  const auto keep = call_arg_int(args, "keep_id");
  const auto merge = call_arg_int(args, "merge_id");
  // Read separately from the label, because the line about the lost address needs the bare
  // address. It stays empty when there is no id, no such row or a failed query, and that line is
  // then left out.
  std::optional<std::string> address;
  if (merge) {
    auto r = store::query_optional<std::string>(conn, "SELECT email FROM clients WHERE id = ?1", *merge);
    if (r.ok()) address = std::move(*r);
  }
  const std::int64_t tickets = count_for_id(conn, merge, "SELECT count(*) FROM tickets WHERE client_id = ?1");
  const std::string merged = contact_label(conn, merge);
  const std::string kept = contact_label(conn, keep);
  details.push_back(i18n::trf("Nieodwracalne: karta osoby {} zostanie usunięta",
                              "Irreversible: the contact card {} will be deleted", {i18n::FmtArg(merged)}));
  if (address) {
    details.push_back(i18n::trf("Adres {} przepada: kolejna poczta z niego założy nową kartę osoby",
                                "The address {email} is dropped: new mail from it will create a new contact card",
                                {i18n::arg("email", *address)}));
  }
  // Values are listed in the order of the Polish fields, ticket count and then the kept contact,
  // whereas the English text names the count.
  details.push_back(pair_text("Przejdzie {} zgłoszeń; puste pola osoby {} uzupełnią się",
                              "{tickets} tickets will move; empty fields of contact {} will be filled in",
                              {{"tickets", id_text(tickets)}, {"", kept}}));
  return i18n::trf("Połączyć osoby: {} → {}", "Merge contacts: {} → {}", {i18n::FmtArg(merged), i18n::FmtArg(kept)});
}

std::string merge_companies_preview(store::Connection& conn, const Json& args, std::vector<std::string>& details) {
  const auto keep = call_arg_int(args, "keep_id");
  const auto merge = call_arg_int(args, "merge_id");
  const std::string merged = company_label(conn, merge);
  const std::string kept = company_label(conn, keep);
  details.push_back(i18n::trf(
      "Nieodwracalne: karta firmy {} zostanie usunięta, a jej dane (telefon, adres, NIP, notatki) przepadną",
      "Irreversible: the company card {} will be deleted and its details (phone, address, tax ID, notes) will be lost",
      {i18n::FmtArg(merged)}));
  // Both counts are of rows that now point at the company to be deleted, so they show what would
  // move and not the total afterwards.
  const std::int64_t contacts = count_for_id(conn, merge, "SELECT count(*) FROM clients WHERE company_id = ?1");
  const std::int64_t tickets = count_for_id(conn, merge, "SELECT count(*) FROM tickets WHERE company_id = ?1");
  details.push_back(i18n::trf("Do firmy {} przejdą: {} i {} zgłoszeń; domeny się zsumują",
                              "Company {} will receive: {} and {} tickets; domains will be combined",
                              {i18n::FmtArg(kept), i18n::FmtArg(contact_count_text(contacts)),
                               i18n::FmtArg(static_cast<long long>(tickets))}));
  return i18n::trf("Połączyć firmy: {} → {}", "Merge companies: {} → {}", {i18n::FmtArg(merged), i18n::FmtArg(kept)});
}

std::string set_contact_company_preview(store::Connection& conn, const Json& args, std::vector<std::string>& details) {
  const auto contact = call_arg_int(args, "contact_id");
  if (contact) {
    // Three layers are unpacked: the query may fail, the contact may not exist, and its company_id
    // may be NULL. The current company is shown only when all three hold a value.
    auto current = store::query_optional<std::optional<std::int64_t>>(
        conn, "SELECT company_id FROM clients WHERE id = ?1", *contact);
    if (current.ok() && current->has_value() && current->value().has_value()) {
      details.push_back("Obecnie: " + company_label(conn, **current));
    }
  }
  details.push_back(i18n::tr("Zgłoszenia tej osoby przejdą razem z nią (oprócz zgłoszeń z folderów klientów)",
                             "This contact's tickets move with them (except tickets from customer folders)"));
  const std::string who = contact_label(conn, contact);
  // The same tool assigns and detaches: with a company id the title names the target, and without
  // one it announces the removal.
  if (auto company = call_arg_int(args, "company_id")) {
    return i18n::trf("Przypisać osobę {} do firmy {}", "Assign contact {} to company {}",
                     {i18n::FmtArg(who), i18n::FmtArg(company_label(conn, company))});
  }
  return i18n::trf("Odłączyć osobę {} od firmy", "Remove contact {} from their company", {i18n::FmtArg(who)});
}

// The new company's name and domain both come from the contact's stored domain, not from the
// arguments.
std::string company_from_domain_preview(store::Connection& conn, const Json& args, std::vector<std::string>& details) {
  const auto contact = call_arg_int(args, "contact_id");
  std::string domain;
  if (contact) {
    auto r = store::query_optional<std::string>(conn, "SELECT domain FROM clients WHERE id = ?1", *contact);
    if (r.ok() && r->has_value()) domain = **r;
  }
  const std::string who = contact_label(conn, contact);
  // Without a domain there is nothing to name, check or match, so the title is returned with no
  // detail lines.
  if (domain.empty()) {
    return i18n::trf("Założyć firmę z domeny osoby {}", "Create a company from the domain of contact {}",
                     {i18n::FmtArg(who)});
  }
  details.push_back(i18n::trf("Nazwa i domena: {} (nazwę można potem zmienić)",
                              "Name and domain: {domain} (the name can be changed later)", {i18n::arg("domain", domain)}));
  // The three outcomes exclude each other, and the free-mail test comes first. Contacts to be
  // added are listed only when neither refusal applies, as a refused call would add nobody. That
  // list can include the contact itself if it has no company yet.
  if (mail::is_public_mail_domain(domain)) {
    details.push_back(i18n::trf(kFreeMailRefusalPl, "Note: {domain} is a free email provider: creation will be refused",
                                {i18n::arg("domain", domain)}));
  } else if (auto owner = mail::company_for_address(conn, domain); owner.ok() && owner->has_value()) {
    details.push_back(i18n::trf("Uwaga: domena należy już do firmy {}: założenie zostanie odrzucone",
                                "Note: the domain already belongs to company {}: creation will be refused",
                                {i18n::FmtArg(company_label(conn, **owner))}));
  } else {
    details.push_back(unassigned_contacts_line(adopted_emails_or_none(conn, {domain})));
  }
  return pair_text("Założyć firmę {} z domeny osoby {}", "Create the company {domain} from the domain of contact {}",
                   {{"domain", domain}, {"", who}});
}

}  // namespace

// An exact, case-sensitive match against the list.
bool register_preview_handles(std::string_view name) {
  for (auto t : kRegisterTools) {
    if (t == name) return true;
  }
  return false;
}

std::string register_preview(store::Connection& conn, std::string_view name, const Json& args,
                             std::vector<std::string>& details) {
  // The builders look up keys on args, so anything but an object ends here with an empty title and
  // no details. An unknown name also gives an empty title.
  if (!args.is_object()) return {};
  if (name == "create_company") return create_company_preview(conn, args, details);
  if (name == "create_contact") return create_contact_preview(conn, args, details);
  if (name == "merge_contacts") return merge_contacts_preview(conn, args, details);
  if (name == "merge_companies") return merge_companies_preview(conn, args, details);
  if (name == "set_contact_company") return set_contact_company_preview(conn, args, details);
  if (name == "company_from_contact_domain") return company_from_domain_preview(conn, args, details);
  return {};
}

// Falls back in steps so that a label is never blank: no id gives the fixed "no number" text, an
// id without a record gives "#7 (no such contact)", and a card whose name is empty or equals its
// address shows the address once, in angle brackets.
std::string contact_label(store::Connection& conn, std::optional<std::int64_t> contact_id) {
  if (!contact_id) return std::string(kNoNumber);
  if (auto found = contact_name_email_by_id(conn, *contact_id)) {
    const auto& [name, email] = *found;
    if (name.empty() || name == email) return "<" + email + ">";
    return agent_tools::tool_text_clip(name, 60) + " <" + email + ">";
  }
  return i18n::trf("#{} (nie ma takiej osoby)", "#{id} (no such contact)",
                   {i18n::arg("id", static_cast<long long>(*contact_id))});
}

// An unknown id stays visible as a number, so the user can see that the call points at a company
// that does not exist.
std::string company_label(store::Connection& conn, std::optional<std::int64_t> company_id) {
  if (!company_id) return std::string(kNoNumber);
  if (auto name = company_name_by_id(conn, *company_id)) return quote_text(agent_tools::tool_text_clip(*name, 80));
  return i18n::trf("#{} (nie ma takiej firmy)", "#{id} (no such company)",
                   {i18n::arg("id", static_cast<long long>(*company_id))});
}

// count_sql must take the id as ?1 and return one integer. A missing id and a failed query both
// give 0, so callers need no error path.
std::int64_t count_for_id(store::Connection& conn, std::optional<std::int64_t> id, std::string_view count_sql) {
  if (!id) return 0;
  auto n = store::query_one<std::int64_t>(conn, count_sql, *id);
  return n.ok() ? *n : 0;
}

// In Polish 1, 3 and 5 give "1 osoba", "3 osoby" and "5 osób". The other languages need two forms,
// and there 0 takes the plural.
std::string contact_count_text(std::int64_t count) {
  std::string noun;
  if (register_ui_polish()) {
    static constexpr std::string_view kForms[] = {"osoba", "osoby", "osób"};
    // The order of kForms must match the 0, 1, 2 returned by polish_plural_form, which is used
    // directly as the index.
    noun = kForms[polish_plural_form(count)];
  } else if (count == 1) {
    noun = i18n::tr("osoba", "contact");
  } else {
    noun = i18n::tr("osoby", "contacts");
  }
  return std::to_string(count) + " " + noun;
}

// Addresses are sorted within each domain, while the domains keep their own order. Free-mail
// domains are skipped, since sharing one does not tie people to the same company. Database errors
// go to the caller through the Result.
Result<std::vector<std::string>> unassigned_contact_emails(store::Connection& conn,
                                                           const std::vector<std::string>& domains) {
  // Prepared once and run again for each domain. lower() is applied only to the column, so the
  // bound domain must already be in lower case to match.
  auto st = TV_TRY(conn.prepare("SELECT email FROM clients WHERE company_id IS NULL AND lower(domain) = ?1 ORDER BY email"));
  std::vector<std::string> out;
  for (const auto& domain : clients::company_domains_parse(domains)) {
    if (mail::is_public_mail_domain(domain)) continue;
    // SQLite refuses new bindings on a statement that has been stepped and not reset, so the reset
    // must come before the bind.
    st.reset();
    st.bind(1, domain);
    while (TV_TRY(st.step())) out.push_back(TV_TRY(st.get<std::string>(0)));
  }
  return out;
}

// The count covers all addresses but at most five are spelled out: for eight, the line says 8,
// lists five and ends with "and 3 more".
std::string unassigned_contacts_line(const std::vector<std::string>& emails) {
  if (emails.empty()) {
    return i18n::tr("Nie ma jeszcze osób z tych domen bez firmy: nikt nie zostanie dołączony",
                    "There are no contacts from these domains without a company yet: no one will be added");
  }
  constexpr std::size_t kShown = 5;
  // The min keeps the end iterator inside the list when there are fewer than five addresses.
  std::vector<std::string> first(emails.begin(), emails.begin() + std::min(emails.size(), kShown));
  std::string line = i18n::trf("Dołączy {} z kartoteki (bez firmy): {}", "Will add {} from contacts (without a company): {}",
                               {i18n::FmtArg(contact_count_text(static_cast<std::int64_t>(emails.size()))),
                                i18n::FmtArg(comma_join(first))});
  // The check also protects the unsigned subtraction, which would wrap around for a shorter list.
  if (emails.size() > kShown) {
    line += i18n::trf(" i {} więcej", " and {} more", {i18n::FmtArg(static_cast<unsigned long long>(emails.size() - kShown))});
  }
  return line;
}

// Used by both create previews. A field for which tool_arg_quoted returns nothing gets no line,
// and the table fixes the order whatever order the arguments came in.
void card_field_lines(const Json& args, std::vector<std::string>& details) {
  static constexpr std::pair<std::string_view, std::string_view> kFields[] = {
      {"tax_id", "NIP"}, {"phone", "Telefon"}, {"address", "Adres"},
      {"website", "Strona"}, {"role", "Rola"}, {"notes", "Notatki"}};
  for (const auto& [key, label] : kFields) {
    if (auto q = tool_arg_quoted(args, key, 200)) details.push_back(std::string(label) + ": " + *q);
  }
  // Presence matters here: a missing key adds no line, while an explicit null adds one that reads
  // "none".
  if (auto it = args.find("default_priority"); it != args.end()) {
    details.push_back(
        i18n::trf("Domyślny priorytet: {}", "Default priority: {}", {i18n::FmtArg(default_priority_text(*it))}));
  }
  if (auto it = args.find("sla"); it != args.end() && it->is_object()) {
    // Members keep the order they arrived in; the line lists them by key.
    std::vector<std::string> keys;
    for (const auto& [key, value] : it->items()) keys.push_back(key);
    // Sorted as text, which makes the line independent of the order in the call: {"3":60,"1":15}
    // lists priority 1 with 15 min first. As text, "10" would come before "2".
    std::sort(keys.begin(), keys.end());
    std::vector<std::string> items;
    for (const auto& key : keys) items.push_back("priorytet " + key + ": " + json_compact(it->at(key)) + " min");
    details.push_back(
        i18n::trf("Własne czasy reakcji: {}", "Custom response times: {}", {i18n::FmtArg(comma_join(items))}));
  }
  if (register_arg_true(args, "vip")) details.push_back("VIP");
}

// Anything json_int64 cannot read as an integer, such as null, is shown as "none"; an integer is
// shown with its label in brackets.
std::string default_priority_text(const Json& value) {
  const std::optional<std::int64_t> p = json_int64(value);
  if (p) return std::to_string(*p) + " (" + priority_label(*p) + ")";
  return i18n::tr("brak", "none");
}

}  // namespace torvelle::chat
