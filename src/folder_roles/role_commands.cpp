/*
 * Reports and changes which folder serves each choosable role of an account, with SQL on the
 * Store's connection. For a role, the view combines the stored choice, the primary folder now in
 * force and the folder that detection ranks first. A change parses its argument, then under the
 * lock checks it, writes the choice and recomputes roles and settings in one transaction. After
 * unlocking it announces the change, locks again and answers with the same view.
 */
#include "folder_roles/role_commands.h"

#include <nlohmann/json.hpp>
#include <tuple>

#include "lib/mail_changed.h"
#include "folder_roles/folder_roles.h"
#include "i18n/i18n.h"
#include "lib/unicode.h"
#include "store/sqlite.h"
#include "store/store.h"

namespace torvelle::folder_roles {

namespace {

// The inbox is left out, so setting a role for it is refused as unknown. The order here is also
// the order of the view's roles.
constexpr std::string_view kChoosable[] = {"sent", "drafts", "trash", "junk", "archive"};
constexpr std::string_view kGmailHosts[] = {"imap.gmail.com", "imap.googlemail.com"};

// Folds A to Z alone and compares other bytes exactly, so the result doesn't depend on the locale.
bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto low = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (low(a[i]) != low(b[i])) return false;
  }
  return true;
}

Json folder_json(std::int64_t id, const std::string& path, const std::string& name) {
  Json j = Json::object();
  j["id"] = id;
  j["path"] = path;
  j["name"] = name;
  return j;
}

}  // namespace

// Compares whole host names, so a subdomain of a listed host doesn't match.
bool is_gmail_imap_host(std::string_view host) {
  std::string_view h = unicode::trim(host);
  for (std::string_view g : kGmailHosts)
    if (ascii_iequals(h, g)) return true;
  return false;
}

// A missing or null key keeps its default, so {} means automatic detection with copies saved. A
// key of the wrong type is an error: 7 is accepted as folderId, 7.0 and "7" are not.
Result<Choice> choice_read(const Json& value) {
  if (!value.is_object()) return AppError::msg("choice: expected an object");
  Choice c;
  if (auto it = value.find("folderId"); it != value.end() && !it->is_null()) {
    if (!it->is_number_integer()) return AppError::msg("choice.folderId: expected an integer");
    c.folder_id = it->get<std::int64_t>();
  }
  if (auto it = value.find("noCopy"); it != value.end() && !it->is_null()) {
    if (!it->is_boolean()) return AppError::msg("choice.noCopy: expected a boolean");
    c.no_copy = it->get<bool>();
  }
  return c;
}

Result<Json> folder_roles_view(store::Connection& conn, std::int64_t account_id) {
  auto account = TV_TRY((store::query_optional<std::tuple<bool, std::string>>(
      conn, "SELECT save_sent, imap_host FROM accounts WHERE id = ?1", account_id)));
  if (!account) return msg_error("nie ma takiego konta", "no such account");
  const auto& [save_sent, imap_host] = *account;

  Json roles = Json::array();
  for (std::string_view role : kChoosable) {
    auto manual = TV_TRY(store::query_optional<std::string>(
        conn, "SELECT path FROM folder_roles WHERE account_id = ?1 AND role = ?2", account_id, role));
    using Ref = std::tuple<std::int64_t, std::string, std::string>;
    auto used = TV_TRY(store::query_optional<Ref>(
        conn,
        "SELECT id, path, name FROM folders WHERE account_id = ?1 AND role = ?2 AND role_primary = 1 "
        "AND selectable = 1 ORDER BY id LIMIT 1",
        account_id, role));
    // Ranks the detected folders without regard to the user's choice: a server-detected folder
    // with 0 messages comes before one detected otherwise with 500. The order has to stay the one
    // by which folder_roles_apply picks, or the view would show a folder that automatic detection
    // doesn't give.
    auto detected = TV_TRY((store::query_optional<std::tuple<std::int64_t, std::string, std::string, std::string>>(
        conn,
        "SELECT f.id, f.path, f.name, f.detected_by FROM folders f WHERE f.account_id = ?1 AND f.selectable = 1 "
        "AND f.detected_role = ?2 ORDER BY (f.detected_by = 'server') DESC, "
        "(SELECT count(*) FROM messages m WHERE m.folder_id = f.id) DESC, f.depth, f.id LIMIT 1",
        account_id, role)));
    auto others = TV_TRY(store::query_all<std::string>(
        conn, "SELECT name FROM folders WHERE account_id = ?1 AND role = ?2 AND role_primary = 0 ORDER BY lower(name)",
        account_id, role));

    Json r = Json::object();
    r["role"] = role;
    // Switched-off Sent copies outrank a stored folder here; manualPath still shows that folder.
    r["choice"] = (role == "sent" && !save_sent) ? "none" : (manual ? "folder" : "auto");
    r["manualPath"] = manual ? Json(*manual) : Json();
    // A choice is a path and can outlive its folder. This is true when no primary folder is in use
    // or when the one in use has another path, for example "Sent" chosen but "Sent Items" in
    // force.
    r["manualMissing"] = manual.has_value() && (!used || std::get<1>(*used) != *manual);
    r["used"] = used ? folder_json(std::get<0>(*used), std::get<1>(*used), std::get<2>(*used)) : Json();
    r["detected"] =
        detected ? folder_json(std::get<0>(*detected), std::get<1>(*detected), std::get<2>(*detected)) : Json();
    r["detectedBy"] = detected ? std::get<3>(*detected) : std::string();
    r["others"] = others;
    roles.push_back(std::move(r));
  }
  Json view = Json::object();
  view["roles"] = std::move(roles);
  view["pendingSent"] = TV_TRY(
      store::query_one<std::int64_t>(conn, "SELECT count(*) FROM pending_sent WHERE account_id = ?1", account_id));
  view["gmail"] = is_gmail_imap_host(imap_host);
  return view;
}

Result<Json> folder_roles_get(store::Store& store, std::int64_t account_id) {
  auto g = TV_TRY(store::store_lock(store));
  return folder_roles_view(g.conn(), account_id);
}

Result<Json> folder_roles_set(App& app, store::Store& store, std::int64_t account_id, std::string_view role,
                              const Json& choice_json) {
  // Parsed before the lock is taken, so a malformed argument fails without touching the Store.
  const Choice choice = TV_TRY(choice_read(choice_json));
  {
    // This lock lives only in the inner block, which has to end before the event is emitted and
    // the lock is taken again below.
    auto g = TV_TRY(store::store_lock(store));
    bool known = false;
    for (std::string_view r : kChoosable) known = known || r == role;
    if (!known) {
      return AppError::msg(
          i18n::trf("nieznana rola folderu: {role}", "unknown folder role: {role}", {i18n::arg("role", role)}));
    }
    if (choice.no_copy && role != "sent") {
      return msg_error("„Nie zapisuj kopii” dotyczy tylko folderu „Wysłane”",
                       "“Don't save a copy” applies only to the Sent folder");
    }
    store::Connection& conn = g.conn();
    auto tx = TV_TRY(store::begin_transaction(conn));
    if (!choice.folder_id) {
      TV_TRY(store::execute(conn, "DELETE FROM folder_roles WHERE account_id = ?1 AND role = ?2", account_id, role));
    } else {
      // Matching the account as well makes another account's folder id count as not found.
      auto folder = TV_TRY((store::query_optional<std::tuple<std::string, bool>>(
          conn, "SELECT path, selectable FROM folders WHERE id = ?1 AND account_id = ?2", *choice.folder_id,
          account_id)));
      if (!folder) return msg_error("nie ma takiego folderu", "no such folder");
      const auto& [path, selectable] = *folder;
      // INBOX is compared without letter case because IMAP treats that one name so.
      if (!selectable || ascii_iequals(path, "INBOX"))
        return msg_error("tego folderu nie można wybrać", "this folder can't be chosen");
      // A path can be chosen for one role only. The role being set is exempt, so choosing its
      // present folder again succeeds.
      auto other = TV_TRY(store::query_optional<std::string>(
          conn, "SELECT role FROM folder_roles WHERE account_id = ?1 AND path = ?2 AND role != ?3 LIMIT 1", account_id,
          path, role));
      if (other) {
        return AppError::msg(i18n::trf("ten folder jest już wybrany dla innej roli ({other})",
                                       "this folder is already chosen for another role ({other})",
                                       {i18n::arg("other", *other)}));
      }
      TV_TRY(store::execute(conn,
                            "INSERT INTO folder_roles (account_id, role, path) VALUES (?1, ?2, ?3) "
                            "ON CONFLICT (account_id, role) DO UPDATE SET path = excluded.path",
                            account_id, role, path));
    }
    // For Sent, every choice also rewrites save_sent: {} turns copies on again, while {"noCopy":
    // true} turns them off and, having no folderId, has already deleted the stored folder above.
    if (role == "sent") {
      TV_TRY(store::execute(conn, "UPDATE accounts SET save_sent = ?2 WHERE id = ?1", account_id, !choice.no_copy));
    }
    // Roles come first: folders with no ancestor to inherit from take the defaults of their role,
    // so the next step needs the new roles.
    TV_TRY(folder_roles_apply(conn, account_id));
    TV_TRY(folder_settings_inherit(conn, account_id));
    TV_TRY(tx.commit());
  }
  emit_mail_changed(app);
  // The view is read after locking again, so it can already include a change made by another
  // caller in between.
  auto g = TV_TRY(store::store_lock(store));
  return folder_roles_view(g.conn(), account_id);
}

}  // namespace torvelle::folder_roles
