/*
 * Previews and applies a list of addresses to be marked as VIP contacts. The preview scans the
 * source, sorts each address into new, existing or already VIP with one prepared query, and
 * returns the items with these counts. vip_item_from_json turns what the front end sends back into
 * items again, and the apply step trims, lower-cases, checks and deduplicates every address
 * itself, so it needs no earlier preview. Both commands take the Store lock in an inner block,
 * which ends before the JSON is built.
 */
#include "clients/vip_import/vip_import.h"

#include <nlohmann/json.hpp>
#include <unordered_set>

#include "lib/mail_changed.h"
#include "clients/clients.h"
#include "mail/sender_lookups.h"
#include "i18n/i18n.h"
#include "lib/unicode.h"
#include "store/store.h"

namespace torvelle::clients {

namespace {

Json items_json(const std::vector<VipItem>& items) {
  Json arr = Json::array();
  for (const auto& item : items) arr.push_back(vip_item_json(item));
  return arr;
}

}  // namespace

Result<ImportCounts> vip_import_count(store::Connection& conn, const std::vector<VipItem>& items) {
  ImportCounts counts;
  // Where several contacts share an address, the one with the lowest id decides whether it counts
  // as VIP.
  auto st = TV_TRY(conn.prepare("SELECT vip FROM clients WHERE lower(email) = ?1 ORDER BY id LIMIT 1"));
  for (const auto& item : items) {
    st.bind(1, item.email);
    if (!TV_TRY(st.step())) {
      ++counts.new_contacts;
    } else if (TV_TRY(st.get<std::int64_t>(0)) != 0) {
      ++counts.already_vip;
    } else {
      ++counts.existing;
    }
    // The statement is prepared once for the whole list, so it must be reset before the next
    // address is bound.
    st.reset();
  }
  return counts;
}

Result<ApplyCounts> vip_import_apply_tx(store::Connection& conn, const std::vector<VipItem>& items) {
  ApplyCounts counts;
  auto tx = TV_TRY(store::begin_transaction(conn));
  std::unordered_set<std::string> seen;
  for (const auto& item : items) {
    std::string email = unicode::to_lower(unicode::trim(item.email));
    if (!is_valid_email_address(email) || !seen.insert(email).second) {
      ++counts.skipped;
      continue;
    }
    std::optional<std::string> name;
    if (item.name) {
      std::string cleaned = clean_import_name(*item.name);
      if (!cleaned.empty()) name = std::move(cleaned);
    }
    if (auto id = TV_TRY(contact_id_by_email(conn, email))) {
      // A contact that is VIP already fails vip = 0, so no row changes and it counts as unchanged,
      // even if its name is filled in below.
      const int changed =
          TV_TRY(store::execute(conn, "UPDATE clients SET vip = 1, added = 1 WHERE id = ?1 AND vip = 0", *id));
      ++(changed > 0 ? counts.updated : counts.unchanged);
      if (name) {
        // The imported name replaces only a blank name or one that just repeats the address; any
        // other stored name is kept.
        TV_TRY(store::execute(
            conn, "UPDATE clients SET name = ?2 WHERE id = ?1 AND (trim(name) = '' OR lower(name) = lower(email))", *id,
            *name));
      }
      continue;
    }
    const std::string domain = email.substr(email.rfind('@') + 1);
    const auto company = TV_TRY(mail::company_for_address(conn, domain));
    // With no usable name the address stands in for it, which a later import may replace by the
    // rule above.
    TV_TRY(store::execute(conn,
                          "INSERT INTO clients (email, name, domain, company_id, vip, added) VALUES (?1, ?2, ?3, ?4, 1, 1)",
                          email, name ? *name : email, domain, company));
    ++counts.created;
  }
  TV_TRY(tx.commit());
  return counts;
}

Result<Json> vip_import_preview(store::Store& store, std::optional<std::string> text, std::optional<std::string> path) {
  const ImportScan scan = TV_TRY(vip_import_source(text, path));
  ImportCounts counts;
  {
    auto g = TV_TRY(store::store_lock(store));
    counts = TV_TRY(vip_import_count(g.conn(), scan.items));
  }
  Json out = Json::object();
  out["items"] = items_json(scan.items);
  out["newContacts"] = counts.new_contacts;
  out["existing"] = counts.existing;
  out["alreadyVip"] = counts.already_vip;
  out["invalid"] = scan.invalid;
  out["truncated"] = scan.truncated;
  return out;
}

Result<Json> vip_import_apply(App& app, store::Store& store, std::vector<VipItem> items) {
  if (items.size() > kMaxImportItems) {
    return AppError::msg(i18n::trf("najwyżej {} adresów naraz", "at most {MAX_ITEMS} addresses at once",
                                   {kMaxImportItems, i18n::arg("MAX_ITEMS", kMaxImportItems)}));
  }
  ApplyCounts counts;
  {
    auto g = TV_TRY(store::store_lock(store));
    counts = TV_TRY(vip_import_apply_tx(g.conn(), items));
  }
  emit_mail_changed(app);
  Json out = Json::object();
  out["created"] = counts.created;
  out["updated"] = counts.updated;
  out["unchanged"] = counts.unchanged;
  out["skipped"] = counts.skipped;
  return out;
}

Result<VipItem> vip_item_from_json(const Json& value) {
  auto bad = [] { return AppError::msg("an item must be {\"email\": text, \"name\": text or null} or [email, name]"); };
  VipItem item;
  // Both accepted shapes are reduced to two pointers, so the type checks below are written once;
  // name stays null when an object lacks the key.
  const Json* email = nullptr;
  const Json* name = nullptr;
  if (value.is_object()) {
    auto e = value.find("email");
    if (e == value.end()) return bad();
    email = &*e;
    if (auto n = value.find("name"); n != value.end()) name = &*n;
  } else if (value.is_array() && value.size() == 2) {
    email = &value[0];
    name = &value[1];
  } else {
    return bad();
  }
  if (!email->is_string()) return bad();
  item.email = email->get<std::string>();
  if (name && !name->is_null()) {
    if (!name->is_string()) return bad();
    item.name = name->get<std::string>();
  }
  return item;
}

}  // namespace torvelle::clients
