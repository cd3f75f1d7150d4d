/*
 * Runs the company and contact tools: each reads its JSON arguments, takes the Store lock, calls
 * the clients code and answers with JSON. Errors become tool error texts on the way out. Write
 * tools turn the snake_case arguments into a camelCase patch and, after the change, load the
 * record again, so that the answer shows what is stored. Client history differs from the others:
 * it holds the lock only while reading its arguments and then runs with the store itself.
 */
#include "mcp/tools/clients_tools.h"

#include <nlohmann/json.hpp>

#include "agent_tools/tool_args.h"
#include "agent_tools/tool_json.h"
#include "clients/clients.h"
#include "mail/sender_lookups.h"
#include "clients/companies.h"
#include "clients/company_detail.h"
#include "clients/company_view/company_tool.h"
#include "clients/contacts.h"
#include "clients/history/client_history.h"
#include "clients/history/find_client.h"
#include "clients/patches.h"
#include "lib/json.h"
#include "lib/unicode.h"
#include "mcp/tools/dispatch.h"
#include "mcp/tools/mail_tools.h"
#include "store/sqlite.h"
#include "store/store.h"
#include "sync/block_on_sync.h"

namespace torvelle::mcp::tools {

// The agent-tool kit (argument readers, errors, JSON forms) is the tools' own vocabulary.
using namespace agent_tools;

namespace {

bool has_white_space(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    // next_char moves pos past one decoded character, which drives the loop and lets white space
    // outside ASCII be found as well.
    if (unicode::is_white_space(unicode::next_char(text, pos))) return true;
  }
  return false;
}

Result<clients::CompanyPatch> company_patch_read(const Json& object) {
  auto patch = clients::company_patch_from_json(object);
  // Patch errors get the "arguments: " prefix, which tells the agent that its input was refused
  // rather than that the change failed.
  if (!patch.ok()) return patch_args_error(patch.error());
  return std::move(patch).value();
}

Result<clients::ContactPatch> contact_patch_read(const Json& object) {
  auto patch = clients::contact_patch_from_json(object);
  if (!patch.ok()) return patch_args_error(patch.error());
  return std::move(patch).value();
}

Result<Json> contact_answer(store::Connection& conn, std::int64_t id, Json answer) {
  // Loaded after the caller's write, so the answer carries the contact as it now stands. The
  // caller's own members, such as "updated", are kept beside it.
  auto contact = clients::contact_load_by_id(conn, id);
  if (!contact.ok()) return tool_error_display(contact.error());
  answer["contact"] = contact_tool_json(*contact);
  return answer;
}

Result<Json> company_summary(store::Connection& conn, std::int64_t id) {
  auto summary = clients::companies_list_json(conn, id);
  if (!summary.ok()) return tool_error_display(summary.error());
  return std::move(summary).value();
}

// company_id of the contact tools: absent, null (detach) or an integer id.
struct CompanyChoice {
  // Tells an absent company_id (leave the company alone) from null (detach). In both cases id is
  // empty, so code that changes the company must test this flag and not id.
  bool given = false;
  std::optional<std::int64_t> id;
};
Result<CompanyChoice> company_choice_read(const Json& args) {
  const Json* raw = tool_arg_lookup(args, "company_id");
  if (raw == nullptr) return CompanyChoice{};
  // Null is caught before the integer reader, because here it is a real choice and must come back
  // with given set.
  if (raw->is_null()) return CompanyChoice{true, std::nullopt};
  auto id = tool_arg_int(args, "company_id");
  if (!id.ok()) return tool_error_text("company_id must be an integer or null");
  return CompanyChoice{true, *id};
}

}  // namespace

Json contact_tool_json(const clients::Contact& contact) { return clients::contact_json_value(contact); }

// Turns snake_case argument names into the camelCase keys a patch expects: "first_name" becomes
// "firstName". An underscore is dropped and the next character is raised if it is a lower-case
// ASCII letter, so "line_2" becomes "line2". The values pass through unchanged. The skipped key,
// usually the record's id, is left out, and an empty one skips nothing. Arguments that are not an
// object give an empty patch.
Json tool_args_to_patch(const Json& args, std::string_view skipped) {
  Json out = Json::object();
  if (!args.is_object()) return out;
  for (const auto& [key, value] : args.items()) {
    if (!skipped.empty() && key == skipped) continue;
    std::string camel;
    camel.reserve(key.size());
    bool upper = false;
    for (char c : key) {
      if (c == '_') {
        upper = true;
        continue;
      }
      camel += (upper && c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
      upper = false;
    }
    out[camel] = value;
  }
  return out;
}

AppError patch_args_error(const AppError& error) { return AppError::msg("arguments: " + error_display(error)); }

// Looks for a company that a new one would duplicate, by name first and by domain second, and
// returns only the first hit. Names are compared trimmed and in lower case, so " Nord" matches
// "NORD"; with several matches the lowest id wins because the rows are ordered by id. An empty
// optional means that no conflict was found.
Result<std::optional<CompanyConflict>> company_conflict_find(store::Connection& conn, std::string_view name,
                                                             const std::vector<std::string>& domains) {
  const std::string wanted = unicode::to_lower(unicode::trim(name));
  using Row = std::tuple<std::int64_t, std::string>;
  const auto companies = TV_TRY(store::query_all<Row>(conn, "SELECT id, name FROM companies ORDER BY id"));
  for (const auto& [id, stored] : companies) {
    if (unicode::to_lower(unicode::trim(stored)) == wanted) return std::optional<CompanyConflict>(CompanyConflict{id, stored, "the same name"});
  }
  for (const auto& domain : clients::company_domains_parse(domains)) {
    const auto owner = TV_TRY(mail::company_for_address(conn, domain));
    if (!owner) continue;
    // Stays empty if the owner is not among the companies read above; the conflict is reported all
    // the same.
    std::string owner_name;
    for (const auto& [id, stored] : companies) {
      if (id == *owner) owner_name = stored;
    }
    return std::optional<CompanyConflict>(CompanyConflict{*owner, owner_name, "the domain " + domain});
  }
  return std::optional<CompanyConflict>{};
}

// ---- reading ------------------------------------------------------------------------------

Result<clients::CorrespondenceArgs> client_history_args_read(store::Connection& conn, const Json& args) {
  clients::CorrespondenceArgs out;
  // Each target given overwrites the one before, so the count is what guarantees a single choice:
  // with both company_id and contact_id it reaches 2 and the call is refused.
  int keys = 0;
  const auto company = TV_TRY(tool_arg_int(args, "company_id"));
  if (company) {
    out.target = clients::CompanyTarget{*company};
    ++keys;
  }
  const auto contact = TV_TRY(tool_arg_int(args, "contact_id"));
  if (contact) {
    out.target = clients::ContactTarget{*contact};
    ++keys;
  }
  const auto address = TV_TRY(tool_arg_str(args, "address", 320));
  // A blank address counts as not given. company_id 4 with an address of only spaces is still one
  // key and is accepted.
  if (address && !unicode::trim(*address).empty()) {
    out.target = clients::AddressTarget{*address};
    ++keys;
  }
  if (keys != 1) return tool_error_text("pass exactly one of company_id, contact_id or address (find_client looks them up)");

  const bool all = TV_TRY(tool_arg_flag(args, "all_accounts"));
  const auto account = TV_TRY(tool_arg_int(args, "account_id"));
  if (account && all) return tool_error_text("pass either account_id or all_accounts = true, not both");
  if (account) {
    out.account_id = *account;
  } else if (!all) {
    // With neither account_id nor all_accounts, the account is implied only when there is exactly
    // one. With none or several the agent has to choose, so the search never picks an account
    // silently. When all_accounts is true, account_id stays unset.
    auto ids = store::query_all<std::int64_t>(conn, "SELECT id FROM accounts ORDER BY id");
    if (!ids.ok()) return tool_db_error(ids.error());
    if (ids->size() != 1) {
      return tool_error_text("choose the accounts: account_id (the current account) or all_accounts = true");
    }
    out.account_id = ids->front();
  }

  if (auto query = TV_TRY(tool_arg_str(args, "query", 200))) {
    std::string trimmed(unicode::trim(*query));
    // A query of only white space is treated like a missing one and leaves the filter unset.
    if (!trimmed.empty()) out.query = std::move(trimmed);
  }
  out.date_from = TV_TRY(tool_arg_time(args, "date_from"));
  out.date_to = TV_TRY(tool_arg_time(args, "date_to"));
  const std::int64_t limit = TV_TRY(tool_arg_int(args, "limit")).value_or(12);
  // Out of range becomes 0, which the search refuses with its own range text.
  out.limit = (limit >= 1 && limit <= clients::kCorrespondenceLimitMax) ? static_cast<std::uint32_t>(limit) : 0U;
  // Equal times are refused as well. The test applies only when both ends are given, so a range
  // open on one side is allowed.
  if (out.date_from && out.date_to && *out.date_from >= *out.date_to) {
    return tool_error_text("date_from must be earlier than date_to");
  }
  return out;
}

Result<Json> list_companies_tool(ToolHost& host, store::Store&, const Json& args) {
  auto guard = TV_TRY(host.store_lock());
  const auto query = TV_TRY(tool_arg_str(args, "query", 200));
  auto companies = clients::companies_query(guard.conn(), query);
  if (!companies.ok()) return tool_error_display(companies.error());
  Json list = Json::array();
  for (const auto& c : *companies) list.push_back(tool_json_snake_case(clients::company_to_json(c)));
  return Json{{"companies", std::move(list)}};
}

Result<Json> get_company_tool(ToolHost& host, store::Store&, const Json& args) {
  // Read before the lock is taken, so a call with a bad id fails without waiting for the Store.
  const std::int64_t id = TV_TRY(tool_arg_int_required(args, "company_id"));
  auto guard = TV_TRY(host.store_lock());
  auto overview = clients::build_company_overview_for_tool(guard.conn(), id);
  if (!overview.ok()) return tool_error_display(overview.error());
  return tool_json_snake_case(std::move(overview).value());
}

Result<Json> find_client_tool(ToolHost& host, store::Store&, const Json& args) {
  const std::string query = TV_TRY(tool_arg_str_required(args, "query", 200));
  auto guard = TV_TRY(host.store_lock());
  auto found = clients::find_client_query(guard.conn(), query);
  if (!found.ok()) return tool_error_display(found.error());
  return std::move(found).value();
}

Result<Json> client_history_tool(ToolHost& host, store::Store& store, const Json& args) {
  clients::CorrespondenceArgs request;
  std::uint64_t generation = 0;
  {
    // The guard lives only for this block. The run below gets the store rather than this
    // connection, together with the generation seen here, so the request and the generation come
    // from one and the same lock.
    auto guard = TV_TRY(host.store_lock());
    generation = guard.generation();
    request = TV_TRY(client_history_args_read(guard.conn(), args));
  }
  // fetch_missing is read only when some listed body is missing: it matters only then.
  const clients::HistoryFetchWanted fetch = [&]() -> Result<bool> {
    // An absent value means true: missing bodies are fetched unless the agent says otherwise.
    return TV_TRY(tool_arg_bool(args, "fetch_missing")).value_or(true);
  };
  auto answer = sync::block_on_sync(
      [&] { return clients::client_history_run(store, tool_host_passwords(host), request, fetch, generation); });
  if (!answer.ok()) return tool_error_display(answer.error());
  return std::move(answer).value();
}

// ---- companies ----------------------------------------------------------------------------

Result<Json> update_company_tool(ToolHost& host, store::Store&, const Json& args) {
  auto guard = TV_TRY(host.store_lock());
  store::Connection& conn = guard.conn();
  const auto id = TV_TRY(tool_arg_int(args, "company_id"));
  if (!id) return tool_error_text("company_id is required");
  // company_id names the row to change and is not a field of it, so it is kept out of the patch.
  const auto patch = TV_TRY(company_patch_read(tool_args_to_patch(args, "company_id")));
  if (auto applied = clients::company_apply_patch(conn, *id, patch); !applied.ok()) {
    return tool_error_display(applied.error());
  }
  // The company is loaded again, so the answer shows the stored result and not the patch that was
  // sent.
  auto detail = clients::company_load(conn, *id);
  if (!detail.ok()) return tool_error_display(detail.error());
  return Json{{"company", clients::company_detail_to_json(*detail)}, {"updated", true}};
}

// Creates a company only after the name, each domain and the conflict search have passed; a
// refusal before the insert leaves the database as it was. One guard covers the whole call, so the
// lock is not released between the conflict search and the insert.
Result<Json> create_company_tool(ToolHost& host, store::Store&, const Json& args) {
  auto guard = TV_TRY(host.store_lock());
  store::Connection& conn = guard.conn();
  const std::string name = TV_TRY(tool_arg_str_required(args, "name", 200));
  if (unicode::trim(name).empty()) return tool_error_text("name is empty");
  std::vector<std::string> domains;
  for (const auto& raw : TV_TRY(tool_arg_str_list(args, "domains", 20, 200)).value_or(std::vector<std::string>{})) {
    std::string_view d = raw;
    while (!d.empty() && d.front() == '@') d.remove_prefix(1);
    // Leading @ signs are gone by now, so "@Nord.example" is kept as "nord.example". The tests
    // below and the insert all use this form.
    domains.push_back(unicode::to_lower(d));
  }
  // Every domain is tested for free mail before any is tested for its form: the free-mail advice
  // is the one that tells the agent what to do instead.
  for (const auto& d : domains) {
    if (mail::is_public_mail_domain(d)) {
      return tool_error_text(d +
                             " is a free-mail domain shared by many unrelated people; leave it out and add those "
                             "senders with create_contact (company_id) instead");
    }
  }
  for (const auto& d : domains) {
    if (d.find('.') == std::string::npos || d.find('@') != std::string::npos || has_white_space(d)) {
      return tool_error_text("not a domain: " + d);
    }
  }
  auto conflict = company_conflict_find(conn, name, domains);
  if (!conflict.ok()) return tool_error_display(conflict.error());
  if (*conflict) {
    const auto& c = **conflict;
    return tool_error_text("company #" + std::to_string(c.id) + " " + json_compact(Json(c.name)) +
                           " already exists with " + c.reason +
                           "; nothing was created. Use update_company (e.g. to add domains) or merge_companies "
                           "instead.");
  }
  // The domains as sent are copied into the patch object first and then replaced by the cleaned
  // list, so that what is stored is exactly what was checked.
  Json object = tool_args_to_patch(args, "");
  object["domains"] = domains;
  const auto patch = TV_TRY(company_patch_read(object));
  auto id = clients::company_insert(conn, patch);
  if (!id.ok()) return tool_error_display(id.error());
  Json summary = TV_TRY(company_summary(conn, *id));
  // Copied out before summary is moved into the answer below. Without the member the answer says
  // null, not 0.
  Json attached = summary.contains("contact_count") ? summary["contact_count"] : Json(nullptr);
  return Json{{"attached_contacts", std::move(attached)},
              {"company", std::move(summary)},
              {"company_id", *id},
              {"created", true}};
}

Result<Json> company_from_contact_domain_tool(ToolHost& host, store::Store&, const Json& args) {
  const std::int64_t contact = TV_TRY(tool_arg_int_required(args, "contact_id"));
  auto guard = TV_TRY(host.store_lock());
  auto id = clients::company_for_contact_domain(guard.conn(), contact);
  if (!id.ok()) return tool_error_display(id.error());
  // The summary is read through the guard that covered the creation, so both steps run under one
  // lock.
  return Json{{"company", TV_TRY(company_summary(guard.conn(), *id))}, {"created", true}};
}

// The company in keep_id survives and the one in merge_id is reported as deleted, so swapping the
// two ids changes which record remains. The summary is read after the merge and describes the
// surviving company.
Result<Json> merge_companies_tool(ToolHost& host, store::Store&, const Json& args) {
  const std::int64_t keep = TV_TRY(tool_arg_int_required(args, "keep_id"));
  const std::int64_t merge = TV_TRY(tool_arg_int_required(args, "merge_id"));
  auto guard = TV_TRY(host.store_lock());
  if (auto merged = clients::companies_merge_tx(guard.conn(), keep, merge); !merged.ok()) {
    return tool_error_display(merged.error());
  }
  return Json{{"company", TV_TRY(company_summary(guard.conn(), keep))}, {"deleted_company_id", merge}, {"merged", true}};
}

// ---- contacts -----------------------------------------------------------------------------

Result<Json> update_contact_tool(ToolHost& host, store::Store&, const Json& args) {
  auto guard = TV_TRY(host.store_lock());
  store::Connection& conn = guard.conn();
  const auto id = TV_TRY(tool_arg_int(args, "contact_id"));
  if (!id) return tool_error_text("contact_id is required");
  // args is const, so a copy is made to erase from. The company is removed because it is set
  // separately below, where null has a meaning of its own.
  Json rest = args.is_object() ? args : Json::object();
  rest.erase("company_id");
  const auto patch = TV_TRY(contact_patch_read(tool_args_to_patch(rest, "contact_id")));
  // The company is read and checked before anything is written, and the patch and the company
  // change commit together: a refused company must not leave half of the call applied.
  const CompanyChoice company = TV_TRY(company_choice_read(args));
  if (company.id) {
    if (auto exists = clients::company_exists_check(conn, *company.id); !exists.ok()) {
      return tool_error_display(exists.error());
    }
  }
  // From here to the commit each early return leaves the transaction uncommitted, so a new step
  // that belongs to this call has to go before the commit.
  auto tx = store::begin_transaction(conn);
  if (!tx.ok()) return tool_db_error(tx.error());
  if (auto applied = clients::contact_apply_patch(conn, *id, patch); !applied.ok()) {
    return tool_error_display(applied.error());
  }
  // Tests given and not id: for a company_id of null the empty id has to reach the setter, as that
  // is what detaches the contact.
  if (company.given) {
    if (auto set = clients::contact_company_set(conn, *id, company.id); !set.ok()) {
      return tool_error_display(set.error());
    }
  }
  if (auto done = tx->commit(); !done.ok()) return tool_db_error(done.error());
  return contact_answer(conn, *id, Json{{"updated", true}});
}

Result<Json> create_contact_tool(ToolHost& host, store::Store&, const Json& args) {
  auto guard = TV_TRY(host.store_lock());
  store::Connection& conn = guard.conn();
  const std::string raw = TV_TRY(tool_arg_str_required(args, "email", 320));
  const std::string email = unicode::to_lower(unicode::trim(raw));
  if (!email_plausible(email)) return tool_error_text("not a valid e-mail address: " + email);
  auto existing = clients::contact_id_by_email(conn, email);
  if (!existing.ok()) return tool_error_display(existing.error());
  if (*existing) {
    // The existing contact is loaded in full for the error text, which gives the agent the id and
    // the current values for an update_contact call.
    auto contact = clients::contact_load_by_id(conn, **existing);
    if (!contact.ok()) return tool_error_display(contact.error());
    return tool_error_text("a contact for " + email + " already exists (contact_id " + std::to_string(**existing) +
                           "); nothing was created. Use update_contact to change it. Existing contact: " +
                           json_compact(contact_tool_json(*contact)));
  }
  const auto company = TV_TRY(tool_arg_int(args, "company_id"));
  Json rest = args.is_object() ? args : Json::object();
  // The company and the address go to contact_insert as parameters of their own, so neither may
  // also appear in the patch.
  rest.erase("company_id");
  rest.erase("email");
  const auto patch = TV_TRY(contact_patch_read(tool_args_to_patch(rest, "")));
  auto id = clients::contact_insert(conn, email, company, patch);
  if (!id.ok()) return tool_error_display(id.error());
  return contact_answer(conn, *id, Json{{"created", true}});
}

Result<Json> set_contact_company_tool(ToolHost& host, store::Store&, const Json& args) {
  const std::int64_t contact = TV_TRY(tool_arg_int_required(args, "contact_id"));
  // An absent key is refused rather than taken as null; otherwise a forgotten argument would
  // detach the contact.
  if (tool_arg_lookup(args, "company_id") == nullptr) {
    return tool_error_text("company_id is required (an id, or null to detach)");
  }
  const CompanyChoice company = TV_TRY(company_choice_read(args));
  auto guard = TV_TRY(host.store_lock());
  store::Connection& conn = guard.conn();
  // Groups the checks and the write so that a failure in any of them is turned into a tool error
  // at one place.
  auto change = [&]() -> Status {
    // Loaded only to make an unknown contact fail before the write; the value itself is dropped.
    TV_TRY(clients::contact_load_by_id(conn, contact));
    if (company.id) TV_TRY(clients::company_exists_check(conn, *company.id));
    return clients::contact_company_set(conn, contact, company.id);
  };
  if (auto done = change(); !done.ok()) return tool_error_display(done.error());
  return contact_answer(conn, contact, Json{{"updated", true}});
}

Result<Json> merge_contacts_tool(ToolHost& host, store::Store&, const Json& args) {
  const std::int64_t keep = TV_TRY(tool_arg_int_required(args, "keep_id"));
  const std::int64_t merge = TV_TRY(tool_arg_int_required(args, "merge_id"));
  auto guard = TV_TRY(host.store_lock());
  if (auto merged = clients::contacts_merge_tx(guard.conn(), keep, merge); !merged.ok()) {
    return tool_error_display(merged.error());
  }
  // Answers with the kept contact as it stands after the merge; merge_id appears only as the
  // deleted id.
  return contact_answer(guard.conn(), keep, Json{{"deleted_contact_id", merge}, {"merged", true}});
}

}  // namespace torvelle::mcp::tools
