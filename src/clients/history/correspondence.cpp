/*
 * Turns a client target into one SQL query and reads the newest messages exchanged with it.
 * resolve reduces the target to addresses, domains, contact ids and a company id;
 * build_company_view makes conditions from these, joins them with OR, and narrows the result by
 * account, dates and query. Beside the conditions it gathers candidate lists, so that the
 * recipient test, an SQL function registered on the connection, need not run on the whole table.
 * Repeated message ids are skipped while reading, and each row gets a direction.
 */
#include "clients/history/correspondence.h"

#include <sqlite3.h>

#include <nlohmann/json.hpp>
#include <set>
#include <unordered_set>

#include "clients/clients.h"
#include "mail/sender_lookups.h"
#include "clients/companies.h"
#include "lib/unicode.h"
#include "search/backfill_mark.h"
#include "search/search_text.h"
#include "store/derived_schema.h"

namespace torvelle::clients {

namespace {

AppError plain(std::string text) { return AppError::msg(std::move(text)); }

std::string_view domain_without_at(std::string_view s) {
  while (!s.empty() && s.front() == '@') s.remove_prefix(1);
  return s;
}

// A parameter of the statements being built: an integer or a text.
using Param = std::variant<std::int64_t, std::string>;

// A numbered placeholder ties a value to its position in `params`, not to its place in the text,
// so fragments can be joined in any order and one parameter can serve several of them, as the
// address list does.
struct Sql {
  std::vector<Param> params;
  // Adds a parameter and gives its placeholder, "?N".
  std::string add(Param p) {
    params.push_back(std::move(p));
    std::string placeholder = "?";
    placeholder += std::to_string(params.size());
    return placeholder;
  }
  void bind(store::Statement& st) const {
    for (std::size_t i = 0; i < params.size(); ++i) {
      std::visit([&](const auto& v) { st.bind(static_cast<int>(i + 1), v); }, params[i]);
    }
  }
};

// Whether the recipients text (every address between commas, as recipient_list_sql builds it)
// holds one of the addresses whole (",address,") or an address of one of the domains ("@domain,"),
// the two lists given as JSON arrays. The same test as one LIKE pattern per address, computed once
// per message instead of once per address: a company with hundreds of contacts over hundreds of
// thousands of messages is otherwise dominated by rebuilding that text.
struct Needles {
  std::unordered_set<std::string> whole;   // addresses without a comma: a token equal to one
  std::vector<std::string> spanning;       // the others, found as ",address," anywhere
  bool domains = false;
  std::unordered_set<std::string> domain_set;
  std::vector<std::string> domain_spanning;
};

// Parses the JSON list once and leaves it with the statement as auxiliary data, which SQLite can
// keep between rows because the argument is a bound parameter. From then on SQLite owns the object
// and frees it through the deleter.
Needles* needles_of(sqlite3_context* ctx, int arg, sqlite3_value* v, bool domains) {
  if (auto* n = static_cast<Needles*>(sqlite3_get_auxdata(ctx, arg))) return n;
  auto* n = new Needles();
  n->domains = domains;
  const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(v));
  // Parsing must not throw here, as an exception may not pass through SQLite's C frames. A text
  // that does not parse is no array and leaves the lists empty.
  Json list = Json::parse(text ? text : "[]", nullptr, false);
  if (list.is_array()) {
    for (const auto& e : list) {
      if (!e.is_string()) continue;
      const std::string s = e.get<std::string>();
      // An entry with a comma can never equal one token, so it is looked for in the whole text in
      // its delimited form: the domain "a,b.example" as "@a,b.example,".
      if (s.find(',') == std::string::npos) {
        (domains ? n->domain_set : n->whole).insert(s);
      } else {
        (domains ? n->domain_spanning : n->spanning).push_back(domains ? "@" + s + "," : "," + s + ",");
      }
    }
  }
  sqlite3_set_auxdata(ctx, arg, n, [](void* p) { delete static_cast<Needles*>(p); });
  // SQLite may discard the data, and run the deleter, already inside the set call when memory is
  // short. Reading the pointer back then gives null, where `n` would point to a freed object.
  return static_cast<Needles*>(sqlite3_get_auxdata(ctx, arg));
}

void recipients_match(sqlite3_context* ctx, int, sqlite3_value** v) {
  // The text is asked for before the byte count, since the conversion to text can change the
  // length. A NULL list becomes an empty view and matches nothing.
  const auto* raw = reinterpret_cast<const char*>(sqlite3_value_text(v[0]));
  const std::string_view rl = raw ? std::string_view(raw, static_cast<std::size_t>(sqlite3_value_bytes(v[0]))) : "";
  Needles* emails = needles_of(ctx, 1, v[1], false);
  Needles* domains = needles_of(ctx, 2, v[2], true);
  if (!emails || !domains) {
    sqlite3_result_error_nomem(ctx);
    return;
  }
  bool hit = false;
  for (const auto& n : emails->spanning) hit = hit || rl.find(n) != std::string_view::npos;
  for (const auto& n : domains->domain_spanning) hit = hit || rl.find(n) != std::string_view::npos;
  // Tokens between commas: the text starts and ends with one, so every address is a token.
  for (std::size_t start = 0; !hit && start < rl.size();) {
    std::size_t end = rl.find(',', start);
    if (end == std::string_view::npos) break;  // the part after the last comma ends no token
    const std::string_view token = rl.substr(start, end - start);
    if (!token.empty()) {
      if (!emails->whole.empty() && emails->whole.count(std::string(token))) hit = true;
      for (std::size_t at = token.find('@'); !hit && at != std::string_view::npos; at = token.find('@', at + 1)) {
        if (domains->domain_set.count(std::string(token.substr(at + 1)))) hit = true;
      }
    }
    start = end + 1;
  }
  sqlite3_result_int(ctx, hit ? 1 : 0);
}

// Must run on a connection before a statement that names the function is prepared there, or the
// prepare fails.
Status recipients_match_register(store::Connection& conn) {
  return store::function_register_once(conn, "torvelle_recipients_match", 3, SQLITE_UTF8 | SQLITE_DETERMINISTIC,
                                       recipients_match);
}

// Which lists are filled decides what build_company_view matches by. A contact brings its address
// and its tickets but no company_id, so other mail of its company stays out.
Result<ResolvedClient> resolve(store::Connection& conn, const ClientTarget& target) {
  ResolvedClient c;
  if (const auto* co = std::get_if<CompanyTarget>(&target)) {
    using Row = std::tuple<std::string, std::string>;
    auto row = TV_TRY(store::query_optional<Row>(conn, "SELECT name, domains FROM companies WHERE id = ?1", co->id));
    if (!row) return plain("no company with id " + std::to_string(co->id));
    c.kind = "company";
    c.id = co->id;
    c.company_id = co->id;
    c.name = std::get<0>(*row);
    for (const auto& entry : mail::company_domains_read(std::get<1>(*row))) {
      auto d = mail::domain_normalize(entry);
      // A free-mail domain kept here would count the mail of unrelated people as the company's;
      // contacts with such addresses still match by their full address, read below.
      if (d && !mail::is_public_mail_domain(*d)) c.domains.push_back(std::move(*d));
    }
    auto st = TV_TRY(conn.prepare("SELECT id, lower(email) FROM clients WHERE company_id = ?1 ORDER BY id"));
    st.bind(1, co->id);
    while (TV_TRY(st.step())) {
      c.contact_ids.push_back(TV_TRY(st.get<std::int64_t>(0)));
      c.emails.push_back(TV_TRY(st.get<std::string>(1)));
    }
    return c;
  }
  if (const auto* ct = std::get_if<ContactTarget>(&target)) {
    using Row = std::tuple<std::string, std::string>;
    auto row = TV_TRY(store::query_optional<Row>(conn, "SELECT lower(email), name FROM clients WHERE id = ?1", ct->id));
    if (!row) return plain("no contact with id " + std::to_string(ct->id));
    c.kind = "contact";
    c.id = ct->id;
    c.name = std::get<1>(*row);
    c.emails.push_back(std::get<0>(*row));
    c.contact_ids.push_back(ct->id);
    return c;
  }
  const std::string& typed = std::get<AddressTarget>(target).text;
  const std::string a = unicode::to_lower(domain_without_at(unicode::trim(typed)));
  if (a.find('@') != std::string::npos) {
    if (a.size() < 3 || a.front() == '@' || a.back() == '@' || unicode::has_white_space(a)) {
      return plain("\"" + typed + "\" is not an e-mail address");
    }
    c.kind = "address";
    c.emails.push_back(a);
    c.name = a;
    // The address need not belong to a contact. If it does, the contact's tickets count too and
    // its name replaces the address unless empty; `kind` stays "address".
    if (auto contact = TV_TRY(contact_by_email(conn, a))) {
      c.id = contact->first;
      c.contact_ids.push_back(contact->first);
      if (!contact->second.empty()) c.name = contact->second;
    }
    return c;
  }
  if (a.find('.') != std::string::npos && !unicode::has_white_space(a)) {
    if (mail::is_public_mail_domain(a)) {
      return plain(a + " is a free-mail domain shared by many unrelated people: pass the person's full e-mail address");
    }
    c.kind = "domain";
    c.domains.push_back(a);
    c.name = a;
    // A registered owner adds its tickets through company_id, but not its other domains or its
    // contacts' addresses.
    if (auto owner = TV_TRY(mail::company_for_address(conn, a))) {
      c.id = owner;
      c.company_id = owner;
      c.name = TV_TRY(company_name_by_id(conn, *owner));
    }
    return c;
  }
  return plain("\"" + typed + "\" is neither an e-mail address nor a domain; use find_client to look the client up by name");
}

}  // namespace

std::string escape_like_raw(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 4);
  for (char ch : text) {
    if (ch == '\\') {
      out += "\\\\";
    } else if (ch == '%' || ch == '_') {
      // Unescaped, "_" would stand for any one character, and the domain "a_b.example" would also
      // match "axb.example". The LIKE that takes the result needs ESCAPE '\'.
      out += '\\';
      out += ch;
    } else {
      out += ch;
    }
  }
  return out;
}

Result<std::optional<std::pair<std::int64_t, std::string>>> contact_by_email(store::Connection& conn,
                                                                             std::string_view address) {
  using Row = std::tuple<std::int64_t, std::string>;
  auto row = TV_TRY(store::query_optional<Row>(conn, "SELECT id, name FROM clients WHERE lower(email) = ?1", address));
  if (!row) return std::optional<std::pair<std::int64_t, std::string>>();
  return std::optional<std::pair<std::int64_t, std::string>>(std::pair(std::get<0>(*row), std::get<1>(*row)));
}

Result<Correspondence> build_company_view(store::Connection& conn, const CorrespondenceArgs& args) {
  if (args.limit < 1 || args.limit > kCorrespondenceLimitMax) return plain("limit must be 1..30");
  if (args.account_id) {
    auto acc = TV_TRY(store::query_optional<std::int64_t>(conn, "SELECT id FROM accounts WHERE id = ?1", *args.account_id));
    if (!acc) return plain("no account with id " + std::to_string(*args.account_id));
  }
  Correspondence out;
  out.args = args;
  out.client = TV_TRY(resolve(conn, args.target));
  const ResolvedClient& client = out.client;

  Sql sql;
  std::vector<std::string> who;
  // The messages that can match at all, read from the address rows and the tickets' index, so the
  // conditions in `who` run on those rows only. An address with a comma or a domain with an "@"
  // can match across tokens, which the rows do not name; then every message is read.
  std::vector<std::string> candidates;
  bool indexed = true;
  const std::string recipients(recipient_list_sql);
  if (!client.emails.empty() || !client.domains.empty()) {
    TV_TRY(recipients_match_register(conn));
    Json emails = Json::array(), domains = Json::array();
    // dump throws on text that is not valid UTF-8, so the strings are made valid first.
    for (const auto& e : client.emails) emails.push_back(unicode::to_valid_utf8(e));
    for (const auto& d : client.domains) domains.push_back(unicode::to_valid_utf8(d));
    const std::string e = sql.add(emails.dump());
    const std::string d = sql.add(domains.dump());
    if (!client.emails.empty()) who.push_back("lower(m.from_addr) IN (SELECT value FROM json_each(" + e + "))");
    for (const auto& dom : client.domains) {
      who.push_back("lower(m.from_addr) LIKE " + sql.add("%@" + escape_like_raw(dom)) + " ESCAPE '\\'");
    }
    who.push_back("torvelle_recipients_match(" + recipients + ", " + e + ", " + d + ")");
    for (const auto& a : client.emails) indexed = indexed && a.find(',') == std::string::npos;
    for (const auto& dom : client.domains) {
      indexed = indexed && dom.find(',') == std::string::npos && dom.find('@') == std::string::npos;
    }
    if (!client.emails.empty()) {
      candidates.push_back("SELECT a.message_id FROM json_each(" + e + ") j JOIN message_addresses a ON " +
                           store::address_rows_match("j.value"));
    }
    if (!client.domains.empty()) {
      candidates.push_back("SELECT message_id FROM message_addresses WHERE dom IN (SELECT value FROM json_each(" + d +
                           "))");
    }
  }
  if (client.company_id) {
    const std::string tickets = "(SELECT id FROM tickets WHERE company_id = " + sql.add(*client.company_id) + ")";
    who.push_back("m.ticket_id IN " + tickets);
    candidates.push_back("SELECT id FROM messages WHERE ticket_id IN " + tickets);
  }
  if (!client.contact_ids.empty()) {
    // Integers read from the database, the only values written into the text.
    std::string ids;
    for (const auto id : client.contact_ids) {
      if (!ids.empty()) ids += ", ";
      ids += std::to_string(id);
    }
    const std::string tickets = "(SELECT id FROM tickets WHERE client_id IN (" + ids + "))";
    who.push_back("m.ticket_id IN " + tickets);
    candidates.push_back("SELECT id FROM messages WHERE ticket_id IN " + tickets);
  }
  std::string joined_who;
  for (const auto& w : who) {
    if (!joined_who.empty()) joined_who += " OR ";
    joined_who += w;
  }
  // A client with nothing to match by (a company without contacts, domains or tickets) matches nothing.
  if (joined_who.empty()) joined_who = "0";

  // A folder without a role may have NULL there, and NULL NOT IN (...) is not true, so without the
  // coalesce its mail would drop out.
  std::string where = "coalesce(f.role, '') NOT IN ('trash', 'junk') AND (" + joined_who + ")";
  // These lists narrow the search and never decide a match. Each condition in `who` needs a list
  // that covers its matches, or the AND drops them; a new condition must bring its own list or set
  // `indexed` to false.
  if (indexed && !candidates.empty()) {
    std::string any;
    for (const auto& c : candidates) {
      if (!any.empty()) any += " UNION ";
      any += c;
    }
    where += " AND m.id IN (" + any + ")";
  }
  if (args.account_id) where += " AND f.account_id = " + sql.add(*args.account_id);
  if (args.date_from) where += " AND m.date >= " + sql.add(*args.date_from);
  // The range is half-open: from 100 to 200 takes a message dated 100 and leaves out one dated
  // 200, so adjoining ranges share no message.
  if (args.date_to) where += " AND m.date < " + sql.add(*args.date_to);
  if (args.query) {
    const auto terms = search::parse_search_query(*args.query, true);
    const auto match = search::quote_fts_terms(terms);
    if (terms.empty() || !match) return plain("query has no words to search for");
    std::string text = "m.id IN (SELECT rowid FROM mail_index WHERE mail_index MATCH " + sql.add(*match) + ")";
    // A positive result adds a plain search: each term must occur in the subject or in body_text.
    // The index branch stays, joined by OR, and the caller learns of it through index_incomplete.
    if (TV_TRY(search::index_coverage_check(conn)) > 0) {
      std::string like;
      for (const auto& term : terms) {
        std::string bare;
        for (char ch : term.text)
          if (ch != '"') bare += ch;
        const std::string p = sql.add(search::escape_like(bare));
        if (!like.empty()) like += " AND ";
        like += "(m.subject LIKE " + p + " ESCAPE '\\' OR m.body_text LIKE " + p + " ESCAPE '\\')";
      }
      text = "(" + text + " OR (" + like + "))";
      out.index_incomplete = true;
    }
    where += " AND " + text;
  }

  const std::string from = "messages m JOIN folders f ON f.id = m.folder_id JOIN accounts a ON a.id = f.account_id";
  // The matching messages are found once, for the number and for the newest rows: a query's words
  // are looked up in the full-text index as one list, which costs the same for any client.
  Sql rows = sql;
  // Copies of a message share a message_id and are skipped below, so three rows are allowed per
  // wanted message: a limit of 12 reads up to 36, enough for twelve messages stored three times
  // each.
  const std::string limit = rows.add(static_cast<std::int64_t>(args.limit) * 3);
  // The inner count runs over the full set of hits, untouched by LIMIT, and counts copies once; a
  // NULL message_id falls back on the row's id. MATERIALIZED has the hits computed once for both
  // uses.
  auto st = TV_TRY(conn.prepare(
      "WITH hits AS MATERIALIZED (SELECT m.id, m.ticket_id, m.date, f.account_id, f.name AS folder, m.from_name, "
      "m.from_addr, m.subject, m.has_body, m.message_id, (m.outgoing = 1 OR coalesce(f.role, '') = 'sent' OR "
      "lower(m.from_addr) = lower(a.email)) AS ours FROM " +
      from + " WHERE " + where +
      ") SELECT id, ticket_id, date, account_id, folder, from_name, from_addr, subject, has_body, message_id, ours, "
      "(SELECT count(DISTINCT coalesce(message_id, id)) FROM hits) FROM hits ORDER BY date DESC, id DESC LIMIT " +
      limit));
  rows.bind(st);
  std::set<std::string> seen;
  const std::set<std::string> emails(client.emails.begin(), client.emails.end());
  const std::set<std::string> domains(client.domains.begin(), client.domains.end());
  bool first = true;
  while (out.messages.size() < args.limit && TV_TRY(st.step())) {
    if (first) out.total = TV_TRY(st.get<std::int64_t>(11));
    first = false;
    auto message_id = TV_TRY(st.get<std::optional<std::string>>(9));
    // The sort order makes the first copy seen the newest, and its folder and account are the ones
    // shown. Rows without a message_id cannot be recognised as copies and are kept.
    if (message_id && !message_id->empty() && !seen.insert(*message_id).second) continue;
    CorrespondenceRow r;
    r.id = TV_TRY(st.get<std::int64_t>(0));
    r.ticket_id = TV_TRY(st.get<std::optional<std::int64_t>>(1));
    r.date = TV_TRY(st.get<std::int64_t>(2));
    r.account_id = TV_TRY(st.get<std::int64_t>(3));
    r.folder = TV_TRY(st.get<std::string>(4));
    r.from_name = TV_TRY(st.get<std::string>(5));
    r.from_addr = TV_TRY(st.get<std::string>(6));
    r.subject = TV_TRY(st.get<std::string>(7));
    r.has_body = TV_TRY(st.get<bool>(8));
    // Our own side is tested first, so mail from the account's own address is "from_us" even if
    // that address also lies in the client's domain.
    if (TV_TRY(st.get<bool>(10))) {
      r.direction = "from_us";
    } else {
      const std::string sender = unicode::to_lower(r.from_addr);
      const std::size_t at = sender.rfind('@');
      const bool client_side = emails.count(sender) > 0 ||
                               (at != std::string::npos && domains.count(sender.substr(at + 1)) > 0);
      r.direction = client_side ? "from_client" : "other";
    }
    out.messages.push_back(std::move(r));
  }
  // The loop can stop at the limit with rows unread; the reset ends the statement's read in that
  // case.
  st.reset();
  return out;
}

}  // namespace torvelle::clients
