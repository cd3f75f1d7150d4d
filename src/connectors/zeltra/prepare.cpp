/*
 * Fills the form that turns a mail ticket into a Zeltra task, and sends it. zeltra_prepare fetches
 * the employee's customers, proposes one and fills the form; zeltra_contacts proposes a contact
 * for one customer; ticket_send_to_zeltra creates the task and then stores the choices made. The
 * connector_maps rows stored after a send tie these steps together, since both proposals look
 * there before guessing from names and mail addresses. Both preparing commands wait for Zeltra's
 * replies before taking the Store lock, so a slow reply does not block other users of the store.
 */
#include "connectors/zeltra/prepare.h"

#include <algorithm>

#include <pugixml.hpp>

#include "lib/mail_changed.h"
#include "connectors/client.h"
#include "connectors/operations.h"
#include "connectors/zeltra/match.h"
#include "connectors/zeltra/tasks.h"
#include "lib/unicode.h"
#include "mime/message_helpers.h"
#include "store/store.h"

namespace torvelle::connectors {

// Each customer travels with its lower-cased name, so the sort does not build that key again for
// every comparison; the keys are dropped at the end. Only a reply that does not parse is an error:
// one without usable items gives an empty list.
Result<std::vector<ZeltraCustomer>> zeltra_customers_map(std::string_view reply) {
  const auto items = TV_TRY(zeltra_xml_parse(reply));
  std::vector<std::pair<std::string, ZeltraCustomer>> keyed;
  for (const auto& item : items) {
    auto it = item.fields.find("id_bkth");
    // The item's own id stands in only when id_bkth is absent. A field that is present but
    // unreadable drops the item.
    const std::string_view number = unicode::trim(it != item.fields.end() ? std::string_view(it->second) : item.id);
    const auto id = zeltra_int_strict(number);
    if (!id) continue;
    ZeltraCustomer c;
    c.id = *id;
    c.name = zeltra_field(item.fields, "symbol");
    c.phone = zeltra_field(item.fields, "telefon");
    // An unreadable count becomes 0 and keeps the customer, unlike an unreadable number, without
    // which the customer could not be chosen.
    c.open_tasks = zeltra_int_strict(zeltra_field(item.fields, "licznik_zad_bkth")).value_or(0);
    // std::move is only a cast here: the lower-cased key is finished before emplace_back takes the
    // contents of c, so it is built from the whole name.
    keyed.emplace_back(unicode::to_lower(c.name), std::move(c));
  }
  // Names compare by bytes, so in UTF-8 a name starting with "ł" comes after those starting with
  // "z".
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<ZeltraCustomer> out;
  out.reserve(keyed.size());
  for (auto& [key, c] : keyed) out.push_back(std::move(c));
  return out;
}

Result<std::string> zeltra_customers_get(const ZeltraClient& client, std::int64_t employee, std::stop_token stop) {
  return zeltra_call(client, "GET",
                     "php/customers_data.php?id_bpra=" + std::to_string(employee) + "&id_bgkh=-1&sortowanie=0",
                     "Pobranie listy klientów z Zeltra", std::nullopt, std::move(stop));
}

std::string format_local_datetime(std::int64_t unix_seconds) { return mime::format_local_minutes(unix_seconds); }

// Splits the text into 19 characters of wall time and a zone, and takes the zone's offset away to
// reach Unix seconds. "2024-05-01T12:00:00.250+02:00" drops ".250", reads an offset of 7200 and so
// means 10:00 UTC, which is then shown in the local zone. A time without a zone gives an empty
// string, since its instant is unknown.
std::string zeltra_due_local(const std::optional<std::string>& due_text) {
  if (!due_text) return {};
  std::string_view text = unicode::trim(*due_text);
  // 19 characters of date and time plus at least one for the zone; this also keeps both substr
  // calls below within the text.
  if (text.size() < 20) return {};
  const auto wall = zeltra_wall_seconds(text.substr(0, 19), 'T');
  if (!wall) return {};
  std::string_view zone = text.substr(19);
  if (zone.starts_with('.')) {  // fractions of a second do not reach the minute shown
    zone.remove_prefix(1);
    while (!zone.empty() && zone.front() >= '0' && zone.front() <= '9') zone.remove_prefix(1);
  }
  std::int64_t offset = 0;
  if (zone == "Z" || zone == "z") {
    offset = 0;
  } else if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && zone[3] == ':') {
    const auto hh = zeltra_int_strict(zone.substr(1, 2));
    const auto mm = zeltra_int_strict(zone.substr(4, 2));
    if (!hh || !mm || zone[1] == '+' || zone[4] == '+' || *hh > 23 || *mm > 59) return {};
    // "+05:30" gives 5 * 3600 + 30 * 60 = 19800, and "-05:30" gives -19800.
    offset = (*hh * 3600 + *mm * 60) * (zone[0] == '-' ? -1 : 1);
  } else {
    return {};
  }
  return format_local_datetime(*wall - offset);
}

// The remembered customer is settled first, and without one nothing else is filled in.
// zeltra_prepare treats a failure here as a cue to fill the form itself, so a change to the
// default fields belongs in both places.
Result<ZeltraForm> zeltra_form_from_ticket(store::Connection& conn, std::int64_t connector_id,
                                           const ZeltraConfig& config, const TaskSource& source) {
  const TicketClient client = TV_TRY(ticket_client_info(conn, source.ticket_id));
  const auto customer = TV_TRY(connector_map_lookup(conn, connector_id, client));
  if (!customer)
    return AppError::msg(
        "klient Zeltra dla tej firmy nie jest jeszcze ustalony: wyślij pierwsze zgłoszenie z okna wysyłki w Torvelle");
  const auto [first, latest] = TV_TRY(ticket_client_dates(conn, source.ticket_id));
  ZeltraForm f;
  f.customer_id = *customer;
  f.contact_id = TV_TRY(connector_map_contact(conn, connector_id, client.client_id, *customer));
  f.source = config.default_source;
  f.task_type = config.default_type;
  f.subject = source.subject;
  f.due = zeltra_due_local(source.due_text);
  f.urgent = source.priority == 1 || source.priority == 2;
  // A latest client message of nothing but white space counts as missing, and the ticket's own
  // text is used.
  f.body = unicode::trim(latest).empty() ? source.text : latest;
  f.entered_at = first ? format_local_datetime(*first) : std::string();
  return f;
}

}  // namespace torvelle::connectors

namespace torvelle::connectors {

namespace {

// Indexed by the score from zeltra_customer_suggest, so the order must follow the scores 1 to 4.
// Entry 0 only fills the place of "no match", which returns before the lookup.
const char* const kReasons[] = {"", "podobna nazwa", "podobna nazwa", "nazwa jak domena poczty", "ta sama nazwa firmy"};

// Pairs in an array, not an object, keep the choices in the order given.
Json code_pairs(std::initializer_list<std::pair<const char*, const char*>> list) {
  Json out = Json::array();
  for (const auto& [code, label] : list) out.push_back(Json::array({code, label}));
  return out;
}

// Names, labels and mail addresses all pass through the same normalising here, so their words can
// be compared directly. min_bytes counts bytes, not letters.
std::vector<std::string> contact_words(std::string_view text, std::size_t min_bytes) {
  std::vector<std::string> out;
  const std::string normal = match_text_normalize(text);
  for (auto w : unicode::white_space_words(normal))
    if (w.size() >= min_bytes) out.emplace_back(w);
  return out;
}

}  // namespace

// Gives each customer the score of the strongest rule it meets and returns the best one only if no
// other customer shares that score. Two customers at 2 give no proposal, but a third at 4 wins
// over both. A tie is left to the user, because a wrong customer would be worse than an empty
// field.
std::optional<std::pair<std::int64_t, std::string>> zeltra_customer_suggest(const std::vector<ZeltraCustomer>& customers,
                                                                            std::string_view name,
                                                                            const std::vector<std::string>& domains) {
  const std::string k = company_name_key(name);
  std::vector<std::string> dkeys;
  for (const auto& d : domains) {
    // Only the part before the first dot counts: "acme.com.pl" is keyed as "acme". A domain
    // without a dot is used whole.
    std::string key = company_name_key(std::string_view(d).substr(0, d.find('.')));
    if (key.size() >= 3) dkeys.push_back(std::move(key));
  }
  int best = 0;
  int best_count = 0;
  std::int64_t best_id = 0;
  for (const auto& c : customers) {
    const std::string ck = company_name_key(c.name);
    // Very short keys would match too much. This also keeps an empty customer key from equalling
    // an empty company key.
    if (ck.size() < 3) continue;
    int score = 0;
    // Strongest rule first, as the chain stops at the first hit. With the company key "alfatech",
    // a customer key "alfatech" scores 4 and "alfa" scores 2. The minimum of 4 bytes on k matters
    // because every string starts with an empty one, so a nameless client would otherwise match
    // every customer.
    if (ck == k) score = 4;
    else if (std::find(dkeys.begin(), dkeys.end(), ck) != dkeys.end()) score = 3;
    else if (k.size() >= 4 && (k.starts_with(ck) || ck.starts_with(k))) score = 2;
    else if (std::any_of(dkeys.begin(), dkeys.end(), [&](const std::string& d) {
               // The contained key must have at least 5 bytes: "novat" inside "novatech" counts,
               // while "nova" inside "innovation" does not.
               return (ck.size() >= 5 && d.find(ck) != std::string::npos) ||
                      (d.size() >= 5 && ck.find(d) != std::string::npos);
             }))
      score = 1;
    if (score == 0) continue;
    // A higher score starts the count again, so ties at lower scores no longer matter.
    if (score > best) {
      best = score;
      best_count = 1;
      best_id = c.id;
    } else if (score == best) {
      ++best_count;
    }
  }
  if (best == 0 || best_count != 1) return std::nullopt;
  return std::pair<std::int64_t, std::string>{best_id, kReasons[best]};
}

// Walks only the direct children of the root and skips text, comments and other elements. Items
// whose value is no number of at least 1 are left out; a missing label gives an empty one.
Result<std::vector<ZeltraContact>> zeltra_contacts_read(std::string_view reply) {
  pugi::xml_document doc;
  if (!zeltra_xml_load(reply, doc)) return zeltra_not_xml_error();
  std::vector<ZeltraContact> out;
  for (auto el = doc.document_element().first_child(); el; el = el.next_sibling()) {
    if (el.type() != pugi::node_element || xml_local_name(el) != "item") continue;
    const auto id = zeltra_int_strict(unicode::trim(el.attribute("value").value()));
    if (!id || *id < 1) continue;
    out.push_back({*id, collapse_blanks(el.attribute("label").value())});
  }
  return out;
}

// Tries the name first and the address second, and each step needs exactly one hit. Several hits
// by name do not end the search: the address may still single out one contact.
std::optional<std::int64_t> zeltra_contact_suggest(const std::vector<ZeltraContact>& contacts,
                                                   std::string_view client_name, std::string_view client_email) {
  const auto name_words = contact_words(client_name, 2);
  // A single word, such as a first name alone, is too weak to pick a contact. With two or more,
  // each must occur in the label, in whatever order.
  if (name_words.size() >= 2) {
    std::vector<std::int64_t> hits;
    for (const auto& c : contacts) {
      const auto label = contact_words(c.label, 2);
      if (std::all_of(name_words.begin(), name_words.end(), [&](const std::string& w) {
            return std::find(label.begin(), label.end(), w) != label.end();
          }))
        hits.push_back(c.id);
    }
    if (hits.size() == 1) return hits.front();
  }
  // Without an "@", find gives npos and the whole text is taken. Separators become blanks so that
  // the parts split into words.
  std::string local(client_email.substr(0, client_email.find('@')));
  for (char& ch : local)
    if (ch == '-' || ch == '.' || ch == '_') ch = ' ';
  // The minimum of 4 bytes drops initials and short parts: of "it.serwis" only "serwis" is
  // compared.
  const auto mail_words = contact_words(local, 4);
  std::vector<std::int64_t> hits;
  for (const auto& c : contacts) {
    const auto label = contact_words(c.label, 2);
    if (!label.empty() && std::find(mail_words.begin(), mail_words.end(), label.front()) != mail_words.end())
      hits.push_back(c.id);
  }
  if (hits.size() == 1) return hits.front();
  return std::nullopt;
}

Result<Json> zeltra_prepare(store::Store& store, std::int64_t ticket_id, std::int64_t connector_id) {
  const ZeltraLoaded z = TV_TRY(zeltra_connector_load(store, connector_id));
  Json value;
  // Text that is not JSON becomes null, so bad syntax and bad content both go through the one
  // check of zeltra_config_from_json.
  try {
    value = Json::parse(z.row.config);
  } catch (...) {
    value = Json(nullptr);
  }
  auto config = zeltra_config_from_json(value);
  if (!config.ok()) return AppError::msg("Konfiguracja łącznika jest nieprawidłowa: " + config.error().text());
  const std::int64_t employee = TV_TRY(zeltra_employee_id(z.client));
  const std::string reply = TV_TRY(zeltra_customers_get(z.client, employee));
  const auto customers = TV_TRY(zeltra_customers_map(reply));

  auto g = TV_TRY(store::store_lock(store));
  const TaskSource source = TV_TRY(ticket_task_source_load(g.conn(), ticket_id));
  const TicketClient client = TV_TRY(ticket_client_info(g.conn(), ticket_id));
  const auto remembered = TV_TRY(connector_map_lookup(g.conn(), connector_id, client));
  std::optional<std::pair<std::int64_t, std::string>> proposal;
  // A remembered customer counts only while it is still in the fetched list; otherwise the
  // proposal falls back to the name and domains.
  if (remembered && std::any_of(customers.begin(), customers.end(),
                                [&](const ZeltraCustomer& c) { return c.id == *remembered; }))
    proposal = std::pair<std::int64_t, std::string>{*remembered, "zapamiętany wybór"};
  else
    proposal = zeltra_customer_suggest(customers, client.company_name.empty() ? client.client_name : client.company_name,
                                       client.domains);
  ZeltraForm form;
  // Any failure leads to the fallback, not just a missing customer, so a ticket of a new client
  // still gets a filled form, without a contact.
  if (auto remembered_form = zeltra_form_from_ticket(g.conn(), connector_id, *config, source); remembered_form.ok()) {
    form = std::move(*remembered_form);
  } else {
    const auto [first, latest] = TV_TRY(ticket_client_dates(g.conn(), ticket_id));
    form.source = config->default_source;
    form.task_type = config->default_type;
    form.subject = source.subject;
    form.due = zeltra_due_local(source.due_text);
    form.urgent = source.priority == 1 || source.priority == 2;
    form.body = unicode::trim(latest).empty() ? source.text : latest;
    form.entered_at = first ? format_local_datetime(*first) : std::string();
  }
  // The rest works on local copies, so the lock is given back before the JSON is built.
  g.unlock();
  // The form must agree with the proposal sent beside it, so this replaces the remembered number;
  // 0 stands for no customer chosen.
  form.customer_id = proposal ? proposal->first : 0;

  Json out = Json::object();
  Json list = Json::array();
  for (const auto& c : customers) {
    Json e = Json::object();
    e["id"] = c.id;
    e["name"] = c.name;
    e["phone"] = c.phone;
    e["openTasks"] = c.open_tasks;
    list.push_back(std::move(e));
  }
  out["customers"] = std::move(list);
  out["customerId"] = proposal ? Json(proposal->first) : Json(nullptr);
  out["customerReason"] = proposal ? proposal->second : std::string();
  out["companyName"] = client.company_name;
  out["clientName"] = client.client_name;
  out["clientEmail"] = client.client_email;
  out["form"] = zeltra_form_to_json(form);
  out["sources"] = code_pairs({{"EMA", "E-mail"}, {"TEL", "Telefon"}, {"SPO", "Spotkanie"}});
  out["types"] = code_pairs({{"SER", "Serwis"}, {"ULE", "Ulepszenie"}, {"BLA", "Błąd"}});
  return out;
}

// The contact list is fetched for the customer passed in, which need not be the one zeltra_prepare
// proposed.
Result<Json> zeltra_contacts(store::Store& store, std::int64_t ticket_id, std::int64_t connector_id,
                             std::int64_t customer_id) {
  const ZeltraLoaded z = TV_TRY(zeltra_connector_load(store, connector_id));
  const std::string reply =
      TV_TRY(zeltra_call(z.client, "GET", "php/customer_contacts_data.php?id_bkth=" + std::to_string(customer_id),
                         "Pobranie kontaktów klienta z Zeltra"));
  const auto contacts = TV_TRY(zeltra_contacts_read(reply));
  std::optional<std::int64_t> chosen;
  std::string reason;
  {
    auto g = TV_TRY(store::store_lock(store));
    const TicketClient client = TV_TRY(ticket_client_info(g.conn(), ticket_id));
    const auto remembered = TV_TRY(connector_map_contact(g.conn(), connector_id, client.client_id, customer_id));
    // A remembered contact that has left the list is passed over, and the name and address are
    // tried instead.
    if (remembered && std::any_of(contacts.begin(), contacts.end(),
                                  [&](const ZeltraContact& c) { return c.id == *remembered; })) {
      chosen = remembered;
      reason = "zapamiętany wybór";
    } else if (auto s = zeltra_contact_suggest(contacts, client.client_name, client.client_email)) {
      chosen = s;
      reason = "imię i nazwisko nadawcy";
    }
  }
  Json list = Json::array();
  for (const auto& c : contacts) {
    Json e = Json::object();
    e["id"] = c.id;
    e["label"] = c.label;
    list.push_back(std::move(e));
  }
  Json out = Json::object();
  out["contacts"] = std::move(list);
  out["contactId"] = chosen ? Json(*chosen) : Json(nullptr);
  out["contactReason"] = reason;
  return out;
}

namespace {

// Each write stands alone; the first failure ends the remembering and nothing of it reaches the
// user, since the task and its link exist by now.
Status remember_choices(store::Store& store, std::int64_t ticket_id, std::int64_t connector_id, const ZeltraForm& form) {
  auto g = TV_TRY(store::store_lock(store));
  const TicketClient client = TV_TRY(ticket_client_info(g.conn(), ticket_id));
  const std::string customer = std::to_string(form.customer_id);
  // The company takes precedence, so one choice serves all its people; a row for the person is
  // written only when the client has no company.
  if (client.company_id) TV_TRY(connector_map_put(g.conn(), connector_id, "company", *client.company_id, customer, ""));
  else if (client.client_id) TV_TRY(connector_map_put(g.conn(), connector_id, "person", *client.client_id, customer, ""));
  if (client.client_id) {
    // Sending without a contact is a choice too: the old row is deleted so that the earlier
    // contact is not proposed again.
    if (form.contact_id)
      TV_TRY(connector_map_put(g.conn(), connector_id, "contact", *client.client_id, std::to_string(*form.contact_id),
                               customer));
    else
      TV_TRY(store::execute(g.conn(), "DELETE FROM connector_maps WHERE connector_id = ?1 AND kind = ?2 AND local_id = ?3",
                            connector_id, "contact", *client.client_id));
  }
  // The task number is known only from the link, so this must run after create_external_task has
  // succeeded.
  const TicketLink link = TV_TRY(ticket_link_get(g.conn(), ticket_id, connector_id));
  TV_TRY(connector_map_put(g.conn(), connector_id, "task", ticket_id, link.external_id, customer));
  return {};
}

}  // namespace

// Validation comes first, so a bad form fails before a task is created. Once the link exists the
// send counts as done, and a failure to remember the choices does not change the answer.
Result<Json> ticket_send_to_zeltra(App& app, store::Store& store, std::int64_t ticket_id, std::int64_t connector_id,
                                   ZeltraForm form) {
  TV_TRY(zeltra_form_validate(form));
  auto link = create_external_task(store, ticket_id, connector_id, "user", zeltra_form_to_json(form));
  if (link.ok()) (void)remember_choices(store, ticket_id, connector_id, form);
  // Sent before the result is checked, so a failed attempt is announced as well.
  emit_mail_changed(app);
  if (!link.ok()) return std::move(link).error();
  return ticket_link_json(*link);
}

}  // namespace torvelle::connectors
